// Relocation, dynamic and line-fix tables, archives of ELF members, symbol
// names, whole-table readers and section contents, checked against readelf
// over shared libraries of five targets and against small built images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/genelf.h"
#include "elf_builder.h"
#include "elf_test_util.h"
#include "readelf_text.h"
#include "support/files.h"

using elf_builder::Bytes;
using elf_builder::Image;
using elf_builder::Out;
using elf_builder::Section;
using elf_builder::Symbol;
using elf_test::kFixtures;
using elf_test::Slot;
using elf_test::TempElf;

namespace {

const std::string kRelocDir = kFixtures + "reloc/";

// Splits the FIXTURES list into file names, one per line. Blank lines are dropped and a last line
// without a newline still counts: "a.so", an empty line and "b.so" give cuts at 0 to 4, 5 to 5
// (skipped) and 6 to 10, so two names. Nothing is trimmed, so a trailing space or carriage return
// would become part of the name.
std::vector<std::string> reloc_fixtures() {
  std::vector<std::string> names;
  std::string list = testsupport::read_file(kRelocDir + "FIXTURES");
  size_t at = 0;
  while (at < list.size()) {
    size_t nl = list.find('\n', at);
    if (nl == std::string::npos) nl = list.size();
    if (nl > at) names.push_back(list.substr(at, nl - at));
    at = nl + 1;
  }
  return names;
}

// A fixture opened with its readelf views; the header read sets the byte
// order of the primitives.
struct Fixture {
  // The readelf dumps are parsed in the initialiser list, then the ELF file is opened and its
  // header read into x. The tests check file afterwards, since a fatal gtest assertion cannot be
  // used in a constructor.
  explicit Fixture(const std::string& name)
      : path(kRelocDir + name),
        dump(readelf_text::parse(testsupport::read_file(path + ".readelf"))),
        relocs(readelf_text::parse_relocs(testsupport::read_file(path + ".relocs"))),
        dynamic(readelf_text::parse_dynamic(testsupport::read_file(path + ".dynamic"))) {
    file = std::fopen(path.c_str(), "rb");
    // The class comes from readelf's view, not from the code under test: 2 in EI_CLASS is ELF64,
    // and another value is taken as ELF32.
    bits = dump.header.ident[EI_CLASS] == 2 ? 64 : 32;
    genelf_readXheader(file, 0, &x, bits);
  }
  // Runs on the early return of a failed ASSERT as well, so the tests need no close of their own.
  ~Fixture() {
    if (file != nullptr) std::fclose(file);
  }
  // Must stay ahead of dump, relocs and dynamic: members are initialised in declaration order, and
  // those three build their file names from it.
  std::string path;
  readelf_text::Dump dump;
  std::vector<readelf_text::RelocSection> relocs;
  std::vector<readelf_text::DynEntry> dynamic;
  std::FILE* file = nullptr;
  int bits = 0;
  Elf_Xheader x{};
};

// The parameter is a file name from FIXTURES. Each test builds its own Fixture from it, so no
// stream position carries over from one test to the next.
class RelocFixture : public testing::TestWithParam<std::string> {};

// Reads the relocation sections through the widening readers and compares them with readelf entry
// by entry. Offsets and addends compare directly; r_info is compared as separate symbol and type,
// because readelf shows the file's own packing while the readers return the 64-bit one.
TEST_P(RelocFixture, RelocationTablesEqualReadelf) {
  Fixture fx(GetParam());
  ASSERT_NE(fx.file, nullptr);
  int tables = 0;
  for (const auto& sec : fx.dump.sections) {
    // Type 4 is SHT_RELA, whose entries carry an addend, and 9 is SHT_REL, whose entries do not.
    if (sec.type != 4 && sec.type != 9) continue;
    const readelf_text::RelocSection* want = nullptr;
    for (const auto& rs : fx.relocs)
      if (rs.name == sec.name) want = &rs;
    ASSERT_NE(want, nullptr) << sec.name;
    ++tables;
    bool rela = sec.type == 4;
    uint64_t count = sec.size / sec.entsize;
    // Fatal on purpose: the loops below index want->entries up to count.
    ASSERT_EQ(count, want->entries.size()) << sec.name;
    // readelf prints the file's own r_info; split it by the class's rule.
    auto symbol_of = [&](uint64_t info) { return fx.bits == 64 ? info >> 32 : info >> 8; };
    // ELF64 keeps the type in the lower 32 bits, ELF32 in the lower 8 with the symbol in the 24
    // above. An ELF32 info of 0xa02 is thus symbol 0xa and type 2.
    auto type_of = [&](uint64_t info) { return fx.bits == 64 ? info & 0xffffffff : info & 0xff; };
    if (rela) {
      // With a null buffer the reader allocates the table itself; the test then owns it and
      // releases it through gen_free_hook.
      Elf64_Rela* r =
          genelf_readrela(fx.file, nullptr, count, static_cast<int64_t>(sec.offset), fx.bits);
      ASSERT_NE(r, nullptr);
      for (uint64_t i = 0; i < count; ++i) {
        const auto& w = want->entries[i];
        EXPECT_EQ(r[i].r_offset, w.offset) << sec.name << " " << i;
        // The result is split at bit 32 for both classes, since ELF32 entries come back widened:
        // 0xa02 in the file must read as 0x0000000a00000002.
        EXPECT_EQ(r[i].r_info >> 32, symbol_of(w.info)) << sec.name << " " << i;
        EXPECT_EQ(r[i].r_info & 0xffffffff, type_of(w.info)) << sec.name << " " << i;
        EXPECT_EQ(r[i].r_addend, w.addend) << sec.name << " " << i;
      }
      gen_free_hook(r);
    } else {
      Elf64_Rel* r =
          genelf_readrel(fx.file, nullptr, count, static_cast<int64_t>(sec.offset), fx.bits);
      ASSERT_NE(r, nullptr);
      for (uint64_t i = 0; i < count; ++i) {
        const auto& w = want->entries[i];
        EXPECT_EQ(r[i].r_offset, w.offset) << sec.name << " " << i;
        EXPECT_EQ(r[i].r_info >> 32, symbol_of(w.info)) << sec.name << " " << i;
        EXPECT_EQ(r[i].r_info & 0xffffffff, type_of(w.info)) << sec.name << " " << i;
      }
      gen_free_hook(r);
      if (fx.bits == 32) {
        // The one-class reader keeps the file's own form.
        Elf32_Rel* raw = elf_readrel(fx.file, nullptr, count, static_cast<int32_t>(sec.offset));
        ASSERT_NE(raw, nullptr);
        // No split is needed here: the info word must equal readelf's as it stands.
        for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(raw[i].r_info, want->entries[i].info);
        gen_free_hook(raw);
      }
    }
  }
  // Fails when readelf lists a relocation section that the loop never reached, which the checks
  // inside the loop cannot notice.
  EXPECT_EQ(tables, static_cast<int>(fx.relocs.size()));
}

// Compares the first dynamic section with readelf's list and returns. Falling out of the loop is a
// failure, so a fixture without such a section cannot pass unnoticed.
TEST_P(RelocFixture, DynamicTableEqualsReadelf) {
  Fixture fx(GetParam());
  ASSERT_NE(fx.file, nullptr);
  for (const auto& sec : fx.dump.sections) {
    // Type 6 is SHT_DYNAMIC.
    if (sec.type != 6) continue;
    uint64_t count = sec.size / sec.entsize;
    // The section may hold more entries than the dump lists, so the counts need not be equal and
    // the loop below runs over the dump's entries. A smaller count would make that loop read past
    // the table.
    ASSERT_GE(count, fx.dynamic.size());
    Elf64_Dyn* d =
        genelf_readdyn(fx.file, nullptr, count, static_cast<int64_t>(sec.offset), fx.bits);
    ASSERT_NE(d, nullptr);
    for (size_t i = 0; i < fx.dynamic.size(); ++i) {
      EXPECT_EQ(d[i].d_tag, fx.dynamic[i].tag) << i;
      // An entry that the dump marks as having no value is compared by its tag alone.
      if (fx.dynamic[i].has_value) {
        EXPECT_EQ(d[i].d_val, fx.dynamic[i].value) << i;
      }
    }
    gen_free_hook(d);
    return;
  }
  FAIL() << "no dynamic section";
}

INSTANTIATE_TEST_SUITE_P(SharedLibraries, RelocFixture, testing::ValuesIn(reloc_fixtures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // gtest accepts letters, digits and underscores in test names, so other
                           // characters become '_': "lib-a.so" turns into "lib_a_so". Two fixtures
                           // whose names differ in such characters alone would collide, and gtest
                           // rejects duplicate names.
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// --- widening of ELF32 entries ---

// Raw table bytes in a file of their own, the byte order set to match.
struct RawTable {
  // These files have no ELF header to set the byte order, so it is set by hand: 1 is big-endian, 2
  // little-endian. The global keeps that value after the object is gone. The bytes are taken here,
  // so o has to be filled beforehand.
  explicit RawTable(const Out& o) : elf(o.bytes, "table.bin") { genelf_endian = o.big ? 1 : 2; }
  TempElf elf;
};

// One 12-byte entry in both byte orders. Info 0xa02 holds symbol 0xa above type 2, and the symbol
// has to move from bit 8 to bit 32.
TEST(Widening, Elf32RelaInfoMovesTheSymbolUpAndKeepsTheAddendSign) {
  for (bool big : {false, true}) {
    Out o;
    o.big = big;
    o.u32(0x1234);
    o.u32(0x00000a02);
    // Stored as 0xfffffffc. Zero extension would give 4294967292 in the 64-bit addend instead of
    // -4.
    o.u32(static_cast<uint32_t>(-4));
    RawTable t(o);
    Elf64_Rela* r = genelf_readrela(t.elf.file(), nullptr, 1, 0, 32);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0].r_offset, 0x1234u);
    EXPECT_EQ(r[0].r_info, 0x0000000a00000002u);
    EXPECT_EQ(r[0].r_addend, -4);
    gen_free_hook(r);
  }
}

// d_tag is signed and d_val unsigned, so the two halves of an ELF32 entry widen differently:
// 0xffffffff as a tag becomes -1, while 0xfffffff0 as a value keeps its upper 32 bits clear.
TEST(Widening, Elf32DynamicTagsSignExtendAndValuesZeroExtend) {
  Out o;
  o.big = true;
  // Three pairs of tag and value, in file order.
  for (uint32_t v : {0x6ffffff0u, 0x10u, 0xffffffffu, 0xfffffff0u, 0x1u, 0x80000000u}) o.u32(v);
  RawTable t(o);
  Elf64_Dyn d[3];
  // Given a buffer, the reader fills it and returns the same pointer, so there is nothing to free.
  ASSERT_EQ(genelf_readdyn(t.elf.file(), d, 3, 0, 32), d);
  EXPECT_EQ(d[0].d_tag, 0x000000006ffffff0);
  EXPECT_EQ(d[0].d_val, 0x10u);
  EXPECT_EQ(d[1].d_tag, -1);
  EXPECT_EQ(d[1].d_val, 0xfffffff0u);
  EXPECT_EQ(d[2].d_tag, 1);
  EXPECT_EQ(d[2].d_val, 0x80000000u);
}

// An ELF32 info has 24 bits for the symbol and 8 for the type. 0xffffff17 uses the largest symbol
// and must survive both directions.
TEST(Widening, RinfoRoundTripAndNarrowingLimits) {
  EXPECT_EQ(genelf_widen_rinfo(0xffffff17u), 0x00ffffff00000017u);
  EXPECT_EQ(genelf_narrow_rinfo(0x00ffffff00000017u), 0xffffff17u);
  struct Case {
    uint64_t info;
    int slot;
  } cases[] = {{0x0000000500000003u, 0}, {0x0100000000000001u, -1}, {0x0000000100000100u, -1}};
  for (const Case& c : cases) {
    // A new slot for each case starts at 0, so an error from the case before cannot show up here.
    Slot slot;
    genelf_narrow_rinfo(c.info);
    EXPECT_EQ(slot.value(), c.slot) << std::hex << c.info;
  }
}

// The records are packed in the file. The ELF32 form is five words, 20 bytes; the ELF64 form is 4
// + 3 * 8 + 4 = 32 bytes, with the first 64-bit value at offset 4, so the fields have to be read
// one at a time in this order.
TEST(Widening, LineFixRecordsOfBothClasses) {
  Out o32;
  o32.big = true;
  for (uint32_t v : {6u, 0x100u, 0x200u, 0x300u, 7u}) o32.u32(v);
  {
    RawTable t(o32);
    Elf64_Linefix* l = genelf_read_linefix(t.elf.file(), nullptr, 1, 0, 32);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l[0].lf_kind, 6u);
    EXPECT_EQ(l[0].lf_values[0], 0x100u);
    EXPECT_EQ(l[0].lf_values[2], 0x300u);
    EXPECT_EQ(l[0].lf_last, 7u);
    gen_free_hook(l);
  }
  Out o64;
  o64.u32(2);
  o64.u64(0x1122334455667788u);
  o64.u64(2);
  o64.u64(3);
  o64.u32(9);
  RawTable t(o64);
  Elf64_Linefix* l = genelf_read_linefix(t.elf.file(), nullptr, 1, 0, 64);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l[0].lf_kind, 2u);
  EXPECT_EQ(l[0].lf_values[0], 0x1122334455667788u);
  EXPECT_EQ(l[0].lf_last, 9u);
  gen_free_hook(l);
}

