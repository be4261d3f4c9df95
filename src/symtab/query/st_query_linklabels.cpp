// The program view of module records: the link label of a symbol, the
// label an update label replaced, whether two modules' symbols are one
// entity, and which procedures and labels are run-time support code.
#include <cstring>

#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

enum : int32_t {
  kStExtern = 1,
  kStProcBegin = 6,
  kStBlockBegin = 7,
  kStMember = 9,
  kStTypedef = 10,
  kStStaticField = 21,
  kStProcDeclaration = 35,
  kScOptimizedAway = 20,
  kLlcData = 1,
  kLlcProcedure = 2,
  kLlcUndefined = 11,
};

const char* dnm_string(const STDnm* dnm, ISS iss) {
  if (dnm == nullptr) return "";
  const char* s = STDnm_StringFromISS(dnm, iss);
  return s != nullptr ? s : "";
}

// The symbol's index in its .dbg: its place in the table, or the index a
// copy of it carries.
int32_t sym_index(const STSym* sym) {
  const STDbg* dbg = sym->dbg;
  if (dbg->syms != nullptr && sym >= dbg->syms && sym < dbg->syms + dbg->symCount)
    return ST_IndexFromInt64(sym - dbg->syms);
  return sym->iSym;
}

// A label belongs to the symbol when it names the symbol's module and
// index, or, for externs and static fields, sits at the symbol's address.
bool fits(const STLinkLabel* label, const STSym* sym, int32_t iDlo, int32_t iSym) {
  if (label == nullptr) return false;
  if (label->iDbg == iDlo && label->iSym == iSym) return true;
  if (sym->st != kStExtern && sym->st != kStStaticField) return false;
  gadr value;
  gadr_from_u64(&value, sym->value);
  return gadr_equal(&label->address, &value) != 0;
}

int32_t names_equal(const char* a, const char* b, bool caseSensitive) {
  return caseSensitive ? ST_StrEqual(a, b) : ST_StrCaseEqual(a, b);
}

// The old label of the replaced dlo file `d`: static, not a procedural
// static, of the class and mangled name asked, defined in that dlo file.
STLinkLabel* old_label_in(const STDloFile* d, const STLinkLabel* label, const char* mangled) {
  STDnm* dnm = d->dnm;
  if (dnm == nullptr || dnm->dloFiles == nullptr || d < dnm->dloFiles ||
      d >= dnm->dloFiles + dnm->dloFileCount || dnm->linkLabels == nullptr)
    return nullptr;
  const int32_t iDlo = ST_IndexFromInt64(d - dnm->dloFiles);
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
    STLinkLabel* l = &dnm->linkLabels[i];
    if (STLinkLabel_Flag(l, 0) && !STLinkLabel_Flag(l, 1) && l->llc == label->llc &&
        l->iDbg == iDlo && ST_StrCmp(dnm_string(dnm, l->mangleName), mangled) == 0)
      return l;
  }
  return nullptr;
}

// How many dlo files an update chain can pass: every one of the table's
// .dnm files, or the label's own .dnm without a table.
int32_t dlo_file_total(STSymbolTable* table, const STDnm* own) {
  if (table == nullptr) return own->dloFileCount;
  int64_t total = 0;
  for (int32_t i = 0; i < table->attachedCount; ++i)
    if (table->attached[i] != nullptr) total += table->attached[i]->dloFileCount;
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// Whether `dnm` is `own` or an update attached after it along its chain.
bool same_or_later_update(const STDnm* own, const STDnm* dnm, int32_t bound) {
  for (int32_t steps = 0; own != nullptr && steps <= bound; ++steps, own = own->nextUpdate)
    if (own == dnm) return true;
  return false;
}

// The label a global update label replaces: the first of its mangled name
// and class in the default order. Updates come first in that order, so the
// label's own .dnm and the updates after it, which hold it or its own
// replacements, are passed over.
STLinkLabel* replaced_global_label(STSymbolTable* table, const STLinkLabel* label,
                                   const char* mangled) {
  const STDnm* own = label->dnm;
  if (table == nullptr || own == nullptr || own->updateFlag == 0)
    return ST_LinkLabelFromMangledName(table, nullptr, mangled, label->llc);
  STLinkLabel* found = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, nullptr, 0);
  while (found == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    if (same_or_later_update(own, dnm, table->attachedCount)) continue;
    found = STDnm_LinkLabelFromMangledName(dnm, mangled, 0, label->llc);
  }
  ST_EndDnmIteration(&it);
  return found;
}

}  // namespace

