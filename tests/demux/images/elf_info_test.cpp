// Executable image information: the path-keyed cache, the register-save and
// register-clobber names, the logging-routine instruction counts and the
// basic-block cache, walked through a scripted architecture.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/elf_info_fixture.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"
#include "symtab/table/st_symtab.h"

namespace {

using demuxtest::make_image;

// Objects are keyed by the path string as given, not by the file it leads to. None of these paths
// has to exist, since init() is not called here.
TEST(ElfInfoCache, OneObjectPerExactPathAndUniqueBaseNames) {
  demuxtest::SwitchScope nohvs(XSW_VantrelCreatesHvsFile, 0);
  DemuxELFInfo* a = getDemuxELFInfo("/cache/one/alpha", true);
  EXPECT_EQ(getDemuxELFInfo("/cache/one/alpha", false), a);
  EXPECT_TRUE(a->rewindorSupport);  // from the first caller
  // The trailing slash alone makes another key, so a second object with a larger imageId appears.
  // It does not count as a second "alpha" either: the base-name lookup below still finds a.
  DemuxELFInfo* b = getDemuxELFInfo("/cache/one/alpha/", false);
  EXPECT_NE(b, a);
  EXPECT_GT(b->imageId, a->imageId);
  EXPECT_EQ(findDemuxELFInfo("alpha"), a);
  // A backslash ends a directory too, so the base name here is "beta.elf". The comparison is
  // case-sensitive, which is why "Beta.elf" finds nothing.
  DemuxELFInfo* w = getDemuxELFInfo("C:\\cache\\beta.elf", false);
  EXPECT_EQ(findDemuxELFInfo("beta.elf"), w);
  EXPECT_EQ(findDemuxELFInfo("Beta.elf"), nullptr);
  // Two directories, one base name: no answer.
  getDemuxELFInfo("/cache/two/alpha", false);
  // An ambiguous base name gives null, just like an unknown one. A caller can't tell the two cases
  // apart and must not expect the first or the latest match.
  EXPECT_EQ(findDemuxELFInfo("alpha"), nullptr);
  EXPECT_EQ(findDemuxELFInfo("nothing-like-it"), nullptr);
}

// init() stores its outcome in initDone and initResult, and later calls answer from there, after a
// failure as well as after a success.
TEST(ElfInfoCache, InitRunsOnceAndKeepsItsResult) {
  auto info = make_image("/cache/missing/prog");
  // The file cannot be read: the patch table fails and so does init, once.
  EXPECT_FALSE(info->init(nullptr));
  EXPECT_TRUE(info->initDone);
  // Overwriting the stored result tells a remembered answer from a new attempt: the file is still
  // missing, so a real second run would return false again.
  info->initResult = true;
  EXPECT_TRUE(info->init(nullptr));
}

// An accepted name is the start prefix, one to three numbers each followed by '_', and a tail that
// is not empty. The end name is the end prefix with the same tail, so "..._start_1_2_task" gives
// "..._end_task" with the numbers dropped. 99999999999 does not fit an int32_t and is refused
// rather than wrapped.
TEST(RegSaveNames, StartSymbolsAndTheirEndNames) {
  struct Case {
    const char* name;
    bool ok;
    // Includes the -1 that closes the list. It stays empty for refused names, whose numbers are
    // not compared.
    std::vector<int32_t> numbers;
    const char* end;
  } cases[] = {
      {"__qxr_tksa_reg_save_start_1_2_task", true, {1, 2, -1}, "__qxr_tksa_reg_save_end_task"},
      {"__qxr_tksa_reg_save_start_30_x", true, {30, -1}, "__qxr_tksa_reg_save_end_x"},
      {"__qxr_tksa_reg_save_start_1_2_3_t", true, {1, 2, 3, -1}, "__qxr_tksa_reg_save_end_t"},
      {"__qxr_tksa_reg_save_start_1_2_3_4_t", false, {}, nullptr},  // a fourth number
      {"__qxr_tksa_reg_save_start_task", false, {}, nullptr},       // no number
      {"__qxr_tksa_reg_save_start_1_2_", false, {}, nullptr},       // nothing after them
      {"__qxr_tksa_reg_save_start_12x", false, {}, nullptr},        // number without '_'
      {"__qxr_tksa_reg_save_start_", false, {}, nullptr},
      {"__qxr_tksa_reg_save_end_1_x", false, {}, nullptr},
      {"__qxr_tksa_reg_save_start_99999999999_x", false, {}, nullptr},
  };
  for (const Case& c : cases) {
    // Four slots are the most a name can need: three numbers and the closing -1. The 7s occur in
    // no expected list, so a number or terminator that was not written shows up.
    int32_t numbers[4] = {7, 7, 7, 7};
    char* end = nullptr;
    ASSERT_EQ(parseRegSaveStartSymbol(c.name, numbers, &end), c.ok) << c.name;
    // A refused name must leave the end pointer as it was, so a caller has nothing to free on that
    // path.
    if (!c.ok) {
      EXPECT_EQ(end, nullptr) << c.name;
      continue;
    }
    // Compares up to and including the -1. Slots behind the terminator carry no promise and are
    // not looked at.
    EXPECT_EQ(std::vector<int32_t>(numbers, numbers + c.numbers.size()), c.numbers) << c.name;
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, c.end);
    // The end name is allocated for the caller, who has to release it.
    gen_free_hook(end);
  }
  // Both outputs may be null when the caller just wants to know whether the name has the right
  // form.
  EXPECT_TRUE(parseRegSaveStartSymbol("__qxr_tksa_reg_save_start_5_n", nullptr, nullptr));
}

