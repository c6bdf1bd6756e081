// The host's process-wide objects, created at start-up in a fixed order and released at the end.
#pragma once

class TOption;
class TLogFile;
class TSysOption;

// 0 until the host chooses its mode; then 1 door-lock, 2 police, 3 member card.
extern int InterfaceMode;

// Owned by THostObjects (Startup.h); null outside its lifetime.
extern TOption* Option;
extern TLogFile* LogFile;
extern TSysOption* SysOption;

// Logs through LogFile when there is one; silent otherwise.
void WriteLog(const char* AMessage);
