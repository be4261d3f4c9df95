// Names of .dbg records through the module's own string table, the shared
// range of its .dnm's table, or a memory-resident reference; and the checked
// accessors of a loaded .dbg's records: they never load anything, answer
// -1 for "none" silently and report every other bad index once.
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

// Tries three readings in a fixed order: the module's own table, the shared range of the .dnm's
// table, then a memory-resident address. An iss that is negative in its signed view fails both
// range tests and falls through to the address case. The result points into a table or into memory
// and is never null, but dbg itself must not be null.
const char* STDbg_StringFromISS(const STDbg* dbg, ISS iss) {
  const int64_t r = static_cast<int64_t>(iss);
  // -1 is the empty name of the file's records, never an address.
  if (r == -1) return "";
  if (dbg->strings != nullptr && r >= 0 && r < dbg->stringCount) return dbg->strings + r;
  // The offset of the table's end names its spare NUL: the empty name.
  if (dbg->strings != nullptr && r == dbg->stringCount) return "";
  // One unsigned comparison checks both ends of the range. With a base of 1000 and 50 strings, r =
  // 999 gives -1, which wraps to a huge number and fails, while r = 1049 gives 49 and passes.
  if (dbg->dnmStringBase != 0 && r >= 0 &&
      static_cast<uint64_t>(r - dbg->dnmStringBase) <
          static_cast<uint64_t>(dbg->numDnmStrings > 0 ? dbg->numDnmStrings : 0)) {
    if (dbg->dnm == nullptr) return "<DBG_BAD_ISS_DNM_NOT_LOADED>";
    const STDnm* dnm = dbg->dnm;
    // r is an offset into the whole .dnm table, so the base is not subtracted. The loaded table is
    // checked again because its size is independent of the range this .dbg recorded.
    if (dnm->strings == nullptr || r >= dnm->stringCount) return "<BAD_ISS>";
    return dnm->strings + r;
  }
  const STMemoryResidentStringBits& bits = memoryResidentStringBits;
  const char* s = nullptr;
  if ((iss & bits.mask) != 0) {
    // An iss with a pass bit is an address as it stands; otherwise the mark is flipped off first.
    // With a mask of only bit 63 and no pass bits, 0x8000000000001000 becomes address 0x1000.
    uint64_t address = (iss & bits.pass) != 0 ? iss : iss ^ bits.mask;
    s = reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
  } else if (bits.mask == 0) {
    // With a zero mask no bit can mark an address, so whatever the tables did not claim is taken
    // as one.
    s = reinterpret_cast<const char*>(static_cast<uintptr_t>(iss));
  } else {
    ST_ReportMemoryStringCollision(reinterpret_cast<const void*>(static_cast<uintptr_t>(iss)));
    return "<BAD_ISS>";
  }
  return s != nullptr ? s : "";
}

STProc* STDbg_ProcFromIProc(STDbg* dbg, int32_t i) {
  // -1 is tested before dbg, so "none" stays silent even with a null dbg. The other lookups by
  // index keep the same order.
  if (i == -1) return nullptr;
  if (dbg == nullptr) {
    ST_Error("[STDbg_ProcFromIProc]: null dbg!");
    return nullptr;
  }
  return static_cast<STProc*>(
      ST_CheckedRecord(dbg->procs, dbg->procCount, i, sizeof(STProc), "bad iProc (%d)"));
}

namespace {

// Every accessor names itself in the message for a missing .dbg.
void null_dbg(const char* function) { ST_Error("[%s]: null dbg!", function); }

// Position of a record pointer inside an array of `count` records, or -1
// when it points elsewhere; computed on addresses so that a foreign pointer
// is never subtracted from the array.
int64_t position_in(const void* array, int32_t count, const void* record, size_t size) {
  if (array == nullptr || record == nullptr || count <= 0) return -1;
  const uintptr_t base = reinterpret_cast<uintptr_t>(array);
  const uintptr_t at = reinterpret_cast<uintptr_t>(record);
  // Without this test the unsigned subtraction would wrap for a pointer below the array.
  if (at < base) return -1;
  const uintptr_t offset = at - base;
  // A pointer into the middle of a record is refused. With 4-byte records at 1000, address 1008 is
  // index 2, while 1010 leaves a remainder of 2 and gives -1.
  if (offset % size != 0) return -1;
  const uintptr_t index = offset / size;
  return index < static_cast<uintptr_t>(count) ? static_cast<int64_t>(index) : -1;
}

// The cast turns a negative index into a huge one, so a single comparison covers both ends. A
// negative count is taken as 0, and then no index passes.
bool below(int32_t index, int32_t count) {
  return static_cast<uint32_t>(index) < static_cast<uint32_t>(count > 0 ? count : 0);
}

}  // namespace

