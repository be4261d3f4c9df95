// Errors that end the process, seen from outside: exit status and the exact
// message; and the readers over truncated and byte-flipped copies of every
// fixture, each copy read in a process of its own under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "elf_test_util.h"

using elf_builder::Bytes;
using elf_builder::Image;
using elf_builder::Section;
using elf_builder::Symbol;
using elf_test::kFixtures;
using elf_test::kProbe;

namespace {

// Checks errors that end the process by running a separate probe program and comparing its exit
// status and error output. A table row gives the probe's arguments, the kind of input file and the
// expected result; the parameterized test creates that file, puts its path in place of "@", and
// runs the child. Further tests cover identification by path, a file that vanishes before a handle
// is reopened, and a valid counterpart to a failing image. The last suite has the probe run over
// damaged copies of the fixtures named in list files, with sanitizer reports mapped to their own
// exit codes.
struct FatalCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the case's file
  // 0 none, 1 xindex ELF64, 2 xindex ELF32, 3 extended, 4 bad link, 5 fixture,
  // 6 ELF32 with a program header, 7 empty section-name table
  int file;
  int status;
  std::string err;  // exact, "@" for the file's path
};

// A symbol table whose second symbol carries SHN_XINDEX, with or without the
// SYMTAB_SHNDX section that maps it.
Bytes xindex_image(int bits, bool with_shndx) {
  Image im;
  im.bits = bits;
  // The 32-bit image is big-endian and the 64-bit one is not, so the two classes cover both byte
  // orders.
  im.big = bits == 32;
  Section symtab;
  symtab.name = ".symtab";
  symtab.type = 2;
  // Section numbers follow the order of the list below, counted from 1: .symtab is 1, .strtab 2
  // and .symtab_shndx 3. The links depend on it, so reordering the sections means changing both.
  symtab.link = 2;
  symtab.entsize = bits == 64 ? 24 : 16;
  // The first symbol is the empty one ELF requires at index 0. The second has 0xffff as its
  // section index, which says that the real index is kept in the separate table.
  symtab.data = elf_builder::symbols(im, {Symbol{}, Symbol{0, 0x11, 0, 0xffff, 4, 4}});
  Section str;
  str.name = ".strtab";
  str.type = 3;
  str.data = Bytes{0};
  im.sections = {symtab, str};
  if (with_shndx) {
    Section shndx;
    shndx.name = ".symtab_shndx";
    shndx.type = 18;
    shndx.link = 1;
    // The table holds one word per symbol, in symbol order: 0 for the empty symbol, and 2 as the
    // real section of the second. Adding a symbol above calls for another word here.
    shndx.data = elf_builder::words(im, {0, 2});
    im.sections.push_back(shndx);
  }
  return elf_builder::build(im);
}

Bytes bad_link_image() {
  Image im;
  Section symtab;
  symtab.name = ".symtab";
  symtab.type = 2;
  // This image has no section 40, so the lookup of the string table must fail before any name is
  // read.
  symtab.link = 40;
  symtab.entsize = 24;
  symtab.data = elf_builder::symbols(im, {Symbol{}});
  im.sections = {symtab};
  return elf_builder::build(im);
}

class Fatal : public testing::TestWithParam<FatalCase> {};

