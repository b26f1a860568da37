// Whole RTCM 3 frames out of a byte stream, cut by the RTCM3 port framer
// itself (proto_rtcm3's framer, compiled in), so the tool and the tests cut
// exactly as the router's RTCM3 port does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xlate {

class Rtcm3Cutter {
 public:
  Rtcm3Cutter();
  ~Rtcm3Cutter();
  Rtcm3Cutter(const Rtcm3Cutter &) = delete;
  Rtcm3Cutter &operator=(const Rtcm3Cutter &) = delete;

  // Every frame in `data` with a right CRC, in order, to on_frame(frame, len);
  // a frame's pointer is valid during the call only. Bytes of a frame not yet
  // complete are kept for the next call. `len` stays below 4 GiB.
  template <typename F>
  void feed(const uint8_t *data, size_t len, F &&on_frame) {
    while (true) {
      const uint8_t *f;
      uint32_t n;
      size_t used = step(data, len, &f, &n);
      data += used;
      len -= used;
      if (!f) break;
      on_frame(f, static_cast<size_t>(n));
    }
  }

  // Forgets everything gathered so far.
  void reset();

 private:
  size_t step(const uint8_t *data, size_t len, const uint8_t **frame, uint32_t *frame_len);
  void *framer_;
};

}  // namespace xlate
