// The .dbg builder's set-up, record adders and string tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "support/message_log.h"
#include "symtab/dbgbuild/st_dbgbuild.h"
#include "symtab/dnm_support.h"

namespace sttest {
namespace {

// A zeroed .dnm that STDnm_Free releases, with `dlo_files` dlo-file records.
STDnm* empty_dnm(int32_t dlo_files) {
  STDnm* dnm = static_cast<STDnm*>(gen_alloc_hook(sizeof(STDnm), 1));
  dnm->allocated = 1;
  dnm->refCount = 1;
  dnm->mapBase = reinterpret_cast<uintptr_t>(gf_no_map_address());
  dnm->mapSize = ~static_cast<uint64_t>(0);
  if (dlo_files > 0) {
    // The record table stays untouched when no records are asked for; otherwise the table is grown
    // first and the count set by hand, because the tests index dloFiles directly and pass iDlo
    // values that are checked against this count.
    STDnm_TableDouble(dnm, STDNM_DLO_FILES, dlo_files);
    dnm->dloFileCount = dlo_files;
  }
  return dnm;
}

class DbgBuild : public testing::Test {
 protected:
  void SetUp() override { ST_InitDebugFlagNames(); }
};

// Versions 5 to 42 are kept as given and anything outside falls back to 40. The cases sit on both
// sides of each limit: 4 becomes 40 while 5 stays, 42 stays while 43 becomes 40.
TEST_F(DbgBuild, VersionsOutsideTheReadableRangeBecomeForty) {
  struct Case {
    int32_t given;
    uint32_t built;
  } cases[] = {{3, 40}, {4, 40}, {5, 5}, {25, 25}, {42, 42}, {43, 40}, {-1, 40}};
  for (const Case& c : cases) {
    STDbg* dbg =
        STDbg_BuildInit(nullptr, c.given, false, false, true, GADR_MODE_32BIT, nullptr, -1);
    ASSERT_NE(dbg, nullptr);
    EXPECT_EQ(dbg->version, c.built) << c.given;
    // The expected attribute follows the version that was built, not the one asked for: 25 gives
    // 1, while 5, 42 and a 3 turned into 40 give 0.
    EXPECT_EQ(dbg->directory[STDBG_PROCS].attr1, c.built >= 7 && c.built <= 25 ? 1 : 0) << c.given;
    STDbg_Free(dbg);
  }
}

TEST_F(DbgBuild, FreshBuildStartsWithUnknownAtAuxAndTwoNulStrings) {
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  ASSERT_NE(dbg, nullptr);
  EXPECT_TRUE(dbg->allocated);
  EXPECT_EQ(dbg->refCount, 1);
  EXPECT_EQ(dbg->iSymGlobal, -1);
  EXPECT_EQ(dbg->compilationHostType, 2);
  EXPECT_EQ(dbg->iDlo, -1);
  ASSERT_EQ(dbg->auxCount, 1);
  EXPECT_EQ(dbg->auxTypes[0], 255);
  // These two bytes are why the first string added to a fresh build lands at offset 2.
  ASSERT_EQ(dbg->stringCount, 2);
  EXPECT_EQ(std::memcmp(dbg->strings, "\0\0", 2), 0);
  EXPECT_EQ(STDbg_BuildInfo(dbg)->top, -1);
  EXPECT_EQ(STDbg_BuildInfo(dbg)->capacity, 50);
  STDbg_Free(dbg);  // an unfinished build releases its build record too
}

TEST_F(DbgBuild, RebuildAndMinimalBuildNeedADbg) {
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_BuildInit(nullptr, 40, true, false, true, GADR_MODE_32BIT, nullptr, -1), nullptr);
  // The two entry points fail differently, one with a null pointer and the other with 1, yet both
  // log the same text under the name STDbg_BuildInit.
  EXPECT_EQ(STDbg_BuildInitMinimal(nullptr, true), 1);
  EXPECT_EQ(log.texts(),
            "<libst>: [STDbg_BuildInit]: no .dbg file provided for update|"
            "<libst>: [STDbg_BuildInit]: no .dbg file provided for update|");
}

TEST_F(DbgBuild, StringsAreStoredOnce) {
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  EXPECT_EQ(STDbg_StringAdd(dbg, "abc"), 2u);
  EXPECT_EQ(STDbg_StringAdd(dbg, "abc"), 2u);
  // stringCount counts bytes, not strings: the two initial NULs plus "abc" and its terminator make
  // 6, and the second add leaves that unchanged.
  EXPECT_EQ(dbg->stringCount, 6);
  // Empty and null texts both map to offset 0 and store nothing.
  EXPECT_EQ(STDbg_StringAdd(dbg, ""), 0u);
  EXPECT_EQ(STDbg_StringAdd(dbg, nullptr), 0u);
  EXPECT_EQ(dbg->stringCount, 6);
  // Texts that share a bucket or differ only past a common prefix.
  const char* texts[] = {"abd", "ab", "abcd", "\xff", "b", "abc"};
  // Every new text starts where the last one ended, terminator included: 6 + 4 = 10 for "ab", 10 +
  // 3 = 13 for "abcd", then 18, 20 and an end at 22. The final "abc" is found again at 2.
  const ISS expected[] = {6, 10, 13, 18, 20, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(STDbg_StringAdd(dbg, texts[i]), expected[i]) << texts[i];
  // Comparing with explicit lengths is needed because the table begins with a NUL and holds more
  // between the texts; a C string comparison would stop at the first byte.
  EXPECT_EQ(std::string(dbg->strings, static_cast<size_t>(dbg->stringCount)),
            std::string("\0\0abc\0abd\0ab\0abcd\0\xff\0b\0", 22));
  ISS pair[2];
  const char* name = "main";
  // One name passed twice is stored once, so both slots get 22, the end of the table so far.
  EXPECT_EQ(STDbg_StringPairAdd(dbg, pair, name, name), 0);
  EXPECT_EQ(pair[0], 22u);
  EXPECT_EQ(pair[1], 22u);
  // "main" is found at 22 and its 5 bytes put the second name at 27.
  EXPECT_EQ(STDbg_StringPairAdd(dbg, pair, "main", "_Z4mainv"), 0);
  EXPECT_EQ(pair[0], 22u);
  EXPECT_EQ(pair[1], 27u);
  EXPECT_EQ(STDbg_StringPairAdd(dbg, nullptr, "x", "y"), -1);
  STDbg_BuildFinish(dbg);
  STDbg_Free(dbg);
}

TEST_F(DbgBuild, ManyStringsKeepTheirOffsets) {
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  std::vector<ISS> first;
  for (int i = 0; i < 5000; ++i)
    first.push_back(STDbg_StringAdd(dbg, ("s" + std::to_string(i)).c_str()));
  // Looking the texts up again in reverse, after all the growth is over, shows that each one is
  // still found among 5000 and that no duplicate is appended in its place.
  for (int i = 4999; i >= 0; --i) {
    const std::string s = "s" + std::to_string(i);
    ASSERT_EQ(STDbg_StringAdd(dbg, s.c_str()), first[static_cast<size_t>(i)]);
    // An ISS is an offset, so it outlives a move of the table; the base pointer has to be read
    // again from dbg->strings rather than kept across adds.
    ASSERT_STREQ(dbg->strings + first[static_cast<size_t>(i)], s.c_str());
  }
  STDbg_BuildFinish(dbg);
  STDbg_Free(dbg);
}

TEST_F(DbgBuild, MinimalBuildAppendsWithoutLookingForCopies) {
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  STDbg_StringAdd(dbg, "x");
  STDbg_BuildFinish(dbg);
  testsupport::MessageLog log;
  // The flag says whether string appending is expected. With true the add below is silent; with
  // false it logs a message but still appends.
  ASSERT_EQ(STDbg_BuildInitMinimal(dbg, true), 0);
  // The first "x" occupies bytes 2 and 3. A minimal build does not search the existing strings, so
  // a second copy goes to 4 and a third, further down, to 6.
  EXPECT_EQ(STDbg_StringAdd(dbg, "x"), 4u);
  EXPECT_EQ(log.size(), 0u);
  STDbg_BuildFinish(dbg);
  ASSERT_EQ(STDbg_BuildInitMinimal(dbg, false), 0);
  EXPECT_EQ(STDbg_StringAdd(dbg, "x"), 6u);
  EXPECT_EQ(log.texts(), "<libst>: string appending has not been enabled|");
  STDbg_BuildFinish(dbg);
  // Finishing trims the recorded maximum to the bytes in use: 2 initial NULs plus three copies of
  // 2 bytes each.
  EXPECT_EQ(dbg->directory[STDBG_STRINGS].max, 8);
  STDbg_Free(dbg);
}

TEST_F(DbgBuild, SharingPutsStringsIntoTheDnm) {
  testsupport::MessageLog log;
  STDnm* dnm = empty_dnm(1);
  // The .dnm needs its own string build before the .dbg is initialised for sharing; without that
  // build record the .dbg gets a string base of 0, as the bad iDlo test shows.
  ASSERT_EQ(STDnm_StringBuildInit(dnm, 100), 0);
  ASSERT_NE(STDnm_BuildInfo(dnm), nullptr);
  EXPECT_EQ(dnm->stringCount, 2);
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, true, true, GADR_MODE_32BIT, dnm, 0);
  ASSERT_NE(dbg, nullptr);
  EXPECT_EQ(dbg->iDlo, 0);
  EXPECT_EQ(dbg->dloFile, &dnm->dloFiles[0]);
  EXPECT_EQ(dbg->dnmStringBase, 65536);
  // Shared strings are numbered from the base, so the end is the base plus the 2 bytes already in
  // the .dnm table.
  EXPECT_EQ(dbg->numDnmStrings, 65538);
  EXPECT_EQ(STDbg_StringAdd(dbg, "shared"), 65538u);
  EXPECT_EQ(STDbg_StringAdd(dbg, "shared"), 65538u);
  // Adding straight to the .dnm returns a plain offset without the base. "shared" took 7 bytes
  // from offset 2, which puts "own" at 9.
  EXPECT_EQ(STDnm_StringAdd(dnm, "own"), 9);
  // The .dbg's own table keeps just its two initial NULs, since the text went to the .dnm.
  EXPECT_EQ(dbg->stringCount, 2);
  EXPECT_EQ(STDbg_ISSFromDnmStringOffset(dbg, 9), 65545u);
  // Offset 0 is not shifted by the base, so the empty string keeps ISS 0 in either table.
  EXPECT_EQ(STDbg_ISSFromDnmStringOffset(dbg, 0), 0u);
  EXPECT_EQ(STDbg_StringBuildFinish(dbg), -1);
  // After the string build ends, the count is the plain .dnm length without the base: 9 + 4 bytes
  // for "own" = 13.
  EXPECT_EQ(dbg->numDnmStrings, 13);
  STDbg_BuildFinish(dbg);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // Clearing the link first leaves STDbg_Free no .dnm to release through this pointer, so the
  // test's own STDnm_Free is the one that does it.
  dbg->dnm = nullptr;
  STDbg_Free(dbg);
  STDnm_Free(dnm);  // releases the build record
}

TEST_F(DbgBuild, SharingBaseLeavesRoomForTheOldStringsAndSymbols) {
  STDnm* dnm = empty_dnm(2);
  STDnm_StringBuildInit(dnm, 10);
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  // The symbols matter only by their number, which enters the size of the string base as 16 per
  // symbol.
  for (int i = 0; i < 2000; ++i) STDbg_SymAdd(dbg, 0, 0, 0);
  for (int i = 0; i < 10000; ++i) STDbg_StringAdd(dbg, ("name" + std::to_string(i)).c_str());
  STDbg_BuildFinish(dbg);
  const int32_t old_length = dbg->stringCount;
  ASSERT_GT(old_length, 60000);
  // 2 * old + 1024 + 16 * 2000 rounded up to 65536.
  const int64_t want = 2 * static_cast<int64_t>(old_length) + 1024 + 32000;
  // A rebuild works in place and returns the same .dbg, now linked to the second dlo-file record.
  ASSERT_EQ(STDbg_BuildInit(dbg, 40, true, false, true, GADR_MODE_32BIT, dnm, 1), dbg);
  EXPECT_EQ(dbg->dnmStringBase, (want + 65535) / 65536 * 65536);
  EXPECT_EQ(dbg->iDlo, 1);
  // The old table still resolves the old ISS values.
  EXPECT_STREQ(STDbg_StringFromOldISS(dbg, 2), "name0");
  // The old length is one past the last valid offset; an ISS out of range yields a placeholder
  // text instead of a null pointer.
  EXPECT_STREQ(STDbg_StringFromOldISS(dbg, static_cast<ISS>(old_length)), "<DBG_BAD_OLD_ISS>");
  // The string is copied from the old table into the .dnm. Its offset there is again 2 because the
  // .dnm held only its two initial NULs, not because old offsets are kept.
  EXPECT_EQ(STDbg_StringAddFromOldISS(dbg, 2), static_cast<ISS>(dbg->dnmStringBase) + 2);
  STDbg_BuildFinish(dbg);
  dbg->dnm = nullptr;
  STDbg_Free(dbg);
  STDnm_Free(dnm);
}

TEST_F(DbgBuild, BadIDloLeavesTheDbgUnlinked) {
  testsupport::MessageLog log;
  STDnm* dnm = empty_dnm(1);
  // With one dlo-file record the only valid index is 0. An index of 1 is reported, but the build
  // still succeeds and keeps its pointer to the .dnm.
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, true, true, GADR_MODE_32BIT, dnm, 1);
  ASSERT_NE(dbg, nullptr);
  EXPECT_EQ(dbg->iDlo, -1);
  EXPECT_EQ(dbg->dloFile, nullptr);
  EXPECT_EQ(dbg->dnm, dnm);
  EXPECT_EQ(dbg->dnmStringBase, 0);  // the .dnm has no build record
  EXPECT_EQ(log.texts(), "<libst>: [STDbg_BuildInit]: bad iDlo(1)|");
  STDbg_BuildFinish(dbg);
  dbg->dnm = nullptr;
  STDbg_Free(dbg);
  STDnm_Free(dnm);
}

