// Cutting an RTCM 3 byte stream into whole transport frames with a right
// CRC-24Q. A bad preamble or CRC drops only the candidate's first byte, and
// the search for the next 0xD3 starts again from its second byte, so a true
// frame that begins inside a rejected candidate is still found.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xlate {

class Rtcm3Cutter {
 public:
  static constexpr size_t kMaxFrame = 1029;

  // Consumes input until a frame is complete or the input is used up. Returns
  // the bytes consumed; *frame is the frame (valid until the next call) or
  // null, *frame_len its length or 0.
  size_t process(const uint8_t *data, size_t len, const uint8_t **frame, size_t *frame_len);

  // Every frame in `data`, in order, to on_frame(frame, len).
  template <typename F>
  void feed(const uint8_t *data, size_t len, F &&on_frame) {
    size_t off = 0;
    for (;;) {
      const uint8_t *f;
      size_t n;
      off += process(data + off, len - off, &f, &n);
      if (!f) break;
      on_frame(f, n);
    }
  }

  // Forgets everything gathered so far.
  void reset() { held_ = wanted_ = scan_from_ = 0; }

 private:
  uint8_t buffer_[1032];
  size_t held_ = 0;
  size_t wanted_ = 0;
  size_t scan_from_ = 0;
};

}  // namespace xlate
