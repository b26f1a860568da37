// Test build of the firmware's services: the platform, reset code and
// tables are those of the shipped image; only what main starts differs.
// The host picks a case; the start-up checks report through semihosting,
// the fault cases end in the fatal halt's log frame on the UART.
#include <stdint.h>

#include "cpu.h"
#include "fault.h"
#include "format.h"
#include "irq.h"
#include "kernel.h"
#include "selftest_protocol.h"
#include "services.h"
#include "soc.h"

extern "C" {
uint32_t semihost_call(uint32_t op, const void *arg);
[[noreturn]] void selftest_undefined(void);
uint32_t selftest_read(uint32_t address);
[[noreturn]] void selftest_jump(uint32_t address);
[[noreturn]] void selftest_svc(void);
uint32_t selftest_unaligned_read(const void *address);
uint32_t selftest_banked_sp(uint32_t mode);
uint32_t selftest_irq_preserve(volatile uint32_t *count, uint32_t target,
                               volatile uint32_t *sgi_register, uint32_t sgi_value);
void selftest_clobber_handler(void *count);

extern uint32_t __sys_stack_base[], __sys_stack_top[], __svc_stack_top[];
extern uint32_t __irq_stack_top[], __fiq_stack_top[], __abt_stack_top[];
extern uint32_t __und_stack_top[], __stack_top[];
extern uint32_t __cached_text_start[], __cached_text_end[], __cached_text_load[];
extern const uint32_t translation_table[];
}

