// The RTCM3 framer of proto_rtcm3, driven through the loaded plug-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "crc24q.h"
#include "framer_streams.h"
#include "plugin_util.h"
#include "tsupport/tsupport.h"

using plugtest::Bytes;
using plugtest::concat;
using plugtest::FramerStreams;
using plugtest::rtcm3_frame;

namespace {

const plugtest::Plugin &P() { return plugtest::proto_rtcm3(); }

Bytes message(size_t n, uint8_t seed) {
  Bytes m(n);
  for (size_t i = 0; i < n; i++) m[i] = uint8_t(seed + 13 * i) == 0xD3 ? 0x00 : uint8_t(seed + 13 * i);
  return m;
}

Bytes bad_crc(Bytes f) {
  f.back() ^= 0x80;
  return f;
}

const Bytes kEmpty = {0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B};
const Bytes kSmall = rtcm3_frame(message(7, 1));
const Bytes kMax = rtcm3_frame(message(1023, 5));
const Bytes kNoise = {0x00, 0x55, 0xFF, 0x13, 0x02};

// Reserved bits set in byte 1, with the CRC made over them: still a frame.
Bytes with_reserved_bits(const Bytes &msg) {
  Bytes f = rtcm3_frame(msg);
  f[1] |= 0xFC;
  f.resize(f.size() - 3);
  uint32_t crc = crc24q(f.data(), f.size(), 0);
  f.insert(f.end(), {uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return f;
}

// A false 0xD3 whose would-be frame (L = 16, 22 bytes) holds two true frames:
// the framer finds the first after rejecting the false one and the second
// already whole in its buffer.
Bytes false_preamble_over(const Bytes &a, const Bytes &b) {
  Bytes out = {0xD3, 0x00, uint8_t(a.size() + b.size() - 3)};
  return concat({out, a, b});
}

const std::vector<plugtest::StreamCase> &stream_cases() {
  static const std::vector<plugtest::StreamCase> cases = {
      {"empty_message", P, kEmpty, {kEmpty}, false},
      {"small", P, kSmall, {kSmall}, false},
      {"max_message", P, kMax, {kMax}, false},
      {"noise_before_preamble", P, concat({kNoise, kSmall}), {kSmall}, false},
      {"two_frames", P, concat({kSmall, kMax}), {kSmall, kMax}, false},
      {"bad_crc_then_good", P, concat({bad_crc(kMax), kSmall}), {kSmall}, false},
      {"false_preamble_then_frames", P, false_preamble_over(kEmpty, kSmall), {kEmpty, kSmall}, false},
      {"false_preamble_then_more", P, concat({false_preamble_over(kEmpty, kSmall), kMax}), {kEmpty, kSmall, kMax}, false},
      {"reserved_bits_bad_crc", P, {0xD3, 0xFC, 0x00, 0x47, 0xEA, 0x4B}, {}, false},
      {"reserved_bits_good_crc", P, with_reserved_bits(message(4, 9)), {with_reserved_bits(message(4, 9))}, false},
      {"noise_frames_noise", P, concat({kNoise, kEmpty, kNoise, kMax, kNoise, kSmall, kNoise}),
       {kEmpty, kMax, kSmall}, false},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rtcm3, FramerStreams, testing::ValuesIn(stream_cases()),
                         [](const auto &info) { return std::string(info.param.label); });

// The test's own reading of each stream agrees, so the recording tests below
// can take it as what the framer must deliver.
TEST(Rtcm3Reference, AgreesWithTheCases) {
  for (const auto &c : stream_cases()) EXPECT_EQ(plugtest::rtcm3_reference(c.input), c.frames) << c.label;
}

using plugtest::Call;

struct Framer : plugtest::Framer {
  Framer() : plugtest::Framer(P()) {}
};

TEST(Rtcm3Framer, EmptyMessageFrameIsSixBytes) {
  Framer f;
  Call c = f.call(kEmpty);
  EXPECT_EQ(c.consumed, 6u);
  EXPECT_EQ(c.frame, kEmpty);
  EXPECT_EQ(kMax.size(), 1029u);
}

TEST(Rtcm3Framer, TwoFramesConsumeExactlyUpToEachEnd) {
  Framer f;
  Bytes in = concat({kNoise, kSmall, kEmpty});
  Call a = f.call(in);
  EXPECT_EQ(a.consumed, kNoise.size() + kSmall.size());
  EXPECT_EQ(a.frame, kSmall);
  Call b = f.call(in, a.consumed);
  EXPECT_EQ(b.consumed, kEmpty.size());
  EXPECT_EQ(b.frame, kEmpty);
  EXPECT_EQ(f.call(in, in.size()).consumed, 0u);
}

TEST(Rtcm3Framer, SplitInsideHeaderThenCrc) {
  Framer f;
  for (size_t cut : {size_t(1), size_t(2), size_t(3), kMax.size() - 1}) {
    Call a = f.call(kMax, 0, cut);
    EXPECT_EQ(a.consumed, cut);
    EXPECT_TRUE(a.frame.empty());
    Call b = f.call(kMax, cut);
    EXPECT_EQ(b.consumed, kMax.size() - cut);
    EXPECT_EQ(b.frame, kMax);
  }
}

// The second true frame inside a false candidate comes out of a call that
// consumes nothing, both with no input left and ahead of new input.
TEST(Rtcm3Framer, BufferedFrameDeliveredWithoutConsuming) {
  for (bool more_input : {false, true}) {
    Framer f;
    Bytes in = false_preamble_over(kEmpty, kSmall);
    Call a = f.call(in);
    EXPECT_EQ(a.consumed, in.size());
    EXPECT_EQ(a.frame, kEmpty);
    Bytes next = more_input ? kMax : Bytes{};
    Call b = f.call(next);
    EXPECT_EQ(b.consumed, 0u);
    EXPECT_EQ(b.frame, kSmall);
    Call c = f.call(next);
    EXPECT_EQ(c.consumed, next.size());
    EXPECT_EQ(c.frame, more_input ? kMax : Bytes{});
  }
}

TEST(Rtcm3Framer, EmptyInputOnFreshFramerAndNullDestroy) {
  void *h = P().framer_create();
  const uint8_t *fr = kEmpty.data();
  uint32_t len = 7;
  EXPECT_EQ(P().framer_process(h, nullptr, 0, &fr, &len), 0u);
  EXPECT_EQ(fr, nullptr);
  EXPECT_EQ(len, 0u);
  P().framer_destroy(&h);
  EXPECT_EQ(h, nullptr);
  P().framer_destroy(&h);
  EXPECT_EQ(h, nullptr);
}

Bytes recording() {
  std::string path = tsupport::shared_data("testglo.rtcm3");
  if (!std::filesystem::exists(path)) return {};
  std::string s = tsupport::read_file(path);
  return Bytes(s.begin(), s.end());
}

#define NEED_RECORDING(var)                                                  \
  Bytes var = recording();                                                   \
  if (var.empty()) GTEST_SKIP() << "recording testglo.rtcm3 not found in ../shared/data"

TEST(Rtcm3Recording, EveryFrameInOrderInRandomChunks) {
  NEED_RECORDING(file);
  auto want = plugtest::rtcm3_reference(file);
  ASSERT_GT(want.size(), 10u);
  std::mt19937 rng(5);
  for (int round = 0; round < 5; round++) {
    std::vector<size_t> chunks;
    for (int i = 0; i < 61; i++) chunks.push_back(1 + rng() % (round == 0 ? 8 : 1500));
    EXPECT_EQ(plugtest::frames_of(P(), file, chunks), want) << "round " << round;
  }
}

TEST(Rtcm3Recording, NoiseSplicedBetweenFrames) {
  NEED_RECORDING(file);
  auto frames = plugtest::rtcm3_reference(file);
  ASSERT_GT(frames.size(), 10u);
  std::mt19937 rng(9);
  std::vector<Bytes> parts;
  for (const auto &f : frames) {
    Bytes noise(rng() % 40);
    for (auto &b : noise) b = rng() % 4 == 0 ? 0xD3 : uint8_t(rng());
    parts.push_back(noise);
    parts.push_back(f);
  }
  // Zeros at the end complete any false candidate begun in the last noise.
  parts.push_back(Bytes(1029, 0));
  Bytes in = concat(parts);
  ASSERT_EQ(plugtest::rtcm3_reference(in), frames) << "noise happened to form a frame";
  std::vector<size_t> chunks;
  for (int i = 0; i < 53; i++) chunks.push_back(1 + rng() % 700);
  EXPECT_EQ(plugtest::frames_of(P(), in, chunks), frames);
}

}  // namespace
