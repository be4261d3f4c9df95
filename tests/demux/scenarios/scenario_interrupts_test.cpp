// Instrumented tasks interrupted, or making kernel calls, around their
// switches, and a loop's pass run between two switches at its entry (the
// scenarios of tools/gen_scenario_interrupts.py), recorded and replayed by
// the program. Each scenario names the PCs its task ran in each dispatch,
// in order: every instruction must be counted once, by a block or
// timestamp record of the dispatch that ran it, starting at its PC.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "util/json/json.h"

namespace {

const std::string kScenarios = VANTREL_SOURCE_DIR "/tools/scenarios/";

using Record = std::vector<uint64_t>;

// A core that is switched away from counts nothing: the count is all ones.
constexpr uint64_t kIdle = 0xFFFFFFFF;

// One dispatch of the task: its ticks and the PCs it ran, in order.
struct Dispatch {
  uint64_t from, to;
  std::vector<uint64_t> pcs;
};

std::vector<Dispatch> dispatchesOf(const std::string& scenario) {
  const std::string text = testsupport::read_file(scenario);
  UTString err;
  JsonValue* root = json_parse_text(text.c_str(), &err);
  std::vector<Dispatch> out;
  JsonValue* list = nullptr;
  if (root == nullptr || !json_object_get(root, "dispatches", &list) ||
      list->kind != JSON_ARRAY) {
    ADD_FAILURE() << scenario << " names no dispatches";
    json_free(root);
    return out;
  }
  for (uint32_t i = 0; i < list->count; ++i) {
    const JsonValue* d = list->payload.items[i];
    Dispatch dispatch{};
    uint64_t ticks[2] = {};
    EXPECT_TRUE(d->kind == JSON_ARRAY && d->count == 3 && json_array_get_uint64s(d, 0, ticks, 2));
    dispatch.from = ticks[0];
    dispatch.to = ticks[1];
    const JsonValue* pcs = d->count == 3 ? d->payload.items[2] : nullptr;
    if (pcs != nullptr && pcs->kind == JSON_ARRAY && pcs->count > 0) {
      dispatch.pcs.resize(pcs->count);
      EXPECT_TRUE(json_array_get_uint64s(pcs, 0, dispatch.pcs.data(), pcs->count));
    }
    out.push_back(dispatch);
  }
  json_free(root);
  return out;
}

struct Replayed : demuxtest::ReplayedScenario {
  std::vector<Dispatch> dispatches;
};

std::vector<Replayed> replayAll(const std::vector<std::string>& names, int32_t wordSize) {
  std::vector<demuxtest::ReplayedScenario> runs = demuxtest::replayScenarioFiles(names, wordSize);
  std::vector<Replayed> out;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(runs[i].status, 0) << names[i] << runs[i].messages;
    out.push_back({std::move(runs[i]), dispatchesOf(kScenarios + names[i] + ".json")});
  }
  return out;
}

// A record that counts instructions: its PC, time and count (a block, or a
// timestamp of a running core with a count).
struct Counted {
  uint64_t pc, time, count;
};
bool countedBy(const Record& r, Counted* c) {
  if (r.size() == 5 && r[0] >= 416 && r[0] <= 418)
    *c = {r[2], r[3], r[1]};
  else if (r.size() == 4 && r[0] == r[3] && r[0] >= 4096)
    *c = {r[0], r[1], r[2]};
  else
    return false;
  return c->count != 0 && c->count != kIdle;
}

