// The router's configuration: the records a load produces, the YAML loader
// that builds them, and the printout of --print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct _zsock_t zsock_t;

// Text taken from the file: a heap copy of a scalar's text, or, until a
// scalar is stored, the one shared empty default.
class config_text {
 public:
  const char *c_str() const { return text_ ? text_.get() : empty_; }
  void assign(const char *text, size_t length);

 private:
  static const char empty_[];
  std::unique_ptr<char[]> text_;
};

enum filter_action_t : int32_t {
  FILTER_ACTION_ACCEPT = 0,
  FILTER_ACTION_REJECT = 1,
};

struct prefix_filter_t {
  filter_action_t action = FILTER_ACTION_REJECT;
  std::vector<uint8_t> prefix;
  uint32_t prefix_len = 0;  // always prefix.size()
};

struct router_port_t;

struct forwarding_rule_t {
  config_text dst_port;
  router_port_t *destination = nullptr;  // set by resolve_dst_ports
  std::vector<prefix_filter_t> filters;
};

struct router_port_t {
  config_text name;
  config_text pub_addr;
  config_text sub_addr;
  zsock_t *pub_socket = nullptr;  // set by the engine
  zsock_t *sub_socket = nullptr;
  std::vector<forwarding_rule_t> forwarding_rules;
};

struct router_t {
  config_text name;
  // Held through pointers: rule destinations and the event loop refer to ports.
  std::vector<std::unique_ptr<router_port_t>> ports;
};

// Turns on the loader's trace (--debug).
extern bool debug_flag;
void debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Loads and checks the file at `path`. Every failure has printed its message
// on standard output; the result is then null.
std::unique_ptr<router_t> router_load(const char *path);
// The same load from bytes in memory; `path` only names them in messages.
std::unique_ptr<router_t> router_load_buffer(const void *data, size_t size, const char *path);

int resolve_dst_ports(router_t *router);

// The configuration as --print shows it, on standard output.
void router_print(const router_t *router);
