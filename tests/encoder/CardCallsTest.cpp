// The five exports driven through a real pseudo-terminal, with the encoder simulator on the far end.
#include "Q518Simulator.h"
#include "crondel.h"

#include <gtest/gtest.h>

#include "GuestCardFixture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint16_t kSerial = 0x5A3C;
const uint8_t kAgent258[4] = {0x02, 0x01, 0x00, 0x00};

// The card of the examples: lock code 1234, 2010-08-26 15h, number 1, unit 2, length 1.
const GuestCardInfo kGuest = guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1);

Bytes framed(Bytes body) {
  uint8_t sum = 0x80;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  body.insert(body.begin(), 0x80);
  body.push_back(static_cast<uint8_t>(~sum));
  return body;
}

std::vector<Bytes> readSequence() {
  return {framed({0x02, 0x05}), framed({0x16, 0x01, 0, 0, 0, 0}), framed({0x02, 0x05}), framed({0x15})};
}

// kGuest as the card holds it.
q518sim::Card guestCard() {
  q518sim::Card c = q518sim::Card::Blank(kSerial);
  c.block1 = {0x5A, 0x3C, 0x20, 0x4D};
  c.block2 = {0x81, 0xC1, 0xD3, 0xA8};
  return c;
}

bool sameGuestData(const GuestCardInfo& a, const GuestCardInfo& b) {
  return a.lockNo == b.lockNo && a.isBlank == b.isBlank && a.year == b.year && a.month == b.month && a.day == b.day &&
         a.hour == b.hour && a.seqInHour == b.seqInHour && a.timeUnit == b.timeUnit && a.timeLength == b.timeLength &&
         a.isLost == b.isLost;
}

bool allZero(const GuestCardInfo& g) {
  const auto* p = reinterpret_cast<const unsigned char*>(&g);
  return std::all_of(p, p + sizeof g, [](unsigned char c) { return c == 0; });
}

std::string errorText(int32_t errnum) {
  char buf[127];
  std::memset(buf, 'x', sizeof buf);
  StrErrno(errnum, buf, sizeof buf);
  return buf;
}

#if !defined(_WIN32)
// An open descriptor on a device, closed when it goes out of scope.
class OpenFd {
public:
  explicit OpenFd(const std::string& device)
      : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~OpenFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

#if !defined(Q518SIM_REMOTE)
// The terminal's exclusive mode seen through a descriptor of one's own: 1 exclusive, 0 not, -1
// unknown. An open refused as busy means exclusive too (what an unprivileged user gets).
int exclusiveMode(const std::string& device) {
  const OpenFd fd(device);
  if (fd.get() < 0) return errno == EBUSY ? 1 : -1;
  int mode = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &mode) != 0) return -1;
  return mode != 0 ? 1 : 0;
}
#endif

// Whether the terminal is in canonical mode, the kernel's default for a new terminal.
bool canonical(const std::string& device) {
  const OpenFd fd(device);
  termios tio{};
  return fd.get() >= 0 && ::tcgetattr(fd.get(), &tio) == 0 && (tio.c_lflag & ICANON) != 0;
}
#endif

class CardCalls : public ::testing::Test {
protected:
  q518sim::Simulator sim;
  const char* port() const { return sim.devicePath().c_str(); }

