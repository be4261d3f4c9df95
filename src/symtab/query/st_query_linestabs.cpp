// Line-stab queries: the next line stab in address or line order, the line
// of an address, the address of a line, the procedure of a source line,
// relative lines, entry kinds, text-block ends and data entries.
//
// A procedure's line stabs are one run of the .dbg's table; the relative
// links inside it (nextByILine, continuedFrom) come from the file, so every
// step is checked against the run and no walk takes more steps than the run
// has records: a damaged link ends the walk instead of reading past the
// table or cycling.
#include <cstring>

#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_query_linexref.h"
#include "symtab/query/st_strwildlib.h"
#include "symtab/table/st_symtab.h"

namespace {

// Tables of this version or older are walked record by record in
// ST_NextLineStabFromProcAndMaxLineStab; their line-order links and flags are not consulted there.
enum : uint32_t { kLastVersionWithoutLineOrder = 16 };
// Value of the STLS_LCK field that counts as data; also the code kind reported for a record
// flagged STLS_IS_NOT_TEXT, whatever its own field holds.
enum : int32_t { kLckData = 16 };

// The procedure's run of line stabs as table indexes [first, end); empty
// when it has none or its indexes do not fit the table.
struct Run {
  int64_t first = 0;
  int64_t end = 0;
  bool empty() const { return first >= end; }
  int64_t size() const { return end - first; }
};

// Does the null checks for the callers: a run that is not empty proves that proc, its dbg and the
// line-stab table exist.
Run run_of(const STProc* proc) {
  Run r;
  if (proc == nullptr || proc->dbg == nullptr || proc->dbg->lineStabs == nullptr) return r;
  const STDbg* dbg = proc->dbg;
  // The end is exclusive, so it may equal the table's count. In a table of 100 records, 90 to 100
  // is accepted, while 90 to 101 gives an empty run, not a shortened one.
  if (proc->iLineStab < 0 || proc->iLineStabMax > dbg->lineStabCount ||
      proc->iLineStab >= proc->iLineStabMax)
    return r;
  r.first = proc->iLineStab;
  r.end = proc->iLineStabMax;
  return r;
}

// Needs a proc with a dbg. A null stab, or one outside the table, gives -1, which also fails the
// callers' test against run.first because a run never starts below 0.
int64_t index_of(const STProc* proc, const STLineStab* stab) {
  const STDbg* dbg = proc->dbg;
  if (stab == nullptr || dbg->lineStabs == nullptr || stab < dbg->lineStabs ||
      stab >= dbg->lineStabs + dbg->lineStabCount)
    return -1;
  return stab - dbg->lineStabs;
}

bool field(const STLineStab* s, int32_t f) { return STLineStab_Field(s, f) != 0; }
bool skipped(const STLineStab* s) { return field(s, STLS_HIDDEN); }
bool in_order(const STLineStab* s) { return field(s, STLS_IN_ILINE_AND_ADDRESS_ORDER); }
bool marked(const STLineStab* s) { return field(s, STLS_MERGED1) || field(s, STLS_MERGED2); }
// Signed, so that the negative offset of an address before the procedure's begin compares
// correctly with it.
int32_t dadr(const STLineStab* s) { return static_cast<int32_t>(s->dadr); }

gadr stab_adr(const STProc* proc, const STLineStab* s) {
  gadr a;
  gadr_add_u64(&a, &proc->begin, s->dadr);
  return a;
}

gadr invalid_adr() {
  gadr a;
  gadr_set_invalid(&a);
  return a;
}

const char* proc_name(const STProc* proc) { return STDbg_StringFromISS(proc->dbg, proc->useName); }

int64_t proc_size(const STProc* proc) { return gadr_difference(&proc->end, &proc->begin); }

// The address order's successor inside the run, or null.
STLineStab* next_in_run(const STProc* proc, const STLineStab* stab) {
  // Both modes off: the step is to the following record, and in versions with line order hidden
  // records are passed over. The casts only satisfy the signature; the walk writes to neither
  // object.
  return ST_NextLineStabFromProc(const_cast<STProc*>(proc), const_cast<STLineStab*>(stab), 0, 0);
}

}  // namespace

