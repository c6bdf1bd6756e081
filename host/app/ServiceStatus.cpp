#include "ServiceStatus.h"

#include <algorithm>

#include "Consts.h"
#include "ServiceManager.h"
#include "Text.h"

namespace {

// The longest status line told: a reason can quote what a request sent.
constexpr std::size_t MaxStatusBytes = 400;

// AText as one line of at most MaxStatusBytes: the notify protocol takes a line break as the end
// of the assignment, so nothing a request sent may start another one.
std::string OneStatusLine(std::string AText) {
  for (char& c : AText)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (AText.size() <= MaxStatusBytes) return AText;
  std::size_t cut = MaxStatusBytes;
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80) --cut;  // a whole character
  return AText.substr(0, cut) + "…";
}

}  // namespace

TServiceStatus::TServiceStatus(TInfoMemo& APanel, bool ACardOperations)
    : FPanel(APanel), FCardOperations(ACardOperations) {}

void TServiceStatus::Listening(std::uint16_t APort) {
  std::lock_guard lock(FLock);
  FPort = APort;
  TellLocked();
}

void TServiceStatus::AddLine(const std::string& ALine) { FPanel.AddLine(ALine); }

void TServiceStatus::AddActivity(const TRequestActivity& AActivity) {
  FPanel.AddActivity(AActivity);
  if (!AActivity.CardOperation) return;
  std::string state =
      FormatText(FormatText(Consts::ServiceStatusLastCard, OperationName(AActivity.Operation)), ResultText(AActivity));
  if (AActivity.Failed()) {
    const std::string reason = TrimBlanks(AActivity.Reason);
    if (!reason.empty()) state += "（" + reason + "）";
  }
  std::lock_guard lock(FLock);
  const auto found = std::find_if(FEncoders.begin(), FEncoders.end(),
                                  [&](const auto& AEncoder) { return AEncoder.first == AActivity.Encoder; });
  if (found == FEncoders.end())
    FEncoders.emplace_back(AActivity.Encoder, std::move(state));
  else
    found->second = std::move(state);
  TellLocked();
}

std::string TServiceStatus::Text() const {
  std::lock_guard lock(FLock);
  return TextLocked();
}

std::string TServiceStatus::TextLocked() const {
  std::string text = Consts::ListenerServing + (FPort ? std::to_string(*FPort) : std::string());
  if (FCardOperations && FEncoders.empty()) text += std::string("；") + Consts::ServiceStatusNoCardYet;
  for (const auto& [encoder, state] : FEncoders)
    text += "；" + (encoder.empty() ? std::string() : FormatText(Consts::EncoderNamed, encoder) + " ") + state;
  return OneStatusLine(std::move(text));
}

void TServiceStatus::TellLocked() {
  if (!FPort) return;  // nothing is told before the host is ready
  std::string text = TextLocked();
  if (text == FTold) return;
  FTold = std::move(text);
  // Under the lock: the manager gets the lines in the order they were made.
  NotifyServiceManager(("STATUS=" + FTold).c_str());
}
