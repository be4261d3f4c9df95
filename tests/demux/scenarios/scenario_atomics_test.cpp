// Instrumented tasks whose atomic read-modify-write writes its one atomic
// record (tools/gen_scenario_atomics.py), recorded from their memory images
// and replayed by the program: the trace gives the operation's timestamp at
// its counter read, its time, the store of the memory it overwrote and the
// store-conditional's outcome, and splits the block's count there.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";
const std::string kScenarios = VANTREL_SOURCE_DIR "/tools/scenarios/";

using Record = std::vector<uint64_t>;

// Times in the stream: ticks with 8 sub-tick bits (100 MHz), each record
// alone on its tick at the half sub-tick.
constexpr uint64_t at(uint64_t ticks) { return ticks * 256 + 128; }
// A block's time: placed between two timestamps in proportion to the
// instructions run before it.
constexpr uint64_t placed(uint64_t from, uint64_t to, uint64_t before, uint64_t total) {
  return (to - from) * before / total + from;
}
Record stamp(uint64_t kind, uint64_t count, uint64_t pc, uint64_t time) {
  return {kind, count, pc, time, kind};
}
Record block(uint64_t pc, uint64_t time, uint64_t count) { return {pc, time, count, pc}; }
Record control(uint64_t kind, uint64_t value) { return {kind, value, kind}; }
// The store of the memory an operation overwrote: old value, address.
Record store(uint64_t old, uint64_t address) { return {511, 511, old, address}; }
// A core that is switched away from counts nothing: the count is all ones.
constexpr uint64_t kIdle = 0xFFFFFFFF;

