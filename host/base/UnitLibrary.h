// A police or member-card unit made by the factory of its shared library, kept for the whole run.
#pragma once

#include <memory>
#include <string>

#include "Consts.h"
#include "SharedLibrary.h"
#include "Text.h"

// Loads the library, calls its factory once and owns the unit it returns. While it lives the unit
// is installed in AInstalled (the process-wide variable of the mode); when it goes, the variable is
// cleared first, then the unit deleted, then the library unloaded, so nothing outlives the code it
// came from.
template <class TUnit>
class TUnitLibrary {
public:
  // Throws EUnitLoadError when the library cannot be loaded, lacks AFactoryName, or its factory
  // gives no unit (an exception from the factory goes on unchanged).
  TUnitLibrary(const std::string& APath, const char* AFactoryName, TUnit*& AInstalled)
      : FLibrary(APath), FInstalled(AInstalled) {
    using TFactory = TUnit* (*)();
    const auto factory = reinterpret_cast<TFactory>(FLibrary.Symbol(AFactoryName));
    FUnit.reset(factory());
    if (!FUnit) throw EUnitLoadError(FormatText(Consts::UnitFactoryFailed, APath));
    FInstalled = FUnit.get();
  }
  ~TUnitLibrary() {
    FInstalled = nullptr;
    FUnit.reset();
    // FLibrary goes last, being declared first.
  }
  TUnitLibrary(const TUnitLibrary&) = delete;
  TUnitLibrary& operator=(const TUnitLibrary&) = delete;

  TUnit& Unit() const { return *FUnit; }
  const std::string& Path() const { return FLibrary.Path; }

private:
  TSharedLibrary FLibrary;
  TUnit*& FInstalled;
  std::unique_ptr<TUnit> FUnit;
};
