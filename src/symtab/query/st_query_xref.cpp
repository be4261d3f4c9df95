// Cross references: where a symbol is declared, defined, read, written or
// has its address taken, from the cross-reference tables of the .dbg files.
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_query_walk.h"
#include "symtab/table/st_properties.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// A kind number is also a bit position in the filter, since accepts() shifts 1 by it, and the
// first sort key in compare_locations. Renumbering would change both which references a mask
// selects and the order of the lists. Kind 8 has no bit of its own, because bit 8 is an option.
enum : int32_t {
  kXrtDeclaration = 1,
  kXrtCommonDeclaration = 2,
  kXrtDefinition = 3,
  kXrtRead = 4,
  kXrtReadWrite = 5,
  kXrtWrite = 6,
  kXrtAddressTaken = 7,
  kXrtOther = 8,
};

// The low eight bits of a filter choose kinds and the bits from 8 up are options. Bit 0 is free to
// mean all kinds because kinds start at 1. A first-only definition search is (1 << 3) | (1 << 8) =
// 0x108.
enum : uint32_t {
  kMaskAll = 1u << 0,
  kMaskDefinition = 1u << kXrtDefinition,
  kOptFirstOnly = 1u << 8,
  kOptOwnDbgOnly = 1u << 9,
};

// Three unrelated sets share this enum: symbol types compared with `st`, load configurations
// handed to the .dbg iteration and the .dlo reload, and the values cached in crossReferenceState.
// Equal or close numbers from different sets have nothing to do with each other.
enum : int32_t {
  kStTemplateTypeParam = 32,
  kSt59 = 59,
  kSt63 = 63,
  kLoadXref = 8,
  kLoadXrefLazy = 10,
  kLoadNamespaces = 9,
  kLoadProbe = 2,
  kStateUnknown = 0,
  kStatePresent = 1,
  kStateAbsent = 2,
};

const char kSearching[] = "Searching Cross References";
const char kDone[] = "Done";

bool first_only(uint32_t filter) { return (filter & kOptFirstOnly) != 0; }
bool own_only(uint32_t filter) { return (filter & kOptOwnDbgOnly) != 0; }

// With filter 0x108 the mask is 0x08, so kind 3 passes (1 << 3 = 8) and kind 1 does not (1 << 1 =
// 2). Kind 8 passes whenever reads are wanted. Kind 0 and kinds above 8 pass only under the all
// bit.
bool accepts(uint32_t filter, uint8_t kind) {
  const uint32_t mask = filter & 0xFFu;
  if ((mask & kMaskAll) != 0) return true;
  if (kind == kXrtOther) return (mask & (1u << kXrtRead)) != 0;
  return kind >= 1 && kind <= 7 && (mask & (1u << kind)) != 0;
}

// Treating both types as one lets a procedure body in one .dbg match a mere declaration of it in
// another.
bool is_proc_type(int32_t st) {
  return st == ST_ST_PROC_BEGIN || st == ST_ST_PROCEDURE_DECLARATION;
}

// Gives -1 when the symbol has no .dbg or lies outside its array. Mind the receiver: walk() finds
// nothing for -1, while collect() takes -1 as a request to search by name.
int32_t sym_index(const STSym* sym) {
  const STDbg* dbg = sym->dbg;
  if (dbg == nullptr || dbg->syms == nullptr || sym < dbg->syms || sym >= dbg->syms + dbg->symCount)
    return -1;
  return static_cast<int32_t>(sym - dbg->syms);
}

STSymbolTable* table_of(const STSym* sym) {
  return sym->dbg != nullptr ? sym->dbg->symbolTable : nullptr;
}

// The element size must stay that of STCrossReferenceLocation, since entries are added from locals
// of that type and read back through location_at(). The owner given here is the symbol table that
// sort_list later needs to resolve file names.
STList* new_list(const STSym* sym) {
  return STList_CreateWithCopySize(table_of(sym),
                                   static_cast<int32_t>(sizeof(STCrossReferenceLocation)));
}

// The first symbol of the .dbg with that symbol type and scope kind (any
// procedure type for a procedure) and that name; null when none.
STSym* counterpart(STDbg* dbg, int32_t st, int32_t stm, const char* name, bool useName) {
  if (dbg == nullptr || dbg->syms == nullptr || name == nullptr) return nullptr;
  for (int32_t i = 0; i < dbg->symCount; ++i) {
    STSym* s = &dbg->syms[i];
    // For a procedure the scope kind is ignored and either procedure type will do; for anything
    // else both `st` and `stm` must be equal. The scan is linear and the lowest index wins when
    // several symbols share the name.
    const bool kind = is_proc_type(st) ? is_proc_type(s->st) : s->st == st && s->stm == stm;
    if (!kind) continue;
    const int32_t cmp = useName ? ST_SymUseNameCmp(s, name) : ST_SymMangledNameCmp(s, name);
    if (cmp == 0) return s;
  }
  return nullptr;
}

// Decides whether a procedure is searched by index in its own .dbg or by name across all of them.
// Without a link label, with an iDbg of -1 or with flag 0 clear, it counts as not local.
bool file_local(const STSym* sym) {
  const STLinkLabel* label = ST_LinkLabelFromSym(sym);
  if (label == nullptr || label->iDbg == -1 || !STLinkLabel_Flag(label, 0)) return false;
  // With this flag on, a C++ procedure body whose use name contains "::" is treated as visible
  // outside its .dbg even though its label says local, so its references are gathered by name from
  // the other .dbg files too.
  if (ST_FlagOn(STFLAG_FixClassMemXref) && sym->st == ST_ST_PROC_BEGIN &&
      STDbg_Language(sym->dbg) == ST_LC_CPP && std::strstr(ST_UseNameFromSym(sym), "::") != nullptr)
    return false;
  return true;
}

// The references of `iSym` in a loaded table (records ordered by iSym).
int32_t walk(STDbg* dbg, int32_t iSym, uint32_t filter, STList* list) {
  // A negative index or a table that is not loaded counts as no references, so callers may pass
  // the result of sym_index() unchecked.
  if (dbg == nullptr || dbg->crossReferences == nullptr || iSym < 0) return 0;
  const STCrossReference* refs = dbg->crossReferences;
  int32_t lo = 0;
  int32_t hi = dbg->crossReferenceCount;
  // Finds the first record whose iSym is not below the wanted one. For records 2, 5, 5, 9 and iSym
  // 5, hi goes 4, 2, 1, then lo becomes 1, the first 5. If the symbol has no records, the loop
  // below ends at once. The search relies on the table's order by iSym.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (refs[mid].iSym < iSym)
      lo = mid + 1;
    else
      hi = mid;
  }
  int32_t hit = 0;
  // A first-only definition search also stores plain declarations it passes, without counting them
  // as hits. The search thus goes on for a real definition, while pick_definition() still has
  // something to fall back on.
  const bool keepDeclarations = (filter & kMaskDefinition) != 0 && first_only(filter);
  for (int32_t i = lo; i < dbg->crossReferenceCount && refs[i].iSym == iSym; ++i) {
    const uint8_t kind = refs[i].refType;
    const bool accepted = accepts(filter, kind);
    if (!accepted && !(keepDeclarations && kind == kXrtDeclaration)) continue;
    STCrossReferenceLocation location;
    ST_LocationFromCrossReference(&location, dbg, &refs[i]);
    // In own-only mode iSourceFile carries the record's iFile instead. compare_locations would
    // look that number up as a source file index, and list_from_sym does not sort such lists.
    if (own_only(filter)) location.iSourceFile = refs[i].iFile;
    location.kind = kind;
    STList_DataAdd(list, &location);
    if (!accepted) continue;  // a declaration kept for a definition search
    hit = 1;
    // Stops at the first accepted record, but declarations kept before it stay in the list, so a
    // first-only result can hold more than one entry.
    if (first_only(filter)) return 1;
  }
  return hit;
}

