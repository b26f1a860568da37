// rtcm3_sample: writes the small reference-station recording that the
// corrections path replays by default: a GPS + GLONASS station observing at
// 1 Hz, with 1004 and 1012 every epoch, 1006 and 1230 every 10 s and 1033
// every 30 s. Satellite ranges follow a smooth made-up geometry; nothing is
// random, so every build writes the same bytes.
//
//   rtcm3_sample --output FILE --info FILE [--epochs N]
//
// The info file holds "key value" lines that describe the recording (station,
// position, GPS week and time of week of the first epoch, epoch count,
// satellites per epoch), for whoever checks what came through.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtcm3_writer.h"

namespace {

const uint16_t station_id = 1234;
const double pos[3] = {-2694685.473, -4293642.366, 3857878.924};
const double antenna_height = 1.543;
const uint16_t week = 2425;          // 2026-06-28
const uint32_t start_tow_s = 302400;  // Wednesday 12:00:00 GPS time
const int leap_seconds = 18;

const int gps_prns[] = {2, 5, 12, 13, 15, 18, 20, 25, 29};
const int glo_slots[] = {1, 2, 8, 10, 17, 23, 24};
const int glo_fcn[] = {1, -4, 6, -7, 4, 3, 2};

// A satellite's range over time: base range, rate and a slow curvature.
double range_m(int sys, int idx, double t) {
  double r0 = 20.5e6 + 1.1e6 * std::sin(1.7 * idx + 3.1 * sys);
  double rate = 620.0 * std::cos(0.9 * idx + 1.3 * sys);
  return r0 + rate * t + 0.09 * t * t;
}

double cn0(int sys, int idx) { return 38.0 + 2.0 * ((idx * 7 + sys * 3) % 6); }

rtcm3w::Sat make_sat(int sys, int idx, double t, double elapsed) {
  rtcm3w::Sat s;
  double r = range_m(sys, idx, t);
  s.id = uint8_t(sys == 0 ? gps_prns[idx] : glo_slots[idx]);
  s.fcn = sys == 0 ? 0 : glo_fcn[idx];
  double l1 = sys == 0 ? rtcm3w::gps_wavelength(0) : rtcm3w::glo_wavelength(0, s.fcn);
  double l2 = sys == 0 ? rtcm3w::gps_wavelength(1) : rtcm3w::glo_wavelength(1, s.fcn);
  s.l1 = {true, 0, r, true, r / l1 + 0.25, elapsed, cn0(sys, idx)};
  double r2 = r + 3.2 + 0.4 * std::sin(idx);  // ionospheric delay on L2
  s.l2 = {true, 0, r2, true, (r2 - 6.4) / l2, elapsed, cn0(sys, idx) - 6.0};
  return s;
}

bool put(FILE *f, const rtcm3w::Bytes &msg) {
  rtcm3w::Bytes fr = rtcm3w::frame(msg);
  return std::fwrite(fr.data(), 1, fr.size(), f) == fr.size();
}

}  // namespace

int main(int argc, char **argv) {
  std::string output, info;
  int epochs = 180;
  static const option opts[] = {{"output", required_argument, nullptr, 'o'},
                                {"info", required_argument, nullptr, 'i'},
                                {"epochs", required_argument, nullptr, 'n'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
    switch (c) {
      case 'o': output = optarg; break;
      case 'i': info = optarg; break;
      case 'n': epochs = std::atoi(optarg); break;
      default: output.clear(); epochs = 0; break;
    }
  }
  if (output.empty() || info.empty() || epochs <= 0) {
    std::fprintf(stderr, "Usage: %s --output FILE --info FILE [--epochs N]\n", argv[0]);
    return 1;
  }
  FILE *f = std::fopen(output.c_str(), "wb");
  if (f == nullptr) {
    std::perror(output.c_str());
    return 1;
  }
  const size_t n_gps = sizeof gps_prns / sizeof gps_prns[0];
  const size_t n_glo = sizeof glo_slots / sizeof glo_slots[0];
  rtcm3w::StationPos station;
  station.station_id = station_id;
  station.x_m = pos[0];
  station.y_m = pos[1];
  station.z_m = pos[2];
  station.antenna_height_m = antenna_height;
  rtcm3w::Descriptors desc;
  desc.station_id = station_id;
  desc.antenna = "TRM59800.00";
  desc.antenna_serial = "5000118423";
  desc.receiver = "TRIMBLE NETR9";
  desc.firmware = "5.45";
  desc.receiver_serial = "5036K69000";
  const double biases[4] = {0.46, 0.0, -0.52, 0.0};

  bool ok = true;
  for (int e = 0; e < epochs && ok; e++) {
    double t = start_tow_s + e;
    uint32_t tow_ms = uint32_t(t * 1000);
    // GLONASS time of day: UTC + 3 h.
    uint32_t glo_tod_ms = uint32_t((long(t) - leap_seconds + 3 * 3600) % 86400) * 1000;
    if (e % 30 == 0) ok = ok && put(f, rtcm3w::encode_1033(desc));
    if (e % 10 == 0) {
      ok = ok && put(f, rtcm3w::encode_1006(station));
      ok = ok && put(f, rtcm3w::encode_1230(station_id, true, 0x0A, biases));
    }
    std::vector<rtcm3w::Sat> gps, glo;
    for (size_t i = 0; i < n_gps; i++) gps.push_back(make_sat(0, int(i), e, 600.0 + e));
    for (size_t i = 0; i < n_glo; i++) glo.push_back(make_sat(1, int(i), e, 600.0 + e));
    rtcm3w::ObsHeader h{station_id, tow_ms, true, false, 0};
    ok = ok && put(f, rtcm3w::encode_obs(1004, h, gps));
    h.epoch_time_ms = glo_tod_ms;
    h.synchronous = false;
    ok = ok && put(f, rtcm3w::encode_obs(1012, h, glo));
  }
  ok = std::fclose(f) == 0 && ok;
  FILE *inf = std::fopen(info.c_str(), "w");
  if (inf == nullptr || !ok) {
    std::fprintf(stderr, "rtcm3_sample: cannot write the recording\n");
    return 1;
  }
  std::fprintf(inf, "station %u\nx %.4f\ny %.4f\nz %.4f\nweek %u\nstart_tow_ms %u\nepochs %d\n"
                    "gps_satellites %zu\nglonass_satellites %zu\nleap_seconds %d\n",
               station_id, pos[0], pos[1], pos[2], week, start_tow_s * 1000, epochs, n_gps, n_glo,
               leap_seconds);
  std::fclose(inf);
  return 0;
}
