// Conversion throughput of rtcm2jtx over a long stream, against RTKLIB's
// convbin decoding the same stream to RINEX, both run as programs in this
// run. The stream is made by our writer: a GPS + GLONASS station at 1 Hz.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "cutter.h"
#include "rtcm3_writer.h"
#include "tsupport/bench_ratio.h"
#include "tsupport/tsupport.h"
#include "xlator.h"

namespace {

constexpr int kEpochs = 20000;  // 5.5 hours
constexpr uint16_t kWeek = 2303;  // starts 2024-02-25

struct Stream {
  tsupport::TempDir dir;
  std::string path;
  std::string data;
  size_t frames = 0;
};

Stream &stream() {
  static Stream st;
  static bool made = [] {
    st.path = st.dir.file("long.rtcm3");
    auto add = [&](const rtcm3w::Bytes &m) {
      rtcm3w::Bytes f = rtcm3w::frame(m);
      st.data.append(f.begin(), f.end());
      ++st.frames;
    };
    rtcm3w::StationPos pos;
    pos.station_id = 23;
    pos.x_m = 4027881.3185, pos.y_m = 306998.7643, pos.z_m = 4919499.0117;
    for (int e = 0; e < kEpochs; ++e) {
      if (e % 10 == 0) add(rtcm3w::encode_1005(pos));
      std::vector<rtcm3w::Sat> gps, glo;
      for (int k = 0; k < 10; ++k) {
        rtcm3w::Sat s;
        s.id = static_cast<uint8_t>(1 + 3 * k);
        double pr = 2.0e7 + 4.0e5 * k + 700.0 * std::sin(e * 1e-3 + k);
        s.l1 = {true, 0, pr, true, (pr + 0.37 * k) / rtcm3w::gps_wavelength(0), 600, 44};
        s.l2 = {true, 0, pr + 2.5, true, (pr - 1.1) / rtcm3w::gps_wavelength(1), 600, 38};
        gps.push_back(s);
      }
      for (int k = 0; k < 8; ++k) {
        rtcm3w::Sat s;
        s.id = static_cast<uint8_t>(1 + 3 * k);
        s.fcn = k - 4;
        double pr = 1.95e7 + 4.0e5 * k + 600.0 * std::cos(e * 1e-3 + k);
        s.l1 = {true, 0, pr, true, (pr + 0.21 * k) / rtcm3w::glo_wavelength(0, s.fcn), 600, 46};
        s.l2 = {true, 0, pr + 3.0, true, (pr - 2.0) / rtcm3w::glo_wavelength(1, s.fcn), 600, 40};
        glo.push_back(s);
      }
      uint32_t tow = static_cast<uint32_t>(e);
      add(rtcm3w::encode_obs(1004, {23, tow * 1000, true}, gps));
      add(rtcm3w::encode_obs(1012, {23, (tow % 86400 + 86400 - 18 + 10800) % 86400 * 1000, false}, glo));
    }
    tsupport::write_file(st.path, st.data);
    return true;
  }();
  (void)made;
  return st;
}

// Frames and bytes of the stream per run, as items/s and bytes/s.
void count(benchmark::State &state) {
  const Stream &s = stream();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
}

void BM_convbin(benchmark::State &state) {
  Stream &s = stream();
  std::string out = s.dir.file("out.obs");
  for (auto _ : state) {
    auto r = tsupport::run({"convbin", "-r", "rtcm3", "-tr", "2024/02/25", "00:00:00", "-os", "-o", out, s.path}, {},
                           std::chrono::seconds(120));
    if (r.status != 0) state.SkipWithError("convbin failed (Debian package rtklib installed?)");
  }
  count(state);
}

void BM_rtcm2jtx(benchmark::State &state) {
  Stream &s = stream();
  std::string tool = tsupport::built("linux/platform/xlate/rtcm2jtx");
  for (auto _ : state) {
    auto r = tsupport::run({tool, "--input", s.path, "--output", "/dev/null", "--week", std::to_string(kWeek),
                            "--seconds", "0", "--leap-seconds", "18"},
                           {}, std::chrono::seconds(120));
    if (r.status != 0) state.SkipWithError("rtcm2jtx failed");
  }
  count(state);
}

// The library alone, in this process: cutting and converting, no output.
void BM_library(benchmark::State &state) {
  Stream &s = stream();
  static size_t sent;
  for (auto _ : state) {
    rtcm2jtx_state st;
    rtcm2jtx_init(&st, [](uint16_t, uint8_t, const uint8_t *, uint16_t) { ++sent; }, nullptr);
    gps_week_time t = {0, kWeek};
    rtcm2jtx_set_gps_time(&t, &st);
    rtcm2jtx_set_leap_second(18, &st);
    xlate::Rtcm3Cutter cut;
    cut.feed(reinterpret_cast<const uint8_t *>(s.data.data()), s.data.size(),
             [&](const uint8_t *f, size_t n) { rtcm2jtx_decode_frame(f, static_cast<uint32_t>(n), &st); });
  }
  benchmark::DoNotOptimize(sent);
  count(state);
}

}  // namespace

BENCHMARK(BM_convbin)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rtcm2jtx)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_library)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  tsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Stream &s = stream();
  std::printf("stream: %zu frames, %zu bytes\n", s.frames, s.data.size());
  if (double r = reporter.ratio("BM_rtcm2jtx/iterations:5/real_time", "BM_convbin/iterations:3/real_time"); r > 0)
    std::printf("rtcm2jtx vs convbin throughput: %.2f x\n", r);
  if (double r = reporter.ratio("BM_library/iterations:10/real_time", "BM_convbin/iterations:3/real_time"); r > 0)
    std::printf("libxlator in process vs convbin throughput: %.2f x\n", r);
  benchmark::Shutdown();
  return 0;
}
