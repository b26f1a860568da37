// The first-level translation table, built by the compiler from the region
// table below and placed in the image as it is: the reset code only points
// the table base register at it.
#include <stdint.h>

namespace {

constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kEntries = 4096;  // one 1 MiB section each, 4 GiB

// Short-descriptor section entry fields.
constexpr uint32_t kSection = 0x2u;
constexpr uint32_t kB = 1u << 2;
constexpr uint32_t kC = 1u << 3;
constexpr uint32_t kFullAccess = 3u << 10;  // AP[1:0] = 11, AP[2] = 0
constexpr uint32_t kShareable = 1u << 16;
constexpr uint32_t tex(uint32_t t) { return t << 12; }
constexpr uint32_t domain(uint32_t d) { return d << 5; }

// Normal memory with outer and inner policy: TEX = 1 outer, C B = inner.
constexpr uint32_t kNormalNonCacheable =
    kSection | tex(0b100) | kShareable | kFullAccess | domain(15);
constexpr uint32_t kNormalWriteBackAllocate =
    kSection | tex(0b101) | kB | kShareable | kFullAccess | domain(15);
constexpr uint32_t kStronglyOrdered = kSection | tex(0b000) | kFullAccess | domain(0);
constexpr uint32_t kSharedDevice = kSection | tex(0b000) | kB | kFullAccess | domain(0);

struct Region {
  uint32_t base;
  uint32_t size;
  uint32_t attributes;
};

// Everything not listed is unmapped: an access there faults.
constexpr Region kRegions[] = {
    // The carve-out and the image's load area: shared with the Linux side.
    {0x1B000000u, 40 * kMiB, kNormalNonCacheable},
    // Code image, data, bss and stacks at their run addresses.
    {0x1D800000u, 40 * kMiB, kNormalWriteBackAllocate},
    // Register space of the FPGA fabric.
    {0x40000000u, 1024 * kMiB, kStronglyOrdered},
    // I/O peripherals.
    {0xE0000000u, 3 * kMiB, kSharedDevice},
    // System-level control, interrupt controller, private timers.
    {0xF8000000u, 16 * kMiB, kSharedDevice},
};

constexpr bool regions_sound() {
  for (const Region &r : kRegions) {
    if (r.base % kMiB != 0 || r.size % kMiB != 0 || r.size == 0) return false;
    if (uint64_t(r.base) + r.size > (uint64_t(1) << 32)) return false;
    for (const Region &o : kRegions) {
      if (&o != &r && r.base < o.base + o.size && o.base < r.base + r.size) return false;
    }
  }
  return true;
}
static_assert(regions_sound(), "regions are whole MiB, inside 4 GiB and disjoint");

struct Table {
  uint32_t entry[kEntries];
};

constexpr Table build_table() {
  Table t{};
  for (const Region &r : kRegions) {
    for (uint32_t mib = r.base / kMiB; mib < r.base / kMiB + r.size / kMiB; ++mib) {
      t.entry[mib] = mib * kMiB | r.attributes;
    }
  }
  return t;
}

}  // namespace

extern "C" {
[[gnu::section(".mmu_tbl"), gnu::used, gnu::aligned(16384)]]
extern constinit const Table translation_table = build_table();
}
