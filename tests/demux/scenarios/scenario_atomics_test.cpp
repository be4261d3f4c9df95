// Instrumented tasks whose atomic read-modify-write writes its one atomic
// record (tools/gen_scenario_atomics.py), recorded from their memory images
// and replayed by the program: the trace gives the operation's timestamp at
// its counter read, its time, the store of the memory it overwrote and the
// store-conditional's outcome, and splits the block's count there.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "support/test_slice.h"

namespace {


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

using Replayed = demuxtest::ReplayedScenario;

// The scenarios replayed, each with the task's dtrace records only: none of
// the timestamps outside the program [from, to).
std::vector<Replayed> replayAll(const std::vector<std::string>& names, uint64_t from,
                                uint64_t to, int32_t wordSize) {
  std::vector<Replayed> runs = demuxtest::replayScenarioFiles(names, wordSize);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(runs[i].status, 0) << names[i] << runs[i].messages;
    std::erase_if(runs[i].records, [&](const Record& rec) {
      const bool timestamp = rec.size() == 5 && rec[0] >= 416 && rec[0] <= 418;
      return timestamp && (rec[2] < from || rec[2] >= to);
    });
  }
  return runs;
}

void expectNoWarnings(const std::string& name, const std::string& messages) {
  for (const char* text : {"Failed to parse atomic", "Nonzero inst count", "warning"})
    EXPECT_EQ(messages.find(text), std::string::npos) << name << ": " << text << "\n" << messages;
}

struct Case {
  std::string name;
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
      // the operation's timestamp stays where its counter read ran (one
      // instruction there), the rest counted from the resume point; the
      // store-exclusive ran in the second turn, so its store and status
      // (and the operation's time record) follow that turn's REG_TO.
      {"a64_atomic_switch",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, 1, kS, at(1040)), stamp(417, kIdle, kS + 4, at(1100)),
        stamp(416, kIdle, kS + 4, at(2000)), stamp(417, kSequenceRun - 1, kS + 4, at(2002)),
        control(352, 1040), store(kOld, kData), control(367, 0), stamp(417, 0, kDone, at(2100))}},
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
      // Switched out between the time-base read and the stwcx.: the
      // stwcx.'s records in the second turn.
      {"ppc_atomic_switch",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, 1, kS, at(1040)), stamp(417, kIdle, kS + 4, at(1100)),
        stamp(416, kIdle, kS + 4, at(2000)), stamp(417, kSequenceRun - 1, kS + 4, at(2002)),
        control(352, 1040), store(kOld, kData), control(367, kStored),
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
                   kExpect = 0x10043, kExchange = 0x10047, kAfterCmpxchg = 0x1004c, kRecord = 0x10059, kAfter = 0x1008b, kDone = 0x1009c,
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
      // Switched out between the rdtsc and the cmpxchg: the cmpxchg's
      // records in the second turn.
      {"x64_atomic_switch",
       {stamp(416, kIdle, kMain, at(1000)), stamp(417, kMainRun, kMain, at(1002)),
        block(kRetry, placed(at(1002), at(1040), kMainRun, kMainRun + kRetryRun), kRetryRun),
        stamp(418, 1, kRdtsc, at(1040)), stamp(417, kIdle, kAfterRdtsc, at(1100)),
        stamp(416, kIdle, kAfterRdtsc, at(2000)),
        stamp(417, kSequenceRun - 1, kAfterRdtsc, at(2002)), control(352, 1040),
        store(kOld, kData), control(367, 0),
        block(kAfter, placed(at(2002), at(2100), kSequenceRun - 1, kSequenceRun - 1 + kAfterRun),
              kAfterRun),
        stamp(417, 0, kDone, at(2100))}},
  };
  expectCases(cases, kMain, kEnd, 8);
}

