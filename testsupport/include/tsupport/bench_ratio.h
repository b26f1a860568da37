// For Google Benchmark programs that compare benchmarks of one run with each
// other: a console reporter that also keeps each benchmark's bytes/s.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tsupport {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;  // benchmark name -> bytes per second
  // benchmark name -> counter name -> value, for every counter of every run
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rate[r.benchmark_name()] = it->second;
      for (const auto &[name, counter] : r.counters) counters[r.benchmark_name()][name] = counter;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // rate[a] / rate[b], or 0 when either is missing.
  double ratio(const std::string &a, const std::string &b) {
    double x = rate[a], y = rate[b];
    return x > 0 && y > 0 ? x / y : 0;
  }
};

}  // namespace tsupport
