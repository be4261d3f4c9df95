// genelf: byte order and primitives, the error slot, headers, tables,
// section names and lookups, on built images and the committed fixtures.
#include "elf/genelf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf_builder.h"
#include "elf_test_util.h"

using elf_builder::Bytes;
using elf_builder::Image;
using elf_builder::Section;
using elf_builder::Symbol;
using elf_test::Slot;
using elf_test::TempElf;

namespace {

// --- error slot, allocation, raw reads ---

TEST(GenelfSlot, InstallReportAndRemove) {
  // Starts non-zero to show that installing a slot clears it.
  int a = 7;
  EXPECT_EQ(genelf_set_error_slot(&a), &a);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(genelf_get_error_slot(), &a);
  genelf_overflow();
  EXPECT_EQ(a, -1);
  genelf_unexpected_elfbits();
  // Errors do not add up: the slot holds -1 after one or several.
  EXPECT_EQ(a, -1);
  // Reinstalling a saved slot zeroes it as well.
  int b = 0;
  // Saving and restoring a slot loses an error recorded in it, so the value has to be looked at
  // before another slot is installed.
  int* saved = genelf_get_error_slot();
  genelf_set_error_slot(&b);
  genelf_set_error_slot(saved);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(genelf_set_error_slot(nullptr), nullptr);
  EXPECT_EQ(genelf_get_error_slot(), nullptr);
}

// Null is also the answer to a request for nothing. A caller that can pass 0 has to tell the two
// apart by the slot, which stays 0 here.
TEST(GenelfAlloc, ZeroCountsGiveNullWithoutError) {
  Slot slot;
  EXPECT_EQ(genelf_malloc(0), nullptr);
  TempElf f(Bytes{1, 2, 3});
  EXPECT_EQ(genelf_fread(f.file(), nullptr, 0), nullptr);
  EXPECT_EQ(slot.value(), 0);
  void* p = genelf_calloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(0, std::memcmp(p, Bytes(16, 0).data(), 16));
  gen_free_hook(p);
}

// Covers a short read into the caller's buffer, a short read into a block of the reader's own, and
// a read that just fits. buf lives on the stack, so a failure path that freed it would be an
// invalid free.
TEST(GenelfAlloc, FreadShortReadFailsAndKeepsCallersBuffer) {
  Slot slot;
  TempElf f(Bytes{1, 2, 3});
  uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(genelf_fread(f.file(), buf, 8), nullptr);
  EXPECT_EQ(slot.value(), -1);
  slot.clear();
  // The failed read has used up the three bytes, so the stream must go back before the next
  // attempt.
  std::rewind(f.file());
  // A block of its own is released (the leak checker watches).
  EXPECT_EQ(genelf_fread(f.file(), nullptr, 4), nullptr);
  EXPECT_EQ(slot.value(), -1);
  slot.clear();
  std::rewind(f.file());
  auto* got = static_cast<uint8_t*>(genelf_fread(f.file(), nullptr, 3));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[2], 3);
  gen_free_hook(got);
  EXPECT_EQ(slot.value(), 0);
}

// The result is a success flag rather than a byte count: writing nothing succeeds even from a null
// pointer, while three bytes from null fail.
TEST(GenelfAlloc, FwriteCountsAndNulls) {
  TempElf f(Bytes{});
  EXPECT_EQ(genelf_fwrite(f.file(), nullptr, 0), 1);
  EXPECT_EQ(genelf_fwrite(f.file(), nullptr, 3), 0);
}

// --- primitives ---

struct PrimitiveCase {
  // The value for genelf_endian: 1 is big-endian, 2 little-endian. The other fields are what the
  // same bytes must yield in that order.
  int order;
  uint16_t half;
  uint32_t word;
  uint64_t xword;
};

class Primitives : public testing::TestWithParam<PrimitiveCase> {};

TEST_P(Primitives, ReadInOrder) {
  const auto& c = GetParam();
  // Eight bytes for the xword, two for the half and four for the word. The calls below must keep
  // that sequence, since each one advances the stream by its own size.
  TempElf f(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 1, 2, 3, 4});
  genelf_endian = c.order;
  EXPECT_EQ(elf_readxword(f.file()), c.xword);
  EXPECT_EQ(elf_readhalf(f.file()), c.half);
  EXPECT_EQ(elf_readword(f.file()), c.word);
}

// Shows that writers and readers agree with each other. That the order is the right one is settled
// by ReadInOrder, whose bytes are fixed.
TEST_P(Primitives, WriteThenReadBack) {
  const auto& c = GetParam();
  testsupport::TempDir dir;
  std::string path = dir.file("w");
  std::FILE* w = std::fopen(path.c_str(), "wb");
  genelf_endian = c.order;
  elf_writehalf(w, 0x1234);
  elf_writeword(w, 0xdeadbeef);
  elf_writexword(w, 0x0102030405060708ull);
  // Closing flushes the data before the file is opened again for reading.
  std::fclose(w);
  std::FILE* r = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(elf_readhalf(r), 0x1234);
  EXPECT_EQ(elf_readword(r), 0xdeadbeefu);
  EXPECT_EQ(elf_readxword(r), 0x0102030405060708ull);
  std::fclose(r);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, Primitives,
    testing::Values(PrimitiveCase{1, 0x0102, 0x01020304, 0x0102030405060708ull},
                    PrimitiveCase{2, 0x0201, 0x04030201, 0x0807060504030201ull}));

