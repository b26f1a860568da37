// vigild's monitors in this process, ticked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "jtx_msgs.h"
#include "tsupport/tsupport.h"
#include "vigild_monitors.h"

using namespace tsupport;
using std::chrono::milliseconds;

namespace {

// Coordinates are in millimetres, so 80000000 is 80 km. `mode` lands in the low three bits of the
// flags byte, which hold the values 0 to 7.
Bytes baseline(int32_t x, int32_t y, int32_t z, uint8_t mode) {
  Bytes p(20, 0);
  jtx_put_s32(p.data() + JTX_BASELINE_X, x);
  jtx_put_s32(p.data() + JTX_BASELINE_Y, y);
  jtx_put_s32(p.data() + JTX_BASELINE_Z, z);
  p[JTX_BASELINE_FLAGS] = uint8_t(0xF8 | mode);  // the other flag bits do not matter
  return p;
}

// Only the length and the code bytes matter to the GLONASS check, so the header and the rest of
// each record stay zero.
Bytes obs(std::vector<uint8_t> codes) {
  Bytes p(JTX_OBS_LEN(codes.size()), 0);
  for (size_t i = 0; i < codes.size(); i++) p[JTX_OBS_REC(i) + JTX_OBS_REC_CODE] = codes[i];
  return p;
}

// One GPS record and 16 bytes of a second one whose code byte would be 3.
Bytes part_record() {
  Bytes p = obs({0});
  p.insert(p.end(), 16, 3);
  return p;
}

// Runs the monitors without an event loop: tests feed messages and timer ticks by hand and read
// the warnings from a bound log peer.
struct Monitors : ::testing::Test {
  health_ctx_t ctx{};
  std::unique_ptr<JtxPeer> port;

