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
  return folder == WithTrailingSlash(VELMOR_INSTALL_BINDIR) || folder == WithTrailingSlash(VELMOR_INSTALL_SBINDIR);
}
