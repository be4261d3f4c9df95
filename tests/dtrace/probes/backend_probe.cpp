// Runs the back-end data store where process-wide state must start fresh:
//   backend_probe ranges         range data of types 3 and 4, then the
//                                range questions answered from it, one
//                                "%I64x" answer a line
//   backend_probe piece-unit     a piece count of a size word with unit bits
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_ind_backend.h"

namespace {

// 64-bit values as the data buffer holds them.
void put(uint32_t* words, int32_t index, uint64_t value) {
  std::memcpy(words + 2 * index, &value, sizeof value);
}

void answer(uint64_t value) { gen_fprintf(stdout, "%I64x\n", value); }

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  demux_address_bytes = 4;
  demux_dtrace_word_size = 4;
  if (std::strcmp(cmd, "piece-unit") == 0) {
    answer(dt_StorePieceCount((uint64_t{2} << 28) | 6));
    return 0;
  }
  if (std::strcmp(cmd, "ranges") == 0) {
    auto* as = reinterpret_cast<DemuxAddressSpace*>(static_cast<uintptr_t>(0x5000));
    auto* other = reinterpret_cast<DemuxAddressSpace*>(static_cast<uintptr_t>(0x6000));
    uint32_t starts[8];
    put(starts, 0, 0x1000);
    put(starts, 1, 0x2000);
    put(starts, 2, 0x3000);
    uint32_t ends[2];
    put(ends, 0, 0x2800);
    if (!dt_ProcessBackendData(as, 3, starts, 16)) return 4;
    // A second delivery is appended behind the first.
    if (!dt_ProcessBackendData(as, 3, starts + 4, 8)) return 4;
    if (!dt_ProcessBackendData(as, 4, ends, 8)) return 4;
    answer(dt_BackendFloorAddr(as, 0x2400, false));  // 2000
    answer(dt_BackendFloorAddr(as, 0x2400, true));   // 0: no end at or below
    answer(dt_BackendRangeStart(as, 0x2400));        // 2000
    answer(dt_BackendRangeStart(as, 0x2900));        // 0: the range ended at 2800
    answer(dt_BackendRangeStart(as, 0x3000));        // 3000
    answer(dt_BackendNextStart(as, 0x1800));         // 2000
    answer(dt_BackendNextStart(as, 0x3400));         // 0
    // Another address space has no data of its own.
    answer(dt_BackendRangeStart(other, 0x2400));  // 0
    answer(dt_BackendNextStart(other, 0x2400));   // 0
    return 0;
  }
  return 2;
}
