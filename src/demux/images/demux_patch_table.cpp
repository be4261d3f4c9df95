// The compiler's patch table of an executable (".qxpepatch"), and what the
// demux derives from it and the symbol table: FEE procedures with their
// entry and exit points, breakdots, the setjmp/longjmp procedures, the
// debugger-break address; and the executable checksum check.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/tables/gadr.h"
#include "demux/images/demux_elf_info.h"
#include "elf/elf_reader.h"
#include "history/hvs_ul_parser.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/common/st_util.h"
#include "demux/program/vantrel.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

// With demux_cpu_major 4 only a 12-byte patch has an offset, 7. Otherwise the size picks it: up to
// 7 bytes gives 0, 8 to 11 gives 2, 12 or more gives 4. So an 8-byte entry patch at 0x1000 yields
// entry point 0x1002 in findProcEntryExit. The size is an unsigned difference, so end must not be
// below start.
int32_t patchSkipOffset(const DemuxELFInfo*, const PatchEntry* entry) {
  uint64_t size = entry->end - entry->start;
  if (demux_cpu_major == 4) return size == 12 ? 7 : 0;
  if (size <= 7) return 0;
  return size <= 11 ? 2 : 4;
}

// Binary search, so feeProcs must be sorted by start and its ranges must not overlap;
// buildFeeProcs sorts before its own calls here. An empty list starts with hi at -1 and gives
// null.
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

// Finds one patch overlapping [start, end) by binary search, then scans down and up from it for
// the entry and exit patches. Relies on the sort at the end of buildPatchTable. When no patch
// overlaps, out is left untouched, so the caller must have initialised it.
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
  // lo and hi keep their values from the search and now bound the scan: patches below lo end at or
  // before start, and patches above hi begin at or after end.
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
      // An exit between this entry and the hit was already seen on the way down, so what remains
      // to look at lies above the hit.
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
  // Zero stands for a missing point, so a procedure with only one of the two patches still gets a
  // defined value for the other.
  out->entryPoint = 0;
  out->exitPoint = 0;
  if (entry != nullptr) {
    out->entryPoint = entry->start + static_cast<uint64_t>(patchSkipOffset(elfInfo, entry));
    out->flag = (entry->flags & 1) != 0;
  }
  if (exit != nullptr) {
    out->exitPoint = exit->start + static_cast<uint64_t>(patchSkipOffset(elfInfo, exit));
    // When both patches exist, the exit's flag bit replaces the one taken from the entry.
    out->flag = (exit->flags & 1) != 0;
  }
  return entry != nullptr || exit != nullptr;
}

// The binary search lands on any breakdot in the range, then widens to both sides, so duplicates
// are counted. With breakdots 0x11, 0x21, 0x21, 0x35 and the range [0x20, 0x30), the result points
// at the first 0x21 and the count is 2. The pointer goes into elfInfo's own array and must not be
// freed.
uint64_t* breakdotsInRange(DemuxELFInfo* elfInfo, uint64_t from, uint64_t to, int32_t* outCount) {
  uint64_t* dots = elfInfo->breakdots;
  // Signed 64-bit indexes let an empty list start with hi at -1 instead of a wrapped unsigned
  // value.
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
  int64_t first = hit, last = hit;
  while (first > 0 && dots[first - 1] >= from) --first;
  while (last + 1 < elfInfo->breakdotCount && dots[last + 1] < to) ++last;
  *outCount = static_cast<int32_t>(last - first + 1);
  return &dots[first];
}

