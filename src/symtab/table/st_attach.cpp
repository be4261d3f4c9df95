// Loading .dnm files, attaching them to symbol-table slots and detaching
// them, the lookups of loaded files, address modes and architecture sizes.
#include <cstring>

#include "base/files/gendir.h"
#include "base/files/genfile64.h"
#include "base/files/genpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/table/st_symtab.h"

namespace {

// Turns a null dnmPath into an empty string, so the %s messages and the archive display name have
// text to print.
const char* path_of(const STDnm* dnm) { return dnm->dnmPath != nullptr ? dnm->dnmPath : ""; }

char* copy_or_null(const char* s) { return s != nullptr ? gen_strdup(s) : nullptr; }

// Modification time of a path as the library stores it, 0 when unknown.
int32_t time_of(const char* path) {
  if (path == nullptr) return 0;
  gen_stat_record record{};
  if (gen_stat64(path, &record) != 0) return 0;
  return ST_TimeFromTimeT(record.mtime);
}

// A missing path matches nothing, not even another missing path, so two .dnm files without an
// executable path never count as the same in ST_IsSameDnm.
bool same_file(const char* a, const char* b) {
  return a != nullptr && b != nullptr && gen_same_file_quick(a, b);
}

// Call this after the slot and symbolTable have their new values. The search order is computed
// again here, and an order that still named an emptied slot would end ST_NextDnm's walk at that
// entry.
void attached_set_changed(STSymbolTable* table) {
  ST_InvalidateQueryCaches(table);
  ST_DropDeprecationCache(table);
  ST_ComputeDnmSearchOrder(table);
}

// Takes a kept .dnm off its keeper's detached list: its reference goes with
// it to whoever holds it next, so no two lists release it.
void take_off_detached_list(STDnm* dnm) {
  STSymbolTable* keeper = dnm->keeper;
  if (keeper == nullptr) return;
  // Clears the entry but leaves a hole and keeps the count. The lookups skip null entries, and a
  // hole at the end of the list is used again by the next detach that keeps its .dnm.
  for (int32_t i = 0; i < keeper->detachedCount; ++i)
    if (keeper->detached[i] == dnm) keeper->detached[i] = nullptr;
  dnm->keeper = nullptr;
}

// Empty slots are passed over, and the lowest slot wins when several match.
template <typename Match>
STDnm* first_of(STDnm** dnms, int32_t count, Match match) {
  for (int32_t i = 0; i < count; ++i)
    if (dnms[i] != nullptr && match(dnms[i])) return dnms[i];
  return nullptr;
}

// A whole-text decimal integer within [low, high].
bool parse_whole(const char* text, int32_t low, int32_t high, int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // The end pointer must reach the terminator, so "32" passes and "32x" fails. The range is
  // checked on the 64-bit value before the cast, and *value is left untouched on failure.
  int64_t v = gen_strtoll(text, &end, 10);
  if (end == nullptr || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// Takes the wchar_t size in bits and its sign from the attributes into the table. Both must be
// present and valid, or the table stays as it was.
void take_wchar_attributes(STSymbolTable* table, const STDnm* dnm) {
  const char* sizeText = STDnm_AttributeValueFromName(dnm, "scope.wchar_size");
  if (sizeText == nullptr) return;
  int32_t size = 0;
  bool sizeValid = parse_whole(sizeText, 8, 64, &size);
  if (!sizeValid) ST_Warning("Invalid value for attribute \"scope.wchar_size\": %s\n", sizeText);
  const char* signText = STDnm_AttributeValueFromName(dnm, "scope.wchar_signed");
  if (signText == nullptr) return;
  int32_t sign = 0;
  // Parsed even when the size was bad, so that one attach reports both errors.
  bool signValid = parse_whole(signText, 0, 1, &sign);
  if (!signValid) ST_Warning("Invalid value for attribute \"scope.wchar_signed\": %s\n", signText);
  if (!sizeValid || !signValid) return;
  int32_t oldSign = (table->wcharFlags & 0x02) != 0 ? 1 : 0;
  if (size == table->wcharSize && sign == oldSign) return;
  // Zero counts as not set yet; a valid size cannot equal it, the lowest being 8. The first .dnm
  // to give values wins: with 32 bits signed in the table, a later one giving 16 bits unsigned
  // gets a warning and changes nothing.
  if (table->wcharSize != 0) {
    ST_Warning("Got inconsistent information for wchar_t: size %d bits vs %d bits, sign %d vs %d\n",
               table->wcharSize, size, oldSign, sign);
    return;
  }
  table->wcharSize = size;
  if (sign != 0)
    table->wcharFlags |= 0x02;
  else
    table->wcharFlags &= static_cast<uint8_t>(~0x02);
}

// The two shared records are filled on first use and handed out by pointer. The flag beside each
// keeps a second fill from overwriting values that callers already point to.
STArchitectureInfo g_default_architecture;
bool g_default_architecture_filled = false;
STArchitectureInfo g_default64_architecture;
bool g_default64_architecture_filled = false;

// Clears the record first, so fields not set here are zero, and derives last, because the
// derivation reads the sizes set above it.
void fill_architecture(STArchitectureInfo* info, uint8_t addSize) {
  std::memset(info, 0, sizeof(*info));
  info->idA = info->idB = -1;
  info->addSize = addSize;
  info->addrUnitSize = 1;
  info->unitB = 1;
  info->sizeC = info->sizeD = info->sizeE = info->sizeF = 4;
  // addSize fills the first two entries, so basicSizes[1] < addSize is false for 4 and for 8
  // alike, and narrowPointers comes out 0 for both default records.
  const uint8_t basic[10] = {addSize, addSize, 1, 2, 4, 4, 8, 4, 8, 16};
  std::memcpy(info->basicSizes, basic, sizeof(basic));
  std::memcpy(info->secondBasicSizes, basic, sizeof(basic));
  info->byteG = 0;
  info->byteH = 1;
  info->byteI = 1;
  ST_ComputeDerivedArchitectureInfo(info);
}

// Whole-number division that drops the remainder: 4 by 1 gives 4 and 2 by 4 gives 0.
uint8_t ratio(uint8_t a, uint8_t b) { return b == 0 ? 0 : static_cast<uint8_t>(a / b); }

}  // namespace

// --- architecture information ---

int32_t ST_ComputeDerivedArchitectureInfo(STArchitectureInfo* info) {
  if (info == nullptr) return -1;
  const uint8_t sizes[6] = {info->addrUnitSize, info->unitB, info->sizeC,
                            info->sizeD,        info->sizeE, info->sizeF};
  // The bit count is stored in a byte: a size of 4 gives 32, and sizes up to 31 fit.
  for (int32_t i = 0; i < 6; ++i) info->bits[i] = static_cast<uint8_t>(sizes[i] * 8);
  // A zero divisor gives a zero ratio rather than a fault.
  info->ratios[0] = ratio(info->sizeC, info->addrUnitSize);
  info->ratios[1] = ratio(info->sizeD, info->unitB);
  info->ratios[2] = ratio(info->sizeE, info->addrUnitSize);
  info->ratios[3] = ratio(info->sizeE, info->sizeC);
  // Set when entry 1 is smaller than addSize, for instance 4 against 8. ST_HasNarrowPointers reads
  // this flag and not the sizes, so changing either size calls for deriving again.
  info->narrowPointers = info->basicSizes[1] < info->addSize ? 1 : 0;
  // Mismatches are reported, but the derived values stand and the call still returns 0.
  if (info->addSize < info->secondBasicSizes[0] || info->addSize < info->secondBasicSizes[1])
    ST_Warning("[ST_ComputeDerivedArchitectureInfo]: addSize/ptrSize mismatch");
  if (info->addrUnitSize > info->basicSizes[2])
    ST_Warning("[ST_ComputeDerivedArchitectureInfo]: addrUnitSize/charSize mismatch");
  return 0;
}

int32_t ST_ArchitectureInfoInitDefault(STArchitectureInfo* info) {
  if (info == nullptr) return -1;
  // The shared record is filled once: a second call for it returns -1 and leaves it alone. A
  // caller's own record can be filled as often as wanted.
  if (info == &g_default_architecture) {
    if (g_default_architecture_filled) return -1;
    g_default_architecture_filled = true;
  }
  // The address mode is read at this moment, so the shared default keeps the size that fitted the
  // mode at its first use, even if the mode changes later.
  fill_architecture(info, gadr_mode_is_32bit() ? 4 : 8);
  return 0;
}

int32_t ST_ArchitectureInfoInit64(STArchitectureInfo* info) {
  if (info == nullptr) return -1;
  if (info == &g_default64_architecture) {
    if (g_default64_architecture_filled) return -1;
    g_default64_architecture_filled = true;
  }
  fill_architecture(info, 8);
  return 0;
}

const STArchitectureInfo* ST_DefaultArchitectureInfo() {
  if (!g_default_architecture_filled) ST_ArchitectureInfoInitDefault(&g_default_architecture);
  return &g_default_architecture;
}

const STArchitectureInfo* ST_Default64ArchitectureInfo() {
  if (!g_default64_architecture_filled) ST_ArchitectureInfoInit64(&g_default64_architecture);
  return &g_default64_architecture;
}

int32_t ST_SetArchitectureInfo(STSymbolTable* table, STArchitectureInfo* info) {
  if (table == nullptr) return -1;
  if (info != nullptr) {
    // Derives into the caller's record before copying, so the call changes info itself. The table
    // keeps its own copy and does not hold on to the pointer.
    ST_ComputeDerivedArchitectureInfo(info);
    std::memcpy(&table->architecture, info, sizeof(STArchitectureInfo));
  } else {
    std::memcpy(&table->architecture, ST_DefaultArchitectureInfo(), sizeof(STArchitectureInfo));
  }
  return 0;
}

STArchitectureInfo* ST_GetArchitectureInfo(STSymbolTable* table) {
  // Points into the table, so a write through it changes the table. After changing a size there,
  // run ST_ComputeDerivedArchitectureInfo again.
  return table != nullptr ? &table->architecture : nullptr;
}

int32_t ST_HasNarrowPointers(const STArchitectureInfo* info, int32_t storageClass) {
  // The current address mode takes part in the answer, so the same record and storage class can
  // give 1 at one time and 0 at another.
  return info != nullptr && info->narrowPointers != 0 && gadr_get_mode() == 3 && storageClass < 5
             ? 1
             : 0;
}

// --- loaded .dnm files of a table ---

STDnm* ST_DnmFromIDnm(STSymbolTable* table, int32_t i) {
  // -1 stands for no .dnm and gives null without a message. Other indexes outside the table are
  // reported; the unsigned compare catches negatives too, since -2 becomes a very large number. An
  // index in range can still give null, for an emptied slot.
  if (table == nullptr || i == -1) return nullptr;
  if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(table->attachedCount)) {
    ST_Error("bad iDnm (%d)", i);
    return nullptr;
  }
  return table->attached[i];
}

STDnm* ST_DetachedDnmFromIDetachedDnm(STSymbolTable* table, int32_t i) {
  if (table == nullptr || i == -1) return nullptr;
  if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(table->detachedCount)) {
    ST_Error("bad iDetachedDnm (%d)", i);
    return nullptr;
  }
  return table->detached[i];
}

