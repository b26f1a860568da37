// Checks of the built firmware images as files: what the Linux loader and
// the core see before a single instruction runs. The test build shares the
// shipped image's layout, so both are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "elf_file.h"
#include "tsupport/tsupport.h"

namespace {

using fwtest::ElfFile;
using fwtest::ElfSection;

constexpr uint32_t kCarveoutBase = 0x1B000000u;
constexpr uint32_t kCarveoutEnd = 0x1D000000u;  // 32 MiB
constexpr uint32_t kCachedBase = 0x1D800000u;
constexpr uint32_t kCachedEnd = 0x20000000u;

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

class ImageTest : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { elf_ = std::make_unique<ElfFile>(tsupport::built(GetParam())); }

  const ElfSection &sec(const std::string &name) const {
    const ElfSection *s = elf_->section(name);
    if (s == nullptr) throw std::runtime_error("no section " + name);
    return *s;
  }
  uint32_t sym(const std::string &name) const { return elf_->symbol(name); }
  uint32_t lma(const std::string &name) const {
    auto a = elf_->load_address(sec(name));
    if (!a) throw std::runtime_error(name + " is in no loadable segment");
    return *a;
  }

  std::unique_ptr<ElfFile> elf_;
};

TEST_P(ImageTest, IsAHardFloatArmExecutableEnteredAtTheResetCode) {
  EXPECT_EQ(elf_->type(), 2);      // ET_EXEC
  EXPECT_EQ(elf_->machine(), 40);  // EM_ARM
  EXPECT_EQ(elf_->flags() & 0xFF000000u, 0x05000000u);  // EABI version 5
  EXPECT_TRUE(elf_->flags() & 0x400u);                  // hard-float calling convention
  EXPECT_EQ(elf_->entry(), sym("reset_entry"));
  const ElfSection &text = sec(".text");
  for (const char *hook : {"reset_entry", "startup_cache_invalidate", "startup_memory_enable"}) {
    EXPECT_GE(sym(hook), text.addr) << hook;
    EXPECT_LT(sym(hook), text.addr + text.size) << hook;
  }
}

// The reset code as the disassembler reads it: which bits each write to the
// control register (SCTLR) and the auxiliary control register (ACTLR) sets,
// in program order. The bits are those the code ORs into the register's value
// after reading it, from immediates or from constants it loads or moves.
// Only those few instructions are followed: any other that may write a
// register, a conditional one and every call leave no bit known set.
struct ControlWrite {
  bool auxiliary;
  uint32_t bits_set;
};

