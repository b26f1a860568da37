// YAML loader of the router configuration. The grammar lives in eight
// constant event tables; process_events walks one table over libyaml's event
// stream and hands matching events to the steps, which build the records and
// run nested tables for nested values.
#include <strings.h>
#include <yaml.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "router_config.h"

// One definition shared by each object that has no text yet, so c_str() returns a valid string
// without allocating and its callers need no null check.
const char config_text::empty_[] = "";

// Builds the whole copy before touching text_, so when new throws std::bad_alloc the previous text
// stays in place. The extra byte holds the terminator that c_str() readers rely on, since length
// doesn't count it.
void config_text::assign(const char *text, size_t length) {
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  text_ = std::move(copy);
}

bool debug_flag = false;

void debug_printf(const char *format, ...) {
  if (!debug_flag) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

namespace {

using step_fn = int (*)(yaml_event_t *event, yaml_parser_t *parser, router_t *router);

// One row of a grammar table. The rows give the order in which events may come; neighbouring rows
// marked repeat form a group whose members may come in any order or be absent.
struct event_entry_t {
  int32_t type;     // libyaml event type; 0 ends the table
  const char *key;  // for scalar entries: the key, compared ignoring case
  // Null accepts the event with no further action. A step must consume exactly the events of its
  // value, because the calling table goes on with whatever the parser delivers next; a nonzero
  // return ends the load.
  step_fn on_match;
  bool repeat;      // may match any number of times and stays current
};

// Declared ahead because the tables name the steps and the steps in turn name the tables.
int process_router_name(yaml_event_t *, yaml_parser_t *, router_t *);
int process_ports(yaml_event_t *, yaml_parser_t *, router_t *);
int process_port(yaml_event_t *, yaml_parser_t *, router_t *);
int process_port_name(yaml_event_t *, yaml_parser_t *, router_t *);
int process_pub_addr(yaml_event_t *, yaml_parser_t *, router_t *);
int process_sub_addr(yaml_event_t *, yaml_parser_t *, router_t *);
int process_forwarding_rules(yaml_event_t *, yaml_parser_t *, router_t *);
int process_forwarding_rule(yaml_event_t *, yaml_parser_t *, router_t *);
int process_dst_port(yaml_event_t *, yaml_parser_t *, router_t *);
int process_filters(yaml_event_t *, yaml_parser_t *, router_t *);
int process_filter(yaml_event_t *, yaml_parser_t *, router_t *);
int process_action(yaml_event_t *, yaml_parser_t *, router_t *);
int process_prefix(yaml_event_t *, yaml_parser_t *, router_t *);
int process_prefix_element(yaml_event_t *, yaml_parser_t *, router_t *);

// Accepts one document whose root is a mapping. After the document end only the stream end fits,
// so a second document fails the load.
const event_entry_t router_events[] = {
    {YAML_STREAM_START_EVENT, nullptr, nullptr, false},
    {YAML_DOCUMENT_START_EVENT, nullptr, nullptr, false},
    {YAML_MAPPING_START_EVENT, nullptr, nullptr, false},
    {YAML_SCALAR_EVENT, "name", process_router_name, true},
    {YAML_SCALAR_EVENT, "ports", process_ports, true},
    {YAML_MAPPING_END_EVENT, nullptr, nullptr, false},
    {YAML_DOCUMENT_END_EVENT, nullptr, nullptr, false},
    {YAML_STREAM_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

// An empty list is accepted: the sequence end is reached by passing over the repeating row. A
// plain scalar in place of the list fails at the first row.
const event_entry_t ports_events[] = {
    {YAML_SEQUENCE_START_EVENT, nullptr, nullptr, false},
    {YAML_MAPPING_START_EVENT, nullptr, process_port, true},
    {YAML_SEQUENCE_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

// Has no mapping start row, because ports_events has already consumed that event when process_port
// runs this table. The mapping end here closes the port and hands control back to ports_events.
const event_entry_t port_events[] = {
    {YAML_SCALAR_EVENT, "name", process_port_name, true},
    {YAML_SCALAR_EVENT, "pub_addr", process_pub_addr, true},
    {YAML_SCALAR_EVENT, "sub_addr", process_sub_addr, true},
    {YAML_SCALAR_EVENT, "forwarding_rules", process_forwarding_rules, true},
    {YAML_MAPPING_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

const event_entry_t forwarding_rules_events[] = {
    {YAML_SEQUENCE_START_EVENT, nullptr, nullptr, false},
    {YAML_MAPPING_START_EVENT, nullptr, process_forwarding_rule, true},
    {YAML_SEQUENCE_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

const event_entry_t forwarding_rule_events[] = {
    {YAML_SCALAR_EVENT, "dst_port", process_dst_port, true},
    {YAML_SCALAR_EVENT, "filters", process_filters, true},
    {YAML_MAPPING_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

const event_entry_t filters_events[] = {
    {YAML_SEQUENCE_START_EVENT, nullptr, nullptr, false},
    {YAML_MAPPING_START_EVENT, nullptr, process_filter, true},
    {YAML_SEQUENCE_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

const event_entry_t filter_events[] = {
    {YAML_SCALAR_EVENT, "action", process_action, true},
    {YAML_SCALAR_EVENT, "prefix", process_prefix, true},
    {YAML_MAPPING_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

// The null key lets any scalar through as an element; a nested list, a mapping or an alias matches
// no row and fails the load.
const event_entry_t prefix_events[] = {
    {YAML_SEQUENCE_START_EVENT, nullptr, nullptr, false},
    {YAML_SCALAR_EVENT, nullptr, process_prefix_element, true},
    {YAML_SEQUENCE_END_EVENT, nullptr, nullptr, false},
    {0, nullptr, nullptr, false},
};

const char *scalar_text(const yaml_event_t *event) {
  return reinterpret_cast<const char *>(event->data.scalar.value);
}

// The key is looked at only for scalar rows that have one; for the rest the event type alone
// decides.
bool event_matches(const yaml_event_t *event, const event_entry_t *entry) {
  if (int32_t(event->type) != entry->type) return false;
  if (entry->type != YAML_SCALAR_EVENT || entry->key == nullptr) return true;
  return strcasecmp(scalar_text(event), entry->key) == 0;
}

// Walks one table until its end row becomes current, reading one event per round. Nested values
// recurse through on_match on the same parser, so the stream position is shared between levels.
// Example for port_events: the key sub_addr passes over name and pub_addr, matches the third row
// and leaves the cursor on name, so a later name still matches. The mapping end passes over all
// four keys and moves the cursor to the end row.
int process_events(yaml_parser_t *parser, const event_entry_t *table, router_t *router) {
  const event_entry_t *cursor = table;
  while (cursor->type != 0) {
    yaml_event_t event;
    if (!yaml_parser_parse(parser, &event)) {
      std::printf("YAML parser error: %d\n", int(parser->error));
      return -1;
    }
    const event_entry_t *match = cursor;
    // The end row is tested first because its type 0 equals libyaml's YAML_NO_EVENT, which
    // event_matches would otherwise take for a match. A row without repeat is mandatory and can't
    // be passed over, so an unknown key stops at the mapping end row and is refused.
    while (match->type == 0 || !event_matches(&event, match)) {
      // The end entry never matches, so no scan runs past a table.
      if (match->type == 0 || !match->repeat) {
        std::printf("unexpected event: %d\n", int(event.type));
        yaml_event_delete(&event);
        return -1;
      }
      ++match;
    }
    debug_printf("process event: %d\n", int(event.type));
    if (event.type == YAML_SCALAR_EVENT) debug_printf("value: %s\n", scalar_text(&event));
    if (match->on_match != nullptr) {
      int rc;
      // Steps grow vectors and allocate records. Turning the exception into an error return lets
      // this level delete its event and lets load release the parser and the file.
      try {
        rc = match->on_match(&event, parser, router);
      } catch (const std::bad_alloc &) {
        rc = -1;
      }
      if (rc != 0) {
        yaml_event_delete(&event);
        return -1;
      }
    }
    // A repeating match leaves the cursor where it was, at the start of its group, not at the
    // matched row.
    if (!match->repeat) cursor = match + 1;
    yaml_event_delete(&event);
  }
  return 0;
}

// Consumes the event after a key, which must be a scalar; a list, mapping or alias gives -1. On
// failure the result keeps its old text, and a repeated key replaces the earlier value.
int read_scalar(yaml_parser_t *parser, config_text *result) {
  yaml_event_t event;
  if (!yaml_parser_parse(parser, &event)) {
    std::printf("YAML parser error: %d\n", int(parser->error));
    return -1;
  }
  int rc = -1;
  if (event.type == YAML_SCALAR_EVENT) {
    try {
      result->assign(scalar_text(&event), event.data.scalar.length);
      rc = 0;
    } catch (const std::bad_alloc &) {
    }
  }
  yaml_event_delete(&event);
  return rc;
}

// The record being filled is the last one in its container, because a step appends it before
// walking its nested table and that table ends before the next is appended.
router_port_t *last_port(router_t *router) {
  return router->ports.empty() ? nullptr : router->ports.back().get();
}

// Points into a vector, so the result holds only until the next rule is appended; steps look it up
// afresh instead of keeping it.
forwarding_rule_t *last_forwarding_rule(router_t *router) {
  router_port_t *port = last_port(router);
  if (port == nullptr || port->forwarding_rules.empty()) return nullptr;
  return &port->forwarding_rules.back();
}

prefix_filter_t *last_filter(router_t *router) {
  forwarding_rule_t *rule = last_forwarding_rule(router);
  if (rule == nullptr || rule->filters.empty()) return nullptr;
  return &rule->filters.back();
}

// The pointer to member selects which text of the current port receives the scalar, so the three
// port keys share one path.
int read_port_field(yaml_parser_t *parser, router_t *router, config_text router_port_t::*field) {
  router_port_t *port = last_port(router);
  if (port == nullptr) return -1;
  return read_scalar(parser, &(port->*field));
}

// Starts the outermost table. No table row refers to it; load calls it directly with a null event.
int process_router(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_router\n");
  return process_events(parser, router_events, router);
}

int process_router_name(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_router_name\n");
  return read_scalar(parser, &router->name);
}

int process_ports(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_ports\n");
  return process_events(parser, ports_events, router);
}

// Appends the port before reading its fields, since the nested steps find it through last_port. If
// a field then fails, load discards the whole router, including this partly filled port.
int process_port(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_port\n");
  router->ports.push_back(std::make_unique<router_port_t>());
  return process_events(parser, port_events, router);
}

int process_port_name(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_port_name\n");
  return read_port_field(parser, router, &router_port_t::name);
}

int process_pub_addr(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_pub_addr\n");
  return read_port_field(parser, router, &router_port_t::pub_addr);
}

int process_sub_addr(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_sub_addr\n");
  return read_port_field(parser, router, &router_port_t::sub_addr);
}

// Rules are appended to the current port, so a second forwarding_rules key in the same port adds
// to the first list.
int process_forwarding_rules(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_forwarding_rules\n");
  return process_events(parser, forwarding_rules_events, router);
}

int process_forwarding_rule(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_forwarding_rule\n");
  router_port_t *port = last_port(router);
  if (port == nullptr) return -1;
  port->forwarding_rules.emplace_back();
  return process_events(parser, forwarding_rule_events, router);
}

int process_dst_port(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_dst_port\n");
  forwarding_rule_t *rule = last_forwarding_rule(router);
  if (rule == nullptr) return -1;
  return read_scalar(parser, &rule->dst_port);
}

int process_filters(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_filters\n");
  return process_events(parser, filters_events, router);
}

// The new filter starts with its defaults, so one without an action key stays
// FILTER_ACTION_REJECT, and one without a prefix key has an empty prefix.
int process_filter(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_filter\n");
  forwarding_rule_t *rule = last_forwarding_rule(router);
  if (rule == nullptr) return -1;
  rule->filters.emplace_back();
  return process_events(parser, filter_events, router);
}

// Reads into a local text because the filter stores only the enum value. Case is ignored, so
// reject and REJECT are equal; any other word, such as DROP, fails the load.
int process_action(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_action\n");
  prefix_filter_t *filter = last_filter(router);
  if (filter == nullptr) return -1;
  config_text text;
  if (read_scalar(parser, &text) != 0) return -1;
  if (strcasecmp(text.c_str(), "ACCEPT") == 0) {
    filter->action = FILTER_ACTION_ACCEPT;
  } else if (strcasecmp(text.c_str(), "REJECT") == 0) {
    filter->action = FILTER_ACTION_REJECT;
  } else {
    return -1;
  }
  return 0;
}

int process_prefix(yaml_event_t *, yaml_parser_t *parser, router_t *router) {
  debug_printf("process_prefix\n");
  return process_events(parser, prefix_events, router);
}

// Unlike the key steps, takes its value from the matched event itself and reads nothing more from
// the parser; process_events deletes that event afterwards.
int process_prefix_element(yaml_event_t *event, yaml_parser_t *, router_t *router) {
  debug_printf("process_prefix_element\n");
  prefix_filter_t *filter = last_filter(router);
  if (filter == nullptr) return -1;
  // Base 16 accepts the digits with or without the 0x prefix: 55 and 0x55 both store 85. Only the
  // low eight bits are kept, so 1FF stores 0xFF.
  unsigned long value = std::strtoul(scalar_text(event), nullptr, 16);
  filter->prefix.push_back(uint8_t(value & 0xFF));
  // Counted after push_back, so an exception there leaves prefix_len equal to prefix.size().
  filter->prefix_len++;
  return 0;
}

// Loading, whatever the input: `open` gives the stream the parser reads.
std::unique_ptr<router_t> load(const char *path, const std::function<FILE *()> &open) {
  // Once initialized, the parser is deleted on every path below, which is why the failures fall
  // through to the common cleanup instead of returning early.
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    std::puts("failed to initialize YAML parser");
    return nullptr;
  }
  std::unique_ptr<router_t> router;
  FILE *file = open();
  if (file == nullptr) {
    std::printf("failed to open %s\n", path);
  } else {
    // The nothrow form gives null on exhaustion, so the failure gets its own message and still
    // reaches the cleanup.
    router.reset(new (std::nothrow) router_t);
    if (router == nullptr) {
      std::puts("error allocating router");
    } else {
      yaml_parser_set_input_file(&parser, file);
      if (process_router(nullptr, &parser, router.get()) != 0) {
        std::printf("error loading %s\n", path);
        // Drops the partly built configuration, so callers see either a complete router or null.
        router.reset();
      } else if (resolve_dst_ports(router.get()) != 0) {
        router.reset();
      }
    }
  }
  // The parser goes first because it still refers to the stream; libyaml doesn't close that
  // stream, so load does.
  yaml_parser_delete(&parser);
  if (file != nullptr) std::fclose(file);
  return router;
}

}  // namespace

// Runs after the whole file is parsed, so a rule may name a port that appears further down, or its
// own port. With ports A and B, dst_port b resolves to B. Among ports whose names differ only in
// case, the first in file order wins.
int resolve_dst_ports(router_t *router) {
  for (auto &port : router->ports) {
    for (auto &rule : port->forwarding_rules) {
      // Cleared first so that null after the search means no port matched, even if the rule had a
      // destination before.
      rule.destination = nullptr;
      for (auto &candidate : router->ports) {
        if (strcasecmp(candidate->name.c_str(), rule.dst_port.c_str()) == 0) {
          // Stays valid while the router lives and keeps this port, since the vector moves only
          // the owning pointers when it grows.
          rule.destination = candidate.get();
          break;
        }
      }
      if (rule.destination == nullptr) {
        std::printf("invalid dst_port: %s\n", rule.dst_port.c_str());
        return -1;
      }
    }
  }
  return 0;
}

// Opening is deferred to load, which reports a null stream under this path.
std::unique_ptr<router_t> router_load(const char *path) {
  return load(path, [path] { return std::fopen(path, "r"); });
}

// The records hold copies of the text and load closes the stream before returning, so the caller
// may release data afterwards. Empty input yields no document start, so the result is null.
std::unique_ptr<router_t> router_load_buffer(const void *data, size_t size, const char *path) {
  // fmemopen only reads through the buffer in mode "r"; a size of 0 needs a
  // valid pointer all the same.
  static char none;
  void *buffer = size == 0 ? &none : const_cast<void *>(data);
  return load(path, [buffer, size] { return fmemopen(buffer, size, "r"); });
}