// The dtrace records of the task, oldest first: everything but the
// references into the rtrace stream and the timestamps outside the
// program [from, to).
std::vector<Record> taskRecords(const std::string& dir, uint64_t from, uint64_t to,
                                int32_t wordSize) {
  auto r = testsupport::run_child(
      VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir, "--word-size", std::to_string(wordSize)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<Record> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("D ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    Record rec;
    for (uint64_t v; fields >> v;) rec.push_back(v);
    if (rec.empty() || rec[0] == 368) continue;
    const bool timestamp = rec.size() == 5 && rec[0] >= 416 && rec[0] <= 418;
    if (timestamp && (rec[2] < from || rec[2] >= to)) continue;
    out.push_back(rec);
  }
  return out;
}

struct Replayed {
  std::string messages;
  std::vector<Record> records;
};

// Makes the scenarios, records each from its memory image and replays the
// recording with the program.
std::vector<Replayed> replayAll(const std::vector<std::string>& names, uint64_t from,
                                uint64_t to, int32_t wordSize) {
  demuxtest::Scenarios scenarios;
  std::vector<std::string> texts;
  for (const std::string& name : names)
    texts.push_back(testsupport::read_file(kScenarios + name + ".json"));
  std::vector<Replayed> out(names.size());
  if (!scenarios.make(texts)) return out;
  const std::string ide =
      std::string(VANTREL_BINARY).substr(0, std::string(VANTREL_BINARY).rfind('/'));
  for (size_t i = 0; i < names.size(); ++i) {
    testsupport::TempDir recording, replay;
    auto rec = testsupport::run_child(
        kRecorder, {kRecorder, scenarios.image(i), scenarios.out(i), recording.path(), "-ide", ide});
    EXPECT_EQ(rec.exit_status, 0) << names[i] << rec.out << rec.err;
    auto run = testsupport::run_child(
        VANTREL_BINARY,
        {VANTREL_BINARY, "-replay", recording.path(), "-dest_dir", replay.path()});
    EXPECT_EQ(run.exit_status, 0) << names[i] << run.out << run.err;
    out[i].messages = run.out + run.err;
    out[i].records = taskRecords(replay.path(), from, to, wordSize);
  }
  return out;
}

void expectNoWarnings(const std::string& name, const std::string& messages) {
  for (const char* text : {"Failed to parse atomic", "Nonzero inst count", "warning"})
    EXPECT_EQ(messages.find(text), std::string::npos) << name << ": " << text << "\n" << messages;
}

struct Case {
  const char* name;
  std::vector<Record> want;
};

void expectCases(const std::vector<Case>& cases, uint64_t from, uint64_t to, int32_t wordSize) {
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  const std::vector<Replayed> runs = replayAll(names, from, to, wordSize);
  for (size_t i = 0; i < cases.size(); ++i) {
    expectNoWarnings(cases[i].name, runs[i].messages);
    EXPECT_EQ(runs[i].records, cases[i].want) << cases[i].name;
  }
}

// AArch64 (see the generator): main's block, the retry loop's block, the
// counter read s that starts the atomic sequence, the store-exclusive at
// s + 4, and "b ." where the task ends its turn. The counter at kData held
// kOld.
namespace a64 {
constexpr uint64_t kMain = 0x1000, kRetry = 0x100c, kS = 0x101c, kDone = 0x104c, kEnd = 0x1050;
constexpr uint64_t kData = 0x2100, kOld = 0x41;
// Instructions run: main's block to the loop; the loop's block to the
// counter read (adr, str, ldxr, add); from the counter read to the loop's
// end or "b ." (mrs, stxr, the record's five stores, adr, str, movz, str,
// cbnz).
constexpr uint64_t kMainRun = 3, kRetryRun = 4, kSequenceRun = 12;
}  // namespace a64

TEST(ScenarioAtomics, AArch64ExclusivePairsGiveTheirTimestampStoreAndOutcome) {
  using namespace a64;
  const std::vector<Case> cases = {
      // One pair that stores at once: the 418 at the counter read with the
      // stream's time, then {352, time}, the store of the old value and
      // {367, status 0}; the loop's block counts up to the counter read.
      {"a64_atomic_once",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, kSequenceRun, kS, at(1040)), control(352, 1040), store(kOld, kData),
        control(367, 0), stamp(417, 0, kDone, at(1100))}},
      // The first store-exclusive fails (status 1): no store, one 261 for
      // the pre-image's one value; the block's second entry follows the
      // marker of a block entered again with nothing written in between.
      {"a64_atomic_retry",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1030), kMainRun, kMainRun + kRetryRun), kRetryRun),
        {448 + (kRetry + 8) % 16}, stamp(418, kSequenceRun, kS, at(1030)), control(352, 1030),
        {261}, control(367, 1),
        block(kRetry, placed(at(1030), at(1060), kSequenceRun, kSequenceRun + kRetryRun),
              kRetryRun),
        stamp(418, kSequenceRun, kS, at(1060)), control(352, 1060), store(kOld, kData),
        control(367, 0), stamp(417, 0, kDone, at(1100))}},
      // Switched out after the counter read, before the store-exclusive:
      // the operation is still resolved where its counter read ran (one
      // instruction there), the rest counted from the resume point.
      {"a64_atomic_switch",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, 1, kS, at(1040)), control(352, 1040), store(kOld, kData), control(367, 0),
        stamp(417, kIdle, kS + 4, at(1100)), stamp(416, kIdle, kS + 4, at(2000)),
        stamp(417, kSequenceRun - 1, kS + 4, at(2002)), stamp(417, 0, kDone, at(2100))}},
      // Switched out after the store-exclusive, before the record's first
      // store: the record lies whole in the second turn, the operation is
      // resolved in the first (two instructions there).
      {"a64_atomic_switch_stored",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, 2, kS, at(1040)), control(352, 1040), store(kOld, kData), control(367, 0),
        stamp(417, kIdle, kS + 8, at(1100)), stamp(416, kIdle, kS + 8, at(2000)),
        stamp(417, kSequenceRun - 2, kS + 8, at(2002)), stamp(417, 0, kDone, at(2100))}},
  };
  expectCases(cases, kMain, kEnd, 8);
}

