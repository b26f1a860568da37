// Names every test helper uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace tsupport {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

}  // namespace tsupport
