// The baseline of the router benchmark: libzmq's own proxy between a bound
// SUB socket (every message) and a bound PUB socket, in a process of its own
// as the router is.
#include <czmq.h>

#include <cstdio>

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s <sub endpoint> <pub endpoint>\n", argv[0]);
    return 1;
  }
  zsys_handler_set(nullptr);
  zsock_t *sub = zsock_new_sub(argv[1], "");
  zsock_t *pub = zsock_new_pub(argv[2]);
  if (sub == nullptr || pub == nullptr) return 1;
  zmq_proxy(zsock_resolve(sub), zsock_resolve(pub), nullptr);
  return 1;
}
