// The decoders' bit reader against the writer's bit fields: every width,
// every offset within a byte, with and without the bytes declared present.
#include <gtest/gtest.h>

#include <vector>

#include "bits.h"
#include "rtcm3_writer.h"

namespace {

struct Field {
  unsigned len;
  uint64_t value;
  bool skip = false;
};

TEST(BitReader, ReadsBackWhatTheWriterWrote) {
  const std::vector<std::vector<Field>> cases = {
      {{12, 1004}, {12, 4095}, {30, 515220000}, {1, 1}, {5, 17}, {1, 0}, {3, 5}},
      {{1, 1}, {56, 0xABCDEF01234567}, {7, 0x55}, {64, 0xFEDCBA9876543210}, {3, 2}},
      {{7, 3}, {38, 0x2ABCDEF012}, {1, 0, true}, {1, 1}, {38, 0x1000000001}, {2, 3}, {38, 0x3FFFFFFFFF}, {16, 0x8001}},
      {{3, 0, true}, {4, 9}, {60, 0x0FEDCBA987654321}, {57, 0x1FFFFFFFFFFFFFF}, {1, 1}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    rtcm3w::BitWriter w;
    for (const Field &f : cases[c]) w.u(f.value, f.len);
    const rtcm3w::Bytes &msg = w.message();
    for (bool present : {false, true}) {
      SCOPED_TRACE(std::to_string(c) + (present ? " present" : " bytewise"));
      r3msg::BitReader b(msg.data());
      if (present) b.present(static_cast<uint32_t>(msg.size()));
      for (const Field &f : cases[c]) {
        if (f.skip) {
          b.skip(f.len);
          continue;
        }
        EXPECT_EQ(b.u(f.len), f.value) << f.len;
      }
    }
  }
  // Signed fields: two's complement of their own width.
  rtcm3w::BitWriter w;
  w.s(-1, 3);
  w.s(-524288, 20);
  w.s(-137438953472, 38);
  w.s(137438953471, 38);
  w.s(-8192, 14);
  r3msg::BitReader b(w.message().data());
  EXPECT_EQ(b.s(3), -1);
  EXPECT_EQ(b.s(20), -524288);
  EXPECT_EQ(b.s(38), -137438953472);
  EXPECT_EQ(b.s(38), 137438953471);
  EXPECT_EQ(b.s(14), -8192);
}

}  // namespace
