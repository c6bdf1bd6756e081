#include "AllowedClients.h"

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

#include <sstream>
#include <variant>

#include "Text.h"

namespace {

using TNetwork = std::variant<asio::ip::network_v4, asio::ip::network_v6>;

// Four plain decimal parts alone: some systems' address readers also take short, octal or hex
// forms ("10.1", "010.0.0.1") and a port, which the setting has never meant.
std::optional<asio::ip::address_v4> ReadAddress4(const std::string& AText) {
  asio::error_code error;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(AText, error);
  if (error || address.to_string() != AText) return std::nullopt;
  return address;
}

// Any of the usual IPv6 text forms ("::1", "fd00:0:0::1", "::ffff:10.0.0.1"), but no zone
// ("fe80::1%eth0"): a client's address is matched whatever interface it came in on.
std::optional<asio::ip::address_v6> ReadAddress6(const std::string& AText) {
  if (AText.find(':') == std::string::npos || AText.find('%') != std::string::npos) return std::nullopt;
  asio::error_code error;
  const asio::ip::address_v6 address = asio::ip::make_address_v6(AText, error);
  if (error) return std::nullopt;
  return address;
}

// A prefix of plain decimal digits, at most AMaxDigits of them (so that no reader overflows), at
// most AMaxLength in value.
std::optional<unsigned short> ReadPrefix(const std::string& AText, std::size_t AMaxDigits, unsigned short AMaxLength) {
  if (AText.empty() || AText.size() > AMaxDigits) return std::nullopt;
  unsigned value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > AMaxLength) return std::nullopt;
  return static_cast<unsigned short>(value);
}

// An IPv6 network inside ::ffff:0:0/96 is the IPv4 network it maps; any other stays IPv6.
TNetwork Network(const asio::ip::address_v6& AAddress, unsigned short APrefix) {
  if (AAddress.is_v4_mapped() && APrefix >= 96)
    return asio::ip::network_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, AAddress),
                                static_cast<unsigned short>(APrefix - 96));
  return asio::ip::network_v6(AAddress, APrefix);
}

// An address, or a network "address/prefix" whose IPv4 prefix has one or two digits, as it always
// had (an IPv6 prefix one to three): a longer one ("/0024") is no entry.
std::optional<TNetwork> ReadEntry(const std::string& AEntry) {
  const auto slash = AEntry.find('/');
  const std::string address = AEntry.substr(0, slash);
  if (const auto v4 = ReadAddress4(address)) {
    if (slash == std::string::npos) return asio::ip::network_v4(*v4, 32);
    const auto prefix = ReadPrefix(AEntry.substr(slash + 1), 2, 32);
    if (!prefix) return std::nullopt;
    return asio::ip::network_v4(*v4, *prefix);
  }
  if (const auto v6 = ReadAddress6(address)) {
    if (slash == std::string::npos) return Network(*v6, 128);
    const auto prefix = ReadPrefix(AEntry.substr(slash + 1), 3, 128);
    if (!prefix) return std::nullopt;
    return Network(*v6, *prefix);
  }
  return std::nullopt;
}

}  // namespace

asio::ip::address Unmapped(const asio::ip::address& AAddress) {
  if (AAddress.is_v6() && AAddress.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, AAddress.to_v6());
  return AAddress;
}

std::optional<asio::ip::address> ReadHostAddress(const std::string& AText) {
  if (const auto v4 = ReadAddress4(AText)) return asio::ip::address(*v4);
  if (const auto v6 = ReadAddress6(AText)) return Unmapped(asio::ip::address(*v6));
  return std::nullopt;
}

TAllowedClients TAllowedClients::Parse(const std::string& AList, std::vector<std::string>* AInvalid) {
  TAllowedClients result;
  std::stringstream in(AList);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = TrimBlanks(item);
    if (item.empty()) continue;
    const auto network = ReadEntry(item);
    if (!network) {
      if (AInvalid) AInvalid->push_back(item);
    } else if (const auto* v4 = std::get_if<asio::ip::network_v4>(&*network)) {
      result.FNetworks4.push_back(*v4);
    } else {
      result.FNetworks6.push_back(std::get<asio::ip::network_v6>(*network));
    }
  }
  return result;
}

bool TAllowedClients::Allows(const std::string& AAddress) const {
  if (const auto v4 = ReadAddress4(AAddress)) return Allows(asio::ip::address(*v4));
  if (const auto v6 = ReadAddress6(AAddress)) return Allows(asio::ip::address(*v6));
  return false;
}

bool TAllowedClients::Allows(const asio::ip::address& AAddress) const {
  const asio::ip::address address = Unmapped(AAddress);
  if (address.is_v4()) {
    const asio::ip::address_v4 v4 = address.to_v4();
    for (const auto& network : FNetworks4)
      if (asio::ip::network_v4(v4, network.prefix_length()).network() == network.network()) return true;
    return false;
  }
  asio::ip::address_v6 v6 = address.to_v6();
  v6.scope_id(0);
  for (const auto& network : FNetworks6)
    if (asio::ip::network_v6(v6, network.prefix_length()).network() == network.network()) return true;
  // The machine itself over IPv6 is the machine itself: a front-desk program that reaches
  // "localhost" as ::1 is served where the list lets in 127.0.0.1, as it was before the listeners
  // took IPv6 (its connection to ::1 was refused then, and it went on to 127.0.0.1).
  return v6.is_loopback() && Allows(asio::ip::address(asio::ip::address_v4::loopback()));
}
