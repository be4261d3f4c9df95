// Kernel record dispatch: the record table, the task records' TID and PC
// in both byte orders and address sizes, the log-usage record, entity
// information, forwarding, a time held across the lower bound, the
// warnings of records that name nothing, the return-PC search, the
// kernel-record log, and fatal texts and damaged records in child
// processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/kernel_record_fixture.h"
#include "demux/run/demux_kernel_records.h"
#include "demux/switch_scope.h"
#include "history/hvs_output.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"

namespace {

using demuxtest::BodyBytes;
using demuxtest::KernelChunkWriter;
using demuxtest::KernelHarness;
using demuxtest::SwitchScope;

const std::string kProbe = VANTREL_PROBE_DIR "/kernel_records_probe";

bool printed(const demuxtest::ChunkIO& io, const std::string& text) {
  for (const demuxtest::Printed& p : io.printed)
    if (p.text.find(text) != std::string::npos) return true;
  return false;
}

// The 64-bit value of a task record on a 32-bit target, or PC then TID.
BodyBytes taskBody(bool big, bool wide, uint64_t tid, uint64_t pc) {
  BodyBytes b(big);
  if (wide)
    b.u64(0, pc).u64(8, tid);
  else
    b.u64(0, tid << 32 | pc);
  return b;
}

// An ENTITY body of version 2 with name and path.
BodyBytes entityBody(bool big, uint32_t flags, uint64_t id, uint64_t domain, uint64_t number,
                     const std::string& name, const std::string& path, uint8_t priority = 0) {
  BodyBytes b(big);
  b.u8(0, 2).u8(1, 1).u8(2, priority).u32(16, flags).u32(20, 0x5eed).u64(24, id).u64(32, domain);
  b.u64(40, number).text(48, name).text(48 + name.size() + 1, path);
  return b;
}

TEST(KernelRecordTable, TranscribedRowsAndLookup) {
  ASSERT_EQ(kKernelRecordKindCount, 38);
  struct Case {
    uint64_t id;
    const char* name;  // null: unnamed
    uint8_t flags;
  } cases[] = {
      {660, "TASK_PRIORITY", kKernelRecordForwarded},
      {672, nullptr, kKernelRecordFatal},
      {676, "TASK_LOG_USAGE", kKernelRecordUntimed},
      {708, "INT_KRN", kKernelRecordForwarded | kKernelRecordAfterEntityInfo},
      {712, "KCALL", kKernelRecordForwarded | kKernelRecordBarrier},
      {896, "KCALL", kKernelRecordForwarded | kKernelRecordBarrier},
      {900, "KCALL_RET", kKernelRecordForwarded | kKernelRecordBarrier},
      {796, "RTRACE", 0},
      {836, "REG_FROM", kKernelRecordBarrier},
      {892, "PC_CHANGE", 0},
      {888, "FEE_DISABLED", 0},
      {512, nullptr, kKernelRecordForwarded},   // another id
      {1020, nullptr, kKernelRecordForwarded},  // another id
  };
  for (const Case& c : cases) {
    const KernelRecordKind* k = kernelRecordKind(c.id);
    if (c.name == nullptr)
      EXPECT_EQ(k->name, nullptr) << c.id;
    else
      EXPECT_STREQ(k->name, c.name) << c.id;
    EXPECT_EQ(k->flags, c.flags) << c.id;
  }
  EXPECT_EQ(kernel_record_kinds[kKernelRecordKindCount - 1].id, 0u);
}

// Every id, record ids and others, finds the table's first row naming it.
TEST(KernelRecordTable, EveryIdFindsItsFirstRow) {
  for (uint64_t id = 0; id < 1100; ++id) {
    const KernelRecordKind* want = &kernel_record_kinds[kKernelRecordKindCount - 1];
    for (int32_t i = 0; i < kKernelRecordKindCount - 1; ++i) {
      const KernelRecordKind& k = kernel_record_kinds[i];
      if (k.id == id || (k.otherId != 0 && k.otherId == id)) {
        want = &k;
        break;
      }
    }
    EXPECT_EQ(kernelRecordKind(id), want) << id;
  }
}

// TASK_DISPATCH_FROM makes the task current and TASK_DISPATCH_TO ends it;
// on 32-bit targets the TID is the high half of one 64-bit value in both
// byte orders. The look-ahead queues each record's time, its high half
// from the current time.
TEST(KernelRecords, DispatchRecordsNameTheTaskInEveryLayout) {
  for (bool big : {false, true}) {
    for (bool wide : {false, true}) {
      KernelHarness h(big, wide, false);
      KernelChunkWriter k(big, wide);
      k.record(808, taskBody(big, wide, 0x1234, 0x8000), 10);
      k.record(812, taskBody(big, wide, 0x1234, 0x8004), 20);
      h.start(k);
      DemuxTask* task = h.task(0x1234, 7);
      ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
      EXPECT_EQ(h.cs.current_task, task) << big << wide;
      EXPECT_EQ(task->dispatchCount, 1);
      ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
      EXPECT_EQ(h.cs.current_task, nullptr) << big << wide;
      EXPECT_EQ(task->dispatchCount, 0);
      EXPECT_EQ(h.cs.kernelIndex, -1);
      uint64_t t = 0;
      ASSERT_TRUE(h.queue->pop(&t, nullptr, nullptr));
      EXPECT_EQ(t, (uint64_t{1} << 32) | 20);
      ASSERT_TRUE(h.queue->pop(&t, nullptr, nullptr));
      EXPECT_EQ(t, (uint64_t{1} << 32) | 10);
    }
  }
}

// A timestamp word above the current time's low half belongs to the
// previous high half; TIME_GLOBAL sets the current time.
TEST(KernelRecords, TimeGlobalGivesLaterWordsTheirHighHalf) {
  KernelHarness h(true, false, false);
  KernelChunkWriter k(true, false);
  BodyBytes g(true);
  g.u64(0, 0x500000010ull);
  k.plain(700, 0x20).record(824, g, 0x10);
  h.start(k);
  ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
  EXPECT_EQ(h.instance->currentTime, 0x500000010ull);
  ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
  std::vector<uint64_t> times;
  uint64_t t = 0;
  while (h.queue->hasReady() && h.queue->pop(&t, nullptr, nullptr)) times.push_back(t);
  EXPECT_EQ(times, (std::vector<uint64_t>{0x500000010ull, 0x400000020ull}));
}

TEST(KernelRecords, LogUsageSetsTheTaskWordsBeforeTheNextKernelRecord) {
  struct Case {
    uint32_t bytes;
    bool withTask;
    int32_t kfdist;
    int32_t taskIndex;  // after the record
  } cases[] = {
      {0, false, 0, -1},  // nothing: the next kernel record follows at once
      {0, true, 0, -1},
      {8, true, 2, 2},    // enters the task chunk of three words
      {12, true, 3, 2},
  };
  for (const Case& c : cases) {
    KernelHarness h(false, false, false);
    KernelChunkWriter k(false, false);
    BodyBytes u(false);
    u.u32(0, c.bytes);
    k.plain(700, 5).record(676, u, 6);
    h.start(k, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
    if (c.withTask) {
      h.cs.current_task = h.task(0x40, 8);
      h.cs.current_task->needsResync = false;
    }
    const int32_t before = h.cs.kernelIndex;
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0)) << c.bytes;
    EXPECT_EQ(h.cs.kernelIndex, before - 3) << c.bytes;
    EXPECT_EQ(h.cs.kfdist, c.kfdist) << c.bytes;
    EXPECT_EQ(h.cs.taskIndex, c.taskIndex) << c.bytes;
    EXPECT_TRUE(h.cs.afterLogUsage) << c.bytes;
    EXPECT_FALSE(h.queue->hasReady()) << "no time is queued for it";
  }
}

