// The age of corrections: for each epoch received whole, the time from the
// replay handing it to the caster (the hand-over file, handover.h) to its
// last observation message arriving here; and the epochs handed over but
// never received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "line_tail.h"

class CorrectionAge {
 public:
  // An epoch handed over this long ago and not received counts as missing;
  // a younger one is still on its way.
  static constexpr int64_t kMissingAfterUs = 2000000;

  // No path: nothing is measured (the corrections come from another caster).
  explicit CorrectionAge(const std::string &handed_over_path);

  bool measuring() const { return tail_ != nullptr; }
  // The epoch at this GPS time of week was received whole at `mono_us`.
  void received(uint32_t tow_ms, int64_t mono_us);
  // Takes in what the replay has handed over since the last call.
  void update();

  struct Figures {
    size_t measured = 0;   // epochs received with a hand-over time
    size_t received = 0;   // epochs received whole
    size_t missing = 0;    // handed over, not received, older than kMissingAfterUs
    size_t on_the_way = 0; // handed over, not received, younger
    bool have_latest = false;  // latest_ms is the age of the epoch received last
    double latest_ms = 0, median_ms = 0, max_ms = 0;
  };
  Figures figures(int64_t now_us) const;

 private:
  std::unique_ptr<LineTail> tail_;
  std::map<int64_t, int64_t> handed_;   // key -> hand-over time
  std::map<int64_t, int64_t> received_; // key -> time received whole
};
