// main: from the reset code to the running kernel. Entered in system mode
// with IRQ and FIQ masked, on the system-mode stack, with MMU, caches and the
// floating-point unit on.
#include "cpu.h"
#include "irq.h"
#include "kernel.h"
#include "services.h"
#include "soc.h"
#include "systick.h"

constinit uint32_t main_entry_psr = 0;  // declared extern "C" in services.h

namespace {
constexpr systick_t kSleepPerRound = 240000;
}

int main() {
  cpu::write_vbar(soc::kVectorBase);
  main_entry_psr = cpu::read_cpsr();
  gic_init();
  kernel_start();
  systick_start();
  services_start();
  for (;;) kernel_sleep(kSleepPerRound);
}
