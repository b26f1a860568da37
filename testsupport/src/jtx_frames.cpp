/*
 * Builds payloads and JTX frames as byte vectors and parses such bytes back into frames. Both
 * directions run the jtx.h state over memory: its I/O context points at an output buffer or at a
 * read cursor, so no socket is involved.
 */
#include "tsupport/jtx_frames.h"

#include <cstring>
#include <stdexcept>

#include "jtx.h"

namespace tsupport {

// {"ab", "c"} becomes the five bytes 'a' 'b' 0 'c' 0; an empty text still adds its 0.
Bytes nul_fields(const std::vector<std::string> &texts) {
  Bytes out;
  for (const auto &t : texts) {
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(0);
  }
  return out;
}

Bytes jtx_frame_bytes(uint16_t type, uint16_t sender, const Bytes &payload) {
  Bytes out;
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &out);
  int r = jtx_send_message(&st, type, sender, uint8_t(payload.size()), payload.data(),
                           [](const uint8_t *b, uint32_t n, void *ctx) -> uint32_t {
                             auto *v = static_cast<Bytes *>(ctx);
                             v->insert(v->end(), b, b + n);
                             return n;
                           });
  // A payload of 256 bytes becomes length 0 in the uint8_t cast, so the real size is tested as
  // well.
  if (r != 0 || payload.size() > 255) throw std::runtime_error("cannot frame payload");
  return out;
}

std::vector<JtxFrame> jtx_parse_all(const Bytes &bytes) {
  struct Ctx {
    const Bytes *in;
    size_t pos;
    std::vector<JtxFrame> out;
    jtx_state st;
  } c{&bytes, 0, {}, {}};
  jtx_state_init(&c.st);
  jtx_state_set_io_context(&c.st, &c);
  auto rd = [](uint8_t *b, uint32_t n, void *ctx) -> uint32_t {
    auto *c = static_cast<Ctx *>(ctx);
    size_t left = c->in->size() - c->pos;
    if (n > left) n = uint32_t(left);
    std::memcpy(b, c->in->data() + c->pos, n);
    c->pos += n;
    return n;
  };
  // A frame completes in the call that reads its last byte (its CRC), so the
  // parse is over when the input is.
  while (c.pos < bytes.size()) {
    int r = jtx_process(&c.st, rd);
    // Other results add nothing and raise no error, so a cut-off frame is simply absent.
    if (r == JTX_OK_CALLBACK || r == JTX_OK_NO_CALLBACK) {
      c.out.push_back({c.st.msg_type, c.st.sender_id,
                       Bytes(c.st.payload, c.st.payload + c.st.payload_len)});
    }
  }
  return c.out;
}

}  // namespace tsupport
