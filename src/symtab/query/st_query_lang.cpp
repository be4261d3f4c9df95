// Which language a record has and whether a language is in the program at
// all; which symbols name types, constants or a procedure's own entities;
// and the stack-frame records of a procedure.
#include <cstring>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// Symbol types and scope kinds these predicates name.
enum : int32_t {
  // Answers questions about single records: their language, whether a symbol names a type, a
  // constant or something local to a procedure, and which stack-frame records a procedure owns.
  // Languages come from the record or its module, while the table-wide language question is
  // answered from a cache filled on first use. The type predicates share a few stm tests, and the
  // local-to-procedure test builds on them. Frame lookups binary search the module's array by iSym
  // and then step to neighbours, so that array must be sorted by iSym, with offsets ascending
  // within a procedure.
  kStParam = 3,
  kStLocal = 4,
  kStBlockBegin = 7,
  kStTypedef = 10,
  kStTemplateValueParam = 31,
  kStTemplateTypeParam = 32,
  kStConstant = 36,
  kStDoubleConstant = 38,
  kScInfo = 11,
  kStmStruct = 5,
  kStmClass = 6,
  kStmUnion = 7,
  kStmEnum = 8,
  kStmLambdaClass = 20,
  kLanguageUnknown = 31,
  kCachedLanguages = 8,
  kFlagAggregatesByName = 5,
};

// All three fields are needed: a block-begin symbol counts as a type only with the info scope and
// an aggregate or enum stm.
bool is_type_block(const STSym& sym) {
  return sym.st == kStBlockBegin && sym.sc == kScInfo && ST_IsAggregateOrEnumStm(sym.stm) != 0;
}

// The stm rule of a type block that a qualified name may omit: C++ allows
// every aggregate, C only its struct, union and enum.
bool is_unqualified_type_stm(int32_t stm, int32_t lc) {
  if (stm == kStmStruct || stm == kStmUnion || stm == kStmEnum) return true;
  return lc == ST_LC_CPP && (stm == kStmClass || stm == kStmLambdaClass);
}

// The key is a bare iSym, not a frame record. Comparing instead of subtracting keeps extreme
// values from overflowing, and records of one procedure compare equal, so a search may land on any
// of them.
int32_t compare_frame_isym(const void* key, void*, const void* element) {
  const int32_t iSym = *static_cast<const int32_t*>(key);
  const int32_t other = static_cast<const STStackFrameByAdr*>(element)->iSym;
  return iSym < other ? -1 : iSym > other ? 1 : 0;
}

}  // namespace

// --- languages ---

int32_t ST_LanguageFromSym(const STSym* sym) {
  return sym != nullptr ? STDbg_Language(sym->dbg) : 0;
}

int32_t ST_LanguageFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  const int32_t lc =
      static_cast<int32_t>((var->typeInfo & ST_TI_LANGUAGE_MASK) >> ST_TI_LANGUAGE_SHIFT);
  // A packed value of 31 sends the question to the variable's module; without a module, 31 itself
  // is returned.
  if (lc == kLanguageUnknown && var->asym.dbg != nullptr) return STDbg_Language(var->asym.dbg);
  return lc;
}

int32_t ST_LanguageFromLinkLabel(const STLinkLabel* label) {
  const STDloFile* dlo = ST_DloFileFromLinkLabel(label);
  if (dlo == nullptr) return 0;
  // A module a C compiler marked as C still holds C++ labels: those whose
  // names were mangled.
  if (STDloFile_Flag(dlo, 0) && dlo->language == ST_LC_C && label->useName != label->mangleName)
    return ST_LC_CPP;
  return dlo->language;
}

int32_t ST_LanguageFromSymHandle(const STSymHandle* handle) {
  return handle != nullptr ? handle->language : 0;
}

int32_t ST_IsCaseSensitiveFromSymHandle(const STSymHandle* handle) {
  return handle == nullptr || handle->ignoreCase == 0 ? 1 : 0;
}

int32_t ST_CaseInsensitivityFromSymHandle(const STSymHandle* handle) {
  return handle != nullptr ? handle->ignoreCase : 0;
}

