// RTCM observation messages gathered into epochs and sent as JTX observation
// messages of at most 14 observations.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "jtx_msgs.h"

namespace xlator {
namespace {

// The public header sizes the state without the JTX message header; both
// must describe the same payload.
static_assert(RTCM2JTX_EPOCH_BUFFER_LEN == JTX_OBS_LEN(RTCM2JTX_EPOCH_MAX_OBS), "epoch buffer layout");
static_assert(RTCM2JTX_SENDER_BASE == JTX_SENDER_ID_RTCM_BASE, "sender id base");

constexpr unsigned kMaxObs = RTCM2JTX_EPOCH_MAX_OBS;
constexpr uint8_t kUsable = RTCM3_VALID_PSEUDORANGE | RTCM3_VALID_CARRIER;

unsigned held(const uint8_t *payload) {
  unsigned n = payload[JTX_OBS_HDR_SEQ];
  return n < kMaxObs ? n : kMaxObs;
}

uint16_t sender_of(uint16_t station_id) {
  return static_cast<uint16_t>(RTCM2JTX_SENDER_BASE | (station_id & JTX_SENDER_ID_STATION_MASK));
}

void epoch_dropped_warning(unsigned dropped, uint16_t station_id, rtcm2jtx_state *s) {
  char text[80];
  int n = std::snprintf(text, sizeof text, "RTCM: epoch over %u observations, %u left out", kMaxObs, dropped);
  send_jtx_log_message(4, reinterpret_cast<const uint8_t *>(text), static_cast<uint16_t>(n), station_id, s);
}

}  // namespace

// Rounding without a library call: below 2^52 the fraction of a double,
// v - trunc(v), is exact, so comparing it with one half rounds exactly as
// std::round does; from 2^52 on every double is whole.
int32_t round_s32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  int64_t i = static_cast<int64_t>(v);  // toward zero
  double frac = v - static_cast<double>(i);
  if (frac >= 0.5) ++i;
  else if (frac <= -0.5) --i;
  return static_cast<int32_t>(i);
}

uint32_t round_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  uint64_t i = static_cast<uint64_t>(v);
  if (v - static_cast<double>(i) >= 0.5) ++i;
  return static_cast<uint32_t>(i);
}

uint8_t encode_lock_time(double seconds) {
  uint32_t ms;
  if (!(seconds > 0))
    ms = 0;
  else if (seconds * 1000.0 >= 4294967295.0)  // also every lock time over 49 days
    ms = UINT32_MAX;
  else
    ms = static_cast<uint32_t>(seconds * 1000.0);
  // The smallest i of 5..20 with ms <= 2^i, less 5; 15 above 2^20.
  if (ms <= 32u) return 0;
  const unsigned i = 32u - static_cast<unsigned>(__builtin_clz(ms - 1));  // bits of ms - 1
  return static_cast<uint8_t>(i > 20 ? 15 : i - 5);
}

double decode_lock_time(uint8_t indicator) {
  unsigned k = indicator & 0x0Fu;
  return k == 0 ? 0.0 : static_cast<double>(1u << (k + 4)) / 1000.0;
}

bool gps_obs_message(uint16_t number) { return number >= 1001 && number <= 1004; }
bool glo_obs_message(uint16_t number) { return number >= 1009 && number <= 1012; }

int get_gps_jtx_code(int freq, uint8_t code_indicator) {
  if (freq == 0) return code_indicator == 0 ? JTX_CODE_GPS_L1CA : JTX_CODE_GPS_L1P;
  if (freq == 1) return code_indicator == 0 ? JTX_CODE_GPS_L2CM : JTX_CODE_GPS_L2P;
  return -1;
}

int get_glo_jtx_code(int freq, uint8_t) {
  if (freq == 0) return JTX_CODE_GLO_L1CA;
  if (freq == 1) return JTX_CODE_GLO_L2CA;
  return -1;
}

unsigned rtcm3_to_jtx(const rtcm3_obs_record *rec, uint8_t *payload) {
  const bool gps = gps_obs_message(rec->message_number);
  const bool glo = glo_obs_message(rec->message_number);
  unsigned n = held(payload);
  unsigned dropped = 0;
  unsigned sats = rec->sat_count < RTCM3_MAX_SATS ? rec->sat_count : RTCM3_MAX_SATS;
  for (unsigned k = 0; k < sats; ++k) {
    const rtcm3_sat_entry &sat = rec->sats[k];
    for (int f = 0; f < 2; ++f) {
      const rtcm3_signal_entry &sig = sat.signals[f];
      if ((sig.valid_flags & kUsable) != kUsable) continue;
      int code = gps ? get_gps_jtx_code(f, sig.code_indicator) : glo ? get_glo_jtx_code(f, sig.code_indicator) : -1;
      if (code < 0) continue;
      if (n == kMaxObs) {
        ++dropped;
        continue;
      }
      uint8_t *o = payload + JTX_OBS_REC(n);
      std::memset(o, 0, JTX_OBS_REC_LEN);
      jtx_put_u32(o + JTX_OBS_REC_P, round_u32(sig.pseudorange_m * 50.0));
      double whole = std::floor(sig.carrier_cycles);
      int32_t cycles = round_s32(whole);
      int32_t frac = round_s32((sig.carrier_cycles - whole) * 256.0);
      if (frac >= 256) {
        frac = 0;
        if (cycles < INT32_MAX) ++cycles;
      }
      if (frac < 0) frac = 0;  // NaN phase
      jtx_put_s32(o + JTX_OBS_REC_L_INT, cycles);
      o[JTX_OBS_REC_L_FRAC] = static_cast<uint8_t>(frac);
      if (sig.valid_flags & RTCM3_VALID_CN0) {
        uint32_t cn0 = round_u32(sig.cn0_dbhz * 4.0);
        o[JTX_OBS_REC_CN0] = static_cast<uint8_t>(cn0 > 255 ? 255 : cn0);
      }
      if (sig.valid_flags & RTCM3_VALID_LOCK) o[JTX_OBS_REC_LOCK] = encode_lock_time(sig.lock_time_s);
      o[JTX_OBS_REC_FLAGS] = JTX_OBS_FLAG_PSEUDORANGE | JTX_OBS_FLAG_CARRIER | JTX_OBS_FLAG_HALF_CYCLE;
      o[JTX_OBS_REC_SAT] = sat.sat_id;
      o[JTX_OBS_REC_CODE] = static_cast<uint8_t>(code);
      payload[JTX_OBS_HDR_SEQ] = static_cast<uint8_t>(++n);
    }
  }
  return dropped;
}

