#include "PortDevice.h"

// The system names its ports itself; an open is the only test there.
std::string MissingPortDevice(const std::string&) { return ""; }
