// Reading .dbg files encoded by hand from the format's file-order lists: the
// header of each version form, the reading sequence's refusals, load
// configurations, stamps and reference counts, and each record form with
// its version-dependent defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/container/st_xof.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg_support.h"

namespace sttest {
namespace {

// Hands the reader files written field by field and checks what it makes of them. A test fills a
// HandDbg with header values, table bodies and attributes, read() writes it to path_ and loads it,
// and the test compares the resulting STDbg or the logged messages. A body writes its fields in
// the order the given version stores them, so a missing or extra field shifts what follows. Some
// tests open path_ again after read() to load more tables into the same object. A successful read
// gives the test one reference, which it returns with STDbg_DetachFrom.
class DbgRead : public DbgFixture {};

// A version-11-on symbol: st, stm, then `rest`.
HandDbg::Body sym(uint8_t st, uint8_t stm, std::function<void(GFile*)> rest) {
  // Captured by value, since the returned body runs after this call has ended and a reference to
  // rest would dangle by then.
  return [=](GFile* gf) {
    gf_write_u8(gf, st);
    gf_write_u8(gf, stm);
    rest(gf);
  };
}

// --- header and reading sequence ---

TEST_F(DbgRead, VersionsOutsideTheSupportedRangeAreRefusedAndTheDevelopmentOneWarns) {
  // The message for version 43 contains the program's name. When there is none, the reader prints
  // "this utility", so the expectation is built the same way.
  const char* program = gen_get_program_name();
  const std::string name = program != nullptr ? program : "this utility";
  struct Case {
    uint32_t version;
    bool accepted;
    std::string messages;  // with P for the path
  };
  const Case cases[] = {
      // The file reader opens quietly: no "failed to read" after these.
      {4, false, "<libst>: \"P\" has version 4, which is no longer supported|"},
      {43, false, "<libst>: \"P\" has version 43, " + name + " only supports up to version 41|"},
      {42, true, "<libst>: \"P\" has version 42, which is the development version|"},
      {5, true, ""},
  };
  for (const Case& c : cases) {
    HandDbg h(c.version, 1);
    testsupport::MessageLog log;
    STDbg* d = read(h);
    EXPECT_EQ(d != nullptr, c.accepted) << c.version;
    std::string expected = c.messages;
    // The loop ends because the replacement puts the full path between the quotes, so no quoted P
    // is left to find.
    for (size_t at; (at = expected.find("\"P\"")) != std::string::npos;)
      expected.replace(at, 3, "\"" + path_ + "\"");
    EXPECT_EQ(log.texts(), expected) << c.version;
    STDbg_DetachFrom(d);
  }
}

// Much of what differs between the rows comes from the version alone: the ABI style first shows in
// the 23 row, the host type and headerBits36 in the 27 row, and the rows before them give 0.
TEST_F(DbgRead, HeaderFieldsFollowTheVersion) {
  struct Case {
    uint32_t version;
    uint8_t fIsDlOFile;
    uint32_t producerProperties;  // as stored
    uint32_t expectProperties;
    uint8_t expectProducer, expectSpecial, expectLanguage, expectHasAddresses;
    uint8_t expectAbi, expectHost, expectBits36;
  };
  // Version 11 stores no producer fields and no language: it comes from
  // the first file record (language 7 below). Version 14 without the
  // addresses byte takes fIsDlOFile. A stored 0x81 before 21 stands for
  // 0x181.
  const Case cases[] = {
      {11, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0},          {14, 1, 0x12, 0x12, 2, '%', 1, 1, 0, 0, 0},
      {20, 0, 0x81, 0x181, 2, '%', 1, 1, 0, 0, 0},    {23, 0, 0x81, 0x81, 2, '%', 1, 1, 1, 0, 0},
      {27, 0, 0xFFFF, 0xFFFF, 2, '%', 1, 1, 1, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    HandDbg h(c.version, 1);
    h.header.fIsDlOFile = c.fIsDlOFile;
    // Both are set in the rows without fIsDlOFile too, where the reader must report 0 instead of
    // 100 and 50.
    h.header.dnmStringBase = 100;
    h.header.numDnmStrings = 50;
    h.header.producerProperties = c.producerProperties;
    h.table(STDBG_FILES, 1, [&](GFile* gf) {
      gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
      gf_write_ref(gf, 4);  // iLineMax
      gf_write_sleb32(gf, -1);
      // This field exists only when fIsDlOFile is set. Writing it otherwise would push the later
      // fields out of place; where it is absent the reader gives -1.
      if (c.fIsDlOFile) gf_write_ref(gf, 3);
      gf_write_ref_pair(gf, -1, -1);
      gf_write_uleb32(gf, 0);
      // 7 differs from the 1 expected in the later rows, so the version-11 row shows that its
      // language came from this record.
      gf_write_u8(gf, 7);
      gf_write_u8(gf, 9);
    });
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->producerProperties, c.expectProperties);
    EXPECT_EQ(d->producerType, c.expectProducer);
    EXPECT_EQ(d->specialCh, c.expectSpecial);
    EXPECT_EQ(d->language, c.expectLanguage);
    EXPECT_EQ(d->fHasAddresses, c.expectHasAddresses);
    EXPECT_EQ(d->lcAbiStyle, c.expectAbi);
    EXPECT_EQ(d->compilationHostType, c.expectHost);
    EXPECT_EQ(d->headerBits36, c.expectBits36);
    EXPECT_EQ(d->dnmStringBase, c.fIsDlOFile ? 100 : 0);
    EXPECT_EQ(d->numDnmStrings, c.fIsDlOFile ? 50 : 0);
    EXPECT_EQ(d->files[0].iSourceFile, c.fIsDlOFile ? 3 : -1);
    EXPECT_EQ(d->files[0].secondByte, 9);
    EXPECT_EQ(std::string(d->magic), "M");
    EXPECT_EQ(d->refCount, 1);
    STDbg_DetachFrom(d);
  }
}

// The directory has four entries more than the 21 tables. numTables keeps the stored 25, and the
// Attributes strings still resolve, so the extra entries do not disturb how a table is found.
TEST_F(DbgRead, DirectoryOf25EntriesKeepsThe21Tables) {
  HandDbg h(36, 1);
  h.header.numTables = 25;
  h.table(STDBG_ATTRIBUTES, 1, [](GFile* gf) {
    gf_write_index(gf, kGamma);
    gf_write_index(gf, kDelta);
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->numTables, 25);
  ASSERT_EQ(d->attributeCount, 1);
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, d->attributes[0].name)), "gamma");
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, d->attributes[0].value)), "delta");
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, LoadConfigurationsChooseTheTablesRead) {
  // Two tables tell the configurations apart: with 4, Attributes is loaded and the cross
  // references are not; with 20, the cross references are there too.
  auto make = [](HandDbg& h) {
    h.table(STDBG_ATTRIBUTES, 1, [](GFile* gf) {
      gf_write_index(gf, kAlpha);
      gf_write_index(gf, kBeta);
    });
    h.table(STDBG_CROSS_REFERENCES, 1, [](GFile* gf) {
      // The four references are iSym, iFile, iLine and iCol, so the 3 checked below is the line;
      // the byte after them is refType.
      for (int32_t v : {-1, -1, 3, 4}) gf_write_ref(gf, v);
      gf_write_u8(gf, 1);
    });
  };
  {
    HandDbg h(36, 1);
    make(h);
    STDbg* d = read(h, 2);
    ASSERT_NE(d, nullptr);  // nothing read, still sound
    EXPECT_EQ(d->strings, nullptr);
    EXPECT_EQ(d->attributeCount, 0);
    // What is loaded and what the file holds are kept apart: attributeCount is 0, while the
    // directory still shows the one stored record.
    EXPECT_EQ(d->directory[STDBG_ATTRIBUTES].max, 1);
    STDbg_DetachFrom(d);
  }
  {
    HandDbg h(36, 1);
    make(h);
    STDbg* d = read(h, 4);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(STDbg_IsTableAvailable(d, STDBG_CROSS_REFERENCES));
    EXPECT_EQ(d->attributeCount, 1);
    STDbg_DetachFrom(d);
  }
  {
    HandDbg h(36, 1);
    make(h);
    testsupport::MessageLog log;
    // An unknown configuration is not refused. The reader logs it and goes on to load even the
    // tables that configuration 4 leaves out.
    STDbg* d = read(h, 20);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(log.texts(), "<libst>: Unknown load configuration|");
    EXPECT_TRUE(STDbg_IsTableAvailable(d, STDBG_CROSS_REFERENCES));
    EXPECT_TRUE(STDbg_IsTableAvailable(d, STDBG_TYPEDEFS));  // empty, but read
    EXPECT_EQ(d->crossReferences[0].iLine, 3);
    STDbg_DetachFrom(d);
  }
}

