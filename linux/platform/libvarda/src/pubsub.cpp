// JTX over ZeroMQ publish/subscribe.
#include <cstring>
#include <new>
#include <vector>

#include "varda.h"
#include "varda_internal.h"

// The loop's reader holds the address of rx, so a context stays where it was allocated until it is
// destroyed.
struct jtx_zmq_pubsub_ctx {
  jtx_zmq_rx_ctx rx;
  jtx_zmq_tx_ctx tx;
  zloop_t *loop = nullptr;
};

namespace varda {

namespace {

// Target of frame_write: len counts the bytes written so far and is where the next piece goes. The
// memory belongs to the caller of frame() and must hold JTX_MAX_FRAME bytes.
struct FrameBuffer {
  uint8_t *bytes;
  size_t len;
};

uint32_t frame_write(const uint8_t *buf, uint32_t count, void *io) {
  auto *fb = static_cast<FrameBuffer *>(io);
  // jtx_send_message never writes more than one frame's bytes.
  std::memcpy(fb->bytes + fb->len, buf, count);
  fb->len += count;
  return count;
}

struct ByteFeed {
  const uint8_t *bytes;
  size_t len;
  size_t pos;
};

// Hands the parser at most what is left, and 0 at the end. With 3 bytes left a request for 8 gets
// 3, and the next one gets 0, which lets rx_dispatch_bytes notice the end.
uint32_t feed_read(uint8_t *buf, uint32_t count, void *io) {
  auto *f = static_cast<ByteFeed *>(io);
  size_t left = f->len - f->pos;
  uint32_t n = count < left ? count : uint32_t(left);
  // The bytes of an empty message may have no address at all.
  if (n == 0) return 0;
  std::memcpy(buf, f->bytes + f->pos, n);
  f->pos += n;
  return n;
}

int rx_reader(zloop_t *, zsock_t *sock, void *arg) {
  auto *rx = static_cast<jtx_zmq_rx_ctx *>(arg);
  zmsg_t *msg = zmsg_recv(sock);
  if (msg == nullptr) return 0;  // interrupted; the loop decides what follows
  std::vector<uint8_t> bytes;
  // The parts of a multipart message are joined first, so a JTX frame may run across their
  // borders.
  for (zframe_t *f = zmsg_first(msg); f != nullptr; f = zmsg_next(msg)) {
    bytes.insert(bytes.end(), zframe_data(f), zframe_data(f) + zframe_size(f));
  }
  zmsg_destroy(&msg);
  rx_dispatch_bytes(*rx, bytes.data(), bytes.size());
  // A nonzero result would end the loop, so whatever a message contains, the reader carries on.
  return 0;
}

}  // namespace

// Works on a fresh parser state for each call, so sending shares nothing with a receive side. A
// result of 0 means the message was refused.
size_t frame(uint16_t type, uint16_t sender, uint8_t len, const uint8_t *payload, uint8_t *out) {
  FrameBuffer fb{out, 0};
  jtx_state st;
  jtx_state_init(&st);
  jtx_state_set_io_context(&st, &fb);
  if (jtx_send_message(&st, type, sender, len, payload, frame_write) != JTX_OK) return 0;
  return fb.len;
}

int send_bytes(zsock_t *sock, const uint8_t *bytes, size_t n) {
  zframe_t *f = zframe_new(bytes, n);
  if (f == nullptr) return -1;
  // A successful send takes the frame over, so only the failure path has to destroy it.
  if (zframe_send(&f, sock, 0) != 0) {
    zframe_destroy(&f);  // a failed send leaves the frame with the caller
    return -1;
  }
  return 0;
}

void rx_dispatch_bytes(jtx_zmq_rx_ctx &rx, const uint8_t *bytes, size_t n) {
  // Every message stands alone: a frame cut short at its end is dropped
  // rather than completed by the next message's bytes.
  rx.parser.step = JTX_STEP_PREAMBLE;
  ByteFeed feed{bytes, n, 0};
  jtx_state_set_io_context(&rx.parser, &feed);
  while (true) {
    size_t pos = feed.pos;
    jtx_step step = rx.parser.step;
    jtx_process(&rx.parser, feed_read);
    // A step that neither took a byte nor moved on means the bytes are used up.
    if (feed.pos == pos && rx.parser.step == step) break;
  }
  // The feed lives on this function's stack; the parser must not keep its address after the
  // return.
  jtx_state_set_io_context(&rx.parser, nullptr);
}

bool rx_open(jtx_zmq_rx_ctx &rx, const char *sub_endpoint) {
  // Done before the first return, so that rx_close meets an initialised parser even when opening
  // fails.
  jtx_state_init(&rx.parser);
  if (sub_endpoint == nullptr) return false;
  rx.sub = zsock_new_sub(sub_endpoint, "");
  return rx.sub != nullptr;
}

bool tx_open(jtx_zmq_tx_ctx &tx, const char *pub_endpoint) {
  if (pub_endpoint == nullptr) return false;
  tx.pub = zsock_new_pub(pub_endpoint);
  if (tx.pub == nullptr) return false;
  zsock_set_linger(tx.pub, kLingerMs);
  return true;
}

// The callbacks are cleared before the nodes are freed, because the parser refers to those nodes.
void rx_close(jtx_zmq_rx_ctx &rx) {
  if (rx.sub != nullptr) zsock_destroy(&rx.sub);
  jtx_clear_callbacks(&rx.parser);
  rx.nodes.clear();
}

void tx_close(jtx_zmq_tx_ctx &tx) {
  if (tx.pub != nullptr) zsock_destroy(&tx.pub);
}

// The loop keeps the address of rx, which must therefore stay in place for as long as the loop can
// call the reader.
int rx_attach(jtx_zmq_rx_ctx &rx, zloop_t *loop) {
  if (loop == nullptr || rx.sub == nullptr) return -1;
  return zloop_reader(loop, rx.sub, rx_reader, &rx) == 0 ? 0 : -1;
}

}  // namespace varda

