// Time in the trace streams: timestamp records and their counts, the
// per-core normalisation and high-word records, the instruction distance,
// and the core-switch record with its later patch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// A switch's value for one scope.
struct SwitchScope {
  // The initialiser list reads the old value into saved before the body overwrites the entry, so
  // the destructor can put back what was there. Scopes may nest on one index, since each
  // destructor restores what its own constructor found.
  SwitchScope(int32_t index, uint8_t value) : index(index), saved(xswitch_values[index]) {
    xswitch_values[index] = value;
  }
  ~SwitchScope() { xswitch_values[index] = saved; }
  // A copy would run the destructor a second time and could restore the entry while the first
  // scope still relies on its value.
  SwitchScope(const SwitchScope&) = delete;
  SwitchScope& operator=(const SwitchScope&) = delete;
  int32_t index;
  uint8_t saved;
};

// The path is joined by literal concatenation, so VANTREL_SOURCE_DIR must expand to a string
// literal.
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";
// All ones stands for "no count taken" when passed as a count. It is neither stepped over nor
// turned into a distance, and a record made from a timestamp writes it as 0.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The top byte is cast before its shift because a byte of 0x80 or more shifted by 24 would not fit
// a signed int; the lower three always fit. Nothing checks the range, so the caller must have at +
// 4 bytes within the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Two cores in each pass, 4-byte values on a little-endian target, times
// with 4 sub-tick bits, instructions of 4 bytes and the trace streams open.
// Core 0 runs a task; core 1 has none. Run parameters are put back.
class TraceTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown restores these by position, so the order here must match its indexes 0 to 4.
    saved_ = {demux_address_words, demux_address_bytes, demux_dtrace_word_size,
              demux_target_big_endian, demux_sub_tick_shift};
    savedAccess_ = dtrace_core_access;
    // own_ stays null when a primary instance already exists, and the delete in TearDown then does
    // nothing. The loop below needs both the primary and the look-ahead instance to be there.
    if (vantrel_primary_instance == nullptr) own_ = new Vantrel();  // and its look-ahead
    savedCurrent_ = vantrel_current_instance;
    demux_address_words = 1;
    demux_address_bytes = 4;
    demux_dtrace_word_size = 4;
    demux_target_big_endian = 0;
    demux_sub_tick_shift = 4;
    // Each instance gets its own two cores, so a test can make the look-ahead current without
    // disturbing the primary's cursors. The switch core starts null, which a switch treats as
    // having no outgoing core.
    for (Vantrel* v : {vantrel_primary_instance, vantrel_lookahead_instance}) {
      v->cores = new DemuxCoreState[2];
      v->coreCount = 2;
      for (int32_t i = 0; i < 2; ++i) v->cores[i].core = i;
      v->decodingCore = &v->cores[0];
      v->dtraceSwitchCore = nullptr;
    }
    // This has to come before core(0) is used below, because core() goes through the current
    // instance; the task therefore lands on the primary's core 0.
    vantrel_current_instance = vantrel_primary_instance;
    as_ = new DemuxAddressSpace(0x10, 0, "as", false, true, false, false, false, nullptr, ~0ull, 0,
                                nullptr, nullptr, false, false);
    task_ = new DemuxTask(0x20, 0, "task", as_, 0, nullptr, 0);
    core(0)->current_task = task_;
    // The instance is looked up at each call, so the accessor follows a test that changes the
    // current instance midway.
    dtrace_core_access.cursor = [](int32_t c) {
      return dtraceCoreCursor(&vantrel_current_instance->cores[c]);
    };
    dtrace_core_access.task = nullptr;
    // A fatal failure here makes gtest skip the test body but still run TearDown, which puts the
    // run parameters back.
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
  }

  // The streams and the log are closed first, while the cores still exist. The primary is then
  // made current again, since a test may have left the look-ahead there, and core(0) must be the
  // core that points at task_ before task_ is deleted.
  void TearDown() override {
    closeDTraceOutput();
    kernelRecordLogClose();
    vantrel_current_instance = vantrel_primary_instance;
    core(0)->current_task = nullptr;
    delete task_;
    delete as_;
    for (Vantrel* v : {vantrel_primary_instance, vantrel_lookahead_instance}) {
      delete[] v->cores;
      v->cores = nullptr;
      v->coreCount = 0;
      v->decodingCore = nullptr;
      v->dtraceSwitchCore = nullptr;
    }
    // A timestamp at a task's PC leaves this pointing at as_, which has just been deleted, so it
    // must not survive into the next test.
    dt_current_as = nullptr;
    dtrace_core_access = savedAccess_;
    demux_address_words = saved_[0];
    demux_address_bytes = saved_[1];
    demux_dtrace_word_size = saved_[2];
    demux_target_big_endian = saved_[3];
    demux_sub_tick_shift = saved_[4];
    vantrel_current_instance = savedCurrent_;
    delete own_;
  }

  // The core belongs to whichever instance is current at the moment of the call. A pointer kept
  // from before a change of instance still refers to the earlier instance's core.
  DemuxCoreState* core(int32_t i) { return &vantrel_current_instance->cores[i]; }
  DTraceCoreCursor* cursor(int32_t i) { return dtraceCoreCursor(core(i)); }

  // The dtrace stream's records, closed and read back as its consumer
  // reads them: each record's values in their natural order.
  std::vector<std::vector<uint32_t>> records() {
    // The stream is closed so that everything written is in the file. A test that wants to write
    // more afterwards must open the output again.
    closeDTraceOutput();
    std::vector<uint8_t> b = testsupport::read_file_bytes(dir_.file("demuxed_dtrace"));
    std::vector<uint32_t> words;
    // Reading starts after the first 16 bytes, which hold no records, and a trailing piece shorter
    // than a word is ignored.
    for (size_t i = 16; i + 4 <= b.size(); i += 4) words.push_back(le32(b, i));
    // Every record written here is five values, or a reference to an
    // rtrace record: from 368 to the next 368.
    std::vector<std::vector<uint32_t>> out;
    // Records come out in the order they were written, but the values inside each lie last first.
    // The type stands at both ends, so the word at i names the record even before the reversal.
    for (size_t i = 0; i < words.size();) {
      if (words[i] == DTRACE_WORD_END) break;
      size_t n = 5;
      // n grows until it reaches the closing marker and then takes that in too. When no closing
      // marker is found, n runs past the end and the bounds check below drops the partial record.
      if (words[i] == DTRACE_WORD_RTRACE_REF) {
        n = 1;
        while (i + n < words.size() && words[i + n] != DTRACE_WORD_RTRACE_REF) ++n;
        ++n;
      }
      if (i + n > words.size()) break;
      std::vector<uint32_t> r(words.begin() + static_cast<std::ptrdiff_t>(i),
                              words.begin() + static_cast<std::ptrdiff_t>(i + n));
      // For example, the words 416, 0x100, 0x1000, 0, 416 become {416, 0, 0x1000, 0x100, 416}:
      // type, count, PC, low half of the time, type.
      out.emplace_back(r.rbegin(), r.rend());
      i += n;
    }
    return out;
  }

  // The rtrace stream's first record, closed and read back: its bytes in
  // natural order.
  std::vector<uint8_t> firstRTraceRecord() {
    closeDTraceOutput();
    std::vector<uint8_t> b = testsupport::read_file_bytes(dir_.file("demuxed_rtrace"));
    if (b.size() < 8) return {};
    // Written last word first: the record's first word ends it.
    const uint32_t length = le32(b, 56);  // byte 4 of a 64-byte record
    if (length != 64 || b.size() < 64) return {};
    std::vector<uint8_t> r(64);
    // Only the order of the words is reversed, not the bytes within them: word 0 comes from bytes
    // 60 to 63 of the file and word 15 from bytes 0 to 3.
    for (size_t w = 0; w < 16; ++w)
      for (size_t k = 0; k < 4; ++k) r[4 * w + k] = b[4 * (15 - w) + k];
    return r;
  }

  // The directory outlives the streams, because TearDown closes them before the fixture's members
  // are destroyed.
  testsupport::TempDir dir_;
  testsupport::ScriptedArch arch_;
  DemuxAddressSpace* as_ = nullptr;
  DemuxTask* task_ = nullptr;
  Vantrel* own_ = nullptr;
  Vantrel* savedCurrent_ = nullptr;
  DTraceCoreAccess savedAccess_{};
  std::vector<int64_t> saved_;
};

