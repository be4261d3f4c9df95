// The profiler: prototypes from procedures and line stabs, block kinds,
// counting of executed blocks and their successors, blocks found outside
// procedures, and the profile files, read back by tools/read_profile.py.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "arch/x64_blocks.h"
#include "base/tables/gadr.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_profiler.h"
#include "profile_reader.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "symtab/dbg/st_dbg.h"

using proftest::ReadProfile;
using testsupport::CaptureFd;
using testsupport::MessageLog;
using testsupport::run_child;
using testsupport::ScriptedArch;
using testsupport::TempDir;

namespace {

// One switch set for the scope.
struct SwitchScope {
  SwitchScope(int32_t index, uint8_t value) : index(index), saved(xswitch_values[index]) {
    xswitch_values[index] = value;
  }
  ~SwitchScope() { xswitch_values[index] = saved; }
  int32_t index;
  uint8_t saved;
};

using ImagePtr = std::unique_ptr<DemuxELFInfo>;

// An image object of its own, without the history output.
ImagePtr make_image(const char* path) {
  SwitchScope nohvs(XSW_VantrelCreatesHvsFile, 0);
  return ImagePtr(new DemuxELFInfo(path, false));
}

using Blocks = std::vector<std::pair<uint64_t, uint64_t>>;  // start, last instruction

// The image's prototype (its text ranges) with these procedures' blocks,
// and the address space's copy of it.
ProfileRecord* profileWithProcedures(DemuxELFInfo* image, DemuxAddressSpace* as,
                                     const std::vector<ProfileRange>& procedures) {
  {
    MessageLog quiet;  // no symbol table: said once
    profilerAddELF(image, nullptr);
  }
  ProfileRecord* prototype = profilerPrototype(image);
  for (const ProfileRange& p : procedures)
    profilerAddProcedure(image, prototype, p.start, p.end, nullptr, nullptr);
  profilerAddAddressSpace(as);
  return profilerProfile(as->uniqueId);
}

// A scripted 4-byte architecture with the block ends and branches a test
// gives, an image, an address space running it and one task. The profiler
// starts and ends empty; process-wide values are put back.
class World {
 public:
  static constexpr uint64_t kId = 119;

  explicit World(std::set<uint64_t> ends, std::set<uint64_t> branches = {},
                 std::set<uint64_t> unconditional = {})
      : arch_(std::move(ends)),
        savedAs_(dt_current_as),
        savedState_(demux_target_state),
        savedShift_(demux_sub_tick_shift),
        savedMode_(gadr_get_mode()) {
    profilerReset();
    branchSet() = std::move(branches);
    unconditionalSet() = std::move(unconditional);
    arch_.ops().IsBranch = [](DemuxAddressSpace*, uint64_t pc) {
      return branchSet().count(pc) != 0;
    };
    arch_.ops().IsUnconditionalBranch = [](DemuxAddressSpace*, uint64_t pc) {
      return unconditionalSet().count(pc) != 0;
    };
    image = make_image("/fixture/bin/prog");
    as = newAddressSpace(kId);
    task = new DemuxTask(0x42, 0, "worker", as, 0, nullptr, 0);
    task->uniqueTid = 0x1042;
    dt_current_as = as;
    demux_target_state = nullptr;
  }
  ~World() {
    profilerReset();
    delete task;
    for (DemuxAddressSpace* a : spaces_) delete a;
    dt_current_as = savedAs_;
    demux_target_state = savedState_;
    demux_sub_tick_shift = savedShift_;
    gadr_set_mode(savedMode_);
  }

  DemuxAddressSpace* newAddressSpace(uint64_t id) {
    auto* a = new DemuxAddressSpace(7, 0, "app", false, true, false, false, false, nullptr, ~0ull,
                                    0, nullptr, nullptr, false, false);
    a->uniqueId = id;
    a->elfInfo = image.get();
    spaces_.push_back(a);
    return a;
  }

  // The image's prototype (text ranges, no procedures) with these
  // procedures' blocks; the address space gets a copy.
  ProfileRecord* build(const std::vector<ProfileRange>& ranges,
                       const std::vector<ProfileRange>& procedures, const char* path = nullptr) {
    for (const ProfileRange& r : ranges)
      image->addTextRange(r.start, r.end, 0, path != nullptr ? path : "/fixture/bin/prog");
    return profileWithProcedures(image.get(), as, procedures);
  }

  static Blocks blocksOf(const ProfileRecord* profile) {
    Blocks out;
    if (profile != nullptr)
      for (const auto& [start, b] : profile->blocks) out.emplace_back(start, b.lastInsn);
    return out;
  }

