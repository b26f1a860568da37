// The age of corrections from the replay's hand-over file: matching by time
// of week, the figures, and epochs never received.
#include <gtest/gtest.h>

#include <cstdio>

#include "correction_age.h"
#include "handover.h"
#include "tsupport/tsupport.h"

namespace {

struct Handed {
  int64_t key, at_us;
};
struct Received {
  uint32_t tow_ms;
  int64_t at_us;
};
struct Case {
  const char *name;
  std::vector<Handed> handed;
  std::vector<Received> received;
  int64_t now_us;
  size_t measured, missing, on_the_way;
  double latest_ms, median_ms, max_ms;
};

TEST(CorrectionAge, FiguresFromHandOverAndReceipt) {
  const int64_t s = 1000000;
  const uint32_t week_ms = 7 * 86400000u;
  const Case cases[] = {
      {"one epoch", {{1000, 10 * s}}, {{1000, 10 * s + 5000}}, 11 * s, 1, 0, 0, 5, 5, 5},
      // The last line of a key is the epoch's last message.
      {"the last hand-over counts", {{1000, 10 * s}, {1000, 10 * s + 2000}}, {{1000, 10 * s + 5000}}, 11 * s,
       1, 0, 0, 3, 3, 3},
      // A time of week on another day of the week has the same key.
      {"matched modulo a day", {{5000, 1 * s}}, {{3 * 86400000u + 5000, 1 * s + 7000}}, 2 * s, 1, 0, 0, 7, 7, 7},
      {"median of three, latest by receipt",
       {{1000, 1 * s}, {2000, 2 * s}, {3000, 3 * s}},
       {{3000, 3 * s + 1000}, {1000, 1 * s + 9000}, {2000, 2 * s + 5000}},
       4 * s, 3, 0, 0, 1, 5, 9},
      {"median of two", {{1000, 1 * s}, {2000, 2 * s}}, {{1000, 1 * s + 1000}, {2000, 2 * s + 3000}}, 3 * s, 2,
       0, 0, 3, 2, 3},
      // Not received: missing once it is 2 s old, before that on its way.
      {"missing and on the way", {{1000, 1 * s}, {2000, 2 * s}, {3000, 3 * s}}, {{1000, 1 * s + 4000}},
       4 * s + 500000, 1, 1, 1, 4, 4, 4},
      {"received without a hand-over", {}, {{week_ms - 1000, 1 * s}}, 2 * s, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tsupport::TempDir dir;
    FILE *f = std::fopen(dir.file("handed_over").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const Handed &h : c.handed) handover::write_line(f, h.key, h.at_us);
    std::fclose(f);
    CorrectionAge age(dir.file("handed_over"));
    for (const Received &r : c.received) age.received(r.tow_ms, r.at_us);
    age.update();
    auto fig = age.figures(c.now_us);
    EXPECT_EQ(fig.measured, c.measured);
    EXPECT_EQ(fig.received, c.received.size());
    EXPECT_EQ(fig.missing, c.missing);
    EXPECT_EQ(fig.on_the_way, c.on_the_way);
    EXPECT_EQ(fig.have_latest, c.measured > 0);
    EXPECT_DOUBLE_EQ(fig.latest_ms, c.latest_ms);
    EXPECT_DOUBLE_EQ(fig.median_ms, c.median_ms);
    EXPECT_DOUBLE_EQ(fig.max_ms, c.max_ms);
  }
}

// The replay's GLONASS and GPS messages of one epoch give one key.
TEST(CorrectionAge, GlonassEpochTimeGivesTheGpsKey) {
  // 23:07:00 GPS time on a Friday with GPS - UTC = 15 s is 23:06:45 UTC,
  // 02:06:45 Moscow time on the next day.
  const int64_t gps_tow_ms = (5 * 86400 + 23 * 3600 + 7 * 60) * 1000LL;
  const int64_t glonass_ms = (2 * 3600 + 6 * 60 + 45) * 1000LL;
  EXPECT_EQ(handover::key_of_glonass_ms(glonass_ms, 15), handover::key_of_gps_ms(gps_tow_ms));
  // Cut to the whole second as the converter cuts epoch times.
  EXPECT_EQ(handover::key_of_gps_ms(gps_tow_ms + 400), handover::key_of_gps_ms(gps_tow_ms));
}

// A hand-over line still being written is taken in once it is whole.
TEST(CorrectionAge, HalfWrittenLineWaits) {
  tsupport::TempDir dir;
  std::string path = dir.file("handed_over");
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("1000 10", f);
  std::fflush(f);
  CorrectionAge age(path);
  age.received(1000, 5000);
  age.update();
  EXPECT_EQ(age.figures(6000).measured, 0u);
  std::fputs("00\n", f);
  std::fclose(f);
  age.update();
  auto fig = age.figures(6000);
  ASSERT_EQ(fig.measured, 1u);
  EXPECT_DOUBLE_EQ(fig.latest_ms, 4.0);
}

}  // namespace
