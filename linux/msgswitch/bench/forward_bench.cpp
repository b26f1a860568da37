// Forwarding through msgswitch against a direct PUB-to-SUB path and against
// libzmq's proxy between the same endpoints, for single-frame messages of 64,
// 263 (the largest JTX frame) and 1024 bytes on loopback, and the memory each
// of the two holds for a subscriber that has stopped reading.
//
// Every comparison runs kRepetitions times, the paths of one repetition one
// after the other; the summary gives the median over the repetitions of each
// repetition's ratio.
//
// Throughput: messages go out with at most kWindow of them in flight. Every
// socket keeps ZeroMQ's default high-water mark of 1000 (the router and the
// proxy set none). A PUB socket learns what its peer has taken from commands
// that libzmq reads in a send only now and then, and it drops what exceeds
// its mark in the meantime; the benchmark's own PUB reads them before each
// send (ZMQ_EVENTS), so that any loss counted is the path's. Messages carry a
// sequence number, so a lost one frees its place in the window as soon as a
// later one arrives; only a loss at the end of a batch waits out a receive
// time-out. Latency: one message in flight, from send to receipt.
//
// Memory: kStalledMessages messages of 1 MiB through the path to one
// subscriber that never reads (its own queue and socket buffer kept small);
// the figure is the peak resident memory of the router's or the proxy's
// process once it has stopped growing.
#include <benchmark/benchmark.h>
#include <czmq.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tsupport/bench_ratio.h"
#include "tsupport/tsupport.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRepetitions = 5;
constexpr int kWindow = 250;
constexpr int kBatch = 10000;  // messages per throughput iteration
constexpr int kBatches = 20;
constexpr int kLatencyRounds = 5000;
constexpr int kHwm = 1000;  // ZeroMQ's default, stated for the report
constexpr size_t kSizes[] = {64, 263, 1024};
constexpr size_t kStalledSize = 1 << 20;
constexpr int kStalledMessages = 1200;  // more than the high-water mark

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

// The router or the proxy between a bound SUB endpoint `in` and a bound PUB
// endpoint `out`, in a process of its own.
std::unique_ptr<tsupport::Process> start_between(Path path, const tsupport::TempDir &dir,
                                                 const std::string &in, const std::string &out) {
  if (path == Path::router) {
    tsupport::write_file(dir.file("router.yaml"),
                         "name: bench\nports:\n  - name: bus\n"
                         "    pub_addr: \"@" + out + "\"\n    sub_addr: \"@" + in + "\"\n"
                         "    forwarding_rules:\n      - dst_port: bus\n        filters:\n"
                         "          - {action: REJECT, prefix: [0x55, 0x02]}\n"
                         "          - {action: ACCEPT}\n");
    return std::make_unique<tsupport::Process>(std::vector<std::string>{
        tsupport::built("linux/msgswitch/msgswitch"), "-f", dir.file("router.yaml")});
  }
  if (path == Path::proxy) {
    return std::make_unique<tsupport::Process>(std::vector<std::string>{
        tsupport::built("bench/msgswitch_bench_proxy"), "@" + in, "@" + out});
  }
  return nullptr;
}

// A message of `size` bytes (at least 6): a JTX preamble and type, passed by
// the router's filters, then a sequence number.
std::vector<uint8_t> message(size_t size) {
  std::vector<uint8_t> m(size);
  for (size_t i = 0; i < size; i++) m[i] = uint8_t(i * 7 + 3);
  m[0] = 0x55;
  m[1] = 0x01;
  return m;
}