  // True when the port can be taken exclusively right now: nothing of the library holds it.
  bool portIsFree() const {
#if defined(_WIN32)
    // Windows opens a port for one handle at a time.
    const HANDLE h = ::CreateFileA((std::string("\\\\.\\") + port()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
#else
    const int fd = ::open(port(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ok;
#endif
  }
};

}  // namespace

TEST_F(CardCalls, CardWrittenAndReadBackFieldForField) {
  const GuestCardInfo written = guest(4095u << 20, 2015, 12, 31, 23, 63, 3, 63, 1);
  ASSERT_EQ(CreateGuestCard(port(), kAgent258, &written), 0);

  GuestCardInfo read;
  std::memset(&read, 0xAB, sizeof read);
  ASSERT_EQ(ReadGuestCardInfo(port(), &read), 0);
  EXPECT_EQ(read.lockNo, written.lockNo);
  EXPECT_EQ(read.isBlank, 0);
  EXPECT_EQ(read.year, 2015);
  EXPECT_EQ(read.month, 12);
  EXPECT_EQ(read.day, 31);
  EXPECT_EQ(read.hour, 23);
  EXPECT_EQ(read.seqInHour, 63);
  EXPECT_EQ(read.timeUnit, 3);
  EXPECT_EQ(read.timeLength, 63);
  EXPECT_EQ(read.isLost, 1);
  EXPECT_EQ(read.reserved[0], 0);
  EXPECT_EQ(sim.card().serial(), kSerial) << "the serial is written back unchanged";
  EXPECT_TRUE(portIsFree());
}

TEST_F(CardCalls, WriteSendsTheReadAgainThenBothBlocksWithTheAgentNumber) {
  ASSERT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), 0);

  std::vector<Bytes> expected = readSequence();
  const std::vector<Bytes> again = readSequence();
  expected.insert(expected.end(), again.begin(), again.end());
  expected.push_back(framed({0x02, 0x05}));
  expected.push_back(framed({0x17, 0x01, 0x00, 0x00, 0x02, 0x01, 0x5A, 0x3C, 0x20, 0x4D}));
  expected.push_back(framed({0x17, 0x02, 0x00, 0x00, 0x02, 0x01, 0x81, 0xC1, 0xD3, 0xA8}));
  expected.push_back(framed({0x02, 0x05}));
  expected.push_back(framed({0x15}));
  EXPECT_EQ(sim.requests(), expected);
  EXPECT_EQ(sim.card().block2, (std::array<uint8_t, 4>{0x81, 0xC1, 0xD3, 0xA8}));
}

TEST_F(CardCalls, EraseLeavesABlankCardWithItsSerialAndSendsZeros) {
  ASSERT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), 0);
  sim.clearRequests();

  ASSERT_EQ(DestroyGuestCard(port(), kAgent258), 0);
  const std::vector<Bytes> sent = sim.requests();
  ASSERT_EQ(sent.size(), 13u);
  EXPECT_EQ(sent[9], framed({0x17, 0x01, 0x00, 0x00, 0x02, 0x01, 0x5A, 0x3C, 0x00, 0x00}));
  EXPECT_EQ(sent[10], framed({0x17, 0x02, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sim.card(), q518sim::Card::Blank(kSerial));

  GuestCardInfo read{};
  ASSERT_EQ(ReadGuestCardInfo(port(), &read), 0);
  EXPECT_EQ(read.isBlank, 1);
  read.isBlank = 0;
  EXPECT_TRUE(allZero(read));

  EXPECT_EQ(DestroyGuestCard(port(), kAgent258), 0) << "erasing a blank card is no error";
}

TEST_F(CardCalls, EraseHasTakenOnceLockNumberNumberInTheHourAndLengthAreZero) {
  // An encoder that clears only those three: the serial, the lost flag, the time unit and the
  // start time stay on the card, and the erase counts all the same.
  q518sim::Card lost = guestCard();
  lost.block1[2] |= 0x01;
  sim.setCard(lost);
  sim.setFaults({.partialErase = true});
  ASSERT_EQ(DestroyGuestCard(port(), kAgent258), 0) << GetLastErrno();
  q518sim::Card left;
  left.block1 = {0x5A, 0x3C, 0x01, 0x00};
  left.block2 = {0x80, 0xC0, 0xD3, 0xA8};
  EXPECT_EQ(sim.card(), left);

  GuestCardInfo read{};
  ASSERT_EQ(ReadGuestCardInfo(port(), &read), 0);
  EXPECT_TRUE(sameGuestData(read, guest(0, 2010, 8, 26, 15, 0, 2, 0, 1))) << "a card that is not blank";
}

TEST_F(CardCalls, EraseThatLeavesLockNumberNumberInTheHourOrLengthFailsWithSix) {
  // The encoder answers the erase as done but stores other bits than the zeros it was sent.
  const struct {
    const char* what;
    std::array<uint8_t, 8> miswrite;  // block 1, block 2
    int32_t error;                    // 0: the erase counts
  } cases[] = {
      {"lock bits 24-31 left", {0, 0, 0, 0x01, 0, 0, 0, 0}, 6},
      {"lock bits 20-23 left", {0, 0, 0x10, 0, 0, 0, 0, 0}, 6},
      {"number in the hour left", {0, 0, 0, 0, 0, 0x01, 0, 0}, 6},
      {"time length left (unit 2)", {0, 0, 0, 0, 0x81, 0, 0, 0}, 6},
      {"time length left (unit 0)", {0, 0, 0, 0, 0x01, 0, 0, 0}, 6},
      {"only the lost flag, the unit and the start left", {0, 0, 0x01, 0, 0x40, 0xC0, 0xD3, 0xA8}, 0},
  };
  for (const auto& c : cases) {
    sim.setCard(guestCard());
    sim.setFaults({.miswrite = c.miswrite});
    if (c.error == 0) {
      EXPECT_EQ(DestroyGuestCard(port(), kAgent258), 0) << c.what << ": error " << GetLastErrno();
    } else {
      EXPECT_EQ(DestroyGuestCard(port(), kAgent258), -1) << c.what;
      EXPECT_EQ(GetLastErrno(), c.error) << c.what;
    }
  }
}

TEST_F(CardCalls, NullArgumentsGiveErrorOneWithoutTouchingTheLine) {
  GuestCardInfo record;
  std::memset(&record, 0xAB, sizeof record);
  const GuestCardInfo untouched = record;

  EXPECT_EQ(ReadGuestCardInfo(nullptr, &record), -1);
  EXPECT_EQ(GetLastErrno(), 1);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0) << "a null port leaves the record alone";

  struct Call {
    const char* what;
    int32_t (*run)(const char* port);
  } calls[] = {
      {"read, null record", [](const char* p) { return ReadGuestCardInfo(p, nullptr); }},
      {"create, null port", [](const char*) { return CreateGuestCard(nullptr, kAgent258, &kGuest); }},
      {"create, null record", [](const char* p) { return CreateGuestCard(p, kAgent258, nullptr); }},
      {"create, null agent", [](const char* p) { return CreateGuestCard(p, nullptr, &kGuest); }},
      {"destroy, null port", [](const char*) { return DestroyGuestCard(nullptr, kAgent258); }},
      {"destroy, null agent", [](const char* p) { return DestroyGuestCard(p, nullptr); }},
  };
  for (const Call& c : calls) {
    EXPECT_EQ(c.run(port()), -1) << c.what;
    EXPECT_EQ(GetLastErrno(), 1) << c.what;
  }
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_EQ(sim.card(), q518sim::Card::Blank(kSerial));
}

