// The .dbg builder's scope stack, files, procedures, inline procedures and
// calls, scopes, line stabs and frame information. The stack pairs every
// begin symbol with its end symbol; the end symbol copies the begin's sc and
// stm, and the two point at each other (a procedure through its Isym word).
#include <climits>
#include <cstring>

#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dbgbuild/st_dbgbuild.h"

namespace {

// Builds the nested structure of a symbol table. A push adds a begin symbol and puts its index on
// the stack in STDbgBuildInfo; the matching pop takes the index off, adds the end symbol and links
// the two, so pops must come in the reverse order of pushes. iFile and iProc in the same record
// say where new procedures and line stabs belong, and the stack restores iProc when a nested
// procedure ends. A file comes first, then procedures, with stabs added between a procedure's push
// and pop. Records are refetched by index after additions that may move a table.
const char* path_of(const STDbg* dbg) { return dbg->path != nullptr ? dbg->path : ""; }

bool has_address(const gadr* address) { return address != nullptr && gadr_is_valid(address); }

// sym must point into the current table. The index stays good when the table moves, which is why
// the stack holds indices and not pointers.
int32_t index_of(const STDbg* dbg, const STSym* sym) {
  return static_cast<int32_t>(sym - dbg->syms);
}

// Both ISS values come from one paired addition; STDbgBuild_ProcPop later compares them to tell
// whether a procedure has one string for both names.
void set_names(STDbg* dbg, STSym* sym, const char* use, const char* mangled) {
  ISS pair[2];
  STDbg_StringPairAdd(dbg, pair, use, mangled);
  sym->useName = pair[0];
  sym->mangledName = pair[1];
}

// The Type-Info word of a function returning Int, in language `lc`.
uint32_t function_returning_int(int32_t lc) {
  STTypeInfo t{};
  t.basicType = ST_BT_INT;
  t.q[0] = ST_TQ_FUNCTION;
  t.x = static_cast<uint32_t>(lc);
  return ST_TypeInfoPack(t);
}

// Widens the proc's file to hold the current iProc; reports a bad file.
void widen_file(STDbg* dbg, STProc* p, int32_t iProc, const char* function) {
  // A bad index is reported and replaced by -1, which file_language later answers with language 0.
  STFile* f = p->iFile >= 0 && p->iFile < dbg->fileCount ? &dbg->files[p->iFile] : nullptr;
  if (f == nullptr) {
    ST_Error("[%s]: bad iFile for \"%s\"", function, STDbg_StringFromISS(dbg, p->useName));
    p->iFile = -1;
    return;
  }
  // The range is half open and -1 means not set yet: a file covering procedures 3 to 5, that is
  // iProc 3 and iProcMax 6, becomes 3 and 8 when procedure 7 closes.
  if (f->iProc == -1 || iProc < f->iProc) f->iProc = iProc;
  if (f->iProcMax == -1 || iProc + 1 > f->iProcMax) f->iProcMax = iProc + 1;
}

// The aux pair a procedure's begin symbol gets at its pop when it has none:
// Isym (its iSymMax) and a Type-Info word; with one, its Isym word is set.
void close_proc_aux(STDbg* dbg, STProc* p, int32_t lc, const char* function) {
  STSym* begin = &dbg->syms[p->iSym];
  if (begin->iAux == -1) {
    // auxCount is read before the additions, so iAux names the Isym word and the Type-Info word
    // comes after it.
    begin->iAux = dbg->auxCount;
    *STDbg_AuxAdd(dbg, ST_AUX_ISYM) = static_cast<uint32_t>(p->iSymMax);
    *STDbg_AuxAdd(dbg, ST_AUX_TYPE_INFO) = function_returning_int(lc);
    return;
  }
  uint32_t* isym = STDbg_AuxFromIAux(dbg, begin->iAux, ST_AUX_ISYM);
  if (isym != nullptr) {
    *isym = static_cast<uint32_t>(p->iSymMax);
  } else {
    ST_Error("[%s]: no isym holder", function);
  }
}

int32_t file_language(const STDbg* dbg, const STProc* p) {
  return p->iFile >= 0 && p->iFile < dbg->fileCount ? dbg->files[p->iFile].language : 0;
}

// Makes the procedure of stack entry `k` or below current; none: no proc.
void restore_current_proc(STDbg* dbg, STDbgBuildInfo* info, int32_t k) {
  // k is the entry below the one popped; blocks, namespaces and the like are passed over until a
  // procedure is met.
  for (; k >= 0; --k) {
    if (info->stack[k].st != ST_ST_PROC_BEGIN) continue;
    STProc* p = STDbg_ProcFromProcISym(dbg, info->stack[k].iSym);
    if (p == nullptr) continue;
    info->iProc = static_cast<int32_t>(p - dbg->procs);
    // procInline mirrors the flag that STDbgBuild_InlineProcPush sets, so that scopes know whether
    // addresses apply.
    info->procInline = STProc_Flag(p, 1, 1) ? 1 : 0;
    return;
  }
  info->iProc = -1;
  info->procInline = 0;
}

// The enclosing procedure's walk for its parent, from version 40.
void find_parent(STDbg* dbg, STDbgBuildInfo* info, STProc* enclosing) {
  // The new entry sits at top, so the walk begins just below it. It sets flag (3, 1) on the
  // enclosing procedure if the new one lies in it directly or through code scopes; reaching a
  // file, common block, variant, namespace or type first ends the walk with the flag untouched.
  for (int32_t k = info->top - 1; k >= 0; --k) {
    const STDbgBuildStackEntry& e = info->stack[k];
    switch (e.st) {
      case ST_ST_PROC_BEGIN:
        if (e.iSym == enclosing->iSym) {
          STProc_SetFlag(enclosing, 3, 1, true);
        } else {
          ST_Error("[STDbgBuild_StackPushISym]: did not find parent proc");
        }
        return;
      case ST_ST_FILE_BEGIN:
      case ST_ST_COMMON_BEGIN:
      case ST_ST_VARIANT_BEGIN:
      case ST_ST_NAMESPACE_BEGIN:
        return;
      case ST_ST_BLOCK_BEGIN: {
        const STSym* s = STDbg_SymFromISym(dbg, e.iSym);
        const uint8_t stm = s != nullptr ? s->stm : 0;
        // The range test depends on where the enumerators between STRUCT and ENUM are placed; a
        // procedure inside such a type does not count as nested in the enclosing one.
        if (stm >= ST_STM_STRUCT && stm <= ST_STM_ENUM) return;
        if (stm != ST_STM_SCOPE && stm != ST_STM_TRY_SCOPE && stm != ST_STM_CATCH_SCOPE &&
            stm != ST_STM_LAMBDA_CLASS)
          ST_Warning("[STDbgBuild_StackPushISym]: unexpected symbol minor type (%s)",
                     ST_SbFStm(stm));
        break;
      }
      default: {
        const STSym* s = STDbg_SymFromISym(dbg, e.iSym);
        ST_Warning("[STDbgBuild_StackPushISym]: unexpected symbol type (%s)",
                   ST_SbFSt(e.st, s != nullptr ? s->stm : 0));
        break;
      }
    }
  }
  ST_Error("[STDbgBuild_StackPushISym]: did not find parent sym");
}

}  // namespace

