// netusaged: every 30 s, the network usage of the interfaces as one JTX
// network usage message.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "jtx_msgs.h"
#include "service_assert.h"
#include "varda.h"

namespace {

// czmq connects on '>' and binds on '@', so a peer has to bind both ports.
constexpr const char *kPubEndpoint = ">tcp://127.0.0.1:43061";
constexpr const char *kSubEndpoint = ">tcp://127.0.0.1:43060";
constexpr size_t kReportMs = 30000;
constexpr uint8_t kTableEntries = 10;

std::string g_interface;  // kept; the report covers every interface
uint8_t usage_table[kTableEntries * NETWORK_USAGE_ENTRY_LEN];

void print_usage(const char *argv0) {
  std::printf("Usage: %s\n", argv0);
  std::printf("\nMain options\n");
}

bool parse_command_line(int argc, char **argv) {
  static const option long_options[] = {{"interface", required_argument, nullptr, 'i'},
                                        {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
    if (c == 'i') {
      g_interface = optarg;
    } else {
      std::printf("Invalid option\n");
      return false;
    }
  }
  return true;
}

int usage_timer_callback(zloop_t *, int, void *arg) {
  auto *pubsub_ctx = static_cast<jtx_zmq_pubsub_ctx_t *>(arg);
  SERVICE_ASSERT(pubsub_ctx != NULL);
  // The table is static and reused, so clearing it keeps entries of the last report out of this
  // one.
  std::memset(usage_table, 0, sizeof usage_table);
  uint8_t count = 0;
  query_network_usage(usage_table, kTableEntries, &count);
  // Returning 0 keeps the zloop timer running, while -1 would end the loop, so a round with
  // nothing to send just waits for the next one.
  if (count == 0) return 0;
  size_t len = size_t(count) * NETWORK_USAGE_ENTRY_LEN;
  // Checked on the full size_t before the cast to uint8_t: six 40-byte entries give 240 and fit,
  // while seven give 280, which the cast would cut to 24.
  if (len > JTX_MAX_PAYLOAD) {
    varda_log(3, "Network usage structs surpassing JTX frame size");
    return 0;
  }
  jtx_zmq_tx_send(jtx_zmq_pubsub_tx_ctx_get(pubsub_ctx), JTX_MSG_NETWORK_USAGE, uint8_t(len),
                  usage_table);
  return 0;
}

// Hands the context back through the reference, so main() can destroy it after the early returns
// as well.
int run(int argc, char **argv, jtx_zmq_pubsub_ctx_t *&ctx) {
  if (!parse_command_line(argc, argv)) {
    varda_log(3, "invalid arguments");
    print_usage(argv[0]);
    return 1;
  }
  zsys_handler_set(nullptr);
  ctx = jtx_zmq_pubsub_create(kPubEndpoint, kSubEndpoint);
  if (ctx == nullptr) return 1;
  zloop_t *loop = jtx_zmq_pubsub_zloop_get(ctx);
  if (loop == nullptr) return 1;
  // A count of 0 repeats the timer without end, and the first report comes after a full 30 s.
  if (zloop_timer(loop, kReportMs, 0, usage_timer_callback, ctx) == -1) return 1;
  zmq_simple_loop(loop);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  logging_init("netusaged");
  jtx_zmq_pubsub_ctx_t *ctx = nullptr;
  int status = run(argc, argv, ctx);
  jtx_zmq_pubsub_destroy(&ctx);
  logging_deinit();
  return status;
}