TEST_F(DbgBuild, MemoryStackChunks) {
  struct Case {
    int32_t element;
    int32_t per_chunk;
    int32_t request;
    // The first allocation starts a whole number of elements into the chunk: 32 for an element of
    // 32, but 48 for 24 and 32 for 16, two elements each.
    int64_t header;
    // A chunk's size includes its header, so 1023 elements of 32 give 32736 bytes in all. The
    // oversized request gets 32 + 96 = 128 instead of 2 * 32.
    int64_t chunk;
  } cases[] = {
      {32, 1023, 32, 32, 32736},
      {24, 1023, 24, 48, 24552},
      {16, 4, 16, 32, 64},
      {32, 2, 96, 32, 128},  // a request larger than a chunk gets a chunk of its own
  };
  for (const Case& c : cases) {
    ST_MemStack stack;
    ST_MemStackInit(&stack, c.element, c.per_chunk);
    char* p = static_cast<char*>(ST_MemStackAlloc(&stack, c.request));
    char* chunk = static_cast<char*>(stack.chunks);
    EXPECT_EQ(p - chunk, c.header) << c.element;
    EXPECT_EQ(stack.end - chunk, c.chunk) << c.element;
    ST_MemStackFree(&stack);
  }
  // Filling a chunk starts the next one, linked to the first.
  ST_MemStack stack;
  ST_MemStackInit(&stack, 32, 3);  // the header and two elements
  char* a = static_cast<char*>(ST_MemStackAlloc(&stack, 32));
  char* b = static_cast<char*>(ST_MemStackAlloc(&stack, 32));
  EXPECT_EQ(b - a, 32);
  void* first = stack.chunks;
  // The header and two elements have used all 96 bytes, so this request opens a new chunk.
  char* c = static_cast<char*>(ST_MemStackAlloc(&stack, 32));
  EXPECT_NE(stack.chunks, first);
  EXPECT_EQ(c - static_cast<char*>(stack.chunks), 32);
  void* previous;
  // The start of a chunk holds the address of the one before it; this chain is how earlier chunks
  // stay reachable.
  std::memcpy(&previous, stack.chunks, sizeof previous);
  EXPECT_EQ(previous, first);
  // A size that is no multiple of the element size is rounded up.
  testsupport::MessageLog log;
  char* d = static_cast<char*>(ST_MemStackAlloc(&stack, 40));
  EXPECT_EQ(log.texts(), "<libst>: [ST_MemStackChunkAlloc]: bytesRequested / elemSize mismatch!|");
  EXPECT_EQ(stack.next - d, 64);
  // Rounded to 64 bytes, the request does not fit into the 32 left after c, so d is the first
  // allocation of a third chunk.
  EXPECT_EQ(d - static_cast<char*>(stack.chunks), 32);
  ST_MemStackFree(&stack);
}

