// vigild as a real process, on loopback, in real time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"

using namespace tsupport;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

std::string prog() { return built("linux/services/vigild/vigild"); }

// Stands in for the correction download's side of the health FIFO pair.
class FakeHealthService {
 public:
  FakeHealthService(const std::string &dir, int code) : code_(code) {
    req_ = dir + "/aurelis_dl.req";
    resp_ = dir + "/aurelis_dl.resp";
    mkfifo(req_.c_str(), 0660);
    mkfifo(resp_.c_str(), 0660);
    // On Linux, opening a FIFO for both reading and writing does not wait for a peer, and since
    // this end counts as a writer too, the reader sees no end of file between requests.
    fd_ = open(req_.c_str(), O_RDWR | O_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHealthService() {
    // The thread has to be gone before fd_ is closed; its 50 ms poll timeout bounds how long it
    // takes to notice the flag.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int asked() const { return asked_; }

 private:
  void serve() {
    std::string buf;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[256];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) continue;
      buf.append(chunk, size_t(n));
      size_t nl;
      // A read can bring several lines or part of one; complete lines are handled here and the
      // rest stays in buf for the next read.
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (line.rfind("HEALTH ", 0) != 0) continue;
        asked_++;
        // The text after "HEALTH " is echoed in front of the code, so with code 504 "HEALTH 12" is
        // answered by "12 504".
        std::string answer = line.substr(7) + " " + std::to_string(code_) + "\n";
        // Without a reader, a non-blocking open for writing fails at once, and the answer is
        // dropped instead of hanging the thread.
        int out = open(resp_.c_str(), O_WRONLY | O_NONBLOCK);
        if (out >= 0) {
          ssize_t w = write(out, answer.data(), answer.size());
          (void)w;
          close(out);
        }
      }
    }
  }
  std::string req_, resp_;
  int code_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> asked_{0};
  std::thread thread_;
};

// Fixture for the real process: `bus` binds the ports vigild connects to and plays the firmware,
// while `port` receives its log messages. start() is separate from the setup so that a test can
// prepare files and settings beforehand.
struct Vigild : ::testing::Test {
  ServiceSandbox box;
  JtxPeer bus{"@tcp://127.0.0.1:43030", "@tcp://127.0.0.1:43031"};
  JtxPeer port{"@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011"};
  std::unique_ptr<Process> proc;
  std::string glonass_setting;  // "" = the owner does not answer
  size_t served = 0;
  std::vector<std::pair<Clock::time_point, std::string>> warnings;

  void start(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> argv{prog()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc = std::make_unique<Process>(argv, box.options());
  }
  // Runs for `d`, as the firmware and the log port would: answers settings
  // requests, collects warnings, and calls `every` each 100 ms.
  void pump(milliseconds d, const std::function<void()> &every = {}) {
    auto end = Clock::now() + d;
    // `every` is due at once, and `next` moves on in fixed 100 ms steps, so a slow round is caught
    // up instead of shifting the schedule.
    auto next = Clock::now();
    while (Clock::now() < end) {
      if (every && Clock::now() >= next) {
        every();
        next += milliseconds(100);
      }
      for (const auto &f : bus.take(milliseconds(5))) {
        if (f.type == JTX_MSG_SETTINGS_READ_REQ && !glonass_setting.empty()) {
          bus.send(JTX_MSG_SETTINGS_VALUE, 0,
                   nul_fields({"acquisition", "glonass_acquisition_enabled", glonass_setting}));
        }
      }
      for (const auto &f : port.take(milliseconds(5))) {
        if (f.type == JTX_MSG_LOG && f.payload.size() >= 1 && f.payload[0] == 4) {
          warnings.emplace_back(Clock::now(), std::string(f.payload.begin() + 1, f.payload.end()));
        }
      }
    }
  }
  double seconds_since(Clock::time_point t0, size_t i) const {
    return std::chrono::duration<double>(warnings.at(i).first - t0).count();
  }
};

Bytes baseline_90km() {
  Bytes p(20, 0);
  jtx_put_s32(p.data() + JTX_BASELINE_X, 90000000);
  p[JTX_BASELINE_FLAGS] = 2;
  return p;
}

TEST_F(Vigild, BaselineWarningEveryTwoSeconds) {
  auto t0 = Clock::now();
  start();
  // Over-threshold baselines do not restart the 1000 ms timer, so however often they arrive, a
  // warning comes at every second one-second tick: at about 2 s and 4 s, both within the 4.5 s.
  pump(milliseconds(4500), [&] { bus.send(JTX_MSG_BASELINE, 0, baseline_90km()); });
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].second, "Baseline Distance Over Threshold: 90000.0000m");
  EXPECT_GT(seconds_since(t0, 0), 1.5);
  EXPECT_LT(seconds_since(t0, 0), 3.0);
  double gap = std::chrono::duration<double>(warnings[1].first - warnings[0].first).count();
  EXPECT_NEAR(gap, 2.0, 0.4);
  // Once they stop, the last one may still be reported once, then nothing.
  warnings.clear();
  pump(milliseconds(2500));
  EXPECT_LE(warnings.size(), 1u);
  warnings.clear();
  pump(milliseconds(2500));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Vigild, GlonassObservationWarningAfterElevenSeconds) {
  glonass_setting = "True";
  start();
  // Two zeroed records: code 0 is no GLONASS code, so they mark the reference station as seen
  // without restarting the window.
  Bytes gps_only(JTX_OBS_LEN(2), 0);
  std::optional<Clock::time_point> switched_on;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (warnings.empty() && Clock::now() < deadline) {
    // Short pumps let the log be checked about every 100 ms, which dates the switch-on closely
    // enough for the limits below.
    pump(milliseconds(100), [&] { bus.send(JTX_MSG_OBS, 0, gps_only); });
    if (!switched_on && box.log().wait_for("glo en: 1", milliseconds(0))) switched_on = Clock::now();
  }
  ASSERT_TRUE(switched_on);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].second,
            "Reference GLONASS Observations Timeout - no glonass observations received from base "
            "station within 10 sec window. Disable GLONASS acquisition to suppress this message.");
  double after = seconds_since(*switched_on, 0);
  // Passing the 10 s window takes eleven ticks, counted from the switch-on, which resets the
  // timer, and not from the start of the process.
  EXPECT_GT(after, 10.3);
  EXPECT_LT(after, 12.5);
  auto line = box.log().wait_for("GLONASS Health Monitor Setting Callback! glo en: 1");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->severity(), 7);
}

