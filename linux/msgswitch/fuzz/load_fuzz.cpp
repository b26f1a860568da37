// The router configuration loader on arbitrary input: it either returns a
// configuration whose every rule has a destination among its ports, or fails
// after printing its message. Printing a loaded configuration must not fail
// either, and nothing may leak.
//
// The first byte chooses how the rest is read: as the file's bytes, or as a
// string of tokens of the file's grammar (keys, indents, flow brackets,
// aliases, odd scalars), which reaches deep into the tables in few runs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "router_config.h"

namespace {

const char *const kTokens[] = {
    "name",  "ports",   "pub_addr", "sub_addr", "forwarding_rules", "dst_port", "filters",
    "action", "prefix", "ACCEPT",   "reject",   "DROP",             ": ",       "\n",
    "  ",    "- ",      "[",        "]",        "{",                "}",        ", ",
    "a",     "B",       "0x55",     "1FF",      "zz",               "''",       "\"",
    "&x ",   "*x",      "!!str ",   "---\n",    "...\n",            "#c",       "\t",
    "? ",    "|\n",     "\\0",      "%YAML 1.1\n", "\xef\xbb\xbf",  "\xff",     "Ports",
};

std::string from_tokens(const uint8_t *data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; i++) text += kTokens[data[i] % (sizeof kTokens / sizeof kTokens[0])];
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The loader's messages and the printout would flood the fuzzer's output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  debug_flag = (data[0] & 2) != 0;
  std::string text = (data[0] & 1) != 0
                         ? from_tokens(data + 1, size - 1)
                         : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
  std::unique_ptr<router_t> router = router_load_buffer(text.data(), text.size(), "fuzz.yaml");
  if (router == nullptr) return 0;
  for (const auto &port : router->ports) {
    for (const auto &rule : port->forwarding_rules) {
      bool found = false;
      for (const auto &p : router->ports) found |= p.get() == rule.destination;
      if (!found) std::abort();
      for (const auto &filter : rule.filters) {
        if (filter.prefix_len != filter.prefix.size()) std::abort();
        if (filter.action != FILTER_ACTION_ACCEPT && filter.action != FILTER_ACTION_REJECT)
          std::abort();
      }
    }
  }
  router_print(router.get());
  return 0;
}