// PowerPC, 32-bit (see the generator): the same loop around lwarx/stwcx.,
// the time-base read s, the stwcx. at s + 4, the block after the loop and
// its "b ."; the status is the CR with CR0's EQ bit set when the stwcx.
// stored.
namespace ppc {
constexpr uint64_t kMain = 0x10000, kRetry = 0x10010, kS = 0x10024, kAfter = 0x1005c,
                   kDone = 0x10068, kEnd = 0x1006c;
constexpr uint64_t kData = 0x20000, kOld = 0x41, kStored = 0x20000000;
// main's block (lis, addi, store, addi); the loop's block to the time-base
// read (lis, addi, store, lwarx, addi); from the time-base read to the
// loop's end (mftb, stwcx., three stores, mfcr, two stores, lis, addi,
// store, li, store, bne-); the block after the loop to "b .".
constexpr uint64_t kMainRun = 4, kRetryRun = 5, kSequenceRun = 14, kAfterRun = 3;
}  // namespace ppc

TEST(ScenarioAtomics, PowerPCReservationPairsGiveTheirTimestampStoreAndOutcome) {
  using namespace ppc;
  const std::vector<Case> cases = {
      {"ppc_atomic_once",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, kSequenceRun, kS, at(1040)), control(352, 1040), store(kOld, kData),
        control(367, kStored),
        block(kAfter, placed(at(1040), at(1100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(1100))}},
      // The first stwcx. fails (EQ clear).
      {"ppc_atomic_retry",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1030), kMainRun, kMainRun + kRetryRun), kRetryRun),
        {448 + (kRetry + 8) % 16}, stamp(418, kSequenceRun, kS, at(1030)), control(352, 1030),
        {261}, control(367, 0),
        block(kRetry, placed(at(1030), at(1060), kSequenceRun, kSequenceRun + kRetryRun),
              kRetryRun),
        stamp(418, kSequenceRun, kS, at(1060)), control(352, 1060), store(kOld, kData),
        control(367, kStored),
        block(kAfter, placed(at(1060), at(1100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(1100))}},
      // Switched out between the time-base read and the stwcx.
      {"ppc_atomic_switch",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, 1, kS, at(1040)), control(352, 1040), store(kOld, kData),
        control(367, kStored), stamp(417, kIdle, kS + 4, at(1100)),
        stamp(416, kIdle, kS + 4, at(2000)), stamp(417, kSequenceRun - 1, kS + 4, at(2002)),
        block(kAfter, placed(at(2002), at(2100), kSequenceRun - 1, kSequenceRun - 1 + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(2100))}},
  };
  expectCases(cases, kMain, kEnd, 4);
}

// x86-64 (see the generator; its listing is tools/scenarios/
// x64_atomic_code.txt): the loop's block, the sequence's rdtsc and the
// instruction after it, where the operation's store point lies, the
// instruction after the cmpxchg, and the record's first store; the status
// is 0 when the cmpxchg stored, and another writer left kOther in the
// counter before the retried compare.
namespace x64 {
constexpr uint64_t kMain = 0x10000, kRetry = 0x10018, kRdtsc = 0x1003c, kAfterRdtsc = 0x1003f,
                   kAfterCmpxchg = 0x1004c, kRecord = 0x10059, kAfter = 0x1008b, kDone = 0x1009c,
                   kEnd = 0x1009e;
constexpr uint64_t kData = 0x2100, kOld = 0x41, kOther = 0x77;
// main's block (entry, mov); the loop's block up to the rdtsc (entry,
// load, lea, the sequence's lea and fence); from the rdtsc to jne (rdtsc,
// two movs, cmpxchg, nopl, mov, setne, movzbl, seven stores, lea, nopl,
// jne); the block after the loop to "jmp .".
constexpr uint64_t kMainRun = 4, kRetryRun = 7, kSequenceRun = 18, kAfterRun = 3;
// The loop's block entered again with nothing written for it: the marker
// names the instruction two after the block's start.
constexpr uint64_t kAgain = 448 + (kRetry + 12) % 16;
}  // namespace x64

