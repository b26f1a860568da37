// The RTCM3 framer over arbitrary bytes and chunking.
#include "crc24q.h"
#include "framer_fuzz.h"

namespace {

// The length has 10 bits: f[1] = 1 and f[2] = 4 give 260 + 6 = 266. The CRC includes the preamble
// and is stored high byte first.
bool valid_rtcm3(const uint8_t *f, uint32_t len) {
  if (len < 6 || len > 1029 || f[0] != 0xD3 || len != (((f[1] & 3u) << 8) | f[2]) + 6u) return false;
  uint32_t got = (uint32_t(f[len - 3]) << 16) | (uint32_t(f[len - 2]) << 8) | f[len - 1];
  return crc24q(f, len - 3, 0) == got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return framer_fuzz::run(data, size, valid_rtcm3);
}