// One character of any sort may stand between two numbers, as "3x7" shows. Parsing stops without
// an error where a number should start and none does, so "3__7" yields 3 alone and an empty string
// yields just the -1. More than 32 numbers is the one case refused here.
TEST(RegClobberNames, NumbersSeparatedBySingleCharacters) {
  std::string many;
  // Builds "0_1_2_ ... _31_": 32 numbers with a separator after the last, the longest list that is
  // still accepted.
  for (int i = 0; i < 32; ++i) many += std::to_string(i) + "_";
  struct Case {
    std::string name;
    // Because empty means refused, a name that is accepted without any numbers has to be written
    // as {-1}.
    std::vector<int32_t> numbers;  // empty: refused
  } cases[] = {
      {"3_7_12", {3, 7, 12, -1}},
      {"3x7", {3, 7, -1}},
      {"3__7", {3, -1}},  // no number where one should start
      {"", {-1}},
      {"5_", {5, -1}},
      {many, {}},  // 32 numbers and a separator: fine
      {many + "32", {}},  // 33 numbers
  };
  // Row 5 is the 32-number name. Its expected list, 0 to 31 and then -1, is filled in here; left
  // empty it would read as a refusal. The index depends on the order of the rows above, so a row
  // inserted before it shifts this.
  cases[5].numbers.clear();
  for (int i = 0; i < 32; ++i) cases[5].numbers.push_back(i);
  cases[5].numbers.push_back(-1);
  for (const Case& c : cases) {
    int32_t* got = parseRegClobberNumbers(c.name.c_str());
    if (c.numbers.empty()) {
      EXPECT_EQ(got, nullptr) << c.name;
      continue;
    }
    // Stops here on null, since the vector below reads straight through the pointer.
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(std::vector<int32_t>(got, got + c.numbers.size()), c.numbers) << c.name;
    // The returned array belongs to the caller, like the end name of a start symbol.
    gen_free_hook(got);
  }
}

