// System log and JTX log lines.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jtx_msgs.h"
#include "varda.h"
#include "varda_internal.h"

namespace {

constexpr const char *kLogEndpoint = ">tcp://127.0.0.1:43011";
// How long after the log socket was made the first line may wait for the
// log port's subscriber.
constexpr int64_t kSubscriberGraceMs = 300;

struct LogState {
  std::string identity;
  bool syslog_open = false;
  zsock_t *sock = nullptr;  // XPUB: it tells when a subscriber has joined
  int64_t created_ms = 0;
  bool waited = false;
  bool exit_hook = false;
};
LogState g_log;

void close_log_socket() {
  if (g_log.sock != nullptr) zsock_destroy(&g_log.sock);
}

bool open_log_socket() {
  if (g_log.sock != nullptr) return true;
  g_log.sock = zsock_new_xpub(kLogEndpoint);
  if (g_log.sock == nullptr) return false;
  zsock_set_linger(g_log.sock, varda::kLingerMs);
  g_log.created_ms = zclock_mono();
  g_log.waited = false;
  // Runs before CZMQ's own exit handler (registered earlier, when the first
  // socket was made), so lines sent right before exit() still leave.
  if (!g_log.exit_hook) {
    g_log.exit_hook = true;
    std::atexit(close_log_socket);
  }
  return true;
}

// A PUB socket drops what it sends before the subscription has arrived, so
// the first line waits for it, within the grace period.
void wait_for_subscriber() {
  if (g_log.waited) return;
  while (true) {
    int64_t left = g_log.created_ms + kSubscriberGraceMs - zclock_mono();
    if (left <= 0) break;
    zmq_pollitem_t item = {zsock_resolve(g_log.sock), 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, long(left)) > 0 && (item.revents & ZMQ_POLLIN)) {
      zframe_t *f = zframe_recv(g_log.sock);
      bool subscribed = f != nullptr && zframe_size(f) > 0 && zframe_data(f)[0] == 1;
      zframe_destroy(&f);
      if (subscribed) break;
    }
  }
  g_log.waited = true;
}

}  // namespace

extern "C" {

int logging_init(const char *identity) {
  g_log.identity = identity != nullptr ? identity : "";
  // openlog keeps the pointer: it must stay valid as long as logging is on.
  openlog(g_log.identity.c_str(), LOG_PID, LOG_USER);
  g_log.syslog_open = true;
  return open_log_socket() ? 0 : -1;
}

void logging_deinit(void) {
  close_log_socket();
  if (g_log.syslog_open) {
    closelog();
    g_log.syslog_open = false;
  }
}

void varda_log(int priority, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsyslog(priority, format, ap);
  va_end(ap);
}

void jtx_log(int level, const char *format, ...) {
  if (level < 0) level = 0;
  if (level > 7) level = 7;
  char text[JTX_LOG_MAX_TEXT + 1];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = size_t(n) < JTX_LOG_MAX_TEXT ? size_t(n) : JTX_LOG_MAX_TEXT;
  syslog(level, "%s", text);

  if (!open_log_socket()) return;
  wait_for_subscriber();
  uint8_t payload[JTX_MAX_PAYLOAD];
  payload[JTX_LOG_LEVEL] = uint8_t(level);
  std::memcpy(payload + JTX_LOG_TEXT, text, len);
  uint8_t buf[JTX_MAX_FRAME];
  size_t flen = varda::frame(JTX_MSG_LOG, VARDA_SENDER_ID, uint8_t(JTX_LOG_LEN(len)), payload, buf);
  if (flen > 0) varda::send_bytes(g_log.sock, buf, flen);
}

}  // extern "C"
