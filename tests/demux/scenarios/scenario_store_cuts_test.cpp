// A task interrupted early in a dispatch, then running whole stores, then
// cut inside a later store's record, all in one block (the scenarios of
// tools/gen_scenario_store_cuts.py), recorded from their memory images and
// replayed by the program. The generator ran each program and wrote down
// what each dispatch ran and the stores the task made
// (tools/scenarios/store_cuts_expected.txt): every instruction counted once,
// in the dispatch that ran it, every store written once, in order, with its
// own address, size and data, without a warning.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "support/test_slice.h"

namespace {

const std::string kScenarios = VANTREL_SOURCE_DIR "/tools/scenarios/";

using Record = std::vector<uint64_t>;

constexpr uint64_t kIdle = 0xFFFFFFFF;

struct Dispatch {
  int32_t core;
  uint64_t from, to;  // ticks
  uint64_t ran;
};

struct Expected {
  std::vector<Dispatch> dispatches;
  std::vector<std::string> stores;
};

// The generator's account of every scenario, by name.
std::map<std::string, Expected> readExpected() {
  std::map<std::string, Expected> out;
  std::istringstream in(testsupport::read_file(kScenarios + "store_cuts_expected.txt"));
  Expected* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "scenario") {
      std::string name;
      fields >> name;
      current = &out[name];
    } else if (kind == "dispatch" && current != nullptr) {
      Dispatch d{};
      fields >> d.core >> d.from >> d.to >> d.ran;
      current->dispatches.push_back(d);
    } else if (kind == "store" && current != nullptr) {
      std::string rest;
      std::getline(fields, rest);
      current->stores.push_back("store" + rest);
    }
  }
  return out;
}

std::string hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// A store record {511, 511, w2, w1} as the consumer reads it, by its size
// code: a data word below 256 is a byte's; a coded half-word's or (with
// 8-byte words) 4-byte value's data is marked in its high bits; otherwise
// the first word is the data and the second the address.
std::string storeText(uint64_t first, uint64_t second, int32_t wordSize) {
  auto text = [](uint64_t address, int32_t size, uint64_t data) {
    return "store " + hex(address) + " " + std::to_string(size) + " " + hex(data);
  };
  if (second < 256) return text(first, 1, second);
  if (wordSize == 4) {
    if (second > 0xfffeffff) return text(first, 2, second & 0xffff);
    return text(second, 4, first);
  }
  if (second >> 32 == 0xfffffffe) return text(first, 2, (second >> 16) & 0xffff);
  if (second >= 0xffffffff00000000) return text(first, 4, ~second & 0xffffffff);
  return text(second, 8, first);
}

using Replayed = demuxtest::ReplayedScenario;

// The instructions a record counts from its place on (an idle mark when it
// counts none), and its time; false for records without a time.
bool timeOf(const Record& r, uint64_t* count, uint64_t* time) {
  if (r.size() == 5 && r[0] >= 416 && r[0] <= 418 && r[0] == r[4]) {
    *count = r[1];
    *time = r[3];
  } else if (r.size() == 4 && r[0] == r[3] && r[0] >= 4096) {
    *count = r[2];
    *time = r[1];
  } else {
    return false;
  }
  return true;
}

// Each dispatch's instructions counted once, inside its own ticks; the
// stores in order, each after a timed record of the dispatch that made it.
void expectAccount(const std::string& name, const Expected& want, const Replayed& got,
                   int32_t wordSize) {
  EXPECT_EQ(got.status, 0) << name << "\n" << got.messages;
  EXPECT_EQ(got.messages.find("warning"), std::string::npos) << name << "\n" << got.messages;
  std::vector<uint64_t> counted(want.dispatches.size(), 0);
  uint64_t outside = 0;
  std::vector<std::string> stores;
  // The dispatch of the last timed record: the one a store after it made.
  std::string made = "?";
  for (const Record& r : got.records) {
    if (r.size() == 4 && r[0] == 511 && r[1] == 511) {
      stores.push_back(storeText(r[2], r[3], wordSize) + " in " + made);
      continue;
    }
    if (r.size() == 1 && (r[0] == 260 || r[0] == 261)) stores.push_back("marker " + hex(r[0]));
    uint64_t count = 0, time = 0;
    if (!timeOf(r, &count, &time)) continue;
    bool inside = false;
    for (size_t i = 0; i < want.dispatches.size(); ++i) {
      const Dispatch& d = want.dispatches[i];
      if (time >= d.from << 8 && time < d.to << 8) {
        if (count < kIdle - 1) counted[i] += count;
        made = std::to_string(i);
        inside = true;
      }
    }
    if (!inside && count < kIdle - 1) outside += count;
    if (!inside) made = "?";
  }
  for (size_t i = 0; i < want.dispatches.size(); ++i)
    EXPECT_EQ(counted[i], want.dispatches[i].ran)
        << name << ": dispatch " << i << " on core " << want.dispatches[i].core << " from tick "
        << want.dispatches[i].from;
  EXPECT_EQ(outside, 0u) << name;
  EXPECT_EQ(stores, want.stores) << name;
}

