// jtx_monitor: stands where the receiver's firmware would be on the JTX
// stream. It subscribes to the JTX messages that the Linux side sends towards
// the firmware and shows once a second what reaches it; it sends NMEA GGA
// sentences for the base position it has learnt (as a rover beside the base
// would), does what the services expect of the firmware (firmware_standin.h),
// measures the age of the corrections against the replay's hand-over times,
// and prints a report at the end.
//
//   jtx_monitor [--sub EP] [--pub EP] [--log-sub EP] [--nmea-pub EP]
//               [--duration S] [--epochs FILE] [--gga-log FILE]
//               [--handed-over FILE] [--caster-received FILE] [--nmea-gga FILE]
//               [--glonass-acquisition on|off] [--quiet]
//
// --epochs appends "week tow_ms satellites signals" for every complete epoch,
// --gga-log every GGA sentence sent. --handed-over is the replay's hand-over
// file, --caster-received the GGA uploads the caster received, --nmea-gga
// ggawriterd's file (default /var/run/nmea_GGA). --pub (default the JTX
// pair's ">tcp://127.0.0.1:43031") is where it sends in the firmware's place.
#include <czmq.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "correction_age.h"
#include "firmware_standin.h"
#include "gga_loop.h"
#include "handover.h"
#include "jtx_stream.h"
#include "monitor_view.h"

namespace {

volatile sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

void usage(const char *argv0) {
  std::printf("Usage: %s [--sub EP] [--pub EP] [--log-sub EP] [--nmea-pub EP] [--duration S] "
              "[--epochs FILE] [--gga-log FILE] [--handed-over FILE] [--caster-received FILE] "
              "[--nmea-gga FILE] [--glonass-acquisition on|off] [--quiet]\n", argv0);
}

}  // namespace