struct AurelisCase {
  const char *name;
  const char *enabled;  // contents of /var/run/aurelis_enabled, nullptr: no file
  int code;
  bool warns;
  bool asks;
};

// gtest picks this overload up and prints the case's name instead of its raw bytes.
void PrintTo(const AurelisCase &c, std::ostream *os) { *os << c.name; }

struct VigildAurelis : Vigild, ::testing::WithParamInterface<AurelisCase> {};

TEST_P(VigildAurelis, HealthQueryWithoutPositionFix) {
  const auto &c = GetParam();
  if (c.enabled != nullptr) write_file(box.var_run() + "/aurelis_enabled", c.enabled);
  FakeHealthService service(box.var_run(), c.code);
  auto t0 = Clock::now();
  start();
  Bytes no_fix(34, 0);
  // 13 s holds one pass of the 10 s threshold, on the eleventh tick; the next would come at about
  // 22 s, hence exactly one warning.
  pump(milliseconds(13000), [&] { bus.send(JTX_MSG_POS_522, 0, no_fix); });
  if (c.warns) {
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_EQ(warnings[0].second,
              "Aurelis Correction Service - the service cannot function without position fix");
    EXPECT_GT(seconds_since(t0, 0), 10.5);
  } else {
    EXPECT_TRUE(warnings.empty()) << c.name;
  }
  // Tells the silent cases apart: with status 200 the service is asked and no warning follows,
  // while with the switch off or its file missing it is not asked.
  EXPECT_EQ(service.asked() > 0, c.asks) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VigildAurelis,
    ::testing::Values(AurelisCase{"status 504", "1\n", 504, true, true},
                      AurelisCase{"status 404", "1", 404, true, true},
                      AurelisCase{"status 200", "1", 200, false, true},
                      AurelisCase{"switched off", "0", 504, false, false},
                      AurelisCase{"no switch file", nullptr, 504, false, false}),
    [](const auto &info) {
      std::string n = info.param.name;
      // gtest allows just letters, digits and underscores in these names, so "status 504" becomes
      // "status_504".
      for (auto &ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(Vigild, PositionFixSilencesTheQuery) {
  write_file(box.var_run() + "/aurelis_enabled", "1");
  FakeHealthService service(box.var_run(), 504);
  start();
  Bytes fix(34, 0);
  fix[JTX_POS_522_FLAGS] = 1;
  // Longer than the eleven ticks after which the same setup without a fix sends its query.
  pump(milliseconds(12500), [&] { bus.send(JTX_MSG_POS_522, 0, fix); });
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(service.asked(), 0);
}

TEST_F(Vigild, DebugLinesAndShutdown) {
  start({"--debug", "ignored-word"});
  // Long enough for the first one-second tick, whose debug line is looked for below.
  pump(milliseconds(1500));
  EXPECT_TRUE(box.log().wait_for("Running..."));
  EXPECT_TRUE(box.log().wait_for("Health Monitor Timer Callback!"));
  proc->signal(SIGTERM);
  EXPECT_EQ(proc->wait_exit(), 0);
  auto down = box.log().wait_for("Shutdown...");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->severity(), 7);
  EXPECT_EQ(down->ident, "vigild");
  std::vector<std::string> order;
  // Other log lines may lie in between; just the order of these three counts.
  for (const auto &m : box.log().messages()) {
    if (m == "Startup..." || m == "Running..." || m == "Shutdown...") order.push_back(m);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Startup...", "Running...", "Shutdown..."}));
}

TEST(VigildCommandLine, BadOptionEndsWithUsage) {
  ServiceSandbox box;
  auto r = run({prog(), "--verbose"}, box.options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Invalid option\nUsage: " + prog() + "\n\nOptions\n\t--debug   Enable debug log output\n");
}

}  // namespace