// Every counting record lies in a dispatch (times in ticks with 8 sub-tick
// bits) and, in the order written, counts that dispatch's instructions
// from its own PC on; together they count each instruction of each
// dispatch once.
void expectEachInstructionCountedOnce(const std::string& name, const Replayed& run) {
  std::vector<size_t> reached(run.dispatches.size(), 0);
  for (const Record& r : run.records) {
    Counted c{};
    if (!countedBy(r, &c)) continue;
    size_t d = 0;
    while (d < run.dispatches.size() &&
           !(c.time >= run.dispatches[d].from * 256 && c.time < run.dispatches[d].to * 256))
      ++d;
    if (d == run.dispatches.size()) {
      ADD_FAILURE() << name << ": " << c.count << " instructions at 0x" << std::hex << c.pc
                    << " counted outside every dispatch (time 0x" << c.time << ")";
      continue;
    }
    const std::vector<uint64_t>& pcs = run.dispatches[d].pcs;
    size_t& at = reached[d];
    if (at >= pcs.size() || pcs[at] != c.pc || pcs.size() - at < c.count) {
      ADD_FAILURE() << name << ": dispatch " << d << " counts " << c.count
                    << " instructions at 0x" << std::hex << c.pc << " after " << std::dec << at
                    << " of its " << pcs.size();
      at = pcs.size();
      continue;
    }
    at += c.count;
  }
  for (size_t d = 0; d < run.dispatches.size(); ++d)
    EXPECT_EQ(reached[d], run.dispatches[d].pcs.size())
        << name << ": instructions of dispatch " << d << " counted";
}

void expectConsistentCounts(const std::string& name, const std::string& messages) {
  for (const char* text : {"Inconsistent instruction counts", "Overlapping inst_count",
                           "Nonzero inst count", "Out-of-order"})
    EXPECT_EQ(messages.find(text), std::string::npos) << name << ": " << text << "\n" << messages;
}

void expectScenarios(const std::vector<std::string>& names, int32_t wordSize) {
  const std::vector<Replayed> runs = replayAll(names, wordSize);
  for (size_t i = 0; i < names.size(); ++i) {
    expectConsistentCounts(names[i], runs[i].messages);
    expectEachInstructionCountedOnce(names[i], runs[i]);
  }
}

// Switched out two or three instructions into main's block, after its
// entry was logged; resumed, the task enters the retry block, logs its
// entry and is interrupted there (its registers given at the interrupt's
// begin and end), or makes a kernel call there; then it runs to its end.
// The block it entered after the resume is the second dispatch's, and so
// is every count up to the interruption, as without it.
void expectResumes(const std::string& isa, int32_t wordSize) {
  expectScenarios({isa + "_resume_interrupt", isa + "_resume_kcall", isa + "_resume_uninterrupted"},
                  wordSize);
}
TEST(ScenarioInterrupts, AArch64InterruptAfterAResumeMidBlockLeavesTheNewBlockInItsDispatch) {
  expectResumes("a64", 8);
}
TEST(ScenarioInterrupts, PowerPCInterruptAfterAResumeMidBlockLeavesTheNewBlockInItsDispatch) {
  expectResumes("ppc", 4);
}
TEST(ScenarioInterrupts, ArmInterruptAfterAResumeMidBlockLeavesTheNewBlockInItsDispatch) {
  expectResumes("arm", 4);
}
TEST(ScenarioInterrupts, X64InterruptAfterAResumeMidBlockLeavesTheNewBlockInItsDispatch) {
  expectResumes("x64", 8);
}

// A loop of one block (logging its entry, 5 instructions a pass): switched
// out at its first entry, resumed there and switched out there again after
// 0, 1 or 2 whole passes, then run to the end. A pass run between the two
// switches is that dispatch's; a dispatch that ran nothing counts nothing.
TEST(ScenarioInterrupts, APassOfALoopBetweenTwoSwitchesAtItsEntryIsCounted) {
  expectScenarios({"a64_loop_pass_0", "a64_loop_pass_1", "a64_loop_pass_2"}, 8);
}

// A kernel call, or an interrupt, at the instruction that logs the
// operation record's last word, then a switch inside the entry sequence of
// the block after it (its entry not yet logged). Read back from the
// switch, the trace has passed below the switch PC, the only PC a kernel
// call gives; the rest of that block must not be counted again there.
TEST(ScenarioInterrupts, AKernelCallBeforeASwitchInsideABlockEntryCountsTheBlockOnce) {
  const struct {
    const char* isa;
    int32_t wordSize;
    std::vector<int32_t> into;
  } cases[] = {{"a64", 8, {1}}, {"ppc", 4, {1, 2}}};
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const char* kind : {"kcall", "interrupt"})
      for (int32_t n : c.into)
        names.push_back(std::string(c.isa) + "_entry_switch_" + kind + "_" + std::to_string(n));
    expectScenarios(names, c.wordSize);
  }
}

}  // namespace
