// Every fixture read by genelf and by elf_reader, compared field by field
// with what readelf printed for it when the fixtures were generated, and the
// bytes of each allocated section with what llvm-objcopy cut out of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/elf_reader.h"
#include "elf/genelf.h"
#include "readelf_text.h"
#include "support/files.h"

namespace {

// Registers every name listed in FIXTURES as one parameter of the Oracle suite, so each test body
// runs once per ELF file. SetUp parses the readelf dump stored beside the binary and opens the
// binary itself; the tests then pass what genelf or elf_reader returned to the shared expect
// helpers, which hold it against that dump. An error slot is installed for the length of a test,
// and TearDown requires it to still be 0, so an unexpected complaint fails a test even when the
// returned values match.
const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/elf/fixtures/";

using testsupport::read_file;

// Called while the parameterised tests are being registered, before any SetUp. Blank lines are
// dropped, since an empty name would make a parameter whose path is the fixture directory itself.
std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  std::istringstream in(read_file(kFixtures + "FIXTURES"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.push_back(line);
  return names;
}

class Oracle : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    path_ = kFixtures + GetParam();
    dump_ = readelf_text::parse(read_file(path_ + ".readelf"));
    file_ = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(file_, nullptr);
    // Any genelf error on a good file fails the test instead of ending it.
    genelf_set_error_slot(&slot_);
  }
  void TearDown() override {
    // Has to come before the slot is uninstalled. A test that provokes an error on purpose must
    // therefore bring the slot back to 0 before it ends.
    EXPECT_EQ(slot_, 0) << "genelf reported an error";
    genelf_set_error_slot(nullptr);
    // TearDown also runs after a failed assertion in SetUp, so the stream can still be null here.
    if (file_ != nullptr) std::fclose(file_);
  }
  // Class byte 2 is ELFCLASS64; any other value is taken as 32. It comes from the readelf dump and
  // not from the readers under test, so a wrong class from them cannot hide itself.
  int bits() const { return dump_.header.ident[EI_CLASS] == 2 ? 64 : 32; }

  // The symbol table section readelf printed under this name.
  const readelf_text::SymbolTable* oracle_symtab(const std::string& name) const {
    // The first table of that name wins. Null means readelf printed no such table, which the
    // reader test uses to tell that a fixture has no .dynsym.
    for (const auto& t : dump_.symtabs)
      if (t.section == name) return &t;
    return nullptr;
  }

  void expect_header(const Elf_Xheader& x) const {
    const auto& h = dump_.header;
    EXPECT_EQ(0, std::memcmp(x.e_ident, h.ident, 16));
    EXPECT_EQ(x.e_type, h.type);
    EXPECT_EQ(x.e_machine, h.machine);
    EXPECT_EQ(x.e_version, h.version);
    EXPECT_EQ(x.e_entry, h.entry);
    EXPECT_EQ(x.e_phoff, h.phoff);
    EXPECT_EQ(x.e_shoff, h.shoff);
    EXPECT_EQ(x.e_flags, h.flags);
    EXPECT_EQ(x.e_ehsize, h.ehsize);
    EXPECT_EQ(x.e_phentsize, h.phentsize);
    EXPECT_EQ(x.e_phnum, h.phnum);
    EXPECT_EQ(x.e_shentsize, h.shentsize);
    // The count and the string-table index are compared in resolved form here, after any extended
    // numbering was followed. HeaderReaders checks the raw 16-bit fields separately.
    EXPECT_EQ(x.e_shnum, h.shnum);
    EXPECT_EQ(x.e_shstrndx, h.shstrndx);
  }

  void expect_sections(const Elf64_Shdr* sh, uint32_t count) const {
    // The loop indexes the caller's array with readelf's section numbers, so the counts must agree
    // before any element is touched.
    ASSERT_EQ(count, dump_.sections.size());
    for (const auto& o : dump_.sections) {
      SCOPED_TRACE("section " + std::to_string(o.index) + " " + o.name);
      const Elf64_Shdr& s = sh[o.index];
      EXPECT_EQ(s.sh_type, o.type);
      EXPECT_EQ(s.sh_addr, o.addr);
      EXPECT_EQ(s.sh_offset, o.offset);
      EXPECT_EQ(s.sh_size, o.size);
      EXPECT_EQ(s.sh_entsize, o.entsize);
      EXPECT_EQ(s.sh_flags, o.flags);
      // readelf shows the true index of an extended string-table link.
      EXPECT_EQ(s.sh_link, o.link);
      EXPECT_EQ(s.sh_info, o.info);
      EXPECT_EQ(s.sh_addralign, o.align);
    }
  }