TEST_F(CardCalls, PortsThatCannotBeOpenedGiveErrorTwo) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("crondel-" + std::to_string(::getpid()));
  const std::string missing = (dir / "no-such-dir" / "ttyQ").string();
  const std::string tooLong = "/dev/" + std::string(250, 'x');
  fs::create_directories(dir);
  const std::string plainFile = (dir / "not-a-tty").string();
  { std::ofstream(plainFile) << "x"; }

  for (const std::string& name : {missing, std::string(), tooLong, plainFile}) {
    GuestCardInfo record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(ReadGuestCardInfo(name.c_str(), &record), -1) << name;
    EXPECT_EQ(GetLastErrno(), 2) << name;
    EXPECT_TRUE(allZero(record)) << name;
    EXPECT_EQ(CreateGuestCard(name.c_str(), kAgent258, &kGuest), -1) << name;
    EXPECT_EQ(GetLastErrno(), 2) << name;
  }
  fs::remove_all(dir);

#if !defined(_WIN32)
  // A name of exactly 254 bytes is still tried: the device path of the simulator, padded with slashes.
  std::string padded = port();
  padded.insert(0, 254 - padded.size(), '/');
  GuestCardInfo record{};
  EXPECT_EQ(ReadGuestCardInfo(padded.c_str(), &record), 0);
  EXPECT_TRUE(sim.requests().size() == 4);
#endif
}

TEST_F(CardCalls, PortHeldByAnotherOpenGivesErrorTwoUntilReleased) {
#if defined(_WIN32)
  // Windows' serial driver gives a port to one handle at a time; Wine opens the terminal behind
  // it as often as asked, so there the test has nothing to hold the port with.
  if (::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "Wine does not keep a serial port to one handle";
  // Another program has the port open.
  const HANDLE holder = ::CreateFileA((std::string("\\\\.\\") + port()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
#else
  const int holder = ::open(port(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
#endif

  GuestCardInfo record{};
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 2);
  EXPECT_EQ(DestroyGuestCard(port(), kAgent258), -1);
  EXPECT_EQ(GetLastErrno(), 2);
  EXPECT_TRUE(sim.requests().empty());

#if defined(_WIN32)
  ::CloseHandle(holder);
#else
  ::close(holder);
#endif
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), 0);
}

TEST_F(CardCalls, SilentEncoderTimesOutWithFourOnTheReadAndThreeOnTheWrite) {
  sim.setFaults({.silent = true});
  GuestCardInfo record;
  std::memset(&record, 0xAB, sizeof record);
  const auto start = Clock::now();
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2990)) << "each request gets 3 s to be answered";
  EXPECT_EQ(GetLastErrno(), 4);
  EXPECT_TRUE(allZero(record));
  EXPECT_EQ(sim.requests().size(), 1u) << "no second request before the first is answered";
  EXPECT_TRUE(portIsFree());

  // The read passes, the write goes unanswered.
  sim.setFaults({.silent = true, .afterRequests = 4});
  EXPECT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), -1);
  EXPECT_EQ(GetLastErrno(), 3);
  sim.setFaults({.silent = true, .afterRequests = 4});
  EXPECT_EQ(DestroyGuestCard(port(), kAgent258), -1);
  EXPECT_EQ(GetLastErrno(), 3);
  EXPECT_EQ(sim.card(), q518sim::Card::Blank(kSerial));
  EXPECT_TRUE(portIsFree());
  EXPECT_EQ(errorText(3), errorText(4));
}

