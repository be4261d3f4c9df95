// RTrace records through the decoder into "demuxed_rtrace": which records
// are taken, their byte order, the register states of the running task and
// the compressed register states of the kernel, read back from the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/files.h"
#include "../support/message_log.h"
#include "../support/rtrace_records.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_kernel_records.h"
#include "dtrace/dt_decode.h"
#include "dtrace/vantrel_dtrace.h"
#include "history/hvs_output.h"
#include "store_world.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

using storetest::StoreWorld;
using testsupport::RegGroup;
using testsupport::RTraceRecord;
using testsupport::TempDir;

namespace {

// kPcReg and kLrReg are adjacent on purpose of the data below: a register group names its first
// register and lists consecutive values, so a group at 64 with two values carries the PC and then
// the return address.
constexpr uint32_t kPcReg = 64;
constexpr uint32_t kPcHighReg = 80;
constexpr uint32_t kLrReg = 65;
constexpr uint32_t kSpReg = 1;
// Register table given to the decoder through regTable. The first number of a pair takes the low
// 32 bits and the second the high ones: with 8-byte addresses, PC 0x100005000 comes out as 0x5000
// in register 64 and 1 in register 80.
const DTArchRegPair kTable[5] = {{kPcReg, kPcHighReg}, {kLrReg, 81}, {kSpReg, 0}, {2, 0}, {0, 0}};

// Reads four bytes as a little-endian word. The caller must leave at + 4 within the vector, as
// operator[] does not check. The top byte is widened to unsigned before the shift, since a byte of
// 0x80 or more shifted by 24 does not fit a signed int.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// One record of "demuxed_rtrace" in natural byte order.
struct Written {
  uint32_t type;
  // Counts the whole record in bytes, including the type and length words themselves, so it is at
  // least 8.
  uint32_t length;
  // File position just past the record's last byte. This is the value the decoder keeps in
  // pendingRTraceOffset for a resume-point record.
  uint64_t offset;
  std::vector<uint8_t> bytes;
  // Takes a word index, not a byte offset: word(0) is the type, word(1) the length, and word(14)
  // the first word of the register groups, which start at byte 56.
  uint32_t word(size_t i) const { return u32At(bytes, 4 * i); }
  // Takes a byte offset and expects the low word first, so u64(24) joins words 6 and 7.
  uint64_t u64(size_t at) const {
    return u32At(bytes, at) | static_cast<uint64_t>(u32At(bytes, at + 4)) << 32;
  }
};

// Fixture that feeds records to the decoder and reads back what reached the file. SetUp builds a
// primary Vantrel and a StoreWorld, registers the world's task in both decoder instances and opens
// the streams; a test then sets cursor or task state, calls handle() or decompress(), and finishes
// with written() or types(). Those two close the streams, so a test with several cases has to call
// reopen() before the next one. Switches and globals that tests change are process-wide and are
// put back in TearDown.
class RTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created before the world and deleted after it, so the world's whole lifetime lies within
    // that of the primary instance.
    primary_ = new Vantrel();
    world_ = std::make_unique<StoreWorld>(4);
    saved122_ = xswitch_values[XSW_RWDPriorityAndRealTID];
    savedSort_ = xswitch_values[XSW_PrePostSortKernelAtomics];
    savedBounding_ = xswitch_values[XSW_VantrelChecksForBoundingSnaps];
    savedAddressBytes_ = demux_address_bytes;
    savedAddressWords_ = demux_address_words;
    savedFlat_ = demux_flat_log;
    // Tests run with 4-byte addresses, one word each, unless they change this themselves; the
    // expected group words and the resume address of PC - 4 are written for that.
    demux_address_bytes = 4;
    demux_address_words = 1;
    demux_flat_log = true;
    enter();
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 1));
  }
  void TearDown() override {
    // Tests that used written() or types() have closed the streams by now, so closing twice has to
    // be harmless.
    closeDTraceOutput();
    // Must come before the world is destroyed: it asks the world for the address space and
    // switches between the world's two instances.
    leave();
    world_.reset();
    delete primary_;
    xswitch_values[XSW_RWDPriorityAndRealTID] = saved122_;
    xswitch_values[XSW_PrePostSortKernelAtomics] = savedSort_;
    xswitch_values[XSW_VantrelChecksForBoundingSnaps] = savedBounding_;
    demux_address_bytes = savedAddressBytes_;
    demux_address_words = savedAddressWords_;
    // Reset to 0 instead of to a saved value; big-endian tests leave it at 1 when they end.
    demux_target_big_endian = 0;
    demux_flat_log = savedFlat_;
  }

  // The world's task and address space known to both instances, loaded
  // and decoded; the register table in the scripted back end.
  void enter() {
    w().ops().regTable = kTable;
    for (bool look : {false, true}) {
      // The instance is switched first because the maps filled below are those of
      // vantrel_current_instance, which the two calls select.
      look ? w().useLookahead() : w().usePrimary();
      Vantrel* v = vantrel_current_instance;
      DemuxAddressSpace* as = w().addressSpace();
      as->initDone = true;
      as->usable = true;
      v->addressSpaces.insertUnique({as->aid, as});
      // The same task is entered under two keys. Compressed states and nonlocal PC changes name it
      // by TID, while the records themselves carry the unique TID as owner.
      v->tasksByTid.insertUnique({StoreWorld::kTid, w().task()});
      v->tasksByUniqueTid.insertUnique({StoreWorld::kUniqueTid, w().task()});
    }
    // The loop ends on the lookahead instance, but tests expect to start on the primary one.
    w().usePrimary();
  }
  // Undoes enter() by key in both instances, so that no map keeps a pointer to the world's task or
  // address space once the world is gone.
  void leave() {
    for (bool look : {false, true}) {
      look ? w().useLookahead() : w().usePrimary();
      Vantrel* v = vantrel_current_instance;
      v->addressSpaces.eraseKey(w().addressSpace()->aid);
      v->tasksByTid.eraseKey(StoreWorld::kTid);
      v->tasksByUniqueTid.eraseKey(StoreWorld::kUniqueTid);
    }
    w().usePrimary();
  }

  // The record is passed as a mutable buffer because the decoder may mark it in place: the
  // debugger-break test finds flag 0x10 set in its own copy afterwards. A stopTime of 0 is what
  // the tests here use.
  void handle(std::vector<uint8_t>& r, uint64_t stopTime = 0) {
    handleRTrace(w().core(), r.data(), stopTime);
  }
  // The length goes in as a count of 32-bit words, not bytes.
  void decompress(const testsupport::RegStateBody& b, uint32_t id) {
    decompressRegState(w().core(), b.bytes.data(), b.words(), id);
  }

  // The records written, in the order they were written.
  std::vector<Written> written() {
    // Closing comes first so that the file is complete when it is read. Records handled after this
    // call need reopen().
    closeDTraceOutput();
    std::vector<uint8_t> f = testsupport::read_file_bytes(dir_.file("demuxed_rtrace"));
    std::vector<Written> out;
    size_t end = f.size();
    // The file can be parsed only from its end: a record's type is its last word and its length
    // the one before, so each length leads to the end of the record in front of it.
    while (end >= 8) {
      Written r;
      r.offset = end;
      r.type = u32At(f, end - 4);
      r.length = u32At(f, end - 8);
      // A length below 8 cannot hold its own two words, and 0 would keep the loop in place
      // forever; one larger than end would make the subtraction below wrap around.
      if (r.length < 8 || r.length > end) {
        ADD_FAILURE() << "damaged rtrace stream at " << end;
        break;
      }
      // Turns the word order round while keeping the bytes within a word. For a 32-byte record
      // ending at 96, the word at 92 (type) becomes word 0, the one at 88 (length) word 1, and the
      // one at 64 word 7.
      for (size_t i = 0; i < r.length / 4; ++i) {
        const uint32_t word = u32At(f, end - 4 * (i + 1));
        for (int b = 0; b < 4; ++b) r.bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
      }
      // The walk goes from the newest record to the oldest, so inserting at the front restores the
      // order of writing.
      out.insert(out.begin(), r);
      end -= r.length;
    }
    // The initial-timestamp record of the open is not the decoder's.
    if (!out.empty() && out.front().type == 14 && out.front().length == 32) out.erase(out.begin());
    return out;
  }

  // Closes the streams as written() does, so it has the same need for reopen() afterwards.
  std::vector<uint32_t> types() {
    std::vector<uint32_t> t;
    for (const Written& r : written()) t.push_back(r.type);
    return t;
  }

  // Reopens the streams for the next case of a table.
  void reopen() {
    // Reopens in the same directory. Cases count the records they find, so they rely on the open
    // starting demuxed_rtrace afresh; the message log is emptied for the same reason.
    closeDTraceOutput();
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 1));
    log_.clear();
  }

  // A register record of the world's task at pc, with its PC, return
  // address and stack pointer registers.
  static RTraceRecord ownRegisters(uint32_t type, uint64_t pc, uint64_t lr = 0x3000,
                                   uint64_t sp = 0x8000) {
    // Owner and address space match the world's task, which keeps the record from being treated as
    // another task's. Flags of 4 leave bit 0 clear, so the resume PC is pc itself and not lr.
    return RTraceRecord(type)
        .pc(pc)
        .owner(StoreWorld::kUniqueTid)
        .address(StoreWorld::kAddressSpaceId)
        .flags(4)
        .group({kSpReg, 32, {sp}})
        .group({kPcReg, 32, {pc, lr}});
  }

  StoreWorld& w() { return *world_; }

  testsupport::MessageLog log_;
  TempDir dir_;
  Vantrel* primary_ = nullptr;
  // Held by pointer so that SetUp and TearDown decide when the world is built and destroyed
  // relative to primary_.
  std::unique_ptr<StoreWorld> world_;
  uint8_t saved122_ = 0, savedSort_ = 0, savedBounding_ = 0;
  int32_t savedAddressBytes_ = 4, savedAddressWords_ = 1;
  bool savedFlat_ = false;
};

