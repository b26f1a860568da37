/*
 * Checks the RTCM 3 writer from the bottom up: single bit fields, the transport frame, then whole
 * messages. Expected bytes and sizes are worked out from the field widths, while the time shift is
 * compared with a frame encoded directly with the later time.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "rtcm3_writer.h"

namespace {

using rtcm3w::BitWriter;
using rtcm3w::Bytes;

TEST(BitWriter, FieldsAreMsbFirstAndPadded) {
  BitWriter w;
  // The 19 bits are 001111101100, 111, 1 and 101. Cut into bytes they give 3E, CF and 101 followed
  // by five padding zeros, A0.
  w.u(0x3EC, 12);  // 1004
  w.s(-1, 3);
  w.u(1, 1);
  w.u(0x5, 3);
  EXPECT_EQ(w.bit_count(), 19u);
  EXPECT_EQ(w.message(), (Bytes{0x3E, 0xCF, 0xA0}));
}

TEST(BitWriter, ValuesThatDoNotFitThrow) {
  BitWriter w;
  // Six unsigned bits end at 63 and four signed bits cover -8..7, so these values lie just outside
  // and the two below just inside.
  EXPECT_THROW(w.u(64, 6), std::out_of_range);
  EXPECT_THROW(w.s(8, 4), std::out_of_range);
  EXPECT_THROW(w.s(-9, 4), std::out_of_range);
  EXPECT_NO_THROW(w.s(-8, 4));
  EXPECT_NO_THROW(w.u(~uint64_t{0}, 64));
}

TEST(Frame, HeaderAndCrc) {
  EXPECT_EQ(rtcm3w::frame({}), (Bytes{0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B}));
  // 1023 is 0x3FF, the largest 10-bit length, which splits into 0x03 and 0xFF; header and CRC add
  // six bytes.
  Bytes big(1023, 0x11);
  Bytes f = rtcm3w::frame(big);
  ASSERT_EQ(f.size(), 1029u);
  EXPECT_EQ(f[1], 0x03);
  EXPECT_EQ(f[2], 0xFF);
  EXPECT_THROW(rtcm3w::frame(Bytes(1024)), std::out_of_range);
}

TEST(Encoders, MessageSizesFollowTheirFields) {
  rtcm3w::ObsHeader h;
  rtcm3w::Sat sat;
  sat.id = 5;
  sat.l1.pseudorange_m = 2.1e7;
  // With a valid carrier, the default of 0 cycles would lie 21000 km from the pseudorange and
  // encode_obs would throw.
  sat.l1.carrier_valid = false;
  struct Case {
    uint16_t number;
    size_t bits_per_sat, header_bits;
  } cases[] = {{1002, 74, 64}, {1004, 125, 64}, {1010, 79, 61}, {1012, 130, 61}};
  for (const Case &c : cases) {
    // For 1002 this is 64 + 3 * 74 = 286 bits, rounded up to 36 bytes.
    size_t bits = c.header_bits + 3 * c.bits_per_sat;
    EXPECT_EQ(rtcm3w::encode_obs(c.number, h, {sat, sat, sat}).size(), (bits + 7) / 8) << c.number;
  }
  rtcm3w::StationPos p;
  EXPECT_EQ(rtcm3w::encode_1005(p).size(), 19u);
  EXPECT_EQ(rtcm3w::encode_1006(p).size(), 21u);
  EXPECT_EQ(rtcm3w::encode_1029(1, 0, 0, "abc").size(), 12u);
  // Mask 0x09 selects two of the four biases: 32 fixed bits and 2 * 16 bits make 8 bytes.
  EXPECT_EQ(rtcm3w::encode_1230(1, false, 0x09, {1, 2, 3, 4}).size(), 8u);
}

TEST(Frame, EpochTimeShiftMatchesAFrameEncodedWithTheLaterTime) {
  rtcm3w::Sat sat;
  sat.id = 7;
  sat.fcn = 2;
  sat.l1 = {true, 0, 2.1e7, false, 0, 30, 41};
  sat.l2 = {true, 0, 2.1e7 + 1.5, false, 0, 30, 35};
  struct Case {
    uint16_t number;
    uint32_t from_ms, seconds, to_ms;
  } cases[] = {
      {1004, 515220000, 186, 515406000},
      {1002, 604799000, 2, 1000},     // over the end of the week
      {1012, 7605000, 200, 7805000},
      {1010, 86399500, 1, 500},       // over the end of the GLONASS day
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    // The synchronous flag is set because its bit directly follows the epoch time, so a shift that
    // spills over its field would show.
    Bytes before = rtcm3w::frame(rtcm3w::encode_obs(c.number, {3, c.from_ms, true}, {sat, sat}));
    Bytes after = rtcm3w::frame(rtcm3w::encode_obs(c.number, {3, c.to_ms, true}, {sat, sat}));
    EXPECT_EQ(rtcm3w::shift_epoch_time(before, c.seconds), after);
  }
  rtcm3w::StationPos p;
  Bytes station = rtcm3w::frame(rtcm3w::encode_1005(p));
  EXPECT_EQ(rtcm3w::shift_epoch_time(station, 60), station);
}

TEST(Encoders, PhaseTooFarFromPseudorangeThrows) {
  rtcm3w::Sat sat;
  sat.id = 5;
  sat.l1.pseudorange_m = 2.1e7;
  // 300 m is 600000 steps of 0.0005 m, beyond the 20-bit signed field.
  sat.l1.carrier_cycles = (2.1e7 + 300.0) / rtcm3w::gps_wavelength(0);
  EXPECT_THROW(rtcm3w::encode_obs(1004, {}, {sat}), std::out_of_range);
  EXPECT_THROW(rtcm3w::encode_obs(1001, {}, {}), std::out_of_range);
}

}  // namespace