// Loads the table when the .dbg was read without it; false when it cannot.
bool ensure_table(STDbg* dbg) {
  if (dbg->crossReferences != nullptr) return true;
  if (!STDbg_IsTableAvailable(dbg, STDBG_CROSS_REFERENCES)) {
    // A nonzero result from the reload means failure. The reload is tried only when the table is
    // not reported as available.
    if (dbg->dloFile == nullptr || ST_ReloadDloFileFromDloFileInfo(dbg->dloFile, kLoadXref) != 0)
      return false;
  }
  // The pointer is tested again because neither a table reported as available nor a successful
  // reload is taken as proof that the records are there.
  return dbg->crossReferences != nullptr;
}

// The collector: by iSym, or (iSym -1) by the counterpart of the name.
int32_t collect(STDbg* dbg, int32_t iSym, int32_t st, int32_t stm, const char* name,
                uint32_t filter, STList* list) {
  if (dbg == nullptr) return 0;
  // The value -1 selects the lookup by name; any other index is used as it is, and then `st`,
  // `stm` and `name` play no part.
  if (iSym == -1) {
    STSym* cp = counterpart(dbg, st, stm, name, false);
    if (cp == nullptr) return 0;
    // A file-local procedure of the same name in this .dbg is a different function, so its
    // references must not be mixed in. The test applies only when the searched symbol is itself a
    // procedure body.
    if (st == ST_ST_PROC_BEGIN && file_local(cp)) return 0;
    iSym = static_cast<int32_t>(cp - dbg->syms);
  }
  // The table is asked for only after the name was found, so a .dbg that lacks the symbol costs no
  // reload here. By now the match is held as an index, not as a pointer that would have to outlive
  // the reload.
  if (!ensure_table(dbg)) return 0;
  return walk(dbg, iSym, filter, list);
}

int32_t load_configuration() {
  // Used by search_global alone; the type, member and global definition searches pass kLoadXref
  // whatever the flag says.
  return ST_FlagOn(STFLAG_lazyLoadXrefTableOnBrowseRef) ? kLoadXrefLazy : kLoadXref;
}

// One progress step after a .dbg; true when the client asked to stop.
bool step(int32_t* i, int32_t total, const STDbg* dbg) {
  // Counting up first makes the first report 1. Callers use the .dlo file count plus one as the
  // total and do not step for the .dbg files they skip.
  ++*i;
  const char* name = dbg->dloFile != nullptr ? ST_NameFromDloFile(dbg->dloFile) : "";
  return ST_Progress(*i, total, name) != 0;
}

// Identity is the pair of iDlo and iDnm, not the pointer. If either .dbg has no dnm, the two count
// as different.
bool same_dbg(const STDbg* a, const STDbg* b) {
  return a->iDlo == b->iDlo && a->dnm != nullptr && b->dnm != nullptr &&
         a->dnm->iDnm == b->dnm->iDnm;
}

// Search outcomes: false means the list was cancelled.
bool search_global(STSym* sym, uint32_t filter, STList* list, bool* hitOut) {
  STDbg* own = sym->dbg;
  const char* name = ST_MangledNameFromSym(sym);
  // The symbol's own .dbg comes first and is looked up by name, as the others are, but only when
  // it reports cross references at all.
  bool hit =
      own->crossReferenceCount > 0 && collect(own, -1, sym->st, sym->stm, name, filter, list) != 0;
  if (hit && first_only(filter)) {
    *hitOut = true;
    return true;
  }
  STSymbolTable* table = own->symbolTable;
  STDbgIterator it;
  // A nonzero start means there is nothing to iterate or end. The function then still returns true
  // with whatever its own .dbg gave, because false is kept for a cancelled search.
  if (ST_StartDbgIteration(&it, table, nullptr, load_configuration(), 1) == 0) {
    it.dloFilter = 1;
    const int32_t total = ST_DloFileCount(table) + 1;
    int32_t i = 0;
    for (STDbg* dbg; (dbg = ST_NextDbg(&it)) != nullptr;) {
      // Visiting the own .dbg again would add its references twice, and lists that skip duplicate
      // removal would show them.
      if (same_dbg(dbg, own)) continue;
      if (collect(dbg, -1, sym->st, sym->stm, name, filter, list) != 0) {
        hit = true;
        // Leaves the loop instead of returning so that the iteration is ended below.
        if (first_only(filter)) break;
      }
      if (step(&i, total, dbg)) {
        // This path returns from inside the loop and so has to end the iteration itself.
        ST_EndDbgIteration(&it);
        *hitOut = hit;
        return false;
      }
    }
    ST_EndDbgIteration(&it);
  }
  *hitOut = hit;
  return true;
}

// Looks under the symbol's own index only. The same name in another .dbg may be an unrelated
// static, parameter or local, so nothing is matched by name.
bool search_local(STSym* sym, uint32_t filter, STList* list) {
  return walk(sym->dbg, sym_index(sym), filter, list) != 0;
}

// The companion of a C/C++ type: the typedef of a struct or enumeration,
// the struct or enumeration a typedef names, also through a pointer or an
// array (`typedef struct S *S;`). False when it has none.
bool companion(const STSym* sym, int32_t* st, int32_t* stm) {
  // Only the kind of the companion is worked out here. The search then uses the symbol's own name
  // for it, so in another .dbg a struct S is paired with a typedef that is also called S, not with
  // any typedef of that struct.
  if (sym->st == ST_ST_BLOCK_BEGIN && (sym->stm == ST_STM_STRUCT || sym->stm == ST_STM_ENUM)) {
    *st = ST_ST_TYPEDEF;
    *stm = ST_STM_TYPEDEF;
    return true;
  }
  if (sym->st == ST_ST_TYPEDEF && sym->stm == ST_STM_TYPEDEF) {
    const int32_t bt = ST_BtFromSym(sym, 1);
    if (bt == ST_BT_STRUCT) {
      *st = ST_ST_BLOCK_BEGIN;
      *stm = ST_STM_STRUCT;
      return true;
    }
    if (ST_IsEnumBt(bt) != 0) {  // every enumeration width and sign, not only bt 14
      *st = ST_ST_BLOCK_BEGIN;
      *stm = ST_STM_ENUM;
      return true;
    }
  }
  return false;
}

