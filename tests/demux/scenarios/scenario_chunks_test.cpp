// The scenario generator's chunk contents, read back through the log
// metadata and the chunk walk in each ELF class and byte order: every
// record where it belongs, task records covered by the usage records the
// generator adds, time records added where 32-bit timestamps would
// otherwise be ambiguous, and the scenarios it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "demux/run/demux_core_state.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/demux_info_list.h"
#include "demux/elf_info_fixture.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel_params.h"
#include "demux/scenario.h"
#include "demux/scenario_walk.h"
#include "support/child.h"
#include "support/files.h"
#include "support/scripted_arch.h"
#include "symtab/table/st_symtab.h"

namespace {

using demuxtest::Scenarios;
using demuxtest::ScenarioSetUp;
using demuxtest::WalkedRecord;

struct Form {
  int32_t bits;
  bool big;
};
const Form kForms[] = {{32, false}, {32, true}, {64, false}, {64, true}};

// Values in target order, as the expected records are built.
struct TargetBytes {
  bool big;
  std::vector<uint8_t> u64(uint64_t v) const {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (big ? 56 - 8 * i : 8 * i));
    return out;
  }
  std::vector<uint8_t> u32(uint32_t v) const {
    std::vector<uint8_t> out(4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
    return out;
  }
};

std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A record as the scenario describes it.
struct Want {
  bool task;
  uint64_t word;
  uint64_t time;
  int32_t code;  // body: 0 none, 1 u32, 2 u64, 3 payload
  uint64_t value;
  std::vector<uint8_t> payload;
};

int32_t bodyWords(const Want& w) {
  if (w.code < 3) return w.code;
  const int32_t n = static_cast<int32_t>(w.payload.size());
  return n < 0xC0 ? n / 4 + 1 : (n + 5) / 4;
}

WalkedRecord walked(const Want& w, int32_t header) {
  return {w.task, w.word, static_cast<uint32_t>(w.time), header + bodyWords(w), w.value,
          w.payload};
}

// Expected records of one core, newest first, with a usage record in front
// of each run of task records (the runs are given newest first too).
std::vector<WalkedRecord> expected(const std::vector<Want>& newestFirst, int32_t header) {
  std::vector<WalkedRecord> out;
  for (size_t i = 0; i < newestFirst.size(); ++i) {
    const Want& w = newestFirst[i];
    out.push_back(walked(w, header));
    if (w.task || w.word != 677) continue;
    // The usage's value is the bytes of the task records after it.
    uint64_t bytes = 0;
    for (size_t k = i + 1; k < newestFirst.size() && newestFirst[k].task; ++k)
      bytes += 4 * static_cast<uint64_t>(header + bodyWords(newestFirst[k]));
    out.back().value = bytes;
  }
  return out;
}

const char kRecords[] = R"(
 "chunkSize": 4096, "chunkDataOffset": 64, "chunkFill": 256,
 "cores": [
  {"startTime": 1000, "records": [
   {"k": "ENTITY", "version": 2, "id": 48, "domain": 0, "entity": 5, "name": "app",
    "path": "/t/app.elf"},
   {"k": "ENTITY", "version": 3, "id": 7, "domain": 5, "entity": 6, "uid": 11},
   {"k": "TASK_DISPATCH_TO", "tid": 7, "pc": "0x4000"},
   {"task": "logPoint", "address": "0x8000", "u32": "0x55"},
   {"task": "FEE", "address": "0x8010"},
   {"k": "KCALL", "u32": 3, "dt": 5},
   {"task": "logPoint", "address": "0x8020", "payload": "%s"},
   {"task": "TIME_CORRELATION", "prevGlobal": 1000, "prevLocal": 10, "local": 20},
   {"k": "TASK_DISPATCH_FROM", "tid": 7, "pc": "0x4010"},
   {"k": "INT_USR", "u32": 9, "t": "0x123456789"},
   {"k": "INT_END", "u32": 9},
   {"k": "logPoint", "address": "0x9000", "u64": "0x1122334455667788"}
  ]},
  {"startTime": 2000, "records": [
   {"k": "LOCK_GOT", "u32": 1}, {"k": "LOCK_REL", "u32": 1},
   {"chunkBreak": "kernel", "empty": 1},
   {"k": "TIME_CORRELATION", "prevGlobal": 1500, "prevLocal": 3, "local": 4},
   {"k": "TASK_DISPATCH_TO", "tid": 8, "pc": "0x5000"},
   {"task": "logPoint", "address": "0x8100", "u64": 12},
   {"k": "KCALL_RET", "u32": 4}
  ]}
 ])";

