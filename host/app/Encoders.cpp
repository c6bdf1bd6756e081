/*
 * Turns the [Encoders] lines into one TEncoder each, owning its driver, its turns and its
 * services. A line whose listen port equals the door-lock port is set aside and reported by Warn.
 * Start creates a TInterfaceServer per encoder and Stop destroys them. An encoder whose Server is
 * null is not listening.
 */
#include "Encoders.h"

#include <exception>

#include "Consts.h"
#include "InfoMemo.h"
#include "LogFile.h"
#include "Option.h"
#include "SysOption.h"
#include "Text.h"

// Driver is built from the PortName member and Services from &Driver and &Turns, so these members
// must stay declared in this order.
TMoreEncoders::TEncoder::TEncoder(const TOption& AOption, const THandlerServices& AFirst, std::uint16_t APort,
                                  std::string APortName)
    : Port(APort),
      PortName(std::move(APortName)),
      Driver(AOption, PortName),
      Services(AFirst.WithEncoder(&Driver, &Turns, std::to_string(APort))) {}

TMoreEncoders::TMoreEncoders(const TOption& AOption, TSysOption& ASettings, const THandlerServices& AFirst)
    : FSettings(ASettings), FRejected(AOption.EncodersRejected()) {
  for (const auto& line : AOption.Encoders()) {
    if (line.ListenPort == ASettings.DoorlockPortNo) {
      FRejected.push_back(std::to_string(line.ListenPort) + "=" + line.PortName);
      continue;
    }
    FEncoders.push_back(std::make_unique<TEncoder>(AOption, AFirst, line.ListenPort, line.PortName));
  }
}

TMoreEncoders::~TMoreEncoders() {
  try {
    Stop();
  } catch (...) {
    // Going away regardless; each server's destructor still waits for its workers.
  }
}

std::string TMoreEncoders::Warn(TInfoMemo& AMemo) const {
  if (FRejected.empty()) return "";
  std::string lines;
  // Entries are joined by a full-width semicolon, with none before the first.
  for (const auto& entry : FRejected) lines += (lines.empty() ? "" : "；") + entry;
  const std::string warning = Consts::EncoderLinesRejected + lines;
  WriteLog(warning.c_str());
  AMemo.AddLine(warning);
  return warning;
}

void TMoreEncoders::Start(TInfoMemo& AMemo) {
  for (auto& encoder : FEncoders) {
    // A running listener is kept; a null or inactive one is replaced, so calling Start again
    // retries the encoders that failed.
    if (encoder->Server && encoder->Server->Active()) continue;
    encoder->Server =
        std::make_unique<TInterfaceServer>(AMemo, FSettings, encoder->Services.Factory(), std::int32_t{encoder->Port});
    const std::string name = std::to_string(encoder->Port);
    try {
      encoder->Server->StartServer();
      AMemo.AddLine(FormatText(Consts::EncoderServing, name) + encoder->PortName);
    } catch (const std::exception& e) {
      // Cleared so that Stop skips it and a later Start tries again.
      encoder->Server.reset();
      const std::string warning = FormatText(Consts::EncoderNotServing, name) + e.what();
      WriteLog(warning.c_str());
      AMemo.AddLine(warning);
    }
  }
}

void TMoreEncoders::Stop() {
  // Each listener in turn; the first failure is raised once all have been asked to stop.
  std::exception_ptr failure;
  for (auto& encoder : FEncoders) {
    if (!encoder->Server) continue;
    try {
      encoder->Server->StopServer();
    } catch (...) {
      // Only the first failure is kept, and every Server is reset regardless, so one failure never
      // leaves the others running.
      if (!failure) failure = std::current_exception();
    }
    encoder->Server.reset();
  }
  if (failure) std::rethrow_exception(failure);
}

std::vector<TMoreEncoders::TView> TMoreEncoders::List() const {
  std::vector<TView> views;
  for (const auto& encoder : FEncoders)
    views.push_back({encoder->Port, encoder->PortName, &encoder->Services.Doorlock()});
  return views;
}