// Bytes missing at the end of the file read as 0xff and no error is reported. The two real bytes
// land in the upper half for big-endian, 0x1234ffff, and in the lower half for little-endian,
// 0xffff3412, so range checks have to come before such reads.
TEST(GenelfPrimitives, ReadPastEndGivesFfBytesSilently) {
  Slot slot;
  TempElf f(Bytes{0x12, 0x34});
  genelf_endian = 1;
  EXPECT_EQ(elf_readword(f.file()), 0x1234ffffu);
  std::rewind(f.file());
  genelf_endian = 2;
  EXPECT_EQ(elf_readword(f.file()), 0xffff3412u);
  EXPECT_EQ(slot.value(), 0);
}

TEST(GenelfPrimitives, NoOrderReportsAndConsumes) {
  Slot slot;
  TempElf f(Bytes{1, 2, 3, 4, 5, 6});
  genelf_endian = 0;
  EXPECT_EQ(elf_readword(f.file()), 0u);
  EXPECT_EQ(slot.value(), -1);
  // The four bytes are consumed although the value is 0, so the reads that follow stay in step.
  EXPECT_EQ(std::ftell(f.file()), 4);
  // The byte order is a global that later tests would inherit, so a usable value is put back.
  genelf_endian = 2;
}

// With no order set, the half is reported and not written at all, whereas the xword is still
// written, low byte first.
TEST(GenelfPrimitives, NoOrderWritesXwordLowFirstButNoHalf) {
  Slot slot;
  testsupport::TempDir dir;
  std::string path = dir.file("w");
  std::FILE* w = std::fopen(path.c_str(), "wb");
  genelf_endian = 0;
  elf_writehalf(w, 0x1234);
  EXPECT_EQ(slot.value(), -1);
  elf_writexword(w, 0x0102030405060708ull);
  std::fclose(w);
  genelf_endian = 2;
  std::FILE* r = std::fopen(path.c_str(), "rb");
  uint8_t b[16];
  // The buffer is larger than the eight bytes expected, so a stray half in the file would show up
  // as a count of 10.
  ASSERT_EQ(std::fread(b, 1, sizeof b, r), 8u);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(b[7], 1);
  std::fclose(r);
}

// --- identification and headers ---

Image small_image(int bits, bool big) {
  // The built file has three sections: the null section, .text as 1 and .shstrtab as 2. Tests
  // below rely on these numbers and on the four bytes of .text.
  Image im;
  im.bits = bits;
  im.big = big;
  Section text;
  text.name = ".text";
  text.flags = 6;
  text.data = Bytes{0xaa, 0xbb, 0xcc, 0xdd};
  im.sections.push_back(text);
  return im;
}

TEST(GenelfHeader, IdentificationLeavesThePositionAlone) {
  TempElf f(elf_builder::build(small_image(32, true)));
  // An odd position inside the identification bytes, which the calls below must leave as they
  // found it.
  std::fseek(f.file(), 7, SEEK_SET);
  EXPECT_TRUE(genelf_is_elf(f.file(), f.path().c_str()) == false);  // not at the magic
  EXPECT_EQ(std::ftell(f.file()), 7);
  // This call takes the image's offset as an argument, so it finds the class although the stream
  // is at 7; genelf_is_elf above looks at the current position.
  EXPECT_EQ(genelf_elfbits(f.file(), 0, f.path().c_str()), 32);
  EXPECT_EQ(std::ftell(f.file()), 7);
  EXPECT_TRUE(genelf_is_bigendian(f.file(), f.path().c_str()));
  EXPECT_EQ(std::ftell(f.file()), 7);
  std::rewind(f.file());
  EXPECT_TRUE(genelf_is_elf(f.file(), f.path().c_str()));
  EXPECT_TRUE(genelf_is_elf(nullptr, f.path().c_str()));
}

TEST(GenelfHeader, ClassBytesOtherThanOneOrTwo) {
  for (uint8_t cls : {0, 3}) {
    Bytes b = elf_builder::build(small_image(64, false));
    b[EI_CLASS] = cls;
    TempElf f(b);
    EXPECT_EQ(genelf_elfbits(f.file(), 0, f.path().c_str()), -1);
    Slot slot;
    // The -1 that genelf_elfbits gives for an unknown class may be passed straight on: it leads to
    // a null result and an error.
    EXPECT_EQ(genelf_readXheader(f.file(), 0, nullptr, -1), nullptr);
    EXPECT_EQ(slot.value(), -1);
  }
}

