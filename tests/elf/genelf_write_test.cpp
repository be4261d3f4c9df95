// The writers: whole files written with genelf's writers and read back by
// readelf, the section layout rules, and the narrowing checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/genelf.h"
#include "elf_test_util.h"
#include "support/child.h"
#include "support/files.h"

using elf_test::Slot;

namespace {

// Writes a small executable: .text, .data, .symtab, .strtab, .rela.text,
// .rel.data, .shstrtab, one loadable segment; the symbols are given in the
// ELF64 layout whatever the class.
void write_file(const std::string& path, int bits, bool big, uint16_t machine) {
  // The writers take their byte order from this global, where 1 means big-endian and 2
  // little-endian. That is the reverse of the data byte put in ident below, so the two values
  // cannot be shared.
  genelf_endian = big ? 1 : 2;
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  const bool is64 = bits == 64;
  const uint64_t ehsize = is64 ? 64 : 52;
  // Zeros hold the place of the ELF header, which can be filled in only once the offsets of both
  // header tables are known.
  for (uint64_t i = 0; i < ehsize; ++i) std::fputc(0, f);
  uint64_t running = ehsize;

  const char strtab[] = "\0start\0counter\0";  // start at 1, counter at 7
  // The sh_name values below are offsets into this string: .text at 1, .data at 7, .symtab at 13
  // and so on, so renaming a section shifts the ones after it.
  const char shstrtab[] = "\0.text\0.data\0.symtab\0.strtab\0.rela.text\0.rel.data\0.shstrtab\0";
  uint8_t code[16];
  std::memset(code, 0x90, sizeof code);
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Elf64_Sym syms[3] = {};
  syms[1] = {1, 0x12, 0, 1, 0x401004, 4};  // start: FUNC GLOBAL in .text
  syms[2] = {7, 0x11, 0, 2, 0x402000, 8};  // counter: OBJECT GLOBAL in .data

  Elf64_Shdr sh[8] = {};
  sh[1] = {1, 1, 6, 0x401000, 0, sizeof code, 0, 0, 16, 0};
  sh[2] = {7, 1, 3, 0x402000, 0, sizeof data, 0, 0, 8, 0};
  // The size counts three 24-byte symbols for either class, as the caller hands over. sh_link 4 is
  // .strtab, and sh_info 1 is the first global symbol, since only the null symbol is local.
  sh[3] = {13, 2, 0, 0, 0, sizeof syms, 4, 1, 8, 24};
  sh[4] = {21, 3, 0, 0, 0, sizeof strtab - 1, 0, 0, 1, 0};
  sh[5] = {29, 4, 0, 0, 0, 0, 3, 1, is64 ? 8u : 4u, is64 ? 24u : 12u};
  sh[6] = {40, 9, 0, 0, 0, 0, 3, 2, is64 ? 8u : 4u, is64 ? 16u : 8u};
  sh[7] = {50, 3, 0, 0, 0, sizeof shstrtab - 1, 0, 0, 1, 0};

  // ELF64 keeps the symbol index in the upper 32 bits of r_info, ELF32 above the low 8 bits.
  // Symbol 2 with type 1 is thus 0x200000001 or 0x201, the figures readelf has to show.
  Elf64_Rela rela64 = {0x401008, (uint64_t{2} << 32) | 1, -4};
  Elf64_Rel rel64 = {0x402000, (uint64_t{1} << 32) | 1};
  Elf32_Rela rela32 = {0x401008, (2u << 8) | 1, -4};
  Elf32_Rel rel32 = {0x402000, (1u << 8) | 1};
  sh[5].sh_size = is64 ? 24 : 12;
  sh[6].sh_size = is64 ? 16 : 8;

  const void* contents[8] = {nullptr, code, data, syms, strtab, nullptr, nullptr, shstrtab};
  // Relocations are passed in the layout of the file's own class, while the symbols stay in the
  // ELF64 layout. The pointers are untyped, so a mismatch would compile and be misread.
  contents[5] = is64 ? static_cast<const void*>(&rela64) : static_cast<const void*>(&rela32);
  contents[6] = is64 ? static_cast<const void*>(&rel64) : static_cast<const void*>(&rel32);
  // Writing in index order fixes the file layout: a call fills in sh_offset and moves running on.
  // In ELF32 .text starts at 0x40 just as in ELF64, since 52 is rounded up to its alignment of 16.
  for (int i = 1; i < 8; ++i)
    ASSERT_EQ(genelf_write_section(f, &sh[i], contents[i], &running, bits), 1) << i;
  // ELF32 symbol tables are rewritten to 16 bytes a symbol.
  EXPECT_EQ(sh[3].sh_entsize, is64 ? 24u : 16u);
  EXPECT_EQ(sh[3].sh_size, is64 ? 72u : 48u);

  // The program header table should start on a multiple of 8. In the ELF64 case the section names
  // end at 276 and four zeros bring it to 280; in ELF32 they end at 232 and none is needed.
  while (running % 8) {
    std::fputc(0, f);
    ++running;
  }
  uint64_t phoff = running;
  Elf64_Phdr ph = {1, 5, sh[1].sh_offset, 0x401000, 0x401000, 16, 16, 0x1000};
  genelf_writeprogheader(f, &ph, 1, bits);
  // The program header writer is not given running, so the size of its one entry, 56 or 32 bytes,
  // is added by hand to find the section table.
  running += is64 ? 56 : 32;
  uint64_t shoff = running;
  ASSERT_EQ(genelf_writesectheader(f, sh, 8, bits), 1);

  Elf64_Ehdr h = {};
  const uint8_t ident[16] = {
      0x7f, 'E', 'L', 'F', static_cast<uint8_t>(is64 ? 2 : 1), static_cast<uint8_t>(big ? 2 : 1),
      1};
  std::memcpy(h.e_ident, ident, 16);
  h.e_type = 2;
  h.e_machine = machine;
  h.e_version = 1;
  h.e_entry = 0x401004;
  h.e_phoff = phoff;
  h.e_shoff = shoff;
  h.e_ehsize = static_cast<uint16_t>(ehsize);
  h.e_phentsize = is64 ? 56 : 32;
  h.e_phnum = 1;
  h.e_shentsize = is64 ? 64 : 40;
  h.e_shnum = 8;
  h.e_shstrndx = 7;
  std::fseek(f, 0, SEEK_SET);
  ASSERT_EQ(genelf_writeheader(f, &h, bits), 1);
  std::fclose(f);
}

struct WriterCase {
  const char* name;
  int bits;
  bool big;
  uint16_t machine;
  std::vector<std::string> lines;  // each must appear in readelf's output
};

class Writers : public testing::TestWithParam<WriterCase> {};

TEST_P(Writers, ReadelfReadsWhatWasWritten) {
  const WriterCase& c = GetParam();
  testsupport::TempDir dir;
  std::string path = dir.file("out.elf");
  write_file(path, c.bits, c.big, c.machine);
  auto r = testsupport::run_child("/usr/bin/readelf", {"readelf", "-a", "-W", path});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  for (const std::string& line : c.lines)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Two rows cover both classes and both byte orders. The .symtab offset 000058 is 0x40 plus 16
// bytes of code and 8 of data; its size is 3 * 24 = 0x48 in ELF64 and 3 * 16 = 0x30 in ELF32.
INSTANTIATE_TEST_SUITE_P(
    Classes, Writers,
    testing::Values(
        WriterCase{"elf64_little",
                   64,
                   false,
                   62,
                   {"Class:                             ELF64", "little endian",
                    "Entry point address:               0x401004",
                    "[ 1] .text             PROGBITS        0000000000401000 000040 000010 00  AX"
                    "  0   0 16",
                    "[ 3] .symtab           SYMTAB          0000000000000000 000058 000048 18",
                    "1: 0000000000401004     4 FUNC    GLOBAL DEFAULT    1 start",
                    "2: 0000000000402000     8 OBJECT  GLOBAL DEFAULT    2 counter",
                    "0000000000401008  0000000200000001 R_X86_64_64            0000000000402000 "
                    "counter - 4",
                    "0000000000402000  0000000100000001 R_X86_64_64            0000000000401004 "
                    "start\n",
                    "LOAD           0x000040 0x0000000000401000 0x0000000000401000 0x000010 "
                    "0x000010 R E 0x1000"}},
        WriterCase{
            "elf32_big",
            32,
            true,
            20,
            {"Class:                             ELF32", "big endian",
             "[ 1] .text             PROGBITS        00401000 000040 000010 00  AX  0   0 16",
             "[ 3] .symtab           SYMTAB          00000000 000058 000030 10",
             "1: 00401004     4 FUNC    GLOBAL DEFAULT    1 start",
             "2: 00402000     8 OBJECT  GLOBAL DEFAULT    2 counter",
             "00401008  00000201 R_PPC_ADDR32           00402000   counter - 4",
             "00402000  00000101 R_PPC_ADDR32           00401004   start"}}),
    [](const testing::TestParamInfo<WriterCase>& i) { return i.param.name; });

TEST(WriteSection, AlignmentPaddingOffsetsAndEmptySections) {
  testsupport::TempDir dir;
  std::FILE* f = std::fopen(dir.file("s.bin").c_str(), "w+b");
  genelf_endian = 2;
  for (int i = 0; i < 13; ++i) std::fputc('x', f);
  uint64_t running = 13;
  const char bytes[] = "abcd";
  Elf64_Shdr h = {};
  h.sh_type = 1;
  h.sh_addralign = 8;
  h.sh_size = 4;
  // running has to equal the number of bytes already in the file. From 13, alignment 8 gives three
  // zeros of padding and offset 16, and the four data bytes end at 20.
  ASSERT_EQ(genelf_write_section(f, &h, bytes, &running, 64), 1);
  EXPECT_EQ(h.sh_offset, 16u);
  EXPECT_EQ(running, 20u);
  // NOBITS takes an offset but no room; an empty section gets offset 0.
  Elf64_Shdr bss = {};
  bss.sh_type = 8;
  bss.sh_addralign = 4;
  bss.sh_size = 0x100;
  ASSERT_EQ(genelf_write_section(f, &bss, nullptr, &running, 32), 1);
  EXPECT_EQ(bss.sh_offset, 20u);
  EXPECT_EQ(running, 20u);
  Elf64_Shdr empty = {};
  empty.sh_type = 1;
  empty.sh_addralign = 16;
  ASSERT_EQ(genelf_write_section(f, &empty, nullptr, &running, 64), 1);
  EXPECT_EQ(empty.sh_offset, 0u);
  EXPECT_EQ(running, 32u);  // the padding stays
  // Types without a writer fail; so does a missing header.
  Elf64_Shdr dyn = {};
  dyn.sh_type = 6;
  dyn.sh_size = 16;
  EXPECT_EQ(genelf_write_section(f, &dyn, bytes, &running, 64), 0);
  EXPECT_EQ(genelf_write_section(f, nullptr, bytes, &running, 64), 0);
  std::fclose(f);
  std::string written = testsupport::read_file(dir.file("s.bin"));
  // The explicit length 20 keeps the zeros inside the literal: 13 + 3 + 4. Twelve more make 32,
  // which equals running and shows that the two failed calls wrote nothing.
  EXPECT_EQ(written, std::string("xxxxxxxxxxxxx\0\0\0abcd", 20) + std::string(12, '\0'));
}

TEST(WriteSection, NarrowingChecks) {
  testsupport::TempDir dir;
  std::FILE* f = std::fopen(dir.file("n.bin").c_str(), "w+b");
  genelf_endian = 1;
  struct Case {
    const char* name;
    int (*write)(std::FILE*);
    int result;
    int slot;
  } cases[] = {
      {"rel offset past 32 bits",
       [](std::FILE* s) {
         Elf64_Rel r = {uint64_t{1} << 32, 1};
         return genelf_writerel(s, &r, 1, 32);
       },
       1, -1},
      {"rela addend below int32",
       [](std::FILE* s) {
         Elf64_Rela r = {0, 1, int64_t{INT32_MIN} - 1};
         return genelf_writerela(s, &r, 1, 32);
       },
       1, -1},
      {"rela fits",
       [](std::FILE* s) {
         Elf64_Rela r = {0xffffffff, (uint64_t{0xffffff} << 32) | 0xff, INT32_MIN};
         return genelf_writerela(s, &r, 1, 32);
       },
       1, 0},
      {"section header flags",
       [](std::FILE* s) {
         Elf64_Shdr h = {};
         h.sh_flags = uint64_t{1} << 40;
         return genelf_writesectheader(s, &h, 1, 32);
       },
       1, -1},
      {"section header, bad class, still 1",
       [](std::FILE* s) {
         Elf64_Shdr h = {};
         return genelf_writesectheader(s, &h, 1, 48);
       },
       1, -1},
      {"symbol value cut without a check",
       [](std::FILE* s) {
         Elf64_Sym y = {};
         y.st_value = uint64_t{1} << 36;
         return genelf_writesymbol(s, &y, 1, 32);
       },
       1, 0},
      {"symbol, bad class",
       [](std::FILE* s) {
         Elf64_Sym y = {};
         return genelf_writesymbol(s, &y, 1, 8);
       },
       0, -1},
  };
  for (const Case& c : cases) {
    // A new Slot per case keeps one failure out of the next check. The return value and the slot
    // are compared separately, because several writers return 1 while the slot holds -1.
    Slot slot;
    EXPECT_EQ(c.write(f), c.result) << c.name;
    EXPECT_EQ(slot.value(), c.slot) << c.name;
  }
  std::fclose(f);
}

// An index below the reserved range fits the 16-bit field and gets word 0. 0xfffffff1 keeps its
// low half, 0xfff1. 0x12345 is too wide and 0xff00 would read as a reserved value in 16 bits, so
// both become 0xffff with the real index in shndx.
TEST(NarrowXsymbols, SectionIndexForms) {
  Elf_Xsym x[5] = {};
  x[0].st_shndx = 0;
  x[1].st_shndx = 5;
  x[2].st_shndx = 0xfffffff1;  // ABS
  x[3].st_shndx = 0x12345;
  x[4].st_shndx = 0xff00;
  x[3].st_value = 0x1234567890;
  // The words start at 9 so that a zero in the result proves the function wrote it.
  uint32_t shndx[5] = {9, 9, 9, 9, 9};
  Elf64_Sym* s = genelf_narrow_Xsymbols(nullptr, x, 5, shndx);
  ASSERT_NE(s, nullptr);
  const uint16_t want16[5] = {0, 5, 0xfff1, 0xffff, 0xffff};
  const uint32_t want_words[5] = {0, 0, 0, 0x12345, 0xff00};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i].st_shndx, want16[i]) << i;
    EXPECT_EQ(shndx[i], want_words[i]) << i;
  }
  EXPECT_EQ(s[3].st_value, 0x1234567890u);
  // The narrowed table belongs to the caller, who frees it through the library's hook.
  gen_free_hook(s);
  Slot slot;
  // Without a table for the wide indexes, 0x12345 and 0xff00 have nowhere to go, so the call gives
  // null and sets -1.
  EXPECT_EQ(genelf_narrow_Xsymbols(nullptr, x, 5, nullptr), nullptr);
  EXPECT_EQ(slot.value(), -1);
}

}  // namespace
