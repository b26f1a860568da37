// The printout of --print: each level indents further than the one above it,
// its indent being built from the parent's.
#include <cstdio>
#include <string>

#include "router_config.h"

namespace {

// An action other than ACCEPT prints as REJECT. The byte count comes from prefix_len, and each
// byte carries its own trailing space, so a filter without a prefix still ends in a space before
// the newline; the tests compare that space too.
void filter_print(const prefix_filter_t &filter, const std::string &indent) {
  std::printf("%s%s ", indent.c_str(), filter.action == FILTER_ACTION_ACCEPT ? "ACCEPT" : "REJECT");
  for (uint32_t i = 0; i < filter.prefix_len; i++) std::printf("0x%02X ", filter.prefix[i]);
  std::printf("\n");
}

void forwarding_rule_print(const forwarding_rule_t &rule, const std::string &indent) {
  const std::string filter_indent = indent + "\t";
  std::printf("%sdst_port: %s\n", indent.c_str(), rule.dst_port.c_str());
  std::printf("%sfilters:\n", indent.c_str());
  for (const auto &filter : rule.filters) filter_print(filter, filter_indent);
}

void port_print(const router_port_t &port, const std::string &indent) {
  // Two tabs, because the rules sit below the forwarding_rules heading, itself one tab inside the
  // port. From router_print a port has one tab, its rules three and their filters four.
  const std::string rule_indent = indent + "\t\t";
  const char *in = indent.c_str();
  std::printf("%s%s\n", in, port.name.c_str());
  std::printf("%s\tpub_addr: %s\n", in, port.pub_addr.c_str());
  std::printf("%s\tsub_addr: %s\n", in, port.sub_addr.c_str());
  std::printf("%s\tforwarding_rules:\n", in);
  for (const auto &rule : port.forwarding_rules) forwarding_rule_print(rule, rule_indent);
}

}  // namespace

void router_print(const router_t *router) {
  // The root's indent is empty; an unnamed router therefore prints as a blank line.
  const std::string indent;
  std::printf("%s%s\n", indent.c_str(), router->name.c_str());
  for (const auto &port : router->ports) port_print(*port, indent + "\t");
}
