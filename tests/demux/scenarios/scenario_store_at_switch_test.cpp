// An instrumented task switched out between a store's record and the store,
// end to end, on the back ends that log a store's record before it: a
// generated little-endian target whose task runs assembled, instrumented
// code, recorded from the memory image by the recorder as a child. On ARM
// (tools/gen_scenario_code_arm.py) the record is written with offset stores
// and one pointer advance just before the store, on x86-64
// (tools/gen_scenario_code_x64_stores.py) by an es sequence ending in the
// advance. The record lies in the older dispatch's words while the store
// runs in the newer one.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace store_at_switch {
namespace {

namespace arm {
#include "demux/fixtures/arm_scenario_code.inc"
}  // namespace arm

namespace x64 {
#include "demux/fixtures/x64_store_forms_code.inc"
}  // namespace x64

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// At 100 MHz the queue works in ticks shifted left by 8, and a record alone
// on its tick sits half a tick in.
constexpr uint64_t queued(uint64_t tick) { return tick << 8 | 128; }

std::string hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += hex(0x100 | b).substr(3);
  return out;
}

void putLittle(std::vector<uint8_t>* out, uint64_t v) {
  for (int32_t i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One store of the task: where it is, the values of its record (oldest
// first), what it stores (the kernel's fix-up holds the same), and the
// store as the stream must show it.
struct Store {
  const char* name;
  uint64_t pc;
  std::vector<uint64_t> record;
  uint64_t address, data;
  std::vector<std::string> written;
};

// A target and its task: one block from main, its stores in order, and
// "jump to itself" at done.
struct Target {
  const char* name;
  int32_t bits, cpuMajor, cpuMinor;
  int32_t pcSlot;  // the PC's register-state slot
  uint64_t textAddress, textSize;
  const char* textHex;
  uint64_t main, done;
  std::vector<Store> stores;
};

// The record values of each store as its instrumentation logs them; the
// tables keep one store a line.
// clang-format off
const Target kArm = {
    "arm", 32, 24, 0, 15, arm::kTextAddress, arm::kTextSize, arm::kTextHex, arm::kMain,
    arm::kDone, {
        {"byte", arm::kStoreByte, {0x500000, 0x3}, 0x500000, 0x3, {"store 0x500000 1 0x3"}},
        {"half", arm::kStoreHalf, {0x500040, 0xffffbeef}, 0x500040, 0xbeef,
         {"store 0x500040 2 0xbeef"}},
        {"word", arm::kStoreWord, {0x11111111, 0x500060}, 0x500060, 0x11111111,
         {"store 0x500060 4 0x11111111"}},
        {"byte2", arm::kStoreByte2, {0x500080, 0xa0}, 0x500080, 0xa0,
         {"store 0x500080 1 0xa0"}},
        {"double", arm::kStoreDouble, {0x44332211, 0x5000a0, 0x88776655, 0x5000a4}, 0x5000a0,
         0x8877665544332211, {"store 0x5000a0 4 0x44332211", "store 0x5000a4 4 0x88776655"}},
    }};

const Target kX64 = {
    "x64", 64, 4, 4, 36, x64::kTextAddress, x64::kTextSize, x64::kTextHex, x64::kMain,
    x64::kDone, {
        {"movb", x64::kStoreMovb, {0x500040, 0x5a}, 0x500040, 0x5a, {"store 0x500040 1 0x5a"}},
        {"movl", x64::kStoreMovl, {0x500048, 0xffffffffeeeeeeee}, 0x500048, 0x11111111,
         {"store 0x500048 4 0x11111111"}},
        {"push", x64::kStorePush, {0x1234, 0x2fff8}, 0x2fff8, 0x1234, {"store 0x2fff8 8 0x1234"}},
        {"stos", x64::kStoreStos, {0xabcdef, 0x500050}, 0x500050, 0xabcdef,
         {"store 0x500050 8 0xabcdef"}},
    }};
// clang-format on

struct Dispatch {
  uint64_t in, out;             // ticks of the dispatch and of the switch out
  uint64_t from, to;            // PCs where it starts and stops
  std::vector<uint64_t> words;  // the task's log words, oldest first
  const Store* fixup;           // the kernel's fix-up of the store pending at the switch
};

std::string snapshot(const char* kind, uint64_t tick, uint64_t pc) {
  return std::string("{\"k\":\"") + kind + "\",\"t\":" + std::to_string(tick) +
         ",\"tid\":7,\"compressed\":{\"layout\":393216,\"mask\":0,\"values\":[" +
         std::to_string(pc) + "]}}";
}

std::string scenarioJson(const Target& t, const std::vector<Dispatch>& dispatches) {
  std::string records;
  for (const Dispatch& d : dispatches) {
    // The chunk's 32-bit words: a 64-bit value low word first.
    std::string words;
    for (uint64_t w : d.words) {
      words += (words.empty() ? "" : ",") + std::to_string(w & 0xffffffff);
      if (t.bits == 64) words += "," + std::to_string(w >> 32);
    }
    records += "{\"k\":\"TASK_DISPATCH_TO\",\"t\":" + std::to_string(d.in) +
               ",\"tid\":7,\"pc\":" + std::to_string(d.from) + "}," +
               snapshot("REG_TO", d.in + 10, d.from) +
               ",{\"task\":\"words\",\"t\":" + std::to_string(d.in + 20) + ",\"words\":[" + words +
               "]},";
    if (d.fixup != nullptr) {
      // {PC, TID, address}, then the stored bytes
      std::vector<uint8_t> body;
      for (uint64_t v : {d.to, uint64_t{7}, d.fixup->address, d.fixup->data}) putLittle(&body, v);
      records += "{\"k\":\"DTRACE_FIXUP\",\"t\":" + std::to_string(d.out - 15) + ",\"payload\":\"" +
                 hexOf(body) + "\"},";
    }
    records += snapshot("REG_FROM", d.out - 10, d.to) +
               ",{\"k\":\"TASK_DISPATCH_FROM\",\"t\":" + std::to_string(d.out) +
               ",\"tid\":7,\"pc\":" + std::to_string(d.to) + "},";
  }
  const std::string text = std::to_string(t.textAddress);
  const std::string file = std::string(t.name) + ".elf";
  return "{\"elfClass\":" + std::to_string(t.bits) +
         ",\"bigEndian\":false,\"cpuMajor\":" + std::to_string(t.cpuMajor) +
         ",\"cpuMinor\":" + std::to_string(t.cpuMinor) +
         ",\"numCores\":1,\"logVersion\":3,"
         "\"programs\":[{\"file\":\"" +
         file + "\",\"textAddress\":" + text + ",\"textSize\":" + std::to_string(t.textSize) +
         ",\"code\":[{\"address\":" + text + ",\"hex\":\"" + t.textHex +
         "\"}],\"functions\":[{\"name\":\"main\",\"address\":" + std::to_string(t.main) +
         ",\"size\":" + std::to_string(t.textSize) + "}]}]," +
         "\"addressSpaces\":[{\"name\":\"app\",\"aid\":48,\"number\":5,\"executable\":\"@" + file +
         "\",\"rewindor\":true," +
         "\"tasks\":[{\"tid\":7,\"name\":\"main\",\"number\":6,\"paused\":true}]}]," +
         // One register value per snapshot: the PC.
         "\"regLayouts\":[{\"address\":393216,\"groups\":[{\"first\":" + std::to_string(t.pcSlot) +
         ",\"count\":1,\"width\":" + std::to_string(t.bits / 8) +
         "}]}],\"cores\":[{\"startTime\":1000,\"records\":[" + records +
         "{\"k\":\"ENTITY\",\"id\":7,\"domain\":5,\"entity\":6,\"name\":\"main\",\"path\":\"@" +
         file + "\"},{\"k\":\"ENTITY\",\"id\":48,\"domain\":0,\"entity\":5,\"flags\":2," +
         "\"name\":\"app\",\"path\":\"@" + file + "\"}]}]}";
}

std::vector<std::vector<uint64_t>> dtraceRecords(const std::string& dir, int32_t bits) {
  auto r = testsupport::run_child(
      VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir, "--word-size", std::to_string(bits / 8)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("\ndone yes\n"), std::string::npos);
  std::vector<std::vector<uint64_t>> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("D ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    std::vector<uint64_t> rec;
    for (uint64_t v; fields >> v;) rec.push_back(v);
    out.push_back(rec);
  }
  return out;
}

// A store pair as the consumer reads it, by its size code: after the
// address, a data word below 256 is a byte's; a coded half-word's or
// 4-byte value's data is marked in its high bits; otherwise the first word
// is the data and the second the address.
std::string storeText(uint64_t first, uint64_t second, int32_t bits) {
  auto text = [](uint64_t address, int32_t size, uint64_t data) {
    return "store " + hex(address) + " " + std::to_string(size) + " " + hex(data);
  };
  if (second < 256) return text(first, 1, second);
  if (bits == 32) {
    if (second > 0xfffeffff) return text(first, 2, second & 0xffff);
    return text(second, 4, first);
  }
  if (second >> 32 == 0xfffffffe) return text(first, 2, (second >> 16) & 0xffff);
  if (second >= 0xffffffff00000000) return text(first, 4, ~second & 0xffffffff);
  return text(second, 8, first);
}

// The task's records in the consumer's order, in words: stores, timestamps
// at its PCs and its register records. Kernel timestamps with no task PC
// and the set-up's records are left out.
std::vector<std::string> taskEvents(const std::vector<std::vector<uint64_t>>& records,
                                    int32_t bits) {
  std::vector<std::string> out;
  for (const std::vector<uint64_t>& r : records) {
    const uint64_t first = r[0];
    if (first == 511 && r.size() == 4 && r[1] == 511) {
      out.push_back(storeText(r[2], r[3], bits));
    } else if ((first == 416 || first == 417) && r.size() == 5) {
      if (r[2] == 0) continue;
      out.push_back(std::to_string(first) + " at " + hex(r[2]) + " time " + hex(r[3]));
    } else if (first == 368 && r.size() == 8) {
      if (r[6] == 5)
        out.push_back("resume point of task " + std::to_string(r[5]));
      else if (r[6] == 49 || r[6] == 50)
        out.push_back("register record " + std::to_string(r[6]) + " at " + hex(r[3]));
    } else {
      std::string text;
      for (uint64_t v : r) text += (text.empty() ? "" : " ") + std::to_string(v);
      out.push_back(text);
    }
  }
  return out;
}

struct Case {
  const Target* target;
  size_t at;  // the store the task is switched out before
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.target->name << " " << c.target->stores[c.at].name;
}

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (const Target* t : {&kArm, &kX64})
    for (size_t i = 0; i < t->stores.size(); ++i) out.push_back({t, i});
  return out;
}

// Switched out after the pointer advance, before the store: the record is
// the older dispatch's last words, the store the newer one's first
// instruction. Both dispatches must be whole, and the store written once,
// in the newer one, with its own address, size and data, whether or not the
// kernel logged its fix-up at the switch.
class ScenarioStoreAtSwitch : public testing::TestWithParam<Case> {};

TEST_P(ScenarioStoreAtSwitch, TheStoreIsWrittenOnceWithItsOwnAddressAndData) {
  const Target& t = *GetParam().target;
  const size_t at = GetParam().at;
  const Store& k = t.stores[at];
  std::vector<uint64_t> older = {t.main + 1}, newer;
  std::vector<std::string> before, after;
  // The switched store's record is the older dispatch's; the store itself
  // is the newer one's.
  for (size_t i = 0; i < t.stores.size(); ++i) {
    std::vector<uint64_t>& words = i <= at ? older : newer;
    std::vector<std::string>& stores = i < at ? before : after;
    words.insert(words.end(), t.stores[i].record.begin(), t.stores[i].record.end());
    stores.insert(stores.end(), t.stores[i].written.begin(), t.stores[i].written.end());
  }
  std::vector<std::string> texts;
  for (bool fixup : {false, true})
    texts.push_back(scenarioJson(t, {{1000, 1100, t.main, k.pc, older, fixup ? &k : nullptr},
                                     {2000, 2100, k.pc, t.done, newer, nullptr}}));
  demuxtest::Scenarios made;
  ASSERT_TRUE(made.make(texts));
  for (size_t i = 0; i < texts.size(); ++i) {
    const bool fixup = i == 1;
    SCOPED_TRACE(fixup ? "with the fix-up" : "without the fix-up");
    testsupport::TempDir rec;
    auto run = testsupport::run_child(kRecorder, {kRecorder, made.image(i), made.out(i), rec.path(),
                                                  "-ide", dirOf(VANTREL_BINARY)});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("warning"), std::string::npos) << run.out << run.err;
    // The older dispatch: from main's entry to the switch.
    std::vector<std::string> want = {
        "416 at " + hex(t.main) + " time " + hex(queued(1000)),
        "register record 50 at " + hex(t.main),
        "resume point of task 7",
        "417 at " + hex(t.main) + " time " + hex(queued(1010)),
    };
    want.insert(want.end(), before.begin(), before.end());
    // The kernel record of the fix-up is a time of the task at the switch.
    if (fixup) want.push_back("416 at " + hex(k.pc) + " time " + hex(queued(1085)));
    want.insert(want.end(), {
                                "register record 49 at " + hex(k.pc),
                                "417 at " + hex(k.pc) + " time " + hex(queued(1090)),
                                // The newer one starts with the store.
                                "416 at " + hex(k.pc) + " time " + hex(queued(2000)),
                                "register record 50 at " + hex(k.pc),
                                "resume point of task 7",
                                "417 at " + hex(k.pc) + " time " + hex(queued(2010)),
                            });
    want.insert(want.end(), after.begin(), after.end());
    want.insert(want.end(), {
                                "register record 49 at " + hex(t.done),
                                "417 at " + hex(t.done) + " time " + hex(queued(2090)),
                            });
    EXPECT_EQ(taskEvents(dtraceRecords(rec.path(), t.bits), t.bits), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ScenarioStoreAtSwitch, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.target->name) + "_" +
                                  info.param.target->stores[info.param.at].name;
                         });

}  // namespace
}  // namespace store_at_switch
