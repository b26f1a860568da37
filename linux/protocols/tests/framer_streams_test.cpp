/*
 * Runs each stream case through its framer whole, cut in two at every position and byte by byte,
 * expecting the same frames each time, then checks that delivered frames consist of bytes already
 * read.
 */
#include "framer_streams.h"

#include <algorithm>

namespace plugtest {
namespace {

TEST_P(FramerStreams, WholeInput) {
  EXPECT_EQ(frames_of(GetParam().plugin(), GetParam().input), GetParam().frames);
}

TEST_P(FramerStreams, SplitAtEveryByte) {
  const auto &c = GetParam();
  for (size_t k = 1; k < c.input.size(); k++) {
    EXPECT_EQ(frames_of(c.plugin(), c.input, {k, c.input.size()}), c.frames) << "split at " << k;
  }
  EXPECT_EQ(frames_of(c.plugin(), c.input, {1}), c.frames) << "byte by byte";
}

TEST_P(FramerStreams, FramesComeFromTheInputRead) {
  const auto &c = GetParam();
  const Plugin &p = c.plugin();
  void *f = p.framer_create();
  auto got = feed(p, f, c.input, {});
  p.framer_destroy(&f);
  for (const auto &d : got) {
    // Stops the test before the subtraction below could step in front of the input's beginning.
    ASSERT_GE(d.input_pos, d.frame.size());
    auto end = c.input.begin() + long(d.input_pos);
    if (c.ends_at_read_position) {
      EXPECT_EQ(Bytes(end - long(d.frame.size()), end), d.frame);
    } else {
      // std::search returns end when nothing matches.
      EXPECT_NE(std::search(c.input.begin(), end, d.frame.begin(), d.frame.end()), end);
    }
  }
}

}  // namespace
}  // namespace plugtest
