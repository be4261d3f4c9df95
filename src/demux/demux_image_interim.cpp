// Interim bodies of the routines the image information calls in the
// instruction-block, profiler and demux-run code, until those are built.
#include "demux/demux_elf_info.h"

uint64_t buildDTraceInstBlock(DTraceInstBlock* block, const uint8_t* data, uint32_t length,
                              uint64_t patchAddress) {
  block->start = patchAddress;
  block->end = patchAddress;
  block->isB = length > 0 && data[0] == 'B';
  block->count = 0;
  block->items = nullptr;
  return 0;
}

int32_t findDTraceInstBlock(DemuxAddressSpace*, uint64_t pc, uint64_t* outStart,
                            uint64_t* outEnd, bool* outHas274, bool* outHas275) {
  if (outStart != nullptr) *outStart = pc;
  if (outEnd != nullptr) *outEnd = pc;
  if (outHas274 != nullptr) *outHas274 = false;
  if (outHas275 != nullptr) *outHas275 = false;
  return 0;
}
