// The JTX framer of proto_jtx, driven through the loaded plug-in.
#include <gtest/gtest.h>

#include <random>

#include "framer_streams.h"
#include "plugin_util.h"
#include "tsupport/tsupport.h"

using plugtest::Bytes;
using plugtest::concat;
using plugtest::FramerStreams;

namespace {

const plugtest::Plugin &P() { return plugtest::proto_jtx(); }

Bytes frame(uint16_t type, uint16_t sender, const Bytes &payload) {
  return tsupport::jtx_frame_bytes(type, sender, payload);
}

Bytes payload_of(size_t n, uint8_t seed) {
  Bytes p(n);
  for (size_t i = 0; i < n; i++) p[i] = uint8_t(seed + 7 * i);
  return p;
}

Bytes bad_crc(Bytes f) {
  f.back() ^= 0x01;
  return f;
}

const Bytes kEmpty = frame(0x0042, 0x1234, {});
const Bytes kAbc = frame(0x0042, 0x1234, {'a', 'b', 'c'});
const Bytes kMax = frame(0x0100, 0x0001, payload_of(255, 3));
const Bytes kWithPreambles = frame(0x5555, 0x5555, {0x55, 0x55, 0x00, 0x55});
const Bytes kNoise = {0x00, 0xAA, 0xFF, 0x13, 0xD3, 0x54};

const std::vector<plugtest::StreamCase> &stream_cases() {
  static const std::vector<plugtest::StreamCase> cases = {
      {"empty_payload", P, kEmpty, {kEmpty}, true},
      {"worked_example", P, kAbc, {kAbc}, true},
      {"max_payload", P, kMax, {kMax}, true},
      {"preamble_bytes_inside", P, kWithPreambles, {kWithPreambles}, true},
      {"noise_before_preamble", P, concat({kNoise, kAbc}), {kAbc}, true},
      {"two_frames", P, concat({kAbc, kMax}), {kAbc, kMax}, true},
      {"bad_crc_then_good", P, concat({bad_crc(kMax), kAbc}), {kAbc}, true},
      {"noise_frames_noise", P, concat({kNoise, kEmpty, kNoise, kMax, kNoise, kAbc, kNoise}),
       {kEmpty, kMax, kAbc}, true},
      {"only_noise", P, kNoise, {}, true},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Jtx, FramerStreams, testing::ValuesIn(stream_cases()),
                         [](const auto &info) { return std::string(info.param.label); });

using plugtest::Call;

struct Framer : plugtest::Framer {
  Framer() : plugtest::Framer(P()) {}
};

TEST(JtxFramer, TwoFramesOneCallEach) {
  Framer f;
  Bytes in = concat({kAbc, kEmpty});
  Call a = f.call(in);
  EXPECT_EQ(a.consumed, kAbc.size());
  EXPECT_EQ(a.frame, kAbc);
  Call b = f.call(in, a.consumed);
  EXPECT_EQ(b.consumed, kEmpty.size());
  EXPECT_EQ(b.frame, kEmpty);
}

TEST(JtxFramer, InputEndingInsideTheCrc) {
  Framer f;
  Bytes in = concat({kNoise, kMax});
  Call a = f.call(in, 0, in.size() - 1);
  EXPECT_EQ(a.consumed, in.size() - 1);
  EXPECT_TRUE(a.frame.empty());
  Call b = f.call(in, in.size() - 1);
  EXPECT_EQ(b.consumed, 1u);
  EXPECT_EQ(b.frame, kMax);
  EXPECT_EQ(b.frame.size(), 263u);
}

TEST(JtxFramer, EmptyInputOnFreshFramer) {
  Framer f;
  const uint8_t *fr = reinterpret_cast<const uint8_t *>(&f);
  uint32_t len = 7;
  EXPECT_EQ(P().framer_process(f.h, nullptr, 0, &fr, &len), 0u);
  EXPECT_EQ(fr, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(JtxFramer, DestroyNullsAndAcceptsNull) {
  void *h = P().framer_create();
  ASSERT_NE(h, nullptr);
  P().framer_destroy(&h);
  EXPECT_EQ(h, nullptr);
  P().framer_destroy(&h);
  EXPECT_EQ(h, nullptr);
}

// The frame is the framer's own copy: it survives the caller reusing its input.
TEST(JtxFramer, FrameLivesInFramerMemory) {
  Framer f;
  Bytes in = kAbc;
  const uint8_t *fr = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(P().framer_process(f.h, in.data(), uint32_t(in.size()), &fr, &len), in.size());
  ASSERT_NE(fr, nullptr);
  EXPECT_TRUE(fr < in.data() || fr >= in.data() + in.size());
  std::fill(in.begin(), in.end(), 0);
  EXPECT_EQ(Bytes(fr, fr + len), kAbc);
}

TEST(JtxFramer, HandlesAreIndependent) {
  Framer a, b;
  Bytes x = concat({kNoise, kMax}), y = kAbc;
  std::vector<Bytes> got_a, got_b;
  for (size_t i = 0; i < x.size(); i++) {
    if (auto c = a.call(x, i, 1); !c.frame.empty()) got_a.push_back(c.frame);
    if (i < y.size()) {
      if (auto c = b.call(y, i, 1); !c.frame.empty()) got_b.push_back(c.frame);
    }
  }
  EXPECT_EQ(got_a, std::vector<Bytes>{kMax});
  EXPECT_EQ(got_b, std::vector<Bytes>{kAbc});
}

// A long stream of random valid frames with random noise between them, in
// random chunks, against libjtx's own reading of the same bytes.
TEST(JtxFramer, RandomStreamInRandomChunks) {
  std::mt19937 rng(11);
  std::vector<Bytes> parts, want;
  for (int i = 0; i < 400; i++) {
    if (rng() % 3 == 0) {
      Bytes noise(rng() % 20);
      for (auto &b : noise) b = uint8_t(rng() % 0x55);  // no preamble in the noise
      parts.push_back(noise);
    }
    Bytes f = frame(uint16_t(rng()), uint16_t(rng()), payload_of(rng() % 256, uint8_t(rng())));
    if (rng() % 5 == 0) {
      parts.push_back(bad_crc(f));
    } else {
      parts.push_back(f);
      want.push_back(f);
    }
  }
  Bytes in = concat(parts);
  std::vector<size_t> chunks;
  for (int i = 0; i < 97; i++) chunks.push_back(1 + rng() % 600);
  EXPECT_EQ(plugtest::frames_of(P(), in, chunks), want);
  EXPECT_EQ(tsupport::jtx_parse_all(in).size(), want.size());
}

}  // namespace
