/*
 * Checks how interface counters become fixed-size entries, mostly by feeding made-up /proc/net/dev
 * text and chosen times to net_usage_from_text. Two calls sharing one history show the interval
 * figures, which depend on the call before. The last test goes through query_network_usage and the
 * real kernel file, and needs a network namespace with no interface but loopback at the start.
 */
#include <gtest/gtest.h>

#include <string>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"
#include "varda.h"
#include "varda_internal.h"

using namespace tsupport;

namespace {

// The two header lines are there because the parser has to skip them.
std::string dev_text(const std::vector<std::string> &lines) {
  std::string t =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n";
  for (const auto &l : lines) t += l + "\n";
  return t;
}

// Receive bytes come first and transmit bytes ninth; the packet counts 10 and 20 would show up if
// a wrong column were read.
std::string line(const std::string &name, uint64_t rx, uint64_t tx) {
  return name + ": " + std::to_string(rx) + " 10 0 0 0 0 0 0 " + std::to_string(tx) +
         " 20 0 0 0 0 0 0";
}

std::string name_of(const uint8_t *e) {
  return std::string(reinterpret_cast<const char *>(e + JTX_NETWORK_USAGE_NAME),
                     strnlen(reinterpret_cast<const char *>(e), JTX_NETWORK_USAGE_NAME_LEN));
}

TEST(NetUsage, EntriesFromTheKernelCounters) {
  varda::NetUsageHistory h;
  uint8_t e[10 * NETWORK_USAGE_ENTRY_LEN];
  // Starts at a wrong value to show that the count is set, not added to.
  uint8_t count = 99;
  // Needs more than 32 bits, so a total cut to 32 bits would show as 5.
  const uint64_t big = (1ull << 40) + 5;
  // Also covers the padded loopback line, which is left out, and a counter that follows its colon
  // without a blank.
  varda::net_usage_from_text(
      dev_text({"    lo: 500 1 0 0 0 0 0 0 500 1 0 0 0 0 0 0", line("eth0", big, 7),
                line("abcdefghijklmno", 1, 2), "wlan0:3 1 0 0 0 0 0 0 4 1 0 0 0 0 0 0"}),
      1000, h, e, 10, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(name_of(e), "eth0");
  EXPECT_EQ(jtx_get_u64(e + JTX_NETWORK_USAGE_RX_TOTAL), big);
  EXPECT_EQ(jtx_get_u64(e + JTX_NETWORK_USAGE_TX_TOTAL), 7u);
  EXPECT_EQ(jtx_get_u32(e + JTX_NETWORK_USAGE_DURATION_MS), 0u);
  EXPECT_EQ(jtx_get_u32(e + JTX_NETWORK_USAGE_INTERVAL_BYTES), 0u);
  // Entries lie 40 bytes apart; this one is the second.
  EXPECT_EQ(name_of(e + 40), "abcdefghijklmno");
  EXPECT_EQ(e[40 + 15], 0) << "the name keeps its terminator";
  EXPECT_EQ(name_of(e + 80), "wlan0");
  EXPECT_EQ(jtx_get_u64(e + 80 + JTX_NETWORK_USAGE_TX_TOTAL), 4u);

  // The next query: the interval since the first, the bytes moved in it; a
  // counter that went back counts from zero; a new interface has no history.
  varda::net_usage_from_text(
      dev_text({line("eth0", big + 1000, 7 + 24), line("abcdefghijklmno", 0, 1), line("usb0", 5, 5)}),
      31000, h, e, 10, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(jtx_get_u32(e + JTX_NETWORK_USAGE_DURATION_MS), 30000u);
  // eth0 received 1000 and sent 24 bytes more than before, together 1024.
  EXPECT_EQ(jtx_get_u32(e + JTX_NETWORK_USAGE_INTERVAL_BYTES), 1024u);
  // The sum fell from 3 to 1, so the 1 is taken as counted from zero.
  EXPECT_EQ(jtx_get_u32(e + 40 + JTX_NETWORK_USAGE_INTERVAL_BYTES), 1u);
  // usb0 already shows 10 bytes, but with no earlier reading none of them belong to the interval.
  EXPECT_EQ(jtx_get_u32(e + 80 + JTX_NETWORK_USAGE_INTERVAL_BYTES), 0u);
}

TEST(NetUsage, AtMostMaxEntriesAndNothingPastThem) {
  varda::NetUsageHistory h;
  std::vector<std::string> lines;
  for (int i = 0; i < 12; i++) lines.push_back(line("if" + std::to_string(i), 1, 1));
  uint8_t e[5 * NETWORK_USAGE_ENTRY_LEN + 1];
  // A guard byte right behind the room for five entries; a sixth entry would overwrite it.
  e[sizeof e - 1] = 0xA5;
  uint8_t count = 0;
  varda::net_usage_from_text(dev_text(lines), 0, h, e, 5, &count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(e[sizeof e - 1], 0xA5);
  // The first five of the twelve lines are kept, in the order of the text.
  EXPECT_EQ(name_of(e + 4 * 40), "if4");
}

TEST(NetUsage, QueriesThisNamespacesInterfaces) {
  uint8_t e[10 * NETWORK_USAGE_ENTRY_LEN];
  uint8_t count = 99;
  EXPECT_EQ(query_network_usage(nullptr, 10, &count), -1);
  EXPECT_EQ(query_network_usage(e, 10, nullptr), -1);
  // The test's own network namespace holds only loopback, which is left out.
  ASSERT_EQ(query_network_usage(e, 10, &count), 0);
  EXPECT_EQ(count, 0);
  // Creating interfaces may not be permitted where the test runs; the checks above have been made
  // by then.
  if (!add_test_interfaces("nu", 2)) GTEST_SKIP() << "cannot create test interfaces here";
  ASSERT_EQ(query_network_usage(e, 10, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(name_of(e), "nu0");
  EXPECT_EQ(name_of(e + 40), "nu1");
}

}  // namespace
