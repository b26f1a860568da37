// Addresses and register bits of the SoC that the firmware platform drives.
#pragma once

#include <stdint.h>

namespace soc {

// The vector table's run address; main makes it the vector base.
constexpr uint32_t kVectorBase = 0x1B000000u;

// UART 1: the console line whose TX the Linux side enables before start.
constexpr uint32_t kUartBase = 0xE0001000u;
constexpr uint32_t kUartChannelStatus = 0x2Cu;
constexpr uint32_t kUartFifo = 0x30u;
constexpr uint32_t kUartTxFull = 1u << 4;

// Interrupt controller: CPU interface and distributor.
constexpr uint32_t kGicCpuBase = 0xF8F00100u;
constexpr uint32_t kGicCpuControl = 0x00u;
constexpr uint32_t kGicCpuPriorityMask = 0x04u;
constexpr uint32_t kGicCpuBinaryPoint = 0x08u;
constexpr uint32_t kGicCpuAcknowledge = 0x0Cu;  // 0xF8F0010C
constexpr uint32_t kGicCpuEndOfInterrupt = 0x10u;  // 0xF8F00110
constexpr uint32_t kGicDistBase = 0xF8F01000u;
constexpr uint32_t kGicDistControl = 0x000u;
constexpr uint32_t kGicDistSetEnable = 0x100u;
constexpr uint32_t kGicDistPriority = 0x400u;
constexpr uint32_t kGicDistTarget = 0x800u;
constexpr uint32_t kIrqCount = 96u;  // interrupt ids the SoC has
constexpr uint32_t kFirstSharedIrq = 32u;

// The core's private timer and its interrupt (a private peripheral one).
constexpr uint32_t kPrivateTimerBase = 0xF8F00600u;
constexpr uint32_t kPrivateTimerLoad = 0x00u;
constexpr uint32_t kPrivateTimerControl = 0x08u;
constexpr uint32_t kPrivateTimerStatus = 0x0Cu;
constexpr uint32_t kPrivateTimerIrq = 29u;
// The private timers count at half the CPU clock of 666.67 MHz.
constexpr uint32_t kPrivateTimerHz = 333333333u;

inline volatile uint32_t &reg(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t *>(address);
}

}  // namespace soc
