/*
 * Programs the private timer to interrupt periodically and passes each interrupt on to
 * kernel_tick; the handler is registered before the timer starts.
 */
#include "systick.h"

#include "irq.h"
#include "kernel.h"
#include "soc.h"

namespace {

constexpr uint8_t kTickPriority = 0xA0;
constexpr uint32_t kTimerEnable = 1u << 0, kTimerAutoReload = 1u << 1, kTimerIrqEnable = 1u << 2;

void tick_handler(void *) {
  soc::reg(soc::kPrivateTimerBase + soc::kPrivateTimerStatus) = 1u;  // clear the event
  kernel_tick();
}

}  // namespace

extern "C" void systick_start(void) {
  using soc::reg;
  irq_register(soc::kPrivateTimerIrq, tick_handler, nullptr, kTickPriority);
  // The count runs down through zero, so the load is one less than the period: 333333333 / 1000 -
  // 1 = 333332.
  reg(soc::kPrivateTimerBase + soc::kPrivateTimerLoad) = soc::kPrivateTimerHz / KERNEL_TICK_HZ - 1;
  reg(soc::kPrivateTimerBase + soc::kPrivateTimerControl) =
      kTimerEnable | kTimerAutoReload | kTimerIrqEnable;
}
