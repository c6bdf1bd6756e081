// The name of the running program (velmor, the console and headless host; velmord, the service):
// every line it writes to standard error begins with it, so that the journal says whose line it is.
#pragma once

#include <string>

// Set by the program's entry before any thread starts; "velmor" until then.
void SetProgramName(const char* AName);
const char* ProgramName();
// "<name>: ", the beginning of each line on standard error.
std::string MessagePrefix();
