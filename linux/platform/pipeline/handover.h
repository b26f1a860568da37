// The hand-over file, the timing that rtcm3_replay and jtx_monitor share to
// measure the age of corrections: one line "EPOCH_KEY_MS MONOTONIC_US" per
// observation message the replay has handed to the caster. The key is the
// epoch's GPS time of day in ms, cut to the whole second as the converter
// cuts epoch times; the monitor finds the same key from a JTX observation
// message's time of week. Both read CLOCK_MONOTONIC, one clock for every
// process of the machine. The last line of a key is the moment its epoch was
// handed over whole.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdio>

namespace handover {

constexpr int64_t kDayMs = 86400000;

inline int64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The key of a GPS time of week in ms (or of any GPS time in ms).
inline int64_t key_of_gps_ms(int64_t gps_ms) {
  return ((gps_ms % kDayMs) + kDayMs) % kDayMs / 1000 * 1000;
}

// The key of a GLONASS epoch time (ms of the Moscow day, UTC + 3 h).
inline int64_t key_of_glonass_ms(int64_t glonass_ms, int leap_seconds) {
  return key_of_gps_ms(glonass_ms - 3 * 3600000 + int64_t(leap_seconds) * 1000);
}

inline void write_line(FILE *f, int64_t key, int64_t mono_us) {
  std::fprintf(f, "%lld %lld\n", static_cast<long long>(key), static_cast<long long>(mono_us));
  std::fflush(f);
}

inline bool parse_line(const char *line, int64_t *key, int64_t *mono_us) {
  long long k, t;
  if (std::sscanf(line, "%lld %lld", &k, &t) != 2) return false;
  *key = k;
  *mono_us = t;
  return true;
}

}  // namespace handover