TEST_F(RTrace, LengthLimitsAcceptUpTo4608Bytes) {
  struct Case {
    uint32_t type;
    uint32_t length;
    const char* warning;  // null: written
  };
  // Two limits show in the cases: up to 4608 bytes (0x1200) a record is written, from 4609 to
  // 131075 it is dropped as over the limit, and from 131076 (0x20004) its length is called
  // illegal. The types with a longer head also have a minimum, so 52 bytes is too little for type
  // 50, whose groups start at byte 56.
  const Case cases[] = {
      {54, 4608, nullptr},
      {54, 8, nullptr},
      {54, 4609, "rtrace record size exceeds limit (attr=0x36, len=0x1201)\n"},
      {54, 131075, "rtrace record size exceeds limit (attr=0x36, len=0x20003)\n"},
      {54, 131076, "Illegal rtrace record length (attr=0x36, len=0x20004)\n"},
      // Shorter than the head that is read of them.
      {50, 52, "Illegal rtrace record length (attr=0x32, len=0x34)\n"},
      {7, 40, "Illegal rtrace record length (attr=0x07, len=0x28)\n"},
      {53, 4, "Illegal rtrace record length (attr=0x35, len=0x4)\n"},
  };
  for (const Case& c : cases) {
    reopen();
    std::vector<uint8_t> r = testsupport::rtraceOfLength(c.type, c.length);
    handle(r);
    std::vector<Written> out = written();
    if (c.warning == nullptr) {
      ASSERT_EQ(out.size(), 1u) << c.length;
      EXPECT_EQ(out[0].type, c.type);
      EXPECT_EQ(out[0].length, c.length);
      EXPECT_EQ(log_.size(), 0u) << log_.texts();
    } else {
      EXPECT_TRUE(out.empty()) << c.length;
      EXPECT_TRUE(log_.has(GEN_LEVEL_WARNING, c.warning)) << c.length << ": " << log_.texts();
    }
  }
}

