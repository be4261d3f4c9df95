// Two readers of files of opposite byte order open at once (a kernel image
// and a module, say): every raw value read with the genelf primitives right
// after one reader's call is in that reader's file order, whichever reader
// was opened or used last. The values are those readelf printed for each
// fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "elf/elf_reader.h"
#include "elf/genelf.h"
#include "elf_test_util.h"
#include "readelf_text.h"
#include "support/files.h"

namespace {

using testsupport::read_file;

// One value of the file: where it lies, how wide it is, what readelf says.
struct Field {
  Field(std::string w, uint64_t o, int s, uint64_t v, uint64_t m = ~uint64_t{0})
      : what(std::move(w)), offset(o), size(s), want(v), mask(m) {}
  std::string what;
  uint64_t offset;
  int size;  // 1, 2, 4 or 8
  uint64_t want;
  uint64_t mask = ~uint64_t{0};
  // A name offset: the value read is an offset into section `strtab`, where
  // the text `name` must stand.
  int32_t strtab = -1;
  std::string name;
};

Field name_field(const std::string& what, uint64_t offset, uint32_t strtab,
                 const std::string& name) {
  Field f{what, offset, 4, 0};
  f.strtab = static_cast<int32_t>(strtab);
  f.name = name;
  return f;
}

// Every header, program-header, section-header and symbol field of a file,
// at the offsets the ELF layouts give (written here, apart from the readers).
std::vector<Field> fields_of(const readelf_text::Dump& d) {
  const bool wide = d.header.ident[EI_CLASS] == 2;
  const int w = wide ? 8 : 4;
  const auto& h = d.header;
  std::vector<Field> f = {
      {"e_type", 16, 2, h.type},
      {"e_machine", 18, 2, h.machine},
      {"e_version", 20, 4, h.version},
      {"e_entry", 24, w, h.entry},
      {"e_phoff", 24u + w, w, h.phoff},
      {"e_shoff", 24u + 2 * w, w, h.shoff},
      {"e_flags", 24u + 3 * w, 4, h.flags},
      {"e_ehsize", 28u + 3 * w, 2, h.ehsize},
      {"e_phentsize", 30u + 3 * w, 2, h.phentsize},
      {"e_phnum", 32u + 3 * w, 2, h.phnum},
      {"e_shentsize", 34u + 3 * w, 2, h.shentsize},
      {"e_shnum", 36u + 3 * w, 2, h.shnum_raw},
      {"e_shstrndx", 38u + 3 * w, 2, h.shstrndx_raw},
  };
  for (size_t i = 0; i < d.segments.size(); ++i) {
    const auto& p = d.segments[i];
    uint64_t at = h.phoff + i * h.phentsize;
    std::string n = "segment " + std::to_string(i) + " ";
    f.push_back({n + "p_type", at, 4, p.type});
    if (wide) {
      f.push_back({n + "p_flags", at + 4, 4, p.flags});
      f.push_back({n + "p_offset", at + 8, 8, p.offset});
      f.push_back({n + "p_vaddr", at + 16, 8, p.vaddr});
      f.push_back({n + "p_paddr", at + 24, 8, p.paddr});
      f.push_back({n + "p_filesz", at + 32, 8, p.filesz});
      f.push_back({n + "p_memsz", at + 40, 8, p.memsz});
      f.push_back({n + "p_align", at + 48, 8, p.align});
    } else {
      f.push_back({n + "p_offset", at + 4, 4, p.offset});
      f.push_back({n + "p_vaddr", at + 8, 4, p.vaddr});
      f.push_back({n + "p_paddr", at + 12, 4, p.paddr});
      f.push_back({n + "p_filesz", at + 16, 4, p.filesz});
      f.push_back({n + "p_memsz", at + 20, 4, p.memsz});
      f.push_back({n + "p_flags", at + 24, 4, p.flags});
      f.push_back({n + "p_align", at + 28, 4, p.align});
    }
  }
  for (const auto& s : d.sections) {
    uint64_t at = h.shoff + uint64_t{s.index} * h.shentsize;
    std::string n = "section " + std::to_string(s.index) + " ";
    if (s.index != 0) f.push_back(name_field(n + "sh_name", at, h.shstrndx, s.name));
    f.push_back({n + "sh_type", at + 4, 4, s.type});
    f.push_back({n + "sh_flags", at + 8, w, s.flags});
    f.push_back({n + "sh_addr", at + 8 + w, w, s.addr});
    f.push_back({n + "sh_offset", at + 8 + 2 * w, w, s.offset});
    f.push_back({n + "sh_size", at + 8 + 3 * w, w, s.size});
    f.push_back({n + "sh_link", at + 8 + 4 * w, 4, s.link});
    f.push_back({n + "sh_info", at + 12 + 4 * w, 4, s.info});
    f.push_back({n + "sh_addralign", at + 16 + 4 * w, w, s.align});
    f.push_back({n + "sh_entsize", at + 16 + 5 * w, w, s.entsize});
  }
  for (const auto& t : d.symtabs) {
    const readelf_text::Section* sec = nullptr;
    for (const auto& s : d.sections)
      if (s.name == t.section) sec = &s;
    if (sec == nullptr) continue;
    for (size_t i = 0; i < t.symbols.size(); ++i) {
      const auto& y = t.symbols[i];
      uint64_t at = sec->offset + i * sec->entsize;
      std::string n = t.section + " symbol " + std::to_string(i) + " ";
      // Reserved indexes are shown in their 32-bit form and the file holds
      // 16 bits; a section index stands in the file as SHN_XINDEX when it is
      // too large, and in these fixtures whenever the section count is
      // extended.
      const bool xindex = y.shndx != 0 && (h.shnum_raw == 0 || y.shndx >= 0xff00u);
      uint64_t shndx = y.shndx >= 0xffffff00u ? (y.shndx & 0xffff) : xindex ? 0xffff : y.shndx;
      uint64_t info = uint64_t{y.bind} << 4 | y.type;
      // readelf names an unnamed section symbol after its section.
      if (y.type != 3) f.push_back(name_field(n + "st_name", at, sec->link, y.name));
      if (wide) {
        f.push_back({n + "st_info", at + 4, 1, info});
        f.push_back({n + "st_other", at + 5, 1, y.vis, 3});
        f.push_back({n + "st_shndx", at + 6, 2, shndx});
        f.push_back({n + "st_value", at + 8, 8, y.value});
        f.push_back({n + "st_size", at + 16, 8, y.size});
      } else {
        f.push_back({n + "st_value", at + 4, 4, y.value});
        f.push_back({n + "st_size", at + 8, 4, y.size});
        f.push_back({n + "st_info", at + 12, 1, info});
        f.push_back({n + "st_other", at + 13, 1, y.vis, 3});
        f.push_back({n + "st_shndx", at + 14, 2, shndx});
      }
    }
  }
  return f;
}

// Reads one field with the primitives, right after the reader placed its
// stream there; a name field then reads its text through the reader.
std::string check(elf_reader* r, const Field& f) {
  if (!r->seek_to_position(-1, f.offset)) return f.what + ": cannot seek";
  uint64_t got;
  switch (f.size) {
    case 1:
      got = static_cast<uint64_t>(std::getc(r->stream));
      break;
    case 2:
      got = elf_readhalf(r->stream);
      break;
    case 4:
      got = elf_readword(r->stream);
      break;
    default:
      got = elf_readxword(r->stream);
      break;
  }
  if (f.strtab >= 0) {
    char buf[4096] = {};
    if (!r->seek_to_position(f.strtab, got)) return f.what + ": name offset out of range";
    r->read_string(buf, sizeof buf);
    return buf == f.name ? "" : f.what + ": \"" + buf + "\" is not \"" + f.name + "\"";
  }
  if ((got & f.mask) == f.want) return "";
  std::ostringstream m;
  m << f.what << ": 0x" << std::hex << (got & f.mask) << " is not 0x" << f.want;
  return m.str();
}

// The in-memory tables of a reader against readelf.
void expect_tables(const elf_reader* r, const readelf_text::Dump& d) {
  EXPECT_EQ(r->big_endian, d.header.ident[EI_DATA] == 2);
  EXPECT_EQ(r->xheader->e_machine, d.header.machine);
  EXPECT_EQ(r->xheader->e_entry, d.header.entry);
  EXPECT_EQ(r->xheader->e_shoff, d.header.shoff);
  ASSERT_EQ(r->section_count(), d.sections.size());
  for (const auto& s : d.sections) {
    EXPECT_EQ(r->sheaders[s.index].sh_addr, s.addr) << s.name;
    EXPECT_EQ(r->sheaders[s.index].sh_size, s.size) << s.name;
    EXPECT_STREQ(r->section_names + r->sheaders[s.index].sh_name, s.name.c_str());
  }
  for (const auto& t : d.symtabs) {
    if (t.section != ".symtab") continue;
    ASSERT_EQ(static_cast<size_t>(r->symtab->symbol_count), t.symbols.size());
    for (size_t i = 0; i < t.symbols.size(); ++i) {
      EXPECT_EQ(r->symtab->symbols[i].st_value, t.symbols[i].value) << i;
      EXPECT_EQ(r->symtab->symbols[i].st_size, t.symbols[i].size) << i;
    }
  }
}

struct Pair {
  const char* first;
  const char* second;
};

class Interleaved : public testing::TestWithParam<Pair> {};

TEST_P(Interleaved, EachReaderReadsInItsOwnOrder) {
  const std::string paths[2] = {elf_test::kFixtures + GetParam().first,
                                elf_test::kFixtures + GetParam().second};
  readelf_text::Dump dumps[2];
  std::vector<Field> fields[2];
  for (int i = 0; i < 2; ++i) {
    dumps[i] = readelf_text::parse(read_file(paths[i] + ".readelf"));
    fields[i] = fields_of(dumps[i]);
  }
  ASSERT_NE(dumps[0].header.ident[EI_DATA], dumps[1].header.ident[EI_DATA]);

  elf_reader* r[2] = {elf_reader::open(paths[0].c_str(), nullptr), nullptr};
  ASSERT_NE(r[0], nullptr);
  r[1] = elf_reader::open(paths[1].c_str(), nullptr);
  ASSERT_NE(r[1], nullptr);
  // The second file's header was read last; the first reader comes first.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    expect_tables(r[i], dumps[i]);
  }
  size_t n = std::max(fields[0].size(), fields[1].size());
  int checked = 0;
  for (size_t k = 0; k < n; ++k) {
    for (int i = 0; i < 2; ++i) {
      if (k >= fields[i].size()) continue;
      EXPECT_EQ(check(r[i], fields[i][k]), "") << GetParam().first << " / " << paths[i];
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
  delete r[1];
  delete r[0];
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Interleaved,
    testing::Values(Pair{"ppc32be.exe", "x86_64.exe"}, Pair{"x86_64.so", "aarch64be.exe"},
                    Pair{"arm32le.o", "ppc64be.o"}, Pair{"ppc32be-xnum.o", "i386.exe"}),
    [](const testing::TestParamInfo<Pair>& info) {
      std::string n = std::string(info.param.first) + "_then_" + info.param.second;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace
