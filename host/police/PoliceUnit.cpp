/*
 * Holds the process's police unit; loading sets the data folder first, before the unit's factory
 * runs.
 */
#include "PoliceUnit.h"

TBasePolice* PoliceUnit = nullptr;

std::unique_ptr<TUnitLibrary<TBasePolice>> InstallPoliceUnit(const std::string& APath, const std::string& ADataFolder) {
  SetUnitDataFolder(ADataFolder);
  return std::make_unique<TUnitLibrary<TBasePolice>>(APath, CreatePoliceUnitName, PoliceUnit);
}
