#include <gtest/gtest.h>

#include <string>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

struct Sent {
  int status;
  std::string err;
  std::vector<JtxFrame> frames;
};

// Runs logsender on `input` and collects what it publishes until it ends.
Sent send_lines(JtxPeer &port, const std::string &input, const std::vector<std::string> &options,
                const ServiceSandbox &box) {
  port.take();
  TempDir t;
  write_file(t.file("in"), input);
  RunOptions o = box.options();
  o.stdin_file = t.file("in");
  std::vector<std::string> argv{built("linux/services/logsender/logsender")};
  argv.insert(argv.end(), options.begin(), options.end());
  Process p(argv, o);
  // Keep the subscriber polling from the start, as a live one is.
  std::optional<int> status;
  port.wait_for(
      [&](const auto &) {
        status = p.wait_exit(milliseconds(0));
        return status.has_value();
      },
      milliseconds(10000));
  Sent s{status.value_or(-999), p.err(), {}};
  s.frames = port.take(milliseconds(200));
  return s;
}

std::string text_of(const JtxFrame &f) { return std::string(f.payload.begin() + 1, f.payload.end()); }

TEST(Logsender, OneMessagePerLinePiece) {
  ServiceSandbox box;
  JtxPeer port("@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011");
  std::string l253(253, 'a');
  auto s = send_lines(port, "first\n\n" + l253 + "\n" + std::string("cut\0here\n", 9) + "last", {"--warn"}, box);
  ASSERT_EQ(s.status, 0) << s.err;
  std::vector<std::string> texts;
  for (const auto &f : s.frames) {
    EXPECT_EQ(f.type, JTX_MSG_LOG);
    EXPECT_EQ(f.sender, 66);
    ASSERT_FALSE(f.payload.empty());
    EXPECT_EQ(f.payload[0], 4);
    texts.push_back(text_of(f));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first\n", "\n", l253, "\n", "cut", "last"}));
  EXPECT_EQ(s.frames[1].payload.size(), 2u) << "an empty line: level and newline";
  EXPECT_NE(s.err.find("error opening /cfg/jtx_sender_id"), std::string::npos);
}

TEST(Logsender, LevelOptions) {
  ServiceSandbox box;
  struct Case {
    std::vector<std::string> options;
    int level;
  } cases[] = {
      {{"--emerg"}, 0}, {{"--alert"}, 1},  {{"--crit"}, 2},          {{"--error"}, 3},
      {{"--warn"}, 4},  {{"--notice"}, 5}, {{"--info"}, 6},          {{"--debug"}, 7},
      {{}, 6},          {{"--debug", "--crit"}, 2}, {{"--not"}, 5},  // unambiguous prefix
  };
  JtxPeer port("@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011");
  for (const auto &c : cases) {
    auto s = send_lines(port, "x\n", c.options, box);
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].payload[0], c.level) << (c.options.empty() ? "none" : c.options[0]);
  }
}

TEST(Logsender, BadOptionEndsWith255AndSendsNothing) {
  ServiceSandbox box;
  JtxPeer port("@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011");
  auto s = send_lines(port, "x\n", {"--loud"}, box);
  EXPECT_EQ(s.status, 255);
  EXPECT_NE(s.err.find("Invalid argument\n"), std::string::npos);
  EXPECT_TRUE(s.frames.empty());
}

TEST(Logsender, SenderIdFile) {
  struct Case {
    std::string contents;
    int id;
    const char *err;
  } cases[] = {
      {"1234\n", 1234, nullptr},
      {"  77 trailing", 77, nullptr},
      {"no digits\n", 0, nullptr},
      {"70000\n", 4464, nullptr},
      {"", 66, "error reading /cfg/jtx_sender_id"},
  };
  JtxPeer port("@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011");
  for (const auto &c : cases) {
    ServiceSandbox box;
    write_file(box.cfg() + "/jtx_sender_id", c.contents);
    auto s = send_lines(port, "x\n", {}, box);
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.frames.size(), 1u) << c.contents;
    EXPECT_EQ(s.frames[0].sender, c.id) << c.contents;
    if (c.err) {
      EXPECT_NE(s.err.find(c.err), std::string::npos) << s.err;
    }
  }
}

}  // namespace
