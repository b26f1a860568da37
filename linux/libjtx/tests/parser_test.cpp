/*
 * Drives jtx_process over in-memory streams and checks the frames, result codes and read sizes
 * that come out. Harness holds a parser state with its callback nodes; its run method binds a
 * MemStream as the I/O context and steps until the stream is drained and the parser waits for a
 * preamble again. Dispatched frames are collected in got and non-zero codes in results: 1 when a
 * callback ran, 2 when none matched, -2 for a CRC mismatch. Some tests step the parser themselves
 * to look at the state between calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <type_traits>

#include "jtx.h"
#include "jtx_test_util.h"

using jtxtest::append;
using jtxtest::Bytes;
using jtxtest::make_frame;
using jtxtest::MemStream;
using jtxtest::Received;

namespace {

// A parser with one callback per message type in `types`, recording
// everything it receives, and the sequence of non-zero results.
struct Harness {
  jtx_state st{};
  // The parser's list points into this vector and the callback context is the Harness itself, so
  // neither may be resized, copied or moved after construction.
  std::vector<jtx_callback_node> nodes;
  std::vector<Received> got;
  std::vector<int> results;
  int calls = 0;

  explicit Harness(std::vector<uint16_t> types) : nodes(types.size()) {
    jtx_state_init(&st);
    for (size_t i = 0; i < types.size(); i++) {
      EXPECT_EQ(jtx_register_callback(&st, types[i], &Harness::cb, this, &nodes[i]), 0);
    }
  }
  static void cb(uint16_t sender, uint8_t len, const uint8_t *p, void *ctx) {
    auto *h = static_cast<Harness *>(ctx);
    // The callback is not handed the message type, so it is taken from the parser state, which
    // still holds the fields of the frame being dispatched. The payload is copied because the next
    // frame overwrites it.
    h->got.push_back({h->st.msg_type, sender, Bytes(p, p + len)});
  }
  // Runs the parser until the stream is drained and the parser is idle.
  void run(MemStream &m, size_t max_calls = 1000000) {
    jtx_state_set_io_context(&st, &m);
    int idle = 0;
    // The call limit ends the loop for a stream that stops inside a frame, where the step never
    // returns to the preamble and idle stays 0.
    while (idle < 3 && calls < int(max_calls)) {
      size_t before = m.asked.size();
      int r = jtx_process(&st, &MemStream::read);
      calls++;
      EXPECT_EQ(m.asked.size(), before + 1) << "one read per call";
      if (r != 0) results.push_back(r);
      idle = (m.done() && st.step == JTX_STEP_PREAMBLE) ? idle + 1 : 0;
    }
  }
};

TEST(Parser, WorkedExampleStepByStep) {
  Harness h({0x0042});
  MemStream m{make_frame(0x0042, 0x1234, {'a', 'b', 'c'})};
  jtx_state_set_io_context(&h.st, &m);
  std::vector<int> res;
  for (int i = 0; i < 6; i++) res.push_back(jtx_process(&h.st, &MemStream::read));
  EXPECT_EQ(res, (std::vector<int>{0, 0, 0, 0, 0, 1}));
  // One read for each part of the frame: preamble, type, sender, length, payload, CRC. The payload
  // read asks for exactly the 3 bytes announced.
  EXPECT_EQ(m.asked, (std::vector<uint32_t>{1, 2, 2, 1, 3, 2}));
  EXPECT_EQ(h.st.msg_type, 0x0042);
  EXPECT_EQ(h.st.sender_id, 0x1234);
  EXPECT_EQ(h.st.payload_len, 3);
  EXPECT_EQ(h.st.crc_received, 0x1688);
  ASSERT_EQ(h.got.size(), 1u);
  EXPECT_EQ(h.got[0], (Received{0x0042, 0x1234, {'a', 'b', 'c'}}));
}

TEST(Parser, EmptyPayloadAsksForZeroBytes) {
  Harness h({0x0042});
  MemStream m{make_frame(0x0042, 0x1234, {})};
  h.run(m);
  EXPECT_EQ(h.results, (std::vector<int>{1}));
  EXPECT_EQ((std::vector<uint32_t>(m.asked.begin(), m.asked.begin() + 6)),
            (std::vector<uint32_t>{1, 2, 2, 1, 0, 2}));
  ASSERT_EQ(h.got.size(), 1u);
  EXPECT_TRUE(h.got[0].payload.empty());
}

TEST(Parser, ResultsByOutcome) {
  struct Case {
    const char *name;
    Bytes stream;
    std::vector<int> results;
  };
  Bytes bad = make_frame(0x0042, 1, {1, 2, 3});
  // Six bytes precede the payload, so index 7 is its second byte; the length stays intact and the
  // parser still finds the end of the frame.
  bad[7] ^= 0x01;
  Bytes bad_then_good = bad;
  append(bad_then_good, make_frame(0x0042, 2, {9}));
  const Case cases[] = {
      {"registered type", make_frame(0x0042, 1, {1}), {1}},
      {"unregistered type", make_frame(0x0043, 1, {1}), {2}},
      {"bad crc", bad, {-2}},
      {"bad crc then good frame", bad_then_good, {-2, 1}},
      {"noise only", Bytes{0x00, 0x11, 0xAA, 0xFF}, {}},
  };
  for (const auto &c : cases) {
    Harness h({0x0042});
    MemStream m{c.stream};
    h.run(m);
    EXPECT_EQ(h.results, c.results) << c.name;
  }
}

TEST(Parser, BytesBeforePreambleAreDroppedOnePerCall) {
  Harness h({0x0042});
  Bytes s = {0x01, 0x02, 0x03};
  append(s, make_frame(0x0042, 7, {5}));
  MemStream m{s};
  jtx_state_set_io_context(&h.st, &m);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(jtx_process(&h.st, &MemStream::read), 0);
    EXPECT_EQ(m.pos, size_t(i + 1));
    EXPECT_EQ(h.st.step, JTX_STEP_PREAMBLE);
  }
}

TEST(Parser, OneByteReadsGiveZeroUntilTheLast) {
  for (uint16_t type : {uint16_t(0x0042), uint16_t(0x0099)}) {
    Harness h({0x0042});
    Bytes f = make_frame(type, 3, {0x55, 0x55, 0x00});
    MemStream m{f};
    // With one byte per read, each call consumes one byte, so there are as many results as frame
    // bytes and just the last one, completing the CRC, is non-zero.
    m.limit = 1;
    jtx_state_set_io_context(&h.st, &m);
    std::vector<int> res;
    while (!m.done()) res.push_back(jtx_process(&h.st, &MemStream::read));
    ASSERT_EQ(res.size(), f.size());
    for (size_t i = 0; i + 1 < res.size(); i++) EXPECT_EQ(res[i], 0);
    EXPECT_EQ(res.back(), type == 0x0042 ? 1 : 2);
  }
}

TEST(Parser, EmptyReadChangesNothing) {
  Harness h({0x0042});
  MemStream m{make_frame(0x0042, 3, {1, 2})};
  // One pause before each part: preamble at 0, type at 1, sender at 3, length at 5, the 2-byte
  // payload at 6 and the CRC at 8. Each step must simply try again.
  m.pauses = {0, 1, 3, 5, 6, 8};
  h.run(m);
  EXPECT_EQ(h.results, (std::vector<int>{1}));
}

TEST(Parser, StepOutOfRangeIsReset) {
  Harness h({0x0042});
  MemStream m{{0x55}};
  jtx_state_set_io_context(&h.st, &m);
  // Stored as bytes: converting 9 to jtx_step would itself be undefined.
  const std::underlying_type_t<jtx_step> nine = 9;
  std::memcpy(&h.st.step, &nine, sizeof nine);
  EXPECT_EQ(jtx_process(&h.st, &MemStream::read), 0);
  EXPECT_EQ(h.st.step, JTX_STEP_PREAMBLE);
  // The reset uses up a call without reading, so the preamble byte is still in the stream for the
  // next one.
  EXPECT_TRUE(m.asked.empty());
}

// Two frames; the stream split at every byte position (a read returning
// nothing there) and with every read size must give the same frames.
TEST(Parser, SplitAnywhereGivesSameFrames) {
  Bytes s = make_frame(0x0042, 0x1234, {'a', 'b', 'c'});
  append(s, make_frame(0x0042, 0x0055, Bytes(255, 0x55)));
  append(s, make_frame(0x0042, 0x5555, {}));
  Harness whole({0x0042});
  MemStream wm{s};
  whole.run(wm);
  ASSERT_EQ(whole.got.size(), 3u);
  for (size_t split = 0; split <= s.size(); split++) {
    Harness h({0x0042});
    MemStream m{s};
    m.pauses = {split};
    h.run(m);
    ASSERT_EQ(h.got, whole.got) << "split at " << split;
  }
  // The last size tried, 298, exceeds the largest single request of 255 bytes, so the range runs
  // from single bytes to unbroken reads.
  for (uint32_t limit = 1; limit <= 300; limit += 3) {
    Harness h({0x0042});
    MemStream m{s};
    m.limit = limit;
    h.run(m);
    ASSERT_EQ(h.got, whole.got) << "read size " << limit;
  }
}

// Good frames among noise, a false preamble and frames with broken CRCs all
// come out, in order, and nothing else does.
TEST(Parser, GoodFramesSurviveNoiseFalsePreamblesAndBadCrcs) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(42);
  for (int round = 0; round < 50; round++) {
    Bytes s;
    std::vector<Received> want;
    for (int i = 0; i < 20; i++) {
      switch (rng() % 4) {
        case 0: {  // noise without 0x55
          size_t n = rng() % 20;
          for (size_t k = 0; k < n; k++) {
            uint8_t b = uint8_t(rng());
            // A stray 0x55 would start a frame whose made-up length could swallow the good frames
            // after it, and want would no longer match.
            s.push_back(b == 0x55 ? 0x54 : b);
          }
          break;
        }
        case 1: {  // a false preamble whose would-be frame ends before the next one
          // Read as type 0x0201, sender 0x0403, length 2, payload AA BB and CRC 0, so the parser
          // consumes exactly these 10 bytes. No callback is registered for that type, so nothing
          // is recorded.
          Bytes fake = {0x55, 0x01, 0x02, 0x03, 0x04, 0x02, 0xAA, 0xBB, 0x00, 0x00};
          s.insert(s.end(), fake.begin(), fake.end());
          break;
        }
        case 2: {  // broken CRC
          Bytes f = make_frame(0x0042, uint16_t(rng()), Bytes(rng() % 40, uint8_t(rng())));
          // Damaging the CRC rather than the length keeps the parser aligned: it takes in the
          // whole frame, reports the mismatch and starts afresh at the next item.
          f[f.size() - 1] ^= 0x80;
          append(s, f);
          break;
        }
        default: {
          Bytes p(rng() % 256);
          // Payload bytes may be 0x55 here, since the parser counts off the payload by its length
          // and does not look for a preamble in it.
          for (auto &b : p) b = uint8_t(rng());
          uint16_t sender = uint16_t(rng());
          append(s, make_frame(0x0042, sender, p));
          want.push_back({0x0042, sender, p});
        }
      }
    }
    Harness h({0x0042});
    MemStream m{s};
    m.limit = 1 + rng() % 64;
    h.run(m);
    ASSERT_EQ(h.got, want) << "round " << round;
  }
}

TEST(Parser, FramesHoldingPreambleBytesAreOrdinary) {
  Harness h({0x5555});
  // Parentheses make this 85 bytes of value 0x55, where braces would make two bytes. Type, sender,
  // length and payload then all look like preambles.
  MemStream m{make_frame(0x5555, 0x5555, Bytes(0x55, 0x55))};
  h.run(m);
  ASSERT_EQ(h.got.size(), 1u);
  EXPECT_EQ(h.got[0].payload, Bytes(0x55, 0x55));
}

}  // namespace