// The benchmark's two sockets and whatever runs between them.
class Link {
 public:
  // `stalled`: the subscriber's own queue and socket buffer are kept small,
  // for a subscriber that stops reading after the first message.
  Link(Path path, bool stalled = false) {
    std::string in = "tcp://127.0.0.1:" + std::to_string(free_port());
    std::string out = "tcp://127.0.0.1:" + std::to_string(free_port());
    between_ = start_between(path, dir_, in, out);
    if (path == Path::direct) in = out;
    pub_ = zsock_new(ZMQ_PUB);
    sub_ = zsock_new(ZMQ_SUB);
    if (pub_ == nullptr || sub_ == nullptr) std::abort();
    if (stalled) {
      // Sends wait for room instead of dropping, so the path gets them all.
      zsock_set_sndhwm(pub_, 4);
      int nodrop = 1;
      zmq_setsockopt(zsock_resolve(pub_), ZMQ_XPUB_NODROP, &nodrop, sizeof nodrop);
      zsock_set_rcvhwm(sub_, 1);
      zsock_set_rcvbuf(sub_, 64 * 1024);
    }
    zsock_set_subscribe(sub_, "");
    if (zsock_attach(pub_, ((path == Path::direct ? "@" : ">") + in).c_str(), true) != 0 ||
        zsock_attach(sub_, (">" + out).c_str(), false) != 0)
      std::abort();
    // Wait for the subscriptions to arrive, then drain the probes.
    std::vector<uint8_t> probe = message(6);
    probe[2] = 'p';
    bool ok = tsupport::wait_until(
        [&] {
          send(probe);
          zsock_set_rcvtimeo(sub_, 20);
          return recv().has_value();
        },
        10000ms);
    if (!ok) std::abort();
    zsock_set_rcvtimeo(sub_, 100);
    while (recv()) {
    }
    zsock_set_rcvtimeo(sub_, 200);
  }
  ~Link() {
    zsock_destroy(&pub_);
    zsock_destroy(&sub_);
  }
  pid_t between_pid() const { return between_ ? between_->pid() : getpid(); }

  void send(const std::vector<uint8_t> &m) {
    void *pub = zsock_resolve(pub_);
    int events;
    size_t len = sizeof events;
    zmq_getsockopt(pub, ZMQ_EVENTS, &events, &len);
    zmq_send(pub, m.data(), m.size(), 0);
  }
  void send(std::vector<uint8_t> &m, uint32_t seq) {
    std::memcpy(m.data() + 2, &seq, sizeof seq);
    send(m);
  }
  // The sequence number of the next message, or nothing on time-out.
  std::optional<uint32_t> recv() {
    if (zmq_recv(zsock_resolve(sub_), buf_, sizeof buf_, 0) < 6) return std::nullopt;
    uint32_t seq;
    std::memcpy(&seq, buf_ + 2, sizeof seq);
    return seq;
  }

 private:
  tsupport::TempDir dir_;
  std::unique_ptr<tsupport::Process> between_;
  zsock_t *pub_ = nullptr;
  zsock_t *sub_ = nullptr;
  uint8_t buf_[1024];
};

