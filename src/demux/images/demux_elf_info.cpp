// Executable image information: the path-keyed cache of DemuxELFInfo
// objects, their construction, and the set-up that reads the image's
// logging routines and register tables.
#include "demux/images/demux_elf_info.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "base/tables/gadr.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "history/hvs_write.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "symtab/common/st_util.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Holds one information object per image path and fills it from the image's symbol table.
// getDemuxELFInfo creates or returns the object, and init then does the costly work once: text
// ranges, patch table, logging routines, register tables and optional extras. The symbol-name
// parsers and instruction counters above init serve that step. findBasicBlock adds block entries
// on demand later, with breakdots taken from the image's table. forgetDemuxELFInfos deletes the
// objects and restarts the ids, so pointers obtained earlier must not be used after it.
uint32_t g_next_image_id = 0;

// The map is never freed, and its objects stay in it until a set-up's
// reset: an exit from anywhere (a fatal error included) leaves them all
// reachable.
std::map<std::string, DemuxELFInfo*>& elf_infos() {
  static auto* map = new std::map<std::string, DemuxELFInfo*>;
  return *map;
}

char* copy_path(const char* s) {
  // Null is stored as an empty string, so the copy always has at least its terminator.
  if (s == nullptr) s = "";
  size_t n = std::strlen(s) + 1;
  char* out = static_cast<char*>(gen_alloc_hook(static_cast<int64_t>(n), 1));
  std::memcpy(out, s, n);
  return out;
}

