// Interrupt controller set-up and the dispatch of acknowledged interrupts to
// the handlers registered by id.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*irq_handler_fn)(void *argument);

// The core's side of the interrupt controller; the distributor is shared
// with the Linux core, so only the interrupts registered here are touched.
void gic_init(void);
// Registers the handler of an interrupt id (below 96), gives the interrupt
// the priority (lower is more urgent), routes it to this core, enables it.
void irq_register(uint32_t id, irq_handler_fn handler, void *argument, uint8_t priority);
// Called by irq_entry in IRQ mode; non-zero when a thread switch is due.
int irq_dispatch(void);

#ifdef __cplusplus
}
#endif