int main(int argc, char **argv) {
  std::string sub_ep = ">tcp://127.0.0.1:43030", pub_ep = ">tcp://127.0.0.1:43031", log_ep,
              nmea_ep = ">tcp://127.0.0.1:44031", handed_over, caster_received, nmea_gga = "/var/run/nmea_GGA";
  double duration = 0;
  bool quiet = false, glonass = true;
  const char *epochs_path = nullptr, *gga_path = nullptr;
  static const option opts[] = {{"sub", required_argument, nullptr, 's'},
                                {"pub", required_argument, nullptr, 'p'},
                                {"log-sub", required_argument, nullptr, 'l'},
                                {"nmea-pub", required_argument, nullptr, 'n'},
                                {"duration", required_argument, nullptr, 'd'},
                                {"epochs", required_argument, nullptr, 'e'},
                                {"gga-log", required_argument, nullptr, 'g'},
                                {"handed-over", required_argument, nullptr, 'h'},
                                {"caster-received", required_argument, nullptr, 'c'},
                                {"nmea-gga", required_argument, nullptr, 'f'},
                                {"glonass-acquisition", required_argument, nullptr, 'G'},
                                {"quiet", no_argument, nullptr, 'q'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    switch (c) {
      case 's': sub_ep = optarg; break;
      case 'p': pub_ep = optarg; break;
      case 'l': log_ep = optarg; break;
      case 'n': nmea_ep = optarg; break;
      case 'd': duration = std::atof(optarg); break;
      case 'e': epochs_path = optarg; break;
      case 'g': gga_path = optarg; break;
      case 'h': handed_over = optarg; break;
      case 'c': caster_received = optarg; break;
      case 'f': nmea_gga = optarg; break;
      case 'G':
        if (std::strcmp(optarg, "on") != 0 && std::strcmp(optarg, "off") != 0) {
          usage(argv[0]);
          return 1;
        }
        glonass = std::strcmp(optarg, "on") == 0;
        break;
      case 'q': quiet = true; break;
      default: usage(argv[0]); return 1;
    }
  }
  zsys_handler_set(nullptr);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  JtxStream stream;
  if (epochs_path != nullptr && (stream.epoch_file = std::fopen(epochs_path, "w")) == nullptr) {
    std::perror(epochs_path);
    return 1;
  }
  FILE *gga_log = nullptr;
  if (gga_path != nullptr && (gga_log = std::fopen(gga_path, "w")) == nullptr) {
    std::perror(gga_path);
    return 1;
  }
  zsock_t *sub = zsock_new_sub(sub_ep.c_str(), "");
  zsock_t *pub = pub_ep.empty() ? nullptr : zsock_new_pub(pub_ep.c_str());
  zsock_t *logs = log_ep.empty() ? nullptr : zsock_new_sub(log_ep.c_str(), "");
  zsock_t *nmea = nmea_ep.empty() ? nullptr : zsock_new_pub(nmea_ep.c_str());
  if (sub == nullptr || (!pub_ep.empty() && pub == nullptr) || (!log_ep.empty() && logs == nullptr) ||
      (!nmea_ep.empty() && nmea == nullptr)) {
    std::fprintf(stderr, "jtx_monitor: cannot open the ZeroMQ endpoints\n");
    return 1;
  }
  zpoller_t *poller = zpoller_new(sub, nullptr);
  if (logs != nullptr) zpoller_add(poller, logs);

  FirmwareStandIn firmware(pub, glonass);
  CorrectionAge age(handed_over);
  GgaLoop gga(nmea_gga, caster_received);
  stream.on_any = [&](uint16_t type, uint16_t sender, const uint8_t *p, uint8_t len) {
    firmware.on_frame(type, sender, p, len);
  };
  stream.on_epoch = [&](const EpochKey &e, int64_t at_us) { age.received(e.second, at_us); };

  const bool screen = !quiet && isatty(STDOUT_FILENO);
  if (screen) std::fputs("\033[2J", stdout);
  auto view = [&](int64_t start) {
    return RunView{stream, age, gga, firmware, (zclock_mono() - start) / 1000.0, duration, handover::monotonic_us()};
  };

  // After the duration, the messages on their way still count for a moment,
  // and the last GGA sentence can reach the caster before everything stops.
  const int64_t kDrainMs = 500;
  int64_t start = zclock_mono(), next_tick = start + 1000, end = 0;
  while (!stop_requested) {
    int64_t now = zclock_mono();
    if (end == 0 && duration > 0 && now - start >= int64_t(duration * 1000)) end = now + kDrainMs;
    if (end != 0 && now >= end) break;
    int64_t until = end != 0 ? end : next_tick;
    void *ready = zpoller_wait(poller, int(std::max<int64_t>(1, until - now)));
    if (ready != nullptr) {
      zmsg_t *msg = zmsg_recv(ready);
      if (msg != nullptr) {
        stream.parse_message(msg, handover::monotonic_us());
        zmsg_destroy(&msg);
      }
    }
    now = zclock_mono();
    if (end == 0 && now >= next_tick) {
      next_tick += 1000;
      age.update();
      gga.update();
      if (screen) {
        draw_screen(view(start), stdout);
      } else if (!quiet) {
        print_summary_line(view(start), stdout);
      }
      stream.count_last = stream.count;
      if (nmea != nullptr && stream.have_base) {
        std::string sentence = gga_sentence(stream.base);
        zstr_send(nmea, sentence.c_str());
        gga.sent(sentence);
        if (gga_log != nullptr) {
          std::fputs(sentence.c_str(), gga_log);
          std::fflush(gga_log);
        }
      }
    }
  }
  age.update();
  gga.update();
  print_report(view(start), stdout);
  zpoller_destroy(&poller);
  zsock_destroy(&sub);
  zsock_destroy(&pub);
  zsock_destroy(&logs);
  zsock_destroy(&nmea);
  if (stream.epoch_file != nullptr) std::fclose(stream.epoch_file);
  if (gga_log != nullptr) std::fclose(gga_log);
  return 0;
}