TEST(ScenarioAtomics, X64CompareExchangesGiveTheirTimestampStoreAndOutcome) {
  using namespace x64;
  const std::vector<Case> cases = {
      {"x64_atomic_once",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, kSequenceRun, kRdtsc, at(1040)), control(352, 1040), store(kOld, kData),
        control(367, 0),
        block(kAfter, placed(at(1040), at(1100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(1100))}},
      // The first compare fails: no store; the retry stores over what the
      // other writer left.
      {"x64_atomic_retry",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1030), kMainRun, kMainRun + kRetryRun), kRetryRun),
        {kAgain}, stamp(418, kSequenceRun, kRdtsc, at(1030)), control(352, 1030),
        block(kRetry, placed(at(1030), at(1060), kSequenceRun, kSequenceRun + kRetryRun),
              kRetryRun),
        stamp(418, kSequenceRun, kRdtsc, at(1060)), control(352, 1060), store(kOther, kData),
        control(367, 0),
        block(kAfter, placed(at(1060), at(1100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(1100))}},
      // Switched out between the rdtsc and the cmpxchg.
      {"x64_atomic_switch",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, 1, kRdtsc, at(1040)), control(352, 1040), store(kOld, kData), control(367, 0),
        stamp(417, kIdle, kAfterRdtsc, at(1100)), stamp(416, kIdle, kAfterRdtsc, at(2000)),
        stamp(417, kSequenceRun - 1, kAfterRdtsc, at(2002)),
        block(kAfter, placed(at(2002), at(2100), kSequenceRun - 1, kSequenceRun - 1 + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(2100))}},
  };
  expectCases(cases, kMain, kEnd, 8);
}

// A task whose newest register state lies at the sequence's counter read
// (time-base read, rdtsc) or at its conditional store, not yet run: the
// stream starts there with nothing of the operation logged (its record
// comes after the conditional store), so the trace is the task's blocks
// and timestamps up to that point, the loop's block counting the
// instructions run up to it.
TEST(ScenarioAtomics, StreamsStartingBeforeTheConditionalStoreHoldNoOperation) {
  {
    using namespace a64;
    const auto cases = [](uint64_t stop, uint64_t run) {
      return std::vector<Record>{
          stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
          block(kRetry, placed(at(1002), at(1100), kMainRun, kMainRun + run), run),
          stamp(417, 0, stop, at(1100))};
    };
    expectCases({{"a64_atomic_last_s0", cases(kS, kRetryRun)},
                 {"a64_atomic_last_s4", cases(kS + 4, kRetryRun + 1)}},
                kMain, kEnd, 8);
  }
  {
    using namespace ppc;
    const auto cases = [](uint64_t stop, uint64_t run) {
      return std::vector<Record>{
          stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
          block(kRetry, placed(at(1002), at(1100), kMainRun, kMainRun + run), run),
          stamp(417, 0, stop, at(1100))};
    };
    expectCases({{"ppc_atomic_last_s0", cases(kS, kRetryRun)},
                 {"ppc_atomic_last_s4", cases(kS + 4, kRetryRun + 1)}},
                kMain, kEnd, 4);
  }
  {
    // x86-64 names the operation's type wherever it stands: the same.
    using namespace x64;
    const auto cases = [](uint64_t stop, uint64_t run) {
      return std::vector<Record>{
          stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
          block(kRetry, placed(at(1002), at(1100), kMainRun, kMainRun + run), run),
          stamp(417, 0, stop, at(1100))};
    };
    expectCases({{"x64_atomic_last_rdtsc", cases(kRdtsc, kRetryRun)},
                 {"x64_atomic_last_after_rdtsc", cases(kAfterRdtsc, kRetryRun + 1)}},
                kMain, kEnd, 8);
  }
}