// Checks the test a record from the log must pass before it is handled. The container is the room
// in bytes: a 64-byte record fits 64 but not 60. With 4 bytes of room not even the type and length
// can be read, so the warning gives type 0 and the room itself as length.
TEST_F(RTrace, RecordsFromTheLogMustLieInsideTheirKernelRecord) {
  struct Case {
    std::vector<uint8_t> record;
    uint32_t container;
    bool big;
    bool fits;
    const char* warning;
  };
  const Case cases[] = {
      {testsupport::rtraceOfLength(54, 64), 64, false, true, nullptr},
      {testsupport::rtraceOfLength(54, 64), 60, false, false,
       "Illegal rtrace record length (attr=0x36, len=0x40)\n"},
      {RTraceRecord(7).sizeAndCore(4, 0).bytes(true), 56, true, true, nullptr},
      {RTraceRecord(7).sizeAndCore(4, 0).length(200).bytes(true), 56, true, false,
       "Illegal rtrace record length (attr=0x07, len=0xc8)\n"},
      {testsupport::rtraceOfLength(54, 8), 4, false, false,
       "Illegal rtrace record length (attr=0x00, len=0x4)\n"},
      // Unknown types go on, to be dropped silently.
      {testsupport::rtraceOfLength(99, 4000), 8, false, true, nullptr},
  };
  for (const Case& c : cases) {
    log_.clear();
    // Set before the call because the length is read in the target's byte order; the 200 in the
    // big-endian case has to be reported as 0xc8.
    demux_target_big_endian = c.big ? 1 : 0;
    EXPECT_EQ(rtraceRecordFits(c.record.data(), c.container), c.fits) << c.container;
    if (c.warning != nullptr) EXPECT_TRUE(log_.has(GEN_LEVEL_WARNING, c.warning)) << log_.texts();
    else EXPECT_EQ(log_.size(), 0u) << log_.texts();
  }
}

// The same 24-byte record is written or dropped depending on the switch alone, and dropping it
// logs nothing.
TEST_F(RTrace, PriorityRecordsOnlyWithTheirSwitch) {
  for (uint8_t on : {1, 0}) {
    reopen();
    xswitch_values[XSW_RWDPriorityAndRealTID] = on;
    std::vector<uint8_t> r = testsupport::rtraceOfLength(122, 24);
    handle(r);
    EXPECT_EQ(types(), on ? std::vector<uint32_t>{122} : std::vector<uint32_t>{}) << int(on);
    EXPECT_EQ(log_.size(), 0u) << log_.texts();
  }
}

TEST_F(RTrace, UnknownTypesAreDroppedSilently) {
  // The length of 64 is acceptable for other types, so it is the type that gets these records
  // dropped. They share one stream, which must stay empty.
  for (uint32_t type : {1u, 16u, 48u, 51u, 63u, 68u, 81u, 117u, 123u, 249u}) {
    std::vector<uint8_t> r = testsupport::rtraceOfLength(type, 64);
    handle(r);
  }
  EXPECT_TRUE(types().empty());
  EXPECT_EQ(log_.size(), 0u) << log_.texts();
}

// A plain swap applied twice would give back the big-endian bytes. Comparing with the host-order
// image after two calls therefore shows that the second call leaves a corrected record alone.
TEST_F(RTrace, BigEndianRecordsAreCorrectedOnce) {
  demux_target_big_endian = 1;
  const RTraceRecord cases[] = {
      RTraceRecord(7).pc(0x1122334455667788).owner(0x99).address(0xAABBCCDD00112233)
          .sizeAndCore(4, 2),
      ownRegisters(50, 0x12345678),
      RTraceRecord(80).pc(0x42).second(0x8877665544332211).owner(0x5).address(0x6),
  };
  for (const RTraceRecord& c : cases) {
    std::vector<uint8_t> r = c.bytes(true);
    correctRTraceByteOrder(r.data());
    correctRTraceByteOrder(r.data());
    EXPECT_EQ(r, c.bytes(false)) << u32At(r, 0);
  }
  EXPECT_EQ(log_.size(), 0u) << log_.texts();

  // Any other type is swapped word by word and reported.
  std::vector<uint8_t> other = RTraceRecord(54).pc(0x1122334455667788).bytes(true);
  // Swapping by words alone puts the high half of the 64-bit PC first, so byte 8 reads 0x11223344
  // where the low half 0x55667788 would belong. One message for two calls shows that the second
  // one did nothing; its 36 is 54 in hex.
  correctRTraceByteOrder(other.data());
  correctRTraceByteOrder(other.data());
  EXPECT_EQ(u32At(other, 0), 54u);
  EXPECT_EQ(u32At(other, 8), 0x11223344u);  // the halves stay as they came
  EXPECT_EQ(log_.texts(), "Unrecognized attr for endian correction: 36\n|");

  // A little-endian target leaves records alone.
  demux_target_big_endian = 0;
  // Built big-endian, yet it comes back unchanged: the target flag decides about swapping, not the
  // bytes of the record.
  std::vector<uint8_t> le = RTraceRecord(7).pc(5).bytes(true);
  const std::vector<uint8_t> before = le;
  correctRTraceByteOrder(le.data());
  EXPECT_EQ(le, before);
}