// The low word comes first, so words 0x5A0 and 0 read as 0x5A0.
uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
  return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// --- normalisation ---

TEST_F(TraceTime, NormalisationClampsRisingTimesAndWarnsWithoutProgress) {
  struct Case {
    const char* what;
    bool lowBits;
    uint64_t last, time;
    bool progress;
    uint64_t result;
    const char* warning;  // "" when none
  };
  // Times are expected to fall from one record to the next. A time above the last one is pulled
  // down to it, but only with sub-tick bits, a nonzero last time and a time that is not all ones.
  // An equal time where progress was expected brings a warning and is left as it is.
  const Case cases[] = {
      {"falling time kept", true, 0x180, 0x100, false, 0x100, ""},
      {"rising time clamped", true, 0x100, 0x180, false, 0x100,
       "Fixed out-of-order timestamp 0x180\n"},
      {"equal time, progress expected", true, 0x100, 0x100, true, 0x100,
       "Expected timestamp progress at ts 0x100\n"},
      {"equal time, no progress expected", true, 0x100, 0x100, false, 0x100, ""},
      {"no sub-tick bits: nothing checked", false, 0x100, 0x180, true, 0x180, ""},
      {"first time of the core", true, 0, 0x180, true, 0x180, ""},
      {"all ones is never clamped", true, 0x100, ~uint64_t{0}, false, ~uint64_t{0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh cursor for each case keeps one case's last time from clamping the next.
    DTraceCoreCursor cur{};
    cur.lastTime = c.last;
    testsupport::MessageLog log;
    EXPECT_EQ(normalizeTimestamp(&cur, 0, c.time, c.lowBits, c.progress), c.result);
    // The earlier lastTime moves to previousTime whatever the outcome, and lastTime takes the
    // corrected value rather than the one passed in. A switch that writes nothing relies on this
    // pair to undo a time it took.
    EXPECT_EQ(cur.previousTime, c.last);
    EXPECT_EQ(cur.lastTime, c.result);
    // The log ends each message with "|", hence the one added here; comparing the whole text also
    // shows that no other message came.
    EXPECT_EQ(log.texts(), std::string(c.warning).empty() ? "" : std::string(c.warning) + "|");
  }
}

TEST_F(TraceTime, LaterRecordWithHigherTimeIsWrittenWithTheEarlierOne) {
  testsupport::MessageLog log;
  emitTimestampRecord(0x1000, 0x100, 0, 416, true);
  emitTimestampRecord(0x1004, 0x180, 0, 416, true);
  EXPECT_TRUE(log.has(GEN_LEVEL_WARNING, "Fixed out-of-order timestamp 0x180\n")) << log.joined();
  // The second record keeps its own PC, 0x1004, but its time 0x180 is lowered to the 0x100 of the
  // record before.
  const std::vector<std::vector<uint32_t>> want = {{416, 0, 0x1000, 0x100, 416},
                                                   {416, 0, 0x1004, 0x100, 416}};
  EXPECT_EQ(records(), want);
}

TEST_F(TraceTime, HighWordChangeIsAnnouncedBeforeTheRecord) {
  // The time 0x100000200 splits into high word 1 and low word 0x200. The 420 record holds the old
  // high word in its second value and the new one in its fourth, so 0 to 1 reads {420, 0, 0, 1,
  // 420} and the way back {420, 1, 0, 0, 420}.
  emitTimestampRecord(0x1000, 0x100000200ull, 0, 417, true);
  emitTimestampRecord(0x1004, 0x000000080ull, 0, 417, true);
  emitTimestampRecord(0x1008, 0x000000040ull, 0, 417, true);  // same high word: none
  const std::vector<std::vector<uint32_t>> want = {{420, 0, 0, 1, 420},
                                                   {417, 0, 0x1000, 0x200, 417},
                                                   {420, 1, 0, 0, 420},
                                                   {417, 0, 0x1004, 0x80, 417},
                                                   {417, 0, 0x1008, 0x40, 417}};
  EXPECT_EQ(records(), want);
  EXPECT_EQ(cursor(0)->timeHigh, 0u);
}

TEST_F(TraceTime, HighWordRecordOnlyInThePrimaryWhileACoreIsDecoded) {
  // The pointer is taken while the primary is current and stays the primary's cursor throughout.
  // With the decoding core put back before the second call, that call differs only in which
  // instance is current.
  DTraceCoreCursor* cur = cursor(0);
  vantrel_primary_instance->decodingCore = nullptr;
  normalizeTimestamp(cur, 0, 0x200000000ull, true, false);
  EXPECT_EQ(cur->timeHigh, 2u);  // followed, though not written
  vantrel_primary_instance->decodingCore = core(0);
  vantrel_current_instance = vantrel_lookahead_instance;
  normalizeTimestamp(cur, 0, 0x300000000ull, true, false);
  vantrel_current_instance = vantrel_primary_instance;
  EXPECT_EQ(cur->timeHigh, 3u);
  EXPECT_TRUE(records().empty());
}

// --- counts ---

TEST(InstDistance, BitThirtyOneMarksADistance) {
  testsupport::ScriptedArch arch;  // 4-byte instructions
  struct Case {
    uint8_t avoid;
    uint32_t count;
    uint32_t encoded;
  };
  // With the switch on, the distance runs from the first instruction to the last one counted, so a
  // count of 1 gives 0 and 3 gives 2 * 4 = 8. A count of 0x100 gives 255 * 4 = 0x3FC. Bit 31 is
  // then added. A count of 0 and all ones pass through unchanged.
  const Case cases[] = {
      {0, 1, 1},           {0, 7, 7},           {1, 0, 0},
      {1, 1, 0x80000000u}, {1, 3, 0x80000008u}, {1, 0x100, 0x800003FCu},
      {1, kNone, kNone},
  };
  for (const Case& c : cases) {
    SwitchScope avoid(XSW_DTraceAvoidInstCounts, c.avoid);
    EXPECT_EQ(encodeInstDistance(0x4000, c.count), c.encoded)
        << "avoid " << int{c.avoid} << " count " << c.count;
  }
}

TEST_F(TraceTime, CountRulesOfATimestampRecord) {
  struct Case {
    const char* what;
    bool idle;
    uint32_t count;
    bool fromTimestamp;
    uint32_t written;
    const char* warning;
  };
  // An idle core has no instructions to count, so a nonzero count is replaced by the complement of
  // the core's number, here ~0 = 0xFFFFFFFF. A count of 0 on an idle core stays 0 and brings no
  // warning.
  const Case cases[] = {
      {"running, counted", false, 5, true, 5, nullptr},
      {"running, no count taken", false, kNone, true, 0, nullptr},
      {"running, no count, written as given", false, kNone, false, kNone, nullptr},
      {"idle, counted: the core's complement", true, 5, true, 0xFFFFFFFFu,
       "Nonzero inst count when core isn't executing\n"},
      {"idle, no count", true, 0, true, 0, nullptr},
  };
  // The PC moves on in each case so that a count is not dropped as a second one at the same PC,
  // and the time falls so that it is neither clamped nor reported for lack of progress.
  uint64_t pc = 0x1000;
  uint64_t time = 0x9000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // records() closed the streams in the case before; opening them again starts afresh, so each
    // case finds only its own record.
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
    cursor(0)->notExecuting = c.idle;
    testsupport::MessageLog log;
    emitTimestampRecord(pc, time, c.count, 416, c.fromTimestamp);
    if (c.warning != nullptr)
      EXPECT_TRUE(log.has(GEN_LEVEL_WARNING, c.warning)) << log.joined();
    else
      EXPECT_EQ(log.size(), 0u) << log.joined();
    const std::vector<std::vector<uint32_t>> want = {
        {416, c.written, static_cast<uint32_t>(pc), static_cast<uint32_t>(time), 416}};
    EXPECT_EQ(records(), want);
    pc += 0x10;
    time -= 0x10;
  }
  cursor(0)->notExecuting = false;
}

// The complement of core 1 looks like a count but names the core: it is
// written as it is, not turned into a distance (which would also step the
// PC some four billion times), and checks no progress.
TEST_F(TraceTime, IdleSecondCoreGetsItsOwnComplement) {
  SwitchScope avoid(XSW_DTraceAvoidInstCounts, 1);
  // emitTimestampRecord takes no core argument and works on the decoding core, so core 1 has to be
  // made that first.
  vantrel_primary_instance->decodingCore = core(1);
  cursor(1)->notExecuting = true;
  // The last time equals the record's time, so a progress check would add a second message and the
  // exact comparison below would fail.
  cursor(1)->lastTime = 0x50;
  testsupport::MessageLog log;
  // Core 1 has no task, and a count of 2 there would be fatal if it were running. Being idle, the
  // core has its count replaced by ~1 = 0xFFFFFFFE instead.
  emitTimestampRecord(0x1000, 0x50, 2, 416, true);
  EXPECT_EQ(log.texts(), "Nonzero inst count when core isn't executing\n|");
  const std::vector<std::vector<uint32_t>> want = {{416, 0xFFFFFFFEu, 0x1000, 0x50, 416}};
  EXPECT_EQ(records(), want);
}

TEST_F(TraceTime, SecondCountAtTheSamePCIsDropped) {
  testsupport::MessageLog log;
  // The times fall through the three records, so the only correction at work is the one for
  // counts: the second record is still written, with its 3 turned into 0.
  emitTimestampRecord(0x1000, 0x300, 2, 416, true);
  emitTimestampRecord(0x1000, 0x200, 3, 416, true);
  emitTimestampRecord(0x1000, 0x100, 0, 416, true);  // no count: no check
  EXPECT_TRUE(log.has(GEN_LEVEL_WARNING, "Overlapping inst_count detected; fixing!"))
      << log.joined();
  EXPECT_EQ(task_->dtrace.lastTimestampPC, 0x1000u);
  const std::vector<std::vector<uint32_t>> want = {
      {416, 2, 0x1000, 0x300, 416}, {416, 0, 0x1000, 0x200, 416}, {416, 0, 0x1000, 0x100, 416}};
  EXPECT_EQ(records(), want);
}

TEST_F(TraceTime, EightByteValuesCarryTheWholePC) {
  // The stream opened in SetUp uses 4-byte values, so it is closed before the sizes change and
  // opened again with the new ones.
  closeDTraceOutput();
  demux_dtrace_word_size = 8;
  demux_address_bytes = 8;
  demux_address_words = 2;
  ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
  emitTimestampRecord(0x100002000ull, 0x300000100ull, 4, 418, true);
  closeDTraceOutput();
  // records() splits the file into 4-byte words and cannot read this one, so the Python reader is
  // used. The PC 0x100002000 appears whole as 4294975488, while the time is split into high word 3
  // and low word 0x100, printed as 256.
  auto r = testsupport::run_child(VANTREL_PYTHON,
                                  {VANTREL_PYTHON, kReader, dir_.path(), "--word-size", "8"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Written the high word first, then the record with the low 32 bits of
  // the time; the reader goes backwards, so it meets them the other way.
  EXPECT_NE(r.out.find("D 418 4 4294975488 256 418\nD 420 0 0 3 420\n"), std::string::npos)
      << r.out;
}

TEST_F(TraceTime, TimeZeroWritesNothing) {
  // The nonzero count does not help: a time of 0 alone is enough to suppress the record.
  emitTimestampRecord(0x1000, 0, 3, 416, true);
  EXPECT_TRUE(records().empty());
}

// --- timestamps at a PC ---

TEST_F(TraceTime, TimestampWithoutPCWritesAtZeroAndMayWarn) {
  for (uint8_t all : {0, 1}) {
    SCOPED_TRACE(int{all});
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
    SwitchScope gets(XSW_DTraceGetsAllKernelTimestamps, all);
    testsupport::MessageLog log;
    // Subtracting the loop value makes the second time 0x6FF, below the 0x700 the cursor still
    // remembers from the first pass. The 9 passed here does not reach the record, whose count is
    // 0.
    recordDTraceTimestamp(core(0), 0, 0x700 - all, 9, true, 416);
    EXPECT_EQ(log.has(GEN_LEVEL_TEXT, "warning: got dtrace timestamp with pc=0"), all == 0)
        << log.joined();
    const std::vector<std::vector<uint32_t>> want = {
        {416, 0, 0, static_cast<uint32_t>(0x700 - all), 416}};
    EXPECT_EQ(records(), want);
  }
}

TEST_F(TraceTime, TimestampOfATasklessCoreSetsItsPC) {
  vantrel_primary_instance->decodingCore = core(1);
  recordDTraceTimestamp(core(1), 0x3000, 0x880, 0, true, 418);
  EXPECT_EQ(cursor(1)->currentPC, 0x3000u);
  const std::vector<std::vector<uint32_t>> want = {{418, 0, 0x3000, 0x880, 418}};
  EXPECT_EQ(records(), want);
}

// Whatever the PC's instrumentation, the core's PC is the remapped one and
// the task's count since its last timestamp starts again.
TEST_F(TraceTime, TimestampAtATaskPCSetsTheRemappedPCAndClearsTheCount) {
  TaskDTraceState& state = task_->dtrace;
  // An address equal to the end of the range is mapped to its start, so 0x1040 becomes 0x1000,
  // while 0x1080 lies outside and is kept.
  state.remapStart = 0x1000;
  state.remapEnd = 0x1040;
  state.instCountAccum = 5;
  recordDTraceTimestamp(core(0), 0x1040, 0x900, 0, false, 416);
  EXPECT_EQ(cursor(0)->currentPC, 0x1000u);
  EXPECT_EQ(state.instCountAccum, 0);
  // The timestamp also makes the task's address space the current one.
  EXPECT_EQ(dt_current_as, as_);
  state.instCountAccum = 2;
  recordDTraceTimestamp(core(0), 0x1080, 0x800, 0, false, 416);
  EXPECT_EQ(cursor(0)->currentPC, 0x1080u);
  EXPECT_EQ(state.instCountAccum, 0);
}

// --- core switches ---

TEST_F(TraceTime, CoreSwitchRecordLayout) {
  const std::string logPath = dir_.file("kernel.log");
  ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
  // Core 0 was decoded; core 1 runs task 7 at 0x2000 from 0x5A0.
  vantrel_primary_instance->dtraceSwitchCore = core(0);
  core(0)->nextTime = 0x600;
  cursor(0)->currentPC = 0x1100;
  core(1)->nextTime = 0x5A0;
  cursor(1)->currentPC = 0x2000;
  cursor(1)->currentTaskNumber = 7;
  switchCoreDTrace(core(0), core(1), 0x1100);
  EXPECT_EQ(vantrel_primary_instance->dtraceSwitchCore, core(1));
  const std::vector<uint8_t> r = firstRTraceRecord();
  ASSERT_EQ(r.size(), 64u);
  // Bytes: type, length, PC (8), unknown flag, 0, incoming, outgoing,
  // outgoing PC (8), incoming time (8), outgoing time (8), flags, 0.
  const std::vector<uint32_t> words = {68,     64, 0x2000, 0, 0,     0, 1, 0,
                                       0x1100, 0,  0x5A0,  0, 0x600, 0, 0, 0};
  // The 8-byte values take two words each, low word first: words 2 and 3 hold the incoming PC, 8
  // and 9 the outgoing PC, 10 to 13 the two times. The flags are word 14.
  for (size_t w = 0; w < 16; ++w) EXPECT_EQ(le32(r, 4 * w), words[w]) << "word " << w;
  kernelRecordLogClose();
  // The incoming core and its time are named first. Since times fall as decoding goes on, the
  // incoming 0x5A0 is the earlier of the two.
  EXPECT_EQ(testsupport::read_file(logPath),
            "Core Switch 0x40 1 -> 0: @(0x000005a0 -> 0x00000600)\n");
  // The dtrace stream refers to the record; the consumer reads it back.
  auto rr = testsupport::run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir_.path()});
  ASSERT_EQ(rr.exit_status, 0) << rr.err;
  EXPECT_NE(rr.out.find("R 64 68 64 00000044 00000040 00002000 00000000 00000000 00000000 00000001 "
                        "00000000 00001100 00000000 000005a0 00000000 00000600 00000000 00000000 "
                        "00000000\n"),
            std::string::npos)
      << rr.out;
}

TEST_F(TraceTime, CoreSwitchFlagsAndPCsByState) {
  struct Case {
    const char* what;
    bool outgoingPresent, outgoingIdle, incomingIdle;
    uint64_t currentPC, regPC, resumePC;
    uint64_t remapStart, remapEnd;  // of the incoming core's task
    uint64_t pc;
    uint32_t unknown, outgoingCore, flags;
  };
  // Bit 0 of the flags means that the outgoing core was idle or absent, bit 1 that the incoming
  // one is idle. An idle incoming core gets PC 0 and counts as known. A running one without a PC
  // gets a placeholder and the unknown flag, to be patched later.
  const Case cases[] = {
      {"both running", true, false, false, 0x2000, 0, 0, 0, 0, 0x2000, 0, 1, 0},
      {"at the register record: its resume PC", true, false, false, 0x2000, 0x2000, 0x2100, 0, 0,
       0x2100, 0, 1, 0},
      {"register PC with the same resume PC", true, false, false, 0x2000, 0x2000, 0x2000, 0, 0,
       0x2000, 0, 1, 0},
      {"remapped into its range", true, false, false, 0x2040, 0, 0, 0x2000, 0x2040, 0x2000, 0, 1,
       0},
      {"unknown PC", true, false, false, 0, 0, 0, 0, 0, 0xDDDDDDDD, 1, 1, 0},
      {"incoming idle", true, false, true, 0x2000, 0, 0, 0, 0, 0, 0, 1, 2},
      {"outgoing idle", true, true, false, 0x2000, 0, 0, 0, 0, 0x2000, 0, 1, 1},
      {"no outgoing core", false, false, false, 0x2000, 0, 0, 0, 0, 0x2000, 0, 0, 1},
  };
  // Core 0 is the incoming core here, so its task's range applies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
    // Both cursors are cleared because the case before leaves its last time, its idle state and
    // perhaps a pending patch behind.
    for (int32_t i = 0; i < 2; ++i) *cursor(i) = DTraceCoreCursor{};
    vantrel_primary_instance->dtraceSwitchCore = c.outgoingPresent ? core(1) : nullptr;
    cursor(1)->notExecuting = c.outgoingIdle;
    cursor(0)->notExecuting = c.incomingIdle;
    cursor(0)->currentPC = c.currentPC;
    cursor(0)->regPC = c.regPC;
    cursor(0)->resumePC = c.resumePC;
    task_->dtrace.remapStart = c.remapStart;
    task_->dtrace.remapEnd = c.remapEnd;
    core(0)->nextTime = 0x300;
    // Only the incoming core is passed; the outgoing one is whatever dtraceSwitchCore holds.
    emitCoreSwitch(core(0));
    const std::vector<uint8_t> r = firstRTraceRecord();
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(le64(r, 8), c.pc);
    EXPECT_EQ(le32(r, 16), c.unknown);
    EXPECT_EQ(le32(r, 24), 0u);
    EXPECT_EQ(le32(r, 28), c.outgoingCore);
    EXPECT_EQ(le32(r, 56), c.flags);
    // A patch is left pending exactly when the record was written with the unknown flag.
    EXPECT_EQ(cursor(0)->cswitchPending, c.unknown == 1);
    EXPECT_FALSE(task_->dtrace.remapped);  // the task's own remap state is left alone
  }
}

