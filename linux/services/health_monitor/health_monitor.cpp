// Health monitor framework: message judging and tick-counted thresholds.
#include "health_monitor.h"

#include <cstdlib>

#include "service_assert.h"

namespace {

// Shared by all monitors. It scales every tick count, but reaches the loop only in
// health_monitor_init(), so it has to be set before the first monitor with a timer is initialised.
uint32_t timer_resolution_ms = 1000;

int health_monitor_register_message(health_monitor_t *monitor) {
  jtx_zmq_pubsub_ctx_t *pubsub = monitor->ctx->pubsub_ctx;
  if (pubsub == nullptr) return -1;
  jtx_zmq_rx_ctx_t *rx = jtx_zmq_pubsub_rx_ctx_get(pubsub);
  if (rx == nullptr) return -1;
  // The monitor itself is the callback's context, so it must stay valid for as long as messages
  // can be delivered.
  return jtx_zmq_rx_callback_register(rx, monitor->msg_type, health_monitor_message_callback,
                                      monitor, nullptr) == 0
             ? 0
             : -1;
}

bool health_monitor_timer_expired(const health_monitor_t *monitor) {
  // The comparison is strict: with a period of 3000 ms and ticks of 1000 ms, the third tick gives
  // 3000 > 3000, which is false, and the fourth fires.
  return uint32_t(monitor->tick_count * timer_resolution_ms) > monitor->period_ms;
}

}  // namespace

extern "C" {

health_monitor_t *health_monitor_create(void) {
  // Zeroed memory matters: a null ticket and an inactive timer are what the destroy, reset and
  // message paths test for.
  return static_cast<health_monitor_t *>(std::calloc(1, sizeof(health_monitor_t)));
}

int health_monitor_init(health_monitor_t *monitor, health_ctx_t *ctx, uint16_t msg_type,
                        health_msg_cb_t msg_cb, uint32_t period_ms, health_timer_cb_t timer_cb,
                        void *user_data) {
  if (monitor == nullptr || ctx == nullptr) return -1;
  monitor->ctx = ctx;
  monitor->msg_type = msg_type;
  monitor->msg_cb = msg_cb;
  if (msg_type != 0 && health_monitor_register_message(monitor) != 0) return -1;
  monitor->period_ms = period_ms;
  monitor->timer_cb = timer_cb;
  if (period_ms != 0) {
    monitor->loop = jtx_zmq_pubsub_zloop_get(ctx->pubsub_ctx);
    if (monitor->loop == nullptr) return -1;
    // The delay applies to all tickets of the loop, not just to this monitor's.
    zloop_set_ticket_delay(monitor->loop, timer_resolution_ms);
    // Such a period is accepted, but the first tick already exceeds it: 200 ms with 1000 ms ticks
    // fires after about 1000 ms.
    if (period_ms < timer_resolution_ms) {
      jtx_log(4, "Timer period lower than resolution of %d ms!", int(timer_resolution_ms));
    }
    monitor->ticket = zloop_ticket(monitor->loop, health_monitor_timer_callback, monitor);
    if (monitor->ticket == nullptr) return -1;
    monitor->timer_active = 1;
  }
  monitor->user_data = user_data;
  return 0;
}

void health_monitor_destroy(health_monitor_t **monitor) {
  if (monitor == nullptr || *monitor == nullptr) return;
  // The ticket holds a pointer to the monitor, so it must leave the loop before the memory is
  // freed.
  if ((*monitor)->ticket != nullptr) zloop_ticket_delete((*monitor)->loop, (*monitor)->ticket);
  std::free(*monitor);
  *monitor = nullptr;
}

void health_monitor_reset_timer(health_monitor_t *monitor) {
  // Restarts the current tick as well as the count; otherwise the first new tick could come early
  // by up to one resolution.
  if (monitor->ticket != nullptr) zloop_ticket_reset(monitor->loop, monitor->ticket);
  monitor->tick_count = 0;
}

int health_monitor_add_setting_watch(health_monitor_t *monitor, const char *section,
                                     const char *name, void *value, size_t length, int type,
                                     settings_notify_fn notify, void *notify_context) {
  return settings_add_watch(monitor->ctx->settings_ctx, section, name, value, length, type, notify,
                            notify_context);
}

void health_monitor_set_timer_resolution(uint32_t ms) { timer_resolution_ms = ms; }

void health_monitor_message_callback(uint16_t sender_id, uint8_t len, const uint8_t *payload,
                                     void *context) {
  auto *monitor = static_cast<health_monitor_t *>(context);
  SERVICE_ASSERT(monitor != NULL);
  if (monitor->ctx->debug) varda_log(7, "Health Monitor Message Callback!");
  // Without a message callback the result is 0, so any message of the type restarts the timer.
  int result = monitor->msg_cb != nullptr
                   ? monitor->msg_cb(monitor, sender_id, len, payload, monitor->user_data)
                   : 0;
  if (result == 0 && monitor->timer_active) health_monitor_reset_timer(monitor);
}

int health_monitor_timer_callback(zloop_t *, int, void *arg) {
  auto *monitor = static_cast<health_monitor_t *>(arg);
  SERVICE_ASSERT(monitor != NULL);
  if (monitor->ctx->debug) varda_log(7, "Health Monitor Timer Callback!");
  monitor->tick_count++;
  if (health_monitor_timer_expired(monitor)) {
    // Cleared before the callback so that it sees a fresh count, and again after it so that the
    // next period starts from zero whatever the callback did.
    monitor->tick_count = 0;
    if (monitor->ctx->debug) varda_log(7, "Timer Past Threshold!");
    // The monitor is used again after this call, so the callback must not destroy it. Its result
    // is ignored.
    if (monitor->timer_cb != nullptr) monitor->timer_cb(monitor, monitor->user_data);
    monitor->tick_count = 0;
  }
  // The ticket that fired is used up; the loop frees it after this returns.
  monitor->ticket = zloop_ticket(monitor->loop, health_monitor_timer_callback, monitor);
  // Returning 0 keeps the loop running; -1 would end it for every handler.
  return 0;
}

}  // extern "C"
