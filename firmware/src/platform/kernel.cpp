// The scheduler: every thread is on one list; the highest-priority thread
// that can run runs, the current one keeping the core among equals.
#include "kernel.h"

#include "fault.h"

extern "C" uint32_t __sys_stack_base[];
extern "C" uint32_t __sys_stack_top[];

namespace {

// The code that main runs, on the system-mode stack.
constinit kernel_thread main_thread{nullptr,          "main",          KERNEL_PRIO_NORMAL,
                                    KERNEL_RUNNING,   0,               __sys_stack_base,
                                    __sys_stack_top,  nullptr};
constinit kernel_thread idle_thread{};
alignas(8) constinit uint32_t idle_stack[128]{};

constinit kernel_thread *threads = nullptr;
constinit kernel_thread *current = nullptr;
constinit volatile systick_t ticks = 0;
constinit uint32_t irq_nesting = 0;
constinit bool switch_due = false;

// Initial frame of a thread, in the order kernel_port_switch pops it:
// d8-d15, then r4-r12 and lr (r12 carries the floating-point status).
constexpr uint32_t kFrameWords = 16 + 10;
// The d registers fill words 0 to 15, r4 to r12 words 16 to 24, and lr word 25.
constexpr uint32_t kFrameR4 = 16, kFrameR5 = 17, kFrameLr = 25;
constexpr uint32_t kIrqMasked = 1u << 7;

// Nothing takes a thread off the list again, so its block must stay in place and be added only
// once: a second add would close the list into a loop.
void add_thread(kernel_thread *t) {
  t->next = threads;
  threads = t;
}

// Runs with IRQ masked.
void reschedule() {
  kernel_thread *best = current;
  // A current thread that has just gone to sleep does not compete; one still running is displaced
  // only by a strictly higher priority.
  if (best->state != KERNEL_RUNNING) best = nullptr;
  for (kernel_thread *t = threads; t != nullptr; t = t->next) {
    if (t->state == KERNEL_READY && (best == nullptr || t->priority > best->priority)) {
      best = t;
    }
  }
  FW_ASSERT(best != nullptr);  // the idle thread never sleeps
  if (best == current) return;
  kernel_thread *from = current;
  if (from->state == KERNEL_RUNNING) from->state = KERNEL_READY;
  best->state = KERNEL_RUNNING;
  // Set before the switch, because kernel_port_switch returns here only once `from` is picked
  // again.
  current = best;
  kernel_port_switch(best, from);
}

void idle(void *) {
  for (;;) asm volatile("wfi");
}

}  // namespace

extern "C" {

void kernel_start(void) {
  add_thread(&main_thread);
  current = &main_thread;
  // Idle ranks below main, so this only queues it; interrupts are unmasked after current is set
  // and a thread that can always run is listed.
  kernel_thread_start(&idle_thread, "idle", KERNEL_PRIO_IDLE, idle_stack,
                      sizeof idle_stack / sizeof idle_stack[0], idle, nullptr);
  asm volatile("cpsie if" ::: "memory");
}

void kernel_thread_start(kernel_thread *t, const char *name, uint32_t priority,
                         uint32_t *stack, uint32_t stack_words, void (*fn)(void *),
                         void *arg) {
  FW_ASSERT(stack_words > kFrameWords && (reinterpret_cast<uintptr_t>(stack) & 7u) == 0);
  // An odd last word is left unused so that the top stays 8-byte aligned: 129 words use 128, with
  // the frame in words 102 to 127.
  uint32_t *top = stack + (stack_words & ~1u);
  uint32_t *frame = top - kFrameWords;
  for (uint32_t i = 0; i < kFrameWords; ++i) frame[i] = 0;
  frame[kFrameR4] = reinterpret_cast<uint32_t>(fn);
  frame[kFrameR5] = reinterpret_cast<uint32_t>(arg);
  frame[kFrameLr] = reinterpret_cast<uint32_t>(&kernel_port_thread_start);
  t->saved_sp = frame;
  t->name = name;
  t->priority = priority;
  t->stack_base = stack;
  t->stack_top = top;
  const uint32_t lock = kernel_lock();
  t->state = KERNEL_READY;
  add_thread(t);
  if (current != nullptr && priority > current->priority) reschedule();
  kernel_unlock(lock);
}

void kernel_sleep(systick_t n) {
  FW_ASSERT(irq_nesting == 0);
  if (n == 0) return;
  const uint32_t lock = kernel_lock();
  FW_ASSERT((lock & kIrqMasked) == 0);  // no tick could ever wake us
  // Under the lock no tick can fall between computing the wake time and going to sleep. The first
  // tick may follow at once, so n ticks can last little more than n - 1 periods.
  current->wake_at = ticks + n;
  current->state = KERNEL_SLEEPING;
  reschedule();
  kernel_unlock(lock);
}

systick_t kernel_now(void) { return ticks; }
kernel_thread *kernel_current(void) { return current; }
kernel_thread *kernel_main_thread(void) { return &main_thread; }

uint32_t kernel_lock(void) {
  uint32_t psr;
  // The mask is read before it is set, so locks nest: an inner lock returns nonzero and its unlock
  // leaves IRQ masked.
  asm volatile("mrs %0, cpsr\n\tcpsid i" : "=r"(psr) : : "memory");
  return psr & kIrqMasked;
}

void kernel_unlock(uint32_t previous) {
  if ((previous & kIrqMasked) == 0) asm volatile("cpsie i" ::: "memory");
}

void kernel_thread_returned(void) { FW_HALT("a thread's function returned"); }

void kernel_tick(void) {
  const systick_t now = ticks + 1;
  ticks = now;
  for (kernel_thread *t = threads; t != nullptr; t = t->next) {
    // The signed difference survives the counter's wrap: with wake_at 5 and now 0xFFFFFFFE it is
    // -7, so the thread sleeps on. This limits a sleep to about 2^31 ticks.
    if (t->state == KERNEL_SLEEPING && static_cast<int32_t>(now - t->wake_at) >= 0) {
      t->state = KERNEL_READY;
      if (t->priority > current->priority) switch_due = true;
    }
  }
}

void kernel_irq_enter(void) { ++irq_nesting; }

int kernel_irq_leave(void) {
  --irq_nesting;
  // A nested leave keeps switch_due set, so the outermost one reports it.
  return irq_nesting == 0 && switch_due;
}

void kernel_irq_reschedule(void) {
  // Cleared first, since reschedule may switch away and return much later.
  switch_due = false;
  reschedule();
}

}  // extern "C"
