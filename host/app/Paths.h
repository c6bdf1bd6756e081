// Where the host keeps its files: the program's folder, or the folder named on the command line.
#pragma once

#include <string>

#include "FolderPath.h"  // WithTrailingSlash

// The folder of the running executable, with a trailing '/'.
std::string ProgramFolder();
// True when APath names an existing folder.
bool FolderExists(const std::string& APath);
// True when the program runs from the folders the install rules put programs in; a Windows
// program never does.
bool RunsInstalled();

// The data folder of the service: on Linux the state folder systemd gives it ($STATE_DIRECTORY,
// else /var/lib/velmor); on Windows %ProgramData%\Velmor, where Windows keeps programs' data.
std::string ServiceDataFolder();

// The data folder when the command line names none. A program run from where it was built keeps
// its files beside it, in the program's folder, and so does every Windows program that runs in a
// console. A program installed in the system's program folders cannot: the service (AService)
// uses ServiceDataFolder, and the console the user's own data folder ($XDG_DATA_HOME/velmor, else
// ~/.local/share/velmor), which is created when missing. A Windows service, which the service
// control manager runs, uses ServiceDataFolder as well.
std::string DefaultDataFolder(bool AService);
