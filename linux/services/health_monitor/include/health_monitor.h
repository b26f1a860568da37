/*
 * health_monitor: a monitor watches one JTX message type, a watchdog timer,
 * or both, inside the program's single event loop. A message callback judges
 * each message of the type; a result of 0 restarts the timer. When the timer
 * has run longer than the period without a restart, the threshold callback
 * runs. Timers count ticks of the module-wide resolution (1000 ms at start)
 * through one CZMQ ticket per monitor.
 */
#ifndef HEALTH_MONITOR_H
#define HEALTH_MONITOR_H

#include <stdbool.h>
#include <stdint.h>

#include "varda.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  bool debug;
  jtx_zmq_pubsub_ctx_t *pubsub_ctx;
  settings_ctx_t *settings_ctx;
} health_ctx_t;

typedef struct health_monitor_s health_monitor_t;

/* 0: the message is good and the timer restarts; other values leave it. */
typedef int (*health_msg_cb_t)(health_monitor_t *monitor, uint16_t sender_id, uint8_t len,
                               const uint8_t *payload, void *user_data);
typedef int (*health_timer_cb_t)(health_monitor_t *monitor, void *user_data);

struct health_monitor_s {
  health_ctx_t *ctx;
  uint16_t msg_type;         /* 0: no message registration */
  health_msg_cb_t msg_cb;
  zloop_t *loop;
  health_timer_cb_t timer_cb;
  void *ticket;
  uint8_t timer_active;
  uint32_t period_ms;        /* 0: no timer */
  uint32_t tick_count;
  void *user_data;
};

health_monitor_t *health_monitor_create(void);
int health_monitor_init(health_monitor_t *monitor, health_ctx_t *ctx, uint16_t msg_type,
                        health_msg_cb_t msg_cb, uint32_t period_ms, health_timer_cb_t timer_cb,
                        void *user_data);
void health_monitor_destroy(health_monitor_t **monitor);
void health_monitor_reset_timer(health_monitor_t *monitor);
int health_monitor_add_setting_watch(health_monitor_t *monitor, const char *section,
                                     const char *name, void *value, size_t length, int type,
                                     settings_notify_fn notify, void *notify_context);
void health_monitor_set_timer_resolution(uint32_t ms);

/* The callbacks the module registers (exposed for the loop and for tests). */
void health_monitor_message_callback(uint16_t sender_id, uint8_t len, const uint8_t *payload,
                                     void *context);
int health_monitor_timer_callback(zloop_t *loop, int timer_id, void *arg);

#ifdef __cplusplus
}
#endif

#endif /* HEALTH_MONITOR_H */
