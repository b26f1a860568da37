// Frames a log message, prints the frame in hex and parses it back.
#include <cstdio>
#include <cstring>
#include <vector>

#include "jtx.h"
#include "jtx_msgs.h"

namespace {

// Returning n reports that all bytes were taken; any other count makes jtx_send_message fail.
uint32_t collect(const uint8_t *b, uint32_t n, void *ctx) {
  auto *v = static_cast<std::vector<uint8_t> *>(ctx);
  v->insert(v->end(), b, b + n);
  return n;
}

struct Reader {
  const std::vector<uint8_t> *bytes;
  size_t pos;
};

uint32_t feed(uint8_t *b, uint32_t n, void *ctx) {
  auto *r = static_cast<Reader *>(ctx);
  // pos never passes the size, so this cannot wrap; once all is read, the result is 0.
  size_t left = r->bytes->size() - r->pos;
  if (n > left) n = uint32_t(left);
  std::memcpy(b, r->bytes->data() + r->pos, n);
  r->pos += n;
  return n;
}

void on_log(uint16_t sender, uint8_t len, const uint8_t *p, void *) {
  // The text has no NUL, so the precision bounds it: len also counts the level byte, and 12 leaves
  // 11 characters.
  std::printf("parsed: log message from sender %u, level %u, text \"%.*s\"\n", sender,
              p[JTX_LOG_LEVEL], int(len - 1), reinterpret_cast<const char *>(p + JTX_LOG_TEXT));
}

}  // namespace

int main() {
  const char *text = "receiver up";
  uint8_t payload[JTX_LOG_LEN(JTX_LOG_MAX_TEXT)];
  payload[JTX_LOG_LEVEL] = 6;
  size_t n = std::strlen(text);
  std::memcpy(payload + JTX_LOG_TEXT, text, n);

  std::vector<uint8_t> frame;
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &frame);
  // With n = 11 the payload is 12 bytes, and the frame 6 + 12 + 2 = 20.
  if (jtx_send_message(&st, JTX_MSG_LOG, JTX_SENDER_ID_LOGSENDER_DEFAULT, uint8_t(JTX_LOG_LEN(n)),
                       payload, collect) != JTX_OK) {
    return 1;
  }
  std::printf("frame:");
  for (uint8_t b : frame) std::printf(" %02X", b);
  std::printf("\n");

  Reader r{&frame, 0};
  jtx_state rx;
  jtx_state_init(&rx);
  jtx_callback_node node;
  jtx_register_callback(&rx, JTX_MSG_LOG, on_log, nullptr, &node);
  jtx_state_set_io_context(&rx, &r);
  // 0 means a step without a finished frame. The buffer holds one complete frame, so the loop ends
  // with its result.
  int result = 0;
  while (result == 0) result = jtx_process(&rx, feed);
  // A CRC mismatch or a type without a callback also ends the loop, but counts as failure.
  return result == JTX_OK_CALLBACK ? 0 : 1;
}
