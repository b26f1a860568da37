#include <gtest/gtest.h>

#include "cutter.h"
#include "rtcm3_writer.h"

namespace {

using rtcm3w::Bytes;

TEST(Cutter, FramesAcrossFeedsAndReset) {
  const Bytes a = rtcm3w::frame(rtcm3w::encode_1005({}));
  const Bytes b = rtcm3w::frame(rtcm3w::encode_1029(3, 0, 0, "text"));
  Bytes stream = {0x00, 0xD3, 0x00, 0x02};  // noise, and a false preamble whose would-be frame holds a true one
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), a.begin(), a.begin() + 10);  // a frame cut short

  xlate::Rtcm3Cutter cut;
  std::vector<Bytes> got;
  auto keep = [&](const uint8_t *f, size_t n) { got.emplace_back(f, f + n); };
  cut.feed(stream.data(), 7, keep);  // split inside the first frame
  cut.feed(stream.data() + 7, stream.size() - 7, keep);
  EXPECT_EQ(got, (std::vector<Bytes>{a, b}));

  // Completing the cut frame delivers it; after a reset its start is gone.
  xlate::Rtcm3Cutter other;
  other.feed(a.data(), 10, keep);
  other.reset();
  other.feed(a.data() + 10, a.size() - 10, keep);
  EXPECT_EQ(got.size(), 2u);
  cut.feed(a.data() + 10, a.size() - 10, keep);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], a);
}

}  // namespace