// Every .dbg, the symbol's own included; `progress` off for the
// definition search, which also stops at the first hit and searches the
// symbol's own .dbg first: each C file may define its own type of the name.
bool search_type(STSym* sym, uint32_t filter, STList* list, bool progress, bool* hitOut) {
  STDbg* own = sym->dbg;
  const char* name = ST_MangledNameFromSym(sym);
  int32_t cst = 0;
  int32_t cstm = 0;
  const bool hasCompanion = companion(sym, &cst, &cstm);
  // The type and its companion in one .dbg; true on an accepted reference.
  auto visit = [&](STDbg* dbg, int32_t iSym) {
    bool found = collect(dbg, iSym, sym->st, sym->stm, name, filter, list) != 0;
    const int32_t lc = STDbg_Language(dbg);
    // The language is that of the .dbg being visited, not of the symbol, so the companion is not
    // looked for in .dbg files of other languages.
    if (hasCompanion && (lc == ST_LC_C || lc == ST_LC_CPP) &&
        collect(dbg, iSym, cst, cstm, name, filter, list) != 0)
      found = true;
    return found;
  };
  // A definition search tries the symbol itself, by index, before anything else. A type of the
  // same name in another .dbg could have a different definition.
  if (!progress && visit(own, sym_index(sym))) {
    *hitOut = true;
    return true;
  }
  STSymbolTable* table = own->symbolTable;
  bool hit = false;
  STDbgIterator it;
  // Failing to start is reported as no hit but not as cancelled, so the caller keeps its empty
  // list.
  if (ST_StartDbgIteration(&it, table, nullptr, kLoadXref, 1) != 0) {
    *hitOut = false;
    return true;
  }
  it.dloFilter = 1;
  const int32_t total = ST_DloFileCount(table) + 1;
  int32_t i = 0;
  bool cancelled = false;
  for (STDbg* dbg; (dbg = ST_NextDbg(&it)) != nullptr;) {
    // This mode makes no progress calls, so the client cannot stop it and the function returns
    // true.
    if (!progress) {
      if (same_dbg(dbg, own)) continue;  // searched first
      if (visit(dbg, -1)) {
        hit = true;
        break;
      }
      continue;
    }
    // The own .dbg is met in its normal turn here and searched by index; the others get -1 and are
    // searched by name.
    if (visit(dbg, same_dbg(dbg, own) ? sym_index(sym) : -1)) hit = true;
    if (step(&i, total, dbg)) {
      cancelled = true;
      break;
    }
    // Tests the list and not `hit`, so a declaration kept by walk() also ends a first-only search.
    if (first_only(filter) && list->count > 0) break;
  }
  ST_EndDbgIteration(&it);
  *hitOut = hit;
  return !cancelled;
}

// The placeholder gives an unnamed namespace text that can be compared and joined: one inside A
// becomes "A::<unnamed>", and it matches the unnamed namespace inside A of another .dbg.
const char* namespace_use_name(const STSym* ns) {
  const char* use = ST_UseNameFromSym(ns);
  return use[0] != '\0' ? use : "<unnamed>";
}

// The qualified name of a namespace, enclosing namespaces first; a new
// string. Each level's own use name is prefixed by the qualified name of
// the namespace around it, unless that use name is qualified already (it
// then stands for the whole chain above it). At most the .dbg's symbol
// count of enclosing levels is followed, each strictly before the last, so
// a damaged chain cannot loop.
char* qualified_namespace_name(const STSym* ns) {
  // Starting from a copy lets each round free the previous string in the same way, and the caller
  // must free the result with gen_free_hook. For C inside B inside A the string grows from "C" to
  // "B::C" to "A::B::C".
  char* name = gen_strdup(namespace_use_name(ns));
  const STSym* at = ns;
  const int32_t limit = ns->dbg != nullptr ? ns->dbg->symCount : 0;
  // The "::" test looks at the level just added. If the namespace around C has the use name
  // "A::B", one join gives "A::B::C" and the loop ends before A could be added a second time.
  for (int32_t n = 0; n < limit && std::strstr(namespace_use_name(at), "::") == nullptr; ++n) {
    const STSym* outer = ST_EnclosingNamespaceSymFromSym(at);
    if (outer == nullptr || outer >= at || outer->st != ST_ST_NAMESPACE_BEGIN) break;
    char* joined = gen_asprintf_varargs("%s::%s", namespace_use_name(outer), name);
    // Freed only after the join, which still reads the old string.
    gen_free_hook(name);
    name = joined;
    at = outer;
  }
  return name;
}

// The case rule comes from the language of the .dbg being searched, not from that of the symbol
// the search began with.
bool names_equal(const STDbg* dbg, const char* a, const char* b) {
  return ST_IsCaseSensitiveLanguage(STDbg_Language(dbg)) != 0 ? std::strcmp(a, b) == 0
                                                              : ST_StrCaseEqual(a, b) != 0;
}

bool search_namespace(STSym* sym, uint32_t filter, STList* list) {
  STDbg* own = sym->dbg;
  // The own .dbg is searched by index. Leaving here is possible without cleanup because the
  // qualified name has not been built yet.
  if (own->crossReferenceCount > 0 && walk(own, sym_index(sym), filter, list) != 0 &&
      first_only(filter))
    return true;
  char* qualified = qualified_namespace_name(sym);
  STSymbolTable* table = own->symbolTable;
  STDbgIterator it;
  bool cancelled = false;
  if (ST_StartDbgIteration(&it, table, nullptr, kLoadNamespaces, 1) == 0) {
    it.dloFilter = 1;
    const int32_t total = ST_DloFileCount(table) + 1;
    int32_t i = 0;
    for (STDbg* dbg; (dbg = ST_NextDbg(&it)) != nullptr;) {
      if (same_dbg(dbg, own)) continue;
      int32_t found = -1;
      // Takes the first namespace symbol with the same qualified name. Names are rebuilt for each
      // candidate since the use name alone could match a namespace nested elsewhere, such as A::C
      // against B::C.
      for (int32_t k = 0; k < dbg->symCount && found < 0; ++k) {
        if (dbg->syms[k].st != ST_ST_NAMESPACE_BEGIN) continue;
        char* q = qualified_namespace_name(&dbg->syms[k]);
        if (names_equal(dbg, q, qualified)) found = k;
        gen_free_hook(q);
      }
      // A .dbg without the namespace is passed over before the progress step, so the client can
      // stop the search only after a .dbg that has it.
      if (found < 0) continue;
      // ensure_table() is reached only for a .dbg with a matching namespace.
      const bool hit = ensure_table(dbg) && walk(dbg, found, filter, list) != 0;
      // The step comes before the first-only test, so a request to stop counts as a cancel even
      // when this .dbg had a hit, and the caller then drops the list.
      if (step(&i, total, dbg)) {
        cancelled = true;
        break;
      }
      if (hit && first_only(filter)) break;
    }
    ST_EndDbgIteration(&it);
  }
  gen_free_hook(qualified);
  return !cancelled;
}

// --- list order ---

const STCrossReferenceLocation* at(const void* item) {
  // The sort moves pointers, so the comparison receives the addresses of list slots and has to go
  // through one more level to reach a location.
  return *static_cast<const STCrossReferenceLocation* const*>(item);
}

// Orders by kind, path, module, line and column. sort_list() also takes 0 as "duplicate", so
// leaving out a key here would delete entries, not just reorder them. Two source file indexes with
// the same path in one module compare equal; the same path in two modules does not.
int compare_locations(void* context, const void* a, const void* b) {
  const STCrossReferenceLocation* x = at(a);
  const STCrossReferenceLocation* y = at(b);
  if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
  STSymbolTable* table = static_cast<STSymbolTable*>(context);
  const STSourceFile* fx = ST_SourceFileFromIDnmAndISourceFile(table, x->iDnm, x->iSourceFile);
  const STSourceFile* fy = ST_SourceFileFromIDnmAndISourceFile(table, y->iDnm, y->iSourceFile);
  // A source file that cannot be found sorts as an empty name instead of being dereferenced.
  const int32_t names = ST_PathCaseCmp(fx != nullptr ? ST_FullOrRelNameFromSourceFile(fx) : "",
                                       fy != nullptr ? ST_FullOrRelNameFromSourceFile(fy) : "");
  if (names != 0) return names;
  if (x->iDnm != y->iDnm) return x->iDnm < y->iDnm ? -1 : 1;
  if (x->iLine != y->iLine) return x->iLine < y->iLine ? -1 : 1;
  if (x->iCol != y->iCol) return x->iCol < y->iCol ? -1 : 1;
  return 0;
}