// Two ENTITY records of one task not seen before: the first creates and
// announces it, the second only changes its entity number and priority.
TEST(KernelRecords, EntityRecordsCreateAnAddressSpaceAndATaskOnce) {
  static std::vector<std::vector<uint8_t>> sent;
  sent.clear();
  auto* savedSink = kernel_rtrace_sink;
  kernel_rtrace_sink = [](DemuxCoreState*, uint8_t* record, uint64_t) {
    uint32_t length = 0;
    std::memcpy(&length, record + 4, 4);
    sent.emplace_back(record, record + length);
  };
  SwitchScope rwd(XSW_RWDPriorityAndRealTID, 1);
  for (bool big : {false, true}) {
    sent.clear();
    KernelHarness h(big, false, false);
    KernelChunkWriter k(big, false);
    // Oldest first: the task's second record, its first, the address space's.
    k.record(804, entityBody(big, 0, 0x77, 30, 41, "worker", "/x/app.elf", 5), 3);
    k.record(804, entityBody(big, 0, 0x77, 30, 40, "worker", "/x/app.elf", 4), 4);
    k.record(804, entityBody(big, 2, 0x99, 0, 30, "space", ""), 5);
    h.start(k);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(handleKernelRecord(&h.cs, 0)) << i;
    DemuxAddressSpace* as = h.instance->findAddressSpaceByAid(0x99);
    ASSERT_NE(as, nullptr);
    h.aids.push_back(0x99);
    EXPECT_TRUE(as->rewindorSupport);
    EXPECT_TRUE(as->recordChecksumKnown);
    EXPECT_EQ(as->recordChecksum, 0x5eedu);
    EXPECT_STREQ(as->executablePath, "/x/app.elf");
    DemuxTask* task = h.instance->findTaskByTid(0x77);
    ASSERT_NE(task, nullptr);
    h.tids.push_back(0x77);
    EXPECT_STREQ(task->name, "worker");
    EXPECT_EQ(task->entityNumber, 41u);
    EXPECT_EQ(task->priority, 5);
    EXPECT_TRUE(task->announced);
    // One name record (121) then priority records (122) for 4 and 5.
    ASSERT_EQ(sent.size(), 3u) << big;
    uint32_t type = 0;
    std::memcpy(&type, sent[0].data(), 4);
    EXPECT_EQ(type, 121u);
    uint64_t tid = 0;
    std::memcpy(&tid, sent[0].data() + 8, 8);
    EXPECT_EQ(tid, task->uniqueTid);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].data()) + 24, "worker");
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].data()) + 31, "0x77");
    for (size_t i = 1; i < 3; ++i) {
      std::memcpy(&type, sent[i].data(), 4);
      EXPECT_EQ(type, 122u);
      EXPECT_EQ(sent[i].size(), 24u);
    }
    uint32_t now = 0, before = 0;
    std::memcpy(&now, sent[2].data() + 16, 4);
    std::memcpy(&before, sent[2].data() + 20, 4);
    EXPECT_EQ(now, 5u);
    EXPECT_EQ(before, 4u);
  }
  kernel_rtrace_sink = savedSink;
}

