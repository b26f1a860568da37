// vigild's monitors: long baselines, missing reference GLONASS observations
// and biases, and the correction service failing without a position fix.
#include "vigild_monitors.h"

#include <cmath>
#include <cstdio>

#include "corrnet.h"
#include "jtx_msgs.h"

uint8_t baseline_warning_pending = 0;
float baseline_distance_m = 0;
uint8_t glonass_acq_setting = 0;
uint8_t glonass_acq_enabled = 0;
uint8_t base_obs_seen = 0;
// Threshold passes since the last message from the reference station, whatever that message held.
uint8_t obs_timeouts = 0;
// Starts at 1: until a position message shows a fix, there is none.
uint8_t no_position_fix = 1;
health_monitor_t *baseline_monitor, *glonass_obs_monitor, *glonass_biases_monitor, *aurelis_monitor;

namespace {

constexpr float kBaselineThresholdM = 80000.0f;
constexpr uint32_t kBaselinePeriodMs = 1000;
constexpr uint32_t kGlonassObsPeriodMs = 10000;
constexpr uint32_t kGlonassBiasesPeriodMs = 240000;
constexpr uint32_t kAurelisPeriodMs = 10000;
constexpr uint16_t kReferenceStation = 0;
constexpr const char *kAurelisEnabledPath = "/var/run/aurelis_enabled";
const libcorrnet_control_t kAurelisControl = {"/var/run/aurelis_dl.req", "/var/run/aurelis_dl.resp"};

// Stores the new handle in the caller's global before initializing it, so after a failed init the
// monitor's deinit still finds it and destroys it.
int monitor_init(health_monitor_t *&handle, health_ctx_t *ctx, uint16_t type, health_msg_cb_t msg_cb,
                 uint32_t period, health_timer_cb_t timer_cb) {
  handle = health_monitor_create();
  if (handle == nullptr) return -1;
  return health_monitor_init(handle, ctx, type, msg_cb, period, timer_cb, nullptr);
}

bool code_is_glonass(uint8_t code) { return code == JTX_CODE_GLO_L1CA || code == JTX_CODE_GLO_L2CA; }

// Reads the switch file afresh at each call and judges its first character, so "1" and "1\n" both
// mean on; a missing or empty file means off.
bool aurelis_enabled_read() {
  FILE *f = std::fopen(kAurelisEnabledPath, "r");
  if (f == nullptr) return false;
  int c = std::fgetc(f);
  std::fclose(f);
  return c == '1';
}

}  // namespace

// Baseline ------------------------------------------------------------------

int baseline_msg_callback(health_monitor_t *, uint16_t, uint8_t len, const uint8_t *p, void *) {
  // A payload too short to hold the fields read is not judged at all.
  if (len < JTX_BASELINE_MIN_LEN) return -1;
  switch (p[JTX_BASELINE_FLAGS] & JTX_SOLUTION_MODE_MASK) {
    // Modes 0 and 1 drop a pending warning and, by returning 0, restart the timer.
    case 0:
    case 1:
      baseline_warning_pending = 0;
      return 0;
    case 2:
    case 3:
    case 4: {
      // Millimetres become metres in float before squaring; 90000000 squared would not fit an
      // int32_t.
      float x = float(jtx_get_s32(p + JTX_BASELINE_X)) / 1000.0f;
      float y = float(jtx_get_s32(p + JTX_BASELINE_Y)) / 1000.0f;
      float z = float(jtx_get_s32(p + JTX_BASELINE_Z)) / 1000.0f;
      float length = sqrtf(x * x + y * y + z * z);
      // Strictly greater, so exactly 80 km passes. The result 1 leaves the timer running toward
      // the warning.
      if (length > kBaselineThresholdM) {
        baseline_distance_m = length;
        baseline_warning_pending = 1;
        return 1;
      }
      // A baseline within the limit restarts the timer but leaves a pending warning in place, to
      // be reported when the period next runs out.
      return 0;
    }
    default:
      return -1;
  }
}

int baseline_threshold_callback(health_monitor_t *, void *) {
  // Clearing the flag after the report gives one warning per pass, and none until a new long
  // baseline sets it again.
  if (baseline_warning_pending) {
    jtx_log(4, "Baseline Distance Over Threshold: %.4fm", double(baseline_distance_m));
    baseline_warning_pending = 0;
  }
  return 0;
}

int baseline_monitor_init(health_ctx_t *ctx) {
  return monitor_init(baseline_monitor, ctx, JTX_MSG_BASELINE, baseline_msg_callback,
                      kBaselinePeriodMs, baseline_threshold_callback);
}
void baseline_monitor_deinit(void) {
  if (baseline_monitor != nullptr) health_monitor_destroy(&baseline_monitor);
}

// GLONASS observations ------------------------------------------------------

bool obs_has_glonass(uint8_t len, const uint8_t *payload) {
  if (len < JTX_OBS_HDR_LEN) return false;
  // Integer division drops a trailing part record, so the loop stays within len.
  size_t records = (len - JTX_OBS_HDR_LEN) / JTX_OBS_REC_LEN;
  for (size_t i = 0; i < records; i++) {
    if (code_is_glonass(payload[JTX_OBS_REC(i) + JTX_OBS_REC_CODE])) return true;
  }
  return false;
}

int glonass_obs_msg_callback(health_monitor_t *, uint16_t sender, uint8_t len, const uint8_t *p, void *) {
  // Messages from other senders neither mark the station as seen nor restart the timer.
  if (sender != kReferenceStation) return 1;
  base_obs_seen = 1;
  obs_timeouts = 0;
  // A message without GLONASS still counts as a sign of life from the station, but lets the window
  // run on.
  return obs_has_glonass(len, p) ? 0 : 1;
}