TEST_F(DbgBuild, CopyForwardEntriesBetweenAreNone) {
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  STDbg* other = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  for (int i = 0; i < 6; ++i) STDbg_SymAdd(dbg, 0, 0, 0);
  for (int i = 0; i < 8; ++i) STDbg_SymAdd(other, 0, 0, 0);
  // The entry's index is the symbol's position in dbg and its value the target's position in
  // other; a null target is stored as -1.
  EXPECT_EQ(STDbg_SymCopyForwardUpdateLinkAdd(dbg, &dbg->syms[0], &other->syms[3]), 0);
  EXPECT_EQ(STDbg_SymCopyForwardUpdateLinkAdd(dbg, &dbg->syms[1], nullptr), 0);
  ASSERT_EQ(dbg->symCopyForwardCount, 2);
  // Jumping from symbol 1 to symbol 5 makes the table grow to 6 entries, and the skipped ones, 2
  // to 4, must read as -1 rather than as a link to symbol 0.
  EXPECT_EQ(STDbg_SymCopyForwardUpdateLinkAdd(dbg, &dbg->syms[5], &other->syms[7]), 0);
  ASSERT_EQ(dbg->symCopyForwardCount, 6);
  EXPECT_EQ(dbg->directory[STDBG_SYM_COPY_FORWARD].max, 12);
  const int32_t expected[] = {3, -1, -1, -1, -1, 7};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dbg->symCopyForwards[i], expected[i]) << i;
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_SymCopyForwardUpdateLinkAdd(dbg, nullptr, nullptr), -1);
  EXPECT_EQ(log.texts(), "<libst>: [STDbg_SymCopyForwardUpdateLinkAdd]|");
  STDbg_BuildFinish(dbg);
  STDbg_BuildFinish(other);
  STDbg_Free(dbg);
  STDbg_Free(other);
}