namespace {

// Assembles up to 8 bytes in the file's byte order, whatever the host's: bytes 01 02 give 0x0102
// when big and 0x0201 otherwise.
uint64_t decode(const uint8_t* p, int32_t size, bool big) {
  uint64_t v = 0;
  for (int32_t i = 0; i < size; ++i) {
    int32_t shift = 8 * (big ? size - 1 - i : i);
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

// Reads the section through the reader, never past its end.
struct PatchSection {
  elf_reader* reader;
  int32_t index;
  uint64_t size;
  bool big;

  bool read(uint64_t offset, uint64_t count, uint8_t* out) const {
    // Testing offset first keeps size - offset from wrapping, and comparing count with the
    // remainder avoids an overflowing offset + count.
    if (offset > size || count > size - offset) return false;
    if (count == 0) return true;
    if (!reader->seek_to_position(index, offset)) return false;
    return reader->read_bytes(count, out) == count;
  }
};

// Doubles the array when it is full. Growing may move it, so pointers to entries do not hold while
// the table is being built.
void append_patch(DemuxELFInfo* info, const PatchEntry& e) {
  if (info->patchCount == info->patchCapacity) {
    uint32_t capacity = info->patchCapacity == 0 ? 1 : info->patchCapacity * 2;
    info->patches = static_cast<PatchEntry*>(
        gen_realloc_array(info->patches, capacity, sizeof(PatchEntry)));
    info->patchCapacity = capacity;
  }
  info->patches[info->patchCount++] = e;
}

// One walk over the entries. False on a read failure.
bool walk_patches(DemuxELFInfo* info, const PatchSection& sec, int32_t a, int32_t pass) {
  uint8_t buf[16];
  uint64_t at = 0;
  bool versioned = false;
  if (sec.size >= static_cast<uint64_t>(a)) {
    if (!sec.read(0, static_cast<uint64_t>(a), buf)) return false;
    uint64_t first = decode(buf, a, sec.big);
    // The table may begin with a version word. Without the switch, only a first word of 1 is taken
    // as one; any other value is the first entry's address, and the walk starts at offset 0.
    versioned = xswitch_values[XSW_RequireQXPePatchVersion] != 0 || first == 1;
    if (versioned) {
      if (first > 3)
        demuxFatalError(
            "Unable to read .qxpepatch data due to unhandled version %I64u.\nTo use History or "
            "Rewindor with this program you will need a newer version of the Vorlund Compiler.\n",
            first);
      at = static_cast<uint64_t>(a);
    }
  }
  const int32_t w = demux_dtrace_word_size == 8 ? 8 : 4;
  bool warned = false;
  // at never exceeds sec.size, since a size reaching past the end returns below, so the unsigned
  // subtraction cannot wrap. Fewer than 8 bytes left over end the walk normally.
  while (sec.size - at >= 8) {
    // An entry starts with an address of a bytes, two bytes of flags, one byte of kind and one
    // byte of count; at most 12 bytes, which fit buf.
    if (!sec.read(at, static_cast<uint64_t>(a) + 4, buf)) return false;
    uint64_t address = decode(buf, a, sec.big);
    uint32_t flags = static_cast<uint32_t>(decode(buf + a, 2, sec.big));
    uint32_t kind = buf[a + 2];
    uint32_t count = buf[a + 3];
    bool longForm = (flags & 8) != 0;
    uint64_t header = static_cast<uint64_t>(a) + 4;
    // In the short form the count byte serves twice: the data is 2 * count bytes long, and the
    // patched range further down is count bytes long.
    uint64_t length = 2ull * count;
    if (longForm) {
      // Overwrites buf, so address, flags, kind and count must have been taken out before this
      // read.
      if (!sec.read(at + header, 4, buf)) return false;
      length = decode(buf, 4, sec.big);
      header += 4;
    }
    // These two kinds have a fixed data length that overrides whatever the count or the long form
    // gave.
    if (kind == 5) length = 0;
    if (kind == 11) length = 8;
    uint64_t dataAt = at + header;
    uint64_t size = header + length;
    // Entries are padded to a multiple of the address size. With a = 8 and a short count of 3, the
    // header is 12 bytes and the data 6, and 18 rounds up to 24.
    size = (size + static_cast<uint64_t>(a) - 1) / static_cast<uint64_t>(a) * static_cast<uint64_t>(a);
    // An entry reaching past the section is a cut or damaged table.
    if (size > sec.size - at) return false;
    // Advanced before the filters below, so that each continue moves on to the next entry; dataAt
    // still points at this entry's data.
    at += size;

    if (kind == 0 || kind == 5 || kind == 6 || kind == 11) continue;
    // The text ranges must be in place before the patch table is built, or entries would be
    // dropped here.
    if (!info->containsTextAddress(address)) {
      if (!warned)
        gen_warning(
            ".qxpepatch table contains entry with address which is not in a text "
            "section: 0x%I64x",
            address);
      warned = true;
      continue;
    }
    bool withBlock = kind == PATCH_KIND_DTRACE_BLOCK && info->rewindorSupport;
    if (pass == 0) {
      if (!withBlock) continue;
      uint8_t head[9] = {};
      // Nine bytes cover the leading 'I' and a start word of up to 8 bytes; shorter data is read
      // only as far as it goes.
      uint64_t n = length < 9 ? length : 9;
      if (!sec.read(dataAt, n, head)) return false;
      // The implicit start word is read in the target's byte order, as the
      // block decoder reads it.
      if (n >= static_cast<uint64_t>(1 + w) && head[0] == 'I')
        info->implicitBlockStarts.insert(decode(head + 1, w, sec.big));
      continue;
    }
    // A long-form entry covers 4 bytes of code whatever its count says.
    uint64_t end = longForm ? address + 4 : address + count;
    PatchEntry e{address, end, kind, flags, nullptr, nullptr};
    if (withBlock) {
      // Kept with a zeroed tail so that the description's first bytes can
      // be looked at whatever its length.
      e.data = static_cast<uint8_t*>(gen_alloc_hook(static_cast<int64_t>(length + 16), 1));
      if (!sec.read(dataAt, length, e.data)) {
        gen_free_hook(e.data);
        return false;
      }
      e.block = static_cast<DTraceInstBlock*>(gen_alloc_hook(1, sizeof(DTraceInstBlock)));
      uint64_t s = buildDTraceInstBlock(e.block, e.data, static_cast<uint32_t>(length), address);
      if (s != 0) {
        // Cuts the range at the first implicit start above this block's own. A long-form entry at
        // 0x1000 ends at 0x1004; with s = 0x1000 and another start at 0x1002, the end becomes
        // 0x1002. That other start may belong to a later entry, which is why pass 0 must have seen
        // the whole table first.
        auto next = info->implicitBlockStarts.upper_bound(s);
        if (next != info->implicitBlockStarts.end() && *next != 0 && *next < e.end)
          e.end = *next;
      }
    }
    // buildFeeProcs tests this flag, so the patch table has to be built before the procedure list.
    if (kind == PATCH_KIND_FEE_ENTRY) info->hasEntryPatches = true;
    append_patch(info, e);
  }
  return true;
}

}  // namespace

namespace {

bool read_patch_table(DemuxELFInfo* elfInfo) {
  int32_t error = 0;
  elf_reader* reader = elf_reader::open(elfInfo->path, &error);
  if (reader == nullptr) return false;
  int32_t index = -1;
  Elf64_Shdr* header = reader->find_section(".qxpepatch", &index);
  // An executable without the section, or with an empty one, is not a failure: its patch table
  // simply stays empty.
  if (header == nullptr || header->sh_size == 0) {
    delete reader;
    return true;
  }
  // The demux's own address size wins when it is set to 4 or 8; otherwise the ELF class decides.
  int32_t a = demux_address_bytes == 4 || demux_address_bytes == 8
                  ? demux_address_bytes
                  : (reader->elf_class == 64 ? 8 : 4);
  PatchSection sec{reader, index, header->sh_size, reader->big_endian};
  bool ok = true;
  // Without patchBlocks the first pass is left out, and this table then adds no implicit starts
  // for pass 1 to cut ranges with.
  if (dt_arch_ops != nullptr && dt_arch_ops->patchBlocks != 0) ok = walk_patches(elfInfo, sec, a, 0);
  if (ok) ok = walk_patches(elfInfo, sec, a, 1);
  delete reader;
  return ok;
}

}  // namespace

bool buildPatchTable(DemuxELFInfo* elfInfo) {
  gen_free_hook(elfInfo->patches);
  elfInfo->patchCount = 0;
  elfInfo->patchCapacity = 1;
  elfInfo->patches = static_cast<PatchEntry*>(gen_alloc_hook(1, sizeof(PatchEntry)));
  // A file the ELF reader cannot read fails the image instead of ending the
  // process.
  int slot = 0;
  int* previous = genelf_get_error_slot();
  genelf_set_error_slot(&slot);
  bool ok = read_patch_table(elfInfo);
  // Restored before any return, because slot lives on this stack frame and must not stay
  // registered after it.
  genelf_set_error_slot(previous);
  // An error recorded in the slot fails the table even when the walk itself reported success. The
  // entries read so far stay in the array unsorted.
  if (!ok || slot != 0) return false;
  // findProcEntryExit searches this array by halves. The sort is not stable, so entries with equal
  // starts may end up in either order.
  std::sort(elfInfo->patches, elfInfo->patches + elfInfo->patchCount,
            [](const PatchEntry& x, const PatchEntry& y) { return x.start < y.start; });
  return true;
}

bool buildBreakdots(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable) {
  if (elfInfo->breakdotsBuilt) return true;
  // Set before the work, so later calls keep the first list whatever symbol table they pass.
  elfInfo->breakdotsBuilt = true;
  elfInfo->breakdotCount = 0;
  elfInfo->breakdotCapacity = 512;
  elfInfo->breakdots = static_cast<uint64_t*>(gen_alloc_hook(512, sizeof(uint64_t)));
  const bool wrapped = dt_arch_ops != nullptr && dt_arch_ops->wrappedBlockWords != 0;
  STDbgSearch search;
  if (ST_StartProcSearch(&search, symbolTable, nullptr, 15, 1) == 0) {
    while (STProc* proc = ST_NextProc(&search)) {
      uint64_t base = gadr_to_u64(&proc->begin);
      STLineStab* end = ST_EndLineStabFromProc(proc);
      for (STLineStab* ls = ST_FirstLineStabFromProc(proc); ls != nullptr && ls < end; ++ls) {
        // Line entries with bit 2 or bit 28 set give no breakdot.
        if ((ls->flags & ((1u << 2) | (1u << 28))) != 0) continue;
        uint64_t address = base + ls->dadr;
        // Unless the architecture wraps its blocks, breakdots are stored with the low bit set: a
        // line at 0x400 becomes 0x401. Range bounds passed to breakdotsInRange are compared with
        // these odd values.
        if (!wrapped) address |= 1;
        if (elfInfo->breakdotCount == elfInfo->breakdotCapacity) {
          elfInfo->breakdotCapacity *= 2;
          elfInfo->breakdots = static_cast<uint64_t*>(
              gen_realloc_array(elfInfo->breakdots, elfInfo->breakdotCapacity, sizeof(uint64_t)));
        }
        elfInfo->breakdots[elfInfo->breakdotCount++] = address;
      }
    }
    ST_EndProcSearch(&search);
  }
  // breakdotsInRange needs ascending order across procedures. Duplicates are kept.
  std::sort(elfInfo->breakdots, elfInfo->breakdots + elfInfo->breakdotCount);
  return true;
}

// Matches each sized link label against the patch table and keeps those with an entry or exit
// point, or all of them when synthesis is on. Needs the sorted patch table and pathStringIndex to
// be set already. When procedures are not wanted it returns true and leaves the list as it was.
bool buildFeeProcs(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable) {
  const bool synthesis =
      xswitch_values[XSW_SynthesizeFEEFromDTrace] != 0 && elfInfo->rewindorSupport;
  if (xswitch_values[XSW_VantrelCreatesHvsFile] == 0 || !(elfInfo->hasEntryPatches || synthesis))
    return true;
  STList* list = ST_SizedLinkLabelListFromSymbolTable(symbolTable, 1);
  if (list == nullptr) return true;
  gen_free_hook(elfInfo->feeProcs);
  // One slot per label is the upper bound, so the loop can append without growing the array.
  elfInfo->feeProcs = static_cast<FeeProc*>(
      gen_alloc_hook(list->count > 0 ? list->count : 1, sizeof(FeeProc)));
  elfInfo->feeProcCount = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    auto* label = static_cast<STLinkLabel*>(list->items[i]);
    FeeProc p{};
    p.start = gadr_to_u64(&label->address);
    p.end = p.start + static_cast<uint64_t>(label->size);
    bool found = findProcEntryExit(elfInfo, p.start, p.end, &p);
    if (!found && !synthesis) continue;
    HVSParser_DeclareProcedure(elfInfo->pathStringIndex, ST_UseNameFromLinkLabel(label), p.start,
                               p.end);
    // Synthesis replaces both points with the procedure's start unless a patch of the procedure
    // had its flag bit set; in that case the points found are kept.
    if (synthesis && !p.flag) {
      p.entryPoint = p.exitPoint = p.start;
      p.flag = true;
    }
    elfInfo->feeProcs[elfInfo->feeProcCount++] = p;
  }
  STList_FreeSearchResult(list);
  // Must come before the two lookups below: findFeeProc needs the order, and the pointers it
  // returns go into this array, so moving elements afterwards would make them refer to other
  // procedures.
  std::sort(elfInfo->feeProcs, elfInfo->feeProcs + elfInfo->feeProcCount,
            [](const FeeProc& x, const FeeProc& y) { return x.start < y.start; });
  if (STLinkLabel* l = ST_LinkLabelFromLinkName(symbolTable, nullptr, "setjmp"))
    elfInfo->setjmpProc = findFeeProc(elfInfo, gadr_to_u64(&l->address));
  if (STLinkLabel* l = ST_LinkLabelFromLinkName(symbolTable, nullptr, "longjmp"))
    elfInfo->longjmpProc = findFeeProc(elfInfo, gadr_to_u64(&l->address));
  return true;
}

// The second name is tried only when the first is absent; with neither, debugBreakAddress keeps
// its earlier value.
void findDebugBreak(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable) {
  STLinkLabel* l = ST_LinkLabelFromLinkName(symbolTable, nullptr, "zentaBreak");
  if (l == nullptr) l = ST_LinkLabelFromLinkName(symbolTable, nullptr, "_zentaend");
  if (l != nullptr) elfInfo->debugBreakAddress = gadr_to_u64(&l->address);
}

bool readExecChecksum(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable, uint32_t* outChecksum,
                      uint64_t* outAddress) {
  // The symbols are looked up once per executable, so the warning is also given at most once.
  // Later calls answer from the stored fields, whatever symbol table they pass.
  if (!elfInfo->checksumRead) {
    elfInfo->checksumRead = true;
    STLinkLabel* value = ST_LinkLabelFromLinkName(symbolTable, nullptr, "..qxr.exec.checksum");
    STLinkLabel* copy = ST_LinkLabelFromLinkName(symbolTable, nullptr, "__qxr_exec_checksum");
    if (value != nullptr && copy == nullptr) {
      gen_warning("Found ..qxr.exec.checksum but not __qxr_exec_checksum in %s", elfInfo->path);
    } else if (value != nullptr) {
      elfInfo->hasChecksum = true;
      // The checksum is the first symbol's address itself, cut to 32 bits, not something stored at
      // that address. The second symbol's address is where the running target holds its copy,
      // which verifyExecChecksum reads.
      elfInfo->checksum = static_cast<uint32_t>(gadr_to_u64(&value->address));
      elfInfo->checksumAddress = gadr_to_u64(&copy->address);
    }
  }
  if (outChecksum != nullptr) *outChecksum = elfInfo->checksum;
  if (outAddress != nullptr) *outAddress = elfInfo->checksumAddress;
  return elfInfo->hasChecksum;
}

namespace {

// The name the checksum messages give an address space: its own, else the
// executable's base name.
const char* checksumSubjectName(const ExecChecksumSubject& as) {
  // Either slash counts as a separator, so "/bin/app" gives "app". The result points into the
  // subject's name or the path and is not owned by the caller.
  if (as.name != nullptr) return as.name;
  const char* name = as.elfInfo->path;
  for (const char* p = as.elfInfo->path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace

void reportExecChecksumLiveFailure(const ExecChecksumSubject& as,
                                   const ExecChecksumLiveFailure& failure) {
  const char* name = checksumSubjectName(as);
  const char* path = as.elfInfo->path;
  // read separates the two cases: a value was obtained and differs, or the target's copy could not
  // be read at all.
  if (failure.read) {
    if (as.isKernel)
      gen_message(
          "Kernel ELF checksum mismatch.\nTarget checksum = 0x%x\nELF file checksum = "
          "0x%x\nELF path = %s",
          failure.target, failure.expected, path);
    else
      gen_message(
          "warning: Checksum mismatch for live AddressSpace \"%s\" with ID 0x%I64x\nTarget "
          "checksum = 0x%x\nELF file checksum = 0x%x\nELF path = %s\nEverything logged by "
          "tasks in this AddressSpace will be ignored.",
          name, as.aid, failure.target, failure.expected, path);
    return;
  }
  if (as.isKernel)
    gen_warning("Failed to read __qxr_exec_checksum from the kernel.\n");
  else
    gen_warning(
        "Failed to read __qxr_exec_checksum from live AddressSpace \"%s\" with ID "
        "0x%I64x\nEverything logged by tasks in this AddressSpace will be ignored.",
        name, as.aid);
}

// Judges by the log record's checksum when that is decisive, and otherwise by reading the live
// target's memory. An executable without a checksum is accepted, as there is nothing to compare.
bool verifyExecChecksum(const ExecChecksumSubject& as, STSymbolTable* symbolTable,
                        ExecChecksumLiveFailure* liveFailure, bool reportLive) {
  DemuxELFInfo* info = as.elfInfo;
  uint32_t checksum = 0;
  uint64_t address = 0;
  if (liveFailure != nullptr) *liveFailure = {};
  if (!readExecChecksum(info, symbolTable, &checksum, &address)) return true;
  const char* fake =
      demux_target_state != nullptr ? demux_target_state->fake_checksum_mismatch_AS_name : nullptr;
  // Makes the named address space, compared without regard to case, look mismatched by treating
  // the executable's checksum as 0.
  if (fake != nullptr && as.name != nullptr && strcasecmp(fake, as.name) == 0) checksum = 0;
  // A recorded 0 decides only when the executable's checksum is 0 too; otherwise it counts as
  // unknown and the live check follows. With record 0 and checksum 0x5a, a live address space is
  // read from the target, while one that is not live is accepted.
  if (as.recordChecksumKnown && (as.recordChecksum != 0 || as.recordChecksum == checksum)) {
    if (as.recordChecksum == checksum) return true;
    gen_message(
        "warning: Checksum mismatch for %s AddressSpace \"%s\" with ID 0x%I64x\nTarget "
        "checksum = 0x%x\nELF file checksum = 0x%x\nELF path = %s\nEverything logged by "
        "tasks in this AddressSpace will be ignored.",
        as.live ? "live" : "destroyed", checksumSubjectName(as), as.aid, as.recordChecksum,
        checksum, info->path);
    return false;
  }
  if (!as.live) return true;
  bool ok = false;
  uint64_t target = 0;
  // Without a current I/O object ok stays false, which ends as a failed read and a false result.
  if (vantrel_current_io != nullptr)
    target = vantrel_current_io->readTargetValue(as.aid, as.uniquifier, address, 4, &ok);
  // Set before the comparison, so the caller can tell an accepted live copy from a check that
  // never got this far.
  if (liveFailure != nullptr) liveFailure->checked = true;
  if (ok && static_cast<uint32_t>(target) == checksum) return true;
  ExecChecksumLiveFailure failure;
  failure.checked = true;
  failure.read = ok;
  failure.target = static_cast<uint32_t>(target);
  failure.expected = checksum;
  if (reportLive) reportExecChecksumLiveFailure(as, failure);
  // Filled in even when reportLive is false, so the caller can still pass it to
  // reportExecChecksumLiveFailure later.
  if (liveFailure != nullptr) *liveFailure = failure;
  return false;
}
