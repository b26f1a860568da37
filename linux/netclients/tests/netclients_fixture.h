// Running the correction-network clients in a private mount namespace:
// /var/run is a temporary directory and /dev/log a capture.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tsupport/http_server.h"
#include "tsupport/tsupport.h"

namespace netclients_test {

inline std::string prog(const std::string &name) { return tsupport::built("linux/netclients/" + name); }

struct Sandbox {
  tsupport::TempDir dir;
  tsupport::LogCapture log;
  std::string var_run = dir.sub("var_run");

  tsupport::RunOptions options() const {
    tsupport::RunOptions o;
    o.binds = {{var_run, "/var/run"}};
    o.devlog = const_cast<tsupport::LogCapture &>(log).socket_path();
    return o;
  }
  // The messages logged under `ident`, in order.
  std::vector<std::string> messages(const std::string &ident) {
    std::vector<std::string> out;
    for (const auto &l : log.lines()) {
      if (l.ident == ident) out.push_back(l.message);
    }
    return out;
  }
  // True when no log line holds `secret` (raw line, any identity).
  bool log_free_of(const std::string &secret) {
    for (const auto &l : log.lines()) {
      if (l.raw.find(secret) != std::string::npos) return false;
    }
    return true;
  }
};

// The FIFO a client writes into, with our reader already there (so the
// client's blocking open goes through).
struct OutputFifo {
  explicit OutputFifo(const tsupport::TempDir &dir) : path(dir.file("corrections")) {
    mkfifo(path.c_str(), 0600);
    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~OutputFifo() { close(reader); }
  OutputFifo(const OutputFifo &) = delete;
  OutputFifo &operator=(const OutputFifo &) = delete;
  std::string path;
  int reader = -1;
};

// A server that answers every connection with `answer` and notes when each
// connection came (its request head, sent at once, marks it).
class TimedServer {
 public:
  explicit TimedServer(std::function<void(tsupport::HttpConnection &)> answer)
      : answer_(std::move(answer)), server_([this](tsupport::HttpConnection &c) {
          {
            std::lock_guard<std::mutex> lk(mu_);
            times_.push_back(std::chrono::steady_clock::now());
          }
          answer_(c);
        }) {}
  std::string url(const std::string &path) const { return server_.url(path); }
  size_t connections() {
    std::lock_guard<std::mutex> lk(mu_);
    return times_.size();
  }
  // Milliseconds between one connection and the next.
  std::vector<long long> gaps_ms() {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<long long> out;
    for (size_t i = 1; i < times_.size(); i++) {
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(times_[i] - times_[i - 1]).count());
    }
    return out;
  }

 private:
  std::function<void(tsupport::HttpConnection &)> answer_;
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  tsupport::HttpServer server_;  // last: its threads use the members above
};

}  // namespace netclients_test
