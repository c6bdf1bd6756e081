#include "PortDevice.h"

#include <sys/stat.h>

#include "Numbers.h"
#include "Text.h"

std::string MissingPortDevice(const std::string& AName) {
  // "COMn" is the n-th serial port, /dev/ttyS(n-1), as the library takes it.
  std::string device = AName;
  if (AName.size() > 3 && SameIgnoringAsciiCase(AName.substr(0, 3), "COM")) {
    const auto number = ReadDecimalInt64(AName.substr(3));
    if (number && *number >= 1) device = "/dev/ttyS" + std::to_string(*number - 1);
  }
  struct stat info {};
  return ::stat(device.c_str(), &info) == 0 ? "" : device;
}