TEST(GenelfHeader, DataByteOtherThanTwoIsLittleEndian) {
  for (uint8_t data : {0, 1, 3}) {
    Image im = small_image(64, false);
    im.data_byte = data;
    TempElf f(elf_builder::build(im));
    // Cleared first, so that the 2 expected below can only come from the header read.
    genelf_endian = 0;
    Elf_Xheader x{};
    ASSERT_NE(genelf_readXheader(f.file(), 0, &x, 64), nullptr);
    EXPECT_EQ(genelf_endian, 2);
    // 62 is 0x3e; with the bytes swapped it would read as 0x3e00, so this also proves that the
    // order was applied to the fields.
    EXPECT_EQ(x.e_machine, 62);
  }
}

// With a slot installed, a bad magic still returns the caller's pointer, so a null test alone
// misses it. The odd values in x and genelf_endian show that neither is touched on this path.
TEST(GenelfHeader, BadMagicUnderSlotChangesNothing) {
  Bytes b = elf_builder::build(small_image(64, false));
  b[1] = 'X';
  TempElf f(b);
  genelf_endian = 1;
  Slot slot;
  Elf_Xheader x{};
  x.e_machine = 4242;
  EXPECT_EQ(genelf_readXheader(f.file(), 0, &x, 64), &x);
  EXPECT_EQ(slot.value(), -1);
  EXPECT_EQ(genelf_endian, 1);
  EXPECT_EQ(x.e_machine, 4242);
  genelf_endian = 2;
}

TEST(GenelfHeader, NoSectionTable) {
  Bytes b = elf_builder::build(small_image(32, false));
  // e_shoff, e_shnum and e_shstrndx cleared.
  std::memset(&b[0x20], 0, 4);
  // In ELF32 the section count lies at 0x30 and the name-table index at 0x32, so four bytes clear
  // both.
  std::memset(&b[0x30], 0, 4);
  TempElf f(b);
  Slot slot;
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(f.file(), 0, &x, 32), nullptr);
  // A count of 0 together with a zero table offset means that there is no table; the true count
  // must not be looked for in section header 0.
  EXPECT_EQ(x.e_shnum, 0u);
  std::rewind(f.file());
  Elf32_Ehdr h{};
  elf_readheader(f.file(), &h);
  EXPECT_EQ(slot.value(), 0);
  EXPECT_EQ(genelf_find_section(f.file(), ".text"), nullptr);
}

// An ELF64 file of 70000 sections: header count 0 and index 0xffff, the
// true values in section header 0; one symbol's section is found through
// SYMTAB_SHNDX.
class Extended : public testing::Test {
 protected:
  // Building an image of this size is done once for the suite. The tests share the file and its
  // stream, and SetUp rewinds it before each of them.
  static void SetUpTestSuite() {
    Image im;
    im.bits = 64;
    im.extended = true;
    std::vector<uint32_t> name_off;
    Bytes strtab = elf_builder::strings({"far", "abs"}, &name_off);
    Section symtab;
    symtab.name = ".symtab";
    symtab.type = SHT_SYMTAB;
    // Section 2 is .strtab. The links here follow the order of im.sections, counted from 1 after
    // the null section.
    symtab.link = 2;
    symtab.entsize = 24;
    // Index 0xffff is SHN_XINDEX and sends the reader to the SYMTAB_SHNDX section; 0xfff1 is
    // SHN_ABS, a reserved value that stands for itself.
    symtab.data = elf_builder::symbols(im, {Symbol{}, Symbol{name_off[0], 0x11, 0, 0xffff, 0x40, 8},
                                            Symbol{name_off[1], 0x10, 0, 0xfff1, 0x99, 0}});
    Section str;
    str.name = ".strtab";
    str.type = 3;
    str.data = strtab;
    Section shndx;
    shndx.name = ".symtab_shndx";
    shndx.type = SHT_SYMTAB_SHNDX;
    shndx.link = 1;
    shndx.entsize = 4;
    // One word per symbol at the same position: symbol 1 lies in section 69000, and the zeros
    // belong to symbols that need no entry.
    shndx.data = elf_builder::words(im, {0, 69000, 0});
    im.sections = {symtab, str, shndx};
    // Fillers bring the list to 69998; the null section in front and .shstrtab behind make 70000.
    Section filler;
    filler.name = "f";
    filler.type = 1;
    while (im.sections.size() < 69998) im.sections.push_back(filler);
    file_ = new TempElf(elf_builder::build(im), "big.elf");
  }
  // Releases what SetUpTestSuite allocated.
  static void TearDownTestSuite() { delete file_; }
  void SetUp() override { std::rewind(file_->file()); }
  static TempElf* file_;
};
TempElf* Extended::file_ = nullptr;