void sort_list(STList* list, bool unique) {
  if (list->count < 2) return;
  // The comparison casts its context to the symbol table, so the list's owner has to be the table
  // it was created with.
  ST_Sort(list->owner, list->items, list->count, static_cast<int32_t>(sizeof(void*)),
          compare_locations, nullptr);
  if (!unique) return;
  int32_t kept = 1;
  for (int32_t i = 1; i < list->count; ++i) {
    // Comparing with the last kept entry is enough because sorting has put equal ones side by
    // side. For A, A, B the second A is freed, B moves to slot 1 and `kept` ends at 2.
    if (compare_locations(list->owner, &list->items[kept - 1], &list->items[i]) == 0) {
      gen_free_hook(list->items[i]);
      continue;
    }
    list->items[kept++] = list->items[i];
  }
  // The slots past `kept` still hold pointers that were moved down or freed. Clearing them keeps
  // those from being used or freed a second time.
  for (int32_t i = kept; i < list->count; ++i) list->items[i] = nullptr;
  list->count = kept;
}

// The SortOnly kinds are searched just like their plain partners but keep equal entries; kNone
// gives no list at all.
enum class Kind { kNone, kGlobal, kLocal, kLocalSortOnly, kProc, kProcSortOnly, kType, kNamespace };

Kind list_kind(int32_t st) {
  switch (st) {
    case ST_ST_EXTERN:
    case ST_ST_STATIC_FIELD:
    case ST_ST_CONSTANT:
    case ST_ST_DOUBLE_CONSTANT:
    case ST_ST_THREAD_LOCAL:
      return Kind::kGlobal;
    case ST_ST_STATIC:
      return Kind::kLocal;
    case ST_ST_PARAM:
    case ST_ST_LOCAL:
      return Kind::kLocalSortOnly;
    case ST_ST_PROC_BEGIN:
      return Kind::kProc;
    case ST_ST_PROCEDURE_DECLARATION:
    case kSt59:
      return Kind::kProcSortOnly;
    case ST_ST_BLOCK_BEGIN:
    case ST_ST_TYPEDEF:
    case kStTemplateTypeParam:
    case kSt63:
      return Kind::kType;
    case ST_ST_NAMESPACE_BEGIN:
      return Kind::kNamespace;
    // Labels end up here and so have no reference list; the definition search handles them by
    // address instead.
    default:
      return Kind::kNone;
  }
}

// Null means the symbol's type is not searchable, it has no .dbg, the list could not be created or
// the client cancelled. A search that finds nothing gives an empty list. A list that is returned
// belongs to the caller.
STList* list_from_sym(STSym* sym, uint32_t filter) {
  const Kind kind = list_kind(sym->st);
  if (kind == Kind::kNone || sym->dbg == nullptr) return nullptr;
  // A namespace is refused in own-only mode and when it has no valid index, before any list is
  // allocated.
  if (kind == Kind::kNamespace && (own_only(filter) || sym_index(sym) < 0)) return nullptr;
  STList* list = new_list(sym);
  if (list == nullptr) return nullptr;
  bool ok = true;
  bool hit = false;
  bool unique = true;
  switch (kind) {
    case Kind::kGlobal:
      // Own-only data symbols are looked up by name through collect(), which also loads the table
      // if needed; own-only procedures below go by index.
      if (own_only(filter))
        collect(sym->dbg, -1, sym->st, sym->stm, ST_MangledNameFromSym(sym), filter, list);
      else
        ok = search_global(sym, filter, list, &hit);
      break;
    case Kind::kLocalSortOnly:
      unique = false;
      [[fallthrough]];
    case Kind::kLocal:
      search_local(sym, filter, list);
      break;
    case Kind::kProcSortOnly:
      unique = false;
      [[fallthrough]];
    case Kind::kProc:
      // A file-local procedure is kept away from the search by name, which could pick up another
      // file's function of the same name.
      if (own_only(filter) || file_local(sym))
        search_local(sym, filter, list);
      else
        ok = search_global(sym, filter, list, &hit);
      break;
    case Kind::kType:
      ok = search_type(sym, filter, list, true, &hit);
      break;
    case Kind::kNamespace:
      unique = false;
      ok = search_namespace(sym, filter, list);
      break;
    case Kind::kNone:
      break;
  }
  // After a cancel the partial list is freed, so a caller cannot mistake it for a full result.
  if (!ok) return STList_Free(list);
  if (!own_only(filter)) sort_list(list, unique);
  return list;
}

const STCrossReferenceLocation* location_at(const STList* list, int32_t i) {
  return static_cast<const STCrossReferenceLocation*>(ST_ListElementGet(list, i));
}

bool has_kind(const STList* list, int32_t kind) {
  for (int32_t i = 0; i < list->count; ++i)
    if (location_at(list, i)->kind == kind) return true;
  return false;
}

// Copies the first Definition entry (else the first entry) to `out`.
bool pick_definition(const STList* list, STCrossReferenceLocation* out) {
  // On an empty list `out` is left untouched, so callers that want defined contents clear it
  // beforehand.
  if (list->count == 0) return false;
  const STCrossReferenceLocation* pick = location_at(list, 0);
  for (int32_t i = 0; i < list->count; ++i) {
    if (location_at(list, i)->kind == kXrtDefinition) {
      pick = location_at(list, i);
      break;
    }
  }
  *out = *pick;
  return true;
}

// The global definition search: own .dbg by iSym, then every other .dbg
// by name until a hit; success when anything was collected.
bool definition_global(STSym* sym, uint32_t filter, STList* list) {
  STDbg* own = sym->dbg;
  const int32_t iSym = sym_index(sym);
  if (own == nullptr || iSym < 0) return false;
  // The own .dbg goes by index, which finds this very symbol even if others there share its name.
  if (ensure_table(own) && walk(own, iSym, filter, list) != 0) return true;
  STSymbolTable* table = own->symbolTable;
  STDbgIterator it;
  if (ST_StartDbgIteration(&it, table, nullptr, kLoadXref, 1) == 0) {
    it.dloFilter = 1;
    const int32_t total = ST_DloFileCount(table) + 1;
    int32_t i = 0;
    const char* name = ST_MangledNameFromSym(sym);
    for (STDbg* dbg; (dbg = ST_NextDbg(&it)) != nullptr;) {
      if (same_dbg(dbg, own)) continue;
      // The result is nonzero only for a real definition. A .dbg with just a declaration leaves it
      // in the list and the search moves on to the next.
      if (collect(dbg, -1, sym->st, sym->stm, name, filter, list) != 0) break;
      if (step(&i, total, dbg)) break;  // the definition search merely stops
    }
    ST_EndDbgIteration(&it);
  }
  // True here can mean that only declarations were collected. A caller that needs a real
  // definition has to check the kinds, as ST_HasDefinitionFromSym does.
  return list->count > 0;
}