TEST_F(RTrace, BigEndianRecordIsWrittenInHostOrder) {
  demux_target_big_endian = 1;
  w().cursor()->currentPC = 0x4000;
  // The owner is not the world's task, which a snapshot of type 53 survives; a record of type 49
  // or 50 would be dropped for it. Owner and first group register are then checked in host order.
  std::vector<uint8_t> r = RTraceRecord(53).pc(0x5000).owner(0x999).address(0x77)
                               .flags(4).group({kPcReg, 32, {0x5000}}).bytes(true);
  handle(r);
  std::vector<Written> out = written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 53u);
  EXPECT_EQ(out[0].u64(24), 0x999u);
  EXPECT_EQ(out[0].word(14), kPcReg);
}

TEST_F(RTrace, RegisterRecordsOfAnotherTask) {
  // Differs from the record's own 0x2000, so the PC found in the written snapshot tells which of
  // the two was taken.
  w().cursor()->currentPC = 0x4444;
  // A REG_TO or REG_FROM of another task is dropped.
  for (uint32_t type : {50u, 49u}) {
    std::vector<uint8_t> r = ownRegisters(type, 0x2000).owner(0x999).bytes();
    handle(r);
  }
  EXPECT_EQ(log_.texts(),
            "Delimiting snap does not belong to this Task\n|"
            "Delimiting snap does not belong to this Task\n|");
  // A snapshot of another task is kept at the core's current PC.
  std::vector<uint8_t> snap = ownRegisters(53, 0x2000).owner(0x999).bytes();
  handle(snap);
  std::vector<Written> out = written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 53u);
  EXPECT_EQ(out[0].u64(8), 0x4444u);
  EXPECT_EQ(out[0].u64(24), 0x999u);
}

// A REG_TO of the running task produces two records: a type 5 resume point and then the register
// record. The resume point carries the unique TID, interrupt depth, status and the address 4 bytes
// before the PC, here 0x2000 - 4 = 0x1FFC.
TEST_F(RTrace, OwnRegToIsPrecededByAPendingResumePoint) {
  w().core()->nextTime = 0x123456789;
  w().task()->interruptDepth = 2;
  std::vector<uint8_t> r = ownRegisters(50, 0x2000).bytes();
  handle(r);
  DTraceCoreCursor* cursor = w().cursor();
  EXPECT_EQ(cursor->regPC, 0x2000u);
  EXPECT_EQ(cursor->resumePC, 0x2000u);
  EXPECT_EQ(cursor->regTaskNumber, StoreWorld::kUniqueTid);
  EXPECT_TRUE(cursor->notExecuting);
  // A nonzero offset means a resume point is still pending, which is why the second REG_TO below
  // adds only itself and the total is three records. Other tests store 1 here to keep the resume
  // point out.
  const uint64_t pending = w().state()->pendingRTraceOffset;
  EXPECT_NE(pending, 0u);
  // A second REG_TO while the first one's resume point is pending gets none.
  std::vector<uint8_t> again = ownRegisters(50, 0x2100).bytes();
  handle(again);

  std::vector<Written> out = written();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].type, 5u);
  EXPECT_EQ(out[0].length, 32u);
  EXPECT_EQ(out[0].offset, pending);
  EXPECT_EQ(out[0].u64(8), StoreWorld::kUniqueTid);
  EXPECT_EQ(out[0].word(4), 2u);          // interrupt depth
  EXPECT_EQ(out[0].word(5), 3u);          // status
  EXPECT_EQ(out[0].u64(24), 0x1FFCu);     // the address before the PC
  EXPECT_EQ(out[1].type, 50u);
  EXPECT_EQ(out[1].word(10), 2u);         // interrupt depth
  EXPECT_EQ(out[1].u64(48), 0x123456789u);
  EXPECT_EQ(out[2].type, 50u);
  EXPECT_EQ(out[2].u64(8), 0x2100u);
}

TEST_F(RTrace, ResumePCOfARecordInUninstrumentedCode) {
  struct Case {
    uint32_t flags;
    uint64_t resume;
  };
  // Bit 0 of the flags marks a PC in uninstrumented code. With 4 the task resumes at the PC, with
  // 5 at the return address 0x3000; regPC stays 0x2000 in both cases.
  for (const Case& c : {Case{4, 0x2000}, Case{5, 0x3000}}) {
    std::vector<uint8_t> r = ownRegisters(49, 0x2000, 0x3000).flags(c.flags).bytes();
    handle(r);
    EXPECT_EQ(w().cursor()->regPC, 0x2000u);
    EXPECT_EQ(w().cursor()->resumePC, c.resume) << c.flags;
  }
}

