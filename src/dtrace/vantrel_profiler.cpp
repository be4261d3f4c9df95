// The profiler of branch coverage: a prototype per executable, a copy per
// address space, block and successor counts from the block trace, and the
// profile files written through the profile-data writer.
#include "dtrace/vantrel_profiler.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <utility>

#include "arch/ta_dt_arch.h"
#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genpath.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/tables/gadr.h"
#include "demux/images/demux_elf_info.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/profile_file.h"
#include "dtrace/task_dtrace_state.h"
#include "platform/plat_file.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

struct ProfilerState {
  std::map<const DemuxELFInfo*, ProfileRecord> prototypes;
  std::map<uint64_t, ProfileRecord> profiles;  // by address-space unique id
  std::string outputDir;
  bool haveOutputDir = false;
  bool toldNoCoverage = false;  // this run said it collects nothing
  // A profile is being written: the profiler is finished again inside the
  // write only when the write ended the run.
  bool writing = false;
  bool failed = false;  // a profile or the marker of this run could not be written
  ProfilerTimes times;
};

ProfilerState& state() {
  static ProfilerState* s = new ProfilerState();
  return *s;
}

// The trace's count fields are 32-bit: their all-ones "no count" arrives
// widened.
bool noCount(uint64_t n) { return n == 0 || n == ~uint64_t{0} || n == 0xFFFFFFFFu; }

uint64_t previousPC(uint64_t pc) {
  return dt_arch_ops != nullptr && dt_arch_ops->PreviousPC != nullptr ? dt_arch_ops->PreviousPC(pc)
                                                                      : pc;
}

bool isBranch(uint64_t pc) {
  return dt_arch_ops != nullptr && dt_arch_ops->IsBranch != nullptr &&
         dt_arch_ops->IsBranch(dt_current_as, pc);
}

bool isUnconditionalBranch(uint64_t pc) {
  return dt_arch_ops != nullptr && dt_arch_ops->IsUnconditionalBranch != nullptr &&
         dt_arch_ops->IsUnconditionalBranch(dt_current_as, pc);
}

// Whether the back end tells basic blocks apart. A run on one that cannot
// collects no coverage, says so once (the look-ahead pass's messages are
// dropped, so the primary's say it) and goes on.
bool collectsCoverage() {
  if (dt_arch_answers_block_questions()) return true;
  ProfilerState& s = state();
  const bool lookAhead =
      vantrel_current_instance != nullptr && vantrel_current_instance == vantrel_lookahead_instance;
  if (!s.toldNoCoverage && !lookAhead) {
    s.toldNoCoverage = true;
    gen_warning(
        "No branch coverage is collected: the code of this target's processor cannot be "
        "decoded.");
  }
  return false;
}

// A line stab of code (not data) covers the addresses up to the next one.
bool isCodeStab(const STLineStab* stab) {
  return STLineStab_Field(stab, STLS_IS_NOT_TEXT) == 0 && STLineStab_Field(stab, STLS_LCK) != 16;
}

// The block at or before an address.
std::map<uint64_t, BlockProfile>::iterator blockAtOrBefore(ProfileRecord& profile,
                                                           uint64_t address) {
  auto it = profile.blocks.upper_bound(address);
  if (it == profile.blocks.begin()) return profile.blocks.end();
  return std::prev(it);
}

// A time span in the fixed-point form: low word whole seconds, high word
// the fraction times 2^32. Without a known tick rate the span is 0.
uint64_t fixedPointSeconds(uint64_t ticks, uint64_t ticksPerSecond) {
  if (ticksPerSecond == 0) return 0;
  const uint64_t whole = ticks / ticksPerSecond;
  const unsigned __int128 rest = ticks % ticksPerSecond;
  const auto fraction = static_cast<uint64_t>((rest << 32) / ticksPerSecond);
  return (whole & 0xFFFFFFFFu) | (fraction << 32);
}

uint32_t modificationTime(const char* path) {
  gen_stat_record st{};
  if (path == nullptr || V_stat(path, &st) < 0) return 0;
  // The file holds 32-bit Unix seconds.
  return static_cast<uint32_t>(st.mtime);
}

