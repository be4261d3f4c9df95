// Start and end addresses of link labels, sections and procedures, as stored
// and as the owning symbol table's client relocates them, and the setters of
// a descriptor's host-string form.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_properties.h"
#include "symtab/var/st_var.h"

namespace {

// The address through the client of `table`, or unchanged without a table.
void relocate(gadr* out, STSymbolTable* table, const gadr* address, int32_t storageClass) {
  if (table != nullptr)
    STClient_relocateAdr(table, out, address, storageClass, 1);
  else
    gadr_copy(out, address);
}

STSymbolTable* table_of(const STDnm* dnm) { return dnm != nullptr ? dnm->symbolTable : nullptr; }
STSymbolTable* table_of(const STDbg* dbg) { return dbg != nullptr ? dbg->symbolTable : nullptr; }

// Relocated start plus the stored distance end - start, taken before the
// start moves.
void relocated_end(gadr* out, STSymbolTable* table, const gadr& start, const gadr& end,
                   int32_t storageClass) {
  gadr distance;
  gadr_sub(&distance, &end, &start);
  relocate(out, table, &start, storageClass);
  gadr_add(out, &distance);
}

}  // namespace

// --- link labels ---

void ST_AdrFromLinkLabel(gadr* out, const STLinkLabel* label) {
  if (label == nullptr) return gadr_set_invalid(out);
  gadr_copy(out, &label->address);
}

void ST_RelocatedAdrFromLinkLabel(gadr* out, const STLinkLabel* label) {
  if (label == nullptr) return gadr_set_invalid(out);
  relocate(out, table_of(label->dnm), &label->address, label->sc);
}

void ST_EndAdrFromLinkLabel(gadr* out, const STLinkLabel* label) {
  if (label == nullptr) return gadr_set_invalid(out);
  gadr_add_u64(out, &label->address, static_cast<uint64_t>(label->size));
}

void ST_RelocatedEndAdrFromLinkLabel(gadr* out, const STLinkLabel* label) {
  if (label == nullptr) return gadr_set_invalid(out);
  gadr start;
  relocate(&start, table_of(label->dnm), &label->address, label->sc);
  gadr_add_u64(out, &start, static_cast<uint64_t>(label->size));
}

// --- sections ---

void ST_StartAdrFromSection(gadr* out, const STSection* section) {
  if (section == nullptr) return gadr_set_invalid(out);
  gadr_copy(out, &section->start);
}

void ST_RelocatedStartAdrFromSection(gadr* out, const STSection* section) {
  if (section == nullptr) return gadr_set_invalid(out);
  relocate(out, table_of(section->dnm), &section->start, section->sc);
}

void ST_EndAdrFromSection(gadr* out, const STSection* section) {
  if (section == nullptr) return gadr_set_invalid(out);
  gadr_copy(out, &section->end);
}

void ST_RelocatedEndAdrFromSection(gadr* out, const STSection* section) {
  if (section == nullptr) return gadr_set_invalid(out);
  relocated_end(out, table_of(section->dnm), section->start, section->end, section->sc);
}

// --- procedures (always text) ---

void ST_BeginAdrFromProc(gadr* out, const STProc* proc) {
  if (proc == nullptr) return gadr_set_invalid(out);
  gadr_copy(out, &proc->begin);
}

void ST_RelocatedBeginAdrFromProc(gadr* out, const STProc* proc) {
  if (proc == nullptr) return gadr_set_invalid(out);
  relocate(out, table_of(proc->dbg), &proc->begin, ST_SC_TEXT);
}

void ST_EndAdrFromProc(gadr* out, const STProc* proc) {
  if (proc == nullptr) return gadr_set_invalid(out);
  gadr_copy(out, &proc->end);
}

void ST_RelocatedEndAdrFromProc(gadr* out, const STProc* proc) {
  if (proc == nullptr) return gadr_set_invalid(out);
  relocated_end(out, table_of(proc->dbg), proc->begin, proc->end, ST_SC_TEXT);
}

// --- host strings ---

// The value buffer holds the 8-byte location and, 8 bytes in, the 32-bit
// offset word whose -1 marks the host-string form.
STVar* ST_SetHostStringOfVar(STVar* var, uint64_t value) {
  if (var == nullptr || STConfig_GetOption(STFLAG_HostString) == 0) return var;
  const int32_t marker = -1;
  std::memcpy(var->value, &value, sizeof value);
  std::memcpy(var->value + 8, &marker, sizeof marker);
  return var;
}

STVar* ST_SetHostStringOfVarSym(STVar* var, uint64_t value) {
  if (var == nullptr || STConfig_GetOption(STFLAG_HostString) == 0) return var;
  var->asym.value = value;
  // Only the low half of the offset takes the marker.
  const uint64_t high = static_cast<uint64_t>(var->asym.secondValue) & 0xFFFFFFFF00000000ull;
  var->asym.secondValue = static_cast<int64_t>(high | 0xFFFFFFFFull);
  return var;
}