// A label has no cross reference of its own: its definition is the line
// of the code at its address, or the line before when the label stands on
// a line of its own ahead of that code.
bool definition_of_label(STSym* sym, STList* list) {
  STSymbolTable* table = table_of(sym);
  if (table == nullptr) return false;
  gadr address;
  gadr_from_u64(&address, sym->value);
  STProc* proc = ST_ProcFromAdr(table, nullptr, &address);
  if (proc == nullptr || proc->dbg == nullptr) return false;
  // The line comes from the procedure found at the label's address, so a label whose address lies
  // in no known procedure has no definition.
  const STLineStab* stab = ST_LineStabFromProcAndAdr(nullptr, nullptr, proc, &address, 0, 0, 0, 0);
  if (stab == nullptr) return false;
  const STFile* file = STDbg_FileFromIFile(proc->dbg, proc->iFile);
  STCrossReferenceLocation location;
  ST_LocationClear(&location);
  location.iDnm = proc->dbg->dnm != nullptr ? proc->dbg->dnm->iDnm : -1;
  location.iSourceFile = file != nullptr ? file->iSourceFile : -1;
  location.iLine = stab->iLine;
  if (location.iLine > 1 && location.iLine > ST_ILineFromProc(proc)) location.iLine--;
  location.kind = kXrtDefinition;
  STList_DataAdd(list, &location);
  return true;
}

// Runs the definition searches; `searched` false for types not searched.
bool definition_search(STSym* sym, STList* list, bool* searched, bool withDeclarationTypes) {
  // This pair of bits is what makes walk() keep declarations, so the list can hold entries even
  // when no definition was found.
  const uint32_t filter = kMaskDefinition | kOptFirstOnly;
  *searched = true;
  switch (sym->st) {
    case ST_ST_EXTERN:
    case ST_ST_STATIC_FIELD:
    case ST_ST_CONSTANT:
    case ST_ST_DOUBLE_CONSTANT:
    case ST_ST_THREAD_LOCAL:
      return definition_global(sym, filter, list);
    case ST_ST_NAMESPACE_BEGIN:
      // Namespaces, labels and procedure declarations are searched only when the caller asks for
      // them. ST_DefinitionFromSym does and ST_HasDefinitionFromSym does not; the break leads to
      // `searched` being false.
      if (!withDeclarationTypes) break;
      return definition_global(sym, filter, list);
    case ST_ST_STATIC:
    case ST_ST_PARAM:
    case ST_ST_LOCAL:
      return search_local(sym, filter, list);
    case ST_ST_LABEL:
      if (!withDeclarationTypes) break;
      return definition_of_label(sym, list);
    case ST_ST_PROCEDURE_DECLARATION:
      if (!withDeclarationTypes) break;
      [[fallthrough]];
    case ST_ST_PROC_BEGIN:
    case kSt59:
      if (file_local(sym)) return search_local(sym, filter, list);
      return definition_global(sym, filter, list);
    case ST_ST_BLOCK_BEGIN:
    case ST_ST_TYPEDEF:
    case kStTemplateTypeParam:
    case kSt63: {
      bool hit = false;
      search_type(sym, filter, list, false, &hit);
      // Without a definition, a kept declaration still counts if its first entry names a module.
      return hit || (list->count > 0 && location_at(list, 0)->iDnm != -1);
    }
    default:
      break;
  }
  *searched = false;
  return false;
}

STList* list_with_mask(STSym* sym, uint32_t mask) {
  return sym != nullptr ? list_from_sym(sym, mask) : nullptr;
}

// Runs a normal list search with first-only added, so it can stop early, and then frees the list.
// A null list, from an unsearchable type or a cancelled search, also answers 0.
int32_t has_with_mask(STSym* sym, uint32_t mask) {
  STList* list = list_with_mask(sym, mask | kOptFirstOnly);
  if (list == nullptr) return 0;
  const int32_t result = list->count > 0 ? 1 : 0;
  STList_Free(list);
  return result;
}

constexpr uint32_t bit(int32_t kind) { return 1u << kind; }
// Works out to 0x3E, bits 1 to 5. Declarations and definitions count as reads here, and kind 8
// comes along through the read bit.
constexpr uint32_t kReadMask = bit(kXrtDeclaration) | bit(kXrtCommonDeclaration) |
                               bit(kXrtDefinition) | bit(kXrtRead) | bit(kXrtReadWrite);
// Works out to 0x60. Read-write references belong to both this mask and the read mask, so they
// show up in either list.
constexpr uint32_t kWriteMask = bit(kXrtReadWrite) | bit(kXrtWrite);
constexpr uint32_t kAddressTakenMask = bit(kXrtAddressTaken);

// For these types a write query is answered at once, with null or 0, and no .dbg is searched.
bool no_write(const STSym* sym) {
  switch (sym->st) {
    case ST_ST_PROC_BEGIN:
    case ST_ST_BLOCK_BEGIN:
    case ST_ST_TYPEDEF:
    case kStTemplateTypeParam:
    case kSt59:
    case kSt63:
      return true;
    default:
      return false;
  }
}

// Procedures are not listed here, unlike in no_write(), because the address of a function can be
// taken.
bool no_address_taken(const STSym* sym) {
  return sym->st == ST_ST_BLOCK_BEGIN || sym->st == ST_ST_TYPEDEF ||
         sym->st == kStTemplateTypeParam || sym->st == kSt63;
}

// Passes a null label on as a null symbol, which the functions taking a symbol reject, so the link
// label variants need no check of their own.
STSym* label_sym(STLinkLabel* label) {
  return label != nullptr ? ST_SymFromLinkLabel(label) : nullptr;
}

// --- members ---

// The member counterpart of a .dbg when it has none.
int32_t no_member(const STDbg* dbg) { return dbg->symCount; }

// Member symbols directly inside an aggregate (nested blocks skipped); -1
// when its block linkage is broken.
int32_t direct_member_count(STDbg* dbg, const STSym* aggregate) {
  const int32_t begin = stwalk::index_of(dbg, aggregate);
  const int32_t past = stwalk::skip_index(dbg, aggregate);
  if (begin < 0 || past < 0) return -1;
  int32_t n = 0;
  // The block's end symbol sits at past - 1 and is left out. For an aggregate at 10 with a skip
  // index of 16, the scan covers 11 to 14; a nested block at 12 that skips to 14 is stepped over,
  // so its members are not counted.
  for (int32_t i = begin + 1; i < past - 1;) {
    const STSym* s = dbg->syms + i;
    if (s->st == ST_ST_MEMBER) n++;
    const int32_t next = stwalk::skip_index(dbg, s);
    // A step may land on the end symbol but not beyond it. skip_index() moves strictly forward, so
    // the loop ends even on damaged data.
    if (next < 0 || next > past - 1) return -1;
    i = next;
  }
  return n;
}