TEST_F(DbgRead, AWiderReadIntoALoadedDbgKeepsWhatItHas) {
  HandDbg h(36, 1);
  h.table(STDBG_ATTRIBUTES, 1, [](GFile* gf) {
    gf_write_index(gf, kAlpha);
    gf_write_index(gf, kBeta);
  });
  h.table(STDBG_CROSS_REFERENCES, 1, [](GFile* gf) {
    for (int32_t v : {-1, -1, 3, 4}) gf_write_ref(gf, v);
    gf_write_u8(gf, 1);
  });
  STDbg* d = read(h, 3);
  ASSERT_NE(d, nullptr);
  // Kept to show that the second read leaves a loaded table where it is instead of allocating it
  // again.
  STAttribute* attributes = d->attributes;
  EXPECT_EQ(d->crossReferenceCount, 0);
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Given an existing object, STDbg_Open takes on the new configuration, 0 here, and returns the
  // same pointer; STDbg_Read then loads what is still missing. The stream belongs to the test and
  // has to stay open until STDbg_Read is done.
  STDbg* again = STDbg_Open(d, f, path_.c_str(), 0, false, true);
  ASSERT_EQ(again, d);
  ASSERT_EQ(STDbg_Read(d), d);
  std::fclose(f);
  EXPECT_EQ(d->attributes, attributes);  // not read again
  EXPECT_EQ(d->crossReferenceCount, 1);
  STDbg_DetachFrom(d);
}

// Whatever the keep flags say, a loaded table is not read again from where
// the stream happens to be.
TEST_F(DbgRead, AWiderReadSkipsLoadedTablesWithTheKeepFlagsOff) {
  // Both flags have to be off before the second read, which is the one that could load a table
  // twice.
  FlagSetting keep(STFLAG_keepLoadedTable, 0);
  FlagSetting lazy(STFLAG_lazyLoadXrefTableOnBrowseRef, 0);
  HandDbg h(36, 1);
  h.table(STDBG_SYMS, 1,
          sym(4, 0,
              [](GFile* gf) {
                gf_write_u8(gf, 4);
                gf_write_u32(gf, 77);
                gf_write_index_triple(gf, kAlpha, 0, 0);
                gf_write_ref_pair(gf, -1, -1);
                const uint32_t none = ~0u;
                // The copy-forward words follow the symbols inside the same block, and ~0u is a
                // link of -1. The count given with the table has to match the number of words
                // written.
                gf_write_u32_array(gf, &none, 1);
              }),
          {{STDBG_SYM_COPY_FORWARD, 1}});
  h.table(STDBG_ATTRIBUTES, 1, [](GFile* gf) {
    gf_write_index(gf, kAlpha);
    gf_write_index(gf, kBeta);
  });
  STDbg* d = read(h, 10);  // 0, 3, 13, 14
  ASSERT_NE(d, nullptr);
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(STDbg_Open(d, f, path_.c_str(), 0, false, true), d);
  ASSERT_EQ(STDbg_Read(d), d);
  std::fclose(f);
  // Reading the symbol again from some other place in the stream would change the 77, and kBeta
  // shows that the attribute came from the right bytes.
  EXPECT_EQ(d->syms[0].value, 77u);
  EXPECT_EQ(d->attributes[0].value, static_cast<ISS>(kBeta));
  STDbg_DetachFrom(d);
}

// Symbols first, aux entries later: the index map is still found behind
// the Syms block the second read skips.
TEST_F(DbgRead, AWiderReadFindsTheIndexMapBehindTheSkippedSymsBlock) {
  HandDbg h(36, 1);
  h.table(STDBG_SYMS, 1,
          sym(4, 0,
              [](GFile* gf) {
                gf_write_u8(gf, 4);
                gf_write_u32(gf, 77);
                gf_write_index_triple(gf, kAlpha, 0, 0);
                // iAux is 0, so this symbol does refer to an aux entry, although the first read
                // loads no aux words.
                gf_write_ref_pair(gf, 0, -1);
                const uint32_t none = ~0u;
                gf_write_u32_array(gf, &none, 1);
              }),
          {{STDBG_SYM_COPY_FORWARD, 1}});
  // Bit 0 of this attribute tells the reader that an index map is stored. The map follows the Syms
  // block directly, which is why after() places it.
  h.attr(STDBG_IAUX_INDIRECTS, 1);
  h.after(STDBG_SYMS, STDBG_IAUX_INDIRECTS, 1, [](GFile* gf) {
    const uint32_t map[1] = {0};
    gf_write_u32_array(gf, map, 1);
  });
  // Type 2 is a Range, whose word is kept as stored, so the 99 comes through unchanged.
  h.table(STDBG_AUX_TYPES, 1, [](GFile* gf) { gf_write_u8(gf, 2); });
  h.table(STDBG_AUXS, 1, [](GFile* gf) { gf_write_u32(gf, 99); });
  STDbg* d = read(h, 8);  // 0, 1, 3, 12, 13, 14
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->auxs, nullptr);
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Configuration 9 brings in the aux entries. Syms is already loaded, so the reader has to step
  // over that block to arrive at the map behind it.
  ASSERT_EQ(STDbg_Open(d, f, path_.c_str(), 9, false, true), d);
  ASSERT_EQ(STDbg_Read(d), d);
  std::fclose(f);
  ASSERT_EQ(d->iAuxIndirectCount, 1);
  EXPECT_EQ(d->iAuxIndirects[0], 0);
  EXPECT_EQ(d->auxs[0], 99u);
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, ReferenceCountFreesAtZeroAndWarnsOnUnderflow) {
  HandDbg h(36, 1);
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(STDbg_AttachTo(d), d);
  EXPECT_EQ(d->refCount, 2);
  // STDbg_DetachFrom returns null whether or not it frees, so the result says nothing about the
  // object's life. Reading refCount afterwards is allowed here only because a second reference is
  // still held.
  EXPECT_EQ(STDbg_DetachFrom(d), nullptr);
  EXPECT_EQ(d->refCount, 1);
  EXPECT_EQ(STDbg_DetachFrom(d), nullptr);  // freed here; the sanitizer sees any later use

  STDbg* e = read(h);
  ASSERT_NE(e, nullptr);
  // A count of 0 before the call stands for one detach too many.
  e->refCount = 0;
  testsupport::MessageLog log;
  STDbg_DetachFrom(e);
  EXPECT_EQ(log.texts(), "<libst>: [STDbg_DetachFrom]: refCount underflow|");
}

