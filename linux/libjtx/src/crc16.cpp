// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR).
#include "jtx.h"

namespace {

// entry[k][i]: the CRC of byte i followed by k zero bytes, so that four
// bytes are folded in at once rather than one after another.
struct CrcTable {
  uint16_t entry[4][256];
};

constexpr CrcTable make_table() {
  CrcTable t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = static_cast<uint16_t>((crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1);
    }
    t.entry[0][i] = crc;
  }
  for (int k = 1; k < 4; k++) {
    for (uint32_t i = 0; i < 256; i++) {
      uint16_t prev = t.entry[k - 1][i];
      t.entry[k][i] = static_cast<uint16_t>((prev << 8) ^ t.entry[0][prev >> 8]);
    }
  }
  return t;
}

constexpr CrcTable crc_table = make_table();
static_assert(crc_table.entry[0][1] == 0x1021 && crc_table.entry[0][3] == 0x3063);

}  // namespace

extern "C" uint16_t crc16_ccitt(const uint8_t *buf, uint32_t len, uint16_t crc) {
  uint32_t i = 0;
  for (; i + 4 <= len; i += 4) {
    crc = static_cast<uint16_t>(crc_table.entry[3][(buf[i] ^ (crc >> 8)) & 0xFFu] ^
                                crc_table.entry[2][(buf[i + 1] ^ crc) & 0xFFu] ^
                                crc_table.entry[1][buf[i + 2]] ^ crc_table.entry[0][buf[i + 3]]);
  }
  for (; i < len; i++) {
    crc = static_cast<uint16_t>((crc << 8) ^ crc_table.entry[0][((crc >> 8) ^ buf[i]) & 0xFFu]);
  }
  return crc;
}
