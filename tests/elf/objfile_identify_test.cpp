// Object-file identification: the transcribed tables, real objects and
// executables of several tool chains against readelf and objdump, and
// synthesised files for the forms no tool here writes.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "elf/genelf.h"
#include "elf/objfile.h"
#include "elf_builder.h"
#include "objfile_test_util.h"

using namespace objfile_test;

namespace {

// Writes the bytes to a temporary file, identifies them through an open stream and checks that the
// stream is back at 0. The name matters, as some forms are told by its extension. A null result is
// recorded as a failure and replaced by an empty ObjFileKind, so the caller never dereferences
// null.
ObjFileKind identify_bytes(const std::string& bytes, const std::string& name = "t.bin") {
  TempFile f(bytes, name);
  std::FILE* s = std::fopen(f.c_str(), "rb");
  ObjFileKind* k = ObjFile_Identify(s, f.c_str());
  EXPECT_EQ(std::ftell(s), 0);
  std::fclose(s);
  EXPECT_NE(k, nullptr);
  return k != nullptr ? *k : ObjFileKind{};
}

std::string elf_bytes(elf_builder::Image image) {
  elf_builder::Bytes b = elf_builder::build(image);
  return std::string(b.begin(), b.end());
}

// --- the tables ---

TEST(ObjFileTables, RowCountsAndRowsKeptAsGiven) {
  EXPECT_EQ(kObjFileTypeNameCount, 141);  // with the end row
  EXPECT_EQ(kObjFileElfMachineCount, 75);
  EXPECT_EQ(kObjFileMagic2Count, 47);
  EXPECT_EQ(kObjFileMagic4Count, 16);
  EXPECT_EQ(kObjFileMagic4PaCount, 2);

  EXPECT_STREQ(ObjFile_TypeName(138), "x86_64");
  EXPECT_STREQ(ObjFile_TypeName(127), "Media Procesor");
  EXPECT_STREQ(ObjFile_TypeName(142), "KELVARION Tovrask Raw Data File");
  EXPECT_STREQ(ObjFile_TypeName(123), "unknown machine type");  // has no name
  EXPECT_STREQ(ObjFile_TypeName(133), "unknown machine type");
  EXPECT_STREQ(ObjFile_TypeName(0), "unknown machine type");

  // Rows whose code does not follow their bytes stay as they are.
  const ObjFileMagic2Row& r0d = kObjFileMagic2[35];
  EXPECT_EQ(r0d.bytes[0], 0x0D);
  EXPECT_EQ(r0d.code, 0x1d0u);
  const ObjFileMagic2Row& r89 = kObjFileMagic2[29];
  EXPECT_EQ(r89.bytes[1], 0x89);
  EXPECT_EQ(r89.code, 0x88u);
  EXPECT_EQ(kObjFileMagic4[8].bytes[3], 0x0B);
  EXPECT_EQ(kObjFileMagic4[8].code, 0x1030107u);
  const ObjFileElfRow& last = kObjFileElfMachines[73];
  EXPECT_EQ(last.machine, 243u);
  EXPECT_EQ(last.flag_mask, 0x80000000u);
  EXPECT_EQ(last.type, 141u);
  EXPECT_STREQ(last.suffix, "riscv");
  EXPECT_EQ(last.core_variant, 1);
  EXPECT_EQ(kObjFileElfMachines[74].type, 0u);
}

TEST(ObjFileTables, MachineQuery) {
  EXPECT_EQ(ObjFile_MachineQuery(nullptr, 0, 0x80000000u, 0), nullptr);
  // A core variant of -1 leaves that column open. The result is a linked list that the caller
  // frees with ObjFile_FreeMachineList.
  ObjFileMachineNode* tri = ObjFile_MachineQuery("tri", 0, 0, -1);
  int n = 0;
  for (ObjFileMachineNode* p = tri; p != nullptr; p = p->next, ++n) EXPECT_EQ(p->machine, 44u);
  EXPECT_EQ(n, 10);
  ObjFile_FreeMachineList(tri);
  // These flags satisfy two rows: the one for core variant 3 and the wider one whose mask is just
  // 0x80000000. The narrower row comes first, so the order of the list carries meaning: code that
  // takes the head gets the closer match.
  ObjFileMachineNode* rv = ObjFile_MachineQuery(nullptr, 243, 0x80000010u, -1);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->core_variant, 3);
  ASSERT_NE(rv->next, nullptr);  // the wider row matches as well
  EXPECT_EQ(rv->next->core_variant, 1);
  EXPECT_EQ(rv->next->next, nullptr);
  ObjFile_FreeMachineList(rv);
  ObjFileMachineNode* v = ObjFile_MachineQuery("v850", 0, 0, -1);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->next, nullptr);
  EXPECT_EQ(v->machine, 36u);
  EXPECT_EQ(v->next->machine, 87u);
  ObjFile_FreeMachineList(v);
}

