/*
 * Turns the text of a RINEX 3 observation file into an Obs by reading one stream in two loops. The
 * header loop collects each system's list of observation types, and the data loop then uses a
 * field's position on a satellite line as the index into that list. Satellite lines go to the
 * epoch read last, so the order of lines matters. find later searches a single epoch by type
 * prefix.
 */
#include "rinex.h"

#include <cstdlib>
#include <sstream>

namespace rinex {
namespace {

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  // An empty or all-blank string has to be caught here, since substr would throw on a start of
  // npos.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long days_from_civil(int y, int m, int d) {
  // Counts years from March so that a leap day falls at the end. 1980-01-06 becomes year 1979, era
  // 4, yoe 379, doy 311 and gives 3657.
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int gps_day(int year, int month, int day) {
  return static_cast<int>(days_from_civil(year, month, day) - days_from_civil(1980, 1, 6));
}

Obs read_obs(const std::string &text) {
  Obs obs;
  std::istringstream in(text);
  std::string line;
  char pending_sys = 0;
  while (std::getline(in, line)) {
    std::string label = line.size() > 60 ? trim(line.substr(60)) : "";
    if (label == "END OF HEADER") break;
    if (label == "SYS / # / OBS TYPES") {
      // A continuation line has a blank first column and keeps the system of the line before, so
      // its types are appended in order.
      if (line[0] != ' ') pending_sys = line[0];
      std::istringstream f(line.substr(7, 53));
      std::string t;
      while (f >> t) obs.types[pending_sys].push_back(t);
    } else if (label == "APPROX POSITION XYZ") {
      std::istringstream f(line.substr(0, 60));
      f >> obs.approx_xyz[0] >> obs.approx_xyz[1] >> obs.approx_xyz[2];
    } else if (label == "REC # / TYPE / VERS") {
      obs.receiver_type = trim(line.substr(20, 20));
    } else if (label == "ANT # / TYPE") {
      obs.antenna_type = trim(line.substr(20, 20));
    }
  }
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      int y, mo, d, h, mi;
      double s;
      std::istringstream f(line.substr(1));
      f >> y >> mo >> d >> h >> mi >> s;
      Epoch e;
      e.day = gps_day(y, mo, d);
      e.gps_seconds_of_day = h * 3600 + mi * 60 + s;
      obs.epochs.push_back(e);
      continue;
    }
    // Skips satellite lines that come before the first epoch, because back() needs one.
    if (obs.epochs.empty() || line.size() < 3) continue;
    std::string sat = line.substr(0, 3);
    const auto &types = obs.types[sat[0]];
    auto &values = obs.epochs.back().sats[sat];
    for (size_t i = 0; i < types.size(); ++i) {
      // Field i takes 16 columns after the 3-character satellite name: for i = 1 the value starts
      // at 19 and its loss-of-lock digit is at 33.
      size_t at = 3 + 16 * i;
      if (at >= line.size()) break;
      std::string field = trim(line.substr(at, 14));
      if (!field.empty()) values[types[i]] = std::strtod(field.c_str(), nullptr);
      // Each value is followed by its loss-of-lock and signal-strength digits.
      if (at + 14 < line.size() && line[at + 14] >= '0' && line[at + 14] <= '9')
        obs.epochs.back().lli[sat][types[i]] = line[at + 14] - '0';
    }
  }
  return obs;
}

bool find(const Epoch &e, const std::string &sat, const std::string &prefix, double *value) {
  auto s = e.sats.find(sat);
  if (s == e.sats.end()) return false;
  // The map is sorted by type name, so "C1" finds "C1C" before "C1W" whatever the header's order.
  // Without a match *value keeps its old content.
  for (const auto &[type, v] : s->second)
    if (type.compare(0, prefix.size(), prefix) == 0) {
      *value = v;
      return true;
    }
  return false;
}

}  // namespace rinex