// A name that runs to the end of the body without its NUL stops there.
TEST(KernelRecords, EntityNameIsReadWithinTheBody) {
  KernelHarness h(false, false, false);
  KernelChunkWriter k(false, false);
  BodyBytes task = entityBody(false, 0, 0x31, 30, 40, "", "");
  task.bytes.resize(48);
  task.text(48, "abcdefgh", false);
  BodyBytes space = entityBody(false, 0, 0x98, 0, 30, "space", "");
  // The body ends with the length word, whose first three bytes are free
  // ("AAA") and whose last is L = 56 ('8'); the timestamp word after it is
  // not text.
  k.lengthFill = 0x414141;
  k.record(804, task, 0x41414141);
  k.lengthFill = 0;
  k.record(804, space, 0x41414142);
  h.start(k);
  h.aids.push_back(0x98);
  h.tids.push_back(0x31);
  ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
  ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
  DemuxTask* t = h.instance->findTaskByTid(0x31);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "abcdefghAAA8");
}

// The primary forwards what the table says; interrupts only once the
// entity information is complete.
TEST(KernelRecords, ForwardingFollowsTheTable) {
  demuxtest::SwitchSet off({}, {XSW_VantrelCreatesHvsFile, XSW_DTraceGetsAllKernelTimestamps});
  struct Case {
    uint32_t id;
    bool complete;
    bool forwarded;
  } cases[] = {
      {696, false, true},   // LOCK_GOT
      {512, false, true},   // an unnamed id
      {748, false, false},  // INT_USR before the entity information
      {748, true, true},
      {708, false, false},  // INT_KRN
      {752, true, true},    // INT_END
      {836, true, false},   // REG_FROM
      {888, true, false},   // FEE_DISABLED
  };
  for (const Case& c : cases) {
    KernelHarness h(false, false, true);
    KernelChunkWriter k(false, false);
    k.plain(c.id, 9);
    h.start(k);
    h.instance->entityInfoComplete = c.complete;
    h.queue->push_front(90, ~uint64_t{0}, false);
    const uint32_t before = hvsPacketCallCount();
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0)) << c.id;
    EXPECT_EQ(hvsPacketCallCount() - before, c.forwarded ? 1u : 0u) << c.id << " " << c.complete;
    EXPECT_EQ(h.cs.nextTime, 90u);
  }
}

// Below the lower bound the record and its time are kept; the next visit
// takes no second queue entry.
TEST(KernelRecords, TimeBelowTheLowerBoundIsHeldForTheNextVisit) {
  demuxtest::SwitchSet off({}, {XSW_VantrelCreatesHvsFile, XSW_DTraceGetsAllKernelTimestamps});
  KernelHarness h(false, false, true);
  KernelChunkWriter k(false, false);
  k.plain(696, 8).plain(696, 9);
  h.start(k);
  h.queue->push_front(50, ~uint64_t{0}, false);
  h.queue->push_front(40, ~uint64_t{0}, false);
  const int32_t index = h.cs.kernelIndex;
  EXPECT_FALSE(handleKernelRecord(&h.cs, 60));
  EXPECT_TRUE(h.cs.timeHeld);
  EXPECT_EQ(h.cs.kernelIndex, index);
  EXPECT_EQ(h.queue->readyEntries(), 1);
  ASSERT_TRUE(handleKernelRecord(&h.cs, 50));
  EXPECT_EQ(h.cs.nextTime, 50u);
  EXPECT_EQ(h.queue->readyEntries(), 1);
  EXPECT_FALSE(h.cs.timeHeld);
}

// Records that name no task are reported and skipped.
TEST(KernelRecords, RecordsNamingNothingAreWarnedAbout) {
  demuxtest::SwitchSet off({XSW_RWDPriorityAndRealTID},
                           {XSW_VantrelCreatesHvsFile, XSW_DTraceGetsAllKernelTimestamps});
  xswitch_values[XSW_RWDPriorityAndRealTID] = 1;
  struct Case {
    uint32_t id;
    std::vector<uint8_t> body;
    const char* text;
  } cases[] = {
      {808, BodyBytes(false).u64(0, uint64_t{5} << 32).bytes,
       "warning: No current task running during TASK_DISPATCH record.\n"},
      {888, {}, "warning: No current task running during KAVRO_EVENT_TYPE_FEE_DISABLED record.\n"},
      {888, BodyBytes(false).u64(0, 0x999).bytes,
       "warning: Unrecognized TID in KAVRO_EVENT_TYPE_FEE_DISABLED record.\n"},
      {856, BodyBytes(false).u64(0, 0x999).u64(8, 1).u64(16, 2).bytes,
       "warning: Unrecognized TID in KAVRO_EVENT_TYPE_PC_CHANGE record.\n"},
      {660, BodyBytes(false).u8(1, 3).u64(8, 4321).bytes,
       "warning: Unrecognized entity number 4321 in KAVRO_EVENT_TYPE_TASK_PRIORITY record.\n"},
  };
  for (const Case& c : cases) {
    KernelHarness h(false, false, true);
    KernelChunkWriter k(false, false);
    k.raw(c.id, c.body, 9);
    h.start(k);
    h.queue->push_front(90, ~uint64_t{0}, false);
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0)) << c.id;
    EXPECT_TRUE(printed(h.io, c.text)) << c.text;
    EXPECT_EQ(h.cs.kernelIndex, -1);
  }
}

// PC_CHANGE 856 stores the task's remapping; FEE_DISABLED marks the
// current task or the one its TID names.
TEST(KernelRecords, PcChangeAndFeeDisabledReachTheirTask) {
  for (bool big : {false, true}) {
    KernelHarness h(big, false, false);
    KernelChunkWriter k(big, false);
    k.raw(888, {}, 7);
    k.record(888, BodyBytes(big).u64(0, 0x52), 8);
    k.record(856, BodyBytes(big).u64(0, 0x51).u64(8, 0x1000).u64(16, 0x2000), 9);
    h.start(k);
    DemuxTask* a = h.task(0x51, 9);
    DemuxTask* b = h.task(0x52, 9);
    DemuxTask* c = h.task(0x53, 9);
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
    EXPECT_EQ(a->dtrace.remapStart, 0x1000u);
    EXPECT_EQ(a->dtrace.remapEnd, 0x2000u);
    uint64_t pc = 0x2000;
    a->dtrace.remapPC(pc);
    EXPECT_EQ(pc, 0x1000u);
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
    EXPECT_TRUE(b->feeDisabled);
    h.cs.current_task = c;
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
    EXPECT_TRUE(c->feeDisabled);
    EXPECT_FALSE(a->feeDisabled);
  }
}