// The scenarios of this entry's slice, each made, recorded, replayed and
// checked against the generator's account.
void expectScenarios(const std::vector<std::string>& all, int32_t wordSize) {
  static const std::map<std::string, Expected> expected = readExpected();
  std::vector<std::string> names;
  for (size_t i = 0; i < all.size(); ++i)
    if (testsupport::in_test_slice(i)) names.push_back(all[i]);
  const std::vector<Replayed> runs = demuxtest::replayScenarioFiles(names, wordSize);
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = expected.find(names[i]);
    ASSERT_NE(it, expected.end()) << names[i] << " has no account in store_cuts_expected.txt";
    expectAccount(names[i], it->second, runs[i], wordSize);
  }
}

// The interruption's return can only name where the task was last seen,
// the switch's PC: the store taken there for the switch must not be taken
// again however many whole stores lie between, or the earlier stores' pairs
// are taken as its data and the look-ahead waits for a record it already
// used. K whole stores (1 to 3) between the interruption and the cut
// record; the cut inside the record or between it and the store; the
// control: no kernel call or interrupt.
std::vector<std::string> cutAfterStores(const std::string& isa, const std::vector<int>& wholes,
                                        int pairs) {
  std::vector<std::string> names;
  for (const char* kind : {"kcall", "interrupt", "plain"})
    for (int k : wholes)
      for (const char* place : {"inside", "between"})
        names.push_back("store_cuts_" + isa + "_" + kind + "_s" + std::to_string(k) + "_p" +
                        std::to_string(pairs) + "_" + place);
  return names;
}

TEST(ScenarioStoreCuts, A64StoresBetweenAnInterruptionAndACutRecordAreWrittenOnce) {
  expectScenarios(cutAfterStores("a64", {1, 2, 3}, 1), 8);
}
TEST(ScenarioStoreCuts, ArmStoresBetweenAnInterruptionAndACutRecordAreWrittenOnce) {
  expectScenarios(cutAfterStores("arm", {1, 2, 3}, 1), 4);
}
TEST(ScenarioStoreCuts, PowerPCStoresBetweenAnInterruptionAndACutRecordAreWrittenOnce) {
  expectScenarios(cutAfterStores("ppc", {1, 2, 3}, 1), 4);
}
TEST(ScenarioStoreCuts, X64StoresBetweenAnInterruptionAndACutRecordAreWrittenOnce) {
  expectScenarios(cutAfterStores("x64", {1, 2, 3}, 1), 8);
}

// The cut store of several pairs (ARM: an stm of two and of four
// registers; AArch64: an stp of two x registers), one whole store before
// it: every pair is filed under the store.
TEST(ScenarioStoreCuts, ArmCutStoreOfSeveralPairsIsTakenOnce) {
  std::vector<std::string> names = cutAfterStores("arm", {1}, 2);
  for (const std::string& n : cutAfterStores("arm", {1}, 4)) names.push_back(n);
  expectScenarios(names, 4);
}
TEST(ScenarioStoreCuts, A64CutStoreOfSeveralPairsIsTakenOnce) {
  expectScenarios(cutAfterStores("a64", {1}, 2), 8);
}

// ARM and PowerPC: the later store cut by an interrupt or a kernel call
// that writes its fix-up, after one or two whole stores: the fix-up gives
// the store, whose record is not taken again, and no earlier store is
// written twice or taken as its data.
TEST(ScenarioStoreCuts, FixupAtALaterStoreAfterAnInterruptionKeepsEachStoreOnce) {
  std::vector<std::string> names;
  for (const char* kind : {"interrupt", "kcall"})
    for (int k : {1, 2}) {
      for (int n : {1, 2})
        names.push_back(std::string("store_cuts_arm_") + kind + "_fixup_s" + std::to_string(k) +
                        "_p" + std::to_string(n));
      names.push_back(std::string("store_cuts_ppc_") + kind + "_fixup_s" + std::to_string(k) +
                      "_p1");
    }
  expectScenarios(names, 4);
}

// AArch64: a kernel call or an interrupt inside an 8-byte store's record,
// then a switch inside the record of the next store, a 4-byte stlr. The
// interruption's return names the switch's PC again; the 8-byte store keeps
// the width its record's values give. The controls: no interruption, the
// switch after the stlr, the interruption after the 8-byte record.
TEST(ScenarioStoreCuts, A64InterruptionInsideAnEightByteRecordKeepsItsWidth) {
  std::vector<std::string> names;
  for (const char* kind : {"kcall", "interrupt"})
    for (const char* shape : {"in8_in4", "in8_after", "in8_next_in4"})
      names.push_back(std::string("store_cuts_a64_widths_") + kind + "_" + shape);
  names.push_back("store_cuts_a64_widths_plain_in4");
  expectScenarios(names, 8);
}

