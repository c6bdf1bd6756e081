// TSharedLibrary on POSIX systems, through dlopen.
#include "SharedLibrary.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "Consts.h"
#include "FolderPath.h"
#include "Text.h"

namespace {

// The loader's text for the last failure (dlerror is per thread and cleared by reading it).
std::string LastError() {
  const char* text = ::dlerror();
  return text ? std::string(": ") + text : std::string();
}

}  // namespace

TSharedLibrary::TSharedLibrary(const std::string& APath) : Path(APath) {
  // RTLD_LOCAL: a unit's symbols stay its own and cannot clash with the host's or another unit's.
  FHandle = ::dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) throw EUnitLoadError(FormatText(Consts::UnitLibraryNotLoaded, APath) + LastError());
}

TSharedLibrary::~TSharedLibrary() { ::dlclose(FHandle); }

void* TSharedLibrary::Symbol(const char* AName) const {
  ::dlerror();  // a null symbol is told from a missing one only by dlerror
  void* address = ::dlsym(FHandle, AName);
  if (!address) throw EUnitLoadError(FormatText(Consts::UnitFactoryMissing, Path) + AName + LastError());
  return address;
}

void SetUnitDataFolder(const std::string& AFolder) {
  ::setenv(UnitDataFolderVariable, WithTrailingSlash(AFolder).c_str(), 1);
}