// Gives the part after the last slash or backslash, as a pointer into the argument. No separator
// returns the whole path.
const char* base_name(const char* path) {
  if (path == nullptr) return "";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

DemuxELFInfo::DemuxELFInfo(const char* file, bool rewindor)
    : imageId(g_next_image_id++),
      textRanges(nullptr),
      useCount(0),
      initDone(false),
      initResult(false),
      path(copy_path(file)),
      pathStringIndex(0),
      hasEntryPatches(false),
      rewindorSupport(rewindor),
      regSaveRanges(nullptr),
      regSaveNames(nullptr),
      regSaveCount(0),
      regClobbers(nullptr),
      regClobberCount(0),
      checksumRead(false),
      hasChecksum(false),
      checksum(0),
      checksumAddress(0),
      mallocInfo(nullptr),
      patches(nullptr),
      patchCount(0),
      patchCapacity(0),
      feeProcs(nullptr),
      feeProcCount(0),
      setjmpProc(nullptr),
      longjmpProc(nullptr),
      feeEntryRoutine(),
      feeExitRoutine(),
      allocRoutines(),
      feeEsStart(0),
      feeEsEnd(0),
      descriptorCache(),
      breakdotsBuilt(false),
      breakdots(nullptr),
      breakdotCount(0),
      breakdotCapacity(0),
      basicBlockCache(),
      debugBreakAddress(0) {
  // Uses the member copy of the path, which the initializers have already made. With the switch
  // off, pathStringIndex stays 0.
  if (xswitch_values[XSW_VantrelCreatesHvsFile] != 0)
    HVSWrite_GetStringTableIndex(path, 1, &pathStringIndex);
}

DemuxELFInfo::~DemuxELFInfo() {
  for (int32_t i = 0; i < regSaveCount; ++i) gen_free_hook(regSaveNames[i]);
  gen_free_hook(regSaveNames);
  gen_free_hook(regSaveRanges);
  for (uint64_t i = 0; i < regClobberCount; ++i) gen_free_hook(regClobbers[i].registers);
  gen_free_hook(regClobbers);
  gen_free_hook(mallocInfo);
  // Each patch owns two allocations, its raw data and its block, and both must go before the array
  // that holds their pointers.
  for (uint32_t i = 0; i < patchCount; ++i) {
    gen_free_hook(patches[i].data);
    gen_free_hook(patches[i].block);
  }
  gen_free_hook(patches);
  gen_free_hook(feeProcs);
  gen_free_hook(breakdots);
  for (BasicBlockInfo* head : basicBlockCache) {
    while (head != nullptr) {
      // The link is read before the node holding it is freed.
      BasicBlockInfo* next = head->next;
      gen_free_hook(head);
      head = next;
    }
  }
  while (textRanges != nullptr) {
    DemuxTextRange* next = textRanges->next;
    gen_free_hook(textRanges->path);
    gen_free_hook(textRanges);
    textRanges = next;
  }
  gen_free_hook(path);
}

DemuxELFInfo* getDemuxELFInfo(const char* path, bool rewindorSupport) {
  std::string key = path != nullptr ? path : "";
  auto it = elf_infos().find(key);
  // An existing object is returned as it is, so a different rewindorSupport in a later call has no
  // effect.
  if (it != elf_infos().end()) return it->second;
  auto* info = new DemuxELFInfo(key.c_str(), rewindorSupport);
  elf_infos().emplace(key, info);
  return info;
}

void forgetDemuxELFInfos() {
  // Deletes before clearing, since the map holds plain pointers and would not free the objects
  // itself.
  for (const auto& [key, info] : elf_infos()) delete info;
  elf_infos().clear();
  forgetTextPages();
  // Image ids key the text pages: numbered afresh once none is left.
  g_next_image_id = 0;
}

DemuxELFInfo* findDemuxELFInfo(const char* baseName) {
  if (baseName == nullptr) baseName = "";
  DemuxELFInfo* found = nullptr;
  for (const auto& [key, info] : elf_infos()) {
    if (std::strcmp(base_name(info->path), baseName) != 0) continue;
    // A second image with the same file name makes the answer ambiguous, so null is returned
    // rather than whichever came first.
    if (found != nullptr) return nullptr;
    found = info;
  }
  return found;
}

// --- set-up ---

GSWITCH_DECLARE(gsw_fee_es_fix, "Vantrel_FEE_es_fix", 1);

namespace {

constexpr const char kRegSavePrefix[] = "__qxr_tksa_reg_save_start_";
constexpr const char kRegSaveEndPrefix[] = "__qxr_tksa_reg_save_end_";
constexpr const char kRegClobberPrefix[] = "__qxr_regclobber_";
// Limits the numbers read from one symbol name; the local array has one place more for the closing
// -1.
constexpr int32_t kMaxClobberedRegs = 32;

// Symbol names belonging to one logging routine. A null name means the routine has no such label,
// and by_link_name passes that on as null.
struct RoutineRow {
  const char* name;
  const char* tscRead;
  const char* windowEnd;
  const char* loopStart;
  const char* loopEnd;
};

// The order is fixed by the index arithmetic in init: row 0 is the entry routine, row 1 the exit
// routine, and rows 2 to 9 fold onto four allocation slots, so each internal variant shares the
// slot of its plain counterpart.
const RoutineRow kRoutines[10] = {
    {"__qxr_log_fee_p", "__qxr_log_fee_p_tsc_read", "__qxr_log_fee_p_window_end", nullptr,
     nullptr},
    {"__qxr_log_fee_e", "__qxr_log_fee_e_tsc_read", "__qxr_log_fee_e_window_end", nullptr,
     nullptr},
    {"KAVRO_alloc_void", "KAVRO_alloc_void_tsc_read", nullptr, nullptr, nullptr},
    {"KAVRO_alloc_word", "KAVRO_alloc_word_tsc_read", nullptr, nullptr, nullptr},
    {"KAVRO_alloc_long", "KAVRO_alloc_long_tsc_read", nullptr, nullptr, nullptr},
    {"KAVRO_alloc_copy", "KAVRO_alloc_copy_tsc_read", nullptr, "KAVRO_alloc_copy_loop_start",
     "KAVRO_alloc_copy_loop_end"},
    {"KAVRO_alloc_internal_void", "KAVRO_alloc_internal_void_tsc_read", nullptr, nullptr,
     nullptr},
    {"KAVRO_alloc_internal_word", "KAVRO_alloc_internal_word_tsc_read", nullptr, nullptr,
     nullptr},
    {"KAVRO_alloc_internal_long", "KAVRO_alloc_internal_long_tsc_read", nullptr, nullptr,
     nullptr},
    {"KAVRO_alloc_internal_copy", "KAVRO_alloc_internal_copy_tsc_read", nullptr,
     "KAVRO_alloc_internal_copy_loop_start", "KAVRO_alloc_internal_copy_loop_end"},
};

uint64_t label_address(const STLinkLabel* label) { return gadr_to_u64(&label->address); }

STLinkLabel* by_link_name(STSymbolTable* table, const char* name) {
  return name != nullptr ? ST_LinkLabelFromLinkName(table, nullptr, name) : nullptr;
}

// Instructions from `from` up to `to`, one NextPC at a time; a walk that
// would not move on stops.
int32_t count_instructions(uint64_t from, uint64_t to, uint64_t mark, int32_t* beforeMark) {
  int32_t count = 0;
  for (uint64_t pc = from; pc < to;) {
    // Reaching the mark stores the count so far and starts again. For instructions at 0, 4, 8 and
    // 12 with the mark at 8, beforeMark gets 2 and 2 is returned, the instruction at the mark
    // being counted after it. If the walk never lands on the mark, beforeMark is left alone and
    // the whole count is returned.
    if (beforeMark != nullptr && pc == mark) {
      *beforeMark = count;
      count = 0;
    }
    ++count;
    uint64_t next = dt_arch_ops->NextPC(pc);
    if (next <= pc) break;
    pc = next;
  }
  return count;
}

// Restores the look-ahead messages flag on every way out of init.
struct LookaheadMessages {
  LookaheadMessages() : saved(demux_lookahead_messages) { demux_lookahead_messages = true; }
  ~LookaheadMessages() { demux_lookahead_messages = saved; }
  bool saved;
};

}  // namespace

// Counts the routine's instructions on each side of the timestamp read, keeping those of a copy
// loop apart. Without a NextPC back end nothing is written.
void countLogRoutine(LogRoutine* r, uint64_t tscRead, uint64_t loopStart, uint64_t loopEnd) {
  if (dt_arch_ops == nullptr || dt_arch_ops->NextPC == nullptr) return;
  // Cleared first because the count is stored only when the walk lands exactly on tscRead.
  r->instsBeforeTscRead = 0;
  r->instsAfterTscRead = count_instructions(r->start, r->end, tscRead, &r->instsBeforeTscRead);
  r->counted = true;
  // Equal bounds mean no loop; init passes 0 for both when a loop label is missing.
  if (loopStart == loopEnd) return;
  r->loopInsts = count_instructions(loopStart, loopEnd, 0, nullptr);
  r->loopBeforeTscRead = loopStart < tscRead;
  // Takes the loop body out of the side it lies on. With 10 instructions before the read, 4 of
  // them in the loop, instsBeforeTscRead becomes 6 and loopInsts is 4.
  if (r->loopBeforeTscRead) r->instsBeforeTscRead -= r->loopInsts;
  else r->instsAfterTscRead -= r->loopInsts;
}

// Accepts the prefix, one to three numbers each followed by an underscore, and a non-empty rest
// that does not start with a digit. "__qxr_tksa_reg_save_start_4_12_foo" gives 4, 12, -1 and the
// end name "__qxr_tksa_reg_save_end_foo". The numbers array needs room for four values; either
// output pointer may be null.
bool parseRegSaveStartSymbol(const char* name, int32_t* numbers, char** endName) {
  const size_t prefix = sizeof kRegSavePrefix - 1;
  if (name == nullptr || std::strncmp(name, kRegSavePrefix, prefix) != 0) return false;
  const char* p = name + prefix;
  int32_t n = 0;
  for (;;) {
    if (*p < '0' || *p > '9') {
      if (n == 0 || *p == '\0') return false;
      if (numbers != nullptr) numbers[n] = -1;
      // The caller owns the new string and releases it with gen_free_hook. A failed parse never
      // gets here, so endName is then left untouched.
      if (endName != nullptr) {
        size_t rest = std::strlen(p);
        size_t endPrefix = sizeof kRegSaveEndPrefix - 1;
        *endName = static_cast<char*>(gen_alloc_hook(static_cast<int64_t>(endPrefix + rest + 1), 1));
        std::memcpy(*endName, kRegSaveEndPrefix, endPrefix);
        std::memcpy(*endName + endPrefix, p, rest + 1);
      }
      return true;
    }
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      // Testing after each digit keeps the 64-bit value from overflowing; 2147483647 passes and
      // 2147483648 is refused.
      if (value > INT32_MAX) return false;
    }
    if (*p != '_' || n == 3) return false;
    ++p;
    if (numbers != nullptr) numbers[n] = static_cast<int32_t>(value);
    ++n;
  }
}

