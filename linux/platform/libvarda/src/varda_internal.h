// Pieces shared by the library's sources (and its tests); not part of the
// library's interface.
#pragma once

#include <czmq.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "jtx.h"

// Receive side: a SUB socket whose messages run through a JTX parser.
struct jtx_zmq_rx_ctx {
  zsock_t *sub = nullptr;
  jtx_state parser{};
  std::list<jtx_callback_node> nodes;  // the nodes the library keeps for callers
};

// Send side: a PUB socket.
struct jtx_zmq_tx_ctx {
  zsock_t *pub = nullptr;
};

namespace varda {

// Builds one JTX frame into `frame` (JTX_MAX_FRAME bytes); its length.
size_t frame(uint16_t type, uint16_t sender, uint8_t len, const uint8_t *payload,
             uint8_t *frame_out);

// Sends bytes as one ZeroMQ message; 0 or -1.
int send_bytes(zsock_t *sock, const uint8_t *bytes, size_t n);

// Opens both sides; false (and nothing left open) on failure.
bool rx_open(jtx_zmq_rx_ctx &rx, const char *sub_endpoint);
bool tx_open(jtx_zmq_tx_ctx &tx, const char *pub_endpoint);
void rx_close(jtx_zmq_rx_ctx &rx);
void tx_close(jtx_zmq_tx_ctx &tx);
// Adds the receive side's reader to a loop; 0 or -1.
int rx_attach(jtx_zmq_rx_ctx &rx, zloop_t *loop);
// Dispatches every JTX frame in one ZeroMQ message's bytes.
void rx_dispatch_bytes(jtx_zmq_rx_ctx &rx, const uint8_t *bytes, size_t n);

// Publishing sockets keep unsent messages this long at close and exit.
constexpr int kLingerMs = 1000;

// Network usage: the counters seen at the previous query, by interface.
struct NetUsageHistory {
  bool have_previous = false;
  uint64_t previous_ms = 0;
  std::map<std::string, uint64_t> previous_bytes;  // rx + tx
};
// Fills entries from the text of /proc/net/dev as seen at `now_ms`.
void net_usage_from_text(const std::string &text, uint64_t now_ms, NetUsageHistory &history,
                         uint8_t *entries, uint8_t max, uint8_t *count);

}  // namespace varda