TEST_F(DbgRead, StampMatchAgainstTheDloFile) {
  // The encoded stamp has to be freed by the caller, so it is copied into a std::string first.
  // Only the time varies: 7 and 9 give an older and a newer stamp of the same object.
  auto stamp = [](int32_t time) {
    char* s = ST_EncodeXof(true, "dir/f.o", "lib", time, 0, '.');
    std::string out = s;
    gen_free_hook(s);
    return out;
  };
  const std::string older = stamp(7), newer = stamp(9);
  struct Case {
    const char* name;
    std::string dbgStamp, dloStamp;
    bool acceptNewer;
    bool accepted;
    bool magicNewer;
  };
  // A .dbg newer than the object file (9 against 7) passes only with acceptNewer, and fMagicNewer
  // then records it. An older one (7 against 9) is refused even with acceptNewer set.
  const Case cases[] = {
      {"same", older, older, false, true, false},
      {"newer_accepted", newer, older, true, true, true},
      {"newer_refused", newer, older, false, false, false},
      {"older_refused", older, newer, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandDbg h(36, 1);
    h.header.magic = c.dbgStamp.c_str();
    std::string p = file(std::string(c.name) + ".dbg");
    h.write(p);
    testsupport::MessageLog log;
    STDbg* d = STDbg_ReadForDloFile(nullptr, nullptr, p.c_str(), 0, c.dloStamp.c_str(), true,
                                    c.acceptNewer, false);
    EXPECT_EQ(d != nullptr, c.accepted);
    if (d != nullptr) {
      EXPECT_EQ(d->fMagicNewer, c.magicNewer);
    }
    STDbg_DetachFrom(d);
    // Takes the report a refusal leaves, so that the one examined below belongs to loud.dbg and
    // not to an earlier case.
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  }
  // Not quiet: the mismatch names both stamps and the comparison's 5, and
  // the corruption report follows.
  HandDbg h(36, 1);
  h.header.magic = newer.c_str();
  std::string p = file("loud.dbg");
  h.write(p);
  testsupport::MessageLog log;
  EXPECT_EQ(
      STDbg_ReadForDloFile(nullptr, nullptr, p.c_str(), 0, older.c_str(), false, false, false),
      nullptr);
  EXPECT_NE(log.texts().find("<libst>: magic from dbg (" + newer +
                             ") does not match magic from "
                             "dlo (" +
                             older + "): 5|"),
            std::string::npos)
      << log.texts();
  int32_t code = 0;
  // A stamp mismatch words its report differently from a failed sanity check, adding "(invalid
  // magic)", but gives the same code 12.
  char* message = ST_LastCorruptionMessage(&code, true);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::string(message), "Corruption (invalid magic) in symbol file is detected:\n" + p);
  EXPECT_EQ(code, 12);
  gen_free_hook(message);
}

// Attribute 3 selects a frame form that fails while the tables are being allocated, so the 12
// words of the body never become frames and the read returns null.
TEST_F(DbgRead, FrameForm3CannotAllocateItsFrames) {
  HandDbg h(36, 1);
  h.attr(STDBG_FRAMES, 3);
  h.table(STDBG_FRAMES, 2, [](GFile* gf) {
    for (int32_t i = 0; i < 12; ++i) gf_write_u32(gf, 0);
  });
  testsupport::MessageLog log;
  EXPECT_EQ(read(h), nullptr);
  EXPECT_NE(log.texts().find("<libst>: Error while allocating tables for \"" + path_ + "\""),
            std::string::npos)
      << log.texts();
}

// --- symbols ---

