/*
 * Exercises the health monitor against an in-process pubsub context, mostly without waiting for
 * real time. Most tests build monitors through the fixture with a Calls record as user pointer,
 * call the timer and message callbacks directly, and compare the recorded ticks and counts with a
 * schedule. Others send frames through the receive socket, read a warning as a log message, or let
 * the loop run the timer. The timer resolution belongs to no single monitor, so the fixture sets
 * it back around every test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "health_monitor.h"
#include "jtx_msgs.h"
#include "tsupport/tsupport.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

struct Calls {
  std::vector<uint32_t> thresholds;  // tick numbers at which the threshold callback ran
  uint32_t tick = 0;
  int msg_result = 0;
  int messages = 0;
};

// Notes the hand-driven tick at which it ran. When the loop drives the timer, nothing advances
// tick, so the size of thresholds is what counts there.
int on_threshold(health_monitor_t *, void *user) {
  auto *c = static_cast<Calls *>(user);
  c->thresholds.push_back(c->tick);
  return 0;
}
int on_message(health_monitor_t *, uint16_t, uint8_t, const uint8_t *, void *user) {
  auto *c = static_cast<Calls *>(user);
  c->messages++;
  return c->msg_result;
}

struct HealthMonitor : ::testing::Test {
  health_ctx_t ctx{};
  // Filled by make() and destroyed in TearDown, before the pubsub context they were initialised
  // with.
  std::vector<health_monitor_t *> monitors;

  void SetUp() override {
    ASSERT_TRUE(private_system_log());
    health_monitor_set_timer_resolution(1000);
    // In CZMQ endpoints @ binds and > connects, so a test publisher reaches this context by
    // connecting to hm-in.
    ctx.pubsub_ctx = jtx_zmq_pubsub_create("@inproc://hm-out", "@inproc://hm-in");
    ASSERT_NE(ctx.pubsub_ctx, nullptr);
  }
  void TearDown() override {
    for (auto *&m : monitors) health_monitor_destroy(&m);
    jtx_zmq_pubsub_destroy(&ctx.pubsub_ctx);
    health_monitor_set_timer_resolution(1000);
  }
  health_monitor_t *make(uint16_t type, uint32_t period, Calls *calls, bool with_msg_cb = true,
                         bool with_timer_cb = true) {
    health_monitor_t *m = health_monitor_create();
    EXPECT_EQ(health_monitor_init(m, &ctx, type, with_msg_cb ? on_message : nullptr, period,
                                  with_timer_cb ? on_threshold : nullptr, calls),
              0);
    monitors.push_back(m);
    return m;
  }
  // One tick of the loop's ticket, by hand: the time source of these tests.
  static void tick(health_monitor_t *m, Calls &c, int n = 1) {
    for (int i = 0; i < n; i++) {
      // Counting before the call makes recorded ticks start at 1.
      c.tick++;
      health_monitor_timer_callback(m->loop, 0, m);
    }
  }
};

// The strict threshold test: floor(period / resolution) + 1 ticks.
TEST_F(HealthMonitor, ThresholdSchedules) {
  // For 10000 over 1000 the division gives 10, so the callback runs on tick 11 and again on 22;
  // 500 over 1000 gives 0, so it runs on every tick.
  struct Case {
    uint32_t period, resolution, ticks;
    std::vector<uint32_t> want;
  } cases[] = {
      {1000, 1000, 7, {2, 4, 6}},         // 2 s: 1000 is not greater than 1000
      {10000, 1000, 23, {11, 22}},        // 11 s
      {240000, 1000, 483, {241, 482}},    // 241 s
      {500, 1000, 3, {1, 2, 3}},          // below the resolution: every tick
      {1001, 1000, 4, {2, 4}},
      {999, 1000, 2, {1, 2}},
      {100, 10, 23, {11, 22}},            // reduced resolution, same rule
  };
  // Monitors from earlier rows stay alive until TearDown, but the loop is not run here, so just
  // the current one is ticked.
  for (const auto &c : cases) {
    health_monitor_set_timer_resolution(c.resolution);
    Calls calls;
    health_monitor_t *m = make(0x020B, c.period, &calls);
    ASSERT_NE(m->ticket, nullptr);
    EXPECT_EQ(m->timer_active, 1);
    tick(m, calls, int(c.ticks));
    EXPECT_EQ(calls.thresholds, c.want) << c.period << "/" << c.resolution;
    EXPECT_NE(m->ticket, nullptr) << "re-armed after every tick";
  }
}

TEST_F(HealthMonitor, GoodMessagesRestartTheCount) {
  struct Case {
    const char *name;
    bool with_msg_cb;
    int result;
    std::vector<uint32_t> want;  // message after tick 5, period 10000
  } cases[] = {
      {"result 0 restarts", true, 0, {16}},
      {"result 1 leaves the timer", true, 1, {11}},
      {"result -1 leaves the timer", true, -1, {11}},
      {"no message callback restarts", false, 0, {16}},
  };
  for (const auto &c : cases) {
    Calls calls;
    calls.msg_result = c.result;
    health_monitor_t *m = make(0x004A, 10000, &calls, c.with_msg_cb);
    tick(m, calls, 5);
    health_monitor_message_callback(0, 0, nullptr, m);
    EXPECT_EQ(m->tick_count, c.result == 0 ? 0u : 5u) << c.name;
    // Eleven more ticks end at tick 16. A count restarted after tick 5 reaches its threshold
    // exactly there, while an untouched one passed it at 11 and is not due again before 22.
    tick(m, calls, 11);
    EXPECT_EQ(calls.thresholds, c.want) << c.name;
    EXPECT_EQ(calls.messages, c.with_msg_cb ? 1 : 0) << c.name;
  }
}

TEST_F(HealthMonitor, ResetTimerAndMissingCallbacks) {
  Calls calls;
  health_monitor_t *m = make(0, 1000, &calls, true, false);  // no registration, no timer_cb
  tick(m, calls);
  EXPECT_EQ(m->tick_count, 1u);
  tick(m, calls);
  EXPECT_EQ(m->tick_count, 0u) << "the threshold still resets the count";
  // Brings the count back to 1, so that the reset has something to clear.
  tick(m, calls);
  health_monitor_reset_timer(m);
  EXPECT_EQ(m->tick_count, 0u);
  EXPECT_TRUE(calls.thresholds.empty());

  // Period 0: no ticket, and message results touch no timer.
  Calls quiet;
  health_monitor_t *n = make(0x0075, 0, &quiet);
  EXPECT_EQ(n->ticket, nullptr);
  EXPECT_EQ(n->timer_active, 0);
  EXPECT_EQ(n->loop, nullptr);
  health_monitor_message_callback(0, 0, nullptr, n);
  EXPECT_EQ(quiet.messages, 1);
  EXPECT_EQ(n->tick_count, 0u);
}

TEST_F(HealthMonitor, InitFailuresAndDestroy) {
  health_monitor_t *m = health_monitor_create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ctx, nullptr);
  EXPECT_EQ(m->tick_count, 0u);
  EXPECT_EQ(health_monitor_init(nullptr, &ctx, 1, nullptr, 1000, nullptr, nullptr), -1);
  EXPECT_EQ(health_monitor_init(m, nullptr, 1, nullptr, 1000, nullptr, nullptr), -1);
  // A context whose pubsub_ctx is null fails as soon as a message type or a period is given; with
  // both 0, init succeeds without it.
  health_ctx_t empty{};
  EXPECT_EQ(health_monitor_init(m, &empty, 0x004A, nullptr, 0, nullptr, nullptr), -1);
  EXPECT_EQ(health_monitor_init(m, &empty, 0, nullptr, 1000, nullptr, nullptr), -1);
  EXPECT_EQ(health_monitor_init(m, &empty, 0, nullptr, 0, nullptr, nullptr), 0);
  health_monitor_destroy(&m);
  EXPECT_EQ(m, nullptr);
  // m is null by now, so this covers a pointer to null and the next line a null argument.
  health_monitor_destroy(&m);
  health_monitor_destroy(nullptr);
}

TEST_F(HealthMonitor, MessagesArriveThroughTheReceiveSide) {
  Calls calls;
  make(0x020B, 10000, &calls);
  zsock_t *pub = zsock_new_pub(">inproc://hm-in");
  ASSERT_NE(pub, nullptr);
  Bytes frame = jtx_frame_bytes(0x020B, 0, Bytes(20, 0));
  Bytes other = jtx_frame_bytes(0x004A, 0, Bytes(11, 0));
  ASSERT_TRUE(run_loop_until(
      jtx_zmq_pubsub_zloop_get(ctx.pubsub_ctx),
      [&] {
        // A PUB socket drops messages while no subscription has reached it, so the sends sit in
        // the polled condition and can be repeated until one gets through.
        zsock_send(pub, "b", other.data(), other.size());
        zsock_send(pub, "b", frame.data(), frame.size());
        return calls.messages > 0;
      },
      milliseconds(3000)));
  zsock_destroy(&pub);
}

TEST_F(HealthMonitor, PeriodBelowResolutionIsWarnedAbout) {
  JtxPeer port("@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011");
  logging_init("health_monitor_test");
  // Let the log socket's subscription arrive before the warning is sent.
  port.messages(milliseconds(200));
  Calls calls;
  make(0x020B, 500, &calls);
  ASSERT_TRUE(port.wait_for([](const auto &f) { return !f.empty(); }, milliseconds(3000)));
  auto f = port.frames_of(JTX_MSG_LOG);
  ASSERT_EQ(f.size(), 1u);
  // The payload is a severity byte followed by the text with no terminator, hence the comparison
  // from byte 1 to the end.
  EXPECT_EQ(f[0].payload[0], 4);
  EXPECT_EQ(std::string(f[0].payload.begin() + 1, f[0].payload.end()),
            "Timer period lower than resolution of 1000 ms!");
  logging_deinit();
}

// In the loop itself, at a reduced resolution: the ticket fires once per
// tick and the schedule holds in real time.
TEST_F(HealthMonitor, RunsInTheLoop) {
  health_monitor_set_timer_resolution(20);
  Calls calls;
  make(0x020B, 100, &calls);  // threshold every 6 ticks: 120 ms
  std::vector<std::chrono::steady_clock::time_point> at;
  auto start = std::chrono::steady_clock::now();
  run_loop_until(
      jtx_zmq_pubsub_zloop_get(ctx.pubsub_ctx),
      [&] {
        while (at.size() < calls.thresholds.size()) at.push_back(std::chrono::steady_clock::now());
        return calls.thresholds.size() >= 3;
      },
      milliseconds(3000), milliseconds(2));
  ASSERT_EQ(calls.thresholds.size(), 3u);
  auto ms = [&](size_t i) {
    return std::chrono::duration_cast<milliseconds>(at[i] - start).count();
  };
  // The ticket was armed before start was taken, so the first threshold may show slightly under
  // 120 ms and the third under 360; the upper bound leaves room for a loaded machine.
  EXPECT_GE(ms(0), 115);
  EXPECT_GE(ms(2), 355);
  EXPECT_LT(ms(2), 1500);
}

}  // namespace