// What the tests below need of an ISA's sequence, from its namespace above,
// so that each builds its expected records once for the three.
struct Isa {
  const char* name;  // the scenarios' prefix
  // main's block, the loop's block, the counter read, the instruction after
  // it, the task's end of turn and the program's end.
  uint64_t main, retry, read, next, done, end;
  uint64_t mainRun, retryRun, sequenceRun;
  // The block after the loop (afterRun 0: the loop ends at "b .").
  uint64_t after, afterRun;
  uint64_t data, old;
  uint64_t retried;  // what the retried conditional store overwrote
  uint64_t stored;   // the status of a conditional store that stored
  // A failed one writes a 261 for the pre-image's one value and this
  // status; nothing on x86-64.
  std::optional<uint64_t> failed;
  uint64_t again;  // the marker of the loop's block entered again
  int32_t wordSize;
};

// In the order of the fields, one ISA a few lines.
// clang-format off
namespace a64 {
const Isa kIsa = {"a64", kMain, kRetry, kS, kS + 4, kDone, kEnd, kMainRun, kRetryRun, kSequenceRun,
                  0, 0, kData, kOld, kOld, 0, 1, 448 + (kRetry + 8) % 16, 8};
}  // namespace a64
namespace ppc {
const Isa kIsa = {"ppc", kMain, kRetry, kS, kS + 4, kDone, kEnd, kMainRun, kRetryRun, kSequenceRun,
                  kAfter, kAfterRun, kData, kOld, kOld, kStored, 0, 448 + (kRetry + 8) % 16, 4};
}  // namespace ppc
namespace x64 {
const Isa kIsa = {"x64", kMain, kRetry, kRdtsc, kAfterRdtsc, kDone, kEnd, kMainRun, kRetryRun,
                  kSequenceRun, kAfter, kAfterRun, kData, kOld, kOther, 0, std::nullopt, kAgain, 8};
}  // namespace x64
// ARM, 32-bit (see the generator): the same loop around ldrex/strex, the
// counter read s (mrc), the strex at s + 4, the block after the loop and its
// "b ."; the instrumentation stores at offsets from its pointer and moves
// the pointer once after them, so a block's entry and the whole record
// reach the log only at that move.
namespace arm {
constexpr uint64_t kMain = 0x10000, kRetry = 0x10010, kS = 0x10024, kAfter = 0x1005c,
                   kDone = 0x10068, kEnd = 0x1006c;
constexpr uint64_t kData = 0x20000, kOld = 0x41;
// main's block (sub, str, add, add); the loop's block to the counter read
// (sub, str, add, ldrex, add); from the counter read to the loop's end
// (mrc, strex, five stores, sub, str, movw, str, the pointer move, cmp,
// bne); the block after the loop to "b .".
constexpr uint64_t kMainRun = 4, kRetryRun = 5, kSequenceRun = 14, kAfterRun = 3;
const Isa kIsa = {"arm", kMain, kRetry, kS, kS + 4, kDone, kEnd, kMainRun, kRetryRun, kSequenceRun,
                  kAfter, kAfterRun, kData, kOld, kOld, 0, 1, 448 + (kRetry + 8) % 16, 4};
}  // namespace arm
// clang-format on

const Isa* const kIsas[] = {&a64::kIsa, &ppc::kIsa, &x64::kIsa, &arm::kIsa};

std::string named(const Isa& isa, const std::string& what) {
  return std::string(isa.name) + "_atomic_" + what;
}

void expectCases(const Isa& isa, const std::vector<Case>& cases) {
  expectCases(cases, isa.main, isa.end, isa.wordSize);
}

