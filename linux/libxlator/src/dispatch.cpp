// Frame acceptance and the dispatch by message number.
#include <cstring>

#include "internal.h"
#include "jtx_msgs.h"

namespace xlator {
namespace {

// An unsigned field of `width` bits at bit `pos`; the caller has checked
// that it lies within the body.
uint32_t field(const uint8_t *msg, uint32_t pos, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i, ++pos) v = (v << 1) | ((msg[pos >> 3] >> (7 - (pos & 7))) & 1u);
  return v;
}

bool msm_message(uint16_t n) { return (n >= 1071 && n <= 1077) || (n >= 1081 && n <= 1087); }

}  // namespace

uint32_t message_bits_needed(uint16_t number, const uint8_t *msg, uint32_t len) {
  const uint64_t have = 8ull * len;
  // A fixed header with a 5-bit satellite count at count_pos, then the satellites.
  auto per_sat = [&](uint32_t header, uint32_t count_pos, uint32_t sat_bits) {
    return have < header ? header : header + field(msg, count_pos, 5) * sat_bits;
  };
  switch (number) {
    case 1002: return per_sat(64, 55, 74);
    case 1004: return per_sat(64, 55, 125);
    case 1010: return per_sat(61, 52, 79);
    case 1012: return per_sat(61, 52, 130);
    case 1005: return 152;
    case 1006: return 168;
    case 1029: return have < 72 ? 72 : 72 + 8 * field(msg, 64, 8);
    case 1230: {
      if (have < 32) return 32;
      uint32_t mask = field(msg, 28, 4);
      return 32 + 16 * static_cast<uint32_t>(__builtin_popcount(mask));
    }
    case 1033: {
      // Five counted strings, the antenna setup id after the first.
      uint32_t pos = 24;
      for (int i = 0; i < 5; ++i) {
        if (have < pos + 8) return pos + 8;
        pos += 8 + 8 * field(msg, pos, 8);
        if (i == 0) pos += 8;
      }
      return pos;
    }
    default: return msm_message(number) ? 24 : 0;  // the warning reads the station id
  }
}

}  // namespace xlator

using namespace xlator;

extern "C" void rtcm2jtx_decode_frame(const uint8_t *frame, uint32_t len, rtcm2jtx_state *s) {
  if (!s->reference_time_set || len == 0) return;
  // The length field is read only once the header is known to be there.
  if (len < 5) return;
  const uint32_t body_len = (static_cast<uint32_t>(frame[1] & 0x03u) << 8) | frame[2];
  if (len < 3 + body_len) return;
  const uint8_t *msg = frame + 3;
  const uint16_t number = static_cast<uint16_t>((frame[3] << 4) | (frame[4] >> 4));
  // The decoders get no length: a body shorter than its own counters call
  // for is dropped here, so no decoder reads beyond the message.
  if (message_bits_needed(number, msg, body_len) > 8ull * body_len) return;

  rtcm3_record_area area;
  uint8_t payload[JTX_BASE_POS_LEN];
  auto send = [&](uint16_t type, uint8_t n, uint16_t station) {
    if (s->send_cb)
      s->send_cb(type, n, payload,
                 static_cast<uint16_t>(RTCM2JTX_SENDER_BASE | (station & JTX_SENDER_ID_STATION_MASK)));
  };
  switch (number) {
    case 1002:
    case 1004:
      if ((number == 1002 ? rtcm3_decode_1002 : rtcm3_decode_1004)(msg, &area.obs) != 0) return;
      add_gps_obs_to_buffer(&area.obs, s);
      break;
    case 1010:
    case 1012:
      if ((number == 1010 ? rtcm3_decode_1010 : rtcm3_decode_1012)(msg, &area.obs) != 0) return;
      if (!s->leap_known) return;
      add_glo_obs_to_buffer(&area.obs, s);
      break;
    case 1005:
    case 1006:
      if ((number == 1005 ? rtcm3_decode_1005 : rtcm3_decode_1006)(msg, &area.station) != 0) return;
      (number == 1005 ? rtcm3_1005_to_jtx : rtcm3_1006_to_jtx)(&area.station, payload);
      send(JTX_MSG_BASE_POS, JTX_BASE_POS_LEN, area.station.station_id);
      break;
    case 1033:
      if (rtcm3_decode_1033(msg, &area.descriptor) != 0) return;
      if (!no_1230_received(s)) return;
      rtcm3_1033_to_jtx(&area.descriptor, payload);
      send(JTX_MSG_GLO_BIASES, JTX_GLO_BIASES_LEN, area.descriptor.station_id);
      break;
    case 1230:
      if (rtcm3_decode_1230(msg, &area.bias) != 0) return;
      rtcm3_1230_to_jtx(&area.bias, payload);
      send(JTX_MSG_GLO_BIASES, JTX_GLO_BIASES_LEN, area.bias.station_id);
      s->last_1230_time = s->reference_time;
      break;
    case 1029:
      if (rtcm3_decode_1029(msg, &area.text) != 0) return;
      send_1029(&area.text, s);
      break;
    default:
      if (msm_message(number)) send_MSM_warning(msg, s);
      break;
  }
}
