// Bare CRC throughput against parsing a long stream of valid frames through a
// memory read callback, in one run; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "jtx.h"
#include "tsupport/bench_ratio.h"

namespace {

// The fixed seed gives the same bytes on every run. The loop tests the size only between frames,
// so the stream ends on a whole frame, up to 262 bytes past target. BM_Parse relies on that: after
// a frame cut short its loop would never end.
std::vector<uint8_t> make_stream(size_t target) {
  std::mt19937 rng(7);
  std::vector<uint8_t> s;
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &s);
  uint8_t payload[255];
  while (s.size() < target) {
    uint8_t len = uint8_t(rng() % 256);
    for (int i = 0; i < len; i++) payload[i] = uint8_t(rng());
    // Types 0 to 3 are the four that BM_Parse registers, so each frame also pays for a callback.
    jtx_send_message(&st, uint16_t(rng() % 4), 1, len, payload,
                     [](const uint8_t *b, uint32_t n, void *ctx) -> uint32_t {
                       auto *v = static_cast<std::vector<uint8_t> *>(ctx);
                       v->insert(v->end(), b, b + n);
                       return n;
                     });
  }
  return s;
}

// Built on the first call and then shared, so both benchmarks cover the same bytes. They call this
// before their timed loops, which keeps generation out of the figures.
const std::vector<uint8_t> &stream() {
  static const std::vector<uint8_t> s = make_stream(8 << 20);
  return s;
}

void BM_Crc16(benchmark::State &state) {
  const auto &s = stream();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc16_ccitt(s.data(), uint32_t(s.size()), 0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

struct Reader {
  const uint8_t *p;
  size_t left;
};

uint32_t mem_read(uint8_t *buf, uint32_t n, void *ctx) {
  auto *r = static_cast<Reader *>(ctx);
  // At the end of the stream this makes n 0, which the parser takes as no bytes for now.
  if (n > r->left) n = uint32_t(r->left);
  std::memcpy(buf, r->p, n);
  r->p += n;
  r->left -= n;
  return n;
}

void count_cb(uint16_t, uint8_t, const uint8_t *, void *ctx) { ++*static_cast<size_t *>(ctx); }

void BM_Parse(benchmark::State &state) {
  const auto &s = stream();
  size_t frames = 0;
  for (auto _ : state) {
    jtx_state st;
    jtx_state_init(&st);
    // The library allocates nothing, so the nodes live here, as long as the parser that links
    // them.
    jtx_callback_node nodes[4];
    for (uint16_t t = 0; t < 4; t++) jtx_register_callback(&st, t, count_cb, &frames, &nodes[t]);
    Reader r{s.data(), s.size()};
    jtx_state_set_io_context(&st, &r);
    // The input can run out while the last frame is still being parsed, so the step must be back
    // at the preamble too.
    while (r.left != 0 || st.step != JTX_STEP_PREAMBLE) {
      jtx_process(&st, mem_read);
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  tsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (double ratio = reporter.ratio("BM_Parse", "BM_Crc16"); ratio > 0) {
    std::printf("crc16: %.1f MB/s, parse: %.1f MB/s, parse/crc ratio: %.3f\n",
                reporter.rate["BM_Crc16"] / 1e6, reporter.rate["BM_Parse"] / 1e6, ratio);
  }
  benchmark::Shutdown();
  return 0;
}
