/* The JTX framer: libjtx's parser does the cutting, and each frame it accepts
 * is written out again by jtx_send_message into the framer's own buffer, so
 * the host gets one contiguous frame. libjtx is not a needed library of this
 * plug-in: its operations are bound at load from the copy the host loaded. */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "jtx.h"
#include "port_adapter_plugin.h"

#define FRAME_BUF_LEN (JTX_MAX_FRAME + 1u) /* 264 */

typedef struct {
  jtx_state state; /* first, so that the handle is the parser state */
  uint8_t frame[FRAME_BUF_LEN];
} jtx_framer;

typedef struct {
  const uint8_t *input;
  uint32_t input_len;
  uint32_t input_used;
  uint8_t *output;
  uint32_t output_cap;
  uint32_t output_written;
} framer_io;

static uint32_t framer_read_cb(uint8_t *buf, uint32_t count, void *ctx) {
  framer_io *io = (framer_io *)ctx;
  uint32_t n = io->input_len - io->input_used;
  if (count < n) n = count;
  memcpy(buf, io->input + io->input_used, n);
  io->input_used += n;
  return n;
}

static uint32_t framer_write_cb(const uint8_t *buf, uint32_t count, void *ctx) {
  framer_io *io = (framer_io *)ctx;
  uint32_t m = io->output_cap - io->output_written;
  if (count < m) m = count;
  memcpy(io->output + io->output_written, buf, m);
  io->output_written += m;
  return m;
}

void *framer_create(void) {
  jtx_framer *f = malloc(sizeof *f);
  if (f == NULL) return NULL;
  jtx_state_init(&f->state);
  return f;
}

uint32_t framer_process(void *framer, const uint8_t *data, uint32_t data_len,
                        const uint8_t **frame, uint32_t *frame_len) {
  jtx_framer *f = (jtx_framer *)framer;
  framer_io io = {data, data_len, 0, NULL, 0, 0};
  jtx_state_set_io_context(&f->state, &io);
  while (io.input_used < data_len) {
    if (jtx_process(&f->state, framer_read_cb) != JTX_OK_NO_CALLBACK) continue;
    io.output = f->frame;
    io.output_cap = FRAME_BUF_LEN;
    io.output_written = 0;
    if (jtx_send_message(&f->state, f->state.msg_type, f->state.sender_id, f->state.payload_len,
                         f->state.payload, framer_write_cb) == JTX_OK) {
      *frame = f->frame;
      *frame_len = io.output_written;
      return io.input_used;
    }
    syslog(LOG_ERR, "JTX send error");
  }
  *frame = NULL;
  *frame_len = 0;
  return io.input_used;
}

void framer_destroy(void **framer) {
  if (framer == NULL) return;
  free(*framer);
  *framer = NULL;
}
