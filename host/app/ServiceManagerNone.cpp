#include "ServiceManager.h"

// No service manager to tell: the host runs in a terminal, or in a build without systemd.
int RunService(const std::function<int()>& ARun) { return ARun(); }

bool UnderServiceControlManager() { return false; }

void NotifyServiceManager(const char*) {}

void NotifyServiceStopped() {}

TServiceWatchdog::TServiceWatchdog(const TInterfaceServer&, std::optional<TStallHook>) {}
