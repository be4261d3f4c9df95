// The reader's symbol, address and relocation services: lookups by number,
// name and position, the section address table, symbolic addresses, values
// read through relocations, secondary symbol files and the hex dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "elf/elf_reader.h"
#include "elf/genelf.h"
#include "elf_builder.h"
#include "elf_test_util.h"
#include "readelf_text.h"
#include "support/message_log.h"
#include "support/child.h"
#include "support/files.h"

using elf_builder::Bytes;
using elf_builder::Image;
using elf_builder::Out;
using elf_builder::Section;
using elf_builder::Segment;
using elf_builder::Symbol;
using elf_test::kFixtures;
using elf_test::kProbe;

namespace {

// An image written to a temporary file and opened as a reader.
class Opened {
 public:
  // path_ is built from dir_, so dir_ has to stay declared before it. The open code is dropped: a
  // refused image shows only as a null get(), which is why most tests assert on it before using
  // the arrow.
  explicit Opened(const Bytes& bytes) : path_(dir_.file("t.elf")) {
    elf_builder::write_file(path_, bytes);
    int32_t code = 0;
    reader_ = elf_reader::open(path_.c_str(), &code);
  }
  // The reader is deleted here in the body, before the members are destroyed, so the temporary
  // directory goes away only after the reader that was opened on a file in it.
  ~Opened() { delete reader_; }
  elf_reader* operator->() const { return reader_; }
  elf_reader* get() const { return reader_; }
  const std::string& path() const { return path_; }

