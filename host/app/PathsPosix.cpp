/*
 * Gives the Linux answers to Paths.h: the program's folder read through /proc/self/exe, whether
 * that folder is one of the install folders, and the service's state folder.
 */
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Paths.h"

std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("Cannot find the program's folder: " + error.message());
  return WithTrailingSlash(program.parent_path().string());
}

bool RunsInstalled() {
  const std::string folder = ProgramFolder();
  // Both sides carry a trailing slash, so an install folder given with or without one compares
  // alike.
  return folder == WithTrailingSlash(VELMOR_INSTALL_BINDIR) || folder == WithTrailingSlash(VELMOR_INSTALL_SBINDIR);
}

std::string ServiceDataFolder() {
  // systemd lists the unit's state folders, separated by ':'; the first is the service's own.
  const char* state = std::getenv("STATE_DIRECTORY");
  if (!state || !*state) return VELMOR_STATE_FOLDER;
  const std::string folders = state;
  return folders.substr(0, folders.find(':'));
}
