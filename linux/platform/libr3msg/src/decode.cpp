// Decoders of the RTCM 3 messages the converter takes.
#include <cmath>
#include <cstring>

#include "bits.h"
#include "r3msg.h"

namespace {

using r3msg::BitReader;

// Frequencies are in Hz. For GLONASS they belong to channel 0, and each channel number adds one
// step, so channel 1 has its L1 at 1602.5625 MHz.
constexpr double kLightSpeed = 299792458.0;
constexpr double kGpsL1Hz = 1575.42e6;
constexpr double kGpsL2Hz = 1227.60e6;
constexpr double kGloL1Hz = 1602.0e6, kGloL1StepHz = 0.5625e6;
constexpr double kGloL2Hz = 1246.0e6, kGloL2StepHz = 0.4375e6;
constexpr double kGpsPrAmbiguity = 299792.458;  // one light millisecond
constexpr double kGloPrAmbiguity = 599584.916;  // two light milliseconds
constexpr int64_t kInvalidPhase = -524288;       // int20 0x80000
constexpr int64_t kInvalidL2Diff = -8192;        // int14 0x2000
constexpr uint32_t kWeekMs = 604800000u;
// A GLONASS day may hold a leap second.
constexpr uint32_t kGloDayMs = 86401000u;

// Lock time of the 7-bit indicator of the legacy observation messages, at
// the lower end of its range.
uint32_t lock_seconds(unsigned i) {
  // Each piece starts where the range of the one before it ends, and the step doubles: indicator
  // 47 gives 70 s, 48 gives 72 s, 71 gives 164 s, 72 gives 168 s. The value 127 is open-ended and
  // stands for 937 s or more.
  if (i < 24) return i;
  if (i < 48) return 2 * i - 24;
  if (i < 72) return 4 * i - 120;
  if (i < 96) return 8 * i - 408;
  if (i < 120) return 16 * i - 1176;
  if (i < 127) return 32 * i - 3096;
  return 937;
}

// The lock flag is set without a condition, as each of the 128 indicator values is a lock time; 0
// means less than 24 s resolution step, that is 0 s.
void set_lock(rtcm3_signal_entry &sig, unsigned indicator) {
  sig.lock_indicator = static_cast<uint8_t>(indicator);
  sig.lock_time_s = lock_seconds(indicator);
  sig.valid_flags |= RTCM3_VALID_LOCK;
}

// The raw value counts quarter dB-Hz, so 181 becomes 45.25 and 255, the highest, 63.75.
void set_cn0(rtcm3_signal_entry &sig, unsigned raw) {
  sig.cn0_dbhz = raw * 0.25;
  if (raw != 0) sig.valid_flags |= RTCM3_VALID_CN0;  // 0: not computed
}

void clear_sat(rtcm3_sat_entry &sat) { std::memset(&sat, 0, sizeof sat); }

// Picks the layout that decode_obs() reads: field widths, the extra channel field and whether an
// L2 block follows L1.
struct Kind {
  bool glonass;
  bool l2;
};

// Returns 0 on success, 1 for another message number and 2 for an epoch time out of range. After 1
// the record is untouched; after 2 its header is written but its satellites still hold whatever
// was there before.
int decode_obs(const uint8_t *msg, rtcm3_obs_record *rec, uint16_t number, Kind kind) {
  BitReader b(msg);
  if (b.u(12) != number) return 1;
  // Clears only the part ahead of the satellites. Those are cleared one at a time below, so a
  // successful call still leaves no old byte in either part.
  std::memset(rec, 0, offsetof(rtcm3_obs_record, sats));
  rec->message_number = number;
  rec->station_id = static_cast<uint16_t>(b.u(12));
  rec->epoch_time_ms = static_cast<uint32_t>(b.u(kind.glonass ? 27 : 30));
  rec->synchronous = static_cast<uint8_t>(b.u(1));
  rec->sat_count = static_cast<uint8_t>(b.u(5));
  rec->smoothing = static_cast<uint8_t>(b.u(1));
  rec->smoothing_interval = static_cast<uint8_t>(b.u(3));
  if (rec->epoch_time_ms >= (kind.glonass ? kGloDayMs : kWeekMs)) return 2;
  // The caller makes sure that the satellites the header counts are there.
  const uint32_t sat_bits = kind.glonass ? (kind.l2 ? 130 : 79) : (kind.l2 ? 125 : 74);
  // The header takes 64 bits for GPS and 61 for GLONASS, and sat_bits has to equal the sum of the
  // widths read per satellite in the loop below. Three satellites of a 1004 give 64 + 3 * 125 =
  // 439 bits, rounded up to 55 bytes. A total that is too large would let the reader load bytes
  // beyond the body.
  b.present(((kind.glonass ? 61 : 64) + rec->sat_count * sat_bits + 7) / 8);

  for (unsigned k = 0; k < rec->sat_count; ++k) {
    rtcm3_sat_entry &sat = rec->sats[k];
    clear_sat(sat);
    sat.sat_id = static_cast<uint8_t>(b.u(6));
    rtcm3_signal_entry &l1 = sat.signals[0];
    rtcm3_signal_entry &l2 = sat.signals[1];
    l1.code_indicator = static_cast<uint8_t>(b.u(1));
    double f1 = kGpsL1Hz, f2 = kGpsL2Hz, ambiguity = kGpsPrAmbiguity;
    bool freq_known = true;
    sat.fcn = RTCM3_FCN_UNKNOWN;
    if (kind.glonass) {
      unsigned channel = static_cast<unsigned>(b.u(5));
      // Channel values 0..20 stand for frequency numbers -7..13. Without a known channel there is
      // no wavelength, so the carrier is dropped while the pseudorange is kept.
      freq_known = channel <= 20;
      if (freq_known) {
        sat.fcn = static_cast<int8_t>(static_cast<int>(channel) - 7);
        f1 = kGloL1Hz + sat.fcn * kGloL1StepHz;
        f2 = kGloL2Hz + sat.fcn * kGloL2StepHz;
      }
      ambiguity = kGloPrAmbiguity;
    }
    uint64_t pr_raw = b.u(kind.glonass ? 25 : 24);
    int64_t phase_diff1 = b.s(20);
    set_lock(l1, static_cast<unsigned>(b.u(7)));
    uint64_t modulus = b.u(kind.glonass ? 7 : 8);
    set_cn0(l1, static_cast<unsigned>(b.u(8)));

    // The message splits the pseudorange into a remainder in 0.02 m steps and a count of whole
    // ambiguities. For GPS, raw 1000000 with modulus 70 is 20000 + 70 * 299792.458 = 21005472.06
    // m.
    double pr1 = pr_raw * 0.02 + modulus * ambiguity;
    l1.pseudorange_m = pr1;
    l1.valid_flags |= RTCM3_VALID_PSEUDORANGE;
    // The phase field is the distance in 0.5 mm steps from the pseudorange to the phase range, so
    // the pseudorange is added before the metres are turned into cycles.
    if (phase_diff1 != kInvalidPhase && freq_known) {
      l1.carrier_cycles = (pr1 + phase_diff1 * 0.0005) * f1 / kLightSpeed;
      l1.valid_flags |= RTCM3_VALID_CARRIER;
    }

    if (kind.l2) {
      l2.code_indicator = static_cast<uint8_t>(b.u(2));
      int64_t pr_diff2 = b.s(14);
      int64_t phase_diff2 = b.s(20);
      set_lock(l2, static_cast<unsigned>(b.u(7)));
      set_cn0(l2, static_cast<unsigned>(b.u(8)));
      if (pr_diff2 != kInvalidL2Diff) {
        l2.pseudorange_m = pr1 + pr_diff2 * 0.02;
        l2.valid_flags |= RTCM3_VALID_PSEUDORANGE;
      }
      // Both L2 differences are taken from the L1 pseudorange. The L2 carrier therefore stays
      // valid when the L2 pseudorange is missing.
      if (phase_diff2 != kInvalidPhase && freq_known) {
        l2.carrier_cycles = (pr1 + phase_diff2 * 0.0005) * f2 / kLightSpeed;
        l2.valid_flags |= RTCM3_VALID_CARRIER;
      }
    }

    // Only satellites of the message's own constellation are measurements of
    // it: SBAS ranging satellites (ids 40..58) in a GPS message and slot 0
    // (unknown) in a GLONASS one would be taken for GPS PRNs or slots.
    bool own = kind.glonass ? (sat.sat_id >= 1 && sat.sat_id <= 24)
                            : (sat.sat_id >= 1 && sat.sat_id <= 32);
    // Maps the transmitted 40..58 to the SBAS PRNs 120..138. The id and the decoded values remain
    // in the record; only the flags say that they are not to be used.
    if (!kind.glonass && sat.sat_id >= 40 && sat.sat_id <= 58) sat.sat_id += 80;
    if (!own) l1.valid_flags = l2.valid_flags = 0;
  }
  for (unsigned k = rec->sat_count; k < RTCM3_MAX_SATS; ++k) clear_sat(rec->sats[k]);
  return 0;
}

// Reads 1005 and 1006, which share their layout up to the antenna height at the end of 1006.
int decode_station(const uint8_t *msg, rtcm3_station_record *rec, uint16_t number) {
  BitReader b(msg);
  if (b.u(12) != number) return 1;
  std::memset(rec, 0, sizeof *rec);
  rec->station_id = static_cast<uint16_t>(b.u(12));
  rec->itrf_year = static_cast<uint8_t>(b.u(6));
  uint8_t flags = 0;
  // The first bit read lands in the lowest flag bit, so the order is the reverse of that in the
  // message.
  for (uint8_t bit = 0x01; bit <= 0x08; bit <<= 1)  // GPS, GLONASS, Galileo, reference station
    if (b.u(1)) flags |= bit;
  // Signed 38 bits in 0.1 mm steps, which reaches about 13743895 m either way. The fields between
  // the coordinates must be consumed in exactly this order.
  rec->ecef_x_m = b.s(38) * 0.0001;
  if (b.u(1)) flags |= 0x10;  // single receiver oscillator
  b.skip(1);                  // reserved
  rec->system_flags = flags;
  rec->ecef_y_m = b.s(38) * 0.0001;
  rec->quarter_cycle = static_cast<uint8_t>(b.u(2));
  rec->ecef_z_m = b.s(38) * 0.0001;
  // A 1005 ends before this field, so it must not be read there.
  rec->antenna_height_m = number == 1006 ? b.u(16) * 0.0001 : 0.0;
  return 0;
}

// A counted string of a 1033; false when the counter exceeds its limit.
bool read_string(BitReader &b, char (&out)[RTCM3_STRING_MAX + 1]) {
  // The whole array is cleared first, and at most RTCM3_STRING_MAX characters are stored, so the
  // result is always terminated, and empty when the counter is refused.
  unsigned n = static_cast<unsigned>(b.u(8));
  std::memset(out, 0, sizeof out);
  if (n > RTCM3_STRING_MAX) return false;
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<char>(b.u(8));
  return true;
}

}  // namespace