// Reads numbers separated by single characters until something other than a digit stands where a
// number should start: "3_5_foo" gives 3, 5, -1. A name without leading digits gives just -1, and
// more than 32 numbers give null. The caller owns the returned array.
int32_t* parseRegClobberNumbers(const char* name) {
  int32_t numbers[kMaxClobberedRegs + 1];
  int32_t n = 0;
  for (const char* p = name; *p >= '0' && *p <= '9';) {
    if (n == kMaxClobberedRegs) return nullptr;
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      // Stops adding once the value is too large but still consumes the digits; otherwise the
      // remainder would be read as a further number. The stored value is then held at INT32_MAX.
      if (value <= INT32_MAX) value = value * 10 + (*p - '0');
      ++p;
    }
    numbers[n++] = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    // Stops at the terminator, so the step over the separator cannot run past the string.
    if (*p == '\0') break;
    ++p;
  }
  numbers[n] = -1;
  auto* out = static_cast<int32_t*>(gen_alloc_hook(n + 1, sizeof(int32_t)));
  std::memcpy(out, numbers, sizeof(int32_t) * static_cast<size_t>(n + 1));
  return out;
}

bool DemuxELFInfo::init(STSymbolTable* table) {
  if (initDone) return initResult;
  // Set before any work, with the result false, so a failed set-up is not tried again and later
  // calls return the same failure.
  initDone = true;
  initResult = false;
  LookaheadMessages lookahead;

  if (!buildTextRanges(this, table, 0, false)) {
    gen_warning(
        "Failed to build section list for \"%s\".\nEverything logged by tasks in AddressSpaces "
        "which use that file will be ignored.",
        path);
    return false;
  }
  if (!buildPatchTable(this)) {
    gen_warning(
        "Failed to build log point list for \"%s\".\nEverything logged by tasks in "
        "AddressSpaces which use that file will be ignored.",
        path);
    return false;
  }

  for (int32_t i = 0; i < 10; ++i) {
    const RoutineRow& row = kRoutines[i];
    STLinkLabel* label = ST_LinkLabelFromUseName(table, nullptr, row.name, 2);
    // A missing routine leaves its slot as it was, so an allocation slot filled from a plain row
    // survives when the internal row has no symbol. When both exist, the later row replaces the
    // earlier one.
    if (label == nullptr) continue;
    LogRoutine* r = i == 0 ? &feeEntryRoutine : i == 1 ? &feeExitRoutine : &allocRoutines[(i - 2) % 4];
    *r = LogRoutine{};
    r->start = label_address(label);
    r->end = r->start + static_cast<uint64_t>(label->size);
    // The window covers the whole routine unless a window label narrows it.
    r->windowEnd = r->end;
    if (STLinkLabel* w = by_link_name(table, row.windowEnd)) r->windowEnd = label_address(w);
    STLinkLabel* tsc = by_link_name(table, row.tscRead);
    // The address range is already stored at this point, so the routine is still recognised by
    // address; just the instruction counts are skipped.
    if (tsc == nullptr || !demux_tools_21650) continue;
    STLinkLabel* loopStart = by_link_name(table, row.loopStart);
    STLinkLabel* loopEnd = by_link_name(table, row.loopEnd);
    bool loop = loopStart != nullptr && loopEnd != nullptr;
    countLogRoutine(r, label_address(tsc), loop ? label_address(loopStart) : 0,
                    loop ? label_address(loopEnd) : 0);
  }

  // With the switch off or the symbol missing, both bounds stay 0, an empty range that
  // classifyCallStackPC never matches.
  if (GSwitch_IsOn(&gsw_fee_es_fix)) {
    if (STLinkLabel* es = ST_LinkLabelFromUseName(table, nullptr, "__qxr_log_fee_es", 2)) {
      feeEsStart = label_address(es);
      feeEsEnd = feeEsStart + static_cast<uint64_t>(es->size);
    }
  }

  if (STList* list = ST_LinkLabelListFromUseName(table, nullptr, kRegSavePrefix, 1, 15)) {
    for (int32_t i = 0; i < list->count; ++i) {
      auto* label = static_cast<STLinkLabel*>(list->items[i]);
      const char* name = ST_UseNameFromLinkLabel(label);
      char* endName = nullptr;
      if (!parseRegSaveStartSymbol(name, nullptr, &endName))
        demuxFatalError("DemuxELFInfo::init(): could not find restore name for %s", name);
      STLinkLabel* end = by_link_name(table, endName);
      // Freed before the check because the message uses the start symbol's name, not this one.
      gen_free_hook(endName);
      if (end == nullptr)
        demuxFatalError("DemuxELFInfo::init(): could not find restore name label for %s", name);
      // The two arrays grow together and the count rises once both entries are written, so one
      // index serves for a range and its name, and the destructor frees exactly the names stored.
      regSaveRanges = static_cast<DemuxRegSaveRange*>(
          gen_realloc_array(regSaveRanges, static_cast<uint64_t>(regSaveCount) + 1,
                            sizeof(DemuxRegSaveRange)));
      regSaveNames = static_cast<char**>(gen_realloc_array(
          regSaveNames, static_cast<uint64_t>(regSaveCount) + 1, sizeof(char*)));
      regSaveRanges[regSaveCount] = {label_address(label), label_address(end)};
      regSaveNames[regSaveCount] = copy_path(name);
      ++regSaveCount;
    }
    STList_FreeSearchResult(list);
  }

  if (STList* list = ST_LinkLabelListFromUseName(table, nullptr, kRegClobberPrefix, 1, 15)) {
    for (int32_t i = 0; i < list->count; ++i) {
      auto* label = static_cast<STLinkLabel*>(list->items[i]);
      const char* name = ST_UseNameFromLinkLabel(label);
      // The length test keeps the pointer past the prefix inside the string; a null or shorter
      // name takes the fatal path below.
      int32_t* registers = name != nullptr && std::strlen(name) >= sizeof kRegClobberPrefix - 1
                               ? parseRegClobberNumbers(name + sizeof kRegClobberPrefix - 1)
                               : nullptr;
      if (registers == nullptr)
        demuxFatalError("DemuxELFInfo::init(): too many regs for for %s", name);
      regClobbers = static_cast<DemuxRegClobber*>(
          gen_realloc_array(regClobbers, regClobberCount + 1, sizeof(DemuxRegClobber)));
      // The table takes over the register list, which the destructor frees entry by entry.
      regClobbers[regClobberCount++] = {label_address(label), registers};
    }
    STList_FreeSearchResult(list);
  }

  // mallocInfo stays null when support is off or the symbol is absent, so users of it must check.
  if (rewindorSupport) {
    if (STLinkLabel* m = by_link_name(table, "__mallocInfo")) {
      mallocInfo = static_cast<DemuxRegSaveRange*>(gen_alloc_hook(1, sizeof(DemuxRegSaveRange)));
      mallocInfo->start = label_address(m);
      mallocInfo->end = mallocInfo->start + static_cast<uint64_t>(m->size);
    }
  }

  if (xswitch_values[XSW_VantrelBranchCoverage] != 0) profilerAddELF(this, table);

  initResult = true;
  return true;
}