STSym* STDbg_SymFromISym(STDbg* dbg, int32_t iSym) {
  if (iSym == -1) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_SymFromISym");
    return nullptr;
  }
  return static_cast<STSym*>(
      ST_CheckedRecord(dbg->syms, dbg->symCount, iSym, sizeof(STSym), "bad iSym (%d)"));
}

// Differs from STDbg_SymFromISym in accepting the count as an index. The result may therefore
// point one past the last symbol: good for comparing or stepping back, not for reading.
STSym* STDbg_SymSkipFromISymSkip(STDbg* dbg, int32_t index) {
  if (index == -1) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_SymSkipFromISymSkip");
    return nullptr;
  }
  // The count itself is the end position of a walk, one past the last symbol.
  if (dbg->syms == nullptr || static_cast<uint32_t>(index) > static_cast<uint32_t>(dbg->symCount)) {
    ST_Error("bad iSym (%d)", index);
    return nullptr;
  }
  return dbg->syms + index;
}

// Inverse of STDbg_SymFromISym. With STFLAG_FixSymFromVar on, an in-range index carried by the
// record is taken without looking at the pointer; otherwise the pointer must address a record
// inside dbg->syms.
int32_t STDbg_ISymFromSym(STDbg* dbg, const STSym* sym) {
  if (sym == nullptr) return -1;
  if (dbg == nullptr) {
    null_dbg("STDbg_ISymFromSym");
    return -1;
  }
  // A copy of a record (a variable descriptor holds one) maps back through
  // the index the record carries.
  if (ST_FlagOn(STFLAG_FixSymFromVar) && sym->iSym >= 0 && sym->iSym < dbg->symCount)
    return sym->iSym;
  const int64_t p = position_in(dbg->syms, dbg->symCount, sym, sizeof(STSym));
  if (p < 0) {
    ST_Error("bad sym");
    return -1;
  }
  return ST_IndexFromInt64(p);
}

STFile* STDbg_FileFromIFile(STDbg* dbg, int32_t iFile) {
  if (iFile == -1) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_FileFromIFile");
    return nullptr;
  }
  return static_cast<STFile*>(
      ST_CheckedRecord(dbg->files, dbg->fileCount, iFile, sizeof(STFile), "bad iFile (%d)"));
}

// An index beyond the count gives null without a message, and the count itself gives the position
// one past the last entry. A caller that means to read the entry must check the index against the
// count first.
STLineStab* STDbg_LineStabFromILineStab(STDbg* dbg, int32_t iLineStab) {
  if (iLineStab == -1) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_LineStabFromILineStab");
    return nullptr;
  }
  if (dbg->lineStabs == nullptr ||
      static_cast<uint32_t>(iLineStab) > static_cast<uint32_t>(dbg->lineStabCount))
    return nullptr;
  return dbg->lineStabs + iLineStab;
}

STCrossReference* STDbg_CrossReferenceFromICrossReference(STDbg* dbg, int32_t index) {
  if (index == -1) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_CrossReferenceFromICrossReference");
    return nullptr;
  }
  return static_cast<STCrossReference*>(
      ST_CheckedRecord(dbg->crossReferences, dbg->crossReferenceCount, index,
                       sizeof(STCrossReference), "bad iCrossReference (%d)"));
}

STCodeTree* STDbg_TreeFromITree(STDbg* dbg, int32_t iTree) {
  if (iTree == -1) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_TreeFromITree");
    return nullptr;
  }
  return static_cast<STCodeTree*>(ST_CheckedRecord(dbg->codeTrees, dbg->codeTreeCount, iTree,
                                                   sizeof(STCodeTree), "bad iTree (%d)"));
}