// Three ways to step: byLine follows nextByILine and accepts only records flagged as in order;
// followLinks follows the same links but accepts any record that is not hidden; with neither, the
// next table record is tried. Null means the end as well as a damaged link; only the latter also
// warns.
STLineStab* ST_NextLineStabFromProcAndMaxLineStab(STProc* proc, STLineStab* current,
                                                  STLineStab* max, int32_t byLine,
                                                  int32_t followLinks) {
  if (proc == nullptr || proc->dbg == nullptr || current == nullptr) return nullptr;
  STDbg* dbg = proc->dbg;
  const int64_t at = index_of(proc, current);
  if (at < 0) return nullptr;
  // A limit beyond the table is the table's end.
  int64_t limit = max != nullptr ? max - dbg->lineStabs : dbg->lineStabCount;
  if (limit < 0 || limit > dbg->lineStabCount) limit = dbg->lineStabCount;

  // Hidden records are returned too in these versions, as no flag is looked at.
  if (dbg->version <= kLastVersionWithoutLineOrder)
    return at + 1 < limit ? &dbg->lineStabs[at + 1] : nullptr;

  // A walk by line has to start on a record that belongs to the line order, so any other start is
  // refused before its link is used.
  if (byLine != 0 && !in_order(current)) {
    ST_Warning(
        "[ST_NextLineStabFromProcAndMaxLineStab]: fInILineAndAddressOrder is not set on curr");
    return nullptr;
  }
  const Run run = run_of(proc);
  const int64_t first = run.empty() ? 0 : run.first;
  // Each turn visits one record; more turns than the run (or table) holds
  // means the line-order links cycle.
  const int64_t turns = run.empty() ? dbg->lineStabCount : run.size();
  int64_t x = at;
  for (int64_t turn = 0; turn <= turns; ++turn) {
    int64_t next;
    if (byLine != 0 || followLinks != 0) {
      // The link is a signed distance in records: from index 40, a step of -3 leads to 37. Zero
      // would stay on the same record for good.
      const int32_t step = dbg->lineStabs[x].nextByILine;
      if (step == 0) {
        ST_Warning("[ST_NextLineStabFromProcAndMaxLineStab]: nextByILine is 0");
        return nullptr;
      }
      next = x + step;
      if (next < first) {
        ST_Warning(
            "[ST_NextLineStabFromProcAndMaxLineStab]: nextByILine (%d) leads to a position before "
            "the first line stab of function %s",
            step, proc_name(proc));
        return nullptr;
      }
    } else {
      next = x + 1;
    }
    // Landing exactly on the limit is the regular end of the chain and gives no warning; going
    // beyond it can only come from a bad link.
    if (next == limit) return nullptr;
    if (next > limit) {
      ST_Warning("[ST_NextLineStabFromProcAndMaxLineStab]: end overrun");
      return nullptr;
    }
    STLineStab* n = &dbg->lineStabs[next];
    if (!skipped(n) && (byLine == 0 || in_order(n))) return n;
    // A rejected record still carries the chain on: the next turn continues from its own link or
    // position.
    x = next;
  }
  ST_Warning("[ST_NextLineStabFromProcAndMaxLineStab]: nextByILine loops in function %s",
             proc_name(proc));
  return nullptr;
}

STLineStab* ST_NextLineStabFromProc(STProc* proc, STLineStab* current, int32_t byLine,
                                    int32_t followLinks) {
  if (proc == nullptr) return nullptr;
  const Run run = run_of(proc);
  STLineStab* limit = run.empty() ? nullptr : proc->dbg->lineStabs + run.end;
  // A procedure without a usable run is still walked, up to the end of the whole table.
  if (run.empty() && proc->dbg != nullptr && proc->dbg->lineStabs != nullptr)
    limit = proc->dbg->lineStabs + proc->dbg->lineStabCount;
  return ST_NextLineStabFromProcAndMaxLineStab(proc, current, limit, byLine, followLinks);
}