// The counts split a routine into three parts: before the tsc read, from the tsc read on, and the
// loop, whose instructions are taken out of whichever side it lies on. With four-byte instructions
// and the read at 0x118, (0x118 - 0x100) / 4 = 6 come before it and 10 after, the read itself
// included in the 10.
TEST(LogRoutineCounts, InstructionsAroundTheTscReadAndTheLoop) {
  // No call below takes this object, but it must exist before the walk, which steps through the
  // instructions of the architecture it scripts.
  testsupport::ScriptedArch arch;
  struct Case {
    const char* name;
    // Zero for both loop addresses means that the routine has no loop.
    uint64_t tsc, loopStart, loopEnd;
    int32_t before, after, loop;
    bool loopBefore;
  } cases[] = {
      // Routine [0x100, 0x140): 16 instructions.
      {"tsc read in the middle", 0x118, 0, 0, 6, 10, 0, false},
      {"tsc read first", 0x100, 0, 0, 0, 16, 0, false},
      {"loop after the tsc read", 0x108, 0x120, 0x130, 2, 10, 4, false},
      {"loop before the tsc read", 0x130, 0x108, 0x110, 10, 4, 2, true},
  };
  // In the last row 12 instructions precede the read at 0x130; two of them, 0x108 and 0x10C, form
  // the loop, so 10 are reported before it. In the row above, 14 follow from 0x108 on, less the 4
  // of the loop.
  for (const Case& c : cases) {
    // Starts with counted false and all counts at zero, so the checks see what countLogRoutine
    // itself wrote. The third value is the window end, here equal to the routine's end.
    LogRoutine r{0x100, 0x140, 0x140, false, 0, 0, 0, false};
    countLogRoutine(&r, c.tsc, c.loopStart, c.loopEnd);
    EXPECT_TRUE(r.counted) << c.name;
    EXPECT_EQ(r.instsBeforeTscRead, c.before) << c.name;
    EXPECT_EQ(r.instsAfterTscRead, c.after) << c.name;
    EXPECT_EQ(r.loopInsts, c.loop) << c.name;
    EXPECT_EQ(r.loopBeforeTscRead, c.loopBefore) << c.name;
  }
}

// The PowerPC stub of tools/gen_elf_fixtures.py --routine: its labels and
// instruction addresses as llvm-objdump lists them are the oracle of the
// walk's counts.
TEST(LogRoutineCounts, TheAssembledStubsInstructionsAsTheDisassemblerListsThem) {
  // The listing is a stored text file, so the test needs no disassembler when it runs.
  std::string listing = testsupport::read_file(std::string(VANTREL_SOURCE_DIR) +
                                               "/tests/demux/fixtures/logroutine_ppc.o.objdump");
  ASSERT_FALSE(listing.empty());
  std::map<std::string, uint64_t> labels;
  std::vector<uint64_t> insts;
  size_t at = 0;
  while (at < listing.size()) {
    size_t eol = listing.find('\n', at);
    // A last line without a newline runs to the end of the text. The position then moves one past
    // the size, which ends the loop.
    if (eol == std::string::npos) eol = listing.size();
    std::string line = listing.substr(at, eol - at);
    at = eol + 1;
    unsigned long long address = 0;
    char name[128];
    // A label line has an address followed by a name in angle brackets, and both must convert. It
    // is tried before the instruction form, which has to start with a space. The width of 127
    // leaves room for the closing zero in name.
    if (std::sscanf(line.c_str(), "%llx <%127[^>]>:", &address, name) == 2)
      labels[name] = address;
    else if (!line.empty() && line[0] == ' ' && std::sscanf(line.c_str(), " %llx:", &address) == 1)
      insts.push_back(address);
  }
  // Checked before the lookups below, because operator[] would insert address 0 for a label that
  // is not there instead of failing.
  ASSERT_EQ(labels.size(), 4u);
  // Counts over a half-open range, as the walk does: an instruction at the end address is left
  // out.
  auto count = [&](uint64_t from, uint64_t to) {
    int32_t n = 0;
    for (uint64_t a : insts) n += a >= from && a < to;
    return n;
  };
  // The listing gives where the last instruction starts, so four bytes are added to get the
  // exclusive end of the routine.
  const uint64_t start = labels["KAVRO_alloc_copy"], end = insts.back() + 4;
  const uint64_t tsc = labels["KAVRO_alloc_copy_tsc_read"];
  const uint64_t loopStart = labels["KAVRO_alloc_copy_loop_start"];
  const uint64_t loopEnd = labels["KAVRO_alloc_copy_loop_end"];
  testsupport::ScriptedArch arch;
  LogRoutine r{start, end, end, false, 0, 0, 0, false};
  countLogRoutine(&r, tsc, loopStart, loopEnd);
  EXPECT_EQ(r.loopInsts, count(loopStart, loopEnd));
  EXPECT_TRUE(r.loopBeforeTscRead);
  // The loop lies before the tsc read in this stub, so its instructions must come off the plain
  // address count on that side.
  EXPECT_EQ(r.instsBeforeTscRead, count(start, tsc) - count(loopStart, loopEnd));
  EXPECT_EQ(r.instsAfterTscRead, count(tsc, end));
  // The three parts cover the routine without gap or overlap: each listed instruction belongs to
  // exactly one of them.
  EXPECT_EQ(r.instsBeforeTscRead + r.loopInsts + r.instsAfterTscRead,
            static_cast<int32_t>(insts.size()));
}

