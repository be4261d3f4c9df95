// Line-stab ordering of a built .dbg: per procedure, hide the stabs a
// debugger should not stop at, link the kept ones in line order with 16-bit
// steps, and mark the ones that are also in address order.
#include <cstdint>
#include <vector>

#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dbgbuild/st_dbgbuild.h"

namespace {

// Gives the line stabs of a built table a second order, by line, on top of their order in the
// table. For each usable range STDbgBuild_OrderLineStabs calls order_proc, which sets aside
// leading stabs, picks the ones to keep and sorts them; link then writes the relative steps and
// mark_in_order flags the stabs that ascend in both line and address. The steps are distances
// within the stab array, so they hold only while the stabs keep their relative positions. Tables
// of version 16 or lower just get steps between neighbours.
uint32_t field(const STLineStab* s, int32_t f) { return STLineStab_Field(s, f); }
void set(STLineStab* s, int32_t f, uint32_t v) { STLineStab_SetField(s, f, v); }
bool merged(const STLineStab* s) { return field(s, STLS_MERGED1) || field(s, STLS_MERGED2); }
bool hidden(const STLineStab* s) { return field(s, STLS_HIDDEN) != 0; }
int64_t adr(const STLineStab* s) { return s->dadr; }

// The range is symmetric because link stores both d and -d: -32768 would fit, but its negation
// 32768 would not.
bool fits16(int64_t d) { return d >= -32767 && d <= 32767; }

// Links the sorted keep list; false when a step does not fit 16 bits.
bool link(std::vector<STLineStab*>& keep, STLineStab* end) {
  keep[0]->stepBack = 0;
  for (size_t k = 1; k < keep.size(); ++k) {
    STLineStab* a = keep[k - 1];
    STLineStab* b = keep[k];
    // Steps count table positions, not lines: going from table index 10 to index 7 gives d = -3,
    // so a gets nextByILine -3 and b gets stepBack 3.
    const int64_t d = b - a;
    if (!fits16(d)) return false;
    a->nextByILine = static_cast<int16_t>(d);
    b->stepBack = static_cast<int16_t>(-d);
    if (a->iLine == b->iLine) {
      set(a, STLS_SAME_LINE_AS_NEXT, 1);
      set(b, STLS_SAME_LINE_AS_PREVIOUS, 1);
    }
  }
  // The last stab in line order steps to end, so a walk by line finishes there wherever that stab
  // lies in the table.
  const int64_t tail = end - keep.back();
  if (!fits16(tail)) return false;
  keep.back()->nextByILine = static_cast<int16_t>(tail);
  return true;
}

// The walk that marks the stabs in line-and-address order; true when one
// was found out of order.
bool mark_in_order(const std::vector<STLineStab*>& keep, STLineStab* head, STLineStab* end) {
  set(head, STLS_IN_ILINE_AND_ADDRESS_ORDER, 1);
  // b is the last stab accepted, c the last of a run that casts doubt on the current one, and d
  // the address of a later stab on b's line, or -1.
  STLineStab* b = head;
  STLineStab* c = nullptr;
  int64_t d = -1;
  bool out_of_order = false;
  const size_t n = keep.size();
  for (size_t j = 0; j < n; ++j) {
    STLineStab* e = keep[j];
    if (e == head) continue;
    if (d != -1 && adr(e) > d) d = -1;
    if (e->iLine == b->iLine && adr(e) > adr(b)) {
      d = adr(e);
      continue;
    }
    if (!(e->iLine > b->iLine && adr(e) >= adr(b) && adr(e) != d)) {
      if (adr(e) == d) set(e, STLS_HIDDEN, 1);
      out_of_order = true;
      continue;
    }
    if (adr(e) == adr(b) && b != head) set(b, STLS_HIDDEN, 1);
    // A stab that jumps ahead of the two that follow it in line order.
    if (j + 2 < n) {
      const STLineStab* n1 = keep[j + 1];
      const STLineStab* n2 = keep[j + 2];
      if (adr(b) < adr(n1) && adr(n1) < adr(n2) && adr(n2) < adr(e) && b->iLine < e->iLine &&
          e->iLine < n1->iLine && n1->iLine < n2->iLine) {
        out_of_order = true;
        continue;
      }
    }
    // A stab whose next one in line order is preceded by a stray.
    if (j + 1 < n && keep[j + 1] != head) {
      const STLineStab* n1 = keep[j + 1];
      const STLineStab* p = n1 - 1;
      const STLineStab* n2 = j + 2 < n ? keep[j + 2] : nullptr;
      if (!field(p, STLS_IN_ILINE_AND_ADDRESS_ORDER) && adr(b) < adr(p) && adr(p) < adr(n1) &&
          adr(n1) < adr(e) && (n2 == nullptr || adr(e) < adr(n2)) && p->iLine < b->iLine &&
          b->iLine < e->iLine && e->iLine < n1->iLine && (n2 == nullptr || n1->iLine < n2->iLine)) {
        out_of_order = true;
        continue;
      }
    }
    if (c == nullptr && e > b) {
      // Looks past b in the table for five stabs that climb in both line and address, lie above
      // e's line and come before e's address.
      STLineStab* found = nullptr;
      if (STDbgBuild_OutOfOrderLineScan(b, end, -1, adr(e), e->iLine, -1, 5, &found)) c = found;
    }
    // Such a run puts e after higher lines. It is still accepted if five climbing stabs follow it
    // with lines below c's and addresses above c's, which makes e the start of a run of its own.
    if (c != nullptr && e > c &&
        !STDbgBuild_OutOfOrderLineScan(e, end, c->iLine, -1, -1, adr(c), 5, nullptr)) {
      out_of_order = true;
      continue;
    }
    set(e, STLS_IN_ILINE_AND_ADDRESS_ORDER, 1);
    b = e;
    c = nullptr;
  }
  return out_of_order;
}

void order_proc(STDbg* dbg, STProc* p, std::vector<STLineStab*>& keep) {
  STLineStab* first = dbg->lineStabs + p->iLineStab;
  STLineStab* end = dbg->lineStabs + p->iLineStabMax;
  const int32_t leading = STDbgBuild_LeadingLineStabCount(first, end, p->iLine);
  for (int32_t k = 0; k < leading; ++k) {
    set(first + k, STLS_HIDDEN, 1);
    set(first + k, STLS_IN_ILINE_AND_ADDRESS_ORDER, 1);
    first[k].nextByILine = 1;
    first[k].stepBack = k == 0 ? 0 : -1;
  }
  if (first + leading >= end) return;
  STLineStab* head = first + leading;

  gadr size_g;
  gadr_sub(&size_g, &p->end, &p->begin);
  // dadr is an offset from the procedure's begin, so it compares directly with size; a size of
  // zero or less switches the past-the-end tests off.
  const int64_t size = static_cast<int64_t>(gadr_to_u64(&size_g));
  set(head, STLS_HIDDEN, 0);
  set(head, STLS_SAME_LINE_AS_PREVIOUS, 0);
  set(head, STLS_SAME_LINE_AS_NEXT, 0);
  if (!ST_FlagOn(STFLAG_NoTicket74814Fix) && head + 1 == end && !field(head, STLS_IGNORE) &&
      size > 0 && adr(head) >= size) {
    // A lone stab at or past the procedure's end describes no code of it.
    set(head, STLS_HIDDEN, 1);
    p->iLineStab = p->iLineStabMax = -1;
    return;
  }

  keep.clear();
  // head is kept unconditionally, so the list is not empty when it is sorted and linked.
  keep.push_back(head);
  int32_t merged_kept = 0;
  bool proc_merged = false;
  for (STLineStab* s = head + 1; s < end; ++s) {
    const STLineStab* next = s + 1 < end ? s + 1 : nullptr;
    bool hide;
    if (merged(s)) {
      // Merged and ignored stabs are tested first, so that the same-line and same-address rules
      // below cannot hide them.
      hide = ST_FlagOn(STFLAG_skipMergedLinestabs);
      if (!hide) ++merged_kept;
    } else if (field(s, STLS_IGNORE)) {
      hide = false;
    } else if (field(s, STLS_LCK) == ST_LCK_END_LOOP &&
               field(s, STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE) == 1 && next != nullptr &&
               next->iLine == s->iLine && field(next, STLS_LCK) == ST_LCK_ELSE) {
      hide = true;
    } else if (s->iLine == keep.back()->iLine || field(s, STLS_IS_NOT_TEXT) == 1) {
      hide = true;
      proc_merged = true;
    } else if (next != nullptr && next->dadr == s->dadr) {
      hide = true;
    } else {
      hide = size > 0 && adr(s) >= size;
    }
    set(s, STLS_IN_ILINE_AND_ADDRESS_ORDER, 0);
    if (hide) {
      set(s, STLS_HIDDEN, 1);
      s->nextByILine = 0;
      s->stepBack = 0;
    } else {
      set(s, STLS_HIDDEN, 0);
      keep.push_back(s);
    }
  }
  STProc_SetFlag(p, 2, 2, proc_merged);

  ST_Sort(nullptr, keep.data(), static_cast<int32_t>(keep.size()), sizeof(STLineStab*),
          STDbgBuild_CompareLineStabLineAdr, nullptr);
  p->iLineStabFirstByILine = static_cast<int32_t>(keep[0] - dbg->lineStabs);
  if (!link(keep, end)) {
    ST_Warning("displacement between line stabs for \"%s\" overflows signed 16 bit limit",
               STDbg_StringFromISS(dbg, p->useName));
    p->iLineStab = p->iLineStabMax = -1;
    return;
  }
  if (merged_kept > 0) {
    std::vector<STLineStab*> unmerged;
    // Merged stabs stay linked in line order but take no part in the address-order marking.
    for (STLineStab* s : keep)
      if (!merged(s)) unmerged.push_back(s);
    keep.swap(unmerged);
  }
  STProc_SetFlag(p, 1, 5, mark_in_order(keep, head, end));
}

}  // namespace