// Members after `member` at the aggregate's own level; -1 when the member
// is not directly inside it.
int32_t members_after(STDbg* dbg, const STSym* aggregate, const STSym* member) {
  const int32_t begin = stwalk::index_of(dbg, aggregate);
  const int32_t past = stwalk::skip_index(dbg, aggregate);
  if (begin < 0 || past < 0) return -1;
  // Stays -1 until the member is met, turns 0 there and counts from then on. For members a, b, c
  // the result is 2 for a, 1 for b and 0 for c.
  int32_t after = -1;
  for (int32_t i = begin + 1; i < past - 1;) {
    const STSym* s = dbg->syms + i;
    if (s == member)
      after = 0;
    else if (after >= 0 && s->st == ST_ST_MEMBER)
      after++;
    const int32_t next = stwalk::skip_index(dbg, s);
    // Broken linkage gives -1 even when the member was already found, since the count after it
    // would be incomplete.
    if (next < 0 || next > past - 1) return -1;
    i = next;
  }
  return after;
}

// Repeats bit 31 through the upper half: 0x300 stays 0x300, while 0x80000000 becomes
// 0xFFFFFFFF80000000.
uint64_t sign_extended(uint32_t word) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word)));
}

// Aggregates of different modules match on size and member count.
uint64_t aggregate_signature(STDbg* dbg, const STSym* aggregate) {
  const uint64_t v = aggregate->value;
  // For a value of 0x10 and three members, the shift gives 0x100000, and 3 << 8 = 0x300 turns it
  // into 0x100300. If the members cannot be counted, the shifted value is used alone, so
  // signatures are a match test and not a unique key.
  uint64_t signature = (v << 16) | (v >> 16);
  const int32_t n = direct_member_count(dbg, aggregate);
  if (n >= 0) signature ^= sign_extended(static_cast<uint32_t>(n) << 8);
  return signature;
}

// Members match on their offset and their place from the aggregate's end.
uint64_t member_signature(STDbg* dbg, const STSym* aggregate, const STSym* member) {
  // A value of 0x40 with two members after it gives 0x40 ^ 0x20000 = 0x20040. A member that is not
  // directly inside the aggregate falls back to its plain value.
  const int32_t k = members_after(dbg, aggregate, member);
  if (k < 0) return member->value;
  return member->value ^ sign_extended(static_cast<uint32_t>(k) << 16);
}

bool followed_by_typedef(STDbg* dbg, const STSym* begin, const STSym** typedefOut) {
  // The skip index is the symbol right after the block. It equals the symbol count when the block
  // is the last one, so it must be checked before it is used as an index.
  const int32_t past = stwalk::skip_index(dbg, begin);
  if (past < 0 || past >= dbg->symCount || dbg->syms[past].st != ST_ST_TYPEDEF) return false;
  *typedefOut = dbg->syms + past;
  return true;
}

// An unnamed C aggregate and a named C++ one that stand for one type: both
// named by a following typedef of the C++ name, or both enumerations.
bool equivalent_aggregates(const STSym* a, const STSym* b) {
  if (a->st != ST_ST_BLOCK_BEGIN || b->st != ST_ST_BLOCK_BEGIN) return false;
  const auto unnamed_c = [](const STSym* s) {
    return STDbg_Language(s->dbg) == ST_LC_C && ST_IsUnnamedSym(s) != 0;
  };
  const auto named_cpp = [](const STSym* s) {
    return STDbg_Language(s->dbg) == ST_LC_CPP && ST_IsUnnamedSym(s) == 0;
  };
  const STSym* named = nullptr;
  // Exactly one side must be an unnamed C aggregate and the other a named C++ one. Two named or
  // two unnamed aggregates are left to the other tests in member_counterpart().
  if (unnamed_c(a) && named_cpp(b))
    named = b;
  else if (unnamed_c(b) && named_cpp(a))
    named = a;
  else
    return false;
  const STSym* ta = nullptr;
  const STSym* tb = nullptr;
  // When both blocks have a typedef behind them, the names alone decide, and two enumerations with
  // different typedef names do not match. The enumeration rule below is for pairs where at least
  // one typedef is missing.
  if (followed_by_typedef(a->dbg, a, &ta) && followed_by_typedef(b->dbg, b, &tb)) {
    const char* name = ST_MangledNameFromSym(named);
    return std::strcmp(ST_MangledNameFromSym(ta), name) == 0 &&
           std::strcmp(ST_MangledNameFromSym(tb), name) == 0;
  }
  return a->stm == ST_STM_ENUM && b->stm == ST_STM_ENUM;
}

// The index of the member's counterpart in `dbg`, or its symbol count.
int32_t member_counterpart(STDbg* dbg, STSym* aggregate, STSym* member) {
  // In the member's own .dbg its index is already known, so no signature or name has to be
  // compared.
  if (same_dbg(dbg, member->dbg)) {
    const int32_t own = sym_index(member);
    return own >= 0 ? own : no_member(dbg);
  }
  if (dbg->syms == nullptr) return no_member(dbg);
  STDbg* ownDbg = aggregate->dbg;
  // The signatures of the searched pair are worked out once, before the loop. They are read
  // through the aggregate's .dbg, so the member has to lie in that same .dbg.
  const uint64_t aggSignature = aggregate_signature(ownDbg, aggregate);
  const uint64_t memSignature = member_signature(ownDbg, aggregate, member);
  const bool unnamed = ST_IsUnnamedSym(aggregate) != 0;
  const char* aggName = ST_MangledNameFromSym(aggregate);
  const char* memName = ST_MangledNameFromSym(member);
  for (int32_t i = 0; i < dbg->symCount; ++i) {
    STSym* c = dbg->syms + i;
    // These plain field tests come first, as a signature walks through all direct entries of a
    // candidate.
    if (c->sc != aggregate->sc || c->st != aggregate->st || c->stm != aggregate->stm) continue;
    if (aggregate_signature(dbg, c) != aggSignature) continue;
    const bool alike = (unnamed && ST_IsUnnamedSym(c) != 0) || equivalent_aggregates(aggregate, c) ||
                       ST_SymMangledNameCmp(c, aggName) == 0;
    if (!alike) continue;
    const int32_t past = stwalk::skip_index(dbg, c);
    // Goes through all symbols up to the block's end, nested ones included; the signature then
    // compares offset and place. A block with broken linkage has a negative `past` and is not
    // scanned.
    for (int32_t j = i + 1; past >= 0 && j < past - 1; ++j) {
      const STSym* m = dbg->syms + j;
      if (m->st == member->st && m->stm == member->stm && ST_SymMangledNameCmp(m, memName) == 0 &&
          member_signature(dbg, c, m) == memSignature)
        return j;
    }
    // Unnamed aggregates can share a signature without being the same type, so the search goes on
    // to the next candidate for them.
    if (!unnamed) break;  // a named aggregate has one candidate
  }
  return no_member(dbg);
}

// Every .dbg's references of the member; false when the client stopped.
bool search_members(STSym* aggregate, STSym* member, uint32_t filter, STList* list) {
  STSymbolTable* table = table_of(member);
  STDbgIterator it;
  if (ST_StartDbgIteration(&it, table, nullptr, kLoadXref, 1) != 0) return true;
  it.dloFilter = 1;
  const int32_t total = ST_DloFileCount(table) + 1;
  int32_t i = 0;
  bool cancelled = false;
  // The member's own .dbg gets no special turn here, as member_counterpart() returns its own index
  // for it.
  for (STDbg* dbg; (dbg = ST_NextDbg(&it)) != nullptr;) {
    const int32_t counterpartISym = member_counterpart(dbg, aggregate, member);
    // The step comes before the references are read, so a stop at this point leaves this .dbg out;
    // the caller frees the list in that case anyway.
    if (step(&i, total, dbg)) {
      cancelled = true;
      break;
    }
    if (counterpartISym < dbg->symCount && walk(dbg, counterpartISym, filter, list) != 0 &&
        first_only(filter))
      break;
  }
  ST_EndDbgIteration(&it);
  return !cancelled;
}

