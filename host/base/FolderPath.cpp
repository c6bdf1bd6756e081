/*
 * Normalises a folder name to end in exactly one slash.
 */
#include "FolderPath.h"

std::string WithTrailingSlash(std::string AFolder) {
  while (AFolder.size() > 1 && AFolder.back() == '/' && AFolder[AFolder.size() - 2] == '/') AFolder.pop_back();
  // An empty folder stays empty, meaning the current folder.
  if (!AFolder.empty() && AFolder.back() != '/') AFolder += '/';
  return AFolder;
}
