// Runs the filter of a plug-in from commands on standard input, so that tests
// can watch it inside a private mount namespace with its system log captured.
//
//   filter_probe PLUGIN RULES_PATH
//
// Each input line "TYPE LEN" (hexadecimal type, decimal length) builds a frame
// of LEN bytes carrying TYPE at bytes 1 and 2 and prints the filter's answer,
// 0 or 1, on a line of its own. At end of input the filter is destroyed and
// "done" is printed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port_adapter_plugin.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s PLUGIN RULES_PATH\n", argv[0]);
    return 1;
  }
  // libjtx first and globally, as a host loads it, so that the plug-in binds.
  if (dlopen(LIBJTX_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<filter_create_fn>(dlsym(h, "filter_create"));
  auto process = reinterpret_cast<filter_process_fn>(dlsym(h, "filter_process"));
  auto destroy = reinterpret_cast<filter_destroy_fn>(dlsym(h, "filter_destroy"));
  if (create == nullptr || process == nullptr || destroy == nullptr) {
    std::fprintf(stderr, "no filter in %s\n", argv[1]);
    return 1;
  }
  void *filter = create(argv[2]);
  std::printf("ready\n");
  std::fflush(stdout);
  char line[128];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    unsigned type = 0, len = 0;
    if (std::sscanf(line, "%x %u", &type, &len) != 2 || len > 263) {
      std::fprintf(stderr, "bad command: %s", line);
      return 1;
    }
    std::vector<uint8_t> frame(len, 0);
    frame.resize(len < 3 ? 3 : len);
    frame[0] = 0x55;
    frame[1] = uint8_t(type);
    frame[2] = uint8_t(type >> 8);
    std::printf("%d\n", process(filter, frame.data(), len));
    std::fflush(stdout);
  }
  destroy(&filter);
  std::printf("done%s\n", filter == nullptr ? "" : " (handle left set)");
  dlclose(h);
  return 0;
}
