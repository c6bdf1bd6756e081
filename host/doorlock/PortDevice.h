// Where a local serial port's name leads, each system its own way (PortDevicePosix.cpp,
// PortDeviceWin32.cpp): the device is looked for, never opened.
#pragma once

#include <string>

// The device the local port name AName (trimmed, not empty, no network port) leads to when there
// is no such device; empty when there is one. "COMn" is the n-th serial port, /dev/ttyS(n-1), as
// the library takes it. Always empty on Windows, which names its ports itself: an open is the only
// test there.
std::string MissingPortDevice(const std::string& AName);