TEST_F(TraceTime, SwitchBetweenIdleCoresWritesNothing) {
  vantrel_primary_instance->dtraceSwitchCore = core(0);
  cursor(0)->notExecuting = true;
  cursor(1)->notExecuting = true;
  cursor(0)->lastTime = 0x900;
  cursor(0)->previousTime = 0x980;
  cursor(1)->lastTime = 0x800;
  cursor(1)->previousTime = 0x880;
  core(1)->nextTime = 0x700;
  switchCoreDTrace(core(0), core(1), 0x1000);
  // The current core moves on even though no record was written, so the next switch starts from
  // the right one.
  EXPECT_EQ(vantrel_primary_instance->dtraceSwitchCore, core(1));
  // The incoming time was taken and given back; so was the outgoing one.
  EXPECT_EQ(cursor(1)->lastTime, 0x800u);
  // Giving a time back copies previousTime into lastTime. Core 1 first took 0x700, which moved
  // 0x800 to previousTime, and so returns to 0x800; core 0 took nothing new and steps back from
  // 0x900 to 0x980.
  EXPECT_EQ(cursor(0)->lastTime, 0x980u);
  closeDTraceOutput();
  EXPECT_TRUE(testsupport::read_file_bytes(dir_.file("demuxed_rtrace")).empty());
  // Switching to the current core again does nothing either.
  cursor(1)->notExecuting = false;
  // Core 1 is now running, so it is the early return for an unchanged core, not the idle rule,
  // that keeps its 0x700 from being taken.
  emitCoreSwitch(core(1));
  EXPECT_EQ(cursor(1)->lastTime, 0x800u);
}