int glonass_obs_threshold_callback(health_monitor_t *, void *) {
  if (glonass_acq_enabled && base_obs_seen) {
    jtx_log(4,
            "Reference GLONASS Observations Timeout - no glonass observations received from base "
            "station within %d sec window. Disable GLONASS acquisition to suppress this message.",
            int(kGlonassObsPeriodMs / 1000));
  }
  // The first pass after a message raises obs_timeouts from 0 to 1. If no message resets it, the
  // second pass may warn once more and then clears base_obs_seen, so the third is silent.
  if (base_obs_seen && obs_timeouts > 0) base_obs_seen = 0;
  obs_timeouts++;
  return 0;
}

int glonass_setting_notify(void *context) {
  uint8_t value = *static_cast<uint8_t *>(context);
  varda_log(7, "GLONASS Health Monitor Setting Callback! glo en: %d", value);
  // Switching acquisition on opens a full window.
  if (value != 0 && glonass_acq_enabled == 0) health_monitor_reset_timer(glonass_obs_monitor);
  // Updated last, because the check above needs the old value to tell a switch-on from a repeated
  // 1.
  glonass_acq_enabled = value;
  return 0;
}

int glonass_obs_monitor_init(health_ctx_t *ctx) {
  if (monitor_init(glonass_obs_monitor, ctx, JTX_MSG_OBS, glonass_obs_msg_callback,
                   kGlonassObsPeriodMs, glonass_obs_threshold_callback) != 0) {
    return -1;
  }
  // glonass_acq_setting is both the watched variable and the context of the notify callback, which
  // copies it to glonass_acq_enabled; keeping the two apart is what makes a change visible.
  return health_monitor_add_setting_watch(glonass_obs_monitor, "acquisition",
                                          "glonass_acquisition_enabled", &glonass_acq_setting, 1,
                                          SETTINGS_TYPE_BOOL, glonass_setting_notify,
                                          &glonass_acq_setting) == 0
             ? 0
             : -1;
}
void glonass_obs_monitor_deinit(void) {
  if (glonass_obs_monitor != nullptr) health_monitor_destroy(&glonass_obs_monitor);
}

// GLONASS biases ------------------------------------------------------------

int glonass_biases_msg_callback(health_monitor_t *, uint16_t sender, uint8_t, const uint8_t *, void *) {
  // The arrival alone counts; the payload is not read.
  return sender == kReferenceStation ? 0 : 1;
}

int glonass_biases_threshold_callback(health_monitor_t *, void *) {
  // base_obs_seen is kept by the observation monitor; once that clears it, this warning falls
  // silent too.
  if (glonass_acq_enabled && base_obs_seen) {
    jtx_log(4,
            "Reference GLONASS Biases Msg Timeout - no biases received from base station within %d "
            "sec window. Disable GLONASS acquisition to suppress this message.",
            int(kGlonassBiasesPeriodMs / 1000));
  }
  return 0;
}

int glonass_biases_monitor_init(health_ctx_t *ctx) {
  return monitor_init(glonass_biases_monitor, ctx, JTX_MSG_GLO_BIASES, glonass_biases_msg_callback,
                      kGlonassBiasesPeriodMs, glonass_biases_threshold_callback);
}
void glonass_biases_monitor_deinit(void) {
  if (glonass_biases_monitor != nullptr) health_monitor_destroy(&glonass_biases_monitor);
}

// Correction service --------------------------------------------------------

int aurelis_msg_callback(health_monitor_t *, uint16_t, uint8_t len, const uint8_t *p, void *) {
  // Too short to hold the flags: neither a fix nor the lack of one.
  if (len < JTX_POS_522_MIN_LEN) return 1;
  // Returning 0 for a fix restarts the timer, so the threshold is reached after a full period
  // without one.
  if (p[JTX_POS_522_FLAGS] != 0) {
    no_position_fix = 0;
    return 0;
  }
  no_position_fix = 1;
  return 1;
}

int aurelis_threshold_callback(health_monitor_t *, void *) {
  // The cheap checks come first; the health request over the FIFOs is made just when there is no
  // fix and the service is switched on.
  if (!no_position_fix) return 0;
  if (!aurelis_enabled_read()) return 0;
  int status = 0;
  if (libcorrnet_request_health(kAurelisControl, &status) == 0 && (status == 404 || status == 504)) {
    jtx_log(4, "Aurelis Correction Service - the service cannot function without position fix");
  }
  return 0;
}

int aurelis_monitor_init(health_ctx_t *ctx) {
  aurelis_monitor = health_monitor_create();
  if (aurelis_monitor == nullptr) {
    varda_log(4, "%s: failed to create health monitor context", "aurelis_monitor_init");
    return -1;
  }
  if (health_monitor_init(aurelis_monitor, ctx, JTX_MSG_POS_522, aurelis_msg_callback,
                          kAurelisPeriodMs, aurelis_threshold_callback, nullptr) != 0) {
    varda_log(4, "%s: failed to initialize health monitor", "aurelis_monitor_init");
    return -1;
  }
  return 0;
}
void aurelis_monitor_deinit(void) {
  if (aurelis_monitor != nullptr) health_monitor_destroy(&aurelis_monitor);
}

// The index is the id in main()'s error message, and main() counts to 4 with a literal, so the
// table size and that loop have to change together.
const monitor_table_entry monitor_table[4] = {
    {baseline_monitor_init, baseline_monitor_deinit},
    {glonass_obs_monitor_init, glonass_obs_monitor_deinit},
    {glonass_biases_monitor_init, glonass_biases_monitor_deinit},
    {aurelis_monitor_init, aurelis_monitor_deinit},
};
