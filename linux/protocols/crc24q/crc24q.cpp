#include "crc24q.h"

namespace {

struct Table {
  uint32_t entry[256];
};

constexpr Table make_table() {
  Table t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i << 16;
    for (int bit = 0; bit < 8; bit++) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
    t.entry[i] = crc & 0xFFFFFFu;
  }
  return t;
}

constexpr Table table = make_table();

}  // namespace

extern "C" uint32_t crc24q(const uint8_t *buf, size_t len, uint32_t crc) {
  for (size_t i = 0; i < len; i++) {
    crc = ((crc << 8) & 0xFFFFFFu) ^ table.entry[((crc >> 16) ^ buf[i]) & 0xFFu];
  }
  return crc;
}