std::vector<ControlWrite> control_writes(const ElfFile &elf, const std::string &path) {
  tsupport::RunResult dis = tsupport::run({ARM_OBJDUMP, "-d", "-j", ".text", path});
  if (dis.status != 0) throw std::runtime_error("objdump: " + dis.err);
  auto literal = [&](uint32_t addr) -> uint32_t {
    for (const ElfSection &s : elf.sections()) {
      if (s.type == fwtest::kShtProgbits && addr >= s.addr && addr - s.addr + 4 <= s.size) {
        return elf.word(s, addr - s.addr);
      }
    }
    return 0;
  };
  // "addr:\tencoding \tmnemonic\toperands"; the mnemonic carries any condition.
  const std::regex insn(R"(^\s*[0-9a-f]+:\t[0-9a-f ]+\t(\S+)\t?(.*)$)");
  const std::string reg = R"((r\d+|sb|sl|fp|ip|sp|lr))";
  const std::regex cp15("^15, 0, " + reg + R"(, cr1, cr0, \{([01])\})");
  const std::regex load("^" + reg + R"(, \[pc, #-?\d+\]\t@ ([0-9a-f]+))");
  const std::regex imm("^" + reg + R"(, #(\d+)(\t@ .*)?$)");
  const std::regex op_imm("^" + reg + ", " + reg + R"(, #(\d+)(\t@ .*)?$)");
  const std::regex op_reg("^" + reg + ", " + reg + ", " + reg + "$");
  // Mnemonics that write no general register (a conditional mcr is one).
  const std::regex no_register_write(R"(^(mcr\w*|msr\w*|vmsr\w*|cmp\w*|cmn\w*|tst\w*|teq\w*|dsb|dmb|isb|nop|cps\w*)$)");
  std::map<std::string, uint32_t> bits;  // per register, known bits set
  std::vector<ControlWrite> writes;
  std::istringstream lines(dis.out);
  std::smatch m, o;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, m, insn)) continue;  // labels, headers
    const std::string op = m[1], args = m[2];
    auto number = [&](int i) { return uint32_t(std::stoul(o[i].str(), nullptr, 0)); };
    if (op == "mrc" && std::regex_search(args, o, cp15)) {
      bits[o[1]] = 0;
    } else if (op == "mcr" && std::regex_search(args, o, cp15)) {
      writes.push_back({o[2] == "1", bits[o[1]]});
    } else if (op == "ldr" && std::regex_search(args, o, load)) {
      bits[o[1]] = literal(uint32_t(std::stoul(o[2].str(), nullptr, 16)));
    } else if (op == "mov" && std::regex_match(args, o, imm)) {
      bits[o[1]] = number(2);
    } else if (op == "orr" && std::regex_match(args, o, op_imm)) {
      bits[o[1]] = bits[o[2]] | number(3);
    } else if (op == "bic" && std::regex_match(args, o, op_imm)) {
      bits[o[1]] = bits[o[2]] & ~number(3);
    } else if (op == "orr" && std::regex_match(args, o, op_reg)) {
      bits[o[1]] = bits[o[2]] | bits[o[3]];
    } else if (!std::regex_match(op, no_register_write)) {
      bits.clear();
    }
  }
  return writes;
}

// The Cortex-A9 must be in SMP mode, with maintenance broadcast, before the
// write that turns on its MMU and data cache. Empty when the code keeps that
// order, else what is wrong.
std::string smp_order_fault(const std::vector<ControlWrite> &writes) {
  constexpr uint32_t kSctlrMmu = 1u << 0, kSctlrDcache = 1u << 2;
  constexpr uint32_t kActlrSmpAndBroadcast = 1u << 6 | 1u << 0;
  auto first = [&](bool auxiliary, uint32_t bits) {
    for (size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].auxiliary == auxiliary && (writes[i].bits_set & bits) == bits) return i;
    }
    return writes.size();
  };
  const size_t smp = first(true, kActlrSmpAndBroadcast);
  const size_t enable = first(false, kSctlrMmu | kSctlrDcache);
  if (enable == writes.size()) return "no write enabling MMU and data cache";
  if (smp == writes.size()) return "ACTLR.SMP and FW never set";
  if (smp > enable) return "MMU and caches enabled before ACTLR.SMP and FW are set";
  return "";
}

TEST_P(ImageTest, ResetCodeSetsSmpBeforeTheMmuAndCachesAreOn) {
  EXPECT_EQ("", smp_order_fault(control_writes(*elf_, tsupport::built(GetParam()))));
}

// Pieces of reset code, assembled here, that keep the order or only look as
// if they did: the check must follow what reaches the register, not the
// constants that pass by on the way.
struct SmpOrderCase {
  const char *name;
  const char *code;
  bool in_order;
};

#define FW_ACTLR_READ "mrc p15, 0, r0, c1, c0, 1\n"
#define FW_ACTLR_WRITE "mcr p15, 0, r0, c1, c0, 1\nisb\n"
#define FW_ACTLR_SMP FW_ACTLR_READ "orr r0, r0, #0x41\n" FW_ACTLR_WRITE
#define FW_SCTLR_ENABLE \
  "mrc p15, 0, r0, c1, c0, 0\nldr r1, =0x1005\norr r0, r0, r1\nmcr p15, 0, r0, c1, c0, 0\n"

