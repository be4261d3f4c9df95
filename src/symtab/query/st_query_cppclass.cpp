// C++ questions about symbols that need both the record flags and the
// names: C++ names with their mangle style, member functions, constructors,
// the class a name belongs to, virtual tables, lambda closures and `this`.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_strwildlib.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

enum : int32_t {
  // These are record versions. From kMemberFlagVersion on, the member-function flag alone decides
  // in ST_IsMemberFunctionProc. From kLambdaFlagVersion on, the lambda flag can replace the test
  // on the name.
  kMemberFlagVersion = 23,
  kLambdaFlagVersion = 40,
  kStmNamespace = 2,
  kStmTypedef = 10,
};

// The member-function flag is the top bit of the first flag byte; the
// lambda flag is the first bit of the third byte (the version-40 bits
// live there).
bool proc_member_flag(const STProc* proc) { return STProc_Flag(proc, 1, 7); }
bool proc_lambda_flag(const STProc* proc) { return STProc_Flag(proc, 3, 0); }

// A null dbg gives false, so callers pass sym->dbg without testing it first.
bool is_cpp_dbg(const STDbg* dbg) { return dbg != nullptr && STDbg_Language(dbg) == ST_LC_CPP; }

const char* cpp_name(const char* use, const char* mangled, int32_t useName) {
  return useName != 0 ? use : mangled;
}

bool ieq(const char* a, const char* b) { return gen_strcasecmp(a, b) == 0; }

// A Typedef, or an Info Block-Begin of an aggregate or enumeration.
bool is_type_scope(const STSym* sym) {
  // A typedef counts whatever its storage class. A block-begin must also be Info and have one of
  // the kinds below, so an ordinary code block is not taken for a type.
  if (sym->st == ST_ST_TYPEDEF) return true;
  if (sym->st != ST_ST_BLOCK_BEGIN || sym->sc != ST_SC_INFO) return false;
  switch (sym->stm) {
    case ST_STM_STRUCT:
    case ST_STM_CLASS:
    case ST_STM_UNION:
    case ST_STM_ENUM:
    case ST_STM_LAMBDA_CLASS:
      return true;
    default:
      return false;
  }
}

// Namespaces are included because the qualifier of a name can be a namespace as well as a class.
bool is_class_scope(const STSym* sym) {
  return is_type_scope(sym) || sym->st == ST_ST_NAMESPACE_BEGIN;
}

// The innermost type scope or namespace around `start` named `qualifier`
// (the module's case rule). Each step lands on a begin symbol before the
// last, so the walk ends on any file.
STSym* enclosing_class_sym(STDbg* dbg, const STSym* start, const char* qualifier) {
  // A null start, or one from another module, is no error: it skips the scope walk, and
  // class_sym_from_name goes on to its wider searches.
  if (start == nullptr || start->dbg != dbg) return nullptr;
  const bool exact = ST_IsCaseSensitiveLanguage(STDbg_Language(dbg)) != 0;
  // The walk begins at the scope around start, so start itself is not compared, even when it is a
  // class with the wanted name.
  for (STSym* s = ST_EnclosingScopeSymFromSym(const_cast<STSym*>(start)); s != nullptr;
       s = ST_EnclosingScopeSymFromSym(s)) {
    // Procedures and plain blocks are stepped over rather than ending the walk, so a class further
    // out is still reached.
    if (!is_class_scope(s)) continue;
    const char* use = ST_UseNameFromSym(s);
    if (exact ? std::strcmp(use, qualifier) == 0 : ieq(use, qualifier)) return s;
  }
  return nullptr;
}

