/*
 * Loads a whole ELF file into memory and answers questions about its sections, segments and
 * symbols. The constructor does all the decoding, so the lookups work on finished tables, and
 * those that need contents go back to the same bytes in data_. Numbers are read through
 * bounds-checked little-endian helpers, so a truncated header or table makes construction throw. A
 * pointer from section() refers into the object and lasts no longer than it does.
 */
#include "elf_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fwtest {

namespace {

constexpr uint32_t kShtSymtab = 2;

uint32_t u32(const std::vector<uint8_t> &d, size_t at) {
  if (at + 4 > d.size()) throw std::runtime_error("ELF: read past the end");
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}

uint16_t u16(const std::vector<uint8_t> &d, size_t at) {
  if (at + 2 > d.size()) throw std::runtime_error("ELF: read past the end");
  return uint16_t(d[at] | d[at + 1] << 8);
}

// Stops at a zero byte or at the end of the data. Unlike the number readers it does not throw: an
// offset past the end gives an empty string.
std::string str(const std::vector<uint8_t> &d, size_t at) {
  std::string s;
  while (at < d.size() && d[at] != 0) s.push_back(char(d[at++]));
  return s;
}

}  // namespace

ElfFile::ElfFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  data_.assign(std::istreambuf_iterator<char>(in), {});
  // 52 bytes is the full ELF32 header, so the fixed-offset reads below, the last at 50 and 51,
  // stay inside the data.
  if (data_.size() < 52 || data_[0] != 0x7F || data_[1] != 'E' || data_[2] != 'L' ||
      data_[3] != 'F' || data_[4] != 1 || data_[5] != 1) {
    throw std::runtime_error(path + ": not a 32-bit little-endian ELF file");
  }
  type_ = u16(data_, 16);
  machine_ = u16(data_, 18);
  entry_ = u32(data_, 24);
  const uint32_t phoff = u32(data_, 28), shoff = u32(data_, 32);
  flags_ = u32(data_, 36);
  const uint16_t phentsize = u16(data_, 42), phnum = u16(data_, 44);
  const uint16_t shentsize = u16(data_, 46), shnum = u16(data_, 48), shstrndx = u16(data_, 50);

  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t p = phoff + size_t(i) * phentsize;
    segments_.push_back({u32(data_, p), u32(data_, p + 4), u32(data_, p + 8), u32(data_, p + 12),
                         u32(data_, p + 16), u32(data_, p + 20), u32(data_, p + 24)});
  }
  // Headers are collected raw first, because names and symbols need the offset of a string table
  // whose own header may come later.
  struct Raw {
    uint32_t name, type, flags, addr, offset, size, link, align;
  };
  std::vector<Raw> raw;
  for (uint16_t i = 0; i < shnum; ++i) {
    const size_t s = shoff + size_t(i) * shentsize;
    raw.push_back({u32(data_, s), u32(data_, s + 4), u32(data_, s + 8), u32(data_, s + 12),
                   u32(data_, s + 16), u32(data_, s + 20), u32(data_, s + 24), u32(data_, s + 32)});
  }
  if (shstrndx >= raw.size()) throw std::runtime_error(path + ": no section names");
  const uint32_t names = raw[shstrndx].offset;
  for (const Raw &r : raw) {
    sections_.push_back({str(data_, names + r.name), r.type, r.flags, r.addr, r.offset, r.size, r.align});
    if (r.type == kShtSymtab && r.link < raw.size()) {
      const uint32_t strtab = raw[r.link].offset;
      // Each entry is 16 bytes, and a partial one at the end is ignored: a size of 40 gives
      // entries at 0 and 16.
      for (uint32_t at = r.offset; at + 16 <= r.offset + r.size; at += 16) {
        const std::string name = str(data_, strtab + u32(data_, at));
        // emplace keeps the first entry when a name occurs twice.
        if (!name.empty()) symbols_.emplace(name, Symbol{u32(data_, at + 4), u32(data_, at + 8)});
      }
    }
  }
}

const ElfSection *ElfFile::section(const std::string &name) const {
  for (const ElfSection &s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::optional<uint32_t> ElfFile::find_symbol(const std::string &name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second.value;
}

uint32_t ElfFile::symbol_size(const std::string &name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) throw std::runtime_error("no symbol " + name);
  return it->second.size;
}

uint32_t ElfFile::symbol(const std::string &name) const {
  auto v = find_symbol(name);
  if (!v) throw std::runtime_error("no symbol " + name);
  return *v;
}

std::optional<uint32_t> ElfFile::load_address(const ElfSection &s) const {
  if (s.type == kShtNobits) return std::nullopt;
  for (const ElfSegment &p : segments_) {
    if (p.type == kPtLoad && s.offset >= p.offset && s.offset + s.size <= p.offset + p.filesz &&
        s.addr >= p.vaddr && s.addr - p.vaddr == s.offset - p.offset) {
      // With offset 0x1000 and paddr 0x1B008000 in the segment, a section at offset 0x1040 loads
      // at 0x1B008040.
      return p.paddr + (s.offset - p.offset);
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> ElfFile::bytes(const ElfSection &s) const {
  if (s.type == kShtNobits) return {};
  if (size_t(s.offset) + s.size > data_.size()) throw std::runtime_error("section past the end");
  return {data_.begin() + s.offset, data_.begin() + s.offset + s.size};
}

uint32_t ElfFile::word(const ElfSection &s, uint32_t offset) const {
  // In a 64-byte section, offset 60 is the last that passes.
  if (offset + 4 > s.size) throw std::runtime_error("word outside section " + s.name);
  return u32(data_, s.offset + offset);
}

}  // namespace fwtest
