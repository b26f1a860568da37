#include <gtest/gtest.h>

#include "crc24q.h"

TEST(Crc24q, CheckValueAndSplit) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc24q(check, sizeof check, 0), 0xCDE703u);
  uint32_t part = crc24q(check, 4, 0);
  EXPECT_EQ(crc24q(check + 4, 5, part), 0xCDE703u);
  EXPECT_EQ(crc24q(check, 0, 0x123456), 0x123456u);
}
