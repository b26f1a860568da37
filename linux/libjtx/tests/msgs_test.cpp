/*
 * Checks the payload size macros against the frame limit and the byte helpers against known
 * values, and runs the C test of the headers.
 */
#include <gtest/gtest.h>

#include "jtx.h"
#include "jtx_msgs.h"

extern "C" int jtx_c_header_check(void);

namespace {

TEST(Layouts, ObservationSizesFitAFrame) {
  EXPECT_EQ(JTX_OBS_LEN(0), 11u);
  // 11 header bytes plus 14 records of 17 bytes make 249; a fifteenth record would need 266.
  EXPECT_EQ(JTX_OBS_LEN(JTX_OBS_MAX_RECORDS), 249u);
  EXPECT_LE(JTX_OBS_LEN(JTX_OBS_MAX_RECORDS), JTX_MAX_PAYLOAD);
  EXPECT_GT(JTX_OBS_LEN(JTX_OBS_MAX_RECORDS + 1), JTX_MAX_PAYLOAD);
  EXPECT_EQ(JTX_OBS_SEQ(2, 1), 0x21);
}

TEST(Layouts, LogPayloadIsLevelPlusText) {
  EXPECT_EQ(JTX_LOG_LEN(0), 1u);
  EXPECT_EQ(JTX_LOG_LEN(JTX_LOG_MAX_TEXT), JTX_MAX_PAYLOAD);
}

TEST(Layouts, LittleEndianHelpersRoundTrip) {
  uint8_t b[8];
  jtx_put_u32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(jtx_get_u32(b), 0x11223344u);
  // A negative value shows that the sign survives the trip through bytes.
  jtx_put_s16(b, -2);
  EXPECT_EQ(jtx_get_s16(b), -2);
  jtx_put_f64(b, -1234.5);
  EXPECT_EQ(jtx_get_f64(b), -1234.5);
}

TEST(Layouts, HeadersCompileAsC) { EXPECT_EQ(jtx_c_header_check(), 0); }

}  // namespace