// Works on the address alone, so a copy of a tree record is reported as bad even when its contents
// match.
int32_t STDbg_ITreeFromTree(STDbg* dbg, const STCodeTree* tree) {
  if (tree == nullptr) return -1;
  if (dbg == nullptr) {
    null_dbg("STDbg_ITreeFromTree");
    return -1;
  }
  const int64_t p = position_in(dbg->codeTrees, dbg->codeTreeCount, tree, sizeof(STCodeTree));
  if (p < 0) {
    ST_Error("bad tree");
    return -1;
  }
  return ST_IndexFromInt64(p);
}

STFile* STDbg_FileFromFileBeginISym(STDbg* dbg, int32_t iSym) {
  STSym* sym = STDbg_SymFromISym(dbg, iSym);
  if (sym == nullptr) return nullptr;
  // A null dbg has already produced a null sym, so dbg can be read here. The file is found through
  // the symbol's name value, and the first file with the same relName wins.
  for (int32_t i = 0; i < dbg->fileCount; ++i)
    if (dbg->files[i].relName == sym->useName) return &dbg->files[i];
  ST_Error("bad file iSym (%d)", iSym);
  return nullptr;
}

// --- symbol skipping ---

int32_t STDbg_ISymSkipFromSym(STDbg* dbg, const STSym* sym) {
  if (sym == nullptr) return -1;
  if (dbg == nullptr) {
    null_dbg("STDbg_ISymSkipFromSym");
    return -1;
  }
  // The skip index is where a walk goes on after the symbol and everything nested in it. A
  // procedure keeps it in an aux word that its iAux names, the other scope openers keep it in iAux
  // directly, and a plain symbol is followed by its neighbour.
  switch (sym->st) {
    case ST_ST_PROC_BEGIN: {
      const uint32_t* aux = STDbg_AuxFromIAux(dbg, sym->iAux, ST_AUX_ISYM);
      if (aux == nullptr) {
        ST_Error("proc sym has bad index");
        return -1;
      }
      return static_cast<int32_t>(*aux);
    }
    case ST_ST_BLOCK_BEGIN:
    case ST_ST_FILE_BEGIN:
    case ST_ST_COMMON_BEGIN:
    case ST_ST_VARIANT_BEGIN:
    case ST_ST_NAMESPACE_BEGIN:
      return sym->iAux;
    default: {
      const int32_t position = STDbg_ISymFromSym(dbg, sym);
      // For the last symbol this equals symCount, which STDbg_SymSkipFromISymSkip accepts as the
      // end position.
      return position < 0 ? -1 : position + 1;
    }
  }
}

STSym* STDbg_SymSkipFromSym(STDbg* dbg, const STSym* sym) {
  if (sym == nullptr) return nullptr;
  const int32_t skip = STDbg_ISymSkipFromSym(dbg, sym);
  if (skip == -1) return nullptr;
  return STDbg_SymSkipFromISymSkip(dbg, skip);
}

// The end symbol is the one just before the skip position. A block that begins at 10 with iAux 15
// has its end symbol at 14.
STSym* STDbg_EndSymFromBeginSym(STDbg* dbg, const STSym* sym) {
  STSym* skip = STDbg_SymSkipFromSym(dbg, sym);
  // A skip to the first symbol has no record before it, so stepping back would leave the array.
  if (skip == nullptr || skip == dbg->syms) return nullptr;
  return skip - 1;
}

// The inverse direction needs no search, since an end symbol holds the index of its begin symbol
// in iAux.
int32_t STDbg_ISymBeginFromEndSym(STDbg*, const STSym* sym) {
  if (sym == nullptr) return -1;
  if (sym->st == ST_ST_END || sym->st == ST_ST_NAMESPACE_END) return sym->iAux;
  ST_Error("bad sym type");
  return -1;
}

// --- aux entries ---

int32_t STDbg_RealIAuxFromIAux(STDbg* dbg, int32_t iAux) {
  if (iAux == -1) return -1;
  if (dbg == nullptr) {
    null_dbg("STDbg_RealIAuxFromIAux");
    return -1;
  }
  // Stored indexes go through the map when there is one. With a map of {0, 2}, stored index 1
  // means real position 2; without a map the stored index is the position.
  if (dbg->iAuxIndirects != nullptr) {
    if (!below(iAux, dbg->iAuxIndirectCount)) {
      ST_Error("bad iAux (%d)", iAux);
      return -1;
    }
    iAux = dbg->iAuxIndirects[iAux];
  }
  // The mapped value is checked too, since it comes from the table. The message then shows the
  // mapped position, not the index the caller passed.
  if (!below(iAux, dbg->auxCount) || dbg->auxs == nullptr) {
    ST_Error("bad iAux (%d)", iAux);
    return -1;
  }
  return iAux;
}

