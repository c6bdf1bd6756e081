#include "ServiceManager.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "LogFile.h"
#include "ProgramName.h"
#include "StopRequest.h"

namespace {

// The name the installer registers the service under.
wchar_t ServiceName[] = L"velmord";

// How long the service control manager is told to wait for the next word while the host starts
// or stops: requests in progress finish first.
constexpr DWORD PendingWaitMs = 30000;

// The service while the body runs under the service control manager. The manager's controls
// arrive on a thread of its own; the body runs on the thread of ServiceMain.
struct TService {
  std::mutex Lock;
  SERVICE_STATUS_HANDLE Handle = nullptr;
  SERVICE_STATUS Status{};
  const std::function<int()>* Body = nullptr;
  int Result = 0;
};

TService& Service() {
  static TService service;
  return service;
}

// Tells the manager AState. The running service takes stop and shutdown; a pending state counts
// its checkpoint up, so the manager sees that the host is still on its way; AExitCode is the
// body's exit code once stopped.
void Report(DWORD AState, int AExitCode = 0) {
  TService& service = Service();
  std::lock_guard lock(service.Lock);
  if (!service.Handle) return;
  SERVICE_STATUS& status = service.Status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = AState;
  // Windows' shutdown comes as a pre-shutdown control, which waits for the service longer than
  // the shutdown control does: the requests in progress have their time to end.
  status.dwControlsAccepted =
      AState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN : 0;
  const bool pending = AState == SERVICE_START_PENDING || AState == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = pending ? PendingWaitMs : 0;
  status.dwWin32ExitCode = AExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(AExitCode);
  ::SetServiceStatus(service.Handle, &status);
}

DWORD WINAPI OnControl(DWORD AControl, DWORD, void*, void*) {
  switch (AControl) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
      // The host stops as on Ctrl-C: the listener closes, requests in progress finish.
      Report(SERVICE_STOP_PENDING);
      AskForStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  TService& service = Service();
  {
    std::lock_guard lock(service.Lock);
    service.Handle = ::RegisterServiceCtrlHandlerExW(ServiceName, OnControl, nullptr);
    if (!service.Handle) {
      service.Result = 1;
      return;
    }
  }
  Report(SERVICE_START_PENDING);
  int result = 1;
  try {
    result = (*service.Body)();
  } catch (const std::exception& e) {
    std::cerr << MessagePrefix() << e.what() << std::endl;
  } catch (...) {
  }
  service.Result = result;
  // The last word: once told, the manager may end the process.
  Report(SERVICE_STOPPED, result);
}

}  // namespace

int RunService(const std::function<int()>& ARun) {
  TService& service = Service();
  service.Body = &ARun;
  const SERVICE_TABLE_ENTRYW table[] = {{ServiceName, ServiceMain}, {nullptr, nullptr}};
  // Returns once the service has stopped.
  if (::StartServiceCtrlDispatcherW(table)) return service.Result;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
    std::cerr << MessagePrefix()
              << "--service: not started by the service control manager (sc start velmord starts the service; "
                 "without --service the host runs in this console)"
              << std::endl;
  else
    std::cerr << MessagePrefix() << "--service: the service control manager could not be reached: error " << error
              << std::endl;
  return 1;
}

bool UnderServiceControlManager() {
  TService& service = Service();
  std::lock_guard lock(service.Lock);
  return service.Handle != nullptr;
}

void NotifyServiceManager(const char* AState) {
  if (!UnderServiceControlManager()) return;
  if (std::strcmp(AState, "READY=1") == 0) {
    WriteLog("Windows 服务已启动");
    Report(SERVICE_RUNNING);
  } else if (std::strcmp(AState, "STOPPING=1") == 0) {
    WriteLog("Windows 服务正在停止...");
    Report(SERVICE_STOP_PENDING);
  }
}

void NotifyServiceStopped() {
  if (UnderServiceControlManager()) WriteLog("Windows 服务已停止");
}

TServiceWatchdog::TServiceWatchdog(const TInterfaceServer&, std::optional<TStallHook>) {}
