#include "ServiceManager.h"

// No service manager to tell: the host runs in a terminal, on Windows, or in a build without
// systemd.
void NotifyServiceManager(const char*) {}

TServiceWatchdog::TServiceWatchdog(const TInterfaceServer&, std::optional<TStallHook>) {}
