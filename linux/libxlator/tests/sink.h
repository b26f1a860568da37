// A converter under test with everything it sends captured. The callbacks
// carry no context, so the capture lives in the one Converter alive at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "rtcm3_writer.h"
#include "xlator.h"

namespace xtest {

using rtcm3w::Bytes;

struct Sent {
  uint16_t type;
  uint16_t sender;
  Bytes payload;
};

class Converter {
 public:
  Converter();
  ~Converter();
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  void set_time(uint16_t week, uint32_t seconds);
  void set_leap(int8_t leap) { rtcm2jtx_set_leap_second(leap, &state); }
  // Frames the message and hands over exactly the frame's bytes.
  void feed(const Bytes &message);
  void feed_frame(const Bytes &frame);
  std::vector<Sent> of_type(uint16_t type) const;
  void clear() { sent.clear(), stale.clear(); }

  rtcm2jtx_state state;
  std::vector<Sent> sent;
  std::vector<double> stale;
};

// Satellites with both signals usable, for observation messages.
rtcm3w::Sat gps_sat(uint8_t prn, double pr_m);
rtcm3w::Sat glo_sat(uint8_t slot, int fcn, double pr_m);
Bytes gps_obs(uint16_t station, uint32_t tow_ms, bool sync, int sats, uint16_t number = 1004);
Bytes glo_obs(uint16_t station, uint32_t tod_ms, bool sync, int sats, uint16_t number = 1012);

}  // namespace xtest
