/*
 * Logs address refusals under a per-address throttle: a new address gets a line at once and a Due
 * time one window ahead, later refusals only raise Count, and Due turns counts into lines and
 * moves each Due on. Once FTracked addresses are followed, further ones share FOthers and one
 * FOthersDue. Flush empties everything at a stop.
 */
#include "RefusedPeers.h"

#include "Consts.h"
#include "Text.h"

TRefusedPeers::TRefusedPeers(std::size_t ATracked, TClock::duration AWindow) : FTracked(ATracked), FWindow(AWindow) {
  FPeers.reserve(FTracked);
}

std::string TRefusedPeers::Refused(const std::string& AAddress, TClock::time_point ANow) {
  for (TPeer& peer : FPeers)
    if (peer.Address == AAddress) {
      ++peer.Count;
      // A followed address never yields an immediate line; its count waits for Due.
      return "";
    }
  if (FPeers.size() < FTracked) {
    FPeers.push_back({AAddress, 0, ANow + FWindow});
    return FormatText(Consts::ClientRefused, AAddress);
  }
  ++FOthers;
  // Only the first overflow sets the time, so a steady stream cannot keep pushing the others' line
  // back.
  if (!FOthersDue) FOthersDue = ANow + FWindow;
  return "";
}

std::vector<std::string> TRefusedPeers::Due(TClock::time_point ANow) {
  // An address refused nothing more in its last second: forgotten, its place free for another.
  std::erase_if(FPeers, [ANow](const TPeer& APeer) { return APeer.Due <= ANow && APeer.Count == 0; });
  std::vector<std::string> lines;
  for (TPeer& peer : FPeers) {
    if (peer.Due > ANow) continue;
    lines.push_back(AgainLine(peer));
    peer.Count = 0;
    peer.Due = ANow + FWindow;
  }
  if (FOthersDue && *FOthersDue <= ANow) {
    lines.push_back(OthersLine());
    FOthers = 0;
    FOthersDue.reset();
  }
  return lines;
}

std::optional<TRefusedPeers::TClock::time_point> TRefusedPeers::NextDue() const {
  std::optional<TClock::time_point> next = FOthersDue;
  for (const TPeer& peer : FPeers)
    if (!next || peer.Due < *next) next = peer.Due;
  return next;
}

std::vector<std::string> TRefusedPeers::Flush() {
  std::vector<std::string> lines;
  for (const TPeer& peer : FPeers)
    if (peer.Count > 0) lines.push_back(AgainLine(peer));
  if (FOthers > 0) lines.push_back(OthersLine());
  FPeers.clear();
  FOthers = 0;
  FOthersDue.reset();
  return lines;
}

std::string TRefusedPeers::AgainLine(const TPeer& APeer) const {
  return FormatText(FormatText(Consts::ClientRefusedAgain, APeer.Address), std::to_string(APeer.Count));
}

std::string TRefusedPeers::OthersLine() const {
  return FormatText(FormatText(Consts::OtherClientsRefused, std::to_string(FOthers)), std::to_string(FTracked));
}