// A null address is stored as all ones: 64 bits for optimized-away symbols and those of the
// address classes, 32 bits for the rest, so Text gives 0xFFFFFFFFFFFFFFFF and Info 0xFFFFFFFF. A
// non-null address outside 64-bit mode gives its low part.
uint64_t STDbgBuild_AddressValue(const gadr* address, uint8_t sc) {
  if (address != nullptr) return gadr_mode_is_64bit() ? gadr_to_u64(address) : address->low;
  if (sc == ST_SC_OPTIMIZED_AWAY) return ~static_cast<uint64_t>(0);
  const bool address_class = sc == ST_SC_TEXT || sc == ST_SC_DATA || sc == ST_SC_BSS ||
                             sc == ST_SC_ABSOLUTE || sc == ST_SC_DATA_IN_TEXT;
  return address_class ? ~static_cast<uint64_t>(0) : 0xFFFFFFFFu;
}

// --- the stack ---

int32_t STDbgBuild_StackPushISym(STDbg* dbg, int32_t iSym, uint8_t st, int32_t extra) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) {
    ST_Error("[STDbgBuild_StackPushISym]: build-time-info is NULL for \"%s\"",
             dbg != nullptr ? path_of(dbg) : "");
    return 1;
  }
  // top is the index of the topmost entry, or -1 when the stack is empty. Unmatched pops take it
  // lower still: after one surplus pop it is -2, so the next push reaches only -1 and is refused.
  ++info->top;
  if (info->top < 0) {
    ST_Error("[STDbgBuild_StackPushISym]: too few scopes in \"%s\"", path_of(dbg));
    return 1;
  }
  if (info->top >= info->capacity) {
    // Computed in 64 bits so that the limit test sees the true size: capacity 100 grows to 200, or
    // to 111 under the stress flag. Doubling a capacity of 0 gives 0, which is reported as too
    // many scopes.
    const int64_t grown = ST_FlagOn(STFLAG_stressTableDoubling)
                              ? int64_t{info->capacity} + info->capacity / 10 + 1
                              : 2 * int64_t{info->capacity};
    if (grown <= 0 || grown > INT32_MAX) {
      ST_Error("[STDbgBuild_StackPushISym]: too many scopes in \"%s\"", path_of(dbg));
      return 1;
    }
    if (ST_FlagOn(STFLAG_reportTableDoubling))
      ST_Info("[STDbgBuild_StackPushISym] growing sym stack from %d to %d", info->capacity,
              static_cast<int32_t>(grown));
    void* p =
        gen_realloc_hook(info->stack, static_cast<uint64_t>(grown) * sizeof(STDbgBuildStackEntry));
    if (p == nullptr) ST_Fatal("[STDbgBuild_StackPushISym]: failed to allocate");
    info->stack = static_cast<STDbgBuildStackEntry*>(p);
    // The old capacity marks where the new part starts, so capacity is updated after this.
    std::memset(info->stack + info->capacity, 0,
                static_cast<size_t>(grown - info->capacity) * sizeof(STDbgBuildStackEntry));
    info->capacity = static_cast<int32_t>(grown);
  }
  info->stack[info->top] = {iSym, extra, st};
  if (st != ST_ST_PROC_BEGIN) return 0;

  // The lookup goes by symbol index, so the push methods fill p->iSym before they get here.
  STProc* proc = STDbg_ProcFromProcISym(dbg, iSym);
  // Taken before iProc changes, while it still names the procedure around the new one.
  STProc* enclosing =
      info->iProc >= 0 && info->iProc < dbg->procCount ? &dbg->procs[info->iProc] : nullptr;
  if (enclosing != nullptr) {
    // The nested procedure's line stabs do not belong to the enclosing one.
    if (enclosing->iLineStab != -1 && enclosing->iLineStabMax == -1)
      enclosing->iLineStabMax = dbg->lineStabCount;
    // Once flag (3, 1) is set there is nothing further to find, so later nested procedures skip
    // the walk.
    if (!STProc_Flag(enclosing, 3, 1) && dbg->version >= 40) find_parent(dbg, info, enclosing);
  }
  if (proc != nullptr) {
    info->iProc = static_cast<int32_t>(proc - dbg->procs);
    info->procInline = STProc_Flag(proc, 1, 1) ? 1 : 0;
  } else {
    ST_Error("[STDbgBuild_StackPushISym]: no proc when pushing stProc sym");
  }
  return 0;
}

