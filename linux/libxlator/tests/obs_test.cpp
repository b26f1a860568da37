/*
 * Checks how decoded observation records become JTX observation messages, from single numbers up
 * to whole epochs. The first tests call the xlator functions directly for lock time, rounding,
 * signal codes and one-signal records. The epoch tests feed encoded messages to a Converter and
 * read what its callbacks captured in sent. They set the reference time before feeding, and the
 * leap second wherever GLONASS data must land on a given GPS second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "internal.h"
#include "jtx_msgs.h"
#include "sink.h"

namespace {

using xtest::Bytes;
using xtest::Converter;

// Indicator i above 0 stands for a lock of 0.032 * 2^(i-1) seconds, so 5 decodes to 0.512 and 15
// to 524.288. An exact bound encodes to the indicator below it: 0.032 gives 0 and 524.288 gives
// 14. That is why the loop at the end adds a millisecond before encoding back. Times past the last
// bound stay at 15, even when their milliseconds exceed 32 bits, and negative times give 0.
TEST(LockTime, IndicatorsBothWays) {
  const std::pair<double, int> enc[] = {{0, 0},    {0.032, 0}, {0.033, 1},  {0.5, 4},    {1, 5},
                                        {2.049, 7}, {500, 14},  {524.288, 14}, {524.289, 15},
                                        {600, 15}, {4294967.0, 15}, {1e10, 15}, {-3, 0}};
  for (auto [s, i] : enc) EXPECT_EQ(xlator::encode_lock_time(s), i) << s;
  // Decoding looks at the low four bits only: 0x25 reads as 5 and 0xF0 as 0.
  const std::pair<uint8_t, double> dec[] = {{0, 0.0}, {1, 0.032}, {5, 0.512}, {0x25, 0.512}, {15, 524.288}, {0xF0, 0.0}};
  for (auto [i, s] : dec) EXPECT_DOUBLE_EQ(xlator::decode_lock_time(i), s) << int(i);
  // The decoded lower end of every range encodes back to its indicator.
  for (uint8_t i = 1; i < 16; ++i) EXPECT_EQ(xlator::encode_lock_time(xlator::decode_lock_time(i) + 0.001), i);
}

// The value just below 0.5 catches rounding done as floor(v + 0.5), because that sum is already
// 1.0 in a double. Results out of range stick to the nearest end of the type, so -0.7 becomes 0 as
// unsigned, and NaN becomes 0.
TEST(Rounding, HalvesAwayFromZeroSaturatingAtTheEnds) {
  const double nan = std::nan("");
  const std::pair<double, int32_t> s32[] = {
      {0.5, 1}, {-0.5, -1}, {2.5, 3}, {-2.5, -3}, {0.49999999999999994, 0}, {-0.49999999999999994, 0},
      {1.4999999999999998, 1}, {4503599627370495.5, INT32_MAX}, {2147483646.5, INT32_MAX},
      {2147483646.4999998, 2147483646}, {-2147483647.5, INT32_MIN}, {-2147483647.4999998, -2147483647},
      {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {nan, 0}, {-0.0, 0}};
  for (auto [v, want] : s32) EXPECT_EQ(xlator::round_s32(v), want) << v;
  const std::pair<double, uint32_t> u32[] = {
      {0.5, 1}, {0.49999999999999994, 0}, {-0.7, 0}, {1000000000.5, 1000000001}, {4294967294.5, UINT32_MAX},
      {4294967294.4999995, 4294967294u}, {1e20, UINT32_MAX}, {nan, 0}};
  for (auto [v, want] : u32) EXPECT_EQ(xlator::round_u32(v), want) << v;
}

// For GPS, any nonzero indicator selects the second code of the frequency: 5 instead of 0, or 6
// instead of 1. GLONASS ignores the indicator. A frequency other than 0 or 1 gives -1.
TEST(SignalCodes, ByConstellationFrequencyAndIndicator) {
  struct Case {
    bool gps;
    int freq;
    uint8_t indicator;
    int code;
  } cases[] = {{true, 0, 0, 0}, {true, 0, 1, 5}, {true, 1, 0, 1}, {true, 1, 2, 6}, {true, 1, 3, 6},
               {true, 2, 0, -1}, {false, 0, 0, 3}, {false, 0, 1, 3}, {false, 1, 0, 4}, {false, 1, 3, 4},
               {false, -1, 0, -1}};
  for (const Case &c : cases)
    EXPECT_EQ(c.gps ? xlator::get_gps_jtx_code(c.freq, c.indicator) : xlator::get_glo_jtx_code(c.freq, c.indicator),
              c.code)
        << c.gps << " " << c.freq << " " << int(c.indicator);
  // Both ends of each range belong to it: 1001 to 1004 for GPS, 1009 to 1012 for GLONASS.
  for (uint16_t n : {1000, 1005, 1009}) EXPECT_FALSE(xlator::gps_obs_message(n)) << n;
  for (uint16_t n : {1001, 1004}) EXPECT_TRUE(xlator::gps_obs_message(n)) << n;
  for (uint16_t n : {1008, 1013, 1004}) EXPECT_FALSE(xlator::glo_obs_message(n)) << n;
  for (uint16_t n : {1009, 1012}) EXPECT_TRUE(xlator::glo_obs_message(n)) << n;
}

// A record with one satellite whose L1 signal is given; L2 absent.
rtcm3_obs_record one_signal(uint16_t number, double pr, double cycles, double cn0, uint8_t flags) {
  rtcm3_obs_record rec;
  // Zeroing clears the validity flags of the other signal, which is what makes L2 absent, and sets
  // the code indicator to 0.
  std::memset(&rec, 0, sizeof rec);
  rec.message_number = number;
  rec.sat_count = 1;
  rec.sats[0].sat_id = 17;
  rtcm3_signal_entry &s = rec.sats[0].signals[0];
  s.pseudorange_m = pr;
  s.carrier_cycles = cycles;
  s.cn0_dbhz = cn0;
  // One second encodes to indicator 5, the lock value expected below wherever the flags contain
  // 0x08.
  s.lock_time_s = 1;
  s.valid_flags = flags;
  return rec;
}

// Pseudorange goes out in units of 0.02 m, so 20000000 m is 1000000000, and C/N0 in quarters of a
// dB-Hz, so 45.125 is 180.5 and rounds to 181. Phase is split into the whole cycles below it and
// 1/256 steps: -0.25 is -1 plus 192/256. When the fraction rounds up to 256 it must carry:
// 12345.999 gives 255.7 steps, hence 12346 and 0.
TEST(SignalConversion, RoundingAndFlags) {
  struct Case {
    const char *name;
    double pr, cycles, cn0;
    uint8_t valid;
    uint32_t p;
    int32_t whole;
    uint8_t frac, cn0_units, lock;
  } cases[] = {
      {"phase just under a cycle", 20000000.0, 12345.999, 45.0, 0x0F, 1000000000, 12346, 0, 180, 5},
      {"negative phase", 20000000.0, -0.25, 45.0, 0x0F, 1000000000, -1, 192, 180, 5},
      {"half a fraction step rounds up", 1.0, 10.0 + 0.5 / 256, 0, 0x03, 50, 10, 1, 0, 0},
      {"pseudorange rounds up", 20000000.013, 0.0, 45.3, 0x07, 1000000001, 0, 0, 181, 0},
      {"no C/N0 bit", 20000000.0, 1.0, 45.3, 0x0B, 1000000000, 1, 0, 0, 5},
      {"C/N0 half unit away from zero", 20000000.0, 1.0, 45.125, 0x07, 1000000000, 1, 0, 181, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rtcm3_obs_record rec = one_signal(1004, c.pr, c.cycles, c.cn0, c.valid);
    uint8_t payload[RTCM2JTX_EPOCH_BUFFER_LEN] = {0};
    EXPECT_EQ(xlator::rtcm3_to_jtx(&rec, payload), 0u);
    // In a payload straight from rtcm3_to_jtx this byte is the number of observations. Only in
    // sent messages does it hold the sequence that seq() reads.
    ASSERT_EQ(payload[JTX_OBS_HDR_SEQ], 1);
    const uint8_t *o = payload + JTX_OBS_REC(0);
    EXPECT_EQ(jtx_get_u32(o + JTX_OBS_REC_P), c.p);
    EXPECT_EQ(jtx_get_s32(o + JTX_OBS_REC_L_INT), c.whole);
    EXPECT_EQ(o[JTX_OBS_REC_L_FRAC], c.frac);
    EXPECT_EQ(o[JTX_OBS_REC_CN0], c.cn0_units);
    EXPECT_EQ(o[JTX_OBS_REC_LOCK], c.lock);
    // The output flags are the same in each case, so a missing C/N0 or lock bit shows only as a
    // zero in its own field.
    EXPECT_EQ(o[JTX_OBS_REC_FLAGS], 0x07);
    EXPECT_EQ(o[JTX_OBS_REC_SAT], 17);
    EXPECT_EQ(o[JTX_OBS_REC_CODE], 0);
    EXPECT_EQ(jtx_get_u16(o + JTX_OBS_REC_D_INT), 0);
    EXPECT_EQ(o[JTX_OBS_REC_D_FRAC], 0);
  }
}

// The two lowest flag bits, for pseudorange and phase, must both be set. 0x0D and 0x0E each lack
// one of them, and their C/N0 and lock bits do not make up for it.
TEST(SignalConversion, SignalsWithoutPseudorangeAndPhaseAreLeftOut) {
  for (uint8_t flags : {0x01, 0x02, 0x0D, 0x0E, 0x00}) {
    rtcm3_obs_record rec = one_signal(1004, 2e7, 1.0, 40, flags);
    uint8_t payload[RTCM2JTX_EPOCH_BUFFER_LEN] = {0};
    xlator::rtcm3_to_jtx(&rec, payload);
    EXPECT_EQ(payload[JTX_OBS_HDR_SEQ], 0) << int(flags);
  }
}

// High nibble: how many messages the epoch was split into. Low nibble: the index of this one, from
// 0. The second of two is 0x21.
uint8_t seq(const xtest::Sent &s) { return s.payload[JTX_OBS_HDR_SEQ]; }
uint32_t tow(const xtest::Sent &s) { return jtx_get_u32(s.payload.data() + JTX_OBS_HDR_TOW_MS); }
// The payload must hold at least the header, otherwise the unsigned subtraction wraps.
unsigned records(const xtest::Sent &s) { return (s.payload.size() - JTX_OBS_HDR_LEN) / JTX_OBS_REC_LEN; }

// Ten satellites with two signals give 20 observations. A payload length has to fit in 8 bits, and
// 11 header bytes plus 14 records of 17 make 249, while a fifteenth would make 266. The sync flag
// is false, so the epoch goes out at once.
TEST(Epochs, TenSatellitesGoOutAsFourteenAndSix) {
  Converter conv;
  conv.set_time(2100, 400000);
  conv.feed(xtest::gps_obs(23, 400000000, false, 10));
  ASSERT_EQ(conv.sent.size(), 2u);
  EXPECT_EQ(conv.sent[0].payload.size(), 249u);
  EXPECT_EQ(conv.sent[1].payload.size(), 113u);
  EXPECT_EQ(seq(conv.sent[0]), 0x20);
  EXPECT_EQ(seq(conv.sent[1]), 0x21);
  for (const auto &s : conv.sent) {
    EXPECT_EQ(s.type, JTX_MSG_OBS);
    // The sender is the station number with the top four bits set: 23 is 0x17.
    EXPECT_EQ(s.sender, 0xF017);
    EXPECT_EQ(tow(s), 400000000u);
    EXPECT_EQ(jtx_get_s32(s.payload.data() + JTX_OBS_HDR_TOW_NS), 0);
    EXPECT_EQ(jtx_get_u16(s.payload.data() + JTX_OBS_HDR_WN), 2100);
  }
  // Satellite and code order: L1 then L2 of each satellite in message order.
  const uint8_t *r = conv.sent[0].payload.data() + JTX_OBS_REC(0);
  EXPECT_EQ(r[JTX_OBS_REC_SAT], 1);
  EXPECT_EQ(r[JTX_OBS_REC_CODE], 0);
  EXPECT_EQ(r[JTX_OBS_REC_LEN + JTX_OBS_REC_SAT], 1);
  EXPECT_EQ(r[JTX_OBS_REC_LEN + JTX_OBS_REC_CODE], 1);
  // Record 5 of the second message is the 20th observation, L2 of the tenth satellite.
  EXPECT_EQ(conv.sent[1].payload[JTX_OBS_REC(5) + JTX_OBS_REC_SAT], 10);
}

TEST(Epochs, GpsAndGlonassOfOneSecondShareAnEpoch) {
  const int8_t leap = 18;
  const uint32_t tow_s = 3 * 86400 + 43200;
  // GLONASS time of day runs three hours ahead of UTC, and UTC is behind GPS by the leap seconds:
  // 43200 - 18 + 10800 = 53982 s. Converted back with a leap of 19, it lands on 43201, one second
  // after the GPS message.
  const uint32_t tod_ms = (43200 - leap + 10800) * 1000u;
  struct Case {
    int8_t leap_given;
    size_t epochs;
  } cases[] = {{leap, 1}, {leap + 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.leap_given));
    Converter conv;
    conv.set_time(2100, tow_s);
    conv.set_leap(c.leap_given);
    conv.feed(xtest::gps_obs(5, tow_s * 1000, true, 4));
    EXPECT_TRUE(conv.sent.empty());  // held until the epoch's last message
    conv.feed(xtest::glo_obs(5, tod_ms, false, 3));
    if (c.epochs == 1) {
      ASSERT_EQ(conv.sent.size(), 1u);
      EXPECT_EQ(records(conv.sent[0]), 14u);
      EXPECT_EQ(seq(conv.sent[0]), 0x10);
      // GLONASS observations follow the GPS ones already buffered, so the last of the 8 + 6 is L2
      // of the third GLONASS satellite.
      EXPECT_EQ(conv.sent[0].payload[JTX_OBS_REC(13) + JTX_OBS_REC_CODE], JTX_CODE_GLO_L2CA);
    } else {
      // The GLONASS message lands one second later: the GPS part goes first.
      ASSERT_EQ(conv.sent.size(), 2u);
      EXPECT_EQ(records(conv.sent[0]), 8u);
      EXPECT_EQ(tow(conv.sent[0]), tow_s * 1000);
      EXPECT_EQ(records(conv.sent[1]), 6u);
      EXPECT_EQ(tow(conv.sent[1]), (tow_s + 1) * 1000);
    }
  }
}

// The sync flag promised more data for second 1000, but second 1001 arrives instead. That pushes
// out the held epoch with its 2 * 2 records, while the 6 new ones stay buffered.
TEST(Epochs, UnclosedEpochWaitsForTheNextSecond) {
  Converter conv;
  conv.set_time(2100, 1000);
  conv.feed(xtest::gps_obs(5, 1000000, true, 2));
  EXPECT_TRUE(conv.sent.empty());
  conv.feed(xtest::gps_obs(5, 1001000, true, 3));
  ASSERT_EQ(conv.sent.size(), 1u);
  EXPECT_EQ(tow(conv.sent[0]), 1000000u);
  EXPECT_EQ(records(conv.sent[0]), 4u);
}

TEST(Epochs, SameSecondAndOlderMessagesAreDropped) {
  Converter conv;
  conv.set_time(2100, 100);
  conv.set_leap(18);
  conv.feed(xtest::gps_obs(5, 100000, false, 1));
  // Times are compared in whole seconds, so 100.5 s counts as 100 s again.
  conv.feed(xtest::gps_obs(5, 100500, false, 2));  // same whole second
  conv.feed(xtest::gps_obs(5, 99000, false, 2));   // older
  ASSERT_EQ(conv.sent.size(), 1u);
  EXPECT_EQ(records(conv.sent[0]), 2u);
  EXPECT_EQ(conv.state.last_gps_epoch.seconds, 100u);
  // GLONASS is judged against its own last time only.
  conv.feed(xtest::glo_obs(5, (100 - 18 + 10800) * 1000, false, 1));
  ASSERT_EQ(conv.sent.size(), 2u);
  EXPECT_EQ(tow(conv.sent[1]), 100000u);
  conv.feed(xtest::glo_obs(5, (100 - 18 + 10800) * 1000 + 400, false, 1));
  EXPECT_EQ(conv.sent.size(), 2u);
}

// Both messages fall on the same second and would otherwise share an epoch. The new station forces
// the buffered part out first, still under 0xF005.
TEST(Epochs, StationChangeSendsTheOldEpochUnderItsSender) {
  Converter conv;
  conv.set_time(2100, 100);
  conv.set_leap(18);
  conv.feed(xtest::gps_obs(5, 100000, true, 1));
  conv.feed(xtest::glo_obs(6, (100 - 18 + 10800) * 1000, false, 2));
  ASSERT_EQ(conv.sent.size(), 2u);
  EXPECT_EQ(conv.sent[0].sender, 0xF005);
  EXPECT_EQ(records(conv.sent[0]), 2u);
  EXPECT_EQ(conv.sent[1].sender, 0xF006);
  EXPECT_EQ(records(conv.sent[1]), 4u);
}

TEST(Epochs, EmptyEpochSendsNothingButMovesTheTime) {
  Converter conv;
  conv.set_time(2100, 100);
  // Pseudorange without phase makes both signals unusable, so the message is accepted but yields
  // no observation.
  rtcm3w::Sat sat = xtest::gps_sat(3, 2e7);
  sat.l1.carrier_valid = false;
  sat.l2.carrier_valid = false;
  conv.feed(rtcm3w::encode_obs(1004, {5, 100000, false}, {sat}));
  EXPECT_TRUE(conv.sent.empty());
  EXPECT_EQ(conv.state.last_gps_epoch.seconds, 100u);
  // These eleven bytes are the epoch header; all zero means nothing is left waiting.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(conv.state.epoch_buffer[i], 0) << i;
}

// Four messages of 14 records hold 56 observations. 31 satellites give 62 and 20 + 12 give 64, so
// 6 and 8 are left out, with one warning for the epoch. 16 + 12 give exactly 56 and no warning.
TEST(Epochs, MoreThanFiftySixObservationsKeepTheFirstAndWarn) {
  struct Case {
    const char *name;
    int gps_sats, glo_sats;
  } cases[] = {{"one message of 31 satellites", 31, 0}, {"GPS 20 and GLONASS 12", 20, 12}, {"exactly 56", 16, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Converter conv;
    conv.set_time(2100, 100);
    conv.set_leap(18);
    // Sync is set only if a GLONASS message follows; otherwise this message has to close the epoch
    // itself.
    conv.feed(xtest::gps_obs(5, 100000, c.glo_sats > 0, c.gps_sats));
    if (c.glo_sats) conv.feed(xtest::glo_obs(5, (100 - 18 + 10800) * 1000, false, c.glo_sats));
    auto obs = conv.of_type(JTX_MSG_OBS);
    unsigned total = 0;
    ASSERT_EQ(obs.size(), 4u);
    for (size_t j = 0; j < obs.size(); ++j) {
      EXPECT_EQ(seq(obs[j]), 0x40 + j);
      total += records(obs[j]);
    }
    EXPECT_EQ(total, 56u);
    // The epoch's first observation and its 56th are where the order puts them.
    EXPECT_EQ(obs[0].payload[JTX_OBS_REC(0) + JTX_OBS_REC_SAT], 1);
    unsigned usable = 2 * (c.gps_sats + c.glo_sats);
    auto logs = conv.of_type(JTX_MSG_LOG);
    if (usable > 56) {
      ASSERT_EQ(logs.size(), 1u);
      // The first byte of a log payload is its level; the text follows without a terminator.
      EXPECT_EQ(logs[0].payload[0], 4);
      std::string text(logs[0].payload.begin() + 1, logs[0].payload.end());
      EXPECT_EQ(text, "RTCM: epoch over 56 observations, " + std::to_string(usable - 56) + " left out");
    } else {
      EXPECT_TRUE(logs.empty());
    }
  }
}

}  // namespace