TEST_F(CardCalls, UndecodableRepliesAreJudgedByTheCardSerial) {
  GuestCardInfo record{};
  sim.setFaults({.noCard = true});
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 7) << "no card, no serial";
  EXPECT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), -1);
  EXPECT_EQ(GetLastErrno(), 7);

  // The card leaves the reader between the read and the read-back: the first read's serial counts.
  sim.setFaults({.noCard = true, .afterRequests = 4});
  EXPECT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), -1);
  EXPECT_EQ(GetLastErrno(), 5);
  sim.setFaults({.noCard = true, .afterRequests = 4});
  EXPECT_EQ(DestroyGuestCard(port(), kAgent258), -1);
  EXPECT_EQ(GetLastErrno(), 5);

  // Card data with a flag nibble of 2 does not decode.
  sim.setFaults({});
  q518sim::Card odd = q518sim::Card::Blank(kSerial);
  odd.block1[2] = 0x02;
  sim.setCard(odd);
  std::memset(&record, 0xAB, sizeof record);
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 5);
  EXPECT_TRUE(allZero(record));
  odd.block1[0] = odd.block1[1] = 0;
  sim.setCard(odd);
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 7) << "same data, serial zero";
  EXPECT_TRUE(portIsFree());
}

TEST_F(CardCalls, RecordsTheCardCannotHoldAreRefusedWithSixBeforeAnythingIsSent) {
  // A card already holding a guest: a refused record must leave every byte of it alone.
  const q518sim::Card held = guestCard();
  sim.setCard(held);

  struct Case {
    const char* what;
    GuestCardInfo info;
  } cases[] = {
      {"room number 0101 as lock number", guest(101, 2010, 8, 26, 15, 1, 2, 1)},
      {"lock code without its shift", guest(1234, 2010, 8, 26, 15, 1, 2, 1)},
      {"lock number 200000", guest(200000, 2010, 8, 26, 15, 1, 2, 1)},
      {"lock bits 16-19 only (the flag nibble)", guest(0x000F0000, 2010, 8, 26, 15, 1, 2, 1)},
      {"lock bit 19 beside a lock code", guest((1234u << 20) | (1u << 19), 2010, 8, 26, 15, 1, 2, 1)},
      {"year 1999", guest(1234u << 20, 1999, 8, 26, 15, 1, 2, 1)},
      {"year 2016", guest(1234u << 20, 2016, 8, 26, 15, 1, 2, 1)},
      {"month 16", guest(1234u << 20, 2010, 16, 26, 15, 1, 2, 1)},
      {"day 32", guest(1234u << 20, 2010, 8, 32, 15, 1, 2, 1)},
      {"hour 32", guest(1234u << 20, 2010, 8, 26, 32, 1, 2, 1)},
      {"number in the hour 64", guest(1234u << 20, 2010, 8, 26, 15, 64, 2, 1)},
      {"unit 0 with length 4", guest(1234u << 20, 2010, 8, 26, 15, 1, 0, 4)},
      {"unit 1 with length 16", guest(1234u << 20, 2010, 8, 26, 15, 1, 1, 16)},
      {"unit 2 with length 64", guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 64)},
      {"unit 3 with length 64", guest(1234u << 20, 2010, 8, 26, 15, 1, 3, 64)},
      {"time unit 4", guest(1234u << 20, 2010, 8, 26, 15, 1, 4, 1)},
      {"lost flag 2", guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1, 2)},
      {"lost flag -1", guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1, -1)},
  };
  for (const Case& c : cases) {
    sim.clearRequests();
    EXPECT_EQ(CreateGuestCard(port(), kAgent258, &c.info), -1) << c.what;
    EXPECT_EQ(GetLastErrno(), 6) << c.what;
    EXPECT_TRUE(sim.requests().empty()) << c.what << ": not even the read goes out";
    EXPECT_EQ(sim.card(), held) << c.what;
  }
  EXPECT_TRUE(portIsFree());

  // The record is judged before the port is looked at.
  ASSERT_EQ(ReadGuestCardInfo(nullptr, nullptr), -1);
  ASSERT_EQ(GetLastErrno(), 1);
  EXPECT_EQ(CreateGuestCard("/nonexistent/ttyQ", kAgent258, &cases[0].info), -1);
  EXPECT_EQ(GetLastErrno(), 6);

  // The card is as good as before: it reads, erases and takes a proper record.
  GuestCardInfo read{};
  ASSERT_EQ(ReadGuestCardInfo(port(), &read), 0);
  EXPECT_TRUE(sameGuestData(read, kGuest));
  EXPECT_EQ(DestroyGuestCard(port(), kAgent258), 0);
  EXPECT_EQ(sim.card(), q518sim::Card::Blank(kSerial));
  EXPECT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), 0) << "lock code 1234 times 2^20 fits";
  EXPECT_EQ(sim.card(), held);
}