int32_t STDbgBuild_StackPushSym(STDbg* dbg, const STSym* sym) {
  switch (sym->st) {
    case ST_ST_PROC_BEGIN:
    case ST_ST_BLOCK_BEGIN:
    case ST_ST_FILE_BEGIN:
    case ST_ST_COMMON_BEGIN:
    case ST_ST_VARIANT_BEGIN:
    case ST_ST_NAMESPACE_BEGIN:
      break;
    default:
      ST_Warning("[STDbgBuild_StackPushSym]: unexpected symbol type(%s)",
                 ST_SbFSt(sym->st, sym->stm));
  }
  // extra starts at -1 and can be filled later through STDbgBuild_StackTopSetITableInDnm.
  return STDbgBuild_StackPushISym(dbg, index_of(dbg, sym), sym->st, -1);
}

int32_t STDbgBuild_StackPopISym(STDbg* dbg, int32_t* extra_out) {
  if (extra_out != nullptr) *extra_out = -1;
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) {
    ST_Error("[STDbgBuild_StackPopISym]: build-time-info is NULL for \"%s\"",
             dbg != nullptr ? path_of(dbg) : "");
    return -1;
  }
  const int32_t old = info->top--;
  if (old < 0) {
    ST_Error("[STDbgBuild_StackPopISym]: too few scopes");
    return -1;
  }
  if (old >= info->capacity) {
    ST_Error("[STDbgBuild_StackPopISym]: too many scopes");
    return -1;
  }
  const STDbgBuildStackEntry e = info->stack[old];
  if (extra_out != nullptr) *extra_out = e.extra;
  // Popping a procedure makes the nearest one below it current again, so callers that still need
  // the popped one save its iProc first.
  if (e.st == ST_ST_PROC_BEGIN) restore_current_proc(dbg, info, old - 1);
  return e.iSym;
}

STSym* STDbgBuild_StackPopSym(STDbg* dbg) {
  return STDbg_SymFromISym(dbg, STDbgBuild_StackPopISym(dbg, nullptr));
}

// Peeks at the top entry; unlike a pop, it gives -1 for an empty stack without reporting an error.
int32_t STDbgBuild_StackTopGetISym(STDbg* dbg, int32_t* extra_out) {
  if (extra_out != nullptr) *extra_out = -1;
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr || info->top < 0) return -1;
  if (info->top >= info->capacity) {
    ST_Error("[STDbgBuild_StackTopGetISym]: too many scopes");
    return -1;
  }
  if (extra_out != nullptr) *extra_out = info->stack[info->top].extra;
  return info->stack[info->top].iSym;
}

STSym* STDbgBuild_StackTopGetSym(STDbg* dbg) {
  return STDbg_SymFromISym(dbg, STDbgBuild_StackTopGetISym(dbg, nullptr));
}