TEST_F(Extended, XheaderHasTrueCountAndIndex) {
  Slot slot;
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(file_->file(), 0, &x, 64), nullptr);
  EXPECT_EQ(x.e_shnum, 70000u);
  // The name table is the last section, number 69999, which also needs more than 16 bits.
  EXPECT_EQ(x.e_shstrndx, 69999u);
  EXPECT_EQ(slot.value(), 0);

  // The plain reader keeps the file's 16-bit fields. It reports an error because the true count
  // cannot be given there, yet returns the header with the raw 0 and 0xffff.
  std::rewind(file_->file());
  Elf64_Ehdr h{};
  ASSERT_NE(genelf_readheader(file_->file(), &h, 64), nullptr);
  EXPECT_EQ(slot.value(), -1);  // "Too many ELF sections"
  EXPECT_EQ(h.e_shnum, 0);
  EXPECT_EQ(h.e_shstrndx, 0xffff);
}

TEST_F(Extended, SymbolsTakeTheirSectionFromShndx) {
  Slot slot;
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(file_->file(), 0, &x, 64), nullptr);
  Elf64_Shdr* sh = genelf_readsectheader(file_->file(), nullptr, x.e_shnum,
                                         static_cast<int64_t>(x.e_shoff), x.e_shentsize, 64);
  ASSERT_NE(sh, nullptr);
  uint64_t count = 0;
  // The 1 is the section number of .symtab; the matching SYMTAB_SHNDX section is found by the
  // reader among the headers in sh.
  Elf_Xsym* syms = genelf_readXsymtab(nullptr, file_->file(), 0, nullptr, &x, sh, 1, 64, &count);
  ASSERT_NE(syms, nullptr);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(syms[1].st_shndx, 69000u);
  EXPECT_EQ(syms[1].st_value, 0x40u);
  // Reserved indexes are moved to the top of the 32-bit range, so that SHN_ABS, 0xfff1 in the
  // file, cannot be mistaken for the real section 65521, which exists in this image.
  EXPECT_EQ(syms[2].st_shndx, 0xfffffff1u);
  gen_free_hook(syms);
  Elf64_Shdr* last = genelf_find_section(file_->file(), ".shstrtab");
  ASSERT_NE(last, nullptr);
  // The lookup has to use the true count and index to get here, as .shstrtab is the very last
  // header.
  EXPECT_EQ(last->sh_offset, sh[69999].sh_offset);
  gen_free_hook(last);
  gen_free_hook(sh);
  EXPECT_EQ(slot.value(), 0);
}

// Writes a header whose counts exceed 16 bits, reads it back, then tries fields and classes that
// cannot be written. A result of 1 means the header was written and 0 that it was not.
TEST(GenelfHeader, WriteXheaderMovesLargeCountsToSectionZero) {
  testsupport::TempDir dir;
  std::string path = dir.file("h");
  Elf_Xheader x{};
  // Class 2 and data byte 2, so ELF64 and big-endian, which genelf_endian has to match below.
  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 2, 1};
  std::memcpy(x.e_ident, ident, 16);
  x.e_type = 1;
  x.e_machine = 21;
  x.e_shoff = 0x1000;
  x.e_shentsize = 64;
  x.e_shnum = 70000;
  x.e_shstrndx = 69999;
  Slot slot;
  genelf_endian = 1;
  std::FILE* w = std::fopen(path.c_str(), "wb");
  // Without a section header 0 to take them, the large counts have no place and the write is
  // refused.
  EXPECT_EQ(genelf_writeXheader(w, &x, nullptr, 64), 0);
  EXPECT_EQ(slot.value(), -1);
  slot.clear();
  Elf64_Shdr sh0{};
  // The count goes to sh_size and the name-table index to sh_link, while the header in the file
  // gets 0 and 0xffff as markers.
  EXPECT_EQ(genelf_writeXheader(w, &x, &sh0, 64), 1);
  std::fclose(w);
  EXPECT_EQ(sh0.sh_size, 70000u);
  EXPECT_EQ(sh0.sh_link, 69999u);
  std::FILE* r = std::fopen(path.c_str(), "rb");
  Elf64_Ehdr h{};
  ASSERT_NE(elf64_readheader(r, &h), nullptr);
  EXPECT_EQ(slot.value(), -1);  // the count is no longer in the header
  EXPECT_EQ(h.e_shnum, 0);
  EXPECT_EQ(h.e_shstrndx, 0xffff);
  EXPECT_EQ(h.e_machine, 21);
  EXPECT_EQ(h.e_shoff, 0x1000u);
  std::fclose(r);
  slot.clear();
  // ELF32 cannot hold a 64-bit entry point.
  x.e_entry = 1ull << 32;
  // Small counts again, so that the entry point is the one field left that does not fit.
  x.e_shnum = 3;
  x.e_shstrndx = 2;
  w = std::fopen(path.c_str(), "wb");
  // The header is written all the same, so the lost entry bits show in the slot and not in the
  // result.
  EXPECT_EQ(genelf_writeXheader(w, &x, nullptr, 32), 1);
  EXPECT_EQ(slot.value(), -1);
  slot.clear();
  EXPECT_EQ(genelf_writeXheader(w, &x, nullptr, 16), 0);
  EXPECT_EQ(slot.value(), -1);
  std::fclose(w);
}