STList* member_list(STSym* aggregate, STSym* member, uint32_t filter) {
  if (aggregate == nullptr || member == nullptr || member->dbg == nullptr ||
      aggregate->dbg == nullptr)
    return nullptr;
  STList* list = new_list(member);
  if (list == nullptr) return nullptr;
  // Reported only after the checks above have passed, so each start is followed by the done call
  // below.
  ST_Progress(ST_PROGRESS_START, 0, "Searching Member Cross References");
  const bool ok = search_members(aggregate, member, filter, list);
  if (ok) sort_list(list, true);
  ST_Progress(ST_PROGRESS_DONE, 0, kDone);
  return ok ? list : STList_Free(list);
}

}  // namespace

// --- filters and lists ---

int32_t ST_InitCrossReferenceFilter(STCrossReferenceFilter* filter) {
  // A zero filter accepts no kind at all, so the caller has to set kind bits before a search can
  // find anything.
  if (filter == nullptr) return -1;
  *filter = 0;
  return 0;
}

// The caller owns the returned list and frees it with STList_Free. Progress is closed on every
// outcome of the search, including a null list.
STCrossReferenceList* ST_CrossReferenceListFromSym(STSym* sym,
                                                   const STCrossReferenceFilter* filter) {
  if (sym == nullptr || filter == nullptr) return nullptr;
  ST_Progress(ST_PROGRESS_START, 0, kSearching);
  STList* list = list_from_sym(sym, *filter);
  ST_Progress(ST_PROGRESS_DONE, 0, kDone);
  return list;
}

STCrossReferenceList* ST_CrossReferenceListFromLinkLabel(STLinkLabel* label,
                                                         const STCrossReferenceFilter* filter) {
  return ST_CrossReferenceListFromSym(label_sym(label), filter);
}

STCrossReferenceList* ST_ReadCrossReferenceListFromSym(STSym* sym) {
  const STCrossReferenceFilter f = kReadMask;
  return ST_CrossReferenceListFromSym(sym, &f);
}
STCrossReferenceList* ST_ReadCrossReferenceListFromLinkLabel(STLinkLabel* label) {
  return ST_ReadCrossReferenceListFromSym(label_sym(label));
}
int32_t ST_HasReadCrossReferenceFromSym(STSym* sym) { return has_with_mask(sym, kReadMask); }
int32_t ST_HasReadCrossReferenceFromLinkLabel(STLinkLabel* label) {
  return ST_HasReadCrossReferenceFromSym(label_sym(label));
}

STCrossReferenceList* ST_WriteCrossReferenceListFromSym(STSym* sym) {
  // Types that cannot be written give null here, not an empty list, and without any progress
  // calls.
  if (sym == nullptr || no_write(sym)) return nullptr;
  const STCrossReferenceFilter f = kWriteMask;
  return ST_CrossReferenceListFromSym(sym, &f);
}
STCrossReferenceList* ST_WriteCrossReferenceListFromLinkLabel(STLinkLabel* label) {
  return ST_WriteCrossReferenceListFromSym(label_sym(label));
}
int32_t ST_HasWriteCrossReferenceFromSym(STSym* sym) {
  return sym == nullptr || no_write(sym) ? 0 : has_with_mask(sym, kWriteMask);
}
int32_t ST_HasWriteCrossReferenceFromLinkLabel(STLinkLabel* label) {
  return ST_HasWriteCrossReferenceFromSym(label_sym(label));
}

STCrossReferenceList* ST_AddressTakenCrossReferenceListFromSym(STSym* sym) {
  if (sym == nullptr || no_address_taken(sym)) return nullptr;
  const STCrossReferenceFilter f = kAddressTakenMask;
  return ST_CrossReferenceListFromSym(sym, &f);
}
STCrossReferenceList* ST_AddressTakenCrossReferenceListFromLinkLabel(STLinkLabel* label) {
  return ST_AddressTakenCrossReferenceListFromSym(label_sym(label));
}
int32_t ST_HasAddressTakenCrossReferenceFromSym(STSym* sym) {
  return sym == nullptr || no_address_taken(sym) ? 0 : has_with_mask(sym, kAddressTakenMask);
}
int32_t ST_HasAddressTakenCrossReferenceFromLinkLabel(STLinkLabel* label) {
  return ST_HasAddressTakenCrossReferenceFromSym(label_sym(label));
}

STCrossReferenceList* ST_AllCrossReferenceListFromSym(STSym* sym) {
  const STCrossReferenceFilter f = kMaskAll;
  return ST_CrossReferenceListFromSym(sym, &f);
}
STCrossReferenceList* ST_AllCrossReferenceListFromLinkLabel(STLinkLabel* label) {
  return ST_AllCrossReferenceListFromSym(label_sym(label));
}
int32_t ST_HasCrossReferenceFromSym(STSym* sym) { return has_with_mask(sym, kMaskAll); }
int32_t ST_HasCrossReferenceFromLinkLabel(STLinkLabel* label) {
  return ST_HasCrossReferenceFromSym(label_sym(label));
}

// --- declarations and definitions ---

int32_t ST_DeclarationFromSym(STCrossReferenceLocation* out, STSym* sym) {
  if (out == nullptr || sym == nullptr) return 1;
  // The filter is 0x106: kinds 1 and 2 plus first-only.
  const STCrossReferenceFilter f =
      bit(kXrtDeclaration) | bit(kXrtCommonDeclaration) | kOptFirstOnly;
  STList* list = ST_CrossReferenceListFromSym(sym, &f);
  if (list == nullptr) return 1;
  const bool found = list->count > 0;
  // The list is sorted by kind, so a plain declaration comes before a common one. When nothing is
  // found `out` keeps its old contents.
  if (found) *out = *location_at(list, 0);
  STList_Free(list);
  return found ? 0 : 1;
}

// Returns 0 when a location was found, 1 when none was and -1 for a null argument. `out` is
// cleared first, so it holds no stale data after a failed search.
int32_t ST_DefinitionFromSym(STCrossReferenceLocation* out, STSym* sym) {
  if (out == nullptr || sym == nullptr) return -1;
  ST_LocationClear(out);
  STList* list = new_list(sym);
  if (list == nullptr) return 1;
  ST_Progress(ST_PROGRESS_START, 0, kSearching);
  bool searched = false;
  // The result is ignored on purpose of the fallback: what counts is the list, and a lone
  // declaration there still makes pick_definition() succeed.
  definition_search(sym, list, &searched, true);
  const int32_t result = pick_definition(list, out) ? 0 : 1;
  STList_Free(list);
  ST_Progress(ST_PROGRESS_DONE, 0, kDone);
  return result;
}

int32_t ST_DefinitionFromLinkLabel(STCrossReferenceLocation* out, STLinkLabel* label) {
  if (out == nullptr || label == nullptr) return -1;
  return ST_DefinitionFromSym(out, label_sym(label));
}

