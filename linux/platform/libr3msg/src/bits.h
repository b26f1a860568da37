// Reading MSB-first bit fields out of an RTCM 3 message body.
#pragma once

#include <cstdint>

namespace r3msg {

class BitReader {
 public:
  explicit BitReader(const uint8_t *msg, uint32_t pos = 0) : msg_(msg), pos_(pos) {}

  uint64_t u(unsigned len) {
    uint64_t v = 0;
    for (unsigned i = 0; i < len; ++i, ++pos_)
      v = (v << 1) | ((msg_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    return v;
  }
  // Two's complement field of `len` bits.
  int64_t s(unsigned len) {
    uint64_t v = u(len);
    uint64_t sign = uint64_t{1} << (len - 1);
    return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
  }
  void skip(unsigned len) { pos_ += len; }
  uint32_t pos() const { return pos_; }

 private:
  const uint8_t *msg_;
  uint32_t pos_;
};

}  // namespace r3msg