int32_t ST_IsDetachedDnm(STSymbolTable* table, const STDnm* dnm) {
  // An attached .dnm has its symbolTable set, so it is turned away before the list is searched.
  if (table == nullptr || dnm == nullptr || dnm->symbolTable != nullptr) return 0;
  for (int32_t i = 0; i < table->detachedCount; ++i)
    if (table->detached[i] == dnm) return 1;
  return 0;
}

STDnm* ST_DnmFromPath(STSymbolTable* table, const char* path) {
  if (table == nullptr || path == nullptr) return nullptr;
  return first_of(table->attached, table->attachedCount,
                  [&](STDnm* d) { return same_file(d->dnmPath, path); });
}

STDnm* ST_DnmFromExecPath(STSymbolTable* table, const char* path) {
  if (table == nullptr || path == nullptr) return nullptr;
  return first_of(table->attached, table->attachedCount,
                  [&](STDnm* d) { return same_file(d->executablePath, path); });
}

STDnm* ST_DetachedDnmFromExecPath(STSymbolTable* table, const char* path) {
  if (table == nullptr || path == nullptr) return nullptr;
  return first_of(table->detached, table->detachedCount,
                  [&](STDnm* d) { return same_file(d->executablePath, path); });
}

STDnm* ST_DnmFromExecPathCopy(STSymbolTable* table, const char* path) {
  if (table == nullptr || path == nullptr) return nullptr;
  // ST_LoadDnmFile gives this second path the same text as executablePath, in an allocation of its
  // own.
  return first_of(table->attached, table->attachedCount,
                  [&](STDnm* d) { return same_file(d->secondExecutablePath, path); });
}