TEST_F(DbgRead, SymbolFormsByKindAndVersion) {
  // Expected values follow the body. useName is not among them because the bodies all give kAlpha
  // as their first name, and the loop checks for that.
  struct Case {
    const char* name;
    uint32_t version;
    HandDbg::Body body;
    uint8_t sc;
    uint64_t value;
    int64_t secondValue;
    ISS linkName;
    int32_t iAux, iAuxLifetime;
    uint8_t parentClass;
  };
  const Case cases[] = {
      // Old layout: names, u32 value, ref pair, four bytes.
      {"v10_layout", 10,
       [](GFile* gf) {
         // Before version 11 the names come first and sc is the first of the four closing bytes;
         // from 11 on, st and stm lead. The u32 is widened without sign, so 0x80001234 stays as it
         // is.
         gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
         gf_write_u32(gf, 0x80001234);
         gf_write_ref_pair(gf, 2, -1);
         for (uint8_t b : {2, 5, 0, 0}) gf_write_u8(gf, b);
       },
       2, 0x80001234, 0, kGamma, 2, -1, 0},
      {"v10_reg_plus_offset", 10,
       [](GFile* gf) {
         gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
         // One word packs two values: the low eight bits go to value and the rest, signed, to
         // secondValue. 773 is 3 * 256 + 5, so value is 5 and secondValue 3.
         gf_write_u32(gf, 773);
         gf_write_ref_pair(gf, -1, -1);
         for (uint8_t b : {19, 5, 0, 0}) gf_write_u8(gf, b);
       },
       19, 5, 3, kGamma, -1, -1, 0},
      // EnumVal: 8 big-endian bytes in 35, sleb64 in 36; sc 11 unstored;
      // iAux only for a Constant.
      {"enumval_v35", 35,
       sym(36, 9,
           [](GFile* gf) {
             gf_write_u64(gf, 0xFFFFFFFF00000002ull);
             gf_write_index_pair(gf, kAlpha, kBeta);
             gf_write_ref(gf, 4);
           }),
       11, 0xFFFFFFFF00000002ull, 0, 0, 4, -1, 0},
      {"enumval_v36", 36,
       sym(9, 9,
           [](GFile* gf) {
             // This record has no aux reference, and iAux comes out as 0, not -1; the version-35
             // case above, with another st, does store one.
             gf_write_sleb64(gf, -3);
             gf_write_index_pair(gf, kAlpha, kBeta);
           }),
       11, static_cast<uint64_t>(-3), 0, 0, 0, -1, 0},
      {"doubleval", 36,
       sym(38, 16,
           [](GFile* gf) {
             // The low half comes first: 0x11 and 0x22 make (0x22 << 32) | 0x11, which is
             // 0x2200000011.
             gf_write_uleb32(gf, 0x11);
             gf_write_uleb32(gf, 0x22);
             gf_write_index_pair(gf, kAlpha, kBeta);
             gf_write_ref(gf, 1);
           }),
       11, 0x2200000011ull, 0, 0, 1, -1, 0},
      {"struct_v35", 35,
       sym(10, 5,
           [](GFile* gf) {
             gf_write_u8(gf, 11);
             // Here the u32 is read as signed, so 0xFFFFFFF0 becomes -16 in 64 bits, unlike the
             // version-10 value above, which also has its top bit set.
             gf_write_u32(gf, 0xFFFFFFF0);
             gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
             gf_write_ref_pair(gf, 3, 2);
           }),
       11, static_cast<uint64_t>(-16), 0, kGamma, 3, 2, 0},
      {"namespace_using_id", 36,
       sym(28, 0,
           [](GFile* gf) {
             // Two names and one reference are all that is stored after st and stm. The reader
             // supplies the rest: sc 11, value 0 and iAuxLifetime -1.
             gf_write_index_pair(gf, kAlpha, 0);
             gf_write_ref(gf, -1);
           }),
       11, 0, 0, 0, -1, -1, 0},
      {"member_v35", 35,
       sym(9, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 8);
             // The value is a signed varint, and just two names and one reference follow, so
             // linkName falls back to 0 and iAuxLifetime to -1.
             gf_write_sleb32(gf, -7);
             gf_write_index_pair(gf, kAlpha, kBeta);
             gf_write_ref(gf, 2);
           }),
       8, static_cast<uint64_t>(-7), 0, 0, 2, -1, 0},
      {"parent_class_v30", 30,
       sym(20, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 11);
             gf_write_sleb32(gf, 16);
             gf_write_index_pair(gf, kAlpha, kBeta);
             gf_write_ref(gf, 1);
             // The low byte of the varint is kept, so 0x103 gives parent class 3.
             gf_write_uleb32(gf, 0x103);
           }),
       11, 16, 0, 0, 1, -1, 3},
      // Before 30 the second ref is the parent-class byte; -1 reads as 1.
      {"parent_class_v29", 29,
       sym(20, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 11);
             gf_write_u32(gf, 16);
             gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
             gf_write_ref_pair(gf, 2, -1);
           }),
       11, 16, 0, kGamma, 2, -1, 1},
      {"reg_plus_offset_v35", 35,
       sym(5, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 19);
             // -505 is -2 * 256 + 7, so value is 7 and secondValue is -2. The split rounds
             // downward, which keeps the low part from going negative.
             gf_write_u32(gf, static_cast<uint32_t>(-505));
             gf_write_index_triple(gf, kAlpha, 0, 0);
             gf_write_ref_pair(gf, -1, -1);
           }),
       19, 7, -2, 0, -1, -1, 0},
      {"reg_plus_offset_v36", 36,
       sym(5, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 19);
             gf_write_sleb64(gf, 773);
             gf_write_index_triple(gf, kAlpha, 0, 0);
             gf_write_ref_pair(gf, -1, -1);
           }),
       19, 5, 3, 0, -1, -1, 0},
      // From 25 a Data symbol stores an address in the container's mode.
      {"data_address_v25", 25,
       sym(2, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 2);
             gf_write_u32(gf, 0x4000);
             gf_write_index_triple(gf, kAlpha, 0, 0);
             gf_write_ref_pair(gf, -1, -1);
           }),
       2, 0x4000, 0, 0, -1, -1, 0},
      {"optimized_away_all_ones", 25,
       sym(2, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 20);
             // Read as an address, an all-ones u32 is widened to all ones in 64 bits. The
             // version-24 case below stores the same word as a plain number, and it stays
             // 0xFFFFFFFF.
             gf_write_u32(gf, 0xFFFFFFFF);
             gf_write_index_triple(gf, kAlpha, 0, 0);
             gf_write_ref_pair(gf, -1, -1);
           }),
       20, ~0ull, 0, 0, -1, -1, 0},
      {"optimized_away_all_ones_v24", 24,
       sym(2, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 20);
             gf_write_u32(gf, 0xFFFFFFFF);
             gf_write_index_triple(gf, kAlpha, 0, 0);
             gf_write_ref_pair(gf, -1, -1);
           }),
       20, 0xFFFFFFFFull, 0, 0, -1, -1, 0},
      {"field_offset_signed_v24", 24,
       sym(34, 0,
           [](GFile* gf) {
             gf_write_u8(gf, 11);
             // This value is read as signed, so 0xFFFFFFFE comes back as -2, although the case
             // before widens its word without sign in the same version.
             gf_write_u32(gf, 0xFFFFFFFE);
             gf_write_index_triple(gf, kAlpha, 0, 0);
             gf_write_ref_pair(gf, -1, -1);
           }),
       11, static_cast<uint64_t>(-2), 0, 0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandDbg h(c.version, 1);
    // The copy-forward count is 0, so the bodies above end with the symbol and write no link words
    // behind it.
    h.table(STDBG_SYMS, 1, c.body, {{STDBG_SYM_COPY_FORWARD, 0}});
    h.max_only(STDBG_AUXS, 0);
    // iAux goes up to 4 in the cases, so five entries cover it. They are of type 2, whose words
    // need no conversion in old or new versions.
    if (c.iAux > 0) {
      // Aux entries for the chain the symbol names.
      h.table(STDBG_AUX_TYPES, 5, [](GFile* gf) {
        for (int32_t i = 0; i < 5; ++i) gf_write_u8(gf, 2);
      });
      h.table(STDBG_AUXS, 5, [](GFile* gf) {
        for (uint32_t i = 0; i < 5; ++i) gf_write_u32(gf, i);
      });
    }
    testsupport::MessageLog log;
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr) << log.texts();
    const STSym& s = d->syms[0];
    EXPECT_EQ(s.sc, c.sc);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.secondValue, c.secondValue);
    EXPECT_EQ(s.useName, static_cast<ISS>(kAlpha));
    EXPECT_EQ(s.linkName, c.linkName);
    EXPECT_EQ(s.iAux, c.iAux);
    EXPECT_EQ(s.iAuxLifetime, c.iAuxLifetime);
    EXPECT_EQ(s.parentClass, c.parentClass);
    // Neither the back pointer nor the symbol's own index is in the file; the reader fills in
    // both.
    EXPECT_EQ(s.dbg, d);
    EXPECT_EQ(s.iSym, 0);
    STDbg_DetachFrom(d);
  }
}

