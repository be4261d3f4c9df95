// Interim body of the sized store the atomic operations write their
// pre-images with, until the stores unit lands: the store pair in its
// encoding, written as a store record.
#include "demux/vantrel_params.h"
#include "dtrace/dt_decode.h"
#include "dtrace/vantrel_dtrace.h"

// --- needed by h58a: stores ---
void enqueueSizedStore(TaskDTraceState*, DemuxCoreState*, uint64_t address, uint64_t value,
                       int32_t size) {
  const bool wide = demux_dtrace_word_size == 8;
  uint64_t w1 = address;
  uint64_t w2 = value;
  if (size == 1) {
    w1 = value & 0xFF;
    w2 = address;
  } else if (size == 2) {
    w1 = wide ? 0xFFFFFFFE00000000ull + ((value & 0xFFFF) << 16) : 0xFFFF0000u + (value & 0xFFFF);
    w2 = address;
  } else if (size == 4 && wide) {
    w1 = 0xFFFFFFFF00000000ull | (~value & 0xFFFFFFFFu);
    w2 = address;
  }
  const uint64_t record[4] = {511, 511, w2, w1};
  writeDTraceRecord(record, 4);
}
