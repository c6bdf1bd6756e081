// One shared library loaded for as long as the object lives: the only place the host loads code.
#pragma once

#include <stdexcept>
#include <string>

// A unit library that cannot be loaded or does not offer what the host needs.
class EUnitLoadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The environment variable through which a unit learns the host's data folder.
inline constexpr const char* UnitDataFolderVariable = "VELMOR_DATA_DIR";

// Sets UnitDataFolderVariable to AFolder (with a trailing '/'), for the units loaded afterwards.
// Changes the environment: call it before any thread is started.
void SetUnitDataFolder(const std::string& AFolder);

class TSharedLibrary {
public:
  // Loads APath (used as given: a name without '/' is searched for the usual way). Throws
  // EUnitLoadError naming the path, with the system's own reason, when it cannot be loaded.
  explicit TSharedLibrary(const std::string& APath);
  // Unloads the library: nothing that came from it may be used afterwards.
  ~TSharedLibrary();
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // The address of the exported symbol AName. Throws EUnitLoadError naming the path and the
  // symbol, with the system's own reason, when the library does not export it.
  void* Symbol(const char* AName) const;

  const std::string Path;

private:
  void* FHandle;
};
