#include "ComPort.h"

#include <cctype>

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
    return "/dev/ttyS" + std::to_string(n - 1);
  }
  return name;
}

}  // namespace crondel
