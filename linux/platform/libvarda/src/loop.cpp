// The services' event loop, ended by SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "varda.h"

namespace {

int g_stop_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) {
  int saved = errno;
  g_stop = 1;
  // Wakes the loop even when the signal came while a handler was running
  // rather than during the poll.
  ssize_t ignored = write(g_stop_pipe[1], "s", 1);
  (void)ignored;
  errno = saved;
}

int on_stop_pipe(zloop_t *, zmq_pollitem_t *, void *) { return -1; }

void drain_stop_pipe() {
  char buf[64];
  while (read(g_stop_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

extern "C" int zmq_simple_loop(zloop_t *loop) {
  if (loop == nullptr) return -1;
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  drain_stop_pipe();
  g_stop = 0;

  struct sigaction sa = {}, old_int = {}, old_term = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the poll returns at once
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  zmq_pollitem_t item = {nullptr, g_stop_pipe[0], ZMQ_POLLIN, 0};
  int rc = zloop_poller(loop, &item, on_stop_pipe, nullptr);
  if (rc == 0) {
    rc = zloop_start(loop);
    zloop_poller_end(loop, &item);
  }

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  if (g_stop) return 0;
  return rc < 0 ? -1 : 0;
}