int32_t ST_HasSourceFromLanguage(STSymbolTable* table, int32_t lc) {
  if (table == nullptr) return 0;
  // The check guards the array index below: 0 to 7 pass, while -1 and 8 are reported and answered
  // with 0 before the cache is touched.
  if (lc < 0 || lc >= kCachedLanguages) {
    ST_Error("[ST_HasSourceFromLanguage]: bad language(%d)", lc);
    return 0;
  }
  // One walk over the source files per table; invalidating the table's
  // query caches clears the filled byte.
  if (table->languageCacheValid == 0) {
    // Invalidation clears only the filled byte, so marks from an earlier walk must be wiped before
    // refilling.
    std::memset(table->languagePresent, 0, sizeof table->languagePresent);
    STSearch search;
    ST_StartSourceFileSearch(&search, table, nullptr, 0);
    while (STSourceFile* f = ST_NextSourceFile(&search))
      if (f->language < kCachedLanguages) table->languagePresent[f->language] = 1;
    ST_EndSourceFileSearch(&search);
    table->languageCacheValid = 1;
  }
  return table->languagePresent[lc];
}

int32_t ST_IsLanguageOfSymHandle(const STSymHandle* handle, int32_t lc) {
  // A null handle behaves as one whose language is 0, in line with ST_LanguageFromSymHandle.
  if (handle == nullptr) return lc == 0 ? 1 : 0;
  return lc == handle->language ? 1 : 0;
}

int32_t ST_HasSourceFromLanguageInScope(const STSymHandle* handle, int32_t lc) {
  if (handle == nullptr) return 0;
  // A narrowed handle compares against its own language alone, so no source-file walk happens and
  // an out-of-range value gives 0 without an error message.
  if (handle->narrowLanguage != 0) return ST_IsLanguageOfSymHandle(handle, lc);
  return ST_HasSourceFromLanguage(handle->symTab, lc);
}

// --- type and scope predicates ---

int32_t ST_IsAggregateStm(int32_t stm) {
  return stm == kStmStruct || stm == kStmClass || stm == kStmUnion || stm == kStmLambdaClass ? 1
                                                                                             : 0;
}

int32_t ST_IsAggregateOrEnumStm(int32_t stm) {
  return ST_IsAggregateStm(stm) != 0 || stm == kStmEnum ? 1 : 0;
}

int32_t ST_StmFromUserType(const STUserType* userType) {
  return userType != nullptr ? userType->stm : 0;
}

int32_t ST_IsTypeSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  // Template type parameters count as types here, though ST_IsTypeVar does not accept them for a
  // variable.
  return sym->st == kStTypedef || sym->st == kStTemplateTypeParam || is_type_block(*sym) ? 1 : 0;
}

int32_t ST_IsTypeVar(const STVar* var) {
  if (var == nullptr) return 0;
  return var->asym.st == kStTypedef || is_type_block(var->asym) ? 1 : 0;
}

int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  if (sym->st == kStTypedef) return 1;
  if (sym->st != kStBlockBegin || sym->sc != kScInfo) return 0;
  // Only C++ qualifies for a symbol, whereas the variable form below also takes C. With the module
  // flag set, a C struct (stm 5) gives 0 here and 1 there.
  return ST_LanguageFromSym(sym) == ST_LC_CPP &&
                 ST_IsDbgFlagSetFromSym(sym, kFlagAggregatesByName) != 0 &&
                 ST_IsAggregateOrEnumStm(sym->stm) != 0
             ? 1
             : 0;
}

int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  const STSym& sym = var->asym;
  if (sym.st == kStTypedef) return 1;
  if (sym.st != kStBlockBegin || sym.sc != kScInfo) return 0;
  // The variable's own packed language is used first, so it can differ from that of its module.
  const int32_t lc = ST_LanguageFromVar(var);
  if (lc != ST_LC_C && lc != ST_LC_CPP) return 0;
  return ST_IsDbgFlagSetFromVar(var, kFlagAggregatesByName) != 0 &&
                 is_unqualified_type_stm(sym.stm, lc)
             ? 1
             : 0;
}

int32_t ST_IsConstantSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  return sym->st == kStTemplateValueParam || sym->st == kStConstant || sym->st == kStDoubleConstant
             ? 1
             : 0;
}

int32_t ST_IsLocalToProcSym(const STProc* proc, const STSym* sym) {
  if (sym == nullptr) return 0;
  // The symbol type settles parameters and locals alone, so these give 1 even when proc is null.
  if (sym->st == kStParam || sym->st == kStLocal) return 1;
  if (proc == nullptr || ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(sym) == 0) return 0;
  // A type the procedure declares carries its name as a scope: "proc::T".
  const char* procName = ST_UseNameFromProc(proc);
  const size_t n = std::strlen(procName);
  const char* name = ST_UseNameFromSym(sym);
  // For a procedure "foo", "foo::T" matches but "foobar::T" fails because name[3] is 'b'. A
  // successful strncmp proves that name has n characters, and name[n + 1] is read only after a ':'
  // at name[n], so no read passes the terminator. The n > 0 test keeps an empty procedure name
  // from matching "::T".
  return n > 0 && std::strncmp(name, procName, n) == 0 && name[n] == ':' && name[n + 1] == ':' ? 1
                                                                                               : 0;
}

