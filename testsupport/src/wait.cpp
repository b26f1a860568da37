#include "tsupport/wait.h"

#include <czmq.h>

#include <thread>

namespace tsupport {

bool wait_until(const std::function<bool()> &cond, milliseconds timeout, milliseconds step) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

bool run_loop_until(void *zloop, const std::function<bool()> &done, milliseconds timeout,
                    milliseconds every) {
  struct Ctx {
    const std::function<bool()> *done;
    std::chrono::steady_clock::time_point end;
    bool ok = false;
  } c{&done, std::chrono::steady_clock::now() + timeout};
  auto *loop = static_cast<zloop_t *>(zloop);
  int id = zloop_timer(
      loop, size_t(every.count() > 0 ? every.count() : 1), 0,
      [](zloop_t *, int, void *arg) -> int {
        auto *c = static_cast<Ctx *>(arg);
        if ((*c->done)()) {
          c->ok = true;
          return -1;
        }
        return std::chrono::steady_clock::now() >= c->end ? -1 : 0;
      },
      &c);
  if (id < 0) return false;
  zloop_start(loop);
  zloop_timer_end(loop, id);
  return c.ok;
}

}  // namespace tsupport
