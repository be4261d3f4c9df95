// Instrumented tasks whose store or memory-barrier record is cut by the
// kernel (the scenarios of tools/gen_scenario_stores.py), recorded from
// their memory images and replayed by the program. The generator ran each
// program and wrote down what each dispatch ran and the stores the task
// made (tools/scenarios/stores_expected.txt): every instruction must be
// counted once, in the dispatch that ran it, and every store written once,
// in order, with its own address, size and data, without a warning.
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
  std::istringstream in(testsupport::read_file(kScenarios + "stores_expected.txt"));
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

// The instructions a record counts from its place on, and its time; false
// for records that count nothing.
bool countOf(const Record& r, uint64_t* count, uint64_t* time) {
  if (r.size() == 5 && r[0] >= 416 && r[0] <= 418 && r[0] == r[4]) {
    *count = r[1];
    *time = r[3];
  } else if (r.size() == 4 && r[0] == r[3] && r[0] >= 4096) {
    *count = r[2];
    *time = r[1];
  } else {
    return false;
  }
  return *count < kIdle - 1;
}

// Each dispatch's instructions counted once, inside its own ticks; the
// stores in order.
void expectAccount(const std::string& name, const Expected& want, const Replayed& got,
                   int32_t wordSize) {
  EXPECT_EQ(got.status, 0) << name << "\n" << got.messages;
  EXPECT_EQ(got.messages.find("warning"), std::string::npos) << name << "\n" << got.messages;
  std::vector<uint64_t> counted(want.dispatches.size(), 0);
  uint64_t outside = 0;
  std::vector<std::string> stores;
  for (const Record& r : got.records) {
    if (r.size() == 4 && r[0] == 511 && r[1] == 511) {
      stores.push_back(storeText(r[2], r[3], wordSize));
      continue;
    }
    if (r.size() == 1 && (r[0] == 260 || r[0] == 261)) stores.push_back("marker " + hex(r[0]));
    uint64_t count = 0, time = 0;
    if (!countOf(r, &count, &time) || count == 0) continue;
    bool inside = false;
    for (size_t i = 0; i < want.dispatches.size(); ++i) {
      const Dispatch& d = want.dispatches[i];
      if (time >= d.from << 8 && time < d.to << 8) {
        counted[i] += count;
        inside = true;
      }
    }
    if (!inside) outside += count;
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
    ASSERT_NE(it, expected.end()) << names[i] << " has no account in stores_expected.txt";
    expectAccount(names[i], it->second, runs[i], wordSize);
  }
}

// ARM: an stm of three and of sixteen registers whose record (written
// before it) is whole in the log, interrupted between the record and the
// stm, by an interrupt that gives back the task's registers or one that
// records none; the kernel's fix-up carries the stored words. The stm's
// words come from the fix-up, its record is skipped; the control makes a
// kernel call there instead (no fix-up: the words come from the record).
TEST(ScenarioStores, ArmBlockStoreFixedUpAtAnInterruptIsWrittenWordByWord) {
  expectScenarios(
      {"stores_arm_stm3_saved_fixup", "stores_arm_stm3_interrupt_fixup",
       "stores_arm_stm16_saved_fixup", "stores_arm_stm16_interrupt_fixup", "stores_arm_stm3_kcall"},
      4);
}

// AArch64: switched out between an 8-byte store's two log stores (its
// pre-image logged, its address not), resumed there, the address logged,
// then interrupted at the store, the kernel writing its fix-up before the
// interrupt's records, between them or after them. The interrupt records
// no registers: the fix-up alone says where the task resumes. The store is
// written once and the older dispatch kept whole; the controls: no fix-up,
// a kernel call there, an interrupt that gives back the registers.
TEST(ScenarioStores, A64FixupAfterAResumeInsideTheRecordKeepsTheStoreAndTheOlderTrace) {
  expectScenarios({"stores_a64_interrupt_fixup_before", "stores_a64_interrupt_fixup_between",
                   "stores_a64_interrupt_fixup_after", "stores_a64_interrupt_fixup_none",
                   "stores_a64_kcall_fixup_none", "stores_a64_saved_fixup_before"},
                  8);
}

// ARM: a memory-barrier record whose words reach the log at its pointer
// advance. The task runs on core 0 and is switched out at each instruction
// after the counter read up to the advance, resuming on core 1: the record
// lies in core 1's log with a time read on core 0. The controls: switched
// out before the counter read and after the advance, and the same cuts on
// one core.
TEST(ScenarioStores, ArmBarrierCutByAMoveToAnotherCoreCountsEachCoreOnce) {
  std::vector<std::string> names;
  for (const char* cores : {"move", "one_core"})
    for (const char* place : {"before", "read1", "read2", "read3", "read4", "after"})
      names.push_back(std::string("stores_arm_barrier_") + cores + "_" + place);
  expectScenarios(names, 4);
}

// A kernel call or an interrupt early in a dispatch, then the same
// dispatch switched out inside a store's record or between the record and
// the store; the task resumes in a second dispatch. The store's record is
// taken once, when the decode first meets the store; the interruption's
// return, which can only name where the task last stood, must not wait for
// that store again. The controls: no kernel call or interrupt, and the
// switch after the store.
std::vector<std::string> cutThenSwitched(const std::string& isa) {
  std::vector<std::string> names;
  for (const char* kind : {"kcall", "interrupt", "plain"})
    for (const char* place : {"inside", "between", "after"})
      names.push_back("stores_" + isa + "_" + kind + "_" + place);
  return names;
}

TEST(ScenarioStores, A64StoreSwitchedAfterAKernelCallOrInterruptIsWrittenOnce) {
  expectScenarios(cutThenSwitched("a64"), 8);
}
TEST(ScenarioStores, ArmStoreSwitchedAfterAKernelCallOrInterruptIsWrittenOnce) {
  expectScenarios(cutThenSwitched("arm"), 4);
}
TEST(ScenarioStores, X64StoreSwitchedAfterAKernelCallOrInterruptIsWrittenOnce) {
  expectScenarios(cutThenSwitched("x64"), 8);
}
TEST(ScenarioStores, PowerPCStoreSwitchedAfterAKernelCallOrInterruptIsWrittenOnce) {
  expectScenarios(cutThenSwitched("ppc"), 4);
}

}  // namespace
