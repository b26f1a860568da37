// A small reader of the RINEX 3 observation files that RTKLIB's convbin
// writes, for comparing our decoders with it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rinex {

struct Epoch {
  double gps_seconds_of_day = 0;  // of the epoch's GPS time
  int day = 0;                    // days since 1980-01-06
  // satellite ("G03", "R14") -> observation type ("C1C", "L2W") -> value;
  // blank fields are left out.
  std::map<std::string, std::map<std::string, double>> sats;
  // satellite -> observation type -> loss-of-lock indicator, where one is given.
  std::map<std::string, std::map<std::string, int>> lli;
};

struct Obs {
  std::map<char, std::vector<std::string>> types;  // per system letter
  double approx_xyz[3] = {0, 0, 0};
  std::string receiver_type, antenna_type;
  std::vector<Epoch> epochs;
};

Obs read_obs(const std::string &text);

// The value of the first type of `sat` that starts with `prefix` ("C1", "L2").
bool find(const Epoch &e, const std::string &sat, const std::string &prefix, double *value);

// Days since 1980-01-06 (the GPS epoch) of a calendar date.
int gps_day(int year, int month, int day);

}  // namespace rinex
