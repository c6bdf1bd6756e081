#include "StopRequest.h"

#include <condition_variable>
#include <mutex>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Ctrl-C, Ctrl-Break, closing the console window, logging off and shutting down all ask for the
// same clean stop. Windows runs the handler on a thread of its own and, for a close, ends the
// process as soon as the handler returns: the handler therefore waits until the host has stopped.
struct TStopRequest {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Asked = false;
  bool Done = false;
};

TStopRequest& StopRequest() {
  static TStopRequest request;
  return request;
}

BOOL WINAPI OnConsoleControl(DWORD AEvent) {
  switch (AEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      TStopRequest& request = StopRequest();
      std::unique_lock lock(request.Lock);
      request.Asked = true;
      request.Changed.notify_all();
      if (AEvent != CTRL_C_EVENT && AEvent != CTRL_BREAK_EVENT)
        request.Changed.wait(lock, [&request] { return request.Done; });
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void BlockStopSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void AskForStop() {
  TStopRequest& request = StopRequest();
  std::lock_guard lock(request.Lock);
  request.Asked = true;
  request.Changed.notify_all();
}

void WaitForStopRequest() {
  TStopRequest& request = StopRequest();
  std::unique_lock lock(request.Lock);
  request.Changed.wait(lock, [&request] { return request.Asked; });
}

void StopDone() {
  TStopRequest& request = StopRequest();
  std::lock_guard lock(request.Lock);
  request.Done = true;
  request.Changed.notify_all();
}