// Returns the cached block for an address, creating it on first request at the head of its
// bucket's chain. Nodes are not moved or freed until the image object is deleted, so the pointer
// stays valid until then.
BasicBlockInfo* DemuxELFInfo::findBasicBlock(uint64_t address) {
  BasicBlockInfo*& head =
      basicBlockCache[static_cast<uint32_t>(address ^ (address >> 32)) % DEMUX_BASIC_BLOCK_BUCKETS];
  for (BasicBlockInfo* b = head; b != nullptr; b = b->next)
    if (b->address == address) return b;
  auto* b = static_cast<BasicBlockInfo*>(gen_alloc_hook(1, sizeof(BasicBlockInfo)));
  b->address = address;
  // Without a usable back end the block stays empty, and the breakdot search over [address,
  // address) then gives null and 0.
  b->blockEnd = address;
  // The address goes to EndOfBasicBlock and its result through NextPC, to give the exclusive end
  // that the breakdot search expects.
  if (dt_arch_ops != nullptr && dt_arch_ops->NextPC != nullptr &&
      dt_arch_ops->EndOfBasicBlock != nullptr)
    b->blockEnd = dt_arch_ops->NextPC(dt_arch_ops->EndOfBasicBlock(address, 0));
  // Borrowed from the image's breakdot array, not copied, so that array must be complete and must
  // not move while blocks are cached.
  b->breakdots = breakdotsInRange(this, address, b->blockEnd, &b->breakdotCount);
  b->next = head;
  head = b;
  return b;
}