// The search for where the current task resumes, from the current record
// towards older ones.
TEST(KernelRecords, ReturnToTaskPcComesFromTheNearestOlderRecord) {
  const DTArchRegPair table[5] = {{5, 0}, {14, 0}, {1, 0}, {2, 0}, {0, 0}};
  testsupport::ScriptedArch arch;
  arch.ops().regTable = table;
  struct Case {
    const char* name;
    uint32_t id;  // of the older record
    uint64_t tid;
    uint64_t pc;
    uint64_t lr;
  } cases[] = {
      {"own snapshot", 832, 0x66, 0x4010, 0x5020},
      {"REG_FROM", 836, 0x66, 0x3000, 0},
      {"another task", 832, 0x67, 0x3000, 0},
      {"log usage", 676, 0x66, 0x3000, 0},
      {"pc change", 892, 0x66, 0x7000, 0},
  };
  for (bool big : {false, true}) {
    for (bool wide : {false, true}) {
      for (const Case& c : cases) {
        KernelHarness h(big, wide, false);
        KernelChunkWriter k(big, wide);
        BodyBytes b(big);
        const size_t at = wide ? 8 : 4;
        if (c.id == 832 || c.id == 836) {
          if (wide)
            b.u64(0, c.tid);
          else
            b.u32(0, static_cast<uint32_t>(c.tid));
          // {4, 32, 3: r4, r5 = PC, r6} then {14, 64, 1: LR}.
          b.u32(at, 4).u32(at + 4, 32).u32(at + 8, 3).u32(at + 12, 1).u32(at + 16, 0x4010);
          b.u32(at + 20, 3).u32(at + 24, 14).u32(at + 28, 64).u32(at + 32, 1).u64(at + 36, 0x5020);
        } else if (c.id == 676) {
          b.u32(0, 0);
        } else {
          b.u64(0, c.tid).u64(8, 0x6000).u64(16, 0x7000);
        }
        k.record(c.id, b, 5).plain(696, 6).plain(700, 7);
        h.start(k);
        h.cs.current_task = h.task(0x66, 9);
        h.cs.current_task->lastQueuedPc = 0x3000;
        h.cs.kernelIndex -= wide ? 3 : 2;  // the search starts at the middle record
        const int32_t index = h.cs.kernelIndex;
        uint64_t pc = 0, lr = 0;
        ASSERT_TRUE(findReturnToTaskPC(&h.cs, &pc, &lr)) << c.name;
        EXPECT_EQ(pc, c.pc) << c.name << " big " << big << " wide " << wide;
        EXPECT_EQ(lr, c.lr) << c.name;
        EXPECT_EQ(h.cs.kernelIndex, index);
        EXPECT_EQ(h.cs.kernelChunk, h.log.descriptor(0));
      }
    }
  }
}

// The search goes on into the older chunk and comes back.
TEST(KernelRecords, ReturnToTaskPcSearchCrossesIntoTheOlderChunk) {
  const DTArchRegPair table[5] = {{5, 0}, {14, 0}, {1, 0}, {2, 0}, {0, 0}};
  testsupport::ScriptedArch arch;
  arch.ops().regTable = table;
  KernelHarness h(true, false, false);
  KernelChunkWriter older(true, false), newer(true, false);
  older.record(832, BodyBytes(true).u32(0, 0x66).u32(4, 5).u32(8, 32).u32(12, 1).u32(16, 0x4444), 1);
  older.plain(696, 2);
  newer.plain(700, 3);
  h.startChain(newer, older);
  h.cs.current_task = h.task(0x66, 9);
  uint64_t pc = 0, lr = 0;
  ASSERT_TRUE(findReturnToTaskPC(&h.cs, &pc, &lr));
  EXPECT_EQ(pc, 0x4444u);
  EXPECT_EQ(lr, 0u);
  EXPECT_EQ(h.cs.kernelChunk, h.log.descriptor(0));
  EXPECT_EQ(h.cs.kernelIndex, 1);
  EXPECT_EQ(h.cs.kernelWords, h.log.descriptor(0)->bytes);
}

// The peek for an older time correlation, which the demux run installs for
// user timestamps its core's correlation does not cover: the next older
// TIME_CORRELATION body, across chunks, and the position kept; false when
// the chain ends first.
TEST(KernelRecords, OlderTimeCorrelationPeekFindsTheNextOneAndComesBack) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    for (bool withOne : {true, false}) {
      KernelHarness h(big, false, false);
      KernelChunkWriter older(big, false), newer(big, false);
      const BodyBytes body = BodyBytes(big).u64(0, 900).u64(8, 1000).u32(16, 100).u32(20, 200);
      if (withOne) older.record(828, body, 1);
      older.plain(696, 2);
      newer.plain(700, 3);
      h.startChain(newer, older);
      const ChunkDescriptor* chunk = h.cs.kernelChunk;
      const int32_t index = h.cs.kernelIndex;
      uint8_t found[24] = {};
      EXPECT_EQ(peekOlderTimeCorrelation(&h.cs, found), withOne);
      if (withOne) {
        EXPECT_EQ(std::vector<uint8_t>(found, found + 24), body.bytes);
      }
      EXPECT_EQ(h.cs.kernelChunk, chunk);
      EXPECT_EQ(h.cs.kernelIndex, index);
      EXPECT_EQ(h.cs.kernelWords, chunk->bytes);
    }
  }
}