 private:
  testsupport::TempDir dir_;
  std::string path_;
  elf_reader* reader_ = nullptr;
};

// The contents are size zero bytes, and link, info, alignment and entry size keep the Section
// defaults. In flags 1 is writable, 2 allocated and 4 executable, so 6 stands for code, 3 for data
// and 0 for a section that takes no memory.
Section progbits(const char* name, uint64_t flags, uint64_t addr, uint64_t size) {
  Section s{name, 1, flags, addr, Bytes(size, 0)};
  return s;
}

// --- the section address table ---

TEST(SectionAddressTable, OverlappingSectionIsDroppedWithAWarning) {
  // .second (0x1080 to 0x10bf) lies wholly inside .first (0x1000 to 0x10ff). .third begins exactly
  // where .first ends, which is no overlap, and .note shares the address of .first but is not
  // allocated, so it must cause no warning.
  Image im;
  im.type = 2;
  im.sections = {progbits(".first", 2, 0x1000, 0x100), progbits(".second", 2, 0x1080, 0x40),
                 progbits(".third", 2, 0x1100, 0x10), progbits(".note", 0, 0x1000, 0x10)};
  Opened r(elf_builder::build(im));
  ASSERT_NE(r.get(), nullptr);
  // The log starts after the open, so the single message counted below belongs to the first
  // address lookup, which is what builds the table.
  testsupport::MessageLog messages;
  // 0x1090 falls into both overlapping sections; the one that starts lower keeps the range.
  EXPECT_EQ(r->section_at_address(0x1090), 1);
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_TRUE(messages.has(GEN_LEVEL_WARNING,
                           "Section `.second' will be ignored because it overlaps `.first'"));
  // Dropping a section also changes its header in memory: the address becomes UINT64_MAX and the
  // size 0, so later code that reads sheaders no longer sees the original range.
  EXPECT_EQ(r->sheaders[2].sh_addr, UINT64_MAX);
  EXPECT_EQ(r->sheaders[2].sh_size, 0u);
  EXPECT_EQ(r->section_address_table.count, 2);
  struct Case {
    uint64_t address;
    int32_t section;
  } cases[] = {{0x0fff, -1}, {0x1000, 1}, {0x10ff, 1}, {0x1100, 3}, {0x110f, 3}, {0x1110, -1}};
  // The ranges are half open: 0x10ff is the last byte of .first, 0x1100 already belongs to .third,
  // and 0x1110, one past the end of .third, belongs to nothing.
  for (const Case& c : cases) EXPECT_EQ(r->section_at_address(c.address), c.section) << c.address;
  EXPECT_EQ(messages.messages().size(), 1u);  // built once
}

TEST(SectionAddressTable, CodeUnitSizeTwo) {
  Image im;
  im.type = 2;
  im.machine = 118;
  im.sections = {progbits(".code", 6, 0x100, 0x40), progbits(".data", 3, 0x200, 0x10)};
  Opened r(elf_builder::build(im));
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(r->code_unit_size, 2);
  struct Case {
    uint64_t address;
    int32_t section;  // -1: no section given
    bool found;
    elf_position want;
  } cases[] = {
      {0x100, -1, true, {1, 0}},       {0x11f, -1, true, {1, 0x3e}},
      {0x120, -1, false, {-1, 0x120}}, {0x120, 1, true, {1, 0x40}},  // the end, when named
      {0x121, 1, false, {-1, 0x121}},  {0xff, 1, false, {-1, 0xff}},
      {0x205, -1, false, {-1, 0x205}},  // only code enters the table
  };
  for (const Case& c : cases) {
    // The odd starting value shows that a failed lookup writes its output too: section -1 with the
    // address handed back unchanged as the offset.
    elf_position p{7, 7};
    EXPECT_EQ(r->position_of_address(&p, c.address, c.section), c.found) << c.address;
    EXPECT_EQ(p.section, c.want.section) << c.address;
    EXPECT_EQ(p.offset, c.want.offset) << c.address;
  }
}

// Sections of a relocatable file have no final addresses, so a lookup finds nothing even though
// this .text carries the address 0x100 and the lookup asks for 0x110.
TEST(SectionAddressTable, RelocatableFilesKeepItEmptyAndFiltersApply) {
  Image rel;
  rel.sections = {progbits(".text", 6, 0x100, 0x40)};
  Opened r(elf_builder::build(rel));
  EXPECT_EQ(r->section_at_address(0x110), -1);
  EXPECT_EQ(r->section_address_table.count, 0);

  Image exe;
  exe.type = 2;
  exe.sections = {progbits(".text", 6, 0x100, 0x40), progbits(".skip", 2, 0x200, 0x40)};
  Opened e(elf_builder::build(exe));
  // The table has to be built by hand before the first lookup, which would otherwise build it
  // unfiltered; building it a second time is a fatal assertion. Here the filter returns true for a
  // section to keep.
  e->build_section_address_table(
      [](const Elf64_Shdr*, const char* name) { return std::strcmp(name, ".skip") != 0; });
  EXPECT_EQ(e->section_at_address(0x110), 1);
  EXPECT_EQ(e->section_at_address(0x210), -1);
}

// --- lookups ---

struct Syms {
  Image image;
  std::vector<uint32_t> names;
};

// A relocatable file: a, b in .text at 0x100 and 0x110, c in .data at 0x50,
// two locals named "dup" and a weak "w".
Bytes lookup_image(bool relocatable) {
  // The same seven symbols serve both kinds of file. In a relocatable file st_value is an offset
  // in the section, in an executable it is an address, so a is stored as 0x100 in the first and as
  // 0x8100 in the second.
  Image im;
  im.type = relocatable ? 1 : 2;
  // strings() fills off in the order of the names given, so off[3] is "dup", and the two symbols
  // of that name share one string.
  std::vector<uint32_t> off;
  Bytes str = elf_builder::strings({"a", "b", "c", "dup", "w"}, &off);
  uint64_t text = relocatable ? 0 : 0x8000, data = relocatable ? 0 : 0x9000;
  std::vector<Symbol> syms = {
      Symbol{},
      {off[3], 0x01, 0, 1, text + 0x10, 0},   // 1 dup (local)
      {off[0], 0x12, 0, 1, text + 0x100, 4},  // 2 a
      {off[1], 0x12, 0, 1, text + 0x110, 4},  // 3 b
      {off[2], 0x11, 0, 2, data + 0x50, 4},   // 4 c
      {off[3], 0x01, 0, 2, data + 0x8, 0},    // 5 dup (local)
      {off[4], 0x21, 0, 2, data + 0x0, 0},    // 6 w (weak)
  };
  // Sections are numbered from 1 in the order listed below: .text 1, .data 2, .symtab 3, .strtab
  // 4. The link of 4 and the shndx values in the symbols depend on that order and must change with
  // it.
  Section symtab{".symtab", 2, 0, 0, elf_builder::symbols(im, syms)};
  symtab.link = 4;
  symtab.info = 1;
  // The size of one 64-bit symbol entry; the 32-bit images below use 16.
  symtab.entsize = 24;
  im.sections = {progbits(".text", 6, text, 0x200), progbits(".data", 3, data, 0x100), symtab,
                 Section{".strtab", 3, 0, 0, str}};
  return elf_builder::build(im);
}

// The index is built once and then answers three questions about a position: the symbol exactly
// there, the last one at or before it, and the closest on either side, each within the section of
// the position.
TEST(SymbolLookups, AtBeforeAndNearestWithTiesToTheFollowingSymbol) {
  Opened r(lookup_image(true));
  ASSERT_NE(r.get(), nullptr);
  elf_symbol_address_index index;
  r->index_symbols(nullptr, &index, nullptr);
  const uint64_t none = UINT64_MAX;
  // At 0x108 the symbols a (0x100) and b (0x110) are both 8 bytes away and the following one wins;
  // at 0x107 it is 7 against 9, so a wins. At offset 0 nothing comes before, and the nearest is
  // the first dup at 0x10. Section 3 has no symbols at all.
  struct Case {
    elf_position pos;
    uint64_t at, before, nearest;  // st_value of the answer, none for null
  } cases[] = {
      {{1, 0x108}, none, 0x100, 0x110},  {{1, 0x107}, none, 0x100, 0x100},
      {{1, 0x100}, 0x100, 0x100, 0x100}, {{1, 0x120}, none, 0x110, 0x110},
      {{1, 0x0}, none, none, 0x10},      {{2, 0x60}, none, 0x50, 0x50},
      {{3, 0x0}, none, none, none},
  };
  // Turns a null answer into the same value as none, so that missing symbols can be compared like
  // found ones.
  auto value = [](const Elf_Xsym* s) { return s == nullptr ? UINT64_MAX : s->st_value; };
  for (const Case& c : cases) {
    const char* where = elf_position_text(c.pos);
    EXPECT_EQ(value(r->symbol_at(&index, c.pos)), c.at) << where;
    EXPECT_EQ(value(r->symbol_before(&index, c.pos)), c.before) << where;
    EXPECT_EQ(value(r->nearest_symbol(&index, c.pos)), c.nearest) << where;
  }
  // The same through a symbolic address: symbol a plus 8.
  EXPECT_EQ(value(r->nearest_symbol_to_address(&index, {2, 8})), 0x110u);
  EXPECT_EQ(value(r->symbol_before_address(&index, {2, 8})), 0x100u);
  EXPECT_EQ(value(r->symbol_at_address(&index, {3, 0})), 0x110u);
  // The table ends at symbol 6, so number 99 gives null instead of a read past the end.
  EXPECT_EQ(r->symbol_at_address(&index, {99, 0}), nullptr);

  // This filter works the other way round from the one for sections: true leaves the symbol out.
  // With b gone, the tie at 0x108 disappears and a at 0x100 is the nearest. The name is checked
  // for null before it is compared.
  elf_symbol_address_index filtered;
  r->index_symbols(nullptr, &filtered, [](const Elf_Xsym*, const char* name) {
    return name != nullptr && std::strcmp(name, "b") == 0;
  });
  EXPECT_EQ(value(r->nearest_symbol(&filtered, {1, 0x108})), 0x100u);
}

TEST(SymbolLookups, NameIndexNumbersAndNames) {
  Opened r(lookup_image(true));
  elf_symbol_name_index names;
  r->index_symbols(&names, nullptr, nullptr);
  int32_t count = 0;
  // Both local dup symbols are counted, and the returned pointer is the one with the lowest
  // number, 1 rather than 5.
  Elf_Xsym* dup = elf_symbol_name_index_find(&names, "dup", &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(r->symbol_number(dup), 1);  // the first in index order
  // A miss also has to reset the count, which still holds 2 from the lookup before.
  EXPECT_EQ(elf_symbol_name_index_find(&names, "zzz", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(r->symbol_name(r->symbol(4)), "c");
  // Seven symbols including the null one make 0 to 6 the valid numbers; the first number past the
  // end and a negative one both give null.
  EXPECT_EQ(r->symbol(7), nullptr);
  EXPECT_EQ(r->symbol(-1), nullptr);
  // The number follows from where the symbol lies in the reader's table, so an object outside it
  // has none.
  Elf_Xsym outside{};
  EXPECT_EQ(r->symbol_number(&outside), -1);

  // Only the binding matters here: local symbols stay out, so neither dup can be found.
  elf_symbol_name_index globals;
  r->index_global_symbols(&globals, nullptr);
  EXPECT_EQ(elf_symbol_name_index_find(&globals, "dup"), nullptr);
  EXPECT_NE(elf_symbol_name_index_find(&globals, "w"), nullptr);  // weak counts
  EXPECT_NE(elf_symbol_name_index_find(&globals, "a"), nullptr);
}

// Every defined symbol nm lists in an allocated section is found at its
// address by the reader.
TEST(SymbolLookups, AgreeWithNm) {
  // These are linked files, so the value nm prints is an address and can be compared with st_value
  // directly.
  for (const char* name :
       {"i386.so", "arm32le.so", "x86_64.so", "aarch64.so", "ppc32be.so", "secondary.debug"}) {
    std::string path = kFixtures + "reloc/" + name;
    auto nm = readelf_text::parse_nm(testsupport::read_file(path + ".nm"));
    int32_t code = 0;
    elf_reader* r = elf_reader::open(path.c_str(), &code);
    ASSERT_NE(r, nullptr) << name;
    elf_symbol_address_index index;
    r->index_symbols(nullptr, &index, nullptr);
    std::set<std::string> seen;
    for (const auto& s : nm) {
      elf_position p;
      // nm also lists symbols whose value lies in no section of the address table; they have no
      // position and are passed over.
      if (!r->position_of_address(&p, s.value, -1)) continue;
      const Elf_Xsym* at = r->symbol_at(&index, p);
      ASSERT_NE(at, nullptr) << name << " " << s.name;
      // The value is compared and not the name, because several symbols may share one address and
      // the index may answer with another of them.
      EXPECT_EQ(at->st_value, s.value) << name << " " << s.name;
      const Elf_Xsym* near = r->nearest_symbol(&index, p);
      ASSERT_NE(near, nullptr);
      EXPECT_EQ(near->st_value, s.value) << name << " " << s.name;
      seen.insert(s.name);
    }
    // Guards against an empty success: if the lookups above failed and every symbol were skipped,
    // these names would be missing from seen.
    for (const char* wanted : {"local_fn", "api", "counter", "fn_ptrs", "data_ptrs", "arr_ptrs"})
      EXPECT_EQ(seen.count(wanted), 1u) << name << " " << wanted;
    delete r;
  }
}

// --- addresses and symbolic addresses ---

TEST(Addresses, SymbolicAddressesResolveAndCompare) {
  // .text starts at 0x8000 and .data at 0x9000 in this form of the image. In a symbolic address
  // the section field holds a symbol number and the offset is added to that symbol; -1 means that
  // the offset is a plain address.
  Opened r(lookup_image(false));
  ASSERT_NE(r.get(), nullptr);
  const Elf_Xsym* a = r->symbol(2);
  elf_position p{};
  // The last argument chooses the form: false keeps the symbol's number with offset 0, true gives
  // its address, 0x8000 + 0x100, with no symbol.
  r->symbolic_address(&p, a, false);
  EXPECT_EQ(p.section, 2);
  EXPECT_EQ(p.offset, 0u);
  r->symbolic_address(&p, a, true);
  EXPECT_EQ(p.section, -1);
  EXPECT_EQ(p.offset, 0x8100u);

  // {2, 4} is a plus 4: 0x8104 less the start of .text gives offset 0x104. Asking for the wrong
  // section, a symbol number past the table, or an address in no section fails and leaves -1 with
  // the offset that was passed in. {2, 0x100} lands on 0x200, the end of .text, and is accepted
  // without naming a section; one byte further is not.
  struct Case {
    elf_position symbolic;
    int32_t section;
    bool ok;
    elf_position want;
  } cases[] = {
      {{2, 4}, -1, true, {1, 0x104}},       {{2, 4}, 1, true, {1, 0x104}},
      {{2, 4}, 2, false, {-1, 4}},          {{4, 0}, -1, true, {2, 0x50}},
      {{-1, 0x9004}, -1, true, {2, 4}},     {{-1, 0x7000}, -1, false, {-1, 0x7000}},
      {{9, 0}, -1, false, {-1, 0}},         {{2, 0x100}, -1, true, {1, 0x200}},  // the end
      {{2, 0x101}, -1, false, {-1, 0x101}},
  };
  for (const Case& c : cases) {
    elf_position out{7, 7};
    EXPECT_EQ(r->resolve(&out, c.symbolic, c.section), c.ok) << elf_position_text(c.symbolic);
    EXPECT_EQ(out.section, c.want.section) << elf_position_text(c.symbolic);
    EXPECT_EQ(out.offset, c.want.offset) << elf_position_text(c.symbolic);
  }
  // The section is given by name here. A symbol that lies elsewhere and a name that no section has
  // both fail in the same way.
  EXPECT_TRUE(r->resolve_in_section(&p, {2, 0}, ".text"));
  EXPECT_EQ(p.offset, 0x100u);
  EXPECT_FALSE(r->resolve_in_section(&p, {2, 0}, ".data"));
  EXPECT_FALSE(r->resolve_in_section(&p, {2, 0}, ".none"));

  int32_t section = 0;
  EXPECT_TRUE(r->section_of(&section, {4, 0}));
  EXPECT_EQ(section, 2);
  EXPECT_TRUE(r->section_of(&section, {-1, 0x8030}));
  EXPECT_EQ(section, 1);
  EXPECT_FALSE(r->section_of(&section, {-1, 0x5000}));
  uint64_t offset = 0;
  // Symbol 3 is b, so the result is 0x110 + 2, counted from the start of .text and not from
  // address 0.
  EXPECT_TRUE(r->offset_in_section(&offset, {3, 2}, 1));
  EXPECT_EQ(offset, 0x112u);
  EXPECT_TRUE(r->symbol_offset(&offset, {3, 2}, -1));
  EXPECT_EQ(offset, 0x112u);
  EXPECT_FALSE(r->symbol_offset(&offset, {3, 2}, 2));

  int64_t diff = 0;
  // The first address less the second: 0x110 - (0x100 + 4) = 0xc.
  EXPECT_TRUE(r->address_difference(&diff, {3, 0}, {2, 4}));
  EXPECT_EQ(diff, 0xc);
  EXPECT_FALSE(r->address_difference(&diff, {4, 0}, {2, 0}));  // different sections
  // A plain address can be compared with a symbol even though they lie in different sections,
  // which the call above refuses for two symbols; the result is then the difference of the two
  // addresses, 0xf00.
  EXPECT_TRUE(r->address_difference(&diff, {-1, 0x9000}, {2, 0}));
  EXPECT_EQ(diff, 0x9000 - 0x8100);

  // The reader ends up at 0x100 + 8 in .text. The refused seek below would need offset -1, one
  // byte before the section starts.
  EXPECT_TRUE(r->seek_to_symbol(a, 8));
  EXPECT_EQ(r->curr_position.section, 1);
  EXPECT_EQ(r->curr_position.offset, 0x108u);
  EXPECT_FALSE(r->seek_to_symbol(a, -0x101));
}

TEST(Addresses, RelocatableSymbolsAddTheirSectionAddress) {
  Opened r(lookup_image(true));
  // The sections of the relocatable image have address 0: give .data one.
  r->sheaders[2].sh_addr = 0x4000;
  // Section address, symbol value and the added offset are summed: 0x4000 + 0x50 + 2. A null
  // symbol gives 0, and the offset is then ignored.
  EXPECT_EQ(r->symbol_address(r->symbol(4), 2), 0x4052u);
  EXPECT_EQ(r->symbol_address(nullptr, 2), 0u);
  EXPECT_EQ(r->section_address({2, 0x10}), 0x4010u);
  // No section and a section number past the table both give 0, not the bare offset.
  EXPECT_EQ(r->section_address({-1, 0x10}), 0u);
  EXPECT_EQ(r->section_address({9, 0x10}), 0u);
  elf_position p;
  // A position stays relative to its section, so the address set above has no part in it: 0x50 +
  // 4.
  EXPECT_TRUE(r->position_of_symbol(&p, r->symbol(4), 4));
  EXPECT_EQ(p.section, 2);
  EXPECT_EQ(p.offset, 0x54u);
}

TEST(Addresses, LoadAddressesThroughTheSegments) {
  Image im;
  im.type = 2;
  im.sections = {progbits(".text", 6, 0x8000, 0x40), progbits(".data", 3, 0x9000, 0x10)};
  // Lay the file out once to learn where .text lands, then add its segment.
  uint64_t text_offset;
  {
    // The builder writes program headers behind the section data, so the offset learned from this
    // file without segments still holds once they are added.
    Opened probe(elf_builder::build(im));
    text_offset = probe->sheaders[1].sh_offset;
  }
  // The virtual and physical addresses differ on purpose, so that the results show which of them
  // was used.
  Segment seg;
  seg.offset = text_offset;
  seg.vaddr = 0x8000;
  seg.paddr = 0x10000;
  seg.filesz = 0x40;
  seg.memsz = 0x40;
  Segment empty = seg;
  empty.offset = 0;
  empty.filesz = 0;  // no contents: not a candidate
  // The empty segment comes first, so a search that did not skip it would answer with the wrong
  // header.
  im.segments = {empty, seg};
  Opened r(elf_builder::build(im));
  ASSERT_NE(r.get(), nullptr);
  // A segment covers filesz bytes from its file offset: 0x3f is its last byte and 0x40 is already
  // outside.
  EXPECT_EQ(r->find_segment(text_offset + 0x3f), &r->pheaders[1]);
  EXPECT_EQ(r->find_segment(text_offset + 0x40), nullptr);
  EXPECT_EQ(r->find_segment(0), nullptr);
  EXPECT_EQ(r->load_address({1, 4}), 0x8004u);
  // The flag switches from the section's address to the physical address of the segment that holds
  // the byte: 0x10000 + 4. Where no segment holds it, the section's address is still used, as for
  // .data below.
  r->use_load_addresses = true;
  EXPECT_EQ(r->load_address({1, 4}), 0x10004u);
  EXPECT_EQ(r->load_address({2, 4}), 0x9004u);  // no segment holds .data
}

TEST(Addresses, PositionTexts) {
  struct Case {
    elf_position p;
    const char* text;
    const char* short_text;
  } cases[] = {{{-1, 0x10}, "NoSec:0x10", "0x10"},
               {{3, 0xabc}, "SecOff:3:0xabc", "3:0xabc"},
               {{0, 0x123456789a}, "SecOff:0:0x123456789a", "0:0x123456789a"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(elf_position_text(c.p), c.text);
    EXPECT_STREQ(elf_position_short_text(c.p), c.short_text);
  }
  // Each form has a buffer of its own.
  const char* a = elf_position_text({1, 1});
  const char* b = elf_position_short_text({2, 2});
  EXPECT_STREQ(a, "SecOff:1:0x1");
  EXPECT_STREQ(b, "2:0x2");
  // Adding a number moves the offset and keeps the section, with the number on either side.
  elf_position p = elf_position{4, 0x10} + 6;
  EXPECT_EQ(p.section, 4);
  EXPECT_EQ(p.offset, 0x16u);
  p = 2 + p;
  EXPECT_EQ(p.offset, 0x18u);
}

// --- relocations ---

// An ARM relocatable file: .text of 32 bytes, the word 0x10 at 4; .rel.text
// with R_ARM_REL32 at 8 against "target" (0x2000) and R_ARM_ABS32 at 4
// against "other", then a second entry at 4 that is dropped.
Bytes arm_rel_image() {
  // The class has to be set before symbols() is called, since the entries are encoded from the
  // image as it is then.
  Image im;
  im.bits = 32;
  im.machine = 40;
  Out text;
  for (uint32_t w : {0u, 0x10u, 0u, 0u, 0u, 0u, 0u, 0u}) text.u32(w);
  Out rel;
  // Each pair is an offset followed by the symbol number shifted left by 8 with the type in the
  // low byte. The entries are out of order, 8 before 4, so the loader cannot rely on sorted input.
  for (uint32_t w : {8u, (1u << 8) | 3, 4u, (2u << 8) | 2, 4u, (1u << 8) | 2}) rel.u32(w);
  std::vector<uint32_t> off;
  Bytes str = elf_builder::strings({"target", "other"}, &off);
  Section symtab{
      ".symtab", 2, 0, 0,
      elf_builder::symbols(
          im, {Symbol{}, {off[0], 0x12, 0, 1, 0x2000, 0}, {off[1], 0x12, 0, 1, 0x4, 0}})};
  symtab.link = 4;
  symtab.entsize = 16;
  Section reltext{".rel.text", 9, 0, 0, rel.bytes};
  // Link names the symbol table, section 3, and info the section being relocated, section 1. The
  // loader is later asked for that second number.
  reltext.link = 3;
  reltext.info = 1;
  reltext.entsize = 8;
  im.sections = {Section{".text", 1, 6, 0, text.bytes}, reltext, symtab,
                 Section{".strtab", 3, 0, 0, str}};
  return elf_builder::build(im);
}

TEST(Relocations, ArmRelValuesResolve) {
  Opened r(arm_rel_image());
  ASSERT_NE(r.get(), nullptr);
  // The relocations work on the open reader and move its position, so they are deleted before it
  // is.
  elf_reader_relocs* relocs = new elf_reader_relocs(r.get());
  // The argument is the section whose contents are relocated. Nothing relocates section 2, the
  // relocation section itself, so this load fails.
  EXPECT_FALSE(relocs->load(2));
  ASSERT_TRUE(relocs->load(1));
  EXPECT_FALSE(relocs->has_addends);
  // Three entries were written; of the two at offset 4 the first is kept, so the type there is 2
  // with symbol "other".
  EXPECT_EQ(relocs->relocations.size(), 2u);
  EXPECT_EQ(relocs->type_at(8), 3);
  EXPECT_EQ(relocs->type_at(4), 2);
  EXPECT_EQ(relocs->type_at(0), 0);
  // The three reads below start here and each takes four bytes: 4, 8 and 12. The one that finds no
  // relocation moves on as well, which is why the position ends at 16.
  ASSERT_TRUE(r->seek_to_position(1, 4));
  elf_position p{};
  EXPECT_TRUE(relocs->read_address32(&p));  // ABS32: symbol "other", implicit addend 0x10
  EXPECT_EQ(p.section, 2);
  EXPECT_EQ(p.offset, 0x10u);
  EXPECT_TRUE(relocs->read_address(&p));  // REL32 at 8: 0x2000 + 0 - 8
  EXPECT_EQ(p.section, -1);
  EXPECT_EQ(p.offset, 0x1ff8u);
  EXPECT_FALSE(relocs->read_address32(&p));  // nothing at 12
  EXPECT_EQ(p.section, -1);
  EXPECT_EQ(p.offset, 0u);
  EXPECT_EQ(r->curr_position.offset, 16u);
  ASSERT_TRUE(r->seek_to_position(1, 4));
  // Unlike read_address32 this resolves the symbol at once, giving an offset in the named section
  // instead of a symbol number.
  EXPECT_TRUE(relocs->read_position(&p, ".text"));  // other (4) + 0x10
  EXPECT_EQ(p.section, 1);
  EXPECT_EQ(p.offset, 0x14u);
  delete relocs;
}

TEST(Relocations, RelaAddendsAndAddendsInContents) {
  Image im;
  im.machine = 183;
  Out text;
  // The contents are not zero, so it shows in the results whether they were added: 0x100 under the
  // absolute relocation at 0, and 7 under the relative one at 8.
  text.u64(0x100);
  text.u32(0x7);
  text.u32(0);
  Out rela;
  // In the 64-bit form the symbol number sits above bit 32 of the second word, and the third word
  // is the addend. Both entries refer to symbol 1, whose value is 0x30.
  for (uint64_t v : {uint64_t{0}, (uint64_t{1} << 32) | 257, uint64_t{0x20}}) rela.u64(v);
  for (uint64_t v : {uint64_t{8}, (uint64_t{1} << 32) | 261, uint64_t{4}}) rela.u64(v);
  std::vector<uint32_t> off;
  Bytes str = elf_builder::strings({"s"}, &off);
  Section symtab{".symtab", 2, 0, 0,
                 elf_builder::symbols(im, {Symbol{}, {off[0], 0x12, 0, 1, 0x30, 0}})};
  symtab.link = 4;
  symtab.entsize = 24;
  Section rs{".rela.text", 4, 0, 0, rela.bytes};
  rs.link = 3;
  rs.info = 1;
  rs.entsize = 24;
  im.sections = {Section{".text", 1, 6, 0, text.bytes}, rs, symtab,
                 Section{".strtab", 3, 0, 0, str}};
  Opened r(elf_builder::build(im));
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(r->pcrel_reloc_type, 261);
  for (bool in_contents : {false, true}) {
    // Set before the relocations are created and loaded, and a new object is used for each round,
    // so nothing from the first setting is carried into the second.
    r->addend_in_contents = in_contents;
    elf_reader_relocs relocs(r.get());
    ASSERT_TRUE(relocs.load(1));
    EXPECT_EQ(relocs.has_addends, !in_contents);
    ASSERT_TRUE(r->seek_to_position(1, 0));
    elf_position p{};
    EXPECT_TRUE(relocs.read_address(&p));
    EXPECT_EQ(p.section, 1);
    // With the flag set the stored word is added to the entry's own addend, 0x100 + 0x20; without
    // it only the 0x20 counts.
    EXPECT_EQ(p.offset, in_contents ? 0x120u : 0x20u);
    // The result is the same in both rounds: the 7 stored at this place is not added, even when
    // addends are taken from the contents.
    EXPECT_TRUE(relocs.read_address32(&p));  // PREL32: 0x30 + 4 - 8
    EXPECT_EQ(p.section, -1);
    EXPECT_EQ(p.offset, 0x2cu);
  }
}

// --- secondary files ---

uint32_t section_index(const readelf_text::Dump& d, const std::string& name) {
  // A name that is not found gives 0, the number of the null section, which is also what a symbol
  // is expected to carry when its section has no counterpart in the primary file.
  for (const auto& s : d.sections)
    if (s.name == name) return s.index;
  return 0;
}

TEST(Secondary, SymbolsTakenOverWithSectionsMappedByName) {
  std::string dir = kFixtures + "reloc/";
  auto primary_dump = readelf_text::parse(testsupport::read_file(dir + "primary.so.readelf"));
  auto secondary_dump =
      readelf_text::parse(testsupport::read_file(dir + "secondary.debug.readelf"));
  // The two files must number .text differently, or a plain copy of the section numbers would pass
  // as well.
  ASSERT_EQ(section_index(primary_dump, ".text"), 7u);
  ASSERT_EQ(section_index(secondary_dump, ".text"), 5u);
  int32_t code = 0;
  elf_reader* p = elf_reader::open((dir + "primary.so").c_str(), &code);
  elf_reader* s = elf_reader::open((dir + "secondary.debug").c_str(), &code);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(s, nullptr);
  // The primary has to start without symbols, because taking over a secondary file on top of
  // existing ones is a fatal error.
  EXPECT_EQ(p->symtab->symbol_count, 0);
  p->use_secondary(s);
  EXPECT_TRUE(p->has_secondary_symbols);
  const readelf_text::SymbolTable* want = nullptr;
  for (const auto& t : secondary_dump.symtabs)
    if (t.section == ".symtab") want = &t;
  ASSERT_NE(want, nullptr);
  ASSERT_EQ(p->symtab->symbol_count, static_cast<int32_t>(want->symbols.size()));
  for (int32_t i = 0; i < p->symtab->symbol_count; ++i) {
    const auto& w = want->symbols[i];
    uint32_t expected = 0;
    // Undefined symbols and the reserved numbers from 0xff00 up name no real section, so there is
    // nothing to map and 0 is expected for them.
    if (w.shndx != 0 && w.shndx < 0xff00) {
      for (const auto& sec : secondary_dump.sections)
        if (sec.index == w.shndx) expected = section_index(primary_dump, sec.name);
    }
    EXPECT_EQ(p->symbol(i)->st_shndx, expected) << w.name;
    // Type 3 is a section symbol, which readelf may list under the section's name instead of one
    // from the string table, so its name is not compared.
    if (w.type != 3) {
      EXPECT_STREQ(p->symbol_name(p->symbol(i)), w.name.c_str());
    }
  }
  elf_symbol_name_index names;
  p->index_symbols(&names, nullptr, nullptr);
  Elf_Xsym* local_fn = elf_symbol_name_index_find(&names, "local_fn");
  ASSERT_NE(local_fn, nullptr);
  EXPECT_EQ(local_fn->st_shndx, 7u);
  delete s;
  // The copies outlive the secondary reader.
  EXPECT_STREQ(p->symbol_name(local_fn), "local_fn");
  delete p;
}

// --- dump ---

TEST(Dump, BytesAroundThePosition) {
  Image im;
  Bytes data;
  for (int i = 0; i < 40; ++i) data.push_back(static_cast<uint8_t>(0x30 + i));
  // Replaces 0x3f, a question mark, with a control byte, which has to appear as a dot in the text
  // column.
  data[15] = 0x07;
  im.sections = {Section{".text", 1, 6, 0, data}};
  Opened r(elf_builder::build(im));
  // The expected text below contains file offsets, so the place of .text right behind the 64-byte
  // header is checked first.
  ASSERT_EQ(r->sheaders[1].sh_offset, 0x40u);
  ASSERT_TRUE(r->seek_to_position(1, 0x14));
  // Text still buffered in stdout would otherwise be written to the captured descriptor and end up
  // in front of the dump.
  std::fflush(stdout);
  testsupport::CaptureFd out(1);
  r->dump();
  std::string text = out.take();
  // The dump reads the bytes around the position through the same stream and has to put it back at
  // 0x40 + 0x14.
  EXPECT_EQ(std::ftell(r->stream), 0x54);
  size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The middle of the first line differs from run to run, so only its beginning and end are
  // compared.
  std::string first = text.substr(0, first_end);
  EXPECT_EQ(first.rfind("Elf reader at ", 0), 0u) << first;
  std::string tail = " reading \"" + r.path() + "\":";
  EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
  // The carets mark the byte at 0x14, the fifth of the second row. The two offsets take 18 columns
  // and four bytes of hex with their spaces another 10, hence 28 blanks. The text starts at column
  // 59, so its fifth character is at 63, 34 blanks after the first caret. The short last row is
  // padded to keep that column.
  EXPECT_EQ(text.substr(first_end + 1),
            "  File offset:     0x54\n"
            "  Section offset:  Section 1 (.text), offset 0x14\n"
            "00000040: 000000: 3031 3233 3435 3637 3839 3a3b 3c3d 3e07  0123456789:;<=>.\n"
            "00000050: 000010: 4041 4243 4445 4647 4849 4a4b 4c4d 4e4f  @ABCDEFGHIJKLMNO\n" +
                std::string(28, ' ') + "^" + std::string(34, ' ') + "^\n" +
                "00000060: 000020: 5051 5253 5455 5657" + std::string(21, ' ') +
                " PQRSTUVW\n"
                "\n\n");
}

// --- fatal paths ---

struct FatalCase {
  // Becomes part of the test's name, so it has to be unique and may hold only letters, digits and
  // underscores; what is the command passed to the probe.
  const char* name;
  const char* what;
  int file;  // 0 master line-fix of kind 5, 1 ARM image, 2 lookup image, 3 bad archive,
             // 4 names image with an unmapped SHN_XINDEX, 5 ARM image with a bad symbol,
             // 6 an executable with a loadable segment
  int status;
  std::string err;
};

// Numbers without a case of their own, 5 among the ones used, reach the default branch.
Bytes fatal_file(int which) {
  switch (which) {
    case 0: {
      Out o;
      o.u32(5);
      for (int i = 0; i < 28; ++i) o.u8('a');
      return o.bytes;
    }
    case 1:
      return arm_rel_image();
    case 2:
      return lookup_image(false);
    case 3: {
      // The member header has fixed-width fields, so the spaces matter. The size field is ten
      // characters wide, and the expected message repeats it with its trailing blanks.
      std::string a = "!<arch>\n/               0           0     0     644     abc       `\n";
      return Bytes(a.begin(), a.end());
    }
    case 6: {
      Image im = {};
      im.type = 2;
      im.sections = {progbits(".text", 6, 0x8000, 0x40)};
      // The default type is a loadable segment. With it the first build leaves an entry in the
      // table, so the second build finds the table not empty.
      Segment seg;
      seg.filesz = seg.memsz = 0x40;
      im.segments = {seg};
      return elf_builder::build(im);
    }
    case 4: {
      Image im;
      // Section number 0xffff says that the real number is in a separate index section, and this
      // image has none.
      Section symtab{".symtab", 2, 0, 0,
                     elf_builder::symbols(im, {Symbol{}, Symbol{0, 0x11, 0, 0xffff, 4, 4}})};
      symtab.link = 2;
      symtab.entsize = 24;
      im.sections = {symtab, Section{".strtab", 3, 0, 0, Bytes{0}}};
      return elf_builder::build(im);
    }
    default: {
      // R_ARM_REL32 at 0 naming symbol 9 of a table of three.
      Image im;
      im.bits = 32;
      im.machine = 40;
      Out rel;
      rel.u32(0);
      // Symbol 9 is in the upper bits and type 3 in the low byte, while the table written next
      // ends at symbol 2.
      rel.u32((9u << 8) | 3);
      Section symtab{".symtab", 2, 0, 0, elf_builder::symbols(im, {Symbol{}, Symbol{}, Symbol{}})};
      symtab.link = 4;
      symtab.entsize = 16;
      Section rs{".rel.text", 9, 0, 0, rel.bytes};
      rs.link = 3;
      rs.info = 1;
      rs.entsize = 8;
      im.sections = {Section{".text", 1, 6, 0, Bytes(8, 0)}, rs, symtab,
                     Section{".strtab", 3, 0, 0, Bytes{0}}};
      return elf_builder::build(im);
    }
  }
}

class ServicesFatal : public testing::TestWithParam<FatalCase> {};

// A fatal error ends the process, so each case runs the probe as a child. The whole error output
// is compared, so an additional line fails the test as well.
TEST_P(ServicesFatal, ExitStatusAndMessage) {
  const FatalCase& c = GetParam();
  testsupport::TempDir dir;
  std::string path = dir.file("f.bin");
  elf_builder::write_file(path, fatal_file(c.file));
  // A process ended by a fatal error leaves its blocks behind.
  auto r = testsupport::run_child(kProbe, {kProbe, c.what, path},
                                  {"ASAN_OPTIONS=halt_on_error=1:detect_leaks=0"});
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_EQ(r.err, c.err);
}

// Some messages below continue with the source position that the assertion prints, and their text
// has to follow it if it changes.
const std::string kInternal = "prog: disaster: Internal error: ";

// Every case ends with status 1, whether the message calls itself fatal, a disaster or an error,
// so it is the text that tells the paths apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServicesFatal,
    testing::Values(FatalCase{"master_linefix_kind", "master-linefix", 0, 1,
                              "prog: fatal: genelf_read_master_linefix: unexpected type\n"},
                    FatalCase{"symbol_names_one_output", "symbol-names-invalid", 2, 1,
                              "prog: fatal: invalid invocation of elf_read_symbol_names()\n"},
                    FatalCase{"symbol_names_unmapped_index", "symbol-names", 4, 1,
                              "prog: fatal: symbol requires SYMTAB_SHNDX mapping\n"},
                    FatalCase{"archive_size_not_a_number", "archive", 3, 1,
                              "prog: fatal: Invalid argument abc       \n"},
                    FatalCase{"segment_table_twice", "segments-twice", 6, 1,
                              kInternal + "../src/tarnwick/elf_reader:406: Assertion failure "
                                          "(pheader_offset_table.empty())\n"},
                    FatalCase{"section_table_twice", "sections-twice", 2, 1,
                              kInternal + "../src/tarnwick/elf_reader:481: Assertion failure "
                                          "(section_address_table.empty())\n"},
                    FatalCase{"secondary_over_symbols", "secondary", 2, 1,
                              kInternal + "Tried to replace a non-empty symbol table\n"},
                    FatalCase{"relocation_symbol_out_of_range", "reloc-resolve", 5, 1,
                              "prog: error: Relocation at 0x0 has invalid symbol number 9\n"}),
    [](const testing::TestParamInfo<FatalCase>& i) { return i.param.name; });

// The counterpart to relocation_symbol_out_of_range: the same command succeeds on a valid image,
// so the failure there comes from the symbol number and not from the probe.
TEST(ServicesFatal, ValidRelocationResolvesInTheProbe) {
  testsupport::TempDir dir;
  std::string path = dir.file("arm.o");
  elf_builder::write_file(path, arm_rel_image());
  auto r = testsupport::run_child(kProbe, {kProbe, "reloc-resolve", path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "NoSec:0x0\n");  // nothing relocates offset 0
}

}  // namespace
