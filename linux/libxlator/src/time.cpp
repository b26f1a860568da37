// Converter state, reference time and the week/day resolution of RTCM epochs.
#include <cmath>
#include <cstring>

#include "internal.h"
#include "jtx_msgs.h"

namespace xlator {

double week_time_diff(gps_week_time a, gps_week_time b) {
  // In doubles: the difference of two 16-bit weeks in seconds does not fit 32 bits.
  return (static_cast<double>(a.week) - static_cast<double>(b.week)) * 604800.0 +
         (static_cast<double>(a.seconds) - static_cast<double>(b.seconds));
}

namespace {

// Whole seconds of a non-negative time, the fraction dropped; out-of-range
// values (only possible from a direct call) saturate instead of overflowing.
uint32_t whole_seconds(double s) {
  if (!(s > 0)) return 0;
  if (s >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(s);
}

}  // namespace
}  // namespace xlator

using xlator::week_time_diff;

extern "C" {

void rtcm2jtx_init(rtcm2jtx_state *s, rtcm2jtx_send_fn send_cb, rtcm2jtx_stale_fn stale_obs_cb) {
  s->reference_time = {0, 0};
  s->reference_time_set = false;
  s->leap_s = 0;
  s->leap_known = false;
  s->epoch_sender_id = 0;
  s->last_gps_epoch = {0, RTCM2JTX_WEEK_NONE};
  s->last_glo_epoch = {0, RTCM2JTX_WEEK_NONE};
  s->last_1230_time = {0, RTCM2JTX_WEEK_NONE};
  s->send_cb = send_cb;
  s->stale_obs_cb = stale_obs_cb;
  std::memset(s->epoch_buffer, 0, JTX_OBS_HDR_LEN);
  s->msm_warned = false;
}

void rtcm2jtx_set_gps_time(const gps_week_time *t, rtcm2jtx_state *s) {
  s->reference_time = *t;
  s->reference_time_set = true;
}

void rtcm2jtx_set_leap_second(int8_t leap_s, rtcm2jtx_state *s) {
  s->leap_s = leap_s;
  s->leap_known = true;
}

void compute_gps_time(double epoch_ms, gps_week_time *out, const gps_week_time *ref, const rtcm2jtx_state *s) {
  const gps_week_time r = *ref;  // out may be ref itself
  gps_week_time t = {xlator::whole_seconds(epoch_ms / 1000.0), r.week};
  double d = week_time_diff(t, r);
  if (d < -302400.0)
    t.week = static_cast<uint16_t>(r.week + 1);
  else if (d > 302400.0)
    t.week = static_cast<uint16_t>(r.week - 1);
  double age = week_time_diff(r, t);
  if (age >= 1.0 && s && s->stale_obs_cb) s->stale_obs_cb(age);
  *out = t;
}

void compute_glo_time(double epoch_ms, gps_week_time *out, const gps_week_time *ref, int8_t leap_s) {
  const gps_week_time r = *ref;
  double t = epoch_ms / 1000.0 - 10800.0 + leap_s;  // GPS time of day
  if (t < 0) t += 86400.0;
  long day = static_cast<long>(r.seconds / 86400u);
  double ref_tod = static_cast<double>(r.seconds % 86400u);
  if (t - ref_tod > 43200.0)
    --day;
  else if (ref_tod - t > 43200.0)
    ++day;
  long week = r.week;
  if (day < 0) {
    day += 7;
    --week;
  } else if (day >= 7) {
    day -= 7;
    ++week;
  }
  out->seconds = xlator::whole_seconds(static_cast<double>(day) * 86400.0 + t);
  out->week = static_cast<uint16_t>(week);
}

}  // extern "C"