TEST_F(CardCalls, RecordsAtTheEdgesOfEveryFieldAreWrittenExactly) {
  struct Case {
    const char* what;
    GuestCardInfo info;
    std::array<uint8_t, 4> block1;
    std::array<uint8_t, 4> block2;
  } cases[] = {
      // Lock code 0xFFF with the lost flag; unit 1 is 1100 then length 1111; hour 31 = 11111 split
      // 2 + 3 bits around number 63 and day 31; year 15, month 15.
      {"every field at its top",
       guest(0xFFFu << 20, 2015, 15, 31, 31, 63, 1, 15, 1),
       {0x5A, 0x3C, 0xF1, 0xFF},
       {0xCF, 0xFF, 0xFF, 0xFF}},
      // Nothing set but the unit-0 pattern 1110 with length 00.
      {"every field at its bottom",
       guest(0, 2000, 0, 0, 0, 0, 0, 0),
       {0x5A, 0x3C, 0x00, 0x00},
       {0xE0, 0x00, 0x00, 0x00}},
      {"unit 0 length 3, lock bit 20",
       guest(1u << 20, 2001, 1, 1, 1, 1, 0, 3),
       {0x5A, 0x3C, 0x10, 0x00},
       {0xE3, 0x41, 0x08, 0x11}},
      {"unit 3 length 63, lock bit 31",
       guest(0x80000000u, 2008, 2, 16, 4, 0, 3, 63),
       {0x5A, 0x3C, 0x00, 0x80},
       {0x7F, 0x00, 0x81, 0x82}},
  };
  for (const Case& c : cases) {
    sim.setCard(q518sim::Card::Blank(kSerial));
    ASSERT_EQ(CreateGuestCard(port(), kAgent258, &c.info), 0) << c.what;
    EXPECT_EQ(sim.card().block1, c.block1) << c.what;
    EXPECT_EQ(sim.card().block2, c.block2) << c.what;
  }
}

TEST_F(CardCalls, WriteWhoseReadBackDiffersInAnyOneFieldFailsWithSix) {
  // The encoder answers the writes as done but stores bits flipped: the card then holds kGuest
  // with exactly one field changed, and the write must not be reported as done.
  const struct {
    const char* what;
    std::array<uint8_t, 8> miswrite;  // block 1, block 2
    GuestCardInfo stored;
  } cases[] = {
      {"lockNo", {0, 0, 0, 0x01, 0, 0, 0, 0}, guest(0x4C2u << 20, 2010, 8, 26, 15, 1, 2, 1)},
      {"year", {0, 0, 0, 0, 0, 0, 0, 0x10}, guest(1234u << 20, 2011, 8, 26, 15, 1, 2, 1)},
      {"month", {0, 0, 0, 0, 0, 0, 0, 0x01}, guest(1234u << 20, 2010, 9, 26, 15, 1, 2, 1)},
      {"day", {0, 0, 0, 0, 0, 0, 0x08, 0}, guest(1234u << 20, 2010, 8, 27, 15, 1, 2, 1)},
      {"hour", {0, 0, 0, 0, 0, 0x40, 0, 0}, guest(1234u << 20, 2010, 8, 26, 14, 1, 2, 1)},
      {"seqInHour", {0, 0, 0, 0, 0, 0x02, 0, 0}, guest(1234u << 20, 2010, 8, 26, 15, 3, 2, 1)},
      {"timeUnit", {0, 0, 0, 0, 0xC0, 0, 0, 0}, guest(1234u << 20, 2010, 8, 26, 15, 1, 3, 1)},
      {"timeLength", {0, 0, 0, 0, 0x02, 0, 0, 0}, guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 3)},
      {"isLost", {0, 0, 0x01, 0, 0, 0, 0, 0}, guest(1234u << 20, 2010, 8, 26, 15, 1, 2, 1, 1)},
  };
  for (const auto& c : cases) {
    sim.setCard(q518sim::Card::Blank(kSerial));
    sim.setFaults({.miswrite = c.miswrite});
    EXPECT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), -1) << c.what;
    EXPECT_EQ(GetLastErrno(), 6) << c.what;
    sim.setFaults({});
    GuestCardInfo read{};
    ASSERT_EQ(ReadGuestCardInfo(port(), &read), 0) << c.what;
    EXPECT_TRUE(sameGuestData(read, c.stored)) << c.what << ": the card differs in that field only";
  }
}

