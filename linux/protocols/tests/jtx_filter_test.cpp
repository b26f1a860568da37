// The JTX filter of proto_jtx and its rules file. Files that read cleanly are
// tested in this process; every case that makes the filter log runs in
// filter_probe inside a private mount namespace with /dev/log captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "plugin_util.h"
#include "tsupport/tsupport.h"

using plugtest::Bytes;

namespace {

const plugtest::Plugin &P() { return plugtest::proto_jtx(); }

Bytes frame_of(uint16_t type, size_t len = 8) {
  if (len >= 8) return tsupport::jtx_frame_bytes(type, 1, Bytes(len - 8, 0x11));
  Bytes f(len < 3 ? 3 : len, 0);
  f[0] = 0x55;
  f[1] = uint8_t(type);
  f[2] = uint8_t(type >> 8);
  f.resize(len);
  return f;
}

struct Filter {
  explicit Filter(const std::string &path) : h(P().filter_create(path.c_str())) {}
  ~Filter() { P().filter_destroy(&h); }
  int pass(uint16_t type, size_t len = 8) {
    Bytes f = frame_of(type, len);
    return P().filter_process(h, f.data(), uint32_t(len));
  }
  // Results of a run of frames, as a string of 0 (out) and 1 (withheld).
  std::string run(const std::vector<uint16_t> &types) {
    std::string s;
    for (auto t : types) s += char('0' + pass(t));
    return s;
  }
  void *h;
};

std::string many_rules(int n) {
  std::ostringstream s;
  for (int i = 0; i < n; i++) s << std::hex << "0x" << i << " 1\n";
  return s.str();
}

std::vector<uint16_t> repeat(uint16_t t, int n) { return std::vector<uint16_t>(size_t(n), t); }

struct RulesCase {
  const char *label;
  std::string rules;
  std::vector<uint16_t> types;
  std::string results;
};

const std::vector<RulesCase> &rules_cases() {
  static const std::vector<RulesCase> cases = {
      {"divisor_one_passes_its_type_only", "0x0042 1\n", {0x42, 0x43, 0x42, 0x4200, 0x42}, "01010"},
      {"hex_without_prefix_one_in_ten", "42 a\n", repeat(0x42, 20), "11111111101111111110"},
      {"divisor_keeps_low_8_bits", "42 100\n", repeat(0x42, 4), "1111"},
      {"divisor_zero_withholds", "42 0\n43 1\n", {0x42, 0x43, 0x42}, "101"},
      {"type_keeps_low_16_bits", "10042 1\n", {0x42, 0x0001}, "01"},
      {"first_rule_of_a_type_counts", "42 2\n42 1\n", repeat(0x42, 5), "10101"},
      {"each_type_its_own_counter", "42 2\n43 2\n", {0x42, 0x43, 0x43, 0x42, 0x42}, "11001"},
      {"white_space_and_trailing_text", "  \t42   1 and some words\n", {0x42, 0x43}, "01"},
      {"last_line_without_newline", "43 1\n42 1", {0x42, 0x43, 0x44}, "001"},
      {"empty_file_passes_everything", "", {0x42, 0x0, 0xFFFF}, "000"},
      {"three_hundred_rules", many_rules(300), {0x0, 0xFF, 0x100, 0x12B, 0x12C, 0x200}, "000011"},
  };
  return cases;
}

void PrintTo(const RulesCase &c, std::ostream *os) { *os << c.label; }

class FilterRules : public testing::TestWithParam<RulesCase> {};

TEST_P(FilterRules, Decisions) {
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("rules"), GetParam().rules);
  Filter f(dir.file("rules"));
  EXPECT_EQ(f.run(GetParam().types), GetParam().results);
}

INSTANTIATE_TEST_SUITE_P(All, FilterRules, testing::ValuesIn(rules_cases()),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(JtxFilter, ShortFramesWithheldOnlyWhileThereAreRules) {
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("rules"), "42 1\n");
  Filter f(dir.file("rules"));
  EXPECT_EQ(f.pass(0x42, 5), 1);
  EXPECT_EQ(f.pass(0x42, 3), 1);
  EXPECT_EQ(f.pass(0x42, 6), 0);
  tsupport::write_file(dir.file("rules"), "");
  EXPECT_EQ(f.pass(0x42, 5), 0);
  EXPECT_EQ(f.pass(0x42, 0), 0);
}

// Changes of the file while frames flow: the frame after each change is
// judged by the new rules, with every counter back at 0. A file replaced by
// rename (as sed -i and editors do) keeps being followed, through later
// replacements and rewrites in place alike; so does one moved away and then
// written anew under its name (as Emacs keeps its backup).
enum class Change { in_place, renamed_over, sed_in_place, moved_away };

struct RewriteStep {
  Change how;
  std::string text;  // the new rules, or sed's script
  std::vector<uint16_t> types;
  std::string results;
};

struct RewriteCase {
  const char *label;
  std::string rules;  // the file when the filter is made
  std::vector<uint16_t> types;
  std::string results;
  std::vector<RewriteStep> steps;
};

