/*
 * Frames requests on one accepted socket. ReadRequest gathers bytes into FBuffer up to a NUL and
 * keeps whatever follows for the next call; WriteResponse adds the closing NUL to each answer.
 * Abort and Close share FLock and FOpen, so another thread can wake a blocked read without racing
 * the final close.
 */
#include "Connection.h"

#include <sys/socket.h>

#include <asio/error.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <stdexcept>

#include "Consts.h"

TConnection::TConnection(asio::ip::tcp::socket ASocket) : FSocket(std::move(ASocket)) {}

TConnection::~TConnection() { Close(); }

std::string TConnection::ReadRequest() {
  char chunk[4096];
  for (;;) {
    // Search only what has not been searched before.
    const auto from = FBuffer.begin() + static_cast<std::ptrdiff_t>(FSearched);
    const auto nul = std::find(from, FBuffer.end(), '\0');
    if (nul != FBuffer.end()) {
      const auto length = static_cast<std::size_t>(nul - FBuffer.begin());
      // Example: 16384 bytes before the NUL pass, while 16385 throw.
      if (length > MaxRequestLength) throw std::runtime_error(Consts::MaxLineLengthExceeded);
      std::string request = FBuffer.substr(0, length);
      FBuffer.erase(0, length + 1);
      FSearched = 0;
      return request;
    }
    // A buffer of exactly 16384 bytes still reads on, because the next byte may be the NUL.
    FSearched = FBuffer.size();
    if (FBuffer.size() > MaxRequestLength) throw std::runtime_error(Consts::MaxLineLengthExceeded);

    asio::error_code ec;
    const std::size_t n = FSocket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::eof) throw std::runtime_error(Consts::ConnectionClosedGracefully);
    if (ec) throw std::runtime_error(ec.message());
    FBuffer.append(chunk, n);
  }
}

void TConnection::Write(const std::string& ABytes) {
  asio::error_code ec;
  asio::write(FSocket, asio::buffer(ABytes), ec);
}

std::string TConnection::PeerAddress() const {
  asio::error_code ec;
  const auto endpoint = FSocket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

void TConnection::Abort() {
  std::lock_guard lock(FLock);
  // Only shuts the socket down, under the lock, so Close cannot close the descriptor in between;
  // the blocked read then returns.
  if (FOpen) ::shutdown(FSocket.native_handle(), SHUT_RDWR);
}

void TConnection::Close() {
  std::lock_guard lock(FLock);
  if (!FOpen) return;
  // Cleared first, so the destructor's call and any later Abort do nothing.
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
