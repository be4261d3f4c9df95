// The .dbg builder's base: starting a build (fresh, as a rebuild of an
// existing .dbg, or a minimal build that only appends), finishing it, and the
// adders that append one record to one table.
#include "symtab/dbgbuild/st_dbgbuild.h"

#include <cstring>

#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_hash_define.h"
#include "symtab/common/st_util.h"

namespace {

// Next record of `table`, grown by one when full, zero-filled.
// Null when the table has no record size (the frames before a frame form).
void* next_record(STDbg* dbg, int32_t table) {
  const int32_t size = STDbg_TableRecordSize(dbg, table);
  if (size <= 0) return nullptr;
  int32_t* count = STDbg_TableCountSlot(dbg, table);
  // The array base is fetched only after this step, so a growth that moves the array is picked up.
  // The new record sits at size times the old count: with 24-byte records and a count of 5, at
  // byte 120. The size is widened to 64 bits before the multiplication, so a large table does not
  // overflow it.
  if (*count >= dbg->directory[table].max) STDbg_TableGrow(dbg, table, 1);
  char* record =
      static_cast<char*>(*STDbg_TableArraySlot(dbg, table)) + static_cast<int64_t>(size) * *count;
  // The adders set just the fields that differ from zero, and a slot may still hold old bytes, so
  // the clearing has to come before the record is handed out.
  std::memset(record, 0, static_cast<size_t>(size));
  ++*count;
  return record;
}

// Makes the state that lasts for one build. Index fields start at -1 because 0 is a valid file,
// procedure or stack index. The record and its scope stack belong to the .dbg once attached, and
// STDbg_BuildInfoRelease frees both.
STDbgBuildInfo* new_build_info() {
  STDbgBuildInfo* info = static_cast<STDbgBuildInfo*>(gen_alloc_hook(sizeof(STDbgBuildInfo), 1));
  ST_MemStackInit(&info->strings.nodes, sizeof(STStringNode), ST_DBG_STRING_BUCKETS);
  info->iFile = -1;
  info->iProc = -1;
  info->top = -1;
  info->capacity = ST_DBG_STACK_START;
  info->stack = static_cast<STDbgBuildStackEntry*>(
      gen_alloc_hook(ST_DBG_STACK_START, sizeof(STDbgBuildStackEntry)));
  return info;
}

}  // namespace

// Both hooks are empty. The first runs once strings are set up but before the first aux entry; the
// second runs before the strings are finished.
void STDbgBuild_InitHook(STDbg*) {}
void STDbgBuild_FinishHook(STDbg*) {}

