// The kernel's own records of a core: dispatch, interrupts, locks, kernel
// calls, entity information, time records, register snapshots and the
// log-usage records that say how much task log lies between two of them.
// The decode loop hands each one to handleKernelRecord (demux_core_state.h).
#pragma once
#include <cstdint>

struct DemuxCoreState;
struct DemuxTask;
class DemuxAddressSpace;

// --- the record table ---
enum : uint8_t {
  kKernelRecordForwarded = 1,        // handed to the history converter
  kKernelRecordAfterEntityInfo = 2,  // ... only once the entity information is complete
  kKernelRecordBarrier = 4,          // its trace marker is a barrier
  kKernelRecordUntimed = 8,          // takes no queued time
  kKernelRecordFatal = 16,           // the log cannot be decoded past it
};

// One kind of kernel record: one id, or two that share the handling.
struct KernelRecordKind {
  uint32_t id;
  uint32_t otherId;   // 0: none
  const char* name;   // null for unnamed kinds
  uint8_t flags;
};

constexpr int32_t kKernelRecordKindCount = 38;
// In the order of their ids; the last row (id 0) stands for every other id.
extern const KernelRecordKind kernel_record_kinds[kKernelRecordKindCount];

// The row of a record id (low 2 bits clear); the last row when none names it.
const KernelRecordKind* kernelRecordKind(uint64_t id);

enum : uint32_t {
  KREC_TASK_PRIORITY = 660,
  KREC_TIME_GAP = 672,
  KREC_TASK_LOG_USAGE = 676,
  KREC_INT_KRN = 708,
  KREC_KCALL = 712,
  KREC_KCALL_RET = 716,
  KREC_INT_USR = 748,
  KREC_INT_END = 752,
  KREC_DTRACE_FIXUP = 792,
  KREC_RTRACE = 796,
  KREC_ENTITY = 804,
  KREC_TASK_DISPATCH_TO = 808,
  KREC_TASK_DISPATCH_FROM = 812,
  KREC_TASK_INT_BEGIN = 816,
  KREC_TASK_INT_END = 820,
  KREC_TIME_GLOBAL = 824,
  KREC_TIME_CORRELATION = 828,
  KREC_REG_TO = 832,
  KREC_REG_FROM = 836,
  KREC_PC_CHANGE = 856,
  KREC_PC_CHANGE_NONLOCAL = 892,
  KREC_REG_SNAPSHOT = 884,
  KREC_FEE_DISABLED = 888,
  KREC_KCALL_2 = 896,
  KREC_KCALL_RET_2 = 900,
};

// --- entity information ---
// An ENTITY record's body (bodyBytes bytes, target byte order), read in
// the current instance.
void handleEntityRecord(DemuxCoreState* cs, const uint8_t* body, int32_t bodyBytes);

// --- where the task resumes ---
// Peeks towards older kernel records for the PC (and the link register,
// when a snapshot holds it) at which the core's current task resumes; the
// kernel position is left as it was. False when a chunk cannot be entered.
// lastSeen (when given) is set when the answer is only the PC last queued
// for the task (no register state or PC change of the task told it, no
// block entry or atomic attempt read since).
bool findReturnToTaskPC(DemuxCoreState* cs, uint64_t* pc, uint64_t* lr, bool* lastSeen = nullptr);
// Peeks towards older kernel records for the next TIME_CORRELATION record
// and copies its 24-byte body; the kernel position is left as it was. False
// when the chain ends (or cannot be entered) first.
bool peekOlderTimeCorrelation(DemuxCoreState* cs, uint8_t* body);

// --- records built for the trace decoder ---
// Each is handed to handleRTrace as if it came from the log.
void emitAddressSpaceInfoRecord(DemuxCoreState* cs, bool created, DemuxAddressSpace* as);
void emitEntityNameRecord(DemuxCoreState* cs, bool created, uint64_t uniqueTid, uint64_t uniqueAid,
                          const char* name, uint64_t tid);
void emitTaskPriorityRecord(DemuxCoreState* cs, DemuxTask* task, int32_t priority);
// giveTextRangesToDtrace(addressSpace) is declared in vantrel.h.
// Where those records and the bodies of RTRACE records go: handleRTrace,
// unless a test looks at them.
extern void (*kernel_rtrace_sink)(DemuxCoreState* core, uint8_t* record, uint64_t stopTime);