// The class (or namespace) symbol that the qualifier of `name` names: the
// scopes around `start` first, then the module by name, then the user
// types of the symbol table.
STSym* class_sym_from_name(STDbg* dbg, const STSym* start, int32_t style, const char* name) {
  if (dbg == nullptr || name == nullptr) return nullptr;
  // The qualifier string is owned by this function. Once it is non-null, each path has to reach
  // the gen_free_hook call below, so do not add an early return in between.
  char* qualifier = ST_ScopeNameFromName(style, name, 0);
  if (qualifier == nullptr) return nullptr;
  STSym* found = enclosing_class_sym(dbg, start, qualifier);
  STSymSearch search;
  // The module search is set up only when the scopes gave nothing, and a start result other than 0
  // skips it, so an unprepared search is never stepped.
  if (found == nullptr && ST_StartSymSearchFromDbg(&search, dbg) == 0) {
    for (STSym* s; (s = ST_NextSymFromName(&search, qualifier)) != nullptr;) {
      // The search also answers "name(" forms; only the exact name counts.
      if (is_class_scope(s) && std::strcmp(ST_UseNameFromSym(s), qualifier) == 0) {
        found = s;
        break;
      }
    }
  }
  // The symbol table is the last resort and may be absent. In that case found stays null and the
  // caller gets null.
  if (found == nullptr && dbg->dnm != nullptr && dbg->dnm->symbolTable != nullptr) {
    STSymHandle handle;
    ST_SymHandleInitForDbg(&handle, dbg->dnm->symbolTable, dbg);
    STUserType* type = ST_UserTypeFromUseNameEither(dbg->dnm->symbolTable, &handle, qualifier,
                                                    kStmTypedef, kStmNamespace, 0);
    if (type != nullptr) found = ST_SymFromUserType(type);
  }
  gen_free_hook(qualifier);
  return found;
}

// Index of a begin symbol's end symbol, or -1 when its index field does not
// point forward inside the table.
int32_t end_index_of(const STSym* begin) {
  // A begin symbol's iAux holds the index one past its end symbol. With the begin at index 10, an
  // iAux of 15 gives 14, and 12 gives 11, the smallest result possible. An iAux of 11 or less
  // gives -1, as does one above symCount. Any result other than -1 therefore proves that begin[1]
  // lies inside the table.
  const STDbg* dbg = begin->dbg;
  const int32_t iBegin = static_cast<int32_t>(begin - dbg->syms);
  const int32_t past = begin->iAux;
  if (past <= iBegin + 1 || past > dbg->symCount) return -1;
  return past - 1;
}

}  // namespace

// --- C++ names ---

const char* ST_CppNameFromSym(const STSym* sym, int32_t useName, int32_t* style) {
  // The style is cleared before any test, so a caller that gets null back also finds 0 there and
  // not a stale value.
  if (style != nullptr) *style = 0;
  if (sym == nullptr || !is_cpp_dbg(sym->dbg)) return nullptr;
  // Equal name fields mean the procedure has no separate mangled name, and so no C++ name to
  // report. The test is limited to procedure begins; other symbols get their name back even when
  // both fields agree.
  if (sym->st == ST_ST_PROC_BEGIN && sym->useName == sym->mangledName) return nullptr;
  if (style != nullptr) *style = ST_MangleStyleFromSym(sym);
  return cpp_name(ST_UseNameFromSym(sym), ST_MangledNameFromSym(sym), useName);
}

const char* ST_CppNameFromProc(const STProc* proc, int32_t useName, int32_t* style) {
  if (style != nullptr) *style = 0;
  if (proc == nullptr || ST_LanguageFromProc(proc) != ST_LC_CPP) return nullptr;
  if (proc->useName == proc->mangledName) return nullptr;
  if (style != nullptr) *style = ST_MangleStyleFromProc(proc);
  return cpp_name(ST_UseNameFromProc(proc), ST_MangledNameFromProc(proc), useName);
}

const char* ST_CppNameFromLinkLabel(const STLinkLabel* label, int32_t useName, int32_t* style) {
  if (style != nullptr) *style = 0;
  if (label == nullptr || ST_LanguageFromLinkLabel(label) != ST_LC_CPP) return nullptr;
  if (label->useName == label->mangleName) return nullptr;
  if (style != nullptr) *style = ST_MangleStyleFromLinkLabel(label);
  return cpp_name(ST_UseNameFromLinkLabel(label), ST_MangledNameFromLinkLabel(label), useName);
}