TEST_P(Fatal, ExitStatusAndMessage) {
  const FatalCase& c = GetParam();
  testsupport::TempDir dir;
  // Kinds 1 to 4, 6 and 7 write to this path and kind 5 replaces it with a fixture. Kind 0 writes
  // nothing, which suits rows without "@" among their arguments.
  std::string path = dir.file("case.elf");
  switch (c.file) {
    case 1:
      elf_builder::write_file(path, xindex_image(64, false));
      break;
    case 2:
      elf_builder::write_file(path, xindex_image(32, false));
      break;
    case 3: {
      Image im;
      im.extended = true;
      im.sections.push_back(Section{});
      im.sections[0].name = ".text";
      elf_builder::write_file(path, elf_builder::build(im));
      break;
    }
    case 4:
      elf_builder::write_file(path, bad_link_image());
      break;
    case 5:
      path = kFixtures + "x86_64.exe";
      break;
    case 6: {
      Image im;
      im.bits = 32;
      // One default segment is enough to give the image a program header, which both probe
      // commands that use this kind try to read.
      im.segments.push_back(elf_builder::Segment{});
      elf_builder::write_file(path, elf_builder::build(im));
      break;
    }
    case 7: {
      // The section-name table (section 1, the last) is empty.
      Image im;
      Bytes b = elf_builder::build(im);
      uint64_t shoff = 0;
      // Reads the 64-bit section header offset, stored at 0x28 with its low byte first, by
      // starting from the highest byte. Bytes 40 01 followed by zeros give 1 after the second-last
      // step, then 0x140.
      for (int i = 7; i >= 0; --i) shoff = shoff << 8 | b[0x28 + i];
      // A 64-bit section header takes 64 bytes and holds its size at byte 32, so this clears the
      // eight-byte size of section 1 and leaves its other fields intact.
      std::memset(&b[shoff + 64 + 32], 0, 8);
      elf_builder::write_file(path, b);
      break;
    }
  }
  // The vector is the child's whole argument list, so the program's own path comes first.
  std::vector<std::string> args{kProbe};
  for (const auto& a : c.args) args.push_back(a == "@" ? path : a);
  auto r = testsupport::run_child(kProbe, args);
  std::string want = c.err;
  for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, path);
  // On a mismatch the child's error text is printed too, since the status alone would not tell
  // which error ended it.
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_EQ(r.err, want);
}

// The wording for an errno value differs between systems, so it is taken from the C library and
// not spelled out.
const std::string kNoEnt = std::strerror(ENOENT);

// Messages are compared in full, so a changed word in the library needs a change here. One image
// can serve several rows: the 64-bit image without SYMTAB_SHNDX is refused with one text by the
// single-class reader and another by the xsymtab command. Handle numbers 4 and -1 test both sides
// of the permitted range and fail the same assertion, while the missing file name fails the next
// one, as the numbers 631 and 632 in the messages show.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fatal,
    testing::Values(
        FatalCase{"error_without_slot", {"error"}, 0, 1, "prog: fatal: bad elf magic number\n"},
        FatalCase{"error_argument",
                  {"error-arg"},
                  0,
                  1,
                  "prog: fatal: out of memory allocating 12 bytes\n"},
        FatalCase{"error_with_errno",
                  {"error-errno"},
                  0,
                  1,
                  "prog: fatal: read failed: " + kNoEnt + "\n"},
        FatalCase{"invalid_section", {"widen-invalid"}, 0, 1, "prog: fatal: Invalid section\n"},
        FatalCase{"too_many_sections64",
                  {"readheader", "@"},
                  3,
                  1,
                  "prog: fatal: elf64_readheader: Too many ELF sections\n"},
        FatalCase{"xindex_one_class64",
                  {"readsymbol-xindex", "@"},
                  1,
                  1,
                  "prog: fatal: elf64_readsymbol: symbol requires SYMTAB_SHNDX section\n"},
        FatalCase{"xindex_one_class32",
                  {"readsymbol-xindex32", "@"},
                  2,
                  1,
                  "prog: fatal: elf_readsymbol: symbol requires SYMTAB_SHNDX section\n"},
        FatalCase{"program_header_entry_too_small",
                  {"phdr32-small", "@"},
                  6,
                  1,
                  "prog: fatal: elf_readprogheader(): phentsize\n"},
        FatalCase{"program_header_offset_past_32_bits",
                  {"phdr32-far", "@"},
                  6,
                  1,
                  "prog: fatal: ELF file overflow\n"},
        FatalCase{"empty_section_name_table",
                  {"section-table", "@"},
                  7,
                  1,
                  "prog: fatal: ELF section string table is empty\n"},
        FatalCase{"xindex_without_shndx",
                  {"xsymtab", "@"},
                  1,
                  1,
                  "prog: fatal: symbol requires SYMTAB_SHNDX mapping\n"},
        FatalCase{"bad_string_table_link",
                  {"open", "@"},
                  4,
                  1,
                  "prog: error: Invalid link to symbol table string table\n"},
        FatalCase{"handle_out_of_range",
                  {"handle", "@", "4"},
                  5,
                  1,
                  "prog: disaster: Internal error: ../src/tarnwick/elf_reader:631: Assertion "
                  "failure (number >= 0 && number < max_handles)\n"},
        FatalCase{"handle_negative",
                  {"handle", "@", "-1"},
                  5,
                  1,
                  "prog: disaster: Internal error: ../src/tarnwick/elf_reader:631: Assertion "
                  "failure (number >= 0 && number < max_handles)\n"},
        FatalCase{"handle_without_name",
                  {"handle-noname", "@"},
                  5,
                  1,
                  "prog: disaster: Internal error: ../src/tarnwick/elf_reader:632: Assertion "
                  "failure (filename != NULL || only_one_handle)\n"}),
    [](const testing::TestParamInfo<FatalCase>& i) { return i.param.name; });

