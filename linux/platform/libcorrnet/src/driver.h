// The single-threaded loop of the libcurl multi transfers.
#pragma once

#include <algorithm>

#include "internal.h"

namespace corrnet {

struct Multi {
  Multi() : handle(curl_multi_init()) {}
  ~Multi() {
    if (handle != nullptr) curl_multi_cleanup(handle);
  }
  CURLM *handle;
};

class Driver {
 public:
  enum class Stop { Done, Timeout, Shutdown, Cycle };

  Driver(const libcorrnet_ctx &ctx, const Reporter &rep) : health_(ctx, rep, multi_.handle) {}
  bool ok() const { return multi_.handle != nullptr; }

  // No descriptor of the caller's own to wait on.
  struct NoExtra {
    int fd() const { return -1; }
    short events() const { return 0; }
    void ready() {}
  };

  // Runs until `main` (if any) finishes, `timeout_ms` (if >= 0) passes, or a
  // shutdown or cycle request comes. While extra.fd() is not -1 the loop also
  // waits for extra.events() on it and then calls extra.ready().
  template <typename Extra>
  Stop run(CURL *main, int timeout_ms, int start_cycle, CURLcode *result, Extra &extra) {
    auto deadline = timeout_ms >= 0 ? Clock::now() + milliseconds(timeout_ms) : Clock::time_point::max();
    while (true) {
      int running = 0;
      curl_multi_perform(multi_.handle, &running);
      int queued = 0;
      bool done = false;
      while (CURLMsg *msg = curl_multi_info_read(multi_.handle, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        if (msg->easy_handle == main) {
          *result = msg->data.result;
          done = true;
        } else {
          health_.on_done(msg->easy_handle, msg->data.result);
        }
      }
      // A request comes first: the transfer it aborted (through the progress
      // callback) did not fail.
      if (g_shutdown) return Stop::Shutdown;
      if (g_cycle != start_cycle) return Stop::Cycle;
      if (done) return Stop::Done;
      auto now = Clock::now();
      if (now >= deadline) return Stop::Timeout;
      int wait_ms = 1000;
      if (deadline != Clock::time_point::max()) {
        wait_ms = int(std::min<long long>(
            wait_ms, std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1));
      }
      curl_waitfd fds[3];
      unsigned n = 0;
      fds[n++] = {wake_fd(), CURL_WAIT_POLLIN, 0};
      int health_at = -1, extra_at = -1;
      if (health_.fd() >= 0) {
        health_at = int(n);
        fds[n++] = {health_.fd(), CURL_WAIT_POLLIN, 0};
      }
      if (extra.fd() >= 0) {
        extra_at = int(n);
        fds[n++] = {extra.fd(), extra.events(), 0};
      }
      curl_multi_poll(multi_.handle, fds, n, wait_ms, nullptr);
      if (fds[0].revents != 0) drain_wake();
      if (health_at >= 0 && fds[health_at].revents != 0) health_.on_readable();
      if (extra_at >= 0 && fds[extra_at].revents != 0) extra.ready();
    }
  }

  Stop run(CURL *main, int timeout_ms, int start_cycle, CURLcode *result) {
    NoExtra none;
    return run(main, timeout_ms, start_cycle, result, none);
  }

  // Waits out a back-off delay while still serving the loop.
  Stop wait(int ms, int start_cycle) {
    CURLcode unused;
    return run(nullptr, ms, start_cycle, &unused);
  }

  // Waits out the back-off after a connection that ended (see
  // Backoff::after); false on a shutdown. A cycle request ends the wait at
  // once and starts the back-off afresh.
  bool back_off(Backoff &backoff, Clock::time_point first_data, int start_cycle) {
    Stop s = wait(backoff.after(first_data), start_cycle);
    if (s == Stop::Cycle) backoff.reset();
    return s != Stop::Shutdown;
  }

  CURLM *multi() { return multi_.handle; }

 private:
  Multi multi_;  // declared first: the health server's checks live in it
  HealthServer health_;
};

}  // namespace corrnet
