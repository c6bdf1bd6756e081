// A sample police unit: the guest record is the file "PoliceGuest.txt" in the host's data folder.
//
// The file is UTF-8, one "Field=Value" line per field of TGuest (RoomNo, EnterTime, IdCardNo,
// Name, Nationality, GenderID, CountryCode, ProvinceCode, Address, Birthday, and the unit's own
// IdCardType and Salutation). Blank lines and lines starting with '#' are skipped, fields not named
// stay empty, CR LF and LF line ends both do. No file, or a file that names no field: no record.
//
// The file is read afresh on every call, so whatever produces it can change the record while the
// host runs; it should replace the file whole (write a new one, then rename it over the old one).
// Nothing is shared between calls, which is what makes concurrent calls safe.
#include <cstdlib>
#include <fstream>
#include <string>

#include "BasePolice.h"

namespace {

class TSamplePolice final : public TBasePolice {
public:
  TSamplePolice() {
    // The host names its data folder, with a trailing '/', before it loads the unit.
    const char* folder = std::getenv("VELMOR_DATA_DIR");
    FFileName = std::string(folder ? folder : "") + "PoliceGuest.txt";
  }

  // The record lives in a file; an installer edits that file, so there is nothing to show here.
  void ShowOptions() override {}

  bool GetGuest(TGuest& AGuest) override {
    std::ifstream in(FFileName, std::ios::binary);
    if (!in) return false;
    bool named = false;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      if (std::string* field = Field(AGuest, line.substr(0, equals))) {
        *field = line.substr(equals + 1);
        named = true;
      }
    }
    return named;
  }

private:
  static std::string* Field(TGuest& AGuest, const std::string& AName) {
    if (AName == "RoomNo") return &AGuest.RoomNo;
    if (AName == "EnterTime") return &AGuest.EnterTime;
    if (AName == "IdCardType") return &AGuest.IdCardType;
    if (AName == "IdCardNo") return &AGuest.IdCardNo;
    if (AName == "Name") return &AGuest.Name;
    if (AName == "Nationality") return &AGuest.Nationality;
    if (AName == "GenderID") return &AGuest.GenderID;
    if (AName == "Salutation") return &AGuest.Salutation;
    if (AName == "CountryCode") return &AGuest.CountryCode;
    if (AName == "ProvinceCode") return &AGuest.ProvinceCode;
    if (AName == "Address") return &AGuest.Address;
    if (AName == "Birthday") return &AGuest.Birthday;
    return nullptr;
  }

  std::string FFileName;
};

}  // namespace

extern "C" VELMOR_UNIT_EXPORT TBasePolice* CreatePoliceUnit() { return new TSamplePolice; }
