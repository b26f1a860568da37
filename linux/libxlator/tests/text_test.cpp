/*
 * Checks the GLONASS bias conversion of message 1230 and the log messages made from 1029 texts,
 * from MSM messages and from direct calls. Bias records are converted directly in both directions.
 * The log tests go through a Converter and compare length, level byte, text and sender of what it
 * captured.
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

// Biases go out in units of 0.02 m, halves away from zero: 0.05 m is 2.5 units and becomes 3. A
// nonzero indicator negates the value, and since -32768 has no positive counterpart in 16 bits,
// its flip stops at 32767. The mask is only copied: with mask 0 the values are still converted.
TEST(Biases1230, SignAndRoundingBothWays) {
  struct Case {
    uint8_t indicator, mask;
    double m[4];
    int16_t units[4];
  } cases[] = {
      {0, 0x0F, {0.05, -0.05, 2.5, -14.7}, {3, -3, 125, -735}},
      {1, 0x0F, {0.05, -0.05, 2.5, -14.7}, {-3, 3, -125, 735}},
      {0, 0x00, {0.01, -0.01, 0.0, 655.34}, {1, -1, 0, 32767}},
      {2, 0x09, {0.07, 0, 0, 0}, {-4, 0, 0, 0}},  // any indicator but 0 flips the sign
      // The flip of the most negative field value saturates; the other ends stay.
      {1, 0x0F, {-655.36, 655.34, -655.34, 0}, {32767, -32767, 32767, 0}},
      {0, 0x0F, {-655.36, 655.34, 0, 0}, {-32768, 32767, 0, 0}},
  };
  for (const Case &c : cases) {
    rtcm3_bias_record rec;
    std::memset(&rec, 0, sizeof rec);
    rec.bias_indicator = c.indicator;
    rec.signal_mask = c.mask;
    rec.l1ca_bias_m = c.m[0];
    rec.l1p_bias_m = c.m[1];
    rec.l2ca_bias_m = c.m[2];
    rec.l2p_bias_m = c.m[3];
    uint8_t p[9];
    rtcm3_1230_to_jtx(&rec, p);
    EXPECT_EQ(p[0], c.mask);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(jtx_get_s16(p + 1 + 2 * i), c.units[i]) << int(c.indicator) << " " << i;
  }

  // Way back: -735 units become -14.7 m and 3 units 0.06 m. The two biases not set here are zero
  // in the payload and must overwrite the fill pattern.
  uint8_t p[9] = {9};
  jtx_put_s16(p + 1, -735);
  jtx_put_s16(p + 7, 3);
  rtcm3_bias_record rec;
  std::memset(&rec, 0x77, sizeof rec);
  rec.station_id = 44;
  rec.bias_indicator = 1;
  jtx_to_rtcm3_1230(p, &rec);
  // JTX values already have their final sign, so the indicator is reset to 0 whatever the record
  // held before.
  EXPECT_EQ(rec.bias_indicator, 0);
  EXPECT_EQ(rec.signal_mask, 9);
  EXPECT_DOUBLE_EQ(rec.l1ca_bias_m, -14.7);
  EXPECT_EQ(rec.l1p_bias_m, 0.0);
  EXPECT_EQ(rec.l2ca_bias_m, 0.0);
  EXPECT_DOUBLE_EQ(rec.l2p_bias_m, 0.06);
  EXPECT_EQ(rec.station_id, 44);
  // Fields without a counterpart in the payload keep their old content.
  EXPECT_EQ(rec.reserved[0], 0x77);
}

// The level byte and "RTCM: " take 7 bytes, so 248 text bytes just fill a payload of 255. Anything
// longer is cut to at most 242. Index 241 is then the last byte kept and 242 the first left out,
// and the bytes placed around them decide whether the cut moves further back. A three-byte
// character starting at 240 would be split, so 240 bytes stay and the payload is 247 long.
TEST(Text1029, CutRules) {
  auto text_of = [](size_t n, std::initializer_list<std::pair<size_t, uint8_t>> at = {}) {
    // Plain ASCII except for the bytes placed at the given positions.
    std::string t(n, 'a');
    for (auto [i, b] : at) t[i] = static_cast<char>(b);
    return t;
  };
  struct Case {
    const char *name;
    std::string text;
    size_t payload_len;
  } cases[] = {
      {"empty", "", 7},
      {"248 units fit", text_of(248), 255},
      {"249 ASCII units: cut to 242", text_of(249), 249},
      {"lead byte left out", text_of(255, {{242, 0xC3}}), 248},
      {"four-byte lead left out", text_of(255, {{242, 0xF0}}), 248},
      {"last kept starts three bytes", text_of(255, {{242, 0x80}, {241, 0xE2}}), 247},
      {"0xD0 left out, ASCII kept", text_of(255, {{242, 0xD0}, {241, 0x41}}), 249},
      // A cut that would split a character backs off to its first byte.
      {"lead byte left out after a two-byte character", text_of(255, {{240, 0xC3}, {241, 0xA9}, {242, 0xC3}}), 247},
      {"three-byte character split", text_of(255, {{240, 0xE2}, {241, 0x82}, {242, 0xAC}}), 247},
      {"four-byte character split", text_of(255, {{239, 0xF0}, {240, 0x9F}, {241, 0x98}, {242, 0x80}}), 246},
      {"whole two-byte character kept", text_of(255, {{240, 0xC3}, {241, 0xA9}}), 249},
      {"continuation bytes without a lead", text_of(255, {{240, 0x80}, {241, 0x80}, {242, 0x80}}), 249},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Converter conv;
    conv.set_time(2100, 0);
    conv.feed(rtcm3w::encode_1029(7, 60000, 100, c.text, 100));
    ASSERT_EQ(conv.sent.size(), 1u);
    const auto &s = conv.sent[0];
    EXPECT_EQ(s.type, JTX_MSG_LOG);
    EXPECT_EQ(s.sender, 0xF007);
    ASSERT_EQ(s.payload.size(), c.payload_len);
    EXPECT_EQ(s.payload[0], 6);
    std::string body(s.payload.begin() + 1, s.payload.end());
    // The text kept must be an unchanged prefix of the input, with nothing put in place of the cut
    // part.
    EXPECT_EQ(body, "RTCM: " + c.text.substr(0, c.payload_len - 7));
  }
}

TEST(MsmWarning, OncePerState) {
  Converter conv;
  conv.set_time(2100, 0);
  // 1070, 1078 and 1088 lie just outside the GPS and GLONASS MSM ranges, 1071 to 1077 and 1081 to
  // 1087. 1094 and 1124 belong to other constellations and do not warn either.
  for (uint16_t n : {1001, 1003, 1009, 1011, 1019, 1094, 1124, 1070, 1078, 1088}) conv.feed(rtcm3w::encode_msm_stub(n, 5));
  EXPECT_TRUE(conv.sent.empty());
  conv.feed(rtcm3w::encode_msm_stub(1077, 5));
  ASSERT_EQ(conv.sent.size(), 1u);
  const auto &s = conv.sent[0];
  EXPECT_EQ(s.type, JTX_MSG_LOG);
  EXPECT_EQ(s.sender, 0xF005);
  // One level byte, 36 characters and the terminating zero, which this text does include. The
  // explicit length of 37 below keeps that zero in the expected string.
  ASSERT_EQ(s.payload.size(), 38u);
  EXPECT_EQ(s.payload[0], 4);
  EXPECT_EQ(std::string(s.payload.begin() + 1, s.payload.end()),
            std::string("MSM Messages currently not supported\0", 37));
  // These come from another station and are still silent: the warning is given once per state, not
  // per station.
  for (uint16_t n : {1087, 1074, 1071, 1081}) conv.feed(rtcm3w::encode_msm_stub(n, 6));
  EXPECT_EQ(conv.sent.size(), 1u);

  // Initialising again re-arms the warning. It also clears the reference time, which must be set
  // anew, but not the messages captured so far, hence two below.
  rtcm2jtx_init(&conv.state, conv.state.send_cb, nullptr);
  conv.set_time(2100, 0);
  conv.feed(rtcm3w::encode_msm_stub(1084, 4095));
  ASSERT_EQ(conv.sent.size(), 2u);
  // The largest station number, 4095, fills all twelve low bits of the sender.
  EXPECT_EQ(conv.sent[1].sender, 0xFFFF);
}

TEST(LogMessages, TextLongerThanAPayloadIsCut) {
  Converter conv;
  uint8_t text[300];
  std::memset(text, 'z', sizeof text);
  // The level byte leaves room for 254 of the 300 characters, since the payload length is a single
  // byte.
  xlator::send_jtx_log_message(3, text, 300, 1, &conv.state);
  ASSERT_EQ(conv.sent.size(), 1u);
  EXPECT_EQ(conv.sent[0].payload.size(), 255u);
}

}  // namespace