const SmpOrderCase kSmpOrders[] = {
    {"smp_first", FW_ACTLR_SMP FW_SCTLR_ENABLE, true},
    {"smp_after_the_enable", FW_SCTLR_ENABLE FW_ACTLR_SMP, false},
    {"smp_never_set", FW_SCTLR_ENABLE, false},
    {"bits_from_a_moved_constant",
     "mov r2, #0x41\n" FW_ACTLR_READ "orr r0, r0, r2\n" FW_ACTLR_WRITE FW_SCTLR_ENABLE, true},
    {"bits_cleared_before_the_write",
     FW_ACTLR_READ "orr r0, r0, #0x41\nbic r0, r0, #0x40\n" FW_ACTLR_WRITE FW_SCTLR_ENABLE, false},
    {"register_loaded_again_from_memory",
     "ldr r2, =0x12345041\nldr r2, [r3]\n" FW_ACTLR_READ "orr r0, r0, r2\n" FW_ACTLR_WRITE
         FW_SCTLR_ENABLE,
     false},
    {"register_overwritten_by_arithmetic",
     "ldr r2, =0x12345041\nsub r2, r2, r2\n" FW_ACTLR_READ "orr r0, r0, r2\n" FW_ACTLR_WRITE
         FW_SCTLR_ENABLE,
     false},
    {"register_set_before_a_call",
     "ldr r2, =0x12345041\nbl 1f\n1:\n" FW_ACTLR_READ "orr r0, r0, r2\n" FW_ACTLR_WRITE
         FW_SCTLR_ENABLE,
     false},
    {"bits_set_only_on_a_condition",
     FW_ACTLR_READ "tst r1, #1\norrne r0, r0, #0x41\n" FW_ACTLR_WRITE FW_SCTLR_ENABLE, false},
    {"value_from_another_cp15_register",
     FW_ACTLR_READ "orr r0, r0, #0x41\nmrc p15, 0, r0, c1, c0, 2\n" FW_ACTLR_WRITE
         FW_SCTLR_ENABLE,
     false},
};

class SmpOrder : public ::testing::TestWithParam<SmpOrderCase> {};

TEST_P(SmpOrder, IsReadFromWhatReachesTheRegisters) {
  const SmpOrderCase &p = GetParam();
  tsupport::TempDir dir;
  const std::string source = dir.file("reset.S"), object = dir.file("reset.o");
  tsupport::write_file(source, std::string("\t.syntax unified\n\t.arm\n\t.text\n") + p.code +
                                   "\tbx lr\n\t.ltorg\n");
  tsupport::RunResult as = tsupport::run({ARM_GCC, "-mcpu=cortex-a9", "-marm", "-c", source, "-o", object});
  ASSERT_EQ(0, as.status) << as.err;
  const std::string fault = smp_order_fault(control_writes(ElfFile(object), object));
  EXPECT_EQ(p.in_order, fault.empty()) << fault;
}

