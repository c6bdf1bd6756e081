// How the headless host is asked to stop: SIGINT or SIGTERM on Linux; on Windows Ctrl-C,
// Ctrl-Break, the console closed, log-off or shutdown.
#pragma once

// Blocks SIGINT and SIGTERM in the calling thread, so that every thread started later inherits
// the mask and only WaitForStopRequest takes them; on Windows, installs the console's control
// handler instead. Call before any thread exists.
void BlockStopSignals();
// Returns once a stop has been asked for.
void WaitForStopRequest();
// Windows: asks for a stop as Ctrl-C does, for the service control manager's stop and shutdown
// controls. (On Linux the service manager sends SIGTERM.)
void AskForStop();
// The host has stopped: on Windows, a console close or shutdown waiting on this may now end the
// process. Nothing on Linux.
void StopDone();
