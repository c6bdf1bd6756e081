#include "Connection.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <asio/error.hpp>
#include <asio/write.hpp>

#include <cstring>

namespace {

std::string PeerAddressOf(const asio::ip::tcp::socket& ASocket) {
  asio::error_code ec;
  const auto endpoint = ASocket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

}  // namespace

TConnection::TConnection(asio::ip::tcp::socket ASocket)
    : FSocket(std::move(ASocket)), FPeerAddress(PeerAddressOf(FSocket)) {}

TConnection::~TConnection() { Close(); }

TConnection::TFraming TConnection::Append(const char* AData, std::size_t ASize, std::string& ARequest) {
  if (ASize > 0) FStarted = true;
  // Only the new bytes need searching: the buffer holds no NUL yet.
  const auto* nul = static_cast<const char*>(std::memchr(AData, '\0', ASize));
  const std::size_t take = nul ? static_cast<std::size_t>(nul - AData) : ASize;
  if (FBuffer.size() + take > MaxRequestLength) return TFraming::TooLong;
  FBuffer.append(AData, take);
  if (!nul) return TFraming::More;
  ARequest = std::move(FBuffer);
  FBuffer.clear();
  return TFraming::Complete;
}

void TConnection::Write(const std::string& ABytes) {
  asio::error_code ec;
  asio::write(FSocket, asio::buffer(ABytes), ec);
  if (ec) FWriteError = ec;
  FWritten = true;
}

void TConnection::Abort() {
  std::lock_guard lock(FLock);
#if defined(_WIN32)
  if (FOpen) ::shutdown(FSocket.native_handle(), SD_BOTH);
#else
  if (FOpen) ::shutdown(FSocket.native_handle(), SHUT_RDWR);
#endif
}

void TConnection::Close() {
  std::lock_guard lock(FLock);
  if (!FOpen) return;
  FOpen = false;
  asio::error_code ec;
  FSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  FSocket.close(ec);
}

void WriteResponse(TConnection& AThread, const std::string& AResponse) {
  std::string bytes = AResponse;
  bytes.push_back('\0');
  AThread.Write(bytes);
}
