// Where the host keeps its files: the program's folder, or the folder named on the command line.
#pragma once

#include <string>

// The folder of the running executable, with a trailing '/'.
std::string ProgramFolder();
// AFolder with exactly one trailing '/' (an empty folder stays empty: the current one).
std::string WithTrailingSlash(std::string AFolder);
// True when APath names an existing folder.
bool FolderExists(const std::string& APath);