STLinkLabel* ST_LinkLabelFromSym(const STSym* sym) {
  if (sym == nullptr || sym->dbg == nullptr || sym->dbg->dnm == nullptr) return nullptr;
  STDbg* dbg = sym->dbg;
  STDnm* dnm = dbg->dnm;
  const int32_t iDlo = dbg->iDlo;
  const int32_t iSym = sym_index(sym);

  const char* linkName = ST_LinkNameFromSym(sym);
  if (*linkName != '\0') {
    STLinkLabel* label = STDnm_LinkLabelFromLinkName(dnm, linkName);
    if (fits(label, sym, iDlo, iSym)) return label;
  }

  const char* mangled = ST_MangledNameFromSym(sym);
  int32_t position = -1;
  STLinkLabel* label = nullptr;
  if (sym->st == kStProcBegin || sym->st == kStProcDeclaration) {
    const int32_t llc = sym->sc == kScOptimizedAway ? kLlcUndefined : kLlcProcedure;
    label = STDnm_LinkLabelFromMangledNameEx(dnm, mangled, 0, llc, &position, 0);
    if (label == nullptr && sym->st == kStProcDeclaration)
      label = STDnm_LinkLabelFromUseName(dnm, ST_UseNameFromSym(sym), 0, kLlcUndefined);
  } else {
    label = STDnm_LinkLabelFromMangledNameEx(dnm, mangled, 0, kLlcData, &position, 0);
  }
  // Several labels may share the mangled name: take the module's own.
  if (label != nullptr && position >= 0)
    label = STDnm_LinkLabelWithSameMangledName(dnm, position, iDlo, iSym);
  // A declaration, or a procedure optimized away, has no label of its own
  // to fit: the one of its name stands for it.
  if (label != nullptr && (fits(label, sym, iDlo, iSym) || sym->st == kStProcDeclaration ||
                           (sym->st == kStProcBegin && sym->sc == kScOptimizedAway)))
    return label;

  label = STDnm_LinkLabelFromIDbgAndISym(dnm, iDlo, iSym);
  if (fits(label, sym, iDlo, iSym)) return label;

  if (ST_FlagOn(STFLAG_NoLinkLabelSequentialScan) || dnm->linkLabels == nullptr) return nullptr;
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i)
    if (dnm->linkLabels[i].iDbg == iDlo && dnm->linkLabels[i].iSym == iSym)
      return &dnm->linkLabels[i];
  return nullptr;
}

int32_t ST_IsStaticLinkLabelFromSym(const STSym* sym) {
  const STLinkLabel* label = ST_LinkLabelFromSym(sym);
  if (label == nullptr || label->dnm == nullptr) return 0;
  const bool isStatic = STLinkLabel_Flag(label, 0);
  // A class's member function may come with a static label; it is not a
  // file-scope static.
  if (isStatic && ST_FlagOn(STFLAG_FixClassMemXref) && sym->st == kStProcBegin &&
      ST_LanguageFromSym(sym) == ST_LC_CPP && std::strstr(ST_UseNameFromSym(sym), "::") != nullptr)
    return 0;
  return isStatic ? 1 : 0;
}

STLinkLabel* ST_OldLinkLabelFromUpdateLinkLabel(STSymbolTable* table, const STLinkLabel* label) {
  if (label == nullptr) return nullptr;
  const bool isStatic = STLinkLabel_Flag(label, 0);
  if (isStatic && STLinkLabel_Flag(label, 1)) {
    ST_Unimplemented("[ST_OldLinkLabelFromUpdateLinkLabel]: for procedural static");
    return nullptr;
  }
  const char* mangled = dnm_string(label->dnm, label->mangleName);
  if (!isStatic) return replaced_global_label(table, label, mangled);

  const STDloFile* dlo = ST_DloFileFromLinkLabel(label);
  if (dlo == nullptr) return nullptr;
  // Newest to oldest over what the label's module replaced; a chain that
  // comes back on itself ends after as many steps as there are dlo files.
  int32_t steps = dlo_file_total(table, label->dnm);
  for (const STDloFile* d = dlo->prev; d != nullptr; d = d->prev) {
    if (steps-- <= 0) {
      ST_Error("[ST_OldLinkLabelFromUpdateLinkLabel]: update chain of \"%s\" does not end",
               mangled);
      return nullptr;
    }
    STLinkLabel* old = old_label_in(d, label, mangled);
    if (old != nullptr) return old;
  }
  return nullptr;
}