TEST_F(TraceTime, OutgoingCountIsWrittenAtItsMarkerBeforeTheSwitch) {
  vantrel_primary_instance->dtraceSwitchCore = core(0);
  core(0)->instCount = 3;
  core(0)->lastMarkerPc = 0x1200;
  core(0)->nextTime = 0x640;
  cursor(0)->currentPC = 0x1200;
  core(1)->nextTime = 0x600;
  cursor(1)->currentPC = 0x2000;
  emitCoreSwitch(core(1));
  // The count is cleared once written, so that the same three instructions are not reported again.
  EXPECT_EQ(core(0)->instCount, 0);
  const std::vector<std::vector<uint32_t>> r = records();
  // The order matters: the outgoing core's count, at its marker 0x1200 and its own time 0x640,
  // must precede the reference to the switch record.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (std::vector<uint32_t>{416, 3, 0x1200, 0x640, 416}));
  EXPECT_EQ(r[1][0], DTRACE_WORD_RTRACE_REF);
}

TEST_F(TraceTime, StartOfARunNamesTheFirstCoreOnly) {
  // Whatever a previous run left as the current core.
  vantrel_primary_instance->dtraceSwitchCore = core(0);
  cursor(0)->currentPC = 0x1000;
  core(0)->nextTime = 0x200;
  // Passing the same core twice marks the start of a run. The old current core is forgotten first;
  // otherwise the switch would find core 0 already current and write nothing. The outgoing core,
  // PC and time are then 0, and flag bit 0 is set.
  switchCoreDTrace(core(0), core(0), 0);
  const std::vector<uint8_t> r = firstRTraceRecord();
  ASSERT_EQ(r.size(), 64u);
  EXPECT_EQ(le32(r, 24), 0u);
  EXPECT_EQ(le32(r, 28), 0u);
  EXPECT_EQ(le64(r, 32), 0u);
  EXPECT_EQ(le64(r, 48), 0u);
  EXPECT_EQ(le32(r, 56), 1u);
  EXPECT_EQ(vantrel_primary_instance->dtraceSwitchCore, core(0));
}