// The two bucket hashes, written apart from the library.
uint32_t rotate_hash(const std::string& s) {
  uint32_t h = 0;
  // Each step rotates left by 7 bits and mixes in one unsigned byte, so bytes above 127 are not
  // sign-extended. "ab" gives (97 * 128) ^ 98 = 12514.
  for (unsigned char c : s) h = ((h << 7) | (h >> 25)) ^ c;
  return h;
}
// Only the first six characters count, read as base-64 digits after subtracting 48, so names with
// the same first six characters share a bucket. Characters are signed here, unlike in rotate_hash,
// and the unsigned arithmetic lets long names wrap.
int32_t short_name_hash(const std::string& s) {
  int32_t v = 0;
  if (!s.empty()) {
    uint32_t u = static_cast<uint32_t>(static_cast<signed char>(s[0]) - 48);
    for (size_t i = 1; i < s.size() && i < 6; ++i)
      u = u * 64 + static_cast<uint32_t>(static_cast<signed char>(s[i]) - 48);
    v = static_cast<int32_t>(u);
  }
  if (v < 0) v = -v;
  if (v < 0) return 8;
  // The low byte moves up by 8 bits and is mixed with the bits above it. For "A" the value is 65 -
  // 48 = 17, which becomes 17 * 256 = 4352 and, modulo 61, bucket 21.
  return ((v >> 8) & 0xFFFF) ^ ((v & 0xFF) << 8) ^ ((v >> 24) & 0xFF);
}