int32_t ST_HasDefinitionFromSym(STSym* sym) {
  if (sym == nullptr) return 0;
  STList* list = new_list(sym);
  if (list == nullptr) return 0;
  ST_Progress(ST_PROGRESS_START, 0, kSearching);
  bool searched = false;
  const bool ok = definition_search(sym, list, &searched, false);
  // Stricter than ST_DefinitionFromSym: an entry of the Definition kind is required, so a symbol
  // with only declarations answers 0 here while the other function returns its declaration.
  const int32_t result = searched && ok && has_kind(list, kXrtDefinition) ? 1 : 0;
  STList_Free(list);
  ST_Progress(ST_PROGRESS_DONE, 0, kDone);
  return result;
}

int32_t ST_HasDefinitionFromLinkLabel(STLinkLabel* label) {
  return ST_HasDefinitionFromSym(label_sym(label));
}

// --- member cross references ---

STCrossReferenceList* ST_MemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member,
                                                          const STCrossReferenceFilter* filter) {
  if (filter == nullptr) return nullptr;
  return member_list(aggregate, member, *filter);
}

STCrossReferenceList* ST_WriteMemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member) {
  return member_list(aggregate, member, kWriteMask);
}
STCrossReferenceList* ST_ReadMemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member) {
  return member_list(aggregate, member, kReadMask);
}
STCrossReferenceList* ST_AddressTakenMemberCrossReferenceListFromSyms(STSym* aggregate,
                                                                      STSym* member) {
  return member_list(aggregate, member, kAddressTakenMask);
}
STCrossReferenceList* ST_AllMemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member) {
  return member_list(aggregate, member, kMaskAll);
}

int32_t ST_MemberDefinitionFromSyms(STCrossReferenceLocation* out, STSym* aggregate,
                                    STSym* member) {
  if (out == nullptr || aggregate == nullptr || member == nullptr || member->dbg == nullptr)
    return 1;
  ST_LocationClear(out);
  const uint32_t filter = kMaskDefinition | kOptFirstOnly;
  // With this flag the member's own .dbg is tried first, as a shortcut, and the full search below
  // still runs if that is not conclusive.
  if (ST_FlagOn(STFLAG_onlySearchForMemberDefInCurDbg)) {
    STList* own = new_list(member);
    if (own == nullptr) return 1;
    // A count of 1 means the definition was met with no kept declaration before it. Any other
    // outcome goes on to the search over all .dbg files.
    const bool single = ensure_table(member->dbg) &&
                        walk(member->dbg, sym_index(member), filter, own) != 0 && own->count == 1;
    if (single) *out = *location_at(own, 0);
    STList_Free(own);
    if (single) return 0;
  }
  STList* list = member_list(aggregate, member, filter);
  if (list == nullptr) return 1;
  // Declarations kept for the fallback sort ahead of the definition.
  const int32_t result = pick_definition(list, out) ? 0 : 1;
  STList_Free(list);
  return result;
}

// --- availability and positions ---

int32_t ST_HasCrossReferenceTables(STSymbolTable* table) {
  if (table == nullptr) return 0;
  // The answer is worked out once and cached in the table, so references loaded after that do not
  // change it.
  if (table->crossReferenceState == kStateUnknown) {
    table->crossReferenceState = kStateAbsent;
    STDnmIterator dit;
    if (ST_StartDnmIteration(&dit, table, nullptr, 0) == 0) {
      for (STDnm* dnm; (dnm = ST_NextDnm(&dit)) != nullptr;) {
        if (dnm->iDnm == 0) continue;
        // A module below version 29 without the flag is not taken as proof of absence. It sets the
        // state back to unknown, which leads to the probe below, unless some module has the flag
        // and settles the matter.
        if (dnm->version < 29) table->crossReferenceState = kStateUnknown;
        if (dnm->crossReferenceFlag != 0) {
          table->crossReferenceState = kStatePresent;
          break;
        }
      }
      ST_EndDnmIteration(&dit);
    }
    if (table->crossReferenceState == kStateUnknown) {
      // Set before the probe so that finding nothing, or failing to start, is stored as a final
      // answer and later calls do not probe again.
      table->crossReferenceState = kStateAbsent;
      STDbgIterator it;
      if (ST_StartDbgIteration(&it, table, nullptr, kLoadProbe, 1) == 0) {
        it.dloFilter = 1;
        for (STDbg* dbg; (dbg = ST_NextDbg(&it)) != nullptr;) {
          if (dbg->crossReferenceCount > 0 && dbg->crossReferences != nullptr) {
            table->crossReferenceState = kStatePresent;
            break;
          }
        }
        ST_EndDbgIteration(&it);
      }
    }
  }
  return table->crossReferenceState == kStatePresent ? 1 : 0;
}

// The result is inverted from what the name suggests: 0 when a reference covers the position, 1
// when none does or an argument or table is missing.
int32_t ST_IsCrossReferenceAtLine(STSym* sym, STSym* inDbg, int32_t line, int32_t column) {
  if (sym == nullptr || inDbg == nullptr || inDbg->dbg == nullptr) return 1;
  STDbg* dbg = inDbg->dbg;
  const char* name = ST_MangledNameFromSym(sym);
  STSym* cp = counterpart(dbg, sym->st, sym->stm, name, false);
  if (cp == nullptr || !ensure_table(dbg)) return 1;
  STList* list = STList_CreateWithCopySize(dbg->symbolTable,
                                           static_cast<int32_t>(sizeof(STCrossReferenceLocation)));
  if (list == nullptr) return 1;
  // 0xFE sets the bits of kinds 1 to 7, and kind 8 passes through the read bit. No option bit is
  // set, so all records of the symbol are collected.
  walk(dbg, static_cast<int32_t>(cp - dbg->syms), 0xFE, list);
  const int64_t length = static_cast<int64_t>(std::strlen(name));
  int32_t result = 1;
  for (int32_t i = 0; i < list->count && result != 0; ++i) {
    const STCrossReferenceLocation* l = location_at(list, i);
    // A reference covers as many columns as the mangled name has characters: three characters at
    // column 5 cover 5, 6 and 7. The 64-bit length keeps the sum from overflowing.
    if (l->iLine == line && l->iCol <= column && column < l->iCol + length) result = 0;
  }
  STList_Free(list);
  return result;
}

int32_t STCrossReferenceList_SortByISym(STCrossReferenceList*, int32_t) {
  ST_Unimplemented("[STCrossReferenceList_SortByISym]");
  return 1;
}

// Returns 1 when an equal entry is already there and -1 for a null list; otherwise the result of
// STList_DataAdd. It scans the whole list and needs no order.
int32_t STCrossReferenceList_AddUnique(STCrossReferenceList* list,
                                       const STCrossReferenceLocation* location) {
  if (list == nullptr) return -1;
  // Handled before the loop, which reads through `location`.
  if (location == nullptr) return STList_DataAdd(list, location);
  for (int32_t i = 0; i < list->count; ++i) {
    const STCrossReferenceLocation* l = location_at(list, i);
    // Compares raw indexes and the reserved field, so it is stricter than the sort, which takes
    // two file indexes with the same path in one module as equal.
    if (l->iDnm == location->iDnm && l->iSourceFile == location->iSourceFile &&
        l->iLine == location->iLine && l->iCol == location->iCol && l->kind == location->kind &&
        l->reserved == location->reserved)
      return 1;
  }
  return STList_DataAdd(list, location);
}

int32_t STCrossReferenceList_Clear(STCrossReferenceList* list) { return STList_Clear(list); }

int32_t ST_QueryXref() { return 0; }