// --- tables ---

TEST(GenelfTables, ShndxWidenAndNarrow) {
  // Pairs of file value and widened value. Indexes up to 0xfeff stay as they are; from 0xff00 on
  // they are reserved and get the upper 16 bits set.
  const uint32_t cases[][2] = {{0, 0},
                               {5, 5},
                               {0xfeff, 0xfeff},
                               {0xff00, 0xffffff00u},
                               {0xfff1, 0xfffffff1u},
                               {0xfff2, 0xfffffff2u},
                               {0xffff, 0xffffffffu}};
  for (const auto& c : cases) {
    EXPECT_EQ(genelf_widen_shndx(c[0]), c[1]) << c[0];
    EXPECT_EQ(genelf_narrow_shndx(c[1]), c[0]) << c[0];
  }
  // A real index above 16 bits passes through whole instead of being cut to 4464, so the caller
  // can see that it needs the extended form.
  EXPECT_EQ(genelf_narrow_shndx(70000), 70000u);
}

struct EntsizeCase {
  uint16_t entsize;
  bool readable;
};

class SectionEntsize : public testing::TestWithParam<EntsizeCase> {};

TEST_P(SectionEntsize, Elf32) {
  Image im = small_image(32, true);
  // For the 0 case the image itself uses the ordinary 40 bytes; the 0 is handed to the reader
  // alone, where it means the size belonging to the class.
  im.shentsize = GetParam().entsize == 0 ? 40 : GetParam().entsize;
  Bytes b = elf_builder::build(im);
  TempElf f(b);
  Slot slot;
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(f.file(), 0, &x, 32), nullptr);
  Elf64_Shdr* sh = genelf_readsectheader(f.file(), nullptr, x.e_shnum,
                                         static_cast<int64_t>(x.e_shoff), GetParam().entsize, 32);
  EXPECT_EQ(sh != nullptr, GetParam().readable);
  if (sh != nullptr) {
    // Headers 1 and 2 lie one and two entries in, so with 48-byte entries a reader stepping by 40
    // would get both wrong.
    EXPECT_EQ(sh[1].sh_size, 4u);
    EXPECT_EQ(sh[1].sh_flags, 6u);
    EXPECT_EQ(sh[2].sh_type, 3u);
  }
  // Entries of 36 bytes, too small for an ELF32 section header, are refused without an error, so
  // null is the only sign.
  EXPECT_EQ(slot.value(), 0);
  gen_free_hook(sh);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SectionEntsize,
                         testing::Values(EntsizeCase{0, true}, EntsizeCase{40, true},
                                         EntsizeCase{48, true}, EntsizeCase{36, false}));

TEST(GenelfTables, ProgramHeaderEntsizeTooSmall) {
  Image im = small_image(32, false);
  elf_builder::Segment seg;
  seg.filesz = seg.memsz = 4;
  im.segments.push_back(seg);
  TempElf f(elf_builder::build(im));
  Elf_Xheader x{};
  Slot slot;
  ASSERT_NE(genelf_readXheader(f.file(), 0, &x, 32), nullptr);
  // An ELF32 program header takes 32 bytes. Unlike the section header reader, this one reports an
  // entry size that is too small.
  EXPECT_EQ(genelf_readprogheader(f.file(), nullptr, 1, static_cast<int64_t>(x.e_phoff), 20, 32),
            nullptr);
  EXPECT_EQ(slot.value(), -1);
  slot.clear();
  Elf64_Phdr* ph =
      genelf_readprogheader(f.file(), nullptr, 1, static_cast<int64_t>(x.e_phoff), 0, 32);
  ASSERT_NE(ph, nullptr);
  EXPECT_EQ(ph->p_filesz, 4u);
  // p_flags sits in different places in the two classes, after p_memsz in ELF32 but right after
  // p_type in ELF64, so this checks that fields are widened one by one.
  EXPECT_EQ(ph->p_flags, 4u);
  gen_free_hook(ph);
  EXPECT_EQ(genelf_readprogheader(f.file(), nullptr, 1, -1, 0, 33), nullptr);
  EXPECT_EQ(slot.value(), -1);  // "Unexpected elfbits"
}

