#include "ComPort.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace crondel {

namespace {

// True when name begins with scheme, letter case aside.
bool startsWithScheme(std::string_view name, std::string_view scheme) {
  if (name.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != scheme[i]) return false;
  return true;
}

// "host:port" or "[v6 address]:port", the whole rest of the URL; nothing when malformed.
std::optional<NetAddress> parseAuthority(std::string_view rest, NetAddress::Kind kind) {
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // An IPv6 address needs its brackets: without them its colons could not be told from the port's.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  for (const char c : host)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@' || c == '[' || c == ']')
      return std::nullopt;
  unsigned value = 0;
  for (const char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return NetAddress{kind, std::string(host), static_cast<uint16_t>(value)};
}

}  // namespace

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

PortTarget TargetForPortName(const std::string& name) {
  static constexpr struct {
    std::string_view scheme;
    NetAddress::Kind kind;
  } kSchemes[] = {{"tcp://", NetAddress::Kind::RawTcp}, {"rfc2217://", NetAddress::Kind::Rfc2217}};
  for (const auto& s : kSchemes) {
    if (!startsWithScheme(name, s.scheme)) continue;
    PortTarget target;
    target.address = parseAuthority(std::string_view(name).substr(s.scheme.size()), s.kind);
    target.kind = target.address ? PortTarget::Kind::Network : PortTarget::Kind::Unusable;
    return target;
  }
  PortTarget target;
  target.device = DeviceForPortName(name);
  return target;
}

std::string LockKeyForPortName(const std::string& name) {
  const PortTarget target = TargetForPortName(name);
  return target.kind == PortTarget::Kind::Serial ? target.device : name;
}

// Opening, reading and writing belong to the kind of link (ComPortLink.cpp picks it); the name is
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
