/*
 * Holds the host's process-wide mode and object pointers, all empty until start-up sets them.
 */
#include "Globals.h"

#include <string>

#include "LogFile.h"

int InterfaceMode = 0;
TOption* Option = nullptr;
TLogFile* LogFile = nullptr;
TSysOption* SysOption = nullptr;

void WriteLog(const char* AMessage) {
  if (LogFile) LogFile->WriteLog(AMessage);
}
