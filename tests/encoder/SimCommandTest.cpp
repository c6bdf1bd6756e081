// The q518sim command as an installer runs it: a link to its terminal, a card kept in a file, and
// a clean stop on SIGTERM.
#include "GuestCardFixture.h"
#include "crondel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// environ is passed to posix_spawn so that the simulator inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A q518sim process with its standard output on a pipe; killed and reaped if still running.
class SimProcess {
public:
  // Spawns Q518SIM_PATH with args as its argv after the program path. Only a failed pipe throws; a
  // failed spawn leaves pid_ at -1, so started() returns false.
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 action below gives the child a
    // copy of the write end, without that flag, as its stdout.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> all{Q518SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so those strings must outlive the posix_spawn call
    // below.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, Q518SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed just above, so reads here see end of file once the child
    // closes its stdout or exits.
    out_ = out[0];
    if (rc != 0) pid_ = -1;
  }
  // Kills and reaps a child that is still running, so a failing test leaves neither a simulator
  // nor a zombie behind. stop() sets pid_ to -1 so that this step is skipped.
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The first line of output, waiting at most 5 s for it.
  std::string firstLine() {
    std::string line;
    char c = 0;
    // The 5 s limit applies to each byte, not to the whole line. A timeout, a poll or read error,
    // or end of file returns what was read so far, so an empty string means no line came.
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  // Sends the signal and returns the exit status (-1 when it did not exit normally).
  int stop(int signal) {
    ::kill(pid_, signal);
    // With signal 0 nothing is sent, so stop(0) only waits for a process that ends on its own,
    // such as --help or a refused switch.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads until end of file, so it returns only after the child closes its standard output or
  // exits.
  std::string restOfOutput() {
    std::string all;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
  int out_ = -1;
};

struct TempDir {
  // The process id in the name keeps concurrent test processes apart. The destructor removes the
  // directory together with the link and card file in it.
  fs::path path = fs::path(::testing::TempDir()) / ("q518sim-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

// Serial 4660 is 0x1234, which is why the saved card begins 12 34. The card written through the
// link is saved on SIGTERM and loaded by the second run, which is given no serial.
TEST(Q518SimCommand, LinkAndCardFileCarryACardAcrossRuns) {
  TempDir dir;
  const std::string link = (dir.path / "encoder").string();
  const std::string cardFile = (dir.path / "card.txt").string();
  const GuestCardInfo g = guest(77u << 20, 2014, 5, 6, 7, 0, 1, 9);
  const uint8_t agent[4] = {1, 0, 0, 0};
  {
    SimProcess sim({"--link", link, "--card-file", cardFile, "--serial", "4660"});
    ASSERT_TRUE(sim.started());
    // The simulator prints its terminal's path as its first line, and --link must point at that
    // path.
    const std::string device = sim.firstLine();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(fs::read_symlink(link).string(), device);
    EXPECT_EQ(CreateGuestCard(link.c_str(), agent, &g), 0);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the simulator";
  }
  // The file is read only after the first process has exited, so it holds what was saved on stop.
  std::ifstream saved(cardFile);
  std::string line;
  std::getline(saved, line);
  EXPECT_EQ(line, "12 34 D0 04 C9 C0 31 E5");
  {
    SimProcess sim({"--link", link, "--card-file", cardFile});
    ASSERT_FALSE(sim.firstLine().empty());
    GuestCardInfo read{};
    ASSERT_EQ(ReadGuestCardInfo(link.c_str(), &read), 0);
    EXPECT_EQ(read.lockNo, g.lockNo);
    EXPECT_EQ(read.year, 2014);
    EXPECT_EQ(read.day, 6);
    EXPECT_EQ(read.timeLength, 9);
    EXPECT_EQ(sim.stop(SIGINT), 0);
  }
}

// Seeding the card file before each run starts the simulator from a known card, so the file
// afterwards shows only what each fault made the card keep.
TEST(Q518SimCommand, StoreFaultSwitchesChangeWhatTheCardKeeps) {
  TempDir dir;
  const std::string link = (dir.path / "encoder").string();
  const std::string cardFile = (dir.path / "card.txt").string();
  const uint8_t agent[4] = {1, 0, 0, 0};
  const auto saved = [&] {
    std::ifstream in(cardFile);
    std::string line;
    std::getline(in, line);
    return line;
  };
  // Lock code 77, 2014-05-06 07h, unit 1 length 9.
  { std::ofstream(cardFile) << "12 34 D0 04 C9 C0 31 E5\n"; }
  {
    SimProcess sim({"--link", link, "--card-file", cardFile, "--partial-erase"});
    ASSERT_FALSE(sim.firstLine().empty());
    EXPECT_EQ(DestroyGuestCard(link.c_str(), agent), 0) << GetLastErrno();
    EXPECT_EQ(sim.stop(SIGTERM), 0);
  }
  EXPECT_EQ(saved(), "12 34 00 00 C0 C0 31 E5") << "lock, number and length gone, the rest kept";
  {
    // The 16 hex digits form the 8-byte mask. Its third byte, 01, lies in block 1's half and flips
    // D0 to D1, the XOR the device tests show. The library then reports the write as failed, with
    // error 6.
    SimProcess sim({"--link", link, "--card-file", cardFile, "--miswrite", "0000010000000000"});
    ASSERT_FALSE(sim.firstLine().empty());
    const GuestCardInfo g = guest(77u << 20, 2014, 5, 6, 7, 0, 1, 9);
    EXPECT_EQ(CreateGuestCard(link.c_str(), agent, &g), -1);
    EXPECT_EQ(GetLastErrno(), 6);
    EXPECT_EQ(sim.stop(SIGTERM), 0);
  }
  EXPECT_EQ(saved(), "12 34 D1 04 C9 C0 31 E5") << "stored with the lost flag flipped";

  // This run has no --link and no card file; the bad switch is refused before any line is printed.
  SimProcess bad({"--miswrite", "0001"});
  ASSERT_TRUE(bad.started());
  EXPECT_TRUE(bad.firstLine().empty());
  EXPECT_NE(bad.stop(0), 0) << "a mask that is not sixteen hex digits is refused";
}

// With --help the process prints and exits, so restOfOutput reaches end of file and stop(0) only
// reaps it.
TEST(Q518SimCommand, HelpExplainsEverySwitch) {
  SimProcess sim({"--help"});
  ASSERT_TRUE(sim.started());
  const std::string help = sim.restOfOutput();
  for (const char* sw : {"--link", "--card-file", "--serial", "--agent", "--no-card", "--silent", "--noise",
                         "--noise-marker", "--split", "--split-gap", "--bad-check", "--truncate", "--miswrite",
                         "--partial-erase", "--delay", "--line-timing", "--cooked", "--verbose"})
    EXPECT_NE(help.find(sw), std::string::npos) << sw;
  EXPECT_EQ(sim.stop(0), 0);
}
