// Test-side helpers: an independent frame encoder and memory streams.
#pragma once

#include <cstdint>
#include <vector>

#include "jtx.h"

namespace jtxtest {

using Bytes = std::vector<uint8_t>;

// Frame built by hand from the wire format, not through jtx_send_message.
inline Bytes make_frame(uint16_t type, uint16_t sender, const Bytes &payload) {
  Bytes f;
  f.reserve(8 + payload.size());
  for (uint8_t b : {uint8_t(0x55), uint8_t(type), uint8_t(type >> 8), uint8_t(sender),
                    uint8_t(sender >> 8), uint8_t(payload.size())}) {
    f.push_back(b);
  }
  for (uint8_t b : payload) f.push_back(b);
  uint16_t crc = crc16_ccitt(f.data() + 1, uint32_t(f.size() - 1), 0);
  f.push_back(uint8_t(crc));
  f.push_back(uint8_t(crc >> 8));
  return f;
}

inline void append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

// A byte stream read through jtx_read_fn. `limit` caps each read; `pauses`
// lists stream positions at which one read returns nothing.
struct MemStream {
  Bytes data;
  size_t pos = 0;
  uint32_t limit = UINT32_MAX;
  std::vector<size_t> pauses;
  std::vector<uint32_t> asked;  // count wanted by every read call

  static uint32_t read(uint8_t *buf, uint32_t count, void *ctx) {
    auto *m = static_cast<MemStream *>(ctx);
    m->asked.push_back(count);
    for (auto it = m->pauses.begin(); it != m->pauses.end(); ++it) {
      if (*it == m->pos) {
        m->pauses.erase(it);
        return 0;
      }
    }
    uint32_t n = count < m->limit ? count : m->limit;
    // Do not cross a pause point, so the pause really splits the stream there.
    for (size_t p : m->pauses) {
      if (p > m->pos && p < m->pos + n) n = uint32_t(p - m->pos);
    }
    if (n > m->data.size() - m->pos) n = uint32_t(m->data.size() - m->pos);
    for (uint32_t i = 0; i < n; i++) buf[i] = m->data[m->pos + i];
    m->pos += n;
    return n;
  }
  bool done() const { return pos >= data.size(); }
};

struct Received {
  uint16_t type;
  uint16_t sender;
  Bytes payload;
  bool operator==(const Received &) const = default;
};

}  // namespace jtxtest
