// GLONASS bias messages, station text and the library's log messages.
#include <cstring>

#include "internal.h"
#include "jtx_msgs.h"

namespace xlator {
namespace {

constexpr char kPrefix[] = "RTCM: ";
constexpr unsigned kPrefixLen = sizeof kPrefix - 1;
constexpr char kMsmWarning[] = "MSM Messages currently not supported";  // sent with its NUL

bool continuation(uint8_t b) { return (b & 0xC0u) == 0x80u; }

// `cut`, or the first byte of the character that a cut of `cut` bytes would
// split. Bytes that form no character (a continuation without its lead) are
// no reason to back off.
unsigned utf8_boundary_at_or_before(const uint8_t *text, unsigned cut) {
  if (!continuation(text[cut])) return cut;
  for (unsigned lead = cut; lead-- > 0 && cut - lead < 4;) {
    const uint8_t b = text[lead];
    if (continuation(b)) continue;
    const unsigned len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return lead + len > cut ? lead : cut;
  }
  return cut;
}

}  // namespace

void send_jtx_log_message(uint8_t level, const uint8_t *text, uint16_t len, uint16_t station_id,
                          rtcm2jtx_state *s) {
  uint8_t payload[256];
  if (len > JTX_LOG_MAX_TEXT) len = JTX_LOG_MAX_TEXT;  // a payload holds 255 bytes
  payload[JTX_LOG_LEVEL] = level;
  std::memcpy(payload + JTX_LOG_TEXT, text, len);
  if (s->send_cb)
    s->send_cb(JTX_MSG_LOG, static_cast<uint8_t>(JTX_LOG_LEN(len)), payload,
               static_cast<uint16_t>(RTCM2JTX_SENDER_BASE | (station_id & JTX_SENDER_ID_STATION_MASK)));
}

void send_1029(const rtcm3_text_record *rec, rtcm2jtx_state *s) {
  uint8_t msg[255] = {0};
  std::memcpy(msg, kPrefix, kPrefixLen);
  const unsigned n = rec->code_unit_count;
  unsigned size;
  if (1 + kPrefixLen + n <= 255) {
    std::memcpy(msg + kPrefixLen, rec->code_units, n);
    size = kPrefixLen + n;
  } else {
    // Cut to 242 code units, then back off so that the cut does not fall
    // inside a multi-byte character.
    std::memcpy(msg + kPrefixLen, rec->code_units, 242);
    size = 248;
    const uint8_t left_out = rec->code_units[242], last_kept = rec->code_units[241];
    if ((left_out >> 4) == 0xC || (left_out >> 4) == 0xF)
      size = 247;
    else if (last_kept >= 0xE0)
      size = 246;
    size = kPrefixLen + utf8_boundary_at_or_before(rec->code_units, size - kPrefixLen);
  }
  send_jtx_log_message(6, msg, static_cast<uint16_t>(size), rec->station_id, s);
}

void send_MSM_warning(const uint8_t *msg, rtcm2jtx_state *s) {
  if (s->msm_warned) return;
  s->msm_warned = true;
  uint16_t station = static_cast<uint16_t>(((msg[1] & 0x0Fu) << 8) | msg[2]);
  send_jtx_log_message(4, reinterpret_cast<const uint8_t *>(kMsmWarning), sizeof kMsmWarning, station, s);
}

}  // namespace xlator

extern "C" {

void rtcm3_1230_to_jtx(const rtcm3_bias_record *rec, uint8_t *payload) {
  payload[JTX_GLO_BIASES_MASK] = rec->signal_mask;
  const double sign = rec->bias_indicator == 0 ? 1.0 : -1.0;
  const double bias[4] = {rec->l1ca_bias_m, rec->l1p_bias_m, rec->l2ca_bias_m, rec->l2p_bias_m};
  const unsigned at[4] = {JTX_GLO_BIASES_L1CA, JTX_GLO_BIASES_L1P, JTX_GLO_BIASES_L2CA, JTX_GLO_BIASES_L2P};
  for (int i = 0; i < 4; ++i) {
    // Saturated: the sign flip of the most negative field value does not fit.
    int32_t v = xlator::round_s32(sign * bias[i] * 50.0);
    jtx_put_s16(payload + at[i], static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v));
  }
}

void jtx_to_rtcm3_1230(const uint8_t *payload, rtcm3_bias_record *rec) {
  rec->signal_mask = payload[JTX_GLO_BIASES_MASK];
  rec->bias_indicator = 0;
  rec->l1ca_bias_m = jtx_get_s16(payload + JTX_GLO_BIASES_L1CA) / 50.0;
  rec->l1p_bias_m = jtx_get_s16(payload + JTX_GLO_BIASES_L1P) / 50.0;
  rec->l2ca_bias_m = jtx_get_s16(payload + JTX_GLO_BIASES_L2CA) / 50.0;
  rec->l2p_bias_m = jtx_get_s16(payload + JTX_GLO_BIASES_L2P) / 50.0;
}

}  // extern "C"
