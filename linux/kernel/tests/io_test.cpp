// Reads, writes, poll, ioctl and the receive callback of the endpoint devices.
#include <chrono>
#include <thread>

#include "varda_fixture.h"

namespace varda_test {
namespace {

using namespace std::chrono_literals;

void *bad_user() { return reinterpret_cast<void *>(8); }

struct WriteCase {
  const char *name;
  size_t count;
  ssize_t result;
  int sent_len;
  const char *log;  // nullptr: nothing logged
};

class VSUITE(Write) : public AttachedTest, public ::testing::WithParamInterface<WriteCase> {};

VTEST_P(Write, SendsOneMessageFromTheChannelAddressToTheEndpointAddress) {
  const WriteCase &p = GetParam();
  Bytes msg = pattern(p.count, 9);
  int before = ks_sent_count();
  EXPECT_EQ(p.result, node_.write(msg.data(), msg.size()));
  ASSERT_EQ(before + 1, ks_sent_count());
  const ks_sent *s = ks_sent_get(before);
  EXPECT_EQ(kChanSrc, s->src);
  EXPECT_EQ(100u, s->dst);
  EXPECT_TRUE(s->wait);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + p.sent_len), sent_bytes(*s));
  std::vector<ks_log_line> l = logs();
  if (p.log) {
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ(3, l[0].level);
    EXPECT_STREQ("rpmsg_varda100", l[0].dev);
    EXPECT_STREQ(p.log, l[0].text);
  } else {
    EXPECT_TRUE(l.empty());
  }
}

