// One accepted TCP connection: read by the listener without a thread of its own until the
// request is complete, then served on the listener's thread or handed to a worker, whose handler
// writes the response.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <system_error>

#include "SocketCalls.h"

class TConnection {
public:
  // The most bytes that may stand before the NUL that ends a request.
  static constexpr std::size_t MaxRequestLength = 16384;

  // What Append made of the bytes read so far.
  enum class TFraming { More, Complete, TooLong };

  // Owns ASocket (a connected socket that does not block; NoSocket: none, for tests of the
  // framing) from here on. APeerAddress: the client's address as text (an IPv4 client's in
  // IPv4 form whichever kind of listener took it), "" when unknown.
  TConnection(TSocketHandle ASocket, std::string APeerAddress);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // The listener's side: the socket it waits on, what has arrived (ReceiveSome), and the bytes
  // read so far. Complete once a NUL has arrived (ARequest is then the bytes before the first NUL;
  // whatever follows it is dropped); TooLong once more than MaxRequestLength bytes stand before the
  // NUL or without one.
  TSocketHandle Socket() const { return FSocket; }
  std::size_t Read(char* AData, std::size_t ASize, std::error_code& AError) {
    return ReceiveSome(FSocket, AData, ASize, AError);
  }
  TFraming Append(const char* AData, std::size_t ASize, std::string& ARequest);
  // True once any byte of a request has arrived.
  bool Started() const { return FStarted; }

  // Writes all bytes. On a worker it waits until the client has taken them; on the listener's
  // thread (DeferWrites) it sends what the client takes now and keeps the rest for FinishWrite.
  // An error is kept for WriteError (the client may have gone); it is not thrown.
  void Write(const std::string& ABytes);
  // From here on, Write keeps what the client cannot take at once instead of waiting for it.
  void DeferWrites() { FDeferWrites = true; }
  // Bytes Write kept; FinishWrite sends them, waiting as long as the client takes.
  bool HasDeferred() const { return !FDeferred.empty(); }
  void FinishWrite();
  // The error of the last failed Write; empty when every write went through.
  std::error_code WriteError() const { return FWriteError; }
  // True once a Write went through (or is kept for FinishWrite) and none failed.
  bool Answered() const { return FWritten && !FWriteError; }

  // The client's address as text ("" when unknown), as it was when accepted.
  const std::string& PeerAddress() const { return FPeerAddress; }

  // From any thread: shuts the socket down, so that a write in progress ends at once.
  void Abort();
  // Closes the socket; later Abort calls do nothing.
  void Close();

private:
  // Sends AData whole, waiting for the client as long as it takes; false when that failed.
  bool SendAll(const char* AData, std::size_t ASize);

  TSocketHandle FSocket;
  const std::string FPeerAddress;
  std::string FBuffer;
  bool FStarted = false;
  bool FDeferWrites = false;
  std::string FDeferred;
  std::error_code FWriteError;
  bool FWritten = false;
  std::mutex FLock;  // guards FOpen against Abort racing Close
  bool FOpen;
};

// The framing step of every handler's response: the UTF-8 text and one NUL, in one write.
void WriteResponse(TConnection& AThread, const std::string& AResponse);
