// Builds small ELF images in memory for the cases no compiler produces:
// odd entry sizes, damaged tables, extended numbering with 70000 sections.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace elf_builder {

using Bytes = std::vector<uint8_t>;

// Byte order and class aware appender.
struct Out {
  bool big = false;
  Bytes bytes;
  void u8(uint64_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      int shift = big ? 8 * (n - 1 - i) : 8 * i;
      u8(v >> shift);
    }
  }
  void u16(uint64_t v) { put(v, 2); }
  void u32(uint64_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void pad_to(size_t n) {
    while (bytes.size() < n) u8(0);
  }
};

struct Section {
  std::string name;
  uint32_t type = 1;
  uint64_t flags = 0;
  uint64_t addr = 0;
  Bytes data;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t align = 1;
  uint64_t entsize = 0;
  uint64_t size = UINT64_MAX;         // UINT64_MAX: the data's size
  uint64_t offset = UINT64_MAX;       // UINT64_MAX: where the data is laid out
  uint32_t name_offset = UINT32_MAX;  // UINT32_MAX: the name's place in .shstrtab
};

struct Segment {
  uint32_t type = 1, flags = 4;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0;
};

struct Symbol {
  uint32_t name = 0;
  uint8_t info = 0, other = 0;
  uint16_t shndx = 0;
  uint64_t value = 0, size = 0;
};

struct Image {
  int bits = 64;
  bool big = false;
  uint8_t data_byte = 0;  // e_ident[EI_DATA]; 0: from big
  uint16_t type = 1;
  uint16_t machine = 62;
  uint64_t entry = 0;
  uint32_t flags = 0;
  uint16_t shentsize = 0;  // 0: the class's size
  uint16_t phentsize = 0;
  bool extended = false;          // section count and name index in section header 0
  std::vector<Section> sections;  // section 0 and .shstrtab are added
  std::vector<Segment> segments;
};

// Encodes symbols in the image's class and byte order.
Bytes symbols(const Image& image, const std::vector<Symbol>& syms);
// NUL-separated string table, starting with an empty name.
Bytes strings(const std::vector<std::string>& names, std::vector<uint32_t>* offsets);
// Words in the image's byte order.
Bytes words(const Image& image, const std::vector<uint32_t>& values);

// The file: header, section data, .shstrtab (last section), program
// headers, section headers. Indexes of the given sections start at 1.
Bytes build(const Image& image);

// Writes bytes to path; throws on failure.
void write_file(const std::string& path, const Bytes& bytes);

}  // namespace elf_builder