// An update keeps the contents of the given .dbg and needs one. A fresh build either wipes the
// caller's record in place, leaving its allocated mark clear, or allocates a new one and sets the
// mark. Returns null only for an update without a .dbg.
STDbg* STDbg_BuildInit(STDbg* dbg, int32_t version, bool update, bool is_dlo_file,
                       bool has_addresses, int32_t address_mode, STDnm* dnm, int32_t iDlo) {
  ST_InitDebugFlagNames();
  if (ST_FlagOn(STFLAG_setGAdrModeOnBuildReadWrite)) gadr_set_mode(address_mode);
  if (update) {
    if (dbg == nullptr) {
      ST_Error("[STDbg_BuildInit]: no .dbg file provided for update");
      return nullptr;
    }
  } else if (dbg != nullptr) {
    std::memset(dbg, 0, sizeof *dbg);
    dbg->refCount = 1;
  } else {
    dbg = static_cast<STDbg*>(gen_alloc_hook(sizeof(STDbg), 1));
    dbg->allocated = true;
    dbg->refCount = 1;
  }
  // Taken before dbg->dnm is replaced below, because the string set-up needs both the .dnm the old
  // strings refer to and the new one.
  STDnm* old_dnm = dbg->dnm;
  // An unsupported version falls back to 40. In an update the argument has no effect, since the
  // header keeps its own version.
  if (version < ST_DBG_OLDEST_VERSION || version > ST_DBG_DEVELOPMENT_VERSION) version = 40;
  if (!update) {
    dbg->version = static_cast<uint32_t>(version);
    dbg->iSymGlobal = -1;
    dbg->fIsDlOFile = is_dlo_file;
    dbg->fHasAddresses = has_addresses;
    dbg->addressMode = static_cast<uint8_t>(address_mode);
    dbg->compilationHostType = 2;
    dbg->mapBase = reinterpret_cast<uintptr_t>(gf_no_map_address());
    dbg->mapSize = ~static_cast<uint64_t>(0);
    STDbg_ResetLookupCaches(dbg);
  }
  // Stays -1 unless a .dnm is given and the index lies in 0..dloFileCount-1. A bad index is
  // reported, and the build goes on with the .dnm attached but no dlo file entry linked.
  dbg->iDlo = -1;
  if ((update || is_dlo_file) && dnm != nullptr) {
    if (iDlo < 0 || iDlo >= dnm->dloFileCount) {
      ST_Error("[STDbg_BuildInit]: bad iDlo(%d)", iDlo);
    } else {
      STDloFile* d = &dnm->dloFiles[iDlo];
      dbg->iDlo = iDlo;
      dbg->dloFile = d;
      if (dbg->fMagicNewer) STDloFile_SetFlag(d, 1, true);
      STDloFile_SetFlag(d, 5, dbg->fHasSourceInfo != 0);
      d->language = dbg->language;
    }
    dbg->dnm = dnm;
    // The .dnm's address mode wins over the address_mode argument, so the two tables agree.
    dbg->addressMode = dnm->addressMode;
  }
  STDbgBuildInfo* info = new_build_info();
  dbg->buildInfo = info;
  // A .dbg without strings starts with 8192, one that already has some with 24. The build record
  // is attached first so that this call can reach it through dbg.
  STDbg_StringBuildInit(dbg, old_dnm, dnm, dbg->stringCount == 0 ? 8192 : 24);
  STDbgBuild_InitHook(dbg);
  if (!update) STDbg_AuxAdd(dbg, ST_AUX_UNKNOWN_AT);  // aux index 0 is never a real entry
  // Bit 4 of the one-byte proc flags of these versions stands for F2.1.
  if (dbg->version >= 7 && dbg->version <= 25) dbg->directory[STDBG_PROCS].attr1 = 1;
  return dbg;
}

// Leaves the header, the version and the .dnm link as they are, and skips the string set-up, the
// hook and the reserved aux entry. Returns 1 for a null .dbg, else 0.
int32_t STDbg_BuildInitMinimal(STDbg* dbg, bool enabled) {
  if (dbg == nullptr) {
    ST_Error("[STDbg_BuildInit]: no .dbg file provided for update");
    return 1;
  }
  STDbgBuildInfo* info = new_build_info();
  info->strings.append = true;
  info->strings.appendEnabled = enabled;
  dbg->buildInfo = info;
  return 0;
}

// Orders by symbol index first and by address only within one symbol. The indexes are compared
// rather than subtracted, so extreme values cannot overflow.
int32_t STDbg_CompareStackFrameByAdr(void*, const void* a, const void* b) {
  const STStackFrameByAdr* x = static_cast<const STStackFrameByAdr*>(a);
  const STStackFrameByAdr* y = static_cast<const STStackFrameByAdr*>(b);
  if (x->iSym != y->iSym) return x->iSym < y->iSym ? -1 : 1;
  return gadr_compare(&x->address, &y->address);
}

// The size argument is ignored: this swap fits arrays of STStackFrameByAdr and no other record
// type.
void STDbg_SwapStackFrameByAdr(void* a, void* b, uint64_t) {
  STStackFrameByAdr t;
  std::memcpy(&t, a, sizeof t);
  std::memcpy(a, b, sizeof t);
  std::memcpy(b, &t, sizeof t);
}

int32_t STDbg_SortStackFramesByAdr(STDbg* dbg) {
  if (dbg->stackFrameCount > 1)
    ST_Sort(nullptr, dbg->stackFrames, dbg->stackFrameCount, sizeof(STStackFrameByAdr),
            STDbg_CompareStackFrameByAdr, STDbg_SwapStackFrameByAdr);
  return 0;
}

void STDbg_BuildInfoRelease(STDbg* dbg) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return;
  // The old string table is freed only when this build owns it and the .dbg does not still use the
  // same pointer; otherwise the live strings would be lost.
  if (info->strings.oldStringsOwned && info->strings.oldStrings != dbg->strings)
    gen_free_hook(info->strings.oldStrings);
  ST_MemStackFree(&info->strings.nodes);
  gen_free_hook(info->stack);
  gen_free_hook(info);
  dbg->buildInfo = nullptr;
}

// Sets only the recorded capacity and does not shrink the arrays. With 10 records in a table of
// 16, max becomes 10, so the next add finds the table full and grows it.
void STDbg_BuildFree(STDbg* dbg) {
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t)
    dbg->directory[t].max = *STDbg_TableCountSlot(dbg, t);
  STDbg_BuildInfoRelease(dbg);
}

int32_t STDbg_BuildFinish(STDbg* dbg) {
  STDbgBuild_FinishHook(dbg);
  STDbg_StringBuildFinish(dbg);
  // STDbg_BuildInfoRelease frees this stack again during STDbg_BuildFree below, so ST_MemStackFree
  // has to accept a stack that is already freed.
  if (STDbgBuildInfo* info = STDbg_BuildInfo(dbg)) ST_MemStackFree(&info->strings.nodes);
  STDbg_SortStackFramesByAdr(dbg);
  STDbg_BuildFree(dbg);
  return 0;
}

// --- adders ---

STFile* STDbg_FileAdd(STDbg* dbg, const STFile* preset) {
  STFile* f = static_cast<STFile*>(next_record(dbg, STDBG_FILES));
  if (preset != nullptr) {
    ST_Unimplemented("[STDbg_FileAdd]: with preset file");
    *f = *preset;
    return f;
  }
  // The record arrives zero-filled, but 0 is a valid index, so fields without a value yet are set
  // to -1.
  f->iProc = f->iProcMax = f->iSourceFile = f->iLineMax = f->signedValue = -1;
  f->dbg = dbg;
  return f;
}

STProc* STDbg_ProcAdd(STDbg* dbg) {
  STProc* p = static_cast<STProc*>(next_record(dbg, STDBG_PROCS));
  p->iSym = p->iSymMax = -1;
  p->iLineStab = p->iLineStabFirstByILine = p->iLineStabMax = -1;
  p->iLine = p->iLineFirstLbrac = p->iLineMax = -1;
  p->iFrameInfo = -1;
  p->dbg = dbg;
  p->runWord1 = 0xFFFFFFFFu;
  p->runWord2 = 0;
  return p;
}

STSym* STDbg_SymAdd(STDbg* dbg, uint8_t sc, uint8_t st, uint8_t stm) {
  STSym* s = static_cast<STSym*>(next_record(dbg, STDBG_SYMS));
  s->sc = sc;
  s->st = st;
  s->stm = stm;
  s->iAux = s->iAuxLifetime = -1;
  // The back pointer lets STDbg_SymCopyForwardUpdateLinkAdd work out a symbol's index even when it
  // belongs to another .dbg.
  s->dbg = dbg;
  s->iSym = -1;
  return s;
}

STLineStab* STDbg_LineStabAdd(STDbg* dbg) {
  STLineStab* ls = static_cast<STLineStab*>(next_record(dbg, STDBG_LINES));
  ls->iLine = -1;
  if (!dbg->fHasAddresses) STLineStab_SetMagic(ls, -1);
  return ls;
}

// Gives an index rather than a pointer, as the size of a frame record depends on the frame form;
// -1 means no form is set yet.
int32_t STDbg_FrameAdd(STDbg* dbg) {
  if (next_record(dbg, STDBG_FRAMES) == nullptr) return -1;
  return dbg->frameCount - 1;
}

STTypedef* STDbg_TypedefAdd(STDbg* dbg, int32_t iSym, ISS name) {
  STTypedef* t = static_cast<STTypedef*>(next_record(dbg, STDBG_TYPEDEFS));
  t->name = name;
  t->iSym = iSym;
  return t;
}

STStaticCall* STDbg_StaticCallAdd(STDbg* dbg, ISS name, int32_t iSym, uint8_t flag_bits) {
  STStaticCall* c = static_cast<STStaticCall*>(next_record(dbg, STDBG_STATIC_CALLS));
  // Only the low five bits are kept. The bit of value 2 decides what target holds: the
  // sign-extended symbol index when set, the name when clear. For example, 0x22 is stored as 0x02
  // and takes iSym, where -1 becomes 64 ones.
  c->flags = flag_bits & 0x1F;
  c->target = (flag_bits & 2) != 0 ? static_cast<uint64_t>(static_cast<int64_t>(iSym)) : name;
  return c;
}

STActualCall* STDbg_ActualCallAdd(STDbg* dbg) {
  STActualCall* c = static_cast<STActualCall*>(next_record(dbg, STDBG_ACTUAL_CALLS));
  c->value = -1;
  return c;
}

STCrossReference* STDbg_CrossReferenceAdd(STDbg* dbg, int32_t iSym, uint8_t ref_type, int32_t iFile,
                                          int32_t iLine, int32_t iCol) {
  STCrossReference* r = static_cast<STCrossReference*>(next_record(dbg, STDBG_CROSS_REFERENCES));
  r->iSym = iSym;
  r->refType = ref_type;
  r->iFile = iFile;
  r->iLine = iLine;
  r->iCol = iCol;
  return r;
}

STAttribute* STDbg_AttributeAdd(STDbg* dbg, ISS name, ISS value) {
  STAttribute* a = static_cast<STAttribute*>(next_record(dbg, STDBG_ATTRIBUTES));
  a->name = name;
  a->value = value;
  return a;
}

STStackFrameByAdr* STDbg_StackFrameByAdrAdd(STDbg* dbg) {
  STStackFrameByAdr* f = static_cast<STStackFrameByAdr*>(next_record(dbg, STDBG_STACK_FRAMES));
  // Address and iSym are the sort keys used by STDbg_BuildFinish, so the caller has to fill them
  // in before that.
  gadr_set_invalid(&f->address);
  f->iFrame = f->iSym = -1;
  f->reg = 0xFFFFFFFFu;
  return f;
}

int32_t* STDbg_IncludeReferenceAdd(STDbg* dbg, int32_t iFile) {
  // The table reserves 8 bytes a slot but holds its indexes as a plain i32
  // array, so the record stride of next_record does not apply.
  if (dbg->includeReferenceCount >= dbg->directory[STDBG_INCLUDE_REFERENCES].max)
    STDbg_TableGrow(dbg, STDBG_INCLUDE_REFERENCES, 1);
  int32_t* r = &dbg->includeReferences[dbg->includeReferenceCount++];
  *r = iFile;
  return r;
}

STCodeTree* STDbg_CodeTreeAdd(STDbg* dbg, int32_t iSym, uint32_t tree_byte, uint32_t tree_value,
                              uint8_t statement_kind, uint8_t expr_kind, uint8_t op_kind) {
  STCodeTree* t = static_cast<STCodeTree*>(next_record(dbg, STDBG_CODE_TREES));
  t->iSym = iSym;
  t->treeByte = tree_byte;
  t->treeValue = tree_value;
  t->statementKind = statement_kind;
  t->exprKind = expr_kind;
  t->opKind = op_kind;
  return t;
}

STDbgHashDefine* STDbg_HashDefineAdd(STDbg* dbg, const char* name, const char* value, int32_t iFile,
                                     int32_t iLine, int32_t iCol) {
  STDbgHashDefine* d = static_cast<STDbgHashDefine*>(next_record(dbg, STDBG_HASH_DEFINES));
  d->name = STDbg_StringAdd(dbg, name);
  d->value = STDbg_StringAdd(dbg, value);
  d->iFile = iFile;
  d->iLine = iLine;
  d->iCol = iCol;
  d->flags &= static_cast<uint8_t>(~1u);
  d->dbg = dbg;
  // The record is already counted, so its own index is one less than the count.
  const int32_t index = dbg->hashDefineCount - 1;
  STTable& heads = dbg->directory[STDBG_HASH_DEFINE_HASHS];
  // The bucket heads are created with the first define. They start at -1 because 0 is the index of
  // a real define. The hash choice in attr1 is fixed here too, so a rebuilt .dbg that already has
  // heads keeps the choice its chains were made with.
  if (dbg->hashDefineHashCount == 0) {
    STDbg_TableDouble(dbg, STDBG_HASH_DEFINE_HASHS, ST_HASH_DEFINE_BUCKETS);
    dbg->hashDefineHashCount = ST_HASH_DEFINE_BUCKETS;
    for (int32_t i = 0; i < ST_HASH_DEFINE_BUCKETS; ++i) dbg->hashDefineHashs[i] = -1;
    if (dbg->version >= 35) heads.attr1 = 1;
  }
  const int32_t bucket = ST_HashDefineBucket(name != nullptr ? name : "", dbg->hashDefineHashCount,
                                             (heads.attr1 & 1) != 0);
  // Each bucket is a chain with the newest define first. If define 0 is alone in a bucket and
  // define 7 lands there, 7 gets iPrev 0 and becomes the head, while 0 keeps iPrev -1 as the end.
  d->iPrev = dbg->hashDefineHashs[bucket];
  dbg->hashDefineHashs[bucket] = index;
  return d;
}