TEST_F(DbgRead, PackIndexesNumberParameterPacksOfCppOnly) {
  // Params without names, then one with a mangled name, then a local and
  // two same-named params.
  struct S {
    uint8_t st;
    int32_t mangled;
  };
  const S syms[] = {{3, 0}, {3, 0}, {3, 0}, {3, kBeta}, {4, 0}, {3, kGamma}, {3, kGamma}};
  // A param counts up from the one before it when both have the same mangled name. The three
  // without a name give 0, 1, 2, kBeta starts again at 0, the local has 0, and the two kGamma
  // params give 0 and 1.
  const int16_t expect[] = {0, 1, 2, 0, 0, 0, 1};
  // Language 3 gets the numbering; with language 1 the same seven symbols all keep 0.
  for (uint8_t language : {3, 1}) {
    HandDbg h(36, 1);
    h.header.language = language;
    h.table(STDBG_SYMS, 7,
            [&](GFile* gf) {
              for (const S& s : syms) {
                gf_write_u8(gf, s.st);
                gf_write_u8(gf, 0);
                gf_write_u8(gf, 4);
                gf_write_u32(gf, 0);
                gf_write_index_triple(gf, 0, s.mangled, 0);
                gf_write_ref_pair(gf, -1, -1);
              }
              // Seven link words for seven symbols, written after the last symbol and not between
              // them.
              const uint32_t none[7] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
              gf_write_u32_array(gf, none, 7);
            },
            {{STDBG_SYM_COPY_FORWARD, 7}});
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr);
    for (int32_t i = 0; i < 7; ++i)
      EXPECT_EQ(d->syms[i].packIndex, language == 3 ? expect[i] : 0) << i;
    EXPECT_EQ(d->symCopyForwards[6], -1);
    STDbg_DetachFrom(d);
  }
}

// --- procs, files and line stabs ---

TEST_F(DbgRead, ProcFlagByteOfVersion25GoesByTheProcsAttribute) {
  // The meaning of bit 4 in the flag byte depends on the table's attribute: 0x10 sets bit 1 of
  // flags[1] (0x02) with attribute 1 and bit 2 (0x04) with attribute 0.
  for (uint8_t attr : {1, 0}) {
    HandDbg h(25, 1);
    h.attr(STDBG_PROCS, attr);
    h.table(STDBG_PROCS, 1, [](GFile* gf) {
      gf_write_index_pair(gf, kAlpha, kBeta);
      gadr b{0x100, 0}, e{0x200, 0};
      gf_write_adr_pair(gf, &b, &e);
      gf_write_sleb32(gf, 1);
      gf_write_uleb32(gf, 2);
      gf_write_ref_pair(gf, -1, -1);
      gf_write_ref_triple(gf, -1, -1, -1);  // v22 on: the line-stab triple
      gf_write_ref_triple(gf, -1, -1, -1);
      gf_write_ref(gf, -1);
      gf_write_ref(gf, -1);
      gf_write_uleb32(gf, 0x1AB);  // proc byte: low byte kept
      gf_write_u8(gf, 0x10);
    });
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr);
    const STProc& p = d->procs[0];
    EXPECT_EQ(p.flags[0], 0);
    EXPECT_EQ(p.flags[1], attr ? 0x02 : 0x04);  // F2.1 or F2.2
    EXPECT_EQ(p.flags[2], 0);
    EXPECT_EQ(p.procByte, 0xAB);
    EXPECT_EQ(p.begin.low, 0x100u);
    EXPECT_EQ(p.postData, 2);
    EXPECT_EQ(p.runWord1, 0xFFFFFFFFu);
    STDbg_DetachFrom(d);
  }
}