int32_t STDbgBuild_CompareLineStabLineAdr(void*, const void* a, const void* b) {
  const STLineStab* x = *static_cast<STLineStab* const*>(a);
  const STLineStab* y = *static_cast<STLineStab* const*>(b);
  if (x->iLine != y->iLine) return x->iLine < y->iLine ? -1 : 1;
  if (x->dadr != y->dadr) return x->dadr < y->dadr ? -1 : 1;
  return 0;
}

// Counts the stabs to set aside before head: first non-text ones up to the procedure's line,
// together with a same-line successor at a higher address, then those sharing an address with
// their successor. For unmerged, unmerged, merged at one address the count is 1, since a merged
// last stab yields to the nearest unmerged one before it.
int32_t STDbgBuild_LeadingLineStabCount(STLineStab* first, STLineStab* end, int32_t iLine) {
  STLineStab* s = first;
  while (s + 1 < end && field(s, STLS_IS_NOT_TEXT) == 1 && s->iLine <= iLine) {
    const bool pair = s[1].iLine == s->iLine && s[1].dadr > s->dadr;
    s += pair ? 2 : 1;
  }
  STLineStab* remembered = nullptr;
  while (s + 1 < end && s[1].dadr == s->dadr) {
    if (!merged(s)) remembered = s;
    ++s;
  }
  if (remembered != nullptr && s < end && merged(s)) s = remembered;
  return static_cast<int32_t>(s - first);
}

