// Offsetting and run-time relocation of a loaded .dbg: its procedures and
// symbols follow the section offsets of their .dnm, each .dbg remembering
// what it has received so that only the difference is ever added, and
// symbols the file leaves at unknown addresses take them from the labels of
// the relocated .dnm.
#include "base/memory/indgen.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "symtab/query/st_query.h"
#include "symtab/reloc/st_reloc.h"

namespace {

// Raw values of a symbol's sc and st bytes. Run-time relocation skips the three sc values;
// offset_syms uses the three st values to follow procedures and their scopes.
enum : uint8_t {
  kScRegister = 4,
  kScRegPlusOffset = 19,
  kScOptimizedAway = 20,
  kStProcBegin = 6,
  kStScopeBegin = 7,
  kStScopeEnd = 8,
};

const char* section_name(const STSection* s) {
  const char* n = s != nullptr ? STDnm_StringFromISS(s->dnm, s->name) : nullptr;
  return n != nullptr ? n : "";
}

// The offset of the label's section when the descriptor names it.
bool section_offset(const STSectionOffsets* d, const STLinkLabel* label, gadr* out) {
  const STSection* s = ST_SectionFromLinkLabel(label);
  if (s == nullptr) return false;
  const char* name = section_name(s);
  return *name != '\0' && ST_SectionOffsetFromName(d, name, out, nullptr) == 0;
}

// Null marks a class without a default. offset_syms checks this before any section name, so a
// symbol of such a class stays put even when the descriptor names its section.
const gadr* class_offset(const STSectionOffsets* d, uint8_t sc) {
  switch (sc) {
    case ST_SC_TEXT:
      return &d->textOffset;
    case ST_SC_DATA_IN_TEXT:
      return &d->ditOffset;
    case ST_SC_DATA:
      return &d->dataOffset;
    case ST_SC_BSS:
      return &d->bssOffset;
    default:
      return nullptr;
  }
}

// Copied-forward records take the copy-forward offsets, all others the own.
const STSectionOffsets* offsets_for(STDbg* dbg, const STSym* sym, const STSectionOffsets* own,
                                    const STSectionOffsets* copyForward) {
  const bool copied = dbg->symCopyForwardCount > 0 && sym != nullptr &&
                      STDbg_ISymCopyForwardUpdateLinkFromSym(dbg, sym) != -1;
  // The result may be null: a pass that supplies one descriptor leaves the other group of records
  // where it is.
  return copied ? copyForward : own;
}

// Each procedure takes one offset for both ends, which keeps its length: 0x100 to 0x180 moved by
// 0x1000 becomes 0x1100 to 0x1180.
void offset_procs(STDbg* dbg, const STSectionOffsets* own, const STSectionOffsets* copyForward) {
  for (int32_t i = 0; i < dbg->procCount; ++i) {
    STProc* p = &dbg->procs[i];
    if (STProc_Flag(p, 1, 1) || STProc_Flag(p, 1, 2)) continue;
    const STSectionOffsets* d = offsets_for(dbg, ST_SymFromProc(p), own, copyForward);
    if (d == nullptr) continue;
    gadr off = d->textOffset;
    if (gadr named{}; section_offset(d, ST_LinkLabelFromProc(p), &named)) off = named;
    gadr_add_if_valid(&p->begin, &off);
    gadr_add_if_valid(&p->end, &off);
  }
}

// Scope symbols inside a procedure move by the procedure's own offset (P),
// whatever section their own labels would name.
void offset_syms(STDbg* dbg, const STSectionOffsets* own, const STSectionOffsets* copyForward) {
  // procBase is valid only while a procedure is open and holds the offset that procedure took, not
  // its address; procSym is the index of its opening symbol.
  gadr procBase{};
  gadr_set_invalid(&procBase);
  int32_t procSym = -1;
  for (int32_t i = 0; i < dbg->symCount; ++i) {
    STSym* sym = &dbg->syms[i];
    const STSectionOffsets* d = offsets_for(dbg, sym, own, copyForward);
    if (d == nullptr) continue;
    gadr value{};
    gadr_from_u64(&value, sym->value);
    const gadr* byClass = class_offset(d, sym->sc);
    // Unknown values stay unknown here, because ST_RunTimeRelocateDloFile fills in only the
    // invalid ones.
    if (!gadr_is_valid(&value) || byClass == nullptr) continue;
    // If symbol 10 opened a procedure moved by 0x1000, its scopes also move by 0x1000. An end with
    // iAux 12 belongs to an inner scope and leaves the procedure open; the end with iAux 10 moves
    // and then closes it.
    if (gadr_is_valid(&procBase) && sym->sc == ST_SC_TEXT &&
        (sym->st == kStScopeBegin || sym->st == kStScopeEnd)) {
      gadr_add(&value, &procBase);
      sym->value = gadr_to_u64(&value);
      if (sym->st == kStScopeEnd && sym->iAux == procSym) {
        gadr_set_invalid(&procBase);
        procSym = -1;
      }
      continue;
    }
    gadr off = *byClass;
    if (gadr named{}; section_offset(d, ST_LinkLabelFromSym(sym), &named)) off = named;
    gadr_add(&value, &off);
    sym->value = gadr_to_u64(&value);
    // A procedure that begins while another is open does not replace procBase, so the outer one's
    // offset serves until its own end symbol.
    if (sym->sc == ST_SC_TEXT && sym->st == kStProcBegin && gadr_is_valid(&off) &&
        !gadr_is_valid(&procBase)) {
      procBase = off;
      procSym = i;
    }
  }
}

const STSectionOffsets* or_zero(const STSectionOffsets* d, const STSectionOffsets* zero) {
  return d != nullptr ? d : zero;
}

// Replaces *applied by a copy of `wanted` and returns the difference to add,
// or false (nothing to add) when they are the same.
bool take_difference(STSectionOffsets** applied, const STSectionOffsets* wanted, const STDnm* dnm,
                     STSectionOffsets* delta) {
  const STSectionOffsets zero{};
  ST_SectionOffsetsDifference(delta, wanted, or_zero(*applied, &zero), dnm);
  if (ST_SectionOffsetsAreZero(delta) != 0) {
    // On this path the delta is already freed; after a true return the caller owns it and must
    // free it.
    ST_SectionOffsetsFree(delta);
    return false;
  }
  // The record keeps its own copy, and stores the wanted offsets rather than the delta, so with
  // 0x1000 applied and 0x3000 wanted the next comparison starts from 0x3000.
  ST_SectionOffsetsRelease(*applied);
  *applied = ST_SectionOffsetsDuplicate(wanted);
  return true;
}

const char* path_of(const STDbg* dbg) { return dbg->path != nullptr ? dbg->path : ""; }

}  // namespace

