// What the log says of connections refused for their address: the first from an address at once,
// then at most one line a second per address with how many more were refused, so that a client
// that keeps connecting cannot fill the disk. The addresses followed are few; the rest are
// counted together.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TRefusedPeers {
public:
  using TClock = std::chrono::steady_clock;

  // Addresses followed one by one, and the time between two lines of one address.
  static constexpr std::size_t DefaultTracked = 16;
  static constexpr std::chrono::seconds DefaultWindow{1};

  explicit TRefusedPeers(std::size_t ATracked = DefaultTracked,
                         TClock::duration AWindow = std::chrono::duration_cast<TClock::duration>(DefaultWindow));

  // A connection from AAddress was refused at ANow. The line to say at once (the first refusal of
  // an address not followed yet), or "" when it is counted for a later line.
  std::string Refused(const std::string& AAddress, TClock::time_point ANow);
  // The lines due at ANow: the count of each address whose second is over, and of the others. An
  // address with nothing refused in its last second is no longer followed.
  std::vector<std::string> Due(TClock::time_point ANow);
  // When Due has a line to say or an address to forget next; nothing when nothing is followed.
  std::optional<TClock::time_point> NextDue() const;
  // Every count not yet said, at once (the listener stops); nothing is followed after it.
  std::vector<std::string> Flush();

  std::size_t Tracked() const { return FPeers.size(); }

private:
  struct TPeer {
    std::string Address;
    std::uint64_t Count;     // refused since its last line
    TClock::time_point Due;  // when its next line may be said
  };

  std::string AgainLine(const TPeer& APeer) const;
  std::string OthersLine() const;

  const std::size_t FTracked;
  const TClock::duration FWindow;
  std::vector<TPeer> FPeers;  // few: looked through one by one
  std::uint64_t FOthers = 0;  // refused from addresses not followed, since their last line
  std::optional<TClock::time_point> FOthersDue;
};