// The value stays with the top entry and comes back through extra_out when that entry is popped.
int32_t STDbgBuild_StackTopSetITableInDnm(STDbg* dbg, int32_t value) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr || info->top < 0) {
    ST_Error("[STDbgBuild_StackTopSetITableInDnm]: too few scopes");
    return 1;
  }
  if (info->top >= info->capacity) {
    ST_Error("[STDbgBuild_StackTopSetITableInDnm]: too many scopes");
    return 1;
  }
  info->stack[info->top].extra = value;
  return 0;
}

// Adds a symbol without opening a scope, so it needs no pop.
STSym* STDbgBuild_SymAdd(STDbg* dbg, uint8_t sc, uint8_t st, uint8_t stm) {
  return STDbg_SymAdd(dbg, sc, st, stm);
}

// The push works out the index from the pointer, so it has to come before another symbol is added.
// The returned pointer is good until the table next moves.
STSym* STDbgBuild_SymAddAndPush(STDbg* dbg, const gadr* address, uint8_t sc, uint8_t st,
                                uint8_t stm) {
  STSym* sym = STDbg_SymAdd(dbg, sc, st, stm);
  sym->value = STDbgBuild_AddressValue(address, sc);
  STDbgBuild_StackPushSym(dbg, sym);
  return sym;
}

// Closes whatever scope is on top; the kind of end symbol follows from the popped begin, not from
// the caller. Returns null when the stack gives no symbol.
STSym* STDbgBuild_SymAddAndPopFromStack(STDbg* dbg, const gadr* address, STSym** begin_out) {
  if (begin_out != nullptr) *begin_out = nullptr;
  const int32_t iBegin = STDbgBuild_StackPopISym(dbg, nullptr);
  const STSym* begin = STDbg_SymFromISym(dbg, iBegin);
  if (begin == nullptr) {
    ST_Error("[STDbgBuild_SymAddAndPopFromStack]: pop of sym was NULL");
    return nullptr;
  }
  uint8_t st = ST_ST_END;
  if (begin->st == ST_ST_VARIANT_BEGIN) st = ST_ST_VARIANT_END;
  if (begin->st == ST_ST_NAMESPACE_BEGIN) st = ST_ST_NAMESPACE_END;
  const bool is_proc = begin->st == ST_ST_PROC_BEGIN;
  // Adding the end symbol may move the table: the begin is fetched again.
  STSym* end = STDbg_SymAdd(dbg, begin->sc, st, begin->stm);
  // With a begin at 4 and its end at 9, the end's iAux is 4 and the begin's iAux is 10, one past
  // the end, so a reader can skip the whole scope.
  end->iAux = iBegin;
  end->value = STDbgBuild_AddressValue(address, end->sc);
  const int32_t e = index_of(dbg, end);
  STSym* b = &dbg->syms[iBegin];
  if (!is_proc) {
    b->iAux = e + 1;
  } else if (b->iAux != -1) {
    // A procedure's iAux is an index into the aux table, so the 10 goes into the Isym word there;
    // with iAux still -1, close_proc_aux adds the word later.
    if (uint32_t* isym = STDbg_AuxFromIAux(dbg, b->iAux, ST_AUX_ISYM))
      *isym = static_cast<uint32_t>(e + 1);
  }
  if (begin_out != nullptr) *begin_out = b;
  return end;
}

STFile* STDbgBuild_CurrFile(STDbg* dbg) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr || info->iFile < 0 || info->iFile >= dbg->fileCount) return nullptr;
  return &dbg->files[info->iFile];
}

STProc* STDbgBuild_CurrProc(STDbg* dbg) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr || info->iProc < 0 || info->iProc >= dbg->procCount) return nullptr;
  return &dbg->procs[info->iProc];
}

STLineStab* STDbgBuild_CurrProcLastLineStab(STDbg* dbg) {
  STProc* p = STDbgBuild_CurrProc(dbg);
  if (p == nullptr || p->iLineStab == -1 || dbg->lineStabCount == 0) return nullptr;
  return &dbg->lineStabs[dbg->lineStabCount - 1];
}

int32_t STDbgBuild_CurrLanguage(const STDbg* dbg) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  return info != nullptr ? info->language : 0;
}

// -1 is accepted and means no current file. Another index outside the table is reported and leaves
// the current file unchanged.
STFile* STDbgBuild_SetCurrFile(STDbg* dbg, int32_t iFile) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  if (iFile < -1 || iFile >= dbg->fileCount) {
    ST_Error("[STDbgBuild_SetCurrFile]: bad iFile");
  } else {
    info->iFile = iFile;
  }
  return STDbgBuild_CurrFile(dbg);
}

// --- files ---

