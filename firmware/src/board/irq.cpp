#include "irq.h"

#include "fault.h"
#include "kernel.h"
#include "soc.h"

namespace {

struct IrqSlot {
  irq_handler_fn handler;
  void *argument;
};

constinit IrqSlot irq_table[soc::kIrqCount]{};

// Priorities at or above this value are masked at the CPU interface.
constexpr uint32_t kPriorityMask = 0xF0u;

volatile uint8_t &dist_byte(uint32_t offset) {
  return *reinterpret_cast<volatile uint8_t *>(soc::kGicDistBase + offset);
}

}  // namespace

extern "C" {

void gic_init(void) {
  using soc::reg;
  reg(soc::kGicCpuBase + soc::kGicCpuPriorityMask) = kPriorityMask;
  reg(soc::kGicCpuBase + soc::kGicCpuBinaryPoint) = 0;
  reg(soc::kGicCpuBase + soc::kGicCpuControl) |= 1u;
  // Normally already on, from the Linux side; harmless when it is.
  reg(soc::kGicDistBase + soc::kGicDistControl) |= 1u;
}

void irq_register(uint32_t id, irq_handler_fn handler, void *argument, uint8_t priority) {
  FW_ASSERT(id < soc::kIrqCount && handler != nullptr);
  const uint32_t lock = kernel_lock();
  irq_table[id].handler = handler;
  irq_table[id].argument = argument;
  dist_byte(soc::kGicDistPriority + id) = priority;
  if (id >= soc::kFirstSharedIrq) {
    // The banked first target byte reads as this core's own bit.
    dist_byte(soc::kGicDistTarget + id) = dist_byte(soc::kGicDistTarget);
  }
  soc::reg(soc::kGicDistBase + soc::kGicDistSetEnable + id / 32 * 4) = 1u << (id % 32);
  kernel_unlock(lock);
}

int irq_dispatch(void) {
  kernel_irq_enter();
  const uint32_t acknowledged = soc::reg(soc::kGicCpuBase + soc::kGicCpuAcknowledge);
  const uint32_t id = acknowledged & 0xFFu;
  if (id < soc::kIrqCount) {
    const IrqSlot slot = irq_table[id];
    if (slot.handler != nullptr) slot.handler(slot.argument);
  }
  soc::reg(soc::kGicCpuBase + soc::kGicCpuEndOfInterrupt) = acknowledged;
  return kernel_irq_leave();
}

}  // extern "C"