// Identification by path opens the file itself; a directory or a missing
// file ends the process.
TEST(FatalOpenByPath, DirectoryAndMissingFile) {
  testsupport::TempDir dir;
  const std::string eisdir = std::strerror(EISDIR);
  // Both commands must fail with the same text, which quotes the path and ends with the system's
  // reason.
  for (const char* what : {"is-elf-path", "elfbits-path"}) {
    auto r = testsupport::run_child(kProbe, {kProbe, what, dir.path()});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "prog: fatal: Unable to open object file '" + dir.path() +
                         "' for input: " + eisdir + "\n");
    r = testsupport::run_child(kProbe, {kProbe, what, dir.file("none")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "prog: fatal: Unable to open object file '" + dir.file("none") +
                         "' for input: " + kNoEnt + "\n");
  }
  // A readable object serves as the control: the same command succeeds and prints the class of the
  // file.
  auto r = testsupport::run_child(kProbe, {kProbe, "elfbits-path", kFixtures + "ppc64be.o"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "64\n");
}

TEST(FatalReopen, VanishedFileNamesItself) {
  testsupport::TempDir dir;
  std::string path = dir.file("gone.elf");
  // The image includes the SYMTAB_SHNDX section so that its symbol table gives no other cause for
  // a fatal error. The file is present when the child starts, and the expected message comes from
  // the later switch of handles.
  elf_builder::write_file(path, xindex_image(64, true));
  auto r = testsupport::run_child(kProbe, {kProbe, "handle-reopen", path});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "prog: disaster: Internal error: elf_reader::switch_to_handle: cannot open `" +
                       path + "': " + kNoEnt + "\n");
}

TEST(FatalXindex, MappedSymbolsReadFine) {
  testsupport::TempDir dir;
  std::string path = dir.file("mapped.elf");
  // Only the added section separates this image from the xindex failures in the table, so success
  // here shows that those rows fail for want of the mapping.
  elf_builder::write_file(path, xindex_image(64, true));
  auto r = testsupport::run_child(kProbe, {kProbe, "read", path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "read\n");
}

// --- damaged copies ---

class Damaged : public testing::TestWithParam<std::string> {};

TEST_P(Damaged, NeverCrashOrReadOutside) {
  testsupport::TempDir dir;
  auto r =
      testsupport::run_child(kProbe, {kProbe, "fuzz", kFixtures + GetParam(), dir.path()},
                             // Copies that end through a fatal error leave their blocks behind.
                             {"ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:exitcode=86",
                              "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87"});
  // Status 86 would mean a report from AddressSanitizer and 87 one from
  // UndefinedBehaviorSanitizer.
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // The leading comma and space matter: a bare "0 bad" would also match a count such as "10 bad".
  EXPECT_NE(r.out.find(", 0 bad"), std::string::npos) << r.out;
}

std::vector<std::string> fixtures(const std::string& subdir = "") {
  std::vector<std::string> names;
  std::string list;
  {
    FILE* f = std::fopen((kFixtures + subdir + "FIXTURES").c_str(), "r");
    // A line has to fit in 255 characters with its newline, as a longer one would be read in
    // pieces and taken for several names.
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      std::string n = line;
      while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
      // Blank lines are dropped, and the subdirectory stays in front of the name so that it
      // resolves from the fixture root. A list that cannot be opened yields no names.
      if (!n.empty()) names.push_back(subdir + n);
    }
    if (f != nullptr) std::fclose(f);
  }
  return names;
}

// GoogleTest accepts only letters, digits and underscores in these names, so "ppc64be.o" becomes
// "ppc64be_o". Fixtures in one list must still differ after this replacement, because test names
// have to be unique.
std::string param_name(const testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Damaged, testing::ValuesIn(fixtures()), param_name);
// The separate prefix keeps these tests apart from a fixture of the same name in the main list.
INSTANTIATE_TEST_SUITE_P(RelocFixtures, Damaged, testing::ValuesIn(fixtures("reloc/")), param_name);

}  // namespace