void throughput(benchmark::State &state, Path path, size_t size) {
  Link link(path);
  auto m = message(size);
  uint32_t seq = 0;
  int64_t lost = 0;
  for (auto _ : state) {
    const uint32_t first = seq, end = seq + kBatch;
    uint32_t seen = first;  // one past the highest number received
    int received = 0;
    while (seen < end) {
      if (seq < end && seq - seen < uint32_t(kWindow)) {
        link.send(m, seq++);
      } else if (auto got = link.recv()) {
        if (*got < first || *got >= end) continue;  // a late one of an earlier batch
        received++;
        seen = std::max(seen, *got + 1);
      } else {
        break;  // the end of the batch was lost
      }
    }
    seq = end;
    lost += kBatch - received;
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
  uint32_t seq = 0;
  int64_t lost = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    link.send(m, seq);
    std::optional<uint32_t> got;
    while ((got = link.recv()) && *got != seq) {
    }
    seq++;
    if (!got) {
      lost++;
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us.empty() ? 0 : us[us.size() / 2];
  state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
  state.counters["lost"] = double(lost);
}

// A line of /proc/<pid>/status such as VmHWM, in MiB.
double status_mib(pid_t pid, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

void stalled_subscriber(benchmark::State &state, Path path) {
  Link link(path, true);
  auto m = message(kStalledSize);
  double peak = 0;
  for (auto _ : state) {
    for (uint32_t seq = 0; seq < uint32_t(kStalledMessages); seq++) link.send(m, seq);
    // Until the process has taken what it will take.
    double last = -1;
    for (int i = 0; i < 100; i++) {
      std::this_thread::sleep_for(200ms);
      double now = status_mib(link.between_pid(), "VmRSS");
      if (now == last) break;
      last = now;
    }
    peak = status_mib(link.between_pid(), "VmHWM");
  }
  state.counters["peak_rss_MiB"] = peak;
}

std::string name(const char *what, Path p, size_t size, int rep) {
  return std::string(what) + "/" + path_name(p) + "/" + std::to_string(size) + "/rep:" + std::to_string(rep);
}

// The name under which the reporter knows a run: with its fixed iterations.
std::string run_name(const char *what, Path p, size_t size, int rep) {
  int iterations = what[0] == 'T' ? kBatches : what[0] == 'L' ? kLatencyRounds : 1;
  return name(what, p, size, rep) + "/iterations:" + std::to_string(iterations) + "/real_time";
}

double median(std::vector<double> v) {
  v.erase(std::remove(v.begin(), v.end(), 0.0), v.end());
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  zsys_handler_set(nullptr);
  const Path paths[] = {Path::direct, Path::router, Path::proxy};
  for (int rep = 0; rep < kRepetitions; rep++) {
    for (size_t size : kSizes) {
      for (Path p : paths) {
        benchmark::RegisterBenchmark(name("Throughput", p, size, rep).c_str(), throughput, p, size)
            ->Iterations(kBatches)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("Latency", p, size, rep).c_str(), latency, p, size)
            ->Iterations(kLatencyRounds)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
      }
    }
    for (Path p : {Path::router, Path::proxy}) {
      benchmark::RegisterBenchmark(name("Stalled", p, kStalledSize, rep).c_str(), stalled_subscriber, p)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  tsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto over = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  auto counter = [&](const char *what, Path p, size_t size, int rep, const char *key) {
    return reporter.counters[run_name(what, p, size, rep)][key];
  };
  std::printf("\nHigh-water marks %d (send and receive, every socket); window %d messages in flight;\n"
              "medians over %d repetitions of each repetition's ratio\n",
              kHwm, kWindow, kRepetitions);
  std::printf("%-5s %-24s %-24s %-24s %-24s %-14s\n", "size", "throughput router/proxy",
              "throughput router/direct", "p50 latency router/proxy", "p50 latency router/direct",
              "router lost");
  for (size_t size : kSizes) {
    std::vector<double> tp, td, lp, ld;
    double lost = 0;
    for (int rep = 0; rep < kRepetitions; rep++) {
      auto router_tp = run_name("Throughput", Path::router, size, rep);
      tp.push_back(reporter.ratio(router_tp, run_name("Throughput", Path::proxy, size, rep)));
      td.push_back(reporter.ratio(router_tp, run_name("Throughput", Path::direct, size, rep)));
      double router_p50 = counter("Latency", Path::router, size, rep, "p50_us");
      lp.push_back(over(router_p50, counter("Latency", Path::proxy, size, rep, "p50_us")));
      ld.push_back(over(router_p50, counter("Latency", Path::direct, size, rep, "p50_us")));
      lost += counter("Throughput", Path::router, size, rep, "lost") + counter("Latency", Path::router, size, rep, "lost");
    }
    std::printf("%-5zu %-24.3f %-24.3f %-24.3f %-24.3f %-14.0f\n", size, median(tp), median(td), median(lp),
                median(ld), lost);
  }
  std::vector<double> mem_ratio, router_mib, proxy_mib;
  for (int rep = 0; rep < kRepetitions; rep++) {
    double r = counter("Stalled", Path::router, kStalledSize, rep, "peak_rss_MiB");
    double x = counter("Stalled", Path::proxy, kStalledSize, rep, "peak_rss_MiB");
    router_mib.push_back(r);
    proxy_mib.push_back(x);
    mem_ratio.push_back(over(r, x));
  }
  std::printf("\nOne subscriber that stops reading, %d messages of %zu bytes: peak resident memory\n"
              "router %.0f MiB, proxy %.0f MiB (medians), router/proxy %.3f\n",
              kStalledMessages, kStalledSize, median(router_mib), median(proxy_mib), median(mem_ratio));
  benchmark::Shutdown();
  return 0;
}