// Returns a pointer into name, not a copy. For "A::B<C::D>::f", last moves to "B" after the first
// "::", the whole "<C::D>" is skipped so its inner "::" does not count, and the next "::" moves
// last to "f". A name ending in "::" gives an empty string.
const char* ST_LastComponentFromName(const char* name) {
  if (name == nullptr) return nullptr;
  const char* last = name;
  const char* p = name;
  while (*p != '\0') {
    const char* open = nullptr;
    const char* close = nullptr;
    if (*p == '<') open = "<", close = ">";
    if (*p == '[') open = "[", close = "]";
    if (*p == '(') open = "(", close = ")";
    if (open != nullptr) {
      const int32_t span = ST_BalancedSpanLength(p, open, close, 0);
      // An unbalanced bracket ends the scan with the last component found so far. Going on with a
      // span of 0 would loop forever, since p would not advance.
      if (span <= 0) break;
      p += span;
      continue;
    }
    if (*p == ':') {
      // A single colon is no scope separator, and the scan stops there.
      if (p[1] != ':') break;
      p += 2;
      last = p;
      continue;
    }
    ++p;
  }
  return last;
}

// --- procedures and classes ---

int32_t ST_IsConstructorProc(const STProc* proc) {
  int32_t style = 0;
  const char* name = ST_CppNameFromProc(proc, 0, &style);
  return name != nullptr && ST_IsCtorOrDtorName(style, name, 1, 0) != 0 ? 1 : 0;
}

int32_t ST_IsCtorOrDtorProc(const STProc* proc) {
  int32_t style = 0;
  const char* name = ST_CppNameFromProc(proc, 0, &style);
  return name != nullptr && ST_IsCtorOrDtorName(style, name, 1, 1) != 0 ? 1 : 0;
}

int32_t ST_IsCtorOrDtorLinkLabel(const STLinkLabel* label) {
  int32_t style = 0;
  const char* name = ST_CppNameFromLinkLabel(label, 0, &style);
  return name != nullptr && ST_IsCtorOrDtorName(style, name, 1, 1) != 0 ? 1 : 0;
}

int32_t ST_IsConstructorProcFromLine(const STProc* proc, int32_t line) {
  // A line of -1 stands for no line and gives 0 before the procedure is examined.
  if (line == -1 || ST_IsConstructorProc(proc) == 0) return 0;
  // With a first line of 20, a line of 15 or 20 gives 1, and 21 gives 0.
  return ST_FirstStabLineFromProc(proc) >= line ? 1 : 0;
}

int32_t ST_IsMemberFunctionProcAnyVersion(const STProc* proc) {
  if (proc == nullptr) return 0;
  // A set flag settles the question, but a clear one does not, because older records may not carry
  // it. The mangled name is then asked.
  if (proc_member_flag(proc)) return 1;
  int32_t style = 0;
  const char* name = ST_CppNameFromProc(proc, 0, &style);
  return name != nullptr && ST_IsMemberFunctionFromMangledName(style, name) != 0 ? 1 : 0;
}

int32_t ST_IsMemberFunctionProc(const STProc* proc) {
  if (proc == nullptr) return 0;
  // Here a clear flag is a final no. Older records, and procedures without a dbg, go through the
  // flag and then the name.
  if (proc->dbg != nullptr && proc->dbg->version >= kMemberFlagVersion)
    return proc_member_flag(proc) ? 1 : 0;
  return ST_IsMemberFunctionProcAnyVersion(proc);
}

int32_t ST_IsClassTemplateMemberProc(const STProc* proc) {
  if (ST_IsMemberFunctionProc(proc) == 0) return 0;
  const STSym* begin = ST_EnclosingBeginSymFromSym(ST_SymFromProc(proc));
  if (begin == nullptr || begin->dbg == nullptr) return 0;
  if (end_index_of(begin) < 0) return 0;  // nothing inside, or a damaged index
  // Only the symbol right after the class begin is looked at. The end_index_of test above is what
  // makes reading begin[1] valid.
  const STSym& first = begin[1];
  return first.st == ST_ST_TEMPLATE_VALUE_PARAM || first.st == ST_ST_TEMPLATE_TYPE_PARAM ||
                 first.st == ST_ST_TEMPLATE_TEMPLATE_PARAM
             ? 1
             : 0;
}