  ImagePtr image;
  DemuxAddressSpace* as;
  DemuxTask* task;

 private:
  static std::set<uint64_t>& branchSet() {
    static std::set<uint64_t> s;
    return s;
  }
  static std::set<uint64_t>& unconditionalSet() {
    static std::set<uint64_t> s;
    return s;
  }
  ScriptedArch arch_;
  DemuxAddressSpace* savedAs_;
  DemuxTargetState* savedState_;
  int32_t savedShift_;
  int32_t savedMode_;
  std::vector<DemuxAddressSpace*> spaces_;
};

STLineStab stab(uint32_t displacement, bool code = true, bool notText = false) {
  STLineStab s{};
  s.dadr = displacement;
  if (!code) STLineStab_SetField(&s, STLS_LCK, 16);
  if (notText) STLineStab_SetField(&s, STLS_IS_NOT_TEXT, 1);
  return s;
}

TEST(ProfilerPrototype, ProcedureWalkStepsOverDataAndClipsAtTheEnd) {
  struct Case {
    const char* what;
    std::set<uint64_t> ends;  // last instructions of the blocks
    uint64_t start, end;
    std::vector<STLineStab> stabs;
    Blocks blocks;
  };
  const std::vector<Case> cases = {
      {"no line stabs", {0x100c, 0x101c, 0x103c}, 0x1000, 0x1040, {},
       {{0x1000, 0x100c}, {0x1010, 0x101c}, {0x1020, 0x103c}}},
      {"block past the end is clipped", {0x100c, 0x102c}, 0x1000, 0x1018, {},
       {{0x1000, 0x100c}, {0x1010, 0x1014}}},
      {"data between code", {0x200c, 0x2024, 0x203c}, 0x2000, 0x2040,
       {stab(0), stab(0x10, false), stab(0x20)},
       {{0x2000, 0x200c}, {0x2020, 0x2024}, {0x2028, 0x203c}}},
      {"data not in the text", {0x200c, 0x2024}, 0x2000, 0x2028,
       {stab(0), stab(0x10, true, true), stab(0x20)},
       {{0x2000, 0x200c}, {0x2020, 0x2024}}},
      {"stabs run out on data", {0x200c, 0x203c}, 0x2000, 0x2040,
       {stab(0), stab(0x10, false)}, {{0x2000, 0x200c}}},
      {"code before the first stab", {0x2004, 0x200c}, 0x2000, 0x2010, {stab(8)},
       {{0x2000, 0x2004}, {0x2008, 0x200c}}},
  };
  for (const Case& c : cases) {
    World w(c.ends);
    ProfileRecord prototype;
    const STLineStab* first = c.stabs.empty() ? nullptr : c.stabs.data();
    profilerAddProcedure(w.image.get(), &prototype, c.start, c.end, first,
                         first != nullptr ? first + c.stabs.size() : nullptr);
    EXPECT_EQ(World::blocksOf(&prototype), c.blocks) << c.what;
  }
}

TEST(ProfilerPrototype, WithoutSymbolTableOnlyTheRangesAreKept) {
  World w({0x100c});
  w.image->addTextRange(0x3000, 0x3100, 0, "/fixture/bin/prog");
  w.image->addTextRange(0x1000, 0x1100, 0, "/fixture/bin/prog.text");
  {
    MessageLog log;
    profilerAddELF(w.image.get(), nullptr);
    EXPECT_TRUE(log.has(3,
                        "Cannot generate complete branch coverage information because the symbol "
                        "table could not be created."))
        << log.joined();
    // Built once per image.
    profilerAddELF(w.image.get(), nullptr);
    EXPECT_EQ(log.size(), 1u);
  }
  const ProfileRecord* prototype = profilerPrototype(w.image.get());
  ASSERT_NE(prototype, nullptr);
  EXPECT_EQ(prototype->name, "/fixture/bin/prog.text");  // the newest range heads the list
  ASSERT_EQ(prototype->ranges.size(), 2u);
  EXPECT_EQ(prototype->ranges[0].start, 0x1000u);
  EXPECT_EQ(prototype->ranges[1].end, 0x3100u);
  EXPECT_TRUE(prototype->blocks.empty());
  EXPECT_EQ(profilerProfile(World::kId), nullptr);

  // Without a current address space nothing is built.
  auto other = make_image("/fixture/bin/other");
  dt_current_as = nullptr;
  profilerAddELF(other.get(), nullptr);
  EXPECT_EQ(profilerPrototype(other.get()), nullptr);
}

TEST(ProfilerBlocks, KindFollowsTheLastTwoInstructions) {
  struct Case {
    const char* what;
    std::set<uint64_t> branches, unconditional;
    uint64_t end;  // last instruction
    uint32_t kind;
    std::map<uint64_t, int32_t> successors;
  };
  const std::vector<Case> cases = {
      {"no branch", {}, {}, 0x300c, PROFILE_BLOCK_NO_BRANCH, {}},
      {"conditional", {0x300c}, {}, 0x300c, PROFILE_BLOCK_CONDITIONAL, {{0x3010, 0}}},
      {"unconditional", {0x300c}, {0x300c}, 0x300c, PROFILE_BLOCK_UNCONDITIONAL, {}},
      {"branch before the last", {0x3008, 0x300c}, {0x300c}, 0x300c,
       PROFILE_BLOCK_BRANCH_BEFORE, {{0x3010, 0}}},
      {"branch before a one-instruction block", {0x2ffc}, {}, 0x3000, PROFILE_BLOCK_NO_BRANCH,
       {}},
  };
  for (const Case& c : cases) {
    World w({c.end}, c.branches, c.unconditional);
    ProfileRecord profile;
    profilerAddBlock(&profile, w.image->basicBlockAt(0x3000));
    ASSERT_EQ(profile.blocks.size(), 1u) << c.what;
    const BlockProfile& b = profile.blocks.at(0x3000);
    EXPECT_EQ(b.lastInsn, c.end) << c.what;
    EXPECT_EQ(b.kind, c.kind) << c.what;
    EXPECT_EQ(b.successors, c.successors) << c.what;
    // A block already there is left alone.
    profile.blocks.at(0x3000).count = 5;
    profilerAddBlock(&profile, w.image->basicBlockAt(0x3000));
    EXPECT_EQ(profile.blocks.at(0x3000).count, 5u) << c.what;
  }
}

TEST(ProfilerCount, SuccessorsCountWhereControlWentNext) {
  // 0x1000 ends in a conditional branch that was taken to 0x1020.
  World w({0x100c, 0x101c, 0x102c}, {0x100c});
  ProfileRecord* p = w.build({{0x1000, 0x1040}}, {{0x1000, 0x1030}});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(World::blocksOf(p), (Blocks{{0x1000, 0x100c}, {0x1010, 0x101c}, {0x1020, 0x102c}}));

  // Newest first: 0x1020 ran after 0x1000.
  profilerCountBlock(w.task, 0x1020, 5000, 4);
  profilerCountBlock(w.task, 0x1000, 4000, 4);
  const BlockProfile& older = p->blocks.at(0x1000);
  EXPECT_EQ(older.count, 1u);
  EXPECT_EQ(older.successors, (std::map<uint64_t, int32_t>{{0x1010, 0}, {0x1020, 1}}));
  EXPECT_EQ(p->blocks.at(0x1020).count, 1u);
  EXPECT_TRUE(p->blocks.at(0x1020).successors.empty());
  EXPECT_EQ(p->lastBlocks.at(0x1042).block, 0x1000u);

  // The interval up to the newer block is the older block's time.
  EXPECT_EQ(older.totalTime, 1000u);
  EXPECT_EQ(older.totalCount, 4u);
  const ProfilerTimes& t = profilerTimes();
  EXPECT_EQ(t.firstTime, 5000u);
  EXPECT_EQ(t.lastTime, 4000u);
  EXPECT_EQ(t.sumTime, 1000u);
  EXPECT_EQ(t.timePerCount, 250u);

  // A block without an instruction count is not counted and breaks the
  // time chain; the next counted block is not timed.
  for (uint64_t none : {uint64_t{0}, ~uint64_t{0}}) {
    profilerCountBlock(w.task, 0x1010, 3000, none);
    EXPECT_EQ(p->blocks.at(0x1010).count, 0u);
    EXPECT_EQ(profilerTimes().previousTime, 0u);
  }
  profilerCountBlock(w.task, 0x1010, 2000, 4);
  EXPECT_EQ(p->blocks.at(0x1010).totalCount, 0u);
  EXPECT_EQ(p->blocks.at(0x1010).successors, (std::map<uint64_t, int32_t>{{0x1000, 1}}));
  EXPECT_EQ(profilerTimes().lastTime, 2000u);

  // Another task keeps its own chain.
  DemuxTask other(0x43, 0, "other", w.as, 0, nullptr, 0);
  other.uniqueTid = 0x1043;
  profilerCountBlock(&other, 0x1000, 1000, 4);
  EXPECT_EQ(p->blocks.at(0x1000).successors.at(0x1020), 1);
  EXPECT_EQ(p->blocks.at(0x1000).count, 2u);
}

TEST(ProfilerCount, BlocksOutsideProceduresAreAddedOnTheFly) {
  // Procedures [0x1000, 0x1010) and [0x1040, 0x1050); code between them.
  World w({0x100c, 0x101c, 0x103c, 0x104c});
  ProfileRecord* p = w.build({{0x1000, 0x1050}}, {{0x1000, 0x1010}, {0x1040, 0x1050}});
  ASSERT_NE(p, nullptr);
  profilerCountBlock(w.task, 0x1020, 100, 8);
  EXPECT_EQ(World::blocksOf(p), (Blocks{{0x1000, 0x100c}, {0x1020, 0x103c}, {0x1040, 0x104c}}));
  EXPECT_EQ(p->blocks.at(0x1020).count, 1u);
  // Inside a counted block: the block is not added, nor counted.
  profilerCountBlock(w.task, 0x1030, 90, 4);
  EXPECT_EQ(p->blocks.count(0x1030), 0u);
  EXPECT_EQ(p->blocks.at(0x1020).count, 1u);
}

// A block's execution met in parts (a timestamp or a resumed dispatch inside
// it): the parts are one execution, and the edges are where control went
// from the block's end. The loop [0x1000, 0x101c] closes with a conditional
// branch taken five times back to itself, then falls through to
// [0x1020, 0x102c], which jumps to the function [0x1030, 0x103c] whose
// return goes to 0x1020 once more, ending the run there.
TEST(ProfilerCount, ABlockMetInPartsKeepsTheEdgesOfItsEnd) {
  struct Case {
    const char* what;
    std::vector<uint64_t> splits;  // PCs inside the loop where each turn is split
    uint64_t functionSplit;        // a PC inside the function where its run is split, or 0
  };
  const std::vector<Case> cases = {
      {"no split", {}, 0},
      {"a barrier's time in every turn", {0x1010}, 0},
      {"two times in every turn", {0x1008, 0x1014}, 0},
      {"the function resumed mid-block", {}, 0x1034},
      {"both", {0x1010}, 0x1038},
  };
  for (bool procedures : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (procedures ? ", procedures" : ", no procedures");
      World w({0x101c, 0x102c, 0x103c}, {0x101c, 0x102c, 0x103c}, {0x102c, 0x103c});
      ProfileRecord* p = w.build({{0x1000, 0x1040}},
                                 procedures ? std::vector<ProfileRange>{{0x1000, 0x1030},
                                                                        {0x1030, 0x1040}}
                                            : std::vector<ProfileRange>{});
      ASSERT_NE(p, nullptr) << what;
      // Oldest first: six turns of the loop, the block after it, the
      // function, the block after it again.
      std::vector<uint64_t> run;
      for (int turn = 0; turn < 6; ++turn) {
        run.push_back(0x1000);
        run.insert(run.end(), c.splits.begin(), c.splits.end());
      }
      run.push_back(0x1020);
      run.push_back(0x1030);
      if (c.functionSplit != 0) run.push_back(c.functionSplit);
      run.push_back(0x1020);
      // Met newest first.
      uint64_t time = 1000;
      for (auto it = run.rbegin(); it != run.rend(); ++it, time -= 10)
        profilerCountBlock(w.task, *it, time, 2);

      EXPECT_EQ(World::blocksOf(p), (Blocks{{0x1000, 0x101c}, {0x1020, 0x102c}, {0x1030, 0x103c}}))
          << what;
      const BlockProfile& loop = p->blocks.at(0x1000);
      EXPECT_EQ(loop.count, 6u) << what;
      EXPECT_EQ(loop.successors, (std::map<uint64_t, int32_t>{{0x1000, 5}, {0x1020, 1}})) << what;
      EXPECT_EQ(p->blocks.at(0x1020).count, 2u) << what;
      EXPECT_EQ(p->blocks.at(0x1020).successors, (std::map<uint64_t, int32_t>{{0x1030, 1}}))
          << what;
      EXPECT_EQ(p->blocks.at(0x1030).count, 1u) << what;
      EXPECT_EQ(p->blocks.at(0x1030).successors, (std::map<uint64_t, int32_t>{{0x1020, 1}}))
          << what;
    }
  }
}

