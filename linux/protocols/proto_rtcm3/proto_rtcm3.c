/* proto_rtcm3: names, default options and the RTCM3 transport framer.
 *
 * A frame is 0xD3, 6 reserved bits and a 10-bit length L, L message bytes and
 * a CRC-24Q over everything before it: L + 6 bytes. The framer gathers the
 * candidate in its own buffer, reading only as far as the header says; a
 * candidate with a bad preamble or CRC loses its first byte only, and the
 * search for the next 0xD3 goes on inside the bytes already held, so a true
 * frame hidden behind a false preamble is still found. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crc24q.h"
#include "port_adapter_plugin.h"

const char *const protocol_name = "RTCM3";
const char *const setting_name = "RTCMv3 IN";

int port_adapter_opts_get(char *buf, unsigned int size, const char *name) {
  (void)name;
  return snprintf(buf, size, "%s", "-f rtcm3 -p >tcp://127.0.0.1:45031 -s >tcp://127.0.0.1:45030");
}

#define RTCM3_PREAMBLE 0xD3u
#define RTCM3_HEADER 3u
#define RTCM3_OVERHEAD 6u

typedef struct {
  uint8_t buffer[1032];
  uint32_t held;
  uint32_t wanted;
  uint32_t scan_from;
} rtcm3_framer;

void *framer_create(void) {
  rtcm3_framer *f = malloc(sizeof *f);
  if (f == NULL) return NULL;
  f->held = 0;
  f->wanted = 0;
  f->scan_from = 0;
  return f;
}

uint32_t framer_process(void *framer, const uint8_t *data, uint32_t data_len,
                        const uint8_t **frame, uint32_t *frame_len) {
  rtcm3_framer *f = (rtcm3_framer *)framer;
  uint32_t used = 0;
  for (;;) {
    if (f->scan_from != 0) {
      const uint8_t *p = NULL;
      if (f->scan_from < f->held) {
        p = memchr(f->buffer + f->scan_from, RTCM3_PREAMBLE, f->held - f->scan_from);
      }
      if (p != NULL) {
        uint32_t i = (uint32_t)(p - f->buffer);
        memmove(f->buffer, p, f->held - i);
        f->held -= i;
      } else {
        f->held = 0;
      }
      f->scan_from = 0;
    }
    if (f->wanted != 0) {
      uint32_t n = data_len - used;
      if (f->wanted < n) n = f->wanted;
      if (n != 0) {
        memcpy(f->buffer + f->held, data + used, n);
        f->held += n;
        used += n;
        f->wanted -= n;
      }
      if (f->wanted != 0) break;
    }
    if (f->held < RTCM3_HEADER) {
      f->wanted = RTCM3_HEADER - f->held;
      continue;
    }
    if (f->buffer[0] != RTCM3_PREAMBLE) {
      f->scan_from = 1;
      continue;
    }
    uint32_t total = (((uint32_t)(f->buffer[1] & 0x03u) << 8) | f->buffer[2]) + RTCM3_OVERHEAD;
    if (f->held < total) {
      f->wanted = total - f->held;
      continue;
    }
    const uint8_t *c = f->buffer + total - 3;
    uint32_t got = ((uint32_t)c[0] << 16) | ((uint32_t)c[1] << 8) | c[2];
    if (crc24q(f->buffer, total - 3, 0) != got) {
      f->scan_from = 1;
      continue;
    }
    f->scan_from = total;
    *frame = f->buffer;
    *frame_len = total;
    return used;
  }
  *frame = NULL;
  *frame_len = 0;
  return used;
}

void framer_destroy(void **framer) {
  if (framer == NULL) return;
  free(*framer);
  *framer = NULL;
}