void send_observations(rtcm2jtx_state *s) {
  const unsigned n = held(s->epoch_buffer);
  if (n > 0 && s->send_cb) {
    const unsigned messages = (n - 1) / JTX_OBS_MAX_RECORDS + 1;
    for (unsigned j = 0; j < messages; ++j) {
      uint8_t msg[255] = {0};
      std::memcpy(msg, s->epoch_buffer, JTX_OBS_HDR_SEQ);  // time of week, residual, week
      msg[JTX_OBS_HDR_SEQ] = JTX_OBS_SEQ(messages, j);
      unsigned first = j * JTX_OBS_MAX_RECORDS;
      unsigned k = n - first < JTX_OBS_MAX_RECORDS ? n - first : JTX_OBS_MAX_RECORDS;
      std::memcpy(msg + JTX_OBS_HDR_LEN, s->epoch_buffer + JTX_OBS_REC(first), k * JTX_OBS_REC_LEN);
      s->send_cb(JTX_MSG_OBS, static_cast<uint8_t>(JTX_OBS_LEN(k)), msg, s->epoch_sender_id);
    }
  }
  // An empty epoch sends nothing: a header alone carries no measurement.
  std::memset(s->epoch_buffer, 0, JTX_OBS_HDR_LEN);
}

void add_obs_to_buffer(const rtcm3_obs_record *rec, gps_week_time t, rtcm2jtx_state *s) {
  uint8_t temp[RTCM2JTX_EPOCH_BUFFER_LEN];
  jtx_put_u32(temp + JTX_OBS_HDR_TOW_MS, static_cast<uint32_t>(t.seconds * 1000ull));
  jtx_put_s32(temp + JTX_OBS_HDR_TOW_NS, 0);
  jtx_put_u16(temp + JTX_OBS_HDR_WN, t.week);
  temp[JTX_OBS_HDR_SEQ] = 0;
  unsigned dropped = rtcm3_to_jtx(rec, temp);

  const uint16_t sender = sender_of(rec->station_id);
  uint8_t *epoch = s->epoch_buffer;
  // The whole header time counts, week included: the same time of week in
  // another week is another epoch.
  if (held(epoch) > 0 && (std::memcmp(epoch, temp, JTX_OBS_HDR_SEQ) != 0 || s->epoch_sender_id != sender))
    send_observations(s);
  s->epoch_sender_id = sender;

  // An epoch keeps its first 56 observations; the rest are left out with a
  // warning rather than sent as a second epoch of the same time.
  unsigned have = held(epoch), add = held(temp);
  if (add > kMaxObs - have) {
    dropped += add - (kMaxObs - have);
    add = kMaxObs - have;
  }
  std::memcpy(epoch + JTX_OBS_REC(have), temp + JTX_OBS_REC(0), add * JTX_OBS_REC_LEN);
  std::memcpy(epoch, temp, JTX_OBS_HDR_SEQ);
  epoch[JTX_OBS_HDR_SEQ] = static_cast<uint8_t>(have + add);
  if (dropped > 0) epoch_dropped_warning(dropped, rec->station_id, s);

  if (rec->synchronous == 0) send_observations(s);
}

void add_gps_obs_to_buffer(const rtcm3_obs_record *rec, rtcm2jtx_state *s) {
  gps_week_time t;
  compute_gps_time(rec->epoch_time_ms, &t, &s->reference_time, s);
  if (s->last_gps_epoch.week != RTCM2JTX_WEEK_NONE && week_time_diff(t, s->last_gps_epoch) <= 0) return;
  s->last_gps_epoch = t;
  add_obs_to_buffer(rec, t, s);
}

void add_glo_obs_to_buffer(const rtcm3_obs_record *rec, rtcm2jtx_state *s) {
  gps_week_time t;
  compute_glo_time(rec->epoch_time_ms, &t, &s->reference_time, s->leap_s);
  if (s->last_glo_epoch.week != RTCM2JTX_WEEK_NONE && week_time_diff(t, s->last_glo_epoch) <= 0) return;
  s->last_glo_epoch = t;
  add_obs_to_buffer(rec, t, s);
}

}  // namespace xlator
