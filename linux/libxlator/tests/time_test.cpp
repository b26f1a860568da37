/*
 * Checks how times of day and times of week are placed in a full GPS week near a reference time,
 * and what initialising the state resets. The time functions are called directly with a reference;
 * a Converter is needed only to catch the stale-age callback and to hold the state.
 */
#include <gtest/gtest.h>

#include <optional>

#include "internal.h"
#include "sink.h"

extern "C" unsigned xlator_c_state_size(void);

namespace {

using xtest::Converter;

// The week is the one that puts the epoch within half a week of the reference: second 5 seen from
// 604790 belongs to the next week. Exactly half a week back stays in the same week. Milliseconds
// are cut to whole seconds, and the callback gets the age once the epoch is at least 1 s old.
TEST(Time, GpsEpochWeekAndStaleAge) {
  struct Case {
    uint16_t ref_week;
    uint32_t ref_s;
    double epoch_ms;
    uint16_t week;
    uint32_t s;
    // No value means the callback must not be called.
    std::optional<double> age;
  } cases[] = {
      {2000, 604790, 5000, 2001, 5, std::nullopt},           // next week
      {2000, 10, 604795000, 1999, 604795, 15.0},             // previous week, stale
      {2000, 100, 98500, 2000, 98, 2.0},
      {2000, 100, 99999, 2000, 99, 1.0},                     // 1 s old: still told
      {2000, 100, 100000, 2000, 100, std::nullopt},
      {2000, 100, 100999.9, 2000, 100, std::nullopt},
      {2000, 302400, 0, 2000, 0, 302400.0},                  // exactly half a week back
      {2000, 0, 302401000, 1999, 302401, 302399.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.epoch_ms);
    Converter conv;
    gps_week_time ref = {c.ref_s, c.ref_week}, out;
    compute_gps_time(c.epoch_ms, &out, &ref, &conv.state);
    EXPECT_EQ(out.week, c.week);
    EXPECT_EQ(out.seconds, c.s);
    if (c.age) {
      ASSERT_EQ(conv.stale.size(), 1u);
      EXPECT_EQ(conv.stale[0], *c.age);
    } else {
      EXPECT_TRUE(conv.stale.empty());
    }
  }
}

// GLONASS time less three hours plus the leap seconds gives the GPS time of day, wrapped into one
// day: 10777 - 10800 + 18 = -5 becomes 86395. The day is then chosen closest to the reference,
// here the one before, 86400 + 86395 = 172795, which is 55 s back. It may cross into another week.
TEST(Time, GlonassDayChosenNearestTheReference) {
  struct Case {
    int8_t leap;
    uint16_t ref_week;
    uint32_t ref_s;
    double epoch_ms;
    uint16_t week;
    uint32_t s;
  } cases[] = {
      {18, 2000, 172850, 10777000, 2000, 172795},  // t = 86395: previous day
      {18, 2000, 5, 10780000, 1999, 604798},       // previous day is last week's
      {18, 2000, 604795, 10785000, 2001, 3},       // next day is next week's
      {18, 2000, 3 * 86400 + 5000, (5000 + 10800 - 18) * 1000.0, 2000, 3 * 86400 + 5000},  // same time of day
      {15, 1562, 5 * 86400 + 83220, 7605500, 1562, 5 * 86400 + 83220},  // the recording's start
      {0, 2000, 86400, 10800000, 2000, 86400},      // GLONASS midnight + 3 h
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.epoch_ms);
    gps_week_time ref = {c.ref_s, c.ref_week}, out;
    compute_glo_time(c.epoch_ms, &out, &ref, c.leap);
    EXPECT_EQ(out.week, c.week);
    EXPECT_EQ(out.seconds, c.s);
  }
}

// 65535 weeks are about 4 * 10^10 seconds, beyond 32 bits, and the result must stay exact and
// signed.
TEST(Time, WeekDifferenceDoesNotOverflow) {
  EXPECT_EQ(xlator::week_time_diff({0, 65535}, {604799, 0}), 65535.0 * 604800 - 604799);
  EXPECT_EQ(xlator::week_time_diff({604799, 0}, {0, 65535}), -(65535.0 * 604800 - 604799));
  EXPECT_EQ(xlator::week_time_diff({10, 2000}, {604790, 1999}), 20.0);
}

TEST(State, InitClearsEverythingAndDiscardsABufferedEpoch) {
  Converter conv;
  conv.set_time(2000, 1000);
  conv.set_leap(18);
  conv.feed(xtest::gps_obs(1, 1000000, true, 3));  // held: more of the epoch would follow
  // The last header byte counts the buffered observations: three satellites with two signals.
  EXPECT_EQ(conv.state.epoch_buffer[10], 6);
  rtcm2jtx_state &s = conv.state;
  rtcm2jtx_send_fn cb = s.send_cb;
  rtcm2jtx_init(&s, cb, nullptr);
  EXPECT_FALSE(s.reference_time_set);
  EXPECT_FALSE(s.leap_known);
  EXPECT_EQ(s.reference_time.week, 0);
  // The last-seen times get a marker week, whereas the reference time goes to 0 and relies on its
  // own flag.
  EXPECT_EQ(s.last_gps_epoch.week, RTCM2JTX_WEEK_NONE);
  EXPECT_EQ(s.last_glo_epoch.week, RTCM2JTX_WEEK_NONE);
  EXPECT_EQ(s.last_1230_time.week, RTCM2JTX_WEEK_NONE);
  EXPECT_EQ(s.epoch_sender_id, 0);
  EXPECT_EQ(s.stale_obs_cb, nullptr);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(s.epoch_buffer[i], 0);
  conv.set_time(2000, 1000);
  // A message of the next second would push out a held epoch first. Getting a single message with
  // only this satellite's two records shows that the buffer was emptied.
  conv.feed(xtest::gps_obs(1, 1001000, false, 1));
  ASSERT_EQ(conv.sent.size(), 1u);  // the discarded epoch never comes out
  EXPECT_EQ(conv.sent[0].payload.size(), 11u + 2 * 17u);
}

// C and C++ must agree on the size of the state, since callers in either language allocate it
// themselves.
TEST(State, HeaderIsUsableFromC) { EXPECT_EQ(xlator_c_state_size(), sizeof(rtcm2jtx_state)); }

}  // namespace