// A symbol table of two symbols; the second uses a reserved index.
Image symbol_image(int bits, uint64_t entsize, uint16_t shndx) {
  // 32-bit images are big-endian and 64-bit ones little-endian, so both orders are covered without
  // a parameter of their own.
  Image im = small_image(bits, bits == 32);
  std::vector<uint32_t> off;
  Section str;
  str.name = ".strtab";
  str.type = 3;
  str.data = elf_builder::strings({"x"}, &off);
  Section symtab;
  symtab.name = ".symtab";
  symtab.type = SHT_SYMTAB;
  // Sections are .text 1, .symtab 2 and .strtab 3.
  symtab.link = 3;
  // Goes into the header as given, even when it is 0 or too small for the symbols stored.
  symtab.entsize = entsize;
  Bytes syms = elf_builder::symbols(im, {Symbol{}, Symbol{off[0], 0x12, 0, shndx, 0x1234, 4}});
  // Wider entries: pad each symbol to the entry size.
  uint64_t form = bits == 64 ? 24 : 16;
  // For an entry size of 20 each 16-byte symbol is followed by four bytes of 0xee, which puts the
  // second one at 20. A reader stepping by 16 would take filler for its fields. Smaller sizes
  // leave the symbols unpadded.
  if (entsize > form) {
    Bytes wide;
    for (size_t i = 0; i < syms.size(); i += form) {
      wide.insert(wide.end(), syms.begin() + static_cast<std::ptrdiff_t>(i),
                  syms.begin() + static_cast<std::ptrdiff_t>(i + form));
      wide.resize(wide.size() + (entsize - form), 0xee);
    }
    syms = wide;
  }
  symtab.data = syms;
  im.sections.push_back(symtab);
  im.sections.push_back(str);
  return im;
}

struct XsymCase {
  int bits;
  uint64_t entsize;
  uint16_t shndx;
  uint32_t want_shndx;  // 0xdeadbeef: table refused
};

class Xsymtab : public testing::TestWithParam<XsymCase> {};

TEST_P(Xsymtab, ReadsOrRefuses) {
  const auto& c = GetParam();
  TempElf f(elf_builder::build(symbol_image(c.bits, c.entsize, c.shndx)));
  Slot slot;
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(f.file(), 0, &x, c.bits), nullptr);
  Elf64_Shdr* sh = genelf_readsectheader(f.file(), nullptr, x.e_shnum,
                                         static_cast<int64_t>(x.e_shoff), x.e_shentsize, c.bits);
  ASSERT_NE(sh, nullptr);
  // Starts at a value no case expects, so that a refusal has to write the 0.
  uint64_t count = 99;
  Elf_Xsym* syms = genelf_readXsymtab(nullptr, f.file(), 0, nullptr, &x, sh, 2, c.bits, &count);
  if (c.want_shndx == 0xdeadbeef) {
    EXPECT_EQ(syms, nullptr);
    EXPECT_EQ(count, 0u);
  } else {
    ASSERT_NE(syms, nullptr);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(syms[1].st_shndx, c.want_shndx);
    EXPECT_EQ(syms[1].st_value, 0x1234u);
    EXPECT_EQ(syms[1].st_size, 4u);
    EXPECT_EQ(syms[1].st_info, 0x12);
  }
  // Holds for both outcomes: an entry size that is too small gives null and a count of 0, but no
  // error.
  EXPECT_EQ(slot.value(), 0);
  gen_free_hook(syms);
  // Index past the table, and a class that is neither.
  EXPECT_EQ(genelf_readXsymtab(nullptr, f.file(), 0, nullptr, &x, sh, x.e_shnum, c.bits, &count),
            nullptr);
  gen_free_hook(sh);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Xsymtab,
    testing::Values(XsymCase{32, 16, 0xfff1, 0xfffffff1u}, XsymCase{32, 0, 5, 5},
                    XsymCase{32, 20, 0xfff2, 0xfffffff2u}, XsymCase{64, 24, 1, 1},
                    XsymCase{64, 32, 0xff05, 0xffffff05u},
                    // Entries smaller than a symbol are refused.
                    XsymCase{32, 8, 1, 0xdeadbeef}, XsymCase{64, 16, 1, 0xdeadbeef}));

// The one-class reader follows the same rule: 12 bytes are refused silently, and 0 stands for the
// ordinary 16.
TEST(GenelfTables, OneClassSymbolReaderRefusesSmallEntries) {
  Image im = symbol_image(32, 16, 1);
  TempElf f(elf_builder::build(im));
  Slot slot;
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(f.file(), 0, &x, 32), nullptr);
  Elf64_Shdr* st = genelf_find_section(f.file(), ".symtab");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(elf_readsymbol(f.file(), nullptr, 2, static_cast<int64_t>(st->sh_offset), 12), nullptr);
  Elf32_Sym* s = elf_readsymbol(f.file(), nullptr, 2, static_cast<int64_t>(st->sh_offset), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[1].st_value, 0x1234u);
  EXPECT_EQ(s[1].st_shndx, 1);
  EXPECT_EQ(slot.value(), 0);
  gen_free_hook(s);
  gen_free_hook(st);
  EXPECT_EQ(genelf_readsymbol(f.file(), nullptr, 2, -1, 0, 48), nullptr);
  EXPECT_EQ(slot.value(), 0);  // no message for a bad class here
}

// --- names and lookups ---

