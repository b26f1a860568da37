// CPU time of rtcm2jtx converting a long real stream, against RTKLIB's
// convbin decoding the same stream to RINEX, both run as programs in this
// run. The stream is the recording testglo.rtcm3 repeated, each copy's epoch
// times moved on by the recording's length so that the converter meets one
// 1 Hz station of several hours and drops nothing as old.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cutter.h"
#include "rtcm3_writer.h"
#include "tsupport/child_cpu.h"
#include "tsupport/tsupport.h"
#include "xlator.h"

namespace {

constexpr int kCopies = 100;
constexpr uint32_t kCopySeconds = 186;  // the recording: 23:07:00 to 23:10:05 at 1 Hz
constexpr int kPairs = 7;
// The recording's time: week 1562, 515220 s, GPS - UTC 15 s.
const std::vector<std::string> kTime = {"--week", "1562", "--seconds", "515220", "--leap-seconds", "15"};

struct Stream {
  tsupport::TempDir dir;
  std::string path;
  std::string data;
  size_t frames = 0;
  bool ok = false;
};

Stream &stream() {
  static Stream st;
  static bool made = [] {
    std::string rec = tsupport::read_file(tsupport::shared_data("testglo.rtcm3"));
    if (rec.empty()) return false;
    std::vector<rtcm3w::Bytes> frames;
    xlate::Rtcm3Cutter cut;
    cut.feed(reinterpret_cast<const uint8_t *>(rec.data()), rec.size(),
             [&](const uint8_t *f, size_t n) { frames.emplace_back(f, f + n); });
    for (int k = 0; k < kCopies; ++k)
      for (const auto &f : frames) {
        rtcm3w::Bytes g = rtcm3w::shift_epoch_time(f, k * kCopySeconds);
        st.data.append(g.begin(), g.end());
        ++st.frames;
      }
    st.path = st.dir.file("long.rtcm3");
    tsupport::write_file(st.path, st.data);
    return st.ok = true;
  }();
  (void)made;
  return st;
}

std::vector<std::string> rtcm2jtx_args(const Stream &s) {
  std::vector<std::string> a = {tsupport::built("linux/platform/xlate/rtcm2jtx"), "--input", s.path, "--output",
                                s.dir.file("out.jtx")};
  a.insert(a.end(), kTime.begin(), kTime.end());
  return a;
}

std::vector<std::string> convbin_args(const Stream &s) {
  return {"convbin", "-r", "rtcm3", "-tr", "2009/12/18", "23:00:00", "-os", "-o", s.dir.file("out.obs"), s.path};
}

std::vector<double> g_ratios;  // convbin CPU / rtcm2jtx CPU, one per pair

// Each iteration is one pair, the order alternating so that neither tool
// always runs on a warmer machine. The time reported is the two tools' CPU
// time together.
void BM_CpuPairs(benchmark::State &state) {
  Stream &s = stream();
  if (!s.ok) {
    state.SkipWithError("recording testglo.rtcm3 not in the shared data folder");
    return;
  }
  double ours_total = 0, theirs_total = 0;
  int pair = 0;
  for (auto _ : state) {
    tsupport::ChildCpu ours, theirs;
    if (pair % 2 == 0) {
      ours = tsupport::run_cpu(rtcm2jtx_args(s));
      theirs = tsupport::run_cpu(convbin_args(s));
    } else {
      theirs = tsupport::run_cpu(convbin_args(s));
      ours = tsupport::run_cpu(rtcm2jtx_args(s));
    }
    ++pair;
    if (ours.status != 0) state.SkipWithError("rtcm2jtx failed");
    if (theirs.status != 0) state.SkipWithError("convbin failed (Debian package rtklib installed?)");
    if (ours.status != 0 || theirs.status != 0) break;
    state.SetIterationTime(ours.total() + theirs.total());
    ours_total += ours.total();
    theirs_total += theirs.total();
    g_ratios.push_back(theirs.total() / std::max(ours.total(), 1e-6));
  }
  state.counters["rtcm2jtx_cpu_ms"] = benchmark::Counter(ours_total * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["convbin_cpu_ms"] = benchmark::Counter(theirs_total * 1000.0, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
}

// The library alone, in this process: cutting and converting, no output.
void BM_Library(benchmark::State &state) {
  Stream &s = stream();
  if (!s.ok) {
    state.SkipWithError("recording testglo.rtcm3 not in the shared data folder");
    return;
  }
  static size_t sent;
  for (auto _ : state) {
    rtcm2jtx_state st;
    rtcm2jtx_init(&st, [](uint16_t, uint8_t, const uint8_t *, uint16_t) { ++sent; }, nullptr);
    gps_week_time t = {515220, 1562};
    rtcm2jtx_set_gps_time(&t, &st);
    rtcm2jtx_set_leap_second(15, &st);
    xlate::Rtcm3Cutter cut;
    cut.feed(reinterpret_cast<const uint8_t *>(s.data.data()), s.data.size(),
             [&](const uint8_t *f, size_t n) { rtcm2jtx_decode_frame(f, static_cast<uint32_t>(n), &st); });
  }
  benchmark::DoNotOptimize(sent);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
}

}  // namespace

BENCHMARK(BM_CpuPairs)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Stream &s = stream();
  std::printf("stream: testglo.rtcm3 x %d, epochs moved on %u s a copy: %zu frames, %zu bytes\n", kCopies,
              kCopySeconds, s.frames, s.data.size());
  if (!g_ratios.empty()) {
    std::vector<double> r = g_ratios;
    std::sort(r.begin(), r.end());
    double median = r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
    std::printf("CPU time convbin / rtcm2jtx over %zu pairs: median %.2f x (min %.2f, max %.2f)\n", r.size(), median,
                r.front(), r.back());
  }
  benchmark::Shutdown();
  return 0;
}