void change_file(const std::string &path, const RewriteStep &step) {
  switch (step.how) {
    case Change::in_place:
      tsupport::write_file(path, step.text);
      break;
    case Change::renamed_over:
      tsupport::write_file(path + ".new", step.text);
      ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
      break;
    case Change::moved_away:
      ASSERT_EQ(std::rename(path.c_str(), (path + "~").c_str()), 0);
      tsupport::write_file(path, step.text);
      break;
    case Change::sed_in_place: {
      auto r = tsupport::run({"sed", "-i", "-e", step.text, path});
      ASSERT_EQ(r.status, 0) << r.err;
      break;
    }
  }
}

const std::vector<RewriteCase> kRewrites = {
    {"in_place",
     "42 3\n43 1\n",
     {0x42, 0x42, 0x43},
     "110",
     {{Change::in_place, "42 3\n43 1\n", {0x42, 0x42, 0x42, 0x43}, "1100"},  // same rules: counters restart
      {Change::in_place, "44 1\n", {0x43, 0x44, 0x42}, "101"},
      {Change::in_place, "", {0x43, 0x44, 0x42}, "000"},
      {Change::in_place, "43 2\n", {0x43, 0x43, 0x44}, "101"}}},
    {"sed_twice_then_in_place",
     "42 3\n43 1\n",
     {0x42, 0x43},
     "10",
     {{Change::sed_in_place, "s/^42 3$/44 1/", {0x42, 0x44, 0x43}, "100"},
      {Change::sed_in_place, "s/^43 1$/45 1/", {0x43, 0x44, 0x45}, "100"},
      {Change::in_place, "43 2\n", {0x43, 0x43, 0x44}, "101"}}},
    {"renamed_over_twice_then_in_place",
     "42 1\n",
     {0x42, 0x43},
     "01",
     {{Change::renamed_over, "43 1\n", {0x42, 0x43}, "10"},
      {Change::renamed_over, "", {0x42, 0x43}, "00"},
      {Change::in_place, "44 1\n", {0x43, 0x44}, "10"},
      {Change::renamed_over, "42 2\n", {0x42, 0x42, 0x44}, "101"}}},
    {"moved_away_twice_then_in_place",
     "42 1\n",
     {0x42, 0x43},
     "01",
     {{Change::moved_away, "43 1\n", {0x42, 0x43}, "10"},
      {Change::moved_away, "44 1\n", {0x43, 0x44}, "10"},
      {Change::in_place, "45 1\n", {0x44, 0x45}, "10"}}},
};

void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.label; }

class FilterRewrites : public testing::TestWithParam<RewriteCase> {};

TEST_P(FilterRewrites, TakeEffectAtTheNextFrame) {
  tsupport::TempDir dir;
  std::string path = dir.file("rules");
  tsupport::write_file(path, GetParam().rules);
  Filter f(path);
  EXPECT_EQ(f.run(GetParam().types), GetParam().results);
  const auto &steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); i++) {
    change_file(path, steps[i]);
    EXPECT_EQ(f.run(steps[i].types), steps[i].results) << "after change " << i << ": " << steps[i].text;
  }
}

INSTANTIATE_TEST_SUITE_P(All, FilterRewrites, testing::ValuesIn(kRewrites),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(JtxFilter, FiltersAreIndependent) {
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("a"), "42 2\n");
  tsupport::write_file(dir.file("b"), "42 1\n");
  Filter a(dir.file("a")), b(dir.file("b"));
  EXPECT_EQ(a.run({0x42}), "1");
  EXPECT_EQ(b.run({0x42}), "0");
  tsupport::write_file(dir.file("b"), "43 1\n");
  EXPECT_EQ(a.run({0x42}), "0");
  EXPECT_EQ(b.run({0x42, 0x43}), "10");
}

TEST(JtxFilter, DestroyNullsTheHandle) {
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("rules"), "42 1\n");
  void *h = P().filter_create(dir.file("rules").c_str());
  ASSERT_NE(h, nullptr);
  P().filter_destroy(&h);
  EXPECT_EQ(h, nullptr);
}

// filter_probe in a private mount namespace: the rules file is a temporary
// file bound over /etc/<name>_filter_out_config, /dev/log is a capture.
class ProbedFilter {
 public:
  ProbedFilter(const std::string &rules_path, const std::vector<std::pair<std::string, std::string>> &binds = {})
      : proc_({FILTER_PROBE_PATH, PROTO_JTX_PATH, rules_path}, options(binds)) {
    EXPECT_TRUE(proc_.wait_output("ready\n")) << proc_.err();
  }
  // Sends frames of these types (length 8) and returns the answers.
  std::string run(const std::vector<uint16_t> &types) {
    std::string answers;
    for (auto t : types) {
      char line[32];
      std::snprintf(line, sizeof line, "%x 8\n", unsigned(t));
      proc_.write_stdin(line);
      sent_++;
      EXPECT_TRUE(tsupport::wait_until([&] { return lines() > sent_; }, tsupport::milliseconds(5000)))
          << proc_.err();
      std::string out = proc_.out();
      answers += out[out.size() - 2];
    }
    return answers;
  }
  void finish() {
    proc_.close_stdin();
    EXPECT_EQ(proc_.wait_exit(), 0) << proc_.err();
    EXPECT_NE(proc_.out().find("done\n"), std::string::npos) << proc_.out();
  }
  // Messages logged so far, each checked to be at priority error.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto &l : log_.lines()) {
      EXPECT_EQ(l.severity(), 3) << l.raw;
      EXPECT_EQ(l.ident, "filter_probe") << l.raw;
      out.push_back(l.message);
    }
    return out;
  }
  tsupport::LogCapture &log() { return log_; }

 private:
  tsupport::RunOptions options(const std::vector<std::pair<std::string, std::string>> &binds) {
    tsupport::RunOptions o;
    o.binds = binds;
    o.devlog = log_.socket_path();
    o.stdin_pipe = true;
    return o;
  }
  size_t lines() const {
    std::string s = proc_.out();
    return size_t(std::count(s.begin(), s.end(), '\n'));
  }
  tsupport::LogCapture log_;
  tsupport::Process proc_;
  size_t sent_ = 0;
};