STDnm* ST_DnmFromArchivePath(STSymbolTable* table, const char* path) {
  if (table == nullptr || path == nullptr) return nullptr;
  return first_of(table->attached, table->attachedCount,
                  [&](STDnm* d) { return same_file(d->archivePath, path); });
}

namespace {
// Compares the exact text, unlike the path lookups, which go through gen_same_file_quick. The
// field comes in as a member pointer, so the three lookups below share one loop.
STDnm* by_text(STSymbolTable* table, const char* text, char* STDnm::*field) {
  if (table == nullptr || text == nullptr) return nullptr;
  return first_of(table->attached, table->attachedCount, [&](STDnm* d) {
    return d->*field != nullptr && std::strcmp(d->*field, text) == 0;
  });
}
}  // namespace

STDnm* ST_DnmFromMagic(STSymbolTable* table, const char* text) {
  return by_text(table, text, &STDnm::magic);
}
STDnm* ST_DnmFromOrigMagic(STSymbolTable* table, const char* text) {
  return by_text(table, text, &STDnm::origMagic);
}
STDnm* ST_DnmFromUpdateMagic(STSymbolTable* table, const char* text) {
  return by_text(table, text, &STDnm::updateMagic);
}

// --- attribute lookups ---

const char* STDnm_AttributeValueFromName(const STDnm* dnm, const char* name) {
  if (dnm == nullptr || name == nullptr || *name == '\0' || dnm->attributes == nullptr)
    return nullptr;
  for (int32_t i = 0; i < dnm->attributeCount; ++i) {
    // Attributes store string indexes, which are turned into text here; a name that gives null is
    // skipped. The first exact match ends the search, so later duplicates are not seen.
    const char* n = STDnm_StringFromISS(dnm, dnm->attributes[i].name);
    if (n != nullptr && std::strcmp(n, name) == 0)
      return STDnm_StringFromISS(dnm, dnm->attributes[i].value);
  }
  return nullptr;
}

