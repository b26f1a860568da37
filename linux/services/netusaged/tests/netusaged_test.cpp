/*
 * Runs the real netusaged binary against a peer that binds the two ports it connects to, and
 * checks the messages and log lines that come out. The fixture adds test interfaces before the
 * process starts, waits across the 30 s timer, stops the process with SIGTERM and hands back the
 * frames. Six entries must leave as one message, seven must end in a log line, none must stay
 * silent, and a bad option must exit with the usage text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

std::string prog() { return built("linux/services/netusaged/netusaged"); }

struct Netusaged : ::testing::Test {
  ServiceSandbox box;
  JtxPeer bus{"@tcp://127.0.0.1:43060", "@tcp://127.0.0.1:43061"};

  // Runs the service past its first report (30 s) and returns what it sent.
  std::vector<JtxFrame> first_reports(int interfaces, const std::vector<std::string> &args = {}) {
    if (interfaces > 0 && !add_test_interfaces("nu", interfaces)) {
      ADD_FAILURE() << "cannot create test interfaces";
      return {};
    }
    std::vector<std::string> argv{prog()};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv, box.options());
    auto frames = bus.take(milliseconds(29000));
    EXPECT_TRUE(frames.empty()) << "nothing before 30 s";
    // The 29 s spent above plus up to 3.5 s here cross the first report but stop well short of the
    // second at 60 s.
    bus.wait_for([](const auto &f) { return !f.empty(); }, milliseconds(3500));
    frames = bus.take();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0);
    return frames;
  }
};

TEST_F(Netusaged, SixEntriesLeaveAsOneMessage) {
  auto frames = first_reports(6, {"--interface", "eth0"});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, JTX_MSG_NETWORK_USAGE);
  ASSERT_EQ(frames[0].payload.size(), 240u);
  for (int i = 0; i < 6; i++) {
    // Entries lie 40 bytes apart, and the name is read as a C string from the start of its entry.
    const char *name = reinterpret_cast<const char *>(frames[0].payload.data() + 40 * i);
    EXPECT_EQ(std::string(name), "nu" + std::to_string(i));
  }
}

TEST_F(Netusaged, SevenEntriesOnlyLog) {
  auto frames = first_reports(7);
  EXPECT_TRUE(frames.empty());
  auto line = box.log().wait_for("Network usage structs surpassing JTX frame size");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->severity(), 3);
  EXPECT_EQ(line->ident, "netusaged");
}

TEST_F(Netusaged, NoEntriesSendAndLogNothing) {
  EXPECT_TRUE(first_reports(0).empty());
  EXPECT_TRUE(box.log().lines().empty());
}

TEST(NetusagedCommandLine, BadOptionEndsWithUsage) {
  ServiceSandbox box;
  for (auto opt : {"--bogus", "-i"}) {
    auto r = run({prog(), opt, "x"}, box.options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Invalid option\nUsage: " + prog() + "\n\nMain options\n");
  }
  auto line = box.log().wait_for("invalid arguments");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->severity(), 3);
}

}  // namespace
