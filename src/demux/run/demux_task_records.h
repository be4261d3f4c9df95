// What the running task logged between two kernel records: its unified-log
// and log-point records (timed through the core's queue and handed to the
// history converter) and the function entry/exit adjustment, which for
// DTrace-instrumented code replaces the logged entry/exit records by
// entries placed at the blocks where procedures are really entered and
// left. The decode loop reaches these through handleTaskRecord and
// handleTaskWord (demux_core_state.h).
#pragma once
#include <cstdint>

struct DemuxCoreState;
struct DTraceInstBlock;
struct HvsTaskHistory;
struct DemuxTask;

// The PC of the code that ran just before the record at the core's task
// position, skip words being the record itself; the position is left as
// it was. False when the core's queue has nothing to say.
bool findPreKavroPC(DemuxCoreState* cs, int32_t skip, uint64_t* pc);

// The adjustment at a log-point or block address the decode loop met
// (kind: its descriptor kind; descriptor: the block of a kind-10 entry).
// False asks the loop to stop for now (a time below lowerBound or none
// queued).
bool adjustFeeForDescriptor(DemuxCoreState* cs, uint64_t word, uint32_t kind,
                            const DTraceInstBlock* descriptor, uint64_t lowerBound);
// At pc, for a block entry (0), an entry (1) or exit (2) log point, a
// KAVRO record (3) or a deferred block (10).
bool adjustFeeAtPc(DemuxCoreState* cs, uint64_t pc, uint32_t kind,
                   const DTraceInstBlock* descriptor, uint64_t lowerBound);
// At a DTrace word other than 274, and at 274 itself.
bool adjustFeeAtDTraceWord(DemuxCoreState* cs, uint64_t lowerBound);
bool adjustFeeAtOpcode274(DemuxCoreState* cs, uint64_t lowerBound);
bool adjustFeeAtPrePc(DemuxCoreState* cs, uint64_t pc, uint64_t lowerBound);
// When the task resumes at pc after a kernel record.
bool adjustFeeAtKernelRecord(DemuxCoreState* cs, uint64_t pc, uint64_t lowerBound);
// Where the marker of an adjustment at pc goes; 0 when nowhere.
uint64_t feeMarkerPc(DemuxCoreState* cs, uint64_t pc);

// Where decoded task records go: function entry/exit entries and packets
// to the history output, volatile-load bodies to the DTrace decoder. Tests
// watch them here; the defaults are the real receivers.
struct DemuxTaskRecordSinks {
  void (*feeEntry)(DemuxTask* task, int32_t kind, uint64_t address, uint64_t time);
  void (*packet)(DemuxTask* task, uint8_t* bytes, uint32_t length, uint64_t time, int32_t core);
  void (*volatileLoad)(DemuxCoreState* cs, uint32_t id, const uint8_t* payload, int32_t length);
};
extern DemuxTaskRecordSinks demux_task_record_sinks;

// The task's history side, brought up to date (packet id, entity number,
// whether its function entries are suppressed).
HvsTaskHistory* demuxTaskHistory(DemuxTask* task);