// Frees what writeProfile put into the profile record.
void freeRecord(ProfRecord& r) {
  for (ProfCountNode* node = r.bcountList; node != nullptr;) {
    ProfCountNode* next = node->next;
    gen_free_hook(node);
    node = next;
  }
  for (uint32_t i = 0; i < r.sectionCount && r.samples != nullptr; ++i) gen_free_hook(r.samples[i]);
  for (uint32_t i = 0; i < r.blockDestinationCount && r.blockDestinations != nullptr; ++i)
    gen_free_hook(r.blockDestinations[i].destinations);
  gen_free_hook(r.samples);
  gen_free_hook(r.sections);
  gen_free_hook(r.blockDestinations);
  gen_free_hook(r.path);
  r = ProfRecord{};
}

// Fills the profile record from a profile and writes it.
void writeProfile(uint64_t id, const ProfileRecord& profile) {
  ProfilerState& s = state();
  ProfRecord& r = prof_record;
  r = ProfRecord{};
  prof_swap_on();
  prof_set_address_bits(64);

  char* name = gen_asprintf_varargs("%s_%I64u_dtrace.pro", gen_basename(profile.name.c_str()), id);
  char* path = gen_path_join(s.outputDir.c_str(), name);
  gen_free_hook(name);
  r.path = path;
  r.sectionCount = static_cast<uint32_t>(profile.ranges.size());
  r.addressBits = 64;
  r.version = 8;
  r.createTime = r.modifyTime = modificationTime(profile.name.c_str());
  prof_set_name(r.executable, profile.name.c_str());
  r.swapped = 1;
  r.bucketsFromBounds = true;

  const uint64_t ticksPerSecond =
      demux_target_state != nullptr && demux_sub_tick_shift >= 0 && demux_sub_tick_shift < 64
          ? (uint64_t{1} << demux_sub_tick_shift) * demux_target_state->timestamp_frequency
          : 0;
  const ProfilerTimes& t = s.times;
  r.runTime = fixedPointSeconds(t.firstTime - t.lastTime, ticksPerSecond);
  const uint64_t tick = fixedPointSeconds(t.timePerCount, ticksPerSecond);

  uint64_t insnSize = 0;
  if (!profile.blocks.empty() && dt_arch_ops != nullptr && dt_arch_ops->NextPC != nullptr) {
    const uint64_t first = profile.blocks.begin()->first;
    insnSize = dt_arch_ops->NextPC(first) - first;
  }
  // A bucket per instruction: beyond 32 bits no section can be described.
  const auto bytesPerBucket = static_cast<uint32_t>(insnSize);

  r.sections = static_cast<ProfSection*>(gen_alloc_hook(r.sectionCount + 1, sizeof(ProfSection)));
  r.samples = static_cast<uint64_t**>(gen_alloc_hook(r.sectionCount + 1, sizeof(uint64_t*)));
  ProfCountNode** tail = &r.bcountList;
  for (uint32_t i = 0; i < r.sectionCount; ++i) {
    const ProfileRange& range = profile.ranges[i];
    ProfSection& section = r.sections[i];
    section = {range.start, range.end, 8, bytesPerBucket, 0, tick};
    const uint64_t buckets = prof_section_buckets(section);
    r.samples[i] = static_cast<uint64_t*>(
        gen_alloc_hook(static_cast<int64_t>(buckets > 0 ? buckets : 1), sizeof(uint64_t)));

    uint64_t expected = range.start;
    for (auto it = profile.blocks.lower_bound(range.start);
         it != profile.blocks.end() && it->second.lastInsn < range.end; ++it) {
      const BlockProfile& b = it->second;
      if (it->first != expected && r.bcountList != nullptr) {
        auto* gap = static_cast<ProfCountNode*>(gen_alloc_hook(1, sizeof(ProfCountNode)));
        *gap = {expected, nullptr, 0};
        *tail = gap;
        tail = &gap->next;
        ++r.bcountCount;
      }
      auto* node = static_cast<ProfCountNode*>(gen_alloc_hook(1, sizeof(ProfCountNode)));
      *node = {it->first, nullptr, b.count};
      *tail = node;
      tail = &node->next;
      ++r.bcountCount;
      expected = b.lastInsn + insnSize;

      if (insnSize == 0) continue;
      // Never timed: no time to spread over the block's instructions.
      double value = 0;
      if (b.totalCount != 0)
        value = std::floor(0.5 + static_cast<double>(b.count) *
                                     (static_cast<double>(b.totalTime) /
                                      static_cast<double>(b.totalCount)) /
                                     static_cast<double>(t.timePerCount));
      const uint64_t counter = demuxDoubleToU64(value);
      for (uint64_t a = it->first; a <= b.lastInsn && a >= it->first; a += insnSize) {
        const uint64_t index = (a - range.start) / insnSize;
        if (index >= buckets) break;
        r.samples[i][index] = counter;
      }
    }
  }

  r.blockDestinationCount = static_cast<uint32_t>(profile.blocks.size());
  r.blockDestinations = static_cast<ProfBlockDestinations*>(
      gen_alloc_hook(r.blockDestinationCount + 1, sizeof(ProfBlockDestinations)));
  uint32_t k = 0;
  for (const auto& [start, b] : profile.blocks) {
    ProfBlockDestinations& d = r.blockDestinations[k++];
    d.address = b.lastInsn;
    d.type = b.kind;
    d.destinationCount = static_cast<uint32_t>(b.successors.size());
    d.destinations = static_cast<ProfDestination*>(
        gen_alloc_hook(d.destinationCount + 1, sizeof(ProfDestination)));
    uint32_t j = 0;
    for (const auto& [address, count] : b.successors)
      d.destinations[j++] = {address, static_cast<uint32_t>(count)};
  }

  prof_write_pro_file();
  freeRecord(r);
}

}  // namespace

