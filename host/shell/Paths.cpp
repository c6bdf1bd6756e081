/*
 * Finds the executable's folder through /proc/self/exe and tests whether a path is a folder with
 * stat.
 */
#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw std::runtime_error(std::string("Cannot find the program's folder: ") + std::strerror(errno));
    // readlink adds no terminator and truncates silently, so a result that fills the buffer may be
    // cut off. The buffer doubles (4096, 8192, …) until the path fits with room to spare.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      return path.substr(0, path.rfind('/') + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool FolderExists(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
