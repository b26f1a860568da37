/*
 * Wraps one owned framer handle, which carries partial frames from one step to the next until
 * reset replaces it.
 */
#include "cutter.h"

#include <new>

#include "port_adapter_plugin.h"

namespace xlate {

Rtcm3Cutter::Rtcm3Cutter() : framer_(framer_create()) {
  if (!framer_) throw std::bad_alloc();
}

Rtcm3Cutter::~Rtcm3Cutter() { framer_destroy(&framer_); }

void Rtcm3Cutter::reset() {
  framer_destroy(&framer_);
  framer_ = framer_create();
  if (!framer_) throw std::bad_alloc();
}

size_t Rtcm3Cutter::step(const uint8_t *data, size_t len, const uint8_t **frame, uint32_t *frame_len) {
  // The length narrows to 32 bits: 4 GiB + 5 would arrive as 5.
  return framer_process(framer_, data, static_cast<uint32_t>(len), frame, frame_len);
}

}  // namespace xlate
