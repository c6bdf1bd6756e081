/*
 * Keeps the process's member-card unit and loads one from a library once the data folder is set.
 */
#include "MemberUnit.h"

TBaseMember* MemberUnit = nullptr;

std::unique_ptr<TUnitLibrary<TBaseMember>> InstallMemberUnit(const std::string& APath, const std::string& ADataFolder) {
  SetUnitDataFolder(ADataFolder);
  return std::make_unique<TUnitLibrary<TBaseMember>>(APath, CreateMemberUnitName, MemberUnit);
}