// A REG_FROM lower on the stack than the last one, while the task still
// has something pending, is a nested activity: the live state is saved.
TEST_F(RTrace, LowerStackWithWorkPendingStartsANestedActivity) {
  struct Case {
    int32_t eatCount;
    bool nested;
  };
  for (const Case& c : {Case{1, true}, Case{0, false}}) {
    TaskDTraceState* state = w().state();
    // Also drops the state saved by the previous case, so that the second case can expect
    // savedState to be null.
    state->reset();
    w().task()->interruptDepth = 0;
    w().task()->interruptChanged = false;
    // A stream waiting for its start would be restarted by the record first.
    w().task()->needsResync = false;
    w().cursor()->notExecuting = false;
    // The record's stack pointer of 0x8000 lies below this, which is one half of the condition;
    // eatCount, standing for the pending work, is the other. With eatCount 0 the same record just
    // updates the live state.
    state->lastRegSP = 0x9000;
    state->eatCount = c.eatCount;
    std::vector<uint8_t> r = ownRegisters(49, 0x2000, 0x3000, 0x8000).bytes();
    handle(r);
    EXPECT_EQ(w().task()->interruptDepth, c.nested ? 1 : 0) << c.eatCount;
    EXPECT_EQ(state->savedState != nullptr, c.nested);
    EXPECT_EQ(state->inBreakFrame, c.nested);
    EXPECT_EQ(state->lastRegSP, 0x8000u);
    EXPECT_EQ(state->lastRegPC, 0x2000u);
    if (c.nested && state->savedState != nullptr) {
      // The saved copy keeps the old stack pointer 0x9000, while the live state above already has
      // the record's 0x8000.
      EXPECT_EQ(state->savedState->lastRegSP, 0x9000u);
    }
  }
  w().state()->reset();
  w().task()->interruptDepth = 0;
}

// A REG_FROM at the debugger-break address opens a break frame; a later one
// higher on the stack than the frame ends it and the saved state returns.
TEST_F(RTrace, DebuggerBreakFrameOpensAndEnds) {
  const uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
  // The switch is off only while the image is built, as its path names no real file; it is
  // restored at once.
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  std::unique_ptr<DemuxELFInfo> image(new DemuxELFInfo("/fixture/prog", false));
  xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
  image->debugBreakAddress = 0x2000;
  w().addressSpace()->elfInfo = image.get();
  TaskDTraceState* state = w().state();
  state->reset();
  w().task()->interruptDepth = 0;
  state->lastRegPC = 0x1500;  // where the task was before the break

  std::vector<uint8_t> atBreak = ownRegisters(49, 0x2000, 0x3000, 0x8000).bytes();
  handle(atBreak);
  // Byte 44 is the flags word, word 11 of the record, changed here in the caller's buffer.
  EXPECT_EQ(u32At(atBreak, 44) & 0x10, 0x10u);  // marked as at the break address
  EXPECT_EQ(w().task()->interruptDepth, 1);
  EXPECT_TRUE(state->inBreakFrame);
  EXPECT_EQ(state->breakSP, 0x8000u);
  ASSERT_NE(state->savedState, nullptr);
  EXPECT_EQ(state->savedState->lastRegPC, 0x1500u);

  // The frame was opened at stack pointer 0x8000. 0x8100 is above it, so the frame ends, the
  // interrupt depth returns to 0 and the saved state is taken back, after which this record's own
  // SP and PC are stored in it.
  std::vector<uint8_t> after = ownRegisters(49, 0x2400, 0x3000, 0x8100).bytes();
  handle(after);
  EXPECT_EQ(w().task()->interruptDepth, 0);
  EXPECT_FALSE(state->inBreakFrame);
  EXPECT_EQ(state->savedState, nullptr);
  EXPECT_EQ(state->lastRegSP, 0x8100u);
  EXPECT_EQ(state->lastRegPC, 0x2400u);
  // The image dies with this test's locals, while the address space lives on until TearDown.
  w().addressSpace()->elfInfo = nullptr;
}

TEST_F(RTrace, ValueRecordsTakeTheirAddressSpaceUniqueId) {
  struct Case {
    uint64_t id;
    bool usable;
    bool written;
    uint64_t owner;
  };
  // The owner field comes in as an AID and is written as the address space's unique id. 0 names no
  // address space and passes through as 0; an unknown AID, or an address space that is not usable,
  // drops the record without a message.
  const Case cases[] = {
      {7, true, true, StoreWorld::kAddressSpaceId},  // the address space's AID
      {0, true, true, 0},                            // none named
      {0x55, true, false, 0},                        // unknown
      {7, false, false, 0},                          // decoding switched off
  };
  for (const Case& c : cases) {
    reopen();
    w().addressSpace()->usable = c.usable;
    w().cursor()->currentPC = 0x6000;
    std::vector<uint8_t> r =
        RTraceRecord(7).owner(c.id).address(0x9000).sizeAndCore(4, 0).body({1, 2, 3, 4}).bytes();
    handle(r);
    std::vector<Written> out = written();
    ASSERT_EQ(out.size(), c.written ? 1u : 0u) << c.id;
    if (c.written) {
      EXPECT_EQ(out[0].u64(24), c.owner);
      EXPECT_EQ(out[0].u64(8), 0x6000u);  // PC 0: the core's current PC
      EXPECT_EQ(out[0].u64(32), 0x9000u);
    }
    EXPECT_EQ(log_.size(), 0u) << log_.texts();
  }
  w().addressSpace()->usable = true;
}

// One type 8 record gives two: type 9 with the mask, then the pre-image itself. Head and padded
// body make 56 + 8 = 64 bytes; the mask has one bit for each of the 5 bytes, rounded up to a
// 4-byte word, hence 68.
TEST_F(RTrace, PreImagesAreWrittenAsMaskedValueThenPreImage) {
  std::vector<uint8_t> r = RTraceRecord(8).pc(0x2000).owner(7).address(0x9000)
                               .sizeAndCore(5, 0).body({1, 2, 3, 4, 5, 0, 0, 0}).bytes();
  handle(r);
  EXPECT_EQ(u32At(r, 0), 8u);  // the caller's record keeps its type
  std::vector<Written> out = written();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, 9u);
  EXPECT_EQ(out[0].length, 68u);  // a 4-byte mask of 5 bits follows
  EXPECT_EQ(out[1].type, 8u);
  EXPECT_EQ(out[1].length, 64u);
  EXPECT_EQ(out[1].u64(24), StoreWorld::kAddressSpaceId);
}