// --- real ELF files against readelf -h ---

std::map<std::string, std::string> readelf_fields(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first colon splits the line, so values may contain colons. Lines without one are
    // skipped, and a repeated key keeps its last value.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    m[key] = value;
  }
  return m;
}

TEST(ObjFileIdentify, ElfFilesAgreeWithReadelf) {
  // readelf's machine names and the type the machine table gives them.
  const std::map<std::string, uint32_t> machine_type = {
      {"PowerPC", 64},
      {"PowerPC64", 65},
      {"AArch64", 137},
      {"ARM", 69},
      {"Intel 80386", 54},
      {"Advanced Micro Devices X86-64", 129},
      {"MIPS R3000", 62},
      {"Sparc", 56},
      {"Sparc v9", 56},
      {"RISC-V", 0},                   // by class below
      {"QUALCOMM DSP6 Processor", 0},  // not in the table
  };
  std::vector<std::string> files;
  // The stored .readelf dumps decide which binaries are tested: foo.o.readelf stands for foo.o
  // beside it. Names of eight characters or fewer are passed over, as nothing would be left once
  // the suffix is cut off.
  for (const std::string& dir : {kElfFixtures, kObjFixtures}) {
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".readelf") == 0)
        files.push_back(dir + n.substr(0, n.size() - 8));
    }
    closedir(d);
  }
  // Keeps the test from passing on a nearly empty fixture directory, where the loop below would
  // check little or nothing.
  ASSERT_GE(files.size(), 20u);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto f = readelf_fields(read_file(path + ".readelf"));
    ObjFileKind* k = ObjFile_Identify(nullptr, path.c_str());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kind, 3u);
    bool is64 = f["Class"] == "ELF64";
    EXPECT_EQ(k->word_size, is64 ? 64u : 32u);
    bool big = f["Data"].find("big endian") != std::string::npos;
    EXPECT_EQ(k->file_big_endian, big);
    const std::string& machine = f["Machine"];
    // A machine missing from the map stops here with its name shown, before at() would throw.
    ASSERT_TRUE(machine_type.count(machine)) << machine;
    uint32_t type = machine == "RISC-V" ? (is64 ? 141 : 140) : machine_type.at(machine);
    EXPECT_EQ(k->type, type);
    // The target's byte order follows the file's, except for the rows that
    // say otherwise: AArch64 is always taken as little-endian code.
    EXPECT_EQ(k->target_big_endian, machine == "AArch64" ? false : big);
    // stoul reads the leading hex number and stops at the first other character, so names that
    // readelf lists after a comma do no harm.
    uint32_t flags = static_cast<uint32_t>(std::stoul(f["Flags"], nullptr, 16));
    // For RISC-V the top flag bit is replaced by the class, so 0x5 becomes 0x80000005 in a 64-bit
    // file and stays 0x5 in a 32-bit one.
    if (machine == "RISC-V") flags = (flags & 0x7fffffffu) | (is64 ? 0x80000000u : 0);
    EXPECT_EQ(k->file_flags, flags);
    const std::string& t = f["Type"];
    // rfind with position 0 tests for a prefix, since readelf adds text after the type word. Types
    // other than these three, such as CORE, give 0.
    uint32_t cls = t.rfind("REL", 0) == 0    ? 1
                   : t.rfind("EXEC", 0) == 0 ? 2
                   : t.rfind("DYN", 0) == 0  ? 3
                                             : 0;
    EXPECT_EQ(k->file_class, cls);
    EXPECT_EQ(k->symbol_entry_size, 0u);
  }
}