TEST(CardCallsAgent, EncoderRefusingTheAgentNumberFailsWriteAndEraseWithSix) {
  q518sim::Options options;
  // A card holding a guest: an erase the encoder refuses leaves it as it was, and that is seen.
  const q518sim::Card written = guestCard();
  options.card = written;
  options.agentNum = 999;
  q518sim::Simulator sim(options);

  const GuestCardInfo other = guest(77u << 20, 2012, 3, 4, 5, 6, 1, 7);
  EXPECT_EQ(CreateGuestCard(sim.devicePath().c_str(), kAgent258, &other), -1);
  EXPECT_EQ(GetLastErrno(), 6);
  EXPECT_EQ(DestroyGuestCard(sim.devicePath().c_str(), kAgent258), -1);
  EXPECT_EQ(GetLastErrno(), 6);
  EXPECT_EQ(sim.card(), written);

  const uint8_t agent999[4] = {0xE7, 0x03, 0x00, 0x00};
  EXPECT_EQ(DestroyGuestCard(sim.devicePath().c_str(), agent999), 0);
  EXPECT_TRUE(sim.card().blank());
}

#if !defined(_WIN32) && !defined(Q518SIM_REMOTE)
// The probe runs in the simulator's log callback, which a simulator in q518sim-hub cannot call.
TEST(CardCallsExclusive, ThePortIsExclusiveDuringACallAndAnotherHoldersModeSurvivesIt) {
  // Looks at the exclusive mode each time a request reaches the encoder, i.e. during the call.
  struct Probe {
    std::mutex mutex;
    std::string device;
    std::vector<int> seen;
  };
  const auto probe = std::make_shared<Probe>();
  q518sim::Options options;
  options.log = [probe](const std::string& line) {
    if (line.rfind("->", 0) != 0) return;
    const std::lock_guard<std::mutex> hold(probe->mutex);
    probe->seen.push_back(exclusiveMode(probe->device));
  };
  q518sim::Simulator sim(options);
  {
    const std::lock_guard<std::mutex> hold(probe->mutex);
    probe->device = sim.devicePath();
  }
  const char* port = sim.devicePath().c_str();

  GuestCardInfo record{};
  ASSERT_EQ(ReadGuestCardInfo(port, &record), 0);
  {
    const std::lock_guard<std::mutex> hold(probe->mutex);
    EXPECT_EQ(probe->seen, std::vector<int>(4, 1)) << "exclusive while the call runs";
  }
  EXPECT_EQ(exclusiveMode(port), 0) << "and no longer once it is over";

  // Another program holds the port in exclusive mode, without the advisory lock. A privileged
  // caller still gets through; anyone else is refused. Either way the holder keeps its mode.
  const OpenFd holder(port);
  ASSERT_GE(holder.get(), 0);
  ASSERT_EQ(::ioctl(holder.get(), TIOCEXCL), 0);
  sim.clearRequests();
  if (ReadGuestCardInfo(port, &record) == 0) {
    EXPECT_EQ(record.isBlank, 1);
    EXPECT_EQ(sim.requests().size(), 4u);
  } else {
    EXPECT_EQ(GetLastErrno(), 2);
    EXPECT_TRUE(sim.requests().empty());
  }
  int mode = 0;
  ASSERT_EQ(::ioctl(holder.get(), TIOCGEXCL, &mode), 0);
  EXPECT_NE(mode, 0) << "the holder's exclusive mode survives the call";
  ASSERT_EQ(::ioctl(holder.get(), TIOCNXCL), 0);
}
#endif

TEST(CardCallsCooked, CallsWorkOnATerminalInTheKernelsDefaultSettings) {
  // No raw mode from the simulator: the line is canonical, echoes and translates until the
  // library sets it up for the call. (Under Wine the pseudo-terminal behind the COM port; the
  // terminal's mode itself can only be looked at from Linux.)
  q518sim::Options options;
  options.rawTerminal = false;
  q518sim::Simulator sim(options);
  const char* port = sim.devicePath().c_str();
#if !defined(_WIN32)
  ASSERT_TRUE(canonical(port));
#endif

  ASSERT_EQ(CreateGuestCard(port, kAgent258, &kGuest), 0) << GetLastErrno();
  EXPECT_EQ(sim.card(), guestCard());
  GuestCardInfo read{};
  ASSERT_EQ(ReadGuestCardInfo(port, &read), 0) << GetLastErrno();
  EXPECT_TRUE(sameGuestData(read, kGuest));
  EXPECT_EQ(sim.requests().size(), 13u + 4u) << "nothing echoed back to the encoder";
#if !defined(_WIN32)
  EXPECT_TRUE(canonical(port)) << "the line is left as it was found";
#endif
}

