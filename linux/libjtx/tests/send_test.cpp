/*
 * Checks jtx_send_message from the writer's side: the bytes it produces, how they are divided into
 * write calls, and what it returns when a write falls short. Sink stands in for the output,
 * keeping the bytes and the size of each call, and can cut one chosen call short. Expected frames
 * come from the separate encoder in the test helpers, and a final test feeds sent bytes back
 * through the parser.
 */
#include <gtest/gtest.h>

#include "jtx.h"
#include "jtx_test_util.h"

using jtxtest::Bytes;

namespace {

struct Sink {
  Bytes out;
  std::vector<uint32_t> calls;
  // The default of -1 matches no call index, so nothing is cut short.
  int fail_at = -1;  // call index that takes one byte less

  static uint32_t write(const uint8_t *buf, uint32_t n, void *ctx) {
    auto *s = static_cast<Sink *>(ctx);
    int idx = int(s->calls.size());
    s->calls.push_back(n);
    // The sender compares the returned count with the requested one, so a single missing byte is
    // enough to make it fail.
    uint32_t take = idx == s->fail_at ? n - 1 : n;
    s->out.insert(s->out.end(), buf, buf + take);
    return take;
  }
};

TEST(Send, FramesAsTheWireFormatSays) {
  struct Case {
    uint16_t type, sender;
    Bytes payload;
    std::vector<uint32_t> calls;
  };
  // The empty payload is passed as a null pointer, which is accepted with length 0, and its write
  // is left out: five calls instead of six.
  const Case cases[] = {
      {0x0042, 0x1234, {'a', 'b', 'c'}, {1, 2, 2, 1, 3, 2}},
      {0x0042, 0x1234, {}, {1, 2, 2, 1, 2}},
      {0xFFFF, 0x0000, Bytes(255, 0xA5), {1, 2, 2, 1, 255, 2}},
  };
  for (const auto &c : cases) {
    jtx_state st;
    jtx_state_init(&st);
    Sink sink;
    jtx_state_set_io_context(&st, &sink);
    EXPECT_EQ(jtx_send_message(&st, c.type, c.sender, uint8_t(c.payload.size()),
                               c.payload.empty() ? nullptr : c.payload.data(), &Sink::write),
              0);
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(sink.out, jtxtest::make_frame(c.type, c.sender, c.payload));
  }
}

TEST(Send, Failures) {
  const uint8_t abc[3] = {'a', 'b', 'c'};
  struct Case {
    const char *name;
    const uint8_t *payload;
    uint8_t len;
    bool null_write;
    int fail_at;
    int want;
    // Sending stops at the first short write, so a failure at index 4, the payload, leaves 5 calls
    // made. Null arguments are refused before anything is written, hence 0.
    size_t calls_made;
  };
  const Case cases[] = {
      {"null write callback", abc, 3, true, -1, -4, 0},
      {"null payload with length", nullptr, 3, false, -1, -4, 0},
      {"short preamble write", abc, 3, false, 0, -3, 1},
      {"short type write", abc, 3, false, 1, -3, 2},
      {"short sender write", abc, 3, false, 2, -3, 3},
      {"short length write", abc, 3, false, 3, -3, 4},
      {"short payload write", abc, 3, false, 4, -3, 5},
      {"short crc write", abc, 3, false, 5, -3, 6},
  };
  for (const auto &c : cases) {
    jtx_state st;
    jtx_state_init(&st);
    Sink sink;
    sink.fail_at = c.fail_at;
    jtx_state_set_io_context(&st, &sink);
    EXPECT_EQ(jtx_send_message(&st, 0x42, 1, c.len, c.payload, c.null_write ? nullptr : &Sink::write),
              c.want)
        << c.name;
    EXPECT_EQ(sink.calls.size(), c.calls_made) << c.name;
  }
}

TEST(Send, SentFrameParsesBack) {
  jtx_state tx, rx;
  jtx_state_init(&tx);
  jtx_state_init(&rx);
  Sink sink;
  jtx_state_set_io_context(&tx, &sink);
  const uint8_t p[2] = {0x55, 0x00};
  ASSERT_EQ(jtx_send_message(&tx, 0x0401, 0x0055, 2, p, &Sink::write), 0);
  jtxtest::MemStream m{sink.out};
  jtx_state_set_io_context(&rx, &m);
  int r = 0;
  while (!m.done()) r = jtx_process(&rx, &jtxtest::MemStream::read);
  // No callback is registered on rx, so 2 means the frame arrived complete with a matching CRC; a
  // mismatch would give -2. The loop ends with the call that takes the last byte, so r holds that
  // result.
  EXPECT_EQ(r, 2);
  EXPECT_EQ(rx.msg_type, 0x0401);
  EXPECT_EQ(rx.sender_id, 0x0055);
}

}  // namespace