TEST(ProfilerCount, OutOfProcBlockAgainstTheBlockEndingAtItsEnd) {
  struct Case {
    const char* what;
    std::set<uint64_t> ends;
    Blocks existing;  // blocks in the profile first, with their last instruction
    uint64_t address;
    Blocks blocks;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"between blocks", {0x100c, 0x103c, 0x104c}, {{0x1000, 0x100c}, {0x1040, 0x104c}}, 0x1020,
       {{0x1000, 0x100c}, {0x1020, 0x103c}, {0x1040, 0x104c}}, ""},
      {"inside a longer block with the same end", {0x101c}, {{0x1000, 0x101c}}, 0x1010,
       {{0x1000, 0x101c}}, ""},
      {"earlier start, same end: replaces", {0x101c}, {{0x1010, 0x101c}}, 0x1000,
       {{0x1000, 0x101c}}, ""},
      {"overlap with another end", {0x100c}, {{0x1008, 0x102c}}, 0x1000,
       {{0x1000, 0x100c}, {0x1008, 0x102c}},
       "AddOutOfProcBlock: Overlapping block end addresses don't match.\n0x100c != 0x102c"},
  };
  for (const Case& c : cases) {
    World w(c.ends);
    ProfileRecord profile;
    for (const auto& [start, last] : c.existing) profile.blocks[start].lastInsn = last;
    MessageLog log;
    AddOutOfProcBlock(w.image.get(), c.address, &profile);
    EXPECT_EQ(World::blocksOf(&profile), c.blocks) << c.what;
    if (c.warning.empty())
      EXPECT_EQ(log.size(), 0u) << c.what << log.joined();
    else
      EXPECT_TRUE(log.has(4, c.warning)) << c.what << log.joined();
  }
}

