// JTX frames built and parsed with libjtx, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tsupport/base.h"

namespace tsupport {

// One JTX frame as it came off a ZeroMQ message.
struct JtxFrame {
  uint16_t type;
  uint16_t sender;
  Bytes payload;
};
Bytes jtx_frame_bytes(uint16_t type, uint16_t sender, const Bytes &payload);
// Texts one after another, each followed by a zero byte (settings payloads).
Bytes nul_fields(const std::vector<std::string> &texts);
// Parses every valid JTX frame in a byte string, in order.
std::vector<JtxFrame> jtx_parse_all(const Bytes &bytes);

}  // namespace tsupport
