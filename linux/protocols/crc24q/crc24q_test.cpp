/*
 * Checks crc24q against its published check value and shows that a CRC carried from call to call
 * equals the CRC of the whole.
 */
#include <gtest/gtest.h>

#include "crc24q.h"

TEST(Crc24q, CheckValueAndSplit) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc24q(check, sizeof check, 0), 0xCDE703u);
  uint32_t part = crc24q(check, 4, 0);
  EXPECT_EQ(crc24q(check + 4, 5, part), 0xCDE703u);
  // With no bytes to add, the running CRC comes back unchanged.
  EXPECT_EQ(crc24q(check, 0, 0x123456), 0x123456u);
}

TEST(Crc24q, AnySplitGivesTheSameResult) {
  // Four bytes at a time and one at a time must agree wherever a split falls.
  uint8_t data[300];
  for (size_t i = 0; i < sizeof data; i++) data[i] = static_cast<uint8_t>(i * 37 + 11);
  const uint32_t whole = crc24q(data, sizeof data, 0);
  // b starts at a, so the middle piece may be empty.
  for (size_t a = 0; a <= sizeof data; a += 5)
    for (size_t b = a; b <= sizeof data; b += 11) {
      uint32_t c = crc24q(data, a, 0);
      c = crc24q(data + a, b - a, c);
      ASSERT_EQ(crc24q(data + b, sizeof data - b, c), whole) << a << " " << b;
    }
  // One-byte calls never enter the four-byte loop.
  uint32_t bytewise = 0;
  for (size_t i = 0; i < sizeof data; i++) bytewise = crc24q(data + i, 1, bytewise);
  EXPECT_EQ(bytewise, whole);
}
