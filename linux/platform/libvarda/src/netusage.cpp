// Network usage of the interfaces, from the kernel's counters.
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "jtx_msgs.h"
#include "varda.h"
#include "varda_internal.h"

namespace varda {

namespace {

// Drops blanks at both ends and a carriage return at the tail, so the padded "    lo" becomes
// "lo".
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

uint32_t saturate_u32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

void net_usage_from_text(const std::string &text, uint64_t now_ms, NetUsageHistory &history,
                         uint8_t *entries, uint8_t max, uint8_t *count) {
  *count = 0;
  // The first query has no start to measure from and reports 0; one at 31000 ms after one at 1000
  // ms reports 30000.
  uint32_t duration = history.have_previous ? saturate_u32(now_ms - history.previous_ms) : 0;
  // Replaces the old map at the end, so an interface that is gone by then is forgotten and counts
  // as new if it returns.
  std::map<std::string, uint64_t> seen;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Interface lines are "name: rx_bytes packets ... tx_bytes ..."; the two
    // header lines hold no colon.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = trim(line.substr(0, colon));
    if (name.empty() || name == "lo") continue;
    std::istringstream fields(line.substr(colon + 1));
    uint64_t v[9];
    bool ok = true;
    // Receive has eight columns, so the ninth number is the transmitted bytes. One failed read
    // leaves ok false and the line is skipped.
    for (auto &x : v) ok = ok && static_cast<bool>(fields >> x);
    if (!ok) continue;
    uint64_t rx = v[0], tx = v[8];
    // Recorded before the check against max, so an interface that finds no room now still has
    // history for the next query.
    seen[name] = rx + tx;
    if (*count >= max) continue;

    uint8_t *e = entries + size_t(*count) * JTX_NETWORK_USAGE_ENTRY_LEN;
    std::memset(e, 0, JTX_NETWORK_USAGE_ENTRY_LEN);
    // A longer name is cut to one byte less than the field; the zeroed entry supplies the
    // terminator.
    std::memcpy(e + JTX_NETWORK_USAGE_NAME, name.data(),
                name.size() < JTX_NETWORK_USAGE_NAME_LEN ? name.size() : JTX_NETWORK_USAGE_NAME_LEN - 1);
    jtx_put_u64(e + JTX_NETWORK_USAGE_RX_TOTAL, rx);
    jtx_put_u64(e + JTX_NETWORK_USAGE_TX_TOTAL, tx);
    jtx_put_u32(e + JTX_NETWORK_USAGE_DURATION_MS, duration);
    uint64_t interval = 0;
    auto prev = history.previous_bytes.find(name);
    if (history.have_previous && prev != history.previous_bytes.end()) {
      // Counters that went back (the interface was re-created) count afresh.
      interval = rx + tx >= prev->second ? rx + tx - prev->second : rx + tx;
    }
    jtx_put_u32(e + JTX_NETWORK_USAGE_INTERVAL_BYTES, saturate_u32(interval));
    (*count)++;
  }
  // Updated only after the loop, because the entries above are measured against the older values.
  history.have_previous = true;
  history.previous_ms = now_ms;
  history.previous_bytes = std::move(seen);
}

}  // namespace varda

extern "C" int query_network_usage(uint8_t *entries, uint8_t max, uint8_t *count) {
  // One history serves the whole process, so the interval runs from the last successful query,
  // whoever made it.
  static varda::NetUsageHistory history;
  if (count == nullptr) return -1;
  *count = 0;
  if (entries == nullptr) return -1;
  std::ifstream in("/proc/net/dev");
  if (!in) return -1;
  std::stringstream ss;
  ss << in.rdbuf();
  timespec ts;
  // Monotonic time keeps a change of the wall clock out of the duration.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now_ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  varda::net_usage_from_text(ss.str(), now_ms, history, entries, max, count);
  return 0;
}