TEST_F(DbgRead, ProcFlagWordFromVersion26) {
  HandDbg h(26, 1);
  // Without addresses the record has no begin and end pair, so the body goes from the names
  // straight to preData, and the reader fills begin with all ones.
  h.header.fHasAddresses = 0;
  h.table(STDBG_PROCS, 1, [](GFile* gf) {
    gf_write_index_pair(gf, kAlpha, kBeta);
    gf_write_sleb32(gf, 0);
    gf_write_uleb32(gf, 0);
    gf_write_ref_pair(gf, -1, -1);
    gf_write_ref_triple(gf, -1, -1, -1);
    gf_write_ref_triple(gf, -1, -1, -1);
    gf_write_ref(gf, -1);
    gf_write_ref(gf, -1);
    gf_write_uleb32(gf, 0);
    // Word bits 1, 3, 10, 16: F2.1, F1.7, F2.3, F3.1.
    gf_write_uleb32(gf, (1u << 1) | (1u << 3) | (1u << 10) | (1u << 16));
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  const STProc& p = d->procs[0];
  EXPECT_EQ(p.flags[0], 0x80);
  // Two bits of the word meet in flags[1]: word bit 1 becomes its bit 1 and word bit 10 its bit 3,
  // so 0x02 | 0x08 gives 0x0A. Word bit 3 goes to the top bit of flags[0], word bit 16 to bit 1 of
  // flags[2].
  EXPECT_EQ(p.flags[1], 0x0A);
  EXPECT_EQ(p.flags[2], 0x02);
  EXPECT_EQ(p.begin.low, 0xFFFFFFFFu);  // no addresses: invalid
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, LineStabOrderFieldsAndFlagsByVersion) {
  struct Case {
    const char* name;
    uint32_t version;
    uint8_t hasAddresses;
    uint8_t linesAttr;
    HandDbg::Body stab;  // the record at position 10
    int16_t next, back;
    uint32_t flags;
  };
  const Case cases[] = {
      // The version-16 absolute next index 12 at position 10 is a step of 2;
      // below 17 the five order bits (bits 1, 2, 3, 4, 0) read 1, 0, 0, 0, 1:
      // in order and stab-flag 0 only, so 0x3 and never same-line-as-next.
      {"v16_next_index", 16, 1, 0,
       [](GFile* gf) {
         gf_write_uleb32(gf, 5);
         gf_write_sleb32(gf, 8);
         gf_write_ref(gf, 12);
         gf_write_uleb32(gf, 0);
         // Both parts of the flag word move up five places: stored bit 0 arrives as bit 5, and the
         // 2 stored from bit 12 on arrives from bit 17 on.
         gf_write_uleb32(gf, 0x1 | (2u << 12));
       },
       2, 0, 0x3 | (1u << 5) | (2u << 17)},
      // Version 6: no flag word, bits 0 and 1 only; without addresses
      // (fIsDlOFile 0) and below 13 the order fields are the magic -1.
      {"v6", 6, 1, 0,
       [](GFile* gf) {
         gf_write_uleb32(gf, 5);
         gf_write_sleb32(gf, 8);
       },
       -1, -1, 0x3},
      {"v24_all_bits", 24, 1, 0,
       [](GFile* gf) {
         // In memory lck takes bits 20 to 24, while its fifth bit is stored apart in W26. Putting
         // it in place moves W24, W25 and W27 up by one, to bits 25, 26 and 28.
         gf_write_uleb32(gf, 5);
         gf_write_sleb32(gf, 8);
         gf_write_sleb32(gf, -1);
         gf_write_sleb32(gf, 3);
         // lck 0x15 (low four bits 5, fifth bit W26), merged W24 W25,
         // ignore W27, order bits W15 and W19.
         gf_write_uleb32(gf, (5u << 20) | (1u << 26) | (1u << 24) | (1u << 25) | (1u << 27) |
                                 (1u << 15) | (1u << 19));
       },
       -1, 3, (0x15u << 20) | (1u << 25) | (1u << 26) | (1u << 28) | 0x2 | 0x1},
      {"v23_no_lck", 23, 1, 0,
       [](GFile* gf) {
         gf_write_uleb32(gf, 5);
         gf_write_sleb32(gf, 8);
         gf_write_sleb32(gf, 1);
         gf_write_sleb32(gf, -1);
         // Version 23 has no lck, so the 5 at bit 20 is dropped. W25 still moves to bit 26, and
         // W16 becomes the order flag 0x4.
         gf_write_uleb32(gf, (5u << 20) | (1u << 25) | (1u << 16));
       },
       1, -1, (1u << 26) | 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandDbg h(c.version, 1);
    h.header.fHasAddresses = c.hasAddresses;
    h.attr(STDBG_LINES, c.linesAttr);
    // Thirteen records, so that index 12, named by the stab at position 10 in the version-16 case,
    // lies inside the table.
    h.table(STDBG_LINES, 13, [&](GFile* gf) {
      for (int32_t i = 0; i < 13; ++i) {
        if (i == 10) {
          c.stab(gf);
          continue;
        }
        // Plain stabs around it: next step 0, no flags.
        gf_write_uleb32(gf, 1);
        gf_write_sleb32(gf, 0);
        // A next index equal to the stab's own position gives i - i = 0, the same step that later
        // versions store as 0.
        if (c.version >= 9 && c.version <= 16) gf_write_ref(gf, i);
        if (c.version >= 17) gf_write_sleb32(gf, 0);
        if (c.version >= 19) gf_write_sleb32(gf, -1);
        if (c.version >= 7 && c.version < 19) gf_write_uleb32(gf, 0);
        if (c.version >= 7) gf_write_uleb32(gf, 0);
      }
    });
    testsupport::MessageLog log;
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr) << log.texts();
    const STLineStab& ls = d->lineStabs[10];
    EXPECT_EQ(ls.iLine, 5);
    EXPECT_EQ(ls.dadr, 8u);
    EXPECT_EQ(ls.nextByILine, c.next);
    EXPECT_EQ(ls.stepBack, c.back);
    EXPECT_EQ(ls.flags, c.flags);
    STDbg_DetachFrom(d);
  }
}

TEST_F(DbgRead, LineStabMagicWithoutAddresses) {
  // Without addresses, a single reference replaces the next and back steps, and it is stored only
  // when the table's attribute is set. Otherwise the reader gives -1.
  for (uint8_t attr : {1, 0}) {
    HandDbg h(20, 1);
    h.header.fHasAddresses = 0;
    h.attr(STDBG_LINES, attr);
    h.table(STDBG_LINES, 1, [&](GFile* gf) {
      gf_write_uleb32(gf, 5);
      gf_write_sleb32(gf, 8);
      if (attr) gf_write_ref(gf, 0x30004);
      gf_write_uleb32(gf, 0);
    });
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(STLineStab_Magic(&d->lineStabs[0]), attr ? 0x30004 : -1);
    STDbg_DetachFrom(d);
  }
}

// --- aux tables ---

TEST_F(DbgRead, TypeWordsTurnFromFileOrderIntoMemoryOrder) {
  HandDbg h(36, 1);
  h.table(STDBG_AUX_TYPES, 4, [](GFile* gf) {
    for (uint8_t t : {0, 1, 13, 2}) gf_write_u8(gf, t);
  });
  h.table(STDBG_AUXS, 4, [](GFile* gf) {
    gf_write_u32(gf, 0xA0020000);  // A, C, basic type 1
    gf_write_u32(gf, 0x1000C123);  // q5 1, F, more2, q9 1, q10 2, q11 3
    gf_write_u32(gf, 0x12345678);  // q12 1 ... q19 8
    gf_write_u32(gf, 0x12345678);  // a Range word stays as it is
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  STTypeInfo t = ST_TypeInfoUnpack(d->auxs[0]);
  EXPECT_EQ(t.a, 1u);
  EXPECT_EQ(t.more, 0u);
  EXPECT_EQ(t.c, 1u);
  EXPECT_EQ(t.basicType, 1u);
  // The file packs from the top bit down, memory from the bottom up. In the first word bits 31 and
  // 29 become bits 0 and 2, and basic type 1 lands at bit 8, which gives 0x105.
  EXPECT_EQ(d->auxs[0], 0x105u);
  EXPECT_EQ(d->auxs[1], 0x32130001u);
  // Eight four-bit fields change places end for end, so 0x12345678 turns into 0x87654321.
  EXPECT_EQ(d->auxs[2], 0x87654321u);
  EXPECT_EQ(d->auxs[3], 0x12345678u);
  // Version 36 needs no conversion of its aux layout, so no index map is made and the bit that
  // announces one stays clear.
  EXPECT_EQ(d->directory[STDBG_IAUX_INDIRECTS].attr1 & 1, 0);
  EXPECT_EQ(d->iAuxIndirects, nullptr);
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, IAuxIndirectsAreReadInlineAfterTheSymsBlock) {
  HandDbg h(36, 1);
  h.table(STDBG_SYMS, 1,
          sym(4, 0,
              [](GFile* gf) {
                gf_write_u8(gf, 4);
                gf_write_u32(gf, 0);
                gf_write_index_triple(gf, kAlpha, 0, 0);
                gf_write_ref_pair(gf, 0, -1);
                const uint32_t none = ~0u;
                gf_write_u32_array(gf, &none, 1);
              }),
          {{STDBG_SYM_COPY_FORWARD, 1}});
  h.attr(STDBG_IAUX_INDIRECTS, 1);
  // The map follows the copy-forward word that ends the Syms block. Its entries are swapped, so an
  // identity map made up by the reader would fail the checks below.
  h.after(STDBG_SYMS, STDBG_IAUX_INDIRECTS, 2, [](GFile* gf) {
    const uint32_t map[2] = {1, 0};
    gf_write_u32_array(gf, map, 2);
  });
  h.table(STDBG_AUX_TYPES, 2, [](GFile* gf) {
    gf_write_u8(gf, 2);
    gf_write_u8(gf, 5);
  });
  h.table(STDBG_AUXS, 2, [](GFile* gf) {
    gf_write_u32(gf, 10);
    gf_write_u32(gf, 20);
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->iAuxIndirectCount, 2);
  EXPECT_EQ(d->iAuxIndirects[0], 1);
  EXPECT_EQ(d->iAuxIndirects[1], 0);
  // The map is kept beside the aux entries and not applied to them: auxs[1] is still the second
  // stored word.
  EXPECT_EQ(d->auxs[1], 20u);
  STDbg_DetachFrom(d);
}

// Old type word: A31 C30 continued29 X26..28 basic19..25 q6 16..18 Y15
// q1 12..14 q2 9..11 q3 6..8 q4 3..5 q5 0..2.
TEST_F(DbgRead, OldAuxFormatIsConvertedWithItsIndexMap) {
  // Seven old entries grow to nine, because an old word can hold more than a new one. Entry 1 has
  // a q5, which goes into a More word, so it becomes two; entries 3 and 4, joined by the continued
  // bit, become three. That makes 1 + 2 + 1 + 3 + 1 + 1 = 9.
  HandDbg h(20, 1);
  h.table(STDBG_AUX_TYPES, 7, [](GFile* gf) {
    for (uint8_t t : {0, 0, 3, 0, 1, 4, 2}) gf_write_u8(gf, t);
  });
  h.table(STDBG_AUXS, 7, [](GFile* gf) {
    gf_write_u32(gf, 0x80081000);                           // A, basic 1, q1 1; no q5
    gf_write_u32(gf, 0x00101002);                           // basic 2, q1 1, q5 2
    gf_write_u32(gf, 0x1234);                               // More-Range: low four bits
    gf_write_u32(gf, 0x20180001);                           // continued, basic 3, q5 1
    gf_write_u32(gf, 0x20008000 | (1u << 12) | (2u << 9));  // q7 2, F, q12 1, q13 2
    gf_write_u32(gf, 42);                                   // Isym
    gf_write_u32(gf, 7);                                    // Range
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  // Type-Info / Type-Info + More / More-Range / Type-Info + More + More2 /
  // Isym / Range.
  const uint8_t types[] = {0, 0, 1, 3, 0, 1, 13, 4, 2};
  ASSERT_EQ(d->auxCount, 9);
  ASSERT_EQ(d->auxTypeCount, 9);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(d->auxTypes[i], types[i]) << i;
  EXPECT_EQ(d->auxs[0], 0x10101u);  // A, basic 1, q1 1
  EXPECT_EQ(d->auxs[1], 0x10202u);  // more, basic 2, q1 1
  EXPECT_EQ(d->auxs[2], 0x2u);      // q5 2
  EXPECT_EQ(d->auxs[3], 0x4u);
  EXPECT_EQ(d->auxs[4], 0x302u);    // more (continued), basic 3
  // This word draws on two old entries: q5 comes from the first and q7 from its continuation.
  EXPECT_EQ(d->auxs[5], 0x30201u);  // q5 1, q7 2, F, more2
  EXPECT_EQ(d->auxs[6], 0x21u);     // q12 1, q13 2
  EXPECT_EQ(d->auxs[7], 42u);
  // One real position per old entry: the continuation maps to the new
  // More-Type-Info.
  const int32_t map[] = {0, 1, 3, 4, 5, 7, 8};
  ASSERT_EQ(d->iAuxIndirectCount, 7);
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(d->iAuxIndirects[i], map[i]) << i;
  // The test stored no map. The conversion made one, and the bit is set just as for a map read
  // from the file.
  EXPECT_EQ(d->directory[STDBG_IAUX_INDIRECTS].attr1 & 1, 1);
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, OldAuxFormatRefusals) {
  struct Case {
    const char* name;
    std::vector<uint8_t> types;
    std::vector<uint32_t> words;
    std::string message;
  };
  // 0x20000000 is the continued bit. A continued entry needs a Type-Info right behind it, so a
  // Range there or the end of the table is refused. The last two cases are the reverse: a More
  // word (1 or 13) with no Type-Info in front.
  const Case cases[] = {
      {"continued_into_range",
       {0, 2},
       {0x20000000, 0},
       "<libst>: STDbg_AuxTableIO<read>: type continued, but not in aux table.\n|"},
      {"continued_at_end",
       {2, 0},
       {0, 0x20000000},
       "<libst>: STDbg_AuxTableIO<read>: ran out of auxes looking for more info.\n|"},
      {"stray_more",
       {1},
       {0},
       "<libst>: STDbg_AuxTableIO<read>: got more type (atMoreType) without type.\n|"},
      {"stray_more2",
       {13},
       {0},
       "<libst>: STDbg_AuxTableIO<read>: got more type (atMoreType2) without type.\n|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandDbg h(29, 1);
    const int32_t n = static_cast<int32_t>(c.types.size());
    h.table(STDBG_AUX_TYPES, n, [&](GFile* gf) {
      for (uint8_t t : c.types) gf_write_u8(gf, t);
    });
    h.table(STDBG_AUXS, n, [&](GFile* gf) {
      for (uint32_t w : c.words) gf_write_u32(gf, w);
    });
    testsupport::MessageLog log;
    EXPECT_EQ(read(h), nullptr);
    std::string texts = log.texts();
    // These messages end with a newline of their own before the log's bar, so both are in the
    // expected text. The failure line is matched only up to "0x", which leaves the offset open.
    EXPECT_EQ(texts.substr(0, c.message.size()), c.message);
    EXPECT_NE(texts.find("failed while reading \"" + path_ + "\" at 0x"), std::string::npos)
        << texts;
  }
}

// --- other record tables ---

TEST_F(DbgRead, CrossReferenceBytesWithVarints) {
  HandDbg h(36, 1);
  // iFile 2 in the first record needs three files. Its iSym of 5 passes with an empty Syms table
  // because version 36 sets no upper limit for it.
  h.max_only(STDBG_FILES, 3);
  h.table(STDBG_FILES, 3, [](GFile* gf) {
    for (int32_t i = 0; i < 3; ++i) {
      gf_write_index_triple(gf, 0, 0, 0);
      gf_write_ref(gf, -1);
      gf_write_sleb32(gf, -1);
      gf_write_ref_pair(gf, -1, -1);
      gf_write_uleb32(gf, 0);
      gf_write_u8(gf, 1);
      gf_write_u8(gf, 0);
    }
  });
  h.max_only(STDBG_SYMS, 0);
  h.table(STDBG_CROSS_REFERENCES, 2, [](GFile* gf) {
    // References are stored plus one, so that 0 can mean -1: 0x06, 0x03, 0x0B and 0x01 read as 5,
    // 2, 10 and 0. The fifth byte is refType as it stands. In the second record four zeros give -1
    // each, and 0x11 follows.
    const uint8_t bytes[] = {0x06, 0x03, 0x0B, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x11};
    gf_write_bytes(gf, bytes, sizeof bytes);
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  const STCrossReference& c = d->crossReferences[0];
  EXPECT_EQ(c.iSym, 5);
  EXPECT_EQ(c.iFile, 2);
  EXPECT_EQ(c.iLine, 10);
  EXPECT_EQ(c.iCol, 0);
  EXPECT_EQ(c.refType, 3);
  EXPECT_EQ(d->crossReferences[1].iSym, -1);
  EXPECT_EQ(d->crossReferences[1].refType, 0x11);
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, HashDefinesByVersion) {
  struct Case {
    uint32_t version;
    int32_t iPrev, iFile, iCol;
  };
  // Fields that a version does not store come back as -1, as the 27 row shows for the file and the
  // column.
  const Case cases[] = {{27, -1, -1, -1}, {33, 1, 4, 6}, {34, 1, 4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    HandDbg h(c.version, 1);
    h.table(STDBG_HASH_DEFINES, 2, [&](GFile* gf) {
      for (int32_t i = 0; i < 2; ++i) {
        // Below 32 a record starts with an address. The test never looks at it, but leaving it out
        // would shift the names.
        if (c.version < 32) {
          gadr a{0x1234, 0};
          gf_write_adr(gf, &a);
        }
        gf_write_index_pair(gf, kAlpha, -1);
        int32_t prev = i == 0 ? c.iPrev : -1;
        // Below 34 the link is a 16-bit word, so a stored 0xFFFF has to come back as -1 and not as
        // index 65535.
        if (c.version >= 34)
          gf_write_ref(gf, prev);
        else
          gf_write_u16(gf, static_cast<uint16_t>(prev));
        if (c.version >= 28) {
          gf_write_uleb32(gf, 4);
          gf_write_uleb32(gf, 5);
        }
        if (c.version >= 32) gf_write_uleb32(gf, 6);
      }
    });
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->hashDefines[0].iPrev, c.iPrev);
    EXPECT_EQ(d->hashDefines[1].iPrev, -1);  // 0xFFFF below 34
    EXPECT_EQ(d->hashDefines[0].iFile, c.iFile);
    EXPECT_EQ(d->hashDefines[0].iCol, c.iCol);
    EXPECT_EQ(d->hashDefines[0].value, ~0ull);
    EXPECT_EQ(std::string(STDbg_StringFromISS(d, d->hashDefines[0].value)), "");
    STDbg_DetachFrom(d);
  }
}

TEST_F(DbgRead, StaticCallsWithoutFlagWordsBefore33) {
  HandDbg h(32, 1);
  // Before 33 a record is just the target, and the reader derives the flag from it: a non-zero
  // target is a name and gets flags 0, while a target of 0 gets flags 1.
  h.table(STDBG_STATIC_CALLS, 3, [](GFile* gf) {
    gf_write_index(gf, kAlpha);
    gf_write_index(gf, 0);
    gf_write_index(gf, kBeta);
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->staticCalls[0].flags, 0);
  EXPECT_EQ(d->staticCalls[1].flags, 1);
  EXPECT_EQ(d->staticCalls[2].flags, 0);
  EXPECT_EQ(d->staticCalls[2].target, static_cast<uint64_t>(kBeta));
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, FramesByFormAndCodeTreesFromVersion32) {
  for (uint8_t form : {1, 2}) {
    HandDbg h(31, 1);
    // The two attribute values become frameForm and frameFlag. Form 2 stores one word more per
    // record than form 1; where it is not stored, word2 reads as 0.
    h.attr(STDBG_FRAMES, form, 1);
    h.table(STDBG_FRAMES, 1, [&](GFile* gf) {
      gf_write_sleb32(gf, -4);
      gf_write_sleb32(gf, 8);
      gf_write_u32(gf, 0x11);
      if (form == 2) gf_write_u32(gf, 0x22);
    });
    STDbg* d = read(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->frameForm, form);
    EXPECT_EQ(d->frameFlag, 1u);
    EXPECT_EQ(d->frames[0].value1, -4);
    EXPECT_EQ(d->frames[0].word2, form == 2 ? 0x22u : 0u);
    STDbg_DetachFrom(d);
  }
  // Below 32 the Code Trees block is never read, whatever the directory says.
  HandDbg h(31, 1);
  // The directory now claims a record that is not loaded, and the whole-object check refuses a
  // table with a size but no data.
  h.max_only(STDBG_CODE_TREES, 1);
  testsupport::MessageLog log;
  EXPECT_EQ(read(h), nullptr);
  EXPECT_NE(log.texts().find("table with index 18 is not loaded, but its table size is 1"),
            std::string::npos)
      << log.texts();
}

// --- strings ---

TEST_F(DbgRead, StringReferencesResolveThroughTheirTables) {
  HandDbg h(36, 1);
  h.header.fIsDlOFile = 1;
  // A base of 100 and 50 strings send offsets 100 to 149 to the .dnm, so 120 goes there while 24
  // stays in the file's own table.
  h.header.dnmStringBase = 100;
  h.header.numDnmStrings = 50;
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, kBeta)), "beta");
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, 24)), "");  // the table's spare NUL
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, ~0ull)), "");
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, 120)), "<DBG_BAD_ISS_DNM_NOT_LOADED>");
  // With a .dnm: inside its table, and past its end.
  STDnm dnm{};
  char shared[130] = {};
  // The text sits at 120 and not at 20: the offset is used in the .dnm table as it is, without
  // taking off the base of 100.
  std::strcpy(shared + 120, "shared");
  dnm.strings = shared;
  dnm.stringCount = 130;
  d->dnm = &dnm;
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, 120)), "shared");
  // 120 is still inside the header's range but past the 110 characters now present, which gives a
  // different marker from the one for a .dnm that is not loaded.
  dnm.stringCount = 110;
  EXPECT_EQ(std::string(STDbg_StringFromISS(d, 120)), "<BAD_ISS>");
  // dnm and its characters are locals of this test, so the pointer is cleared before the object is
  // released.
  d->dnm = nullptr;
  STDbg_DetachFrom(d);
}