std::string payload200() {
  std::string hex;
  for (int i = 0; i < 200; ++i) {
    char b[3];
    snprintf(b, sizeof b, "%02x", i);
    hex += b;
  }
  return hex;
}

// Core 0 and core 1 of kRecords, newest first.
struct Expected {
  std::vector<Want> core0, core1;
};

Expected expectedRecords(const Form& f) {
  const TargetBytes tb{f.big};
  std::vector<uint8_t> p200;
  for (int i = 0; i < 200; ++i) p200.push_back(static_cast<uint8_t>(i));
  // Dispatch and interrupt bodies: on 32-bit targets one 64-bit value, TID
  // high; on 64-bit targets PC, then TID.
  auto dispatch = [&](uint64_t id, uint64_t time, uint64_t tid, uint64_t pc) -> Want {
    if (f.bits == 32) return {false, id | 2, time, 2, (tid << 32) | pc, {}};
    return {false, id | 3, time, 3, 0, cat({tb.u64(pc), tb.u64(tid)})};
  };
  std::vector<uint8_t> entity2(48), entity3(48);
  auto put = [](std::vector<uint8_t>& b, size_t at, const std::vector<uint8_t>& v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
  };
  entity2[0] = 2;
  put(entity2, 24, tb.u64(48));
  put(entity2, 40, tb.u64(5));
  const std::string names("app\0/t/app.elf", 14);
  for (char c : names) entity2.push_back(static_cast<uint8_t>(c));
  entity2.push_back(0);
  entity3[0] = 3;
  put(entity3, 24, tb.u64(7));
  put(entity3, 32, tb.u64(5));
  put(entity3, 40, tb.u64(6));
  entity3 = cat({entity3, tb.u64(11)});
  const uint64_t late = 0x123456789;
  Expected e;
  e.core0 = {
      // Added: the time record at the newest end.
      {false, 826, late + 20, 2, late + 20, {}},
      {false, 0x9002, late + 20, 2, 0x1122334455667788, {}},
      {false, 753, late + 10, 1, 9, {}},
      {false, 749, late, 1, 9, {}},
      // Added: the INT_USR lies more than 2^31 ticks above, so the records
      // below get a time record of their own.
      {false, 826, 1075, 2, 1075, {}},
      dispatch(812, 1075, 7, 0x4010),
      {false, 677, 1075, 1, 0, {}},  // added: usage of the two records below
      {true, 831, 1065, 3, 0, cat({tb.u64(1000), tb.u64(1065), tb.u32(10), tb.u32(20)})},
      {true, 0x8023, 1055, 3, 0, p200},
      {false, 713, 1045, 1, 3, {}},
      {false, 677, 1045, 1, 0, {}},
      {true, 0x8010, 1040, 0, 0, {}},  // FEE: the header alone
      {true, 0x8001, 1030, 1, 0x55, {}},
      dispatch(808, 1020, 7, 0x4000),
      {false, 807, 1010, 3, 0, entity3},
      {false, 807, 1000, 3, 0, entity2},
  };
  e.core1 = {
      {false, 826, 2050, 2, 2050, {}},
      // Added: the task still running at the end leaves.
      dispatch(812, 2050, 8, 0),
      {false, 717, 2050, 1, 4, {}},
      {false, 677, 2050, 1, 0, {}},
      {true, 0x8102, 2040, 2, 12, {}},
      dispatch(808, 2030, 8, 0x5000),
      {false, 831, 2020, 3, 0, cat({tb.u64(1500), tb.u64(2020), tb.u32(3), tb.u32(4)})},
      // An empty chunk lies here.
      {false, 701, 2010, 1, 1, {}},
      {false, 697, 2000, 1, 1, {}},
  };
  return e;
}

