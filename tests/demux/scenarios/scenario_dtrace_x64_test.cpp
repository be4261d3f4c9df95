// An instrumented x86-64 task run end to end: a generated 64-bit
// little-endian target whose task executes assembled, instrumented code
// (block entries, stores, a taken conditional jump, a call and its return
// into a block described only by a kind-10 patch entry), recorded from the
// memory image and then replayed. The streams, read as their consumer reads
// them, must show what the task executed, and the replay must give them
// byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

namespace code {
#include "demux/fixtures/x64_scenario_code.inc"
}  // namespace code

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The scenario's times: kernel records at these ticks, the task's words
// between the register records. At 100 MHz the queue works in ticks
// shifted left by 8, and a record alone on its tick sits half a tick in.
constexpr uint64_t kDispatchIn = 1000, kRegFrom = 1010, kWords = 1020, kRegTo = 1030,
                   kDispatchOut = 1040;
constexpr uint64_t queued(uint64_t tick) { return tick << 8 | 128; }

// What the task does besides its block entries (the store records of its
// es sequences: data, then address).
constexpr uint64_t kStoredValue = 0x1234, kStoreAddress = 0x20018;
constexpr uint64_t kStackPointer = 0x30000;
constexpr uint32_t kTid = 7;

std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void putLittle(std::vector<uint8_t>* out, uint64_t v) {
  for (int32_t i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The description of the deferred block at the return point: its start is
// an implicit block start; leaving it enters uninstrumented code ('B'), and
// its entry is the block's own start ('C').
std::string returnBlockDescription() {
  std::vector<uint8_t> d{'I'};
  putLittle(&d, code::kBlockR);
  d.push_back('B');
  d.push_back('C');
  d.push_back(129);
  putLittle(&d, 0);
  return hexOf(d);
}

// The values the task writes to its log, oldest first, as the chunk's
// 32-bit words (a 64-bit value low word first on this target).
std::string taskWords() {
  const uint64_t values[] = {
      code::kBlockA + 1,               // block entry: the lea stores its PC + 1
      kStoredValue, kStoreAddress,     // the store in block A
      code::kBlockC + 1,               // the jump was taken: block C, not B
      code::kBlockR, kStackPointer - 8,  // the call's push of its return address
      code::kHelper + 1,               // helper
      code::kDescR,                    // the return block's descriptor
  };
  std::string out;
  for (uint64_t v : values) {
    out += (out.empty() ? "" : ",") + std::to_string(v & 0xFFFFFFFFu) + "," +
           std::to_string(v >> 32);
  }
  return out;
}

std::string snapshot(const char* kind, uint64_t tick, uint64_t pc) {
  return std::string("{\"k\":\"") + kind + "\",\"t\":" + std::to_string(tick) +
         ",\"tid\":" + std::to_string(kTid) + ",\"compressed\":{\"layout\":393216,\"mask\":0," +
         "\"values\":[" + std::to_string(pc) + "]}}";
}

// The scenario around one core's records (oldest first, each followed by a
// comma): the program, its address space and task, and the entity records
// that end the log.
std::string scenarioAround(const std::string& records) {
  const std::string text = std::to_string(code::kTextAddress);
  return std::string("{\"elfClass\":64,\"bigEndian\":false,\"cpuMajor\":4,\"cpuMinor\":4,") +
         "\"numCores\":1,\"logVersion\":3," +
         "\"programs\":[{\"file\":\"x64.elf\",\"textAddress\":" + text +
         ",\"textSize\":256,\"code\":[{\"address\":" + text + ",\"hex\":\"" + code::kTextHex +
         "\"}],\"functions\":[{\"name\":\"main\",\"address\":" + std::to_string(code::kBlockA) +
         ",\"size\":" + std::to_string(code::kHelper - code::kBlockA) +
         "},{\"name\":\"helper\",\"address\":" + std::to_string(code::kHelper) +
         ",\"size\":" + std::to_string(code::kRetHelper + 1 - code::kHelper) +
         "}],\"patches\":[{\"address\":" + std::to_string(code::kDescR) +
         ",\"kind\":10,\"hex\":\"" + returnBlockDescription() + "\"}]}]," +
         "\"addressSpaces\":[{\"name\":\"app\",\"aid\":48,\"number\":5,"
         "\"executable\":\"@x64.elf\",\"rewindor\":true,"
         // Rewindor tasks are paused by run control.
         "\"tasks\":[{\"tid\":7,\"name\":\"main\",\"number\":6,\"paused\":true}]}],"
         // One register value per snapshot: the PC (register-state slot 36).
         "\"regLayouts\":[{\"address\":393216,\"groups\":[{\"first\":36,\"count\":1,"
         "\"width\":8}]}],"
         "\"cores\":[{\"startTime\":1000,\"records\":[" +
         records +
         // The newest records: read backwards, the address space's entity
         // (flag 2: instrumented) comes first, then its task's.
         "{\"k\":\"ENTITY\",\"id\":7,\"domain\":5,\"entity\":6,\"name\":\"main\","
         "\"path\":\"@x64.elf\"},"
         "{\"k\":\"ENTITY\",\"id\":48,\"domain\":0,\"entity\":5,\"flags\":2,\"name\":\"app\","
         "\"path\":\"@x64.elf\"}]}]}";
}

// withRegisters: the kernel logs the task's registers when it is switched
// in and out; without them the log begins at the task's dispatch.
std::string scenarioJson(bool withRegisters) {
  return scenarioAround(
      std::string("{\"k\":\"TASK_DISPATCH_TO\",\"t\":") + std::to_string(kDispatchIn) +
      ",\"tid\":7,\"pc\":" + std::to_string(code::kBlockA) + "}," +
      (withRegisters ? snapshot("REG_FROM", kRegFrom, code::kBlockA) + "," : "") +
      "{\"task\":\"words\",\"t\":" + std::to_string(kWords) + ",\"words\":[" + taskWords() + "]}," +
      (withRegisters ? snapshot("REG_TO", kRegTo, code::kRetR) + "," : "") +
      "{\"k\":\"TASK_DISPATCH_FROM\",\"t\":" + std::to_string(kDispatchOut) +
      ",\"tid\":7,\"pc\":" + std::to_string(code::kRetR) + "},");
}

std::vector<std::vector<uint64_t>> dtraceRecords(const std::string& dir, std::string* rtrace) {
  auto r = testsupport::run_child(VANTREL_PYTHON,
                                  {VANTREL_PYTHON, kReader, dir, "--word-size", "8"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("\ndone yes\n"), std::string::npos);
  std::vector<std::vector<uint64_t>> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("R ", 0) == 0) *rtrace += line + "\n";
    if (line.rfind("D ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    std::vector<uint64_t> rec;
    for (uint64_t v; fields >> v;) rec.push_back(v);
    out.push_back(rec);
  }
  return out;
}

std::string hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + out;
}

// The task's records, in the consumer's order, in words: blocks, stores,
// markers, timestamps at its PCs and references to its register records.
// Kernel timestamps with no task PC and the set-up's rtrace records
// (initial times, text ranges, names, core switches) are left out.
// Block times must lie between the register records that bound the run
// and never go back; the rest is compared as written.
std::vector<std::string> taskEvents(const std::vector<std::vector<uint64_t>>& records,
                                    uint64_t firstTick, uint64_t lastTick) {
  std::vector<std::string> out;
  uint64_t lastBlockTime = queued(firstTick);
  for (const std::vector<uint64_t>& r : records) {
    const uint64_t first = r[0];
    if (first >= 4096 && r.size() == 4) {
      EXPECT_EQ(r[3], first);
      EXPECT_GE(r[1], lastBlockTime) << hex(first);
      EXPECT_LE(r[1], queued(lastTick)) << hex(first);
      lastBlockTime = r[1];
      out.push_back("block " + hex(first));
    } else if (first == 511 && r.size() == 4 && r[1] == 511) {
      out.push_back("store " + hex(r[3]) + " = " + hex(r[2]));
    } else if ((first == 416 || first == 417) && r.size() == 5) {
      if (r[2] == 0) continue;
      out.push_back(std::to_string(first) + " at " + hex(r[2]) + " time " + hex(r[3]));
    } else if (first == 368 && r.size() == 8) {
      if (r[6] == 5) {
        out.push_back("resume point of task " + std::to_string(r[5]));
        continue;
      }
      if (r[6] != 49 && r[6] != 50) continue;
      out.push_back("register record " + std::to_string(r[6]) + " at " + hex(r[3]) +
                    " task " + std::to_string(r[5]));
    } else {
      std::string text;
      for (uint64_t v : r) text += (text.empty() ? "" : " ") + std::to_string(v);
      out.push_back(text);
    }
  }
  return out;
}

TEST(ScenarioDTraceX64, InstrumentedTaskReachesTheStreamsAndReplaysTheSame) {
  demuxtest::Scenario s;
  ASSERT_TRUE(s.make(scenarioJson(true)));
  testsupport::TempDir rec, other;
  auto run = testsupport::run_child(
      kRecorder, {kRecorder, s.image(), s.out(), rec.path(), "-ide", dirOf(VANTREL_BINARY)});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  std::string rtrace;
  const std::vector<std::string> want = {
      // Dispatched at block A: the stream starts from the register record
      // there, which stands for the block (no entry word of it is written).
      "416 at " + hex(code::kBlockA) + " time " + hex(queued(kDispatchIn)),
      "register record 49 at " + hex(code::kBlockA) + " task 7",
      "417 at " + hex(code::kBlockA) + " time " + hex(queued(kRegFrom)),
      "store " + hex(kStoreAddress) + " = " + hex(kStoredValue),
      // The conditional jump was taken: C follows A, B never ran.
      "block " + hex(code::kBlockC),
      "store " + hex(kStackPointer - 8) + " = " + hex(code::kBlockR),
      "block " + hex(code::kHelper),
      // The return lands in the deferred block, known from its description.
      "block " + hex(code::kBlockR),
      // Switched out at its ret, past the descriptor of a block that leaves
      // for uninstrumented code.
      "register record 50 at " + hex(code::kRetR) + " task 7",
      "resume point of task 7",
      "274",
      "417 at " + hex(code::kRetR) + " time " + hex(queued(kRegTo)),
  };
  EXPECT_EQ(taskEvents(dtraceRecords(rec.path(), &rtrace), kRegFrom, kRegTo), want);
  // The register records carry the PCs the kernel logged (the low word
  // after the record's type and length). The resume point of the switched
  // out task is the instruction before its PC (the log-pointer advance),
  // completed with status 4 because its block went on into uninstrumented
  // code.
  for (auto [type, pc] :
       {std::pair<const char*, uint64_t>{" 49 76 00000031 0000004c ", code::kBlockA},
        {" 50 76 00000032 0000004c ", code::kRetR},
        {" 5 32 00000005 00000020 00000007 00000000 00000000 00000004 ", code::kAdvanceR}}) {
    const std::string low = hex(pc).substr(2);
    EXPECT_NE(rtrace.find(type + std::string(8 - low.size(), '0') + low + " 00000000"),
              std::string::npos)
        << type << "\n" << rtrace;
  }

  demuxtest::expectReplayWritesTheSameStreams(rec, other);
}

// Without register records the log's oldest record is the dispatch of the
// task, and nothing older tells where it resumed: the run still ends (the
// look-ahead once retried that record for ever), and every block the task
// entered is in the stream, block A's included, timed within its run.
TEST(ScenarioDTraceX64, LogBeginningAtTheDispatchEnds) {
  demuxtest::Scenario s;
  ASSERT_TRUE(s.make(scenarioJson(false)));
  testsupport::TempDir rec;
  auto run = testsupport::run_child(
      "/usr/bin/timeout", {"timeout", "60", kRecorder, s.image(), s.out(), rec.path(), "-ide",
                           dirOf(VANTREL_BINARY)});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  std::string rtrace;
  const std::vector<std::string> want = {
      "block " + hex(code::kBlockA),
      "store " + hex(kStoreAddress) + " = " + hex(kStoredValue),
      "block " + hex(code::kBlockC),
      "store " + hex(kStackPointer - 8) + " = " + hex(code::kBlockR),
      "block " + hex(code::kHelper),
      "block " + hex(code::kBlockR),
      "274",
  };
  EXPECT_EQ(taskEvents(dtraceRecords(rec.path(), &rtrace), kDispatchIn, kDispatchOut), want);
}

// The task switched out between a store's record and the store: the
// record is in the older dispatch's words, the store runs in the newer one.
// Every record must still reach the stream, the store once, with its own
// address and data, in the dispatch that performed it.
struct Dispatch {
  uint64_t in, out;              // ticks of the dispatch and of the switch out
  uint64_t from, to;             // PCs where it starts and stops
  std::vector<uint64_t> values;  // logged values, oldest first
  // The kernel's fix-up of the store pending at the switch {address, data},
  // or none.
  std::optional<std::pair<uint64_t, uint64_t>> fixup;
};

std::string wordsOf(const std::vector<uint64_t>& values) {
  std::string out;
  for (uint64_t v : values)
    out += (out.empty() ? "" : ",") + std::to_string(v & 0xFFFFFFFFu) + "," +
           std::to_string(v >> 32);
  return out;
}

std::string switchedScenarioJson(const std::vector<Dispatch>& dispatches) {
  std::string records;
  for (size_t i = 0; i < dispatches.size(); ++i) {
    const Dispatch& d = dispatches[i];
    records += "{\"k\":\"TASK_DISPATCH_TO\",\"t\":" + std::to_string(d.in) +
               ",\"tid\":7,\"pc\":" + std::to_string(d.from) + "}," +
               snapshot("REG_TO", d.in + 10, d.from) + ",{\"task\":\"words\",\"t\":" +
               std::to_string(d.in + 20) + ",\"words\":[" + wordsOf(d.values) + "]},";
    if (d.fixup) {
      // {PC, TID, address, data}
      std::vector<uint8_t> body;
      putLittle(&body, d.to);
      putLittle(&body, kTid);
      putLittle(&body, d.fixup->first);
      putLittle(&body, d.fixup->second);
      records += "{\"k\":\"DTRACE_FIXUP\",\"t\":" + std::to_string(d.out - 15) +
                 ",\"payload\":\"" + hexOf(body) + "\"},";
    }
    records += snapshot("REG_FROM", d.out - 10, d.to) + ",{\"k\":\"TASK_DISPATCH_FROM\",\"t\":" +
               std::to_string(d.out) + ",\"tid\":7,\"pc\":" + std::to_string(d.to) + "},";
  }
  return scenarioAround(records);
}

// What switchedScenarioJson's two dispatches (1000-1100 from block A,
// 2000-2100 to the return of R) write around their blocks and stores: the
// older one's start, the switch at `at` with the newer one's start there,
// and the newer one's end after the call of the helper.
std::vector<std::string> olderDispatchStart() {
  return {
      "416 at " + hex(code::kBlockA) + " time " + hex(queued(1000)),
      "register record 50 at " + hex(code::kBlockA) + " task 7",
      "resume point of task 7",
      "417 at " + hex(code::kBlockA) + " time " + hex(queued(1010)),
  };
}

std::vector<std::string> switchedAt(uint64_t at) {
  return {
      "register record 49 at " + hex(at) + " task 7",
      "417 at " + hex(at) + " time " + hex(queued(1090)),
      "416 at " + hex(at) + " time " + hex(queued(2000)),
      "register record 50 at " + hex(at) + " task 7",
      "resume point of task 7",
      "417 at " + hex(at) + " time " + hex(queued(2010)),
  };
}

std::vector<std::string> newerDispatchEnd() {
  return {
      "block " + hex(code::kHelper),
      "block " + hex(code::kBlockR),
      "register record 49 at " + hex(code::kRetR) + " task 7",
      "274",
      "417 at " + hex(code::kRetR) + " time " + hex(queued(2090)),
  };
}

TEST(ScenarioX64StoreAtSwitch, TheStoreIsWrittenOnceWithItsOwnAddressAndData) {
  using Values = std::vector<uint64_t>;
  auto join = [](std::initializer_list<Values> parts) {
    Values out;
    for (const Values& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The logged values of block A (its entry and its store's record), of
  // block C (its entry and the call's record), and of helper and the
  // return block.
  const Values a = {code::kBlockA + 1, kStoredValue, kStoreAddress};
  const Values c = {code::kBlockC + 1, code::kBlockR, kStackPointer - 8};
  const Values rest = {code::kHelper + 1, code::kDescR};
  const std::string storeA = "store " + hex(kStoreAddress) + " = " + hex(kStoredValue);
  const std::string storeC = "store " + hex(kStackPointer - 8) + " = " + hex(code::kBlockR);
  struct Case {
    std::string what;
    uint64_t at;  // where the task is switched out: the store still to run
    Values older, newer;
    std::optional<std::pair<uint64_t, uint64_t>> fixup;
    // What the task ran up to the switch, and after it besides the store.
    std::vector<std::string> before, after;
  };
  std::vector<Case> cases;
  for (bool fixup : {false, true}) {
    const std::string with = fixup ? ", with the fix-up" : "";
    auto kernelFix = [&](uint64_t address, uint64_t data) {
      return fixup ? std::optional<std::pair<uint64_t, uint64_t>>({address, data}) : std::nullopt;
    };
    cases.push_back({"the mov's store" + with, code::kStoreA, a, join({c, rest}),
                     kernelFix(kStoreAddress, kStoredValue), {},
                     {storeA, "block " + hex(code::kBlockC), storeC}});
    cases.push_back({"the call's push" + with, code::kCallC, join({a, c}), rest,
                     kernelFix(kStackPointer - 8, code::kBlockR),
                     {storeA, "block " + hex(code::kBlockC)}, {storeC}});
  }
  std::vector<std::string> texts;
  for (const Case& k : cases)
    texts.push_back(switchedScenarioJson(
        {{1000, 1100, code::kBlockA, k.at, k.older, k.fixup},
         {2000, 2100, k.at, code::kRetR, k.newer, std::nullopt}}));
  demuxtest::Scenarios made;
  ASSERT_TRUE(made.make(texts));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.what);
    testsupport::TempDir rec;
    auto run = testsupport::run_child(kRecorder, {kRecorder, made.image(i), made.out(i),
                                                  rec.path(), "-ide", dirOf(VANTREL_BINARY)});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("warning"), std::string::npos) << run.out << run.err;
    // The older dispatch: from block A to the switch.
    std::vector<std::string> want = olderDispatchStart();
    want.insert(want.end(), k.before.begin(), k.before.end());
    // The kernel record of the fix-up is a time of the task at the switch.
    if (k.fixup) want.push_back("416 at " + hex(k.at) + " time " + hex(queued(1085)));
    // The newer one: the store runs first, written once, with its own
    // address and data.
    const std::vector<std::string> switched = switchedAt(k.at);
    want.insert(want.end(), switched.begin(), switched.end());
    want.insert(want.end(), k.after.begin(), k.after.end());
    const std::vector<std::string> end = newerDispatchEnd();
    want.insert(want.end(), end.begin(), end.end());
    std::string rtrace;
    EXPECT_EQ(taskEvents(dtraceRecords(rec.path(), &rtrace), 1000, 2100), want);
  }
}

// The store's record missing from the older dispatch's words (a log that
// does not hold it): the store cannot be written, and the run says so,
// naming the core and the PC; the older dispatch is decoded all the same.
TEST(ScenarioX64StoreAtSwitch, AStoreWhoseRecordIsNotInTheLogIsReported) {
  demuxtest::Scenario s;
  ASSERT_TRUE(s.make(switchedScenarioJson(
      {{1000, 1100, code::kBlockA, code::kStoreA, {code::kBlockA + 1}, std::nullopt},
       {2000, 2100, code::kStoreA, code::kRetR,
        {code::kBlockC + 1, code::kBlockR, kStackPointer - 8, code::kHelper + 1, code::kDescR},
        std::nullopt}})));
  testsupport::TempDir rec;
  auto run = testsupport::run_child(
      kRecorder, {kRecorder, s.image(), s.out(), rec.path(), "-ide", dirOf(VANTREL_BINARY)});
  const std::string messages = run.out + run.err;
  EXPECT_NE(messages.find("warning: Core 0: no record of the store at " + hex(code::kStoreA) +
                          " is in the log; the store is not written"),
            std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("stopped early"), std::string::npos) << messages;
  // The older dispatch to the switch at the store, then the newer one from
  // its words alone: block C, the call's push of R's address, the helper.
  // The store itself, whose record no word gives, is not written.
  std::vector<std::string> want = olderDispatchStart();
  const std::vector<std::string> switched = switchedAt(code::kStoreA);
  want.insert(want.end(), switched.begin(), switched.end());
  want.insert(want.end(), {"block " + hex(code::kBlockC),
                           "store " + hex(kStackPointer - 8) + " = " + hex(code::kBlockR)});
  const std::vector<std::string> end = newerDispatchEnd();
  want.insert(want.end(), end.begin(), end.end());
  std::string rtrace;
  EXPECT_EQ(taskEvents(dtraceRecords(rec.path(), &rtrace), 1000, 2100), want) << messages;
}

}  // namespace
