// vigild: the health monitor program.
#include <getopt.h>

#include <cstdio>

#include "vigild_monitors.h"

namespace {

void print_usage(const char *argv0) {
  std::printf("Usage: %s\n", argv0);
  std::printf("\nOptions\n");
  std::printf("\t--debug   Enable debug log output\n");
}

bool parse_command_line(int argc, char **argv, health_ctx_t &ctx) {
  static const option long_options[] = {{"debug", no_argument, nullptr, 'd'}, {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
    if (c == 'd') {
      ctx.debug = true;
    } else {
      std::printf("Invalid option\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  health_ctx_t ctx{};
  int status = 0;
  logging_init("vigild");
  if (!parse_command_line(argc, argv, ctx)) {
    print_usage(argv[0]);
    return 1;
  }
  varda_log(7, "Startup...");
  // Turns off czmq's own SIGINT and SIGTERM handling ahead of the first socket.
  zsys_handler_set(nullptr);

  ctx.pubsub_ctx = jtx_zmq_pubsub_create(">tcp://127.0.0.1:43031", ">tcp://127.0.0.1:43030");
  if (ctx.pubsub_ctx == nullptr) {
    // Each step needs the one before it, so the first failure skips the rest; control still
    // reaches the shared cleanup below.
    status = 1;
  } else if ((ctx.settings_ctx = settings_create()) == nullptr) {
    jtx_log(3, "Error registering for settings!");
    status = 1;
  } else if (settings_reader_add(ctx.settings_ctx, jtx_zmq_pubsub_zloop_get(ctx.pubsub_ctx)) != 0) {
    jtx_log(3, "Error registering for settings read!");
    status = 1;
  } else {
    for (int id = 0; id < 4; id++) {
      if (monitor_table[id].init(&ctx) != 0) {
        // A monitor that fails to start is logged and the others still run.
        varda_log(3, "Error setting up health monitor! id: %d", id);
      }
    }
    varda_log(7, "Running...");
    // Blocks until the loop ends; the monitors are then taken down while both contexts still
    // exist.
    zmq_simple_loop(jtx_zmq_pubsub_zloop_get(ctx.pubsub_ctx));
    // This also covers a monitor whose init failed, so a deinit has to cope with a null handle.
    for (const auto &m : monitor_table) m.deinit();
  }

  varda_log(7, "Shutdown...");
  jtx_zmq_pubsub_destroy(&ctx.pubsub_ctx);
  settings_destroy(&ctx.settings_ctx);
  logging_deinit();
  return status;
}