// After the look-ahead decoded the task's words, a record that names no PC
// of its own answers with the block the words entered last: the PC the
// primary reaches there too, not the one of the task's last queued time.
TEST(KernelRecords, ReturnToTaskPcAfterTheWordsIsWhereTheyLeftTheTask) {
  const DTArchRegPair table[5] = {{5, 0}, {14, 0}, {1, 0}, {2, 0}, {0, 0}};
  testsupport::ScriptedArch arch;
  arch.ops().regTable = table;
  struct Case {
    const char* name;
    uint32_t id;
    uint64_t tid;
    uint64_t wordsPc;
    uint64_t pc;
  } cases[] = {
      {"REG_FROM", 836, 0x66, 0x3800, 0x3800},
      {"another task's snapshot", 832, 0x67, 0x3800, 0x3800},
      {"log usage", 676, 0x66, 0x3800, 0x3800},
      {"own snapshot", 832, 0x66, 0x3800, 0x4010},
      {"no words since the queued time", 676, 0x66, ~uint64_t{0}, 0x3000},
  };
  for (const Case& c : cases) {
    KernelHarness h(false, false, false);
    KernelChunkWriter k(false, false);
    BodyBytes b(false);
    if (c.id == 676)
      b.u32(0, 0);
    else
      b.u32(0, static_cast<uint32_t>(c.tid)).u32(4, 5).u32(8, 32).u32(12, 1).u32(16, 0x4010);
    k.record(c.id, b, 5).plain(700, 6);
    h.start(k);
    h.cs.current_task = h.task(0x66, 9);
    h.cs.current_task->lastQueuedPc = 0x3000;
    h.cs.current_task->wordsPc = c.wordsPc;
    h.cs.kernelIndex -= 2;  // the search starts at the newer record
    uint64_t pc = 0, lr = 0;
    ASSERT_TRUE(findReturnToTaskPC(&h.cs, &pc, &lr)) << c.name;
    EXPECT_EQ(pc, c.pc) << c.name;
  }
}

// A search that runs off the oldest record of the log finds nothing that
// could ever tell more: the task resumes at its last known PC (answering
// false would have the same record retried for ever).
TEST(KernelRecords, ReturnToTaskPcAtTheOldestRecordIsTheLastKnownPc) {
  const DTArchRegPair table[5] = {{5, 0}, {14, 0}, {1, 0}, {2, 0}, {0, 0}};
  testsupport::ScriptedArch arch;
  arch.ops().regTable = table;
  KernelHarness h(false, false, false);
  KernelChunkWriter k(false, false);
  k.plain(696, 5).plain(700, 6);
  h.start(k);
  h.cs.current_task = h.task(0x66, 9);
  h.cs.current_task->lastQueuedPc = 0x3000;
  const int32_t index = h.cs.kernelIndex;
  uint64_t pc = 0, lr = 1;
  ASSERT_TRUE(findReturnToTaskPC(&h.cs, &pc, &lr));
  EXPECT_EQ(pc, 0x3000u);
  EXPECT_EQ(lr, 0u);
  EXPECT_EQ(h.cs.kernelIndex, index);
  EXPECT_EQ(h.cs.kernelChunk, h.log.descriptor(0));
}

// Interrupt records met end first: the end saves the task's trace state
// and deepens its nesting, the begin restores it.
TEST(KernelRecords, InterruptRecordsNestTheTask) {
  for (bool wide : {false, true}) {
    KernelHarness h(false, wide, false);
    KernelChunkWriter k(false, wide);
    k.record(816, taskBody(false, wide, 0x61, 0x700), 1);
    k.record(820, taskBody(false, wide, 0x61, 0x704), 2);
    h.start(k);
    DemuxTask* task = h.task(0x61, 9);
    task->needsResync = false;
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
    EXPECT_EQ(task->interruptDepth, 1) << wide;
    EXPECT_TRUE(task->needsResync);
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
    EXPECT_EQ(task->interruptDepth, 0) << wide;
  }
}

// The primary takes the time, instruction count and PC of the queued
// entry; at the first record after a traced task ran, its trace is
// brought to that PC first. Without a back end the task's PC counts as
// uninstrumented, whatever back end an earlier set-up left.
TEST(KernelRecords, PrimaryTakesTheQueuedEntry) {
  testsupport::NoBackEnd noBackEnd;
  demuxtest::SwitchSet off({}, {XSW_VantrelCreatesHvsFile, XSW_DTraceGetsAllKernelTimestamps,
                                XSW_AdjustFEETimestamps});
  for (bool after : {false, true}) {
    KernelHarness h(false, false, true);
    KernelChunkWriter k(false, false);
    k.plain(696, 9);
    h.start(k);
    h.cs.current_task = h.task(0x62, 0x93, true);
    h.queue->push_front(77, 0x5550, false);
    h.cs.afterLogUsage = after;
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0)) << after;
    EXPECT_EQ(h.cs.nextTime, 77u);
    EXPECT_EQ(h.cs.lastMarkerPc, 0x5550u);
    EXPECT_EQ(h.cs.instCount, -1);
    EXPECT_FALSE(h.cs.afterLogUsage);
    EXPECT_FALSE(h.queue->hasReady());
  }
}

