#include "MemberMessageHandler.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "Consts.h"
#include "ConvertError.h"
#include "LogFile.h"
#include "Text.h"
#include "XmlReader.h"
#include "XmlText.h"

namespace {

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The request's root element with its type and the texts of its child elements by position.
struct TRequest {
  std::string Type;
  std::vector<std::string> Values;

  const std::string& Value(std::size_t APosition) const {
    if (APosition >= Values.size())
      throw std::runtime_error(FormatText(Consts::RequestValueMissing, std::to_string(APosition)));
    return Values[APosition];
  }
  // An optional channel: missing, or not a whole number, selects the hotel's own member card.
  std::int32_t Channel(std::size_t APosition) const {
    if (APosition >= Values.size()) return HotelMemberChannel;
    return ParseInt32(Values[APosition]).value_or(HotelMemberChannel);
  }
};

// A step of a request. The line that says how a card request ended is its result, written with
// WriteResultLog: a log past its day's cap still takes it.
void LogLine(const std::string& ALine) { WriteLog(ALine.c_str()); }

TRequest ParseRequest(const std::string& AText) {
  TXmlRoot root;
  try {
    // No document type and no external entities: only the predefined and numeric references
    // are resolved. A child holding nothing but blanks holds the empty text.
    root = ReadXmlRoot(AText, TBlankText::Dropped);
  } catch (const EXmlNotWellFormed& e) {
    // The intake logs why the request ended.
    throw EXmlNotWellFormed(FormatText(Consts::RequestNotWellFormed, e.what()));
  }

  TRequest request;
  // Unlike the door-lock requests, the attribute's name is matched whatever its case ("Type", "TYPE").
  if (const std::string* type = root.Attribute("type", TNameCase::IgnoreAsciiCase)) request.Type = TrimBlanks(*type);
  for (const TXmlChild& child : root.Children) request.Values.push_back(child.Text);
  return request;
}

}  // namespace

std::string MemberResponseToXml(const member::TResponse& AResponse) {
  std::string xml = "<DoorResponse>";
  AppendElement(xml, "RequestID", AResponse.RequestID);
  AppendElement(xml, "ResultCode", AResponse.ResultCode);
  AppendElement(xml, "ResultMessage", AResponse.ResultMessage);
  AppendElement(xml, "CardNo", AResponse.CardNo);
  AppendElement(xml, "ExpireDate", AResponse.ExpireDate);
  AppendElement(xml, "GuestName", AResponse.GuestName);
  AppendElement(xml, "Score", AResponse.Score);
  AppendElement(xml, "Password", AResponse.Password);
  xml += "</DoorResponse>";
  return xml;
}

std::string CleanCardNo(const std::string& ACardNo) {
  std::string clean;
  for (const char c : ACardNo)
    if (IsAsciiAlnum(c)) clean += c;
  return clean;
}

void TMemberMessageHandler::HandleMessage(TConnection& AThread, const std::string& ARequest) {
  LogLine(Consts::MessageReceived + ARequest);
  const TRequest request = ParseRequest(ARequest);
  FActivity.Operation = request.Type;
  FActivity.CardOperation = request.Type == Consts::WriteMemberCardType || request.Type == Consts::ReadMemberCardType;
  member::TResponse response;

  if (request.Type == Consts::WriteMemberCardType) {
    // Every value is taken before the card is touched: a short request writes nothing.
    const std::string& cardNo = request.Value(1);
    const std::string& text2 = request.Value(2);
    const std::string& text3 = request.Value(3);
    const std::string& text4 = request.Value(4);
    const std::int32_t channel = request.Channel(5);

    const bool written = FUnit && FUnit->WriteCard(cardNo, text2, text3, text4, channel);
    response.CardNo = cardNo;
    if (written) {
      response.ResultCode = Consts::ResultOk;
      response.ResultMessage = Consts::WriteCardOk;
      WriteResultLog(Consts::WriteCardLogged + cardNo);
    } else {
      response.ResultCode = Consts::ResultFailed;
      response.ResultMessage = Consts::WriteCardFailed;
      WriteResultLog(Consts::WriteCardFailedLogged + cardNo);
    }
    SendResponse(AThread, response);
  } else if (request.Type == Consts::ReadMemberCardType) {
    const std::string& switchText = request.Value(1);
    const std::optional<std::int32_t> switchValue = ParseInt32(switchText);
    if (!switchValue) throw EConvertError(InvalidIntegerText(switchText));
    const std::int32_t channel = request.Channel(2);

    std::string cardNo, password, expireDate, guestName, score;
    const bool read =
        FUnit && FUnit->ReadCard(*switchValue == 1, cardNo, password, expireDate, guestName, score, channel);
    if (read) {
      response.ResultCode = Consts::ResultOk;
      response.ResultMessage = Consts::ReadCardOk;
      response.CardNo = CleanCardNo(cardNo);
      response.Password = password;
      response.ExpireDate = expireDate;
      response.GuestName = guestName;
      response.Score = score;
      WriteResultLog(Consts::ReadCardLogged + response.CardNo);
    } else {
      // A failed read answers with nothing the unit may have left in the texts.
      response.ResultCode = Consts::ResultFailed;
      response.ResultMessage = Consts::ReadCardFailed;
      WriteResultLog(Consts::ReadCardFailedLogged);
    }
    SendResponse(AThread, response);
  }
}

void TMemberMessageHandler::SendResponse(TConnection& AThread, const member::TResponse& AResponse) {
  // Rendered in full before it is logged or written: a response that does not render is neither.
  std::string response;
  try {
    response = MemberResponseToXml(AResponse);
  } catch (const EXmlTextError& e) {
    throw EXmlTextError(FormatText(Consts::ResponseNotRendered, e.what()));
  }
  LogLine(Consts::ResponseSent + response);
  FActivity.ResultCode = AResponse.ResultCode;
  WriteResponse(AThread, response);
}

std::unique_ptr<TMessageHandler> CreateMemberMessageHandler(TInfoMemo& AMemo, TBaseMember* AUnit) {
  return std::make_unique<TMemberMessageHandler>(AMemo, AUnit);
}
