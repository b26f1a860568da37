// The delay before each reconnection: it doubles from 1 s to at most 30 s,
// and only a connection whose data began flowing 30 s or more before it
// ended starts it afresh.
#include <gtest/gtest.h>

#include <vector>

#include "internal.h"

using corrnet::Backoff;
using corrnet::Clock;
using std::chrono::seconds;

namespace {

constexpr int kNoData = -1;

TEST(Backoff, OnlyALastingConnectionStartsItAfresh) {
  const struct {
    const char *name;
    std::vector<int> data_for_s;  // per connection: seconds its data flowed, or kNoData
    std::vector<int> delays_ms;   // the delay after each
  } cases[] = {
      {"nothing ever comes", {kNoData, kNoData, kNoData, kNoData, kNoData, kNoData, kNoData},
       {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
      {"a few bytes each time", {0, 0, 0, 0}, {1000, 2000, 4000, 8000}},
      {"data for just under 30 s", {kNoData, kNoData, 29}, {1000, 2000, 4000}},
      {"data for 30 s", {kNoData, kNoData, kNoData, 30, kNoData}, {1000, 2000, 4000, 1000, 2000}},
      {"a long stream at the limit", {kNoData, kNoData, kNoData, kNoData, kNoData, kNoData, 3600, 0},
       {1000, 2000, 4000, 8000, 16000, 30000, 1000, 2000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Backoff b;
    std::vector<int> got;
    for (int s : c.data_for_s) got.push_back(b.after(s == kNoData ? Clock::time_point{} : Clock::now() - seconds(s)));
    EXPECT_EQ(got, c.delays_ms);
  }
}

}  // namespace
