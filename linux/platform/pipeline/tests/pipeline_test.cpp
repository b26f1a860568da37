// The corrections path end to end: the real programs, started by the run
// script, on a private loopback (this test runs in its own network
// namespace) and in a private mount namespace.
#include <dirent.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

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

// Processes still in the script's process group.
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid > 0 && getpgid(pid) == pgid) out.push_back(pid);
  }
  if (d != nullptr) closedir(d);
  return out;
}

bool have(const char *program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct PipelineRun {
  TempDir dir;
  std::string report = dir.sub("report");
  std::unique_ptr<Process> proc;
  explicit PipelineRun(std::vector<std::string> extra) {
    std::vector<std::string> argv = {source("linux/platform/pipeline/corrections_path"), "--build",
                                     binary_dir(), "--report", report, "--interval", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc = std::make_unique<Process>(argv);
  }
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

  EXPECT_TRUE(wait_until([&] { return group_members(r.proc->pid()).empty(); }, seconds(2)))
      << "processes left behind";
}

TEST_F(Pipeline, CtrlCStopsEverything) {
  PipelineRun r({"--duration", "60"});
  ASSERT_TRUE(r.proc->wait_output("frames", seconds(20))) << r.proc->out() << r.proc->err();
  kill(-r.proc->pid(), SIGINT);  // as the terminal does
  auto status = r.proc->wait_exit(seconds(15));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(r.proc->out().find("== report =="), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return group_members(r.proc->pid()).empty(); }, seconds(2)))
      << "processes left behind";
}

}  // namespace