TEST_F(DbgBuild, FirstDefineCreatesTheBucketsAndPicksTheHashByVersion) {
  // The hash changes between these two versions: 34 uses the short-name hash, 35 the rotating one,
  // and attr1 of the bucket table records which.
  for (int32_t version : {34, 35}) {
    STDbg* dbg =
        STDbg_BuildInit(nullptr, version, false, false, true, GADR_MODE_32BIT, nullptr, -1);
    EXPECT_EQ(dbg->hashDefineHashCount, 0);
    STDbg_HashDefineAdd(dbg, "VERSION_MAJOR", "3", 0, 10, 1);
    ASSERT_EQ(dbg->hashDefineHashCount, 61);
    EXPECT_EQ(dbg->directory[STDBG_HASH_DEFINE_HASHS].attr1, version >= 35 ? 1 : 0);
    const int32_t bucket = version >= 35 ? static_cast<int32_t>(rotate_hash("VERSION_MAJOR") % 61)
                                         : short_name_hash("VERSION_MAJOR") % 61;
    // An empty bucket holds -1, so 0 is a real link to the first define.
    for (int i = 0; i < 61; ++i) EXPECT_EQ(dbg->hashDefineHashs[i], i == bucket ? 0 : -1) << i;
    STDbg_HashDefineAdd(dbg, "VERSION_MAJOR", "4", 0, 12, 1);
    // A new define goes to the head of its bucket and links back to the older one through iPrev.
    // The chain here runs 1, 0, -1, so the latest definition of a name is met first.
    EXPECT_EQ(dbg->hashDefineHashs[bucket], 1);
    EXPECT_EQ(dbg->hashDefines[1].iPrev, 0);
    EXPECT_EQ(dbg->hashDefines[0].iPrev, -1);
    EXPECT_STREQ(dbg->strings + dbg->hashDefines[1].value, "4");
    EXPECT_EQ(dbg->hashDefines[1].iLine, 12);
    STDbg_BuildFinish(dbg);
    STDbg_Free(dbg);
  }
}

