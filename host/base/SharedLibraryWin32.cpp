// TSharedLibrary on Windows, through LoadLibrary.
#include "SharedLibrary.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

#include "Consts.h"
#include "FolderPath.h"
#include "Text.h"

namespace {

// The system's text for the last failure of this thread, in UTF-8.
std::string LastError() {
  const DWORD code = ::GetLastError();
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    message.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), n, nullptr, nullptr);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
  }
  if (text != nullptr) ::LocalFree(text);
  return ": " + (message.empty() ? "error " + std::to_string(code) : message);
}

}  // namespace

TSharedLibrary::TSharedLibrary(const std::string& APath) : Path(APath) {
  // A unit shows no dialog of its own when it cannot be loaded: the host reports the failure.
  const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  FHandle = ::LoadLibraryA(APath.c_str());
  const std::string reason = FHandle ? std::string() : LastError();
  ::SetErrorMode(previous);
  if (!FHandle) throw EUnitLoadError(FormatText(Consts::UnitLibraryNotLoaded, APath) + reason);
}

TSharedLibrary::~TSharedLibrary() { ::FreeLibrary(static_cast<HMODULE>(FHandle)); }

void* TSharedLibrary::Symbol(const char* AName) const {
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(FHandle), AName);
  if (!address) throw EUnitLoadError(FormatText(Consts::UnitFactoryMissing, Path) + AName + LastError());
  return reinterpret_cast<void*>(address);
}

void SetUnitDataFolder(const std::string& AFolder) {
  ::SetEnvironmentVariableA(UnitDataFolderVariable, WithTrailingSlash(AFolder).c_str());
  // The C runtime keeps its own copy of the environment, which is what a unit's getenv reads.
  ::_putenv_s(UnitDataFolderVariable, WithTrailingSlash(AFolder).c_str());
}