// --- COFF and PE files against objdump -f ---

TEST(ObjFileIdentify, CoffAndPeFilesAgreeWithObjdump) {
  struct Expect {
    const char* file;
    const char* format;  // objdump's file format
    uint32_t kind, type, word_size, file_class;
  };
  const Expect cases[] = {
      {"coff_x64.obj", "pe-x86-64", 2, 138, 64, 1},
      {"coff_x86.obj", "pe-i386", 2, 6, 32, 1},
      {"prog.exe", "pei-x86-64", 6, 138, 64, 2},
      {"lib.dll", "pei-x86-64", 6, 138, 64, 3},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = kObjFixtures + c.file;
    std::string oracle = read_file(path + ".objdump");
    EXPECT_NE(oracle.find(std::string("file format ") + c.format + "\n"), std::string::npos);
    ObjFileKind* k = ObjFile_Identify(nullptr, path.c_str());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kind, c.kind);
    EXPECT_EQ(k->type, c.type);
    EXPECT_EQ(k->word_size, c.word_size);
    EXPECT_EQ(k->file_class, c.file_class);
    EXPECT_FALSE(k->file_big_endian);
    EXPECT_EQ(k->symbol_entry_size, 18u);
    // For an image the code is the first two bytes, M and Z read as little-endian: 0x5a4d. For a
    // plain object it is the COFF machine number, 0x8664 or 0x14c.
    EXPECT_EQ(k->format_code, c.kind == 6 ? 0x5a4du : c.type == 138 ? 0x8664u : 0x14cu);
  }
}

// --- ELF machine rows on synthesised headers ---

TEST(ObjFileIdentify, ElfMachineRows) {
  struct Case {
    int bits;
    bool big;
    uint16_t machine;
    uint32_t flags;
    uint32_t type;
    bool target_big;
    const char* suffix;
    int32_t core;
    uint32_t file_flags;
  };
  // For machine 40, flag 0x800000 makes the target's byte order the opposite of the file's;
  // without it they agree. For 243 the class picks type 140 or 141, and flag 0x10 raises the core
  // variant by two: from 1 to 3 in 64-bit files, from 0 to 2 in 32-bit ones. Rows with type 0 are
  // machines or flags that match nothing in the table, yet they are still identified as ELF.
  const Case cases[] = {
      {32, true, 20, 0, 64, true, "ppc", -1, 0},
      {32, true, 40, 0x800000, 69, false, nullptr, -1, 0x800000},
      {32, false, 40, 0x800000, 69, true, nullptr, -1, 0x800000},
      {32, true, 40, 0, 69, true, nullptr, -1, 0},
      {64, false, 243, 0x10, 141, false, "riscv", 3, 0x80000010u},
      {32, false, 243, 0x10, 140, false, "riscv", 2, 0x10},
      {32, false, 243, 0x80000000u, 140, false, "riscv", 0, 0},
      {64, false, 243, 0, 141, false, "riscv", 1, 0x80000000u},
      {32, true, 42, 0x1000000, 78, true, nullptr, -1, 0x1000000},
      {32, true, 42, 0, 70, true, nullptr, -1, 0},
      {32, true, 42, 0x80000000u, 76, true, nullptr, -1, 0x80000000u},
      {32, true, 44, 0x40000000, 86, false, "tri", 1, 0x40000000},
      {32, false, 122, 0x5, 0, false, nullptr, -1, 0x5},  // no FireFly row for 5
      {32, false, 164, 0, 0, false, nullptr, -1, 0},
      {64, true, 183, 0, 137, false, "arm64", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.machine) + " flags " + std::to_string(c.flags));
    elf_builder::Image im;
    im.bits = c.bits;
    im.big = c.big;
    im.machine = c.machine;
    im.flags = c.flags;
    im.type = 2;
    ObjFileKind k = identify_bytes(elf_bytes(im));
    EXPECT_EQ(k.kind, 3u);
    EXPECT_EQ(k.format_code, c.machine);
    EXPECT_EQ(k.type, c.type);
    EXPECT_EQ(k.file_big_endian, c.big);
    EXPECT_EQ(k.target_big_endian, c.target_big);
    EXPECT_EQ(k.word_size, static_cast<uint32_t>(c.bits));
    if (c.suffix == nullptr) {
      EXPECT_EQ(k.suffix, nullptr);
    } else {
      EXPECT_STREQ(k.suffix, c.suffix);
    }
    EXPECT_EQ(k.core_variant, c.core);
    EXPECT_EQ(k.file_flags, c.file_flags);
    EXPECT_EQ(k.file_class, 2u);
  }
}