TEST_F(CardCalls, RepliesThroughANoisyOrChoppyLineAreStillTaken) {
  const q518sim::Faults cases[] = {
      {.noiseBytes = 7},
      {.splitReply = true},
      {.noiseBytes = 3, .splitReply = true},
  };
  for (const q518sim::Faults& f : cases) {
    sim.setCard(q518sim::Card::Blank(kSerial));
    sim.setFaults(f);
    EXPECT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), 0) << f.noiseBytes << " " << f.splitReply;
    GuestCardInfo read{};
    EXPECT_EQ(ReadGuestCardInfo(port(), &read), 0);
    EXPECT_EQ(read.lockNo, kGuest.lockNo);
    EXPECT_EQ(read.day, 26);
  }
}

TEST_F(CardCalls, FalseStartInTheNoiseIsGivenUpAndTheReplyBehindItTaken) {
  // The card's reply, the last of the read, comes behind noise that opens with 0x80. The run from
  // that false start never checks; once it has lain 2 s its marker is dropped and the reply behind
  // it is taken, still within the request's 3 s.
  sim.setCard(guestCard());
  sim.setFaults({.noiseBytes = 5, .noiseMarker = true, .afterRequests = 3});
  GuestCardInfo record{};
  ASSERT_EQ(ReadGuestCardInfo(port(), &record), 0) << GetLastErrno();
  EXPECT_TRUE(sameGuestData(record, kGuest));
  EXPECT_EQ(sim.requests(), readSequence());
}

TEST_F(CardCalls, CallsWorkAtRealLineSpeed) {
  // Bytes about 1 ms apart must be gathered into one reply, not cut by the 20 ms silence rule.
  sim.setLineTiming(true);
  ASSERT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), 0);
  GuestCardInfo read{};
  ASSERT_EQ(ReadGuestCardInfo(port(), &read), 0);
  EXPECT_EQ(read.lockNo, kGuest.lockNo);
  EXPECT_EQ(read.seqInHour, 1);
  EXPECT_EQ(DestroyGuestCard(port(), kAgent258), 0);
  EXPECT_TRUE(sim.card().blank());
}

TEST_F(CardCalls, WrongCheckByteIsNeverTakenAsAReply) {
  sim.setFaults({.badCheck = true});
  GuestCardInfo record{};
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 4);
  EXPECT_EQ(sim.requests().size(), 1u);

  // Nothing of the bad replies lingers to spoil the next call.
  sim.setFaults({});
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), 0);
  EXPECT_EQ(record.isBlank, 1);
}

TEST_F(CardCalls, HalfAReplyLeftByAFailedCallDoesNotReachTheNextCall) {
  // Half a reply arrives 1.5 s into a call, which then times out with the start of a message
  // unfinished. The next call, on the same encoder or on another one, starts afresh.
  q518sim::Simulator other;
  for (q518sim::Simulator* next : {&sim, &other}) {
    const char* which = next == &sim ? "same port" : "other port";
    next->setCard(guestCard());
    sim.setFaults({.truncateReply = true, .replyDelayMs = 1500});
    GuestCardInfo record{};
    EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1) << which;
    EXPECT_EQ(GetLastErrno(), 4) << which;
    sim.setFaults({});

    next->clearRequests();
    const auto start = Clock::now();
    ASSERT_EQ(ReadGuestCardInfo(next->devicePath().c_str(), &record), 0) << which;
    const auto took = Clock::now() - start;
    // A healthy read takes about 0.1 s; a call held up by the stale half took over 2 s.
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << which;
    EXPECT_TRUE(sameGuestData(record, kGuest)) << which;
    EXPECT_EQ(next->requests(), readSequence()) << which;
  }
}

TEST_F(CardCalls, ReplyFinishingAfterTheTimeoutDoesNotStallTheNextCall) {
  sim.setCard(guestCard());
  // The first half of the answer comes 2.8 s after the request, inside the 3 s; the rest
  // 0.6 s later, after the call has given up.
  sim.setFaults({.splitReply = true, .splitGapMs = 600, .replyDelayMs = 2800});
  GuestCardInfo record{};
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 4);
  sim.setFaults({});

  // The encoder hears the next request only once it has sent the rest of the late reply, so the
  // next call waits for that (at most 0.6 s). Those late bytes come without the start of their
  // message: to the next call they are noise, not the tail of a reply.
  const auto start = Clock::now();
  ASSERT_EQ(ReadGuestCardInfo(port(), &record), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(sameGuestData(record, kGuest));
  EXPECT_EQ(sim.requests().size(), 5u);

  EXPECT_EQ(ReadGuestCardInfo(port(), &record), 0);
  EXPECT_TRUE(sameGuestData(record, kGuest));
}