  void SetUp() override {
    ASSERT_TRUE(private_system_log());
    port = std::make_unique<JtxPeer>("@tcp://127.0.0.1:43012", "@tcp://127.0.0.1:43011");
    logging_init("vigild_test");
    port->messages(milliseconds(200));  // the log socket's subscription arrives
    ctx.pubsub_ctx = jtx_zmq_pubsub_create("@inproc://v-out", "@inproc://v-in");
    ctx.settings_ctx = settings_create();
    ASSERT_NE(ctx.settings_ctx, nullptr);
    // The monitors' state lives in globals that outlast a test, so it goes back to the program's
    // start values before the monitors are set up.
    baseline_warning_pending = 0;
    baseline_distance_m = 0;
    glonass_acq_setting = glonass_acq_enabled = base_obs_seen = obs_timeouts = 0;
    no_position_fix = 1;
    for (const auto &m : monitor_table) ASSERT_EQ(m.init(&ctx), 0);
  }
  void TearDown() override {
    // Monitors go first, while the contexts they were initialized with still exist.
    for (const auto &m : monitor_table) m.deinit();
    jtx_zmq_pubsub_destroy(&ctx.pubsub_ctx);
    settings_destroy(&ctx.settings_ctx);
    logging_deinit();
  }
  // One call stands for one second. A period has to be exceeded, not just reached, so 1000 ms
  // takes 2 ticks, 10000 ms takes 11 and 240000 ms takes 241.
  static void tick(health_monitor_t *m, int n = 1) {
    for (int i = 0; i < n; i++) health_monitor_timer_callback(m->loop, 0, m);
  }
  // Goes through the shared entry point, so the callback's result takes effect: 0 restarts the
  // monitor's timer and 1 lets it run on. Calling a monitor's own callback directly shows just its
  // result and the globals.
  static void message(health_monitor_t *m, uint16_t sender, const Bytes &p) {
    health_monitor_message_callback(sender, uint8_t(p.size()), p.data(), m);
  }
  // The first payload byte is the severity, 4 for a warning, and the text follows it.
  std::vector<std::string> warnings(milliseconds wait = milliseconds(100)) {
    std::vector<std::string> out;
    for (const auto &f : port->take(wait)) {
      EXPECT_EQ(f.payload[0], 4);
      out.emplace_back(f.payload.begin() + 1, f.payload.end());
    }
    return out;
  }
};

const std::string kGloObs =
    "Reference GLONASS Observations Timeout - no glonass observations received from base station "
    "within 10 sec window. Disable GLONASS acquisition to suppress this message.";
const std::string kGloBiases =
    "Reference GLONASS Biases Msg Timeout - no biases received from base station within 240 sec "
    "window. Disable GLONASS acquisition to suppress this message.";

TEST_F(Monitors, BaselineJudgement) {
  struct Case {
    const char *name;
    Bytes payload;
    int result;
    uint8_t pending_after;  // starting from a pending warning
  } cases[] = {
      {"exactly 80 km", baseline(80000000, 0, 0, 2), 0, 1},
      {"over 80 km, fix 3", baseline(60000000, 60000000, 0, 3), 1, 1},
      {"over 80 km, mode 1 drops the warning", baseline(90000000, 0, 0, 1), 0, 0},
      {"mode 0 drops the warning", baseline(0, 0, 0, 0), 0, 0},
      {"over 80 km, mode 5 is ignored", baseline(90000000, 0, 0, 5), -1, 1},
      {"mode 7", baseline(1, 1, 1, 7), -1, 1},
      {"too short to judge", Bytes(19, 0), -1, 1},
  };
  // The flag is set to 1 before each case, so a case that does not touch it ends with 1, and modes
  // 0 and 1 show up as 0.
  for (const auto &c : cases) {
    baseline_warning_pending = 1;
    EXPECT_EQ(baseline_msg_callback(baseline_monitor, 0, uint8_t(c.payload.size()), c.payload.data(),
                                    nullptr),
              c.result)
        << c.name;
    EXPECT_EQ(baseline_warning_pending, c.pending_after) << c.name;
  }
  // The 60 km by 60 km case is the last one to store a distance, about 84852.8 m; the later 90 km
  // cases have modes that return before the length is computed.
  EXPECT_FLOAT_EQ(baseline_distance_m, std::sqrt(2.0f) * 60000.0f);
}

TEST_F(Monitors, BaselineWarningAtTheThresholdPass) {
  message(baseline_monitor, 0, baseline(-90000000, 0, 0, 4));
  tick(baseline_monitor);
  EXPECT_TRUE(warnings(milliseconds(50)).empty()) << "1 s is not past 1000 ms";
  tick(baseline_monitor);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Baseline Distance Over Threshold: 90000.0000m"}));
  tick(baseline_monitor, 2);
  EXPECT_TRUE(warnings(milliseconds(50)).empty()) << "reported once";
  // A good baseline within 80 km restarts the timer; the pending one waits.
  message(baseline_monitor, 0, baseline(85000000, 0, 0, 2));
  tick(baseline_monitor);
  // One of the two ticks needed has passed when the good baseline arrives, so without the restart
  // the warning would come at the next tick.
  message(baseline_monitor, 0, baseline(1000, 0, 0, 2));
  tick(baseline_monitor);
  EXPECT_TRUE(warnings(milliseconds(50)).empty());
  tick(baseline_monitor);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Baseline Distance Over Threshold: 85000.0000m"}));
}

TEST_F(Monitors, ObservationsHoldGlonass) {
  struct Case {
    const char *name;
    Bytes payload;
    bool glonass;
  } cases[] = {
      {"no records", obs({}), false},
      {"shorter than a header", Bytes(10, 3), false},
      {"GPS only", obs({0, 1, 7}), false},
      {"GLONASS L1", obs({0, 3}), true},
      {"GLONASS L2", obs({4}), true},
      {"a part record is not read", part_record(), false},
      {"the last of fourteen records", obs({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}), true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(obs_has_glonass(uint8_t(c.payload.size()), c.payload.data()), c.glonass) << c.name;
  }
}

TEST_F(Monitors, GlonassObservationWindow) {
  // Before the setting is known, no warning.
  message(glonass_obs_monitor, 0, obs({0}));
  tick(glonass_obs_monitor, 11);
  EXPECT_TRUE(warnings(milliseconds(50)).empty());
  // Sender 5 changes nothing, even with GLONASS.
  base_obs_seen = 0;
  obs_timeouts = 3;
  // A length of 0 with a null payload works here because the sender is checked before the payload
  // is touched.
  EXPECT_EQ(glonass_obs_msg_callback(glonass_obs_monitor, 5, 0, nullptr, nullptr), 1);
  Bytes g = obs({3});
  EXPECT_EQ(glonass_obs_msg_callback(glonass_obs_monitor, 5, uint8_t(g.size()), g.data(), nullptr), 1);
  EXPECT_EQ(base_obs_seen, 0);
  EXPECT_EQ(obs_timeouts, 3);

  // Switching acquisition on restarts the window.
  glonass_acq_setting = 1;
  // A reference message without GLONASS sets base_obs_seen but does not restart the timer; the
  // five ticks that follow are then wiped out by the setting change.
  message(glonass_obs_monitor, 0, obs({0}));
  tick(glonass_obs_monitor, 5);
  glonass_setting_notify(&glonass_acq_setting);
  EXPECT_EQ(glonass_obs_monitor->tick_count, 0u);
  tick(glonass_obs_monitor, 10);
  EXPECT_TRUE(warnings(milliseconds(50)).empty());
  tick(glonass_obs_monitor);
  EXPECT_EQ(warnings(), std::vector<std::string>{kGloObs});
  // The reference station keeps sending without GLONASS: every 11 s.
  message(glonass_obs_monitor, 0, obs({0}));
  tick(glonass_obs_monitor, 11);
  EXPECT_EQ(warnings(), std::vector<std::string>{kGloObs});
  // It stops altogether: one more warning, then the flag is cleared.
  tick(glonass_obs_monitor, 11);
  EXPECT_EQ(warnings(), std::vector<std::string>{kGloObs});
  EXPECT_EQ(base_obs_seen, 0);
  // Two more passes go by with the flag cleared, so neither warns.
  tick(glonass_obs_monitor, 22);
  EXPECT_TRUE(warnings(milliseconds(50)).empty());
  // GLONASS observations restart the timer.
  message(glonass_obs_monitor, 0, obs({3}));
  EXPECT_EQ(glonass_obs_monitor->tick_count, 0u);
}

TEST_F(Monitors, GlonassBiasesWindow) {
  glonass_acq_enabled = 1;
  base_obs_seen = 1;
  EXPECT_EQ(glonass_biases_msg_callback(glonass_biases_monitor, 7, 9, nullptr, nullptr), 1);
  tick(glonass_biases_monitor, 240);
  EXPECT_TRUE(warnings(milliseconds(50)).empty());
  tick(glonass_biases_monitor);
  EXPECT_EQ(warnings(), std::vector<std::string>{kGloBiases});
  // Biases from the reference station restart it; the setting does not.
  tick(glonass_biases_monitor, 100);
  message(glonass_biases_monitor, 0, Bytes(9, 0));
  EXPECT_EQ(glonass_biases_monitor->tick_count, 0u);
  glonass_acq_enabled = 0;
  glonass_acq_setting = 1;
  // The change from 0 to 1 resets the timer of the observation monitor, not of this one.
  glonass_setting_notify(&glonass_acq_setting);
  tick(glonass_biases_monitor, 5);
  EXPECT_EQ(glonass_biases_monitor->tick_count, 5u);
  base_obs_seen = 0;
  // With 5 ticks already counted, 241 more are sure to cross the 240 s window, so the silence
  // comes from base_obs_seen being 0.
  tick(glonass_biases_monitor, 241);
  EXPECT_TRUE(warnings(milliseconds(50)).empty()) << "no reference observations: no warning";
}

TEST_F(Monitors, PositionFixFlag) {
  Bytes p(34, 0);
  EXPECT_EQ(aurelis_msg_callback(aurelis_monitor, 0, 34, p.data(), nullptr), 1);
  EXPECT_EQ(no_position_fix, 1);
  // Any non-zero flags byte counts as a fix, not a particular bit.
  p[JTX_POS_522_FLAGS] = 0x20;
  EXPECT_EQ(aurelis_msg_callback(aurelis_monitor, 0, 34, p.data(), nullptr), 0);
  EXPECT_EQ(no_position_fix, 0);
  EXPECT_EQ(aurelis_msg_callback(aurelis_monitor, 0, 33, p.data(), nullptr), 1);
  EXPECT_EQ(no_position_fix, 0) << "too short: no judgement";
  // With a fix, the threshold does nothing (no health query).
  EXPECT_EQ(aurelis_threshold_callback(aurelis_monitor, nullptr), 0);
}

}  // namespace