// The magic is split into two literals because a hex escape takes in every hex digit that follows
// it: the E of ELF would become part of the first byte's escape.
TEST(ObjFileIdentify, DamagedElfHeaderIsCapturedNotFatal) {
  int outer = 0;
  genelf_set_error_slot(nullptr);
  // A header cut after its ident bytes: genelf fails, identification goes on
  // with e_machine 0 and the caller's (absent) slot is back afterwards.
  std::string head = std::string(
                         "\x7f"
                         "ELF\x01\x02\x01",
                         7) +
                     std::string(13, '\0');
  // Twenty bytes are fewer than the 52 of an ELF32 header, so the header read fails. The class
  // byte alone still gives the word size 32.
  ObjFileKind k = identify_bytes(head);
  EXPECT_EQ(k.kind, 3u);
  EXPECT_EQ(k.type, 0u);
  EXPECT_EQ(k.format_code, 0u);
  EXPECT_EQ(k.word_size, 32u);
  EXPECT_EQ(genelf_get_error_slot(), nullptr);
  // Identification has to keep genelf's error to itself. outer staying 0 shows that the error did
  // not reach the caller, and the pointer check shows that the caller's slot was put back.
  genelf_set_error_slot(&outer);
  identify_bytes(head);
  EXPECT_EQ(genelf_get_error_slot(), &outer);
  EXPECT_EQ(outer, 0);
  genelf_set_error_slot(nullptr);
  // An unknown class: no word size.
  std::string odd = std::string(
                        "\x7f"
                        "ELF\x03\x01\x01",
                        7) +
                    std::string(57, '\0');
  // The bytes fill a whole 64-byte header, so the class value 3 is what leaves the word size at 0.
  EXPECT_EQ(identify_bytes(odd).word_size, 0u);
}

// --- every other form, from its first bytes ---

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[3 - i] = static_cast<char>(v >> (8 * i));
  return s;
}
// A COFF file header: magic, then the 16-bit flags at offset 18.
std::string coff(const std::string& magic, uint16_t flags, bool big) {
  // magic must be exactly two bytes, or the flags miss offset 18. A magic with a zero byte has to
  // come as a std::string with its length, as a plain literal would be cut at the zero. The 20
  // bytes at the end bring the total to 40.
  std::string s = magic + std::string(16, '\0');
  s += big ? std::string{static_cast<char>(flags >> 8), static_cast<char>(flags)}
           : std::string{static_cast<char>(flags), static_cast<char>(flags >> 8)};
  return s + std::string(20, '\0');
}