// An x86-64 program served as an image's text from kBase, answered by the
// x86-64 back end, with an address space of its own running it and one
// task. The profiler starts and ends empty; process-wide values are put
// back.
class X64Program {
 public:
  static constexpr uint64_t kBase = 0x400000;

  explicit X64Program(const std::vector<uint8_t>& text)
      : savedOps_(dt_arch_ops), savedAs_(dt_current_as), savedState_(demux_target_state) {
    profilerReset();
    const std::string path = dir_.file("prog");
    testsupport::write_file(path, text);
    image = make_image(path.c_str());
    image->addTextRange(kBase, kBase + text.size(), 0, path.c_str());
    as = new DemuxAddressSpace(7, 0, "app", false, true, false, false, false, nullptr, ~0ull, 0,
                               nullptr, nullptr, false, false);
    // An id of its own: nothing the back end kept for another address
    // space is found for this one.
    static uint64_t serial = 0x64F0000;
    as->uniqueId = ++serial;
    as->elfInfo = image.get();
    task = new DemuxTask(0x42, 0, "worker", as, 0, nullptr, 0);
    task->uniqueTid = 0x1042;
    dt_current_as = as;
    demux_target_state = nullptr;
    x64ReleaseDecodeCache();
    ta_dt_arch_x64_init();
  }
  ~X64Program() {
    profilerReset();
    x64ReleaseDecodeCache();
    delete task;
    delete as;
    dt_arch_ops = savedOps_;
    dt_current_as = savedAs_;
    demux_target_state = savedState_;
  }
  X64Program(const X64Program&) = delete;
  X64Program& operator=(const X64Program&) = delete;

