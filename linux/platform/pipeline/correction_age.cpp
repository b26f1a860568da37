/*
 * Joins two maps on the epoch key of handover.h: received() fills one from the stream, update()
 * the other from the hand-over file, and figures() derives ages and gaps from both. Call update()
 * before figures(), or new hand-overs are not seen.
 */
#include "correction_age.h"

#include <algorithm>
#include <vector>

#include "handover.h"

CorrectionAge::CorrectionAge(const std::string &handed_over_path) {
  if (!handed_over_path.empty()) tail_ = std::make_unique<LineTail>(handed_over_path);
}

void CorrectionAge::received(uint32_t tow_ms, int64_t mono_us) {
  received_[handover::key_of_gps_ms(tow_ms)] = mono_us;
}

void CorrectionAge::update() {
  if (tail_ == nullptr) return;
  for (const auto &line : tail_->read_new()) {
    int64_t key, at;
    // The last line of a key is the epoch's last message: the whole epoch.
    if (handover::parse_line(line.c_str(), &key, &at)) handed_[key] = at;
  }
}

CorrectionAge::Figures CorrectionAge::figures(int64_t now_us) const {
  Figures f;
  f.received = received_.size();
  std::vector<double> ages;
  int64_t latest_at = 0;
  for (const auto &[key, at] : received_) {
    auto h = handed_.find(key);
    if (h == handed_.end()) continue;
    // Microseconds to milliseconds: received at 5250000 and handed over at 5000000 gives 250.
    double age = (at - h->second) / 1000.0;
    ages.push_back(age);
    if (!f.have_latest || at > latest_at) {
      f.have_latest = true;
      latest_at = at;
      f.latest_ms = age;
    }
  }
  for (const auto &[key, at] : handed_) {
    if (received_.count(key)) continue;
    (now_us - at >= kMissingAfterUs ? f.missing : f.on_the_way)++;
  }
  f.measured = ages.size();
  if (!ages.empty()) {
    std::sort(ages.begin(), ages.end());
    size_t n = ages.size();
    // An even count takes the mean of the middle two: 10, 20, 40, 90 gives 30.
    f.median_ms = n % 2 ? ages[n / 2] : (ages[n / 2 - 1] + ages[n / 2]) / 2;
    f.max_ms = ages.back();
  }
  return f;
}