TEST(GenelfNames, FirstOfTwoEqualNamesWins) {
  Image im = small_image(64, true);
  // A second .text with one byte of data. The size then tells which of the two was found, 4 for
  // the first.
  Section dup = im.sections[0];
  dup.data = Bytes{1};
  im.sections.push_back(dup);
  TempElf f(elf_builder::build(im));
  Slot slot;
  Elf64_Shdr* s = genelf_find_section(f.file(), ".text");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sh_size, 4u);
  gen_free_hook(s);
  // A name that is absent, a null stream and a null name are ordinary misses: null, and no error
  // in the slot.
  EXPECT_EQ(genelf_find_section(f.file(), ".data"), nullptr);
  EXPECT_EQ(genelf_find_section(nullptr, ".text"), nullptr);
  EXPECT_EQ(genelf_find_section(f.file(), nullptr), nullptr);
  EXPECT_EQ(slot.value(), 0);
}

TEST(GenelfNames, LongNameIsReadWhole) {
  std::FILE* f = std::fopen((elf_test::kFixtures + "x86_64.o").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The prefix and sixty times ten letters make 606 characters, which a lookup with a short fixed
  // buffer would cut off.
  std::string name = ".long.";
  for (int i = 0; i < 60; ++i) name += "abcdefghij";
  Elf64_Shdr* s = genelf_find_section(f, name.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sh_size, 4u);
  gen_free_hook(s);
  std::fclose(f);
}

TEST(GenelfNames, ImageAtAnOffset) {
  Bytes image = elf_builder::build(small_image(32, true));
  // Filler in front of the image, so that reading at the start of the file finds no magic.
  Bytes file(100, 0x55);
  file.insert(file.end(), image.begin(), image.end());
  TempElf f(file);
  Slot slot;
  Elf64_Shdr* s = genelf_find_section_at(f.file(), ".text", 100);
  ASSERT_NE(s, nullptr);
  // Offsets stay relative to the image.
  EXPECT_EQ(s->sh_offset, 56u);
  gen_free_hook(s);
  EXPECT_EQ(slot.value(), 0);
}

TEST(GenelfNames, EmptySectionNameTable) {
  Bytes b = elf_builder::build(small_image(64, false));
  TempElf good(b);
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(good.file(), 0, &x, 64), nullptr);
  // sh_size of .shstrtab (the last section) set to 0.
  size_t size_field = x.e_shoff + 64 * x.e_shstrndx + 32;
  // In an ELF64 section header sh_size begins at byte 32 and takes eight bytes.
  std::memset(&b[size_field], 0, 8);
  TempElf f(b);
  Slot slot;
  // Dummy addresses that are never followed; they show that a failed read sets both outputs to
  // null.
  Elf64_Shdr* sh = reinterpret_cast<Elf64_Shdr*>(1);
  char* names = reinterpret_cast<char*>(1);
  EXPECT_EQ(genelf_read_section_table(f.file(), &sh, &names), 0u);
  EXPECT_EQ(slot.value(), -1);
  EXPECT_EQ(sh, nullptr);
  EXPECT_EQ(names, nullptr);
}

// Damaged name data: each is refused through the error path and nothing is
// read outside the string table.
struct DamageCase {
  const char* name;
  int field;  // 0 e_shstrndx, 1 sh_name of .text, 2 sh_size of .shstrtab
  uint64_t value;
  bool found;       // the lookup of ".text" still succeeds
  bool table_read;  // genelf_read_section_table still succeeds
};

class DamagedNames : public testing::TestWithParam<DamageCase> {};

// Damages one field of a sound image and tries the single lookup and the whole-table read in turn.
// Each must either succeed with a clean slot or fail with -1.
TEST_P(DamagedNames, Refused) {
  const auto& c = GetParam();
  Bytes b = elf_builder::build(small_image(64, false));
  // The undamaged copy supplies the table offset and name-table index that locate the field to
  // overwrite.
  TempElf good(b);
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(good.file(), 0, &x, 64), nullptr);
  elf_builder::Out o;
  if (c.field == 0) {
    // e_shstrndx is the last field of the ELF64 header, at 0x3e, stored low byte first in this
    // little-endian image.
    b[0x3e] = static_cast<uint8_t>(c.value);
    b[0x3f] = static_cast<uint8_t>(c.value >> 8);
  } else if (c.field == 1) {
    o.u32(c.value);
    // sh_name is the first field of a section header, and .text is section 1, one 64-byte entry
    // into the table.
    std::memcpy(&b[x.e_shoff + 64], o.bytes.data(), 4);
  } else {
    o.u64(c.value);
    std::memcpy(&b[x.e_shoff + 64 * x.e_shstrndx + 32], o.bytes.data(), 8);
  }
  TempElf f(b);
  Slot slot;
  Elf64_Shdr* found = genelf_find_section(f.file(), ".text");
  EXPECT_EQ(found != nullptr, c.found);
  gen_free_hook(found);
  EXPECT_EQ(slot.value(), c.found ? 0 : -1);
  // The second reader is judged on its own, so the error of the first is cleared and the stream
  // put back.
  slot.clear();
  std::rewind(f.file());
  Elf64_Shdr* sh = nullptr;
  char* names = nullptr;
  uint32_t n = genelf_read_section_table(f.file(), &sh, &names);
  EXPECT_EQ(n != 0, c.table_read);
  EXPECT_EQ(slot.value(), c.table_read ? 0 : -1);
  if (n != 0) {
    // The reader puts a NUL just behind the names, so that a name running to the end of the table
    // is still terminated. With the table cut to 4 bytes, ".te" ends there.
    EXPECT_EQ(names[sh[x.e_shstrndx].sh_size], '\0');
  }
  gen_free_hook(sh);
  gen_free_hook(names);
}

