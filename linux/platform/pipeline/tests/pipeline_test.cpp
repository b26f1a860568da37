// The corrections path end to end: the real programs, started by the run
// script, on a private loopback (this test runs in its own network
// namespace) and in a private mount namespace.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cutter.h"
#include "tsupport/tsupport.h"

using namespace tsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::map<std::string, std::string> read_info(const std::string &path) {
  std::map<std::string, std::string> kv;
  std::istringstream in(read_file(path));
  std::string k, v;
  while (in >> k >> v) kv[k] = v;
  return kv;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Processes still in the script's process group (with getsid: in the
// session of that id).
std::vector<pid_t> group_members(pid_t pgid, pid_t (*of)(pid_t) = getpgid) {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid > 0 && of(pid) == pgid) out.push_back(pid);
  }
  if (d != nullptr) closedir(d);
  return out;
}

// A child of `parent`, 0 when there is none.
pid_t child_of(pid_t parent) {
  DIR *d = opendir("/proc");
  pid_t found = 0;
  while (dirent *e = d != nullptr && found == 0 ? readdir(d) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) found = pid;
  }
  if (d != nullptr) closedir(d);
  return found;
}

// The first match of `pattern` in `text`, with its groups; empty when none.
std::smatch find(const std::string &text, const std::string &pattern) {
  std::smatch m;
  std::regex_search(text, m, std::regex(pattern));
  return m;
}

const std::string kGlonassObsWarning =
    "Reference GLONASS Observations Timeout - no glonass observations received from base station "
    "within 10 sec window.";

bool have(const char *program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The run keeps its directory under `tmp`, so that a run killed before its
// clean-up (as a failing test does) leaves nothing outside the test's own.
struct PipelineRun {
  TempDir dir;
  std::string report = dir.sub("report");
  std::string tmp = dir.sub("tmp");
  std::unique_ptr<Process> proc;
  // On a terminal: through script(1), which gives the run a pty in a session
  // of its own.
  explicit PipelineRun(std::vector<std::string> extra, bool terminal = false) {
    std::vector<std::string> argv = {source("linux/platform/pipeline/corrections_path"), "--build",
                                     binary_dir(), "--report", report, "--interval", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (terminal) {
      std::string command;
      for (const auto &a : argv) command += "'" + a + "' ";
      argv = {"script", "-q", "-e", "-c", command, "/dev/null"};
    }
    RunOptions opts;
    opts.env["TMPDIR"] = tmp;
    proc = std::make_unique<Process>(argv, opts);
  }
  bool tmp_empty() const { return std::filesystem::is_empty(tmp); }
};

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("str2str")) GTEST_SKIP() << "str2str (rtklib) is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "the corrections path needs root for its mount namespace";
  }
};

