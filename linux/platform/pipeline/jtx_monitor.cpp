// jtx_monitor: stands where the receiver's firmware would be on the JTX
// stream. It subscribes to the JTX messages that the Linux side sends towards
// the firmware, prints once a second a readable summary, sends NMEA GGA
// sentences for the base position it has learnt (as a rover beside the base
// would), and prints a short report at the end.
//
//   jtx_monitor [--sub EP] [--log-sub EP] [--nmea-pub EP] [--duration S]
//               [--epochs FILE] [--gga-log FILE] [--quiet]
//
// --epochs appends "week tow_ms satellites signals" for every complete epoch,
// --gga-log every GGA sentence sent.
#include <czmq.h>
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jtx.h"
#include "jtx_msgs.h"

namespace {

volatile sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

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

struct Epoch {
  unsigned messages = 0;       // M of the sequence byte
  std::set<unsigned> indices;  // message indices seen
  std::set<std::pair<int, int>> sats;  // (system, satellite)
  unsigned signals = 0;
};

struct Monitor {
  std::map<uint16_t, unsigned long> count, count_last;
  std::map<std::pair<uint16_t, uint32_t>, Epoch> epochs;  // (week, tow ms)
  bool have_base = false;
  double base[3] = {0, 0, 0};
  uint16_t base_sender = 0;
  std::vector<std::string> logs;
  unsigned long frames = 0, bad = 0;
  FILE *epoch_file = nullptr;
  std::pair<uint16_t, uint32_t> last_epoch{0, 0};

  void on_obs(const uint8_t *p, uint8_t len) {
    if (len < JTX_OBS_HDR_LEN) return;
    uint16_t wn = jtx_get_u16(p + JTX_OBS_HDR_WN);
    uint32_t tow = jtx_get_u32(p + JTX_OBS_HDR_TOW_MS);
    uint8_t seq = p[JTX_OBS_HDR_SEQ];
    Epoch &e = epochs[{wn, tow}];
    e.messages = seq >> 4;
    e.indices.insert(seq & 0x0F);
    unsigned k = (len - JTX_OBS_HDR_LEN) / JTX_OBS_REC_LEN;
    for (unsigned i = 0; i < k; i++) {
      const uint8_t *r = p + JTX_OBS_REC(i);
      uint8_t code = r[JTX_OBS_REC_CODE];
      int sys = (code == JTX_CODE_GLO_L1CA || code == JTX_CODE_GLO_L2CA) ? 1 : 0;
      e.sats.insert({sys, r[JTX_OBS_REC_SAT]});
      e.signals++;
    }
    if (epoch_complete(e) && epoch_file != nullptr) {
      std::fprintf(epoch_file, "%u %u %zu %u\n", wn, tow, e.sats.size(), e.signals);
      std::fflush(epoch_file);
    }
    last_epoch = {wn, tow};
  }
  static bool epoch_complete(const Epoch &e) {
    return e.messages != 0 && e.indices.size() == e.messages;
  }
  unsigned long complete_epochs() const {
    unsigned long n = 0;
    for (const auto &[k, e] : epochs) n += epoch_complete(e);
    return n;
  }
  void on_frame(uint16_t type, uint16_t sender, const uint8_t *p, uint8_t len) {
    frames++;
    count[type]++;
    if (type == JTX_MSG_OBS) on_obs(p, len);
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
      logs.push_back("[" + std::to_string(p[JTX_LOG_LEVEL]) + "] " + text);
    }
  }
};

// Every JTX frame in one ZeroMQ message (normally exactly one).
struct Bytes {
  const uint8_t *data;
  size_t size, pos;
};

uint32_t read_bytes(uint8_t *buf, uint32_t count, void *ctx) {
  auto *b = static_cast<Bytes *>(ctx);
  uint32_t n = uint32_t(std::min<size_t>(count, b->size - b->pos));
  std::memcpy(buf, b->data + b->pos, n);
  b->pos += n;
  return n;
}

