/*
 * Treats any setting with a non-whitespace character as naming a shared store.
 */
#include "DatabaseSetting.h"

bool IsSharedStoreSetting(const std::string& ADatabase) {
  return ADatabase.find_first_not_of(" \t\r\n") != std::string::npos;
}
