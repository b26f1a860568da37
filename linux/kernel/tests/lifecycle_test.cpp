// Load, unload, attach and detach of rpmsg_varda on the kernel stand-in.
#include <algorithm>
#include <cstring>

#include "varda_fixture.h"

namespace varda_test {
namespace {

VTEST_F(Lifecycle, LoadCreatesThreeNodesOfOneRegionWithoutAChannel) {
  ASSERT_EQ(0, load());
  // The counts follow the field order of struct ks_live. One allocation serves all three records,
  // while cdevs and devices come to 3 each; the final 0 holds because no channel has been
  // announced, so no endpoint exists yet.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 3, 3, 1, 0}), live());

  device *d0 = ks_device_find("rpmsg_varda100");
  ASSERT_NE(nullptr, d0);
  EXPECT_STREQ("rpmsg_varda", d0->cls->name);
  EXPECT_EQ(THIS_MODULE, d0->cls->owner);
  // The node name carries the endpoint address but the minor is the index in kAddr, so
  // rpmsg_varda102 has minor 2. All nodes must share the major of the first one, as they come from
  // one region.
  for (int i = 0; i < 3; i++) {
    std::string name = "rpmsg_varda" + std::to_string(kAddr[i]);
    device *d = ks_device_find(name.c_str());
    ASSERT_NE(nullptr, d) << name;
    EXPECT_EQ(MAJOR(d0->devt), MAJOR(d->devt));
    EXPECT_EQ(static_cast<unsigned>(i), MINOR(d->devt));
    cdev *c = ks_cdev_find(d->devt);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1u, c->count);
    EXPECT_EQ(THIS_MODULE, c->owner);
    EXPECT_GE(event_at("device_create " + name + " " + std::to_string(MAJOR(d->devt)) + ":" +
                       std::to_string(i) + " parent=none drvdata=none"),
              0);
  }
  EXPECT_GE(event_at("alloc_chrdev_region " + std::to_string(MAJOR(d0->devt)) + ":0 3 rpmsg_varda"), 0);
  EXPECT_GE(event_at("register_rpmsg_driver rpmsg_varda"), 0);
  // The nodes come before the driver, so they work before any channel exists.
  EXPECT_LT(event_at("device_create rpmsg_varda102"), event_at("register_rpmsg_driver"));
  EXPECT_EQ(0, ks_log_count());
}

VTEST_F(Lifecycle, FileOperationsAndLockNames) {
  ASSERT_EQ(0, load());
  Node n = open(1);
  const file_operations *ops = n.ops;
  EXPECT_EQ(THIS_MODULE, ops->owner);
  EXPECT_NE(nullptr, ops->read);
  EXPECT_NE(nullptr, ops->write);
  EXPECT_NE(nullptr, ops->poll);
  EXPECT_NE(nullptr, ops->unlocked_ioctl);
  EXPECT_NE(nullptr, ops->release);
  EXPECT_EQ(nullptr, ops->llseek);
  EXPECT_EQ(nullptr, ops->compat_ioctl);
  EXPECT_EQ(nullptr, ops->mmap);
  EXPECT_EQ(0, ops->release(&n.ino, &n.f));

  // Lockdep shows the locks by these names, the same for all three records.
  std::vector<std::string> e = events();
  // mutex_init and init_waitqueue_head turn their argument's source text into the name, so
  // renaming ept_params or one of these members in the driver changes the strings expected here.
  for (const char *name : {"mutex_init &ept_params->rx_fifo_lock", "mutex_init &ept_params->tx_rpmsg_lock",
                           "init_waitqueue_head &ept_params->rx_wait_queue"})
    EXPECT_EQ(3, std::count(e.begin(), e.end(), std::string(name))) << name;
}

// One row makes a single step of the load fail. nth counts from 1, as ks_fail does, so
// KS_F_CDEV_ADD with nth 2 lets the first record's cdev through and stops at the second.
struct LoadFault {
  const char *name;
  ks_fault fault;
  int nth;
  const char *message;
  // What the failed load tears down, in order ("M" is the region's major).
  std::vector<std::string> teardown;
};

// The teardown calls among the events so far, the major written as "M".
std::vector<std::string> teardown_events(const std::vector<std::string> &events) {
  // The major is picked at run time, so it is read back from the region event: in
  // "alloc_chrdev_region 240:0 3 rpmsg_varda" the prefix is 20 characters and the colon is at 23,
  // which gives "240". It stays empty when the load failed before it got a region.
  std::string major;
  for (const std::string &e : events)
    if (e.rfind("alloc_chrdev_region ", 0) == 0) major = e.substr(20, e.find(':') - 20);
  std::vector<std::string> out;
  // Each event is taken by value because the major is replaced in it below, while the caller's
  // list stays as it was.
  for (std::string e : events) {
    bool teardown = false;
    for (const char *kind : {"device_destroy ", "cdev_del ", "unregister_chrdev_region ", "class_destroy ", "free"})
      teardown = teardown || e.rfind(kind, 0) == 0;
    if (!teardown) continue;
    // The search includes the space before and the colon after, so digits inside a node name
    // cannot match. With major 240, "cdev_del 240:1" becomes "cdev_del M:1", and "device_destroy
    // rpmsg_varda100" stays unchanged. An empty major skips the search.
    size_t at = major.empty() ? std::string::npos : e.find(" " + major + ":");
    if (at != std::string::npos) e.replace(at + 1, major.size(), "M");
    out.push_back(e);
  }
  return out;
}

class VSUITE(LoadFailure) : public VardaTest, public ::testing::WithParamInterface<LoadFault> {};

VTEST_P(LoadFailure, FailsWithENODEVAndLeavesNothingBehind) {
  const LoadFault &p = GetParam();
  // The fault is set before the load, since ks_fail counts calls from this point on. It injects
  // -ENOMEM while the load must return -ENODEV, so the driver's own code is expected, not the
  // cause handed on.
  ks_fail(p.fault, p.nth, -ENOMEM);
  EXPECT_EQ(-ENODEV, load());

  std::vector<ks_log_line> l = logs();
  ASSERT_EQ(1u, l.size());
  EXPECT_EQ(3, l[0].level);
  EXPECT_STREQ(p.message, l[0].text);
  // The device name is empty because these messages go through pr_err, which passes a NULL device
  // to ks_log.
  EXPECT_STREQ("", l[0].dev);

  EXPECT_EQ(std::vector<int>(7, 0), live());

  // This comparison has to come before the second load below, which adds its own events and a
  // newer region event that would then supply the major.
  EXPECT_EQ(p.teardown, teardown_events(events()));

  // Nothing stale is left to trip over a later load.
  ASSERT_EQ(0, load());
  EXPECT_NE(nullptr, ks_device_find("rpmsg_varda102"));
}

// These strings must equal what teardown_events returns, with "M" in place of the major; the
// unload test at the end uses them too.
const char *const kNode0 = "device_destroy rpmsg_varda100", *const kCdev0 = "cdev_del M:0";
const char *const kNode1 = "device_destroy rpmsg_varda101", *const kCdev1 = "cdev_del M:1";
const char *const kNode2 = "device_destroy rpmsg_varda102", *const kCdev2 = "cdev_del M:2";
const char *const kRegion = "unregister_chrdev_region M:0 3", *const kClass = "class_destroy rpmsg_varda",
                  *const kFree = "free";

// A failed step unwinds from the newest record to the oldest, node before cdev. In device2 the
// second cdev already exists but its node does not, so cdev 1 goes first, then node 0 and cdev 0.
// When only the driver registration fails, all records are complete and go in ascending order, as
// in a normal unload.
VINSTANTIATE(
    EveryStep, LoadFailure,
    ::testing::Values(
        LoadFault{"alloc", KS_F_ALLOC, 1, "Failed to allocate memory for device.\n", {}},
        LoadFault{"class", KS_F_CLASS_CREATE, 1, "Failed to register rpmsg_varda class.\n", {kFree}},
        LoadFault{"region", KS_F_CHRDEV_REGION, 1,
                  "Failed to allocate character device region for rpmsg_varda.\n", {kClass, kFree}},
        LoadFault{"cdev1", KS_F_CDEV_ADD, 1, "Failed to add character device.\n", {kRegion, kClass, kFree}},
        LoadFault{"cdev2", KS_F_CDEV_ADD, 2, "Failed to add character device.\n",
                  {kNode0, kCdev0, kRegion, kClass, kFree}},
        LoadFault{"cdev3", KS_F_CDEV_ADD, 3, "Failed to add character device.\n",
                  {kNode1, kCdev1, kNode0, kCdev0, kRegion, kClass, kFree}},
        LoadFault{"device1", KS_F_DEVICE_CREATE, 1, "Failed to create device.\n", {kCdev0, kRegion, kClass, kFree}},
        LoadFault{"device2", KS_F_DEVICE_CREATE, 2, "Failed to create device.\n",
                  {kCdev1, kNode0, kCdev0, kRegion, kClass, kFree}},
        LoadFault{"device3", KS_F_DEVICE_CREATE, 3, "Failed to create device.\n",
                  {kCdev2, kNode1, kCdev1, kNode0, kCdev0, kRegion, kClass, kFree}},
        LoadFault{"driver", KS_F_REGISTER_DRIVER, 1, "Failed to register rpmsg driver.\n",
                  {kNode0, kCdev0, kNode1, kCdev1, kNode2, kCdev2, kRegion, kClass, kFree}}),
    [](const ::testing::TestParamInfo<LoadFault> &i) { return std::string(i.param.name); });

VTEST_F(Lifecycle, AttachCreatesTheEndpointsThenSendsStartup) {
  ASSERT_EQ(0, load());
  ks_channel *c = attach();
  EXPECT_EQ(0, ks_channel_probe_result(c));
  EXPECT_TRUE(ks_channel_bound(c));
  EXPECT_EQ(4, ks_live_objects().epts);  // the channel's own and ours
  EXPECT_LT(event_at("create_ept 100"), event_at("create_ept 101"));
  EXPECT_LT(event_at("create_ept 101"), event_at("create_ept 102"));

  std::vector<ks_sent> s = sent();
  ASSERT_EQ(1u, s.size());
  // Seven bytes, with no terminating zero. The message travels between the channel's own two
  // addresses, not from or to one of the driver's endpoints.
  EXPECT_EQ(Bytes({'s', 't', 'a', 'r', 't', 'u', 'p'}), sent_bytes(s[0]));
  EXPECT_EQ(kChanSrc, s[0].src);
  EXPECT_EQ(kChanDst, s[0].dst);
  EXPECT_TRUE(s[0].wait);
  // live_epts leaves out the channel's own endpoint, so 3 means that all of the driver's endpoints
  // were there before the firmware was told to start.
  EXPECT_EQ(3, s[0].live_epts);
  EXPECT_EQ(0, ks_log_count());
}

VTEST_F(Lifecycle, ChannelOfAnotherNameIsNotServed) {
  ASSERT_EQ(0, load());
  ks_channel *c = attach("other");
  EXPECT_FALSE(ks_channel_bound(c));
  EXPECT_EQ(0, ks_sent_count());
  // Not even the channel's own endpoint exists, as it comes only with a bound driver.
  EXPECT_EQ(0, ks_live_objects().epts);
}

VTEST_F(Lifecycle, ChannelAnnouncedBeforeLoadIsAttachedAtLoad) {
  ks_channel *c = attach();
  EXPECT_FALSE(ks_channel_bound(c));
  // Registering the driver also probes channels that are already on the bus, so the order of
  // announcement and load does not matter.
  ASSERT_EQ(0, load());
  EXPECT_TRUE(ks_channel_bound(c));
  ASSERT_EQ(1, ks_sent_count());
  EXPECT_EQ(7, ks_sent_get(0)->len);
}

VTEST_F(Lifecycle, SecondChannelIsRefusedAndTheFirstKeepsWorking) {
  ASSERT_EQ(0, load());
  ks_channel *first = attach();
  ks_channel *second = attach("varda", 1025, 54);
  EXPECT_EQ(-ENODEV, ks_channel_probe_result(second));
  EXPECT_FALSE(ks_channel_bound(second));

  std::vector<ks_log_line> l = logs();
  ASSERT_EQ(1u, l.size());
  EXPECT_EQ(3, l[0].level);
  EXPECT_STREQ("Already attached.\n", l[0].text);
  EXPECT_STREQ(second->dev.name, l[0].dev);
  // Still the 4 of the first channel: the refused one keeps neither endpoints of the driver nor
  // its own, and below, the single send is the first channel's startup message.
  EXPECT_EQ(4, ks_live_objects().epts);
  EXPECT_EQ(1, ks_sent_count());

  Node n = open(2);
  Bytes msg = pattern(12, 1);
  EXPECT_EQ(12, n.write(msg.data(), msg.size()));
  ASSERT_EQ(2, ks_sent_count());
  // The second channel was announced with source 1025, so kChanSrc here shows that the refused
  // probe did not replace the channel that writes use.
  EXPECT_EQ(kChanSrc, ks_sent_get(1)->src);
  EXPECT_EQ(102u, ks_sent_get(1)->dst);
  EXPECT_TRUE(deliver(first, 102, pattern(5, 2)));
  EXPECT_EQ(pattern(5, 2), n.take(64));
}

// nth picks the endpoint at which the attach stops. The order check in the test starts from it:
// with 3 it compares 101 with 100, while 1 and 2 leave no pair to compare. An interrupted lock is
// expected to fail without a log line.
struct AttachFault {
  const char *name;
  ks_fault fault;
  int nth;
  bool logged;
};

class VSUITE(AttachFailure) : public VardaTest, public ::testing::WithParamInterface<AttachFault> {};

VTEST_P(AttachFailure, UndoesTheEndpointsAndLetsALaterChannelAttach) {
  const AttachFault &p = GetParam();
  ASSERT_EQ(0, load());
  ks_fail(p.fault, p.nth, p.fault == KS_F_MUTEX_INTR ? -EINTR : -ENOMEM);
  ks_channel *c = attach();
  EXPECT_EQ(-ENODEV, ks_channel_probe_result(c));
  EXPECT_EQ(0, ks_live_objects().epts);
  EXPECT_EQ(0, ks_sent_count());

  std::vector<ks_log_line> l = logs();
  if (p.logged) {
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ(3, l[0].level);
    EXPECT_STREQ("Failed to create rpmsg endpoint.\n", l[0].text);
    EXPECT_STREQ(c->dev.name, l[0].dev);
  } else {
    EXPECT_TRUE(l.empty());
  }
  // The endpoints already made go last first.
  for (int i = p.nth - 2; i > 0; i--)
    EXPECT_LT(event_at("destroy_ept " + std::to_string(kAddr[i])),
              event_at("destroy_ept " + std::to_string(kAddr[i - 1])));

  // Writes see no endpoint and send nothing.
  Node n = open(0);
  // A write while detached reports its full length although nothing is sent, so the caller sees no
  // error.
  EXPECT_EQ(3, n.write("abc", 3));
  EXPECT_EQ(0, ks_sent_count());

  detach(c);
  ks_channel *again = attach();
  EXPECT_TRUE(ks_channel_bound(again));
  // The count is 1, not 2, because the failed attach never reached its startup message. The fault
  // was used up by that attach, so this one runs through.
  EXPECT_EQ(1, ks_sent_count());
}

VINSTANTIATE(
    EveryEndpoint, AttachFailure,
    ::testing::Values(AttachFault{"create1", KS_F_CREATE_EPT, 1, true},
                      AttachFault{"create2", KS_F_CREATE_EPT, 2, true},
                      AttachFault{"create3", KS_F_CREATE_EPT, 3, true},
                      AttachFault{"lock1", KS_F_MUTEX_INTR, 1, false},
                      AttachFault{"lock3", KS_F_MUTEX_INTR, 3, false}),
    [](const ::testing::TestParamInfo<AttachFault> &i) { return std::string(i.param.name); });

VTEST_F(Attached, DetachKeepsQueuedMessagesAndReattachCarriesTrafficOnTheSameFile) {
  // The two lengths differ so that the reads below can show record boundaries: a read with room
  // for 100 bytes returns 30 and then 40, never the 70 together.
  ASSERT_TRUE(deliver(chan_, 100, pattern(30, 1)));
  ASSERT_TRUE(deliver(chan_, 100, pattern(40, 2)));
  detach(chan_);
  EXPECT_EQ(0, ks_live_objects().epts);

  // Sends are counted relative to this value, so index before is the startup message of the new
  // attach and before + 1 is the write of "hello".
  int before = ks_sent_count();
  Bytes big = pattern(600, 3);
  EXPECT_EQ(600, node_.write(big.data(), big.size()));
  EXPECT_EQ(before, ks_sent_count());
  EXPECT_EQ(0, ks_log_count());

  EXPECT_EQ(pattern(30, 1), node_.take(100));
  EXPECT_EQ(pattern(40, 2), node_.take(100));
  ssize_t err = 0;
  node_.take(100, &err);
  EXPECT_EQ(-EAGAIN, err);

  // New addresses, 2048 and 60, tell the new channel from the old one. The startup message goes to
  // 60, while the write on the file that stayed open goes from 2048 to the node's own address,
  // 100.
  chan_ = attach("varda", 2048, 60);
  ASSERT_TRUE(ks_channel_bound(chan_));
  ASSERT_EQ(before + 1, ks_sent_count());
  EXPECT_EQ(2048u, ks_sent_get(before)->src);
  EXPECT_EQ(60u, ks_sent_get(before)->dst);
  EXPECT_EQ(5, node_.write("hello", 5));
  ASSERT_EQ(before + 2, ks_sent_count());
  EXPECT_EQ(2048u, ks_sent_get(before + 1)->src);
  EXPECT_EQ(100u, ks_sent_get(before + 1)->dst);
  EXPECT_TRUE(deliver(chan_, 100, pattern(8, 4)));
  EXPECT_EQ(pattern(8, 4), node_.take(100));
}

VTEST_F(Attached, UnloadWithAChannelDestroysTheEndpointsBeforeTheNodes) {
  unload();
  std::vector<std::string> e = events();
  int nodes_gone = event_at("device_destroy rpmsg_varda100");
  ASSERT_GE(nodes_gone, 0);
  for (u32 a : kAddr) {
    int at = event_at("destroy_ept " + std::to_string(a));
    // Presence is checked before order, so that an event that never happened cannot pass as an
    // early one.
    ASSERT_GE(at, 0);
    EXPECT_LT(at, nodes_gone);
  }
  EXPECT_LT(event_at("destroy_ept 1024"), nodes_gone);
  EXPECT_LT(event_at("unregister_rpmsg_driver"), nodes_gone);
  // Then the nodes in order, the region, the class and the block.
  EXPECT_EQ((std::vector<std::string>{kNode0, kCdev0, kNode1, kCdev1, kNode2, kCdev2, kRegion, kClass, kFree}),
            teardown_events(e));
  // The first cdev_del belongs to record 0 and precedes the node of record 1, so each record is
  // finished before the next one starts.
  EXPECT_LT(event_at("cdev_del"), event_at("device_destroy rpmsg_varda101"));
  EXPECT_LT(event_at("device_destroy rpmsg_varda102"), event_at("unregister_chrdev_region"));
  EXPECT_LT(event_at("unregister_chrdev_region"), event_at("class_destroy rpmsg_varda"));
  EXPECT_LT(event_at("class_destroy rpmsg_varda"), static_cast<int>(e.size()) - 1);
  // The block goes last because the cdevs and the rest of the per-node state must outlive
  // everything that still refers to them.
  EXPECT_EQ("free", e.back());

  EXPECT_EQ(std::vector<int>(7, 0), live());
  // Unloading detaches the channel but leaves it on the bus, so chan_ can still be used here and
  // after the next load.
  EXPECT_FALSE(ks_channel_bound(chan_));

  // A fresh load attaches the channel that is still there.
  ASSERT_EQ(0, load());
  EXPECT_TRUE(ks_channel_bound(chan_));
}

}  // namespace
}  // namespace varda_test
