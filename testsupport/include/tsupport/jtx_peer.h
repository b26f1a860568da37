// A fake JTX peer on ZeroMQ.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tsupport/base.h"
#include "tsupport/jtx_frames.h"

namespace tsupport {

// A fake JTX peer: a PUB socket and a SUB socket (empty subscription) on the
// endpoints given in CZMQ notation ("@tcp://127.0.0.1:43030" binds,
// ">tcp://..." connects). Each JTX message travels as one ZeroMQ frame.
class JtxPeer {
 public:
  JtxPeer(const std::string &pub_endpoint, const std::string &sub_endpoint);
  ~JtxPeer();
  JtxPeer(const JtxPeer &) = delete;
  JtxPeer &operator=(const JtxPeer &) = delete;

  void send(uint16_t type, uint16_t sender, const Bytes &payload);
  void send_raw(const std::vector<Bytes> &frames);  // one ZeroMQ message, these frames
  // Messages received so far (each ZeroMQ message's frames concatenated).
  const std::vector<Bytes> &messages(milliseconds wait = milliseconds(0));
  std::vector<JtxFrame> frames(milliseconds wait = milliseconds(0));
  std::vector<JtxFrame> frames_of(uint16_t type, milliseconds wait = milliseconds(0));
  // Receives until `pred` holds on the frames received so far.
  bool wait_for(const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                milliseconds timeout = milliseconds(5000));
  // Sends the frame every `every` until `pred` holds (for subscribers that
  // join late); true when it did.
  bool send_until(uint16_t type, uint16_t sender, const Bytes &payload,
                  const std::function<bool(const std::vector<JtxFrame> &)> &pred,
                  milliseconds timeout = milliseconds(5000), milliseconds every = milliseconds(50));
  void clear();
  // The frames received so far (waiting up to `wait` for new ones), which
  // are then forgotten: for long exchanges, where frames() would parse every
  // message again each time.
  std::vector<JtxFrame> take(milliseconds wait = milliseconds(0));

 private:
  void poll(milliseconds wait);
  void *pub_ = nullptr;
  void *sub_ = nullptr;
  std::vector<Bytes> messages_;
};

}  // namespace tsupport