int32_t STDnm_AttributeValuesFromName(const STDnm* dnm, const char* prefix, STList* list) {
  // A bad prefix or list is an error and returns 1, while a .dnm without attributes is an empty
  // success and returns 0.
  if (prefix == nullptr || *prefix == '\0' || list == nullptr) return 1;
  if (dnm == nullptr || dnm->attributes == nullptr) return 0;
  size_t length = std::strlen(prefix);
  for (int32_t i = 0; i < dnm->attributeCount; ++i) {
    const char* n = STDnm_StringFromISS(dnm, dnm->attributes[i].name);
    // Matches by prefix, not by whole name: "scope.wchar_" takes in both scope.wchar_size and
    // scope.wchar_signed.
    if (n == nullptr || std::strncmp(n, prefix, length) != 0) continue;
    int32_t r = STDnm_ListAdd(list, STDnm_StringFromISS(dnm, dnm->attributes[i].value));
    // Stops at the first failed add; values added before it stay in the list.
    if (r != 0) return r;
  }
  return 0;
}

// --- loading and attaching ---

STDnm* ST_LoadDnmFile(STSymbolTable* table, const char* execPath, const char* dnmPath,
                      int32_t loadConfig, int32_t replace) {
  if (execPath == nullptr && dnmPath == nullptr) return nullptr;
  char* derived = nullptr;
  // Without a .dnm path, one is made from the executable's name, so prog.exe gives prog.dnm. The
  // derived string must live until STDnm_Read has returned, because dnmPath points at it.
  if (dnmPath == nullptr) dnmPath = derived = gen_replace_extension(execPath, ".dnm");
  if (ST_FlagOn(STFLAG_reportDnmLoads)) ST_Info("loading \"%s\"", dnmPath);
  KAVRO_LogPrintf("libst", "ST_LoadDnmFile: %s", dnmPath);
  STDnm* dnm = STDnm_Read(nullptr, nullptr, dnmPath, loadConfig);
  gen_free_hook(derived);
  if (dnm == nullptr) return nullptr;
  // The paths and the time stamp are filled in before attaching, because ST_IsSameDnm compares
  // them when the .dnm path is already in the table. ST_IsDnmFileUnchanged later checks the
  // executable against the same stamp.
  dnm->executablePath = copy_or_null(execPath);
  dnm->secondExecutablePath = copy_or_null(execPath);
  dnm->executableTimeStampSeen = time_of(execPath);
  dnm->dlaTime = time_of(dnm->dlaPath);
  if (table != nullptr) {
    ST_AttachDnmToSymbolTable(table, dnm, replace, 0);
    // Comes after the attach, since the table's mode can depend on which files are attached.
    ST_SetGAdrModeFromSymbolTable(table);
  }
  return dnm;
}

