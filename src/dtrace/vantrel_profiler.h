// The profiler of branch coverage. With the switch VantrelBranchCoverage
// on, every address space counts how often each basic block of its
// executable ran, which block ran next, and the time and instructions spent
// in each; its profile is written as "<executable>_<unique id>_dtrace.pro"
// when its life ends in the log or at the end of the run.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DemuxELFInfo;
class DemuxAddressSpace;
struct DemuxTask;
struct BasicBlockInfo;
struct STSymbolTable;
struct STLineStab;

// Kinds of a block's end.
enum : uint32_t {
  PROFILE_BLOCK_CONDITIONAL = 0,    // a conditional branch
  PROFILE_BLOCK_UNCONDITIONAL = 1,  // an unconditional branch
  PROFILE_BLOCK_NO_BRANCH = 2,
  PROFILE_BLOCK_BRANCH_BEFORE = 3,  // the instruction before the last is a branch
};

struct BlockProfile {
  uint64_t lastInsn = 0;  // address of the block's last instruction
  uint64_t count = 0;     // executions
  uint32_t kind = 0;
  uint64_t totalTime = 0;
  uint64_t totalCount = 0;
  // Where control went after the block, and how often.
  std::map<uint64_t, int32_t> successors;
};

struct ProfileRange {
  uint64_t start;
  uint64_t end;
};

struct ProfileLastBlock {
  uint64_t block = 0;
  bool valid = false;
};

struct ProfileRecord {
  std::string name;  // the executable's path
  std::map<uint64_t, BlockProfile> blocks;
  // By task unique TID: the block the task ran after the one counted next.
  std::map<uint64_t, ProfileLastBlock> lastBlocks;
  std::vector<ProfileRange> ranges;  // sorted by start
};

// The time totals, over the whole process.
struct ProfilerTimes {
  uint64_t firstTime = 0;     // the latest counted block in real time
  uint64_t lastTime = 0;
  uint64_t previousTime = 0;  // 0 after a block without an instruction count
  uint64_t sumTime = 0;
  uint64_t sumCount = 0;
  uint64_t timePerCount = 1;
};

void profilerSetOutputDir(const char* dir);
// Builds the executable's prototype once and gives the current address
// space a copy.
void profilerAddELF(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable);
// Adds the blocks of one procedure [start, end) to a prototype, walking its
// line stabs [firstStab, endStab) to step over data inside it.
void profilerAddProcedure(DemuxELFInfo* elfInfo, ProfileRecord* prototype, uint64_t start,
                          uint64_t end, const STLineStab* firstStab, const STLineStab* endStab);
void profilerAddAddressSpace(DemuxAddressSpace* addressSpace);
void profilerAddBlock(ProfileRecord* profile, const BasicBlockInfo* block);
// Adds a block found outside every procedure, unless a longer block of the
// profile already ends with the same instruction.
void AddOutOfProcBlock(DemuxELFInfo* elfInfo, uint64_t address, ProfileRecord* profile);
// Counts one executed block: instructionCount 0 or all ones means no count.
void profilerCountBlock(DemuxTask* task, uint64_t blockStart, uint64_t time,
                        uint64_t instructionCount);
void profilerWriteAddressSpaceProfile(uint64_t uniqueId);
// Writes the remaining profiles and creates "profiler.done".
void profilerFinish();

// --- state, for inspection ---
ProfileRecord* profilerProfile(uint64_t uniqueId);
ProfileRecord* profilerPrototype(const DemuxELFInfo* elfInfo);
const ProfilerTimes& profilerTimes();
// Forgets every prototype, profile, time total and the output directory.
void profilerReset();