TEST_F(DbgRead, ProcFromIProcChecksItsIndex) {
  HandDbg h(36, 1);
  h.header.fHasAddresses = 0;
  h.table(STDBG_PROCS, 1, [](GFile* gf) {
    gf_write_index_pair(gf, kAlpha, kBeta);
    gf_write_sleb32(gf, 0);
    gf_write_uleb32(gf, 0);
    gf_write_ref_pair(gf, -1, -1);
    gf_write_ref_triple(gf, -1, -1, -1);
    gf_write_ref_triple(gf, -1, -1, -1);
    gf_write_ref(gf, -1);
    gf_write_ref(gf, -1);
    gf_write_uleb32(gf, 0);
    gf_write_uleb32(gf, 0);
  });
  STDbg* d = read(h);
  ASSERT_NE(d, nullptr);
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_ProcFromIProc(d, 0), &d->procs[0]);
  EXPECT_EQ(STDbg_ProcFromIProc(d, -1), nullptr);
  EXPECT_EQ(STDbg_ProcFromIProc(d, 1), nullptr);
  // Only index 1 is reported, being past the single proc. -1 gives null without a message, so
  // callers may pass an unset index quietly.
  EXPECT_EQ(log.texts(), "<libst>: bad iProc (1)|");
  STDbg_DetachFrom(d);
}

}  // namespace
}  // namespace sttest
