#include "router_engine.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Descriptors libzmq takes while it makes a socket: its mailbox; for each
// endpoint it binds, the listening socket and, while it resolves the address,
// a netlink socket. The first socket also starts the context's reaper and I/O
// thread, a mailbox and an epoll instance each.
constexpr int kSocketDescriptors = 1;
constexpr int kEndpointDescriptors = 2;
constexpr int kContextDescriptors = 4;

// The router polls its sockets with poll(), not select(), so nothing stops it
// from using every descriptor the hard limit allows; CZMQ's own limit of
// 1024 sockets is lifted to libzmq's. Both must happen before the first socket.
void socket_limits_lift() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  zsys_set_max_sockets(0);
}

// True when `need` descriptors can be opened now.
bool descriptors_free(size_t need) {
  std::vector<int> fds;
  while (fds.size() < need) {
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  for (int fd : fds) close(fd);
  return fds.size() == need;
}

// libzmq refuses a socket beyond its socket limit or without descriptors, and
// it aborts where a bind finds none; CZMQ then ends the process by an
// assertion instead of returning null. So each socket, with its endpoints
// (CZMQ takes a comma-separated list), is checked first.
bool socket_can_be_made(size_t made, const char *endpoints) {
  if (made >= zsys_socket_limit()) return false;
  size_t count = 1 + std::count(endpoints, endpoints + std::strlen(endpoints), ',');
  size_t need = kSocketDescriptors + kEndpointDescriptors * count;
  if (made == 0) need += kContextDescriptors;
  return descriptors_free(need);
}

}  // namespace

int router_sockets_create(router_t *router) {
  socket_limits_lift();
  size_t made = 0;
  for (auto &port : router->ports) {
    const char *pub_addr = port->pub_addr.c_str();
    port->pub_socket = socket_can_be_made(made, pub_addr) ? zsock_new_pub(pub_addr) : nullptr;
    if (port->pub_socket == nullptr) {
      std::puts("zsock_new_pub() error");
      return -1;
    }
    made++;
    const char *sub_addr = port->sub_addr.c_str();
    port->sub_socket = socket_can_be_made(made, sub_addr) ? zsock_new_sub(sub_addr, "") : nullptr;
    if (port->sub_socket == nullptr) {
      std::puts("zsock_new_sub() error");
      return -1;
    }
    made++;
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
