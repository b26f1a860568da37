#include <gtest/gtest.h>

#include "led_driver.h"
#include "manage_led.h"

namespace {

struct timespec at_ms(long long ms) { return {time_t(ms / 1000), long(ms % 1000) * 1000000L}; }

TEST(MsSince, WrapsIn32Bits) {
  struct Case {
    struct timespec stored, now;
    uint32_t want;
  };
  const Case cases[] = {
      {at_ms(1000), at_ms(1500), 500},
      {{1, 999999}, {2, 0}, 1000},            // whole milliseconds of each time
      {{0, 0}, at_ms(12345), 12345},          // zero time: since the clock's origin
      {{4294967, 0}, {4294968, 0}, 1000},     // seconds * 1000 wraps past 2^32
      {at_ms(2000), at_ms(1000), 4294966296u},  // a stored time in the future reads huge
  };
  for (const auto &c : cases) EXPECT_EQ(ms_since_at(c.stored, c.now), c.want);
}

TEST(LedMode, FirstRuleThatHolds) {
  const struct timespec now = at_ms(100000);
  const struct timespec fresh = at_ms(100000 - 1499), stale = at_ms(100000 - 1500);
  struct Case {
    const char *name;
    led_status_t s;
    uint8_t want;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"antenna ok", {.antenna_ok = true}, 1},
      {"three tracked", {.tracked_count = 3, .antenna_ok = true}, 1},
      {"four tracked", {.tracked_count = 4}, 2},
      {"position mode 1 fresh", {.pos_time = fresh, .pos_mode = 1}, 3},
      {"position mode 1 stale", {.pos_time = stale, .pos_mode = 1, .tracked_count = 4}, 2},
      {"position mode 0", {.pos_time = fresh, .pos_mode = 0}, 0},
      {"baseline 2 ignored", {.baseline_time = fresh, .baseline_mode = 2, .pos_time = fresh, .pos_mode = 1}, 3},
      {"baseline 3", {.baseline_time = fresh, .baseline_mode = 3}, 4},
      {"baseline 4", {.baseline_time = fresh, .baseline_mode = 4}, 5},
      {"baseline 7", {.baseline_time = fresh, .baseline_mode = 7}, 4},
      {"baseline 4 stale", {.baseline_time = stale, .baseline_mode = 4, .antenna_ok = true}, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(led_mode_get_at(c.s, now), c.want) << c.name;
}

TEST(Blinker, TogglesAtHalfPeriods) {
  struct Case {
    uint32_t mode;
    std::vector<long long> times;  // update times in ms
    std::vector<bool> lit;
  };
  const Case cases[] = {
      {BLINK_OFF, {10000, 10600}, {false, false}},
      {BLINK_ON, {10000, 10600}, {true, true}},
      // last_toggle starts at zero: the first update toggles at once.
      {BLINK_SLOW, {10000, 10499, 10500, 10999, 11000}, {true, true, false, false, true}},
      {BLINK_FAST, {10000, 10249, 10250, 10500}, {true, true, false, true}},
  };
  for (const auto &c : cases) {
    blinker_t b{c.mode, {0, 0}, false};
    for (size_t i = 0; i < c.times.size(); i++) {
      EXPECT_EQ(blinker_update_at(&b, at_ms(c.times[i])), c.lit[i]) << c.mode << " at " << c.times[i];
    }
  }
}

TEST(BlinkerDeathTest, UnknownModeAborts) {
  blinker_t b{7, {0, 0}, false};
  EXPECT_DEATH(blinker_update_at(&b, at_ms(1)), "Unknown mode\\.");
  led_view_t v{};
  EXPECT_DEATH(handle_pos_at(&v, 6, at_ms(1)), "Unknown mode");
}

TEST(Tracking, CountsOccupiedWholeEntries) {
  struct Case {
    std::vector<uint8_t> payload;
    int32_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {{1, 0, 0, 0}, 1},
      {{0, 1, 0, 0}, 1},
      {{0, 0, 9, 9}, 0},  // bytes 2 and 3 are not looked at
      {{1, 0, 0, 0, 2, 2, 0, 0, 3, 3}, 2},  // 10 bytes: two whole entries
      {{1, 1, 1, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 6, 0, 0}, 3},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tracking_entries_count(uint8_t(c.payload.size()), c.payload.data()), c.want);
  }
}

TEST(Link, ToggleAndNetworkState) {
  struct Step {
    uint8_t count;
    bool network;
    uint8_t ch3;
  };
  const std::vector<Step> steps = {
      {0, true, 0x7F}, {1, true, 0x00}, {1, true, 0x7F},  // steady, dark for one update
      {2, true, 0x00}, {3, true, 0x7F}, {4, true, 0x00},  // arrivals at every update alternate
      {4, false, 0x00}, {5, false, 0x7F}, {5, false, 0x00},  // dark, a flash on arrival
  };
  led_view_t v{};
  for (const auto &s : steps) {
    led_colour_t c = handle_link(&v, s.count, s.network);
    EXPECT_EQ(c.ch[0], s.ch3) << int(s.count) << " " << s.network;
    EXPECT_EQ(c.ch[1], 0);
    EXPECT_EQ(c.ch[2], 0);
  }
}

TEST(Driver, MapsAndChangeDetection) {
  led_channel_map_init(false);
  EXPECT_EQ(led_channel_map_get()[0], 0x23);
  EXPECT_EQ(led_channel_map_get()[8], 0x2B);
  led_channel_map_init(true);
  EXPECT_EQ(led_channel_map_get()[0], 0x2B);
  EXPECT_EQ(led_channel_map_get()[1], 0x23);
  EXPECT_EQ(led_channel_map_get()[8], 0x2A);

  led_cache_reset();
  const led_channel_t list[] = {{4, 0}, {2, 9}, {0, 0}, {8, 255}};
  led_channel_t out[9];
  ASSERT_EQ(led_channels_changed(list, 4, out), 2);
  EXPECT_EQ(out[0].channel, 2);
  EXPECT_EQ(out[1].channel, 8);
}

}  // namespace