void profilerSetOutputDir(const char* dir) {
  state().outputDir = dir != nullptr ? dir : "";
  state().haveOutputDir = dir != nullptr;
  state().failed = false;
}

void profilerAddELF(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable) {
  ProfilerState& s = state();
  if (dt_current_as == nullptr || elfInfo == nullptr || s.prototypes.count(elfInfo) != 0) return;
  if (!collectsCoverage()) return;
  ProfileRecord& prototype = s.prototypes[elfInfo];
  if (elfInfo->textRanges != nullptr && elfInfo->textRanges->path != nullptr)
    prototype.name = elfInfo->textRanges->path;
  for (const DemuxTextRange* r = elfInfo->textRanges; r != nullptr; r = r->next)
    prototype.ranges.push_back({r->start, r->end});
  std::sort(prototype.ranges.begin(), prototype.ranges.end(),
            [](const ProfileRange& a, const ProfileRange& b) { return a.start < b.start; });
  if (symbolTable == nullptr) {
    gen_error(
        "Cannot generate complete branch coverage information because the symbol table could "
        "not be created.");
    return;
  }
  STSymHandle* handle = ST_SymHandleNew();
  ST_SymHandleInitFor(handle, symbolTable);
  STDbgSearch search;
  if (ST_StartProcSearch(&search, symbolTable, handle, 0, 1) == 1)
    ERROR_EXIT(1, "Failed to initialize proc table!\n");
  while (STProc* proc = ST_NextProc(&search)) {
    profilerAddProcedure(elfInfo, &prototype, gadr_to_u64(&proc->begin), gadr_to_u64(&proc->end),
                         ST_FirstLineStabPastFlaggedFromProc(proc), ST_EndLineStabFromProc(proc));
  }
  ST_EndProcSearch(&search);
  ST_SymHandleFree(handle);
  s.profiles[dt_current_as->uniqueId] = prototype;
}

void profilerAddProcedure(DemuxELFInfo* elfInfo, ProfileRecord* prototype, uint64_t start,
                          uint64_t end, const STLineStab* firstStab, const STLineStab* endStab) {
  const bool hasStabs = firstStab != nullptr && endStab != nullptr && firstStab < endStab;
  const STLineStab* stab = firstStab;
  uint64_t a = start;
  while (a < end) {
    if (hasStabs) {
      // Step to the first stab above a; when the one before it is data, a
      // moves on to the next stab that may begin code.
      bool onlyData = false;
      for (;;) {
        while (stab < endStab && start + stab->dadr <= a) ++stab;
        if (stab == firstStab || isCodeStab(stab - 1)) break;
        if (stab == endStab) {
          onlyData = true;
          break;
        }
        a = start + stab->dadr;
      }
      if (onlyData || a >= end) break;
    }
    BasicBlockInfo* block = elfInfo->basicBlockAt(a);
    if (end < block->blockEnd) block->blockEnd = end;
    profilerAddBlock(prototype, block);
    // Without a block end past a (no instruction decoder), stop rather than
    // loop.
    if (block->blockEnd <= a) break;
    a = block->blockEnd;
  }
}

