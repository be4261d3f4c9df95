// Interim bodies of the store and instruction-block functions the
// word decoder calls, until their units land. Plain stores and access
// records are written in their final form, so the word decoder's streams
// already read as they will.
#include <cstring>

#include "base/memory/indgen.h"
#include "demux/vantrel_params.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"

// --- needed by h58d: stores ---
void enqueueStore(TaskDTraceState*, uint64_t w1, uint64_t w2, DemuxCoreState*) {
  const uint64_t record[4] = {511, 511, w2, w1};
  writeDTraceRecord(record, 4);
}

void enqueueSizedStore(TaskDTraceState* state, DemuxCoreState* core, uint64_t address,
                       uint64_t value, int32_t size) {
  const bool wide = demux_dtrace_word_size == 8;
  uint64_t w1 = address, w2 = value;
  if (size == 1) {
    w1 = value;
    w2 = address;
  } else if (size == 2) {
    w1 = wide ? 0xFFFFFFFE00000000ull + ((value & 0xFFFF) << 16) : 0xFFFF0000ull + (value & 0xFFFF);
    w2 = address;
  } else if (size == 4 && wide) {
    w1 = 0xFFFFFFFF00000000ull | (~value & 0xFFFFFFFFull);
    w2 = address;
  } else if (size != (wide ? 8 : 4)) {
    ERROR_EXIT(-1, "PANIC @ %s(%d)\n", "vantrel_dtrace", __LINE__);
  }
  enqueueStore(state, w1, w2, core);
}

void emitMemoryAccessRecord(TaskDTraceState* state, uint64_t value, uint32_t kind) {
  const uint64_t record[3] = {kind, value, kind};
  writeDTraceRecord(record, 3);
  state->accessKind = 0;
  state->blockHasData = true;
}

void emitVolatilePayload(TaskDTraceState* state) {
  const int32_t w = demux_dtrace_word_size == 8 ? 8 : 4;
  const int32_t n = 1 << (state->accessKind % 32);
  writeDTraceWord(state->accessKind);
  for (int32_t i = n - 1; i >= 0; --i) {
    uint64_t v = 0;
    if ((i + 1) * w <= DTRACE_ACCESS_DATA_BYTES) {
      if (w == 8) {
        std::memcpy(&v, state->accessData + i * w, 8);
      } else {
        uint32_t v32;
        std::memcpy(&v32, state->accessData + i * w, 4);
        v = v32;
      }
    }
    writeDTraceWord(v);
  }
  writeDTraceWord(state->accessKind);
  state->accessKind = 0;
}

// --- needed by h58d: instruction blocks ---
void applyUnistoreItem(TaskDTraceState*, uint64_t*, uint64_t*) {}
void advanceDeferredCursor(TaskDTraceState*) {}
uint64_t deferredLastBlockStart(const TaskDTraceState*) { return 0; }
