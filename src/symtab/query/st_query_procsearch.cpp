// Procedures by name across the symbol table: the module of the caller's
// handle first, then the Procedure labels of the .dnm files in search
// order, then undefined references; the procedure that stands for one
// defined elsewhere, and the static procedure the static labels give.
#include "base/tables/gadr.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Classes a link label can have, as far as these searches care. The values are both passed to the
// .dnm lookups as the class wanted and compared with a label's llc field, so they must match what
// the .dnm tables store.
enum : int32_t { kLlcProcedure = 2, kLlcUndefined = 11 };
// Label flags: 0 static, 5 an undefined reference that names a procedure,
// 9 deferred under search-order policy 7.
constexpr int32_t kLabelStatic = 0;
// Undefined references are taken only with this flag set, so that a reference not marked as naming
// a procedure is never handed on as one.
constexpr int32_t kLabelProcReference = 5;
// Tested only while ST_IsSearchOrderPolicy7 holds for the table; under other policies a label with
// this flag counts like any other.
constexpr int32_t kLabelDeferrable = 9;

// Without a handle the names are compared case-sensitively.
int32_t ignore_case_of(const STSymHandle* handle) {
  return handle != nullptr ? handle->ignoreCase : 0;
}

// With a count of 0 nothing is excluded and the ranges are not read, which is why the plain
// searches can pass a null pointer. An invalid address lies in no range, so its label or procedure
// stays a candidate.
bool excluded(const gadr* address, int32_t count, const gadr* ranges) {
  return count > 0 && !gadr_is_invalid(address) && ST_IsAdrInRanges(address, count, ranges) != 0;
}

// A procedure found in the handle's module that a link label overrides:
// one the module only declares or inlines.
bool overridable(const STProc* proc) {
  // Either flag alone is enough. The searches then keep the procedure only as a fallback and still
  // ask the labels.
  return STProc_StoredFlag(proc, 2) || STProc_StoredFlag(proc, 6);
}

// Gives null when the handle names no module, and the callers then go straight to the labels.
STProc* in_handle_module(const STSymHandle* handle, const char* name, bool mangled) {
  if (handle == nullptr || handle->dbg == nullptr) return nullptr;
  return mangled ? ST_ProcFromDbgAndMangledName(handle->dbg, handle, name)
                 : ST_ProcFromDbgAndUseName(handle->dbg, handle, name);
}

// The first label of class `llc` of the name across the .dnm files, in
// the handle's search order, outside the ranges; under policy 7 a label
// with flag 9 is taken only when no other answers.
STLinkLabel* label_walk(STSymbolTable* table, const STSymHandle* handle, const char* name,
                        bool mangled, int32_t llc, int32_t count, const gadr* ranges) {
  const int32_t ignoreCase = ignore_case_of(handle);
  const bool policy7 = ST_IsSearchOrderPolicy7(table) != 0;
  // Suppose policy 7 holds, the first .dnm answers with a flag 9 label, the second with nothing
  // and the third with a plain label: the third wins. Without the third, the first is returned
  // from deferred. Later flag 9 labels never replace an earlier one.
  STLinkLabel* found = nullptr;
  STLinkLabel* deferred = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  // The loop ends through its condition or a break, not a return, so that the iteration opened
  // above is closed on every path.
  while (found == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    STLinkLabel* label = mangled ? STDnm_LinkLabelFromMangledName(dnm, name, ignoreCase, llc)
                                 : STDnm_LinkLabelFromUseName(dnm, name, ignoreCase, llc);
    // Each .dnm is asked once. When its answer is excluded the walk moves to the next .dnm and
    // does not look for a second label of that name in the same one.
    if (label == nullptr || excluded(&label->address, count, ranges)) continue;
    if (policy7 && STLinkLabel_Flag(label, kLabelDeferrable)) {
      if (deferred == nullptr) deferred = label;
      continue;
    }
    found = label;
  }
  ST_EndDnmIteration(&it);
  return found != nullptr ? found : deferred;
}

// Precedence of the search: a procedure of the handle's module that cannot be overridden, then a
// Procedure label, then the overridable procedure of the module, and an undefined reference only
// when there is none of these. The ranges apply to the module's procedure and to the Procedure
// labels, not to the undefined reference.
STProc* proc_outside_ranges(STSymbolTable* table, const STSymHandle* handle, const char* name,
                            bool mangled, int32_t count, const gadr* ranges) {
  if (table == nullptr || name == nullptr) return nullptr;
  STProc* fallback = in_handle_module(handle, name, mangled);
  // Dropping the procedure here, before the overridable test, lets a definition outside the ranges
  // be found through the labels.
  if (fallback != nullptr && excluded(&fallback->begin, count, ranges)) fallback = nullptr;
  if (fallback != nullptr && !overridable(fallback)) return fallback;
  STLinkLabel* label = label_walk(table, handle, name, mangled, kLlcProcedure, count, ranges);
  if (label == nullptr && fallback == nullptr)
    label = ST_UndefinedLinkLabelFromName(table, handle, name, mangled ? 0 : 1);
  return label != nullptr ? ST_ProcFromLinkLabel(label) : fallback;
}