// A task whose newest register state lies after the conditional store,
// inside the record or before its first store: the values the record has
// logged are eaten, the oldest of them the time; the register record
// gives the pre-image, the address and the status (and the time while
// the scratch register still holds it). The operation comes out as in a
// run that logged it whole, the 418 at the counter read counting the
// instructions up to where the task stopped.
TEST(ScenarioAtomics, StreamsStartingAfterTheConditionalStoreTakeTheRecordFromTheRegisters) {
  const auto cases = [](uint64_t main, uint64_t retry, uint64_t s, uint64_t mainRun,
                        uint64_t retryRun, uint64_t address, uint64_t status, uint64_t stop,
                        uint64_t run) {
    return std::vector<Record>{
        stamp(416, kIdle, main, at(1000)), stamp(417, mainRun, main, at(1002)),
        block(retry, placed(at(1002), at(1040), mainRun, mainRun + retryRun), retryRun),
        stamp(418, run, s, at(1040)), control(352, 1040), store(0x41, address),
        control(367, status), stamp(417, 0, stop, at(1100))};
  };
  {
    using namespace a64;
    const auto ran = [&](uint64_t n) {
      return cases(kMain, kRetry, kS, kMainRun, kRetryRun, kData, 0, kS + n, n / 4);
    };
    // Stopped before the record's first store (the time in x21), before
    // its address store (four values logged), before its type's store.
    expectCases({{"a64_atomic_last_s8", ran(8)},
                 {"a64_atomic_last_s24", ran(24)},
                 {"a64_atomic_last_s36", ran(36)}},
                kMain, kEnd, 8);
  }
  {
    using namespace ppc;
    const auto ran = [&](uint64_t n) {
      return cases(kMain, kRetry, kS, kMainRun, kRetryRun, kData, kStored, kS + n, n / 4);
    };
    expectCases({{"ppc_atomic_last_s8", ran(8)},
                 {"ppc_atomic_last_s28", ran(28)},
                 {"ppc_atomic_last_s44", ran(44)}},
                kMain, kEnd, 4);
  }
  {
    // Stopped at the record's first store, eight instructions from the
    // rdtsc; the status is the flags (IF, ZF, PF).
    using namespace x64;
    expectCases({{"x64_atomic_last_record",
                  cases(kMain, kRetry, kRdtsc, kMainRun, kRetryRun, kData, 0x246, kRecord, 8)}},
                kMain, kEnd, 8);
  }
}