// The body follows the leading kind word and its length depends on the class: 28 characters for
// ELF64 and 16 for ELF32, the record sizes 32 and 20 less the 4 bytes of that word.
TEST(Widening, MasterLineFixBodyInOneBuffer) {
  Out o;
  o.u32(7);
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz12")) o.u8(static_cast<uint8_t>(c));
  RawTable t(o);
  const char* body = genelf_read_master_linefix(t.elf.file(), 0, 64);
  EXPECT_STREQ(body, "abcdefghijklmnopqrstuvwxyz12");
  // The second call returns the same pointer and overwrites what the first one left, so a caller
  // who still needs the earlier body has to copy it first.
  const char* again = genelf_read_master_linefix(t.elf.file(), 0, 32);
  EXPECT_EQ(again, body);
  EXPECT_STREQ(body, "abcdefghijklmnop");
  Slot slot;
  // A class that is neither gives an empty string together with the error, not a null pointer.
  EXPECT_STREQ(genelf_read_master_linefix(t.elf.file(), 0, 16), "");
  EXPECT_EQ(slot.value(), -1);
}

// Class, offset and extent faults: null with the error, nothing leaked.
TEST(Widening, BadClassOffsetOrExtentGiveNull) {
  Out o;
  // Six words make a table of 24 bytes, the extent against which the counts below are judged.
  for (int i = 0; i < 6; ++i) o.u32(1);
  RawTable t(o);
  std::FILE* f = t.elf.file();
  {
    Slot slot;
    EXPECT_EQ(genelf_readrel(f, nullptr, 1, 0, 16), nullptr);
    EXPECT_EQ(slot.value(), -1);
  }
  {
    Slot slot;  // the dynamic reader refuses another class silently
    EXPECT_EQ(genelf_readdyn(f, nullptr, 1, 0, 16), nullptr);
    EXPECT_EQ(slot.value(), 0);
  }
  {
    Slot slot;
    // An offset of 2^32 cannot be expressed in an ELF32 file, whose offsets have 32 bits.
    EXPECT_EQ(genelf_readrela(f, nullptr, 1, int64_t{1} << 32, 32), nullptr);
    EXPECT_EQ(slot.value(), -1);
  }
  {
    Slot slot;
    // Here the count is what exceeds 32 bits, while class and offset are valid.
    EXPECT_EQ(genelf_readdyn(f, nullptr, uint64_t{1} << 32, 0, 32), nullptr);
    EXPECT_EQ(slot.value(), -1);
  }
  {
    Slot slot;  // four entries of 8 bytes do not fit 24 bytes
    EXPECT_EQ(genelf_readrel(f, nullptr, 4, 0, 32), nullptr);
    EXPECT_EQ(slot.value(), -1);
  }
  {
    Slot slot;  // a count no file holds is refused before allocating
    // The byte size overflows too: 24 * 2^60 is one and a half times 2^64, so a plain 64-bit
    // product would wrap to 2^63.
    EXPECT_EQ(genelf_readrela(f, nullptr, uint64_t{1} << 60, 0, 64), nullptr);
    EXPECT_EQ(slot.value(), -1);
  }
}

