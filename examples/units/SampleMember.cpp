// A sample member-card unit that keeps its cards in memory, for trying the member-card interface
// without a card device.
//
// Each channel (-1 the hotel's member card, 11 the alliance card, any other number a reader of
// its own) has one virtual reader holding the last card written on it. The request's texts mean:
//   WriteCard: card number, password, expiry date, holder's name; the score starts at "0". An
//              empty card number writes nothing.
//   ReadCard:  the card on the channel's reader; the switch on also gives its password (off, the
//              password stays empty). No card written on the channel yet: the read fails.
// Cards live until the host stops. The host calls the unit from many threads at once without a
// lock, so one mutex guards the readers; every text is copied out under it.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "BaseMember.h"

namespace {

struct TCard {
  std::string CardNo;
  std::string Password;
  std::string ExpireDate;
  std::string GuestName;
  std::string Score;
};

class TSampleMember final : public TBaseMember {
public:
  void ShowOptions() override {}

  // There is no port; the state is kept so that the test dialog's buttons behave sensibly, and
  // the cards work whether it is open or not, since the host never opens it for a request.
  bool OpenPort() override {
    FOpen = true;
    return true;
  }
  bool ClosePort() override {
    FOpen = false;
    return true;
  }
  bool Beep() override { return FOpen; }

  bool WriteCard(const std::string& ACardNo, const std::string& APassword, const std::string& AExpireDate,
                 const std::string& AGuestName, std::int32_t AChannel) override {
    if (ACardNo.empty()) return false;
    std::lock_guard lock(FLock);
    FReaders[AChannel] = TCard{ACardNo, APassword, AExpireDate, AGuestName, "0"};
    return true;
  }

  bool ReadCard(bool ASwitch, std::string& ACardNo, std::string& APassword, std::string& AExpireDate,
                std::string& AGuestName, std::string& AScore, std::int32_t AChannel) override {
    std::lock_guard lock(FLock);
    const auto found = FReaders.find(AChannel);
    if (found == FReaders.end()) return false;
    const TCard& card = found->second;
    ACardNo = card.CardNo;
    if (ASwitch) APassword = card.Password;
    AExpireDate = card.ExpireDate;
    AGuestName = card.GuestName;
    AScore = card.Score;
    return true;
  }

private:
  std::atomic<bool> FOpen{false};
  std::mutex FLock;
  std::map<std::int32_t, TCard> FReaders;
};

}  // namespace

extern "C" VELMOR_UNIT_EXPORT TBaseMember* CreateMemberUnit() { return new TSampleMember; }