int32_t ST_HasAuxFromSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  // Begin and end symbols keep scope links where others keep the aux index.
  switch (sym->st) {
    case 7:
    case 8:
    case 11:
    case 14:
    case 16:
    case 17:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 33:
      return 0;
    default:
      return sym->iAux != 0 ? 1 : 0;
  }
}

// --- stack frames ---

STStackFrameByAdr* ST_StackFrameFromProc(const STProc* proc) {
  if (proc == nullptr) return nullptr;
  STDbg* dbg = proc->dbg;
  if (dbg == nullptr) {
    ST_Error("[ST_StackFrameFromProc]: null dbg!");
    return nullptr;
  }
  if (dbg->stackFrames == nullptr || dbg->stackFrameCount <= 0) return nullptr;
  // With several records for the procedure, the hit can be any of them; callers that need a
  // particular one step from it.
  return static_cast<STStackFrameByAdr*>(ST_BSearch(&proc->iSym, nullptr, nullptr, dbg->stackFrames,
                                                    dbg->stackFrameCount, sizeof(STStackFrameByAdr),
                                                    compare_frame_isym));
}

STStackFrameByAdr* ST_FirstStackFrameFromProc(const STProc* proc) {
  STStackFrameByAdr* frame = ST_StackFrameFromProc(proc);
  if (frame == nullptr) return nullptr;
  // The array start bounds the backward walk, so frame[-1] is never read before the first record.
  const STStackFrameByAdr* first = proc->dbg->stackFrames;
  while (frame > first && frame[-1].iSym == proc->iSym) --frame;
  return frame;
}

int32_t ST_StackFrameCountFromProc(const STProc* proc) {
  const STStackFrameByAdr* frame = ST_FirstStackFrameFromProc(proc);
  if (frame == nullptr) return 0;
  const STStackFrameByAdr* end = proc->dbg->stackFrames + proc->dbg->stackFrameCount;
  int32_t n = 0;
  // Counting relies on equal iSym values being adjacent: for 4, 7, 7, 7, 9 and iSym 7, it starts
  // at index 1, stops at the 9 and gives 3.
  for (; frame < end && frame->iSym == proc->iSym; ++frame) ++n;
  return n;
}

STStackFrameByAdr* ST_StackFrameFromProcAndAdr(const STProc* proc, const gadr* address) {
  if (address == nullptr) return nullptr;
  STStackFrameByAdr* frame = ST_StackFrameFromProc(proc);
  // A non-null frame also proves that proc and its dbg are non-null, so both can be used freely
  // below.
  if (frame == nullptr) return nullptr;
  gadr offset;
  // Record addresses are offsets from the procedure's begin, so the address is rebased before any
  // comparison.
  gadr_sub(&offset, address, &proc->begin);
  const STStackFrameByAdr* first = proc->dbg->stackFrames;
  const STStackFrameByAdr* end = first + proc->dbg->stackFrameCount;
  const int32_t iSym = proc->iSym;
  // The procedure's records are in offset order: settle on the last one at
  // or below the offset, or on its first when all lie above.
  while (frame > first && frame[-1].iSym == iSym && gadr_compare(&frame->address, &offset) > 0)
    --frame;
  // With offsets 0, 16 and 48 and a query at 20, a hit on 48 has stepped back to 16 and stays,
  // while a hit on 0 moves up to 16. The <= makes a query at exactly 16 choose that record.
  while (frame + 1 < end && frame[1].iSym == iSym && gadr_compare(&frame[1].address, &offset) <= 0)
    ++frame;
  return frame;
}

int32_t ST_HasStackFrameInfoFromProc(const STProc* proc) {
  if (proc == nullptr) return 0;
  // The cheap index test comes first, so the search runs only when iFrameInfo is -1.
  return proc->iFrameInfo != -1 || ST_FirstStackFrameFromProc(proc) != nullptr ? 1 : 0;
}

int32_t ST_HasStackFrameFromProc(const STProc* proc) {
  if (ST_HasStackFrameInfoFromProc(proc) == 0) return 0;
  // A non-zero frameFlag overrides existing frame information. The dbg can still be null here,
  // because iFrameInfo alone is enough to pass the test above.
  return proc->dbg == nullptr || proc->dbg->frameFlag == 0 ? 1 : 0;
}
