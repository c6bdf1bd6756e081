// One accepted TCP connection as a worker and its handler see it.
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <mutex>
#include <string>

class TConnection {
public:
  // The most bytes that may stand before the NUL that ends a request.
  static constexpr std::size_t MaxRequestLength = 16384;

  explicit TConnection(asio::ip::tcp::socket ASocket);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Reads up to the first NUL and returns the bytes before it (the NUL is dropped; whatever
  // follows it is never read). Waits for data without a time limit. Throws std::runtime_error
  // "Max line length exceeded." past the limit, "Connection Closed Gracefully." when the client
  // closes first, or the socket's own error text.
  std::string ReadRequest();

  // Writes all bytes in one call. Errors are dropped: the client may have gone.
  void Write(const std::string& ABytes);

  // The client's IPv4 address as text ("" when unknown).
  std::string PeerAddress() const;

  // From any thread: wakes a worker blocked in ReadRequest by shutting the socket down.
  void Abort();
  // Closes the socket; later Abort calls do nothing.
  void Close();

private:
  asio::ip::tcp::socket FSocket;
  std::string FBuffer;
  std::size_t FSearched = 0;
  std::mutex FLock;  // guards FOpen against Abort racing Close
  bool FOpen = true;
};

// The framing step of every handler's response: the UTF-8 text and one NUL, in one write.
void WriteResponse(TConnection& AThread, const std::string& AResponse);