TEST_F(TraceTime, UnknownIncomingPCIsPatchedByTheCoresFirstBlock) {
  const std::string logPath = dir_.file("kernel.log");
  ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
  vantrel_primary_instance->dtraceSwitchCore = core(1);
  core(0)->nextTime = 0x500;
  // Core 0 has no current PC at this point, so the record is written with the unknown flag and the
  // cursor remembers where to patch it.
  switchCoreDTrace(core(1), core(0), 0);
  ASSERT_TRUE(cursor(0)->cswitchPending);
  const uint64_t offset = cursor(0)->cswitchOffset;
  // What the block close does for the core's first block: its start and the
  // core's instruction count.
  completeCoreSwitchPatch(cursor(0), 0x3000, 2);
  EXPECT_FALSE(cursor(0)->cswitchPending);
  completeCoreSwitchPatch(cursor(0), 0x4000, 0);  // nothing pending: no change
  kernelRecordLogClose();
  const std::vector<uint8_t> r = firstRTraceRecord();
  ASSERT_EQ(r.size(), 64u);
  // The count moves the PC forward from the block's start: 0x3000 plus two 4-byte instructions is
  // 0x3008.
  EXPECT_EQ(le64(r, 8), 0x3008u);  // two instructions on
  EXPECT_EQ(le64(r, 16), 0u);      // the unknown flag cleared with it
  // The type and the incoming time lie on either side of the patched fields and must come through
  // unchanged.
  EXPECT_EQ(le32(r, 0), 68u);
  EXPECT_EQ(le64(r, 40), 0x500u);
  const std::string log = testsupport::read_file(logPath);
  EXPECT_NE(log.find("CSWITCH @ 0x" +
                     [&] {
                       char b[32];
                       std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(offset));
                       return std::string(b);
                     }() +
                     " trigger set to 0x3008\n"),
            std::string::npos)
      << log;
}