int32_t ST_IsSameSymAcrossDbgs(const STSym* a, const STSym* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (a == b) return 1;
  if (a->dbg == b->dbg) return 0;
  if (a->st != kStExtern && a->st != kStBlockBegin && a->st != kStMember && a->st != kStTypedef)
    return 0;
  if (a->value != b->value || a->sc != b->sc || a->st != b->st || a->stm != b->stm ||
      a->parentClass != b->parentClass)
    return 0;
  const bool caseSensitive = ST_IsCaseSensitiveLanguage(STDbg_Language(a->dbg)) != 0;
  return names_equal(ST_UseNameFromSym(a), ST_UseNameFromSym(b), caseSensitive) != 0 &&
                 names_equal(ST_MangledNameFromSym(a), ST_MangledNameFromSym(b), caseSensitive) !=
                     0 &&
                 names_equal(ST_LinkNameFromSym(a), ST_LinkNameFromSym(b), caseSensitive) != 0
             ? 1
             : 0;
}

int32_t ST_IsCppRuntimeSupportProcName(const char* name) {
  if (name == nullptr || name[0] != '_') return 0;
  static const char* const kNames[] = {
      "__destroy_exception_object",
      "__dynamic_cast_ref",
      "__exception_caught",
      "__get_eh_globals",
      "__qxr_eh_setjmpsetjmp",
      "__qxr_cxx_guard_acquire",
      "__internal_rethrow",
      "__pure_virtual_called",
      "__record_needed_destruction",
      "__rethrow",
      "__throw",
      "__throw_setup_dtor",
  };
  static const char* const kPrefixes[] = {"__buildin_vla", "_dt_Q2_", "__sti___"};
  for (const char* n : kNames)
    if (gen_strequal_exact(name, n)) return 1;
  for (const char* p : kPrefixes)
    if (gen_strstarts(name, p)) return 1;
  return 0;
}

int32_t ST_IsSupportLinkLabel(const STLinkLabel* label, int32_t llc) {
  if (label == nullptr || label->dnm == nullptr) return 0;
  const STDnm* dnm = label->dnm;
  if (label->iDbg < 0 || label->iDbg >= dnm->dloFileCount || dnm->dloFiles == nullptr) return 0;
  const STDloFile* d = &dnm->dloFiles[label->iDbg];
  const bool withProcInfo = STDloFile_Flag(d, 5);
  if ((llc == 0 || llc == label->llc) &&
      (STLinkLabel_Flag(label, 24) ||
       (!STLinkLabel_Flag(label, 2) && !STLinkLabel_Flag(label, 18) && withProcInfo &&
        d->language != ST_LC_ASSEMBLY)))
    return 1;
  if (withProcInfo) return 0;
  return ST_IsCppRuntimeSupportProcName(dnm_string(dnm, label->useName));
}

int32_t ST_IsSupportProc(STProc* proc) {
  if (proc == nullptr) return 0;
  if (ST_HasProcInfoFromDbg(proc->dbg) == 0)
    return ST_IsSupportLinkLabel(ST_LinkLabelFromProc(proc), 0);
  return ST_FirstLineStabFromProc(proc) == nullptr && !STProc_StoredFlag(proc, 2) &&
                 !STProc_StoredFlag(proc, 7) && ST_LanguageFromProc(proc) != ST_LC_ASSEMBLY
             ? 1
             : 0;
}

int32_t ST_IsCppLibraryPath(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  // The file's own directory and its parent: a library's sources sit in
  // "libcxx/" or "scxx/", or one folder below.
  char* dir = gen_dirname(path);
  int32_t found = 0;
  for (int32_t level = 0; level < 2 && dir != nullptr && *dir != '\0' && found == 0; ++level) {
    const char* base = gen_basename(dir);
    if (gen_strequal(base, "scxx") || gen_strequal(base, "libcxx")) {
      found = 1;
      break;
    }
    char* up = gen_dirname(dir);
    gen_free_hook(dir);
    dir = up;
  }
  gen_free_hook(dir);
  return found;
}