// The image has sections 0 to 2, so 3 is the first bad index. Damage to one name fails the lookup
// but not the table read. A name table reaching past the file does the reverse: the lookup needs
// just the bytes of the name, the table read all of them.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedNames,
                         testing::Values(DamageCase{"strndx_past_table", 0, 3, false, false},
                                         DamageCase{"strndx_far", 0, 0xfffe, false, false},
                                         DamageCase{"name_past_table", 1, 0x40, false, true},
                                         // .shstrtab cut to end inside ".text"
                                         DamageCase{"name_unterminated", 2, 4, false, true},
                                         DamageCase{"table_past_file", 2, 0x7fffffff, true, false}),
                         [](const testing::TestParamInfo<DamageCase>& i) { return i.param.name; });

TEST(GenelfTables, ShortShndxSectionIsRefused) {
  Image im;
  im.bits = 32;
  std::vector<uint32_t> off;
  Section symtab;
  symtab.name = ".symtab";
  symtab.type = SHT_SYMTAB;
  symtab.link = 2;
  // Symbols 1 and 2 both carry 0xffff, so each needs its word from the SYMTAB_SHNDX section.
  symtab.data = elf_builder::symbols(
      im, {Symbol{}, Symbol{0, 0, 0, 0xffff, 1, 1}, Symbol{0, 0, 0, 0xffff, 2, 2}});
  Section str;
  str.name = ".strtab";
  str.type = 3;
  str.data = Bytes{0};
  Section shndx;
  shndx.name = ".symtab_shndx";
  shndx.type = SHT_SYMTAB_SHNDX;
  shndx.link = 1;
  shndx.data = elf_builder::words(im, {0, 1});  // one word short
  im.sections = {symtab, str, shndx};
  TempElf f(elf_builder::build(im));
  Slot slot;
  Elf_Xheader x{};
  ASSERT_NE(genelf_readXheader(f.file(), 0, &x, 32), nullptr);
  Elf64_Shdr* sh = genelf_readsectheader(f.file(), nullptr, x.e_shnum,
                                         static_cast<int64_t>(x.e_shoff), x.e_shentsize, 32);
  // On its own this reader returns the two words that are there; whether they suffice for the
  // symbols is checked by genelf_readXsymtab.
  uint32_t* words = genelf_read_symtab_shndx(nullptr, f.file(), 0, &x, sh, 1);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words[1], 1u);
  gen_free_hook(words);
  // Section 2 is .strtab, and no SYMTAB_SHNDX section links to it.
  EXPECT_EQ(genelf_read_symtab_shndx(nullptr, f.file(), 0, &x, sh, 2), nullptr);
  uint64_t count = 0;
  // Three symbols against two words: the table is refused with an error, since symbol 2 would take
  // its section from beyond the words.
  EXPECT_EQ(genelf_readXsymtab(nullptr, f.file(), 0, nullptr, &x, sh, 1, 32, &count), nullptr);
  EXPECT_EQ(slot.value(), -1);
  gen_free_hook(sh);
}

TEST(GenelfTables, TablePastTheFileIsRefusedBeforeAllocating) {
  Image im = small_image(64, false);
  TempElf f(elf_builder::build(im));
  Slot slot;
  // About 256 GiB of section headers in a tiny file. The extent is compared with the file size
  // first, so a damaged count cannot cause a huge allocation.
  EXPECT_EQ(genelf_readsectheader(f.file(), nullptr, 0xffffffffu, 64, 64, 64), nullptr);
  EXPECT_EQ(slot.value(), -1);
  slot.clear();
  EXPECT_EQ(genelf_readsymbol(f.file(), nullptr, 1ull << 40, 0, 24, 64), nullptr);
  EXPECT_EQ(slot.value(), -1);
  slot.clear();
  // A single entry is enough to fail when its offset, 2^40, lies past the end of the file.
  EXPECT_EQ(genelf_readprogheader(f.file(), nullptr, 1, 1ll << 40, 0, 64), nullptr);
  EXPECT_EQ(slot.value(), -1);
}

}  // namespace