extern "C" {

int rtcm3_decode_1002(const uint8_t *msg, rtcm3_obs_record *rec) {
  return decode_obs(msg, rec, 1002, {false, false});
}
int rtcm3_decode_1004(const uint8_t *msg, rtcm3_obs_record *rec) {
  return decode_obs(msg, rec, 1004, {false, true});
}
int rtcm3_decode_1010(const uint8_t *msg, rtcm3_obs_record *rec) {
  return decode_obs(msg, rec, 1010, {true, false});
}
int rtcm3_decode_1012(const uint8_t *msg, rtcm3_obs_record *rec) {
  return decode_obs(msg, rec, 1012, {true, true});
}
int rtcm3_decode_1005(const uint8_t *msg, rtcm3_station_record *rec) {
  return decode_station(msg, rec, 1005);
}
int rtcm3_decode_1006(const uint8_t *msg, rtcm3_station_record *rec) {
  return decode_station(msg, rec, 1006);
}

int rtcm3_decode_1029(const uint8_t *msg, rtcm3_text_record *rec) {
  BitReader b(msg);
  if (b.u(12) != 1029) return 1;
  std::memset(rec, 0, sizeof *rec);
  rec->station_id = static_cast<uint16_t>(b.u(12));
  rec->mjd = static_cast<uint16_t>(b.u(16));
  rec->seconds_of_day = static_cast<uint32_t>(b.u(17));
  rec->char_count = static_cast<uint8_t>(b.u(7));
  rec->code_unit_count = static_cast<uint8_t>(b.u(8));
  // Runs over the bytes of the text and not over char_count, which is smaller when a character
  // takes several bytes.
  for (unsigned i = 0; i < rec->code_unit_count; ++i)
    rec->code_units[i] = static_cast<uint8_t>(b.u(8));
  return 0;
}

int rtcm3_decode_1033(const uint8_t *msg, rtcm3_descriptor_record *rec) {
  BitReader b(msg);
  if (b.u(12) != 1033) return 1;
  std::memset(rec, 0, sizeof *rec);
  rec->station_id = static_cast<uint16_t>(b.u(12));
  // Stop at the first counter over its limit: the fields after it are not
  // where the message says, and reading on could run past the body.
  if (!read_string(b, rec->antenna_descriptor)) return 2;
  rec->antenna_setup_id = static_cast<uint8_t>(b.u(8));
  // The short-circuit keeps the strings in message order and stops reading at the first one
  // refused.
  if (!read_string(b, rec->antenna_serial) || !read_string(b, rec->receiver_descriptor) ||
      !read_string(b, rec->firmware_version) || !read_string(b, rec->receiver_serial))
    return 2;
  return 0;
}

int rtcm3_decode_1230(const uint8_t *msg, rtcm3_bias_record *rec) {
  BitReader b(msg);
  if (b.u(12) != 1230) return 1;
  std::memset(rec, 0, sizeof *rec);
  rec->station_id = static_cast<uint16_t>(b.u(12));
  rec->bias_indicator = static_cast<uint8_t>(b.u(1));
  b.skip(3);  // reserved
  rec->signal_mask = static_cast<uint8_t>(b.u(4));
  double *bias[4] = {&rec->l1ca_bias_m, &rec->l1p_bias_m, &rec->l2ca_bias_m, &rec->l2p_bias_m};
  // Only the biases whose mask bit is set are in the message, highest bit first. With mask 0x9 the
  // second 16-bit field is the L2P bias. The others stay 0, and the mask tells them from a real
  // zero.
  for (unsigned i = 0; i < 4; ++i)
    if (rec->signal_mask & (0x08u >> i)) *bias[i] = b.s(16) * 0.02;
  return 0;
}

}  // extern "C"
