/*
 * Checks the station messages: positions from 1005 and 1006, and the GLONASS biases looked up from
 * a 1033 receiver descriptor. Conversions are called directly on records filled by hand, and also
 * driven through a Converter to see what is really sent. The last test covers the shared state: a
 * received 1230 suppresses the biases derived from 1033 for a while.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal.h"
#include "jtx_msgs.h"
#include "sink.h"

namespace {

using xtest::Bytes;
using xtest::Converter;

// The JTX position holds three doubles and no antenna height, so the 1.5 m in the 1006 must make
// no difference.
TEST(StationPosition, Messages1005And1006GiveTheSamePayload) {
  rtcm3w::StationPos p;
  p.station_id = 23;
  p.x_m = -3869297.5138;
  p.y_m = 3436571.3345;
  p.z_m = 3717369.3757;
  p.antenna_height_m = 1.5;
  Converter conv;
  conv.set_time(2100, 0);
  conv.feed(rtcm3w::encode_1005(p));
  conv.feed(rtcm3w::encode_1006(p));
  ASSERT_EQ(conv.sent.size(), 2u);
  for (const auto &s : conv.sent) {
    EXPECT_EQ(s.type, JTX_MSG_BASE_POS);
    EXPECT_EQ(s.sender, 0xF017);
    ASSERT_EQ(s.payload.size(), 24u);
  }
  EXPECT_EQ(conv.sent[0].payload, conv.sent[1].payload);
  // Bit for bit the decoded record's doubles.
  rtcm3_station_record rec;
  // The comparison uses the decoded record, not p, because the message carries coordinates as
  // integers in steps of 0.1 mm and decoding may not return the very same doubles.
  Bytes msg = rtcm3w::encode_1006(p);
  ASSERT_EQ(rtcm3_decode_1006(msg.data(), &rec), 0);
  uint8_t direct[24];
  rtcm3_1006_to_jtx(&rec, direct);
  EXPECT_EQ(std::memcmp(direct, conv.sent[0].payload.data(), 24), 0);
  EXPECT_EQ(std::memcmp(direct, &rec.ecef_x_m, 8), 0);
  EXPECT_EQ(std::memcmp(direct + 8, &rec.ecef_y_m, 8), 0);
  EXPECT_EQ(std::memcmp(direct + 16, &rec.ecef_z_m, 8), 0);
}

TEST(StationPosition, BackToRecordsTouchesOnlyTheCoordinates) {
  uint8_t payload[24];
  jtx_put_f64(payload, 1.25);
  jtx_put_f64(payload + 8, -2.5);
  jtx_put_f64(payload + 16, 6378137.0001);
  for (bool is1006 : {false, true}) {
    rtcm3_station_record rec;
    // The fill pattern makes a stray write to any field compared below visible.
    std::memset(&rec, 0x5A, sizeof rec);
    rec.station_id = 23;
    rec.antenna_height_m = 2.0;
    rtcm3_station_record before = rec;
    (is1006 ? jtx_to_rtcm3_1006 : jtx_to_rtcm3_1005)(payload, &rec);
    EXPECT_EQ(rec.ecef_x_m, 1.25);
    EXPECT_EQ(rec.ecef_y_m, -2.5);
    EXPECT_EQ(rec.ecef_z_m, 6378137.0001);
    // The payload has no height to give. The 1006 conversion therefore sets it to 0, while the
    // 1005 conversion leaves the old 2.0 alone.
    EXPECT_EQ(rec.antenna_height_m, is1006 ? 0.0 : 2.0);
    EXPECT_EQ(rec.station_id, 23);
    EXPECT_EQ(std::memcmp(&rec.itrf_year, &before.itrf_year, 6), 0);
    EXPECT_EQ(std::memcmp(&rec.quarter_cycle, &before.quarter_cycle, 8), 0);
    EXPECT_EQ(std::memcmp(rec.reserved3, before.reserved3, 8), 0);
  }
}

// A row matches when its name occurs anywhere in the descriptor, case included, and the first
// matching row wins: "TPS over NOV" gets the NOVATEL values although TPS stands first in the text.
// Mask 15 marks all four biases as given; mask 9 marks only the first and the last, and the middle
// two are 0. Mask 0 means no row matched, which differs from SEPTENTRIO's mask 15 with zero
// biases.
TEST(DescriptorBiases, TableRowsInOrder) {
  struct Case {
    std::string descriptor;
    uint8_t mask;
    int16_t l1ca, l1p, l2ca, l2p;
  } cases[] = {
      {"TRIMBLE NETR9", 15, 953, 953, 953, 953},
      {"Geo++ GNSMART (GLO=TRM)", 9, 940, 0, 0, 1160},
      {"Geo++ GNSMART (GLO=TPS)", 9, -128, 0, 0, 187},
      {"Geo++ GNSMART (GLO=ASH)", 9, -735, 0, 0, -810},
      {"NOVATEL OEM7", 15, -3597, -3597, -3597, -3597},
      {"SEPTENTRIO POLARX5", 15, 0, 0, 0, 0},
      {"TPS NETG3", 9, 0, 0, 0, 0},
      {"HEMISPHERE R330", 9, -10, 0, 0, 170},
      {"JAVAD TRE_G3TH", 9, -75, 0, 0, -405},
      {"LEICA GR50 TRIMBLE", 15, 953, 953, 953, 953},  // both makes: the earlier row
      {"TPS over NOV", 15, -3597, -3597, -3597, -3597},
      {"trimble netr9", 0, 0, 0, 0, 0},                 // case counts
      {"Trimble NetR9", 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
      {"u-blox ZED-F9P", 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.descriptor);
    rtcm3_descriptor_record rec;
    std::memset(&rec, 0, sizeof rec);
    // Copying one byte less than the field keeps the zero from the memset as terminator.
    std::strncpy(rec.receiver_descriptor, c.descriptor.c_str(), sizeof rec.receiver_descriptor - 1);
    uint8_t p[9];
    // With this fill, the rows that match nothing also prove that all nine bytes get written.
    std::memset(p, 0xEE, sizeof p);
    rtcm3_1033_to_jtx(&rec, p);
    EXPECT_EQ(p[0], c.mask);
    EXPECT_EQ(jtx_get_s16(p + 1), c.l1ca);
    EXPECT_EQ(jtx_get_s16(p + 3), c.l1p);
    EXPECT_EQ(jtx_get_s16(p + 5), c.l2ca);
    EXPECT_EQ(jtx_get_s16(p + 7), c.l2p);
  }
}

TEST(DescriptorBiases, AnUnterminatedDescriptorIsReadOnlyWithinItsField) {
  rtcm3_descriptor_record rec;
  // No byte of the descriptor is zero, so a search that ran on past the field would find TRIMBLE
  // and return mask 15 instead of 0.
  std::memset(&rec, 'X', sizeof rec);
  std::memcpy(rec.firmware_version, "TRIMBLE", 7);  // right after the descriptor field
  uint8_t p[9];
  rtcm3_1033_to_jtx(&rec, p);
  EXPECT_EQ(p[0], 0);
}

Bytes descriptor_msg(const std::string &receiver) {
  rtcm3w::Descriptors d;
  d.station_id = 9;
  d.receiver = receiver;
  return rtcm3w::encode_1033(d);
}

// The limit is inclusive: with the 1230 at 3000 s, a 1033 at 3120 s is still held back and one at
// 3121 s goes out. A clock set back to 2990 s, before the 1230, also keeps it silent.
TEST(DescriptorBiases, A1230WithinTwoMinutesSilencesThe1033) {
  Converter conv;
  conv.set_time(2100, 3000);
  // A state that has never seen a 1230 counts as having none, so the first 1033 is not held back.
  EXPECT_TRUE(xlator::no_1230_received(&conv.state));
  conv.feed(descriptor_msg("SEPT POLARX5"));  // fresh state: sent
  ASSERT_EQ(conv.sent.size(), 1u);
  EXPECT_EQ(conv.sent[0].type, JTX_MSG_GLO_BIASES);
  EXPECT_EQ(conv.sent[0].sender, 0xF009);
  EXPECT_EQ(conv.sent[0].payload, (Bytes{15, 0, 0, 0, 0, 0, 0, 0, 0}));
  conv.feed(descriptor_msg("nobody"));  // matches no row: sent all the same, all zero
  ASSERT_EQ(conv.sent.size(), 2u);
  EXPECT_EQ(conv.sent[1].payload, Bytes(9, 0));

  // The 1230 is forwarded as a bias message itself, and its arrival is stamped with the current
  // reference time.
  conv.feed(rtcm3w::encode_1230(9, false, 0x0F, {1, 2, 3, 4}));
  ASSERT_EQ(conv.sent.size(), 3u);
  EXPECT_EQ(conv.state.last_1230_time.seconds, 3000u);
  conv.clear();
  struct Case {
    uint32_t now;
    bool sends;
  } cases[] = {{3000, false}, {3120, false}, {3121, true}, {2990, false}, {3500, true}};
  for (const Case &c : cases) {
    conv.set_time(2100, c.now);
    EXPECT_EQ(xlator::no_1230_received(&conv.state), c.sends) << c.now;
    conv.clear();
    conv.feed(descriptor_msg("TRIMBLE R10"));
    EXPECT_EQ(conv.sent.size(), c.sends ? 1u : 0u) << c.now;
  }
  // Week 2101, second 0 is 601800 s after the 1230, so the week has to enter the difference and
  // not just the seconds.
  conv.set_time(2101, 0);  // the next week is long past the 1230
  EXPECT_TRUE(xlator::no_1230_received(&conv.state));
}

}  // namespace