STFile* STDbgBuild_FilePush(STDbg* dbg, const char* base, const char* rel, const char* full) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  if (!dbg->fHasSourceInfo) {
    // Only the outermost object file keeps its names.
    full = nullptr;
    // Outermost here means that no file is current; the name must also end in an object-file
    // extension.
    const bool object =
        base != nullptr && (gen_has_extension(base, ".o") || gen_has_extension(base, ".obj") ||
                            gen_has_extension(base, ".dbo"));
    if (info->iFile != -1 || !object) base = rel = nullptr;
  }
  const int32_t iFile = dbg->fileCount;
  info->iFile = iFile;
  STFile* f = STDbg_FileAdd(dbg, nullptr);
  f->baseName = STDbg_StringAdd(dbg, base);
  f->relName = STDbg_StringAdd(dbg, rel);
  f->fullName = STDbg_StringAdd(dbg, full);
  f->language = static_cast<uint8_t>(info->language);
  // Just the first file gets a begin symbol, at the bottom of the stack; later files are records
  // in the file table alone. If symbols already exist, the begin symbol is left out with an error.
  if (iFile == 0) {
    if (dbg->symCount > 0) {
      ST_Error("[STDbgBuild_FilePush] symbols added before first file");
    } else {
      STSym* s = STDbg_SymAdd(dbg, ST_SC_INFO, ST_ST_FILE_BEGIN, ST_STM_FILE);
      s->value = STDbgBuild_AddressValue(nullptr, s->sc);
      s->useName = f->baseName;
      s->mangledName = f->relName;
      STDbgBuild_StackPushSym(dbg, s);
    }
  }
  return &dbg->files[iFile];
}

STFile* STDbgBuild_FilePop(STDbg* dbg, int32_t iLineMax) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  STFile* f = STDbgBuild_CurrFile(dbg);
  if (f == nullptr) return nullptr;
  const int32_t iFile = info->iFile;
  // File 0 is the one with a begin symbol to close, so its pop must come after the scopes inside
  // it are popped.
  if (iFile == 0) STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
  f = &dbg->files[iFile];
  if (dbg->fHasSourceInfo) f->iLineMax = iLineMax;
  // No earlier file is made current again; a caller does that with STDbgBuild_SetCurrFile.
  info->iFile = -1;
  return f;
}

STFile* STDbgBuild_FileAdd(STDbg* dbg, const char* base, const char* rel, const char* full,
                           int32_t iLineMax) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  if (dbg->fileCount == 0) ST_Error("[STDbgBuild_FileAdd]: must stab outermost file first");
  // STDbgBuild_FilePush makes the new file current, so the former index is put back afterwards.
  const int32_t saved = info->iFile;
  STFile* f = STDbgBuild_FilePush(dbg, base, rel, full);
  if (dbg->fHasSourceInfo) f->iLineMax = iLineMax;
  info->iFile = saved;
  return f;
}

// --- procedures ---

STProc* STDbgBuild_ProcPush(STDbg* dbg, const gadr* begin, bool flag, uint8_t proc_byte,
                            int32_t iLine, int32_t iLineFirstLbrac, const char* use,
                            const char* mangled, const char* link) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  if (!dbg->fHasSourceInfo) iLine = iLineFirstLbrac = -1;
  STProc* p = STDbg_ProcAdd(dbg);
  const int32_t iProc = dbg->procCount - 1;
  // symCount is the index the next added symbol will get, which is the begin symbol below; nothing
  // may add a symbol in between.
  p->iSym = dbg->symCount;
  STProc_SetFlag(p, 1, 0, flag);
  p->procByte = proc_byte;
  p->iFile = info->iFile;
  p->iLine = iLine;
  p->iLineFirstLbrac = iLineFirstLbrac;
  STSym* s = STDbg_SymAdd(dbg, ST_SC_TEXT, ST_ST_PROC_BEGIN, ST_STM_PROCEDURE);
  s->value = STDbgBuild_AddressValue(begin, s->sc);
  set_names(dbg, s, use, mangled);
  s->linkName = STDbg_StringAdd(dbg, link);
  if (begin != nullptr) {
    p->begin = *begin;
  } else {
    gadr_set_invalid(&p->begin);
  }
  gadr_set_invalid(&p->end);
  p->useName = s->useName;
  p->mangledName = s->mangledName;
  STDbgBuild_StackPushSym(dbg, s);
  return &dbg->procs[iProc];
}

