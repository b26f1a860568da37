// Arbitrary message bodies of one message number through rtcm2jtx_decode_frame,
// in a buffer of exactly the frame's size so that any read past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "xlator.h"

namespace {

void check_send(uint16_t type, uint8_t len, const uint8_t *payload, uint16_t sender) {
  // Touch every byte the converter claims to have sent.
  volatile uint8_t sum = 0;
  for (unsigned i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
  if ((sender & 0xF000u) != 0xF000u) __builtin_trap();
  if (type == 0x004A && (len < 11 || (len - 11) % 17 != 0 || len > 249)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  // The first two bytes steer the state; the rest is the body.
  const uint8_t steer = data[0], extra = data[1];
  data += 2;
  size -= 2;
  if (size > 1023) size = 1023;
  std::vector<uint8_t> frame(3 + size + 3);
  frame[0] = 0xD3;
  frame[1] = static_cast<uint8_t>(size >> 8);
  frame[2] = static_cast<uint8_t>(size);
  std::memcpy(frame.data() + 3, data, size);
  if (size >= 2) {
    frame[3] = static_cast<uint8_t>(FUZZ_MESSAGE_NUMBER >> 4);
    frame[4] = static_cast<uint8_t>((FUZZ_MESSAGE_NUMBER << 4) | (frame[4] & 0x0F));
  }
  // Without the CRC bytes half of the time: the converter must not need them.
  if (steer & 1) frame.resize(3 + size);

  rtcm2jtx_state s;
  rtcm2jtx_init(&s, check_send, nullptr);
  gps_week_time t = {static_cast<uint32_t>(extra) * 2371u, static_cast<uint16_t>(2000 + (steer >> 4))};
  rtcm2jtx_set_gps_time(&t, &s);
  if (steer & 2) rtcm2jtx_set_leap_second(static_cast<int8_t>(extra), &s);
  // Twice: the second frame meets the state the first one left.
  rtcm2jtx_decode_frame(frame.data(), static_cast<uint32_t>(frame.size()), &s);
  if (steer & 4) rtcm2jtx_decode_frame(frame.data(), static_cast<uint32_t>(frame.size()), &s);
  // A shorter length than the body holds, with the same bytes.
  if ((steer & 8) && size > 0) {
    frame[1] = static_cast<uint8_t>((size - 1) >> 8);
    frame[2] = static_cast<uint8_t>(size - 1);
    frame.resize(3 + size - 1);
    rtcm2jtx_decode_frame(frame.data(), static_cast<uint32_t>(frame.size()), &s);
  }
  return 0;
}
