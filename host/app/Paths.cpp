/*
 * Chooses the data folder when the command line names none, and tests whether a folder exists; the
 * platform files supply the folders themselves.
 */
#include "Paths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "ServiceManager.h"

namespace {

std::string Environment(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? value : "";
}

}  // namespace

bool FolderExists(const std::string& APath) {
  // The error-code form returns false for a missing or unreadable path instead of throwing.
  std::error_code error;
  return std::filesystem::is_directory(APath, error);
}

std::string DefaultDataFolder(bool AService) {
  // A service that is neither installed nor under Windows' manager falls through to the program
  // folder, as a console run does.
  if (AService && (RunsInstalled() || UnderServiceControlManager())) return ServiceDataFolder();
  if (!RunsInstalled()) return ProgramFolder();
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