// A bad index is reported by STDbg_RealIAuxFromIAux; a position without a type byte gives -1
// silently.
int32_t STDbg_AuxTypeFromIAux(STDbg* dbg, int32_t iAux) {
  const int32_t real = STDbg_RealIAuxFromIAux(dbg, iAux);
  if (real == -1 || dbg->auxTypes == nullptr || !below(real, dbg->auxTypeCount)) return -1;
  return dbg->auxTypes[real];
}

namespace {

// Takes a real position, not a stored index, and reports nothing. The type bytes are unsigned, so
// -1 cannot be mistaken for one.
int32_t real_type(const STDbg* dbg, int32_t real) {
  return dbg->auxTypes != nullptr && below(real, dbg->auxTypeCount) ? dbg->auxTypes[real] : -1;
}

}  // namespace

uint32_t* STDbg_AuxFromActualIAux(STDbg* dbg, int32_t real, int32_t type) {
  if (dbg == nullptr) {
    null_dbg("STDbg_AuxFromActualIAux");
    return nullptr;
  }
  // The caller has checked the index; a stray one still reads nothing.
  if (dbg->auxs == nullptr || !below(real, dbg->auxCount)) {
    ST_Error("bad iAux (%d)", real);
    return nullptr;
  }
  // A type mismatch only warns and the word is still returned, so a non-null result does not prove
  // that the entry has the requested type.
  if (real_type(dbg, real) != type) ST_Warning("bad real aux type request (%d, %d)", real, type);
  return dbg->auxs + real;
}

uint32_t* STDbg_AuxFromIAux(STDbg* dbg, int32_t iAux, int32_t type) {
  const int32_t real = STDbg_RealIAuxFromIAux(dbg, iAux);
  if (real == -1) return nullptr;
  return STDbg_AuxFromActualIAux(dbg, real, type);
}

// Steps from an entry's address to the real position after it. The result must not go through
// STDbg_AuxFromIAux, which would apply the index map to a position that is already real.
int32_t STDbg_iAuxFromNext(STDbg* dbg, const uint32_t* aux) {
  if (aux == nullptr) return -1;
  if (dbg == nullptr) {
    null_dbg("STDbg_iAuxFromNext");
    return -1;
  }
  const int64_t p = position_in(dbg->auxs, dbg->auxCount, aux, sizeof(uint32_t));
  // A pointer outside the table is treated as if it stood at the end, so it takes the same error
  // path as the last entry, which has no successor.
  const int64_t next = p < 0 ? int64_t{dbg->auxCount} : p + 1;
  if (next >= dbg->auxCount) {
    ST_Error("bad iAux (%d)", ST_Int32FromInt64(next));
    return -1;
  }
  return ST_IndexFromInt64(next);
}

uint32_t* STDbg_AuxFromNext(STDbg* dbg, const uint32_t* aux, int32_t type) {
  const int32_t next = STDbg_iAuxFromNext(dbg, aux);
  if (next == -1) return nullptr;
  return STDbg_AuxFromActualIAux(dbg, next, type);
}

// Returns the first entry of a pair, and the caller finds the second right behind it. Both must
// lie inside the table, but a wrong type in either one only warns.
uint32_t* STDbg_AuxFromNext2(STDbg* dbg, const uint32_t* aux, int32_t type1, int32_t type2) {
  const int32_t first = STDbg_iAuxFromNext(dbg, aux);
  if (first == -1) return nullptr;
  if (!below(first + 1, dbg->auxCount)) {
    ST_Error("bad iAux (%d)", first + 1);
    return nullptr;
  }
  if (real_type(dbg, first) != type1 || real_type(dbg, first + 1) != type2)
    ST_Warning("bad aux pair type request (%d, %d, %d) ", first, type1, type2);
  return dbg->auxs + first;
}

