// The lockless FIFO between the receive callback and readers, and writers
// racing attach and detach, with real threads.
#include <atomic>
#include <set>
#include <thread>

#include "varda_fixture.h"

namespace varda_test {
namespace {

constexpr int kMessages = 4000;

size_t length_of(int seq) { return 1 + static_cast<size_t>(seq * 37) % 496; }

// The producer waits for room instead of losing messages, so that the
// readers must see every one, intact and in order.
void produce(ks_channel *chan, Node room) {
  for (int seq = 0; seq < kMessages; seq++) {
    Bytes msg = pattern(length_of(seq), static_cast<unsigned>(seq));
    msg[0] = static_cast<unsigned char>(seq & 0xff);
    while (room.fifo(EPT_IOCTL_FIFO_ROOM) < msg.size()) std::this_thread::yield();
    ASSERT_TRUE(inject(chan, 100, msg));
  }
}

using VSUITE(Threads) = AttachedTest;

VTEST_F(Threads, ReaderAgainstReceive) {
  Node reader = open(0);  // blocking
  std::vector<Bytes> got;
  std::thread consumer([&] {
    for (int i = 0; i < kMessages; i++) got.push_back(reader.take(496));
  });
  std::thread producer(produce, chan_, node_);
  producer.join();
  consumer.join();
  ASSERT_EQ(static_cast<size_t>(kMessages), got.size());
  for (int seq = 0; seq < kMessages; seq++) {
    Bytes want = pattern(length_of(seq), static_cast<unsigned>(seq));
    want[0] = static_cast<unsigned char>(seq & 0xff);
    ASSERT_EQ(want, got[seq]) << seq;
  }
}

VTEST_F(Threads, TwoReadersEachGetDistinctWholeMessages) {
  std::atomic<int> taken{0};
  std::vector<Bytes> got[2];
  auto consume = [&](int who) {
    Node n = open(0, O_NONBLOCK);
    while (taken.load() < kMessages) {
      ssize_t err = 0;
      Bytes b = n.take(496, &err);
      if (err == -EAGAIN) {
        std::this_thread::yield();
        continue;
      }
      got[who].push_back(b);
      taken++;
    }
  };
  std::thread a(consume, 0), b(consume, 1);
  std::thread producer(produce, chan_, node_);
  producer.join();
  a.join();
  b.join();

  std::set<std::pair<size_t, unsigned char>> seen;
  for (auto &v : got)
    for (const Bytes &m : v) {
      ASSERT_FALSE(m.empty());
      seen.insert({m.size(), m[0]});
    }
  EXPECT_EQ(got[0].size() + got[1].size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
}

VTEST_F(Threads, WritersAgainstDetachAndAttach) {
  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  auto writer = [&](int i) {
    Node n = open(i);
    Bytes msg = pattern(40 + i, i);
    while (!stop.load()) {
      EXPECT_EQ(static_cast<ssize_t>(msg.size()), n.write(msg.data(), msg.size()));
      writes++;
    }
  };
  std::thread w0(writer, 0), w1(writer, 1), w2(writer, 2);
  long last = 0;
  for (int round = 0; round < 100; round++) {
    // At least one write between two changes of the channel, however the
    // threads are scheduled.
    while (writes.load() == last) std::this_thread::yield();
    last = writes.load();
    detach(chan_);
    chan_ = attach("varda", kChanSrc + 1 + round, kChanDst);
    ASSERT_TRUE(ks_channel_bound(chan_));
  }
  stop = true;
  w0.join();
  w1.join();
  w2.join();
  EXPECT_GT(writes.load(), 0);
  // Every message went out on a live endpoint of the channel it was sent on.
  EXPECT_EQ(0, ks_stale_sends());
}

}  // namespace
}  // namespace varda_test