// One dispatch: a kernel call inside a whole store's record, an interrupt
// that saves the registers inside the next store's record, another at that
// store. The look-ahead meets the inner interrupt while it still captures
// the later store's pairs, where the primary still eats that record: that
// interrupt takes nothing, and the kernel call, whose return names the
// inner interrupt's PC again, takes the whole store. AArch64 also: the
// kernel call after the whole store, and the control without it.
// Then a kernel call after the block's entry and two stops at the next
// store, whose return names the later stop's PC again: switched out inside
// the record and again one instruction on (the store taken at the later
// PC is the one pending at the earlier), or switched out before the store
// and again after it (the record read back in the older stretch gave the
// store).
TEST(ScenarioStoreCuts, KernelCallInAWholeRecordThenTwoInterruptsInTheNextKeepEachStore) {
  expectScenarios({"store_cuts_a64_twice_kcall", "store_cuts_a64_twice_kcall_after",
                   "store_cuts_a64_twice_none"},
                  8);
  expectScenarios({"store_cuts_arm_twice_kcall", "store_cuts_ppc_twice_kcall"}, 4);
  expectScenarios({"store_cuts_a64_call_inside_store", "store_cuts_a64_call_store_after"}, 8);
  expectScenarios({"store_cuts_arm_call_store_after", "store_cuts_ppc_call_inside_store",
                   "store_cuts_ppc_call_store_after"},
                  4);
}

// Switched out inside a store's record, resumed there and interrupted by a
// task interrupt at once (with and without its registers): the interrupt
// restarts the older dispatch's stream at the switch, where the record's
// older words are the store the newer dispatch made; then run to the end,
// or switched out again at the store.
TEST(ScenarioStoreCuts, TaskInterruptAtTheResumeInsideARecordKeepsTheStoreInTheNewerDispatch) {
  for (const char* isa : {"ppc", "a64"}) {
    std::vector<std::string> names;
    for (const char* kind : {"task_int", "task_int_bare"})
      for (const char* shape : {"inside", "inside_store"})
        names.push_back(std::string("store_cuts_") + isa + "_resume_" + kind + "_" + shape);
    expectScenarios(names, std::string(isa) == "ppc" ? 4 : 8);
  }
}

// AArch64, an stp of two x registers after a whole store, switched out
// inside its record. Pairs logged wholly after the stop are the task's
// stores read before it; the passes exchange only the pair the stop cut and
// the older ones, written for the dispatch that ran the stp. An older
// interruption inside the stp's record, or one whose return names the
// switch's PC further into that record, takes nothing: the whole store
// before it keeps its own record.
TEST(ScenarioStoreCuts, A64StopsInsideAStorePairRecordExchangeOnlyThePairsBelowThem) {
  std::vector<std::string> names;
  for (const char* shape :
       {"switch_in1", "switch_in2", "kcall_whole_switch_in2", "saved_in1_switch_in2"})
    names.push_back(std::string("store_cuts_a64_pair_") + shape);
  expectScenarios(names, 8);
}

// ARM, post-indexed record stores (each moves the pointer, so the record
// is in the log once written): switched out between a store's record and
// the store, for a byte and a double-word store and for a word store whose
// record directly follows the entry's word. The store is
// written once, in the dispatch that ran it; its record in the older
// dispatch is eaten. The control: switched out after the last store.
TEST(ScenarioStoreCuts, ArmPostIndexedRecordBeforeASwitchIsEatenInTheOlderDispatch) {
  std::vector<std::string> names;
  for (const char* place : {"w4e", "w1", "w8", "after"})
    names.push_back(std::string("store_cuts_arm_post_") + place);
  expectScenarios(names, 4);
}

// ARM: the stretch of the task that resumes at a store whose record it
// logged before (post-indexed form) runs the store and logs nothing before
// its next kernel record: a switch two instructions on, or, after an
// interrupt that saved the registers at the store, an interrupt of the
// task's own. Nothing takes the store where the task resumed, so its record
// is not eaten: it gives the store (in the older dispatch when the newer
// logged nothing). With the task's own interrupt at the resume and words
// after it, the look-ahead captures the record for the newer dispatch and
// the stream's restart there does not eat it first. The same with the
// offset form: a dispatch ended at a whole store, the next ran it and was
// switched out before the later store's pointer advance, and the task was
// stopped at that store by a kernel call or an interrupt after its resume.
TEST(ScenarioStoreCuts, ArmStoreRunWhereNothingTookItIsGivenByItsRecord) {
  std::vector<std::string> names;
  for (const char* shape : {"empty", "saved_task_int", "task_int_at"})
    names.push_back(std::string("store_cuts_arm_post_resumed_") + shape);
  for (const char* kind : {"kcall", "interrupt"})
    names.push_back(std::string("store_cuts_arm_ended_at_store_") + kind);
  expectScenarios(names, 4);
}

}  // namespace