// Returns the last entry the value occupies, so passing the result to STDbg_iAuxFromNext continues
// after the whole value. Callers should test the pointer, not the value: -1 is also a legal
// number, and a null dbg leaves *value unwritten.
uint32_t* STDbg_AuxDnValFromRealIAux(STDbg* dbg, int32_t real, int64_t* value, int32_t isSigned) {
  if (real == -1) {
    *value = -1;
    return nullptr;
  }
  if (dbg == nullptr) {
    null_dbg("STDbg_AuxDnValFromRealIAux");
    return nullptr;
  }
  if (dbg->auxs == nullptr || !below(real, dbg->auxCount) || real_type(dbg, real) != ST_AUX_DN) {
    ST_Error("bad iAux for atDn val (%d)", real);
    *value = -1;
    return nullptr;
  }
  const uint32_t low = dbg->auxs[real];
  // Before version 36 the caller chooses the sign: 0xFFFFFFFF reads as -1 when isSigned is set and
  // as 4294967295 when it is not.
  if (dbg->version < 36) {
    *value = isSigned != 0 ? int64_t{static_cast<int32_t>(low)} : int64_t{low};
    return dbg->auxs + real;
  }
  // From version 36 a value wider than 32 bits carries its high half in the
  // entry that follows; without it the word is always signed.
  if (below(real + 1, dbg->auxCount) && real_type(dbg, real + 1) == ST_AUX_DN_HIGH32) {
    *value = static_cast<int64_t>((uint64_t{dbg->auxs[real + 1]} << 32) | low);
    // Points at the high half, the second of the two entries. A high word of 1 over a low word of
    // 2 gives 4294967298.
    return dbg->auxs + real + 1;
  }
  *value = int64_t{static_cast<int32_t>(low)};
  return dbg->auxs + real;
}

uint32_t* STDbg_AuxDnValFromIAux(STDbg* dbg, int32_t iAux, int64_t* value, int32_t isSigned) {
  // An iAux of -1 passes even with a null dbg, since the calls below answer it with a value of -1
  // and a null pointer, without a message.
  if (dbg == nullptr && iAux != -1) {
    null_dbg("STDbg_AuxDnValFromIAux");
    return nullptr;
  }
  const int32_t real = STDbg_RealIAuxFromIAux(dbg, iAux);
  return STDbg_AuxDnValFromRealIAux(dbg, real, value, isSigned);
}

uint32_t* STDbg_AuxDnValFromNext(STDbg* dbg, const uint32_t* aux, int64_t* value,
                                 int32_t isSigned) {
  // A null or last aux gives -1 here, which the next call turns into a value of -1 and a null
  // result.
  const int32_t next = STDbg_iAuxFromNext(dbg, aux);
  return STDbg_AuxDnValFromRealIAux(dbg, next, value, isSigned);
}

// --- procedures, line stabs, links ---

STProc* STDbg_ProcFromProcISym(STDbg* dbg, int32_t iSym) {
  if (iSym == -1) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_ProcFromProcISym");
    return nullptr;
  }
  const int32_t n = dbg->procs != nullptr ? dbg->procCount : 0;
  // Walks ask for neighbouring procedures in turn: the cached one and its
  // two neighbours answer most lookups.
  const int32_t c = dbg->cachedProc;
  // cachedProc is only a hint. It is range-checked and its iSym compared before use, so an
  // outdated one costs a search but cannot give a wrong procedure.
  if (c >= 0 && c < n) {
    if (dbg->procs[c].iSym == iSym) return &dbg->procs[c];
    if (c + 1 < n && dbg->procs[c + 1].iSym == iSym) {
      dbg->cachedProc = c + 1;
      return &dbg->procs[c + 1];
    }
    if (c > 0 && dbg->procs[c - 1].iSym == iSym) {
      dbg->cachedProc = c - 1;
      return &dbg->procs[c - 1];
    }
  }
  // procOrder is 0 while unknown, 1 for ascending iSym and 2 for unordered. The test runs once and
  // its result is kept, so reordering procs later would require setting it back to 0. With
  // buildInfo present, or with at most two procedures, an unknown order stays unknown and the
  // linear scan below is used.
  if (dbg->procOrder == 0 && dbg->buildInfo == nullptr && n > 2) {
    dbg->procOrder = 1;
    for (int32_t i = 1; i < n; ++i)
      if (dbg->procs[i].iSym < dbg->procs[i - 1].iSym) {
        dbg->procOrder = 2;
        break;
      }
  }
  if (dbg->procOrder == 1) {
    int32_t lo = 0;
    int32_t hi = n - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t at = dbg->procs[mid].iSym;
      if (at == iSym) {
        dbg->cachedProc = mid;
        return &dbg->procs[mid];
      }
      if (at < iSym)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  } else {
    for (int32_t i = 0; i < n; ++i)
      if (dbg->procs[i].iSym == iSym) {
        dbg->cachedProc = i;
        return &dbg->procs[i];
      }
  }
  ST_Error("bad proc iSym (%d)", iSym);
  return nullptr;
}

