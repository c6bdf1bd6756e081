// The installed police unit of the process, and how a deployment's library becomes it.
#pragma once

#include <memory>
#include <string>

#include "BasePolice.h"
#include "UnitLibrary.h"

// The police unit the handlers and the console call; null when none is installed (the door-lock
// build installs none). Set only while no request can run: before the listener starts and after
// it has stopped.
extern TBasePolice* PoliceUnit;

// Sets VELMOR_DATA_DIR to ADataFolder, loads the police unit library APath and installs its unit
// in PoliceUnit until the returned object goes. Call it before any thread is started (it changes
// the environment). Throws EUnitLoadError as TUnitLibrary does.
std::unique_ptr<TUnitLibrary<TBasePolice>> InstallPoliceUnit(const std::string& APath, const std::string& ADataFolder);
