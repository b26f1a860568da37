#include <gtest/gtest.h>

#include <string>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"
#include "varda.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

std::string probe() { return built("linux/platform/libvarda/varda_probe"); }

TEST(Logging, SystemLogLineCarriesIdentityAndPriority) {
  LogCapture log;
  for (int prio : {3, 4, 6, 7}) {
    auto r = run({probe(), "log", std::to_string(prio), "line at " + std::to_string(prio)},
                 {.devlog = log.socket_path()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto line = log.wait_for("line at " + std::to_string(prio));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->severity(), prio);
    EXPECT_EQ(line->ident, "varda_probe");
    EXPECT_EQ(line->message, "line at " + std::to_string(prio));
  }
}

// The probe sends one line right after start and exits right after: the
// line must neither be lost to the connection being made nor to the exit.
TEST(Logging, JtxLogLineOnTheLogPort) {
  JtxPeer peer("@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011");
  LogCapture log;
  std::string longtext(300, 'x');
  longtext[0] = 'L';
  struct Case {
    int level;
    std::string text;
    uint8_t want_level;
    std::string want_text;
  } cases[] = {
      {4, "Baseline over threshold", 4, "Baseline over threshold"},
      {3, "", 3, ""},
      {0, longtext, 0, longtext.substr(0, JTX_LOG_MAX_TEXT)},
      {9, "clamped", 7, "clamped"},
  };
  for (const auto &c : cases) {
    peer.clear();
    // The peer is kept polling while the probe runs, as a live subscriber is.
    Process p({probe(), "jtxlog", std::to_string(c.level), c.text}, {.devlog = log.socket_path()});
    ASSERT_TRUE(peer.wait_for([](const auto &f) { return !f.empty(); }, milliseconds(3000)))
        << c.text;
    ASSERT_EQ(p.wait_exit(), 0) << p.err();
    auto frames = peer.frames_of(JTX_MSG_LOG);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sender, VARDA_SENDER_ID);
    ASSERT_GE(frames[0].payload.size(), 1u);
    EXPECT_EQ(frames[0].payload[0], c.want_level);
    EXPECT_EQ(std::string(frames[0].payload.begin() + 1, frames[0].payload.end()), c.want_text);
  }
  // The same line also goes to the system log.
  auto line = log.wait_for("Baseline over threshold");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->severity(), 4);
}

}  // namespace