STProc* STDbgBuild_ProcPop(STDbg* dbg, const gadr* end, int32_t iLineMax) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  STProc* p = STDbgBuild_CurrProc(dbg);
  if (p == nullptr) return nullptr;
  // Saved because the pop below moves info->iProc to the enclosing procedure.
  const int32_t iProc = info->iProc;
  widen_file(dbg, p, iProc, "STDbgBuild_ProcPop");
  STDbgBuild_SymAddAndPopFromStack(dbg, end, nullptr);
  p = &dbg->procs[iProc];
  if (end != nullptr) {
    p->end = *end;
  } else {
    gadr_set_invalid(&p->end);
  }
  p->iSymMax = dbg->symCount;
  // A range already closed by a nested procedure's push is left as it is.
  if (p->iLineStab != -1 && p->iLineStabMax == -1) p->iLineStabMax = dbg->lineStabCount;
  p->iLineMax = dbg->fHasSourceInfo ? iLineMax : -1;

  int32_t lc = file_language(dbg, p);
  // A C++ procedure whose use and mangled names are one string in a module
  // whose dlo file says so is described as C.
  if (lc == ST_LC_CPP && dbg->dloFile != nullptr && STDloFile_Flag(dbg->dloFile, 0) &&
      p->useName == p->mangledName)
    lc = ST_LC_C;
  close_proc_aux(dbg, p, lc, "STDbgBuild_ProcPop");
  if (!dbg->fHasSourceInfo) return p;

  const STLineStab* first = p->iLineStab != -1 ? &dbg->lineStabs[p->iLineStab] : nullptr;
  const STLineStab* last =
      p->iLineStab != -1 && p->iLineStabMax > 0 ? &dbg->lineStabs[p->iLineStabMax - 1] : nullptr;
  if (p->iLineFirstLbrac == -1) p->iLineFirstLbrac = first != nullptr ? first->iLine : p->iLine;
  if (first != nullptr && first->iLine < p->iLineFirstLbrac) {
    const int32_t lang = info->language;
    // In C++, Fortran and Ada a first stab before the brace line is accepted unless it is also
    // before the procedure's own line. With the procedure at 10, the brace at 12 and a first text
    // stab at 11, C warns and C++ does not; at 9 both do, unless the flag silences them.
    const bool strict = lang == ST_LC_CPP || lang == ST_LC_FORTRAN || lang == ST_LC_ADA;
    if ((!strict || first->iLine < p->iLine) && STLineStab_Field(first, STLS_IS_NOT_TEXT) != 1 &&
        !ST_FlagOn(STFLAG_noWarnOnQuestionableILineFirstLBrac))
      ST_Warning("[STDbgBuild_ProcPop]: questionable iLineFirstLbrac for \"%s\"",
                 STDbg_StringFromISS(dbg, p->mangledName));
  }
  if (last != nullptr && iLineMax < last->iLine)
    ST_Warning("[STDbgBuild_ProcPop]: questionable iLineMax for \"%s\"",
               STDbg_StringFromISS(dbg, p->mangledName));
  return p;
}

STProc* STDbgBuild_InlineProcPush(STDbg* dbg, bool flag, int32_t iLine, int32_t iLineFirstLbrac,
                                  const char* use, const char* mangled) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  STProc* p = STDbg_ProcAdd(dbg);
  const int32_t iProc = dbg->procCount - 1;
  // Set before the push, which copies this flag into procInline and so makes the scopes inside go
  // without addresses.
  STProc_SetFlag(p, 1, 1, true);
  STProc_SetFlag(p, 1, 0, flag);
  p->iSym = dbg->symCount;
  p->iFile = info->iFile;
  p->iLine = iLine;
  p->iLineFirstLbrac = iLineFirstLbrac;
  gadr_set_invalid(&p->begin);
  gadr_set_invalid(&p->end);
  STSym* s = STDbg_SymAdd(dbg, ST_SC_OPTIMIZED_AWAY, ST_ST_PROC_BEGIN, ST_STM_PROCEDURE);
  s->value = STDbgBuild_AddressValue(nullptr, s->sc);
  set_names(dbg, s, use, mangled);
  p->useName = s->useName;
  p->mangledName = s->mangledName;
  STDbgBuild_StackPushSym(dbg, s);
  return &dbg->procs[iProc];
}

STProc* STDbgBuild_InlineProcPop(STDbg* dbg, int32_t iLineMax) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  STProc* p = STDbgBuild_CurrProc(dbg);
  if (p == nullptr) return nullptr;
  const int32_t iProc = info->iProc;
  widen_file(dbg, p, iProc, "STDbgBuild_InlineProcPop");
  STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
  p = &dbg->procs[iProc];
  p->iSymMax = dbg->symCount;
  p->iLineMax = iLineMax;
  // An iAux set since the push already had its Isym word written by the pop above, so just a
  // procedure without one needs the pair.
  if (dbg->syms[p->iSym].iAux == -1)
    close_proc_aux(dbg, p, file_language(dbg, p), "STDbgBuild_InlineProcPop");
  return p;
}

// For an inline procedure with nothing inside: its begin and end symbols are adjacent.
STProc* STDbgBuild_InlineProcAdd(STDbg* dbg, bool flag, int32_t iLine, int32_t iLineMax,
                                 int32_t iLineFirstLbrac, const char* use, const char* mangled) {
  if (STDbgBuild_InlineProcPush(dbg, flag, iLine, iLineFirstLbrac, use, mangled) == nullptr)
    return nullptr;
  return STDbgBuild_InlineProcPop(dbg, iLineMax);
}

