// lampd as a real process against the emulated LED chip (preloaded), fed
// JTX messages on loopback, inside a private mount namespace over /var/run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

using Env = std::map<std::string, std::string>;

struct Event {
  long ms;
  std::string kind;  // OPEN, TIMEOUT, R, W
  std::string arg;
  int reg = -1, value = -1, err = 0;
};

// Registers of channels 0 and 8 (position and mode LEDs) and 3 (link LED) on
// the default board.
const int REG_POS = 0x23, REG_LINK = 0x26, REG_MODE = 0x2B;

struct Lampd {
  TempDir dir;
  LogCapture log;
  JtxPeer peer{"@tcp://127.0.0.1:43030", "@tcp://127.0.0.1:43031"};
  std::unique_ptr<Process> proc;

  // `run`: the directory seen as /var/run, by default one of its own.
  explicit Lampd(std::map<std::string, std::string> env = {}, const char *network = nullptr,
                 std::string run = "") {
    if (run.empty()) run = dir.sub("run");
    if (network != nullptr) write_file(run + "/network_available", network);
    env["LD_PRELOAD"] = built("linux/services/lampd/libled_i2c_sim.so");
    env["LED_SIM_LOG"] = dir.file("sim.log");
    RunOptions o;
    o.binds = {{run, "/var/run"}};
    o.devlog = log.socket_path();
    o.env = env;
    proc = std::make_unique<Process>(std::vector<std::string>{built("linux/services/lampd/lampd")}, o);
  }
  ~Lampd() {
    if (proc->running()) {
      proc->signal(SIGTERM);
      proc->wait_exit(milliseconds(3000));
    }
  }
  std::vector<Event> events() const {
    std::vector<Event> out;
    std::istringstream in(read_file(dir.file("sim.log")));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      Event e;
      l >> e.ms >> e.kind;
      if (e.kind == "W" || e.kind == "R") {
        std::string reg, value;
        l >> reg >> value >> e.err;
        e.reg = std::stoi(reg, nullptr, 16);
        e.value = std::stoi(value, nullptr, 16);
      } else {
        l >> e.arg;
      }
      out.push_back(e);
    }
    return out;
  }
  std::vector<Event> writes() const {
    std::vector<Event> w;
    for (auto &e : events()) {
      if (e.kind == "W") w.push_back(e);
    }
    return w;
  }
  void heartbeat(uint32_t flags) {
    Bytes p(4);
    jtx_put_u32(p.data(), flags);
    peer.send(JTX_MSG_HEARTBEAT, 0, p);
  }
  // Sends heartbeats until the chip has been opened.
  bool start(uint32_t flags = JTX_HEARTBEAT_EXT_ANTENNA) {
    return wait_until(
        [&] {
          heartbeat(flags);
          return !events().empty();
        },
        milliseconds(5000), milliseconds(50));
  }
  // Waits for the end of the lamp test: 34 writes (16 configuration, nine 0,
  // nine 255) and the 2 s pause; returns the time of the last lamp-test write.
  long lamp_test_done() {
    long t = -1;
    wait_until([&] { return writes().size() >= 34; }, milliseconds(5000));
    auto w = writes();
    if (w.size() >= 34) t = w[33].ms;
    std::this_thread::sleep_for(milliseconds(2150));
    return t;
  }
};

// Writes to one register inside [from, to) ms.
std::vector<Event> writes_to(const std::vector<Event> &w, int reg, long from, long to = LONG_MAX) {
  std::vector<Event> out;
  for (const auto &e : w) {
    if (e.reg == reg && e.ms >= from && e.ms < to) out.push_back(e);
  }
  return out;
}

