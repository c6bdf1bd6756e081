// GBK → UTF-8 through iconv, the converter held for the length of one call.
#include "GbkText.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace tamsit {
namespace {

class TIconv {
public:
  TIconv(const char* ATo, const char* AFrom) : FHandle(::iconv_open(ATo, AFrom)) {
    if (FHandle == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("iconv cannot convert ") + AFrom + " to " + ATo);
  }
  ~TIconv() { ::iconv_close(FHandle); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  iconv_t Get() const { return FHandle; }

private:
  iconv_t FHandle;
};

} // namespace

std::string GbkToUtf8(std::string_view AGbk) {
  TIconv converter("UTF-8", "GBK");
  std::string out;
  // A GBK character never takes more than three bytes in UTF-8.
  char buffer[256];
  char* in = const_cast<char*>(AGbk.data());
  std::size_t inLeft = AGbk.size();
  while (inLeft > 0) {
    char* outPos = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = ::iconv(converter.Get(), &in, &inLeft, &outPos, &outLeft);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(outPos - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) continue;
    // EILSEQ or a character cut off at the end: mark it and go on after its first byte.
    out += '?';
    ++in;
    --inLeft;
  }
  return out;
}

} // namespace tamsit
