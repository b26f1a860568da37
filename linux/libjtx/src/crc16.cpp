// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR).
#include "jtx.h"

namespace {

struct CrcTable {
  uint16_t entry[256];
};

constexpr CrcTable make_table() {
  CrcTable t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = static_cast<uint16_t>((crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1);
    }
    t.entry[i] = crc;
  }
  return t;
}

constexpr CrcTable crc_table = make_table();
static_assert(crc_table.entry[1] == 0x1021 && crc_table.entry[3] == 0x3063);

}  // namespace

extern "C" uint16_t crc16_ccitt(const uint8_t *buf, uint32_t len, uint16_t crc) {
  for (uint32_t i = 0; i < len; i++) {
    crc = static_cast<uint16_t>((crc << 8) ^ crc_table.entry[((crc >> 8) ^ buf[i]) & 0xFFu]);
  }
  return crc;
}
