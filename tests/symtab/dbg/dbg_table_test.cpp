// The .dbg table directory: names and record sizes, the load-configuration
// masks against their lists of tables, table growth, the aux appenders, the
// name-pair hash and the counted-name scanners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg_model.h"

namespace sttest {
namespace {

// Exercises the table directory of a bare STDbg built in memory, with no file read. A small
// fixture allocates the object, gives it a version and a frame form, and frees it when the test
// ends, so state does not pass from one test to the next. The tests then change the directory,
// counts and arrays through the STDbg_ functions and read the same fields back directly, because
// the functions must keep each count, its directory entry and its array in step. Name hashing and
// counted-name scanning are checked on plain strings with values worked out by hand.
struct FreshDbg {
  STDbg* d;
  explicit FreshDbg(uint32_t version) {
    d = static_cast<STDbg*>(gen_alloc_hook(1, sizeof(STDbg)));
    d->allocated = true;
    d->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
    d->mapSize = ~0ull;
    d->version = version;
    d->frameForm = 1;
  }
  ~FreshDbg() { STDbg_Free(d); }
};

TEST(DbgTable, NamesAndRecordSizes) {
  FreshDbg f(36);
  struct Case {
    int32_t table;
    uint8_t frameForm;
    const char* name;
    int32_t size;
  };
  // Frames is the one table here listed under several frame forms: form 0 gives size 0, form 2
  // gives 24 and form 3 gives -1. Numbers 21 and -1 lie just outside the valid range 0 to 20 and
  // give "Unknown" with size -1.
  const Case cases[] = {
      {0, 1, "Strings", 1},
      {2, 1, "Procs", 104},
      {3, 1, "Syms", 72},
      {6, 0, "Frames", 0},
      {6, 2, "Frames", 24},
      {6, 3, "Frames", -1},
      {10, 1, "Lines", 16},
      {15, 1, "References / Location", 4},
      {16, 1, "Include References", 8},
      {20, 1, "Stack Frames / Function Offset", 20},
      {21, 1, "Unknown", -1},
      {-1, 1, "Unknown", -1},
  };
  for (const Case& c : cases) {
    // One object serves all the cases, so each must set its own form before asking for the size,
    // or it would inherit the form of the case before.
    f.d->frameForm = c.frameForm;
    EXPECT_STREQ(STDbg_TableName(f.d, c.table), c.name) << c.table;
    EXPECT_EQ(STDbg_TableRecordSize(f.d, c.table), c.size) << c.table;
  }
  // Each accessor has its own answer for a table number out of range: 0 for the maximum, -1 for
  // the offset, null for the slots and false for the loaded test. The directory is not indexed
  // with it.
  EXPECT_EQ(STDbg_TableMax(f.d, 21), 0);
  EXPECT_EQ(STDbg_TableOffset(f.d, 21), -1);
  EXPECT_EQ(STDbg_TableCountSlot(f.d, 21), nullptr);
  EXPECT_EQ(STDbg_TableArraySlot(f.d, -1), nullptr);
  EXPECT_FALSE(STDbg_IsTableLoaded(f.d, 21));
  // Two different values show which field the last argument picks: 0 reads attr1, 1 reads attr2,
  // and 2 picks neither and gives 0.
  f.d->directory[6].attr1 = 2;
  f.d->directory[6].attr2 = 5;
  EXPECT_EQ(STDbg_TableFileFlag(f.d, 6, 0), 2);
  EXPECT_EQ(STDbg_TableFileFlag(f.d, 6, 1), 5);
  EXPECT_EQ(STDbg_TableFileFlag(f.d, 6, 2), 0);
}

// Each configuration's mask, from the rows as transcribed, against the
// table numbers its row lists.
TEST(DbgTable, EachConfigurationMaskHoldsItsListOfTables) {
  struct Row {
    int32_t configuration;
    uint32_t mask;
    const char* read;
  };
  // The .inc file is expanded with two of its three row macros defined as nothing, so only
  // configuration rows become initializers. The macros are undefined afterwards so that another
  // include can give them a different meaning.
  const Row rows[] = {
#define DBG_TABLE_ROW(number, name, size)
#define DBG_CONFIG_ROW(configuration, mask, read) {configuration, mask, read},
#define DBG_CHECK_MESSAGE(function, field, text)
#include "symtab/dbg/st_dbg_tables.inc"
#undef DBG_CHECK_MESSAGE
#undef DBG_CONFIG_ROW
#undef DBG_TABLE_ROW
  };
  ASSERT_EQ(sizeof rows / sizeof rows[0], 20u);
  for (const Row& r : rows) {
    uint32_t listed = 0;
    std::string text = r.read;
    // 0x1FFFFF is bits 0 to 20, one for each of the 21 tables. A numbered list sets one bit for
    // each item, so 0, 2, 6 and 14 give 0x1 + 0x4 + 0x40 + 0x4000 = 0x4045.
    if (text == "all 21") {
      listed = 0x1FFFFF;
    } else if (text != "none") {
      std::stringstream in(text);
      std::string item;
      while (std::getline(in, item, ',')) listed |= 1u << std::atoi(item.c_str());
    }
    EXPECT_EQ(r.mask, listed) << r.configuration;
    EXPECT_EQ(STDbg_LoadConfigurationMask(r.configuration), listed) << r.configuration;
    // Symbols come with their copy-forward links, aux words with their
    // types and index map.
    if (listed & (1u << 3)) {
      EXPECT_TRUE(listed & (1u << 13)) << r.configuration;
    }
    if (listed & (1u << 5)) {
      // 0x20010 is bits 4 and 17. Comparing the masked value with the whole constant demands both,
      // where a plain truth test would pass with either one.
      EXPECT_EQ(listed & 0x20010u, 0x20010u) << r.configuration;
    }
  }
  // 0x2607D is bits 0, 2 to 6, 13, 14 and 17, so it meets both rules checked in the loop.
  EXPECT_EQ(STDbg_LoadConfigurationMask(12), 0x2607Du);
  testsupport::MessageLog log;
  // The rows end at 20 entries, and configuration 20 is reported as unknown and answered with the
  // full mask.
  EXPECT_EQ(STDbg_LoadConfigurationMask(20), 0x1FFFFFu);
  EXPECT_EQ(log.texts(), "<libst>: Unknown load configuration|");
}

TEST(DbgTable, ApplyingAConfigurationLeavesLoadedTablesAlone) {
  FreshDbg f(36);
  f.d->STDbg_LoadConfiguration = 4;  // 0, 2, 6, 14
  // Both states contradict configuration 4: table 12 is loaded but not listed, and table 2 is
  // excluded but listed. Applying the mask clears the exclusion of 2 and excludes the unlisted 3,
  // yet must not overwrite the loaded state of 12.
  f.d->directory[12].state = ST_TABLE_LOADED;
  f.d->directory[2].state = ST_TABLE_EXCLUDED;
  STDbg_ApplyLoadConfiguration(f.d);
  EXPECT_EQ(f.d->loadMask, 0x4045u);
  EXPECT_EQ(f.d->directory[2].state, 0);
  EXPECT_EQ(f.d->directory[3].state, ST_TABLE_EXCLUDED);
  EXPECT_EQ(f.d->directory[12].state, ST_TABLE_LOADED);
  // Being loaded is not enough to be available: 12 is outside the mask, while 14 is inside it and
  // counts as available though nothing loaded it here.
  EXPECT_FALSE(STDbg_IsTableAvailable(f.d, 12));
  EXPECT_TRUE(STDbg_IsTableAvailable(f.d, 14));
}

TEST(DbgTable, SetSizeTrimsWithoutMovingTheArray) {
  FreshDbg f(36);
  model_table(f.d, STDBG_TYPEDEFS, 100);
  STTypedef* array = f.d->typedefs;
  STDbg_TableSetSize(f.d, STDBG_TYPEDEFS, 60);
  EXPECT_EQ(f.d->typedefs, array);
  EXPECT_EQ(f.d->typedefCount, 60);
  EXPECT_EQ(f.d->directory[STDBG_TYPEDEFS].max, 60);
  // Growth keeps the count and doubles from it.
  STDbg_TableGrow(f.d, STDBG_TYPEDEFS, 5);
  EXPECT_EQ(f.d->typedefCount, 60);
  // 125 is twice the 60 entries plus the 5 asked for.
  EXPECT_EQ(f.d->directory[STDBG_TYPEDEFS].max, 125);
  STDbg_TableSizeFromTable(f.d, STDBG_ATTRIBUTES, STDBG_TYPEDEFS, 3);
  // The new size starts from the other table's maximum, not its count: 125 + 3 = 128, where the
  // count would give 63.
  EXPECT_EQ(f.d->directory[STDBG_ATTRIBUTES].max, 128);
}

TEST(DbgTable, AuxAppenders) {
  struct Case {
    const char* name;
    uint32_t version;
    std::function<uint32_t*(STDbg*)> add;
    std::vector<uint8_t> types;
    std::vector<uint32_t> words;
  };
  // A value that fits in 32 signed bits takes one word of type 7. From version 36 a wider one adds
  // its high half as type 14: 0x100000000 is stored as 0 then 1. Version 35 keeps the low word
  // alone. -0x80000001 is one below the smallest 32-bit value, so it needs both words.
  const Case cases[] = {
      {"dn_high_v36",
       36,
       [](STDbg* d) { return STDbg_AuxAddDn(d, 0x100000000ll); },
       {7, 14},
       {0, 1}},
      {"dn_high_v35", 35, [](STDbg* d) { return STDbg_AuxAddDn(d, 0x100000000ll); }, {7}, {0}},
      {"dn_negative_v36", 36, [](STDbg* d) { return STDbg_AuxAddDn(d, -5); }, {7}, {0xFFFFFFFBu}},
      {"dn_negative_v35", 35, [](STDbg* d) { return STDbg_AuxAddDn(d, -5); }, {7}, {0xFFFFFFFBu}},
      {"dn_below_int32_v36",
       36,
       [](STDbg* d) { return STDbg_AuxAddDn(d, -0x80000001ll); },
       {7, 14},
       {0x7FFFFFFFu, 0xFFFFFFFFu}},
      {"npairs",
       36,
       [](STDbg* d) { return STDbg_AuxAddNPairs(d, 4, 0, 3, 12); },
       {4, 0, 12, 12, 12},
       {0, 0, 0, 0, 0}},
      {"two", 36, [](STDbg* d) { return STDbg_AuxAdd2(d, 1, 2); }, {1, 2}, {0, 0}},
      {"three", 36, [](STDbg* d) { return STDbg_AuxAdd3(d, 3, 4, 5); }, {3, 4, 5}, {0, 0, 0}},
      {"value",
       36,
       [](STDbg* d) {
         const uint32_t v = 0xABCD;
         return STDbg_AuxAddValue(d, 5, &v);
       },
       {5},
       {0xABCD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDbg f(c.version);
    // One entry already there, so growth has something to keep.
    const uint32_t first = 0x77;
    STDbg_AuxAddValue(f.d, 2, &first);
    uint32_t* w = c.add(f.d);
    ASSERT_NE(w, nullptr);
    // The appender returns the first word it added, at index 1 here. The array pointer is read
    // again after the call, since growth may have moved it.
    EXPECT_EQ(w, f.d->auxs + 1);
    ASSERT_EQ(f.d->auxCount, static_cast<int32_t>(c.types.size()) + 1);
    // Words and their types are parallel arrays with separate directory entries, so both counts
    // and both maxima have to advance together.
    EXPECT_EQ(f.d->auxTypeCount, f.d->auxCount);
    EXPECT_EQ(f.d->auxs[0], 0x77u);
    EXPECT_EQ(f.d->auxTypes[0], 2);
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(f.d->auxTypes[i + 1], c.types[i]) << i;
      EXPECT_EQ(f.d->auxs[i + 1], c.words[i]) << i;
    }
    EXPECT_GE(f.d->directory[STDBG_AUXS].max, f.d->auxCount);
    EXPECT_GE(f.d->directory[STDBG_AUX_TYPES].max, f.d->auxCount);
  }
  FreshDbg f(36);
  testsupport::MessageLog log;
  // A count of zero is refused before the leading 4 and 0 entries are written, so the array stays
  // empty.
  EXPECT_EQ(STDbg_AuxAddNPairs(f.d, 4, 0, 0, 12), nullptr);
  EXPECT_EQ(f.d->auxCount, 0);
  EXPECT_EQ(log.texts(), "<libst>: [STDbg_AuxAddNPairs]|");
  // Many appends in a row keep every entry.
  for (int32_t i = 0; i < 1000; ++i) STDbg_IAuxIndirectAdd(f.d, i * 3);
  ASSERT_EQ(f.d->iAuxIndirectCount, 1000);
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(f.d->iAuxIndirects[i], i * 3);
}

TEST(DbgTable, NamePairHash) {
  // h = rotl7(h) ^ byte: "ab" gives rotl7(0x61) ^ 0x62.
  EXPECT_EQ(ST_NamePairHash("ab"), 0x30E2u);
  EXPECT_EQ(ST_NamePairHash(""), 0u);
  // Bytes are unsigned and the top bits come round: 0x80 rotated four
  // times by 7 sits at bit 3.
  EXPECT_EQ(ST_NamePairHash("\x80\x01\x01\x01\x01"), 0x00204089u);
  FreshDbg f(36);
  int32_t b = 99;
  // A miss returns 0 and leaves the caller's second value untouched, so b is still 99.
  EXPECT_EQ(STDbg_NamePairFind(f.d, "a", "b", &b), 0);
  EXPECT_EQ(b, 99);
  STDbg_NamePairAdd(f.d, "a", "b", 1, 2);
  // Adding an existing pair replaces both values, so the count stays at 1. The pair is ordered:
  // "b","a" below is a separate entry.
  STDbg_NamePairAdd(f.d, "a", "b", 3, 4);
  EXPECT_EQ(STDbg_NamePairCount(f.d), 1);
  EXPECT_EQ(STDbg_NamePairFind(f.d, "a", "b", &b), 3);
  EXPECT_EQ(b, 4);
  STDbg_NamePairAdd(f.d, "b", "a", 5, 6);
  EXPECT_EQ(STDbg_NamePairCount(f.d), 2);
  EXPECT_EQ(STDbg_NamePairFind(f.d, "b", "a", nullptr), 5);
  EXPECT_EQ(STDbg_NamePairFind(f.d, "a", "c", &b), 0);
  // Enough pairs to share buckets and chains.
  for (int32_t i = 0; i < 500; ++i)
    STDbg_NamePairAdd(f.d, std::to_string(i).c_str(), std::to_string(i * 7).c_str(), i, -i);
  EXPECT_EQ(STDbg_NamePairCount(f.d), 502);
  EXPECT_EQ(STDbg_NamePairFind(f.d, "321", "2247", &b), 321);
  EXPECT_EQ(b, -321);
  // After the free, lookups and counts still have to work and find nothing, so the bucket count
  // must go to zero along with the memory.
  STDbg_NamePairHashFree(f.d);
  EXPECT_EQ(STDbg_NamePairCount(f.d), 0);
  EXPECT_EQ(f.d->namePairBuckets, 0);
  EXPECT_EQ(STDbg_NamePairFind(f.d, "a", "b", &b), 0);
  EXPECT_EQ(STDbg_NamePairCount(nullptr), 0);
}

TEST(DbgTable, CountedNameScanners) {
  struct Case {
    const char* text;
    int32_t n;
    const char* rest;
  };
  // A name is a decimal length followed by that many characters. Skipping two names in
  // "3abc5hello!" passes 3 and "abc", then 5 and "hello", and leaves "!".
  const Case cases[] = {
      {"3abc5hello!", 2, "!"}, {"3abc5hello!", 1, "5hello!"}, {"x", 1, "x"},  // no digits: count 0
      {"9ab", 1, ""},  // a count past the end stops there
      {"2ab", 0, "2ab"},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    ST_SkipCountedNames(&p, c.n);
    EXPECT_STREQ(p, c.rest) << c.text << " " << c.n;
  }
  // The scanner moves the caller's pointer past the digits it used. With no digit it returns 0 and
  // does not move, so the caller can tell that from a real zero by comparing pointers.
  const char* p = "1234x";
  EXPECT_EQ(ST_ScanDecimal(&p), 1234);
  EXPECT_STREQ(p, "x");
  p = "x";
  EXPECT_EQ(ST_ScanDecimal(&p), 0);
  EXPECT_STREQ(p, "x");
}

}  // namespace
}  // namespace sttest