// A block runs from the address asked for to just behind the next instruction that ends one, and
// carries the breakdots within that half-open range.
TEST(BasicBlocks, BlocksEndAfterTheirLastInstructionAndCarryTheirBreakdots) {
  // These are the addresses of the block-ending instructions. A block's end is four bytes further,
  // so 0x100C gives 0x1010 and 0x1020 gives 0x1024.
  testsupport::ScriptedArch arch({0x100C, 0x1020, 0xFFFFFFFF0000000Cull});
  auto info = make_image();
  // In ascending order, with one dot below the first block and one exactly at 0x1024, the
  // exclusive end of the second. Neither of these may show up in a block.
  uint64_t dots[] = {0x0FFC, 0x1000, 0x1008, 0x1010, 0x101C, 0x1024};
  info->breakdots = dots;
  info->breakdotCount = 6;
  struct Case {
    uint64_t address, end;
    std::vector<uint64_t> dots;
  } cases[] = {
      {0x1000, 0x1010, {0x1000, 0x1008}},
      {0x1010, 0x1024, {0x1010, 0x101C}},
      {0x1004, 0x1010, {0x1008}},
      {0xFFFFFFFF00000000ull, 0xFFFFFFFF00000010ull, {}},
  };
  // 0x1004 lies inside the block asked for at 0x1000, yet it gets a node of its own with the same
  // end and without the dot at 0x1000. The last row checks that addresses above 32 bits are not
  // cut short.
  for (const Case& c : cases) {
    BasicBlockInfo* b = info->basicBlockAt(c.address);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->address, c.address);
    EXPECT_EQ(b->blockEnd, c.end) << std::hex << c.address;
    std::vector<uint64_t> got(b->breakdots, b->breakdots + b->breakdotCount);
    EXPECT_EQ(got, c.dots) << std::hex << c.address;
    EXPECT_EQ(info->basicBlockAt(c.address), b);  // cached
  }
  // A lowered end stays with the cached node.
  info->basicBlockAt(0x1000)->blockEnd = 0x1008;
  // The end is not worked out again on a later call, so a caller that shortens a block changes it
  // for everyone who asks for that address.
  EXPECT_EQ(info->basicBlockAt(0x1000)->blockEnd, 0x1008u);
  // dots is a local array declared after info and so goes away first. The pointer is taken back
  // before info is destroyed.
  info->breakdots = nullptr;
  info->breakdotCount = 0;
}

TEST(BasicBlocks, MoreAddressesThanTheFrontTableHoldsKeepTheirOneNodeEach) {
  // Twice the front table's entries, four bytes apart and in a second run
  // at a distance that shares slots: every address still gets its own
  // node, and the same node when asked again after the others.
  testsupport::ScriptedArch arch({0x100000});
  auto info = make_image();
  std::vector<uint64_t> addresses;
  // Twice as many addresses as entries, so the front table cannot hold them all at once and some
  // answers must come from behind it.
  for (uint64_t i = 0; i < 2 * DEMUX_LOOKUP_CACHE_ENTRIES; ++i) addresses.push_back(0x1000 + 4 * i);
  for (uint64_t i = 0; i < 64; ++i) addresses.push_back(0x1000 + (i << 16));
  // Some addresses are asked for twice, 0x1000 for one, as it opens both runs. emplace keeps the
  // node of the first request, so a different node on a repeat fails in the second pass.
  std::map<uint64_t, BasicBlockInfo*> first;
  for (uint64_t a : addresses) {
    BasicBlockInfo* b = info->basicBlockAt(a);
    ASSERT_EQ(b->address, a);
    first.emplace(a, b);
  }
  for (uint64_t a : addresses) EXPECT_EQ(info->basicBlockAt(a), first[a]) << std::hex << a;
}

