// vigild's four monitors and the program-wide state they share.
#pragma once

#include <cstdint>

#include "health_monitor.h"

// Declares four monitors as init and deinit pairs, the table that holds one pair per monitor, and
// the callbacks that take a monitor handle. Init receives the health context, while deinit takes
// no argument, so whatever it needs must be reachable without one. The flags and handles declared
// below are globals, which gives the callbacks of different monitors a common place to read and
// write.
struct monitor_table_entry {
  int (*init)(health_ctx_t *ctx);
  void (*deinit)(void);
};
// Index = the monitor's id in messages.
extern const monitor_table_entry monitor_table[4];

// Program-wide state, touched only from the event loop.
extern uint8_t baseline_warning_pending;
extern float baseline_distance_m;
extern uint8_t glonass_acq_setting;
extern uint8_t glonass_acq_enabled;
extern uint8_t base_obs_seen;
extern uint8_t obs_timeouts;
extern uint8_t no_position_fix;
extern health_monitor_t *baseline_monitor, *glonass_obs_monitor, *glonass_biases_monitor,
    *aurelis_monitor;

int baseline_monitor_init(health_ctx_t *ctx);
void baseline_monitor_deinit(void);
int glonass_obs_monitor_init(health_ctx_t *ctx);
void glonass_obs_monitor_deinit(void);
int glonass_biases_monitor_init(health_ctx_t *ctx);
void glonass_biases_monitor_deinit(void);
int aurelis_monitor_init(health_ctx_t *ctx);
void aurelis_monitor_deinit(void);

// The length is a uint8_t, so a payload has at most 255 bytes.
int baseline_msg_callback(health_monitor_t *m, uint16_t sender, uint8_t len, const uint8_t *p, void *u);
int baseline_threshold_callback(health_monitor_t *m, void *u);
int glonass_obs_msg_callback(health_monitor_t *m, uint16_t sender, uint8_t len, const uint8_t *p, void *u);
int glonass_obs_threshold_callback(health_monitor_t *m, void *u);
// Unlike the monitor callbacks, this one gets no monitor handle, only an opaque context pointer.
int glonass_setting_notify(void *context);
int glonass_biases_msg_callback(health_monitor_t *m, uint16_t sender, uint8_t len, const uint8_t *p,
                                void *u);
int glonass_biases_threshold_callback(health_monitor_t *m, void *u);
int aurelis_msg_callback(health_monitor_t *m, uint16_t sender, uint8_t len, const uint8_t *p, void *u);
int aurelis_threshold_callback(health_monitor_t *m, void *u);
bool obs_has_glonass(uint8_t len, const uint8_t *payload);
