// Where the host keeps its files: the program's folder, or the folder named on the command line.
#pragma once

#include <string>

#include "FolderPath.h"  // WithTrailingSlash

// The folder of the running executable, with a trailing '/'.
std::string ProgramFolder();
// True when APath names an existing folder.
bool FolderExists(const std::string& APath);