// Every JTX frame of one ZeroMQ message (normally exactly one), parsed by
// libjtx; a frame cut short at the end of the message is dropped.
void parse_message(Monitor &m, zmsg_t *msg) {
  std::vector<uint8_t> bytes;
  for (zframe_t *f = zmsg_first(msg); f != nullptr; f = zmsg_next(msg)) {
    bytes.insert(bytes.end(), zframe_data(f), zframe_data(f) + zframe_size(f));
  }
  Bytes in{bytes.data(), bytes.size(), 0};
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &in);
  // A frame completes in the call that reads its last byte, so the parse is
  // over when the input is.
  while (in.pos < in.size) {
    int r = jtx_process(&st, read_bytes);
    if (r == JTX_ERROR_CRC) m.bad++;
    if (r == JTX_OK_CALLBACK || r == JTX_OK_NO_CALLBACK) {
      m.on_frame(st.msg_type, st.sender_id, st.payload, st.payload_len);
    }
  }
}

void ecef_to_geodetic(const double xyz[3], double *lat, double *lon, double *h) {
  const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  double p = std::hypot(xyz[0], xyz[1]);
  *lon = std::atan2(xyz[1], xyz[0]);
  double la = std::atan2(xyz[2], p * (1 - e2)), n = a;
  for (int i = 0; i < 8; i++) {
    n = a / std::sqrt(1 - e2 * std::sin(la) * std::sin(la));
    *h = p / std::cos(la) - n;
    la = std::atan2(xyz[2], p * (1 - e2 * n / (n + *h)));
  }
  *lat = la;
}

std::string gga_sentence(const double xyz[3]) {
  double lat, lon, h;
  ecef_to_geodetic(xyz, &lat, &lon, &h);
  lat *= 180 / M_PI;
  lon *= 180 / M_PI;
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  double alat = std::fabs(lat), alon = std::fabs(lon);
  char body[160];
  std::snprintf(body, sizeof body,
                "GPGGA,%02d%02d%02d.00,%02d%08.5f,%c,%03d%08.5f,%c,1,08,1.0,%.3f,M,0.000,M,,",
                utc.tm_hour, utc.tm_min, utc.tm_sec, int(alat), (alat - int(alat)) * 60,
                lat < 0 ? 'S' : 'N', int(alon), (alon - int(alon)) * 60, lon < 0 ? 'W' : 'E', h);
  unsigned char sum = 0;
  for (const char *c = body; *c; c++) sum ^= static_cast<unsigned char>(*c);
  char out[200];
  std::snprintf(out, sizeof out, "$%s*%02X\r\n", body, sum);
  return out;
}

void print_summary(Monitor &m, double elapsed, bool final) {
  std::printf("%s[%6.1f s] frames %lu", final ? "\n== report ==\n" : "", elapsed, m.frames);
  if (m.bad) std::printf(" (bad %lu)", m.bad);
  std::printf(", epochs %lu", m.complete_epochs());
  if (!m.epochs.empty()) {
    const Epoch &e = m.epochs[m.last_epoch];
    std::printf(", last epoch week %u tow %.3f s: %zu satellites, %u signals", m.last_epoch.first,
                m.last_epoch.second / 1000.0, e.sats.size(), e.signals);
  }
  std::printf("\n");
  for (const auto &[type, n] : m.count) {
    unsigned long rate = n - m.count_last[type];
    if (final) {
      std::printf("  type 0x%04X %-15s %8lu messages (%.2f/s)\n", type, type_name(type), n,
                  elapsed > 0 ? n / elapsed : 0.0);
    } else {
      std::printf("  type 0x%04X %-15s %8lu messages, %lu/s\n", type, type_name(type), n, rate);
    }
  }
  m.count_last = m.count;
  if (m.have_base) {
    std::printf("  base position (sender 0x%04X): x %.4f y %.4f z %.4f m\n", m.base_sender,
                m.base[0], m.base[1], m.base[2]);
  }
  if (final) {
    size_t min_sats = SIZE_MAX, max_sats = 0;
    for (const auto &[k, e] : m.epochs) {
      if (!Monitor::epoch_complete(e)) continue;
      min_sats = std::min(min_sats, e.sats.size());
      max_sats = std::max(max_sats, e.sats.size());
    }
    if (max_sats > 0) std::printf("  satellites per epoch: %zu to %zu\n", min_sats, max_sats);
    std::printf("  log lines: %zu\n", m.logs.size());
    for (const auto &l : m.logs) std::printf("    %s\n", l.c_str());
  } else {
    static size_t shown = 0;
    for (; shown < m.logs.size(); shown++) std::printf("  log %s\n", m.logs[shown].c_str());
  }
  std::fflush(stdout);
}