int32_t ST_IsTemplateTypeSym(const STSym* sym) {
  if (sym == nullptr || sym->dbg == nullptr || sym->iAux == 0 || sym->iAux == -1) return 0;
  // The kinds listed here are turned away before iAux is used to fetch a type word. For a begin
  // symbol, for instance, it is a symbol index, as in end_index_of.
  switch (sym->st) {
    case ST_ST_PROC_BEGIN:
    case ST_ST_BLOCK_BEGIN:
    case ST_ST_END:
    case ST_ST_FILE_BEGIN:
    case ST_ST_COMMON_BEGIN:
    case ST_ST_VARIANT_BEGIN:
    case ST_ST_VARIANT_END:
    case ST_ST_FRIEND:
      return 0;
    default:
      // This range test relies on the order of the enumerators, so a new kind placed between the
      // two is also rejected.
      if (sym->st >= ST_ST_NAMESPACE_BEGIN && sym->st <= ST_ST_UNKNOWN_SPACE_USING_ALIAS) return 0;
  }
  STDbg* dbg = sym->dbg;
  const uint32_t* info = STDbg_AuxFromIAux(dbg, sym->iAux, ST_AUX_TYPE_INFO);
  if (info == nullptr) return 0;
  // The qualifier test wants a variable, so a blank one is built that carries just the type words
  // of the symbol.
  STVar var;
  ST_InitVar(&var, nullptr);
  var.typeInfo = *info;
  const uint32_t lc = (var.typeInfo & ST_TI_LANGUAGE_MASK) >> ST_TI_LANGUAGE_SHIFT;
  // The type may run over up to three consecutive aux words. Each further word is read only when
  // the one before has its continued bit set, and Ada types are not followed at all. A word that
  // cannot be read keeps the value ST_InitVar gave it.
  if (lc != ST_LC_ADA && (var.typeInfo & ST_TI_CONTINUED) != 0) {
    const uint32_t* more = STDbg_AuxFromNext(dbg, info, ST_AUX_MORE_TYPE_INFO);
    if (more != nullptr) {
      var.moreTypeInfo = *more;
      if ((var.moreTypeInfo & ST_MTI_CONTINUED) != 0) {
        const uint32_t* more2 = STDbg_AuxFromNext(dbg, more, ST_AUX_MORE_TYPE_INFO2);
        if (more2 != nullptr) var.moreTypeInfo2 = *more2;
      }
    }
  }
  return ST_HasTypeQualifierFromVar(&var, ST_TQ_TEMPLATE);
}

STSym* ST_ClassSymFromProc(const STProc* proc) {
  int32_t style = 0;
  // The use name is asked for here, because the qualifier cut from it is compared with the use
  // names of scopes. A non-null name also proves that proc is non-null, so proc->dbg can be read
  // below.
  const char* name = ST_CppNameFromProc(proc, 1, &style);
  return name != nullptr ? class_sym_from_name(proc->dbg, ST_SymFromProc(proc), style, name)
                         : nullptr;
}

STSym* ST_ClassSymFromSym(const STSym* sym) {
  int32_t style = 0;
  const char* name = ST_CppNameFromSym(sym, 1, &style);
  return name != nullptr ? class_sym_from_name(sym->dbg, sym, style, name) : nullptr;
}

int32_t ST_IsVtableLinkLabel(const STLinkLabel* label) {
  int32_t style = 0;
  const char* name = ST_CppNameFromLinkLabel(label, 0, &style);
  return name != nullptr && ST_IsVtableName(style, name) != 0 ? 1 : 0;
}

char* ST_ClassNameFromVtableLinkLabel(const STLinkLabel* label) {
  int32_t style = 0;
  const char* name = ST_CppNameFromLinkLabel(label, 0, &style);
  if (name == nullptr || ST_IsVtableName(style, name) == 0) return nullptr;
  return ST_ClassNameFromVtableName(style, name);
}

STSym* ST_VptrMemberSymFromSym(STSym* classSym) {
  if (classSym == nullptr || !is_cpp_dbg(classSym->dbg)) return nullptr;
  STStructSearch search;
  if (ST_StartStructSearchFromSym(&search, classSym) != 0) return nullptr;
  for (STSym* m; (m = ST_NextMemberSym(&search)) != nullptr;) {
    // The pointer can appear as a symbol kind of its own or as an ordinary member known by its
    // mangled name. The first match of either form in member order is returned.
    if (m->st == ST_ST_VIRTUAL_FUNCTION_TABLE) return m;
    if (m->st == ST_ST_MEMBER &&
        ST_IsVptrName(ST_MangleStyleFromSym(m), ST_MangledNameFromSym(m)) != 0)
      return m;
  }
  return nullptr;
}