TEST_F(RTrace, KernelPreImageWithoutATimeIsDropped) {
  // No timestamp queue is set up here, unlike in the next test, and the second argument of
  // sizeAndCore is 0. Without a time the record is dropped with a warning.
  std::vector<uint8_t> r = RTraceRecord(13).pc(0x2000).owner(7).address(0x9000)
                               .sizeAndCore(4, 0).body({1, 2, 3, 4, 5, 6, 7, 8}).bytes();
  handle(r);
  EXPECT_TRUE(types().empty());
  EXPECT_TRUE(log_.has(GEN_LEVEL_WARNING, "Failed to get timestamp for atomic preimage in handleRTrace."))
      << log_.texts();
}

TEST_F(RTrace, KernelPreImageIsDelayedWhenSortedOrBelowTheStopTime) {
  w().useLookahead();
  DemuxCoreState* core = w().core();
  // Lives on this test's stack, so the core's pointer to it has to be cleared before the test
  // ends.
  TimestampQueue queue(core);
  core->timestamps = &queue;
  vantrel_current_instance->currentTime = 0;
  // With the stop time at its default of 0, it is this switch that causes the delay.
  xswitch_values[XSW_PrePostSortKernelAtomics] = 1;
  std::vector<uint8_t> r = RTraceRecord(13).pc(0x2000).owner(7).address(0x9000)
                               .sizeAndCore(4, 0x777).body({1, 2, 3, 4, 5, 6, 7, 8}).bytes();
  handle(r);
  ASSERT_NE(core->delayedPreimage, nullptr);
  // The core keeps a copy of the complete record, apart from the caller's buffer. One copy is held
  // at a time, and the test frees the last one below.
  EXPECT_EQ(std::memcmp(core->delayedPreimage, r.data(), r.size()), 0);
  // A second one replaces it, with the warning.
  handle(r);
  EXPECT_TRUE(log_.has(GEN_LEVEL_WARNING,
                       "Encountered another EV_ATOMIC_PREIMAGE record before emitting the previous one."))
      << log_.texts();
  deleteDelayedPreimage(core->delayedPreimage);
  core->delayedPreimage = nullptr;
  core->timestamps = nullptr;
  w().usePrimary();
}

// The compressed state names the task by TID; the written record must carry its unique TID and
// address space. Both byte orders have to give the same host-order output.
TEST_F(RTrace, CompressedRegisterStatesBecomeRegisterRecords) {
  struct Case {
    uint32_t id;
    bool running;  // the task runs on the core
    uint32_t type;
  };
  // The snapshot case runs with the task off the core, because a snapshot of a running task in
  // uninstrumented code writes nothing, as the next test shows.
  const Case cases[] = {
      {KREC_REG_TO, true, 50}, {KREC_REG_FROM, true, 49}, {KREC_REG_SNAPSHOT, false, 53}};
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      reopen();
      demux_target_big_endian = big ? 1 : 0;
      w().cursor()->notExecuting = !c.running;
      w().state()->pendingRTraceOffset = 1;  // no resume-point record
      testsupport::RegStateBody body = testsupport::regStateBody(
          StoreWorld::kTid, {{kSpReg, 32, {0x8000}}, {kPcReg, 32, {0x2000, 0x3000}}}, 4, big);
      decompress(body, c.id);
      std::vector<Written> out = written();
      ASSERT_EQ(out.size(), 1u) << c.id << " big " << big;
      const Written& r = out[0];
      EXPECT_EQ(r.type, c.type);
      // A group is three head words (first register, width, count) followed by its values: 3 + 1
      // for the stack pointer and 3 + 2 for PC and return address make 9 words after the 56-byte
      // head.
      EXPECT_EQ(r.length, 56u + 4 * 9);
      EXPECT_EQ(r.u64(8), 0x2000u);
      EXPECT_EQ(r.u64(24), StoreWorld::kUniqueTid);
      EXPECT_EQ(r.u64(32), StoreWorld::kAddressSpaceId);
      EXPECT_EQ(r.word(11), 5u);  // core 0, 4, and the PC is uninstrumented
      const std::vector<uint32_t> groups = {kSpReg, 32, 1, 0x8000, kPcReg, 32, 2, 0x2000, 0x3000};
      for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(r.word(14 + i), groups[i]) << i;
      EXPECT_EQ(log_.size(), 0u) << log_.texts();
    }
  }
}

// Here the snapshot just moves the cursor: the PC read is 0x2000, but the task is taken to go on
// at the return address. It also counts as the bounding snapshot being waited for, so the wait
// ends.
TEST_F(RTrace, SnapshotOfTheRunningTaskInUninstrumentedCodeWritesNothing) {
  DTraceCoreCursor* cursor = w().cursor();
  cursor->notExecuting = false;
  cursor->awaitingBoundingSnap = true;
  testsupport::RegStateBody body = testsupport::regStateBody(
      StoreWorld::kTid, {{kPcReg, 32, {0x2000, 0x3000}}}, 4, false);
  decompress(body, KREC_REG_SNAPSHOT);
  EXPECT_TRUE(types().empty());
  EXPECT_EQ(cursor->regPC, 0x2000u);
  EXPECT_EQ(cursor->resumePC, 0x3000u);  // the return address
  EXPECT_EQ(cursor->currentPC, 0x3000u);
  EXPECT_FALSE(cursor->awaitingBoundingSnap);
  EXPECT_TRUE(cursor->boundingSnapSeen);
}