// Records at the index of sym, which must lie in this .dbg, the index of target within target's
// own .dbg. A null target is stored as -1; a sym out of range is reported and returns -1.
int32_t STDbg_SymCopyForwardUpdateLinkAdd(STDbg* dbg, const STSym* sym, const STSym* target) {
  // Kept in 64 bits until the range check, so a far-off pointer is not cut down to an index that
  // looks valid.
  const int64_t i = sym != nullptr && dbg->syms != nullptr ? sym - dbg->syms : -1;
  int32_t t = -1;
  if (target != nullptr && target->dbg != nullptr && target->dbg->syms != nullptr)
    t = static_cast<int32_t>(target - target->dbg->syms);
  if (i < 0 || i >= dbg->symCount) {
    ST_Error("[STDbg_SymCopyForwardUpdateLinkAdd]");
    return -1;
  }
  const int32_t n = static_cast<int32_t>(i);
  if (dbg->directory[STDBG_SYM_COPY_FORWARD].max <= n)
    STDbg_TableDouble(dbg, STDBG_SYM_COPY_FORWARD, 2 * n + 2);
  if (dbg->symCopyForwardCount <= n) {
    // Symbols skipped over get -1, meaning no link. With a count of 3 and n of 6, entries 3 to 5
    // are filled, the count becomes 7, and entry 6 is written below.
    for (int32_t k = dbg->symCopyForwardCount; k < n; ++k) dbg->symCopyForwards[k] = -1;
    dbg->symCopyForwardCount = n + 1;
  }
  dbg->symCopyForwards[n] = t;
  return 0;
}

// --- counters ---

int32_t STDbgBuild_FileCount(const STDbg* dbg) { return dbg ? dbg->fileCount : -1; }
int32_t STDbgBuild_ProcCount(const STDbg* dbg) { return dbg ? dbg->procCount : -1; }
int32_t STDbgBuild_SymCount(const STDbg* dbg) { return dbg ? dbg->symCount : -1; }
int32_t STDbgBuild_LineStabCount(const STDbg* dbg) { return dbg ? dbg->lineStabCount : -1; }
int32_t STDbgBuild_AuxCount(const STDbg* dbg) { return dbg ? dbg->auxCount : -1; }
// The last-index functions give -1 for an empty table as well as for a null .dbg, since a count of
// 0 less one is -1.
int32_t STDbgBuild_LastIFile(const STDbg* dbg) { return dbg ? dbg->fileCount - 1 : -1; }
int32_t STDbgBuild_LastIProc(const STDbg* dbg) { return dbg ? dbg->procCount - 1 : -1; }
int32_t STDbgBuild_LastISym(const STDbg* dbg) { return dbg ? dbg->symCount - 1 : -1; }
int32_t STDbgBuild_LastILineStab(const STDbg* dbg) { return dbg ? dbg->lineStabCount - 1 : -1; }
int32_t STDbgBuild_LastIAux(const STDbg* dbg) { return dbg ? dbg->auxCount - 1 : -1; }

STSym* STDbg_LastSym(STDbg* dbg) {
  if (dbg == nullptr || dbg->symCount <= 0) return nullptr;
  return &dbg->syms[dbg->symCount - 1];
}

// Only the count drops, so the next symbol added reuses the slot. Indexes held elsewhere that name
// the removed symbol are not changed. Returns 1 when there is nothing to remove.
int32_t STDbg_SymRemoveLast(STDbg* dbg) {
  STSym* last = STDbg_LastSym(dbg);
  if (last == nullptr) return 1;
  std::memset(last, 0, sizeof *last);
  --dbg->symCount;
  return 0;
}

STActualCall* STDbg_ActualCallFromICall(STDbg* dbg, int32_t iCall) {
  // An index of -1 stands for no call and gives null quietly; other values out of range are
  // reported as well.
  if (dbg == nullptr || iCall == -1) return nullptr;
  if (iCall < 0 || iCall >= dbg->actualCallCount) {
    ST_Error("bad iCall (%d)", iCall);
    return nullptr;
  }
  return &dbg->actualCalls[iCall];
}
