// The receiver time that rtcm2jtx gives the converter when a start time is
// given instead of the system clock: it stands for the receiver's clock at
// the start of the input and moves on with the epochs the converter accepts,
// never back, so that a long input keeps its GLONASS days, its bias window
// and its age checks right.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xlator.h"

namespace xlate {

class EpochFollower {
 public:
  explicit EpochFollower(int leap_s) : leap_s_(leap_s) {}

  // Around each rtcm2jtx_decode_frame of the state.
  void before_frame(const uint8_t *frame, size_t len, rtcm2jtx_state *s);
  void after_frame(rtcm2jtx_state *s);

 private:
  void move_to(gps_week_time t, rtcm2jtx_state *s);

  int leap_s_;
  gps_week_time seen_gps_ = {0, RTCM2JTX_WEEK_NONE};  // last GPS epoch looked at
  // A GPS epoch more than half a day ahead of the time, not followed yet.
  bool held_ = false;
  bool held_checked_ = false;  // the GLONASS frame after it has been looked at
  gps_week_time held_gps_ = {0, RTCM2JTX_WEEK_NONE};
  // GPS time of day of the last GLONASS frame since the last GPS epoch, or -1.
  long glo_tod_ = -1;
};

}  // namespace xlate
