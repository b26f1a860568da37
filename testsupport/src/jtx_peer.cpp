/*
 * Plays one end of a JTX exchange over a ZeroMQ PUB and SUB socket pair. Received messages pile up
 * in messages_ as raw bytes, and a query for frames first polls, then parses the whole pile again.
 * The waiting methods therefore judge everything that arrived since the last take() or clear().
 */
#include "tsupport/jtx_peer.h"

#include <czmq.h>

#include <stdexcept>

namespace tsupport {

JtxPeer::JtxPeer(const std::string &pub_endpoint, const std::string &sub_endpoint) {
  // Turns off CZMQ's own SIGINT and SIGTERM handling for the whole process.
  zsys_handler_set(nullptr);
  pub_ = zsock_new_pub(pub_endpoint.c_str());
  sub_ = zsock_new_sub(sub_endpoint.c_str(), "");
  if (pub_ == nullptr || sub_ == nullptr) {
    throw std::runtime_error("JtxPeer: cannot open " + pub_endpoint + " / " + sub_endpoint);
  }
  zsock_set_sndhwm(pub_, 100000);
  zsock_set_rcvhwm(sub_, 100000);
}

JtxPeer::~JtxPeer() {
  zsock_t *p = static_cast<zsock_t *>(pub_), *s = static_cast<zsock_t *>(sub_);
  zsock_destroy(&p);
  zsock_destroy(&s);
}

void JtxPeer::send(uint16_t type, uint16_t sender, const Bytes &payload) {
  send_raw({jtx_frame_bytes(type, sender, payload)});
}

void JtxPeer::send_raw(const std::vector<Bytes> &frames) {
  zmsg_t *m = zmsg_new();
  for (const auto &f : frames) zmsg_addmem(m, f.data(), f.size());
  zmsg_send(&m, pub_);
}

// Keeps collecting for the full wait even after a message came; a wait of 0 takes only what is
// already queued.
void JtxPeer::poll(milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    zsock_t *s = static_cast<zsock_t *>(sub_);
    int left = int(std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count());
    zpoller_t *poller = zpoller_new(s, nullptr);
    void *ready = zpoller_wait(poller, left > 0 ? left : 0);
    zpoller_destroy(&poller);
    if (ready == nullptr) return;
    // One wake-up may stand for several messages, so the queue is emptied before waiting again.
    while (zsock_events(s) & ZMQ_POLLIN) {
      zmsg_t *m = zmsg_recv(s);
      if (m == nullptr) return;
      Bytes all;
      for (zframe_t *f = zmsg_first(m); f != nullptr; f = zmsg_next(m)) {
        all.insert(all.end(), zframe_data(f), zframe_data(f) + zframe_size(f));
      }
      messages_.push_back(std::move(all));
      zmsg_destroy(&m);
    }
    if (std::chrono::steady_clock::now() >= end) return;
  }
}

const std::vector<Bytes> &JtxPeer::messages(milliseconds wait) {
  poll(wait);
  return messages_;
}

std::vector<JtxFrame> JtxPeer::frames(milliseconds wait) {
  poll(wait);
  std::vector<JtxFrame> out;
  // Each message gets a fresh parser, so a frame split over two messages is not joined.
  for (const auto &m : messages_) {
    auto f = jtx_parse_all(m);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::vector<JtxFrame> JtxPeer::frames_of(uint16_t type, milliseconds wait) {
  std::vector<JtxFrame> out;
  for (auto &f : frames(wait)) {
    if (f.type == type) out.push_back(std::move(f));
  }
  return out;
}

bool JtxPeer::wait_for(const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                       milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pred(frames(milliseconds(20)))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

bool JtxPeer::send_until(uint16_t type, uint16_t sender, const Bytes &payload,
                         const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                         milliseconds timeout, milliseconds every) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Sent again each round, because a PUB socket drops messages while no subscriber is connected.
    send(type, sender, payload);
    if (wait_for(pred, every)) return true;
  }
  return false;
}

std::vector<JtxFrame> JtxPeer::take(milliseconds wait) {
  auto out = frames(wait);
  messages_.clear();
  return out;
}

void JtxPeer::clear() {
  // Polling first means messages already queued are dropped too, instead of turning up in the next
  // query.
  poll(milliseconds(0));
  messages_.clear();
}

}  // namespace tsupport
