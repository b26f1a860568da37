#include "router_engine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int router_sockets_create(router_t *router) {
  for (auto &port : router->ports) {
    port->pub_socket = zsock_new_pub(port->pub_addr.c_str());
    if (port->pub_socket == nullptr) {
      std::puts("zsock_new_pub() error");
      return -1;
    }
    port->sub_socket = zsock_new_sub(port->sub_addr.c_str(), "");
    if (port->sub_socket == nullptr) {
      std::puts("zsock_new_sub() error");
      return -1;
    }
  }
  return 0;
}

int router_readers_add(zloop_t *loop, router_t *router, zloop_reader_fn *handler) {
  for (auto &port : router->ports) {
    if (zloop_reader(loop, port->sub_socket, handler, port.get()) != 0) {
      std::puts("zloop_reader() error");
      return -1;
    }
  }
  return 0;
}

void filter_apply(const forwarding_rule_t *rule, const prefix_filter_t *filter, zmsg_t *msg) {
  if (filter->action != FILTER_ACTION_ACCEPT) return;
  zmsg_t *copy = zmsg_dup(msg);
  if (copy == nullptr) {
    std::puts("zmsg_dup() error");
    return;
  }
  int rc;
  do {
    rc = zmsg_send(&copy, rule->destination->pub_socket);
  } while (rc != 0 && errno == EINTR && copy != nullptr);
  if (rc != 0) {
    std::puts("zmsg_send() error");
    zmsg_destroy(&copy);
  }
}

void forwarding_rule_apply(const forwarding_rule_t *rule, const uint8_t *data, size_t size,
                           zmsg_t *msg) {
  for (const auto &filter : rule->filters) {
    bool matches = filter.prefix_len == 0 ||
                   (data != nullptr && size >= filter.prefix_len &&
                    std::memcmp(data, filter.prefix.data(), filter.prefix_len) == 0);
    if (matches) {
      filter_apply(rule, &filter, msg);
      return;
    }
  }
}

int port_readable(zloop_t *, zsock_t *, void *arg) {
  auto *port = static_cast<router_port_t *>(arg);
  zmsg_t *msg;
  do {
    msg = zmsg_recv(port->sub_socket);
  } while (msg == nullptr && errno == EINTR);
  if (msg == nullptr) {
    std::puts("zmsg_recv() error");
    return 0;
  }
  const uint8_t *data = nullptr;
  size_t size = 0;
  if (zframe_t *first = zmsg_first(msg); first != nullptr) {
    data = zframe_data(first);
    size = zframe_size(first);
  }
  for (const auto &rule : port->forwarding_rules) forwarding_rule_apply(&rule, data, size, msg);
  zmsg_destroy(&msg);
  return 0;
}
