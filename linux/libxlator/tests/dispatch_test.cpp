/*
 * Feeds encoded messages and cut frames through a converter, then checks what it sent and what its
 * state became. The cases follow the gates of the dispatch in turn: reference time, leap seconds,
 * frame length, the bits a body's counters call for, and the decoder's own refusal. A refused
 * message must leave no trace, since a recorded epoch time would make a later good message look
 * like a repeat.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "internal.h"
#include "jtx_msgs.h"
#include "sink.h"

namespace {

using xtest::Bytes;
using xtest::Converter;

// Compares the bytes laid out before send_cb, so a field placed after it is not covered unless
// named here, as the epoch buffer and msm_warned are.
bool same_state(const rtcm2jtx_state &a, const rtcm2jtx_state &b) {
  return std::memcmp(&a, &b, offsetof(rtcm2jtx_state, send_cb)) == 0 &&
         std::memcmp(a.epoch_buffer, b.epoch_buffer, sizeof a.epoch_buffer) == 0 && a.msm_warned == b.msm_warned;
}

TEST(Dispatch, NothingBeforeTheTimeIsSet) {
  Converter conv;
  Bytes msg = xtest::gps_obs(1, 1000, false, 2);
  conv.feed(msg);
  EXPECT_TRUE(conv.sent.empty());
  conv.set_time(2100, 1);
  // The same epoch is taken now only because the first attempt returned before last_gps_epoch was
  // set; a repeated epoch is skipped.
  conv.feed(msg);
  EXPECT_EQ(conv.sent.size(), 1u);
}

TEST(Dispatch, GlonassWaitsForTheLeapSeconds) {
  Converter conv;
  conv.set_time(2100, 100);
  // GLONASS time of day runs three hours ahead of UTC: 10882 s - 10800 + 18 gives GPS second 100,
  // hence the 100000 ms expected below.
  Bytes msg = xtest::glo_obs(1, (100 - 18 + 10800) * 1000, false, 2);
  conv.feed(msg);
  EXPECT_TRUE(conv.sent.empty());
  EXPECT_EQ(conv.state.last_glo_epoch.week, RTCM2JTX_WEEK_NONE);
  conv.set_leap(18);
  conv.feed(msg);
  ASSERT_EQ(conv.sent.size(), 1u);
  EXPECT_EQ(jtx_get_u32(conv.sent[0].payload.data()), 100000u);
}

TEST(Dispatch, ShortOrEmptyFramesChangeNothing) {
  Converter conv;
  conv.set_time(2100, 100);
  // The synchronous flag keeps this epoch in the buffer, so a cut frame that flushed or overwrote
  // it would show.
  conv.feed(xtest::gps_obs(1, 100000, true, 1));  // something buffered to keep
  const rtcm2jtx_state before = conv.state;
  Bytes good = rtcm3w::frame(xtest::gps_obs(1, 101000, false, 3));
  struct Case {
    const char *name;
    size_t count;
  } cases[] = {{"no bytes", 0},
               {"preamble only", 1},
               {"header only", 3},
               {"four bytes", 4},
               {"one byte short of the body", good.size() - 4}};
  // The last case drops the three CRC bytes and one body byte, which leaves the frame just under 3
  // + body_len.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes cut(good.begin(), good.begin() + c.count);
    conv.feed_frame(cut);
    EXPECT_TRUE(conv.sent.empty());
    EXPECT_TRUE(same_state(before, conv.state));
  }
  conv.feed_frame(Bytes(good.begin(), good.end() - 3));  // the CRC is not needed
  ASSERT_EQ(conv.sent.size(), 2u);  // the held epoch, then this one
  EXPECT_EQ(jtx_get_u32(conv.sent[1].payload.data()), 101000u);
}

// A message whose length field is smaller than what its counters call for
// is dropped whole; one with trailing bytes is taken.
TEST(Dispatch, BodiesShorterThanTheirContentAreDropped) {
  rtcm3w::Descriptors d;
  d.receiver = "TRIMBLE";
  d.firmware = "1.0";
  struct Case {
    const char *name;
    Bytes msg;
    uint16_t type;
  } cases[] = {
      {"1002", xtest::gps_obs(1, 1000, false, 5, 1002), JTX_MSG_OBS},
      {"1004", xtest::gps_obs(1, 1000, false, 5, 1004), JTX_MSG_OBS},
      {"1010", xtest::glo_obs(1, 10783000, false, 5, 1010), JTX_MSG_OBS},
      {"1012", xtest::glo_obs(1, 10783000, false, 5, 1012), JTX_MSG_OBS},
      {"1005", rtcm3w::encode_1005({}), JTX_MSG_BASE_POS},
      {"1006", rtcm3w::encode_1006({}), JTX_MSG_BASE_POS},
      {"1029", rtcm3w::encode_1029(1, 0, 0, "hello"), JTX_MSG_LOG},
      {"1033", rtcm3w::encode_1033(d), JTX_MSG_GLO_BIASES},
      {"1230", rtcm3w::encode_1230(1, false, 0x0B, {1, 2, 3, 4}), JTX_MSG_GLO_BIASES},
      {"1077", rtcm3w::encode_msm_stub(1077, 1, 0), JTX_MSG_LOG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The exact bits: the writer pads to a byte, so one byte less is too short.
    Bytes shorter(c.msg.begin(), c.msg.end() - 1);
    Bytes longer = c.msg;
    longer.insert(longer.end(), 5, 0xEE);
    for (const Bytes *m : std::initializer_list<const Bytes *>{&shorter, &longer, &c.msg}) {
      // A fresh converter for each variant: a shared one would skip the repeated epoch and give
      // the MSM warning only once.
      Converter conv;
      conv.set_time(2100, 1);
      conv.set_leap(18);
      conv.feed(*m);
      if (m == &shorter) {
        EXPECT_TRUE(conv.sent.empty());
      } else {
        ASSERT_EQ(conv.sent.size(), 1u);
        EXPECT_EQ(conv.sent[0].type, c.type);
      }
    }
  }
}

TEST(Dispatch, NeededBitsFollowTheCounters) {
  rtcm3w::Descriptors d;
  d.antenna = "ANT";
  d.antenna_serial = "12";
  d.receiver = "RCV";
  d.firmware = "F";
  d.receiver_serial = "";
  Bytes m = rtcm3w::encode_1033(d);
  // 24 header bits, then 8 + 8 * length for each string, with 8 more for the setup id after the
  // first: 144 in all.
  EXPECT_EQ(xlator::message_bits_needed(1033, m.data(), static_cast<uint32_t>(m.size())),
            24u + 8 + 24 + 8 + 8 + 16 + 8 + 24 + 8 + 8 + 8);
  // A counter beyond the body: judged without reading past it.
  Bytes cut(m.begin(), m.begin() + 3);
  // With 24 bits present the first counter would end at bit 32, so 32 is returned before it is
  // read.
  EXPECT_GT(xlator::message_bits_needed(1033, cut.data(), 3), 24u);
  Bytes obs = xtest::gps_obs(1, 0, false, 31);
  EXPECT_EQ(xlator::message_bits_needed(1004, obs.data(), static_cast<uint32_t>(obs.size())), 64u + 31 * 125);
  // No decoder means no demand, so even an empty body gives 0.
  EXPECT_EQ(xlator::message_bits_needed(1019, obs.data(), 0), 0u);
  Bytes bias = rtcm3w::encode_1230(1, false, 0x07, {1, 2, 3, 4});
  // Three mask bits are set, each calling for 16 bits.
  EXPECT_EQ(xlator::message_bits_needed(1230, bias.data(), static_cast<uint32_t>(bias.size())), 32u + 48);
}

TEST(Dispatch, DecoderRejectionLeavesTheStateAlone) {
  Converter conv;
  conv.set_time(2100, 100);
  const rtcm2jtx_state before = conv.state;
  rtcm3w::ObsHeader h;
  // One past the last millisecond of a week; the body is long enough, so the refusal comes from
  // the decoder.
  h.epoch_time_ms = 604800000;  // not a time of week
  conv.feed(rtcm3w::encode_obs(1004, h, {xtest::gps_sat(1, 2e7)}));
  rtcm3w::Descriptors d;
  d.receiver = std::string(40, 'T');  // over the counter's limit
  conv.feed(rtcm3w::encode_1033(d));
  EXPECT_TRUE(conv.sent.empty());
  EXPECT_TRUE(same_state(before, conv.state));
}

TEST(Dispatch, StaleEpochsAreToldAndStillConverted) {
  Converter conv;
  conv.set_time(2100, 200);
  // Second 195 against reference 200 gives age 5; the callback only reports it, and the conversion
  // goes on.
  conv.feed(xtest::gps_obs(1, 195000, false, 1));
  ASSERT_EQ(conv.stale.size(), 1u);
  EXPECT_EQ(conv.stale[0], 5.0);
  EXPECT_EQ(conv.sent.size(), 1u);
}

}  // namespace
