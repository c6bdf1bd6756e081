// One accepted TCP connection: read by the listener without a thread of its own until the
// request is complete, then handed to a worker, whose handler writes the response.
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <system_error>

class TConnection {
public:
  // The most bytes that may stand before the NUL that ends a request.
  static constexpr std::size_t MaxRequestLength = 16384;

  // What Append made of the bytes read so far.
  enum class TFraming { More, Complete, TooLong };

  explicit TConnection(asio::ip::tcp::socket ASocket);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // The listener's side: the socket it waits on, and the bytes it read. Complete once a NUL has
  // arrived (ARequest is then the bytes before the first NUL; whatever follows it is dropped);
  // TooLong once more than MaxRequestLength bytes stand before the NUL or without one.
  asio::ip::tcp::socket& Socket() { return FSocket; }
  TFraming Append(const char* AData, std::size_t ASize, std::string& ARequest);
  // True once any byte of a request has arrived.
  bool Started() const { return FStarted; }

  // Writes all bytes, blocking until they are sent. An error is kept for WriteError (the
  // client may have gone); it is not thrown.
  void Write(const std::string& ABytes);
  // The error of the last failed Write; empty when every write went through.
  std::error_code WriteError() const { return FWriteError; }
  // True once a Write went through and none failed: the client has its answer.
  bool Answered() const { return FWritten && !FWriteError; }

  // The client's IPv4 address as text ("" when unknown), asked of the socket once, when accepted.
  const std::string& PeerAddress() const { return FPeerAddress; }

  // From any thread: shuts the socket down, so that a write in progress ends at once.
  void Abort();
  // Closes the socket; later Abort calls do nothing.
  void Close();

private:
  asio::ip::tcp::socket FSocket;
  const std::string FPeerAddress;
  std::string FBuffer;
  bool FStarted = false;
  std::error_code FWriteError;
  bool FWritten = false;
  std::mutex FLock;  // guards FOpen against Abort racing Close
  bool FOpen = true;
};

// The framing step of every handler's response: the UTF-8 text and one NUL, in one write.
void WriteResponse(TConnection& AThread, const std::string& AResponse);