// The spread diagnostic, with the bucket counts taken from the hash written
// apart and corr computed in single precision.
TEST_F(DbgBuild, HashDiagnosticReportsTheSpread) {
  struct Case {
    bool dnm;
    int32_t buckets;
    // The names are all distinct, so this is also the number stored. In 1023 buckets, 1534 strings
    // produce no report and 3000 do.
    int strings;
    bool reported;
  } cases[] = {{false, 1023, 1534, false}, {false, 1023, 3000, true}, {true, 16381, 30000, true}};
  for (const Case& c : cases) {
    FlagSetting report(STFLAG_reportPerformance, 1);
    std::vector<int64_t> counts(static_cast<size_t>(c.buckets), 0);
    for (int i = 0; i < c.strings; ++i)
      ++counts[rotate_hash("name" + std::to_string(i)) % static_cast<uint32_t>(c.buckets)];
    int64_t sum = 0;
    // A chain of a strings costs 1 + 2 + ... + a steps to find each of them once; a chain of 3
    // adds 6.
    for (int64_t a : counts) sum += a * (a + 1) / 2;
    const int64_t num = c.strings;
    // The divisor is the sum expected from a random spread, so corr is near 1 for a good hash and
    // grows with clustering. For 3000 strings in 1023 buckets it is 5045 * 3000 / 2046, about
    // 7397. The float steps must stay as they are, or the printed digits may differ.
    const float corr =
        static_cast<float>(sum) / (static_cast<float>(num + 2 * c.buckets - 1) *
                                   static_cast<float>(num) / static_cast<float>(2 * c.buckets));
    char expected[128];
    gen_snprintf(expected, sizeof expected, "<libst>: Strings: size:%5d num:%6d corr:%f\n",
                 c.buckets, static_cast<int32_t>(num), static_cast<double>(corr));
    testsupport::MessageLog log;
    if (c.dnm) {
      STDnm* dnm = empty_dnm(0);
      STDnm_StringBuildInit(dnm, 16);
      for (int i = 0; i < c.strings; ++i)
        STDnm_StringAdd(dnm, ("name" + std::to_string(i)).c_str());
      // A .dnm reports when asked, whereas the .dbg branch gets its report out of
      // STDbg_BuildFinish.
      STDnm_StringHashReport(dnm);
      STDnm_Free(dnm);
    } else {
      STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
      for (int i = 0; i < c.strings; ++i)
        STDbg_StringAdd(dbg, ("name" + std::to_string(i)).c_str());
      STDbg_BuildFinish(dbg);
      STDbg_Free(dbg);
    }
    EXPECT_EQ(log.texts(), c.reported ? std::string(expected) + "|" : std::string());
  }
}

