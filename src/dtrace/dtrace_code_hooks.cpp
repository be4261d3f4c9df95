// The hooks through which the back ends read target code and key their
// tables, all asked of the address space of the task being decoded.
#include "demux/images/demux_elf_info.h"
#include "dtrace/task_dtrace_state.h"

namespace {

// Serves reads of target code and table lookups by passing them through the function pointers in
// dtrace_as_access, which may be unset. A null address space or a missing pointer gives a null
// image, which the readers turn into false or zero. Hooks without an address space parameter that
// read code use dt_current_as, so it must be set first.
DemuxELFInfo* imageOf(DemuxAddressSpace* as) {
  if (as == nullptr || dtrace_as_access.image == nullptr) return nullptr;
  return dtrace_as_access.image(as);
}

}  // namespace

DemuxAddressSpace* dt_CurrentAddressSpace() { return dt_current_as; }

bool dt_ReadCodeWord(uint64_t address, uint32_t& word) {
  return dt_ReadCodeWordAS(dt_current_as, address, word);
}

bool dt_ReadCodeWordAS(DemuxAddressSpace* as, uint64_t address, uint32_t& word) {
  // With no image the read is skipped and word keeps its old value, so use it only after a true
  // result.
  DemuxELFInfo* image = imageOf(as);
  return image != nullptr && image->readTextWord(address, &word);
}

int32_t dt_ReadCodeBytes(DemuxAddressSpace* as, uint64_t address, int32_t count, uint8_t* buffer) {
  DemuxELFInfo* image = imageOf(as);
  // An empty or negative request returns 0 and leaves the buffer untouched.
  if (image == nullptr || count <= 0) return 0;
  return image->readTextBytes(address, count, buffer);
}

uint64_t dt_AddressSpaceKey(DemuxAddressSpace* as) {
  if (as == nullptr || dtrace_as_access.uniqueId == nullptr) return 0;
  return dtrace_as_access.uniqueId(as);
}

void* dt_ImageRangeTable(DemuxAddressSpace* as, bool second) {
  if (as == nullptr || dtrace_as_access.rangeTable == nullptr) return nullptr;
  return dtrace_as_access.rangeTable(as, second);
}

bool dt_IsLogPointAddress(uint64_t address) {
  DemuxELFInfo* image = imageOf(dt_current_as);
  if (image == nullptr) return false;
  uint32_t kind = image->descriptorKindAt(address, nullptr, false);
  return kind == 1 || kind == 2;
}

uint64_t dt_GetBackStepTarget() { return 0; }

uint64_t dt_LookupBackStepTarget(uint64_t pc, uint64_t*) { return pc; }