  // The prototype (text range, these procedures' blocks); the address space
  // gets a copy.
  ProfileRecord* build(const std::vector<ProfileRange>& procedures) {
    return profileWithProcedures(image.get(), as, procedures);
  }

  ImagePtr image;
  DemuxAddressSpace* as;
  DemuxTask* task;

 private:
  testsupport::TempDir dir_;
  const DTArchOps* savedOps_;
  DemuxAddressSpace* savedAs_;
  DemuxTargetState* savedState_;
};

// The last function of the text runs to its very end: nothing follows the
// ret that closes its last block, yet that ret is the block's last
// instruction, whether the block comes from the function's procedure or is
// met outside every procedure. Its destination record in the file names
// the ret as an unconditional branch.
TEST(ProfilerX64, ABlockRunningToTheEndOfTheTextEndsAtItsRet) {
  const std::vector<uint8_t> entry = {0x2E, 0x4C, 0x8D, 0x3D, 0xF9, 0xFF, 0xFF, 0xFF, 0x2E,
                                      0x4D, 0x89, 0x3E, 0x2E, 0x4D, 0x8D, 0x76, 0x08};
  // f:    00 block entry; 11 mov %rax,%rcx; 14 ret
  // g:    15 block entry; 26 test %rax,%rax; 29 je 40
  // g_b:  2b block entry; 3c mov %rax,%rcx; 3f ret
  // g_c:  40 block entry; 51 mov %rax,%rdx; 54 ret (the text ends at 55)
  std::vector<uint8_t> text;
  const auto put = [&text](const std::vector<uint8_t>& bytes) {
    text.insert(text.end(), bytes.begin(), bytes.end());
  };
  for (const std::vector<uint8_t>& body :
       std::vector<std::vector<uint8_t>>{{0x48, 0x89, 0xC1, 0xC3},        // f
                                         {0x48, 0x85, 0xC0, 0x74, 0x15},  // g
                                         {0x48, 0x89, 0xC1, 0xC3},        // g_b
                                         {0x48, 0x89, 0xC2, 0xC3}}) {     // g_c
    put(entry);
    put(body);
  }
  ASSERT_EQ(text.size(), 0x55u);
  const auto at = [](uint64_t offset) { return X64Program::kBase + offset; };

  using Block = std::tuple<uint64_t, uint64_t, uint32_t>;  // start, last instruction, kind
  struct Case {
    const char* what;
    std::vector<ProfileRange> procedures;
    std::vector<Block> blocks;
  };
  const Block f{at(0), at(0x14), PROFILE_BLOCK_UNCONDITIONAL},
      g{at(0x15), at(0x29), PROFILE_BLOCK_CONDITIONAL},
      gB{at(0x2b), at(0x3f), PROFILE_BLOCK_UNCONDITIONAL},
      gC{at(0x40), at(0x54), PROFILE_BLOCK_UNCONDITIONAL};
  const std::vector<Case> cases = {
      {"both functions are procedures", {{at(0), at(0x15)}, {at(0x15), at(0x55)}}, {f, g, gB, gC}},
      // g's blocks are added as they are met, newest first: g_c is
      // weighed against f, the block before it.
      {"only f is a procedure", {{at(0), at(0x15)}}, {f, g, gC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    X64Program x(text);
    ProfileRecord* p = x.build(c.procedures);
    ASSERT_NE(p, nullptr);
    MessageLog log;
    // g ran and took its branch to g_c; met newest first.
    profilerCountBlock(x.task, at(0x40), 2000, 4);
    profilerCountBlock(x.task, at(0x15), 1000, 5);
    EXPECT_EQ(log.size(), 0u) << log.joined();

    std::vector<Block> blocks;
    for (const auto& [start, b] : p->blocks) blocks.emplace_back(start, b.lastInsn, b.kind);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(p->blocks.at(at(0x15)).successors,
              (std::map<uint64_t, int32_t>{{at(0x2b), 0}, {at(0x40), 1}}));
    EXPECT_EQ(p->blocks.at(at(0x40)).count, 1u);
    EXPECT_TRUE(p->blocks.at(at(0x40)).successors.empty());

    TempDir dir;
    profilerSetOutputDir(dir.path().c_str());
    profilerWriteAddressSpaceProfile(x.as->uniqueId);
    ReadProfile r(dir.file("prog_" + std::to_string(x.as->uniqueId) + "_dtrace.pro"));
    ASSERT_EQ(r["blocks"].size(), c.blocks.size());
    const auto last = r["blocks"][c.blocks.size() - 1];
    EXPECT_EQ(last["address"].u(), at(0x54));
    EXPECT_EQ(last["type"].u(), PROFILE_BLOCK_UNCONDITIONAL);
  }
}

TEST(ProfilerCount, SecondAddressSpaceOfALoadedImageGetsItsOwnCopy) {
  World w({0x100c});
  ProfileRecord* first = w.build({{0x1000, 0x1010}}, {{0x1000, 0x1010}});
  ASSERT_NE(first, nullptr);
  DemuxAddressSpace* second = w.newAddressSpace(120);
  DemuxTask task(0x50, 0, "t2", second, 0, nullptr, 0);
  task.uniqueTid = 0x1050;
  profilerCountBlock(&task, 0x1000, 100, 4);
  ProfileRecord* copy = profilerProfile(120);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->blocks.at(0x1000).count, 1u);
  EXPECT_EQ(profilerProfile(World::kId)->blocks.at(0x1000).count, 0u);
  EXPECT_EQ(profilerPrototype(w.image.get())->blocks.at(0x1000).count, 0u);
}

TEST(ProfilerCount, AddressSpaceWithoutAnyProfileIsAnAssertion) {
  auto r = run_child(VANTREL_PROBE_DIR "/profile_probe", {"profile_probe", "no-profile"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("addressSpaceMap.count(task->as->unique_id) != 0"), std::string::npos)
      << r.err;
}

// Two ranges, a gap, a block never timed; written and read back.
TEST(ProfilerWrite, ProfileFileHoldsCountsGapsSamplesAndDestinations) {
  TempDir dir;
  const std::string exe = dir.file("prog");
  ASSERT_TRUE(testsupport::write_file(exe, std::string("\x7f" "ELF")));
  utimbuf times{1234567890, 1234567890};
  ASSERT_EQ(utime(exe.c_str(), &times), 0);

  World w({0x100c, 0x102c, 0x200c}, {0x100c});
  DemuxTargetState target;
  target.timestamp_frequency = 1000;
  demux_target_state = &target;
  demux_sub_tick_shift = 2;  // 4000 time units a second
  ProfileRecord* p = w.build({{0x2000, 0x2010}, {0x1000, 0x1040}},
                             {{0x1000, 0x1010}, {0x1020, 0x1030}, {0x2000, 0x2010}}, exe.c_str());
  ASSERT_NE(p, nullptr);
  profilerCountBlock(w.task, 0x2000, 10000, 4);
  profilerCountBlock(w.task, 0x1020, 9000, 4);
  profilerCountBlock(w.task, 0x1000, 8000, 4);
  profilerCountBlock(w.task, 0x1000, 7500, 0);
  profilerCountBlock(w.task, 0x1000, 7000, 4);

  profilerSetOutputDir(dir.path().c_str());
  profilerWriteAddressSpaceProfile(World::kId);
  EXPECT_EQ(profilerProfile(World::kId), nullptr);

  const std::string path = dir.file("prog_119_dtrace.pro");
  ASSERT_TRUE(std::filesystem::exists(path));
  ReadProfile r(path);
  EXPECT_EQ(r["version"].u(), 8u);
  EXPECT_EQ(r["swapped"].u(), 1u);
  EXPECT_EQ(r["addressBits"].u(), 64u);
  EXPECT_EQ(r["executable"].s(), exe);
  EXPECT_EQ(r["createTime"].u(), 1234567890u);
  EXPECT_EQ(r["modifyTime"].u(), 1234567890u);
  EXPECT_EQ(r["headerSize"].u(), 845u + 2 * 36 + 4 * 16);
  // 3000 units: three quarters of a second; 250 units a count: 1/16 s.
  EXPECT_EQ(r["runTime"].u(), uint64_t{0xC0000000} << 32);
  ASSERT_EQ(r["sections"].size(), 2u);
  EXPECT_EQ(r["sections"][0]["low"].u(), 0x1000u);
  EXPECT_EQ(r["sections"][0]["tick"].u(), uint64_t{0x10000000} << 32);
  EXPECT_EQ(r["sections"][0]["bucketSize"].u(), 8u);
  EXPECT_EQ(r["sections"][0]["bytesPerBucket"].u(), 4u);
  // 0x1000 ran twice for 250 a count: 2 per instruction; 0x1020 once; the
  // gap and the untimed 0x2000 are 0.
  EXPECT_EQ(r["sections"][0]["buckets"].numbers(),
            (std::vector<uint64_t>{2, 2, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(r["sections"][1]["buckets"].numbers(), (std::vector<uint64_t>{0, 0, 0, 0}));
  std::vector<std::pair<uint64_t, uint64_t>> counts;
  for (size_t i = 0; i < r["bcounts"].size(); ++i)
    counts.emplace_back(r["bcounts"][i]["address"].u(), r["bcounts"][i]["count"].u());
  EXPECT_EQ(counts, (std::vector<std::pair<uint64_t, uint64_t>>{
                        {0x1000, 2}, {0x1010, 0}, {0x1020, 1}, {0x2000, 1}}));
  ASSERT_EQ(r["blocks"].size(), 3u);
  EXPECT_EQ(r["blocks"][0]["address"].u(), 0x100cu);
  EXPECT_EQ(r["blocks"][0]["type"].u(), PROFILE_BLOCK_CONDITIONAL);
  std::vector<uint64_t> dests;
  for (size_t i = 0; i < r["blocks"][0]["destinations"].size(); ++i) {
    dests.push_back(r["blocks"][0]["destinations"][i]["address"].u());
    dests.push_back(r["blocks"][0]["destinations"][i]["count"].u());
  }
  EXPECT_EQ(dests, (std::vector<uint64_t>{0x1000, 1, 0x1010, 0, 0x1020, 1}));
  EXPECT_EQ(r["blocks"][1]["destinations"][0]["address"].u(), 0x2000u);
  EXPECT_EQ(r["blocks"][2]["destinations"].size(), 0u);
}

TEST(ProfilerWrite, NamesTakeTheBaseNameAfterEitherSeparator) {
  struct Case {
    const char* executable;
    const char* file;
  };
  for (const Case& c : {Case{"/opt/bin/app.elf", "app.elf_119_dtrace.pro"},
                        Case{"C:\\tools\\app.elf", "app.elf_119_dtrace.pro"},
                        Case{"plain", "plain_119_dtrace.pro"}}) {
    TempDir dir;
    World w({0x100c});
    ASSERT_NE(w.build({{0x1000, 0x1010}}, {}, c.executable), nullptr);
    profilerSetOutputDir(dir.path().c_str());
    profilerWriteAddressSpaceProfile(World::kId);
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(std::filesystem::exists(path)) << c.executable;
    // No blocks: the section has no buckets, nothing divides by zero.
    ReadProfile r(path);
    EXPECT_EQ(r["sections"][0]["bytesPerBucket"].u(), 0u);
    EXPECT_EQ(r["sections"][0]["buckets"].size(), 0u);
    EXPECT_EQ(r["createTime"].u(), 0u);  // no such file
    EXPECT_EQ(r["size"].u(), 845u + 36);
  }
}

TEST(ProfilerWrite, UnknownFrequencyGivesZeroTimes) {
  TempDir dir;
  World w({0x100c});
  DemuxTargetState target;  // frequency 0
  demux_target_state = &target;
  ASSERT_NE(w.build({{0x1000, 0x1010}}, {{0x1000, 0x1010}}), nullptr);
  profilerCountBlock(w.task, 0x1000, 900, 4);
  profilerCountBlock(w.task, 0x1000, 500, 4);
  profilerSetOutputDir(dir.path().c_str());
  profilerWriteAddressSpaceProfile(World::kId);
  ReadProfile r(dir.file("prog_119_dtrace.pro"));
  EXPECT_EQ(r["runTime"].u(), 0u);
  EXPECT_EQ(r["sections"][0]["tick"].u(), 0u);
  EXPECT_EQ(r["sections"][0]["buckets"].numbers(), (std::vector<uint64_t>{2, 2, 2, 2}));
}

TEST(ProfilerWrite, UnwritableDirectoryDropsTheProfile) {
  TempDir dir;
  World w({0x100c});
  ASSERT_NE(w.build({{0x1000, 0x1010}}, {{0x1000, 0x1010}}), nullptr);
  const std::string missing = dir.file("missing");
  profilerSetOutputDir(missing.c_str());
  CaptureFd err(2);
  profilerWriteAddressSpaceProfile(World::kId);
  EXPECT_EQ(err.take(), "unable to write to " + missing + "\n");
  EXPECT_EQ(profilerProfile(World::kId), nullptr);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(ProfilerFinish, WritesEveryProfileThenTheMarker) {
  TempDir dir;
  World w({0x100c});
  ASSERT_NE(w.build({{0x1000, 0x1010}}, {{0x1000, 0x1010}}), nullptr);
  DemuxAddressSpace* second = w.newAddressSpace(7);
  profilerAddAddressSpace(second);
  profilerSetOutputDir(dir.path().c_str());
  profilerFinish();
  EXPECT_TRUE(std::filesystem::exists(dir.file("profiler.done")));
  for (const char* name : {"prog_7_dtrace.pro", "prog_119_dtrace.pro"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    ReadProfile r(dir.file(name));
    EXPECT_EQ(r["blocks"].size(), 1u);
  }
  EXPECT_EQ(profilerProfile(7), nullptr);
  EXPECT_EQ(profilerProfile(World::kId), nullptr);
}

TEST(ProfilerFinish, WithoutAnOutputDirectoryNothingIsWrittenAnywhere) {
  World w({0x100c});
  ASSERT_NE(w.build({{0x1000, 0x1010}}, {{0x1000, 0x1010}}), nullptr);
  CaptureFd err(2);
  profilerFinish();
  EXPECT_EQ(err.take(), "unable to write to \n");
  EXPECT_EQ(profilerProfile(World::kId), nullptr);
  EXPECT_FALSE(std::filesystem::exists("profiler.done"));
  EXPECT_FALSE(std::filesystem::exists("prog_119_dtrace.pro"));
}

TEST(ProfilerFinish, CoverageOffWritesNothing) {
  TempDir dir;
  World w({0x100c});
  ASSERT_NE(w.build({{0x1000, 0x1010}}, {{0x1000, 0x1010}}), nullptr);
  profilerSetOutputDir(dir.path().c_str());
  SwitchScope off(XSW_VantrelBranchCoverage, 0);
  Vantrel::finish();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_NE(profilerProfile(World::kId), nullptr);
}

}  // namespace
