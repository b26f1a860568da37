// Shared driver of the framer fuzz targets: the input is fed once whole and
// once in chunks whose sizes come from the input's first bytes, the host's
// way. Every delivered frame must be a valid frame of the input (`valid`),
// lie in the input before the read position, and both feedings must deliver
// the same frames.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port_adapter_plugin.h"

namespace framer_fuzz {

using Frames = std::vector<std::vector<uint8_t>>;

inline Frames feed(const uint8_t *data, size_t size, const uint8_t *sizes, size_t n_sizes,
                   bool (*valid)(const uint8_t *, uint32_t)) {
  void *f = framer_create();
  if (f == nullptr) abort();
  Frames out;
  size_t pos = 0, turn = 0;
  while (pos < size) {
    size_t n = n_sizes == 0 ? size : sizes[turn++ % n_sizes] + 1u;
    if (n > size - pos) n = size - pos;
    size_t end = pos + n;
    bool again = true;
    while (pos < end || again) {
      const uint8_t *frame = nullptr;
      uint32_t len = 0;
      uint32_t left = uint32_t(end - pos);
      uint32_t used = framer_process(f, data + pos, left, &frame, &len);
      if (used > left) abort();
      pos += used;
      again = frame != nullptr;
      if (frame == nullptr) {
        if (len != 0 || used != left) abort();
        continue;
      }
      if (!valid(frame, len)) abort();
      // A frame of the input, somewhere before the read position.
      if (len > pos || memmem(data, pos, frame, len) == nullptr) abort();
      out.emplace_back(frame, frame + len);
    }
  }
  framer_destroy(&f);
  if (f != nullptr) abort();
  return out;
}

inline int run(const uint8_t *data, size_t size, bool (*valid)(const uint8_t *, uint32_t)) {
  if (size < 1) return 0;
  size_t n_sizes = data[0] % 16;
  if (size < 1 + n_sizes) return 0;
  const uint8_t *sizes = data + 1;
  data += 1 + n_sizes;
  size -= 1 + n_sizes;
  Frames whole = feed(data, size, nullptr, 0, valid);
  Frames chunked = feed(data, size, sizes, n_sizes, valid);
  if (whole != chunked) abort();
  return 0;
}

}  // namespace framer_fuzz
