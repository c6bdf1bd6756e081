// Folder names as the host joins them with file names.
#pragma once

#include <string>

// AFolder with exactly one trailing '/' (an empty folder stays empty: the current one).
std::string WithTrailingSlash(std::string AFolder);