// Adds what it is given without comparing it to earlier moves, so callers pass a difference; the
// same offsets passed twice would move the records twice.
int32_t ST_OffsetDbg(STDbg* dbg, const STSectionOffsets* own, const STSectionOffsets* copyForward) {
  if (dbg == nullptr) return 0;
  if (own != nullptr) dbg->relocationState[ST_DBG_RELOC_OFFSET] = 1;
  if (copyForward != nullptr) dbg->relocationState[ST_DBG_RELOC_COPY_FORWARD] = 1;
  offset_procs(dbg, own, copyForward);
  offset_syms(dbg, own, copyForward);
  STDbg_ResetLookupCaches(dbg);  // the cached procedure may no longer hold its address
  return 0;
}

int32_t ST_OffsetDbgFile(STDbg* dbg, const STSectionOffsets* offsets) {
  if (dbg == nullptr) return 0;
  const STSectionOffsets zero{};
  offsets = or_zero(offsets, &zero);
  STDnm* dnm = dbg->dnm;
  // The addresses of a fixed-up .dnm already include its bases, so the .dbg must start from them
  // before the difference is taken. With a text base of 0x400000 and 0x500000 wanted, text moves
  // by 0x100000. The state byte keeps a later call from resetting the record.
  if (dnm != nullptr && dnm->fixedUp != 0 && dbg->relocationState[ST_DBG_RELOC_FIXED_UP] == 0) {
    ST_SectionOffsetsRelease(dbg->firstSectionOffsets);
    dbg->firstSectionOffsets = ST_SectionOffsetsDuplicate(dnm->initFixUpBases);
    dbg->relocationState[ST_DBG_RELOC_FIXED_UP] = 1;
  }
  STSectionOffsets delta{};
  if (!take_difference(&dbg->firstSectionOffsets, offsets, dnm, &delta)) return 0;
  const int32_t result = ST_OffsetDbg(dbg, &delta, nullptr);
  ST_SectionOffsetsFree(&delta);
  return result;
}

// Copied-forward records have their own applied offsets in secondSectionOffsets, so this move and
// that of ST_OffsetDbgFile are tracked apart.
int32_t ST_OffsetDbgCopyForward(STDbg* dbg, const STSectionOffsets* offsets) {
  if (dbg == nullptr) return 0;
  const STSectionOffsets zero{};
  STSectionOffsets delta{};
  if (!take_difference(&dbg->secondSectionOffsets, or_zero(offsets, &zero), dbg->dnm, &delta))
    return 0;
  const int32_t result = ST_OffsetDbg(dbg, nullptr, &delta);
  ST_SectionOffsetsFree(&delta);
  STDbg_ResetLookupCaches(dbg);
  return result;
}

int32_t ST_RunTimeRelocateDloFile(STDbg* dbg) {
  if (dbg == nullptr) return 0;
  STDnm* dnm = dbg->dnm;
  if (dnm == nullptr) return -1;
  // Symbols copy their addresses from the .dnm's labels, so those must have been relocated first.
  if (dnm->runTimeRelocated == 0) {
    ST_Warning("[ST_RunTimeRelocateDloFile]: .dnm not already relocated for \"%s\"", path_of(dbg));
    return -1;
  }
  if (dbg->relocationState[ST_DBG_RELOC_RUN_TIME] != 0) {
    ST_Warning("[ST_RunTimeRelocateDloFile]: already called for \"%s\"", path_of(dbg));
    return 0;
  }
  dbg->relocationState[ST_DBG_RELOC_RUN_TIME] = 1;
  for (int32_t i = 0; i < dbg->symCount; ++i) {
    STSym* sym = &dbg->syms[i];
    if (sym->sc == kScRegister || sym->sc == kScRegPlusOffset || sym->sc == kScOptimizedAway)
      continue;
    gadr value{};
    gadr_from_u64(&value, sym->value);
    if (gadr_is_valid(&value)) continue;
    const char* name = STDbg_StringFromISS(dbg, sym->linkName);
    if (name == nullptr || *name == '\0') continue;
    const STLinkLabel* label = nullptr;
    if (gen_strstarts(name, "<LABEL:")) {
      // A name without a number names no label (never label 0).
      char* end = nullptr;
      const uint32_t n = gen_strtoul(name + 7, &end, 0);
      if (end != name + 7)
        label = STDnm_LinkLabelFromILinkLabel(dnm, ST_IndexFromLong(static_cast<int32_t>(n)));
    } else {
      label = STDnm_LinkLabelFromLinkName(dnm, name);
    }
    // A symbol whose label is not found keeps its unknown value, and the loop goes on without a
    // report.
    if (label != nullptr) sym->value = gadr_to_u64(&label->address);
  }
  return 0;
}
