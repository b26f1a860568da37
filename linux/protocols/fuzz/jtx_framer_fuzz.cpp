// The JTX framer over arbitrary bytes and chunking.
#include "framer_fuzz.h"
#include "jtx.h"

namespace {

// The length checks come first, so f[5] and the trailer are readable. The CRC skips the preamble
// and is stored low byte first.
bool valid_jtx(const uint8_t *f, uint32_t len) {
  if (len < 8 || len > JTX_MAX_FRAME || f[0] != JTX_PREAMBLE || len != 8u + f[5]) return false;
  uint16_t crc = crc16_ccitt(f + 1, len - 3, 0);
  return (crc & 0xFF) == f[len - 2] && (crc >> 8) == f[len - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return framer_fuzz::run(data, size, valid_jtx);
}
