// Which client addresses the listener serves: IPv4 and IPv6 addresses and networks.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/network_v4.hpp>
#include <asio/ip/network_v6.hpp>

#include <optional>
#include <string>
#include <vector>

class TAllowedClients {
public:
  // Parses a comma-separated list such as "127.0.0.1, 192.168.1.0/24, ::1, fd00::/8". Entries that
  // are no address or network are left out and returned in AInvalid. An entry written as an
  // IPv4-mapped IPv6 address or network ("::ffff:10.0.0.1", "::ffff:10.0.0.0/104") is the IPv4
  // one it stands for.
  static TAllowedClients Parse(const std::string& AList, std::vector<std::string>* AInvalid = nullptr);

  // AAddress as text, as the listener reports a peer; false for anything that is no address.
  bool Allows(const std::string& AAddress) const;
  // An IPv4 client of a listener that takes both kinds arrives as an IPv4-mapped IPv6 address:
  // it is matched as the IPv4 address it is, against the IPv4 entries only. ::1 is let in by the
  // IPv6 entries, and also wherever 127.0.0.1 is: both are this machine.
  bool Allows(const asio::ip::address& AAddress) const;
  bool Empty() const { return FNetworks4.empty() && FNetworks6.empty(); }

private:
  // A single address is a network of a full-length prefix; a network may be written with host
  // bits set ("192.168.1.5/24"), and matches as its network.
  std::vector<asio::ip::network_v4> FNetworks4;
  std::vector<asio::ip::network_v6> FNetworks6;
};

// The address a peer is known by: an IPv4-mapped IPv6 address as its IPv4 address, any other as it is.
asio::ip::address Unmapped(const asio::ip::address& AAddress);

// The one address a setting names (ListenAddress): IPv4 in four plain decimal parts, or IPv6 without
// a zone; an IPv4-mapped IPv6 address is its IPv4 address. Nothing for any other text.
std::optional<asio::ip::address> ReadHostAddress(const std::string& AText);
