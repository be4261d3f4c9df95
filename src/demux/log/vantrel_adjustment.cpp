// The timing adjustment of function entry/exit records.
#include "demux/log/vantrel_adjustment.h"

#include <cmath>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/tables/ht.h"
#include "demux/run/vantrel_run_types.h"
#include "stp/demux_target_state.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

// Shifts function-record timestamps back by a fixed number of ticks and keeps account of how much
// of that shift could not be applied. initTimingAdjustment must come first, since the scaling,
// adjusting and reporting calls assert it. setAdjustmentTickScale then turns the stored overhead
// into ticks, adjustEventTimestamp runs per record and feeds recordError, and
// reportTimingAdjustment turns the sums into warnings. The calls share file-level state; a null
// g_tasks means that no per-task breakdown is kept.
DemuxPeekTimestampFn demux_peek_queued_timestamp = nullptr;

namespace {

constexpr int32_t kNameBytes = 256;

struct FunctionErrors {
  uint64_t address;
  uint64_t errors;
};

struct TaskTimingErrors {
  uint64_t uniqueTid;
  int64_t firstTime;
  int64_t lastTime;
  uint64_t totalError;
  char taskName[kNameBytes];
  char addressSpaceName[kNameBytes];
  bool named;
  HT_PT functions;
};

HvsFeeOverheads g_fee{};
uint64_t g_adjustment_ticks = 0;
int32_t g_sub_tick_shift = 0;
bool g_initialized = false;
uint64_t g_total_error = 0;
int64_t g_first_time = 0;
int64_t g_last_time = 0;
TaskTimingErrors* g_tasks = nullptr;
uint32_t g_task_count = 0;
uint32_t g_task_capacity = 0;

bool switchOn(int32_t index) { return xswitch_values[index] != 0; }

void requireInitialized() { GEN_ASSERT(g_initialized, "initialized"); }

// The functions table's keys are owned copies of the 64-bit address.
uint64_t addressHash(const void* key) {
  // The low three bits are dropped, so 0x1000 and 0x1004 both hash to 0x200; addressCompare still
  // tells them apart.
  return static_cast<uint32_t>(*static_cast<const uint64_t*>(key) >> 3);
}
// Gives equality only, not an order: any two different addresses yield 1.
int addressCompare(const void* a, const void* b) {
  return *static_cast<const uint64_t*>(a) == *static_cast<const uint64_t*>(b) ? 0 : 1;
}
void freeBlock(void* p) { gen_free_hook(p); }

// The destination must hold kNameBytes. Longer names are cut to 255 bytes so that the terminator
// fits, and null is stored as an empty name.
void copyName(char* to, const char* from) {
  if (from == nullptr) from = "";
  size_t n = std::strlen(from);
  if (n > kNameBytes - 1) n = kNameBytes - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Linear search by uniqueTid, appending on a miss. Growth may move the array, so a returned
// pointer is good only until the next task is added.
TaskTimingErrors* findOrAddTask(uint64_t uniqueTid) {
  for (uint32_t i = 0; i < g_task_count; ++i)
    if (g_tasks[i].uniqueTid == uniqueTid) return &g_tasks[i];
  if (g_task_count == g_task_capacity) {
    uint32_t capacity = g_task_capacity == 0 ? 10 : g_task_capacity * 2;
    g_tasks = static_cast<TaskTimingErrors*>(
        gen_realloc_array(g_tasks, capacity, sizeof(TaskTimingErrors)));
    // The new tail must be zero, because a zero firstTime, totalError or named is read as "nothing
    // recorded yet".
    std::memset(g_tasks + g_task_capacity, 0,
                static_cast<size_t>(capacity - g_task_capacity) * sizeof(TaskTimingErrors));
    g_task_capacity = capacity;
  }
  TaskTimingErrors* t = &g_tasks[g_task_count++];
  t->uniqueTid = uniqueTid;
  t->functions = HT_New(0, addressHash, addressCompare, freeBlock, freeBlock, nullptr, nullptr);
  return t;
}

// The shortfall of a record read at o and placed at r, in whole ticks.
void recordError(TaskTimingErrors* entry, const DemuxTask* task, uint64_t address, uint64_t o,
                 uint64_t r) {
  // Each side is cut to whole ticks before subtracting. With a shift of 4, an adjustment of 160, o
  // = 1000 and r = 901, this is (1061 >> 4) - (1000 >> 4) = 66 - 62 = 4. With r = o it is the
  // entire adjustment, 72 - 62 = 10.
  uint64_t d = ((r + g_adjustment_ticks) >> g_sub_tick_shift) - (o >> g_sub_tick_shift);
  if (d == 0) return;
  g_total_error += d;
  // Without a task entry the shortfall still counts in the global total.
  if (entry == nullptr) return;
  entry->totalError += d;
  void* found = nullptr;
  if (!HT_FindItem(entry->functions, &address, nullptr, &found)) {
    // The table keeps the key beyond this call, so the address parameter has to be copied to the
    // heap.
    auto* key = static_cast<uint64_t*>(gen_alloc_hook(1, sizeof(uint64_t)));
    *key = address;
    auto* f = static_cast<FunctionErrors*>(gen_alloc_hook(1, sizeof(FunctionErrors)));
    f->address = address;
    HT_InsertItem(entry->functions, key, f);
    found = f;
  }
  static_cast<FunctionErrors*>(found)->errors += d;
  // Names are copied once, at the task's first shortfall, so the report does not depend on the
  // task object later.
  if (!entry->named && task != nullptr) {
    copyName(entry->taskName, task->name);
    copyName(entry->addressSpaceName,
             task->addressSpace != nullptr ? task->addressSpace->name : nullptr);
    entry->named = true;
  }
}

// (value << s) / span in double precision; false for an empty span, which
// has no ratio.
bool ratioOf(uint64_t value, uint64_t span, double* out) {
  // The shift brings whole ticks back to the units of the span: 4 ticks at a shift of 4 over a
  // span of 640 give 64 / 640 = 0.1. On false, out is left untouched.
  if (span == 0) return false;
  *out = static_cast<double>(value << g_sub_tick_shift) / static_cast<double>(span);
  return true;
}

}  // namespace

uint64_t demuxDoubleToU64(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  // Converting a double of 2^64 or more to uint64_t is undefined in C++, so it has to be caught
  // before the cast.
  if (value >= 18446744073709551616.0) return ~uint64_t{0};
  return static_cast<uint64_t>(value);
}

void initTimingAdjustment(const DemuxTargetState* state) {
  g_fee.totalFeeOverhead = static_cast<uint64_t>(state->totalFeeOverhead);
  g_fee.outerFeeOverhead = static_cast<uint64_t>(state->outerFeeOverhead);
  // With the switch off the zero carries through to g_adjustment_ticks, so no record is moved
  // earlier.
  g_fee.decoderFeeAdjust =
      switchOn(XSW_AdjustFunctionRecords) ? static_cast<uint64_t>(state->decoderFeeAdjust) : 0;
  // Made once per set-up: the reset before each one forgets the last run's.
  if (switchOn(XSW_CheckFunctionAdjustments) && g_tasks == nullptr) {
    g_task_capacity = 10;
    g_task_count = 0;
    g_tasks =
        static_cast<TaskTimingErrors*>(gen_alloc_hook(g_task_capacity, sizeof(TaskTimingErrors)));
  }
  g_initialized = true;
}

// Reads decoderFeeAdjust, so it has to follow initTimingAdjustment. With a shift of 4, a frequency
// of 10^9 and an adjustment of 2^40, the result is 2^40 / 2^60 x 10^9 = 953.67, stored as 953.
void setAdjustmentTickScale(int32_t subTickShift, uint64_t timestampFrequency) {
  requireInitialized();
  g_sub_tick_shift = subTickShift;
  // decoderFeeAdjust is seconds as a fraction of 2^64; the demux's units are
  // ticks of 2^-s.
  double scaled = static_cast<double>(g_fee.decoderFeeAdjust) /
                  std::ldexp(1.0, 64 - subTickShift) * static_cast<double>(timestampFrequency);
  g_adjustment_ticks = demuxDoubleToU64(scaled);
}

const HvsFeeOverheads* getTimingAdjustment() {
  requireInitialized();
  return &g_fee;
}

uint64_t adjustEventTimestamp(DemuxCoreState* core, DemuxTask* task, uint64_t functionAddress,
                              uint64_t timestamp, uint64_t lowerBound) {
  requireInitialized();
  const uint64_t t = timestamp;
  // Zero means not yet set. Both times are noted before the exemptions below, so exempt records
  // count in the span too. The report takes first minus last, which is positive when records
  // arrive newest first.
  if (g_first_time == 0) g_first_time = static_cast<int64_t>(t);
  g_last_time = static_cast<int64_t>(t);
  TaskTimingErrors* entry = nullptr;
  const DemuxTask* current = core != nullptr ? core->current_task : nullptr;
  if (g_tasks != nullptr && current != nullptr) {
    entry = findOrAddTask(current->uniqueTid);
    if (entry->firstTime == 0) entry->firstTime = static_cast<int64_t>(core->nextTime);
    entry->lastTime = static_cast<int64_t>(core->nextTime);
  }
  // Exempt records keep their time and add no shortfall.
  if (task == nullptr || task->feeDisabled ||
      (task->addressSpace != nullptr && task->addressSpace->rewindorSupport))
    return t;
  uint64_t q = 0;
  bool queued = demux_peek_queued_timestamp != nullptr && core != nullptr &&
                demux_peek_queued_timestamp(core, &q);
  // With nothing queued, or a bound already at t, the record stays where it is and the whole
  // adjustment is booked as shortfall.
  if (!queued || q == t || lowerBound == t) {
    recordError(entry, current, functionAddress, t, t);
    return t;
  }
  uint64_t m = q > lowerBound ? q : lowerBound;
  // With t = 1000, an adjustment of 160, q = 900 and a lower bound of 850, m is 900; 840 lies
  // before it, so the record goes to 901. A shifted time equal to m is kept as it is.
  if (t - g_adjustment_ticks < m) {
    recordError(entry, current, functionAddress, t, m + 1);
    return m + 1;
  }
  return t - g_adjustment_ticks;
}

void reportTimingAdjustment() {
  requireInitialized();
  if (!switchOn(XSW_AdjustFunctionRecords)) return;
  double ratio = 0;
  if (ratioOf(g_total_error, static_cast<uint64_t>(g_first_time - g_last_time), &ratio) &&
      ratio > 0.1)
    gen_warning("Adjusted results may not be accurate for this file.\n Time is off by %f%%",
                100 * ratio);
  if (!switchOn(XSW_CheckFunctionAdjustments) || g_tasks == nullptr) return;
  for (uint32_t i = 0; i < g_task_count; ++i) {
    const TaskTimingErrors& t = g_tasks[i];
    if (t.totalError == 0) continue;
    uint64_t span = static_cast<uint64_t>(t.firstTime - t.lastTime);
    double taskRatio = 0;
    if (!ratioOf(t.totalError, span, &taskRatio) || taskRatio < 0.1) continue;
    // recordError adds every shortfall to both the task and one function, so the shares add up to
    // the task's own ratio.
    double sum = 0;
    HTIter_PT it = HT_Begin(t.functions);
    while (it != HT_End(t.functions)) {
      void* object = nullptr;
      HTIter_GetValue(it, nullptr, &object);
      const auto* f = static_cast<const FunctionErrors*>(object);
      double share = 0;
      // The result can be ignored: an empty span has already skipped the task above.
      ratioOf(f->errors, span, &share);
      sum += share;
      if (share > 0.1)
        gen_warning(
            "\n\tFunction at addr 0x%I64x in %s@%s has a large percentage of this task's "
            "errors: %.3f%%\n",
            f->address, t.taskName, t.addressSpaceName, 100 * share);
      HTIter_Inc(&it);
    }
    HTIter_Delete(it);
    gen_warning("\nTask %I64x a large error percentage: %f%%\n", t.uniqueTid, 100 * sum);
  }
}

uint64_t timingAdjustmentTicks() { return g_adjustment_ticks; }

uint64_t timingAdjustmentTotalError() { return g_total_error; }

// The function tables hang off the task entries, so they go before the array. Afterwards
// initTimingAdjustment is needed again before the asserting calls.
void resetTimingAdjustment() {
  for (uint32_t i = 0; i < g_task_count; ++i) HT_Delete(g_tasks[i].functions);
  gen_free_hook(g_tasks);
  g_tasks = nullptr;
  g_task_count = 0;
  g_task_capacity = 0;
  g_fee = HvsFeeOverheads{};
  g_adjustment_ticks = 0;
  g_sub_tick_shift = 0;
  g_initialized = false;
  g_total_error = 0;
  g_first_time = 0;
  g_last_time = 0;
}
