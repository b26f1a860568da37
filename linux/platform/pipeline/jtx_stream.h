// What the monitor learns from the JTX stream: message counts by type, the
// epochs of observations, the base position and the log lines. Converted
// observation and bias messages count once, as their originals: the copies
// that carry sender id 0 (the monitor's own, passed on in the firmware's
// place) are counted apart.
#pragma once

#include <czmq.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct Epoch {
  unsigned messages = 0;               // M of the sequence byte
  std::set<unsigned> indices;          // message indices seen
  std::set<std::pair<int, int>> sats;  // (system: 0 GPS, 1 GLONASS; satellite)
  unsigned signals = 0;
  bool complete() const { return messages != 0 && indices.size() == messages; }
  size_t satellites_of(int system) const;
};

struct LogLine {
  int level;
  std::string text;
  bool warning() const { return level <= 4; }  // warning, error and worse
  std::string shown() const { return "[" + std::to_string(level) + "] " + text; }
};

using EpochKey = std::pair<uint16_t, uint32_t>;  // (week, time of week in ms)

struct JtxStream {
  std::map<uint16_t, unsigned long> count, count_last;
  std::map<EpochKey, Epoch> epochs;
  unsigned long complete = 0;
  EpochKey last_epoch{0, 0};
  bool have_base = false;
  double base[3] = {0, 0, 0};
  uint16_t base_sender = 0;
  std::vector<LogLine> logs;
  unsigned long frames = 0, bad = 0, sender0_copies = 0;
  FILE *epoch_file = nullptr;  // "week tow_ms satellites signals" per epoch
  // Called for each frame as it comes, and for each epoch received whole.
  std::function<void(uint16_t type, uint16_t sender, const uint8_t *payload, uint8_t len)> on_any;
  std::function<void(const EpochKey &, int64_t at_us)> on_epoch;

  // Every JTX frame of one ZeroMQ message, received at `at_us`
  // (CLOCK_MONOTONIC); a frame cut short at the end is dropped.
  void parse_message(zmsg_t *msg, int64_t at_us);
  void on_frame(uint16_t type, uint16_t sender, const uint8_t *p, uint8_t len, int64_t at_us);
  unsigned long warnings() const;

 private:
  void on_obs(const uint8_t *p, uint8_t len, int64_t at_us);
};

const char *type_name(uint16_t type);
