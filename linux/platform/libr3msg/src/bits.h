// Reading MSB-first bit fields out of an RTCM 3 message body.
#pragma once

#include <cstdint>
#include <cstring>

namespace r3msg {

// Fields come out of a 64-bit accumulator. The decoders get no length, so it
// is filled a byte at a time, and only with the bytes that hold bits of the
// fields read (a byte past the last field may lie beyond the body), except
// within the part of the body that the decoder has declared present: there
// it takes up to 7 bytes with one 8-byte load.
class BitReader {
 public:
  explicit BitReader(const uint8_t *msg) : msg_(msg), next_(msg), end_(msg) {}

  // The first `bytes` bytes of the message are there to be read.
  void present(uint32_t bytes) { end_ = msg_ + bytes; }

  // Unsigned field of `len` bits, 0 <= len <= 64.
  uint64_t u(unsigned len) {
    if (len > kMaxField) {
      uint64_t high = u(len - 32);
      return (high << 32) | u(32);
    }
    if (have_ < len) fill(len);
    have_ -= len;
    return (acc_ >> have_) & ((uint64_t{1} << len) - 1);
  }
  // Two's complement field of `len` bits, 1 <= len <= 64.
  int64_t s(unsigned len) {
    uint64_t v = u(len);
    uint64_t sign = uint64_t{1} << (len - 1);
    return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
  }
  // Bits of the message content that nothing reads (reserved fields).
  void skip(unsigned len) {
    for (; len > kMaxField; len -= kMaxField) u(kMaxField);
    u(len);
  }

 private:
  // The most bits one fill can serve: beside a field the accumulator may
  // hold up to 7 bits that come before it.
  static constexpr unsigned kMaxField = 56;

  void fill(unsigned len) {
    if (end_ - next_ >= 8) {
      uint64_t w;
      std::memcpy(&w, next_, 8);
      w = __builtin_bswap64(w);
      const unsigned take = (63 - have_) >> 3;  // whole bytes that fit: 1..7
      acc_ = (acc_ << (8 * take)) | (w >> (64 - 8 * take));
      next_ += take;
      have_ += 8 * take;
      return;
    }
    while (have_ < len) {
      acc_ = (acc_ << 8) | *next_++;
      have_ += 8;
    }
  }

  const uint8_t *msg_;
  const uint8_t *next_;
  const uint8_t *end_;
  uint64_t acc_ = 0;
  unsigned have_ = 0;  // unread bits at the low end of acc_
};

}  // namespace r3msg
