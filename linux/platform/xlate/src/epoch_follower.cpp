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

// The GPS time of day (s) of a GLONASS observation frame (1009-1012), read
// from its header: the 27-bit GLONASS time of day in ms that follows the
// number and the station id. False for any other frame, and for one whose
// message is too short for that header: its time would be read from the
// checksum.
bool glonass_gps_tod(const uint8_t *frame, size_t len, int leap_s, long *tod) {
  constexpr size_t kHeaderBytes = 8;  // the 61-bit header of a 1009-1012
  if (len < 3 + kHeaderBytes) return false;
  const size_t body_len = (static_cast<size_t>(frame[1] & 0x03u) << 8) | frame[2];
  if (body_len < kHeaderBytes || len < 3 + body_len) return false;
  const unsigned number = (static_cast<unsigned>(frame[3]) << 4) | (frame[4] >> 4);
  if (number < 1009 || number > 1012) return false;
  const uint32_t tod_ms = ((static_cast<uint32_t>(frame[6]) << 19) | (static_cast<uint32_t>(frame[7]) << 11) |
                           (static_cast<uint32_t>(frame[8]) << 3) | (frame[9] >> 5)) &
                          0x7FFFFFFu;
  *tod = ((static_cast<long>(tod_ms / 1000) - 10800 + leap_s) % 86400 + 86400) % 86400;
  return true;
}

// Whether a GPS time of day and a GPS epoch lie within a second of each
// other, on whatever days.
bool same_time_of_day(long gps_tod, gps_week_time t) {
  long d = std::labs(gps_tod - static_cast<long>(t.seconds % 86400));
  if (d > 43200) d = 86400 - d;
  return d <= 1;
}

}  // namespace

// A GPS epoch may lie up to half a week ahead of the time and is still
// taken. A single frame of a wrong time that far ahead, once followed, would
// carry every later GLONASS epoch onto a wrong day for good; a real gap in
// the stream looks the same at its first GPS epoch. So a GPS epoch more than
// half a day ahead is held: it is followed at once when the GLONASS frame
// right before it (a station that sends GLONASS first) belongs to the same
// time of day, when the GLONASS frame right after it does (the same epoch of
// a stream that went on after a gap, or that began later than the start
// time given), or when a further GPS epoch is taken after it.
void EpochFollower::before_frame(const uint8_t *frame, size_t len, rtcm2jtx_state *s) {
  long tod;
  if (!glonass_gps_tod(frame, len, leap_s_, &tod)) return;
  glo_tod_ = tod;
  if (!held_ || held_checked_) return;
  held_checked_ = true;
  if (same_time_of_day(tod, held_gps_)) {
    held_ = false;
    move_to(held_gps_, s);
  }
}

void EpochFollower::after_frame(rtcm2jtx_state *s) {
  const gps_week_time g = s->last_gps_epoch;
  if (g.week != RTCM2JTX_WEEK_NONE && (g.week != seen_gps_.week || g.seconds != seen_gps_.seconds)) {
    const bool glonass_before = glo_tod_ >= 0 && same_time_of_day(glo_tod_, g);
    if (held_ || seconds_after(g, s->reference_time) <= kHalfDay || glonass_before) {
      held_ = false;
      move_to(g, s);
    } else {
      held_ = true;
      held_checked_ = false;
      held_gps_ = g;
    }
    seen_gps_ = g;
    glo_tod_ = -1;
  }
  // GLONASS epochs are taken only within half a day of the time.
  move_to(s->last_glo_epoch, s);
}

void EpochFollower::move_to(gps_week_time t, rtcm2jtx_state *s) {
  if (t.week != RTCM2JTX_WEEK_NONE && seconds_after(t, s->reference_time) > 0) rtcm2jtx_set_gps_time(&t, s);
}

}  // namespace xlate
