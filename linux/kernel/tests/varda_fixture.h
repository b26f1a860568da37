// The driver's own source on our kernel-services stand-in: a loaded module,
// its three endpoint devices opened as files, and a channel the bus announces.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kstub.h"
#include "rpmsg_varda.h"

// The same tests run in several builds of the driver (sanitizers, rpmsg API
// versions); each build names its suites with its own prefix.
#ifndef VARDA_FLAVOUR
#define VARDA_FLAVOUR RpmsgVarda
#endif
#define VARDA_CAT_(a, b) a##b
#define VARDA_CAT(a, b) VARDA_CAT_(a, b)
#define VSUITE(name) VARDA_CAT(VARDA_FLAVOUR, name)
#define VTEST_F_(suite, name) TEST_F(suite, name)
#define VTEST_F(suite, name) VTEST_F_(VSUITE(suite), name)
#define VTEST_P_(suite, name) TEST_P(suite, name)
#define VTEST_P(suite, name) VTEST_P_(VSUITE(suite), name)
#define VINSTANTIATE_(prefix, suite, ...) INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__)
#define VINSTANTIATE(prefix, suite, ...) VINSTANTIATE_(prefix, VSUITE(suite), __VA_ARGS__)

namespace varda_test {

constexpr u32 kChanSrc = 1024;
constexpr u32 kChanDst = 53;
constexpr u32 kAddr[3] = {100, 101, 102};

using Bytes = std::vector<unsigned char>;

inline Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
  return b;
}

// A message from the firmware at address src to local address dst.
inline bool inject(ks_channel *c, u32 dst, const Bytes &msg, u32 src = kChanDst) {
  return ks_deliver(c, dst, msg.data(), static_cast<int>(msg.size()), src);
}

// One open file on an endpoint device.
struct Node {
  inode ino{};
  file f{};
  const file_operations *ops = nullptr;

  ssize_t read(void *buf, size_t n) {
    loff_t pos = 0;
    return ops->read(&f, static_cast<char *>(buf), n, &pos);
  }
  ssize_t write(const void *buf, size_t n) {
    loff_t pos = 0;
    return ops->write(&f, static_cast<const char *>(buf), n, &pos);
  }
  long ioctl(unsigned cmd, u32 *value) {
    return ops->unlocked_ioctl(&f, cmd, reinterpret_cast<unsigned long>(value));
  }
  u32 fifo(unsigned cmd) {
    u32 v = 0xdeadbeef;
    EXPECT_EQ(0, ioctl(cmd, &v));
    return v;
  }
  unsigned poll(poll_table *pt = nullptr) { return ops->poll(&f, pt); }
  // Reads one message into a buffer of `n` bytes; the bytes, or the error in err.
  Bytes take(size_t n, ssize_t *err = nullptr) {
    Bytes b(n);
    ssize_t r = read(b.data(), n);
    if (err) *err = r;
    b.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return b;
  }
};

class VardaTest : public ::testing::Test {
 protected:
  void SetUp() override { ks_reset(); }

  void TearDown() override {
    for (ks_channel *c : channels_) ks_channel_remove(c);
    if (loaded_) cleanup_module();
    for (const std::string &e : events())
      EXPECT_EQ(std::string::npos, e.find("ERROR")) << e;
    EXPECT_EQ(0, ks_stale_sends());
    ks_reset();
  }

  int load() {
    int r = init_module();
    loaded_ = r == 0;
    return r;
  }
  void unload() {
    cleanup_module();
    loaded_ = false;
  }

  ks_channel *attach(const char *name = "varda", u32 src = kChanSrc, u32 dst = kChanDst) {
    ks_channel *c = ks_channel_add(name, src, dst);
    channels_.push_back(c);
    return c;
  }
  void detach(ks_channel *c) {
    ks_channel_remove(c);
    std::erase(channels_, c);
  }

  // Opens the device of endpoint index i (0, 1, 2).
  Node open(int i, unsigned flags = 0) {
    Node n;
    device *d = ks_device_find(("rpmsg_varda" + std::to_string(kAddr[i])).c_str());
    EXPECT_NE(nullptr, d);
    if (!d) return n;
    n.ino.i_cdev = ks_cdev_find(d->devt);
    EXPECT_NE(nullptr, n.ino.i_cdev);
    if (!n.ino.i_cdev) return n;
    n.ops = n.ino.i_cdev->ops;
    n.f.f_flags = flags;
    EXPECT_EQ(0, n.ops->open(&n.ino, &n.f));
    return n;
  }

  static bool deliver(ks_channel *c, u32 dst, const Bytes &msg, u32 src = kChanDst) {
    return inject(c, dst, msg, src);
  }

  static std::vector<std::string> events() {
    std::vector<std::string> v;
    for (int i = 0; i < ks_event_count(); i++) v.emplace_back(ks_event_get(i));
    return v;
  }
  static std::vector<ks_log_line> logs() {
    std::vector<ks_log_line> v;
    for (int i = 0; i < ks_log_count(); i++) v.push_back(*ks_log_get(i));
    return v;
  }
  static std::vector<ks_sent> sent() {
    std::vector<ks_sent> v;
    for (int i = 0; i < ks_sent_count(); i++) v.push_back(*ks_sent_get(i));
    return v;
  }
  // Live objects as {allocs, classes, regions, cdevs, devices, drivers, epts}.
  static std::vector<int> live() {
    ks_live l = ks_live_objects();
    return {l.allocs, l.classes, l.regions, l.cdevs, l.devices, l.drivers, l.epts};
  }
  static Bytes sent_bytes(const ks_sent &s) { return Bytes(s.data, s.data + s.len); }
  // Position of the first event starting with `prefix`, or -1.
  static int event_at(const std::string &prefix) {
    std::vector<std::string> e = events();
    for (size_t i = 0; i < e.size(); i++)
      if (e[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

  bool loaded_ = false;
  std::vector<ks_channel *> channels_;
};

// Loaded with the "varda" channel attached and device 100 open.
class AttachedTest : public VardaTest {
 protected:
  void SetUp() override {
    VardaTest::SetUp();
    ASSERT_EQ(0, load());
    chan_ = attach();
    ASSERT_TRUE(ks_channel_bound(chan_));
    node_ = open(0, O_NONBLOCK);
  }
  ks_channel *chan_ = nullptr;
  Node node_;
};

using VSUITE(Lifecycle) = VardaTest;
using VSUITE(Detached) = VardaTest;
using VSUITE(Attached) = AttachedTest;

}  // namespace varda_test
