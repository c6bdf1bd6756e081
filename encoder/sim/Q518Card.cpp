// The card and its file: shared by the simulator and by its remote client, so it stays portable.
#include "Q518Simulator.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace q518sim {

Card Card::Blank(uint16_t serial) {
  Card c;
  c.block1 = {static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial & 0xFF), 0, 0};
  return c;
}

uint16_t Card::serial() const { return static_cast<uint16_t>(block1[0] << 8 | block1[1]); }

bool Card::blank() const {
  return block1[2] == 0 && block1[3] == 0 &&
         std::all_of(block2.begin(), block2.end(), [](uint8_t b) { return b == 0; });
}

Card LoadCardFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read card file " + path);
  Card card;
  unsigned v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!(in >> std::hex >> v) || v > 0xFF)
      throw std::runtime_error("card file " + path + ": expected eight hex bytes");
    (i < 4 ? card.block1[i] : card.block2[i - 4]) = static_cast<uint8_t>(v);
  }
  return card;
}

void SaveCardFile(const std::string& path, const Card& card) {
  std::string line;
  char buf[4];
  for (std::size_t i = 0; i < 8; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ", i < 4 ? card.block1[i] : card.block2[i - 4]);
    line += buf;
  }
  // Written beside and renamed over, so that a crash never leaves half a card.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << line << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write card file " + tmp);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) throw std::runtime_error("cannot replace card file " + path + ": " + ec.message());
}

}  // namespace q518sim