void profilerAddAddressSpace(DemuxAddressSpace* addressSpace) {
  if (addressSpace == nullptr) return;
  ProfilerState& s = state();
  auto it = s.prototypes.find(addressSpace->elfInfo);
  if (it != s.prototypes.end()) s.profiles[addressSpace->uniqueId] = it->second;
}

void profilerAddBlock(ProfileRecord* profile, const BasicBlockInfo* block) {
  if (profile->blocks.count(block->address) != 0) return;
  const uint64_t lastInsn = previousPC(block->blockEnd);
  const uint64_t prev = previousPC(lastInsn);
  uint32_t kind = PROFILE_BLOCK_NO_BRANCH;
  if (prev >= block->address && isBranch(prev))
    kind = PROFILE_BLOCK_BRANCH_BEFORE;
  else if (isBranch(lastInsn))
    kind = isUnconditionalBranch(lastInsn) ? PROFILE_BLOCK_UNCONDITIONAL
                                           : PROFILE_BLOCK_CONDITIONAL;
  BlockProfile& b = profile->blocks[block->address];
  b.lastInsn = lastInsn;
  b.kind = kind;
  if (kind == PROFILE_BLOCK_CONDITIONAL || kind == PROFILE_BLOCK_BRANCH_BEFORE)
    b.successors[block->blockEnd] = 0;
}

void AddOutOfProcBlock(DemuxELFInfo* elfInfo, uint64_t address, ProfileRecord* profile) {
  BasicBlockInfo* block = elfInfo->basicBlockAt(address);
  const uint64_t lastInsn = previousPC(block->blockEnd);
  std::map<uint64_t, int32_t> taken;
  auto it = profile->blocks.lower_bound(block->blockEnd);
  if (it != profile->blocks.begin()) {
    auto p = std::prev(it);
    if (p->first < block->blockEnd && p->second.lastInsn >= lastInsn) {
      if (p->second.lastInsn == lastInsn) {
        if (p->first < block->address) return;  // the longer block covers this one
        // The shorter block was a part of this one (a time stamped inside
        // it, a dispatch resumed there): where control went from its end is
        // where it went from this block's end.
        taken = std::move(p->second.successors);
        profile->blocks.erase(p);
      } else {
        gen_warning("AddOutOfProcBlock: Overlapping block end addresses don't match.\n0x%I64x "
                    "!= 0x%I64x",
                    lastInsn, p->second.lastInsn);
      }
    }
  }
  profilerAddBlock(profile, block);
  if (taken.empty()) return;
  auto added = profile->blocks.find(block->address);
  if (added == profile->blocks.end()) return;
  for (const auto& [address, count] : taken) added->second.successors[address] += count;
}

void profilerCountBlock(DemuxTask* task, uint64_t blockStart, uint64_t time,
                        uint64_t instructionCount) {
  if (!collectsCoverage()) return;
  ProfilerState& s = state();
  ASSERT(task != nullptr ? 1 : 0, "task != (0L)", "vantrel_profiler", __LINE__, 0);
  DemuxAddressSpace* as = task->addressSpace;
  ASSERT(as != nullptr && as->uniqueId != 0 ? 1 : 0, "task->as->unique_id != 0",
         "vantrel_profiler", __LINE__, 0);
  if (s.profiles.count(as->uniqueId) == 0) {
    // A second address space of an image loaded before has no profile yet.
    auto proto = s.prototypes.find(as->elfInfo);
    if (proto != s.prototypes.end()) s.profiles[as->uniqueId] = proto->second;
  }
  ASSERT(s.profiles.count(as->uniqueId) != 0 ? 1 : 0,
         "addressSpaceMap.count(task->as->unique_id) != 0", "vantrel_profiler", __LINE__, 0);

  ProfilerTimes& t = s.times;
  if (t.firstTime == 0) t.firstTime = time;
  t.lastTime = time;
  ProfileRecord& profile = s.profiles[as->uniqueId];
  ProfileLastBlock& last = profile.lastBlocks[task->uniqueTid];
  const bool counted = !noCount(instructionCount);

  if (counted) {
    if (profile.blocks.count(blockStart) == 0) {
      auto before = blockAtOrBefore(profile, blockStart);
      const bool outside = before == profile.blocks.end() || before->second.lastInsn < blockStart;
      DemuxELFInfo* image = dt_current_as != nullptr ? dt_current_as->elfInfo : as->elfInfo;
      if (outside && image != nullptr) AddOutOfProcBlock(image, blockStart, &profile);
    }
    auto it = profile.blocks.find(blockStart);
    if (it != profile.blocks.end()) {
      ++it->second.count;
      // The newer part of this same execution (its trace split at a
      // timestamp or a switch inside the block) is no edge: no branch goes
      // into the middle of a block.
      const bool insideItself = last.valid && last.block > blockStart &&
                                last.block <= it->second.lastInsn &&
                                profile.blocks.count(last.block) == 0;
      if (last.valid && !insideItself) ++it->second.successors[last.block];
      last = {blockStart, true};
    }
  }
  if (t.previousTime != 0 && counted) {
    auto it = blockAtOrBefore(profile, blockStart);
    if (it != profile.blocks.end()) {
      it->second.totalTime += t.previousTime - time;
      it->second.totalCount += instructionCount;
    }
  }
  if (!counted) {
    t.previousTime = 0;
    return;
  }
  if (t.previousTime != 0) {
    t.sumTime += t.previousTime - time;
    t.sumCount += instructionCount;
    t.timePerCount = t.sumTime / t.sumCount;
  }
  t.previousTime = time;
}

