#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shlobj.h>

#include <stdexcept>
#include <vector>

#include "Paths.h"

std::string ProgramFolder() {
  // The path in the system's ANSI code page, as every file of the host is opened with it (the
  // standard library's paths would read these bytes as UTF-8); the separators become '/', which
  // Windows takes as well, so that folders are joined alike everywhere.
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

// A Windows program keeps its files beside it wherever it was copied to.
bool RunsInstalled() { return false; }

std::string ServiceDataFolder() {
  // In the ANSI code page, as ProgramFolder; "%ProgramData%" itself, since a service's
  // environment is the system's.
  char folder[MAX_PATH];
  const HRESULT result = ::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  if (FAILED(result))
    throw std::runtime_error("Cannot find the program data folder: error " + std::to_string(static_cast<long>(result)));
  std::string path = folder;
  for (char& c : path)
    if (c == '\\') c = '/';
  return WithTrailingSlash(path) + "Velmor";
}