TEST_F(RTrace, CompressedStateOfAnUnknownTaskIsIgnored) {
  // TID 0x5151 was not entered in tasksByTid by enter(), so the lookup fails; the state is skipped
  // without a message.
  testsupport::RegStateBody body =
      testsupport::regStateBody(0x5151, {{kPcReg, 32, {0x2000}}}, 4, false);
  decompress(body, KREC_REG_TO);
  EXPECT_TRUE(types().empty());
  EXPECT_EQ(log_.size(), 0u) << log_.texts();
}

TEST_F(RTrace, MalformedCompressedStatesCloseTheStreams) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* warning;
  };
  auto body = [](std::vector<RegGroup> groups) {
    return testsupport::regStateBody(StoreWorld::kTid, groups, 4, false).bytes;
  };
  RegGroup longer{kPcReg, 32, {0x2000}};
  // The count claims five values though one is present, so reading them would run past the record.
  longer.countOverride = 5;
  // An empty value list gives a count of 0, which is rejected instead of being skipped as an empty
  // group.
  RegGroup none{kSpReg, 32, {}};
  const Case cases[] = {
      {"count 0", body({{kPcReg, 32, {0x2000}}, none}), "Malformed regstate data; aborting decompression"},
      {"values past the record", body({longer}), "Malformed regstate data; aborting decompression"},
      {"group head cut", [&] {
         std::vector<uint8_t> b = body({});
         b.insert(b.begin() + 4, {0, 0, 0, 64, 0, 0, 0, 32});  // 2 of 3 head words
         return b;
       }(), "Malformed regstate data; aborting decompression"},
      {"no room for the TID", std::vector<uint8_t>(8, 0),
       "Malformed regstate data; aborting decompression"},
      {"PC of 16 bits", body({{kPcReg, 16, {}, 1}}), "Unsupported reg width; aborting decompression"},
  };
  for (const Case& c : cases) {
    reopen();
    // Removed after the reopen, so finding it later proves that the failed decompression closed
    // the streams. For the same reason it is checked before types(), which closes them itself.
    std::filesystem::remove(dir_.file("demuxer.done"));
    decompressRegState(w().core(), c.bytes.data(), static_cast<int32_t>(c.bytes.size() / 4),
                       KREC_REG_TO);
    EXPECT_TRUE(log_.has(GEN_LEVEL_WARNING, c.warning)) << c.what << ": " << log_.texts();
    EXPECT_FALSE(dtraceOutputOpen()) << c.what;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("demuxer.done"))) << c.what;
    EXPECT_TRUE(types().empty()) << c.what;
  }
}

// Both ways in are covered, a plain record and a compressed state. The message names the record
// type the state would have become, 49 for KREC_REG_FROM.
TEST_F(RTrace, RegisterRecordsNeedARegisterTable) {
  w().ops().regTable = nullptr;
  std::vector<uint8_t> r = ownRegisters(50, 0x2000).bytes();
  handle(r);
  testsupport::RegStateBody body =
      testsupport::regStateBody(StoreWorld::kTid, {{kPcReg, 32, {0x2000}}}, 4, false);
  decompress(body, KREC_REG_FROM);
  EXPECT_TRUE(types().empty());
  EXPECT_EQ(log_.texts(),
            "Register record of type 50 dropped: the target has no register table\n|"
            "Register record of type 49 dropped: the target has no register table\n|");
  w().ops().regTable = kTable;
}

TEST_F(RTrace, KernelTemporariesReturnToTheirSavedRegisters) {
  // An image of no file: built without the history output.
  const uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  std::unique_ptr<DemuxELFInfo> image(new DemuxELFInfo("/fixture/prog", false));
  xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
  image->regSaveRanges =
      static_cast<DemuxRegSaveRange*>(gen_alloc_hook(1, sizeof(DemuxRegSaveRange)));
  // The range covers the PC 0x2000 in the register state below, which is what makes its saved
  // registers apply.
  image->regSaveRanges[0] = {0x1000, 0x3000};
  image->regSaveNames = static_cast<char**>(gen_alloc_hook(1, sizeof(char*)));
  // The numbers in the name list the registers in the order of the temporaries: the first
  // temporary belongs to register 3, the second to register 5.
  const char name[] = "__qxr_tksa_reg_save_start_3_5_task";
  image->regSaveNames[0] = static_cast<char*>(gen_alloc_hook(1, sizeof name));
  std::memcpy(image->regSaveNames[0], name, sizeof name);
  image->regSaveCount = 1;
  DemuxAddressSpace* as = w().addressSpace();
  as->elfInfo = image.get();
  w().ops().tempRegsBlock = 900;
  // A snapshot of a running task in uninstrumented code would write no record to check.
  w().cursor()->notExecuting = true;
  w().state()->pendingRTraceOffset = 1;

  // The group at 2 holds registers 2 to 5 as 20, 30, 40, 50. Registers 3 and 5 take 0xAA and 0xBB
  // from the block at 900, which leaves 20, 0xAA, 40, 0xBB.
  testsupport::RegStateBody body = testsupport::regStateBody(
      StoreWorld::kTid,
      {{900, 32, {0xAA, 0xBB}}, {kPcReg, 32, {0x2000}}, {2, 32, {20, 30, 40, 50}}}, 4, false);
  decompress(body, KREC_REG_SNAPSHOT);
  std::vector<Written> out = written();
  // Detached before the first ASSERT, which can return from the test early and destroy the image
  // while the address space still points to it.
  as->elfInfo = nullptr;
  w().ops().tempRegsBlock = 0;
  ASSERT_EQ(out.size(), 1u);
  // The temporaries' group is left out; registers 3 and 5 take its values.
  const std::vector<uint32_t> groups = {kPcReg, 32, 1, 0x2000, 2, 32, 4, 20, 0xAA, 40, 0xBB};
  EXPECT_EQ(out[0].length, 56u + 4 * groups.size());
  for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(out[0].word(14 + i), groups[i]) << i;
}