// Returns 0 when dnm is attached or an equal one already is, 7 when its path is taken and replace
// is 0, and 1 for null arguments or when the slot array cannot grow.
int32_t ST_AttachDnmToSymbolTable(STSymbolTable* table, STDnm* dnm, int32_t replace,
                                  int32_t checkOverlaps) {
  if (checkOverlaps != 0 && table != nullptr && dnm != nullptr) ST_CheckSectionOverlaps(table, dnm);
  if (table == nullptr || dnm == nullptr) return 1;
  int32_t replacedSlot = -1;
  if (STDnm* old = ST_DnmFromPath(table, dnm->dnmPath); old != nullptr) {
    // Here the table keeps the one it has and dnm is not given a slot.
    if (old == dnm || ST_IsSameDnm(table, old, dnm) != 0) return 0;
    if (replace == 0) {
      ST_Warning("Attempted to attach already loaded .dnm \"%s\"", path_of(dnm));
      return 7;
    }
    // Saved before the unload, which sets iDnm to -1. The new file then takes the same slot, so an
    // index saved for the old one leads to its replacement.
    replacedSlot = old->iDnm;
    // Without the flag, the replaced file moves to the detached list and keeps its reference, so
    // ST_AttachDnmFromPath can bring it back.
    ST_UnloadDnmFile(table, old, ST_FlagOn(STFLAG_freeReplacedDnm) ? 1 : 0);
  }
  if (ST_FlagOn(STFLAG_reportDnmAttaches)) ST_Info("attaching \"%s\"", path_of(dnm));
  // Clients hear of a change twice: the last argument is 0 before it and 1 after it. Slot 0 gets
  // no notices.
  if (dnm->iDnm != 0) STClient_dnmAttachNotify(table, dnm, 0, 0);
  ST_LinkUpdateDnm(table, dnm);

  // A wanted slot is used if it exists and is empty. Otherwise the file goes just after the last
  // occupied one: {A, null, B, null} gives slot 3 without growing, and {A, null, B} gives slot 3
  // by growing to four entries. Inner holes stay empty unless asked for by index.
  int32_t slot = replacedSlot >= 0 ? replacedSlot : dnm->iDnm;
  if (slot < 0 || slot >= table->attachedCount || table->attached[slot] != nullptr) {
    int32_t last = table->attachedCount - 1;
    while (last >= 0 && table->attached[last] == nullptr) --last;
    slot = last + 1;
    if (slot == table->attachedCount) {
      auto* grown = static_cast<STDnm**>(gen_realloc_array(
          table->attached, static_cast<uint64_t>(table->attachedCount) + 1, sizeof(STDnm*)));
      if (grown == nullptr) return 1;
      // Stored at once, because the old pointer may no longer be valid after the reallocation.
      table->attached = grown;
      table->attached[table->attachedCount++] = nullptr;
    }
  }
  // A .dnm this or another table detached and kept comes off that detached
  // list: attached and kept are exclusive, and each list releases what it
  // holds.
  take_off_detached_list(dnm);
  // The slot, iDnm and symbolTable must agree for as long as the file is attached;
  // ST_DetachDnmFromSymbolTable refuses a .dnm where they do not.
  dnm->iDnm = slot;
  table->attached[slot] = dnm;
  dnm->symbolTable = table;
  attached_set_changed(table);

  if (dnm->updateFlag != 0 && dnm->original != nullptr && dnm->original->offsetApplied != 0)
    ST_ApplyOriginalOffsetsToUpdate(table, dnm);
  // The second test keeps a file already marked as relocated from being relocated again, for
  // example one that comes back from the detached list.
  if (dnm->runTimeRelocationFlag != 0 && dnm->runTimeRelocated == 0)
    ST_RunTimeRelocateDnm(table, dnm);
  if (dnm->iDnm != 0) STClient_dnmAttachNotify(table, dnm, 0, 1);

  // One module with language 3 is enough to switch the table, and detaching that .dnm does not
  // switch it back.
  if (table->language != 3 && dnm->dloFiles != nullptr)
    for (int32_t i = 0; i < dnm->dloFileCount; ++i)
      if (dnm->dloFiles[i].language == 3) {
        table->language = 3;
        break;
      }
  // These bits add up over the attached files, and detaching does not clear them.
  if ((dnm->headerFlags & 0x02) != 0) table->flags |= ST_TABLE_DNM_FLAG_02;
  if ((dnm->headerFlags & 0x04) != 0) table->flags |= ST_TABLE_DNM_FLAG_04;
  take_wchar_attributes(table, dnm);
  return 0;
}