  void expect_segments(const Elf64_Phdr* ph, uint32_t count) const {
    // Segments have no number of their own in the comparison; they pair up by position, which
    // needs equal counts first.
    ASSERT_EQ(count, dump_.segments.size());
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE("segment " + std::to_string(i));
      const auto& o = dump_.segments[i];
      EXPECT_EQ(ph[i].p_type, o.type);
      EXPECT_EQ(ph[i].p_flags, o.flags);
      EXPECT_EQ(ph[i].p_offset, o.offset);
      EXPECT_EQ(ph[i].p_vaddr, o.vaddr);
      EXPECT_EQ(ph[i].p_paddr, o.paddr);
      EXPECT_EQ(ph[i].p_filesz, o.filesz);
      EXPECT_EQ(ph[i].p_memsz, o.memsz);
      EXPECT_EQ(ph[i].p_align, o.align);
    }
  }

  // Symbols against readelf; names through the table's string section.
  void expect_symbols(const std::string& table, const Elf_Xsym* syms, uint64_t count,
                      const char* strings, uint64_t strings_size) const {
    const auto* o = oracle_symtab(table);
    ASSERT_NE(o, nullptr) << table;
    ASSERT_EQ(count, o->symbols.size());
    for (uint64_t i = 0; i < count; ++i) {
      SCOPED_TRACE(table + " symbol " + std::to_string(i));
      const auto& e = o->symbols[i];
      const Elf_Xsym& s = syms[i];
      EXPECT_EQ(s.st_value, e.value);
      EXPECT_EQ(s.st_size, e.size);
      // One byte packs two fields: 0x12 gives type 2 (a function) from the low four bits and
      // binding 1 (global) from the high four. Visibility likewise takes just the low two bits of
      // st_other.
      EXPECT_EQ(s.st_info & 0xf, e.type);
      EXPECT_EQ(s.st_info >> 4, e.bind);
      EXPECT_EQ(s.st_other & 3, e.vis);
      EXPECT_EQ(s.st_shndx, e.shndx);
      // Stops before an offset outside the string section is turned into a pointer and read up to
      // its terminator.
      ASSERT_LT(s.st_name, strings_size);
      std::string name = strings + s.st_name;
      // readelf names an unnamed section symbol after its section.
      if (name.empty() && e.type == 3) {
        // A section symbol must refer to an ordinary section, because its index is about to select
        // an entry of the dump.
        ASSERT_LT(e.shndx, dump_.sections.size());
        name = dump_.sections[e.shndx].name;
      }
      EXPECT_EQ(name, e.name);
    }
  }

  std::string path_;
  readelf_text::Dump dump_;
  std::FILE* file_ = nullptr;
  int slot_ = 0;
};

TEST_P(Oracle, HeaderReaders) {
  EXPECT_EQ(genelf_elfbits(file_, 0, path_.c_str()), bits());
  // With a null stream the path is the only source left, so this covers the way of reading that
  // opens the file by name.
  EXPECT_EQ(genelf_elfbits(nullptr, 0, path_.c_str()), bits());
  EXPECT_TRUE(genelf_is_elf(file_, path_.c_str()));
  EXPECT_EQ(genelf_is_bigendian(file_, path_.c_str()), dump_.header.ident[EI_DATA] == 2);

  Elf_Xheader x{};
  // A caller-supplied buffer is filled and returned, so the result must be its own address and
  // there is nothing to free.
  ASSERT_EQ(genelf_readXheader(file_, 0, &x, bits()), &x);
  expect_header(x);
  // The global runs opposite to the ELF data byte: big-endian is 2 in the file but 1 here, and
  // little-endian is 2.
  EXPECT_EQ(genelf_endian, dump_.header.ident[EI_DATA] == 2 ? 1 : 2);

  // The ELF64-layout header keeps the raw 16-bit count and index, and
  // complains when the count had to come from section header 0.
  std::rewind(file_);
  // This reader takes no offset, hence the rewind before it. The null buffer makes it allocate the
  // header, which goes back through the free hook below.
  Elf64_Ehdr* h = genelf_readheader(file_, nullptr, bits());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->e_shnum, dump_.header.shnum_raw);
  EXPECT_EQ(h->e_shstrndx, dump_.header.shstrndx_raw);
  EXPECT_EQ(h->e_shoff, dump_.header.shoff);
  EXPECT_EQ(h->e_entry, dump_.header.entry);
  gen_free_hook(h);
  // A raw count of 0 has two meanings. With a nonzero table offset, the real count is in section
  // header 0; with offset 0 the file has no section table, and no complaint is expected.
  bool extended = dump_.header.shnum_raw == 0 && dump_.header.shoff != 0;
  EXPECT_EQ(slot_, extended ? -1 : 0);
  // An extended file has just left -1 in the slot. Installing it again is what has to return it to
  // 0 for the check in TearDown.
  genelf_set_error_slot(&slot_);
}