TEST(Lampd, NothingBeforeTheFirstHeartbeatThenConfigurationAndLampTest) {
  Lampd l;
  for (int i = 0; i < 10; i++) {
    l.peer.send(JTX_MSG_OBS, 0, Bytes(11));
    l.peer.send(JTX_MSG_TRACKING_STATE, 0, Bytes(16, 1));
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(l.events().empty()) << "the chip is untouched until a heartbeat arrives";
  ASSERT_TRUE(l.start(0x12345678 & ~JTX_HEARTBEAT_EXT_ANTENNA));  // any sender, any flags
  ASSERT_TRUE(wait_until([&] { return l.writes().size() >= 34; }, milliseconds(5000)));
  auto ev = l.events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].kind, "OPEN");
  EXPECT_EQ(ev[0].arg, "/dev/i2c-1");
  EXPECT_EQ(ev[1].kind, "TIMEOUT");
  EXPECT_EQ(ev[1].arg, "1");
  EXPECT_EQ(ev[2].kind, "R");
  EXPECT_EQ(ev[2].reg, 0);

  auto w = l.writes();
  const std::vector<std::pair<int, int>> config = {
      {0x10, 0x10}, {0x11, 0xFF}, {0x07, 0x60}, {0x08, 0xFF}, {0x23, 0}, {0x24, 0}, {0x25, 0},
      {0x26, 0},    {0x27, 0},    {0x28, 0},    {0x29, 0},    {0x2A, 0}, {0x2B, 0}, {0x1A, 0x04},
      {0x1B, 0xFF}, {0x01, 0x20}};
  for (size_t i = 0; i < config.size(); i++) {
    EXPECT_EQ(w[i].reg, config[i].first) << i;
    EXPECT_EQ(w[i].value, config[i].second) << i;
  }
  for (int ch = 0; ch < 9; ch++) {
    EXPECT_EQ(w[16 + ch].reg, 0x23 + ch);
    EXPECT_EQ(w[16 + ch].value, 0) << "initial write of channel " << ch;
    EXPECT_EQ(w[25 + ch].reg, 0x23 + ch);
    EXPECT_EQ(w[25 + ch].value, 255) << "lamp test, channel " << ch;
  }
  // Lamp test holds for about 2 s before the first update changes anything.
  ASSERT_TRUE(wait_until([&] { return l.writes().size() > 34; }, milliseconds(4000)));
  long held = l.writes()[34].ms - l.writes()[33].ms;
  EXPECT_GE(held, 1990);
  EXPECT_LE(held, 2300);
}

TEST(Lampd, BrakBoardUsesOtherBusAndMap) {
  TempDir eeprom;
  write_file(eeprom.file("eeprom"), "BRAKV0 and more");
  Lampd l({{"LED_SIM_EEPROM", eeprom.file("eeprom")}});
  ASSERT_TRUE(l.start());
  ASSERT_TRUE(wait_until([&] { return l.writes().size() >= 13; }, milliseconds(3000)));
  EXPECT_EQ(l.events()[0].arg, "/dev/i2c-0");
  auto w = l.writes();
  const int order[9] = {0x2B, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A};
  for (int i = 0; i < 9; i++) EXPECT_EQ(w[4 + i].reg, order[i]);
}

struct ExitCase {
  const char *name;
  std::map<std::string, std::string> env;
  int code;
  const char *message;  // nullptr: none expected
  size_t writes;        // writes recorded before the end
};

class LampdExit : public ::testing::TestWithParam<ExitCase> {};

void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

