/*
 * Exercises the receive parser on raw bytes, callback registration, the pubsub context against a
 * peer on loopback, and the stop behaviour of zmq_simple_loop. The dispatch and registration tests
 * need no socket: they set up the parser by hand and call rx_dispatch_bytes. The loopback tests
 * run the context's own loop and keep publishing until something arrives, since messages sent
 * before a subscription is in place are lost. Recorder collects what the callbacks get, and each
 * callback's context pairs it with a label.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"
#include "varda.h"
#include "varda_internal.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

struct Got {
  std::string who;
  uint16_t sender;
  Bytes payload;
};

// The callback's context is a pair of recorder and label, which has to outlive the registration.
// The payload is copied, so it can be checked after the dispatch.
struct Recorder {
  std::vector<Got> got;
  static void cb(uint16_t sender, uint8_t len, const uint8_t *p, void *ctx) {
    auto *where = static_cast<std::pair<Recorder *, std::string> *>(ctx);
    where->first->got.push_back({where->second, sender, Bytes(p, p + len)});
  }
};

Bytes concat(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// How the receive side cuts one ZeroMQ message's bytes into payloads.
TEST(RxDispatch, EachMessageStandsAlone) {
  // The sender ids 7 and 8 tell the two frames apart in the results.
  Bytes a = jtx_frame_bytes(0x0042, 7, {1, 2, 3});
  Bytes b = jtx_frame_bytes(0x0042, 8, {});
  Bytes bad = a;
  // Flipping the bits of the last byte spoils the CRC while the length stays right.
  bad.back() ^= 0xFF;
  Bytes cut(a.begin(), a.end() - 1);
  struct Case {
    const char *name;
    Bytes bytes;
    std::vector<uint16_t> senders;
  } cases[] = {
      {"one frame", a, {7}},
      {"two frames in one message", concat({a, b}), {7, 8}},
      {"empty payload", b, {8}},
      {"noise before the frame", concat({{0x00, 0x13, 0xAA}, a}), {7}},
      {"bad CRC dropped, next frame kept", concat({bad, b}), {8}},
      {"frame cut short", cut, {}},
      {"empty message", {}, {}},
  };
  for (const auto &c : cases) {
    // The socket stays null, as dispatching only needs the parser that rx_open would otherwise
    // initialise.
    jtx_zmq_rx_ctx rx;
    jtx_state_init(&rx.parser);
    Recorder r;
    std::pair<Recorder *, std::string> where{&r, "x"};
    ASSERT_EQ(jtx_zmq_rx_callback_register(&rx, 0x0042, Recorder::cb, &where, nullptr), 0);
    varda::rx_dispatch_bytes(rx, c.bytes.data(), c.bytes.size());
    std::vector<uint16_t> senders;
    for (const auto &g : r.got) senders.push_back(g.sender);
    EXPECT_EQ(senders, c.senders) << c.name;
    // A frame cut short at the end of one message is not completed by the next.
    r.got.clear();
    // Exactly the byte missing from the cut frame: if the parser kept its step between messages,
    // the "frame cut short" case would deliver a frame here.
    Bytes rest(a.end() - 1, a.end());
    varda::rx_dispatch_bytes(rx, rest.data(), rest.size());
    EXPECT_TRUE(r.got.empty()) << c.name;
  }
}

TEST(RxRegister, ManyTypesAndCallbacksOneSide) {
  jtx_zmq_rx_ctx rx;
  jtx_state_init(&rx.parser);
  Recorder r;
  // Two contexts for one callback make two distinct registrations, so both may follow type 0x004A.
  std::pair<Recorder *, std::string> one{&r, "one"}, two{&r, "two"};
  EXPECT_EQ(jtx_zmq_rx_callback_register(&rx, 0x004A, Recorder::cb, &one, nullptr), 0);
  EXPECT_EQ(jtx_zmq_rx_callback_register(&rx, 0x004A, Recorder::cb, &two, nullptr), 0);
  EXPECT_EQ(jtx_zmq_rx_callback_register(&rx, 0x020B, Recorder::cb, &one, nullptr), 0);
  // The same type, callback and context twice is refused.
  EXPECT_EQ(jtx_zmq_rx_callback_register(&rx, 0x020B, Recorder::cb, &one, nullptr), -1);
  EXPECT_EQ(jtx_zmq_rx_callback_register(&rx, 0x020B, nullptr, &one, nullptr), -1);
  EXPECT_EQ(jtx_zmq_rx_callback_register(nullptr, 0x020B, Recorder::cb, &one, nullptr), -1);
  // A node of the caller's own, which must stay alive while messages are dispatched.
  jtx_callback_node mine;
  EXPECT_EQ(jtx_zmq_rx_callback_register(&rx, 0x0075, Recorder::cb, &two, &mine), 0);

  // The last frame's type has no callback, so it must leave no trace in the record.
  Bytes msg = concat({jtx_frame_bytes(0x004A, 1, {9}), jtx_frame_bytes(0x020B, 2, {}),
                      jtx_frame_bytes(0x0075, 3, {}), jtx_frame_bytes(0x0041, 4, {})});
  varda::rx_dispatch_bytes(rx, msg.data(), msg.size());
  std::vector<std::string> order;
  for (const auto &g : r.got) order.push_back(g.who + ":" + std::to_string(g.sender));
  // Frames are delivered in byte order, and callbacks of one type in the order they were
  // registered.
  EXPECT_EQ(order, (std::vector<std::string>{"one:1", "two:1", "one:2", "two:3"}));
  EXPECT_EQ(r.got[0].payload, Bytes{9});
}

// A context joined to a fake peer on loopback, its receive side recording
// type 0x020B.
struct Loopback {
  // The peer binds both ports (@) and the context connects to them (>), each side's publisher to
  // the other's subscriber. Members are initialised in the order written, so where and ctx are
  // ready when ok registers the callback.
  JtxPeer peer{"@tcp://127.0.0.1:43030", "@tcp://127.0.0.1:43031"};
  jtx_zmq_pubsub_ctx_t *ctx =
      jtx_zmq_pubsub_create(">tcp://127.0.0.1:43031", ">tcp://127.0.0.1:43030");
  Recorder r;
  std::pair<Recorder *, std::string> where{&r, "rx"};
  bool ok = ctx != nullptr && jtx_zmq_rx_callback_register(jtx_zmq_pubsub_rx_ctx_get(ctx), 0x020B,
                                                           Recorder::cb, &where, nullptr) == 0;
  // Runs before the members are destroyed, so the context is closed while the recorder its
  // callback uses still exists.
  ~Loopback() { jtx_zmq_pubsub_destroy(&ctx); }
};

// The whole path over loopback: a peer publishes, the context's loop
// delivers; the context publishes, the peer receives.
TEST(PubSub, RoundTripOverLoopback) {
  Loopback l;
  ASSERT_TRUE(l.ok);
  // The longest payload a uint8_t length can state, with a different value in each byte.
  Bytes big(255);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i);
  jtx_zmq_tx_ctx_t *tx = jtx_zmq_pubsub_tx_ctx_get(l.ctx);
  bool ok = run_loop_until(
      jtx_zmq_pubsub_zloop_get(l.ctx),
      [&] {
        // Everything is sent anew on each round, as early messages are lost until the
        // subscriptions are in place. The peer stops once its frame has come through.
        if (l.r.got.empty()) l.peer.send(0x020B, 0, Bytes(20, 0x55));
        jtx_zmq_tx_send(tx, 0x00A3, uint8_t(big.size()), big.data());
        jtx_zmq_tx_send(tx, 0x00AB, 0, nullptr);
        return !l.r.got.empty() && l.peer.frames_of(0x00A3).size() > 0 &&
               l.peer.frames_of(0x00AB).size() > 0;
      },
      milliseconds(5000), milliseconds(20));
  ASSERT_TRUE(ok);
  EXPECT_EQ(l.r.got[0].sender, 0);
  EXPECT_EQ(l.r.got[0].payload, Bytes(20, 0x55));
  // One JTX frame per ZeroMQ message, from the library's sender id.
  for (const auto &m : l.peer.messages()) EXPECT_EQ(jtx_parse_all(m).size(), 1u);
  auto f = l.peer.frames_of(0x00A3)[0];
  EXPECT_EQ(f.sender, VARDA_SENDER_ID);
  EXPECT_EQ(f.payload, big);
  EXPECT_TRUE(l.peer.frames_of(0x00AB)[0].payload.empty());

  // A length without payload bytes fails at framing, before the socket is touched.
  EXPECT_EQ(jtx_zmq_tx_send(tx, 0x00AB, 3, nullptr), -1);
  EXPECT_EQ(jtx_zmq_tx_send(nullptr, 0x00AB, 0, nullptr), -1);
  jtx_zmq_pubsub_destroy(&l.ctx);
  EXPECT_EQ(l.ctx, nullptr);
  // The pointer is null by now, so this call does nothing, and neither does the one in the
  // destructor of Loopback.
  jtx_zmq_pubsub_destroy(&l.ctx);
  jtx_zmq_pubsub_destroy(nullptr);
}

// Messages without a byte (one empty frame, two empty frames) pass the
// receive path without effect, and the frame that follows them is delivered.
TEST(PubSub, EmptyMessagesOverLoopback) {
  Loopback l;
  ASSERT_TRUE(l.ok);
  // Until the subscription has reached the peer its messages are lost; once
  // one frame arrives, the empty messages sent before it have arrived too.
  bool ok = run_loop_until(
      jtx_zmq_pubsub_zloop_get(l.ctx),
      [&] {
        // Checked first, so that each round sends the empty messages ahead of a proper frame.
        if (!l.r.got.empty()) return true;
        l.peer.send_raw({Bytes{}});
        l.peer.send_raw({Bytes{}, Bytes{}});
        l.peer.send(0x020B, 5, {1, 2});
        return false;
      },
      milliseconds(5000), milliseconds(20));
  ASSERT_TRUE(ok);
  // Several rounds may have got through; an empty message taken for a frame would stand out among
  // the identical entries.
  for (const auto &g : l.r.got) {
    EXPECT_EQ(g.sender, 5);
    EXPECT_EQ(g.payload, (Bytes{1, 2}));
  }
}

TEST(PubSub, NullHandlesAndBadEndpoints) {
  EXPECT_EQ(jtx_zmq_pubsub_rx_ctx_get(nullptr), nullptr);
  EXPECT_EQ(jtx_zmq_pubsub_tx_ctx_get(nullptr), nullptr);
  EXPECT_EQ(jtx_zmq_pubsub_zloop_get(nullptr), nullptr);
  // The publishing side fails here. In the next case it opens and the receive side fails, so a
  // half-built context has to be taken down.
  EXPECT_EQ(jtx_zmq_pubsub_create("not an endpoint", ">tcp://127.0.0.1:43030"), nullptr);
  EXPECT_EQ(jtx_zmq_pubsub_create(">tcp://127.0.0.1:43031", nullptr), nullptr);
  EXPECT_EQ(zmq_simple_loop(nullptr), -1);
}

TEST(SimpleLoop, HandlerFailureEndsItWithMinusOne) {
  zloop_t *loop = zloop_new();
  // Fires once after 5 ms, and its -1 ends the loop. No signal came, so the failure is passed on
  // instead of being turned into 0.
  zloop_timer(loop, 5, 1, [](zloop_t *, int, void *) { return -1; }, nullptr);
  EXPECT_EQ(zmq_simple_loop(loop), -1);
  zloop_destroy(&loop);
}

TEST(SimpleLoop, EndsOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    Process p({built("linux/platform/libvarda/varda_probe"), "loop"});
    // The signal is held back until the probe reports that it runs; sent too early, it could kill
    // the process by its default action.
    ASSERT_TRUE(p.wait_output("running\n")) << p.err();
    p.signal(sig);
    EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0) << sig;
    // The printed line shows that the loop really returned and the probe went on after it.
    EXPECT_NE(p.out().find("loop returned 0"), std::string::npos) << p.out();
  }
}

}  // namespace
