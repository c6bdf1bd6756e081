// The handlers of this run and what they work with: gathered once by the wiring when the settings,
// the record store, the driver and the unit are in place, and handed to the listener and the
// console, which outlive none of them.
#pragma once

#include <memory>

#include "DoorlockMessageHandler.h"
#include "InterfaceMode.h"
#include "MessageHandler.h"

class TBasePolice;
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

private:
  TDoorlockServices FDoorlock;
  TBasePolice* FPolice;
  TBaseMember* FMember;
};
