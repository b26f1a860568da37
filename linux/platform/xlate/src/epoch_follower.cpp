#include "epoch_follower.h"

#include <cstdlib>

namespace xlate {
namespace {

// Half a GLONASS day: the most that the time may lead an epoch and still
// put that epoch's GLONASS observations on their own day.
constexpr double kHalfDay = 43200.0;

double seconds_after(gps_week_time a, gps_week_time b) {
  return (static_cast<double>(a.week) - static_cast<double>(b.week)) * 604800.0 +
         (static_cast<double>(a.seconds) - static_cast<double>(b.seconds));
}

bool glonass_observations(const uint8_t *frame, size_t len) {
  if (len < 10) return false;
  const unsigned number = (static_cast<unsigned>(frame[3]) << 4) | (frame[4] >> 4);
  return number >= 1009 && number <= 1012;
}

}  // namespace

// A GPS epoch may lie up to half a week ahead of the time and is still
// taken. A single frame of a wrong time that far ahead, once followed, would
// carry every later GLONASS epoch onto a wrong day for good; a real gap in
// the stream looks the same at its first GPS epoch. So a GPS epoch more than
// half a day ahead is held: it is followed when the GLONASS frame right
// after it belongs to the same time of day (the same epoch of a stream that
// went on after a gap, or that began later than the start time given) or
// when a further GPS epoch is taken after it.
void EpochFollower::before_frame(const uint8_t *frame, size_t len, rtcm2jtx_state *s) {
  if (!held_ || held_checked_ || !glonass_observations(frame, len)) return;
  held_checked_ = true;
  // The 27-bit GLONASS time of day in ms follows the number and station id.
  const uint32_t tod_ms = ((static_cast<uint32_t>(frame[6]) << 19) | (static_cast<uint32_t>(frame[7]) << 11) |
                           (static_cast<uint32_t>(frame[8]) << 3) | (frame[9] >> 5)) &
                          0x7FFFFFFu;
  const long gps_tod = ((static_cast<long>(tod_ms / 1000) - 10800 + leap_s_) % 86400 + 86400) % 86400;
  long d = std::labs(gps_tod - static_cast<long>(held_gps_.seconds % 86400));
  if (d > 43200) d = 86400 - d;
  if (d <= 1) {
    held_ = false;
    move_to(held_gps_, s);
  }
}

void EpochFollower::after_frame(rtcm2jtx_state *s) {
  const gps_week_time g = s->last_gps_epoch;
  if (g.week != RTCM2JTX_WEEK_NONE && (g.week != seen_gps_.week || g.seconds != seen_gps_.seconds)) {
    if (held_ || seconds_after(g, s->reference_time) <= kHalfDay) {
      held_ = false;
      move_to(g, s);
    } else {
      held_ = true;
      held_checked_ = false;
      held_gps_ = g;
    }
    seen_gps_ = g;
  }
  // GLONASS epochs are taken only within half a day of the time.
  move_to(s->last_glo_epoch, s);
}

void EpochFollower::move_to(gps_week_time t, rtcm2jtx_state *s) {
  if (t.week != RTCM2JTX_WEEK_NONE && seconds_after(t, s->reference_time) > 0) rtcm2jtx_set_gps_time(&t, s);
}

}  // namespace xlate