// Records an inlined call as a Text procedure of its own. Flag (1, 1) is not set here, so scopes
// inside it are expected to have addresses, unlike those of an inline procedure.
STProc* STDbgBuild_InlineCallPush(STDbg* dbg, const gadr* begin, int32_t iAux) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  STProc* p = STDbg_ProcAdd(dbg);
  const int32_t iProc = dbg->procCount - 1;
  p->iSym = dbg->symCount;
  p->iFile = info->iFile;
  if (begin != nullptr) {
    p->begin = *begin;
  } else {
    gadr_set_invalid(&p->begin);
  }
  gadr_set_invalid(&p->end);
  STSym* s = STDbg_SymAdd(dbg, ST_SC_TEXT, ST_ST_PROC_BEGIN, ST_STM_PROCEDURE);
  s->value = STDbgBuild_AddressValue(begin, s->sc);
  const char* name = "**inline call**";
  set_names(dbg, s, name, name);
  s->iAux = iAux;
  p->useName = s->useName;
  p->mangledName = s->mangledName;
  STDbgBuild_StackPushSym(dbg, s);
  return &dbg->procs[iProc];
}

STProc* STDbgBuild_InlineCallPop(STDbg* dbg, const gadr* end) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  STProc* p = STDbgBuild_CurrProc(dbg);
  if (p == nullptr) return nullptr;
  const int32_t iProc = info->iProc;
  widen_file(dbg, p, iProc, "STDbgBuild_InlineCallPop");
  STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
  p = &dbg->procs[iProc];
  if (end != nullptr) {
    p->end = *end;
  } else {
    gadr_set_invalid(&p->end);
  }
  p->iSymMax = dbg->symCount;
  // With an iAux from the caller this sets its Isym word; with -1 it adds the pair.
  close_proc_aux(dbg, p, file_language(dbg, p), "STDbgBuild_InlineCallPop");
  return p;
}

// --- scopes ---

STSym* STDbgBuild_ScopePush(STDbg* dbg, const gadr* address, uint8_t stm, bool optimized_away) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  if (stm != ST_STM_SCOPE && stm != ST_STM_TRY_SCOPE && stm != ST_STM_CATCH_SCOPE)
    ST_Warning("[STDbgBuild_ScopePush]: unexpected symbol type(%s)", ST_SbFStm(stm));
  uint8_t sc = ST_SC_TEXT;
  // Such a scope has no address of its own: a given one is reported and dropped, and the begin is
  // marked optimized away, so its value is all ones.
  if (optimized_away || info->procInline) {
    if (has_address(address))
      ST_Warning("[STDbgBuild_ScopePush]: non nil adr for optimized-away or inline scope");
    address = nullptr;
    sc = ST_SC_OPTIMIZED_AWAY;
  } else if (!has_address(address)) {
    ST_Warning("[STDbgBuild_ScopePush]: adr not set!");
  }
  return STDbgBuild_SymAddAndPush(dbg, address, sc, ST_ST_BLOCK_BEGIN, stm);
}

STSym* STDbgBuild_ScopePop(STDbg* dbg, const gadr* address, bool optimized_away) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return nullptr;
  // The end takes its storage class from the begin, so only the address is dealt with here;
  // optimized_away should be the value given at the push.
  if (optimized_away || info->procInline) {
    if (has_address(address))
      ST_Warning("[STDbgBuild_ScopePop]: non nil adr for optimized-away or inline scope");
    address = nullptr;
  } else if (!has_address(address)) {
    ST_Warning("[STDbgBuild_ScopePop]: adr not set!");
  }
  return STDbgBuild_SymAddAndPopFromStack(dbg, address, nullptr);
}

namespace {

STSym* push_named(STDbg* dbg, uint8_t sc, uint8_t st, uint8_t stm, uint64_t value, const char* use,
                  const char* mangled) {
  STSym* s = STDbg_SymAdd(dbg, sc, st, stm);
  s->value = value;
  set_names(dbg, s, use, mangled);
  STDbgBuild_StackPushSym(dbg, s);
  return s;
}

}  // namespace

STSym* STDbgBuild_AggregatePush(STDbg* dbg, uint8_t stm, uint64_t value, const char* use,
                                const char* mangled) {
  // A lambda class is accepted besides the three ordinary kinds; another kind draws a warning but
  // is pushed all the same.
  if (stm != ST_STM_STRUCT && stm != ST_STM_CLASS && stm != ST_STM_UNION &&
      stm != ST_STM_LAMBDA_CLASS)
    ST_Warning("[STDbgBuild_AggregatePush]: unexpected symbol type(%s)", ST_SbFStm(stm));
  return push_named(dbg, ST_SC_INFO, ST_ST_BLOCK_BEGIN, stm, value, use, mangled);
}

STSym* STDbgBuild_EnumPush(STDbg* dbg, uint64_t value, const char* use, const char* mangled) {
  return push_named(dbg, ST_SC_INFO, ST_ST_BLOCK_BEGIN, ST_STM_ENUM, value, use, mangled);
}

