#include "PoliceMessageHandler.h"

#include <cstdint>
#include <optional>

#include "Consts.h"
#include "ConvertError.h"
#include "LogFile.h"
#include "Text.h"
#include "XmlText.h"

std::string GuestToXml(const TGuest& AGuest) {
  const std::optional<std::int32_t> gender = ParseInt32(AGuest.GenderID);
  if (!gender) throw EConvertError(InvalidIntegerText(AGuest.GenderID));
  // Worked out in 64 bits: the largest 32-bit gender code still gets its successor, not a wrap.
  const std::int64_t salutation = static_cast<std::int64_t>(*gender) + 1;

  std::string xml = "<Guest>";
  AppendElement(xml, "RoomNo", AGuest.RoomNo);
  AppendElement(xml, "EnterTime", AGuest.EnterTime);
  xml += "<IdCardTypeID>11</IdCardTypeID>";
  AppendElement(xml, "IdCardNo", AGuest.IdCardNo);
  AppendElement(xml, "Name", AGuest.Name);
  AppendElement(xml, "Nationality", AGuest.Nationality);
  AppendElement(xml, "GenderID", AGuest.GenderID);
  AppendElement(xml, "SalutationID", std::to_string(salutation));
  AppendElement(xml, "CountryCode", AGuest.CountryCode);
  AppendElement(xml, "ProvinceCode", AGuest.ProvinceCode);
  AppendElement(xml, "Address", AGuest.Address);
  AppendElement(xml, "Birthday", AGuest.Birthday);
  xml += "</Guest>";
  return xml;
}

void TPoliceMessageHandler::HandleMessage(TConnection& AThread, const std::string& ARequest) {
  WriteLog((std::string(Consts::MessageReceived) + ARequest).c_str());
  // The record is copied out of the unit, so nothing the unit changes later can reach this
  // request's response.
  TGuest guest;
  FActivity.Operation = Consts::PoliceOperation;
  const bool found = FUnit && FUnit->GetGuest(guest);
  // The police answer carries no result code: the panel says whether it held a guest record.
  FActivity.ResultCode = found ? Consts::PoliceGuestFound : Consts::PoliceGuestNotFound;
  SendResponse(AThread, found ? &guest : nullptr);
}

void TPoliceMessageHandler::SendResponse(TConnection& AThread, const TGuest* AGuest) {
  // Rendered in full before anything is logged or written: a record that does not render leaves
  // no trace of a response.
  std::string response = Consts::EmptyPoliceResponse;
  if (AGuest) {
    try {
      response = "<PoliceResponse>" + GuestToXml(*AGuest) + "</PoliceResponse>";
    } catch (const EXmlTextError& e) {
      // A field the response cannot carry: the request ends as a conversion error, which the
      // intake logs.
      throw EXmlTextError(FormatText(Consts::ResponseNotRendered, e.what()));
    }
  }
  // The request's result: a capped log still takes it.
  WriteResultLog(Consts::ResponseSent + response);
  WriteResponse(AThread, response);
}

std::unique_ptr<TMessageHandler> CreatePoliceMessageHandler(TInfoMemo& AMemo, TBasePolice* AUnit) {
  return std::make_unique<TPoliceMessageHandler>(AMemo, AUnit);
}