VINSTANTIATE(
    Sizes, Write,
    ::testing::Values(WriteCase{"empty", 0, 0, 0, nullptr}, WriteCase{"one", 1, 1, 1, nullptr},
                      WriteCase{"full_buffer", 496, 496, 496, nullptr},
                      WriteCase{"one_over", 497, 496, 496, "rpmsg truncated (len = 497)\n"},
                      WriteCase{"six_hundred", 600, 496, 496, "rpmsg truncated (len = 600)\n"}),
    [](const ::testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

VTEST_F(Attached, EachDeviceSendsToItsOwnAddress) {
  for (int i = 0; i < 3; i++) {
    Node n = open(i);
    Bytes msg = pattern(10 + i, i);
    EXPECT_EQ(10 + i, n.write(msg.data(), msg.size()));
    const ks_sent *s = ks_sent_get(ks_sent_count() - 1);
    EXPECT_EQ(kAddr[i], s->dst);
    EXPECT_EQ(kChanSrc, s->src);
    EXPECT_EQ(msg, sent_bytes(*s));
  }
}

VTEST_F(Attached, WriteErrors) {
  int before = ks_sent_count();

  // A bad user buffer: logged, -1, nothing sent.
  EXPECT_EQ(-1, node_.write(bad_user(), 10));
  EXPECT_EQ(before, ks_sent_count());

  // A failed send: logged with size and error, the error returned.
  ks_fail(KS_F_SEND, 1, -ENOMEM);
  EXPECT_EQ(-ENOMEM, node_.write("0123456789", 10));
  EXPECT_EQ(before, ks_sent_count());

  // An interrupted wait for the lock.
  ks_fail(KS_F_MUTEX_INTR, 1, -EINTR);
  EXPECT_EQ(-EINTR, node_.write("abc", 3));
  EXPECT_EQ(before, ks_sent_count());

  std::vector<ks_log_line> l = logs();
  ASSERT_EQ(2u, l.size());
  EXPECT_STREQ("User to kernel buff copy error.\n", l[0].text);
  EXPECT_STREQ("rpmsg_sendto (size = 10) error: -12\n", l[1].text);
  for (const ks_log_line &line : l) {
    EXPECT_EQ(3, line.level);
    EXPECT_STREQ("rpmsg_varda100", line.dev);
  }
}

struct SendFailureCase {
  const char *name;
  int bus_error;        // what the send returns
  bool signal_pending;  // on the writer's task at the send
  ssize_t result;       // what the write returns
};

class VSUITE(SendFailure) : public AttachedTest,
                            public ::testing::WithParamInterface<SendFailureCase> {};

// -ERESTARTSYS may only leave the driver while a signal is there to be
// handled: the kernel then turns it into EINTR or restarts the call.
VTEST_P(SendFailure, TheWriteReportsWhatUserSpaceMaySee) {
  const SendFailureCase &p = GetParam();
  int before = ks_sent_count();
  ks_fail(KS_F_SEND, 1, p.bus_error);
  ks_set_signal_pending(p.signal_pending);
  EXPECT_EQ(p.result, node_.write("0123456789", 10));
  ks_set_signal_pending(false);
  EXPECT_EQ(before, ks_sent_count());
  std::vector<ks_log_line> l = logs();
  ASSERT_EQ(1u, l.size());
  // The log keeps the bus's own code.
  EXPECT_EQ("rpmsg_sendto (size = 10) error: " + std::to_string(p.bus_error) + "\n",
            l[0].text);
}

VINSTANTIATE(Errors, SendFailure,
             ::testing::Values(SendFailureCase{"bus_timeout", -ERESTARTSYS, false, -ETIMEDOUT},
                               SendFailureCase{"interrupted", -ERESTARTSYS, true, -ERESTARTSYS},
                               SendFailureCase{"other_error_with_a_signal", -ENOMEM, true, -ENOMEM},
                               SendFailureCase{"timeout_code_kept", -ETIMEDOUT, false, -ETIMEDOUT}),
             [](const ::testing::TestParamInfo<SendFailureCase> &i) {
               return std::string(i.param.name);
             });

struct FloodCase {
  const char *name;
  const char *line;          // logged by each write, up to the limit
  void (*before_write)();    // makes the write log it
  size_t count;              // bytes written
  bool bad_buffer = false;   // written from an address that faults
};

// Every line a writer can provoke at will.
const FloodCase kFloodLines[] = {
    {"truncated", "rpmsg truncated (len = 600)", [] {}, 600},
    {"send_error", "rpmsg_sendto (size = 10) error: -12", [] { ks_fail(KS_F_SEND, 1, -ENOMEM); },
     10},
    {"copy_error", "User to kernel buff copy error.", [] {}, 10, true},
};

class VSUITE(Flood) : public AttachedTest, public ::testing::WithParamInterface<FloodCase> {
 protected:
  int lines_with(const std::string &text) {
    int n = 0;
    for (const ks_log_line &l : logs()) n += std::string(l.text).find(text) != std::string::npos;
    return n;
  }
  void provoke(const FloodCase &c) {
    Bytes msg = pattern(c.count, 3);
    c.before_write();
    node_.write(c.bad_buffer ? bad_user() : msg.data(), msg.size());
  }
};

// The kernel's rate limit: 10 lines per call site in 5 s, then a count of
// what it held back once the next interval begins. Each line has its own
// limit, so a flood of one does not silence the others.
VTEST_P(Flood, AThousandWritesLogTenLinesIn5s) {
  const FloodCase &p = GetParam();
  for (int i = 0; i < 1000; i++) {
    provoke(p);
    if (i % 100 == 99) ks_advance_ms(400);  // 3.6 s in all
  }
  EXPECT_EQ(10, lines_with(p.line));
  EXPECT_EQ(0, lines_with("callbacks suppressed"));

  ks_advance_ms(1401);
  provoke(p);
  EXPECT_EQ(11, lines_with(p.line));
  std::vector<ks_log_line> l = logs();
  ASSERT_EQ(12u, l.size());
  EXPECT_EQ(4, l[10].level);
  EXPECT_STREQ("ept_cdev_write: 990 callbacks suppressed\n", l[10].text);
  EXPECT_NE(std::string::npos, std::string(l[11].text).find(p.line));

  for (int i = 0; i < 10; i++) provoke(p);
  for (const FloodCase &other : kFloodLines) {
    if (other.line == p.line) continue;
    provoke(other);
    EXPECT_EQ(1, lines_with(other.line)) << other.name << " after a flood of " << p.name;
  }
}

VINSTANTIATE(Lines, Flood, ::testing::ValuesIn(kFloodLines),
             [](const ::testing::TestParamInfo<FloodCase> &i) { return std::string(i.param.name); });

VTEST_F(Detached, WriteWithoutAChannelTakesEverythingAndSendsNothing) {
  ASSERT_EQ(0, load());
  Node n = open(1);
  for (size_t count : {0, 1, 496, 600, 70000}) {
    Bytes msg = pattern(count, 1);
    EXPECT_EQ(static_cast<ssize_t>(count), n.write(msg.data(), msg.size()));
  }
  // Not even copied, so a bad buffer goes unnoticed too.
  EXPECT_EQ(10, n.write(bad_user(), 10));
  EXPECT_EQ(0, ks_sent_count());
  EXPECT_EQ(0, ks_log_count());
}

struct ReadCase {
  const char *name;
  std::vector<size_t> messages;  // queued, in order
  std::vector<size_t> buffers;   // one read each
  std::vector<size_t> results;   // bytes each read returns (prefix of its message)
  std::vector<int> from;         // index of the message each read returns
};

class VSUITE(Read) : public AttachedTest, public ::testing::WithParamInterface<ReadCase> {};

VTEST_P(Read, ReturnsOneMessagePerRead) {
  const ReadCase &p = GetParam();
  for (size_t i = 0; i < p.messages.size(); i++)
    ASSERT_TRUE(deliver(chan_, 100, pattern(p.messages[i], static_cast<unsigned>(i))));
  for (size_t r = 0; r < p.buffers.size(); r++) {
    Bytes want = pattern(p.messages[p.from[r]], static_cast<unsigned>(p.from[r]));
    want.resize(p.results[r]);
    EXPECT_EQ(want, node_.take(p.buffers[r])) << "read " << r;
  }
  ssize_t err = 0;
  node_.take(1000, &err);
  EXPECT_EQ(-EAGAIN, err);
}

VINSTANTIATE(
    Messages, Read,
    ::testing::Values(
        ReadCase{"never_joined", {10, 20}, {100, 100}, {10, 20}, {0, 1}},
        ReadCase{"short_buffer_drops_the_rest", {100, 7}, {10, 100}, {10, 7}, {0, 1}},
        ReadCase{"exact_buffer", {496, 1}, {496, 1}, {496, 1}, {0, 1}},
        ReadCase{"zero_buffer_drops_the_message", {5, 6}, {0, 10}, {0, 6}, {0, 1}}),
    [](const ::testing::TestParamInfo<ReadCase> &i) { return std::string(i.param.name); });

VTEST_F(Attached, ReadErrorsLeaveTheMessageQueued) {
  ssize_t err = 0;
  node_.take(10, &err);
  EXPECT_EQ(-EAGAIN, err);

  ASSERT_TRUE(deliver(chan_, 100, pattern(50, 1)));
  EXPECT_EQ(-EFAULT, node_.read(bad_user(), 50));
  EXPECT_EQ(52u, node_.fifo(EPT_IOCTL_FIFO_USED));

  ks_fail(KS_F_MUTEX_INTR, 1, -EINTR);
  node_.take(50, &err);
  EXPECT_EQ(-EINTR, err);

  EXPECT_EQ(pattern(50, 1), node_.take(50));
  EXPECT_EQ(0u, node_.fifo(EPT_IOCTL_FIFO_USED));
}

VTEST_F(Attached, ReadCopyFaultAcrossTheWrapKeepsTheRecordWhole) {
  // Bring the FIFO's positions to 100 bytes before the end of its storage,
  // so that the next record wraps; then fail the copy of it.
  for (int i = 0; i < 32; i++) {
    ASSERT_TRUE(deliver(chan_, 100, pattern(496, i)));
    ASSERT_EQ(496u, node_.take(496).size());
  }
  ASSERT_TRUE(deliver(chan_, 100, pattern(346, 0)));
  ASSERT_EQ(346u, node_.take(496).size());

  Bytes msg = pattern(300, 77);
  ASSERT_TRUE(deliver(chan_, 100, msg));
  EXPECT_EQ(-EFAULT, node_.read(bad_user(), 300));
  EXPECT_EQ(302u, node_.fifo(EPT_IOCTL_FIFO_USED));
  EXPECT_EQ(msg, node_.take(300));
}

VTEST_F(Attached, IoctlReportsTheFifoFill) {
  u32 v = 0;
  EXPECT_EQ(16384u, node_.fifo(EPT_IOCTL_FIFO_SIZE));
  EXPECT_EQ(0u, node_.fifo(EPT_IOCTL_FIFO_USED));
  EXPECT_EQ(16382u, node_.fifo(EPT_IOCTL_FIFO_ROOM));

  ASSERT_TRUE(deliver(chan_, 100, pattern(100, 1)));
  EXPECT_EQ(16384u, node_.fifo(EPT_IOCTL_FIFO_SIZE));
  EXPECT_EQ(102u, node_.fifo(EPT_IOCTL_FIFO_USED));
  EXPECT_EQ(16280u, node_.fifo(EPT_IOCTL_FIFO_ROOM));

  for (unsigned cmd : {0u, 4u, 0x40045401u}) {
    v = 0x5a5a5a5a;
    EXPECT_EQ(-EINVAL, node_.ioctl(cmd, &v)) << cmd;
    EXPECT_EQ(0x5a5a5a5au, v);
  }
  for (unsigned cmd : {EPT_IOCTL_FIFO_SIZE, EPT_IOCTL_FIFO_USED, EPT_IOCTL_FIFO_ROOM})
    EXPECT_EQ(-EACCES, node_.ioctl(cmd, static_cast<u32 *>(bad_user())));
}

VTEST_F(Attached, RoomNearFull) {
  // 16384 - 2 - 16379 leaves 3 bytes of room: one byte of message fits.
  struct {
    size_t first;
    u32 room;
  } cases[] = {{16379, 1}, {16380, 0}, {16382, 0}};
  for (auto c : cases) {
    ASSERT_TRUE(deliver(chan_, 100, pattern(c.first, 1)));
    EXPECT_EQ(c.room, node_.fifo(EPT_IOCTL_FIFO_ROOM)) << c.first;
    EXPECT_EQ(c.first, node_.take(c.first).size());
  }
}

VTEST_F(Attached, PollMask) {
  poll_table pt{};
  EXPECT_EQ(unsigned(POLLOUT | POLLWRNORM), node_.poll(&pt));
  EXPECT_EQ(1, pt.registrations);
  ASSERT_TRUE(deliver(chan_, 100, pattern(3, 1)));
  EXPECT_EQ(unsigned(POLLOUT | POLLWRNORM | POLLIN | POLLRDNORM), node_.poll(&pt));
  EXPECT_EQ(2, pt.registrations);
  node_.take(3);
  EXPECT_EQ(unsigned(POLLOUT | POLLWRNORM), node_.poll(nullptr));
  // The other devices have FIFOs of their own.
  ASSERT_TRUE(deliver(chan_, 101, pattern(3, 1)));
  EXPECT_EQ(unsigned(POLLOUT | POLLWRNORM), node_.poll(nullptr));
  EXPECT_EQ(unsigned(POLLOUT | POLLWRNORM | POLLIN | POLLRDNORM), open(1).poll(nullptr));
}

VTEST_F(Attached, FullFifoDropsAMessageWholeWhileAShorterOneStillFits) {
  for (int i = 0; i < 32; i++) ASSERT_TRUE(deliver(chan_, 100, pattern(496, i)));
  EXPECT_EQ(32u * 498, node_.fifo(EPT_IOCTL_FIFO_USED));
  EXPECT_EQ(446u, node_.fifo(EPT_IOCTL_FIFO_ROOM));
  ASSERT_TRUE(deliver(chan_, 100, pattern(447, 100)));
  EXPECT_EQ(32u * 498, node_.fifo(EPT_IOCTL_FIFO_USED));
  ASSERT_TRUE(deliver(chan_, 100, pattern(446, 101)));
  EXPECT_EQ(16384u, node_.fifo(EPT_IOCTL_FIFO_USED));
  EXPECT_EQ(0u, node_.fifo(EPT_IOCTL_FIFO_ROOM));
  ASSERT_TRUE(deliver(chan_, 100, pattern(1, 102)));

  for (int i = 0; i < 32; i++) EXPECT_EQ(pattern(496, i), node_.take(496)) << i;
  EXPECT_EQ(pattern(446, 101), node_.take(496));
  ssize_t err = 0;
  node_.take(496, &err);
  EXPECT_EQ(-EAGAIN, err);
  EXPECT_EQ(0, ks_log_count());
}

VTEST_F(Attached, ZeroLengthMessageIsLoggedAndNotQueued) {
  ASSERT_TRUE(deliver(chan_, 100, Bytes()));
  EXPECT_EQ(0u, node_.fifo(EPT_IOCTL_FIFO_USED));
  std::vector<ks_log_line> l = logs();
  ASSERT_EQ(1u, l.size());
  EXPECT_EQ(6, l[0].level);
  EXPECT_STREQ("Dropping zero-length message.\n", l[0].text);
  EXPECT_STREQ(chan_->dev.name, l[0].dev);
}

VTEST_F(Attached, SourceAddressIsNotLookedAtAndTheChannelAddressIsIgnored) {
  ASSERT_TRUE(deliver(chan_, 100, pattern(4, 1), 9999));
  EXPECT_EQ(pattern(4, 1), node_.take(10));
  // The channel's own endpoint swallows what is sent to it, silently.
  ASSERT_TRUE(deliver(chan_, kChanSrc, pattern(4, 2)));
  for (int i = 0; i < 3; i++) EXPECT_EQ(0u, open(i).fifo(EPT_IOCTL_FIFO_USED));
  EXPECT_EQ(0, ks_log_count());
}

VTEST_F(Attached, FilesOfOneDeviceShareItsFifo) {
  Node other = open(0, O_NONBLOCK);
  ASSERT_TRUE(deliver(chan_, 100, pattern(5, 1)));
  ASSERT_TRUE(deliver(chan_, 100, pattern(6, 2)));
  EXPECT_EQ(pattern(5, 1), other.take(10));
  EXPECT_EQ(0, other.ops->release(&other.ino, &other.f));
  EXPECT_EQ(pattern(6, 2), node_.take(10));
}

// The wait queue of a device, reached the way poll registers on it.
wait_queue_head_t *queue_of(Node &n) {
  poll_table pt{};
  n.poll(&pt);
  return pt.queue;
}

// A thread that does one blocking read; constructed once it is asleep.
struct BlockedReader {
  Node node;
  wait_queue_head_t *wq;
  ssize_t result = 0;
  Bytes got;
  std::thread t;

  explicit BlockedReader(Node n) : node(n), wq(queue_of(node)) {
    t = std::thread([this] {
      got.resize(600);
      result = node.read(got.data(), got.size());
      got.resize(result > 0 ? static_cast<size_t>(result) : 0);
    });
    EXPECT_TRUE(stays_asleep(0ms)) << "the reader never went to sleep";
  }
  ~BlockedReader() { join(); }
  void join() {
    if (t.joinable()) t.join();
  }
  // True when the reader is asleep now (waiting up to 2 s to get there) and
  // still is after `hold`.
  bool stays_asleep(std::chrono::milliseconds hold) {
    bool asleep = false;
    for (int i = 0; i < 2000 && !asleep; i++) {
      asleep = ks_wait_sleepers(wq) == 1;
      if (!asleep) std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(hold);
    return asleep && ks_wait_sleepers(wq) == 1;
  }
};

VTEST_F(Attached, BlockingReadIsWokenByAMessage) {
  BlockedReader r(open(1));
  ASSERT_TRUE(deliver(chan_, 101, pattern(77, 5)));
  r.join();
  EXPECT_EQ(77, r.result);
  EXPECT_EQ(pattern(77, 5), r.got);
}

VTEST_F(Attached, BlockingReadIsInterruptedBySignal) {
  BlockedReader r(open(1));
  ks_wait_signal(r.wq);
  r.join();
  EXPECT_EQ(-ERESTARTSYS, r.result);
}

VTEST_F(Attached, ZeroLengthMessageLeavesABlockedReaderAsleep) {
  BlockedReader r(open(2));
  unsigned long wakeups = r.wq->wakeups;
  ASSERT_TRUE(deliver(chan_, 102, Bytes()));
  EXPECT_TRUE(r.stays_asleep(20ms));
  EXPECT_EQ(wakeups, r.wq->wakeups);
  ASSERT_TRUE(deliver(chan_, 102, pattern(9, 1)));
  r.join();
  EXPECT_EQ(pattern(9, 1), r.got);
}

VTEST_F(Attached, BlockedReaderWaitsThroughDetachAndIsServedAfterReattach) {
  BlockedReader r(open(0));
  detach(chan_);
  EXPECT_TRUE(r.stays_asleep(20ms));
  chan_ = attach();
  ASSERT_TRUE(deliver(chan_, 100, pattern(11, 3)));
  r.join();
  EXPECT_EQ(pattern(11, 3), r.got);
}

}  // namespace
}  // namespace varda_test
