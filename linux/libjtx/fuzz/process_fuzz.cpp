// Arbitrary bytes in arbitrary read sizes through jtx_process, from a fresh
// parser or one whose step is out of range. Every frame the parser reports
// must be a frame of the input, ending where the parser stands, and the parser
// must agree with a plain reference reading of the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "jtx.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
  size_t pos;
  const uint8_t *sizes;  // read sizes, taken in turn
  size_t n_sizes;
  size_t next_size;
};

uint32_t read_fn(uint8_t *buf, uint32_t count, void *ctx) {
  auto *in = static_cast<Input *>(ctx);
  uint32_t n = count;
  if (in->n_sizes != 0) {
    uint32_t cap = in->sizes[in->next_size++ % in->n_sizes];
    if (cap < n) n = cap;
  }
  if (n > in->size - in->pos) n = uint32_t(in->size - in->pos);
  for (uint32_t i = 0; i < n; i++) buf[i] = in->data[in->pos + i];
  in->pos += n;
  return n;
}

struct Frame {
  size_t end;
  int result;
};

// Reference: scan for 0x55, take the would-be frame, judge its CRC, go on
// after it; frames cut off by the end of input are not reported.
std::vector<Frame> reference(const uint8_t *d, size_t n, uint16_t registered) {
  std::vector<Frame> out;
  size_t i = 0;
  while (i < n) {
    if (d[i] != 0x55) {
      i++;
      continue;
    }
    if (i + 6 > n) break;
    size_t len = d[i + 5];
    size_t end = i + 8 + len;
    if (end > n) break;
    uint16_t crc = crc16_ccitt(d + i + 1, uint32_t(5 + len), 0);
    uint16_t got = uint16_t(d[end - 2] | (d[end - 1] << 8));
    uint16_t type = uint16_t(d[i + 1] | (d[i + 2] << 8));
    out.push_back({end, crc != got ? -2 : (type == registered ? 1 : 2)});
    i = end;
  }
  return out;
}

void on_frame(uint16_t, uint8_t, const uint8_t *, void *ctx) { ++*static_cast<int *>(ctx); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t n_sizes = data[0] % 16;
  if (size < 1 + n_sizes) return 0;
  bool any_nonzero = false;
  for (size_t i = 0; i < n_sizes; i++) any_nonzero |= data[1 + i] != 0;
  // Zero-sized reads are allowed, but not only those: the stream must drain.
  Input in{data + 1 + n_sizes, size - 1 - n_sizes, 0, data + 1, any_nonzero ? n_sizes : 0, 0};

  const uint16_t registered = 0x0042;
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &in);
  jtx_callback_node node;
  int calls = 0;
  jtx_register_callback(&st, registered, on_frame, &calls, &node);
  // From 6 up, the high half of the first byte starts the parser in a step
  // out of range, stored as bytes (a conversion to jtx_step would itself be
  // undefined): the first call resets it and reads nothing.
  if (const unsigned start = data[0] >> 4; start >= 6) {
    const std::underlying_type_t<jtx_step> raw = start;
    std::memcpy(&st.step, &raw, sizeof raw);
    if (jtx_process(&st, read_fn) != 0 || in.pos != 0 || in.next_size != 0) abort();
    if (st.step != JTX_STEP_PREAMBLE) abort();
  }

  std::vector<Frame> seen;
  int idle = 0;
  while (idle < 64) {
    size_t before = in.pos;
    int r = jtx_process(&st, read_fn);
    if (r != 0) {
      seen.push_back({in.pos, r});
      // The frame just reported lies right before the read position.
      size_t len = st.payload_len;
      if (in.pos < 8 + len) abort();
      const uint8_t *f = in.data + in.pos - 8 - len;
      if (f[0] != 0x55 || f[5] != len) abort();
      if (uint16_t(f[1] | (f[2] << 8)) != st.msg_type) abort();
      if (uint16_t(f[3] | (f[4] << 8)) != st.sender_id) abort();
      for (size_t k = 0; k < len; k++) {
        if (f[6 + k] != st.payload[k]) abort();
      }
      bool crc_ok = crc16_ccitt(f + 1, uint32_t(5 + len), 0) == st.crc_received;
      if (crc_ok != (r > 0)) abort();
    }
    idle = (in.pos == before) ? idle + 1 : 0;
  }
  std::vector<Frame> want = reference(in.data, in.size, registered);
  if (seen.size() != want.size()) abort();
  int good_registered = 0;
  for (size_t i = 0; i < seen.size(); i++) {
    if (seen[i].end != want[i].end || seen[i].result != want[i].result) abort();
    if (seen[i].result == 1) good_registered++;
  }
  if (calls != good_registered) abort();
  return 0;
}