TEST_P(Oracle, SectionTables) {
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(file_, 0, &x, bits()), nullptr);
  Elf64_Shdr* sh = genelf_readsectheader(file_, nullptr, x.e_shnum, static_cast<int64_t>(x.e_shoff),
                                         x.e_shentsize, bits());
  ASSERT_NE(sh, nullptr);
  expect_sections(sh, x.e_shnum);
  for (const auto& o : dump_.sections) {
    // Each call returns a separate block owned by the caller, so every name is released inside the
    // loop.
    char* name = genelf_section_name_at(file_, x.e_shstrndx, sh, o.index, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, o.name);
    gen_free_hook(name);
  }
  // Lookup by name: the first section of that name, a copy of its header.
  for (const auto& o : dump_.sections) {
    if (o.name.empty()) continue;
    Elf64_Shdr* found = genelf_find_section(file_, o.name.c_str());
    ASSERT_NE(found, nullptr) << o.name;
    // Since lookup stops at the first match, this comparison needs section names to be unique
    // within a fixture.
    EXPECT_EQ(0, std::memcmp(found, &sh[o.index], sizeof *found)) << o.name;
    gen_free_hook(found);
  }
  // A missing section is an ordinary answer, not an error: the result is null and TearDown still
  // expects the slot to be 0.
  EXPECT_EQ(genelf_find_section(file_, ".no.such.section"), nullptr);

  std::rewind(file_);
  Elf64_Shdr* table = nullptr;
  char* names = nullptr;
  // Only the stream is passed, so the reader finds the header by itself from the start of the
  // file. It hands over two blocks, the headers and the name bytes that sh_name indexes.
  ASSERT_EQ(genelf_read_section_table(file_, &table, &names), x.e_shnum);
  expect_sections(table, x.e_shnum);
  for (const auto& o : dump_.sections) EXPECT_STREQ(names + table[o.index].sh_name, o.name.c_str());
  gen_free_hook(table);
  gen_free_hook(names);
  gen_free_hook(sh);
}

TEST_P(Oracle, ProgramHeaders) {
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(file_, 0, &x, bits()), nullptr);
  Elf64_Phdr* ph = genelf_readprogheader(file_, nullptr, x.e_phnum, static_cast<int64_t>(x.e_phoff),
                                         x.e_phentsize, bits());
  // A file without program headers, such as a typical object file, yields null without an error,
  // and nothing needs freeing.
  if (x.e_phnum == 0) {
    EXPECT_EQ(ph, nullptr);
    EXPECT_TRUE(dump_.segments.empty());
    return;
  }
  ASSERT_NE(ph, nullptr);
  expect_segments(ph, x.e_phnum);
  gen_free_hook(ph);
}

TEST_P(Oracle, SymbolTables) {
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(file_, 0, &x, bits()), nullptr);
  Elf64_Shdr* sh = genelf_readsectheader(file_, nullptr, x.e_shnum, static_cast<int64_t>(x.e_shoff),
                                         x.e_shentsize, bits());
  ASSERT_NE(sh, nullptr);
  int tables = 0;
  for (uint32_t i = 0; i < x.e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB && sh[i].sh_type != SHT_DYNSYM) continue;
    ++tables;
    const Elf64_Shdr& strsh = sh[sh[i].sh_link];
    // The string bytes are cut straight from the file, so symbol names are checked without relying
    // on another genelf reader. sh_link of a symbol table is the index of its string section.
    std::string strings = read_file(path_).substr(strsh.sh_offset, strsh.sh_size);
    uint64_t count = 0;
    Elf_Xsym* syms =
        genelf_readXsymtab(path_.c_str(), file_, 0, nullptr, &x, sh, i, bits(), &count);
    ASSERT_NE(syms, nullptr);
    expect_symbols(dump_.sections[i].name, syms, count, strings.c_str(), strings.size());

    // The one-symbol reader of the ELF64 layout agrees, except that it keeps
    // reserved indexes in 16 bits; it cannot resolve SHN_XINDEX at all.
    bool uses_xindex = false;
    for (uint64_t k = 0; k < count; ++k)
      uses_xindex = uses_xindex || (syms[k].st_shndx > 0 && syms[k].st_shndx < 0xff00);
    if (dump_.header.shnum_raw != 0 || !uses_xindex) {
      Elf64_Sym* plain = genelf_readsymbol(
          file_, nullptr, count, static_cast<int64_t>(sh[i].sh_offset), sh[i].sh_entsize, bits());
      ASSERT_NE(plain, nullptr);
      for (uint64_t k = 0; k < count; ++k) {
        EXPECT_EQ(plain[k].st_value, syms[k].st_value);
        EXPECT_EQ(plain[k].st_name, syms[k].st_name);
        // The two layouts hold section indexes in different widths, so the 16-bit one is widened
        // before they are compared.
        EXPECT_EQ(genelf_widen_shndx(plain[k].st_shndx), syms[k].st_shndx);
      }
      gen_free_hook(plain);
    }
    gen_free_hook(syms);
  }
  // The loop checks only tables that genelf found; equal totals also catch one that readelf
  // printed and genelf missed.
  EXPECT_EQ(static_cast<size_t>(tables), dump_.symtabs.size());
  gen_free_hook(sh);
}

