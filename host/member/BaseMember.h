// The member-card unit contract: what a deployment's member-card unit gives the host, and how the
// host loads it from a shared library. Self-contained: a unit builds against this header alone.
//
// Building a unit:
//   - Derive from TBaseMember and export the factory with VELMOR_UNIT_EXPORT:
//       extern "C" VELMOR_UNIT_EXPORT TBaseMember* CreateMemberUnit() { return new TMyMember; }
//   - Build it as a shared library with the same compiler and C++ standard library as the host
//     (g++ and libstdc++ on Debian 12): the contract passes C++ objects and std::string.
//   - The host calls the factory once, right after it loads the library, and keeps the unit for
//     the whole run. At the end it deletes the unit through its virtual destructor and only then
//     unloads the library. The factory returns a unit made with new, or nullptr when it cannot
//     make one (the host then refuses to start).
//   - Texts are UTF-8. The host passes them on unchanged and escapes them itself where it writes
//     XML.
//   - The host takes no lock around the unit: several request threads and the console's test
//     dialog on the main thread may call WriteCard and ReadCard at the same time.
//   - A card that cannot be written or read is a result (false), not an exception. An exception
//     that leaves the unit ends the request without a response.
//   - Before it loads the unit the host sets the environment variable VELMOR_DATA_DIR to its data
//     folder (ending in '/'); a unit that keeps files keeps them there.
#pragma once

#include <cstdint>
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

// Channels the host knows by name; a request may carry any whole number, passed on unchanged.
inline constexpr std::int32_t HotelMemberChannel = -1;  // the hotel's own member card
inline constexpr std::int32_t AllianceChannel = 11;     // the alliance card

// A member-card unit: the device that writes and reads hotel member cards.
class TBaseMember {
public:
  // Lets the operator change the unit's own settings. Called on the console's main thread, after
  // the administrator password has been accepted. A unit without settings does nothing.
  virtual void ShowOptions() = 0;
  // Open and close the device's port, and sound its buzzer: the test dialog's buttons. The host
  // never calls them otherwise, so whether the port stays open between card calls is the unit's
  // business. The results are the unit's own; the host does not use them.
  virtual bool OpenPort() = 0;
  virtual bool ClosePort() = 0;
  virtual bool Beep() = 0;
  // Writes the card ACardNo. AText2 to AText4 come unchanged from the request (the test dialog
  // passes them empty); their meaning is the unit's. Returns whether the card was written.
  virtual bool WriteCard(const std::string& ACardNo, const std::string& AText2, const std::string& AText3,
                         const std::string& AText4, std::int32_t AChannel) = 0;
  // Reads a card into the five texts, which are handed in empty; a text the unit leaves alone
  // counts as empty. ASwitch comes from the request (the test dialog passes false); its meaning is
  // the unit's. Returns whether a card was read.
  virtual bool ReadCard(bool ASwitch, std::string& ACardNo, std::string& APassword, std::string& AExpireDate,
                        std::string& AGuestName, std::string& AScore, std::int32_t AChannel) = 0;

  virtual ~TBaseMember() = default;
};

// The factory every member-card unit library exports under this name.
using TCreateMemberUnit = TBaseMember* (*)();
inline constexpr const char* CreateMemberUnitName = "CreateMemberUnit";
