// The encoders beyond the first: one listener and one driver each, from [Encoders] of Option.ini.
// The first encoder is the door-lock port's; the agent number, the card rules and the record store
// are shared by all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EncoderTurns.h"
#include "HandlerFactory.h"
#include "InterfaceServer.h"
#include "Q518Doorlock.h"

class TInfoMemo;
class TOption;
class TSysOption;

class TMoreEncoders {
public:
  // Takes the usable [Encoders] lines whose listen port is not the door-lock port; AFirst: the
  // first encoder's services, whose settings, store and wait the others share. Starts nothing.
  TMoreEncoders(const TOption& AOption, TSysOption& ASettings, const THandlerServices& AFirst);
  ~TMoreEncoders();
  TMoreEncoders(const TMoreEncoders&) = delete;
  TMoreEncoders& operator=(const TMoreEncoders&) = delete;

  bool Any() const { return !FEncoders.empty(); }
  // The start-up warning (log and panel) for the lines left out, given back; nothing (and "")
  // when there are none.
  std::string Warn(TInfoMemo& AMemo) const;
  // Starts each encoder's listener and says on the panel which port serves which encoder; a
  // listener that cannot start is said (log and panel) and the others go on.
  void Start(TInfoMemo& AMemo);
  // Stops every listener, waiting for its requests.
  void Stop();

  // Each encoder: its listen port, its serial port and what its card calls work with.
  struct TView {
    std::uint16_t Port;
    std::string PortName;
    const TDoorlockServices* Services;
  };
  std::vector<TView> List() const;

private:
  struct TEncoder {
    TEncoder(const TOption& AOption, const THandlerServices& AFirst, std::uint16_t APort, std::string APortName);
    std::uint16_t Port;
    std::string PortName;
    TQ518Doorlock Driver;
    TEncoderTurns Turns;
    THandlerServices Services;
    std::unique_ptr<TInterfaceServer> Server;
  };

  TSysOption& FSettings;
  std::vector<std::string> FRejected;
  std::vector<std::unique_ptr<TEncoder>> FEncoders;
};