// The change is three little-endian 64-bit values: TID, the PC that goes into the record's head,
// and the PC that becomes its register group. With 4-byte addresses the latter is cut to 0x5000;
// with 8 a second group adds the high half, 1, in register 80. The owner is the TID here, not the
// unique TID.
TEST_F(RTrace, NonlocalPCChangeIsASnapshotOwnedByTheTid) {
  for (int32_t bytes : {4, 8}) {
    reopen();
    demux_address_bytes = bytes;
    w().core()->nextTime = 0x777;
    std::vector<uint8_t> change;
    for (uint64_t v : {StoreWorld::kTid, uint64_t{0x2000}, uint64_t{0x100005000}})
      for (int i = 0; i < 8; ++i) change.push_back(static_cast<uint8_t>(v >> (8 * i)));
    handleNonlocalPCChange(w().core(), change.data());
    std::vector<Written> out = written();
    ASSERT_EQ(out.size(), 1u) << bytes;
    const Written& r = out[0];
    EXPECT_EQ(r.type, 53u);
    EXPECT_EQ(r.u64(8), 0x2000u);
    EXPECT_EQ(r.u64(24), StoreWorld::kTid);
    EXPECT_EQ(r.u64(32), StoreWorld::kAddressSpaceId);
    EXPECT_EQ(r.u64(48), 0x777u);
    std::vector<uint32_t> groups = {kPcReg, 32, 1, 0x5000};
    if (bytes == 8) groups.insert(groups.end(), {kPcHighReg, 32, 1, 1});
    ASSERT_EQ(r.length, 56u + 4 * groups.size());
    for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(r.word(14 + i), groups[i]) << i;
  }
  demux_address_bytes = 4;
}

TEST_F(RTrace, HeapRecordsGoToTheCoreBeingDecoded) {
  // The function takes no core argument and finds it through the current instance, so decodingCore
  // has to be set around the call. With it null the second call leaves no record.
  vantrel_current_instance->decodingCore = w().core();
  synthesizeHeapRecord(1, 0x4000, 0x4100, 7);
  vantrel_current_instance->decodingCore = nullptr;
  synthesizeHeapRecord(2, 0x4000, 0x4000, 7);  // no core: nothing
  std::vector<Written> out = written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 17u);
  EXPECT_EQ(out[0].length, 40u);
  EXPECT_EQ(out[0].u64(24), 0x4000u);
  EXPECT_EQ(out[0].u64(32), 0x4100u);
}

// The paths that end the process, and mutated records, in a child.
TEST(RTraceProbe, FatalTexts) {
  struct Case {
    const char* mode;
    const char* text;
  };
  const Case cases[] = {
      {"temporaries", "Too many tksa_temporary_regs"},
      {"undispatched", "Found nonlocal PC change record for undispatched task"},
      {"bounding", "PANIC @ dt_rtrace("},
  };
  // Plain TEST without the fixture, as these paths end the process: a child runs the mode, and its
  // exit status of 255 and its error output are checked from outside.
  for (const Case& c : cases) {
    testsupport::ChildResult r =
        testsupport::run_child(VANTREL_PROBE_DIR "/rtrace_probe", {"rtrace_probe", c.mode});
    EXPECT_EQ(r.exit_status, 255) << c.mode << ": " << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.mode << ": " << r.err;
  }
}

// Mutated records and register states, each run in a child under the
// sanitizers: they are handled, or end in one of the fatal texts.
TEST(RTraceProbe, MutatedRecords) {
  const char* texts[] = {"PANIC @ dt_rtrace(", "Too many tksa_temporary_regs",
                         "was changed into the middle of KELVARION Rewindor instrumentation"};
  // Each seed in a process of its own, forked from one start of the probe.
  std::vector<TempDir> dirs(12);
  // One argument list for each seed, with a directory of its own so that the children do not write
  // over each other's streams. dirs must have as many entries as there are seeds.
  std::vector<std::vector<std::string>> cases;
  for (int seed = 1; seed <= 12; ++seed)
    cases.push_back({"rtrace_probe", "fuzz", std::to_string(seed), dirs[seed - 1].path()});
  const std::vector<testsupport::ChildResult> results =
      testsupport::run_child_cases(VANTREL_PROBE_DIR "/rtrace_probe", cases);
  for (int seed = 1; seed <= 12; ++seed) {
    const testsupport::ChildResult& r = results[seed - 1];
    // Exit status 0 means the mutated records were handled. Otherwise the child must have ended
    // with 255 and one of the known texts, so a crash or an unexpected message fails the test.
    if (r.exit_status == 0) continue;
    EXPECT_EQ(r.exit_status, 255) << seed << ": " << r.err;
    bool known = false;
    for (const char* t : texts) known = known || r.err.find(t) != std::string::npos;
    EXPECT_TRUE(known) << seed << ": " << r.err;
  }
}

}  // namespace
