// Settings client: asks the settings' owner for values over JTX and keeps
// watched values up to date (the protocol is described in varda.h).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "jtx_msgs.h"
#include "varda.h"
#include "varda_internal.h"

namespace {

// The leading > makes czmq connect instead of bind, so the other end has to bind both ports.
constexpr const char *kSettingsPub = ">tcp://127.0.0.1:43031";
constexpr const char *kSettingsSub = ">tcp://127.0.0.1:43030";
// Unanswered requests are repeated after 100, 200, 400, 800 and 1600 ms, then every 2000 ms.
constexpr int kFirstRetryMs = 100;
constexpr int kMaxRetryMs = 2000;

// The names are copies, but value is the caller's memory: it must hold length bytes and outlive
// the watch. While known is false the setting is still being asked for.
struct Watch {
  std::string section, name;
  void *value;
  size_t length;
  int type;
  settings_notify_fn notify;
  void *notify_context;
  bool known = false;
  std::string last;  // the value text last written
};

// Converts into a scratch buffer of w.length bytes, never straight into the watched value, so a
// text that is refused halfway does no harm there.
bool convert(const Watch &w, const std::string &text, uint8_t *out) {
  const char *s = text.c_str();
  char *end = nullptr;
  std::memset(out, 0, w.length);
  switch (w.type) {
    case SETTINGS_TYPE_BOOL:
      // Only these spellings count. A bool longer than one byte has its first byte set and the
      // rest zero.
      if (text == "True" || text == "true" || text == "1") {
        out[0] = 1;
      } else if (!(text == "False" || text == "false" || text == "0")) {
        return false;
      }
      return true;
    case SETTINGS_TYPE_INT: {
      errno = 0;
      long long v = std::strtoll(s, &end, 10);
      // Empty text needs its own test, since strtoll stops right at its terminator. "12x" fails on
      // the leftover x, and a number too big for long long fails through errno.
      if (text.empty() || *end != '\0' || errno != 0) return false;
      // A number outside the range of the watched width is refused, not truncated: 200 does not
      // fit one signed byte, whose limit is 127.
      if (w.length == 1 && v >= INT8_MIN && v <= INT8_MAX) {
        int8_t x = int8_t(v);
        std::memcpy(out, &x, 1);
      } else if (w.length == 2 && v >= INT16_MIN && v <= INT16_MAX) {
        int16_t x = int16_t(v);
        std::memcpy(out, &x, 2);
      } else if (w.length == 4 && v >= INT32_MIN && v <= INT32_MAX) {
        int32_t x = int32_t(v);
        std::memcpy(out, &x, 4);
      } else if (w.length == 8) {
        int64_t x = v;
        std::memcpy(out, &x, 8);
      } else {
        return false;
      }
      return true;
    }
    case SETTINGS_TYPE_FLOAT: {
      double v = std::strtod(s, &end);
      if (text.empty() || *end != '\0') return false;
      if (w.length == 4) {
        float x = float(v);
        std::memcpy(out, &x, 4);
      } else {
        // The width can only be 8 here, because length_fits admits no other float sizes than 4 and
        // 8.
        std::memcpy(out, &v, 8);
      }
      return true;
    }
    case SETTINGS_TYPE_STRING: {
      // Long text is cut and the zeroed buffer ends it: with a length of 4, "hello" becomes "hel".
      // length_fits demands at least 1, so the subtraction cannot wrap.
      size_t n = text.size() < w.length - 1 ? text.size() : w.length - 1;
      std::memcpy(out, text.data(), n);
      return true;
    }
  }
  return false;
}

// Run once when a watch is added; convert relies on it and does not check the widths again.
bool length_fits(int type, size_t length) {
  switch (type) {
    case SETTINGS_TYPE_INT: return length == 1 || length == 2 || length == 4 || length == 8;
    case SETTINGS_TYPE_FLOAT: return length == 4 || length == 8;
    case SETTINGS_TYPE_STRING:
    case SETTINGS_TYPE_BOOL: return length >= 1;
  }
  return false;
}

// Splits "a\0b\0c[\0]" into its fields; false when a field is missing.
bool split_fields(const uint8_t *p, size_t n, std::string *out, int count) {
  size_t pos = 0;
  for (int i = 0; i < count; i++) {
    const void *nul = pos < n ? std::memchr(p + pos, 0, n - pos) : nullptr;
    bool last = i == count - 1;
    // Only the last field may lack its terminator. In the five bytes a\0b\0c the fields start at
    // 0, 2 and 4, and the last one ends at n.
    if (nul == nullptr && !last) return false;
    if (nul == nullptr && pos > n) return false;
    size_t end = nul != nullptr ? size_t(static_cast<const uint8_t *>(nul) - p) : n;
    out[i].assign(reinterpret_cast<const char *>(p + pos), end - pos);
    pos = end + 1;
  }
  return true;
}

}  // namespace

// loop stays null until settings_reader_add, and a timer_id of -1 means that no retry is pending.
struct settings_ctx {
  jtx_zmq_rx_ctx rx;
  jtx_zmq_tx_ctx tx;
  zloop_t *loop = nullptr;
  int timer_id = -1;
  int retry_ms = kFirstRetryMs;
  std::list<Watch> watches;
};