// --- lambdas and this ---

STSym* ST_LambdaThisCaptureSymFromSym(STSym* classSym) {
  if (ST_IsLambdaClassSym(classSym) == 0) return nullptr;
  STStructSearch search;
  if (ST_StartStructSearchFromSym(&search, classSym) != 0) return nullptr;
  for (STSym* m; (m = ST_NextMemberSym(&search)) != nullptr;) {
    const char* use = ST_UseNameFromSym(m);
    // The captured pointer may be unnamed or have either of these spellings, in any case. The name
    // is not enough: the member must also have the address basic type, so an unnamed member of
    // another type is passed over.
    const bool named = use[0] == '\0' || ieq(use, "__qxr_captured_this") || ieq(use, "this");
    if (named && ST_BtFromSym(m, 0) == ST_BT_ADR) return m;
  }
  return nullptr;
}

int32_t ST_IsLambdaFunctionSym(const STSym* sym) {
  if (sym == nullptr || sym->st != ST_ST_PROC_BEGIN || !is_cpp_dbg(sym->dbg)) return 0;
  // When the option is on and the record is new enough, the procedure's flag is final and the name
  // is not consulted, even if no procedure is found. Otherwise the text "[lambda" in the use name
  // decides.
  if (ST_FlagOn(STFLAG_UseLambdaFlag) && sym->dbg->version >= kLambdaFlagVersion) {
    const STProc* proc = ST_ProcFromSym(sym);
    return proc != nullptr && proc_lambda_flag(proc) ? 1 : 0;
  }
  return std::strstr(ST_UseNameFromSym(sym), "[lambda") != nullptr ? 1 : 0;
}

int32_t ST_IsLambdaFunctionProc(const STProc* proc) {
  if (proc == nullptr) return 0;
  // The flag is read straight from the procedure here, which saves the trip through its symbol.
  // Other cases are left to ST_IsLambdaFunctionSym, which applies the name test.
  if (ST_FlagOn(STFLAG_UseLambdaFlag) && proc->dbg != nullptr &&
      proc->dbg->version >= kLambdaFlagVersion)
    return is_cpp_dbg(proc->dbg) && proc_lambda_flag(proc) ? 1 : 0;
  return ST_IsLambdaFunctionSym(ST_SymFromProc(proc));
}

STProc* ST_LambdaCallOperatorProcFromSym(STSym* classSym) {
  if (classSym == nullptr) return nullptr;
  STStructSearch search;
  if (ST_StartStructSearchFromSym(&search, classSym) != 0) return nullptr;
  // The nested setting has to be made after the search is started and before the first member is
  // fetched.
  ST_SetStructSearchNested(&search, 1, 0);
  const char* cls = ST_UseNameFromSym(classSym);
  const size_t clsLength = std::strlen(cls);
  static const char kCall[] = "::operator ()";
  for (STSym* m; (m = ST_NextMemberSym(&search)) != nullptr;) {
    if (ST_IsLambdaFunctionSym(m) == 0) continue;
    const char* use = ST_UseNameFromSym(m);
    // The use name must be the class name directly followed by "::operator ()". For a class "X",
    // "X::operator ()(int)" matches, since the terminator of kCall is left out of the length,
    // while "XY::operator ()" fails. The first comparison also ensures that use is at least
    // clsLength long before the second one reads past that point.
    if (std::strncmp(use, cls, clsLength) == 0 &&
        std::strncmp(use + clsLength, kCall, sizeof kCall - 1) == 0)
      return ST_ProcFromSym(m);
  }
  return nullptr;
}

int32_t ST_IsThisParamFromVar(const STVar* var) {
  // Only a C++ parameter qualifies, so a local variable or a member called "this" gives 0. The
  // name is compared exactly, with case.
  if (var == nullptr || var->asym.st != ST_ST_PARAM || ST_LanguageFromVar(var) != ST_LC_CPP)
    return 0;
  return std::strcmp(ST_UseNameFromSym(&var->asym), "this") == 0 ? 1 : 0;
}
