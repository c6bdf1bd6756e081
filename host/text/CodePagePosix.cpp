// GBK conversions through glibc's iconv; CodePageWin32.cpp does the same through Windows' code page 936.
#include "CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// One conversion descriptor, closed on every path.
class TIconv {
public:
  TIconv(const char* to, const char* from) : FHandle(iconv_open(to, from)) {
    if (FHandle == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
  }
  ~TIconv() { iconv_close(FHandle); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  iconv_t Get() const { return FHandle; }

private:
  iconv_t FHandle;
};

std::string Convert(const TIconv& cd, std::string_view input, bool inputIsUtf8) {
  // Back to the initial state, whatever a conversion before left in it.
  iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(input.size() * 2 + 8);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: one character that cannot be converted; put "?" and go on after it.
    std::size_t skip = inputIsUtf8 ? Utf8SequenceLength(static_cast<unsigned char>(*in)) : 1;
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    out.push_back('?');
  }
  // Flush any shift state (none for these encodings, but cheap to do right).
  char* outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  return out;
}

// The descriptors of one direction. A descriptor serves one conversion at a time, and opening one
// costs a lookup and about 32 KiB: a conversion borrows an idle one and gives it back, so there are
// only as many as conversions ever ran at the same moment (a handful; a descriptor per thread
// grew with every worker's first request, to 64 KiB a worker).
class TIconvPool {
public:
  TIconvPool(const char* ATo, const char* AFrom) : FTo(ATo), FFrom(AFrom) {}

  std::string Converted(std::string_view AInput, bool AInputIsUtf8) {
    std::unique_ptr<TIconv> cd;
    {
      std::lock_guard lock(FLock);
      if (!FIdle.empty()) {
        cd = std::move(FIdle.back());
        FIdle.pop_back();
      }
    }
    if (!cd) cd = std::make_unique<TIconv>(FTo, FFrom);
    std::string out = Convert(*cd, AInput, AInputIsUtf8);
    std::lock_guard lock(FLock);
    FIdle.push_back(std::move(cd));
    return out;
  }

private:
  const char* const FTo;
  const char* const FFrom;
  std::mutex FLock;
  std::vector<std::unique_ptr<TIconv>> FIdle;  // under FLock
};

}  // namespace

std::string GbkToUtf8(std::string_view AGbk) {
  static TIconvPool pool("UTF-8", "GBK");
  return pool.Converted(AGbk, false);
}

std::string Utf8ToGbk(std::string_view AUtf8) {
  static TIconvPool pool("GBK", "UTF-8");
  return pool.Converted(AUtf8, true);
}
