// Throughput of the proto_jtx and proto_rtcm3 framers, loaded from their
// shared objects, over long streams of valid frames fed in 4 KiB reads the
// way a host feeds them, each against the bare CRC of its protocol over the
// same bytes, in one run; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "crc24q.h"
#include "jtx.h"
#include "plugin_util.h"
#include "tsupport/bench_ratio.h"
#include "tsupport/tsupport.h"

using plugtest::Bytes;

namespace {

constexpr size_t kStreamBytes = 8 << 20;
constexpr size_t kReadSize = 4096;

// Frames from `make` (given the generator) concatenated to the stream size.
template <typename Make>
Bytes stream_of(unsigned seed, Make make) {
  // The seed is fixed, so each run builds the same stream and its rates can be compared with those
  // of another run.
  std::mt19937 rng(seed);
  std::vector<Bytes> frames;
  size_t total = 0;
  // Whole frames are added until the size is reached, so the stream ends on a frame boundary and
  // may run past 8 MiB by part of the last frame.
  while (total < kStreamBytes) {
    frames.push_back(make(rng));
    total += frames.back().size();
  }
  return plugtest::concat(frames);
}

Bytes random_bytes(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = uint8_t(rng());
  return b;
}

// Built on the first call and kept, so the bare CRC and the framer work over the very same bytes.
const Bytes &jtx_stream() {
  static const Bytes s = stream_of(7, [](std::mt19937 &rng) {
    // The remainder keeps the payload at 0 to 255 bytes, the range of the one-byte length field.
    return tsupport::jtx_frame_bytes(uint16_t(rng()), 1, random_bytes(rng, rng() % 256));
  });
  return s;
}

const Bytes &rtcm3_stream() {
  static const Bytes s =
      stream_of(8, [](std::mt19937 &rng) { return plugtest::rtcm3_frame(random_bytes(rng, rng() % 1024)); });
  return s;
}

// Each iteration makes a new framer, so no state carries over from the pass before; creating and
// destroying it is timed too, but is spread over 8 MiB.
void frame_all(benchmark::State &state, const plugtest::Plugin &p, const Bytes &s) {
  size_t frames = 0;
  for (auto _ : state) {
    void *f = p.framer_create();
    for (size_t pos = 0; pos < s.size();) {
      size_t end = std::min(pos + kReadSize, s.size());
      bool again = true;
      // A delivered frame forces one more call even when pos has reached end, because the framer
      // may hold a further whole frame. With pos == end that call passes a length of 0, and the
      // read ends once a call delivers nothing.
      while (pos < end || again) {
        const uint8_t *frame = nullptr;
        uint32_t len = 0;
        pos += p.framer_process(f, s.data() + pos, uint32_t(end - pos), &frame, &len);
        again = frame != nullptr;
        frames += again;
        benchmark::DoNotOptimize(frame);
      }
    }
    p.framer_destroy(&f);
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_Crc16(benchmark::State &state) {
  // Fetched before the timed loop, so that building the stream is not measured.
  const auto &s = jtx_stream();
  for (auto _ : state) benchmark::DoNotOptimize(crc16_ccitt(s.data(), uint32_t(s.size()), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_JtxFramer(benchmark::State &state) { frame_all(state, plugtest::proto_jtx(), jtx_stream()); }

void BM_Crc24q(benchmark::State &state) {
  const auto &s = rtcm3_stream();
  for (auto _ : state) benchmark::DoNotOptimize(crc24q(s.data(), s.size(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_Rtcm3Framer(benchmark::State &state) { frame_all(state, plugtest::proto_rtcm3(), rtcm3_stream()); }

BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JtxFramer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc24q)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rtcm3Framer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  tsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto line = [&](const char *what, const char *framer, const char *crc) {
    if (double r = reporter.ratio(framer, crc); r > 0) {
      std::printf("%s: framer %.1f MB/s, bare CRC %.1f MB/s, framer/CRC ratio %.3f\n", what,
                  reporter.rate[framer] / 1e6, reporter.rate[crc] / 1e6, r);
    }
  };
  // These names are the keys under which the results are looked up, so they must match the
  // functions registered with BENCHMARK.
  line("proto_jtx", "BM_JtxFramer", "BM_Crc16");
  line("proto_rtcm3", "BM_Rtcm3Framer", "BM_Crc24q");
  benchmark::Shutdown();
  return 0;
}