TEST_F(Pipeline, SampleArrivesWholeAtTheMonitor) {
  auto info = read_info(built("linux/platform/pipeline/sample.info"));
  ASSERT_FALSE(info.empty());
  // 180 epochs at 15 times real time take 12 s.
  PipelineRun r({"--duration", "20", "--speed", "15"});
  auto status = r.proc->wait_exit(seconds(60));
  ASSERT_TRUE(status.has_value()) << "still running after 60 s";
  EXPECT_EQ(*status, 0) << r.proc->err();
  std::string out = r.proc->out();

  // Every epoch of the sample came through as observation messages, whole.
  unsigned week = std::stoul(info["week"]), first = std::stoul(info["start_tow_ms"]);
  int epochs = std::stoi(info["epochs"]);
  size_t sats = std::stoul(info["gps_satellites"]) + std::stoul(info["glonass_satellites"]);
  std::set<std::pair<unsigned, unsigned>> seen;
  for (const auto &l : lines_of(read_file(r.report + "/epochs"))) {
    std::istringstream in(l);
    unsigned wn, tow, n, signals;
    ASSERT_TRUE(in >> wn >> tow >> n >> signals) << l;
    EXPECT_EQ(n, sats) << l;
    EXPECT_EQ(signals, 2 * sats) << l;
    seen.insert({wn, tow});
  }
  for (int i = 0; i < epochs; i++) {
    EXPECT_TRUE(seen.count({week, first + 1000u * unsigned(i)})) << "epoch " << i << " missing";
  }
  EXPECT_EQ(seen.size(), size_t(epochs));

  // The base position is the sample's, from sender 0xF000 | station.
  char want[160];
  std::snprintf(want, sizeof want, "base position (sender 0x%04X): x %s y %s z %s m",
                unsigned(0xF000u | std::stoul(info["station"])), info["x"].c_str(), info["y"].c_str(),
                info["z"].c_str());
  EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  EXPECT_NE(out.find("corrections path up"), std::string::npos) << "logsender's line reached the stream";

  // /var/run/nmea_GGA holds the last GGA sent; the caster saw the uploads.
  auto sent = lines_of(read_file(r.report + "/gga_sent"));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(read_file(r.report + "/nmea_GGA"), sent.back() + "\r\n");
  auto at_caster = lines_of(read_file(r.report + "/caster_received"));
  ASSERT_GE(at_caster.size(), 3u) << "GGA sentences uploaded to the caster";
  std::set<std::string> sent_set(sent.begin(), sent.end());
  for (const auto &g : at_caster) EXPECT_TRUE(sent_set.count(g)) << g;
  // ... and the report says so, with the loop's three ends.
  auto uploads = find(out, "GGA uploads at the caster: ([0-9]+), last (\\S+)");
  ASSERT_FALSE(uploads.empty()) << out;
  EXPECT_EQ(std::stoul(uploads[1]), at_caster.size());
  EXPECT_EQ(uploads[2].str(), at_caster.back());
  EXPECT_NE(out.find("GGA loop: " + std::to_string(sent.size()) + " sentences sent up the NMEA pair"),
            std::string::npos) << out;
  EXPECT_NE(out.find("/var/run/nmea_GGA: " + sent.back()), std::string::npos) << out;

  // Every epoch's age was measured, from the replay's hand-over to the last
  // observation message, and none was lost; on loopback it stays far below
  // a second even at 15 times real time.
  auto age = find(out, "correction age .*: ([0-9]+) of ([0-9]+) epochs measured, median ([0-9.]+) ms, "
                       "max ([0-9.]+) ms; ([0-9]+) missing");
  ASSERT_FALSE(age.empty()) << out;
  EXPECT_EQ(std::stoi(age[1]), epochs);
  EXPECT_EQ(std::stoi(age[2]), epochs);
  EXPECT_LT(std::stod(age[4]), 2000.0);
  EXPECT_LE(std::stod(age[3]), std::stod(age[4]));
  EXPECT_EQ(age[5].str(), "0");

  // vigild's read of the GLONASS acquisition setting was answered, so it
  // stopped asking (it asks again every 2 s while there is no answer).
  auto reads = find(out, "type 0x0510 settings read +([0-9]+) messages");
  ASSERT_FALSE(reads.empty()) << out;
  EXPECT_LE(std::stoi(reads[1]), 5);
  EXPECT_NE(out.find("GLONASS acquisition on"), std::string::npos) << out;

  // Each converted observation and biases message was passed on once with
  // sender id 0, and only the originals were counted: the copies that came
  // back were neither counted nor passed on again.
  auto obs = find(out, "type 0x004A observation +([0-9]+) messages");
  auto biases = find(out, "type 0x0075 GLONASS biases +([0-9]+) messages");
  auto passed = find(out, "passed on with sender id 0: ([0-9]+) observation, ([0-9]+) GLONASS biases");
  ASSERT_FALSE(obs.empty() || biases.empty() || passed.empty()) << out;
  EXPECT_EQ(passed[1].str(), obs[1].str());
  EXPECT_EQ(passed[2].str(), biases[1].str());

  EXPECT_TRUE(wait_until([&] { return group_members(r.proc->pid()).empty(); }, seconds(2)))
      << "processes left behind";
}

