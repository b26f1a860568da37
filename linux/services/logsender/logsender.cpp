// logsender: each line of standard input as a JTX log message on the log
// port. Frames with libjtx and talks to ZeroMQ through CZMQ directly.
#include <czmq.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "jtx.h"
#include "jtx_msgs.h"

namespace {

constexpr const char *kSenderIdPath = "/cfg/jtx_sender_id";
constexpr const char *kLogEndpoint = ">tcp://localhost:43011";
// Level of the lines when no option picks one.
constexpr int kDefaultLevel = 6;  // info
constexpr size_t kMaxLine = 253;
// Lines sent just before the end of the input must still leave at exit.
constexpr int kLingerMs = 1000;

uint8_t frame_buf[JTX_MAX_FRAME];
size_t frame_len = 0;

uint32_t collect(const uint8_t *buf, uint32_t count, void *) {
  if (count > sizeof frame_buf - frame_len) return 0;  // never: one frame fits
  std::memcpy(frame_buf + frame_len, buf, count);
  frame_len += count;
  return count;
}

uint16_t read_sender_id() {
  uint16_t id = JTX_SENDER_ID_LOGSENDER_DEFAULT;
  FILE *f = std::fopen(kSenderIdPath, "r");
  if (f == nullptr) {
    std::fprintf(stderr, "error opening %s\n", kSenderIdPath);
    return id;
  }
  char line[32];
  if (std::fgets(line, sizeof line, f) == nullptr) {
    std::fprintf(stderr, "error reading %s\n", kSenderIdPath);
  } else {
    // Unsigned decimal after leading blanks; its low 16 bits, however long.
    const char *p = line;
    while (*p == ' ' || *p == '\t') p++;
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) v = (v * 10 + uint32_t(*p - '0')) & 0xFFFFu;
    id = uint16_t(v);
  }
  std::fclose(f);
  return id;
}

}  // namespace

int main(int argc, char **argv) {
  uint16_t sender = read_sender_id();

  static const option long_options[] = {
      {"emerg", no_argument, nullptr, 0}, {"alert", no_argument, nullptr, 1},
      {"crit", no_argument, nullptr, 2},  {"error", no_argument, nullptr, 3},
      {"warn", no_argument, nullptr, 4},  {"notice", no_argument, nullptr, 5},
      {"info", no_argument, nullptr, 6},  {"debug", no_argument, nullptr, 7},
      {nullptr, 0, nullptr, 0}};
  int level = kDefaultLevel;
  int c;
  while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
    if (c < 0 || c > 7) {
      std::fprintf(stderr, "Invalid argument\n");
      return 255;
    }
    level = c;
  }

  jtx_state state;
  jtx_state_init(&state);
  zsys_handler_set(nullptr);
  zsock_t *pub = zsock_new_pub(kLogEndpoint);
  if (pub == nullptr) {
    std::fprintf(stderr, "error creating PUB socket\n");
    return 1;
  }
  zsock_set_linger(pub, kLingerMs);
  usleep(100000);

  // Byte 0 the level, then the line and its NUL.
  char line[1 + kMaxLine + 1];
  line[0] = char(level);
  while (std::fgets(line + 1, int(kMaxLine + 1), stdin) != nullptr) {
    size_t len = std::strlen(line + 1);
    jtx_send_message(&state, JTX_MSG_LOG, sender, uint8_t(len + 1),
                     reinterpret_cast<const uint8_t *>(line), collect);
    zmsg_t *msg = zmsg_new();
    zmsg_addmem(msg, frame_buf, frame_len);
    zmsg_send(&msg, pub);
    frame_len = 0;
  }
  zsock_destroy(&pub);
  return 0;
}
