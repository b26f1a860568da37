// lampd: shows the receiver's state on the three status LEDs.
#include <czmq.h>

#include "led_driver.h"
#include "manage_led.h"
#include "varda.h"

int main() {
  logging_init("lampd");
  zsys_handler_set(nullptr);
  jtx_zmq_pubsub_ctx_t *ctx = jtx_zmq_pubsub_create(">tcp://localhost:43031", ">tcp://localhost:43030");
  if (ctx == nullptr) return 1;
  led_callbacks_register(jtx_zmq_pubsub_rx_ctx_get(ctx));
  led_thread_start(is_brak_board());
  zmq_simple_loop(jtx_zmq_pubsub_zloop_get(ctx));
  jtx_zmq_pubsub_destroy(&ctx);
  return 0;
}