TEST_F(TraceTime, PatchTakesTheCurrentPCOrNoneAndATimestampCompletesIt) {
  struct Case {
    const char* what;
    uint64_t currentPC;
    uint64_t pc;
    uint32_t count;
    bool stillPending;
    uint64_t patched;
  };
  // PC 0 asks for the cursor's current PC, giving 0x2200 + 4 = 0x2204; if that is 0 too, the patch
  // stays pending and the placeholder remains. All ones closes the patch with PC 0 whatever the
  // count, and a count not taken leaves the PC where it is.
  const Case cases[] = {
      {"pc 0: the current PC", 0x2200, 0, 1, false, 0x2204},
      {"pc 0 and no current PC: nothing", 0, 0, 1, true, 0xDDDDDDDD},
      {"all ones: no PC", 0x2200, ~uint64_t{0}, 3, false, 0},
      {"no count taken: not moved", 0, 0x2300, kNone, false, 0x2300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
    for (int32_t i = 0; i < 2; ++i) *cursor(i) = DTraceCoreCursor{};
    vantrel_primary_instance->dtraceSwitchCore = core(1);
    core(0)->nextTime = 0x500;
    emitCoreSwitch(core(0));
    ASSERT_TRUE(cursor(0)->cswitchPending);
    // The current PC is set only after the switch. Had it been known earlier, the record would
    // have been complete at once and nothing would be pending.
    cursor(0)->currentPC = c.currentPC;
    completeCoreSwitchPatch(cursor(0), c.pc, c.count);
    EXPECT_EQ(cursor(0)->cswitchPending, c.stillPending);
    const std::vector<uint8_t> r = firstRTraceRecord();
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(le64(r, 8), c.patched);
  }
  // A timestamp of the core is its first known PC too.
  ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
  for (int32_t i = 0; i < 2; ++i) *cursor(i) = DTraceCoreCursor{};
  vantrel_primary_instance->dtraceSwitchCore = core(1);
  emitCoreSwitch(core(0));
  // The count is 0, so the patch takes the timestamp's PC, 0x2500, without moving it.
  emitTimestampRecord(0x2500, 0x480, 0, 417, true);
  EXPECT_FALSE(cursor(0)->cswitchPending);
  const std::vector<uint8_t> r = firstRTraceRecord();
  ASSERT_EQ(r.size(), 64u);
  EXPECT_EQ(le64(r, 8), 0x2500u);
}

TEST_F(TraceTime, SecondSwitchToAnUnknownCoreClosesTheFirstPatch) {
  vantrel_primary_instance->dtraceSwitchCore = core(1);
  core(0)->instCount = kNone;
  switchCoreDTrace(core(1), core(0), 0);
  const uint64_t first = cursor(0)->cswitchOffset;
  switchCoreDTrace(core(0), core(1), 0);  // core 1: unknown as well
  switchCoreDTrace(core(1), core(0), 0);
  ASSERT_TRUE(cursor(0)->cswitchPending);
  // A cursor remembers a single offset, so the earlier record has to be settled before the new one
  // takes its place.
  EXPECT_NE(cursor(0)->cswitchOffset, first);
  closeDTraceOutput();
  std::vector<uint8_t> b = testsupport::read_file_bytes(dir_.file("demuxed_rtrace"));
  // Each of the three switches wrote its 64-byte record, and the first lies at the start of the
  // file.
  ASSERT_EQ(b.size(), 3u * 64);
  // The first record (written first, last word first): its PC became 0.
  std::vector<uint8_t> r(64);
  for (size_t w = 0; w < 16; ++w)
    for (size_t k = 0; k < 4; ++k) r[4 * w + k] = b[4 * (15 - w) + k];
  EXPECT_EQ(le32(r, 0), 68u);
  // With its PC never learned, the first record ends with PC 0 and the unknown flag cleared, not
  // with the placeholder.
  EXPECT_EQ(le64(r, 8), 0u);
  EXPECT_EQ(le32(r, 16), 0u);
}

TEST_F(TraceTime, LookaheadWritesNoSwitchAndPatchesNothing) {
  vantrel_current_instance = vantrel_lookahead_instance;
  vantrel_lookahead_instance->dtraceSwitchCore = core(1);
  switchCoreDTrace(core(1), core(0), 0);
  // The look-ahead still follows the switches in its own instance, although it writes none of
  // them.
  EXPECT_EQ(vantrel_lookahead_instance->dtraceSwitchCore, core(0));
  // cursor(0) is the look-ahead's cursor here, because the current instance was changed above.
  completeCoreSwitchPatch(cursor(0), 0x1000, 0);
  EXPECT_FALSE(cursor(0)->cswitchPending);
  vantrel_current_instance = vantrel_primary_instance;
  closeDTraceOutput();
  EXPECT_TRUE(testsupport::read_file_bytes(dir_.file("demuxed_rtrace")).empty());
}

// A switch met while the streams are closed wrote no record: its patch,
// completed after the streams opened again, touches nothing.
TEST_F(TraceTime, SwitchWithTheStreamsClosedLeavesNothingToPatch) {
  closeDTraceOutput();
  vantrel_primary_instance->dtraceSwitchCore = core(1);
  emitCoreSwitch(core(0));
  // The patch is marked pending whether or not a record was written; the offset of 0 tells the two
  // apart when it is completed.
  ASSERT_TRUE(cursor(0)->cswitchPending);
  EXPECT_EQ(cursor(0)->cswitchOffset, 0u);
  ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 2));
  completeCoreSwitchPatch(cursor(0), 0x1000, 0);
  EXPECT_FALSE(cursor(0)->cswitchPending);
  closeDTraceOutput();
  EXPECT_TRUE(testsupport::read_file_bytes(dir_.file("demuxed_rtrace")).empty());
}

// A timestamp with a count on a core without a task cannot be placed.
TEST(TimestampProbe, CountWithoutATaskIsFatal) {
  // The fatal error ends the process with status 1, so it is provoked in a child. The second run,
  // with 0 instead of 3, exits normally and shows that the count causes the failure and not the
  // missing task alone.
  testsupport::ChildResult r =
      testsupport::run_child(VANTREL_PROBE_DIR "/trace_time_probe", {"trace_time_probe", "3"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE((r.out + r.err).find("Positive inst_count with null activity!"), std::string::npos)
      << r.out << r.err;
  r = testsupport::run_child(VANTREL_PROBE_DIR "/trace_time_probe", {"trace_time_probe", "0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