int32_t ST_DetachDnmFromSymbolTable(STSymbolTable* table, STDnm* dnm, int32_t release) {
  // Slot, index and owner must all point at each other. Otherwise the call returns -1 before
  // anything has changed, which also covers a second detach of the same .dnm.
  if (table == nullptr || dnm == nullptr || dnm->symbolTable != table || dnm->iDnm < 0 ||
      dnm->iDnm >= table->attachedCount || table->attached[dnm->iDnm] != dnm)
    return -1;
  if (ST_FlagOn(STFLAG_reportDnmAttaches)) ST_Info("detaching \"%s\"", path_of(dnm));
  // iDnm is reset below, but the closing notice still has to know whether this was slot 0.
  int32_t oldIDnm = dnm->iDnm;
  if (oldIDnm != 0) STClient_dnmAttachNotify(table, dnm, 1, 0);
  ST_UnloadTempDloFilesFromDnm(table, dnm);
  table->attached[oldIDnm] = nullptr;
  dnm->iDnm = -1;
  dnm->symbolTable = nullptr;
  // With release 0 the reference moves to the detached list. Otherwise it is left to the caller,
  // and ST_UnloadDnmFile drops it.
  if (release == 0) {
    int32_t last = table->detachedCount - 1;
    while (last >= 0 && table->detached[last] == nullptr) --last;
    int32_t slot = last + 1;
    if (slot == table->detachedCount) {
      auto* grown = static_cast<STDnm**>(gen_realloc_array(
          table->detached, static_cast<uint64_t>(table->detachedCount) + 1, sizeof(STDnm*)));
      if (grown != nullptr) {
        table->detached = grown;
        table->detached[table->detachedCount++] = nullptr;
      }
    }
    // Covers a failed growth, where slot still equals detachedCount and must not be written.
    if (slot < table->detachedCount) {
      table->detached[slot] = dnm;
      dnm->keeper = table;
    }
  }
  attached_set_changed(table);
  ST_UnlinkUpdateDnm(table, dnm);
  if (oldIDnm != 0) STClient_dnmAttachNotify(table, dnm, 1, 1);
  return 0;
}

