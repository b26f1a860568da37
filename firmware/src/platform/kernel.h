// The firmware's kernel: a small priority scheduler of our own with the
// services the platform code needs (threads, sleeping, the system tick,
// the kernel lock and the interrupt context).
//
// Every thread switch happens in system mode with IRQ masked, either from
// a thread (kernel_sleep) or from irq_entry once an interrupt has made a
// higher-priority thread ready.
#pragma once

#include <stdint.h>

typedef uint32_t systick_t;

#define KERNEL_TICK_HZ 1000u
#define KERNEL_PRIO_IDLE 1u
#define KERNEL_PRIO_NORMAL 128u

typedef enum { KERNEL_READY, KERNEL_RUNNING, KERNEL_SLEEPING } kernel_thread_state;

typedef struct kernel_thread {
  uint32_t *saved_sp;  // first: the switch code stores the stack pointer here
  const char *name;
  uint32_t priority;
  kernel_thread_state state;
  systick_t wake_at;
  uint32_t *stack_base;  // lowest word of the thread's stack
  uint32_t *stack_top;   // one past its highest word
  struct kernel_thread *next;
} kernel_thread;

#ifdef __cplusplus
extern "C" {
#endif

// Makes the running code the main thread, on the system-mode stack, starts
// the idle thread and unmasks interrupts.
void kernel_start(void);
// Starts a thread running fn(arg) on the given stack (8-byte aligned).
void kernel_thread_start(kernel_thread *t, const char *name, uint32_t priority,
                         uint32_t *stack, uint32_t stack_words, void (*fn)(void *),
                         void *arg);
void kernel_sleep(systick_t ticks);
systick_t kernel_now(void);
kernel_thread *kernel_current(void);
kernel_thread *kernel_main_thread(void);

// The kernel lock masks IRQ; unlocking restores the mask as it was.
uint32_t kernel_lock(void);
void kernel_unlock(uint32_t previous);

// Called by the tick interrupt's handler.
void kernel_tick(void);
// The interrupt context, entered and left by irq_dispatch; leaving reports
// whether a thread switch is due.
void kernel_irq_enter(void);
int kernel_irq_leave(void);
// The switch that irq_entry performs when irq_dispatch asks for one.
void kernel_irq_reschedule(void);

// Context switch (port code): saves the callee-saved registers on the
// current stack into from->saved_sp and resumes `to`.
void kernel_port_switch(kernel_thread *to, kernel_thread *from);
// First code of every started thread: unlocks and calls fn(arg).
void kernel_port_thread_start(void);
__attribute__((noreturn)) void kernel_thread_returned(void);

#ifdef __cplusplus
}
#endif
