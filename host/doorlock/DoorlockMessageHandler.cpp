#include "DoorlockMessageHandler.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "Activity.h"
#include "BaseDoorlock.h"
#include "Consts.h"
#include "DateTime.h"
#include "LogFile.h"
#include "RecordStore.h"
#include "SysOption.h"
#include "Text.h"
#include "XmlReader.h"

namespace {

constexpr int Positions = 11;  // 0 (not read) to 10 (copy flag)

// The texts of the root's child elements by position; blank text between them is no position.
// Raises when a position up to 10 is missing.
std::array<std::string, Positions> ReadPositions(const TXmlRoot& ARoot) {
  const std::size_t count = ARoot.Children.size();
  if (count < Positions) throw std::runtime_error(FormatText(Consts::IssueCardPositionsMissing, std::to_string(count)));
  std::array<std::string, Positions> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = ARoot.Children[i].Text;
  return texts;
}

void Log(const std::string& AText) { WriteLog(AText.c_str()); }

}  // namespace

TEncoderTurns& FirstEncoderTurns() {
  static TEncoderTurns turns;
  return turns;
}

std::string DoorResponseToXml(const TResponse& AResponse) {
  return "<DoorResponse><RequestID>" + AResponse.RequestID + "</RequestID><ResultCode>" + AResponse.ResultCode +
         "</ResultCode><ResultMessage>" + AResponse.ResultMessage + "</ResultMessage><CardNo>" +
         std::to_string(AResponse.CardNo) + "</CardNo></DoorResponse>";
}

bool CopyFlagFromText(const std::string& AText) {
  if (const auto number = ParseInt32(AText)) return *number != 0;
  if (const auto number = ParseDecimal(AText)) return *number != 0;
  return SameIgnoringAsciiCase(AText, "true");
}

namespace {

// The request's operation, its type attribute without blanks around it.
std::string OperationOf(const TXmlRoot& ARoot) {
  const std::string* typeAttribute = ARoot.Attribute("type");
  return typeAttribute ? TrimBlanks(*typeAttribute) : std::string();
}

bool IsCardOperation(const std::string& AType) {
  return AType == "IssueCard" || AType == "ReadCard" || AType == "EraseCard";
}

}  // namespace

bool TDoorlockMessageHandler::NeedsWorker(const std::string& ARequest) const {
  try {
    return IsCardOperation(OperationOf(ReadXmlRoot(ARequest, TBlankText::KeptWhenAlone)));
  } catch (const EXmlNotWellFormed&) {
    return false;
  } catch (...) {
    return true;  // in doubt
  }
}

void TDoorlockMessageHandler::HandleMessage(TConnection& AThread, const std::string& ARequest) {
  std::optional<TLogPrefix> encoder;
  if (!FServices.Encoder.empty()) encoder.emplace(FormatText(Consts::EncoderLogPrefix, FServices.Encoder));
  FActivity.Encoder = FServices.Encoder;
  Log(Consts::MessageReceived + ARequest);
  TResponse response;
  TXmlRoot root;
  try {
    // A child that holds nothing but blanks keeps them (" " is a text like any other).
    root = ReadXmlRoot(ARequest, TBlankText::KeptWhenAlone);
  } catch (const EXmlNotWellFormed& e) {
    // The intake logs why the request ended.
    throw EXmlNotWellFormed(FormatText(Consts::RequestNotWellFormed, e.what()));
  }
  const std::string type = OperationOf(root);
  FActivity.Operation = type;
  if (type == "IssueCard" && root.Children.size() > 4) FActivity.RoomCode = root.Children[4].Text;
  FActivity.CardOperation = IsCardOperation(type);
  Log(Consts::OperationStarted);

  std::int64_t cardNo = 0;
  // A request that never had its encoder's turn says so after the operation's failure text.
  const auto failed = [this](const char* AText) {
    return FBusy ? FormatText(Consts::EncoderBusyAnswer, TrimBlanks(AText)) : std::string(AText);
  };
  // Each operation's outcome line is the request's result: a log past its day's cap still takes it.
  if (type == "IssueCard") {
    const bool issued = IssueCard(root, cardNo);
    response.ResultCode = issued ? Consts::ResultOk : Consts::ResultFailed;
    response.ResultMessage = issued ? Consts::IssueCardOk : failed(Consts::IssueCardFailed);
    response.CardNo = cardNo;
    WriteResultLog(Consts::RoomLogPrefix + root.Children[4].Text +
                   (issued ? Consts::RoomIssued : Consts::RoomIssueFailed));
    SendResponse(AThread, response);
  } else if (type == "ReadCard") {
    const bool read = ReadCard(cardNo);
    response.ResultCode = read ? Consts::ResultOk : Consts::ResultFailed;
    response.ResultMessage = read ? Consts::ReadCardOk : failed(Consts::ReadCardFailed);
    response.CardNo = read ? cardNo : 0;
    WriteResultLog(read ? Consts::ReadCardLogged + std::to_string(cardNo) : std::string(Consts::ReadCardFailedLogged));
    SendResponse(AThread, response);
  } else if (type == "EraseCard") {
    const bool erased = EraseCard();
    response.ResultCode = erased ? Consts::ResultOk : Consts::ResultFailed;
    response.ResultMessage = erased ? Consts::EraseCardOk : failed(Consts::EraseCardFailed);
    WriteResultLog(erased ? Consts::EraseCardLogged : Consts::EraseCardFailedLogged);
    SendResponse(AThread, response);
  }
  Log(Consts::OperationFinished);
}