TEST(TextRanges, MembershipFollowsRangesAddedAfterTheAddressWasAsked) {
  auto info = make_image();
  // Asked (and remembered) before any range holds the addresses.
  const uint64_t asked[] = {0x5000, 0x50FC, 0x5100, 0x4FFF};
  // These negative answers may be remembered. Adding a range has to make them void, or 0x5000
  // would go on being reported as outside.
  for (uint64_t a : asked) EXPECT_FALSE(info->containsTextAddress(a)) << std::hex << a;
  // The end is exclusive: 0x50FC, the last word, is inside and 0x5100 is not.
  info->addTextRange(0x5000, 0x5100, 0, "image");
  const std::pair<uint64_t, bool> cases[] = {
      {0x5000, true}, {0x50FC, true}, {0x5100, false}, {0x4FFF, false}};
  for (const auto& [a, inside] : cases) {
    // The first round may have to search the ranges and the second may be answered from the front
    // table; both must agree.
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(info->containsTextAddress(a), inside) << std::hex << a << " round " << round;
  }
  // Addresses sharing a slot of the front table answer for themselves.
  const uint64_t far = 0x5000 + (static_cast<uint64_t>(DEMUX_LOOKUP_CACHE_ENTRIES) << 20);
  // The two addresses are asked in turn so that each can push the other out of the shared slot. A
  // slot that answered without comparing the whole address would give one of them the other's
  // result.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(info->containsTextAddress(far));
    EXPECT_TRUE(info->containsTextAddress(0x5000));
  }
}

}  // namespace

