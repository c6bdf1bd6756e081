// A file descriptor with one owner, closed when the owner goes. Header-only and free of anything
// but POSIX (and the C runtime's POSIX calls on Windows), so that the host, the encoder library
// and the simulator all hold descriptors alike.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmor {

// The flags every open() of ours adds: no child process inherits the descriptor, and on Windows
// the file is binary, as the C runtime would otherwise turn each "\n" into "\r\n".
#if defined(_WIN32)
inline constexpr int OpenNoInherit = _O_NOINHERIT | _O_BINARY;
#else
inline constexpr int OpenNoInherit = O_CLOEXEC;
#endif

// One write() of up to ASize bytes: the number written, or -1 with errno set. Windows' C runtime
// takes an unsigned int count, so a larger buffer goes out over several calls there.
inline std::ptrdiff_t WriteSome(int AFd, const void* AData, std::size_t ASize) {
#if defined(_WIN32)
  return ::_write(AFd, AData, static_cast<unsigned>(std::min<std::size_t>(ASize, std::size_t{1} << 30)));
#else
  return ::write(AFd, AData, ASize);
#endif
}

// Files that hold secrets or guests' names: settings only for their owner, stores and logs for an
// administrators' group too, whatever the umask. A file that exists keeps the mode it has.
inline constexpr unsigned PrivateFileMode = 0600;
inline constexpr unsigned GroupReadableFileMode = 0640;

// Gives the file of AFd, which this process has just created, exactly AMode (the umask may have
// taken bits off, or left more on). Windows keeps no such modes: nothing to do there.
inline void SetCreatedFileMode([[maybe_unused]] int AFd, [[maybe_unused]] unsigned AMode) {
#if !defined(_WIN32)
  (void)::fchmod(AFd, static_cast<mode_t>(AMode));
#endif
}

// Creates APath empty with exactly AMode when it does not exist yet, so that a program that then
// opens it (SQLite) finds it with that mode; an existing file is left as it is.
inline void CreateFileWithMode([[maybe_unused]] const char* APath, [[maybe_unused]] unsigned AMode) {
#if !defined(_WIN32)
  const int fd = ::open(APath, O_WRONLY | O_CREAT | O_EXCL | OpenNoInherit, static_cast<mode_t>(AMode));
  if (fd < 0) return;  // there already, or not creatable: the caller's own open says why
  SetCreatedFileMode(fd, AMode);
  ::close(fd);
#endif
}

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }

  // The descriptor, -1 when none is held.
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the caller owns it from here.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and takes fd in its place.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

private:
  int fd_ = -1;
};

}  // namespace velmor
