#include "crc24q.h"

namespace {

// entry[k][i]: the CRC of byte i followed by k zero bytes, so that four
// bytes are folded in at once rather than one after another.
struct Table {
  uint32_t entry[4][256];
};

constexpr Table make_table() {
  Table t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i << 16;
    for (int bit = 0; bit < 8; bit++) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
    t.entry[0][i] = crc & 0xFFFFFFu;
  }
  for (int k = 1; k < 4; k++) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t prev = t.entry[k - 1][i];
      t.entry[k][i] = ((prev << 8) & 0xFFFFFFu) ^ t.entry[0][prev >> 16];
    }
  }
  return t;
}

constexpr Table table = make_table();

}  // namespace

extern "C" uint32_t crc24q(const uint8_t *buf, size_t len, uint32_t crc) {
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    crc = table.entry[3][(buf[i] ^ (crc >> 16)) & 0xFFu] ^ table.entry[2][(buf[i + 1] ^ (crc >> 8)) & 0xFFu] ^
          table.entry[1][(buf[i + 2] ^ crc) & 0xFFu] ^ table.entry[0][buf[i + 3]];
  }
  for (; i < len; i++) {
    crc = ((crc << 8) & 0xFFFFFFu) ^ table.entry[0][((crc >> 16) ^ buf[i]) & 0xFFu];
  }
  return crc;
}
