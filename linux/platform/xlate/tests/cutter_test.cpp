#include <gtest/gtest.h>

#include "cutter.h"
#include "rtcm3_writer.h"

namespace {

using rtcm3w::Bytes;

struct Call {
  size_t consumed;
  Bytes frame;  // empty: none
};

// Feeds `input` in the pieces given and records each call.
std::vector<Call> run(xlate::Rtcm3Cutter &cut, const Bytes &input, std::vector<size_t> pieces) {
  std::vector<Call> calls;
  size_t off = 0;
  for (size_t p : pieces) {
    size_t end = off + p;
    while (true) {
      const uint8_t *f;
      size_t n;
      size_t used = cut.process(input.data() + off, end - off, &f, &n);
      off += used;
      calls.push_back({used, f ? Bytes(f, f + n) : Bytes{}});
      if (!f) break;
    }
  }
  return calls;
}

TEST(Cutter, EdgeCases) {
  const Bytes empty = {0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B};
  const Bytes a = rtcm3w::frame(rtcm3w::encode_1005({}));
  const Bytes big = rtcm3w::frame(Bytes(1023, 0x5A));
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A false preamble whose would-be frame holds the true one.
  const Bytes false_start = cat({{0xD3, 0x00, 0x20, 0x01}, a, Bytes(40, 0)});
  struct Case {
    const char *name;
    Bytes input;
    std::vector<size_t> pieces;
    std::vector<Bytes> frames;
  } cases[] = {
      {"empty message", empty, {6}, {empty}},
      {"noise before", cat({{1, 2, 0xD4, 0}, a}), {4 + a.size()}, {a}},
      {"split inside the header", a, {1, 1, 3, a.size() - 5}, {a}},
      {"split byte by byte", a, std::vector<size_t>(a.size(), 1), {a}},
      {"two in one input", cat({a, empty}), {a.size() + 6}, {a, empty}},
      {"false preamble before a true frame", false_start, {false_start.size()}, {a}},
      {"reserved bits set: judged by the CRC", {0xD3, 0xFC, 0x00, 0x47, 0xEA, 0x4B}, {6}, {}},
      {"longest message", big, {big.size()}, {big}},
      {"bad CRC then a good frame", cat({{0xD3, 0, 0, 0x47, 0xEA, 0x4C}, a}), {6 + a.size()}, {a}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    xlate::Rtcm3Cutter cut;
    std::vector<Bytes> got;
    size_t consumed = 0;
    for (const Call &call : run(cut, c.input, c.pieces)) {
      consumed += call.consumed;
      if (!call.frame.empty()) got.push_back(call.frame);
    }
    EXPECT_EQ(got, c.frames);
    EXPECT_EQ(consumed, c.input.size());
  }
}

TEST(Cutter, DeliveryEndsRightAfterTheFrame) {
  const Bytes a = rtcm3w::frame(rtcm3w::encode_1005({}));
  Bytes two = a;
  two.insert(two.end(), a.begin(), a.end());
  xlate::Rtcm3Cutter cut;
  const uint8_t *f;
  size_t n;
  EXPECT_EQ(cut.process(two.data(), two.size(), &f, &n), a.size());
  EXPECT_EQ(n, a.size());
  EXPECT_EQ(cut.process(two.data() + a.size(), a.size(), &f, &n), a.size());
  EXPECT_EQ(n, a.size());
  EXPECT_EQ(cut.process(nullptr, 0, &f, &n), 0u);
  EXPECT_EQ(f, nullptr);
}

}  // namespace