// Same precedence as proc_outside_ranges, without ranges and with the label as the result, so a
// procedure found in the module is turned back into its label. Keep the two in step, or a name
// could give a procedure and a label that do not belong together.
STLinkLabel* proc_label(STSymbolTable* table, const STSymHandle* handle, const char* name,
                        bool mangled) {
  if (table == nullptr || name == nullptr) return nullptr;
  STProc* proc = in_handle_module(handle, name, mangled);
  if (proc != nullptr && !overridable(proc)) return ST_LinkLabelFromProc(proc);
  STLinkLabel* label = label_walk(table, handle, name, mangled, kLlcProcedure, 0, nullptr);
  if (label == nullptr && proc == nullptr)
    label = ST_UndefinedLinkLabelFromName(table, handle, name, mangled ? 0 : 1);
  return label != nullptr ? label : ST_LinkLabelFromProc(proc);
}

// Turns a null .dnm or a null string into an empty one, so the comparison with a mangled name
// always has text to read.
const char* dnm_string(const STDnm* dnm, ISS iss) {
  const char* s = dnm != nullptr ? STDnm_StringFromISS(dnm, iss) : nullptr;
  return s != nullptr ? s : "";
}

// The first static Procedure label of `dnm`, in "Static Labels" order, for
// the procedure of that mangled name in that source file.
STLinkLabel* static_label_in(STDnm* dnm, const char* mangled, const STSourceFile* sourceFile,
                             const char* fileName) {
  // The table holds indexes of link labels, not labels, so each entry is resolved through the .dnm
  // first and may resolve to null.
  if (dnm->staticLinkLabels == nullptr) return nullptr;
  for (int32_t i = 0; i < dnm->staticLinkLabelCount; ++i) {
    STLinkLabel* label =
        STDnm_LinkLabelFromILinkLabel(dnm, static_cast<int32_t>(dnm->staticLinkLabels[i]));
    // The cheap tests on class, flag and size come before the string comparison. Labels with a
    // size of 0 or less are passed over even when the name fits.
    if (label == nullptr || label->llc != kLlcProcedure || !STLinkLabel_Flag(label, kLabelStatic) ||
        label->size <= 0 || ST_StrCmp(dnm_string(dnm, label->mangleName), mangled) != 0)
      continue;
    const STSourceFile* own = ST_SourceFileFromLinkLabel(label);
    // Within the source file's own .dnm only the identical record counts. Two records there with
    // the same file name are different files, so the name comparison is kept for labels of another
    // .dnm.
    if (own == sourceFile) return label;
    // Another program's copy of the file is known by its name only.
    if (own != nullptr && label->dnm != sourceFile->dnm &&
        ST_StrCmp(ST_FullOrRelNameFromSourceFile(own), fileName) == 0)
      return label;
  }
  return nullptr;
}

}  // namespace

// The array holds 2 * count addresses, a start and an end for each range, and the end is not part
// of the range. With count 2 the pairs are entries 0 and 1, then 2 and 3. For a range from 0x100
// to 0x200, 0x100 and 0x1FF are inside and 0x200 is not.
int32_t ST_IsAdrInRanges(const gadr* address, int32_t count, const gadr* ranges) {
  if (address == nullptr || ranges == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const gadr* start = &ranges[2 * i];
    const gadr* end = &ranges[2 * i + 1];
    if (gadr_compare(start, address) <= 0 && gadr_compare(address, end) < 0) return 1;
  }
  return 0;
}

STProc* ST_ProcFromUseNameOutsideRanges(STSymbolTable* table, const STSymHandle* handle,
                                        const char* name, int32_t count, const gadr* ranges) {
  return proc_outside_ranges(table, handle, name, false, count, ranges);
}

STProc* ST_ProcFromMangledNameOutsideRanges(STSymbolTable* table, const STSymHandle* handle,
                                            const char* name, int32_t count, const gadr* ranges) {
  return proc_outside_ranges(table, handle, name, true, count, ranges);
}

// Unlike the searches by use name and mangled name, this one does not ask the handle's module
// first. One walk over the .dnm files collects all three kinds of candidate, and the choice
// between them is made after it.
STProc* ST_ProcFromLinkNameOutsideRanges(STSymbolTable* table, const STSymHandle* handle,
                                         const char* linkName, int32_t count, const gadr* ranges) {
  if (table == nullptr || linkName == nullptr) return nullptr;
  const bool policy7 = ST_IsSearchOrderPolicy7(table) != 0;
  STLinkLabel* found = nullptr;
  STLinkLabel* deferred = nullptr;
  STLinkLabel* undefined = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  while (found == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    // The lookup takes no class, so a .dnm may answer with a label of any class. Those that are
    // neither Procedure nor a flagged undefined reference are ignored.
    STLinkLabel* label = STDnm_LinkLabelFromLinkName(dnm, linkName);
    if (label == nullptr) continue;
    if (label->llc == kLlcProcedure) {
      if (excluded(&label->address, count, ranges)) continue;
      if (policy7 && STLinkLabel_Flag(label, kLabelDeferrable)) {
        if (deferred == nullptr) deferred = label;
        continue;
      }
      found = label;
    } else if (label->llc == kLlcUndefined && STLinkLabel_Flag(label, kLabelProcReference)) {
      undefined = label;  // the last one in the order
    }
  }
  ST_EndDnmIteration(&it);
  // A deferred definition still goes before an undefined reference, wherever in the order each was
  // found.
  STLinkLabel* label = found != nullptr ? found : deferred != nullptr ? deferred : undefined;
  return label != nullptr ? ST_ProcFromLinkLabel(label) : nullptr;
}

