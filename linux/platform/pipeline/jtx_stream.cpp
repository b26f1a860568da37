/*
 * Turns ZeroMQ messages into JTX frames and keeps the monitor's totals. parse_message() feeds the
 * bytes to the JTX parser through read_bytes(), and decoded frames go to on_frame(), which updates
 * the state by type. Observations go on to on_obs(), which gathers an epoch from its messages and
 * calls on_epoch when it becomes complete. The callbacks run inside the parse, before
 * parse_message() returns.
 */
#include "jtx_stream.h"

#include <algorithm>
#include <cstring>

#include "jtx.h"
#include "jtx_msgs.h"

const char *type_name(uint16_t type) {
  switch (type) {
    case JTX_MSG_OBS: return "observation";
    case JTX_MSG_BASE_POS: return "base position";
    case JTX_MSG_GLO_BIASES: return "GLONASS biases";
    case JTX_MSG_LOG: return "log";
    case JTX_MSG_NETWORK_USAGE: return "network usage";
    case JTX_MSG_HEARTBEAT: return "heartbeat";
    case JTX_MSG_SETTINGS_READ_REQ: return "settings read";
    case JTX_MSG_SETTINGS_VALUE: return "settings value";
    default: return "other";
  }
}

size_t Epoch::satellites_of(int system) const {
  return size_t(std::count_if(sats.begin(), sats.end(), [&](const auto &s) { return s.first == system; }));
}

unsigned long JtxStream::warnings() const {
  return static_cast<unsigned long>(std::count_if(logs.begin(), logs.end(), [](const LogLine &l) { return l.warning(); }));
}

void JtxStream::on_obs(const uint8_t *p, uint8_t len, int64_t at_us) {
  if (len < JTX_OBS_HDR_LEN) return;
  uint16_t wn = jtx_get_u16(p + JTX_OBS_HDR_WN);
  uint32_t tow = jtx_get_u32(p + JTX_OBS_HDR_TOW_MS);
  uint8_t seq = p[JTX_OBS_HDR_SEQ];
  // Creates the epoch on its first message; later ones with the same week and time add to it.
  Epoch &e = epochs[{wn, tow}];
  bool was_complete = e.complete();
  // The high four bits hold the number of messages and the low four this one's index: 0x31 is
  // index 1 of 3.
  e.messages = seq >> 4;
  e.indices.insert(seq & 0x0F);
  // Whole records only; the division drops a partial one at the end.
  unsigned k = (len - JTX_OBS_HDR_LEN) / JTX_OBS_REC_LEN;
  for (unsigned i = 0; i < k; i++) {
    const uint8_t *r = p + JTX_OBS_REC(i);
    uint8_t code = r[JTX_OBS_REC_CODE];
    int sys = (code == JTX_CODE_GLO_L1CA || code == JTX_CODE_GLO_L2CA) ? 1 : 0;
    e.sats.insert({sys, r[JTX_OBS_REC_SAT]});
    e.signals++;
  }
  last_epoch = {wn, tow};
  // Goes on only in the call that completes the epoch, so it is counted, written and reported
  // once.
  if (was_complete || !e.complete()) return;
  complete++;
  if (epoch_file != nullptr) {
    std::fprintf(epoch_file, "%u %u %zu %u\n", wn, tow, e.sats.size(), e.signals);
    std::fflush(epoch_file);
  }
  if (on_epoch) on_epoch(last_epoch, at_us);
}

void JtxStream::on_frame(uint16_t type, uint16_t sender, const uint8_t *p, uint8_t len, int64_t at_us) {
  // Comes before the filter below, so the callback also sees the copies with sender id 0.
  if (on_any) on_any(type, sender, p, len);
  // These copies carry data already counted under the station's own sender id; counting them apart
  // keeps the epochs' signals from doubling.
  if ((type == JTX_MSG_OBS || type == JTX_MSG_GLO_BIASES) && sender == 0) {
    sender0_copies++;
    return;
  }
  frames++;
  count[type]++;
  if (type == JTX_MSG_OBS) on_obs(p, len, at_us);
  if (type == JTX_MSG_BASE_POS && len >= JTX_BASE_POS_LEN) {
    base[0] = jtx_get_f64(p + JTX_BASE_POS_X);
    base[1] = jtx_get_f64(p + JTX_BASE_POS_Y);
    base[2] = jtx_get_f64(p + JTX_BASE_POS_Z);
    have_base = true;
    base_sender = sender;
  }
  if (type == JTX_MSG_LOG && len >= 1) {
    std::string text(reinterpret_cast<const char *>(p + JTX_LOG_TEXT), len - 1u);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    logs.push_back({p[JTX_LOG_LEVEL], text});
  }
}

namespace {

struct Bytes {
  const uint8_t *data;
  size_t size, pos;
};

uint32_t read_bytes(uint8_t *buf, uint32_t count, void *ctx) {
  auto *b = static_cast<Bytes *>(ctx);
  // Gives at most what is left; a short count tells the parser that the input has run out.
  uint32_t n = uint32_t(std::min<size_t>(count, b->size - b->pos));
  std::memcpy(buf, b->data + b->pos, n);
  b->pos += n;
  return n;
}

}  // namespace

void JtxStream::parse_message(zmsg_t *msg, int64_t at_us) {
  std::vector<uint8_t> bytes;
  for (zframe_t *f = zmsg_first(msg); f != nullptr; f = zmsg_next(msg)) {
    bytes.insert(bytes.end(), zframe_data(f), zframe_data(f) + zframe_size(f));
  }
  Bytes in{bytes.data(), bytes.size(), 0};
  // A new parser state for each message, so a frame cut off at the end of one does not run into
  // the next.
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &in);
  // A frame completes in the call that reads its last byte, so the parse is
  // over when the input is.
  while (in.pos < in.size) {
    int r = jtx_process(&st, read_bytes);
    // A frame with a bad checksum is only counted; the loop goes on with the bytes after it.
    if (r == JTX_ERROR_CRC) bad++;
    if (r == JTX_OK_CALLBACK || r == JTX_OK_NO_CALLBACK) {
      on_frame(st.msg_type, st.sender_id, st.payload, st.payload_len, at_us);
    }
  }
}
