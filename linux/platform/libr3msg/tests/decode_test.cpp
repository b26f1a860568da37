/*
 * Sends messages with known contents through the C decoders and compares the records with what
 * went in, within the resolution of the fields. The messages come from the rtcm3w encoders, except
 * for one assembled field by field because it needs an invalid channel. The decoding tests go
 * through decode(), which fills the target with a pattern first, so that a field the decoder
 * forgets does not pass as zero by luck. gps_sat() supplies a complete GPS satellite from which
 * single cases remove or change parts. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "r3msg.h"
#include "rtcm3_writer.h"

// Compiled as C in its own source, so the size it returns is the one a C caller sees.
extern "C" int r3msg_c_header_record_area(void);

namespace {

using rtcm3w::Bytes;

// Decodes into an area pre-filled with `fill`, so a field left unwritten shows.
template <typename Rec>
Rec decode(int (*fn)(const uint8_t *, Rec *), const Bytes &msg, int *rc = nullptr, uint8_t fill = 0xA5) {
  // Rec is deduced from the decoder passed in, and the record is written at the start of the
  // shared area. Without `rc` a nonzero result fails the test; with it the caller judges the
  // result, and the record returned may be only partly written.
  rtcm3_record_area area;
  std::memset(&area, fill, sizeof area);
  Bytes body = msg;
  body.resize(msg.size() + 8, 0);  // slack only for the wrong-number cases
  int r = fn(body.data(), reinterpret_cast<Rec *>(&area));
  if (rc) *rc = r;
  else EXPECT_EQ(r, 0);
  Rec out;
  std::memcpy(&out, &area, sizeof out);
  return out;
}

// The offsets are the metres from the L1 pseudorange to each phase range, for L2 as well, as in
// the message. They have to stay within about 262 m, the reach of a signed 20-bit field in 0.5 mm
// steps. The C/N0 values are multiples of 0.25, and 100 s is the lower end of a lock range (4 * 55
// - 120), so both come back exactly.
rtcm3w::Sat gps_sat(uint8_t prn, double pr, double l1_offset_m, double l2_offset_m) {
  rtcm3w::Sat s;
  s.id = prn;
  s.l1.pseudorange_m = pr;
  s.l1.carrier_cycles = (pr + l1_offset_m) / rtcm3w::gps_wavelength(0);
  s.l1.lock_time_s = 100;
  s.l1.cn0_dbhz = 45.25;
  s.l2.present = true;
  s.l2.code = 2;
  s.l2.pseudorange_m = pr + 3.1;
  s.l2.carrier_cycles = (pr + l2_offset_m) / rtcm3w::gps_wavelength(1);
  s.l2.lock_time_s = 937;
  s.l2.cn0_dbhz = 38.5;
  return s;
}

TEST(Records, LayoutHoldsInCAndCpp) {
  // The size is checked from both languages, since a difference in padding or types would shift
  // the fields between a C caller and the C++ decoders.
  EXPECT_EQ(r3msg_c_header_record_area(), 3344);
  EXPECT_EQ(sizeof(rtcm3_obs_record), 3344u);
}

TEST(Decode1004, ValuesWithinFieldResolution) {
  rtcm3w::ObsHeader h;
  h.station_id = 4095;
  // The last whole second of a week, just inside the limit of 604800000.
  h.epoch_time_ms = 604799000;
  h.synchronous = true;
  // Pseudoranges across the 1-light-ms ambiguity, phases on both sides.
  std::vector<rtcm3w::Sat> sats = {gps_sat(1, 20000000.013, 12.5, -250.0),
                                   gps_sat(32, 25999999.99, -261.0, 100.0),
                                   gps_sat(7, 299792.458 * 70, 0.0, 0.0)};
  auto rec = decode(rtcm3_decode_1004, rtcm3w::encode_obs(1004, h, sats));
  EXPECT_EQ(rec.message_number, 1004);
  EXPECT_EQ(rec.station_id, 4095);
  EXPECT_EQ(rec.epoch_time_ms, 604799000u);
  EXPECT_EQ(rec.synchronous, 1);
  ASSERT_EQ(rec.sat_count, 3);
  for (size_t k = 0; k < sats.size(); ++k) {
    SCOPED_TRACE(k);
    const rtcm3_sat_entry &e = rec.sats[k];
    EXPECT_EQ(e.sat_id, sats[k].id);
    const rtcm3w::Signal *want[2] = {&sats[k].l1, &sats[k].l2};
    for (int f = 0; f < 2; ++f) {
      const rtcm3_signal_entry &s = e.signals[f];
      // All four bits are set: pseudorange 0x01, carrier 0x02, C/N0 0x04 and lock time 0x08.
      EXPECT_EQ(s.valid_flags, 0x0F);
      EXPECT_EQ(s.code_indicator, want[f]->code);
      // Rounding to 0.02 m steps costs up to 0.01 m. The L2 value is the sum of two rounded
      // fields, hence twice that.
      EXPECT_NEAR(s.pseudorange_m, want[f]->pseudorange_m, f == 0 ? 0.01 : 0.02);
      // Compared in metres, so that one tolerance fits both wavelengths.
      EXPECT_NEAR(s.carrier_cycles * rtcm3w::gps_wavelength(f), want[f]->carrier_cycles * rtcm3w::gps_wavelength(f),
                  0.011);
      EXPECT_EQ(s.cn0_dbhz, want[f]->cn0_dbhz);
    }
    EXPECT_EQ(e.signals[0].lock_time_s, 100u);
    EXPECT_EQ(e.signals[1].lock_time_s, 937u);
  }
  EXPECT_EQ(rec.sats[3].signals[0].valid_flags, 0);  // beyond sat_count: cleared
}

TEST(Decode1004, MissingPartsClearTheirValidityBits) {
  // A missing carrier takes away 0x02 and a missing C/N0 0x04. An absent L2 still gives 0x0C,
  // because its lock and C/N0 fields are read like the others and only the pseudorange and carrier
  // have an invalid pattern. Satellites of another constellation lose every flag.
  struct Case {
    const char *name;
    std::function<void(rtcm3w::Sat &)> change;
    uint8_t l1_flags, l2_flags;
  } cases[] = {
      {"all there", [](rtcm3w::Sat &) {}, 0x0F, 0x0F},
      {"no L1 carrier", [](rtcm3w::Sat &s) { s.l1.carrier_valid = false; }, 0x0D, 0x0F},
      {"no L2 at all", [](rtcm3w::Sat &s) { s.l2.present = false; }, 0x0F, 0x0C},
      {"no L2 carrier", [](rtcm3w::Sat &s) { s.l2.carrier_valid = false; }, 0x0F, 0x0D},
      {"no C/N0", [](rtcm3w::Sat &s) { s.l1.cn0_dbhz = s.l2.cn0_dbhz = 0; }, 0x0B, 0x0B},
      {"SBAS ranging satellite", [](rtcm3w::Sat &s) { s.id = 129; }, 0x00, 0x00},
      {"satellite id 0", [](rtcm3w::Sat &s) { s.id = 0; }, 0x00, 0x00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the changes do not add up.
    rtcm3w::Sat sat = gps_sat(9, 21000000.0, 1.0, 2.0);
    c.change(sat);
    auto rec = decode(rtcm3_decode_1004, rtcm3w::encode_obs(1004, {}, {sat}));
    EXPECT_EQ(rec.sats[0].signals[0].valid_flags, c.l1_flags);
    EXPECT_EQ(rec.sats[0].signals[1].valid_flags, c.l2_flags);
    // For the SBAS case the 6-bit field cannot hold 129. It carries 49, and the decoder adds 80.
    EXPECT_EQ(rec.sats[0].sat_id, sat.id);
  }
}

TEST(Decode1002, CarriesNoL2) {
  // The satellite has an L2 signal, but a 1002 has no room for it. All L2 flags are then 0, unlike
  // the 0x0C of a 1004 whose L2 is absent.
  rtcm3w::Sat sat = gps_sat(3, 22000000.0, 5.0, 5.0);
  sat.l1.code = 1;
  auto rec = decode(rtcm3_decode_1002, rtcm3w::encode_obs(1002, {}, {sat}));
  ASSERT_EQ(rec.sat_count, 1);
  EXPECT_EQ(rec.sats[0].signals[0].code_indicator, 1);
  EXPECT_EQ(rec.sats[0].signals[0].valid_flags, 0x0F);
  EXPECT_EQ(rec.sats[0].signals[1].valid_flags, 0);
}

TEST(DecodeLockTime, IndicatorRangesGiveTheirLowerEnd) {
  // seconds written -> seconds read back (the lower end of the indicator's range)
  const std::pair<double, uint32_t> cases[] = {{0, 0},     {23, 23},   {24, 24},   {25, 24},   {71, 70},
                                               {72, 72},   {167, 164}, {168, 168}, {359, 352}, {360, 360},
                                               {743, 728}, {744, 744}, {936, 936}, {937, 937}, {5000, 937}};
  for (auto [written, read] : cases) {
    rtcm3w::Sat sat = gps_sat(3, 22000000.0, 5.0, 5.0);
    sat.l1.lock_time_s = written;
    auto rec = decode(rtcm3_decode_1002, rtcm3w::encode_obs(1002, {}, {sat}));
    EXPECT_EQ(rec.sats[0].signals[0].lock_time_s, read) << written;
  }
}

TEST(Decode1012, GlonassChannelsScaleTheCarrier) {
  rtcm3w::ObsHeader h;
  // The last millisecond accepted; 86401000 is refused.
  h.epoch_time_ms = 86400999;  // a leap second's day
  std::vector<rtcm3w::Sat> sats;
  // Both ends of the channel range and two values inside it. The ids become 3, 10, 16 and 23, all
  // within the slots 1..24.
  for (int fcn : {-7, 0, 6, 13}) {
    rtcm3w::Sat s;
    s.id = static_cast<uint8_t>(fcn + 10);
    s.fcn = fcn;
    double pr = 19271851.392 + fcn * 1000.0;
    s.l1 = {true, 1, pr, true, (pr + 3.0) / rtcm3w::glo_wavelength(0, fcn), 30, 50.0};
    s.l2 = {true, 3, pr + 8.16, true, (pr - 7.0) / rtcm3w::glo_wavelength(1, fcn), 12, 44.75};
    sats.push_back(s);
  }
  auto rec = decode(rtcm3_decode_1012, rtcm3w::encode_obs(1012, h, sats));
  EXPECT_EQ(rec.epoch_time_ms, 86400999u);
  ASSERT_EQ(rec.sat_count, 4);
  for (size_t k = 0; k < sats.size(); ++k) {
    SCOPED_TRACE(k);
    const rtcm3_sat_entry &e = rec.sats[k];
    EXPECT_EQ(e.fcn, sats[k].fcn);
    // A channel off by one would move the L1 carrier by some 36000 cycles, while half a phase step
    // of 0.25 mm is only about 0.0013 cycles.
    EXPECT_NEAR(e.signals[0].carrier_cycles, sats[k].l1.carrier_cycles, 0.003);
    EXPECT_NEAR(e.signals[1].carrier_cycles, sats[k].l2.carrier_cycles, 0.003);
    EXPECT_NEAR(e.signals[1].pseudorange_m, sats[k].l2.pseudorange_m, 0.02);
    EXPECT_EQ(e.signals[1].code_indicator, 3);
    EXPECT_EQ(e.signals[0].valid_flags, 0x0F);
  }
}

TEST(Decode1010, UnknownChannelLeavesNoCarrier) {
  // Build a 1010 by hand: channel field 21 is outside 0..20.
  rtcm3w::BitWriter w;
  w.u(1010, 12);
  w.u(3, 12);
  w.u(1000, 27);
  w.u(0, 1);
  w.u(1, 5);
  // Smoothing flag and 3-bit interval written together, which completes the 61 header bits.
  w.u(0, 4);
  w.u(5, 6);       // slot
  w.u(0, 1);       // code
  w.u(21, 5);      // channel
  w.u(123456, 25); // pseudorange
  // A valid phase difference, so the channel alone is what removes the carrier.
  w.s(100, 20);
  w.u(10, 7);
  w.u(32, 7);
  w.u(160, 8);
  auto rec = decode(rtcm3_decode_1010, w.message());
  EXPECT_EQ(rec.sats[0].fcn, RTCM3_FCN_UNKNOWN);
  EXPECT_EQ(rec.sats[0].signals[0].valid_flags, 0x0D);
  EXPECT_NEAR(rec.sats[0].signals[0].pseudorange_m, 123456 * 0.02 + 32 * 599584.916, 1e-6);
}

TEST(DecodeStation, CoordinatesAndHeight) {
  rtcm3w::StationPos p;
  p.station_id = 23;
  p.itrf_year = 5;
  p.reference_station = true;
  p.x_m = -3869297.5138;
  p.y_m = 3436571.3345;
  // This is -137438953472 steps of 0.1 mm, the lowest value 38 signed bits can hold, so an error
  // in the sign extension shows here.
  p.z_m = -13743895.3472;  // near the 38-bit limit
  p.antenna_height_m = 1.5;
  for (bool is1006 : {false, true}) {
    auto rec = is1006 ? decode(rtcm3_decode_1006, rtcm3w::encode_1006(p))
                      : decode(rtcm3_decode_1005, rtcm3w::encode_1005(p));
    EXPECT_EQ(rec.station_id, 23);
    EXPECT_EQ(rec.itrf_year, 5);
    // GPS 0x01, GLONASS 0x02 and reference station 0x08.
    EXPECT_EQ(rec.system_flags, 0x0B);
    EXPECT_NEAR(rec.ecef_x_m, p.x_m, 1e-9);
    EXPECT_NEAR(rec.ecef_y_m, p.y_m, 1e-9);
    EXPECT_NEAR(rec.ecef_z_m, p.z_m, 1e-9);
    EXPECT_EQ(rec.antenna_height_m, is1006 ? 1.5 : 0.0);
  }
}

TEST(Decode1033, StringsAndCounterLimit) {
  rtcm3w::Descriptors d;
  d.station_id = 77;
  d.antenna = "TRM57971.00     NONE";
  d.antenna_setup_id = 2;
  d.antenna_serial = "1441031450";
  d.receiver = "TRIMBLE NETR9";
  d.firmware = "4.85";
  // The longest string accepted; one character more, as in the receiver name below, makes the
  // decoder fail.
  d.receiver_serial = std::string(31, 'S');
  auto rec = decode(rtcm3_decode_1033, rtcm3w::encode_1033(d));
  EXPECT_EQ(rec.station_id, 77);
  EXPECT_STREQ(rec.antenna_descriptor, d.antenna.c_str());
  EXPECT_EQ(rec.antenna_setup_id, 2);
  EXPECT_STREQ(rec.antenna_serial, d.antenna_serial.c_str());
  EXPECT_STREQ(rec.receiver_descriptor, "TRIMBLE NETR9");
  EXPECT_STREQ(rec.firmware_version, "4.85");
  EXPECT_STREQ(rec.receiver_serial, d.receiver_serial.c_str());

  // The third of the five strings, so the failure comes after others have been read.
  d.receiver = std::string(32, 'R');
  int rc = 0;
  Bytes msg = rtcm3w::encode_1033(d);
  decode(rtcm3_decode_1033, msg, &rc);
  EXPECT_NE(rc, 0);
}

TEST(Decode1230, MaskSelectsTheBiasesPresent) {
  // In 0.02 m steps the last value is -32767, next to the end of the 16-bit range.
  const double b[4] = {-14.70, 0.06, 2.5, -655.34};
  // No bias, the outer two, the inner two and all four. With gaps in the mask, a decoder that read
  // absent fields would give shifted values.
  for (uint8_t mask : {0x0, 0x9, 0x6, 0xF}) {
    auto rec = decode(rtcm3_decode_1230, rtcm3w::encode_1230(8, true, mask, b));
    EXPECT_EQ(rec.station_id, 8);
    EXPECT_EQ(rec.bias_indicator, 1);
    EXPECT_EQ(rec.signal_mask, mask);
    const double got[4] = {rec.l1ca_bias_m, rec.l1p_bias_m, rec.l2ca_bias_m, rec.l2p_bias_m};
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got[i], (mask & (0x08 >> i)) ? b[i] : 0.0, 1e-9) << int(mask) << " " << i;
  }
}

TEST(Decode1029, TextAsCodeUnits) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
  // is one.
  std::string text = "Stra\xC3\x9F" "e 12";  // 9 characters, 10 code units
  auto rec = decode(rtcm3_decode_1029, rtcm3w::encode_1029(7, 60000, 86399, text));
  EXPECT_EQ(rec.station_id, 7);
  EXPECT_EQ(rec.mjd, 60000);
  EXPECT_EQ(rec.seconds_of_day, 86399u);
  EXPECT_EQ(rec.char_count, 9);
  ASSERT_EQ(rec.code_unit_count, 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec.code_units), 10), text);
  // The highest value the 8-bit count can hold.
  auto full = decode(rtcm3_decode_1029, rtcm3w::encode_1029(7, 0, 0, std::string(255, 'x'), 127));
  EXPECT_EQ(full.code_unit_count, 255);
}

TEST(Decoders, RejectOtherNumbersAndImpossibleTimes) {
  Bytes msg1004 = rtcm3w::encode_obs(1004, {}, {});
  int rc = 0;
  decode(rtcm3_decode_1002, msg1004, &rc);
  EXPECT_NE(rc, 0);
  decode(rtcm3_decode_1012, msg1004, &rc);
  EXPECT_NE(rc, 0);
  // Both messages begin with the same fields, so only the number can tell them apart.
  decode(rtcm3_decode_1006, rtcm3w::encode_1005({}), &rc);
  EXPECT_NE(rc, 0);
  decode(rtcm3_decode_1230, rtcm3w::encode_1029(0, 0, 0, ""), &rc);
  EXPECT_NE(rc, 0);
  decode(rtcm3_decode_1029, rtcm3w::encode_1230(0, 0, 0, {0, 0, 0, 0}), &rc);
  EXPECT_NE(rc, 0);
  decode(rtcm3_decode_1033, rtcm3w::encode_1005({}), &rc);
  EXPECT_NE(rc, 0);

  rtcm3w::ObsHeader h;
  // The first value refused. It fits the 30-bit field, so only the range check catches it.
  h.epoch_time_ms = 604800000;  // one week: not a time of week
  decode(rtcm3_decode_1004, rtcm3w::encode_obs(1004, h, {}), &rc);
  EXPECT_NE(rc, 0);
  h.epoch_time_ms = 86401000;
  decode(rtcm3_decode_1012, rtcm3w::encode_obs(1012, h, {}), &rc);
  EXPECT_NE(rc, 0);
}

TEST(Decoders, WriteEveryByteOfTheirRecord) {
  // Whatever the area held before, the record comes out the same.
  rtcm3w::Sat sat = gps_sat(3, 22000000.0, 5.0, 5.0);
  // The same satellite twice: the decoder keeps both entries and does not look for duplicates.
  Bytes obs = rtcm3w::encode_obs(1004, {}, {sat, sat});
  // With fills of 0x00 and 0xFF, a byte the decoder leaves alone differs between the two results.
  auto a = decode(rtcm3_decode_1004, obs, nullptr, 0x00);
  auto b = decode(rtcm3_decode_1004, obs, nullptr, 0xFF);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  rtcm3w::StationPos p;
  auto s1 = decode(rtcm3_decode_1005, rtcm3w::encode_1005(p), nullptr, 0x00);
  auto s2 = decode(rtcm3_decode_1005, rtcm3w::encode_1005(p), nullptr, 0xFF);
  EXPECT_EQ(std::memcmp(&s1, &s2, sizeof s1), 0);
  rtcm3w::Descriptors d;
  d.receiver = "X";
  auto d1 = decode(rtcm3_decode_1033, rtcm3w::encode_1033(d), nullptr, 0x00);
  auto d2 = decode(rtcm3_decode_1033, rtcm3w::encode_1033(d), nullptr, 0xFF);
  EXPECT_EQ(std::memcmp(&d1, &d2, sizeof d1), 0);
}

}  // namespace
