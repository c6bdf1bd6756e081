// Door-lock requests: IssueCard, ReadCard and EraseCard from the hotel system, answered with a
// DoorResponse document.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "DateTime.h"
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

// Held around each card operation of a request or of the test dialog, so that the settings
// reads, the record store sequence and the card call of one never interleave with another's.
std::mutex& DoorlockRequestLock();

// What a guest card is issued for: the room, the guest and the stay as asked.
struct TIssueOrder {
  std::string RegisterId, BuildingCode, FloorCode, RoomCode, GuestName;
  std::string Encoder;     // the encoder's listen port, where the host drives more than one
  TDateTime CheckIn = 0;   // the start asked for
  TDateTime CheckOut = 0;  // the end of the stay
  bool IsCopy = false;
};

// What door-lock requests and the test dialog work with, handed over by the program's wiring.
struct TDoorlockServices {
  const TSysOption& Settings;
  TBaseDoorlock* Driver = nullptr;  // none installed: every card call fails
  TRecordStore* Store = nullptr;    // none open: no start is kept, no record saved
};

// The issue sequence shared by requests and the test dialog: the card's start by the settings and
// the room's stored start, the card itself, then the room's start and the issue record as the
// settings ask. The caller holds DoorlockRequestLock(). True when the card was written; ACardNo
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
  bool IssueCard(const TXmlRoot& ARoot, std::int64_t& ACardNo);
  bool ReadCard(std::int64_t& ACardNo);
  bool EraseCard();

private:
  TDoorlockServices FServices;
};

// The copy flag as the hotel system sends it: a non-zero number or "true" in any case.
bool CopyFlagFromText(const std::string& AText);
