// msgswitch: forwards ZeroMQ messages between ports by the rules of a YAML
// configuration file, or prints that configuration (--print).
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "router_config.h"
#include "router_engine.h"

namespace {

const char *config_file = nullptr;
bool print_flag = false;

enum { OPTION_PRINT = 256, OPTION_DEBUG };

void print_usage(const char *name) {
  std::printf("Usage: %s\n", name);
  std::printf("-f, --file <config.yml>\n");
  std::printf("--print\n");
  std::printf("--debug\n");
}

int parse_command_line(int argc, char *argv[]) {
  static const struct option long_options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"print", no_argument, nullptr, OPTION_PRINT},
      {"debug", no_argument, nullptr, OPTION_DEBUG},
      {nullptr, 0, nullptr, 0},
  };
  int opt;
  while ((opt = getopt_long(argc, argv, "f:", long_options, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        config_file = optarg;
        break;
      case OPTION_PRINT:
        print_flag = true;
        break;
      case OPTION_DEBUG:
        debug_flag = true;
        break;
      default:
        std::puts("invalid option");
        return -1;
    }
  }
  if (config_file == nullptr) {
    std::puts("config file not specified");
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  // Whatever the router prints while it runs must be in the log before a
  // signal ends it, so standard output goes out line by line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (parse_command_line(argc, argv) != 0) {
    print_usage(argc > 0 ? argv[0] : "msgswitch");
    return 1;
  }
  // SIGINT and SIGTERM end the router at once, by their default action.
  zsys_handler_set(nullptr);

  // Built once, never freed: the configuration lives as long as the process.
  router_t *router = router_load(config_file).release();
  if (router == nullptr) return 1;
  if (print_flag) {
    router_print(router);
    return 0;
  }
  if (router_sockets_create(router) != 0) return 1;
  zloop_t *loop = zloop_new();
  if (loop == nullptr) return 1;
  if (router_readers_add(loop, router, port_readable) != 0) return 1;
  int rc;
  while ((rc = zloop_start(loop)) == 0) {
  }
  if (rc == -1) return 0;
  std::puts("error in zloop");
  return 255;
}
