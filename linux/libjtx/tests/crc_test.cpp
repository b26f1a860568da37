/*
 * Pins crc16_ccitt to fixed values, checks that a checksum can be built up piece by piece, and
 * compares whole frames from the test encoder with literal bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "jtx.h"
#include "jtx_test_util.h"

using jtxtest::Bytes;

namespace {

uint16_t crc_of(const Bytes &b) { return crc16_ccitt(b.data(), uint32_t(b.size()), 0); }

TEST(Crc16, FixedVectors) {
  const char *check = "123456789";
  EXPECT_EQ(crc16_ccitt(reinterpret_cast<const uint8_t *>(check), 9, 0), 0x31C3);
  // These are the header and payload of the first frame in WorkedExamples, without the preamble.
  // The result 0x1688 travels low byte first, as 0x88, 0x16.
  EXPECT_EQ(crc_of({0x42, 0x00, 0x34, 0x12, 0x03, 'a', 'b', 'c'}), 0x1688);
  EXPECT_EQ(crc_of({0x42, 0x00, 0x34, 0x12, 0x00}), 0x299F);
}

TEST(Crc16, TableEntriesAreSingleByteCrcs) {
  const uint16_t first[] = {0x0000, 0x1021, 0x2042, 0x3063};
  for (uint8_t i = 0; i < 4; i++) {
    EXPECT_EQ(crc16_ccitt(&i, 1, 0), first[i]) << int(i);
  }
}

TEST(Crc16, ZeroLengthReturnsStart) {
  EXPECT_EQ(crc16_ccitt(nullptr, 0, 0xBEEF), 0xBEEF);
}

// Sending and receiving both feed the checksum in pieces, passing each result on as the next start
// value, so the split points must not matter.
TEST(Crc16, AnySplitGivesSameResult) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 37 + 11);
  uint16_t whole = crc_of(data);
  for (size_t a = 0; a <= data.size(); a += 7) {
    for (size_t b = a; b <= data.size(); b += 13) {
      uint16_t c = crc16_ccitt(data.data(), uint32_t(a), 0);
      c = crc16_ccitt(data.data() + a, uint32_t(b - a), c);
      c = crc16_ccitt(data.data() + b, uint32_t(data.size() - b), c);
      ASSERT_EQ(c, whole) << a << " " << b;
    }
  }
}

TEST(Frame, WorkedExamples) {
  EXPECT_EQ(jtxtest::make_frame(0x0042, 0x1234, {'a', 'b', 'c'}),
            (Bytes{0x55, 0x42, 0x00, 0x34, 0x12, 0x03, 0x61, 0x62, 0x63, 0x88, 0x16}));
  EXPECT_EQ(jtxtest::make_frame(0x0042, 0x1234, {}),
            (Bytes{0x55, 0x42, 0x00, 0x34, 0x12, 0x00, 0x9F, 0x29}));
  // 8 bytes of framing plus the largest payload, 255, make 263.
  EXPECT_EQ(jtxtest::make_frame(1, 2, Bytes(255, 0x55)).size(), size_t(JTX_MAX_FRAME));
}

}  // namespace
