#include "AllowedClients.h"

#include <asio/ip/address_v4.hpp>

#include <optional>
#include <sstream>

#include "Text.h"

namespace {

// Four plain decimal parts alone: some systems' address readers also take short, octal or hex
// forms ("10.1", "010.0.0.1") and a port, which the setting has never meant.
std::optional<asio::ip::address_v4> ReadAddress(const std::string& AText) {
  asio::error_code error;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(AText, error);
  if (error || address.to_string() != AText) return std::nullopt;
  return address;
}

// An address, or a block "address/prefix" whose prefix has one or two digits, as it always had:
// a longer one ("/0024", or digits enough to overflow when read) is no entry.
std::optional<asio::ip::network_v4> ReadEntry(const std::string& AEntry) {
  const auto slash = AEntry.find('/');
  if (slash == std::string::npos) {
    const auto address = ReadAddress(AEntry);
    if (!address) return std::nullopt;
    return asio::ip::network_v4(*address, 32);
  }
  if (AEntry.size() - slash - 1 > 2) return std::nullopt;
  asio::error_code error;
  const asio::ip::network_v4 network = asio::ip::make_network_v4(AEntry, error);
  if (error || !ReadAddress(AEntry.substr(0, slash))) return std::nullopt;
  return network;
}

}  // namespace

TAllowedClients TAllowedClients::Parse(const std::string& AList, std::vector<std::string>* AInvalid) {
  TAllowedClients result;
  std::stringstream in(AList);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = TrimBlanks(item);
    if (item.empty()) continue;
    if (const auto network = ReadEntry(item))
      result.FNetworks.push_back(*network);
    else if (AInvalid)
      AInvalid->push_back(item);
  }
  return result;
}

bool TAllowedClients::Allows(const std::string& AAddress) const {
  const auto address = ReadAddress(AAddress);
  return address && Allows(*address);
}

bool TAllowedClients::Allows(const asio::ip::address_v4& AAddress) const {
  for (const auto& network : FNetworks)
    if (asio::ip::network_v4(AAddress, network.prefix_length()).network() == network.network()) return true;
  return false;
}