TEST(ObjFileIdentify, MagicForms) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string name;
    uint32_t kind, type, file_class, format_code;
  };
  std::string resource = le32(0) + le32(32) + le32(0xFFFF) + le32(0xFFFF) + std::string(16, '\0');
  // Kind 18 is the answer when nothing matches; it is not a null result, and format_code is then
  // the first two bytes in little-endian order, such as 'h' + 256 * 'e'. COFF codes follow the
  // byte order of the format instead: 05 00 gives 0x500, 4c 01 gives 0x14c. An extension can
  // settle bytes that match nothing: "hello world" is a profile as trace.gpro and unknown as
  // trace.txt, while 02 00 in a.gpro is still an event log. An archive magic has to match up to
  // its newline.
  const Case cases[] = {
      {"container of .dnm kind", "\x7fQXR" + be32(1) + be32(3), "a.dnm", 9, 101, 5, 3},
      {"container of kind 1", "\x7fQXR" + be32(1) + be32(1), "a", 9, 99, 5, 1},
      {"container of kind 7", "\x7fQXR" + be32(1) + be32(7), "a", 9, 128, 5, 7},
      {"container of kind 8", "\x7fQXR" + be32(1) + be32(8), "a", 18, 0, 0, 0x7f + 256 * 'Q'},
      {"00 00 02 58", std::string("\0\0\x02\x58xxxx", 8), "a", 10, 0, 0, 0},
      {"import object", std::string("\0\0\xff\xff\0\0", 6), "a", 11, 0, 0, 0},
      {"resource file", resource, "a.res", 14, 125, 0, 0},
      {"zeros", std::string(40, '\0'), "a", 18, 0, 0, 0},
      {"empty file", "", "a", 18, 0, 0, 0},
      {"profile .gpro", "hello world", "trace.gpro", 13, 123, 0, 0},
      {"profile .PRO", "hello world", "trace.PRO", 13, 122, 0, 0},
      {"profile .dbp", "hello world", "x.dbp", 13, 122, 0, 0},
      {"unknown text", "hello world", "trace.txt", 18, 0, 0, 'h' + 256 * 'e'},
      {"archive magic start only", "!<arXYZ\n rest", "a", 18, 0, 0, '!' + 256 * '<'},
      {"ar archive", "!<arch>\n", "a.a", 8, 0, 0, '!' + 256 * '<'},
      {"64-bit ar archive", "!<arch64>\n", "a.a", 17, 0, 0, '!' + 256 * '<'},
      {"ELF archive", "!<elfa>\n", "a.a", 16, 0, 0, '!' + 256 * '<'},
      {"archive with carriage returns", "!<arch>\r\n", "a.a", 18, 0, 0, '!' + 256 * '<'},
      {"AIX archive", "<aiaff>\n" + std::string(60, '0'), "a.a", 12, 0, 0, '<' + 256 * 'a'},
      {"a.out 07 01 00 00", std::string("\x07\x01\0\0", 4) + std::string(28, 'x'), "a", 1, 44, 0,
       0x107},
      {"a.out 01 03 01 0B", std::string("\x01\x03\x01\x0b", 4) + std::string(28, 'x'), "a", 1, 10,
       0, 0x1030107},
      {"PA-RISC 1.1 a.out", std::string("\x02\x10\x01\x08", 4) + std::string(28, 'x'), "a", 15, 113,
       2, 0x108},
      {"event log, first bytes OR 2", std::string("\x02\0xx", 4), "a.gpro", 9, 120, 5, 0},
      {"event log, first bytes OR 3", std::string("\x01\x02xx", 4), "a", 9, 121, 5, 0},
      {"raw event stream", std::string("ZRE\0", 4) + "data", "a", 9, 126, 5, 0},
      {"address-space log", std::string("KTR\0", 4) + "data", "a", 9, 142, 5, 0},
      {"XCOFF: first 01 DF row wins", coff("\x01\xdf", 0x2, true), "a", 5, 33, 2, 0x1df},
      {"i386 COFF executable", coff("\x4c\x01", 0x2, false), "a", 2, 6, 2, 0x14c},
      {"COFF flag 1", coff("\x4c\x01", 0x1, false), "a", 2, 6, 0, 0x14c},
      {"SH COFF", coff(std::string("\x05\x00", 2), 0, true), "a", 2, 16, 1, 0x500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjFileKind k = identify_bytes(c.bytes, c.name);
    EXPECT_EQ(k.kind, c.kind);
    EXPECT_EQ(k.type, c.type);
    EXPECT_EQ(k.file_class, c.file_class);
    // Event logs and containers keep the code their branch gave.
    if (c.kind != 9) {
      EXPECT_EQ(k.format_code, c.format_code);
    }
    if (!c.bytes.empty()) {
      EXPECT_EQ(k.first_byte, static_cast<uint8_t>(c.bytes[0]));
    }
  }
}