TEST(ScenarioGenerator, ChunkContentsReadBackInEveryForm) {
  std::vector<std::string> made;
  std::string records = kRecords;
  records.replace(records.find("%s"), 2, payload200());
  for (const Form& f : kForms)
    made.push_back("{\"elfClass\":" + std::to_string(f.bits) + ",\"bigEndian\":" +
                   (f.big ? "true" : "false") + ",\"numCores\":2," + records + "}");
  Scenarios s;
  ASSERT_TRUE(s.make(made));
  for (size_t i = 0; i < std::size(kForms); ++i) {
    const Form& f = kForms[i];
    SCOPED_TRACE(std::to_string(f.bits) + (f.big ? " big-endian" : " little-endian"));
    ScenarioSetUp setUp(s.image(i), s.kernel(i), 2, f.big);
    ASSERT_TRUE(setUp.ready()) << (setUp.errorText ? setUp.errorText : "");
    const int32_t header = f.bits == 64 ? 3 : 2;
    const Expected e = expectedRecords(f);
    // A chunk is read once: each core is walked once.
    const std::vector<WalkedRecord> walked[2] = {demuxtest::walkCore(0), demuxtest::walkCore(1)};
    EXPECT_EQ(walked[0], expected(e.core0, header));
    EXPECT_EQ(walked[1], expected(e.core1, header));
    // Several chunks in each chain, and chunks not over the fill.
    ULMetaData* md = demux_log_metadata;
    int32_t kernelChunks = 0, taskChunks = 0;
    for (uint32_t d = 0; d < md->numDescriptors; ++d) {
      const ChunkDescriptor* c = md->getChunkDescriptorByIndex(d);
      ASSERT_NE(c, nullptr);
      EXPECT_LE(c->bytesUsed, 256u);
      EXPECT_EQ(c->bytesUsed % 4, 0u);
      (c->hasKernelEvents ? kernelChunks : taskChunks) += 1;
    }
    EXPECT_GE(kernelChunks, 4);
    EXPECT_GE(taskChunks, 3);

    // log.json lists the same chunks and records: per core and chain, the
    // descriptor, BytesUsed and the record words in memory order.
    auto j = testsupport::run_child(
        VANTREL_PYTHON,
        {VANTREL_PYTHON, "-c",
         "import json,sys\n"
         "for core in json.load(open(sys.argv[1]))['cores']:\n"
         "  for chain in ('kernel','task'):\n"
         "    for c in core[chain]:\n"
         "      print(chain, c['descriptor'], c['bytesUsed'],"
         " ' '.join(str(r['word']) for r in c['records']))\n",
         s.out(i) + "/log.json"});
    ASSERT_EQ(j.exit_status, 0) << j.err;
    for (int32_t core = 0; core < 2; ++core) {
      for (bool task : {false, true}) {
        // The walk's records of this chain, oldest first.
        std::string words;
        for (auto it = walked[core].rbegin(); it != walked[core].rend(); ++it)
          if (it->task == task) words += std::to_string(it->word) + " ";
        std::string fromJson;
        std::istringstream lines(j.out);
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind(task ? "task " : "kernel ", 0) != 0) continue;
          std::istringstream fields(line);
          std::string chain;
          uint32_t descriptor = 0, used = 0;
          fields >> chain >> descriptor >> used;
          const ChunkDescriptor* c = md->getChunkDescriptorByIndex(descriptor);
          EXPECT_EQ(c->bytesUsed, used) << line;
          EXPECT_EQ(c->hasKernelEvents, !task) << line;
          // Which core: the chunk lies in the core's chain.
          bool mine = false;
          for (const ChunkDescriptor* at = md->descriptorFromAddress(
                   task ? md->newestTask[core] : md->newestKernel[core]);
               at != nullptr; at = at->older)
            mine = mine || at == c;
          if (!mine) continue;
          for (std::string w; fields >> w;) fromJson += w + " ";
        }
        EXPECT_EQ(fromJson, words) << "core " << core << (task ? " task" : " kernel");
      }
    }
  }
}