void usage(const char *argv0) {
  std::printf("Usage: %s [--sub EP] [--log-sub EP] [--nmea-pub EP] [--duration S] "
              "[--epochs FILE] [--gga-log FILE] [--quiet]\n", argv0);
}

}  // namespace

int main(int argc, char **argv) {
  std::string sub_ep = ">tcp://127.0.0.1:43030", log_ep, nmea_ep = ">tcp://127.0.0.1:44031";
  double duration = 0;
  bool quiet = false;
  const char *epochs_path = nullptr, *gga_path = nullptr;
  static const option opts[] = {{"sub", required_argument, nullptr, 's'},
                                {"log-sub", required_argument, nullptr, 'l'},
                                {"nmea-pub", required_argument, nullptr, 'n'},
                                {"duration", required_argument, nullptr, 'd'},
                                {"epochs", required_argument, nullptr, 'e'},
                                {"gga-log", required_argument, nullptr, 'g'},
                                {"quiet", no_argument, nullptr, 'q'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    switch (c) {
      case 's': sub_ep = optarg; break;
      case 'l': log_ep = optarg; break;
      case 'n': nmea_ep = optarg; break;
      case 'd': duration = std::atof(optarg); break;
      case 'e': epochs_path = optarg; break;
      case 'g': gga_path = optarg; break;
      case 'q': quiet = true; break;
      default: usage(argv[0]); return 1;
    }
  }
  zsys_handler_set(nullptr);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  Monitor m;
  if (epochs_path != nullptr) {
    m.epoch_file = std::fopen(epochs_path, "w");
    if (m.epoch_file == nullptr) {
      std::perror(epochs_path);
      return 1;
    }
  }
  FILE *gga_log = nullptr;
  if (gga_path != nullptr && (gga_log = std::fopen(gga_path, "w")) == nullptr) {
    std::perror(gga_path);
    return 1;
  }
  zsock_t *sub = zsock_new_sub(sub_ep.c_str(), "");
  zsock_t *logs = log_ep.empty() ? nullptr : zsock_new_sub(log_ep.c_str(), "");
  zsock_t *nmea = nmea_ep.empty() ? nullptr : zsock_new_pub(nmea_ep.c_str());
  if (sub == nullptr || (!log_ep.empty() && logs == nullptr) || (!nmea_ep.empty() && nmea == nullptr)) {
    std::fprintf(stderr, "jtx_monitor: cannot open the ZeroMQ endpoints\n");
    return 1;
  }
  zpoller_t *poller = zpoller_new(sub, nullptr);
  if (logs != nullptr) zpoller_add(poller, logs);

  int64_t start = zclock_mono(), next_tick = start + 1000;
  while (!stop_requested) {
    int64_t now = zclock_mono();
    if (duration > 0 && now - start >= int64_t(duration * 1000)) break;
    void *ready = zpoller_wait(poller, int(std::max<int64_t>(1, next_tick - now)));
    if (ready != nullptr) {
      zmsg_t *msg = zmsg_recv(ready);
      if (msg != nullptr) {
        parse_message(m, msg);
        zmsg_destroy(&msg);
      }
    }
    now = zclock_mono();
    if (now >= next_tick) {
      next_tick += 1000;
      if (!quiet) print_summary(m, (now - start) / 1000.0, false);
      if (nmea != nullptr && m.have_base) {
        std::string gga = gga_sentence(m.base);
        zstr_send(nmea, gga.c_str());
        if (gga_log != nullptr) {
          std::fputs(gga.c_str(), gga_log);
          std::fflush(gga_log);
        }
      }
    }
  }
  // The last GGA sentence is still on its way up; give it a moment before
  // the report, so that whoever stops everything after us does not cut it.
  if (!stop_requested) zclock_sleep(500);
  print_summary(m, (zclock_mono() - start) / 1000.0, true);
  zpoller_destroy(&poller);
  zsock_destroy(&sub);
  zsock_destroy(&logs);
  zsock_destroy(&nmea);
  if (m.epoch_file != nullptr) std::fclose(m.epoch_file);
  if (gga_log != nullptr) std::fclose(gga_log);
  return 0;
}