namespace {

void send_read_request(settings_ctx &s, const Watch &w) {
  uint8_t payload[JTX_MAX_PAYLOAD];
  // Counts both terminators; settings_add_watch has already refused names that would overflow the
  // payload.
  size_t n = w.section.size() + 1 + w.name.size() + 1;
  std::memcpy(payload, w.section.c_str(), w.section.size() + 1);
  std::memcpy(payload + w.section.size() + 1, w.name.c_str(), w.name.size() + 1);
  // The result is dropped on purpose, because the retry timer repeats the request while the value
  // is unknown.
  jtx_zmq_tx_send(&s.tx, JTX_MSG_SETTINGS_READ_REQ, uint8_t(n), payload);
}

bool any_unknown(const settings_ctx &s) {
  for (const auto &w : s.watches) {
    if (!w.known) return true;
  }
  return false;
}

int on_retry(zloop_t *, int, void *arg);

void arm_retry(settings_ctx &s) {
  // Keeps at most one timer pending, and none once every watch has its value.
  if (s.loop == nullptr || s.timer_id >= 0 || !any_unknown(s)) return;
  s.timer_id = zloop_timer(s.loop, size_t(s.retry_ms), 1, on_retry, &s);
}

int on_retry(zloop_t *, int, void *arg) {
  auto &s = *static_cast<settings_ctx *>(arg);
  // The timer fires once and is spent by now; with the old id still set, arm_retry would return
  // without arming the next one.
  s.timer_id = -1;
  for (const auto &w : s.watches) {
    if (!w.known) send_read_request(s, w);
  }
  // Doubles up to the limit: 1600 would give 3200 and becomes 2000.
  s.retry_ms = s.retry_ms * 2 < kMaxRetryMs ? s.retry_ms * 2 : kMaxRetryMs;
  arm_retry(s);
  return 0;
}

void on_value(uint16_t, uint8_t len, const uint8_t *payload, void *context) {
  auto &s = *static_cast<settings_ctx *>(context);
  std::string f[3];
  if (!split_fields(payload, len, f, 3)) return;
  // Goes through the whole list, as several watches may follow one setting with different types.
  for (auto &w : s.watches) {
    if (w.section != f[0] || w.name != f[1]) continue;
    // A repeated answer neither writes the value nor notifies.
    if (w.known && w.last == f[2]) continue;
    uint8_t converted[256];
    if (w.length > sizeof converted) {
      // Only strings can be this long.
      std::string buf(w.length, '\0');
      if (!convert(w, f[2], reinterpret_cast<uint8_t *>(buf.data()))) continue;
      std::memcpy(w.value, buf.data(), w.length);
    } else {
      // A text that does not convert leaves the old value in place, and a watch still unknown goes
      // on being asked for.
      if (!convert(w, f[2], converted)) continue;
      std::memcpy(w.value, converted, w.length);
    }
    // The value and this state are complete before the callback runs, so it sees the new setting.
    w.known = true;
    w.last = f[2];
    if (w.notify != nullptr) w.notify(w.notify_context);
  }
}

}  // namespace

extern "C" {

settings_ctx_t *settings_create(void) {
  auto *s = new (std::nothrow) settings_ctx;
  if (s == nullptr) return nullptr;
  if (varda::tx_open(s->tx, kSettingsPub) && varda::rx_open(s->rx, kSettingsSub) &&
      jtx_zmq_rx_callback_register(&s->rx, JTX_MSG_SETTINGS_VALUE, on_value, s, nullptr) == 0) {
    return s;
  }
  settings_destroy(&s);
  return nullptr;
}

int settings_reader_add(settings_ctx_t *s, zloop_t *loop) {
  if (s == nullptr || loop == nullptr || s->loop != nullptr) return -1;
  // Attached before the loop is stored, so a failed attempt leaves the context free for another
  // one.
  if (varda::rx_attach(s->rx, loop) != 0) return -1;
  s->loop = loop;
  // Watches added before there was a loop get their retries from here.
  arm_retry(*s);
  return 0;
}

void settings_destroy(settings_ctx_t **s) {
  if (s == nullptr || *s == nullptr) return;
  varda::rx_close((*s)->rx);
  varda::tx_close((*s)->tx);
  delete *s;
  *s = nullptr;
}

int settings_add_watch(settings_ctx_t *s, const char *section, const char *name, void *value,
                       size_t length, int type, settings_notify_fn notify, void *notify_context) {
  if (s == nullptr || section == nullptr || name == nullptr || value == nullptr) return -1;
  if (!length_fits(type, length)) return -1;
  size_t sl = std::strlen(section), nl = std::strlen(name);
  // The 2 stands for the terminators that follow the two names in the request.
  if (sl == 0 || nl == 0 || sl + nl + 2 > JTX_MAX_PAYLOAD) return -1;
  try {
    s->watches.push_back(Watch{section, name, value, length, type, notify, notify_context});
  } catch (const std::bad_alloc &) {
    return -1;
  }
  send_read_request(*s, s->watches.back());
  // A new watch starts again at the short delay. The pending timer is ended first, as it might
  // have up to 2000 ms to run.
  s->retry_ms = kFirstRetryMs;
  if (s->timer_id >= 0 && s->loop != nullptr) {
    zloop_timer_end(s->loop, s->timer_id);
    s->timer_id = -1;
  }
  arm_retry(*s);
  return 0;
}

}  // extern "C"