// A task executable with entry, exit and log-point patches, read back as
// the demux reads an image: its text range from the .dnm beside it and its
// patch table; and an entity record naming it by its generated path.
TEST(ScenarioGenerator, ProgramsWithPatchesLoadAsImages) {
  const std::string program = R"("programs": [{"file": "app.elf", "textAddress": "0x1000",
   "textSize": "0x100", "functions": [{"name": "main", "address": "0x1000", "size": 64}],
   "code": [{"address": "0x1040", "hex": "5ab1e5c0de0f"}],
   "patches": [{"address": "0x1000", "kind": 1}, {"address": "0x1038", "kind": 2}],
   "logPoints": [{"address": "0x1010", "text": "count #"}]}],
   "cores": [{"records": [{"k": "ENTITY", "id": 7, "domain": 5, "entity": 6, "name": "main",
   "path": "@app.elf"}]}])";
  std::vector<std::string> made;
  for (const Form& f : kForms)
    made.push_back("{\"elfClass\":" + std::to_string(f.bits) + ",\"bigEndian\":" +
                   (f.big ? "true" : "false") + "," + program + "}");
  Scenarios s;
  ASSERT_TRUE(s.make(made));
  testsupport::ScriptedArch arch;
  demuxtest::SwitchScope version(XSW_RequireQXPePatchVersion, 1);
  demuxtest::SwitchScope coverage(XSW_VantrelBranchCoverage, 0);
  for (size_t i = 0; i < std::size(kForms); ++i) {
    const Form& f = kForms[i];
    SCOPED_TRACE(std::to_string(f.bits) + (f.big ? " big-endian" : " little-endian"));
    const std::string elf = s.out(i) + "/app.elf";
    demuxtest::ValueScope<int32_t> bytes(&demux_address_bytes, f.bits / 8);
    demuxtest::ValueScope<int32_t> order(&demux_target_big_endian, f.big ? 1 : 0);
    STSymbolTable* table = ST_Create(nullptr, 0, elf.c_str(), (s.out(i) + "/app.dnm").c_str());
    ASSERT_NE(table, nullptr);
    {
      auto info = demuxtest::make_image(elf.c_str(), true);
      ASSERT_TRUE(info->init(table));
      ASSERT_NE(info->textRanges, nullptr);
      EXPECT_EQ(info->textRanges->start, 0x1000u);
      EXPECT_EQ(info->textRanges->end, 0x1100u);
      EXPECT_EQ(info->patchCount, 3u);
      EXPECT_TRUE(info->hasEntryPatches);
      for (auto [address, kind] : {std::pair<uint64_t, uint32_t>{0x1000, 1}, {0x1010, 3},
                                   {0x1038, 2}, {0x1020, 0}})
        EXPECT_EQ(info->descriptorKindAt(address, nullptr, false), kind) << address;
    }
    ST_Destroy(table);
    // The code lies in .text, which starts after the ELF header (aligned to 8).
    const std::string file = testsupport::read_file(elf);
    EXPECT_EQ(file.substr(f.bits == 64 ? 64 + 0x40 : 56 + 0x40, 6), "\x5a\xb1\xe5\xc0\xde\x0f");
    // The entity record's path is the program's.
    const std::string chunks = testsupport::read_file(s.image(i));
    EXPECT_NE(chunks.find(elf + std::string(1, '\0')), std::string::npos);
  }
}

// The kernel's own patch table: kernel log points have descriptors of their
// kind in the kernel image, read with its .dnm as the demux reads an image.
TEST(ScenarioGenerator, KernelImageWithLogPoints) {
  const std::string image = R"("kernelImage": {"textAddress": "0x8000", "textSize": "0x200",
   "patches": [{"address": "0x8000", "kind": 1}, {"address": "0x8040", "kind": 2}],
   "logPoints": [{"address": "0x8100", "text": "__kstate $up"}]})";
  std::vector<std::string> made;
  for (const Form& f : kForms)
    made.push_back("{\"elfClass\":" + std::to_string(f.bits) + ",\"bigEndian\":" +
                   (f.big ? "true" : "false") + "," + image + "}");
  Scenarios s;
  ASSERT_TRUE(s.make(made));
  testsupport::ScriptedArch arch;
  demuxtest::SwitchScope version(XSW_RequireQXPePatchVersion, 1);
  demuxtest::SwitchScope coverage(XSW_VantrelBranchCoverage, 0);
  for (size_t i = 0; i < std::size(kForms); ++i) {
    const Form& f = kForms[i];
    SCOPED_TRACE(std::to_string(f.bits) + (f.big ? " big-endian" : " little-endian"));
    demuxtest::ValueScope<int32_t> bytes(&demux_address_bytes, f.bits / 8);
    demuxtest::ValueScope<int32_t> order(&demux_target_big_endian, f.big ? 1 : 0);
    STSymbolTable* table =
        ST_Create(nullptr, 0, s.kernel(i).c_str(), (s.out(i) + "/kernel.dnm").c_str());
    ASSERT_NE(table, nullptr);
    {
      auto info = demuxtest::make_image(s.kernel(i).c_str(), true);
      ASSERT_TRUE(info->init(table));
      ASSERT_NE(info->textRanges, nullptr);
      EXPECT_EQ(info->textRanges->start, 0x8000u);
      EXPECT_EQ(info->textRanges->end, 0x8200u);
      EXPECT_EQ(info->textRanges->next, nullptr);
      uint32_t word = 1;
      EXPECT_TRUE(info->readTextWord(0x8004, &word));
      EXPECT_EQ(word, 0u);
      for (auto [address, kind] : {std::pair<uint64_t, uint32_t>{0x8000, 1}, {0x8040, 2},
                                   {0x8100, 3}, {0x8080, 0}})
        EXPECT_EQ(info->descriptorKindAt(address, nullptr, false), kind) << address;
    }
    ST_Destroy(table);
  }
}

