// The .dbg sanity checks: the header once it is in, each record as it
// arrives, and the whole object once every table is read. A check prints
// the first value out of range and answers 1; nothing is repaired.
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"

namespace {

// The .inc file holds three kinds of rows. The first two kinds expand to nothing here, so each
// DBG_CHECK_MESSAGE row becomes one constant named k_function_field, which is the form the checks
// below refer to. A row for a check that no function uses costs nothing but an unused constant.
#define DBG_TABLE_ROW(number, name, size)
#define DBG_CONFIG_ROW(configuration, mask, read)
#define DBG_CHECK_MESSAGE(function, field, text) \
  constexpr const char* k_##function##_##field = text;
#include "symtab/dbg/st_dbg_tables.inc"
#undef DBG_CHECK_MESSAGE
#undef DBG_CONFIG_ROW
#undef DBG_TABLE_ROW

// Not among the transcribed texts: the header check names this field too.
constexpr const char* k_STDbg_CheckHeadSanity_producerProperties =
    "[STDbg_CheckHeadSanity] Invalid producerProperties (0x%x)";
// Links that walkers follow, checked on the whole object.
constexpr const char* k_STDbg_CheckSanity_endLink =
    "[STDbg_CheckSanity] Invalid end index (%d) of symbol %d";
constexpr const char* k_STDbg_CheckSanity_beginLink =
    "[STDbg_CheckSanity] Invalid begin index (%d) of symbol %d";
constexpr const char* k_STDbg_CheckSanity_nextByILine =
    "[STDbg_CheckSanity] Invalid nextByILine (%d) of line stab %d";
constexpr const char* k_STDbg_CheckSanity_stepBack =
    "[STDbg_CheckSanity] Invalid step back (%d) of line stab %d";

// Limits come from the size the directory states, not from the records in memory, so a record can
// be checked against a table that has not been read yet.
int32_t max_of(const STDbg* d, int32_t table) { return d->directory[table].max; }

// Accepts 0 to 16, 30, 31 and 255. For example, 16 passes while 17 and 29 are refused.
bool bad_language(uint8_t language) {
  return !(language <= 16 || language == 30 || language == 31 || language == 255);
}

// -1, or in [0, limit).
bool bad_below(int32_t i, int32_t limit) { return i != -1 && (i < 0 || i >= limit); }
// -1, or in [0, limit].
bool bad_upto(int32_t i, int32_t limit) { return i != -1 && (i < 0 || i > limit); }
// -1, or not negative.
bool bad_index(int32_t i) { return i < -1; }

// Returns true so that callers can write "return fail(...)" and answer 1. The value is cut to 32
// bits for the message alone; the range test has already been made on the full value.
bool fail(const char* format, int64_t value) {
  ST_Error(format, static_cast<int32_t>(value));
  return true;
}

// True means the name is bad. Callers join several names with ||, so the first bad one is printed
// and the rest are not looked at.
bool bad_string(const STDbg* d, const char* format, ISS iss) {
  if (STDbg_CheckHeadString(d, iss) == 0) return false;
  ST_Error(format, iss);
  return true;
}

// Begin symbols whose iAux is the index just past their end symbol, and end
// symbols whose iAux is their begin symbol's index.
bool is_begin(uint8_t st) { return st == 7 || st == 11 || st == 14 || st == 16 || st == 25; }
bool is_end(uint8_t st) { return st == 8 || st == 17 || st == 26; }

// When bit 0 of the indirects entry's attr1 is set and that table is in memory, iaux is a position
// in it and the entry found there is the index to use. A position outside the table gives -1.
// Without indirection the value comes back untested, so the caller still has to check its range.
int32_t real_iaux(const STDbg* d, int32_t iaux) {
  if (d->iAuxIndirects != nullptr && (d->directory[STDBG_IAUX_INDIRECTS].attr1 & 1)) {
    if (iaux < 0 || iaux >= d->iAuxIndirectCount) return -1;
    return d->iAuxIndirects[iaux];
  }
  return iaux;
}

// The symbol links and line-stab steps that later walkers follow.
int32_t check_links(STDbg* d) {
  const int32_t n = d->symCount;
  for (int32_t i = 0; d->syms != nullptr && i < n; ++i) {
    const STSym& s = d->syms[i];
    // -2 marks a symbol that has no end link to test, because -1 can really be stored in iAux and
    // is let through below.
    int32_t end = -2;
    if (is_begin(s.st)) {
      end = s.iAux;
    } else if (s.st == ST_ST_PROC_BEGIN && d->auxs != nullptr && s.iAux >= 0) {
      int32_t k = real_iaux(d, s.iAux);
      if (k >= 0 && k < d->auxCount && d->auxTypes[k] == ST_AUX_ISYM)
        end = static_cast<int32_t>(d->auxs[k]);
    }
    // The end must lie strictly after the symbol, so a walker that jumps along the link moves
    // forward and cannot loop. It may equal n because it is the index just past the end symbol.
    // With 10 symbols, a begin symbol at 4 may hold 5 to 10; 4 and 11 fail.
    if (end != -2 && end != -1 && (end <= i || end > n)) {
      ST_Error(k_STDbg_CheckSanity_endLink, end, i);
      return 1;
    }
    // The link back must lie strictly before the end symbol, the mirror of the rule above.
    if (is_end(s.st) && s.iAux != -1 && (s.iAux < 0 || s.iAux >= i)) {
      ST_Error(k_STDbg_CheckSanity_beginLink, s.iAux, i);
      return 1;
    }
  }
  // Without addresses the two step fields are not steps: the line-stab reader fills them with the
  // halves of one 32-bit magic value, which would fail this test for no reason.
  if (d->fHasAddresses && d->lineStabs != nullptr) {
    const int32_t m = d->lineStabCount;
    for (int32_t i = 0; i < m; ++i) {
      const STLineStab& ls = d->lineStabs[i];
      // A step may land on the spare zero record past the last stab (the
      // last stab of an old file steps 1), where a walk stops.
      const int64_t next = static_cast<int64_t>(i) + ls.nextByILine;
      // With 10 stabs, stab 7 may step 3, which lands on 10, the spare record. A step of -8 lands
      // on -1 and is refused.
      if (ls.nextByILine != 0 && (next < 0 || next > m)) {
        ST_Error(k_STDbg_CheckSanity_nextByILine, ls.nextByILine, i);
        return 1;
      }
      // The step back is added, like nextByILine: the previous stab in line
      // order may lie before or after this one.
      const int64_t back = static_cast<int64_t>(i) + ls.stepBack;
      // 0 and -1 pass without a range test, because the reader stores them for versions below 19,
      // which have no step back in the file. Without this exception a -1 on stab 0 would land on
      // -1 and be refused.
      if (ls.stepBack != -1 && ls.stepBack != 0 && (back < 0 || back > m)) {
        ST_Error(k_STDbg_CheckSanity_stepBack, ls.stepBack, i);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

// A reference is the empty name (0 or -1), an offset into the own table (its
// max itself is the spare NUL), or inside the shared .dnm range.
int32_t STDbg_CheckHeadString(const STDbg* d, ISS iss) {
  const int64_t r = static_cast<int64_t>(iss);
  if (r == 0 || r == -1) return 0;
  // Names are 32 bits wide in the file and are widened with their sign, so a stored value with its
  // top bit set arrives here as negative. Apart from -1, handled above, such a value is no valid
  // reference.
  if (r < 0) return 1;
  if (r <= max_of(d, STDBG_STRINGS)) return 0;
  // One unsigned comparison tests both ends of the shared range, since a reference below the base
  // wraps to a huge number. With base 1000 and 50 strings, 1049 gives 49 and passes, 1050 gives 50
  // and fails, and 999 wraps and fails. A negative count is taken as 0, so nothing matches it; a
  // base of 0 means there is no shared range.
  if (d->dnmStringBase != 0 &&
      static_cast<uint64_t>(r - d->dnmStringBase) <
          static_cast<uint64_t>(d->numDnmStrings > 0 ? d->numDnmStrings : 0))
    return 0;
  return 1;
}

// Stops at the first bad field. The directory has to be filled in before the call, because the
// iSymGlobal test already uses the Syms size from it.
int32_t STDbg_CheckHeadSanity(STDbg* d) {
  if (d->version < 5 || d->version > 92) return fail(k_STDbg_CheckHeadSanity_version, d->version);
  if (d->addressMode > 10) return fail(k_STDbg_CheckHeadSanity_addressMode, d->addressMode);
  if (d->fIsDlOFile > 1) return fail(k_STDbg_CheckHeadSanity_fIsDlOFile, d->fIsDlOFile);
  if (d->producerType > 32) return fail(k_STDbg_CheckHeadSanity_producerType, d->producerType);
  if (d->producerProperties > 0xFFFF) {
    ST_Error(k_STDbg_CheckHeadSanity_producerProperties, d->producerProperties);
    return 1;
  }
  if (bad_language(d->language)) return fail(k_STDbg_CheckHeadSanity_language, d->language);
  if (d->compilationHostType > 6)
    return fail(k_STDbg_CheckHeadSanity_compilationHostType, d->compilationHostType);
  if (d->lcAbiStyle > 16) return fail(k_STDbg_CheckHeadSanity_lcAbiStyle, d->lcAbiStyle);
  if (d->lcAbiVersion > 16) return fail(k_STDbg_CheckHeadSanity_lcAbiVersion, d->lcAbiVersion);
  if (d->lcMangleStyle > 16) return fail(k_STDbg_CheckHeadSanity_lcMangleStyle, d->lcMangleStyle);
  if (d->lcMangleVersion > 16)
    return fail(k_STDbg_CheckHeadSanity_lcMangleVersion, d->lcMangleVersion);
  if (d->fCodeCoverageAnalysis > 2)
    return fail(k_STDbg_CheckHeadSanity_fCodeCoverageAnalysis, d->fCodeCoverageAnalysis);
  // iSymGlobal may equal the number of symbols, so an object with no symbols can hold 0 here as
  // well as -1.
  if (bad_upto(d->iSymGlobal, max_of(d, STDBG_SYMS)))
    return fail(k_STDbg_CheckHeadSanity_iSymGlobal, d->iSymGlobal);
  if (d->dnmStringBase < 0) return fail(k_STDbg_CheckHeadSanity_dnmStringBase, d->dnmStringBase);
  if (d->numDnmStrings < 0) return fail(k_STDbg_CheckHeadSanity_numDnmStrings, d->numDnmStrings);
  if (d->numTables > 61) return fail(k_STDbg_CheckHeadSanity_numTables, d->numTables);
  // The header may state up to 61 tables, so the loop is held to ST_DBG_NUM_TABLES, the number of
  // entries this code works with.
  const int32_t stored =
      d->numTables < ST_DBG_NUM_TABLES ? int32_t{d->numTables} : int32_t{ST_DBG_NUM_TABLES};
  for (int32_t i = 0; i < stored; ++i) {
    const STTable& e = d->directory[i];
    // Viewed as signed, an offset with its top bit set is negative and is refused.
    if (static_cast<int64_t>(e.offset) < 0) {
      ST_Error(k_STDbg_CheckHeadSanity_offset, e.offset, i);
      return 1;
    }
    if (e.max < 0) {
      ST_Error(k_STDbg_CheckHeadSanity_max, e.max, i);
      return 1;
    }
    if (e.secondSize > 20) {
      ST_Error(k_STDbg_CheckHeadSanity_max, static_cast<int32_t>(e.secondSize), i);
      return 1;
    }
  }
  return 0;
}

// Tests just what one symbol shows by itself: its names and the ranges of its three type bytes.
// Its links to other symbols wait for check_links, because the symbols they lead to may not have
// arrived yet.
int32_t STDbg_CheckSymbolSanity(STDbg* d, const STSym* r) {
  if (bad_string(d, k_STDbg_CheckSymbolSanity_useName, r->useName) ||
      bad_string(d, k_STDbg_CheckSymbolSanity_mangledName, r->mangledName) ||
      bad_string(d, k_STDbg_CheckSymbolSanity_linkName, r->linkName))
    return 1;
  if (r->sc >= 43) return fail(k_STDbg_CheckSymbolSanity_sc, r->sc);
  if (r->st >= 72) return fail(k_STDbg_CheckSymbolSanity_st, r->st);
  if (r->stm >= 29) return fail(k_STDbg_CheckSymbolSanity_stm, r->stm);
  return 0;
}

int32_t STDbg_CheckFileSanity(STDbg* d, const STFile* r) {
  if (bad_string(d, k_STDbg_CheckFileSanity_baseName, r->baseName) ||
      bad_string(d, k_STDbg_CheckFileSanity_relName, r->relName) ||
      bad_string(d, k_STDbg_CheckFileSanity_fullName, r->fullName))
    return 1;
  const int32_t procs = max_of(d, STDBG_PROCS);
  // iProc must name an existing procedure, while iProcMax may be one past the last. With 10
  // procedures, iProc 3 with iProcMax 3 passes, but iProc 10 fails even if iProcMax is 10. An
  // iProc of 0 with an iProcMax of -1 fails too, since the start lies above the end.
  if (r->iProc != -1 && (r->iProc < 0 || r->iProc > r->iProcMax || r->iProc >= procs))
    return fail(k_STDbg_CheckFileSanity_iProc, r->iProc);
  if (bad_upto(r->iProcMax, procs)) return fail(k_STDbg_CheckFileSanity_iProcMax, r->iProcMax);
  if (bad_language(r->language)) return fail(k_STDbg_CheckFileSanity_language, r->language);
  // This index and the two after it have no upper limit here; only values below -1 are refused.
  if (bad_index(r->iSourceFile)) return fail(k_STDbg_CheckFileSanity_iSourceFile, r->iSourceFile);
  if (bad_index(r->iLineMax)) return fail(k_STDbg_CheckFileSanity_iLineMax, r->iLineMax);
  if (bad_index(r->iLineStabBaseForSourceLineLabels))
    return fail(k_STDbg_CheckFileSanity_iLineStabBaseForSourceLineLabels,
                r->iLineStabBaseForSourceLineLabels);
  return 0;
}

int32_t STDbg_CheckLineStabSanity(STDbg*, const STLineStab* r) {
  if (r->iLine < 0) return fail(k_STDbg_CheckLineStabSanity_iLine, r->iLine);
  // The reader decodes dadr as a signed number and keeps it in an unsigned field. Casting back
  // makes a stored -4, held as 0xFFFFFFFC, negative again so that it is caught.
  if (static_cast<int32_t>(r->dadr) < 0)
    return fail(k_STDbg_CheckLineStabSanity_dadr, static_cast<int32_t>(r->dadr));
  // The largest value allowed is inclusive: an STLS_LCK of 27 passes and 28 fails.
  struct Limit {
    int32_t field;
    uint32_t most;
    const char* message;
  };
  const Limit limits[] = {
      {STLS_IS_NOT_TEXT, 2, k_STDbg_CheckLineStabSanity_isNotText},
      {STLS_BEGINS_LEXICAL_SCOPE, 2, k_STDbg_CheckLineStabSanity_beginsLexicalScope},
      {STLS_BEGINS_BASIC_BLOCK, 2, k_STDbg_CheckLineStabSanity_beginsBasicBlock},
      {STLS_BEGINS_SEQUENCE, 2, k_STDbg_CheckLineStabSanity_beginsSequence},
      {STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE, 2,
       k_STDbg_CheckLineStabSanity_onlyEntryIsFromPreviousLine},
      {STLS_LCK, 27, k_STDbg_CheckLineStabSanity_lck},
  };
  for (const Limit& l : limits) {
    uint32_t value = STLineStab_Field(r, l.field);
    if (value > l.most) return fail(l.message, value);
  }
  return 0;
}

int32_t STDbg_CheckProcSanity(STDbg* d, const STProc* r) {
  if (bad_string(d, k_STDbg_CheckProcSanity_useName, r->useName) ||
      bad_string(d, k_STDbg_CheckProcSanity_mangledName, r->mangledName))
    return 1;
  // An end below the begin is refused unless the end is zero, which passes whatever the begin is.
  if (gadr_less(&r->end, &r->begin) && !gadr_is_zero(&r->end)) {
    // Two formats at once: the scratch ring holds both.
    const char* begin = gadr_format(&r->begin);
    const char* end = gadr_format(&r->end);
    ST_Error(k_STDbg_CheckProcSanity_begin, begin, end);
    return 1;
  }
  const int32_t syms = max_of(d, STDBG_SYMS);
  const int32_t lines = max_of(d, STDBG_LINES);
  if (r->preData < 0) return fail(k_STDbg_CheckProcSanity_preData, r->preData);
  if (r->postData < 0) return fail(k_STDbg_CheckProcSanity_postData, r->postData);
  if (r->iSym != -1 && (r->iSym < 0 || r->iSym >= syms || r->iSym > r->iSymMax))
    return fail(k_STDbg_CheckProcSanity_iSym, r->iSym);
  if (bad_upto(r->iSymMax, syms)) return fail(k_STDbg_CheckProcSanity_iSymMax, r->iSymMax);
  // The stab range is one range: both ends none, or an ordered range inside
  // the table.
  const bool both_none = r->iLineStab == -1 && r->iLineStabMax == -1;
  // If just one end is -1, the message names that end. A pair of -1 and 20 fails here on its
  // negative start. A pair of 5 and -1 gets through this test, because of the -1 exception, and is
  // reported by the iLineStabMax test below.
  if (!both_none && (r->iLineStab < 0 || r->iLineStab >= lines ||
                     (r->iLineStabMax != -1 && r->iLineStab > r->iLineStabMax)))
    return fail(k_STDbg_CheckProcSanity_iLineStab, r->iLineStab);
  // -1 has to pass, because the reader stores it for versions below 22, which do not hold this
  // field.
  if (bad_below(r->iLineStabFirstByILine, lines))
    return fail(k_STDbg_CheckProcSanity_iLineStabFirstByILine, r->iLineStabFirstByILine);
  // The end may equal the table size, being one past the last stab of the range.
  if (!both_none && (r->iLineStabMax < 0 || r->iLineStabMax > lines))
    return fail(k_STDbg_CheckProcSanity_iLineStabMax, r->iLineStabMax);
  if (r->iLine != -1 && (r->iLine < 0 || r->iLine > r->iLineMax))
    return fail(k_STDbg_CheckProcSanity_iLine, r->iLine);
  if (r->iLineFirstLbrac != -1 &&
      (r->iLineFirstLbrac < 0 || r->iLineFirstLbrac < r->iLine || r->iLineFirstLbrac > r->iLineMax))
    return fail(k_STDbg_CheckProcSanity_iLineFirstLbrac, r->iLineFirstLbrac);
  if (bad_index(r->iLineMax)) return fail(k_STDbg_CheckProcSanity_iLineMax, r->iLineMax);
  if (bad_below(r->iFile, max_of(d, STDBG_FILES)))
    return fail(k_STDbg_CheckProcSanity_iFile, r->iFile);
  if (bad_below(r->iFrameInfo, max_of(d, STDBG_FRAMES)))
    return fail(k_STDbg_CheckProcSanity_iFrameInfo, r->iFrameInfo);
  return 0;
}

int32_t STDbg_CheckTypedefSanity(STDbg* d, const STTypedef* r) {
  if (bad_string(d, k_STDbg_CheckTypedefSanity_name, r->name)) return 1;
  if (bad_below(r->iSym, max_of(d, STDBG_SYMS)))
    return fail(k_STDbg_CheckTypedefSanity_iSym, r->iSym);
  return 0;
}

int32_t STDbg_CheckHashDefineSanity(STDbg* d, const STDbgHashDefine* r) {
  if (bad_string(d, k_STDbg_CheckHashDefineSanity_name, r->name) ||
      bad_string(d, k_STDbg_CheckHashDefineSanity_value, r->value))
    return 1;
  // The reader sets iLine and iCol to -1 for versions that do not store them, so -1 must pass.
  if (bad_index(r->iLine)) return fail(k_STDbg_CheckHashDefineSanity_iLine, r->iLine);
  if (bad_index(r->iCol)) return fail(k_STDbg_CheckHashDefineSanity_iCol, r->iCol);
  if (bad_below(r->iPrev, max_of(d, STDBG_HASH_DEFINES)))
    return fail(k_STDbg_CheckHashDefineSanity_iPrev, r->iPrev);
  return 0;
}

namespace {
// Bit 1 of the flags says what the target is: a symbol index if set, a name reference if clear. An
// index of -1 was widened with its sign when read, so cutting it to 32 bits gives -1 again, which
// passes.
int32_t check_call(STDbg* d, uint32_t flags, uint64_t target, const char* isym_message,
                   const char* name_message) {
  if (flags & 2) {
    int32_t i = static_cast<int32_t>(target);
    if (bad_below(i, max_of(d, STDBG_SYMS))) return fail(isym_message, i);
    return 0;
  }
  return bad_string(d, name_message, target) ? 1 : 0;
}
}  // namespace

int32_t STDbg_CheckStaticCallSanity(STDbg* d, const STStaticCall* r) {
  return check_call(d, r->flags, r->target, k_STDbg_CheckStaticCallSanity_iSym,
                    k_STDbg_CheckStaticCallSanity_name);
}

int32_t STDbg_CheckActualCallSanity(STDbg* d, const STActualCall* r) {
  return check_call(d, r->flags[0], r->target, k_STDbg_CheckActualCallSanity_iSym,
                    k_STDbg_CheckActualCallSanity_name);
}

int32_t STDbg_CheckCrossRefCallSanity(STDbg* d, const STCrossReference* r) {
  // For versions below 37 an index at or beyond the size of the Syms table is accepted; from 37 on
  // it is refused. Values below -1 fail in each version.
  if (bad_index(r->iSym) || (d->version >= 37 && r->iSym >= max_of(d, STDBG_SYMS)))
    return fail(k_STDbg_CheckCrossRefCallSanity_iSym, r->iSym);
  if (bad_below(r->iFile, max_of(d, STDBG_FILES)))
    return fail(k_STDbg_CheckCrossRefCallSanity_iFile, r->iFile);
  if (bad_index(r->iLine)) return fail(k_STDbg_CheckCrossRefCallSanity_iLine, r->iLine);
  if (bad_index(r->iCol)) return fail(k_STDbg_CheckCrossRefCallSanity_iCol, r->iCol);
  if (r->refType >= 18) return fail(k_STDbg_CheckCrossRefCallSanity_refType, r->refType);
  return 0;
}

// Works on the whole table, since the entries are bare file indexes. The reader calls it once
// after its loop, and the message can therefore give the position of the bad entry as well.
int32_t STDbg_CheckIncludeReferenceSanity(STDbg* d) {
  const int32_t files = max_of(d, STDBG_FILES);
  for (int32_t i = 0; d->includeReferences != nullptr && i < d->includeReferenceCount; ++i) {
    if (bad_below(d->includeReferences[i], files)) {
      ST_Error(k_STDbg_CheckIncludeReferenceSanity_iFile, d->includeReferences[i], i);
      return 1;
    }
  }
  return 0;
}

int32_t STDbg_CheckCodeTreeSanity(STDbg* d, const STCodeTree* r) {
  if (bad_below(r->iSym, max_of(d, STDBG_SYMS)))
    return fail(k_STDbg_CheckCodeTreeSanity_iSym, r->iSym);
  // The limits differ in form: statementKind may be 0 to 24 and exprKind 0 to 15, while opKind may
  // be 48 itself.
  if (r->statementKind >= 25)
    return fail(k_STDbg_CheckCodeTreeSanity_statementKind, r->statementKind);
  if (r->exprKind >= 16) return fail(k_STDbg_CheckCodeTreeSanity_exprKind, r->exprKind);
  if (r->opKind > 48) return fail(k_STDbg_CheckCodeTreeSanity_opKind, r->opKind);
  return 0;
}

int32_t STDbg_CheckStackFrameByAdrSanity(STDbg* d, const STStackFrameByAdr* r) {
  if (bad_below(r->iFrame, max_of(d, STDBG_FRAMES)) || bad_below(r->iSym, max_of(d, STDBG_SYMS)))
    return fail(k_STDbg_CheckStackFrameByAdrSanity_iFrame, r->iFrame);
  // All ones passes as a special value; otherwise the top four bits must be clear. 0x0FFFFFFF
  // passes and 0x10000000 fails.
  if (r->reg != 0xFFFFFFFFu && r->reg > 0x0FFFFFFFu) {
    ST_Error(k_STDbg_CheckStackFrameByAdrSanity_reg, r->reg);
    return 1;
  }
  return 0;
}

int32_t STDbg_CheckAttributeSanity(STDbg* d, const STAttribute* r) {
  if (bad_string(d, k_STDbg_CheckAttributeSanity_name, r->name) ||
      bad_string(d, k_STDbg_CheckAttributeSanity_value, r->value))
    return 1;
  return 0;
}

// Both accept every frame. They share one signature so that STDbg_FrameTableIO can choose between
// them by frame form and hand the choice to the common record loop.
int32_t STDbg_CheckFrameSanity(STDbg*, const STFrame*) { return 0; }
int32_t STDbg_CheckFrameSanity2(STDbg*, const STFrame*) { return 0; }

int32_t STDbg_CheckSymCopyForwardUpdateLinkTableSanity(STDbg* d) {
  const int32_t syms = max_of(d, STDBG_SYMS);
  for (int32_t i = 0; d->symCopyForwards != nullptr && i < d->symCopyForwardCount; ++i) {
    // An entry may be -1 or any value up to and including the number of symbols.
    if (bad_upto(d->symCopyForwards[i], syms)) {
      ST_Error(k_STDbg_CheckSymCopyForwardUpdateLinkTableSanity_symCopyForwardUpdateLink,
               d->symCopyForwards[i], i);
      return 1;
    }
  }
  return 0;
}

int32_t STDbg_CheckSanity(STDbg* d) {
  if (STDbg_CheckSymCopyForwardUpdateLinkTableSanity(d) != 0) return 1;
  const int32_t syms = max_of(d, STDBG_SYMS);
  if (bad_upto(d->iSymGlobal, syms)) return fail(k_STDbg_CheckSanity_iSymGlobal, d->iSymGlobal);
  if (max_of(d, STDBG_SYM_COPY_FORWARD) > syms) {
    ST_Error(k_STDbg_CheckSanity_STDbg_SymCopyForwardUpdateLinks, max_of(d, STDBG_SYM_COPY_FORWARD),
             syms);
    return 1;
  }
  // Compares the counts in memory with the directory. A loaded table must hold exactly the stated
  // number of records, and a table that is not loaded must have a count of 0, so that no loop runs
  // over an array that was never filled.
  for (int32_t t = 0; t < d->numTables && t < ST_DBG_NUM_TABLES; ++t) {
    const int32_t count = *STDbg_TableCountSlot(d, t);
    if (STDbg_IsTableLoaded(d, t)) {
      if (count != d->directory[t].max) {
        ST_Error(k_STDbg_CheckSanity_count, t, d->directory[t].max, count);
        return 1;
      }
    } else if (count != 0) {
      ST_Error(k_STDbg_CheckSanity_notLoaded, t, count);
      return 1;
    }
  }
  // Comes last because it walks the arrays by their counts in memory, which the loop above has
  // just compared with the directory.
  return check_links(d);
}