STLineStab* STDbg_LineStabFromProcAndILineStabMagic(STDbg* dbg, const STProc* proc, int32_t quiet,
                                                    int32_t magic) {
  // Equal bounds mean that the procedure has no line stabs, which is an answer and not an error.
  if (magic == -1 || proc == nullptr || proc->iLineStab == proc->iLineStabMax) return nullptr;
  if (dbg == nullptr) {
    null_dbg("STDbg_LineStabFromProcAndILineStabMagic");
    return nullptr;
  }
  for (int32_t i = proc->iLineStab; i < proc->iLineStabMax; ++i) {
    // The procedure's range comes from its record and may reach beyond the table. This check also
    // keeps out the end position that STDbg_LineStabFromILineStab would accept.
    if (!below(i, dbg->lineStabCount)) break;
    STLineStab* ls = STDbg_LineStabFromILineStab(dbg, i);
    if (ls != nullptr && STLineStab_Magic(ls) == magic) return ls;
  }
  // quiet silences only a failed search; a null dbg is reported regardless.
  if (quiet == 0)
    ST_Error("bad iLineStabMagic (%d) for \"%s\"", magic, dbg->path != nullptr ? dbg->path : "");
  return nullptr;
}

int32_t STDbg_ISymCopyForwardUpdateLinkFromSym(STDbg* dbg, const STSym* sym) {
  if (sym == nullptr) return -1;
  if (dbg == nullptr) {
    null_dbg("STDbg_ISymCopyForwardUpdateLinkFromSym");
    return -1;
  }
  // Up to version 15 every valid query answers "no link", without looking at the symbol's
  // position.
  if (dbg->version <= 15) return -1;
  const int32_t p = STDbg_ISymFromSym(dbg, sym);
  if (below(p, dbg->symCopyForwardCount) && dbg->symCopyForwards != nullptr)
    return dbg->symCopyForwards[p];
  // A symbol with a valid position but no entry in the link table just has no link. Only a
  // position outside the symbols is reported, including the -1 of a failed lookup.
  if (!below(p, dbg->symCount)) ST_Error("bad iSymCopyForwardUpdateLink (%d)", p);
  return -1;
}

// A null dbg ends the chain silently here, whereas STDbg_PrevUpdate reports it.
STDbg* STDbg_NextUpdate(STDbg* dbg) {
  if (dbg == nullptr || dbg->nextUpdateHook == nullptr) return nullptr;
  return dbg->nextUpdateHook(dbg);
}

STDbg* STDbg_PrevUpdate(STDbg* dbg) {
  if (dbg == nullptr) {
    null_dbg("STDbg_PrevUpdate");
    return nullptr;
  }
  return dbg->prevUpdateHook != nullptr ? dbg->prevUpdateHook(dbg) : nullptr;
}

int32_t STDbg_ReloadForConfiguration(STDbg* dbg, int32_t configuration) {
  if (dbg == nullptr) {
    null_dbg("STDbg_ReloadForConfiguration");
    return 1;
  }
  // Without a dloFile there is nothing to reload from, which returns the same 1 as a null dbg.
  if (dbg->dloFile == nullptr) return 1;
  return ST_ReloadDloFileFromDloFileInfo(dbg->dloFile, configuration);
}

int32_t ST_HasProcInfoFromDbg(const STDbg* dbg) { return dbg != nullptr ? dbg->fHasSourceInfo : 0; }