// An RTRACE record's body goes to the trace decoder as a word-aligned copy
// with zeros after it; a record whose head claims more bytes than its body
// holds is dropped with the length warning instead.
TEST(KernelRecords, RTraceBodyGoesToTheDecoderAsACopy) {
  static std::vector<uint8_t> seen;
  static uint64_t stop = 0;
  static int32_t calls = 0;
  auto* savedSink = kernel_rtrace_sink;
  kernel_rtrace_sink = [](DemuxCoreState*, uint8_t* record, uint64_t stopTime) {
    seen.assign(record, record + 4608);
    stop = stopTime;
    ++calls;
  };
  {
    KernelHarness h(true, false, false);
    KernelChunkWriter k(true, false);
    // Type 54 of 12 bytes in a 12-byte body.
    k.record(796, BodyBytes(true).u32(0, 54).u32(4, 12).u32(8, 0xabcdef01), 5);
    h.start(k);
    const bool ok = handleKernelRecord(&h.cs, 3);
    ASSERT_TRUE(ok);
    ASSERT_EQ(calls, 1);
    const std::vector<uint8_t> head{0, 0, 0, 54, 0, 0, 0, 12, 0xab, 0xcd, 0xef, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.begin() + 12), head);
    EXPECT_EQ(std::count(seen.begin() + 16, seen.end(), 0), 4608 - 16);
    EXPECT_EQ(stop, 3u);
  }
  {
    KernelHarness h(true, false, false);
    KernelChunkWriter k(true, false);
    testsupport::MessageLog log;  // after the harness, which sets its own hook
    // Type 7, claiming 4000 bytes in a 12-byte body.
    k.record(796, BodyBytes(true).u32(0, 7).u32(4, 4000).u32(8, 0xabcdef01), 5);
    h.start(k);
    EXPECT_TRUE(handleKernelRecord(&h.cs, 3));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.has(GEN_LEVEL_WARNING, "Illegal rtrace record length (attr=0x07, len=0xfa0)\n"))
        << log.texts();
  }
  kernel_rtrace_sink = savedSink;
}

// Both passes write each timestamped record's line; the look-ahead's start
// with a tab. The expected lines come from the C library's formatting.
TEST(KernelRecords, KernelRecordLogLines) {
  testsupport::TempDir dir;
  const std::string path = dir.file("kernel.log");
  DemuxTargetState state;
  state.timestamp_frequency = 1000;
  ASSERT_TRUE(kernelRecordLogOpen(path.c_str()));
  {
    KernelHarness h(false, false, false);
    DemuxTargetState* savedState = demux_target_state;
    demux_target_state = &state;
    KernelChunkWriter k(false, false);
    BodyBytes u(false);
    u.u32(0, 0);
    k.plain(696, 0x30).record(676, u, 0x31);
    h.start(k);
    const bool first = handleKernelRecord(&h.cs, 0);
    const bool second = handleKernelRecord(&h.cs, 0);
    demux_target_state = savedState;
    ASSERT_TRUE(first && second);
  }
  kernelRecordLogClose();
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f) != nullptr) text += buf;
  std::fclose(f);
  char expected[256];
  std::snprintf(expected, sizeof expected, "\tCore 0: TASK_LOG_USAGE: 0\n\tCore 0: 0x%08x (%.9f): %2d, 0x%llx %s\n",
                0x30u, static_cast<double>((uint64_t{1} << 32) | 0x30) / 1000.0, 2, 0x2b8ull,
                "LOCK_GOT");
  EXPECT_EQ(text, expected);
}