void TDoorlockMessageHandler::SendResponse(TConnection& AThread, const TResponse& AResponse) {
  FActivity.ResultCode = AResponse.ResultCode;
  try {
    WriteResponse(AThread, DoorResponseToXml(AResponse));
  } catch (...) {
    // The client may be gone; the intake closes the connection either way.
  }
}

bool IssueGuestCard(const TDoorlockServices& AServices, const TIssueOrder& AOrder, std::int64_t& ACardNo) {
  const TSysOption& settings = AServices.Settings;
  const std::string roomNo = AOrder.BuildingCode + AOrder.FloorCode + AOrder.RoomCode;
  TRecordStore* store = AServices.Store;

  // The start written to the card; not known for a copy whose room start cannot be read.
  TDateTime startTime = AOrder.CheckIn;
  bool startKnown = true;
  if (settings.UseNativeDoorlockDb) {
    const TDateTime nowLessDelay = IncMinute(Now(), -std::int64_t{settings.DelayMinutes});
    if (!AOrder.IsCopy) {
      startTime = nowLessDelay;
    } else {
      // The room's stored start; for the room's first card as far as the store knows, now, which
      // is kept whatever becomes of the card. One step for every host that shares the store.
      const TRoomStart stored =
          store ? store->StartForCopy(roomNo, nowLessDelay) : TRoomStart{TRoomStart::Unreadable, 0};
      if (stored.Kind == TRoomStart::Known) {
        startTime = stored.Time;
      } else {
        // A copy must match the guest's first card; without its start there is no such card.
        startKnown = false;
        WriteLog(FormatText(Consts::CopyStartUnknown, roomNo).c_str());
        NoteFailureReason(FormatText(Consts::CopyStartUnknown, roomNo));
      }
    }
  }

  TBaseDoorlock* const driver = AServices.Driver;
  const bool issued =
      startKnown && driver &&
      driver->IssueCard(AOrder.RegisterId, AOrder.BuildingCode, AOrder.FloorCode, AOrder.RoomCode, AOrder.GuestName,
                        startTime, startTime, AOrder.CheckOut, AOrder.CheckOut, AOrder.IsCopy, ACardNo);

  // The room's new start and the record, together, before the answer.
  std::optional<TDateTime> newStart;
  if (issued && settings.UseNativeDoorlockDb && !AOrder.IsCopy) newStart = startTime;
  std::optional<TIssueRecord> record;
  if (settings.SaveDoorlockRecord)
    record = TIssueRecord{AOrder.RegisterId,
                          issued ? std::to_string(ACardNo) : "0",
                          roomNo,
                          1,
                          startKnown ? startTime : 0,
                          AOrder.CheckIn,
                          AOrder.CheckOut,
                          AOrder.IsCopy,
                          AOrder.GuestName,
                          Now(),
                          AOrder.Encoder};
  if (store && (newStart || record)) store->SaveIssue(roomNo, newStart, record);
  return issued;
}

bool TDoorlockMessageHandler::IssueCard(const TXmlRoot& ARoot, std::int64_t& ACardNo) {
  // Everything is read and computed before anything is done, so a bad request has no effect.
  const auto texts = ReadPositions(ARoot);
  const TSysOption& settings = FServices.Settings;
  TIssueOrder order;
  order.RegisterId = texts[1];
  order.BuildingCode = texts[2];
  order.FloorCode = texts[3];
  order.RoomCode = texts[4];
  order.GuestName = texts[5];
  order.CheckIn = IncMinute(StrToDateTime(texts[6] + " " + texts[7]), -std::int64_t{settings.DelayMinutes});
  order.CheckOut = IncMinute(StrToDateTime(texts[8] + " " + texts[9]), settings.DelayMinutes2);
  order.IsCopy = CopyFlagFromText(texts[10]);
  order.Encoder = FServices.Encoder;
  const auto turn = TakeTurn();
  return turn && IssueGuestCard(FServices, order, ACardNo);
}

bool TDoorlockMessageHandler::ReadCard(std::int64_t& ACardNo) {
  const auto turn = TakeTurn();
  return turn && FServices.Driver && FServices.Driver->ReadCard(ACardNo);
}

bool TDoorlockMessageHandler::EraseCard() {
  const auto turn = TakeTurn();
  return turn && FServices.Driver && FServices.Driver->EraseCard();
}

std::optional<TEncoderTurns::TTurn> TDoorlockMessageHandler::TakeTurn() {
  auto wait = FServices.EncoderTurns().Take(FArrived + FServices.EncoderWait);
  if (wait.Turn) return std::move(wait.Turn);
  FBusy = true;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(TEncoderTurns::TClock::now() - FArrived);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(waited.count()) / 1000.0);
  const std::string busy = FormatText(FormatText(Consts::EncoderBusyLogged, seconds), std::to_string(wait.Ahead));
  Log(busy);
  NoteFailureReason(busy);
  return std::nullopt;
}