TEST_P(LampdExit, StartUpFailures) {
  const ExitCase &c = GetParam();
  Lampd l(c.env);
  wait_until(
      [&] {
        l.heartbeat(0);
        return !l.proc->running();
      },
      milliseconds(5000), milliseconds(50));
  EXPECT_EQ(l.proc->wait_exit(milliseconds(3000)), c.code);
  if (c.message != nullptr) {
    auto line = l.log.wait_for(c.message, milliseconds(1000));
    ASSERT_TRUE(line.has_value()) << c.message;
    EXPECT_EQ(line->severity(), 4);
    EXPECT_EQ(line->message, c.message);
  }
  EXPECT_EQ(l.writes().size(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LampdExit,
    ::testing::Values(ExitCase{"NoBus", {{"LED_SIM_NOBUS", "1"}}, 1, nullptr, 0},
                      ExitCase{"NoTimeout", {{"LED_SIM_NOTIMEOUT", "1"}}, 1, nullptr, 0},
                      ExitCase{"IdUnreadable", {{"LED_SIM_ID", "fail"}}, 2,
                               "Could not read LED driver ID register", 0},
                      ExitCase{"IdWrong", {{"LED_SIM_ID", "52"}}, 2, "Read invalid LED driver ID: 52", 0},
                      ExitCase{"ConfigWrite", {{"LED_SIM_FAIL", "3=5"}}, 3, "Failed to configure LED driver", 16},
                      ExitCase{"InitialStates", {{"LED_SIM_FAIL", "17=5"}}, 4,
                               "Failed to initialize LED states", 25}),
    [](const auto &info) { return std::string(info.param.name); });

// Toggle intervals of one register's writes between lit and dark.
std::vector<long> intervals(const std::vector<Event> &w) {
  std::vector<long> out;
  for (size_t i = 1; i < w.size(); i++) out.push_back(w[i].ms - w[i - 1].ms);
  return out;
}

struct ModeCase {
  const char *name;
  uint32_t heartbeat;
  std::function<void(JtxPeer &)> feed;  // sent every 100 ms
  int pos;   // position LED: 0 dark, 1 steady, 500 or 250 half-period
  int mode;  // mode LED likewise
};

class LampdModes : public ::testing::TestWithParam<ModeCase> {};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

Bytes tracking(int occupied) {
  Bytes p(4 * 6);
  for (int i = 0; i < occupied; i++) p[4 * i] = 1;
  return p;
}
Bytes pos521(uint8_t mode) {
  Bytes p(32);
  p[JTX_POS_521_FLAGS] = mode;
  return p;
}
Bytes baseline(uint8_t mode) {
  Bytes p(20);
  p[JTX_BASELINE_FLAGS] = uint8_t(0xF8 | mode);  // only the low three bits count
  return p;
}

TEST_P(LampdModes, LedsFollowMessages) {
  const ModeCase &c = GetParam();
  Lampd l;
  ASSERT_TRUE(l.start(c.heartbeat));
  long t0 = l.lamp_test_done();
  ASSERT_GE(t0, 0);
  auto until = std::chrono::steady_clock::now() + milliseconds(2600);
  while (std::chrono::steady_clock::now() < until) {
    l.heartbeat(c.heartbeat);
    if (c.feed) c.feed(l.peer);
    std::this_thread::sleep_for(milliseconds(100));
  }
  auto w = l.writes();
  long from = t0 + 2000 + 400;  // settled after the first updates
  auto check = [&](int reg, int want, uint8_t lit_value, const char *led) {
    auto ws = writes_to(w, reg, from);
    if (want == 0 || want == 1) {
      // Steady: no further writes once settled, and the last value is right.
      EXPECT_TRUE(ws.empty()) << led << ": " << ws.size() << " writes while steady";
      auto all = writes_to(w, reg, t0 + 1);
      ASSERT_FALSE(all.empty()) << led;
      EXPECT_EQ(all.back().value, want ? lit_value : 0) << led;
    } else {
      ASSERT_GE(ws.size(), 3u) << led;
      for (long dt : intervals(ws)) {
        EXPECT_NEAR(dt, want, 40) << led;
      }
      for (const auto &e : ws) EXPECT_TRUE(e.value == 0 || e.value == lit_value) << led;
    }
  };
  check(REG_POS, c.pos, 0x67, "position LED");
  check(REG_MODE, c.mode, 0x7F, "mode LED");
}

const uint32_t ANT = JTX_HEARTBEAT_EXT_ANTENNA, SHORT = JTX_HEARTBEAT_ANTENNA_SHORT;

INSTANTIATE_TEST_SUITE_P(
    Modes, LampdModes,
    ::testing::Values(
        ModeCase{"NoAntenna", 0, nullptr, 0, 0},
        ModeCase{"ShortedAntenna", ANT | SHORT, nullptr, 0, 0},
        ModeCase{"AntennaOk", ANT, nullptr, 500, 0},
        ModeCase{"ThreeTracked", ANT, [](JtxPeer &p) { p.send(JTX_MSG_TRACKING_STATE, 1, tracking(3)); }, 500, 0},
        ModeCase{"FourTracked", 0, [](JtxPeer &p) { p.send(JTX_MSG_TRACKING_STATE, 1, tracking(4)); }, 250, 0},
        ModeCase{"PositionMode0", 0, [](JtxPeer &p) { p.send(JTX_MSG_POS_521, 1, pos521(0)); }, 0, 0},
        ModeCase{"PositionMode1", 0, [](JtxPeer &p) { p.send(JTX_MSG_POS_521, 1, pos521(1)); }, 1, 0},
        ModeCase{"Baseline2Ignored", 0, [](JtxPeer &p) { p.send(JTX_MSG_BASELINE, 1, baseline(2)); }, 0, 0},
        ModeCase{"Baseline3", 0, [](JtxPeer &p) { p.send(JTX_MSG_BASELINE, 1, baseline(3)); }, 1, 500},
        ModeCase{"Baseline4", 0, [](JtxPeer &p) { p.send(JTX_MSG_BASELINE, 1, baseline(4)); }, 1, 1},
        ModeCase{"ShortPayloadsIgnored", 0,
                 [](JtxPeer &p) {
                   p.send(JTX_MSG_BASELINE, 1, Bytes(19, 4));
                   p.send(JTX_MSG_POS_521, 1, Bytes(31, 1));
                 },
                 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Lampd, BaselineFreshnessEndsAfter1500ms) {
  Lampd l;
  ASSERT_TRUE(l.start(0));
  long t0 = l.lamp_test_done();
  ASSERT_GE(t0, 0);
  l.peer.send(JTX_MSG_BASELINE, 1, baseline(4));
  auto lit_writes = [&] {
    std::vector<Event> out;
    for (const auto &e : writes_to(l.writes(), REG_MODE, t0 + 1)) {
      if (e.value == 0x7F) out.push_back(e);
    }
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return !lit_writes().empty(); }, milliseconds(2000)));
  long lit_at = lit_writes()[0].ms;
  ASSERT_TRUE(wait_until([&] { return !writes_to(l.writes(), REG_MODE, lit_at + 1).empty(); },
                         milliseconds(3000)));
  auto dark = writes_to(l.writes(), REG_MODE, lit_at + 1)[0];
  EXPECT_EQ(dark.value, 0);
  EXPECT_NEAR(dark.ms - lit_at, 1500, 120);
}

struct LinkCase {
  const char *name;
  const char *file;  // nullptr: no file
  int steady;        // value of channel 3 between arrivals
};

class LampdLink : public ::testing::TestWithParam<LinkCase> {};
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

TEST_P(LampdLink, ObservationsFromSenderZeroBlinkTheLinkLed) {
  const LinkCase &c = GetParam();
  Lampd l({}, c.file);
  ASSERT_TRUE(l.start(0));
  long t0 = l.lamp_test_done();
  ASSERT_GE(t0, 0);
  long settled = t0 + 2000 + 200;
  EXPECT_TRUE(writes_to(l.writes(), REG_LINK, settled).empty());
  auto before = writes_to(l.writes(), REG_LINK, t0 + 1);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back().value, c.steady);

  // Another sender changes nothing.
  for (int i = 0; i < 5; i++) l.peer.send(JTX_MSG_OBS, 0x0042, Bytes(11));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(writes_to(l.writes(), REG_LINK, settled).empty());

  l.peer.send(JTX_MSG_OBS, 0, Bytes(11));
  ASSERT_TRUE(wait_until([&] { return writes_to(l.writes(), REG_LINK, settled).size() >= 2; },
                         milliseconds(2000)));
  auto flash = writes_to(l.writes(), REG_LINK, settled);
  EXPECT_EQ(flash[0].value, c.steady == 0 ? 0x7F : 0);
  EXPECT_EQ(flash[1].value, c.steady);
  EXPECT_LE(flash[1].ms - flash[0].ms, 40) << "one update long";
}

INSTANTIATE_TEST_SUITE_P(States, LampdLink,
                         ::testing::Values(LinkCase{"Available", "1", 0x7F},
                                           LinkCase{"NotAvailable", "0", 0},
                                           LinkCase{"EmptyFile", "", 0},
                                           LinkCase{"NoFile", nullptr, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Lampd, NetworkFileChangeSeenWithoutReopening) {
  Lampd l({}, "0");
  ASSERT_TRUE(l.start(0));
  long t0 = l.lamp_test_done();
  ASSERT_GE(t0, 0);
  // Rewrite the first byte in place; the mapping shows it at the next update.
  auto lit = [&] {
    for (const auto &e : writes_to(l.writes(), REG_LINK, t0 + 1)) {
      if (e.value == 0x7F) return true;
    }
    return false;
  };
  EXPECT_FALSE(lit()) << "dark while the file says 0";
  std::FILE *f = std::fopen((l.dir.path() + "/run/network_available").c_str(), "r+");
  ASSERT_NE(f, nullptr);
  std::fputc('1', f);
  std::fclose(f);
  EXPECT_TRUE(wait_until(lit, milliseconds(1000)));
}

// A missing file is created 0644 (under the usual umask) and, being empty,
// is given "0" by the first read of its mapping. One lampd per test: the JTX
// port of a peer just closed may still be held for a moment.
void state_file_gets_zero(const char *initial) {
  const mode_t old_mask = umask(022);
  Lampd l({}, initial);
  ASSERT_TRUE(l.start(0));
  l.lamp_test_done();
  const std::string path = l.dir.path() + "/run/network_available";
  EXPECT_EQ(read_file(path), "0");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (initial == nullptr) {
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  EXPECT_TRUE(l.proc->running());
  umask(old_mask);
}

TEST(Lampd, EmptyStateFileGetsZero) { state_file_gets_zero(""); }
TEST(Lampd, MissingStateFileIsCreatedAndGetsZero) { state_file_gets_zero(nullptr); }

// A /var/run with no room left: a tmpfs of one page, filled, mounted in a
// mount namespace of this test's own (it must be made before any thread).
struct FullRunDir {
  TempDir dir;
  std::string path = dir.sub("run");
  std::string filler = path + "/filler";
  bool ok = false;

  FullRunDir() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", path.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0) {
      return;
    }
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string page(4096, 'f');
    while (write(fd, page.data(), page.size()) > 0) {
    }
    ok = errno == ENOSPC;
    close(fd);
  }
  ~FullRunDir() { umount2(path.c_str(), MNT_DETACH); }
};

// CPU time (user and system) a process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; i++) in >> field;  // state ... cmajflt
  unsigned long long utime = 0, stime = 0;
  in >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// On a full /var/run the state file is created empty and cannot be given
// its "0": the LEDs go on being updated, the network counts as not
// available, nothing spins, and writing the file is seen.
TEST(Lampd, FullRunDirectory) {
  FullRunDir run;
  ASSERT_TRUE(run.ok);
  Lampd l({}, nullptr, run.path);
  ASSERT_TRUE(l.start(JTX_HEARTBEAT_EXT_ANTENNA));  // LED mode 1: the position LED blinks
  long t0 = l.lamp_test_done();
  ASSERT_GE(t0, 0);
  const std::string state = run.path + "/network_available";
  EXPECT_EQ(read_file(state), "");

  const long from = l.writes().back().ms;
  const double cpu_before = cpu_seconds(l.proc->pid());
  for (int i = 0; i < 20; i++) {
    l.heartbeat(JTX_HEARTBEAT_EXT_ANTENNA);
    l.peer.send(JTX_MSG_OBS, 0, Bytes(11));
    std::this_thread::sleep_for(milliseconds(500));
  }
  const double cpu = cpu_seconds(l.proc->pid()) - cpu_before;
  EXPECT_LT(cpu, 0.5) << "CPU seconds in 10 s";
  auto w = l.writes();
  auto pos = writes_to(w, REG_POS, from + 1);
  EXPECT_GE(pos.size(), 15u) << "the position LED blinks at 1 Hz throughout";
  ASSERT_FALSE(pos.empty());
  EXPECT_GE(pos.back().ms - pos.front().ms, 8000);
  // Not available: dark, lit for the update that finds new observations.
  auto link = writes_to(w, REG_LINK, from + 1);
  EXPECT_GE(link.size(), 20u);
  for (size_t i = 0; i < link.size(); i++) EXPECT_EQ(link[i].value, i % 2 == 0 ? 0x7F : 0) << i;
  EXPECT_TRUE(l.proc->running());

  // With room again the next read gives the file its "0"; a "1" written
  // over it makes the link LED steady.
  ASSERT_EQ(unlink(run.filler.c_str()), 0);
  ASSERT_TRUE(wait_until([&] { return read_file(state) == "0"; }, milliseconds(1000)));
  std::FILE *f = std::fopen(state.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  std::fputc('1', f);
  std::fclose(f);
  EXPECT_TRUE(wait_until(
      [&] {
        auto lw = writes_to(l.writes(), REG_LINK, from + 1);
        return !lw.empty() && lw.back().value == 0x7F;
      },
      milliseconds(1000)));
}

TEST(Lampd, ThreeTimeOutsThenResync) {
  // Writes 35 to 37 are the first three attempts of the first update after
  // the lamp test (channel 0).
  Lampd l(Env{{"LED_SIM_FAIL", "35-37=110"}});
  ASSERT_TRUE(l.start(0));
  ASSERT_TRUE(l.log.wait_for("Retries left: 0", milliseconds(5000)).has_value());
  auto msgs = l.log.messages();
  std::vector<std::string> timeouts;
  for (const auto &m : msgs) {
    if (m.find("LED I2C Write Timeout") != std::string::npos) timeouts.push_back(m);
  }
  ASSERT_EQ(timeouts.size(), 3u);
  EXPECT_EQ(timeouts[0], "LED I2C Write Timeout. Retries left: 2");
  EXPECT_EQ(timeouts[1], "LED I2C Write Timeout. Retries left: 1");
  EXPECT_EQ(timeouts[2], "LED I2C Write Timeout. Retries left: 0");
  ASSERT_TRUE(wait_until([&] { return l.writes().size() >= 37 + 8 + 9; }, milliseconds(2000)));
  auto w = l.writes();
  // The rest of that update, then the next one rewrites all nine channels.
  for (int i = 0; i < 8; i++) EXPECT_EQ(w[37 + i].reg, 0x24 + i);
  for (int i = 0; i < 9; i++) EXPECT_EQ(w[45 + i].reg, 0x23 + i) << "rewrite of channel " << i;
  EXPECT_EQ(w[45].value, 0);
  EXPECT_TRUE(l.proc->running());
}

TEST(Lampd, TwoTimeOutsThenSuccessNeedsNoResync) {
  Lampd l(Env{{"LED_SIM_FAIL", "35-36=110"}});
  ASSERT_TRUE(l.start(0));
  ASSERT_TRUE(l.log.wait_for("Retries left: 1", milliseconds(5000)).has_value());
  std::this_thread::sleep_for(milliseconds(300));
  auto w = l.writes();
  ASSERT_GE(w.size(), 45u);
  EXPECT_EQ(w[36].reg, 0x23);
  EXPECT_EQ(w[36].err, 0);
  EXPECT_EQ(w.size(), 45u) << "no rewrite after a write that went through";
  EXPECT_FALSE(l.log.wait_for("Retries left: 0", milliseconds(100)).has_value());
}

TEST(Lampd, WriteFailureIsLoggedAndRepaired) {
  Lampd l(Env{{"LED_SIM_FAIL", "35=5"}});
  ASSERT_TRUE(l.start(0));
  auto line = l.log.wait_for("LED I2C Write Failure", milliseconds(5000));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->message, "LED I2C Write Failure. ERRNO = 5");
  EXPECT_EQ(line->severity(), 3);
  ASSERT_TRUE(wait_until([&] { return l.writes().size() >= 35 + 8 + 9; }, milliseconds(2000)));
  EXPECT_EQ(l.writes()[43].reg, 0x23) << "next update rewrites from the cache";
}

TEST(Lampd, SigtermEndsWithZero) {
  Lampd l;
  ASSERT_TRUE(l.start(0));
  l.proc->signal(SIGTERM);
  EXPECT_EQ(l.proc->wait_exit(milliseconds(3000)), 0);
}

}  // namespace