// Takes stabs after from, each higher in line and address than the one taken before, until count
// are found; -1 turns a limit or floor off. Returns 1 and the last one taken, or 0 if there are
// too few or the flag is off.
int32_t STDbgBuild_OutOfOrderLineScan(STLineStab* from, STLineStab* end, int64_t line_limit,
                                      int64_t address_limit, int64_t line_floor,
                                      int64_t address_floor, int32_t count, STLineStab** result) {
  if (!ST_FlagOn(STFLAG_OutOfOrderLineScan) || end == nullptr || from == end) return 0;
  STLineStab* current = from;
  int32_t found = 0;
  for (STLineStab* s = from + 1; s < end && found < count; ++s) {
    if (address_limit != -1 && adr(s) >= address_limit) break;
    if (hidden(s) || s->iLine <= current->iLine || adr(s) <= adr(current)) continue;
    if (line_limit != -1 && s->iLine >= line_limit) continue;
    if (line_floor != -1 && s->iLine <= line_floor) continue;
    if (address_floor != -1 && adr(s) <= address_floor) continue;
    current = s;
    ++found;
  }
  if (found < count) return 0;
  if (result != nullptr) *result = current;
  return 1;
}

int32_t STDbgBuild_OrderLineStabs(STDbg* dbg) {
  if (dbg == nullptr) return 0;
  if (dbg->version <= 16) {
    for (int32_t i = 0; i < dbg->lineStabCount; ++i) {
      STLineStab* s = &dbg->lineStabs[i];
      s->nextByILine = 1;
      s->stepBack = -1;
      set(s, STLS_IN_ILINE_AND_ADDRESS_ORDER, 1);
      set(s, STLS_HIDDEN, 0);
      set(s, STLS_SAME_LINE_AS_PREVIOUS, 0);
      set(s, STLS_SAME_LINE_AS_NEXT, 0);
    }
    return 0;
  }
  int32_t largest = 0;
  for (int32_t i = 0; i < dbg->procCount; ++i) {
    const STProc& p = dbg->procs[i];
    if (p.iLineStab >= 0 && p.iLineStabMax > p.iLineStab && p.iLineStabMax - p.iLineStab > largest)
      largest = p.iLineStabMax - p.iLineStab;
  }
  std::vector<STLineStab*> keep;
  keep.reserve(static_cast<size_t>(largest) + 1);
  for (int32_t i = 0; i < dbg->procCount; ++i) {
    STProc* p = &dbg->procs[i];
    // A range the table does not hold is left alone.
    if (p->iLineStab < 0 || p->iLineStabMax <= p->iLineStab || p->iLineStabMax > dbg->lineStabCount)
      continue;
    order_proc(dbg, p, keep);
  }
  return 0;
}