TEST_F(CardCalls, ReplyLeftOnTheLineBeforeACallIsDiscardedWhenItOpensThePort) {
  // The encoder's answer to a read whose caller had given up, whole or only its start, still in
  // the line's queue when the next call opens the port. Taken in, it would hold the call up 2 s
  // (until its marker went stale) or be taken for the answer to the first request.
  const Bytes late = framed({0x00, 0x5A, 0x3C, 0x20, 0x4D, 0x81, 0xC1, 0xD3, 0xA8});
  const Bytes cases[] = {late, Bytes(late.begin(), late.begin() + 5)};
  sim.setCard(guestCard());
  for (const Bytes& left : cases) {
    sim.sendUnasked(left);
    sim.clearRequests();
    GuestCardInfo record{};
    const auto start = Clock::now();
    ASSERT_EQ(ReadGuestCardInfo(port(), &record), 0) << left.size() << " bytes left; error " << GetLastErrno();
    // A healthy read takes about 0.1 s.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << left.size() << " bytes left";
    EXPECT_TRUE(sameGuestData(record, kGuest)) << left.size() << " bytes left";
    EXPECT_EQ(sim.requests(), readSequence()) << left.size() << " bytes left";
  }
}

TEST_F(CardCalls, ErrorNumberSurvivesLaterSuccesses) {
  sim.setFaults({.noCard = true});
  GuestCardInfo record{};
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), -1);
  EXPECT_EQ(GetLastErrno(), 7);
  sim.setFaults({});
  EXPECT_EQ(ReadGuestCardInfo(port(), &record), 0);
  EXPECT_EQ(CreateGuestCard(port(), kAgent258, &kGuest), 0);
  EXPECT_EQ(GetLastErrno(), 7);
}

TEST_F(CardCalls, ConcurrentCallsTakeTurns) {
  std::vector<int32_t> results(4, -2);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
      threads.emplace_back([&, i] {
        GuestCardInfo r{};
        results[i] = ReadGuestCardInfo(port(), &r);
      });
  }
  for (int32_t r : results) EXPECT_EQ(r, 0);
  EXPECT_EQ(sim.requests().size(), 16u);
}

TEST(StrErrno, TextsAreTheTableInGbk) {
  struct Case {
    int32_t errnum;
    const char* gbk;
  } cases[] = {
      {0, "\xCE\xDE\xB4\xED\xCE\xF3"},                          // 无错误
      {1, "\xCE\xDE\xD0\xA7\xB2\xCE\xCA\xFD"},                  // 无效参数
      {2, "\xB4\xF2\xBF\xAA\xB4\xAE\xBF\xDA\xB4\xED\xCE\xF3"},  // 打开串口错误
      {3, "\xCE\xDE\xBF\xA8\xBB\xF2\xD5\xDF\xB7\xC7\xB1\xBE\xCF\xB5\xCD\xB3\xB6\xC1\xBF\xA8\xC6\xF7"},
      {4, "\xCE\xDE\xBF\xA8\xBB\xF2\xD5\xDF\xB7\xC7\xB1\xBE\xCF\xB5\xCD\xB3\xB6\xC1\xBF\xA8\xC6\xF7"},
      {5, "\xBF\xA8\xCA\xFD\xBE\xDD\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3"},  // 卡数据格式错误
      {6, "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3"},                          // 密码错误
      {7, "\xCE\xDE\xBF\xA8"},                                          // 无卡
      {8, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3"},                          // 未知错误
      {-1, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3"},
      {INT32_MIN, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(c.errnum), c.gbk) << c.errnum;
  EXPECT_EQ(errorText(3).size(), 22u) << "the longest text";
}

TEST(StrErrno, NullOrShortBuffers) {
  StrErrno(1, nullptr, 127);  // no effect, no crash

  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  StrErrno(7, buf, 0);
  EXPECT_EQ(buf[0], 'x') << "a zero size writes nothing";

  StrErrno(1, buf, 6);  // room for two characters and the NUL; never half a character
  EXPECT_STREQ(buf, "\xCE\xDE\xD0\xA7");
  StrErrno(1, buf, 1);
  EXPECT_STREQ(buf, "");
}
