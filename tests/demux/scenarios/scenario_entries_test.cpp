// Tasks cut around block entries and inside code without block entries
// (the scenarios of tools/gen_scenario_entries.py), recorded from their
// memory images and replayed by the program. The generator ran each
// program and wrote into the scenario the PCs each dispatch ran (of
// instrumented code) and the stores the task made: every instruction must
// be counted once, by a record of the dispatch that ran it, starting at its
// PC, and every store written once, in order, among the records of the
// dispatch that made it, with its own address, size and data, without a
// warning.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/files.h"
#include "support/test_slice.h"
#include "util/json/json.h"

namespace {

const std::string kScenarios = VANTREL_SOURCE_DIR "/tools/scenarios/";

using Record = std::vector<uint64_t>;

// A core that is switched away from counts nothing: the count is all ones.
constexpr uint64_t kIdle = 0xFFFFFFFF;

struct Dispatch {
  uint64_t core, from, to;  // from and to in ticks
  std::vector<uint64_t> pcs;
};

struct Account {
  std::vector<Dispatch> dispatches;
  // address, size, data and the index of the dispatch that made it
  std::vector<std::vector<uint64_t>> stores;
};

std::vector<uint64_t> uints(const JsonValue* list) {
  std::vector<uint64_t> out;
  if (list == nullptr || list->kind != JSON_ARRAY) return out;
  out.resize(list->count);
  if (list->count > 0) {
    EXPECT_TRUE(json_array_get_uint64s(list, 0, out.data(), list->count));
  }
  return out;
}

Account accountOf(const std::string& name) {
  const std::string text = testsupport::read_file(kScenarios + name + ".json");
  UTString err;
  JsonValue* root = json_parse_text(text.c_str(), &err);
  Account out;
  JsonValue* dispatches = nullptr;
  JsonValue* stores = nullptr;
  if (root == nullptr || !json_object_get(root, "dispatches", &dispatches) ||
      !json_object_get(root, "stores", &stores) || dispatches->kind != JSON_ARRAY ||
      stores->kind != JSON_ARRAY) {
    ADD_FAILURE() << name << " gives no account of its dispatches and stores";
    json_free(root);
    return out;
  }
  for (uint32_t i = 0; i < dispatches->count; ++i) {
    const JsonValue* d = dispatches->payload.items[i];
    uint64_t head[3] = {};
    if (d->kind != JSON_ARRAY || d->count != 4 || !json_array_get_uint64s(d, 0, head, 3)) {
      ADD_FAILURE() << name << ": dispatch " << i << " is not [core, from, to, [pc, ...]]";
      continue;
    }
    out.dispatches.push_back({head[0], head[1], head[2], uints(d->payload.items[3])});
  }
  for (uint32_t i = 0; i < stores->count; ++i)
    out.stores.push_back(uints(stores->payload.items[i]));
  json_free(root);
  return out;
}

// A record with a time (a block, or a timestamp): its PC, time and count.
struct Counted {
  uint64_t pc, time, count;
};
bool timedBy(const Record& r, Counted* c) {
  if (r.size() == 5 && r[0] >= 416 && r[0] <= 418 && r[0] == r[4])
    *c = {r[2], r[3], r[1]};
  else if (r.size() == 4 && r[0] == r[3] && r[0] >= 4096)
    *c = {r[0], r[1], r[2]};
  else
    return false;
  return true;
}
// One that counts instructions (a core switched away from counts none).
bool counts(const Counted& c) { return c.count != 0 && c.count < kIdle - 1; }

// The dispatch whose ticks (times carry 8 sub-tick bits) hold time; the
// number of dispatches for none.
size_t dispatchAt(const std::vector<Dispatch>& dispatches, uint64_t time) {
  size_t d = 0;
  while (d < dispatches.size() &&
         !(time >= dispatches[d].from * 256 && time < dispatches[d].to * 256))
    ++d;
  return d;
}

// A store record {511, 511, w2, w1} as {address, size, data} (4-byte
// words: ARM; 8-byte words: AArch64, whose scenarios store 8 bytes).
std::vector<uint64_t> storeOf(const Record& r, int32_t wordSize) {
  const uint64_t first = r[2], second = r[3];
  if (second < 256) return {first, 1, second};
  if (wordSize == 4) {
    if (second > 0xfffeffff) return {first, 2, second & 0xffff};
    return {second, 4, first};
  }
  if (second >> 32 == 0xfffffffe) return {first, 2, (second >> 16) & 0xffff};
  if (second >= 0xffffffff00000000) return {first, 4, ~second & 0xffffffff};
  return {second, 8, first};
}

std::string hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

void expectAccount(const std::string& name, const Account& want,
                   const demuxtest::ReplayedScenario& got, int32_t wordSize) {
  EXPECT_EQ(got.status, 0) << name << "\n" << got.messages;
  for (const char* text : {"warning", "fatal", "assertion", "Out-of-order"})
    EXPECT_EQ(got.messages.find(text), std::string::npos) << name << ": " << text << "\n"
                                                          << got.messages;
  std::vector<size_t> reached(want.dispatches.size(), 0);
  // A store is written among the records of the dispatch that made it:
  // after a record with a time of that dispatch.
  std::vector<std::vector<uint64_t>> stores;
  size_t lastDispatch = want.dispatches.size();
  for (const Record& r : got.records) {
    if (r.size() == 4 && r[0] == 511 && r[1] == 511) {
      stores.push_back(storeOf(r, wordSize));
      stores.back().push_back(lastDispatch);
      continue;
    }
    Counted c{};
    if (!timedBy(r, &c)) continue;
    const size_t d = dispatchAt(want.dispatches, c.time);
    lastDispatch = d;
    if (!counts(c)) continue;
    if (d == want.dispatches.size()) {
      ADD_FAILURE() << name << ": " << c.count << " instructions at " << hex(c.pc)
                    << " counted outside every dispatch (time " << hex(c.time) << ")";
      continue;
    }
    const std::vector<uint64_t>& pcs = want.dispatches[d].pcs;
    size_t& at = reached[d];
    if (at >= pcs.size() || pcs[at] != c.pc || pcs.size() - at < c.count) {
      ADD_FAILURE() << name << ": dispatch " << d << " (core " << want.dispatches[d].core
                    << ") counts " << c.count << " instructions at " << hex(c.pc) << " after " << at
                    << " of its " << pcs.size();
      at = pcs.size();
      continue;
    }
    at += c.count;
  }
  for (size_t d = 0; d < want.dispatches.size(); ++d)
    EXPECT_EQ(reached[d], want.dispatches[d].pcs.size())
        << name << ": instructions of dispatch " << d << " (core " << want.dispatches[d].core
        << ") counted";
  EXPECT_EQ(stores, want.stores) << name;
}

// The scenarios of this entry's slice, each made, recorded, replayed and
// checked against the generator's account.
void expectScenarios(const std::vector<std::string>& all, int32_t wordSize) {
  std::vector<std::string> names;
  for (size_t i = 0; i < all.size(); ++i)
    if (testsupport::in_test_slice(i)) names.push_back(all[i]);
  const std::vector<demuxtest::ReplayedScenario> runs =
      demuxtest::replayScenarioFiles(names, wordSize);
  for (size_t i = 0; i < names.size(); ++i)
    expectAccount(names[i], accountOf(names[i]), runs[i], wordSize);
}

std::vector<std::string> product(const std::string& prefix, const std::vector<std::string>& kinds,
                                 const std::vector<std::string>& places) {
  std::vector<std::string> out;
  for (const std::string& kind : kinds)
    for (const std::string& place : places) out.push_back(prefix + kind + "_" + place);
  return out;
}

// A block entry whose word reaches the log only at its last instruction:
// ARM's offset form (sub r6, pc, #7; str r6, [r5, #4]; add r5, r5, #4,
// published at the pointer advance), PowerPC's (lis, addi, stwu of the
// block's address) and AArch64's (adr, str). The task is cut with each of
// the entry's instructions next to run, and as controls one instruction
// before and after the sequence: switched out and resumed on the same core
// ("quiet": in a dispatch that logged nothing, entered just before the
// entry) or on another, switched out as the recording ends, an interrupt
// that gives back its registers, one that records none and a kernel call.
// The instructions of the entry that ran before the cut are the older
// dispatch's; the block is counted once.
const std::vector<std::string> kArmKinds = {"switch", "move", "end", "saved", "interrupt", "kcall"};
const std::vector<std::string> kArmPlaces = {"before", "sub", "str", "add", "body"};
const std::vector<std::string> kEntryKinds = {"quiet", "move", "saved", "kcall"};

TEST(ScenarioEntries, BlockEntryCutAtEachInstructionCountsTheBlockOnce) {
  expectScenarios(product("entries_arm_", kArmKinds, kArmPlaces), 4);
  expectScenarios(product("entries_ppc_", kEntryKinds, {"lis", "addi", "stwu"}),
                  4);
  expectScenarios(product("entries_a64_", kEntryKinds, {"adr", "str"}), 8);
}

// The same with a block opened by the 273 marker, loaded into r6 and
// stored and published the same way, switched out there or interrupted by
// an interrupt that gives back the registers.
TEST(ScenarioEntries, ArmMarkerBlockCutAtEachInstructionCountsTheBlockOnce) {
  expectScenarios(product("entries_arm273_", {"switch", "move", "end", "saved"}, kArmPlaces), 4);
}

// AArch64: a block that makes a direct call to code without block entries
// (the call is no branch: the block goes on after it, with a store before
// and one after the call), reached directly or through a br from a block
// of its own. The task is switched out inside the called code and at its
// ret, and resumed there on the same core or on another: the stream of the
// older dispatch starts at the return address, so the block's instructions
// up to the call are the older dispatch's, the rest and the store after
// the call the newer one's. The controls: switched out at the call and at
// the instruction it returns to.
TEST(ScenarioEntries, A64SwitchInsideCalledCodeWithoutBlockEntriesKeepsEachDispatchsPart) {
  std::vector<std::string> names;
  for (const char* form : {"call", "brcall"})
    for (const std::string& name : product(std::string("entries_a64_") + form + "_",
                                           {"switch", "move"}, {"bl", "lib1", "libret", "back"}))
      names.push_back(name);
  expectScenarios(names, 8);
}

}  // namespace
