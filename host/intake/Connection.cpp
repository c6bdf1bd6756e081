#include "Connection.h"

#include <asio/error.hpp>

#include <cstring>

#include "OutputBatch.h"

TConnection::TConnection(TSocketHandle ASocket, std::string APeerAddress)
    : FSocket(ASocket), FPeerAddress(std::move(APeerAddress)), FOpen(ASocket != NoSocket) {}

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
  // The log holds the request before its client can see the answer.
  TOutputBatch::BeforeAnswer();
  FWritten = true;
  if (FWriteError) return;
  if (!FDeferred.empty()) {
    FDeferred += ABytes;  // after what waits already
    return;
  }
  if (!FDeferWrites) {
    SendAll(ABytes.data(), ABytes.size());
    return;
  }
  std::size_t done = 0;
  while (done < ABytes.size()) {
    std::error_code ec;
    const std::size_t n = SendSome(FSocket, ABytes.data() + done, ABytes.size() - done, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) {
      FWriteError = ec;
      return;
    }
    done += n;
  }
  FDeferred.assign(ABytes, done);
}

void TConnection::FinishWrite() {
  if (FDeferred.empty()) return;
  SendAll(FDeferred.data(), FDeferred.size());
  FDeferred.clear();
}

bool TConnection::SendAll(const char* AData, std::size_t ASize) {
  std::size_t done = 0;
  while (done < ASize) {
    std::error_code ec;
    const std::size_t n = SendSome(FSocket, AData + done, ASize - done, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitUntilWritable(FSocket);  // a stop shuts the socket: the next send fails at once
      continue;
    }
    if (ec) {
      FWriteError = ec;
      return false;
    }
    done += n;
  }
  return true;
}

void TConnection::Abort() {
  std::lock_guard lock(FLock);
  if (FOpen) ShutdownSocket(FSocket);
}

void TConnection::Close() {
  std::lock_guard lock(FLock);
  if (!FOpen) return;
  FOpen = false;
  TOutputBatch::BeforeAnswer();  // the client sees the close: the log says why first
  CloseSocket(FSocket);
}

void WriteResponse(TConnection& AThread, const std::string& AResponse) {
  std::string bytes = AResponse;
  bytes.push_back('\0');
  AThread.Write(bytes);
}
