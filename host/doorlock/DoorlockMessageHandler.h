// Door-lock requests: IssueCard, ReadCard and EraseCard from the hotel system, answered with a
// DoorResponse document.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "DateTime.h"
#include "EncoderTurns.h"
#include "MessageHandler.h"

struct TXmlRoot;
class TBaseDoorlock;
class TRecordStore;
class TSysOption;

// The response record of one request.
struct TResponse {
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  std::int64_t CardNo = 0;
};

// One line, no declaration: <DoorResponse><RequestID/>…<CardNo>n</CardNo></DoorResponse>.
std::string DoorResponseToXml(const TResponse& AResponse);

// The turns of the first encoder, the one on the door-lock port: held around each card operation
// of its requests, of the test dialog and of a change of the door-lock settings, so that the
// settings reads, the record store sequence and the card call of one never interleave with
// another's.
TEncoderTurns& FirstEncoderTurns();

// What a guest card is issued for: the room, the guest and the stay as asked.
struct TIssueOrder {
  std::string RegisterId, BuildingCode, FloorCode, RoomCode, GuestName;
  std::string Encoder;     // the encoder's listen port, where the host drives more than one
  TDateTime CheckIn = 0;   // the start asked for
  TDateTime CheckOut = 0;  // the end of the stay
  bool IsCopy = false;
};

// What door-lock requests and the test dialog work with, handed over by the program's wiring.
// With several encoders, each has services of its own: its driver, its turns and its name.
struct TDoorlockServices {
  const TSysOption& Settings;
  TBaseDoorlock* Driver = nullptr;  // none installed: every card call fails
  TRecordStore* Store = nullptr;    // none open: no start is kept, no record saved
  TEncoderTurns* Turns = nullptr;   // null: the first encoder's
  // The encoder's listen port as text, where the host drives more than one encoder; empty else.
  std::string Encoder = {};
  // How long a request waits for its encoder's turn, from its arrival.
  std::chrono::seconds EncoderWait{15};

  TEncoderTurns& EncoderTurns() const { return Turns ? *Turns : FirstEncoderTurns(); }
};

// The issue sequence shared by requests and the test dialog: the card's start by the settings and
// the room's stored start, the card itself, then the room's start and the issue record as the
// settings ask. The caller holds the encoder's turn. True when the card was written; ACardNo
// as the driver left it. Raises what the driver raises for its own bad input.
bool IssueGuestCard(const TDoorlockServices& AServices, const TIssueOrder& AOrder, std::int64_t& ACardNo);

class TDoorlockMessageHandler final : public TMessageHandler {
public:
  TDoorlockMessageHandler(TInfoMemo& AMemo, const TDoorlockServices& AServices)
      : TMessageHandler(AMemo), FServices(AServices) {}

  // Carries out one request. Requests that lack a position or carry a bad date are abandoned by
  // an exception: no response, no card, no further log line. A request that is not well-formed
  // XML is abandoned the same way after one log line that says why.
  // Only the three card operations reach the encoder or the record store: a request that is no
  // well-formed XML, or asks for anything else, is answered (or dropped) at once.
  bool NeedsWorker(const std::string& ARequest) const override;
  void HandleMessage(TConnection& AThread, const std::string& ARequest) override;

  void SendResponse(TConnection& AThread, const TResponse& AResponse);
  // Each waits for the encoder's turn until the request has waited EncoderWait since it came;
  // past that it is false, with EncoderWasBusy() true, and nothing reaches the encoder.
  bool IssueCard(const TXmlRoot& ARoot, std::int64_t& ACardNo);
  bool ReadCard(std::int64_t& ACardNo);
  bool EraseCard();
  bool EncoderWasBusy() const { return FBusy; }

private:
  // The encoder's turn, or none (said in the log) when the request's wait ran out.
  std::optional<TEncoderTurns::TTurn> TakeTurn();

  TDoorlockServices FServices;
  // The handler is made when its request has come in whole.
  const TEncoderTurns::TClock::time_point FArrived = TEncoderTurns::TClock::now();
  bool FBusy = false;
};

// The copy flag as the hotel system sends it: a non-zero number or "true" in any case.
bool CopyFlagFromText(const std::string& AText);
