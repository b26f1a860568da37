// Small accessors of the core's status and system-control registers.
#pragma once

#include <stdint.h>

namespace cpu {

constexpr uint32_t kModeMask = 0x1Fu;
constexpr uint32_t kModeFiq = 0x11u;
constexpr uint32_t kModeIrq = 0x12u;
constexpr uint32_t kModeSvc = 0x13u;
constexpr uint32_t kModeAbt = 0x17u;
constexpr uint32_t kModeUnd = 0x1Bu;
constexpr uint32_t kModeSys = 0x1Fu;
constexpr uint32_t kPsrF = 1u << 6;
constexpr uint32_t kPsrI = 1u << 7;
constexpr uint32_t kPsrA = 1u << 8;

// System control register bits.
constexpr uint32_t kSctlrMmu = 1u << 0;
constexpr uint32_t kSctlrAlign = 1u << 1;
constexpr uint32_t kSctlrDcache = 1u << 2;
constexpr uint32_t kSctlrBranchPredict = 1u << 11;
constexpr uint32_t kSctlrIcache = 1u << 12;

inline uint32_t read_cpsr() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

// The stack pointer is banked, so the value belongs to the mode the caller runs in.
inline uint32_t read_sp() {
  uint32_t v;
  asm volatile("mov %0, sp" : "=r"(v));
  return v;
}

// Leaves asynchronous aborts unmasked and returns no earlier state to restore; the memory clobber
// stops the compiler from moving memory accesses across it.
inline void mask_interrupts() { asm volatile("cpsid if" ::: "memory"); }

#define CPU_CP15_READ(name, op1, crn, crm, op2)                                   \
  inline uint32_t read_##name() {                                                  \
    uint32_t v;                                                                    \
    asm volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(v));    \
    return v;                                                                      \
  }
CPU_CP15_READ(sctlr, 0, c1, c0, 0)
CPU_CP15_READ(actlr, 0, c1, c0, 1)
CPU_CP15_READ(cpacr, 0, c1, c0, 2)
CPU_CP15_READ(ttbr0, 0, c2, c0, 0)
CPU_CP15_READ(dacr, 0, c3, c0, 0)
CPU_CP15_READ(vbar, 0, c12, c0, 0)
#undef CPU_CP15_READ

inline void write_vbar(uint32_t v) {
  // The isb makes the new base take effect before the next instruction, so a later exception
  // cannot still use the old table.
  asm volatile("mcr p15, 0, %0, c12, c0, 0\n\tisb" : : "r"(v) : "memory");
}

inline uint32_t read_fpexc() {
  uint32_t v;
  asm volatile("vmrs %0, fpexc" : "=r"(v));
  return v;
}

}  // namespace cpu
