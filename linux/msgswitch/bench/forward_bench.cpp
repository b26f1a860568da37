// Forwarding through msgswitch against a direct PUB-to-SUB path and against
// libzmq's proxy between the same endpoints, for single-frame messages of 64
// and 263 bytes (the largest JTX frame) on loopback.
//
// Throughput: messages go out with at most kWindow of them in flight. Every
// socket keeps ZeroMQ's default high-water mark of 1000 (the router and the
// proxy set none). A PUB socket learns what its peer has taken from commands
// that libzmq reads in a send only now and then, and it drops what exceeds
// its mark in the meantime; the benchmark's own PUB reads them before each
// send (ZMQ_EVENTS), so that any loss counted is the path's. A receive that
// waits longer than a second counts the rest of the batch as lost. Latency: one message in
// flight, from send to receipt. The ratios at the end compare the paths of
// this same run.
#include <benchmark/benchmark.h>
#include <czmq.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tsupport/bench_ratio.h"
#include "tsupport/tsupport.h"

namespace {

constexpr int kWindow = 250;
constexpr int kBatch = 10000;       // messages per throughput iteration
constexpr int kBatches = 20;
constexpr int kLatencyRounds = 20000;
constexpr int kHwm = 1000;          // ZeroMQ's default, stated for the report

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    std::abort();
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

enum class Path { direct, router, proxy };
const char *path_name(Path p) {
  return p == Path::direct ? "direct" : p == Path::router ? "router" : "proxy";
}

// The two sockets of the benchmark and whatever runs between them.
class Link {
 public:
  explicit Link(Path path) {
    std::string in = "tcp://127.0.0.1:" + std::to_string(free_port());
    std::string out = "tcp://127.0.0.1:" + std::to_string(free_port());
    if (path == Path::router) {
      tsupport::write_file(dir_.file("router.yaml"),
                           "name: bench\nports:\n  - name: bus\n"
                           "    pub_addr: \"@" + out + "\"\n    sub_addr: \"@" + in + "\"\n"
                           "    forwarding_rules:\n      - dst_port: bus\n        filters:\n"
                           "          - {action: REJECT, prefix: [0x55, 0x02]}\n"
                           "          - {action: ACCEPT}\n");
      between_ = std::make_unique<tsupport::Process>(std::vector<std::string>{
          tsupport::built("linux/msgswitch/msgswitch"), "-f", dir_.file("router.yaml")});
    } else if (path == Path::proxy) {
      between_ = std::make_unique<tsupport::Process>(std::vector<std::string>{
          tsupport::built("bench/msgswitch_bench_proxy"), "@" + in, "@" + out});
    } else {
      in = out;
    }
    pub_ = zsock_new_pub(((path == Path::direct ? "@" : ">") + in).c_str());
    sub_ = zsock_new_sub((">" + out).c_str(), "");
    if (pub_ == nullptr || sub_ == nullptr) std::abort();
    zsock_set_rcvtimeo(sub_, 1000);
    // Wait for the subscriptions to arrive, then drain the probes.
    std::vector<uint8_t> probe{0x55, 0x01, 'p'};
    bool ok = tsupport::wait_until(
        [&] {
          send(probe);
          zsock_set_rcvtimeo(sub_, 20);
          return recv();
        },
        std::chrono::milliseconds(10000));
    if (!ok) std::abort();
    zsock_set_rcvtimeo(sub_, 100);
    while (recv()) {
    }
    zsock_set_rcvtimeo(sub_, 1000);
  }
  ~Link() {
    zsock_destroy(&pub_);
    zsock_destroy(&sub_);
  }
  void send(const std::vector<uint8_t> &m) {
    void *pub = zsock_resolve(pub_);
    int events;
    size_t len = sizeof events;
    zmq_getsockopt(pub, ZMQ_EVENTS, &events, &len);
    zmq_send(pub, m.data(), m.size(), 0);
  }
  bool recv() { return zmq_recv(zsock_resolve(sub_), buf_, sizeof buf_, 0) >= 0; }

 private:
  tsupport::TempDir dir_;
  std::unique_ptr<tsupport::Process> between_;
  zsock_t *pub_ = nullptr;
  zsock_t *sub_ = nullptr;
  uint8_t buf_[1024];
};

std::vector<uint8_t> message(size_t size) {
  std::vector<uint8_t> m(size);
  for (size_t i = 0; i < size; i++) m[i] = uint8_t(i * 7 + 3);
  m[0] = 0x55;  // a JTX preamble, passed by the router's filters
  m[1] = 0x01;
  return m;
}

void throughput(benchmark::State &state, Path path, size_t size) {
  Link link(path);
  auto m = message(size);
  int64_t lost = 0;
  for (auto _ : state) {
    int sent = 0, received = 0;
    while (received < kBatch) {
      if (sent < kBatch && sent - received < kWindow) {
        link.send(m);
        sent++;
      } else if (link.recv()) {
        received++;
      } else {
        lost += sent - received;
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * int64_t(size));
  state.counters["lost"] = double(lost);
}

void latency(benchmark::State &state, Path path, size_t size) {
  Link link(path);
  auto m = message(size);
  std::vector<double> us;
  us.reserve(kLatencyRounds);
  int64_t lost = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    link.send(m);
    if (!link.recv()) lost++;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["lost"] = double(lost);
}

std::string name(const char *what, Path p, size_t size) {
  return std::string(what) + "/" + path_name(p) + "/" + std::to_string(size);
}

// The name under which the reporter knows a run: with its fixed iterations.
std::string run_name(const char *what, Path p, size_t size) {
  return name(what, p, size) + "/iterations:" +
         std::to_string(what[0] == 'T' ? kBatches : kLatencyRounds) + "/real_time";
}

}  // namespace

int main(int argc, char **argv) {
  zsys_handler_set(nullptr);
  const size_t sizes[] = {64, 263};
  const Path paths[] = {Path::direct, Path::router, Path::proxy};
  for (size_t size : sizes) {
    for (Path p : paths) {
      benchmark::RegisterBenchmark(name("Throughput", p, size).c_str(), throughput, p, size)
          ->Iterations(kBatches)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(name("Latency", p, size).c_str(), latency, p, size)
          ->Iterations(kLatencyRounds)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  tsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nHigh-water marks %d (send and receive, every socket); window %d messages in flight\n",
              kHwm, kWindow);
  std::printf("%-5s %-26s %-26s %-26s %-26s\n", "size", "throughput router/proxy",
              "throughput router/direct", "median latency router/proxy", "median latency router/direct");
  for (size_t size : sizes) {
    auto median = [&](Path p) { return reporter.counters[run_name("Latency", p, size)]["p50_us"]; };
    auto over = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("%-5zu %-26.3f %-26.3f %-26.3f %-26.3f\n", size,
                reporter.ratio(run_name("Throughput", Path::router, size), run_name("Throughput", Path::proxy, size)),
                reporter.ratio(run_name("Throughput", Path::router, size), run_name("Throughput", Path::direct, size)),
                over(median(Path::router), median(Path::proxy)), over(median(Path::router), median(Path::direct)));
  }
  benchmark::Shutdown();
  return 0;
}
