// The library's port, played by the harness in place of the operating system's serial port.
#include "FuzzPort.h"

#include "ComPort.h"
#include "FuzzClock.h"
#include "Q518Codec.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

namespace fuzzport {
namespace {

FuzzedDataProvider* Input = nullptr;
TCard TheCard;
TRecord TheRecord;
std::deque<std::uint8_t> Pending;  // the encoder's replies not yet delivered

void Reply(std::vector<std::uint8_t> ABody) {
  ABody.insert(ABody.begin(), crondel::kStartMarker);
  ABody.push_back(crondel::CheckByte(ABody.data(), ABody.size()));
  Pending.insert(Pending.end(), ABody.begin(), ABody.end());
}

// A healthy encoder's answer to one whole request message.
void Answer(const std::uint8_t* AData, int ACount) {
  if (ACount < 3 || AData[0] != crondel::kStartMarker ||
      AData[ACount - 1] != crondel::CheckByte(AData, static_cast<std::size_t>(ACount - 1)))
    return;  // not a message: a real encoder stays silent
  const std::uint8_t* body = AData + 1;
  const int length = ACount - 2;
  if (body[0] == 0x15) {
    std::vector<std::uint8_t> r{0};
    r.insert(r.end(), TheCard.Block1.begin(), TheCard.Block1.end());
    r.insert(r.end(), TheCard.Block2.begin(), TheCard.Block2.end());
    Reply(r);
  } else if (body[0] == 0x17 && length == 10 && (body[1] == 1 || body[1] == 2)) {
    auto& block = body[1] == 1 ? TheCard.Block1 : TheCard.Block2;
    std::copy(body + 6, body + 10, block.begin());
    Reply({0});
  } else {
    Reply({0});
  }
}

}  // namespace

void Begin(FuzzedDataProvider& AInput, const TCard& ACard) {
  Input = &AInput;
  TheCard = ACard;
  TheRecord = TRecord{};
  Pending.clear();
}

const TRecord& Record() { return TheRecord; }
const TCard& Card() { return TheCard; }

}  // namespace fuzzport

namespace crondel {

using namespace fuzzport;

namespace {

// The encoder's end of the line, played from the input.
class FuzzLink final : public PortLink {
public:
  int Write(const uint8_t* data, int count) override {
    TheRecord.Writes.emplace_back(data, data + count);
    Answer(data, count);
    return count;
  }

  int Read(uint8_t* buffer, int room) override {
    using std::chrono::milliseconds;
    // Every read takes some time, so that each wait of the engine comes to an end.
    FuzzClock::Advance(milliseconds(1));
    const auto deliver = [&](std::size_t AMost) {
      const std::size_t n = std::min({AMost, Pending.size(), static_cast<std::size_t>(room)});
      std::copy_n(Pending.begin(), n, buffer);
      Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<int>(n);
    };
    if (!Input || Input->remaining_bytes() == 0) {
      // The script is over: the encoder answers what is left at once, then falls silent.
      if (!Pending.empty()) return deliver(Pending.size());
      FuzzClock::Advance(milliseconds(49));
      return 0;
    }
    switch (Input->ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1:
      case 2:
      case 3:  // a piece of the encoder's answer, after a short pause
        FuzzClock::Advance(milliseconds(Input->ConsumeIntegralInRange<int>(0, 25)));
        return deliver(Input->ConsumeIntegralInRange<std::size_t>(1, 24));
      case 4: {  // line noise
        TheRecord.Tampered = true;
        const auto noise = Input->ConsumeBytes<std::uint8_t>(Input->ConsumeIntegralInRange<std::size_t>(0, 24));
        const std::size_t n = std::min(noise.size(), static_cast<std::size_t>(room));
        std::copy_n(noise.begin(), n, buffer);
        return static_cast<int>(n);
      }
      case 5:  // silence, up to well past the engine's patience
        FuzzClock::Advance(milliseconds(Input->ConsumeIntegralInRange<int>(0, 4000)));
        return 0;
      case 6:  // the answer is lost on the line
        TheRecord.Tampered = TheRecord.Tampered || !Pending.empty();
        Pending.clear();
        return 0;
      default: {  // one byte of the answer is damaged
        if (!Pending.empty()) {
          TheRecord.Tampered = true;
          const auto at = Input->ConsumeIntegralInRange<std::size_t>(0, Pending.size() - 1);
          Pending[at] = static_cast<std::uint8_t>(Pending[at] ^ Input->ConsumeIntegralInRange<int>(1, 255));
        }
        return 0;
      }
    }
  }
};

}  // namespace

ComPort::~ComPort() { Close(); }

bool ComPort::OpenComPort() {
  ++TheRecord.Opens;
  // Now and then the port cannot be had.
  if (Input && Input->remaining_bytes() > 0 && Input->ConsumeIntegralInRange<int>(0, 15) == 0) return false;
  link_ = std::make_unique<FuzzLink>();
  return true;
}

int ComPort::WritePort(const uint8_t* data, int count) {
  if (!link_ || data == nullptr || count <= 0) return 0;
  return link_->Write(data, count);
}

int ComPort::Read(uint8_t* buffer, int room) {
  if (!link_ || buffer == nullptr || room <= 0) {
    // As the real port: a read with no room takes its whole time and finds nothing.
    FuzzClock::Advance(std::chrono::milliseconds(50));
    return 0;
  }
  return link_->Read(buffer, room);
}

void ComPort::Close() { link_.reset(); }

}  // namespace crondel