namespace {

const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/demux/fixtures/";

// A symbol table of the image fixture: patch_32le.elf with the .dnm of
// tools/gen_dnm_fixtures.py --image.
class ImageTable {
 public:
  explicit ImageTable(const std::string& dnm = "image.dnm")
      : elf(kFixtures + "patch_32le.elf"),
        table(ST_Create(nullptr, 0, elf.c_str(), (kFixtures + dnm).c_str())) {}
  // ST_Create can hand back null, which a test checks for itself, so there may be nothing to
  // destroy.
  ~ImageTable() {
    if (table != nullptr) ST_Destroy(table);
  }
  // Must stay declared before table: members are initialized in declaration order, and the
  // initializer of table reads elf.
  std::string elf;
  STSymbolTable* table;
};

// The fixture's target, whatever an earlier set-up in the process left: a
// 32-bit little-endian one (its patch words and text are read that way).
struct FixtureTarget {
  // Declare a FixtureTarget before calling init(), which reads the file by these two settings.
  demuxtest::ValueScope<int32_t> bytes{&demux_address_bytes, 4};
  demuxtest::ValueScope<int32_t> order{&demux_target_big_endian, 0};
};

TEST(ElfInfoInit, ReadsTextRangesPatchesRoutinesAndRegisterTables) {
  testsupport::ScriptedArch arch;
  FixtureTarget target;
  // The test after this one clears this flag and turns Rewindor support off, and then gets the
  // routine's start address without counts.
  demuxtest::ValueScope<bool> tools(&demux_tools_21650, true);
  demuxtest::SwitchScope version(XSW_RequireQXPePatchVersion, 1);
  demuxtest::SwitchScope coverage(XSW_VantrelBranchCoverage, 0);
  ImageTable t;
  ASSERT_NE(t.table, nullptr);
  auto info = make_image(t.elf.c_str(), true);
  // Opened before init() so that the warning counted further down is caught.
  testsupport::MessageLog log;
  ASSERT_TRUE(info->init(t.table));
  EXPECT_FALSE(demux_lookahead_messages);

  ASSERT_NE(info->textRanges, nullptr);
  EXPECT_EQ(info->textRanges->start, 0x1000u);
  EXPECT_EQ(info->textRanges->end, 0x1100u);
  EXPECT_EQ(info->textRanges->fileOffset, 0x38u);
  EXPECT_EQ(std::string(info->textRanges->path), t.elf);
  EXPECT_EQ(info->textRanges->next, nullptr);
  uint32_t word = 0;
  // 0x1008 is 8 bytes into the range, so the word is read at file offset 0x38 + 8 = 0x40. It is
  // the third word of the text, index 2.
  ASSERT_TRUE(info->readTextWord(0x1008, &word));
  EXPECT_EQ(word, 0x60000002u);  // the fixture's text holds 0x60000000 + index

  // Six entries lie inside the text. The one outside it is dropped with a warning and is not part
  // of this count.
  EXPECT_EQ(info->patchCount, 6u);
  EXPECT_TRUE(info->hasEntryPatches);

  // Each row pairs a routine inside info with its expected bounds, window end, counted flag, the
  // counts before and after the tsc read, the loop count and the loop's side.
  struct Row {
    const LogRoutine* r;
    LogRoutine expect;
  } rows[] = {
      {&info->feeEntryRoutine, {0x1040, 0x1060, 0x1050, true, 2, 6, 0, false}},
      {&info->feeExitRoutine, {0x1060, 0x1070, 0x1070, false, 0, 0, 0, false}},
      // Rows 2 and 6 share a record; row 6 comes later and wins.
      {&info->allocRoutines[0], {0x1080, 0x10A0, 0x10A0, true, 3, 5, 0, false}},
      {&info->allocRoutines[1], {}},
      {&info->allocRoutines[3], {0x10A0, 0x10C0, 0x10C0, true, 4, 2, 2, true}},
  };
  // The counts cover start to end, not just the window: the fee entry routine is 0x20 bytes, 8
  // instructions = 2 + 6, though its window ends halfway. The last row adds up with its loop, 4 +
  // 2 + 2 = 8. The exit routine gets bounds but is not counted.
  for (const Row& row : rows) {
    const LogRoutine& r = *row.r;
    const LogRoutine& e = row.expect;
    SCOPED_TRACE(std::to_string(&row - rows));
    EXPECT_EQ(r.start, e.start);
    EXPECT_EQ(r.end, e.end);
    EXPECT_EQ(r.windowEnd, e.windowEnd);
    EXPECT_EQ(r.counted, e.counted);
    EXPECT_EQ(r.instsBeforeTscRead, e.instsBeforeTscRead);
    EXPECT_EQ(r.instsAfterTscRead, e.instsAfterTscRead);
    EXPECT_EQ(r.loopInsts, e.loopInsts);
    EXPECT_EQ(r.loopBeforeTscRead, e.loopBeforeTscRead);
  }
  EXPECT_EQ(info->feeEsStart, 0x10C0u);
  EXPECT_EQ(info->feeEsEnd, 0x10C8u);

  ASSERT_EQ(info->regSaveCount, 1);
  // The range opens at the start symbol and closes at the end symbol whose name
  // parseRegSaveStartSymbol derives from it.
  EXPECT_EQ(info->regSaveRanges[0].start, 0x10D0u);
  EXPECT_EQ(info->regSaveRanges[0].end, 0x10D8u);
  EXPECT_STREQ(info->regSaveNames[0], "__qxr_tksa_reg_save_start_1_2_task");
  ASSERT_EQ(info->regClobberCount, 1u);
  EXPECT_EQ(info->regClobbers[0].address, 0x10E0u);
  // The register list ends with -1, in the form parseRegClobberNumbers returns it.
  EXPECT_EQ(std::vector<int32_t>(info->regClobbers[0].registers,
                                 info->regClobbers[0].registers + 4),
            (std::vector<int32_t>{3, 7, 12, -1}));
  ASSERT_NE(info->mallocInfo, nullptr);
  EXPECT_EQ(info->mallocInfo->start, 0x2010u);
  EXPECT_EQ(info->mallocInfo->end, 0x2030u);
  // The fixture's table has an entry outside the text.
  EXPECT_EQ(log.size(), 1u) << log.joined();

  uint32_t checksum = 0;
  uint64_t at = 0;
  // Neither this nor findDebugBreak is covered by the init() call above; they take the same table
  // separately. The checksum and its address come back through the pointers, the break address in
  // info.
  EXPECT_TRUE(readExecChecksum(info.get(), t.table, &checksum, &at));
  EXPECT_EQ(checksum, 0xC0DEu);
  EXPECT_EQ(at, 0x2000u);
  findDebugBreak(info.get(), t.table);
  EXPECT_EQ(info->debugBreakAddress, 0x10F0u);
}

// The routine's address is still taken from the symbol table; what is left out is the instruction
// count.
TEST(ElfInfoInit, WithoutTheActLikeFlagRoutinesAreNotCounted) {
  testsupport::ScriptedArch arch;
  FixtureTarget target;
  demuxtest::ValueScope<bool> tools(&demux_tools_21650, false);
  demuxtest::SwitchScope version(XSW_RequireQXPePatchVersion, 1);
  ImageTable t;
  auto info = make_image(t.elf.c_str(), false);
  testsupport::MessageLog log;
  ASSERT_TRUE(info->init(t.table));
  EXPECT_EQ(info->feeEntryRoutine.start, 0x1040u);
  EXPECT_FALSE(info->feeEntryRoutine.counted);
  EXPECT_EQ(info->mallocInfo, nullptr);  // no Rewindor support
}

TEST(ElfInfoInit, AnUnreadablePatchTableIsWarnedAndFailsInit) {
  FixtureTarget target;
  testsupport::TempDir dir;
  ImageTable t;
  std::string path = dir.file("prog.elf");
  std::vector<uint8_t> bytes = testsupport::read_file_bytes(t.elf);
  // Keeps the first 0x140 bytes. The text, which ends at 0x38 + 0x100 = 0x138, survives, but the
  // patch table can no longer be read.
  ASSERT_TRUE(testsupport::write_file(path, bytes.data(), 0x140));
  auto info = make_image(path.c_str());
  testsupport::MessageLog log;
  EXPECT_FALSE(info->init(t.table));
  // Compares the whole log, so an additional message would fail the test as well.
  EXPECT_EQ(log.joined(), "4:Failed to build log point list for \"" + path +
                              "\".\nEverything logged by tasks in AddressSpaces which use that "
                              "file will be ignored.");
}

// These failures end the process instead of returning false, so each case runs init() in a child
// and is judged by its exit status and output.
TEST(ElfInfoInit, RegisterSaveAndClobberFailuresEndTheDemux) {
  struct Case {
    const char* dnm;
    std::string text;
  } cases[] = {
      {"image_savenonumber.dnm",
       "DemuxELFInfo::init(): could not find restore name for __qxr_tksa_reg_save_start_task"},
      {"image_savenoend.dnm",
       "DemuxELFInfo::init(): could not find restore name label for "
       "__qxr_tksa_reg_save_start_1_task"},
      {"image_clobber33.dnm", "DemuxELFInfo::init(): too many regs for for __qxr_regclobber_0_1_2"},
  };
  for (const Case& c : cases) {
    testsupport::ChildResult r = testsupport::run_child(
        std::string(VANTREL_PROBE_DIR) + "/elf_info_probe",
        {"elf_info_probe", "init", kFixtures + "patch_32le.elf", kFixtures + c.dnm});
    EXPECT_EQ(r.exit_status, 255) << c.dnm << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.dnm << r.err;
    // The probe must not get as far as reporting that the call returned.
    EXPECT_EQ(r.out.find("returned"), std::string::npos) << c.dnm;
  }
}

}  // namespace