using Messages = std::vector<std::string>;

TEST(JtxFilterLog, MissingFileIsNeverWatched) {
  tsupport::TempDir dir;
  std::string path = dir.file("absent_filter_out_config");
  ProbedFilter f(path);
  EXPECT_EQ(f.run({0x42, 0x43}), "00");
  ASSERT_TRUE(f.log().wait_for("error setting up inotify"));
  EXPECT_EQ(f.messages(), (Messages{"error opening " + path, "error setting up inotify on config file: " + path}));
  // Created later, the file has no effect on this filter.
  tsupport::write_file(path, "42 1\n");
  EXPECT_EQ(f.run({0x43, 0x42}), "00");
  f.finish();
}

// A file removed while it is watched: the reading after the change finds
// none and the path cannot be watched again, so the filter passes everything
// and no longer follows the path, as for a file missing at creation.
TEST(JtxFilterLog, RemovedFileIsNoLongerWatched) {
  tsupport::TempDir dir;
  std::string path = dir.file("rcvtest_filter_out_config");
  tsupport::write_file(path, "42 1\n");
  ProbedFilter f(path);
  EXPECT_EQ(f.run({0x42, 0x43}), "01");
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(f.run({0x43}), "0");
  ASSERT_TRUE(f.log().wait_for("error setting up inotify"));
  EXPECT_EQ(f.messages(), (Messages{"error opening " + path, "error setting up inotify on config file: " + path}));
  tsupport::write_file(path, "42 1\n");
  EXPECT_EQ(f.run({0x43, 0x42}), "00");
  f.finish();
}

struct FaultyCase {
  const char *label;
  std::string rules;
};

const FaultyCase kFaulty[] = {
    {"valid_line_then_empty_line", "42 1\n\n"},
    {"faulty_line_after_good_ones", "42 1\n43 1\n44\n45 1\n"},
    {"comment_line", "# rules\n42 1\n"},
    {"line_longer_than_255_characters", "42 1" + std::string(260, ' ') + "\n"},
    {"words_instead_of_numbers", "type divisor\n"},
};

void PrintTo(const FaultyCase &c, std::ostream *os) { *os << c.label; }

class JtxFilterFaulty : public testing::TestWithParam<FaultyCase> {};

// One bad line voids the whole file, rules read before it too: every frame
// passes. The file is the /etc path of a port named "rcvtest".
TEST_P(JtxFilterFaulty, VoidsTheWholeFile) {
  tsupport::TempDir dir;
  tsupport::write_file(dir.file("rules"), GetParam().rules);
  const std::string etc = "/etc/rcvtest_filter_out_config";
  ProbedFilter f(etc, {{dir.file("rules"), etc}});
  EXPECT_EQ(f.run({0x42, 0x43, 0x46}), "000");
  ASSERT_TRUE(f.log().wait_for("error parsing"));
  EXPECT_EQ(f.messages(), Messages{"error parsing " + etc});
  f.finish();
}

INSTANTIATE_TEST_SUITE_P(All, JtxFilterFaulty, testing::ValuesIn(kFaulty),
                         [](const auto &info) { return std::string(info.param.label); });

// Rewrites through the bound /etc path, with real inotify, while frames flow.
TEST(JtxFilterLog, RewritesOfTheEtcFile) {
  tsupport::TempDir dir;
  std::string host = dir.file("rules");
  tsupport::write_file(host, "42 2\n");
  const std::string etc = "/etc/rcvtest_filter_out_config";
  ProbedFilter f(etc, {{host, etc}});
  EXPECT_EQ(f.run({0x42, 0x42, 0x43, 0x42}), "1011");
  tsupport::write_file(host, "42 1\n\n");
  EXPECT_EQ(f.run({0x43, 0x42}), "00");
  ASSERT_TRUE(f.log().wait_for("error parsing"));
  tsupport::write_file(host, "43 1\n");
  EXPECT_EQ(f.run({0x42, 0x43}), "10");
  EXPECT_EQ(f.messages(), Messages{"error parsing " + etc});
  f.finish();
}

}  // namespace