TEST_F(DbgBuild, FinishSetsEveryMaxToItsCountAndSortsStackFrames) {
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
  STDbg_FileAdd(dbg, nullptr);
  STDbg_ProcAdd(dbg);
  STDbg_SymAdd(dbg, 1, 6, 3);
  STDbg_LineStabAdd(dbg);
  EXPECT_EQ(STDbg_FrameAdd(dbg), -1);  // no frame form yet: no record size
  dbg->frameForm = 1;
  EXPECT_EQ(STDbg_FrameAdd(dbg), 0);
  STDbg_TypedefAdd(dbg, 0, 0);
  STDbg_HashDefineAdd(dbg, "A", "1", -1, -1, -1);
  STDbg_StaticCallAdd(dbg, 5, 0, 0);
  STDbg_ActualCallAdd(dbg);
  STDbg_CrossReferenceAdd(dbg, 0, 3, 0, 1, 1);
  STDbg_AttributeAdd(dbg, 0, 0);
  STDbg_IncludeReferenceAdd(dbg, 0);
  STDbg_CodeTreeAdd(dbg, 0, 1, 2, 3, 4, 5);
  const struct {
    int32_t iSym;
    uint32_t address;
  } frames[] = {{2, 0x30}, {1, 0x50}, {2, 0x10}, {1, 0x40}};
  // The records go in out of order on both keys, so the order checked below can only come from the
  // sort in STDbg_BuildFinish.
  for (const auto& f : frames) {
    STStackFrameByAdr* r = STDbg_StackFrameByAdrAdd(dbg);
    EXPECT_EQ(r->iFrame, -1);
    r->iSym = f.iSym;
    gadr_from_u32(&r->address, f.address);
  }
  STDbg_BuildFinish(dbg);
  EXPECT_EQ(dbg->buildInfo, nullptr);
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t)
    EXPECT_EQ(dbg->directory[t].max, *STDbg_TableCountSlot(dbg, t)) << t;
  // iSym is compared first and the address second, which is why 0x50 of symbol 1 comes before 0x10
  // of symbol 2.
  const uint32_t sorted[][2] = {{1, 0x40}, {1, 0x50}, {2, 0x10}, {2, 0x30}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dbg->stackFrames[i].iSym, static_cast<int32_t>(sorted[i][0]));
    EXPECT_EQ(dbg->stackFrames[i].address.low, sorted[i][1]);
  }
  STDbg_Free(dbg);
}

