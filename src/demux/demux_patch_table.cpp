// The compiler's patch table of an executable (".qxpepatch"), and what the
// demux derives from it and the symbol table: FEE procedures with their
// entry and exit points, breakdots, the setjmp/longjmp procedures, the
// debugger-break address; and the executable checksum check.
#include <algorithm>
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/demux_elf_info.h"
#include "demux/vantrel.h"
#include "demux/vantrel_io.h"
#include "demux/vantrel_params.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

// Answers range questions about an image from its tables of FEE procedures, patches and breakdots.
// Each lookup is a binary search over half-open ranges, so the tables must be in ascending address
// order. findProcEntryExit turns the patches inside a procedure into entry and exit points, adding
// the skip computed here to the patch start. Outside major version 4, sizes up to 7 skip 0 bytes,
// 8 to 11 skip 2, and larger ones skip 4.
int32_t patchSkipOffset(const DemuxELFInfo*, const PatchEntry* entry) {
  uint64_t size = entry->end - entry->start;
  if (demux_cpu_major == 4) return size == 12 ? 7 : 0;
  if (size <= 7) return 0;
  return size <= 11 ? 2 : 4;
}

// Procedures must not overlap, since the first one containing the address is returned. An empty
// table starts with hi at -1 and gives null.
FeeProc* findFeeProc(DemuxELFInfo* elfInfo, uint64_t address) {
  int32_t lo = 0, hi = elfInfo->feeProcCount - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    FeeProc* p = &elfInfo->feeProcs[mid];
    if (address < p->start) hi = mid - 1;
    else if (address >= p->end) lo = mid + 1;
    else return p;
  }
  return nullptr;
}

bool findProcEntryExit(DemuxELFInfo* elfInfo, uint64_t start, uint64_t end, FeeProc* out) {
  const PatchEntry* patches = elfInfo->patches;
  int64_t lo = 0, hi = static_cast<int64_t>(elfInfo->patchCount) - 1, hit = -1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (patches[mid].start >= end) hi = mid - 1;
    else if (patches[mid].end <= start) lo = mid + 1;
    else {
      hit = mid;
      break;
    }
  }
  if (hit < 0) return false;
  const PatchEntry* entry = nullptr;
  const PatchEntry* exit = nullptr;
  // Walks down from the hit until an entry patch or the range's start, then up from the patch
  // after the hit. The search's final lo and hi still bound the walk, because patches outside them
  // were already found to lie outside the range.
  int64_t i = hit, step = -1;
  while (entry == nullptr || exit == nullptr) {
    if (step < 0 && (i < lo || patches[i].start < start)) {
      // Nothing more below: go on upwards from the entry after the hit.
      step = 1;
      i = hit + 1;
      continue;
    }
    if (step > 0 && (i > hi || patches[i].end > end)) break;
    const PatchEntry* e = &patches[i];
    if (e->kind == PATCH_KIND_FEE_ENTRY) {
      entry = e;
      if (step < 0) {
        step = 1;
        i = hit + 1;
        continue;
      }
    } else if (e->kind == PATCH_KIND_FEE_EXIT) {
      exit = e;
    }
    i += step;
  }
  out->entryPoint = 0;
  out->exitPoint = 0;
  // With both points found, the exit patch's flag is the one that stays.
  if (entry != nullptr) {
    out->entryPoint = entry->start + static_cast<uint64_t>(patchSkipOffset(elfInfo, entry));
    out->flag = (entry->flags & 1) != 0;
  }
  if (exit != nullptr) {
    out->exitPoint = exit->start + static_cast<uint64_t>(patchSkipOffset(elfInfo, exit));
    out->flag = (exit->flags & 1) != 0;
  }
  return entry != nullptr || exit != nullptr;
}

uint64_t* breakdotsInRange(DemuxELFInfo* elfInfo, uint64_t from, uint64_t to, int32_t* outCount) {
  uint64_t* dots = elfInfo->breakdots;
  int64_t lo = 0, hi = static_cast<int64_t>(elfInfo->breakdotCount) - 1, hit = -1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (dots[mid] < from) lo = mid + 1;
    else if (dots[mid] >= to) hi = mid - 1;
    else {
      hit = mid;
      break;
    }
  }
  if (hit < 0) {
    *outCount = 0;
    return nullptr;
  }
  // The hit may be anywhere in the range, so it is widened both ways. For dots 10, 20, 30, 40 and
  // the range [15, 40), the hit is 20 and the result is 20 and 30.
  int64_t first = hit, last = hit;
  while (first > 0 && dots[first - 1] >= from) --first;
  while (last + 1 < elfInfo->breakdotCount && dots[last + 1] < to) ++last;
  *outCount = static_cast<int32_t>(last - first + 1);
  // Points into the image's own array, so the caller must not free it.
  return &dots[first];
}
