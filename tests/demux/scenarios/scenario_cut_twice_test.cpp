// Dispatches the kernel cuts more than once: PowerPC atomic records and
// marker blocks cut after a resume (tools/gen_scenario_atomic_resumes.py),
// recorded and replayed by the program. Each scenario names the PCs its
// task ran in each dispatch, in order: every instruction must be counted
// once, by a block or timestamp record of the dispatch that ran it,
// starting at its PC; no warning.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "support/test_slice.h"
#include "util/json/json.h"

namespace {

const std::string kScenarios = VANTREL_SOURCE_DIR "/tools/scenarios/";

using Record = std::vector<uint64_t>;

// A core that is switched away from counts nothing: the count is all ones.
constexpr uint64_t kIdle = 0xFFFFFFFF;

struct Dispatch {
  uint64_t from, to;  // ticks
  std::vector<uint64_t> pcs;
};

// What the generator's interpreter says the task did.
struct Account {
  std::vector<Dispatch> dispatches;
};

Account accountOf(const std::string& scenario) {
  const std::string text = testsupport::read_file(scenario);
  UTString err;
  JsonValue* root = json_parse_text(text.c_str(), &err);
  Account out;
  JsonValue* list = nullptr;
  if (root == nullptr || !json_object_get(root, "dispatches", &list) || list->kind != JSON_ARRAY) {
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
    out.dispatches.push_back(dispatch);
  }
  json_free(root);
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
void expectAccount(const std::string& name, const Account& want,
                   const demuxtest::ReplayedScenario& got) {
  EXPECT_EQ(got.status, 0) << name << "\n" << got.messages;
  EXPECT_EQ(got.messages.find("warning"), std::string::npos) << name << "\n" << got.messages;
  std::vector<size_t> reached(want.dispatches.size(), 0);
  for (const Record& r : got.records) {
    Counted c{};
    if (!countedBy(r, &c)) continue;
    size_t d = 0;
    while (d < want.dispatches.size() &&
           !(c.time >= want.dispatches[d].from * 256 && c.time < want.dispatches[d].to * 256))
      ++d;
    if (d == want.dispatches.size()) {
      ADD_FAILURE() << name << ": " << c.count << " instructions at 0x" << std::hex << c.pc
                    << " counted outside every dispatch (time 0x" << c.time << ")";
      continue;
    }
    const std::vector<uint64_t>& pcs = want.dispatches[d].pcs;
    size_t& at = reached[d];
    if (at >= pcs.size() || pcs[at] != c.pc || pcs.size() - at < c.count) {
      ADD_FAILURE() << name << ": dispatch " << d << " counts " << c.count << " instructions at 0x"
                    << std::hex << c.pc << " after " << std::dec << at << " of its "
                    << pcs.size();
      at = pcs.size();
      continue;
    }
    at += c.count;
  }
  for (size_t d = 0; d < want.dispatches.size(); ++d)
    EXPECT_EQ(reached[d], want.dispatches[d].pcs.size())
        << name << ": instructions of dispatch " << d << " counted";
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
    expectAccount(names[i], accountOf(kScenarios + names[i] + ".json"), runs[i]);
}

// PowerPC: switched out inside an atomic operation's sequence after its
// conditional store, resumed there, then interrupted (no registers) or
// making a kernel call further into the same record. The record is split
// at the interruption: the task stood no lower than the oldest record
// value logged after it, and never below where the dispatch resumed; the
// rest of the record and the retry branch are counted once. The controls:
// the switch at the conditional store or at the record's first store (at
// or below where a split record places the task), and no second cut.
TEST(ScenarioAtomicResumes, PowerPCACutInsideARecordResumedInsideItCountsTheRestOnce) {
  std::vector<std::string> names;
  const int32_t places[][2] = {{1, 5}, {2, 6}, {3, 4}, {3, 10}, {5, 7}, {8, 9}, {9, 10}, {12, 13}};
  for (const auto& p : places)
    for (const char* kind : {"interrupt", "kcall"})
      names.push_back("atomres_ppc_" + std::string(kind) + "_" + std::to_string(p[0]) + "_" +
                      std::to_string(p[1]));
  for (int32_t i : {1, 2, 3, 5, 8, 9, 12}) names.push_back("atomres_ppc_plain_" + std::to_string(i));
  expectScenarios(names, 4);
}

// PowerPC: one dispatch through a block whose entry is the kind-3 marker
// (li 17, 273 and its log store), cut by an interrupt without registers or
// a kernel call at each instruction of the block, the first between the
// li and its log store. Where the task stood is the block its words
// entered, the marker's; the block after it is counted once.
TEST(ScenarioAtomicResumes, PowerPCACutInsideAMarkerBlockCountsTheNextBlockOnce) {
  std::vector<std::string> names;
  for (const char* kind : {"interrupt", "kcall"})
    for (int32_t k = 1; k <= 6; ++k)
      names.push_back("atomres_ppc_marker_" + std::string(kind) + "_" + std::to_string(k));
  expectScenarios(names, 4);
}

}  // namespace