TEST_F(DbgBuild, AddersFillTheirDefaults) {
  STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, false, false, GADR_MODE_32BIT, nullptr, -1);
  STFile* f = STDbg_FileAdd(dbg, nullptr);
  EXPECT_EQ(f->iProc, -1);
  EXPECT_EQ(f->iProcMax, -1);
  EXPECT_EQ(f->iSourceFile, -1);
  EXPECT_EQ(f->iLineMax, -1);
  EXPECT_EQ(f->signedValue, -1);
  EXPECT_EQ(f->dbg, dbg);
  STProc* p = STDbg_ProcAdd(dbg);
  for (int32_t v : {p->iSym, p->iSymMax, p->iLineStab, p->iLineStabFirstByILine, p->iLineStabMax,
                    p->iLine, p->iLineFirstLbrac, p->iLineMax, p->iFrameInfo})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(p->iFile, 0);
  EXPECT_EQ(p->runWord1, 0xFFFFFFFFu);
  EXPECT_EQ(p->runWord2, 0u);
  STSym* s = STDbg_SymAdd(dbg, 11, 9, 9);
  EXPECT_EQ(s->sc, 11);
  EXPECT_EQ(s->st, 9);
  EXPECT_EQ(s->stm, 9);
  EXPECT_EQ(s->iAux, -1);
  EXPECT_EQ(s->iAuxLifetime, -1);
  EXPECT_EQ(s->iSym, -1);
  STLineStab* ls = STDbg_LineStabAdd(dbg);
  EXPECT_EQ(ls->iLine, -1);
  EXPECT_EQ(STLineStab_Magic(ls), -1);  // no addresses: the line reference
  STStaticCall* call = STDbg_StaticCallAdd(dbg, 77, 5, 0x1F);
  // The flags choose which argument becomes the target: 0x1F takes the third, 5, and 0x01 takes
  // the second, 77.
  EXPECT_EQ(call->flags, 0x1F);
  EXPECT_EQ(call->target, 5u);
  EXPECT_EQ(STDbg_StaticCallAdd(dbg, 77, 5, 0x01)->target, 77u);
  STActualCall* ac = STDbg_ActualCallAdd(dbg);
  EXPECT_EQ(ac->value, -1);
  EXPECT_EQ(STDbg_ActualCallFromICall(dbg, 0), ac);
  EXPECT_EQ(STDbg_ActualCallFromICall(dbg, -1), nullptr);
  {
    testsupport::MessageLog log;
    // One record exists, so index 1 is just past the end; it is reported and gives null.
    EXPECT_EQ(STDbg_ActualCallFromICall(dbg, 1), nullptr);
    EXPECT_EQ(log.texts(), "<libst>: bad iCall (1)|");
  }
  EXPECT_EQ(STDbgBuild_SymCount(dbg), 1);
  EXPECT_EQ(STDbgBuild_LastISym(dbg), 0);
  // The count is 1 although no aux was added here, because a fresh build starts with one entry.
  EXPECT_EQ(STDbgBuild_AuxCount(dbg), 1);
  EXPECT_EQ(STDbgBuild_LastIAux(dbg), 0);
  // A null .dbg yields -1 from these queries, which cannot be mistaken for a count or an index.
  EXPECT_EQ(STDbgBuild_FileCount(nullptr), -1);
  EXPECT_EQ(STDbgBuild_LastIProc(nullptr), -1);
  EXPECT_EQ(STDbg_LastSym(dbg), s);
  EXPECT_EQ(STDbg_SymRemoveLast(dbg), 0);
  // Removing from an empty table returns 1 and the last symbol is then null.
  EXPECT_EQ(STDbg_SymRemoveLast(dbg), 1);
  EXPECT_EQ(STDbg_LastSym(dbg), nullptr);
  {
    testsupport::MessageLog log;
    // Working on a copy leaves the first file record unchanged and keeps the preset independent of
    // the file table while a record is added to it.
    STFile preset = *f;
    preset.iLineMax = 99;
    // The preset's values are taken over in spite of the message, so iLineMax is 99 and not the
    // default -1.
    EXPECT_EQ(STDbg_FileAdd(dbg, &preset)->iLineMax, 99);
    EXPECT_EQ(log.texts(), "<libst>: unimplemented: [STDbg_FileAdd]: with preset file|");
  }
  STDbg_BuildFinish(dbg);
  STDbg_Free(dbg);
}

}  // namespace
}  // namespace sttest