// Address spaces and tasks described in "info.list" after the kernel, as
// the engine's description reader takes them.
TEST(ScenarioGenerator, AddressSpacesAndTasksInTheDescription) {
  Scenarios s;
  ASSERT_TRUE(s.make({R"({"elfClass": 32, "programs": [{"file": "app.elf"}],
   "addressSpaces": [{"name": "app", "aid": 48, "uniquifier": 3, "number": 1,
     "executable": "@app.elf", "rewindor": true,
     "tasks": [{"tid": 7, "name": "main task", "number": 2},
               {"tid": 8, "name": "idle", "paused": true}]},
    {"name": "bare", "aid": 64}]})"}));
  DemuxTargetState st;
  ASSERT_TRUE(DemuxTargetState_loadInfoList(&st, s.infoList(0).c_str()));
  ASSERT_EQ(st.num_address_spaces, 3);
  EXPECT_TRUE(st.address_spaces[0].kernel);
  const DemuxTargetState::AddressSpace& app = st.address_spaces[1];
  EXPECT_FALSE(app.kernel);
  EXPECT_STREQ(app.name, "app");
  EXPECT_EQ(app.aid, 48u);
  EXPECT_EQ(app.uniquifier, 3u);
  EXPECT_EQ(app.number, 1);
  EXPECT_STREQ(app.executable, (s.out(0) + "/app.elf").c_str());
  EXPECT_TRUE(app.supports_dtrace);
  EXPECT_EQ(st.address_spaces[2].aid, 64u);
  EXPECT_EQ(st.address_spaces[2].executable, nullptr);
  ASSERT_EQ(st.num_tasks, 2);
  EXPECT_EQ(st.tasks[0].tid, 7u);
  EXPECT_STREQ(st.tasks[0].name, "main task");
  EXPECT_EQ(st.tasks[0].aid, 48u);
  EXPECT_EQ(st.tasks[0].number, 2);
  EXPECT_FALSE(st.tasks[0].paused);
  EXPECT_TRUE(st.tasks[1].paused);
}

// Logs the target could not have written are refused with the reason.
TEST(ScenarioGenerator, RefusesLogsNoTargetWrites) {
  struct Case {
    const char* records;
    const char* reason;
  } cases[] = {
      {R"({"task": "FEE", "address": 4096})", "while no task is dispatched"},
      {R"({"k": "TASK_DISPATCH_TO", "tid": 1}, {"k": "TASK_DISPATCH_TO", "tid": 2})",
       "task 0x2 dispatched while task 0x1 runs"},
      {R"({"k": "TASK_DISPATCH_FROM", "tid": 3})", "task 0x3 dispatched away while no task runs"},
      {R"({"k": "KCALL", "t": 50}, {"k": "KCALL", "t": 40})", "record times go back"},
      {R"({"k": "TASK_DISPATCH_TO", "tid": 1}, {"task": "logPoint", "address": 4096,
          "text": "a long text that no chunk of this size holds whole, not even an empty one"}, {"k": "KCALL"})",
       "do not fit one chunk of 64"},
      {R"({"k": "KCALL", "payload": "00"}, {"chunkBreak": "neither"})", "chunkBreak names"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string description = dir.file("s.json");
    ASSERT_TRUE(testsupport::write_file(
        description, std::string("{\"elfClass\":32,\"chunkSize\":128,\"chunkFill\":64,"
                                 "\"cores\":[{\"records\":[") +
                         c.records + "]}]}"));
    auto r = testsupport::run_child(
        VANTREL_PYTHON, {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/gen_demux_scenario.py",
                         description, dir.file("out"), "--stgen", VANTREL_TOOLS_DIR "/stgen"});
    EXPECT_NE(r.exit_status, 0) << c.records;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.records << "\n" << r.err;
  }
}

}  // namespace