// Operation types that end their block at the sequence's end point (the
// first record store on AArch64 and PowerPC, the instruction after the
// cmpxchg on x86-64): the 418 counts the instructions from the counter
// read up to that point; the block there follows the operation's records
// and counts from it, its time placed in proportion. Every instruction run
// is counted once. A failed attempt's block lies between the loop's two
// entries, so the second entry is no longer marked as one with nothing
// written in between.
TEST(ScenarioAtomics, TypesThatEndTheirBlockCountEachInstructionOnce) {
  {
    using namespace a64;
    // The block at s + 8 runs to the loop's end or "b .".
    constexpr uint64_t kEndPoint = kS + 8, kToEnd = 2, kFromEnd = kSequenceRun - kToEnd;
    expectCases(
        {{"a64_atomic_block_end",
          {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
           block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
           stamp(418, kToEnd, kS, at(1040)), control(352, 1040), store(kOld, kData),
           control(367, 0),
           block(kEndPoint, placed(at(1040), at(1100), kToEnd, kSequenceRun), kFromEnd),
           stamp(417, 0, kDone, at(1100))}},
         {"a64_atomic_block_end_retry",
          {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
           block(kRetry, placed(at(1002), at(1030), kMainRun, kMainRun + kRetryRun), kRetryRun),
           stamp(418, kToEnd, kS, at(1030)), control(352, 1030), {261}, control(367, 1),
           block(kEndPoint, placed(at(1030), at(1060), kToEnd, kSequenceRun + kRetryRun),
                 kFromEnd),
           block(kRetry, placed(at(1030), at(1060), kSequenceRun, kSequenceRun + kRetryRun),
                 kRetryRun),
           stamp(418, kToEnd, kS, at(1060)), control(352, 1060), store(kOld, kData),
           control(367, 0),
           block(kEndPoint, placed(at(1060), at(1100), kToEnd, kSequenceRun), kFromEnd),
           stamp(417, 0, kDone, at(1100))}}},
        kMain, kEnd, 8);
  }
  {
    using namespace ppc;
    constexpr uint64_t kEndPoint = kS + 8, kToEnd = 2, kFromEnd = kSequenceRun - kToEnd;
    constexpr uint64_t kToAfter = kSequenceRun + kAfterRun;
    expectCases(
        {{"ppc_atomic_block_end",
          {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
           block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
           stamp(418, kToEnd, kS, at(1040)), control(352, 1040), store(kOld, kData),
           control(367, kStored),
           block(kEndPoint, placed(at(1040), at(1100), kToEnd, kToAfter), kFromEnd),
           block(kAfter, placed(at(1040), at(1100), kSequenceRun, kToAfter), kAfterRun),
           stamp(417, 0, kDone, at(1100))}},
         {"ppc_atomic_block_end_retry",
          {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
           block(kRetry, placed(at(1002), at(1030), kMainRun, kMainRun + kRetryRun), kRetryRun),
           stamp(418, kToEnd, kS, at(1030)), control(352, 1030), {261}, control(367, 0),
           block(kEndPoint, placed(at(1030), at(1060), kToEnd, kSequenceRun + kRetryRun),
                 kFromEnd),
           block(kRetry, placed(at(1030), at(1060), kSequenceRun, kSequenceRun + kRetryRun),
                 kRetryRun),
           stamp(418, kToEnd, kS, at(1060)), control(352, 1060), store(kOld, kData),
           control(367, kStored),
           block(kEndPoint, placed(at(1060), at(1100), kToEnd, kToAfter), kFromEnd),
           block(kAfter, placed(at(1060), at(1100), kSequenceRun, kToAfter), kAfterRun),
           stamp(417, 0, kDone, at(1100))}}},
        kMain, kEnd, 4);
  }
  {
    // The end point is the nopl after the cmpxchg (rdtsc, two movs and the
    // cmpxchg before it). A failed compare writes no store and no status.
    using namespace x64;
    constexpr uint64_t kEndPoint = kAfterCmpxchg, kToEnd = 4, kFromEnd = kSequenceRun - kToEnd;
    constexpr uint64_t kToAfter = kSequenceRun + kAfterRun;
    expectCases(
        {{"x64_atomic_block_end",
          {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
           block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
           stamp(418, kToEnd, kRdtsc, at(1040)), control(352, 1040), store(kOld, kData),
           control(367, 0),
           block(kEndPoint, placed(at(1040), at(1100), kToEnd, kToAfter), kFromEnd),
           block(kAfter, placed(at(1040), at(1100), kSequenceRun, kToAfter), kAfterRun),
           stamp(417, 0, kDone, at(1100))}},
         {"x64_atomic_block_end_retry",
          {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
           block(kRetry, placed(at(1002), at(1030), kMainRun, kMainRun + kRetryRun), kRetryRun),
           stamp(418, kToEnd, kRdtsc, at(1030)), control(352, 1030),
           block(kEndPoint, placed(at(1030), at(1060), kToEnd, kSequenceRun + kRetryRun),
                 kFromEnd),
           block(kRetry, placed(at(1030), at(1060), kSequenceRun, kSequenceRun + kRetryRun),
                 kRetryRun),
           stamp(418, kToEnd, kRdtsc, at(1060)), control(352, 1060), store(kOther, kData),
           control(367, 0),
           block(kEndPoint, placed(at(1060), at(1100), kToEnd, kToAfter), kFromEnd),
           block(kAfter, placed(at(1060), at(1100), kSequenceRun, kToAfter), kAfterRun),
           stamp(417, 0, kDone, at(1100))}}},
        kMain, kEnd, 8);
  }
}