void profilerWriteAddressSpaceProfile(uint64_t uniqueId) {
  ProfilerState& s = state();
  auto it = s.profiles.find(uniqueId);
  if (!s.haveOutputDir || V_access(s.outputDir.c_str(), 2) != 0) {
    gen_fprintf(stderr, "unable to write to %s\n", s.outputDir.c_str());
    if (it != s.profiles.end()) s.profiles.erase(it);
    return;
  }
  if (it == s.profiles.end()) return;
  // Out of the map before the write: a fatal end inside it finishes the
  // profiler again, which must not meet this profile a second time.
  ProfileRecord profile = std::move(it->second);
  s.profiles.erase(it);
  s.writing = true;
  writeProfile(uniqueId, profile);
  s.writing = false;
}

void profilerFinish() {
  ProfilerState& s = state();
  if (s.writing) {
    // The write under way ended the run: its record is done with.
    s.writing = false;
    s.failed = true;
    freeRecord(prof_record);
  }
  while (!s.profiles.empty()) profilerWriteAddressSpaceProfile(s.profiles.begin()->first);
  // Without a directory from the set-up there is nowhere to put the marker;
  // after a profile that could not be written (or a marker that could not
  // be made) there is no marker to say that the profiles are complete.
  if (!s.haveOutputDir || s.failed) return;
  char* done = gen_path_join(s.outputDir.c_str(), "profiler.done");
  // As the streams' marker: a consumer waits for it, so one that cannot be
  // made is a failed run. Anything but a file under the name (a directory,
  // a link) is no marker, and is not touched.
  plat::FileStat there;
  int rc = -1;
  if (plat::lstat_path(done, &there) == 0 &&
      (there.mode & plat::kModeTypeMask) != plat::kModeRegular) {
    const uint32_t type = there.mode & plat::kModeTypeMask;
    errno = type == plat::kModeDirectory ? EISDIR : type == plat::kModeSymlink ? ELOOP : ENXIO;
  } else {
    rc = gen_touch(done);
  }
  if (rc != 0) {
    s.failed = true;
    PERROR_EXIT(-1, "Failed to create %s", done);
  }
  gen_free_hook(done);
}

ProfileRecord* profilerProfile(uint64_t uniqueId) {
  auto it = state().profiles.find(uniqueId);
  return it != state().profiles.end() ? &it->second : nullptr;
}

ProfileRecord* profilerPrototype(const DemuxELFInfo* elfInfo) {
  auto it = state().prototypes.find(elfInfo);
  return it != state().prototypes.end() ? &it->second : nullptr;
}

const ProfilerTimes& profilerTimes() { return state().times; }

void profilerReset() {
  ProfilerState& s = state();
  s.prototypes.clear();
  s.profiles.clear();
  s.outputDir.clear();
  s.haveOutputDir = false;
  s.toldNoCoverage = false;
  s.writing = false;
  s.failed = false;
  s.times = ProfilerTimes{};
}