INSTANTIATE_TEST_SUITE_P(Code, SmpOrder, ::testing::ValuesIn(kSmpOrders),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(ImageTest, FixedSectionsSitAtTheirAddresses) {
  struct Fixed {
    const char *name;
    uint32_t addr, size, flags;
  };
  const Fixed fixed[] = {
      {"startup", 0x1B000000u, 64, fwtest::kShfAlloc | fwtest::kShfExec},
      {".mmu_tbl", 0x1B004000u, 16384, fwtest::kShfAlloc},
      {".resource_table", 0x1B008000u, 148, fwtest::kShfAlloc},
  };
  for (const Fixed &f : fixed) {
    SCOPED_TRACE(f.name);
    const ElfSection &s = sec(f.name);
    EXPECT_EQ(s.type, fwtest::kShtProgbits);
    EXPECT_EQ(s.addr, f.addr);
    EXPECT_EQ(s.size, f.size);
    EXPECT_EQ(s.flags & ~fwtest::kShfWrite, f.flags);
    EXPECT_EQ(lma(f.name), f.addr);  // run where loaded
  }
  EXPECT_EQ(sec(".mmu_tbl").addr % 16384, 0u);
}

TEST_P(ImageTest, CodeImageAndDataRunInCacheableMemoryAndLoadInTheCarveout) {
  const ElfSection &code = sec(".cached_text");
  const ElfSection &rt = sec(".resource_table");
  EXPECT_EQ(code.addr, kCachedBase);
  EXPECT_TRUE(code.flags & fwtest::kShfExec);
  // Loaded right after the resource table, on a cache line.
  EXPECT_EQ(lma(".cached_text"), align_up(rt.addr + rt.size, 32));
  EXPECT_EQ(code.size % 4, 0u);  // copied word by word
  EXPECT_EQ(sym("__cached_text_start"), code.addr);
  EXPECT_EQ(sym("__cached_text_end"), code.addr + code.size);
  EXPECT_EQ(sym("__cached_text_load"), lma(".cached_text"));

  // The reset code follows the code image's load copy and runs where loaded.
  const ElfSection &text = sec(".text");
  EXPECT_EQ(lma(".text"), text.addr);
  EXPECT_GE(text.addr, lma(".cached_text") + code.size);
  EXPECT_LT(text.addr, kCarveoutEnd);

  const ElfSection &data = sec(".data");
  EXPECT_EQ(data.addr, align_up(code.addr + code.size, 32));  // runs after the code image
  EXPECT_GE(lma(".data"), text.addr + text.size);
  EXPECT_EQ(data.size % 4, 0u);
  EXPECT_EQ(sym("__data_start"), data.addr);
  EXPECT_EQ(sym("__data_end"), data.addr + data.size);
  EXPECT_EQ(sym("__data_load"), lma(".data"));

  // Every other code symbol the vectors reach runs from the code image.
  for (const char *f : {"main", "irq_entry", "irq_dispatch", "und_exception_entry",
                        "fatal_error_halt", "exception_report", "jtx_send_message"}) {
    EXPECT_GE(sym(f), code.addr) << f;
    EXPECT_LT(sym(f), code.addr + code.size) << f;
  }
}

TEST_P(ImageTest, BssAndStacksFollowDataWithTheModeStacksCarvedFromTheTop) {
  const ElfSection &data = sec(".data");
  const ElfSection &bss = sec(".bss");
  const ElfSection &stacks = sec(".stacks");
  EXPECT_EQ(bss.type, fwtest::kShtNobits);
  EXPECT_EQ(stacks.type, fwtest::kShtNobits);
  EXPECT_EQ(bss.addr, align_up(data.addr + data.size, 32));
  EXPECT_EQ(sym("__bss_start"), bss.addr);
  EXPECT_EQ(sym("__bss_end"), bss.addr + bss.size);
  EXPECT_EQ(bss.size % 4, 0u);
  // One word that belongs to no stack, then 34904 bytes of stacks.
  EXPECT_GE(stacks.addr, bss.addr + bss.size);
  EXPECT_LT(stacks.addr, bss.addr + bss.size + 8);
  EXPECT_EQ(stacks.size, 34908u);
  const uint32_t top = sym("__stack_top");
  EXPECT_EQ(top, stacks.addr + stacks.size);
  EXPECT_EQ(top % 8, 0u);
  EXPECT_LE(top, kCachedEnd);

  struct Mode {
    const char *symbol;
    uint32_t below_top;
  };
  const Mode modes[] = {
      {"__und_stack_top", 0},     {"__abt_stack_top", 8},    {"__fiq_stack_top", 16},
      {"__irq_stack_top", 80},    {"__svc_stack_top", 2128}, {"__sys_stack_top", 2136},
      {"__sys_stack_base", 2136 + 32768},
  };
  for (const Mode &m : modes) EXPECT_EQ(sym(m.symbol), top - m.below_top) << m.symbol;
  EXPECT_EQ(sym("__sys_stack_base"), stacks.addr + 4);
}

TEST_P(ImageTest, HoldsNoInitialisationTableEntries) {
  // The reset code runs no initialisation functions, so the image must not
  // need any.
  for (const ElfSection &s : elf_->sections()) {
    const bool table = s.name == "constructors" || s.name.starts_with(".init_array") ||
                       s.name.starts_with(".ctors") || s.name.starts_with(".preinit_array");
    EXPECT_FALSE(table && s.size != 0) << s.name << " holds " << s.size << " bytes";
  }
  EXPECT_EQ(sym("__constructors_start"), sym("__constructors_end"));
}

TEST_P(ImageTest, VectorTableLoadsEachTargetFromItsAddressWord) {
  const ElfSection &v = sec("startup");
  struct Vector {
    uint32_t offset;
    uint32_t slot;  // 0: no load
    const char *target;
  };
  const Vector vectors[] = {
      {0x00, 0x20, "reset_entry"},          {0x04, 0x24, "und_exception_entry"},
      {0x08, 0x28, "swi_exception_entry"},  {0x0C, 0x2C, "prefetch_abort_entry"},
      {0x10, 0x30, "data_abort_entry"},     {0x14, 0, nullptr},
      {0x18, 0x38, "irq_entry"},            {0x1C, 0x34, "fiq_exception_entry"},
  };
  for (const Vector &vec : vectors) {
    SCOPED_TRACE(vec.offset);
    const uint32_t insn = elf_->word(v, vec.offset);
    if (vec.target == nullptr) {
      EXPECT_TRUE(insn == 0xE320F000u || insn == 0xE1A00000u) << std::hex << insn;  // nop
      continue;
    }
    // ldr pc, [pc, #+imm12], always executed
    ASSERT_EQ(insn & 0xFFFFF000u, 0xE59FF000u) << std::hex << insn;
    EXPECT_EQ(vec.offset + 8 + (insn & 0xFFFu), vec.slot);
    EXPECT_EQ(elf_->word(v, vec.slot), sym(vec.target)) << vec.target;
  }
  EXPECT_EQ(elf_->word(v, 0x3C), 0xEAFFFFFEu);  // b .
  // All but the reset code lie in the code image at its run address.
  const ElfSection &code = sec(".cached_text");
  for (uint32_t slot = 0x24; slot <= 0x38; slot += 4) {
    const uint32_t target = elf_->word(v, slot);
    EXPECT_TRUE(target >= code.addr && target < code.addr + code.size) << std::hex << target;
  }
}

void put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

TEST_P(ImageTest, ResourceTableHoldsTheCarveoutAndTheRpmsgDevice) {
  std::vector<uint8_t> want;
  for (uint32_t w : {1u, 2u, 0u, 0u, 0x18u, 0x50u}) put32(want, w);
  // Carve-out entry.
  for (uint32_t w : {0u, 0x1B000000u, 0x1B000000u, 0x02000000u, 0u, 0u}) put32(want, w);
  const char name[32] = "ELF_COUT";
  want.insert(want.end(), name, name + 32);
  // Virtio device entry: rpmsg with name service, two vrings.
  for (uint32_t w : {3u, 7u, 0u, 1u, 0u, 0u}) put32(want, w);
  for (uint8_t b : {0, 2, 0, 0}) want.push_back(b);
  for (uint32_t notify : {15u, 14u}) {
    for (uint32_t w : {0xFFFFFFFFu, 4096u, 256u, notify, 0u}) put32(want, w);
  }
  ASSERT_EQ(want.size(), 148u);
  EXPECT_EQ(elf_->bytes(sec(".resource_table")), want);
}

TEST_P(ImageTest, TranslationTableMapsEachMegabyteAsTheRegionTableSays) {
  enum Kind { kFault, kNormalNc, kNormalWbwa, kStronglyOrdered, kDevice };
  struct Region {
    uint32_t first_mib, last_mib;
    Kind kind;
  };
  const Region regions[] = {
      {0x000, 0x1AF, kFault},  {0x1B0, 0x1D7, kNormalNc}, {0x1D8, 0x1FF, kNormalWbwa},
      {0x200, 0x3FF, kFault},  {0x400, 0x7FF, kStronglyOrdered}, {0x800, 0xDFF, kFault},
      {0xE00, 0xE02, kDevice}, {0xE03, 0xF7F, kFault},    {0xF80, 0xF8F, kDevice},
      {0xF90, 0xFFF, kFault},
  };
  struct Expect {
    uint32_t tex, c, b, s, domain;
  };
  auto expected = [](Kind k) -> Expect {
    switch (k) {
      case kNormalNc: return {0b100, 0, 0, 1, 15};
      case kNormalWbwa: return {0b101, 0, 1, 1, 15};
      case kStronglyOrdered: return {0b000, 0, 0, 0, 0};
      default: return {0b000, 0, 1, 0, 0};
    }
  };
  const ElfSection &t = sec(".mmu_tbl");
  uint32_t covered = 0;
  for (const Region &r : regions) {
    for (uint32_t mib = r.first_mib; mib <= r.last_mib; ++mib, ++covered) {
      SCOPED_TRACE(testing::Message() << "MiB 0x" << std::hex << mib);
      const uint32_t e = elf_->word(t, mib * 4);
      if (r.kind == kFault) {
        ASSERT_EQ(e & 3u, 0u) << std::hex << e;
        continue;
      }
      const Expect x = expected(r.kind);
      ASSERT_EQ(e & 3u, 2u) << "a section entry";
      EXPECT_EQ(e >> 20, mib) << "identity mapped";
      EXPECT_EQ(e >> 18 & 1u, 0u) << "not a supersection";
      EXPECT_EQ((e >> 2 & 1u), x.b);
      EXPECT_EQ((e >> 3 & 1u), x.c);
      EXPECT_EQ((e >> 4 & 1u), 0u) << "executable";
      EXPECT_EQ((e >> 5 & 0xFu), x.domain);
      EXPECT_EQ((e >> 10 & 3u), 3u) << "full access";
      EXPECT_EQ((e >> 12 & 7u), x.tex);
      EXPECT_EQ((e >> 15 & 1u), 0u) << "AP[2] clear";
      EXPECT_EQ((e >> 16 & 1u), x.s);
      EXPECT_EQ((e >> 17 & 1u), 0u) << "global";
      EXPECT_EQ((e >> 19 & 1u), 0u) << "secure";
    }
  }
  EXPECT_EQ(covered, 4096u);
  EXPECT_EQ(sym("translation_table"), t.addr);
}

TEST_P(ImageTest, LoaderWritesOnlyInsideTheCarveoutAndNothingForBssOrStacks) {
  std::vector<std::pair<uint32_t, uint32_t>> loaded;  // physical ranges
  for (const fwtest::ElfSegment &p : elf_->segments()) {
    if (p.type != fwtest::kPtLoad) continue;
    SCOPED_TRACE(testing::Message() << "segment at paddr 0x" << std::hex << p.paddr);
    EXPECT_GT(p.memsz, 0u);
    EXPECT_EQ(p.memsz, p.filesz) << "nothing for the loader to zero-fill";
    EXPECT_GE(p.paddr, kCarveoutBase);
    EXPECT_LE(uint64_t(p.paddr) + p.memsz, kCarveoutEnd);
    loaded.emplace_back(p.paddr, p.paddr + p.memsz);
  }
  std::sort(loaded.begin(), loaded.end());
  for (size_t i = 1; i < loaded.size(); ++i) EXPECT_LE(loaded[i - 1].second, loaded[i].first);

  // Every allocated section with contents comes from a segment; the
  // zero-initialised ones are in none, by their run addresses either.
  for (const ElfSection &s : elf_->sections()) {
    if (!(s.flags & fwtest::kShfAlloc) || s.size == 0) continue;
    SCOPED_TRACE(s.name);
    if (s.type == fwtest::kShtNobits) {
      for (const fwtest::ElfSegment &p : elf_->segments()) {
        if (p.type != fwtest::kPtLoad) continue;
        EXPECT_FALSE(s.addr < p.vaddr + p.memsz && p.vaddr < s.addr + s.size);
      }
      EXPECT_GE(s.addr, kCachedBase);
    } else {
      EXPECT_TRUE(elf_->load_address(s).has_value());
    }
  }
  // Run-time memory lies outside the carve-out that Linux is told of.
  EXPECT_GE(sym("__cached_text_start"), kCarveoutEnd);
  EXPECT_GE(sec(".data").addr, kCarveoutEnd);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest,
                         ::testing::Values("firmware/image/receiver_fw.elf",
                                           "firmware/image/receiver_fw_selftest.elf"),
                         [](const auto &info) {
                           return std::string(std::strstr(info.param, "selftest") ? "selftest"
                                                                                  : "shipped");
                         });

}  // namespace