extern "C" {

jtx_zmq_pubsub_ctx_t *jtx_zmq_pubsub_create(const char *pub_endpoint, const char *sub_endpoint) {
  auto *ctx = new (std::nothrow) jtx_zmq_pubsub_ctx;
  if (ctx == nullptr) return nullptr;
  // The publishing side opens first and the loop is made last. A failure at any step falls through
  // to the destroy call, which skips sockets and loop that are still null.
  if (varda::tx_open(ctx->tx, pub_endpoint) && varda::rx_open(ctx->rx, sub_endpoint)) {
    ctx->loop = zloop_new();
    if (ctx->loop != nullptr && varda::rx_attach(ctx->rx, ctx->loop) == 0) return ctx;
  }
  jtx_zmq_pubsub_destroy(&ctx);
  return nullptr;
}

void jtx_zmq_pubsub_destroy(jtx_zmq_pubsub_ctx_t **ctx) {
  if (ctx == nullptr || *ctx == nullptr) return;
  // The loop goes first, as its reader still refers to the socket and to rx.
  if ((*ctx)->loop != nullptr) zloop_destroy(&(*ctx)->loop);
  varda::rx_close((*ctx)->rx);
  varda::tx_close((*ctx)->tx);
  delete *ctx;
  *ctx = nullptr;
}

jtx_zmq_rx_ctx_t *jtx_zmq_pubsub_rx_ctx_get(jtx_zmq_pubsub_ctx_t *ctx) {
  // Points into the context, so it ends with the context and is not the caller's to free.
  return ctx != nullptr ? &ctx->rx : nullptr;
}

jtx_zmq_tx_ctx_t *jtx_zmq_pubsub_tx_ctx_get(jtx_zmq_pubsub_ctx_t *ctx) {
  return ctx != nullptr ? &ctx->tx : nullptr;
}

zloop_t *jtx_zmq_pubsub_zloop_get(jtx_zmq_pubsub_ctx_t *ctx) {
  return ctx != nullptr ? ctx->loop : nullptr;
}

int jtx_zmq_rx_callback_register(jtx_zmq_rx_ctx_t *rx, uint16_t msg_type, jtx_callback_fn callback,
                                 void *context, jtx_callback_node *node) {
  if (rx == nullptr || callback == nullptr) return -1;
  // A node passed in stays the caller's and must live as long as the registration.
  if (node != nullptr) {
    return jtx_register_callback(&rx->parser, msg_type, callback, context, node) == JTX_OK ? 0 : -1;
  }
  try {
    // A list never moves its elements, so the node addresses given to the parser hold as more are
    // added.
    rx->nodes.emplace_back();
  } catch (const std::bad_alloc &) {
    return -1;
  }
  if (jtx_register_callback(&rx->parser, msg_type, callback, context, &rx->nodes.back()) != JTX_OK) {
    // A refused node is taken out again, so the list keeps only nodes that are in use.
    rx->nodes.pop_back();
    return -1;
  }
  return 0;
}

int jtx_zmq_tx_send(jtx_zmq_tx_ctx_t *tx, uint16_t msg_type, uint8_t payload_len,
                    const uint8_t *payload) {
  if (tx == nullptr || tx->pub == nullptr) return -1;
  uint8_t buf[JTX_MAX_FRAME];
  size_t n = varda::frame(msg_type, VARDA_SENDER_ID, payload_len, payload, buf);
  // Covers messages that cannot be framed, such as a length of 3 with a null payload.
  if (n == 0) return -1;
  return varda::send_bytes(tx->pub, buf, n);
}

}  // extern "C"
