#include "AllowedClients.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <optional>
#include <sstream>

#include "Text.h"

namespace {

std::optional<std::uint32_t> ParseIPv4(const std::string& text) {
  in_addr addr{};
  if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

}  // namespace

TAllowedClients TAllowedClients::Parse(const std::string& AList, std::vector<std::string>* AInvalid) {
  TAllowedClients result;
  std::stringstream in(AList);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = TrimBlanks(item);
    if (item.empty()) continue;
    std::string address = item;
    int prefix = 32;
    if (const auto slash = item.find('/'); slash != std::string::npos) {
      address = item.substr(0, slash);
      const std::string bits = item.substr(slash + 1);
      const bool digitsOnly =
          !bits.empty() && bits.size() <= 2 && bits.find_first_not_of("0123456789") == std::string::npos;
      prefix = digitsOnly ? std::stoi(bits) : -1;
    }
    const auto ip = ParseIPv4(address);
    if (!ip || prefix < 0 || prefix > 32) {
      if (AInvalid) AInvalid->push_back(item);
      continue;
    }
    const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
    result.FBlocks.push_back({*ip & mask, mask});
  }
  return result;
}

bool TAllowedClients::Allows(const std::string& AAddress) const {
  const auto ip = ParseIPv4(AAddress);
  if (!ip) return false;
  for (const auto& block : FBlocks)
    if ((*ip & block.Mask) == block.Network) return true;
  return false;
}
