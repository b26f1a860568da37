// rtcm3_replay: writes an RTCM3 recording to standard output at the pace of
// its observation epochs, as a reference station would send it.
//
//   rtcm3_replay --plugin PROTO_RTCM3_SO [--speed X] [--loop]
//                [--connect HOST:PORT [--relayed FILE]]
//                [--handed-over FILE [--leap-seconds N]] FILE
//
// Frames are cut by the RTCM3 framer of the proto_rtcm3 plug-in; bytes
// outside frames are dropped. Before the first frame of each new epoch of the
// recording's first observation system the replay waits for the epoch's time
// step (divided by --speed). With --connect the frames go to a TCP server
// (a caster's input) instead of standard output, and whatever that server
// sends back (the NMEA sentences its clients uploaded) is appended to the
// --relayed file.
//
// --handed-over appends a line for every observation message once it is
// written (handover.h; GLONASS epoch times become GPS times with
// --leap-seconds, default 18), against which jtx_monitor measures the age of
// each epoch when it arrives.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "handover.h"
#include "port_adapter_plugin.h"

namespace {

uint64_t bits(const uint8_t *p, unsigned pos, unsigned len) {
  uint64_t v = 0;
  for (unsigned i = 0; i < len; i++) v = (v << 1) | ((p[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1u);
  return v;
}

// Epoch time in ms of an observation message, with its system (0 GPS, 1
// GLONASS), or -1 for other messages.
long epoch_ms(const uint8_t *msg, uint32_t len, int *system) {
  if (len < 8) return -1;
  unsigned type = unsigned(bits(msg, 0, 12));
  if (type >= 1001 && type <= 1004) {
    *system = 0;
    return long(bits(msg, 24, 30));
  }
  if (type >= 1009 && type <= 1012) {
    *system = 1;
    return long(bits(msg, 24, 27));
  }
  return -1;
}

int out_fd = 1;
int relayed_fd = -1;

// Copies what the server sent back, without waiting.
void drain_relayed() {
  if (out_fd == 1) return;
  uint8_t buf[4096];
  while (true) {
    ssize_t n = recv(out_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) std::exit(0);  // the server closed the connection
    if (n < 0) return;
    if (relayed_fd >= 0 && write(relayed_fd, buf, size_t(n)) < 0) return;
  }
}

void wait_until(std::chrono::steady_clock::time_point when) {
  while (std::chrono::steady_clock::now() < when) {
    drain_relayed();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    if (out_fd == 1) {
      std::this_thread::sleep_until(when);
      return;
    }
    pollfd pfd{out_fd, POLLIN, 0};
    poll(&pfd, 1, int(std::max<long>(0, std::min<long>(left.count(), 100))));
  }
  drain_relayed();
}

// Connects to HOST:PORT, trying for up to 10 s while the server starts.
int connect_to(const std::string &target) {
  auto colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = target.substr(0, colon), port = target.substr(colon + 1);
  for (int attempt = 0; attempt < 100; attempt++) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0) {
      for (addrinfo *a = res; a != nullptr; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
          freeaddrinfo(res);
          return fd;
        }
        if (fd >= 0) close(fd);
      }
      freeaddrinfo(res);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

bool write_all(const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(out_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

void usage(const char *argv0) {
  std::fprintf(stderr,
               "Usage: %s --plugin PROTO_RTCM3_SO [--speed X] [--loop] "
               "[--connect HOST:PORT [--relayed FILE]] [--handed-over FILE [--leap-seconds N]] FILE\n",
               argv0);
}

}  // namespace

int main(int argc, char **argv) {
  std::string plugin;
  double speed = 1.0;
  bool loop = false;
  std::string connect_target, relayed, handed_over_path;
  int leap_seconds = 18;
  static const option opts[] = {{"plugin", required_argument, nullptr, 'p'},
                                {"connect", required_argument, nullptr, 'c'},
                                {"relayed", required_argument, nullptr, 'r'},
                                {"speed", required_argument, nullptr, 's'},
                                {"loop", no_argument, nullptr, 'l'},
                                {"handed-over", required_argument, nullptr, 'h'},
                                {"leap-seconds", required_argument, nullptr, 'L'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    switch (c) {
      case 'p': plugin = optarg; break;
      case 's': speed = std::atof(optarg); break;
      case 'l': loop = true; break;
      case 'c': connect_target = optarg; break;
      case 'r': relayed = optarg; break;
      case 'h': handed_over_path = optarg; break;
      case 'L': leap_seconds = std::atoi(optarg); break;
      default: usage(argv[0]); return 1;
    }
  }
  if (plugin.empty() || optind + 1 != argc || speed <= 0) {
    usage(argv[0]);
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  void *so = dlopen(plugin.c_str(), RTLD_NOW);
  if (so == nullptr) {
    std::fprintf(stderr, "rtcm3_replay: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<framer_create_fn>(dlsym(so, "framer_create"));
  auto process = reinterpret_cast<framer_process_fn>(dlsym(so, "framer_process"));
  auto destroy = reinterpret_cast<framer_destroy_fn>(dlsym(so, "framer_destroy"));
  if (create == nullptr || process == nullptr || destroy == nullptr) {
    std::fprintf(stderr, "rtcm3_replay: %s has no RTCM3 framer\n", plugin.c_str());
    return 1;
  }
  std::ifstream in(argv[optind], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rtcm3_replay: cannot read %s\n", argv[optind]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  if (!connect_target.empty()) {
    out_fd = connect_to(connect_target);
    if (out_fd < 0) {
      std::fprintf(stderr, "rtcm3_replay: cannot connect to %s\n", connect_target.c_str());
      return 1;
    }
    if (!relayed.empty()) {
      relayed_fd = open(relayed.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (relayed_fd < 0) {
        std::perror(relayed.c_str());
        return 1;
      }
    }
  }

  FILE *handed_over = nullptr;
  if (!handed_over_path.empty() && (handed_over = std::fopen(handed_over_path.c_str(), "a")) == nullptr) {
    std::perror(handed_over_path.c_str());
    return 1;
  }

  do {
    void *framer = create();
    int primary = -1;
    long last = -1;
    auto next = std::chrono::steady_clock::now();
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data.data());
    uint32_t left = uint32_t(data.size());
    while (true) {
      const uint8_t *frame = nullptr;
      uint32_t frame_len = 0;
      uint32_t used = process(framer, p, left, &frame, &frame_len);
      p += used;
      left -= used;
      if (frame == nullptr) {
        if (used == 0) break;
        continue;
      }
      int system = -1;
      long t = epoch_ms(frame + 3, frame_len - 6, &system);
      if (t >= 0) {
        if (primary < 0) primary = system;
        if (system == primary && t != last) {
          if (last >= 0) {
            long step = t - last;
            if (step <= 0 || step > 30000) step = 1000;  // week or day roll-over, gaps
            next += std::chrono::microseconds(long(step * 1000 / speed));
            wait_until(next);
          } else {
            next = std::chrono::steady_clock::now();
          }
          last = t;
        }
      }
      if (!write_all(frame, frame_len)) return 0;  // the reader went away
      if (t >= 0 && handed_over != nullptr) {
        int64_t key = system == 1 ? handover::key_of_glonass_ms(t, leap_seconds) : handover::key_of_gps_ms(t);
        handover::write_line(handed_over, key, handover::monotonic_us());
      }
    }
    destroy(&framer);
  } while (loop);
  // Stay connected while the caster's clients may still upload.
  if (out_fd != 1) {
    while (true) wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  return 0;
}
