// Reads the text that `readelf -W -h -S -l -s` printed for a fixture, so the
// tests can compare our readers with it field by field.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace readelf_text {

struct Header {
  uint8_t ident[16] = {};
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t version = 0;
  uint64_t entry = 0, phoff = 0, shoff = 0;
  uint32_t flags = 0;
  uint16_t ehsize = 0, phentsize = 0, phnum = 0, shentsize = 0;
  uint32_t shnum_raw = 0, shnum = 0;        // raw header field, true count
  uint32_t shstrndx_raw = 0, shstrndx = 0;  // raw header field, true index
};

struct Section {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;
  uint64_t addr = 0, offset = 0, size = 0, entsize = 0, flags = 0;
  uint32_t link = 0, info = 0;
  uint64_t align = 0;
};

struct Segment {
  uint32_t type = 0;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
  uint32_t flags = 0;
  uint64_t align = 0;
};

struct Symbol {
  uint64_t value = 0, size = 0;
  uint8_t type = 0, bind = 0, vis = 0;
  uint32_t shndx = 0;  // in the 32-bit form: UND 0, ABS 0xfffffff1, COM 0xfffffff2
  std::string name;
};

struct SymbolTable {
  std::string section;
  std::vector<Symbol> symbols;
};

struct Dump {
  Header header;
  std::vector<Section> sections;
  std::vector<Segment> segments;
  std::vector<SymbolTable> symtabs;
};

// Throws std::runtime_error naming the line it cannot read.
Dump parse(const std::string& text);

// `readelf -r -W`: the entries of each relocation section. info is the
// field as printed (ELF32: symbol << 8 | type; ELF64: symbol << 32 | type).
struct Reloc {
  uint64_t offset = 0, info = 0;
  int64_t addend = 0;  // RELA sections only
};

struct RelocSection {
  std::string name;
  bool rela = false;
  std::vector<Reloc> entries;
};

std::vector<RelocSection> parse_relocs(const std::string& text);

// `readelf -d -W`: tag and, where printed as a number, value.
struct DynEntry {
  int64_t tag = 0;
  bool has_value = false;
  uint64_t value = 0;
};

std::vector<DynEntry> parse_dynamic(const std::string& text);

// `nm -n --defined-only`.
struct NmSymbol {
  uint64_t value = 0;
  char kind = 0;
  std::string name;
};

std::vector<NmSymbol> parse_nm(const std::string& text);

}  // namespace readelf_text
