#include "IniFile.h"

// Debian ships SimpleIni with its template bodies behind SI_IMPLEMENTATION; this file is the one
// place that includes it, so the bodies are compiled here and no ICU library is needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "CodePage.h"
#include "Consts.h"
#include "Text.h"

struct TIniFile::TData {
  CSimpleIniA Ini{false, false, false};  // the "A" flavour matches keys without regard to case
};

TIniFile::TIniFile(std::string AFileName) : FFileName(std::move(AFileName)), FData(std::make_unique<TData>()) {
  FData->Ini.SetSpaces(false);
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) {
    // A missing file is an empty one; a file that is there but cannot be read is kept safe.
    struct stat st {};
    FUnreadable = ::stat(FFileName.c_str(), &st) == 0;
    return;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  FData->Ini.LoadData(GbkToUtf8(bytes.str()));
}

TIniFile::~TIniFile() = default;

std::optional<std::string> TIniFile::ReadString(const std::string& ASection, const std::string& AKey) const {
  const char* value = FData->Ini.GetValue(ASection.c_str(), AKey.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string s = TrimBlanks(value);
  if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
    s = s.substr(1, s.size() - 2);
  return s;
}

void TIniFile::WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
  FData->Ini.SetValue(ASection.c_str(), AKey.c_str(), AValue.c_str());
}

namespace {

// A file descriptor closed on every path.
class TFd {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }

private:
  int FFd;
};

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void TIniFile::UpdateFile() {
  const std::runtime_error failure(FormatText(Consts::UnableToWriteTo, FFileName));
  if (FUnreadable) throw failure;

  std::string text;
  if (FData->Ini.Save(text) < 0) throw failure;
  // SimpleIni ends lines with "\n"; the file keeps the CR LF of the platform it came from.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf.push_back('\r');
    crlf.push_back(c);
  }
  const std::string bytes = Utf8ToGbk(crlf);

  std::string temp = FFileName + ".XXXXXX";
  TFd fd(::mkstemp(temp.data()));
  if (fd.Get() < 0) throw failure;
  struct stat st {};
  const mode_t mode = ::stat(FFileName.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
  ok = ::close(fd.Release()) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), FFileName.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw failure;
  }
}