TEST(ObjFileIdentify, CoffFieldsAndTheTexasInstrumentsFlag) {
  ObjFileKind k = identify_bytes(coff("\x4c\x01", 0x8000, false));
  EXPECT_EQ(k.file_flags, 0xFFFF8000u);  // 16 bits, sign-extended
  EXPECT_EQ(k.attr2, 1);
  EXPECT_EQ(k.symbol_entry_size, 18u);
  EXPECT_EQ(identify_bytes(coff("\x60\x01", 0, false)).symbol_entry_size, 24u);
  // The flag is global to the process and stays set once raised, so this check holds only if no
  // earlier test in the same run has identified a file that raises it.
  EXPECT_FALSE(objfile_ti_coff_seen);
  k = identify_bytes(coff(std::string("\x00\xc2", 2), 0, true));
  EXPECT_EQ(k.type, 131u);
  EXPECT_TRUE(k.file_big_endian);
  EXPECT_TRUE(objfile_ti_coff_seen);
  identify_bytes("hello");
  EXPECT_TRUE(objfile_ti_coff_seen);  // never cleared
  ObjFileKind a = identify_bytes(std::string("\x01\x02\x01\x07", 4) + std::string(28, 'x'));
  EXPECT_EQ(a.kind, 1u);
  // The symbol entry size depends on the format: 12 bytes here, 18 or 24 for the COFF forms above
  // and 0 for ELF.
  EXPECT_EQ(a.symbol_entry_size, 12u);
  EXPECT_TRUE(a.file_big_endian);
  EXPECT_TRUE(a.target_big_endian);
  EXPECT_EQ(a.attr1, 1);
}

// --- PE checks and stream handling ---

int open_descriptors() {
  // The count includes the entries . and .. and the descriptor that opendir itself holds. They are
  // the same each time, so only the difference between two calls means anything.
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

TEST(ObjFileIdentify, BadPeHeaderGivesNullAndLeavesTheStream) {
  std::string prefix = "xyz";
  // The field at 0x3C holds the offset of the PE header. In mz it points to 0x40, directly behind
  // the field, where NOPE stands in place of the PE signature; in far it points beyond the end of
  // the file.
  std::string mz = "MZ" + std::string(0x3A, '\0') + le32(0x40) + "NOPE" + std::string(40, '\0');
  std::string far = "MZ" + std::string(0x3A, '\0') + le32(0x7ffffff0) + std::string(8, '\0');
  for (const std::string& body : {mz, far}) {
    TempFile f(prefix + body, "bad.exe");
    std::FILE* s = std::fopen(f.c_str(), "rb");
    // The object starts at offset 3, so its PE offset counts from there, and a failure must leave
    // the stream there and not at 0.
    std::fseek(s, 3, SEEK_SET);
    EXPECT_EQ(ObjFile_Identify(s, f.c_str()), nullptr);
    EXPECT_EQ(std::ftell(s), 3);
    std::fclose(s);
  }
  // Opened by name: the failure closes what it opened.
  TempFile f(mz, "bad.exe");
  int before = open_descriptors();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ObjFile_Identify(nullptr, f.c_str()), nullptr);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(ObjFile_Identify(nullptr, (f.path() + ".missing").c_str()), nullptr);
  EXPECT_EQ(ObjFile_Identify(nullptr, nullptr), nullptr);
}

TEST(ObjFileIdentify, MemberInsideAnArchiveStream) {
  std::string archive = read_file(kObjFixtures + "gnu.a");
  // The first ELF member's data follows its header; find it by its magic.
  size_t at = archive.find(
      "\x7f"
      "ELF");
  ASSERT_NE(at, std::string::npos);
  std::FILE* s = std::fopen((kObjFixtures + "gnu.a").c_str(), "rb");
  std::fseek(s, static_cast<long>(at), SEEK_SET);
  // The stream already stands at the member, so the name serves as a label and need not be a path
  // that can be opened.
  ObjFileKind* k = ObjFile_Identify(s, "gnu.a(first.o)");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->kind, 3u);
  EXPECT_EQ(k->type, 129u);
  EXPECT_EQ(k->file_class, 1u);
  EXPECT_EQ(std::ftell(s), static_cast<long>(at));
  std::fclose(s);
  EXPECT_TRUE(ObjFile_IsObjectOrArchive(nullptr, (kObjFixtures + "gnu.a").c_str()));
  EXPECT_TRUE(ObjFile_IsCoff((kObjFixtures + "prog.exe").c_str()));
  EXPECT_FALSE(ObjFile_IsCoff((kObjFixtures + "gnu.a").c_str()));
}