// Switched out at the counter read and resumed there: the REG_TO keeps its
// own time, the operation's 418 (resolved as the task is taken back to
// where it resumes) its own, whether the conditional store succeeds at
// once (the operation waits for the core ordering) or fails first (it does
// not wait).
TEST(ScenarioAtomics, AResumeAtTheCounterReadKeepsItsOwnTime) {
  // The first turn: main's block, the loop's block up to the counter read.
  const auto firstTurn = [](uint64_t main, uint64_t retry, uint64_t s, uint64_t mainRun,
                            uint64_t retryRun, std::vector<Record> again) {
    std::vector<Record> r = {
        stamp(416, kIdle, main, at(1000)), stamp(417, mainRun, main, at(1002)),
        block(retry, placed(at(1002), at(1100), mainRun, mainRun + retryRun), retryRun)};
    r.insert(r.end(), again.begin(), again.end());
    r.push_back(stamp(417, kIdle, s, at(1100)));
    r.push_back(stamp(416, kIdle, s, at(2000)));
    r.push_back(stamp(417, 0, s, at(2002)));
    return r;
  };
  const auto join = [](std::vector<Record> a, const std::vector<Record>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  {
    using namespace a64;
    const std::vector<Record> stored = {stamp(418, kSequenceRun, kS, at(2040)),
                                        control(352, 2040), store(kOld, kData), control(367, 0),
                                        stamp(417, 0, kDone, at(2100))};
    // The loop's block entered again marks its entry in the first turn.
    const std::vector<Record> failed = {
        stamp(418, kSequenceRun, kS, at(2030)), control(352, 2030), {261}, control(367, 1),
        block(kRetry, placed(at(2030), at(2060), kSequenceRun, kSequenceRun + kRetryRun),
              kRetryRun),
        stamp(418, kSequenceRun, kS, at(2060)), control(352, 2060), store(kOld, kData),
        control(367, 0), stamp(417, 0, kDone, at(2100))};
    expectCases({{"a64_atomic_resume_once",
                  join(firstTurn(kMain, kRetry, kS, kMainRun, kRetryRun, {}), stored)},
                 {"a64_atomic_resume_fail",
                  join(firstTurn(kMain, kRetry, kS, kMainRun, kRetryRun,
                                 {{448 + (kRetry + 8) % 16}}),
                       failed)}},
                kMain, kEnd, 8);
  }
  {
    using namespace ppc;
    const Record after =
        block(kAfter, placed(at(2040), at(2100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun);
    const std::vector<Record> stored = {stamp(418, kSequenceRun, kS, at(2040)),
                                        control(352, 2040), store(kOld, kData),
                                        control(367, kStored), after,
                                        stamp(417, 0, kDone, at(2100))};
    const std::vector<Record> failed = {
        stamp(418, kSequenceRun, kS, at(2030)), control(352, 2030), {261}, control(367, 0),
        block(kRetry, placed(at(2030), at(2060), kSequenceRun, kSequenceRun + kRetryRun),
              kRetryRun),
        stamp(418, kSequenceRun, kS, at(2060)), control(352, 2060), store(kOld, kData),
        control(367, kStored),
        block(kAfter, placed(at(2060), at(2100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(2100))};
    expectCases({{"ppc_atomic_resume_once",
                  join(firstTurn(kMain, kRetry, kS, kMainRun, kRetryRun, {}), stored)},
                 {"ppc_atomic_resume_fail",
                  join(firstTurn(kMain, kRetry, kS, kMainRun, kRetryRun,
                                 {{448 + (kRetry + 8) % 16}}),
                       failed)}},
                kMain, kEnd, 4);
  }
  {
    // Resumed at the rdtsc; a failed compare writes no store and no status.
    using namespace x64;
    const std::vector<Record> stored = {
        stamp(418, kSequenceRun, kRdtsc, at(2040)), control(352, 2040), store(kOld, kData),
        control(367, 0),
        block(kAfter, placed(at(2040), at(2100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(2100))};
    const std::vector<Record> failed = {
        stamp(418, kSequenceRun, kRdtsc, at(2030)), control(352, 2030),
        block(kRetry, placed(at(2030), at(2060), kSequenceRun, kSequenceRun + kRetryRun),
              kRetryRun),
        stamp(418, kSequenceRun, kRdtsc, at(2060)), control(352, 2060), store(kOther, kData),
        control(367, 0),
        block(kAfter, placed(at(2060), at(2100), kSequenceRun, kSequenceRun + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(2100))};
    expectCases(
        {{"x64_atomic_resume_once",
          join(firstTurn(kMain, kRetry, kRdtsc, kMainRun, kRetryRun, {}), stored)},
         {"x64_atomic_resume_fail",
          join(firstTurn(kMain, kRetry, kRdtsc, kMainRun, kRetryRun, {{kAgain}}), failed)}},
        kMain, kEnd, 8);
  }
}

}  // namespace
