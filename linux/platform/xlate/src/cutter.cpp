#include "cutter.h"

#include <cstring>

#include "crc24q.h"

namespace xlate {

size_t Rtcm3Cutter::process(const uint8_t *data, size_t len, const uint8_t **frame, size_t *frame_len) {
  size_t used = 0;
  *frame = nullptr;
  *frame_len = 0;
  for (;;) {
    if (scan_from_ != 0) {
      const void *p = scan_from_ < held_ ? std::memchr(buffer_ + scan_from_, 0xD3, held_ - scan_from_) : nullptr;
      if (p) {
        size_t i = static_cast<const uint8_t *>(p) - buffer_;
        std::memmove(buffer_, buffer_ + i, held_ - i);
        held_ -= i;
      } else {
        held_ = 0;
      }
      scan_from_ = 0;
    }
    if (wanted_ != 0) {
      size_t n = wanted_ < len - used ? wanted_ : len - used;
      std::memcpy(buffer_ + held_, data + used, n);
      held_ += n;
      used += n;
      wanted_ -= n;
      if (wanted_ != 0) return used;
    }
    if (held_ < 3) {
      wanted_ = 3 - held_;
      continue;
    }
    if (buffer_[0] != 0xD3) {
      scan_from_ = 1;
      continue;
    }
    size_t total = ((static_cast<size_t>(buffer_[1] & 0x03) << 8) | buffer_[2]) + 6;
    if (held_ < total) {
      wanted_ = total - held_;
      continue;
    }
    uint32_t crc = crc24q(buffer_, total - 3, 0);
    uint32_t given = (static_cast<uint32_t>(buffer_[total - 3]) << 16) |
                     (static_cast<uint32_t>(buffer_[total - 2]) << 8) | buffer_[total - 1];
    if (crc != given) {
      scan_from_ = 1;
      continue;
    }
    scan_from_ = total;
    *frame = buffer_;
    *frame_len = total;
    return used;
  }
}

}  // namespace xlate