STProc* ST_ProcFromUseName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  return ST_ProcFromUseNameOutsideRanges(table, handle, name, 0, nullptr);
}

STProc* ST_ProcFromMangledName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  return ST_ProcFromMangledNameOutsideRanges(table, handle, name, 0, nullptr);
}

STProc* ST_ProcFromLinkName(STSymbolTable* table, const STSymHandle* handle, const char* linkName) {
  return ST_ProcFromLinkNameOutsideRanges(table, handle, linkName, 0, nullptr);
}

STLinkLabel* ST_UndefinedLinkLabelFromName(STSymbolTable* table, const STSymHandle* handle,
                                           const char* name, int32_t useName) {
  if (table == nullptr || name == nullptr) return nullptr;
  const int32_t ignoreCase = ignore_case_of(handle);
  STLinkLabel* found = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  while (found == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    STLinkLabel* label = useName != 0
                             ? STDnm_LinkLabelFromUseName(dnm, name, ignoreCase, kLlcUndefined)
                             : STDnm_LinkLabelFromMangledName(dnm, name, ignoreCase, kLlcUndefined);
    // The first flagged reference in search order is taken. An unflagged one does not stop the
    // walk, so a later .dnm can still answer.
    if (label != nullptr && STLinkLabel_Flag(label, kLabelProcReference)) found = label;
  }
  ST_EndDnmIteration(&it);
  return found;
}

STLinkLabel* ST_ProcLinkLabelFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name) {
  return proc_label(table, handle, name, false);
}

STLinkLabel* ST_ProcLinkLabelFromMangledName(STSymbolTable* table, const STSymHandle* handle,
                                             const char* name) {
  return proc_label(table, handle, name, true);
}

// Differs from ST_ProcLinkLabelFromMangledName when the module has an overridable procedure and no
// Procedure label exists: here an undefined reference is preferred to that procedure's own label.
// This walk also accepts references without flag 5.
STLinkLabel* ST_ProcOrUndefinedLinkLabelFromMangledName(STSymbolTable* table,
                                                        const STSymHandle* handle,
                                                        const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  STProc* proc = in_handle_module(handle, name, true);
  if (proc != nullptr && !overridable(proc)) return ST_LinkLabelFromProc(proc);
  STLinkLabel* label = label_walk(table, handle, name, true, kLlcProcedure, 0, nullptr);
  // Undefined references are asked whatever the module had.
  if (label == nullptr) label = label_walk(table, handle, name, true, kLlcUndefined, 0, nullptr);
  return label != nullptr ? label : ST_LinkLabelFromProc(proc);
}

// Any procedure that fails one of the tests, null included, is returned unchanged. Otherwise its
// address is looked up again across the table, so the result can belong to another module.
STProc* ST_DefiningProcFromProc(STSymbolTable* table, const STSymHandle* handle, STProc* proc) {
  // A record without lines whose range is empty stands for a procedure
  // that another module defines.
  if (proc != nullptr && proc->iLine == -1 && !gadr_is_invalid(&proc->begin) &&
      gadr_equal(&proc->begin, &proc->end))
    return ST_ProcFromAdr(table, handle, &proc->begin);
  return proc;
}

// Needs the procedure's source file and the symbol table behind its .dnm; without either the
// answer is null. Every .dnm is then asked for a static label with the same mangled name and
// source file.
STProc* ST_StaticProcFromProc(const STProc* proc) {
  const STFile* file = ST_FileFromProc(proc);
  STSourceFile* sourceFile = ST_SourceFileFromFile(file);
  if (sourceFile == nullptr || sourceFile->dnm == nullptr) return nullptr;
  STSymbolTable* table = sourceFile->dnm->symbolTable;
  if (table == nullptr) return nullptr;
  const char* mangled = ST_MangledNameFromProc(proc);
  const char* fileName = ST_FullOrRelNameFromSourceFile(sourceFile);
  // The static labels of the last .dnm in the order that has one win.
  STProc* result = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, nullptr, 0);
  // No early exit on a match: a later .dnm replaces the result of an earlier one. The null handle
  // means that no caller's module influences the order.
  while (STDnm* dnm = ST_NextDnm(&it)) {
    if (STLinkLabel* label = static_label_in(dnm, mangled, sourceFile, fileName); label != nullptr)
      result = ST_ProcFromLinkLabel(label);
  }
  ST_EndDnmIteration(&it);
  return result;
}
