// LED manager: turns the receiver's JTX status messages into LED colours.
#pragma once

#include <stdint.h>
#include <time.h>

#include "varda.h"

struct led_status_t {
  struct timespec baseline_time;
  uint32_t baseline_mode;
  struct timespec pos_time;
  uint32_t pos_mode;
  int32_t tracked_count;
  bool antenna_ok;
};

enum { BLINK_OFF = 0, BLINK_SLOW = 1, BLINK_FAST = 2, BLINK_ON = 3 };

struct blinker_t {
  uint32_t mode;
  struct timespec last_toggle;
  bool lit;
};

struct led_colour_t {
  uint8_t ch[3];
};

// Milliseconds from `stored` to `now`, in wrapping 32-bit arithmetic.
uint32_t ms_since_at(const struct timespec &stored, const struct timespec &now);
uint32_t ms_since(const struct timespec &stored);
uint8_t led_mode_get_at(const led_status_t &status, const struct timespec &now);
uint8_t led_mode_get(const led_status_t &status);
bool blinker_update_at(blinker_t *b, const struct timespec &now);
bool blinker_update(blinker_t *b);
// Whole 4-byte entries whose byte 0 or 1 is set.
int32_t tracking_entries_count(uint8_t len, const uint8_t *payload);

// What the three LEDs show; the manager's own state lives in `led_view_t`.
struct led_view_t {
  blinker_t pos_blinker;
  blinker_t mode_blinker;
  uint8_t last_obs_count;
  bool link_toggle;
};
led_colour_t handle_pos_at(led_view_t *v, uint8_t led_mode, const struct timespec &now);
led_colour_t handle_mode_at(led_view_t *v, uint8_t led_mode, const struct timespec &now);
led_colour_t handle_link(led_view_t *v, uint8_t obs_count, bool network_available);

void led_callbacks_register(jtx_zmq_rx_ctx_t *rx);
int led_thread_start(bool brak);