STLineStab* ST_LineStabFromProcAndAdr(int64_t* delta, int64_t* length, STProc* proc,
                                      const gadr* address, int32_t byLine, int32_t /*unused*/,
                                      int32_t skipMarked, int32_t firstPiece) {
  if (proc == nullptr || address == nullptr) return nullptr;
  const Run run = run_of(proc);
  STDbg* dbg = proc->dbg;
  // Offsets are 32-bit: an address below the begin is a negative offset.
  const int32_t off =
      static_cast<int32_t>(static_cast<uint32_t>(gadr_difference(address, &proc->begin)));

  STLineStab* result = nullptr;
  STLineStab* same = nullptr;  // first of the last run of one line
  if (!run.empty()) {
    STLineStab* x = &dbg->lineStabs[run.first];
    // The stepping function filters only the records it moves to, so a hidden first record has to
    // be passed here.
    if (skipped(x)) x = next_in_run(proc, x);
    same = x;
    for (int64_t turn = 0; x != nullptr && turn <= run.size(); ++turn) {
      STLineStab* n = ST_NextLineStabFromProc(proc, x, byLine, 0);
      // A marked record is never the answer, even if it covers the address; the walk goes on to
      // the next unmarked one. With a marked record at 8, an unmarked one of another line at 12
      // and the next at 20, offset 10 returns the record at 12, with delta -2 and length 10.
      if (skipMarked != 0 && marked(x)) {
        if (n == nullptr) break;
      } else if (n == nullptr || off < dadr(n)) {
        result = x;
        break;
      }
      // Moves only when the line changes, so consecutive records of one line share the start that
      // delta is measured from.
      if (n->iLine != same->iLine) same = n;
      x = n;
    }
  }
  if (result == nullptr) {
    if (delta != nullptr) *delta = 0;
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  if (firstPiece != 0) {
    // Continuation links go back to the first piece of a line split by
    // other code; they must stay inside the run.
    const STLineStab* y = same;
    bool sound = true;
    for (int64_t turn = 0; field(y, STLS_SAME_LINE_AS_PREVIOUS); ++turn) {
      // stepBack is a signed distance added to the record's own index. It is tested before the
      // pointer is formed, and the turn count stops links that form a circle.
      const int64_t to = (y - dbg->lineStabs) + y->stepBack;
      if (turn >= run.size() || to < run.first || to >= run.end) {
        sound = false;
        break;
      }
      y = &dbg->lineStabs[to];
    }
    // A chain that breaks or ends on another line is ignored. Only delta depends on this; the
    // returned record and length do not change.
    if (sound && y->iLine == same->iLine) same = const_cast<STLineStab*>(y);
  }
  if (delta != nullptr) *delta = static_cast<int64_t>(off) - dadr(same);
  if (length != nullptr) {
    // Length runs from the address, not from the record's start, to the next record in the same
    // order, or to the procedure's end after the last one.
    const STLineStab* n = ST_NextLineStabFromProc(proc, result, byLine, 0);
    *length = n != nullptr ? static_cast<int64_t>(dadr(n)) - off : proc_size(proc) - off;
  }
  return result;
}

int32_t ST_ILineFromProcAndAdr(int64_t* delta, int64_t* length, STProc* proc, const gadr* address,
                               int32_t byLine, int32_t unused, int32_t skipMarked,
                               int32_t firstPiece) {
  const STLineStab* s = ST_LineStabFromProcAndAdr(delta, length, proc, address, byLine, unused,
                                                  skipMarked, firstPiece);
  return s != nullptr ? s->iLine : -1;
}

// Returns 0 when a line was found and 1 otherwise; on failure a non-null location has its indexes
// and line set to -1.
int32_t ST_LocationFromProcAndAdr(STCrossReferenceLocation* location, STProc* proc,
                                  const gadr* address) {
  if (location == nullptr) return 1;
  // Looks in line order and passes over merged records, so the line reported comes from an
  // unmarked one.
  const int32_t line = ST_ILineFromProcAndAdr(nullptr, nullptr, proc, address, 1, 0, 1, 0);
  location->iCol = -1;
  location->kind = 0;
  location->reserved = nullptr;
  if (line == -1) {
    location->iDnm = -1;
    location->iSourceFile = -1;
    location->iLine = -1;
    return 1;
  }
  // A line other than -1 came from a real record, so proc and its dbg are known to exist from here
  // on.
  const STFile* file = STDbg_FileFromIFile(proc->dbg, proc->iFile);
  location->iDnm = proc->dbg->dnm != nullptr ? proc->dbg->dnm->iDnm : -1;
  location->iSourceFile = file != nullptr ? file->iSourceFile : -1;
  location->iLine = line;
  return 0;
}

// Takes the first exact match in table order, whether hidden, merged or out of line order. There
// is no fallback to a nearby line, and -1 is refused because it stands for "no line".
STLineStab* ST_LineStabFromProcAndILine(STProc* proc, int32_t line) {
  if (proc == nullptr || line == -1) return nullptr;
  const Run run = run_of(proc);
  for (int64_t i = run.first; i < run.end; ++i)
    if (proc->dbg->lineStabs[i].iLine == line) return &proc->dbg->lineStabs[i];
  return nullptr;
}

// Judges the whole group of neighbouring records with the stab's line. 1 means an unmarked,
// visible text record in line order exists; 2 an unmarked visible one outside that order; 3 and 4
// the two merge marks; 0 none of these or a stab outside the run.
int32_t ST_LineEntryKindFromProcAndLineStab(STProc* proc, STLineStab* stab) {
  if (proc == nullptr) return 0;
  const Run run = run_of(proc);
  const int64_t at = index_of(proc, stab);
  if (run.empty() || at < run.first || at >= run.end) return 0;
  // The group may not grow backwards past the first record after the flagged ones; without such a
  // record the run's start is the bound.
  const STLineStab* firstPast = ST_FirstLineStabPastFlaggedFromProc(proc);
  const int64_t low = firstPast != nullptr ? firstPast - proc->dbg->lineStabs : run.first;
  const STLineStab* s = proc->dbg->lineStabs;
  int64_t from = at;
  while (from > low && s[from - 1].iLine == stab->iLine) --from;
  int64_t to = at + 1;
  while (to < run.end && s[to].iLine == stab->iLine) ++to;
  int32_t kind = 0;
  for (int64_t i = from; i < to; ++i) {
    const STLineStab* x = &s[i];
    if (STLineStab_Field(x, STLS_IS_NOT_TEXT) == 1) continue;
    const bool m1 = field(x, STLS_MERGED1);
    const bool m2 = field(x, STLS_MERGED2);
    if (!m1 && !m2 && !skipped(x) && in_order(x)) return 1;
    // The first record that qualifies sets the kind, yet the scan goes on because a later one may
    // still give 1. MERGED2 followed by MERGED1 gives 4; add an ordinary record in line order and
    // the result is 1.
    if (kind != 0) continue;
    if (m1)
      kind = 3;
    else if (m2)
      kind = 4;
    else if (!skipped(x))
      kind = 2;
  }
  return kind;
}

// True only if the group has no ordinary record in line order, since that would turn the kind into
// 1.
int32_t ST_IsMark1LineFromProcAndLineStab(STProc* proc, STLineStab* stab) {
  return ST_LineEntryKindFromProcAndLineStab(proc, stab) == 3 ? 1 : 0;
}

int32_t ST_IsMark2LineFromProcAndLineStab(STProc* proc, STLineStab* stab) {
  return ST_LineEntryKindFromProcAndLineStab(proc, stab) == 4 ? 1 : 0;
}

// Tells whether a text block inside the procedure ends exactly at the address. It steps over
// blocks that end earlier and descends into the one that contains the address. With a block 0x100
// to 0x140 holding another from 0x110 to 0x120, address 0x120 enters the first and matches the end
// of the second.
int32_t IsEndScopeAdrFromProcAndILine(STProc* proc, const gadr* address) {
  if (proc == nullptr || proc->dbg == nullptr || address == nullptr) return 0;
  STDbg* dbg = proc->dbg;
  const STSym* procSym = STDbg_SymFromISym(dbg, proc->iSym);
  const STSym* procEnd = STDbg_EndSymFromBeginSym(dbg, procSym);
  if (procEnd == nullptr) return 0;
  const uint64_t a = gadr_to_u64(address);
  // Starts after the procedure's own symbol, so the procedure's end alone is not a match; a block
  // has to end there.
  int64_t i = proc->iSym + 1;
  int64_t stop = procEnd - dbg->syms;
  // Every move goes forward and stays before the current block's end.
  while (i < stop) {
    const STSym* s = &dbg->syms[i];
    if (s->sc == ST_SC_TEXT && s->st == ST_ST_BLOCK_BEGIN) {
      const STSym* end = STDbg_EndSymFromBeginSym(dbg, s);
      const int64_t e = end != nullptr ? end - dbg->syms : -1;
      // The end must lie after its begin and within the enclosing block; otherwise the index could
      // move backwards or leave the procedure.
      if (e <= i || e > stop) {
        ST_Error("[IsEndScopeAdrFromProcAndILine]: bad sym linkage in \"%s\"",
                 STDbg_StringFromISS(dbg, proc->mangledName));
        return 0;
      }
      // Relies on blocks of one level being in ascending address order: once one starts beyond the
      // address, no later one is tried.
      if (a < s->value) return 0;
      if (a == end->value) return 1;
      if (a < end->value) {
        // Narrows the walk to this block's own symbols; blocks after it are no longer candidates.
        stop = e;
        i = i + 1;
      } else {
        i = e + 1;
      }
      continue;
    }
    if (s->st == ST_ST_END) return 0;
    const int32_t skip = STDbg_ISymSkipFromSym(dbg, s);
    // A skip that does not lead forward would repeat the same symbols, so it ends the walk.
    if (skip <= i) return 0;
    i = skip;
  }
  return 0;
}

namespace {

// Whether the local's innermost Scope-Begin or Procedure-Begin ends at the
// address.
bool block_of_local_ends_at(const STSym* local, uint64_t address) {
  if (local == nullptr || local->dbg == nullptr || local->st != ST_ST_LOCAL) return false;
  STDbg* dbg = local->dbg;
  const int64_t at = local - dbg->syms;
  if (dbg->syms == nullptr || at < 0 || at >= dbg->symCount) return false;
  for (int64_t i = at - 1; i >= 0; --i) {
    const STSym* s = &dbg->syms[i];
    const bool scope = s->st == ST_ST_BLOCK_BEGIN && s->stm == ST_STM_SCOPE;
    if (!scope && s->st != ST_ST_PROC_BEGIN) continue;
    const STSym* end = STDbg_EndSymFromBeginSym(dbg, s);
    // The first begin symbol met going backwards decides; blocks further out are not tried.
    return end != nullptr && end->value == address;
  }
  return false;
}

}  // namespace

// Asks whether a local referenced on the source line has its block ending at the address.
// ST_AdrFromProcAndILine uses it to narrow its step back from a scope end.
int32_t ST_IsBlockEndAdrOfLineLocals(STProc* proc, int32_t line, const gadr* address) {
  if (proc == nullptr || proc->dbg == nullptr || address == nullptr || line < 0) return 0;
  // The raw form is requested, so the items are plain STCrossReference records, as the cast below
  // expects. The list comes back empty while STFLAG_runtimeDbgSortGeneration is off, and the
  // answer is then 0.
  STLineCrossReferenceList* refs =
      ST_LineCrossReferenceListFromFileAndLine(ST_FileFromProc(proc), line, 1);
  if (refs == nullptr) return 0;
  const uint64_t a = gadr_to_u64(address);
  int32_t answer = 0;
  // A hit ends the loop through its condition rather than by returning, so the list is released in
  // each case.
  for (int32_t i = 0; i < refs->list.count && answer == 0; ++i) {
    const STCrossReference* r = static_cast<const STCrossReference*>(refs->list.items[i]);
    const STDloAndISym at{r->iSym, refs->dbg->iDlo};
    if (block_of_local_ends_at(ST_SymFromDloAndISym(&at, refs->dbg, 1), a)) answer = 1;
  }
  STLineCrossReferenceList_Destroy(refs);
  return answer;
}

// Checks the table records from the stab up to its successor in the chosen order, including hidden
// ones the walk passes over. If the line-order successor lies earlier in the table, nothing is
// checked and the result is 0.
int32_t ST_IsDataAfterLineStabFromProc(STLineStab* stab, STProc* proc, int32_t skipSelf,
                                       int32_t byLine, STLineStab** found) {
  if (found != nullptr) *found = nullptr;
  if (proc == nullptr || stab == nullptr) return 0;
  const Run run = run_of(proc);
  const int64_t at = index_of(proc, stab);
  if (run.empty() || at < run.first || at >= run.end) return 0;
  const STLineStab* succ = ST_NextLineStabFromProc(proc, stab, byLine, 0);
  const int64_t to = succ != nullptr ? succ - proc->dbg->lineStabs : run.end;
  for (int64_t i = at + (skipSelf != 0 ? 1 : 0); i < to; ++i) {
    STLineStab* x = &proc->dbg->lineStabs[i];
    if (marked(x)) continue;
    if (STLineStab_Field(x, STLS_IS_NOT_TEXT) != 0 ||
        static_cast<int32_t>(STLineStab_Field(x, STLS_LCK)) == kLckData) {
      if (found != nullptr) *found = x;
      return 1;
    }
  }
  return 0;
}

int32_t ST_IsDataAtAdrFromProc(STProc* proc, const gadr* address, int32_t byLine) {
  // An address without a record gives null here, which the next call answers with 0.
  STLineStab* s = ST_LineStabFromProcAndAdr(nullptr, nullptr, proc, address, byLine, 0, 0, 0);
  return ST_IsDataAfterLineStabFromProc(s, proc, 0, byLine, nullptr);
}

// Returns 0 when the line could be placed and 1 with an invalid address when it could not. The
// cases are tried in order: lines before the first record, the procedure's own line, the first
// record at or after the line, and lines beyond the last record.
int32_t ST_AdrFromProcAndILine(gadr* address, int64_t* length, int32_t* lineCodeKind,
                               int32_t* isData, STProc* proc, int32_t line, int32_t byLine,
                               int32_t exact, int32_t improve) {
  if (length != nullptr) *length = 0;
  if (lineCodeKind != nullptr) *lineCodeKind = 0;
  if (isData != nullptr) *isData = 0;
  gadr scratch;
  // Lets the code below write and read the address even when the caller does not want it.
  if (address == nullptr) address = &scratch;
  *address = invalid_adr();
  const Run run = run_of(proc);
  if (run.empty()) return 1;
  STDbg* dbg = proc->dbg;

  // The entry record may be missing or lie outside the run; the index check that follows turns
  // both into a failure.
  STLineStab* start = byLine != 0 ? &dbg->lineStabs[run.first] : ST_EntryLineStabFromProc(proc);
  const int64_t s0 = index_of(proc, start);
  if (s0 < run.first || s0 >= run.end) return 1;
  int64_t si = s0;
  while (si < run.end && skipped(&dbg->lineStabs[si])) ++si;
  if (si >= run.end) return 1;
  start = &dbg->lineStabs[si];

  if (line < start->iLine) {
    if (line < proc->iLine) return 1;
    *address = proc->begin;
    if (length != nullptr && line + 1 == start->iLine) *length = dadr(start);
    return 0;
  }
  // The search follows nextByILine in both modes; without byLine it also accepts records that are
  // not flagged as in order.
  const int32_t follow = byLine == 0 ? 1 : 0;
  // Unless an exact match is wanted, the procedure's own line means its begin, even if a record
  // for that line starts later.
  if (line == proc->iLine && exact == 0) {
    *address = proc->begin;
    if (length != nullptr) {
      const STLineStab* n = ST_NextLineStabFromProc(proc, start, byLine, follow);
      *length = n != nullptr ? dadr(n) : proc_size(proc);
    }
    return 0;
  }

  STLineStab* t = start;
  STLineStab* prev = nullptr;
  STLineStab* lastWalked = start;
  // Stops at the first record whose line is not below the wanted one; prev keeps the record before
  // it for the step back.
  for (int64_t turn = 0; t != nullptr && t->iLine < line && turn <= run.size(); ++turn) {
    prev = t;
    lastWalked = t;
    t = ST_NextLineStabFromProc(proc, t, byLine, follow);
  }
  if (t != nullptr && t->iLine >= line) {
    *address = stab_adr(proc, t);
    if (t->iLine != line && prev != nullptr && IsEndScopeAdrFromProcAndILine(proc, address) != 0 &&
        (!ST_FlagOn(STFLAG_ImproveAdrFromProcAndILineHeuristic) ||
         ST_IsBlockEndAdrOfLineLocals(proc, line, address) != 0)) {
      t = prev;
      *address = stab_adr(proc, t);
    } else if (improve != 0 && byLine == 0 && !in_order(t)) {
      STLineStab* x = t;
      for (int64_t turn = 0; x != nullptr && turn <= run.size(); ++turn) {
        if (x->iLine == line && in_order(x)) {
          t = x;
          *address = stab_adr(proc, t);
          break;
        }
        x = ST_NextLineStabFromProc(proc, x, 0, 1);
      }
    }
    // Stays 0 when a neighbouring line stands in. The successor is taken in address order because
    // the length is a distance in code, not in lines.
    if (length != nullptr && t->iLine == line) {
      const STLineStab* n = next_in_run(proc, t);
      *length = n != nullptr ? static_cast<int64_t>(dadr(n)) - dadr(t)
                             : gadr_difference(&proc->end, address);
    }
    if (lineCodeKind != nullptr)
      *lineCodeKind = STLineStab_Field(t, STLS_IS_NOT_TEXT) != 0
                          ? kLckData
                          : static_cast<int32_t>(STLineStab_Field(t, STLS_LCK));
    if (isData != nullptr) *isData = ST_IsDataAfterLineStabFromProc(t, proc, 0, byLine, nullptr);
    return 0;
  }

  // From here on no record reaches the line. Lines up to and including iLineMax still get an
  // address.
  if (line > proc->iLineMax) return 1;
  const STFile* file = STDbg_FileFromIFile(dbg, proc->iFile);
  bool useLast = false;
  // Only the file's last procedure can use its last walked record; without the flag it also needs
  // a procedure with a positive line found at its end address.
  if (file != nullptr && ST_LastProcFromFile(file) == proc) {
    useLast = ST_FlagOn(STFLAG_MoreFixForLastExecSourceLineInFile);
    if (!useLast && dbg->symbolTable != nullptr) {
      STSymHandle handle;
      ST_SymHandleInit(&handle, dbg->symbolTable);
      const STProc* after = ST_ProcFromAdr(dbg->symbolTable, &handle, &proc->end);
      useLast = after != nullptr && after->iLine > 0;
    }
  }
  if (useLast)
    *address = stab_adr(proc, lastWalked);
  else if (ST_FlagOn(STFLAG_trz))
    *address = invalid_adr();
  else
    *address = proc->end;
  return 0;
}

namespace {

// The upper line is exclusive: 10 to 20 holds 19 but not 20, and a procedure whose two lines are
// equal holds none.
bool holds(const STProc* p, int32_t line) { return p->iLine <= line && line < p->iLineMax; }
bool has_stabs(const STProc* p) { return !run_of(p).empty(); }
bool empty_range(const STProc* p) { return gadr_compare(&p->begin, &p->end) >= 0; }

// The procedures of the file from `start` to the end, then from the first
// up to `start`; `visit` returns true to stop.
template <typename Visit>
void each_from(const STFile* file, STProc* start, Visit visit) {
  // The file's run cannot hold more procedures than its .dbg.
  const int32_t bound = file->dbg != nullptr ? file->dbg->procCount : 0;
  int32_t n = 0;
  for (STProc* p = start; p != nullptr && n <= bound; p = ST_NextProcFromFileAndProc(file, p), ++n)
    if (visit(p)) return;
  // The second pass stops at start, so procedures already seen are not visited again.
  n = 0;
  for (STProc* p = ST_FirstProcFromFile(file); p != nullptr && p != start && n <= bound;
       p = ST_NextProcFromFileAndProc(file, p), ++n)
    if (visit(p)) return;
}

}  // namespace

// The handle's current procedure, if it belongs to this file, is where the search starts. For
// languages other than C++ and Ada the first match ends it, so the start can decide between
// overlapping procedures; for those two, the candidates are compared.
STProc* ST_ProcFromFileAndILine(STSymHandle* handle, STFile* file, int32_t line) {
  if (file == nullptr) return nullptr;
  STProc* start = ST_FirstProcFromFile(file);
  if (handle != nullptr && handle->proc != nullptr && handle->proc->dbg == file->dbg &&
      STDbg_FileFromIFile(file->dbg, handle->proc->iFile) == file)
    start = handle->proc;
  // A lambda is replaced by its enclosing procedure as the starting point, if one is found.
  if (start != nullptr && ST_FlagOn(STFLAG_FixCpp11) && ST_IsLambdaFunctionProc(start) != 0) {
    STProc* outer = ST_EnclosingProcFromSym(STDbg_SymFromISym(start->dbg, start->iSym));
    if (outer != nullptr) start = outer;
  }
  if (start == nullptr) return nullptr;

  if (file->language != ST_LC_CPP && file->language != ST_LC_ADA) {
    STProc* found = nullptr;
    const bool assembly = file->language == ST_LC_ASSEMBLY;
    each_from(file, start, [&](STProc* p) {
      // Assembly procedures may have equal first and last lines, which the half-open test can
      // never match.
      if (holds(p, line) || (assembly && line != -1 && p->iLine == line && p->iLineMax == line)) {
        found = p;
        return true;
      }
      return false;
    });
    return found;
  }

  const bool prefixRule =
      file->language == ST_LC_CPP && handle != nullptr && handle->ignoreCase != 0;
  STProc* best = nullptr;
  each_from(file, start, [&](STProc* p) {
    if (!holds(p, line)) return false;
    // The first holder is taken as it is, and any later holder replaces it as long as it has no
    // line stabs.
    if (best == nullptr || !has_stabs(best)) {
      best = p;
      return false;
    }
    if (empty_range(p)) return false;
    if (!prefixRule) {
      if (p->iLine > best->iLine) best = p;
      return false;
    }
    if (ST_ScopePrefixRelation(STDbg_StringFromISS(p->dbg, p->useName),
                               STDbg_StringFromISS(best->dbg, best->useName)) == 0)
      return false;
    // A record for exactly this line outweighs position: a candidate that has one replaces a best
    // without it, and one without it cannot replace a best that has it.
    const bool candHas = ST_LineStabFromProcAndILine(p, line) != nullptr;
    if (ST_LineStabFromProcAndILine(best, line) != nullptr) {
      if (candHas && p->iLine > best->iLine) best = p;
    } else if (candHas || p->iLine > best->iLine) {
      best = p;
    }
    return false;
  });
  return best;
}

int32_t ST_AdrFromFileAndILine(STSymHandle* handle, gadr* address, int64_t* length,
                               int32_t* lineCodeKind, int32_t* isData, STFile* file, int32_t line,
                               int32_t byLine, int32_t exact, int32_t improve) {
  STProc* proc = ST_ProcFromFileAndILine(handle, file, line);
  if (proc == nullptr) {
    if (address != nullptr) *address = invalid_adr();
    if (length != nullptr) *length = 0;
    return 1;
  }
  return ST_AdrFromProcAndILine(address, length, lineCodeKind, isData, proc, line, byLine, exact,
                                improve);
}

int32_t ST_RelILineFromProcAndILine(const STProc* proc, int32_t line) {
  if (proc == nullptr || line < proc->iLineFirstLbrac) return -1;
  return line - proc->iLineFirstLbrac + 1;
}

int32_t ST_ILineFromRelILineAndProc(const STProc* proc, int32_t relLine) {
  if (proc == nullptr) return -1;
  const int32_t line = relLine + proc->iLineFirstLbrac - 1;
  return line > proc->iLineMax ? -1 : line;
}

int32_t ST_AdrFromRelILineAndProc(gadr* address, int64_t* length, int32_t* lineCodeKind,
                                  int32_t* isData, STProc* proc, int32_t relLine, int32_t byLine,
                                  int32_t exact, int32_t improve) {
  return ST_AdrFromProcAndILine(address, length, lineCodeKind, isData, proc,
                                ST_ILineFromRelILineAndProc(proc, relLine), byLine, exact, improve);
}

int32_t ST_RelILineFromFileAndILine(STFile* file, int32_t line) {
  // Without a handle the search starts at the file's first procedure; if none holds the line, the
  // null result becomes -1.
  return ST_RelILineFromProcAndILine(ST_ProcFromFileAndILine(nullptr, file, line), line);
}

// The return value is 0 on every path, so a missing procedure shows only in the invalid address.
int32_t ST_FirstCodeAdrFromProc(gadr* address, const STProc* proc) {
  if (address == nullptr) return 0;
  if (proc == nullptr) {
    *address = invalid_adr();
    return 0;
  }
  const STLineStab* s = ST_FirstLineStabPastFlaggedFromProc(proc);
  *address = s != nullptr ? stab_adr(proc, s) : proc->begin;
  return 0;
}

int32_t ST_LastLineAdrFromProc(gadr* address, const STProc* proc) {
  if (address == nullptr) return 0;
  if (proc == nullptr) {
    *address = invalid_adr();
    return 0;
  }
  const Run run = run_of(proc);
  if (run.empty()) {
    *address = proc->end;
    return 0;
  }
  // Goes back over hidden records but stops at the run's first one, which is used even if it is
  // hidden.
  int64_t i = run.end - 1;
  while (i > run.first && skipped(&proc->dbg->lineStabs[i])) --i;
  *address = stab_adr(proc, &proc->dbg->lineStabs[i]);
  return 0;
}

int32_t ST_ProcCountFromFile(const STFile* file) {
  if (file == nullptr) return 0;
  const int32_t bound = file->dbg != nullptr ? file->dbg->procCount : 0;
  int32_t n = 0;
  // The bound ends a circular chain, so the count is at most one more than the .dbg's procedures.
  for (STProc* p = ST_FirstProcFromFile(file); p != nullptr && n <= bound;
       p = ST_NextProcFromFileAndProc(file, p))
    ++n;
  return n;
}

int32_t ST_HasProcAtAdrFromFile(const STFile* file, const gadr* address) {
  if (file == nullptr || address == nullptr) return 0;
  const int32_t bound = file->dbg != nullptr ? file->dbg->procCount : 0;
  int32_t n = 0;
  // Depends on the file's procedures being in ascending address order, as the walk ends at the
  // first that begins after the address. The end is exclusive: an address equal to it is not
  // inside.
  for (STProc* p = ST_FirstProcFromFile(file);
       p != nullptr && n <= bound && gadr_less_equal(&p->begin, address);
       p = ST_NextProcFromFileAndProc(file, p), ++n)
    if (gadr_less(address, &p->end)) return 1;
  return 0;
}
