// Which client addresses the listener serves: IPv4 addresses and CIDR blocks.
#pragma once

#include <asio/ip/network_v4.hpp>

#include <string>
#include <vector>

class TAllowedClients {
public:
  // Parses a comma-separated list such as "127.0.0.1, 192.168.1.0/24". Entries that are neither
  // an IPv4 address nor a CIDR block are left out and returned in AInvalid.
  static TAllowedClients Parse(const std::string& AList, std::vector<std::string>* AInvalid = nullptr);

  bool Allows(const std::string& AAddress) const;
  bool Allows(const asio::ip::address_v4& AAddress) const;
  bool Empty() const { return FNetworks.empty(); }

private:
  // A single address is a network of prefix 32; a block may be written with host bits set
  // ("192.168.1.5/24"), and matches as its network.
  std::vector<asio::ip::network_v4> FNetworks;
};
