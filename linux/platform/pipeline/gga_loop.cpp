/*
 * Builds GGA sentences from an ECEF position and tracks how far they get. sent() notes what went
 * out, while update() rereads the state file and adds the caster's new uploads, so the getters
 * show the state as of the last update().
 */
#include "gga_loop.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

void ecef_to_geodetic(const double xyz[3], double *lat_deg, double *lon_deg, double *h) {
  const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  double p = std::hypot(xyz[0], xyz[1]);
  double lon = std::atan2(xyz[1], xyz[0]);
  // The first guess is exact at height zero; each of the eight rounds then refines the curvature
  // radius, the height and the latitude in turn.
  double la = std::atan2(xyz[2], p * (1 - e2)), n = a;
  for (int i = 0; i < 8; i++) {
    n = a / std::sqrt(1 - e2 * std::sin(la) * std::sin(la));
    *h = p / std::cos(la) - n;
    la = std::atan2(xyz[2], p * (1 - e2 * n / (n + *h)));
  }
  *lat_deg = la * 180 / M_PI;
  *lon_deg = lon * 180 / M_PI;
}

std::string gga_sentence(const double xyz[3]) {
  double lat, lon, h;
  ecef_to_geodetic(xyz, &lat, &lon, &h);
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  // The sign goes into the hemisphere letter and the fraction into minutes: -33.75 becomes
  // "3345.00000,S".
  double alat = std::fabs(lat), alon = std::fabs(lon);
  char body[160];
  std::snprintf(body, sizeof body,
                "GPGGA,%02d%02d%02d.00,%02d%08.5f,%c,%03d%08.5f,%c,1,08,1.0,%.3f,M,0.000,M,,",
                utc.tm_hour, utc.tm_min, utc.tm_sec, int(alat), (alat - int(alat)) * 60,
                lat < 0 ? 'S' : 'N', int(alon), (alon - int(alon)) * 60, lon < 0 ? 'W' : 'E', h);
  unsigned char sum = 0;
  // The NMEA checksum is the XOR of the characters between "$" and "*", so both are added only
  // afterwards.
  for (const char *c = body; *c; c++) sum ^= static_cast<unsigned char>(*c);
  char out[200];
  std::snprintf(out, sizeof out, "$%s*%02X\r\n", body, sum);
  return out;
}

namespace {

std::string without_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

GgaLoop::GgaLoop(std::string nmea_gga_path, const std::string &caster_received_path)
    : state_path_(std::move(nmea_gga_path)) {
  if (!caster_received_path.empty()) caster_ = std::make_unique<LineTail>(caster_received_path);
}

void GgaLoop::sent(const std::string &sentence) {
  sent_++;
  // Stored without the line end, as the state file's text is, so the two can be compared directly.
  last_sent_ = without_line_end(sentence);
}

void GgaLoop::update() {
  std::ifstream in(state_path_, std::ios::binary);
  std::ostringstream ss;
  // An absent file leaves the stream empty, which clears the state of an earlier call.
  if (in) ss << in.rdbuf();
  state_ = without_line_end(ss.str());
  if (caster_ == nullptr) return;
  for (const auto &line : caster_->read_new()) {
    if (line.find("GGA") == std::string::npos) continue;
    uploads_++;
    last_upload_ = line;
  }
}
