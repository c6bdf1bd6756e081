// The police unit contract: what a deployment's police unit gives the host, and how the host
// loads it from a shared library. Self-contained: a unit builds against this header alone.
//
// Building a unit:
//   - Derive from TBasePolice and export the factory with VELMOR_UNIT_EXPORT:
//       extern "C" VELMOR_UNIT_EXPORT TBasePolice* CreatePoliceUnit() { return new TMyPolice; }
//   - Build it as a shared library with the same compiler and C++ standard library as the host
//     (g++ and libstdc++ on Debian 12): the contract passes C++ objects and std::string.
//   - The host calls the factory once, right after it loads the library, and keeps the unit for
//     the whole run. At the end it deletes the unit through its virtual destructor and only then
//     unloads the library. The factory returns a unit made with new, or nullptr when it cannot
//     make one (the host then refuses to start).
//   - Texts are UTF-8. The host passes them on unchanged and escapes them itself where it writes
//     XML.
//   - The host takes no lock around the unit: several request threads (and the console's test
//     action on the main thread) may call GetGuest at the same time.
//   - Before it loads the unit the host sets the environment variable VELMOR_DATA_DIR to its data
//     folder (ending in '/'); a unit that keeps files keeps them there.
#pragma once

#include <string>

// Exports the factory from the unit's library: a compiler that makes DLLs knows dllexport, one
// that makes ELF libraries does not and marks it visible instead.
#if !defined(VELMOR_UNIT_EXPORT)
#if __has_attribute(dllexport)
#define VELMOR_UNIT_EXPORT __declspec(dllexport)
#else
#define VELMOR_UNIT_EXPORT __attribute__((visibility("default")))
#endif
#endif

// The guest record a police unit hands out, in the order the record declares its fields.
struct TGuest {
  std::string RoomNo;        // room number
  std::string EnterTime;     // time of arrival, sent on as the unit wrote it
  std::string IdCardType;    // the unit's own; the host always answers with type 11
  std::string IdCardNo;      // identity document number
  std::string Name;          // guest name
  std::string Nationality;   // nationality code or text, sent on unchanged
  std::string GenderID;      // gender code: a whole number in decimal; the salutation is worked out from it
  std::string Salutation;    // the unit's own; the host works the salutation out from GenderID
  std::string CountryCode;   // country code
  std::string ProvinceCode;  // province code
  std::string Address;       // address
  std::string Birthday;      // date of birth, sent on as the unit wrote it
};

// A police unit: the police-side device or service behind the police interface.
class TBasePolice {
public:
  // Lets the operator change the unit's own settings. Called on the console's main thread, after
  // the administrator password has been accepted. A unit without settings does nothing.
  virtual void ShowOptions() = 0;
  // Fills AGuest (handed in empty) with the unit's current guest record and returns true, or
  // returns false when the unit holds no record. Must allow concurrent calls.
  virtual bool GetGuest(TGuest& AGuest) = 0;

  virtual ~TBasePolice() = default;
};

// The factory every police unit library exports under this name.
using TCreatePoliceUnit = TBasePolice* (*)();
inline constexpr const char* CreatePoliceUnitName = "CreatePoliceUnit";
