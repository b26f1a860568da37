/* Both public headers used from C: frame a message into a buffer. */
#include "jtx.h"
#include "jtx_msgs.h"

struct buf {
  uint8_t bytes[JTX_MAX_FRAME];
  uint32_t len;
};

static uint32_t put(const uint8_t *p, uint32_t n, void *ctx) {
  struct buf *b = (struct buf *)ctx;
  for (uint32_t i = 0; i < n; i++) b->bytes[b->len++] = p[i];
  return n;
}

int jtx_c_header_check(void);
int jtx_c_header_check(void) {
  jtx_state st;
  struct buf b = {{0}, 0};
  uint8_t payload[JTX_LOG_LEN(2)] = {3, 'h', 'i'};
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &b);
  if (jtx_send_message(&st, JTX_MSG_LOG, 0, sizeof payload, payload, put) != JTX_OK) return 1;
  /* The frame takes 11 bytes: 1 preamble, 2 type, 2 sender, 1 length, 3 payload and 2 CRC. The
     type starts at offset 1, past the preamble. A result of 1 means the send failed, 2 that the
     bytes differ. */
  return b.len == 11u && jtx_get_u16(b.bytes + 1) == JTX_MSG_LOG ? 0 : 2;
}