int32_t ST_UnloadDnmFile(STSymbolTable* table, STDnm* dnm, int32_t release) {
  // Only a .dnm this table held may lose a reference here: releasing one
  // that belongs elsewhere would free it under its owner.
  int32_t result = ST_DetachDnmFromSymbolTable(table, dnm, release);
  if (result != 0 || release == 0) return result;
  if (ST_FlagOn(STFLAG_reportDnmLoads)) ST_Info("unloading \"%s\"", path_of(dnm));
  // Dropped last, because the message above still reads the path from dnm.
  STDnm_DetachFrom(dnm);
  return 0;
}

int32_t ST_IsSameDnm(STSymbolTable*, const STDnm* a, const STDnm* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (!same_file(a->dnmPath, b->dnmPath)) return 0;
  if (!same_file(a->executablePath, b->executablePath)) return 0;
  // A rebuilt executable under the same path makes the two differ, and so do other applied
  // offsets, even when both paths match.
  if (a->executableTimeStampSeen != b->executableTimeStampSeen) return 0;
  return ST_SectionOffsetsEqual(a->appliedOffsets, b->appliedOffsets);
}

int32_t ST_IsDnmFileUnchanged(STSymbolTable*, const STDnm* dnm, const char* execPath) {
  if (dnm == nullptr || execPath == nullptr || !same_file(dnm->executablePath, execPath)) return 0;
  gen_stat_record record{};
  // An executable that cannot be examined counts as changed, so a loaded .dnm is not reused for
  // it.
  if (gen_stat64(execPath, &record) != 0) return 0;
  return ST_TimeFromTimeT(record.mtime) == dnm->executableTimeStampSeen ? 1 : 0;
}

namespace {
bool offsets_differ(const STDnm* dnm, const STSectionOffsets* offsets, int32_t ignoreOffsets) {
  return ignoreOffsets == 0 && ST_SectionOffsetsEqual(dnm->appliedOffsets, offsets) == 0;
}
}  // namespace

// Looks for a loaded .dnm to reuse, first among the attached files and then among the detached
// ones. It reads no .dnm file itself, so null tells the caller that there was nothing to reuse.
STDnm* ST_AttachDnmFromPath(STSymbolTable* table, const char* execPath,
                            const STSectionOffsets* offsets, int32_t allowReoffset,
                            int32_t ignoreOffsets) {
  if (table == nullptr || execPath == nullptr) return nullptr;
  STDnm* dnm = ST_DnmFromExecPath(table, execPath);
  if (dnm != nullptr && ST_IsDnmFileUnchanged(table, dnm, execPath) != 0) {
    if (!offsets_differ(dnm, offsets, ignoreOffsets)) return dnm;
    if (allowReoffset != 0) {
      int32_t slot = dnm->iDnm;
      // Slot 0 gets no notices elsewhere either, so it is moved in place.
      if (slot == 0) {
        ST_ReoffsetDnm(dnm, offsets);
        return dnm;
      }
      // Out of its slot while it moves, so that clients see it leave and
      // come back.
      STClient_dnmAttachNotify(table, dnm, 1, 0);
      // iDnm keeps its value during the move, so the file returns to the same slot and its index
      // stays valid.
      table->attached[slot] = nullptr;
      dnm->symbolTable = nullptr;
      attached_set_changed(table);
      STClient_dnmAttachNotify(table, dnm, 1, 1);
      ST_ReoffsetDnm(dnm, offsets);
      STClient_dnmAttachNotify(table, dnm, 0, 0);
      table->attached[slot] = dnm;
      dnm->symbolTable = table;
      attached_set_changed(table);
      STClient_dnmAttachNotify(table, dnm, 0, 1);
      return dnm;
    }
  }
  // Also reached when the attached file has other offsets and may not be moved: a kept copy might
  // already have the wanted ones.
  dnm = ST_DetachedDnmFromExecPath(table, execPath);
  if (dnm == nullptr || ST_IsDnmFileUnchanged(table, dnm, execPath) == 0) return nullptr;
  if (offsets_differ(dnm, offsets, ignoreOffsets)) {
    if (allowReoffset == 0) return nullptr;
    ST_ReoffsetDnm(dnm, offsets);
  }
  // From here this function holds the reference. A successful attach passes it to the table, and a
  // failed one drops it below; left on the list as well, it would be released twice.
  take_off_detached_list(dnm);
  if (ST_AttachDnmToSymbolTable(table, dnm, 1, 0) != 0) {
    STDnm_DetachFrom(dnm);  // nobody holds it any more
    return nullptr;
  }
  return dnm;
}

