/*
 * Encodes RTCM 3 messages by appending fields to a BitWriter in transmission order, so the order
 * of the calls is the message layout. Physical values pass through quantise first, and range
 * errors surface as std::out_of_range from check, mostly inside BitWriter. The encoders return
 * bare messages; frame adds the header and CRC. shift_epoch_time works the other way round,
 * patching the time inside a finished frame and framing the message again.
 */
#include "rtcm3_writer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "crc24q.h"

namespace rtcm3w {
namespace {

constexpr double kLightSpeed = 299792458.0;
// Metres that light travels in 1 ms; the GLONASS constant below is the distance for 2 ms.
// encode_obs splits a pseudorange into whole multiples of these and a remainder.
constexpr double kGpsPrAmbiguity = 299792.458;
constexpr double kGloPrAmbiguity = 599584.916;

void check(bool ok, const char *what) {
  if (!ok) throw std::out_of_range(what);
}

// Rounds to the nearest step, halves away from zero; the result is a count of units, so 41 dB-Hz
// at 0.25 gives 164.
int64_t quantise(double v, double unit) { return static_cast<int64_t>(std::llround(v / unit)); }

// The largest 7-bit lock indicator whose lock time is not above `s`.
unsigned lock_indicator(double s) {
  // The steps grow from 1 s to 32 s, and each formula inverts its range and truncates. A lock time
  // of 31 s gives 27, which stands for 27 * 2 - 24 = 30 s.
  if (s < 24) return s < 0 ? 0 : static_cast<unsigned>(s);
  if (s < 72) return static_cast<unsigned>((s + 24) / 2);
  if (s < 168) return static_cast<unsigned>((s + 120) / 4);
  if (s < 360) return static_cast<unsigned>((s + 408) / 8);
  if (s < 744) return static_cast<unsigned>((s + 1176) / 16);
  if (s < 937) return static_cast<unsigned>((s + 3096) / 32);
  return 127;
}

unsigned cn0_raw(double dbhz) {
  int64_t v = quantise(dbhz, 0.25);
  check(v >= 0 && v <= 255, "C/N0");
  return static_cast<unsigned>(v);
}

}  // namespace

void BitWriter::u(uint64_t value, unsigned len) {
  // The test for 64 must come first, because shifting a 64-bit value by 64 is undefined.
  check(len == 64 || value < (uint64_t{1} << len), "unsigned field");
  for (unsigned i = len; i-- > 0;) {
    // A zero byte is started only when the last one is full, so unused low bits of the final byte
    // are already the zero padding.
    if (bits_ % 8 == 0) out_.push_back(0);
    if ((value >> i) & 1u) out_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }
}

// Works for lengths of 1 to 63 bits. The mask drops the sign extension that u would reject: -2 in
// 3 bits becomes 110.
void BitWriter::s(int64_t value, unsigned len) {
  int64_t lim = int64_t{1} << (len - 1);
  check(value >= -lim && value < lim, "signed field");
  u(static_cast<uint64_t>(value) & ((uint64_t{1} << len) - 1), len);
}

void BitWriter::bytes(const std::string &text) {
  for (unsigned char c : text) u(c, 8);
}

Bytes frame(const Bytes &message) {
  // Keeps the length within 10 bits, so the six bits above it in f[1] stay zero.
  check(message.size() <= 1023, "message length");
  Bytes f(3 + message.size() + 3);
  f[0] = 0xD3;
  f[1] = static_cast<uint8_t>(message.size() >> 8);
  f[2] = static_cast<uint8_t>(message.size());
  std::copy(message.begin(), message.end(), f.begin() + 3);
  // Cuts off the room reserved for the CRC, so that the checksum covers just header and message;
  // the capacity remains for the three bytes pushed below.
  f.resize(3 + message.size());
  uint32_t crc = crc24q(f.data(), f.size(), 0);
  f.push_back(static_cast<uint8_t>(crc >> 16));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

Bytes shift_epoch_time(const Bytes &f, uint32_t seconds) {
  // The time lies in message bytes 3 to 7, so at least 8 message bytes are needed besides the 3 of
  // the header and 3 of the CRC.
  if (f.size() < 6 + 8) return f;
  const uint16_t number = static_cast<uint16_t>((f[3] << 4) | (f[4] >> 4));
  const bool gps = number >= 1001 && number <= 1004, glo = number >= 1009 && number <= 1012;
  if (!gps && !glo) return f;
  // The epoch time follows the 12-bit number and the 12-bit station id:
  // 30 bits of GPS time of week or 27 bits of GLONASS time of day, in ms.
  const unsigned width = gps ? 30 : 27;
  const uint64_t period = gps ? 604800000ull : 86400000ull;
  uint64_t bits = 0;  // the message's bits 24..63
  for (int i = 0; i < 5; ++i) bits = (bits << 8) | f[6 + i];
  // The time is at the top of the 40 bits, leaving 10 lower bits for GPS or 13 for GLONASS. These
  // belong to the following fields and are put back unchanged.
  const unsigned shift = 40 - width;
  const uint64_t mask = ((uint64_t{1} << width) - 1) << shift;
  // Wraps at the end of the week or day: 604799000 ms plus 2 s gives 1000. The ull suffix keeps
  // the product from overflowing 32 bits.
  const uint64_t t = (((bits & mask) >> shift) + seconds * 1000ull) % period;
  bits = (bits & ~mask) | (t << shift);
  // Takes everything between the first and last three bytes as the message, so the input must be
  // exactly one frame; its length field and old CRC are not consulted.
  Bytes message(f.begin() + 3, f.end() - 3);
  for (int i = 0; i < 5; ++i) message[3 + i] = static_cast<uint8_t>(bits >> (32 - 8 * i));
  return frame(message);
}

double gps_wavelength(int freq) { return kLightSpeed / (freq == 0 ? 1575.42e6 : 1227.60e6); }

// Each GLONASS channel has its own carrier frequency, so the wavelength depends on fcn as well as
// on the band.
double glo_wavelength(int freq, int fcn) {
  return kLightSpeed / (freq == 0 ? 1602.0e6 + fcn * 0.5625e6 : 1246.0e6 + fcn * 0.4375e6);
}

Bytes encode_obs(uint16_t number, const ObsHeader &hdr, const std::vector<Sat> &sats) {
  bool glo = number == 1010 || number == 1012;
  bool l2 = number == 1004 || number == 1012;
  check(number == 1002 || number == 1004 || glo, "message number");
  // The satellite count has a 5-bit field.
  check(sats.size() <= 31, "satellite count");
  BitWriter w;
  w.u(number, 12);
  w.u(hdr.station_id, 12);
  w.u(hdr.epoch_time_ms, glo ? 27 : 30);
  w.u(hdr.synchronous, 1);
  w.u(sats.size(), 5);
  w.u(hdr.smoothing, 1);
  w.u(hdr.smoothing_interval, 3);
  for (const Sat &sat : sats) {
    unsigned id = sat.id;
    if (!glo && id >= 120 && id <= 138) id -= 80;
    w.u(id, 6);
    w.u(sat.l1.code, 1);
    // Moves channels -7..13 to 0..20. A channel below -7 wraps to a huge unsigned value, which u
    // rejects.
    if (glo) w.u(static_cast<unsigned>(sat.fcn + 7), 5);
    double ambiguity = glo ? kGloPrAmbiguity : kGpsPrAmbiguity;
    // For a GPS pseudorange of 21000000 m the modulus is 70, and the remainder of about 14527.94 m
    // is written as 726397 steps of 0.02 m.
    double modulus = std::floor(sat.l1.pseudorange_m / ambiguity);
    int64_t pr_raw = quantise(sat.l1.pseudorange_m - modulus * ambiguity, 0.02);
    if (pr_raw >= (int64_t{1} << (glo ? 25 : 24))) {  // rounded up to the next ambiguity
      pr_raw = 0;
      modulus += 1;
    }
    // The phase and L2 differences are taken from this rounded value, so the rounding of L1 does
    // not add to their error when a reader sums them.
    double pr1 = pr_raw * 0.02 + modulus * ambiguity;  // the pseudorange the reader sees
    auto phase_diff = [&](const Signal &s, int freq) -> int64_t {
      // The lowest 20-bit value marks an invalid carrier, which is why the check below excludes it
      // for real differences.
      if (!s.carrier_valid) return -524288;
      double lambda = glo ? glo_wavelength(freq, sat.fcn) : gps_wavelength(freq);
      int64_t d = quantise(s.carrier_cycles * lambda - pr1, 0.0005);
      check(d > -524288 && d < 524288, "phase range minus pseudorange");
      return d;
    };
    w.u(static_cast<uint64_t>(pr_raw), glo ? 25 : 24);
    w.s(phase_diff(sat.l1, 0), 20);
    w.u(lock_indicator(sat.l1.lock_time_s), 7);
    w.u(static_cast<uint64_t>(modulus), glo ? 7 : 8);
    w.u(cn0_raw(sat.l1.cn0_dbhz), 8);
    if (l2) {
      w.u(sat.l2.code, 2);
      if (sat.l2.present) {
        w.s(quantise(sat.l2.pseudorange_m - pr1, 0.02), 14);
        w.s(phase_diff(sat.l2, 1), 20);
      } else {
        // The markers have the same widths as the real fields, so a satellite takes equally many
        // bits with or without L2.
        w.s(-8192, 14);
        w.s(-524288, 20);
      }
      w.u(lock_indicator(sat.l2.lock_time_s), 7);
      w.u(cn0_raw(sat.l2.cn0_dbhz), 8);
    }
  }
  return w.message();
}

// Both station messages share this layout; 1006 just appends the antenna height.
static Bytes encode_station(uint16_t number, const StationPos &p) {
  BitWriter w;
  w.u(number, 12);
  w.u(p.station_id, 12);
  w.u(p.itrf_year, 6);
  w.u(p.gps, 1);
  w.u(p.glonass, 1);
  w.u(p.galileo, 1);
  w.u(p.reference_station, 1);
  w.s(quantise(p.x_m, 0.0001), 38);
  w.u(p.single_oscillator, 1);
  w.u(0, 1);
  w.s(quantise(p.y_m, 0.0001), 38);
  w.u(p.quarter_cycle, 2);
  w.s(quantise(p.z_m, 0.0001), 38);
  // Sixteen bits of 0.1 mm reach 6.5535 m. A negative height becomes a huge unsigned value and
  // throws.
  if (number == 1006) w.u(static_cast<uint64_t>(quantise(p.antenna_height_m, 0.0001)), 16);
  return w.message();
}

Bytes encode_1005(const StationPos &pos) { return encode_station(1005, pos); }
Bytes encode_1006(const StationPos &pos) { return encode_station(1006, pos); }

Bytes encode_1033(const Descriptors &d) {
  BitWriter w;
  w.u(1033, 12);
  w.u(d.station_id, 12);
  // Writes the byte count before the text; a string above 255 bytes throws at the 8-bit count.
  auto str = [&](const std::string &s) {
    w.u(s.size(), 8);
    w.bytes(s);
  };
  str(d.antenna);
  w.u(d.antenna_setup_id, 8);
  str(d.antenna_serial);
  str(d.receiver);
  str(d.firmware);
  str(d.receiver_serial);
  return w.message();
}

Bytes encode_1230(uint16_t station_id, bool bias_indicator, uint8_t mask, const double (&bias_m)[4]) {
  BitWriter w;
  w.u(1230, 12);
  w.u(station_id, 12);
  w.u(bias_indicator, 1);
  w.u(0, 3);
  w.u(mask, 4);
  // Bit 0x08 belongs to bias_m[0] and 0x01 to bias_m[3]. Mask 0x09 writes those two back to back,
  // without a gap for the others.
  for (unsigned i = 0; i < 4; ++i)
    if (mask & (0x08u >> i)) w.s(quantise(bias_m[i], 0.02), 16);
  return w.message();
}

Bytes encode_1029(uint16_t station_id, uint16_t mjd, uint32_t seconds_of_day, const std::string &text,
                  int chars) {
  if (chars < 0) {  // count characters: every byte that is not a UTF-8 continuation byte
    chars = 0;
    // A two-byte character such as C3 A9 counts once, because A9 has the top bits 10 of a
    // continuation byte.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  }
  BitWriter w;
  w.u(1029, 12);
  w.u(station_id, 12);
  w.u(mjd, 16);
  w.u(seconds_of_day, 17);
  // Characters and bytes are separate counts with limits of 127 and 255; exceeding either throws.
  w.u(static_cast<unsigned>(chars), 7);
  w.u(text.size(), 8);
  w.bytes(text);
  return w.message();
}

Bytes encode_msm_stub(uint16_t number, uint16_t station_id, size_t rest) {
  BitWriter w;
  w.u(number, 12);
  w.u(station_id, 12);
  // Number and station id fill exactly 3 bytes, so the message is 3 + rest bytes long, 23 by
  // default.
  for (size_t i = 0; i < rest; ++i) w.u(0, 8);
  return w.message();
}

}  // namespace rtcm3w
