// Byte streams with the frames a framer must deliver from them, checked for
// each plug-in's framer over every way of cutting the input into reads.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "plugin_util.h"

namespace plugtest {

struct StreamCase {
  const char *label;
  const Plugin &(*plugin)();
  Bytes input;
  std::vector<Bytes> frames;
  // Whether each frame ends exactly where its call stopped reading (JTX);
  // otherwise it lies somewhere before (RTCM3 re-examines held bytes).
  bool ends_at_read_position;
};

inline void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.label; }

class FramerStreams : public testing::TestWithParam<StreamCase> {};

}  // namespace plugtest