// Version 3 names its entity by UID: the table beside the kernel
// executable gives name and path; an unknown UID is warned about.
TEST(KernelRecords, EntityVersion3TakesNameAndPathFromTheUidTable) {
  testsupport::TempDir dir;
  const std::string kernel = dir.file("kernel.elf");
  std::FILE* f = std::fopen((kernel + ".uids").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[{\"UID\": 77, \"name\": \"from-uid\", \"exec\": \"/_TARGET_/bin/uid.elf\"}]", f);
  std::fclose(f);
  char* savedPath = demux_kernel_elf_path;
  demux_kernel_elf_path = const_cast<char*>(kernel.c_str());
  resetEntityUIDTable();
  for (bool big : {false, true}) {
    KernelHarness h(big, false, false);
    demux_lookahead_messages = true;
    KernelChunkWriter k(big, false);
    BodyBytes known(big);
    known.u8(0, 3).u32(16, 0).u64(24, 0x21).u64(32, 30).u64(40, 50).u64(48, 77);
    BodyBytes unknown(big);
    unknown.u8(0, 3).u32(16, 0).u64(24, 0x22).u64(32, 30).u64(40, 51).u64(48, 78);
    k.record(804, unknown, 2).record(804, known, 3);
    k.record(804, entityBody(big, 0, 0x97, 0, 30, "space", ""), 4);
    h.start(k);
    h.aids.push_back(0x97);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(handleKernelRecord(&h.cs, 0)) << i;
    h.tids.push_back(0x21);
    h.tids.push_back(0x22);
    DemuxTask* t = h.instance->findTaskByTid(0x21);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "from-uid");
    // The address space takes the base name of a path on the target.
    EXPECT_STREQ(h.instance->findAddressSpaceByAid(0x97)->executablePath, "uid.elf");
    EXPECT_TRUE(printed(h.io, "warning: KAVRO entity info UID lookup failed for UID 78.\n"));
    demux_lookahead_messages = false;
  }
  resetEntityUIDTable();
  demux_kernel_elf_path = savedPath;
}

// Creation records end the entity; an instrumented address space and an
// announced task are reported to the trace decoder as they go.
TEST(KernelRecords, CreationRecordsEndTheirEntities) {
  static std::vector<uint32_t> types;
  types.clear();
  auto* savedSink = kernel_rtrace_sink;
  kernel_rtrace_sink = [](DemuxCoreState*, uint8_t* record, uint64_t) {
    uint32_t type = 0;
    std::memcpy(&type, record, 4);
    types.push_back(type);
  };
  SwitchScope rwd(XSW_RWDPriorityAndRealTID, 1);
  KernelHarness h(false, false, false);
  KernelChunkWriter k(false, false);
  k.record(804, entityBody(false, 2 | 8, 0x96, 0, 33, "space", ""), 1);
  k.record(804, entityBody(false, 8, 0x23, 33, 60, "worker", ""), 2);
  h.start(k);
  DemuxTask* task = h.task(0x23, 0x96, true);
  h.aids.clear();
  h.tids.clear();
  task->announced = true;
  task->priority = 7;
  DemuxAddressSpace* as = task->addressSpace;
  as->entityNumber = 33;
  ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
  EXPECT_EQ(h.instance->findTaskByTid(0x23), nullptr);
  ASSERT_TRUE(handleKernelRecord(&h.cs, 0));
  EXPECT_EQ(h.instance->findAddressSpaceByAid(0x96), nullptr);
  EXPECT_EQ(types, (std::vector<uint32_t>{122, 120, 118}));
  kernel_rtrace_sink = savedSink;
}

// The ENTITY record of entity number 1 completes the entity information:
// interrupt records read before it are held back, those read after it
// are forwarded.
TEST(KernelRecords, EntityNumberOneCompletesTheEntityInformation) {
  demuxtest::SwitchSet off({}, {XSW_VantrelCreatesHvsFile, XSW_DTraceGetsAllKernelTimestamps});
  KernelHarness h(false, false, true);
  KernelChunkWriter k(false, false);
  k.plain(748, 1).record(804, entityBody(false, 0, 0, 0, 1, "", ""), 2).plain(748, 3);
  h.start(k);
  h.instance->entityInfoComplete = false;
  for (uint64_t t : {30, 20, 10}) h.queue->push_front(t, ~uint64_t{0}, false);
  std::vector<uint32_t> forwarded;
  for (int i = 0; i < 3; ++i) {
    const uint32_t before = hvsPacketCallCount();
    ASSERT_TRUE(handleKernelRecord(&h.cs, 0)) << i;
    forwarded.push_back(hvsPacketCallCount() - before);
  }
  EXPECT_EQ(forwarded, (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_TRUE(h.instance->entityInfoComplete);
}

// A log usage record that needs a task chunk where there is none ends the
// core: the kernel chunk is let go and the record is not met again.
TEST(KernelRecords, LogUsageWithoutATaskChunkEndsTheCore) {
  KernelHarness h(false, false, false);
  KernelChunkWriter k(false, false);
  k.plain(696, 1).record(676, BodyBytes(false).u32(0, 8), 2);
  h.start(k);
  h.cs.current_task = h.task(0x41, 8);
  EXPECT_FALSE(handleKernelRecord(&h.cs, 0));
  EXPECT_EQ(h.cs.kernelWords, nullptr);
  EXPECT_FALSE(h.cs.nextChunk(true));
}

// The text ranges, register clobbers, heap range and address sets of an
// image go to the trace decoder once, in that order.
TEST(KernelRecords, TextRangesAreGivenToTheTraceDecoderOnce) {
  static std::vector<std::vector<uint8_t>> sent;
  sent.clear();
  auto* savedSink = kernel_rtrace_sink;
  kernel_rtrace_sink = [](DemuxCoreState*, uint8_t* record, uint64_t) {
    uint32_t length = 0;
    std::memcpy(&length, record + 4, 4);
    sent.emplace_back(record, record + length);
  };
  testsupport::ScriptedArch arch;
  arch.ops().patchBlocks = 1;
  DemuxELFInfo* info = getDemuxELFInfo("/kernel-records-test/ranges.elf", true);
  info->textRanges = nullptr;
  info->addTextRange(0x3000, 0x3800, 0, "a");
  info->addTextRange(0x1000, 0x2000, 0, "a");
  static int32_t regsA[] = {3, 4, -1};
  static int32_t regsB[] = {-1};
  static DemuxRegClobber clobbers[] = {{0x1234567890ull, regsA}, {0x2000, regsB}};
  info->regClobbers = clobbers;
  info->regClobberCount = 2;
  static DemuxRegSaveRange heap = {0x9000, 0x9100};
  info->mallocInfo = &heap;
  for (uint64_t a = 0; a < 300; ++a) info->implicitBlockStarts.insert(0x1000 + 4 * a);
  DemuxAddressSpace as(0x95, 0, "space", false, true, false, false, false, nullptr, ~0ull, 0,
                       nullptr, nullptr, false, false);
  as.elfInfo = info;
  giveTextRangesToDtrace(&as);
  giveTextRangesToDtrace(&as);
  as.elfInfo = nullptr;
  kernel_rtrace_sink = savedSink;

  auto u32 = [](const std::vector<uint8_t>& r, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  };
  auto u64 = [](const std::vector<uint8_t>& r, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, r.data() + at, 8);
    return v;
  };
  ASSERT_EQ(sent.size(), 5u);
  // 15: two ranges, newest added first.
  EXPECT_EQ(u32(sent[0], 0), 15u);
  EXPECT_EQ(sent[0].size(), 56u);
  EXPECT_EQ(u64(sent[0], 8), as.uniqueId);
  EXPECT_EQ(u32(sent[0], 16), 2u);
  EXPECT_EQ(u64(sent[0], 24), 0x1000u);
  EXPECT_EQ(u64(sent[0], 48), 0x3800u);
  // 14/1: {high, low, registers..., -1} per entry.
  EXPECT_EQ(u32(sent[1], 0), 14u);
  EXPECT_EQ(u64(sent[1], 16), 1u);
  const std::vector<uint32_t> clobberWords{0x12, 0x34567890, 3, 4, 0xffffffff, 0, 0x2000, 0xffffffff};
  ASSERT_EQ(sent[1].size(), 24 + 4 * clobberWords.size());
  for (size_t i = 0; i < clobberWords.size(); ++i) EXPECT_EQ(u32(sent[1], 24 + 4 * i), clobberWords[i]) << i;
  // 17: the heap range.
  EXPECT_EQ(u32(sent[2], 0), 17u);
  EXPECT_EQ(sent[2].size(), 40u);
  EXPECT_EQ(u64(sent[2], 24), 0x9000u);
  EXPECT_EQ(u64(sent[2], 32), 0x9100u);
  // 14/3: 256 addresses, then the other 44; no empty set is sent.
  EXPECT_EQ(u64(sent[3], 16), 3u);
  EXPECT_EQ(sent[3].size(), 24u + 8 * 256);
  EXPECT_EQ(u64(sent[3], 24), 0x1000u);
  EXPECT_EQ(sent[4].size(), 24u + 8 * 44);
  EXPECT_EQ(u64(sent[4], 24), 0x1000u + 4 * 256);
}

// Kernel log points: a function entry or exit is consumed without being
// forwarded; a log point of another kind is forwarded like an unnamed record.
TEST(KernelRecords, KernelLogPointsByDescriptorKind) {
  demuxtest::SwitchSet off({}, {XSW_VantrelCreatesHvsFile, XSW_DTraceGetsAllKernelTimestamps});
  DemuxELFInfo* info = getDemuxELFInfo("/kernel-records-test/kernel.elf", false);
  static PatchEntry patches[] = {{0x8000, 0x8010, 1, 0, nullptr, nullptr},
                                 {0x8100, 0x8110, 2, 0, nullptr, nullptr},
                                 {0x8200, 0x8210, 5, 0, nullptr, nullptr}};
  info->patches = patches;
  info->patchCount = 3;
  DemuxAddressSpace kernel(0x2, 2, "kernel", true, false, false, false, false, nullptr, ~0ull, 0,
                           nullptr, nullptr, false, false);
  kernel.elfInfo = info;
  struct Case {
    uint32_t address;
    bool forwarded;
  } cases[] = {{0x8000, false}, {0x8100, false}, {0x8200, true}};
  for (const Case& c : cases) {
    KernelHarness h(false, false, true);
    DemuxAddressSpace* saved = h.instance->kernelAddressSpace;
    h.instance->kernelAddressSpace = &kernel;
    KernelChunkWriter k(false, false);
    k.plain(c.address, 9);
    h.start(k);
    h.queue->push_front(90, ~uint64_t{0}, false);
    const uint32_t before = hvsPacketCallCount();
    const bool ok = handleKernelRecord(&h.cs, 0);
    h.instance->kernelAddressSpace = saved;
    ASSERT_TRUE(ok) << std::hex << c.address;
    EXPECT_EQ(h.cs.kernelIndex, -1);
    EXPECT_EQ(hvsPacketCallCount() - before, c.forwarded ? 1u : 0u) << std::hex << c.address;
  }
  kernel.elfInfo = nullptr;
  info->patches = nullptr;
  info->patchCount = 0;
}

// Fatal texts, each in a child process.
TEST(KernelRecordsFatal, TextsOfRecordsThatCannotBeDecoded) {
  struct Case {
    const char* scenario;
    const char* text;
  } cases[] = {
      {"entity-v1", "Unsupported KAVRO ENTITY INFO version: 1"},
      {"entity-v4", "Unsupported KAVRO ENTITY INFO version: 4"},
      {"time-gap", "Encountered a large time gap.\nCannot decode data logged prior to the gap."},
      {"usage-no-task", "Task log usage record, but a task was not dispatched."},
      {"usage-beyond", "Task log usage extends beyond the start of the task chunk."},
      {"unknown-domain",
       "KAVRO Task destruction information references unrecognized domain entity number (31)"},
      {"entity-number-changed", "INDRT2 entity number changed?"},
      {"short-body", "has a body of 4 bytes; 8 are needed."},
      {"crosses", "kernel record crosses UL chunk boundary."},
      {"not-a-log-point", "Kernel KAVRO record address (0x4000) does not correspond to an KAVRO log point."},
      {"snapshot-without-pc", "Register snapshot does not include the PC."},
      {"snapshot-odd-width", "PC or LR in regsnap is not 32 or 64 bits."},
  };
  for (const Case& c : cases) {
    testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, c.scenario});
    EXPECT_EQ(r.exit_status, 255) << c.scenario << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.scenario << "\n" << r.out << r.err;
  }
}

// Kernel chunks with a few bytes changed end with a fatal text or decode to
// the end: never a crash, a sanitizer report or a hang.
TEST(KernelRecordsFatal, MutatedRecordsNeverCrash) {
  // Each case in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> cases;
  for (int n = 0; n < 4; ++n) cases.push_back({kProbe, "mutated", std::to_string(n), "intact"});
  for (int n = 0; n < 40; ++n) cases.push_back({kProbe, "mutated", std::to_string(n)});
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, cases);
  // Unchanged, the chunk decodes in every layout.
  for (int n = 0; n < 4; ++n) {
    const testsupport::ChildResult& r = results[n];
    EXPECT_EQ(r.exit_status, 0) << n << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("decoded"), std::string::npos) << n << "\n" << r.out;
  }
  for (int n = 0; n < 40; ++n) {
    const testsupport::ChildResult& r = results[4 + n];
    EXPECT_EQ(r.signal, 0) << n << "\n" << r.out << r.err;
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255) << n << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << n << "\n" << r.err;
  }
}

}  // namespace