STSym* STDbgBuild_CommonPush(STDbg* dbg, const char* use, const char* mangled) {
  STSym* s = STDbg_SymAdd(dbg, ST_SC_INFO, ST_ST_COMMON_BEGIN, ST_STM_COMMON_BLOCK);
  // All ones as the file keeps the value of an Info symbol: 32 bits.
  s->value = 0xFFFFFFFFu;
  set_names(dbg, s, use, mangled);
  s->linkName = s->mangledName;
  STDbgBuild_StackPushSym(dbg, s);
  return s;
}

STSym* STDbgBuild_VariantPush(STDbg* dbg, uint64_t value) {
  return push_named(dbg, ST_SC_INFO, ST_ST_VARIANT_BEGIN, ST_STM_VARIANT_BLOCK, value, nullptr,
                    nullptr);
}

STSym* STDbgBuild_NamespacePush(STDbg* dbg, const char* use, const char* mangled) {
  return push_named(dbg, ST_SC_INFO, ST_ST_NAMESPACE_BEGIN, ST_STM_NAMESPACE, 0, use, mangled);
}

// A package differs from a namespace in stm alone: both open with a namespace begin and so close
// with a namespace end.
STSym* STDbgBuild_PackagePush(STDbg* dbg, const char* use, const char* mangled) {
  return push_named(dbg, ST_SC_INFO, ST_ST_NAMESPACE_BEGIN, ST_STM_PACKAGE, 0, use, mangled);
}

// This and the pops below do the same work: each closes the top entry, whichever kind it is, so
// the caller must keep pushes and pops in matching order.
STSym* STDbgBuild_AggregatePop(STDbg* dbg) {
  return STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
}
STSym* STDbgBuild_EnumPop(STDbg* dbg) {
  return STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
}
STSym* STDbgBuild_CommonPop(STDbg* dbg) {
  return STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
}
STSym* STDbgBuild_VariantPop(STDbg* dbg) {
  return STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
}
STSym* STDbgBuild_NamespacePop(STDbg* dbg) {
  return STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
}
STSym* STDbgBuild_PackagePop(STDbg* dbg) {
  return STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
}

// --- line stabs and frames ---

STLineStab* STDbgBuild_LineStabAdd(STDbg* dbg, int32_t iLine, const gadr* address,
                                   int32_t reference) {
  if (dbg == nullptr || !dbg->fHasSourceInfo) return nullptr;
  STProc* p = STDbgBuild_CurrProc(dbg);
  if (p == nullptr) return nullptr;
  // The first stab opens the procedure's range; iLineStabMax stays -1 until the pop or a nested
  // procedure's push closes it.
  if (p->iLineStab == -1) {
    p->iLineStab = dbg->lineStabCount;
  } else if (p->iLineStabMax != -1) {
    // Reached for a stab added to a procedure after a nested one was pushed and popped; the report
    // does not stop the stab from being added.
    ST_Error("[STDbgBuild_LineStabAdd]: nesting error?");
  }
  STLineStab* ls = STDbg_LineStabAdd(dbg);
  ls->iLine = iLine;
  if (address != nullptr) {
    gadr d;
    // dadr is relative to the procedure: address 0x1010 in one that begins at 0x1000 gives 0x10.
    // The ordering step compares it in this form with the procedure's size.
    gadr_sub(&d, address, &p->begin);
    ls->dadr = d.low;
  }
  if (reference != -1) {
    // Bit 0 in the directory entry for lines records that at least one stab carries a reference.
    dbg->directory[STDBG_LINES].attr1 |= 1;
    STLineStab_SetMagic(ls, reference);
  }
  return ls;
}

int32_t STDbgBuild_SetFrameInfo(STDbg* dbg, STProc* proc, int64_t value_a, int64_t value_b,
                                uint32_t word_a, uint32_t word_b) {
  if (dbg->frameForm == 0) {
    ST_Error("[STDbgBuild_SetFrameInfo]: frame type not set");
    return 1;
  }
  if (proc == nullptr) proc = STDbgBuild_CurrProc(dbg);
  if (proc == nullptr) {
    ST_Error("[STDbgBuild_SetFrameInfo]: no current proc");
    return 1;
  }
  // A second call for the same procedure warns and overwrites its frame instead of adding another.
  if (proc->iFrameInfo == -1) {
    proc->iFrameInfo = STDbg_FrameAdd(dbg);
  } else {
    ST_Warning("[STDbgBuild_SetFrameInfo]: frame info already set for \"%s\"",
               STDbg_StringFromISS(dbg, proc->mangledName));
  }
  // An index outside the frame table, whether from the addition or already in the record, must not
  // be written through.
  if (proc->iFrameInfo < 0 || proc->iFrameInfo >= dbg->frameCount) return 1;
  STFrame* f = &dbg->frames[proc->iFrameInfo];
  f->value1 = value_a;
  f->value2 = value_b;
  f->word1 = word_a;
  // The second word is stored for form 2 alone; with another form word_b is ignored.
  if (dbg->frameForm == 2) f->word2 = word_b;
  return 0;
}