// On a terminal the run is one screen redrawn in place each second, with the
// GGA round trip, the correction age and the warnings; piped, one line a
// second with the same figures; the report follows either way.
TEST_F(Pipeline, OneScreenOnATerminalOneLineASecondPiped) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "piped");
    PipelineRun r({"--duration", "8", "--speed", "5"}, terminal);
    // On a terminal the run is in the session of script's child.
    pid_t session = 0;
    if (terminal) {
      ASSERT_TRUE(wait_until([&] { return (session = child_of(r.proc->pid())) != 0; }, seconds(5)));
    }
    auto status = r.proc->wait_exit(seconds(40));
    ASSERT_TRUE(status.has_value()) << "still running after 40 s";
    EXPECT_EQ(*status, 0) << r.proc->err();
    std::string out = r.proc->out();
    size_t report = out.find("== report ==");
    ASSERT_NE(report, std::string::npos) << out;
    std::string seconds_shown = out.substr(0, report);
    std::regex summary("\\[ *[0-9.]+ s\\] frames [0-9]+, epochs [0-9]+ \\([0-9]+ satellites\\), age [0-9.]+ ms, "
                       "GGA sent [0-9]+, caster uploads [0-9]+, warnings [0-9]+");
    auto lines = std::distance(std::sregex_iterator(seconds_shown.begin(), seconds_shown.end(), summary),
                               std::sregex_iterator());
    size_t redraws = 0;
    for (size_t at = 0; (at = seconds_shown.find("\033[H", at)) != std::string::npos; at++) redraws++;
    if (terminal) {
      EXPECT_GE(redraws, 5u) << out;
      EXPECT_EQ(lines, 0) << out;
      for (const char *row : {"GGA loop   [0-9]+ sent up the NMEA pair; caster: uploads received [1-9]",
                              "  nmea_GGA \\$GPGGA,", "  caster   \\$GPGGA,",
                              "age        latest [0-9.]+ ms, median [0-9.]+ ms, max [0-9.]+ ms; [0-9]+ epochs, 0 missing",
                              "warnings   [0-9]+", "log lines  [0-9]+"}) {
        EXPECT_FALSE(find(seconds_shown, row).empty()) << row << "\n" << out;
      }
    } else {
      EXPECT_EQ(seconds_shown.find('\033'), std::string::npos) << out;
      EXPECT_GE(lines, 5) << out;
      EXPECT_FALSE(find(seconds_shown, "caster uploads [1-9]").empty()) << out;
    }
    EXPECT_TRUE(wait_until(
        [&] { return terminal ? group_members(session, getsid).empty() : group_members(r.proc->pid()).empty(); },
        seconds(2)))
        << "processes left behind";
  }
}

// The member of the script's process group running `program`, and its
// command line's words; 0 when there is none.
pid_t member_running(pid_t pgid, const std::string &program, std::vector<std::string> *words) {
  for (pid_t pid : group_members(pgid)) {
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(program + '\0') == std::string::npos) continue;
    std::istringstream in(cmdline);
    for (std::string w; std::getline(in, w, '\0');) words->push_back(w);
    return pid;
  }
  return 0;
}

// However the run ends, it ends whole: every process and the run's
// directory (logs, FIFO) go, and the exit status says how it ended.
struct EndCase {
  const char *name;
  int exit_status;
  bool report;
  const char *error;  // on standard error
};

TEST_F(Pipeline, EndsWholeHoweverItEnds) {
  const EndCase cases[] = {
      {"Ctrl-C", 130, true, ""},  // the terminal signals the whole group
      {"SIGTERM", 143, true, ""},
      {"monitor killed", 1, false, "jtx_monitor ended"},
  };
  for (const EndCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRun r({"--duration", "60"});
    ASSERT_TRUE(r.proc->wait_output("frames", seconds(20))) << r.proc->out() << r.proc->err();
    std::vector<std::string> words;
    pid_t monitor = member_running(r.proc->pid(), "jtx_monitor", &words);
    ASSERT_NE(monitor, 0);
    auto epochs = std::find(words.begin(), words.end(), "--epochs");
    ASSERT_TRUE(epochs != words.end() && epochs + 1 != words.end());
    std::string run_dir = epochs[1].substr(0, epochs[1].rfind("/logs/"));
    ASSERT_EQ(access(run_dir.c_str(), F_OK), 0) << run_dir;
    if (std::string(c.name) == "Ctrl-C") kill(-r.proc->pid(), SIGINT);
    if (std::string(c.name) == "SIGTERM") kill(r.proc->pid(), SIGTERM);
    if (std::string(c.name) == "monitor killed") kill(monitor, SIGKILL);
    auto status = r.proc->wait_exit(seconds(15));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.exit_status) << r.proc->err();
    EXPECT_EQ(r.proc->out().find("== report ==") != std::string::npos, c.report) << r.proc->out();
    EXPECT_NE(r.proc->err().find(c.error), std::string::npos) << r.proc->err();
    EXPECT_TRUE(wait_until([&] { return group_members(r.proc->pid()).empty(); }, seconds(2)))
        << "processes left behind";
    EXPECT_NE(access(run_dir.c_str(), F_OK), 0) << run_dir << " left behind";
  }
}

// A port of the path already taken on loopback: the program that cannot
// bind it is named with its own error, and nothing is left behind.
struct TakenPortCase {
  uint16_t port;
  const char *program, *its_error;
};
void PrintTo(const TakenPortCase &c, std::ostream *os) { *os << "port " << c.port; }

class PortTaken : public Pipeline, public ::testing::WithParamInterface<TakenPortCase> {};

