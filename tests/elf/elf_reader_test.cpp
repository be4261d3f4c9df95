// The ELF reader object: opening and its two reported failures, positions,
// handles, the small readers, the symbol comparator.
#include "elf/elf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "elf_builder.h"
#include "elf_test_util.h"
#include "support/files.h"
#include "util/containers/ut_splay.h"

using elf_builder::Bytes;
using elf_builder::Image;
using elf_builder::Section;
using elf_test::Slot;
using elf_test::TempElf;

namespace {

using testsupport::read_file;

// Exercises one reader object against small images that are built in memory and written to
// temporary files, and against fixture binaries with known contents. Tests open a reader, move its
// position, read or inspect fields, then delete it; one test calls discard instead and frees the
// parts itself. A position is a section index with an offset into that section, or section -1 with
// a plain file offset. The image built here is shared by most tests, which depend on its exact
// bytes and section order, so a change to it shifts expected offsets elsewhere.
Image two_sections(uint16_t machine, bool big) {
  Image im;
  im.bits = 32;
  im.big = big;
  im.machine = machine;
  Section text;
  text.name = ".text";
  text.flags = 6;
  // Bytes 0 to 2 feed the 24-bit read, "abc" with its terminator fills 3 to 6, and "longer" with
  // its terminator fills 7 to 13. The size is therefore 14, and SmallReaders checks the stops at 7
  // and 14.
  text.data = Bytes{0x01, 0x02, 0x03, 'a', 'b', 'c', 0, 'l', 'o', 'n', 'g', 'e', 'r', 0};
  Section data;
  data.name = ".data";
  data.flags = 3;
  data.data = Bytes{'x', 'y', 'z', 'w'};  // no terminator before the end
  // ELF reserves section 0 for the null entry, so .text becomes section 1 and .data section 2.
  // SeekBounds and the equal-names test rely on that index 1.
  im.sections = {text, data};
  return im;
}

class ElfReaderMessages : public testing::Test {
 protected:
  // Every expected message begins with "prog: ", so the program name is set once before the suite
  // runs.
  static void SetUpTestSuite() { gen_set_program_name("prog"); }
};

TEST_F(ElfReaderMessages, MissingFile) {
  testsupport::TempDir dir;
  std::string path = dir.file("none");
  int32_t code = 0;
  // The capture covers both calls, yet only one message is expected. That shows a caller who
  // passes a code pointer gets the number and no output, while a null pointer makes open print the
  // message itself.
  testsupport::CaptureFd err(2);
  EXPECT_EQ(elf_reader::open(path.c_str(), &code), nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(elf_reader::open(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(err.take(), "prog: error: " + path + ": Cannot open file\n");
}

TEST_F(ElfReaderMessages, DirectoryCannotBeOpened) {
  testsupport::TempDir dir;
  int32_t code = 0;
  // A directory gives the same code as a missing file, not code 2 for bad contents.
  EXPECT_EQ(elf_reader::open(dir.path().c_str(), &code), nullptr);
  EXPECT_EQ(code, 1);
}

TEST_F(ElfReaderMessages, TextFileIsNotElf) {
  TempElf f(Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "notes.txt");
  int32_t code = 0;
  EXPECT_EQ(elf_reader::open(f.path().c_str(), &code), nullptr);
  EXPECT_EQ(code, 2);
  // The capture starts after the first open, so this text check covers only the call with the null
  // code pointer.
  testsupport::CaptureFd err(2);
  EXPECT_EQ(elf_reader::open(f.path().c_str(), nullptr), nullptr);
  EXPECT_EQ(err.take(), "prog: error: " + f.path() + ": Not a valid ELF file\n");
}

TEST_F(ElfReaderMessages, ReportErrorPrintsAndClears) {
  TempElf f(elf_builder::build(two_sections(20, true)));
  elf_reader* r = elf_reader::open(f.path().c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  // Setting the code by hand stands in for a failed operation. report_error prints the text for
  // it, prefixed with the file name, and resets it to 0.
  r->error_code = 2;
  testsupport::CaptureFd err(2);
  r->report_error(0, 0, 0);
  EXPECT_EQ(r->error_code, 0);
  // The name is freed before the pointer is cleared because overwriting the pointer would lose the
  // block. With no name, report_error leaves out the path prefix, and the unknown code 7 gets the
  // catch-all text.
  gen_free_hook(r->filename);
  r->filename = nullptr;
  r->error_code = 7;
  r->report_error(0, 0, 0);
  EXPECT_EQ(err.take(), "prog: error: " + f.path() +
                            ": Not a valid ELF file\nprog: error: Invalid error code\n");
  delete r;
}

TEST(ElfReaderErrorText, Codes) {
  EXPECT_STREQ(elf_reader_error_text(0), "No error in ELF reader");
  EXPECT_STREQ(elf_reader_error_text(1), "Cannot open file");
  EXPECT_STREQ(elf_reader_error_text(2), "Not a valid ELF file");
  // Code 3 has no text of its own: it gets the same fallback as -1, which covers values on both
  // sides of the known range 0 to 2.
  EXPECT_STREQ(elf_reader_error_text(3), "Invalid error code");
  EXPECT_STREQ(elf_reader_error_text(-1), "Invalid error code");
}

TEST(ElfReader, MachineSettings) {
  struct Case {
    uint16_t machine;
    int32_t pcrel;
    int32_t code_unit;
  };
  // The machine number in the header alone decides these settings, so each case builds a fresh
  // image. Only 118 has two-byte code units: there unit_size gives 2 for arguments 4 and 2 but
  // still 1 for argument 1, while the other machines give 1 throughout.
  for (Case c : {Case{40, 3, 1}, Case{183, 261, 1}, Case{62, 0, 1}, Case{4, 4, 1}, Case{52, 4, 1},
                 Case{118, 0, 2}}) {
    TempElf f(elf_builder::build(two_sections(c.machine, false)));
    elf_reader* r = elf_reader::open(f.path().c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pcrel_reloc_type, c.pcrel) << c.machine;
    EXPECT_EQ(r->code_unit_size, c.code_unit);
    EXPECT_EQ(r->code_sections_only, c.machine == 118);
    EXPECT_EQ(r->unit_size(4), c.code_unit);
    EXPECT_EQ(r->unit_size(2), c.machine == 118 ? 2 : 1);
    EXPECT_EQ(r->unit_size(1), 1);
    // No symbol table: nothing read, nothing said.
    EXPECT_EQ(r->symtab->symbol_count, 0);
    EXPECT_EQ(r->symtab->symbols, nullptr);
    // A newly opened reader stands at the start of the image, outside any section.
    EXPECT_EQ(r->curr_position.section, -1);
    EXPECT_EQ(r->curr_position.offset, 0u);
    delete r;
  }
}

TEST(ElfReader, SeekBounds) {
  TempElf f(elf_builder::build(two_sections(20, true)));
  elf_reader* r = elf_reader::open(f.path().c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  int32_t text = -1;
  Elf64_Shdr* sh = r->find_section(".text", &text);
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(text, 1);
  // The checks below go on using text, so they need a failed lookup to leave the index as it was.
  EXPECT_EQ(r->find_section(".nothing", &text), nullptr);
  // An offset equal to the section size is a valid end position: 14 is accepted for .text, and 15
  // is refused below.
  EXPECT_TRUE(r->seek_to_position(text, sh->sh_size));
  EXPECT_EQ(r->curr_position.offset, sh->sh_size);
  const elf_position before = r->curr_position;
  // The four refusals are one byte past the end position, an index equal to the section count, a
  // negative index other than -1, and a file offset too large to seek to. Each must leave the
  // current position unchanged, so a caller can carry on after a failed seek.
  for (elf_position bad : {elf_position{text, sh->sh_size + 1},
                           elf_position{static_cast<int32_t>(r->section_count()), 0},
                           elf_position{-2, 0}, elf_position{-1, UINT64_MAX}}) {
    EXPECT_FALSE(r->seek_to_position(bad));
    EXPECT_EQ(r->curr_position.section, before.section);
    EXPECT_EQ(r->curr_position.offset, before.offset);
  }
  // A file offset inside a section names that section.
  EXPECT_TRUE(r->seek_to_file_offset(sh->sh_offset + 2));
  EXPECT_EQ(r->curr_position.section, text);
  EXPECT_EQ(r->curr_position.offset, 2u);
  // Offset 3 lies in the ELF header, which no section covers. The result is false, but unlike a
  // refused seek_to_position the position does move, to section -1 and offset 3.
  EXPECT_FALSE(r->seek_to_file_offset(3));
  EXPECT_EQ(r->curr_position.section, -1);
  EXPECT_EQ(r->curr_position.offset, 3u);
  delete r;
}

TEST(ElfReader, ImageAtAnOffsetInAnOpenStream) {
  Bytes image = elf_builder::build(two_sections(20, true));
  Bytes file(64 + image.size(), 0x11);
  std::copy(image.begin(), image.end(), file.begin() + 64);
  TempElf f(file);
  std::FILE* s = std::fopen(f.path().c_str(), "rb");
  // The stream's position at the time of opening marks where the image begins, so the 64 filler
  // bytes are skipped here and not described to the reader in another way.
  std::fseek(s, 64, SEEK_SET);
  elf_reader* r = elf_reader::open_file(s, nullptr, f.path().c_str(), false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->curr_position.section, -1);
  EXPECT_EQ(r->curr_position.offset, 64u);
  int32_t data = -1;
  Elf64_Shdr* sh = r->find_section(".data", &data);
  ASSERT_NE(sh, nullptr);
  EXPECT_GE(sh->sh_offset, 64u);  // file offsets
  ASSERT_TRUE(r->seek_to_position(data, 0));
  char buf[4];
  EXPECT_EQ(r->read_bytes(4, buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "xyzw");
  // Deleting the reader must leave this stream open, as the test closes it afterwards and a second
  // close would be invalid.
  delete r;
  std::fclose(s);  // not taken over
}

TEST(ElfReader, SmallReaders) {
  for (bool big : {true, false}) {
    TempElf f(elf_builder::build(two_sections(20, big)));
    elf_reader* r = elf_reader::open(f.path().c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    int32_t text = -1;
    r->find_section(".text", &text);
    ASSERT_TRUE(r->seek_to_position(text, 0));
    // The same three bytes 01 02 03 are read in the image's byte order: 0x010203 when big-endian,
    // 0x030201 when little-endian.
    EXPECT_EQ(r->read_u24(), big ? 0x010203u : 0x030201u);
    char s[8];
    // The count leaves out the terminator, but the position moves past it: from 3 over four bytes
    // to 7.
    EXPECT_EQ(r->read_string(s, sizeof s), 3u);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(r->curr_position.offset, 7u);
    // A string longer than the buffer: the rest is read and dropped.
    EXPECT_EQ(r->read_string(s, 4), 3u);
    EXPECT_STREQ(s, "lon");
    // Only three characters fit beside the terminator in a buffer of 4, yet the position runs from
    // 7 over all of "longer" and its zero byte to 14, so the next read starts on a fresh string.
    EXPECT_EQ(r->curr_position.offset, 14u);
    r->seek_to_position(text, 1);
    // Alignment rounds up, from 1 to 4, and the second call shows that an aligned offset stays
    // put.
    r->align_to(4);
    EXPECT_EQ(r->curr_position.offset, 4u);
    r->align_to(4);
    EXPECT_EQ(r->curr_position.offset, 4u);
    // An unterminated string stops at the end of its section.
    int32_t data = -1;
    r->find_section(".data", &data);
    r->seek_to_position(data, 0);
    // A buffer of 2 holds one character and the terminator. The remaining bytes are still
    // consumed, up to the section size of 4.
    EXPECT_EQ(r->read_string(s, 2), 1u);
    EXPECT_STREQ(s, "x");
    EXPECT_EQ(r->curr_position.offset, 4u);
    delete r;
  }
}

TEST(ElfReader, FindSectionTakesTheLowerOfTwoEqualNames) {
  Image im = two_sections(20, true);
  im.sections[1].name = ".text";
  TempElf f(elf_builder::build(im));
  elf_reader* r = elf_reader::open(f.path().c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  int32_t index = -1;
  Elf64_Shdr* sh = r->find_section(".text", &index);
  EXPECT_EQ(index, 1);
  // The result points into the reader's own header array, so it must not be used after the reader
  // is deleted.
  EXPECT_EQ(sh, &r->sheaders[1]);
  delete r;
}

TEST(ElfReader, TypeNames) {
  struct Case {
    uint16_t type;
    const char* name;
  };
  for (Case c :
       {Case{1, "relocatable"}, Case{7, "relocatable"}, Case{2, "executable"},
        Case{8, "executable"}, Case{3, "shared library"}, Case{4, "<<unknown elf type>>"}}) {
    Image im = two_sections(20, true);
    im.type = c.type;
    TempElf f(elf_builder::build(im));
    elf_reader* r = elf_reader::open(f.path().c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    // Types 7 and 8 share the names of 1 and 2, and a type outside the known ones gets a
    // placeholder text instead of a null pointer.
    EXPECT_STREQ(r->type_name(), c.name);
    delete r;
  }
}

// Four handles on one file keep their own positions; returning to a handle
// goes on where it was left.
TEST(ElfReaderHandles, IndependentStreams) {
  const std::string path = elf_test::kFixtures + "x86_64.exe";
  for (bool one : {false, true}) {
    SCOPED_TRACE(one ? "one shared stream" : "own streams");
    elf_reader* r = elf_reader::open(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    // The mode is chosen before the first switch. With one shared stream, a switch has to bring
    // back the file position as well as the recorded one.
    r->only_one_handle = one;
    const char* names[4] = {".text", ".rodata", ".qxpepatch", ".data"};
    int32_t index[4];
    std::string want[4];
    for (int h = 0; h < 4; ++h) {
      ASSERT_NE(r->find_section(names[h], &index[h]), nullptr) << names[h];
      // The expected bytes come from a side file named after the section index, so they do not
      // depend on the reader being tested.
      want[h] = read_file(path + ".sec" + std::to_string(index[h]) + ".bin");
      // Each handle makes two reads of two bytes, so a shorter section could not show whether the
      // second read continues the first.
      ASSERT_GE(want[h].size(), 4u);
    }
    // Each handle reads the first two bytes of its section...
    for (int h = 0; h < 4; ++h) {
      r->switch_to_handle(h);
      EXPECT_EQ(r->current_handle, h);
      if (h > 0) {
        EXPECT_EQ(r->curr_position.section, -1);
        EXPECT_EQ(r->curr_position.offset, 0u);
      }
      ASSERT_TRUE(r->seek_to_position(index[h], 0));
      char b[2];
      ASSERT_EQ(r->read_bytes(2, b), 2u);
      EXPECT_EQ(std::string(b, 2), want[h].substr(0, 2));
    }
    // ...and, visited again in another order, the next two.
    for (int h : {2, 0, 3, 1}) {
      r->switch_to_handle(h);
      // The visiting order differs from the first pass, so in shared mode the stream was last left
      // in another section. Without a restored position the next two bytes would come from there.
      EXPECT_EQ(r->curr_position.section, index[h]);
      EXPECT_EQ(r->curr_position.offset, 2u);
      char b[2];
      ASSERT_EQ(r->read_bytes(2, b), 2u);
      EXPECT_EQ(std::string(b, 2), want[h].substr(2, 2)) << names[h];
    }
    EXPECT_EQ(r->handles[0] != r->handles[1], !one);
    delete r;
  }
}

TEST(ElfReaderSymbols, SymbolLessOrdersByLowValueThenSize) {
  Elf_Xsym a{}, b{}, c{}, d{};
  a.st_value = 0x100;
  a.st_size = 8;
  b.st_value = 0x100;
  b.st_size = 9;
  c.st_value = 0x1'0000'0080;  // low 32 bits 0x80
  d.st_value = 0x200;
  elf_reader_symbol_less less;
  EXPECT_TRUE(less(&a, &b));
  EXPECT_FALSE(less(&b, &a));
  EXPECT_FALSE(less(&a, &a));
  EXPECT_TRUE(less(&c, &a));
  EXPECT_TRUE(less(&a, &d));
  // Value outranks size: d has size 0 and b has size 9, but 0x200 still sorts after 0x100.
  EXPECT_FALSE(less(&d, &b));
}

// The comparator as the ordered container uses it: a set of symbol pointers
// with equal entries, searched for the first entry not below and the last
// entry not above a value.
TEST(ElfReaderSymbols, SymbolLessOrdersTheSymbolSet) {
  Elf_Xsym s[4]{};
  s[0].st_value = 0x300;
  s[1].st_value = 0x100;
  s[2].st_value = 0x200;
  s[3].st_value = 0x200;  // equal to s[2]
  SplayMap<const Elf_Xsym*, void, elf_reader_symbol_less> set;
  // insertEqual keeps entries that compare equal, which is why 0x200 appears twice in the walk
  // below.
  for (const Elf_Xsym& x : s) set.insertEqual({&x});
  std::vector<uint64_t> order;
  for (auto p = set.first(); p != set.end(); p = set.next(p)) order.push_back(set.key(p)->st_value);
  EXPECT_EQ(order, (std::vector<uint64_t>{0x100, 0x200, 0x200, 0x300}));
  // The probe's size stays 0, like that of the stored symbols, so the searches turn on the value
  // alone. For 0x250 the first entry not below is 0x300 and the last not above is 0x200.
  Elf_Xsym probe{};
  probe.st_value = 0x250;
  EXPECT_EQ(set.key(set.lowerBound(&probe)), &s[0]);
  EXPECT_EQ(set.key(set.floorNode(&probe))->st_value, 0x200u);
  probe.st_value = 0x200;
  ASSERT_NE(set.find(&probe), nullptr);
  probe.st_value = 0x50;
  // With nothing at or below 0x50, the search yields end().
  EXPECT_EQ(set.floorNode(&probe), set.end());
}

TEST(ElfReaderSymbols, OpenUnderSlotRefusesDamagedTables) {
  // A symbol table whose string-table section lies past the end of the file.
  Image im = two_sections(62, false);
  im.bits = 64;
  Section str;
  str.name = ".strtab";
  str.type = 3;
  str.data = Bytes{0, 'a', 0};
  // One gibibyte is far beyond this small file, so the string table cannot be read.
  str.offset = 1u << 30;
  Section symtab;
  symtab.name = ".symtab";
  symtab.type = SHT_SYMTAB;
  // Sections count from 1 here: .text, .data, .strtab, .symtab, which makes the string table
  // number 3.
  symtab.link = 3;
  symtab.entsize = 24;
  symtab.data = elf_builder::symbols(im, {elf_builder::Symbol{}});
  im.sections.push_back(str);
  im.sections.push_back(symtab);
  TempElf f(elf_builder::build(im));
  int32_t code = 0;
  {
    // Without a slot, a low-level error ends the process. With one installed it is recorded there,
    // and open can return null with code 2.
    Slot slot;
    EXPECT_EQ(elf_reader::open(f.path().c_str(), &code), nullptr);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(slot.value(), -1);
  }
}

TEST(ElfReaderSymbols, DiscardLeavesTheTablesToTheirTaker) {
  const std::string path = elf_test::kFixtures + "i386.exe";
  elf_reader* r = elf_reader::open(path.c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  // Take everything over before discarding.
  std::FILE* stream = r->handles[0];
  char* filename = r->filename;
  Elf_Xheader* x = r->xheader;
  Elf64_Phdr* ph = r->pheaders;
  Elf64_Shdr* sh = r->sheaders;
  char* names = r->section_names;
  elf_reader_symtab* st = r->symtab;
  ASSERT_GT(st->symbol_count, 0);
  // discard takes the place of delete: r is not touched again, and the saved pointers become this
  // test's to release. The reads that follow show the tables are still intact.
  r->discard();
  EXPECT_EQ(x->e_machine, 3);
  EXPECT_STREQ(names + sh[1].sh_name, ".rodata");
  EXPECT_STREQ(st->strings + st->symbols[st->symbol_count - 1].st_name, "patch_words");
  std::fclose(stream);
  gen_free_hook(filename);
  gen_free_hook(x);
  gen_free_hook(ph);
  gen_free_hook(sh);
  gen_free_hook(names);
  // The two inner blocks go first because their pointers are read out of st.
  gen_free_hook(st->strings);
  gen_free_hook(st->symbols);
  gen_free_hook(st);
}

}  // namespace
