// The handlers of this run and what they work with: gathered once by the wiring when the settings,
// the record store, the driver and the unit are in place, and handed to the listener and the
// console, which outlive none of them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "DoorlockMessageHandler.h"
#include "InterfaceMode.h"
#include "MessageHandler.h"

class TBasePolice;
class TMoreEncoders;
class TBaseMember;
class TRecordStore;
class TSysOption;

class THandlerServices {
public:
  // ADoorlock, AStore, APolice, AMember may be empty: none installed (see TDoorlockServices).
  THandlerServices(const TSysOption& ASettings, TBaseDoorlock* ADoorlock, TRecordStore* AStore, TBasePolice* APolice,
                   TBaseMember* AMember)
      : FDoorlock{ASettings, ADoorlock, AStore}, FPolice(APolice), FMember(AMember) {}

  // The handler class of AMode, handed the objects it works with.
  std::unique_ptr<TMessageHandler> Create(TInterfaceMode AMode, TInfoMemo& AMemo) const;
  // Create, for TInterfaceServer; this object must outlive the servers it is handed to.
  THandlerFactory Factory() const {
    return [this](TInterfaceMode AMode, TInfoMemo& AMemo) { return Create(AMode, AMemo); };
  }
  // What the door-lock requests and the door-lock test dialog work with.
  const TDoorlockServices& Doorlock() const { return FDoorlock; }

  // Where the host drives several encoders: the first one's name (its listen port) and, for all,
  // how long a request waits for its encoder. Set before the services are handed out.
  void SetEncoder(std::string AName, std::chrono::seconds AWait) {
    FDoorlock.Encoder = std::move(AName);
    FDoorlock.EncoderWait = AWait;
  }
  // The same services for another encoder: its driver, its turns, its name.
  THandlerServices WithEncoder(TBaseDoorlock* ADriver, TEncoderTurns* ATurns, std::string AName) const {
    THandlerServices other(*this);
    other.FDoorlock.Driver = ADriver;
    other.FDoorlock.Turns = ATurns;
    other.FDoorlock.Encoder = std::move(AName);
    other.FMoreEncoders = nullptr;
    return other;
  }
  // The further encoders of the run, started and stopped with the first one's listener; null
  // when there are none.
  TMoreEncoders* MoreEncoders() const { return FMoreEncoders; }
  void SetMoreEncoders(TMoreEncoders* AEncoders) { FMoreEncoders = AEncoders; }

private:
  TDoorlockServices FDoorlock;
  TBasePolice* FPolice;
  TBaseMember* FMember;
  TMoreEncoders* FMoreEncoders = nullptr;
};
