// The operator console's entry: the program hands over to the windows here.
#pragma once

class TBaseDoorlock;
class THandlerServices;

// Makes the application object (Chinese standard buttons), installs ADoorlock in Doorlock when it
// is given, opens the main window of InterfaceMode (which the caller has set) over the handlers'
// services of the run, and runs until the window has closed. An error while the window is made is shown in the error
// box and the window opens all the same. Returns 0 after a clean close.
int RunMainForm(int& argc, char** argv, TBaseDoorlock* ADoorlock, const THandlerServices& AServices);
