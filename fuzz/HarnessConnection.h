// A connection for the handler harnesses: a socket pair, the handler writing on one end as it
// would to a client, the harness reading what arrived on the other.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CodePage.h"
#include "Connection.h"
#include "FuzzCheck.h"
#include "XmlReader.h"

class THarnessConnection {
public:
  THarnessConnection() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    FPeer = fds[1];
    FConnection = std::make_unique<TConnection>(fds[0], "");
  }
  ~THarnessConnection() {
    FConnection.reset();
    ::close(FPeer);
  }
  THarnessConnection(const THarnessConnection&) = delete;
  THarnessConnection& operator=(const THarnessConnection&) = delete;

  TConnection& Connection() { return *FConnection; }

  // Everything the handler wrote so far.
  std::string Written() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(FPeer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

private:
  std::unique_ptr<TConnection> FConnection;
  int FPeer = -1;
};

// What a handler wrote, checked as the hotel system reads it: one UTF-8 XML document and its NUL.
// The document's root, for the harness's own checks.
inline TXmlRoot CheckedAnswer(const std::string& AWritten) {
  FUZZ_CHECK(!AWritten.empty() && AWritten.back() == '\0' && AWritten.find('\0') == AWritten.size() - 1,
             "an answer is not one document and its NUL");
  const std::string document = AWritten.substr(0, AWritten.size() - 1);
  FUZZ_CHECK(DecodeWireUtf8(document) == document, "an answer is not UTF-8");
  try {
    return ReadXmlRoot(document, TBlankText::KeptWhenAlone);
  } catch (const EXmlNotWellFormed& e) {
    FUZZ_CHECK(false, "an answer is not well-formed XML: %s\n%s", e.what(), document.c_str());
  }
  return {};
}