// --- archives ---

std::string member(const std::string& name, const std::string& data, bool wide = false) {
  // Room for the longer of the two headers and its terminating NUL: the wide fields take 16 + 20 +
  // 6 + 6 + 8 + 20 characters and the closing pair 2, which makes 78. The ordinary header is 60. A
  // name over 16 characters would shift the fields after it.
  char h[79];
  if (wide)
    std::snprintf(h, sizeof h, "%-16s%-20s%-6s%-6s%-8s%-20zu`\n", name.c_str(), "0", "0", "0",
                  "644", data.size());
  else
    std::snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0",
                  "644", data.size());
  std::string m = std::string(h) + data;
  // Members start on even offsets. The padding byte is not counted in the size field, so "abc" is
  // stored as 4 bytes under a size of 3.
  if (data.size() % 2) m += "\n";
  return m;
}

// A bare 60-byte header whose size field is free text, so that it can disagree with what follows.
// No data or padding is added.
std::string member_with_size(const std::string& name, const std::string& size_field) {
  char h[61];
  std::snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10s`\n", name.c_str(), "0", "0", "0", "644",
                size_field.c_str());
  return h;
}

TEST(ElfArchive, FirstOrdinaryMemberDecides) {
  const std::string elf = testsupport::read_file(kFixtures + "i386.o");
  // "bad_terminator" overwrites offset 58, the first of the two closing characters.
  // "negative_size" holds -60, exactly one header: a scan that believed it would go from offset 68
  // back to 8 and meet the same header for ever.
  struct Case {
    const char* name;
    std::string bytes;
    bool want;
  } cases[] = {
      // The odd-sized "/" member is followed by one padding byte.
      {"odd_symbol_table_then_elf", "!<arch>\n" + member("/", "abc") + member("a.o/", elf), true},
      {"long_names_then_elf",
       "!<arch>\n" + member("/", "ab") + member("//", "long_name.o/\n") + member("/0", elf), true},
      {"text_member", "!<arch>\n" + member("/", "x") + member("a.txt/", "hello"), false},
      {"wide_headers", "!<arch64>\n" + member("/", "abcde", true) + member("b.o/", elf, true),
       true},
      {"only_special_members", "!<arch>\n" + member("/", "abc"), false},
      {"bad_terminator", "!<arch>\n" + member("a.o/", elf).replace(58, 1, "x"), false},
      {"not_an_archive", elf, false},
      {"empty", "", false},
      // A size that would send the scan backwards or past the end ends it.
      {"negative_size", "!<arch>\n" + member_with_size("/", "-60") + member("a.o/", elf), false},
      {"size_past_end", "!<arch>\n" + member_with_size("/", "999999") + member("a.o/", elf), false},
  };
  for (const Case& c : cases) {
    TempElf f(Bytes(c.bytes.begin(), c.bytes.end()), "lib.a");
    std::fseek(f.file(), 0, SEEK_SET);
    EXPECT_EQ(genelf_is_elf_archive(f.file(), f.path().c_str()), c.want) << c.name;
    EXPECT_EQ(std::ftell(f.file()), 0) << c.name;  // the stream is put back
    // Without a stream the answer has to come from the path, and it must be the same one.
    EXPECT_EQ(genelf_is_elf_archive(nullptr, f.path().c_str()), c.want) << c.name;
  }
}

// --- symbol names ---

// An object whose symbols exercise each rule of the name collection.
Bytes names_image(int bits, bool big) {
  Image im;
  im.bits = bits;
  im.big = big;
  // strings() stores the offset of the i-th name in off[i], so the indexes in the symbol list
  // below follow the order of the names above.
  std::vector<uint32_t> off;
  Bytes strtab = elf_builder::strings(
      {"counter", "..bofx", "undef_fn", "__TID_x", ".__T_y", "___caller.a", "..lxtda1", "in_once",
       "sec", "..linx", "..qx.fz", "__callee.b", "plain_fn"},
      &off);
  // Section numbers in the built file. The null section is 0, so they follow the order in
  // im.sections, counted from 1; reordering that list means changing these and symtab.link.
  const uint16_t kText = 1, kData = 2, kOnce = 3;
  // The second field is st_info, binding in the upper four bits and type in the lower: 0x11 is a
  // global object, 0x12 a global function, 0x01 a local object and 0x03 a local section symbol.
  std::vector<Symbol> syms = {
      Symbol{},
      {off[0], 0x11, 0, kData, 0x10, 4},   // object: counts
      {off[1], 0x01, 0, kData, 0x14, 4},   // "..bof": skipped
      {off[2], 0x12, 0, 0, 0, 0},          // undefined function: skipped
      {off[3], 0x11, 0, kData, 0x18, 4},   // tagged
      {off[4], 0x11, 0, kData, 0x1c, 4},   // tagged after '.'
      {off[5], 0x12, 0, kText, 0x0, 4},    // call edge, third underscore
      {off[6], 0x01, 0, kData, 0x20, 4},   // lxtda
      {off[7], 0x12, 0, kOnce, 0x0, 4},    // in a linkonce section
      {off[8], 0x03, 0, kText, 0, 0},      // section symbol: skipped
      {off[9], 0x01, 0, kData, 0x24, 4},   // "..lin": skipped
      {off[10], 0x01, 0, kData, 0x28, 4},  // "..qx.f": skipped
      {off[11], 0x12, 0, kText, 0x4, 4},   // call edge
      {off[12], 0x12, 0, kText, 0x8, 4},   // plain function
  };
  Section text{".text", 1, 6, 0, Bytes(16, 0)};
  Section data{".data", 1, 3, 0, Bytes(48, 0)};
  Section once{".qxr.linkonce.f", 1, 6, 0, Bytes(4, 0)};
  Section symtab{".symtab", 2, 0, 0, elf_builder::symbols(im, syms)};
  // The string table is the fifth section, after .text, .data, the linkonce section and .symtab.
  symtab.link = 5;
  symtab.entsize = bits == 64 ? 24 : 16;
  Section str{".strtab", 3, 0, 0, strtab};
  im.sections = {text, data, once, symtab, str};
  return elf_builder::build(im);
}

// Eight of the thirteen named symbols survive the filter, in table order. The flag bits are 1 for
// a tagged name, 2 for a linkonce section, 4 for a call edge and 8 for lxtda; a bit is reported
// only when the caller's mask asks for it, as the three masks show.
TEST(SymbolNames, FiltersAndFlagBits) {
  const std::vector<std::string> names = {"counter",  "__TID_x", ".__T_y",     "___caller.a",
                                          "..lxtda1", "in_once", "__callee.b", "plain_fn"};
  const std::vector<uint8_t> all_flags = {0, 1, 1, 4, 8, 2, 4, 0};
  for (int bits : {32, 64}) {
    TempElf f(names_image(bits, bits == 32));
    for (uint32_t flags : {0u, 15u, 4u}) {
      // The reader takes the stream as it stands, so each pass has to go back to the start of the
      // image.
      std::fseek(f.file(), 0, SEEK_SET);
      uint64_t* offsets = nullptr;
      char* buffer = nullptr;
      uint64_t size = 0;
      uint8_t* fl = nullptr;
      uint64_t n = elf_read_symbol_names(f.file(), &offsets, &buffer, &size, flags, &fl);
      ASSERT_EQ(n, names.size()) << bits;
      uint64_t expect_size = 0;
      // The names lie back to back, each with its NUL: "counter" at 0, "__TID_x" at 8, ".__T_y" at
      // 16, and 72 bytes in the end.
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(offsets[i], expect_size) << names[i];
        EXPECT_STREQ(buffer + offsets[i], names[i].c_str());
        EXPECT_EQ(fl[i], all_flags[i] & flags) << names[i] << " flags " << flags;
        expect_size += names[i].size() + 1;
      }
      EXPECT_EQ(size, expect_size);
      gen_free_hook(offsets);
      gen_free_hook(buffer);
      gen_free_hook(fl);
    }
    // Without the names outputs only the number comes back.
    std::fseek(f.file(), 0, SEEK_SET);
    // A non-null address that is never followed, there to show that the call resets the output to
    // null.
    uint64_t* offsets = reinterpret_cast<uint64_t*>(&f);
    EXPECT_EQ(elf_read_symbol_names(f.file(), &offsets, nullptr, nullptr, 15, nullptr),
              names.size());
    EXPECT_EQ(offsets, nullptr);
  }
}

// The near misses mark the limits: a tag takes one extra '.' or '_' before its two underscores but
// not two dots, a call edge has two or three underscores but not one or four, and lxtda needs both
// dots.
TEST(SymbolNames, NameClasses) {
  struct Case {
    const char* name;
    bool tagged, call_edge, lxtda;
  } cases[] = {
      {"__TID_a", true, false, false},       {"___T_b", true, false, false},
      {".__LSG_c", true, false, false},      {"__SDG_", true, false, false},
      {"..__TID_a", false, false, false},    {"_TID_a", false, false, false},
      {"__caller.x", false, true, false},    {"___callee.y", false, true, false},
      {"____caller.x", false, false, false}, {"_caller.x", false, false, false},
      {"..lxtda", false, false, true},       {".lxtda", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(genelf_is_tagged_name(c.name), c.tagged) << c.name;
    EXPECT_EQ(genelf_is_call_edge_name(c.name), c.call_edge) << c.name;
    EXPECT_EQ(genelf_is_lxtda_name(c.name), c.lxtda) << c.name;
  }
  EXPECT_TRUE(genelf_is_linkonce_section(".qxr.linkonce.text"));
  // The prefix includes the dot after "linkonce"; without it the name does not match.
  EXPECT_FALSE(genelf_is_linkonce_section(".qxr.linkonce"));
}

TEST(SymbolNames, FilesWithoutSymbolsGiveNone) {
  Image im;
  im.sections = {Section{".text", 1, 6, 0, Bytes(8, 0)}};
  TempElf f(elf_builder::build(im));
  uint64_t* offsets = nullptr;
  char* names = nullptr;
  // Starts non-zero so that the 0 expected below must have been written by the call.
  uint64_t size = 7;
  EXPECT_EQ(elf_read_symbol_names(f.file(), &offsets, &names, &size, 0, nullptr), 0u);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(size, 0u);
}

// --- whole tables ---

TEST_P(RelocFixture, WholeSymbolTableEqualsReadelf) {
  Fixture fx(GetParam());
  // .symtab, or .dynsym for the stripped file.
  const readelf_text::SymbolTable* want = nullptr;
  for (const auto& t : fx.dump.symtabs)
    if (t.section == ".symtab") want = &t;
  for (const auto& t : fx.dump.symtabs)
    if (want == nullptr && t.section == ".dynsym") want = &t;
  ASSERT_NE(want, nullptr);
  // The Fixture constructor has already read the header and moved the stream, while this reader
  // expects to start at the image.
  std::fseek(fx.file, 0, SEEK_SET);
  Elf64_Sym* syms = nullptr;
  char* strings = nullptr;
  uint64_t n = genelf_read_symbol_and_string_table(fx.file, &syms, &strings);
  ASSERT_EQ(n, want->symbols.size());
  for (uint64_t i = 0; i < n; ++i) {
    EXPECT_EQ(syms[i].st_value, want->symbols[i].value) << i;
    EXPECT_EQ(syms[i].st_size, want->symbols[i].size) << i;
    std::string name = strings + syms[i].st_name;
    // readelf shows a section symbol by its section's name.
    if ((syms[i].st_info & 0xf) != 3) {
      EXPECT_EQ(name, want->symbols[i].name) << i;
    }
  }
  gen_free_hook(syms);
  gen_free_hook(strings);
  // ELF32 files are read again through the one-class readers, which have to agree with the same
  // dump.
  if (fx.bits == 32) {
    std::fseek(fx.file, 0, SEEK_SET);
    Elf32_Sym* s32 = nullptr;
    ASSERT_EQ(elf_read_symbol_and_string_table(fx.file, &s32, &strings), want->symbols.size());
    for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(s32[i].st_value, want->symbols[i].value) << i;
    gen_free_hook(s32);
    gen_free_hook(strings);
    std::fseek(fx.file, 0, SEEK_SET);
    Elf32_Shdr* sh = nullptr;
    char* names = nullptr;
    ASSERT_EQ(elf_read_section_table(fx.file, &sh, &names), fx.dump.sections.size());
    for (const auto& s : fx.dump.sections) {
      EXPECT_EQ(sh[s.index].sh_addr, s.addr) << s.name;
      EXPECT_EQ(sh[s.index].sh_offset, s.offset) << s.name;
      EXPECT_EQ(sh[s.index].sh_size, s.size) << s.name;
      EXPECT_STREQ(names + sh[s.index].sh_name, s.name.c_str());
    }
    gen_free_hook(sh);
    gen_free_hook(names);
  }
}

// The symbol's value is 2^33, which a 32-bit st_value cannot hold.
TEST(WholeTables, Elf64ValuesDoNotNarrowSilently) {
  Image im;
  std::vector<uint32_t> off;
  Bytes str = elf_builder::strings({"far"}, &off);
  Section symtab{".symtab", 2, 0, 0,
                 elf_builder::symbols(im, {Symbol{}, {off[0], 0x11, 0, 1, uint64_t{1} << 33, 4}})};
  symtab.link = 2;
  symtab.entsize = 24;
  im.sections = {symtab, Section{".strtab", 3, 0, 0, str}};
  TempElf f(elf_builder::build(im));
  Slot slot;
  Elf32_Sym* s32 = nullptr;
  char* strings = nullptr;
  // Both symbols are still counted and the tables returned, so the count alone does not reveal the
  // lost value; a caller has to look at the error slot too.
  EXPECT_EQ(elf_read_symbol_and_string_table(f.file(), &s32, &strings), 2u);
  EXPECT_EQ(slot.value(), -1);  // "ELF file overflow"
  gen_free_hook(s32);
  gen_free_hook(strings);
}

// --- section contents ---

TEST(SectionContents, ReadByNameMissingAndTruncated) {
  // .text of the x86_64 executable against objcopy's copy of it.
  auto dump = readelf_text::parse(testsupport::read_file(kFixtures + "x86_64.exe.readelf"));
  // The section's number is part of the name of the file that holds its expected bytes.
  uint32_t text = 0;
  for (const auto& s : dump.sections)
    if (s.name == ".text") text = s.index;
  std::string want =
      testsupport::read_file(kFixtures + "x86_64.exe.sec" + std::to_string(text) + ".bin");
  std::FILE* f = std::fopen((kFixtures + "x86_64.exe").c_str(), "rb");
  uint64_t size = 0;
  void* buffer = nullptr;
  ASSERT_EQ(genelf_read_section_contents(f, ".text", 0, &size, &buffer), 0);
  EXPECT_EQ(std::string(static_cast<char*>(buffer), size), want);
  gen_free_hook(buffer);
  // Both outputs get stale values first, so the checks prove that a missing section clears them.
  // Its result is -2, apart from the -1 used for a failed read.
  size = 5;
  buffer = &size;
  EXPECT_EQ(genelf_read_section_contents(f, ".no_such", 0, &size, &buffer), -2);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer, nullptr);
  std::fclose(f);

  // A section whose extent runs past the end of the file.
  Image im;
  Section big{".big", 1, 2, 0, Bytes(16, 1)};
  // The declared size is 2^40 while 16 bytes of data exist.
  big.size = uint64_t{1} << 40;
  im.sections = {big};
  TempElf t(elf_builder::build(im));
  EXPECT_EQ(genelf_read_section_contents(t.file(), ".big", 0, &size, &buffer), -1);
  EXPECT_EQ(buffer, nullptr);

  // Not an ELF file at the start offset.
  Bytes junk(100, 'x');
  // At 100 bytes the file is longer than an ELF64 header, so the refusal is due to the content and
  // not to a short read.
  TempElf j(junk);
  Slot slot;
  EXPECT_EQ(genelf_read_section_contents(j.file(), ".text", 0, &size, &buffer), -1);
}

TEST(SectionContents, FindSectionInFileAndByIndex) {
  Elf64_Shdr* sh = genelf_find_section_in_file((kFixtures + "i386.o").c_str(), ".text");
  ASSERT_NE(sh, nullptr);
  auto dump = readelf_text::parse(testsupport::read_file(kFixtures + "i386.o.readelf"));
  for (const auto& s : dump.sections)
    if (s.name == ".text") {
      EXPECT_EQ(sh->sh_offset, s.offset);
    }
  gen_free_hook(sh);
  // A file that cannot be opened gives the same null as a section that is not there.
  EXPECT_EQ(genelf_find_section_in_file((kFixtures + "missing.o").c_str(), ".text"), nullptr);

  std::FILE* f = std::fopen((kFixtures + "i386.o").c_str(), "rb");
  Elf64_Shdr* all = nullptr;
  char* names = nullptr;
  uint32_t n = genelf_read_section_table(f, &all, &names);
  ASSERT_EQ(n, dump.sections.size());
  // The name comes back in a block of its own, separate from the names table, and is freed
  // separately.
  char* name = genelf_section_name(f, dump.header.shstrndx, all, dump.sections[1].index);
  EXPECT_STREQ(name, dump.sections[1].name.c_str());
  gen_free_hook(name);
  gen_free_hook(all);
  gen_free_hook(names);
  std::fclose(f);
}

}  // namespace