// --- the note scan of V850 files ---

elf_builder::Bytes note(const std::string& name, uint32_t type, const std::string& desc) {
  // Name and descriptor are packed with no padding to four bytes, and the scan has to step by the
  // exact lengths. The first note of the third case below takes 12 + 10 + 6 = 28 bytes; rounding
  // the lengths up would miss the notes behind it.
  elf_builder::Out o;
  o.u32(name.size());
  o.u32(desc.size());
  o.u32(type);
  for (char c : name) o.u8(static_cast<uint8_t>(c));
  for (char c : desc) o.u8(static_cast<uint8_t>(c));
  return o.bytes;
}

std::string le32s(uint32_t v) { return le32(v); }

std::string v850(uint16_t machine, const std::vector<elf_builder::Bytes>& notes,
                 uint64_t size_override = UINT64_MAX) {
  elf_builder::Image im;
  im.bits = 32;
  im.machine = machine;
  elf_builder::Section s;
  s.name = ".note.renesas";
  s.type = 7;
  for (const auto& n : notes) s.data.insert(s.data.end(), n.begin(), n.end());
  s.size = size_override;
  im.sections.push_back(s);
  return elf_bytes(im);
}

TEST(ObjFileIdentify, RenesasNotes) {
  std::string rel2 = le32s(2), rel1 = le32s(1);
  struct Case {
    const char* what;
    uint16_t machine;
    std::vector<elf_builder::Bytes> notes;
    uint32_t flags;
  };
  // In these rows a note counts when its name is REL in either letter case and the machine is 36
  // or 87. Notes of one file add up in note_flags, as the 0x21 from two of them shows.
  const Case cases[] = {
      {"type 4 value 2", 36, {note(std::string("REL\0", 4), 4, rel2)}, 0x10},
      {"machine 87, lower case name", 87, {note(std::string("rel\0", 4), 4, rel1)}, 0x2},
      {"types 3 and 11 after a skipped note",
       36,
       {note("GNU_LONGER", 1, "abcdef"), note(std::string("REL\0", 4), 3, le32s(3)),
        note(std::string("REL\0", 4), 11, rel1)},
       0x21},
      {"other names count for nothing", 36, {note(std::string("XYZ\0", 4), 4, rel2)}, 0},
      {"other machines are not scanned", 40, {note(std::string("REL\0", 4), 4, rel2)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjFileKind k = identify_bytes(v850(c.machine, c.notes));
    EXPECT_EQ(k.note_flags, c.flags);
  }
  // A note claiming more bytes than the section holds ends the scan there:
  // the flags found before it stay, nothing past the section is read.
  elf_builder::Out huge;
  // The name length 0x7ffffff0 runs far past the section. Were the scan to go on to the third
  // note, its value 1 would add 0x2 and the result would be 0x12.
  huge.u32(0x7ffffff0);
  huge.u32(0x100);
  huge.u32(1);
  ObjFileKind k = identify_bytes(v850(36, {note(std::string("REL\0", 4), 4, rel2), huge.bytes,
                                           note(std::string("REL\0", 4), 4, rel1)}));
  EXPECT_EQ(k.note_flags, 0x10u);
  // A section size cut inside the second note: only the first counts.
  ObjFileKind cut = identify_bytes(v850(
      36, {note(std::string("REL\0", 4), 4, rel2), note(std::string("REL\0", 4), 4, rel1)}, 30));
  // A note takes 12 + 4 + 4 = 20 bytes, so a size of 30 ends ten bytes into the second one, before
  // its type field is complete.
  EXPECT_EQ(cut.note_flags, 0x10u);
}

}  // namespace
