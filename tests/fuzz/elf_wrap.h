// A small ELF executable around one section's bytes, for the targets whose
// reader finds its input as a named section of an ELF file.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// Three sections: the null one, name holding the bytes (PROGBITS) and the
// section-name table; no program headers.
inline std::vector<uint8_t> elf_with_section(const char* name, const uint8_t* section, size_t size,
                                             bool big, bool wide, uint16_t machine) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t v, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
      out.push_back(static_cast<uint8_t>(v >> (8 * (big ? n - 1 - i : i))));
  };
  const std::string names = std::string(1, '\0') + name + '\0' + ".shstrtab" + '\0';
  const uint32_t tableName = static_cast<uint32_t>(std::strlen(name) + 2);
  const int32_t a = wide ? 8 : 4;
  const uint64_t ehsize = wide ? 64 : 52;
  const uint64_t namesAt = ehsize + size;
  const uint64_t shoff = (namesAt + names.size() + 7) & ~uint64_t{7};
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(wide ? 2 : 1),
                             static_cast<uint8_t>(big ? 2 : 1), 1};
  out.assign(ident, ident + 16);
  put(2, 2);  // executable
  put(machine, 2);
  put(1, 4);
  put(0, a);  // entry
  put(0, a);  // program headers
  put(shoff, a);
  put(0, 4);
  put(ehsize, 2);
  put(wide ? 56 : 32, 2);
  put(0, 2);
  put(wide ? 64 : 40, 2);
  put(3, 2);  // sections
  put(2, 2);  // the one holding their names
  out.insert(out.end(), section, section + size);
  out.insert(out.end(), names.begin(), names.end());
  out.resize(shoff, 0);
  struct Header {
    uint32_t name, type;
    uint64_t offset, size;
  };
  const Header headers[] = {{0, 0, 0, 0}, {1, 1, ehsize, size}, {tableName, 3, namesAt, names.size()}};
  for (const Header& h : headers) {
    put(h.name, 4);
    put(h.type, 4);
    put(0, a);  // flags
    put(0, a);  // address
    put(h.offset, a);
    put(h.size, a);
    put(0, 4);  // link
    put(0, 4);  // info
    put(1, a);  // alignment
    put(0, a);  // entry size
  }
  return out;
}

}  // namespace fuzz
