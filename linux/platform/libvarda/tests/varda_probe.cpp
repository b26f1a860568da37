// Small program through which the tests use libvarda from a process of its
// own (system log at /dev/log, the log port, signals).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "varda.h"

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "log") == 0) {
    logging_init("varda_probe");
    varda_log(std::atoi(argv[2]), "%s", argv[3]);
    logging_deinit();
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "jtxlog") == 0) {
    // No logging_deinit: a line sent right before exit must still leave.
    logging_init("varda_probe");
    jtx_log(std::atoi(argv[2]), "%s", argv[3]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "loop") == 0) {
    logging_init("varda_probe");
    zsys_handler_set(nullptr);
    jtx_zmq_pubsub_ctx_t *ctx =
        jtx_zmq_pubsub_create(">tcp://127.0.0.1:43031", ">tcp://127.0.0.1:43030");
    if (ctx == nullptr) return 2;
    // Told from inside the loop, so the loop's signal handling is in place.
    zloop_timer(
        jtx_zmq_pubsub_zloop_get(ctx), 1, 1,
        [](zloop_t *, int, void *) {
          std::printf("running\n");
          std::fflush(stdout);
          return 0;
        },
        nullptr);
    int rc = zmq_simple_loop(jtx_zmq_pubsub_zloop_get(ctx));
    std::printf("loop returned %d\n", rc);
    jtx_zmq_pubsub_destroy(&ctx);
    logging_deinit();
    return 0;
  }
  return 1;
}