TEST_P(PortTaken, TheProgramThatEndedIsNamed) {
  const TakenPortCase &c = GetParam();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(c.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << c.port;
  ASSERT_EQ(listen(fd, 4), 0);
  PipelineRun r({"--duration", "20"});
  auto status = r.proc->wait_exit(seconds(30));
  close(fd);
  ASSERT_TRUE(status.has_value()) << "still running with port " << c.port << " taken";
  EXPECT_EQ(*status, 1);
  std::string err = r.proc->err();
  EXPECT_NE(err.find(std::string("corrections_path: ") + c.program + " ended"), std::string::npos) << err;
  EXPECT_NE(err.find(c.its_error), std::string::npos) << err;
  EXPECT_TRUE(wait_until([&] { return group_members(r.proc->pid()).empty(); }, seconds(2)))
      << "processes left behind";
}

// A run that fails before it starts anything removes its directory too.
TEST_F(Pipeline, ARecordingThatIsMissingLeavesNothing) {
  PipelineRun r({"--file", "/nonexistent/recording.rtcm3"});
  auto status = r.proc->wait_exit(seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(r.proc->err().find("no such recording: /nonexistent/recording.rtcm3"), std::string::npos)
      << r.proc->err();
  EXPECT_TRUE(r.tmp_empty()) << "the run's directory left behind";
}

INSTANTIATE_TEST_SUITE_P(Ports, PortTaken,
                         ::testing::Values(TakenPortCase{43030, "msgswitch", "zsock_new_pub() error"},
                                           TakenPortCase{42101, "str2str", "stream server start error"}),
                         [](const auto &info) { return info.param.program; });

// A GPS-only recording, made from the GPS + GLONASS one by dropping its
// GLONASS observation messages (1012).
std::string gps_only_recording(const TempDir &dir) {
  std::string in = read_file(shared_data("testglo.rtcm3")), out;
  xlate::Rtcm3Cutter cutter;
  cutter.feed(reinterpret_cast<const uint8_t *>(in.data()), in.size(), [&](const uint8_t *f, size_t n) {
    unsigned type = (unsigned(f[3]) << 4) | (f[4] >> 4);
    if (type != 1012) out.append(reinterpret_cast<const char *>(f), n);
  });
  std::string path = dir.file("gps_only.rtcm3");
  write_file(path, out);
  return path;
}

// With the reference station's data passed on with sender id 0 and the
// GLONASS acquisition setting answered, vigild watches the station: a
// station without GLONASS observations gets its warning after 11 s when
// acquisition is on, and none when it is off.
struct GlonassCase {
  const char *acquisition;
  bool warning;
};
void PrintTo(const GlonassCase &c, std::ostream *os) { *os << "acquisition " << c.acquisition; }

class GpsOnlyStation : public Pipeline, public ::testing::WithParamInterface<GlonassCase> {};

TEST_P(GpsOnlyStation, VigildWarnsWhenGlonassAcquisitionIsOn) {
  if (access(shared_data("testglo.rtcm3").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "recording testglo.rtcm3 not in the shared data folder";
  }
  const GlonassCase &c = GetParam();
  TempDir data;
  PipelineRun r({"--duration", "16", "--speed", "5", "--file", gps_only_recording(data), "--week", "1562",
                 "--tow", "514800", "--leap-seconds", "15", "--glonass-acquisition", c.acquisition});
  auto status = r.proc->wait_exit(seconds(60));
  ASSERT_TRUE(status.has_value()) << "still running after 60 s";
  EXPECT_EQ(*status, 0) << r.proc->err();
  std::string out = r.proc->out();
  EXPECT_NE(out.find(std::string("GLONASS acquisition ") + c.acquisition), std::string::npos) << out;
  auto passed = find(out, "passed on with sender id 0: ([0-9]+) observation");
  ASSERT_FALSE(passed.empty()) << out;
  EXPECT_GT(std::stoi(passed[1]), 0);
  EXPECT_EQ(out.find("[4] " + kGlonassObsWarning) != std::string::npos, c.warning) << out;
  // The report lists each warning with how often it came.
  size_t report = out.find("== report ==");
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_EQ(out.find(" x [4] " + kGlonassObsWarning, report) != std::string::npos, c.warning) << out;
  EXPECT_TRUE(wait_until([&] { return group_members(r.proc->pid()).empty(); }, seconds(2)))
      << "processes left behind";
}

INSTANTIATE_TEST_SUITE_P(Acquisition, GpsOnlyStation,
                         ::testing::Values(GlonassCase{"on", true}, GlonassCase{"off", false}),
                         [](const auto &info) { return std::string(info.param.acquisition); });

}  // namespace