std::vector<Record> join(std::initializer_list<std::vector<Record>> parts) {
  std::vector<Record> out;
  for (const std::vector<Record>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The task's first turn up to the loop's block, placed before tick `to` and
// counting `run`.
std::vector<Record> started(const Isa& isa, uint64_t to, uint64_t run) {
  return {stamp(416, kIdle, isa.main, at(1000)), stamp(417, isa.mainRun, isa.main, at(1002)),
          block(isa.retry, placed(at(1002), at(to), isa.mainRun, isa.mainRun + run), run)};
}

// An operation at tick `time` whose 418 counts `count`: the store of what it
// overwrote and the status when the conditional store stored...
std::vector<Record> stored(const Isa& isa, uint64_t time, uint64_t count, uint64_t overwritten,
                           uint64_t status) {
  return {stamp(418, count, isa.read, at(time)), control(352, time), store(overwritten, isa.data),
          control(367, status)};
}
// ... and what a failed one writes.
std::vector<Record> failed(const Isa& isa, uint64_t time, uint64_t count) {
  std::vector<Record> r = {stamp(418, count, isa.read, at(time)), control(352, time)};
  if (isa.failed) r.insert(r.end(), {{261}, control(367, *isa.failed)});
  return r;
}

// The block after the loop, `ran` instructions from tick `from`, placed
// before `to`; none where the loop ends at "b .".
std::vector<Record> after(const Isa& isa, uint64_t from, uint64_t to, uint64_t ran) {
  if (isa.afterRun == 0) return {};
  return {block(isa.after, placed(at(from), at(to), ran, ran + isa.afterRun), isa.afterRun)};
}

std::vector<Record> finished(const Isa& isa, uint64_t time) {
  return {stamp(417, 0, isa.done, at(time))};
}

// ARM: a pair that stores at once, and one whose strex fails once first.
TEST(ScenarioAtomics, ArmExclusivePairsGiveTheirTimestampStoreAndOutcome) {
  const Isa& isa = arm::kIsa;
  const uint64_t run = isa.sequenceRun;
  expectCases(
      isa,
      {{named(isa, "once"),
        join({started(isa, 1040, isa.retryRun), stored(isa, 1040, run, isa.old, isa.stored),
              after(isa, 1040, 1100, run), finished(isa, 1100)})},
       {named(isa, "retry"),
        join({started(isa, 1030, isa.retryRun),
              {{isa.again}},
              failed(isa, 1030, run),
              {block(isa.retry, placed(at(1030), at(1060), run, run + isa.retryRun), isa.retryRun)},
              stored(isa, 1060, run, isa.retried, isa.stored),
              after(isa, 1060, 1100, run),
              finished(isa, 1100)})}});
}

// ARM: switched out after the strex stored, before the record's first store
// (s + 8) or among its stores (s + 24, four of them run): the record lies
// whole in the second turn, as the pointer had not moved past any of it;
// the operation is resolved in the first turn, its 418 counting the
// instructions from the counter read to the switch.
TEST(ScenarioAtomics, ArmSwitchesAfterTheStrexKeepTheOperationInTheTurnThatRanIt) {
  const Isa& isa = arm::kIsa;
  std::vector<Case> cases;
  for (uint64_t n : {8, 24}) {
    const uint64_t where = isa.read + n, k = n / 4;
    cases.push_back({named(isa, "switch_s" + std::to_string(n)),
                     join({started(isa, 1040, isa.retryRun),
                           stored(isa, 1040, k, isa.old, isa.stored),
                           {stamp(417, kIdle, where, at(1100)), stamp(416, kIdle, where, at(2000)),
                            stamp(417, isa.sequenceRun - k, where, at(2002))},
                           after(isa, 2002, 2100, isa.sequenceRun - k),
                           finished(isa, 2100)})});
  }
  expectCases(isa, cases);
}

// A task whose newest register state lies at the sequence's counter read
// (time-base read, rdtsc) or at its conditional store, not yet run: the
// stream starts there with nothing of the operation logged (its record
// comes after the conditional store), so the trace is the task's blocks
// and timestamps up to that point, the loop's block counting the
// instructions run up to it. x86-64 names the operation's type wherever it
// stands: the same.
TEST(ScenarioAtomics, StreamsStartingBeforeTheConditionalStoreHoldNoOperation) {
  const auto stoppedAt = [](const Isa& isa, uint64_t stop, uint64_t run) {
    return join({started(isa, 1100, run), {stamp(417, 0, stop, at(1100))}});
  };
  struct Stops {
    const Isa& isa;
    const char* atRead;  // the scenario stopped at the counter read
    const char* atNext;  // ... and at the instruction after it
  };
  for (const Stops& s :
       {Stops{a64::kIsa, "last_s0", "last_s4"}, Stops{ppc::kIsa, "last_s0", "last_s4"},
        Stops{x64::kIsa, "last_rdtsc", "last_after_rdtsc"}}) {
    expectCases(s.isa,
                {{named(s.isa, s.atRead), stoppedAt(s.isa, s.isa.read, s.isa.retryRun)},
                 {named(s.isa, s.atNext), stoppedAt(s.isa, s.isa.next, s.isa.retryRun + 1)}});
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
  const auto stoppedAt = [](const Isa& isa, uint64_t status, uint64_t stop, uint64_t run) {
    return join({started(isa, 1040, isa.retryRun),
                 stored(isa, 1040, run, isa.old, status),
                 {stamp(417, 0, stop, at(1100))}});
  };
  // AArch64 and PowerPC: stopped n bytes (n / 4 instructions) from the
  // counter read: before the record's first store (the time in x21 on
  // AArch64), before its address store, before its type's store; on
  // AArch64 also before the old value's store and the last store. The
  // AArch64 register states hold xN's halves at slots 2N and 2N + 1: the
  // time in x21 at 42, the old value in x10 at 20, the address in x1 at 2.
  for (const auto& [isa, offsets] :
       {std::pair<const Isa*, std::vector<uint64_t>>{&a64::kIsa, {8, 12, 24, 36, 40}},
        std::pair<const Isa*, std::vector<uint64_t>>{&ppc::kIsa, {8, 28, 44}}}) {
    std::vector<Case> cases;
    for (uint64_t n : offsets)
      cases.push_back({named(*isa, "last_s" + std::to_string(n)),
                       stoppedAt(*isa, isa->stored, isa->read + n, n / 4)});
    expectCases(*isa, cases);
  }
  // x86-64: stopped at the record's first store, eight instructions from
  // the rdtsc; the status is the flags (IF, ZF, PF).
  expectCases(x64::kIsa,
              {{"x64_atomic_last_record", stoppedAt(x64::kIsa, 0x246, x64::kRecord, 8)}});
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
  struct EndPoint {
    const Isa& isa;
    uint64_t point, toEnd;  // where, and the instructions from the counter read to it
  };
  // On AArch64 and PowerPC the end point's block runs to the loop's end;
  // on x86-64 the end point is the nopl after the cmpxchg (rdtsc, two movs
  // and the cmpxchg before it).
  for (const EndPoint& e :
       {EndPoint{a64::kIsa, a64::kS + 8, 2}, EndPoint{ppc::kIsa, ppc::kS + 8, 2},
        EndPoint{x64::kIsa, x64::kAfterCmpxchg, 4}}) {
    const Isa& isa = e.isa;
    const uint64_t fromEnd = isa.sequenceRun - e.toEnd, toAfter = isa.sequenceRun + isa.afterRun;
    const auto fromEndPoint = [&](uint64_t from, uint64_t to, uint64_t total) {
      return std::vector<Record>{block(e.point, placed(at(from), at(to), e.toEnd, total), fromEnd)};
    };
    expectCases(
        isa,
        {{named(isa, "block_end"),
          join({started(isa, 1040, isa.retryRun), stored(isa, 1040, e.toEnd, isa.old, isa.stored),
                fromEndPoint(1040, 1100, toAfter), after(isa, 1040, 1100, isa.sequenceRun),
                finished(isa, 1100)})},
         {named(isa, "block_end_retry"),
          join({started(isa, 1030, isa.retryRun),
                failed(isa, 1030, e.toEnd),
                fromEndPoint(1030, 1060, isa.sequenceRun + isa.retryRun),
                {block(isa.retry,
                       placed(at(1030), at(1060), isa.sequenceRun, isa.sequenceRun + isa.retryRun),
                       isa.retryRun)},
                stored(isa, 1060, e.toEnd, isa.retried, isa.stored),
                fromEndPoint(1060, 1100, toAfter),
                after(isa, 1060, 1100, isa.sequenceRun),
                finished(isa, 1100)})}});
  }
}

// Switched out at the counter read and resumed there: the REG_TO keeps its
// own time, the operation's 418 (resolved as the task is taken back to
// where it resumes) its own, whether the conditional store succeeds at
// once (the operation waits for the core ordering) or fails first (it does
// not wait).
TEST(ScenarioAtomics, AResumeAtTheCounterReadKeepsItsOwnTime) {
  // One slice of ISAs per entry.
  for (size_t i = 0; i < std::size(kIsas); ++i) {
    if (!testsupport::in_test_slice(i)) continue;
    const Isa* isa = kIsas[i];
    const uint64_t run = isa->sequenceRun;
    // The first turn: main's block, the loop's block up to the counter
    // read; a failed attempt's loop block entered again marks its entry
    // there.
    const auto firstTurn = [&](std::vector<Record> again) {
      return join({started(*isa, 1100, isa->retryRun),
                   again,
                   {stamp(417, kIdle, isa->read, at(1100)), stamp(416, kIdle, isa->read, at(2000)),
                    stamp(417, 0, isa->read, at(2002))}});
    };
    expectCases(*isa,
                {{named(*isa, "resume_once"),
                  join({firstTurn({}), stored(*isa, 2040, run, isa->old, isa->stored),
                        after(*isa, 2040, 2100, run), finished(*isa, 2100)})},
                 {named(*isa, "resume_fail"),
                  join({firstTurn({{isa->again}}),
                        failed(*isa, 2030, run),
                        {block(isa->retry, placed(at(2030), at(2060), run, run + isa->retryRun),
                               isa->retryRun)},
                        stored(*isa, 2060, run, isa->retried, isa->stored),
                        after(*isa, 2060, 2100, run),
                        finished(*isa, 2100)})}});
  }
}

// Switched out after the counter read, before the conditional store ran
// (at the store point; on x86-64 also at the two instructions after it, up
// to the cmpxchg), and resumed there: a conditional store that then stores
// ran in the resumed turn, so its status, the store of what it overwrote
// and the operation's time record follow that turn's REG_TO, whether
// another task ran in between or the task moved to the other core. The
// operation's timestamp stays where its counter read ran, counting the
// instructions up to the switch. A conditional store that fails there
// keeps its place: its padding and status in the resumed turn, the time
// record with the counter read.
TEST(ScenarioAtomics, AConditionalStoreAfterASwitchIsWrittenInTheTurnThatRanIt) {
  // The first turn up to the switch at `where`, k instructions from the
  // counter read; the REG_FROM's count as the core leaves the task.
  const auto firstTurn = [](const Isa& isa, uint64_t where, uint64_t k, uint64_t leaving) {
    return join({started(isa, 1040, isa.retryRun),
                 {stamp(418, k, isa.read, at(1040)), stamp(417, leaving, where, at(1100))}});
  };
  // The resumed turn, from `where` to "b ." or the block after the loop.
  const auto resumed = [](const Isa& isa, uint64_t where, uint64_t k) {
    const uint64_t run = isa.sequenceRun - k;
    return join({{stamp(416, kIdle, where, at(2000)), stamp(417, run, where, at(2002)),
                  control(352, 1040), store(isa.old, isa.data), control(367, isa.stored)},
                 after(isa, 2002, 2100, run), finished(isa, 2100)});
  };
  // The second task's turn: main's block, switched out at the loop's
  // block, which is written with nothing run in it.
  const auto secondTask = [](const Isa& isa) {
    return std::vector<Record>{stamp(416, kIdle, isa.main, at(1200)),
                               stamp(417, isa.mainRun, isa.main, at(1202)),
                               block(isa.retry, at(1300), 0),
                               stamp(417, kIdle, isa.retry, at(1300))};
  };
  // One slice of ISAs per entry, x86-64's two further places the last.
  for (size_t i = 0; i < std::size(kIsas); ++i) {
    if (!testsupport::in_test_slice(i)) continue;
    const Isa* isa = kIsas[i];
    const uint64_t where = isa->next;
    // The task that moved away leaves its core at once: that REG_FROM
    // counts nothing.
    std::vector<Case> cases = {
        {named(*isa, "switch_two_tasks"),
         join({firstTurn(*isa, where, 1, kIdle), secondTask(*isa), resumed(*isa, where, 1)})},
        {named(*isa, "switch_two_cores"),
         join({firstTurn(*isa, where, 1, 0), resumed(*isa, where, 1)})}};
    // Failing in the resumed turn, storing on the retry.
    const uint64_t run = isa->sequenceRun - 1;
    std::vector<Record> failedThere = {stamp(416, kIdle, where, at(2000)),
                                       stamp(417, run, where, at(2002))};
    if (isa->failed) failedThere.insert(failedThere.end(), {{261}, control(367, *isa->failed)});
    cases.push_back(
        {named(*isa, "switch_fail"),
         join({started(*isa, 1040, isa->retryRun),
               {{isa->again}, stamp(418, 1, isa->read, at(1040)), control(352, 1040),
                stamp(417, kIdle, where, at(1100))},
               failedThere,
               {block(isa->retry, placed(at(2002), at(2060), run, run + isa->retryRun),
                      isa->retryRun)},
               stored(*isa, 2060, isa->sequenceRun, isa->retried, isa->stored),
               after(*isa, 2060, 2100, isa->sequenceRun), finished(*isa, 2100)})});
    expectCases(*isa, cases);
  }
  // x86-64: switched out at the two instructions after the first one past
  // the rdtsc, the cmpxchg the last of them.
  if (!testsupport::in_test_slice(std::size(kIsas))) return;
  std::vector<Case> cases;
  for (const auto& [what, where, k] : {std::tuple<const char*, uint64_t, uint64_t>{
                                           "switch_expect", x64::kExpect, 2},
                                       {"switch_exchange", x64::kExchange, 3}})
    cases.push_back({named(x64::kIsa, what), join({firstTurn(x64::kIsa, where, k, kIdle),
                                                   resumed(x64::kIsa, where, k)})});
  expectCases(x64::kIsa, cases);
}

// The retry run interrupted, or making a kernel call, at each instruction
// of the failing attempt's pass of the loop (n instructions of it run) and
// at the loop's second entry. Neither record carries the task's PC: where
// it resumed comes from the words it logged after the interruption. When
// those begin inside the attempt (its record whole, or the part after a
// split), the task resumed inside the attempt: at the counter read when
// the operation's time is the later one, else at the store point; inside
// the record at the end point. The loop's block then counts up to there,
// every instruction run is counted once, each attempt keeps its own
// values, and the operation follows the interruption it came after.
// Places in a pass as counts of its instructions run before them (the
// counter read's is the ISA's retryRun).
struct Loop {
  const Isa& isa;
  int32_t entryLogged;  // the first place where the pass's entry is logged
  int32_t recordFirst;  // the record's first store
  int32_t pcStore;      // the store of the record's PC
  int32_t length;       // one pass
  uint64_t store, end;  // the store point and the end point
  uint64_t toEnd;       // instructions from the counter read to the end point
  uint64_t afterLoop;   // instructions after the loop's last pass
  // Where the record reaches the log value by value: the places of its
  // stores (none where it reaches the log whole).
  std::vector<int32_t> recordStores = {};
};
// clang-format off
// AArch64: adr, str (the entry), ldxr, add, mrs, stxr, the record's stores
// from s + 8 (its PC's at s + 32), cbnz; the loop ends at "b .".
const Loop kA64Loop = {a64::kIsa, 2, 6, 12, 16, a64::kS + 4, a64::kS + 8, 2, 0,
                       {6, 7, 8, 9, 10, 12, 14}};
// PowerPC: lis, addi, the entry's store, lwarx, addi, mftb, stwcx., the
// record's stores from s + 8 (its PC's at s + 40), bne-.
const Loop kPpcLoop = {ppc::kIsa, 3, 7, 15, 19, ppc::kS + 4, ppc::kS + 8, 2, ppc::kAfterRun,
                       {7, 8, 9, 11, 12, 15, 17}};
// x86-64: the entry's lea and store, lea, the load, lea, the sequence's
// lea, mfence, rdtsc, two movs, cmpxchg, nop, mov, setne, movzbl, the
// record's seven stores (its PC's the sixth), lea, nopl, jne.
const Loop kX64Loop = {x64::kIsa, 2, 15, 20, 25, x64::kAfterRdtsc, x64::kAfterCmpxchg, 4,
                       x64::kAfterRun};
// ARM: sub, str, the pointer move (the entry), ldrex, add, mrc, strex, the
// record's five stores, sub, str, movw, str, the pointer move that logs the
// whole record, cmp, bne. The record is never split, so its first store and
// its PC's are both that move as the log sees them: an interruption after
// the counter read and up to that move finds the record whole after it,
// and the task resumed, as far as the log tells, at the store point.
const Loop kArmLoop = {arm::kIsa, 3, 16, 16, 19, arm::kS + 4, arm::kS + 8, 2, arm::kAfterRun};
// clang-format on

uint64_t countedInstructions(const std::vector<Record>& records) {
  uint64_t n = 0;
  for (const Record& r : records) {
    if (r.size() == 5 && r[0] >= 416 && r[0] <= 418 && r[1] < 0xFFFFFFFE) n += r[1];
    if (r.size() == 4 && r[0] == r[3] && r[0] >= 4096) n += r[2];
  }
  return n;
}

// The records of the two attempts: their 418s by PC and time, and the
// control words and stores written for them.
std::vector<Record> attemptRecords(const std::vector<Record>& records) {
  std::vector<Record> out;
  for (const Record& r : records) {
    if (r.size() == 5 && r[0] == 418) out.push_back({418, r[2], r[3]});
    if ((r.size() == 3 && (r[0] == 352 || r[0] == 367)) || r == Record{261} ||
        (r.size() == 4 && r[0] == 511))
      out.push_back(r);
  }
  return out;
}

bool inTimeOrder(const std::vector<Record>& records) {
  uint64_t last = 0;
  for (const Record& r : records) {
    uint64_t t = 0;
    if (r.size() == 5 && r[0] >= 416 && r[0] <= 418) t = r[3];
    else if (r.size() == 4 && r[0] == r[3] && r[0] >= 4096) t = r[1];
    else continue;
    if (t < last) return false;
    last = t;
  }
  return true;
}

void expectInterruptions(const Loop& loop, const std::string& kind) {
  const Isa& isa = loop.isa;
  const uint64_t marker = kind == "kcall" ? 417 : 416;
  const int32_t read = static_cast<int32_t>(isa.retryRun);
  const uint64_t run = isa.mainRun + 2 * (isa.retryRun + isa.sequenceRun) + loop.afterLoop;
  // One scenario per place: sliced over several entries (a replay each).
  std::vector<int32_t> places;
  std::vector<std::string> names;
  for (int32_t n = 0; n <= loop.length; ++n) {
    if (!testsupport::in_test_slice(static_cast<size_t>(n))) continue;
    places.push_back(n);
    names.push_back(named(isa, kind + "_" + std::to_string(n)));
  }
  const std::vector<Replayed> runs = replayAll(names, isa.main, isa.end, isa.wordSize);
  for (size_t i = 0; i < places.size(); ++i) {
    const int32_t n = places[i];
    const std::string& name = names[i];
    const std::vector<Record>& got = runs[i].records;
    expectNoWarnings(name, runs[i].messages);
    // The pass's counter read ran before the interruption (at 1030) or
    // after it (at 1050).
    const uint64_t first = n > read ? 1030 : 1050;
    EXPECT_EQ(countedInstructions(got), run) << name;
    EXPECT_TRUE(inTimeOrder(got)) << name;
    std::vector<Record> attempts = {{418, isa.read, at(first)}, control(352, first)};
    if (isa.failed) attempts.insert(attempts.end(), {{261}, control(367, *isa.failed)});
    attempts.insert(attempts.end(), {{418, isa.read, at(1060)}, control(352, 1060),
                                     store(isa.retried, isa.data), control(367, isa.stored)});
    EXPECT_EQ(attemptRecords(got), attempts) << name;
    if (n < loop.entryLogged || n > loop.pcStore) continue;
    // Resumed inside the attempt, k instructions from the counter read, at
    // `where`; the failed store's padding and status follow the
    // interruption when the task resumed before the end point. Inside a
    // record that reaches the log value by value, the task stood no
    // further than the store of the oldest value logged after the
    // interruption (the first record store at or after it).
    uint64_t where = isa.read, k = 0;
    if (n > loop.recordFirst) {
      where = loop.end, k = loop.toEnd;
      for (int32_t at : loop.recordStores) {
        if (at < n) continue;
        const uint64_t from = static_cast<uint64_t>(at - loop.recordFirst);
        where = loop.end + 4 * from, k = loop.toEnd + from;
        break;
      }
    } else if (n > read) {
      where = loop.store, k = 1;
    }
    std::vector<Record> failure;
    if (isa.failed) failure = {{261}, control(367, *isa.failed)};
    const std::vector<Record> interruption = {stamp(marker, 0, where, at(1045)),
                                              stamp(marker, 0, where, at(1048))};
    std::vector<Record> want;
    if (n <= read) {
      // Before the counter read: the pass's block up to it, the
      // interruption there, then the operation with its own time.
      want = join({started(isa, 1045, isa.retryRun), {{isa.again}}, interruption,
                   {stamp(418, isa.sequenceRun, isa.read, at(1050)), control(352, 1050)},
                   failure,
                   {block(isa.retry, placed(at(1050), at(1060), isa.sequenceRun,
                                            isa.sequenceRun + isa.retryRun),
                          isa.retryRun)}});
    } else {
      const uint64_t rest = isa.sequenceRun - k;
      want = join({started(isa, 1030, isa.retryRun), {{isa.again}},
                   {stamp(418, k, isa.read, at(1030)), control(352, 1030)},
                   where >= loop.end ? failure : std::vector<Record>{},
                   {interruption[0], stamp(marker, rest, where, at(1048))},
                   where >= loop.end ? std::vector<Record>{} : failure,
                   {block(isa.retry, placed(at(1048), at(1060), rest, rest + isa.retryRun),
                          isa.retryRun)}});
    }
    want = join({want, stored(isa, 1060, isa.sequenceRun, isa.retried, isa.stored),
                 after(isa, 1060, 1100, isa.sequenceRun), finished(isa, 1100)});
    EXPECT_EQ(got, want) << name;
  }
}

TEST(ScenarioAtomics, AArch64InterruptsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kA64Loop, "interrupt");
}
TEST(ScenarioAtomics, AArch64KernelCallsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kA64Loop, "kcall");
}
TEST(ScenarioAtomics, PowerPCInterruptsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kPpcLoop, "interrupt");
}
TEST(ScenarioAtomics, PowerPCKernelCallsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kPpcLoop, "kcall");
}
TEST(ScenarioAtomics, X64InterruptsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kX64Loop, "interrupt");
}
TEST(ScenarioAtomics, X64KernelCallsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kX64Loop, "kcall");
}

TEST(ScenarioAtomics, ArmInterruptsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kArmLoop, "interrupt");
}
TEST(ScenarioAtomics, ArmKernelCallsInARetryLoopResumeInTheirAttempt) {
  expectInterruptions(kArmLoop, "kcall");
}

}  // namespace
