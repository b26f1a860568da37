// A small reader of 32-bit little-endian ELF files: what the image tests
// need of sections, program headers and symbols.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShfWrite = 0x1, kShfAlloc = 0x2, kShfExec = 0x4;

struct ElfSection {
  std::string name;
  uint32_t type, flags, addr, offset, size, align;
};

struct ElfSegment {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags;
};

class ElfFile {
 public:
  // Throws std::runtime_error when the file is not a readable ELF32 LE file.
  explicit ElfFile(const std::string &path);

  uint16_t type() const { return type_; }
  uint16_t machine() const { return machine_; }
  uint32_t entry() const { return entry_; }
  uint32_t flags() const { return flags_; }
  const std::vector<ElfSection> &sections() const { return sections_; }
  const std::vector<ElfSegment> &segments() const { return segments_; }

  const ElfSection *section(const std::string &name) const;
  // Throws when the symbol is missing.
  uint32_t symbol(const std::string &name) const;
  std::optional<uint32_t> find_symbol(const std::string &name) const;
  // The symbol's size in bytes (0 when it has none); throws when it is missing.
  uint32_t symbol_size(const std::string &name) const;
  // The physical address the loader puts the section's bytes at, or nothing
  // when no loadable segment carries them.
  std::optional<uint32_t> load_address(const ElfSection &s) const;
  std::vector<uint8_t> bytes(const ElfSection &s) const;
  uint32_t word(const ElfSection &s, uint32_t offset) const;

 private:
  std::vector<uint8_t> data_;
  uint16_t type_ = 0, machine_ = 0;
  uint32_t entry_ = 0, flags_ = 0;
  std::vector<ElfSection> sections_;
  std::vector<ElfSegment> segments_;
  struct Symbol {
    uint32_t value, size;
  };
  std::map<std::string, Symbol> symbols_;
};

}  // namespace fwtest
