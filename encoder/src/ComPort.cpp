#include "ComPort.h"

#include <cctype>
#include <cstring>

namespace crondel {

std::string DeviceForPortName(const std::string& name) {
  if (name.size() > 3 && name.size() <= 6 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name[3] != '0') {
    unsigned n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return name;
      n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
#if defined(_WIN32)
    // The device namespace reaches every port, COM10 and above included.
    return "\\\\.\\COM" + std::to_string(n);
#else
    return "/dev/ttyS" + std::to_string(n - 1);
#endif
  }
  return name;
}

// The rest of the port is the operating system's (ComPortPosix.cpp, ComPortWin32.cpp); its name is
// the same everywhere.
bool ComPort::SetPortName(const char* name) {
  if (name == nullptr) return false;
  const std::size_t length = ::strnlen(name, kMaxPortName + 1);
  if (length > kMaxPortName) return false;
  std::memcpy(portName_.data(), name, length);
  portName_[length] = '\0';
  return true;
}

}  // namespace crondel
