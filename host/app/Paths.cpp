#include "Paths.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

std::string Environment(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? value : "";
}

// True when the program runs from the folders the install rules put programs in. A Windows program
// keeps its files beside it wherever it was copied to.
bool RunsInstalled() {
#if defined(_WIN32)
  return false;
#else
  const std::string folder = ProgramFolder();
  return folder == WithTrailingSlash(VELMOR_INSTALL_BINDIR) || folder == WithTrailingSlash(VELMOR_INSTALL_SBINDIR);
#endif
}

}  // namespace

#if defined(_WIN32)
std::string ProgramFolder() {
  // The path in the system's ANSI code page, as every file of the host is opened with it; the
  // separators become '/', which Windows takes as well, so that folders are joined alike everywhere.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::runtime_error("Cannot find the program's folder: error " + std::to_string(::GetLastError()));
    if (n < buffer.size()) {
      std::string path(buffer.data(), n);
      for (char& c : path)
        if (c == '\\') c = '/';
      return path.substr(0, path.rfind('/') + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool FolderExists(const std::string& APath) {
  std::error_code error;
  return std::filesystem::is_directory(APath, error);
}
#else
std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw std::runtime_error(std::string("Cannot find the program's folder: ") + std::strerror(errno));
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
#endif

std::string DefaultDataFolder(bool AService) {
  if (!RunsInstalled()) return ProgramFolder();
  if (AService) {
    // systemd lists the unit's state folders, separated by ':'; the first is the service's own.
    const std::string state = Environment("STATE_DIRECTORY");
    return state.empty() ? VELMOR_STATE_FOLDER : state.substr(0, state.find(':'));
  }
  std::string base = Environment("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = Environment("HOME");
    if (home.empty())
      throw std::runtime_error("Cannot find the data folder: HOME is not set; name one with --data-dir");
    base = WithTrailingSlash(home) + ".local/share";
  }
  const std::string folder = WithTrailingSlash(base) + "velmor";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("Cannot create the data folder " + folder + ": " + error.message());
  return folder;
}