TEST_P(Oracle, ReaderMatchesAndReadsSectionBytes) {
  int32_t error = -1;
  elf_reader* r = elf_reader::open(path_.c_str(), &error);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->elf_class, bits());
  EXPECT_EQ(r->big_endian, dump_.header.ident[EI_DATA] == 2);
  expect_header(*r->xheader);
  ASSERT_EQ(r->section_count(), dump_.header.shnum);
  expect_sections(r->sheaders, r->section_count());
  if (dump_.header.phnum > 0) expect_segments(r->pheaders, r->xheader->e_phnum);
  // Type 1 is ET_REL and 2 is ET_EXEC. The name check below expects every other type to read as a
  // shared library.
  EXPECT_EQ(r->is_relocatable(), dump_.header.type == 1);
  EXPECT_EQ(r->is_executable(), dump_.header.type == 2);
  EXPECT_STREQ(r->type_name(), dump_.header.type == 1   ? "relocatable"
                               : dump_.header.type == 2 ? "executable"
                                                        : "shared library");

  const auto* symtab = oracle_symtab(".symtab");
  ASSERT_NE(symtab, nullptr);
  expect_symbols(".symtab", r->symtab->symbols, static_cast<uint64_t>(r->symtab->symbol_count),
                 r->symtab->strings, r->symtab->strings_size);
  // .symtab is required of every fixture, while .dynsym is optional and its absence must show as a
  // count of 0.
  if (oracle_symtab(".dynsym") != nullptr)
    expect_symbols(".dynsym", r->symtab->dynamic_symbols,
                   static_cast<uint64_t>(r->symtab->dynamic_symbol_count),
                   r->symtab->dynamic_strings, r->symtab->dynamic_strings_size);
  else
    EXPECT_EQ(r->symtab->dynamic_symbol_count, 0);

  int compared = 0;
  for (const auto& o : dump_.sections) {
    SCOPED_TRACE(o.name);
    if (!o.name.empty()) {
      // Starts at -1, which no section number equals, so a lookup that forgets to write the index
      // fails.
      int32_t index = -1;
      Elf64_Shdr* found = r->find_section(o.name.c_str(), &index);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(static_cast<uint32_t>(index), o.index);
    }
    // Section 5 of a fixture is looked for in a file ending in .sec5.bin. Sections without such a
    // file are skipped.
    std::string bin = path_ + ".sec" + std::to_string(o.index) + ".bin";
    if (!std::filesystem::exists(bin)) continue;
    std::string want = read_file(bin);
    ASSERT_TRUE(r->seek_to_position(static_cast<int32_t>(o.index), 0));
    std::string got(o.size, '\0');
    EXPECT_EQ(r->read_bytes(o.size, got.data()), o.size);
    EXPECT_EQ(got, want);
    EXPECT_EQ(r->curr_position.section, static_cast<int32_t>(o.index));
    // The position stays in the section just read, even at its end: reading 24 bytes from offset 0
    // leaves offset 24, not the start of the next section.
    EXPECT_EQ(r->curr_position.offset, o.size);
    ++compared;
  }
  // Without this, a fixture whose cut-out files were all absent would pass with no bytes compared.
  EXPECT_GT(compared, 0);
  delete r;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Oracle, testing::ValuesIn(fixture_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so a-b.o becomes a_b_o. Names must also be unique, so two
                           // fixtures may not differ in punctuation alone.
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
