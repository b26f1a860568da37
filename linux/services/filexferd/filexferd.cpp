// filexferd: file service over JTX (read, list, remove, write).
#include <getopt.h>

#include <cstdio>
#include <string>

#include "jtx_fileio.h"
#include "varda.h"

namespace {

void print_usage(const char *argv0) {
  std::printf("Usage: %s\n", argv0);
  std::printf("-p, --pub <addr>\n");
  std::printf("-s, --sub <addr>\n");
}

bool parse_command_line(int argc, char **argv, std::string &pub, std::string &sub) {
  static const option long_options[] = {{"pub", required_argument, nullptr, 'p'},
                                        {"sub", required_argument, nullptr, 's'},
                                        {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "p:s:", long_options, nullptr)) != -1) {
    if (c == 'p') {
      pub = optarg;
    } else if (c == 's') {
      sub = optarg;
    } else {
      std::printf("invalid option\n");
      return false;
    }
  }
  if (pub.empty() || sub.empty()) {
    std::printf("ZMQ endpoints not specified\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  logging_init("filexferd");
  std::string pub, sub;
  if (!parse_command_line(argc, argv, pub, sub)) {
    varda_log(3, "invalid arguments");
    print_usage(argv[0]);
    return 1;
  }
  zsys_handler_set(nullptr);
  jtx_zmq_pubsub_ctx_t *ctx = jtx_zmq_pubsub_create(pub.c_str(), sub.c_str());
  if (ctx == nullptr) return 1;
  fileio_callbacks_register(jtx_zmq_pubsub_rx_ctx_get(ctx), jtx_zmq_pubsub_tx_ctx_get(ctx));
  zmq_simple_loop(jtx_zmq_pubsub_zloop_get(ctx));
  jtx_zmq_pubsub_destroy(&ctx);
  logging_deinit();
  return 0;
}