int32_t ST_SetDnmArchiveInfo(void*, STDnm* dnm, const char* archivePath, char** extractedFiles,
                             int32_t a, int32_t b, int32_t c) {
  if (dnm == nullptr) return -1;
  // An archive lib.a and a path m.dnm give "lib.a(m.dnm)".
  char* display =
      gen_asprintf_varargs("%s(%s)", archivePath != nullptr ? archivePath : "", path_of(dnm));
  gen_free_hook(dnm->displayName);
  dnm->displayName = display;
  gen_free_hook(dnm->archivePath);
  dnm->archivePath = copy_or_null(archivePath);
  // The pointer is stored as it is, not copied, so the array must stay valid while the .dnm refers
  // to it.
  dnm->extractedFiles = extractedFiles;
  dnm->archiveInt1 = a;
  dnm->archiveInt2 = b;
  dnm->archiveInt3 = c;
  return 0;
}

// --- address modes ---

int32_t ST_AdrModeFromDnms(STSymbolTable* table, int32_t* found) {
  if (found != nullptr) *found = 0;
  if (table == nullptr || table->orderCount == 0) return gadr_get_mode();
  int32_t mode = -1;
  // Order 0 is a list of slot numbers ended by -1, and slot 0 is left out. The first file found
  // sets the mode and later ones that differ only cause a warning: modes 3, 3 and 2 give 3.
  for (const int32_t* p = table->orders[0]; *p != -1; ++p) {
    if (*p == 0) continue;
    STDnm* dnm = ST_DnmFromIDnm(table, *p);
    if (dnm == nullptr) continue;
    if (mode == -1) {
      mode = dnm->addressMode;
      if (found != nullptr) *found = 1;
    } else if (dnm->addressMode != mode) {
      ST_Warning("Mismatch file address modes...");
    }
  }
  // Falls back to the current mode when no file decided it; *found tells the two cases apart.
  return mode == -1 ? gadr_get_mode() : mode;
}

int32_t ST_AdrModeFromSymbolTable(STSymbolTable* table) {
  if (table == nullptr) return gadr_get_mode();
  // attachedCount counts slots, empty ones included. Without the mixed flag, the table's own
  // architecture decides and the files are not asked.
  if (table->attachedCount >= 2 && (table->flags & ST_TABLE_MIXED_ADR_MODES) != 0)
    return ST_AdrModeFromDnms(table, nullptr);
  if (table->architecture.addSize == 2 && table->architecture.segmented != 0) return 1;
  return gadr_get_mode_for_adr_byte_size(table->architecture.addSize, 0);
}

int32_t ST_SetGAdrModeFromSymbolTable(STSymbolTable* table) {
  if (table == nullptr) return -1;
  gadr_set_mode(ST_AdrModeFromSymbolTable(table));
  return 0;
}