namespace {

// Semihosting operation numbers. The plain exit call has no room for an exit code on a 32-bit
// core, so the extended one is used with a block of reason and code.
constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysExitExtended = 0x20;
constexpr uint32_t kApplicationExit = 0x20026;
constexpr uint32_t kStackFill = 0x55555555u;
constexpr uint32_t kSgiId = 1;
// Bits 24 and 25 of the software interrupt register select the target; 2 means the requesting core
// only. Combined with kSgiId the value written is 0x02000001.
constexpr uint32_t kSgiToSelf = 2u << 24;
constexpr uint32_t kGicSoftwareInterrupt = soc::kGicDistBase + 0xF00u;

// Initial values that the reset code must copy to .data's run address, and
// a .bss buffer that it must clear over the loader's pattern.
constinit uint32_t data_probe[4] = {0x600DDA7Au, 0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu};
constinit uint32_t bss_probe[256]{};
// Stays 1, so the assertion in run_case fails. Being volatile, it keeps the compiler from settling
// the comparison at build time.
constinit volatile uint32_t assertion_probe = 1;
constinit volatile uint32_t sgi_count = 0;
// long_texts fills only the first 300 characters of each text; the extra byte stays zero and
// terminates it.
constinit char long_location[SELFTEST_LONG_TEXT_LENGTH + 1]{};
constinit char long_message[SELFTEST_LONG_TEXT_LENGTH + 1]{};
// Shared by all calls of check, so check must not run in two threads or in an interrupt handler at
// once.
constinit char line[160]{};
constinit unsigned failures = 0;

// The loop keeps the promise not to return even if the host resumes the core after the exit call.
[[noreturn]] void semihost_exit(uint32_t code) {
  const uint32_t block[2] = {kApplicationExit, code};
  semihost_call(kSysExitExtended, block);
  for (;;) {
  }
}

// Joins up to three pieces in line and sends them in one host call, for example "check vector
// base: ok". The values a and b are printed only on failure, where the space after FAIL separates
// them from the verdict.
void check(const char *name, bool ok, const char *format = "", unsigned a = 0, unsigned b = 0) {
  size_t n = fw_format(line, sizeof line, "check %s: %s", name, ok ? "ok" : "FAIL ");
  if (!ok) {
    ++failures;
    n += fw_format(line + n, sizeof line - n, format, a, b);
  }
  fw_format(line + n, sizeof line - n, "\n");
  semihost_call(kSysWrite0, line);
}

// Words still holding the fill pattern, counted up from a stack's low end.
uint32_t untouched_words(const uint32_t *low, const uint32_t *high) {
  // Stacks grow down, so the first word that differs from the fill marks the deepest use. A used
  // word that happens to hold the fill value counts as untouched.
  const uint32_t *p = low;
  while (p < high && *p == kStackFill) ++p;
  return static_cast<uint32_t>(p - low);
}

// The word just below a linker symbol's address.
uint32_t word_below(const uint32_t *p) {
  // Going through an integer and a volatile pointer keeps the compiler from reasoning about an
  // access outside the symbol's own array.
  return *reinterpret_cast<const volatile uint32_t *>(reinterpret_cast<uint32_t>(p) - 4);
}

uint32_t words(const uint32_t *low, const uint32_t *high) {
  return static_cast<uint32_t>(high - low);
}

void check_entry_state() {
  // Uses the value saved at entry, because the current status register no longer shows the masks
  // main started with.
  const uint32_t psr = main_entry_psr;
  check("main entered in system mode, IRQ and FIQ masked, aborts unmasked",
        (psr & cpu::kModeMask) == cpu::kModeSys && (psr & cpu::kPsrI) && (psr & cpu::kPsrF) &&
            !(psr & cpu::kPsrA),
        "psr=%08X", psr);
  check("vector base", cpu::read_vbar() == soc::kVectorBase, "vbar=%08X", cpu::read_vbar());
  const uint32_t table = reinterpret_cast<uint32_t>(translation_table);
  check("translation table base, walks shareable", cpu::read_ttbr0() == (table | 2u),
        "ttbr0=%08X", cpu::read_ttbr0());
  check("every domain a manager", cpu::read_dacr() == 0xFFFFFFFFu, "dacr=%08X", cpu::read_dacr());
  const uint32_t sctlr = cpu::read_sctlr();
  // All four bits must be set, hence the comparison with the whole mask rather than a test for
  // nonzero.
  const uint32_t on = cpu::kSctlrMmu | cpu::kSctlrDcache | cpu::kSctlrIcache | cpu::kSctlrBranchPredict;
  check("MMU, caches and branch prediction on", (sctlr & on) == on, "sctlr=%08X", sctlr);
  // check_memory depends on this: with alignment checking on, its unaligned reads would fault
  // instead of returning a value.
  check("alignment faults off", !(sctlr & cpu::kSctlrAlign), "sctlr=%08X", sctlr);
}

void check_floating_point() {
  check("coprocessors 10 and 11 fully accessible",
        (cpu::read_cpacr() & 0x00F00000u) == 0x00F00000u, "cpacr=%08X", cpu::read_cpacr());
  check("floating-point unit enabled", cpu::read_fpexc() & (1u << 30), "fpexc=%08X",
        cpu::read_fpexc());
  // Volatile forces the square root to be computed on the target rather than folded by the
  // compiler.
  volatile double two = 2.0;
  const double root = __builtin_sqrt(two);  // vsqrt.f64: correctly rounded
  volatile double product = root * root;
  uint32_t low, high;
  // d17 and d30 exist only in a register bank of 32 doubles. 1.5 + 1.5 is 3.0, encoded as
  // 0x4008000000000000, so low must be 0 and high 0x40080000.
  asm volatile(
      "vmov.f64 d17, #1.5\n\t"
      "vadd.f64 d30, d17, d17\n\t"
      "vmov %0, %1, d30"
      : "=r"(low), "=r"(high)
      :
      : "d17", "d30");
  check("floating-point arithmetic (d0-d31)",
        root > 1.4142135623 && root < 1.4142135624 && product > 1.99999 && product < 2.00001 &&
            low == 0 && high == 0x40080000u,
        "high=%08X", high);
}

void check_memory() {
  check(".data holds its initial values",
        data_probe[0] == 0x600DDA7Au && data_probe[1] == 0x12345678u &&
            data_probe[2] == 0x9ABCDEF0u && data_probe[3] == 0x0F1E2D3Cu,
        "first=%08X", data_probe[0]);
  unsigned nonzero = 0;
  for (uint32_t w : bss_probe) nonzero += (w != 0);
  check(".bss is zero", nonzero == 0, "%u nonzero words", nonzero);
  unsigned differ = 0;
  for (uint32_t i = 0; i < words(__cached_text_start, __cached_text_end); ++i) {
    differ += (__cached_text_start[i] != __cached_text_load[i]);
  }
  check("code image copied whole to its run address", differ == 0, "%u words differ", differ);
  // The resource table's bytes 1..4 are 00 00 00 02.
  const auto *table = reinterpret_cast<const uint8_t *>(0x1B008000u);
  check("unaligned read of non-cacheable memory", selftest_unaligned_read(table + 1) == 0x02000000u,
        "read %08X", selftest_unaligned_read(table + 1));
  const auto *probe = reinterpret_cast<const uint8_t *>(data_probe);
  // Little-endian, the first two words are stored as 7A DA 0D 60 78 56 34 12. Four bytes from
  // offset 1 are DA 0D 60 78, which read as 0x78600DDA and span both words.
  check("unaligned read of cacheable memory", selftest_unaligned_read(probe + 1) == 0x78600DDAu,
        "read %08X", selftest_unaligned_read(probe + 1));
}

void check_stacks() {
  struct ModeStack {
    const char *name;
    uint32_t mode;
    uint32_t *low;
    uint32_t *high;
    uint32_t below_top;  // its initial stack pointer, below the stack top
  };
  // The stacks adjoin, so each one's low end is the top of the next row's stack. The offsets give
  // the sizes: IRQ has 2128 - 80 = 2048 bytes, FIQ 80 - 16 = 64.
  const ModeStack stacks[] = {
      {"undefined", cpu::kModeUnd, __abt_stack_top, __und_stack_top, 0},
      {"abort", cpu::kModeAbt, __fiq_stack_top, __abt_stack_top, 8},
      {"FIQ", cpu::kModeFiq, __irq_stack_top, __fiq_stack_top, 16},
      {"IRQ", cpu::kModeIrq, __svc_stack_top, __irq_stack_top, 80},
      {"supervisor", cpu::kModeSvc, __sys_stack_top, __svc_stack_top, 2128},
  };
  const uint32_t top = reinterpret_cast<uint32_t>(__stack_top);
  for (const ModeStack &s : stacks) {
    static char name[48];
    fw_format(name, sizeof name, "%s stack pointer", s.name);
    const uint32_t sp = selftest_banked_sp(s.mode);
    // Tested against both the fixed offset and the linker symbol, so a changed stack layout fails
    // here even if the reset code follows it.
    check(name, sp == top - s.below_top && sp == reinterpret_cast<uint32_t>(s.high),
          "sp=%08X expected top-%u", sp, s.below_top);
    const uint32_t untouched = untouched_words(s.low, s.high);
    fw_format(name, sizeof name, "%s stack filled", s.name);
    if (s.mode == cpu::kModeIrq) {
      // Ticks have come in already; their dispatch uses the top end only.
      check(name, untouched >= words(s.low, s.high) - 128, "%u of %u words untouched", untouched,
            words(s.low, s.high));
    } else {
      // No exception may have used these stacks yet, so a single overwritten word fails the check.
      check(name, untouched == words(s.low, s.high), "%u of %u words untouched", untouched,
            words(s.low, s.high));
    }
  }
  // 2136 is the supervisor stack's offset of 2128 plus its 8 bytes.
  check("system stack below the others, 32768 bytes",
        reinterpret_cast<uint32_t>(__sys_stack_base) == top - 2136 - 32768 &&
            words(__sys_stack_base, __sys_stack_top) == 32768 / 4,
        "base=%08X", reinterpret_cast<uint32_t>(__sys_stack_base));
  // Everything main has done so far lies within a little of the current sp.
  const uint32_t untouched = untouched_words(__sys_stack_base, __sys_stack_top);
  // Distance from the current stack pointer down to the lowest word ever used. If the fill had
  // stopped short, the scan would end early and this distance would exceed the limit.
  const uint32_t depth_below_sp =
      cpu::read_sp() - reinterpret_cast<uint32_t>(__sys_stack_base + untouched);
  check("system stack filled below the depth reached", untouched > 0 && depth_below_sp <= 1024,
        "%u words untouched, deepest use %u bytes below sp", untouched, depth_below_sp);
  // The loader's pattern surviving here shows that the reset code's fill did not run past the
  // stack's low end.
  check("the word below the system stack is not filled",
        word_below(__sys_stack_base) == SELFTEST_LOADER_FILL, "holds %08X", word_below(__sys_stack_base));
}

void check_interrupts() {
  // The unsigned difference stays right when the tick counter wraps. More than 5 ticks is
  // accepted, since main may be resumed late.
  const systick_t before = kernel_now();
  kernel_sleep(5);
  const systick_t slept = kernel_now() - before;
  // Main has just been resumed by the tick's interrupt, from the idle thread.
  const uint32_t psr = cpu::read_cpsr();
  check("sleeping 5 ticks on the system tick", slept >= 5 && kernel_current() == kernel_main_thread(),
        "slept %u ticks", slept);
  check("a thread resumed by an interrupt runs with interrupts and aborts unmasked",
        (psr & cpu::kModeMask) == cpu::kModeSys && !(psr & (cpu::kPsrI | cpu::kPsrA)), "psr=%08X",
        psr);
  // The first push onto an empty stack lands in its top word, so any dispatch there replaces the
  // fill.
  check("interrupt dispatch runs on the IRQ stack", word_below(__irq_stack_top) != kStackFill,
        "top word %08X", word_below(__irq_stack_top));

  // The handler must be registered before selftest_irq_preserve raises the interrupt. Both work on
  // sgi_count: the handler receives its address, and the target is set relative to its present
  // value.
  irq_register(kSgiId, selftest_clobber_handler, const_cast<uint32_t *>(&sgi_count), 0x80);
  const uint32_t ticks_before = kernel_now();
  const uint32_t changed = selftest_irq_preserve(
      &sgi_count, sgi_count + 200, &soc::reg(kGicSoftwareInterrupt), kSgiToSelf | kSgiId);
  check("interrupts preserve r0-r3, r12, lr, FPSCR, d0-d7, d16-d31", changed == 0,
        "changed mask %08X", changed);
  // Keep the check loop running through some ticks too.
  const uint32_t tick_target = kernel_now() + 3;
  // The signed difference survives a counter wrap: with now at 0xFFFFFFFE and a target of 1 it is
  // -3, so the loop goes on. Each round asks for just one more interrupt, so the time is looked at
  // again soon.
  while (static_cast<int32_t>(kernel_now() - tick_target) < 0) {
    const uint32_t more = selftest_irq_preserve(&sgi_count, sgi_count + 1,
                                                &soc::reg(kGicSoftwareInterrupt), kSgiToSelf | kSgiId);
    if (more != 0) {
      // Reports and leaves at the first change, so this check prints one line whether it passes or
      // fails.
      check("registers preserved across ticks", false, "changed mask %08X", more);
      return;
    }
  }
  check("registers preserved across ticks", kernel_now() != ticks_before);
}

[[noreturn]] void boot_checks() {
  check_entry_state();
  // Comes before check_interrupts, whose 200 and more software interrupts would add to the stack
  // use measured here.
  check_stacks();
  check_floating_point();
  check_memory();
  check_interrupts();
  // The exit code is the number of failed checks, so 0 means that all passed.
  semihost_exit(failures);
}

[[noreturn]] void long_texts() {
  for (int i = 0; i < SELFTEST_LONG_TEXT_LENGTH; ++i) {
    long_location[i] = 'L';
    long_message[i] = 'M';
  }
  fatal_error_halt(long_location, long_message);
}

// Cases without a break call functions that do not return. The others fall out of the switch if
// the expected fault fails to occur and exit with 200 plus the case number: a read that succeeds
// in case 3 gives 203, an unknown case 42 gives 242.
[[noreturn]] void run_case(uint32_t which) {
  switch (which) {
    case SELFTEST_BOOT_CHECKS:
      boot_checks();
    case SELFTEST_UNDEFINED:
      selftest_undefined();
    case SELFTEST_READ_UNMAPPED_LOW:
      selftest_read(0x20000000u);
      break;
    case SELFTEST_READ_UNMAPPED_HIGH:
      selftest_read(0x80000000u);
      break;
    case SELFTEST_JUMP_UNMAPPED:
      selftest_jump(0x20000000u);
    case SELFTEST_SVC:
      selftest_svc();
    case SELFTEST_ASSERTION:
      FW_ASSERT(assertion_probe == 0);
      break;
    case SELFTEST_IRQ_ID_ASSERTION:
      // The count itself is the first id past the end, as ids start at 0.
      irq_register(soc::kIrqCount, selftest_clobber_handler, nullptr, 0x80);
      break;
    case SELFTEST_LONG_TEXTS:
      long_texts();
    default:
      break;
  }
  semihost_exit(SELFTEST_EXIT_UNKNOWN_CASE + which);
}

}  // namespace

// Must be called on the main thread, since check_interrupts compares the running thread with it.
// Control does not come back to the caller. The case number is read as volatile because the host,
// not this program, writes it.
extern "C" void services_start(void) {
  run_case(*reinterpret_cast<volatile uint32_t *>(SELFTEST_CASE_ADDRESS));
}
