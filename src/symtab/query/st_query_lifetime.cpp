// Life-time ranges of locals and parameters: the ranges of a symbol's
// life-time entry in the aux table, whether the variable is live at an
// address of its procedure, and where it lives there.
//
// A life-time entry is followed by a count and that many ranges, each
// optionally with a location. Every value comes from the file and is read
// through the checked aux accessors, so a damaged chain (a huge count, an
// entry of another aux type, a chain running off the table) ends the query
// with a failure after at most as many reads as the table holds.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// Flag bits of the life-time entry.
enum : uint32_t {
  kHasRanges = 1u << 0,
  kWithLocations = 1u << 2,
  kAbsolute = 1u << 3,
  kOffsets = 1u << 4,
  kAnyRangeBit = kHasRanges | kWithLocations | kAbsolute | kOffsets,
};

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kLineMask = 0x0FFFFFFFu;
constexpr uint32_t kFirstAdrOnly = 0x80000000u;

enum class Form { kLines, kAbsolute, kOffsets };

Form form_of(uint32_t flags) {
  if ((flags & kAbsolute) != 0) return Form::kAbsolute;
  if ((flags & kOffsets) != 0) return Form::kOffsets;
  return Form::kLines;
}

// The aux type recorded for an entry of the table; -1 outside it.
int32_t type_at(const STDbg* dbg, const uint32_t* entry) {
  if (dbg->auxs == nullptr || dbg->auxTypes == nullptr || entry < dbg->auxs) return -1;
  const int64_t i = entry - dbg->auxs;
  if (i >= dbg->auxCount || i >= dbg->auxTypeCount) return -1;
  return dbg->auxTypes[i];
}

int64_t index_at(const STDbg* dbg, const uint32_t* entry) { return entry - dbg->auxs; }

// The entry after `aux`, which must be of the given type: the accessor only
// warns about another type, and reading on would misread the chain.
const uint32_t* next_of_type(STDbg* dbg, const uint32_t* aux, int32_t type) {
  const uint32_t* next = STDbg_AuxFromNext(dbg, aux, type);
  return next != nullptr && type_at(dbg, next) == type ? next : nullptr;
}

// A line-form value: the line in the low 28 bits; all ones kept as -1.
int64_t line_value(uint32_t word, bool isEnd) {
  if (word == kAllOnes) return -1;
  return int64_t{word & (isEnd ? (kLineMask | kFirstAdrOnly) : kLineMask)};
}

// One decoded range in the order the positions compare in: addresses and
// offsets as unsigned 64-bit values, lines as 28-bit numbers; -1 (all ones)
// is the largest position.
struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
  bool firstAdrOnly = false;  // line form: the last line counts up to its first address
  int32_t sc = 0;
  int32_t stm = 0;
  STLocationDetail detail{};
  bool holds(uint64_t e) const { return start <= e && e < end; }
};

uint64_t line_position(int64_t value, bool* marked) {
  const uint32_t w = static_cast<uint32_t>(value);
  if (w == kAllOnes) return UINT64_MAX;
  if (marked != nullptr) *marked = (w & kFirstAdrOnly) != 0;
  return w & kLineMask;
}

// A symbol's life-time chain being read range by range.
struct Chain {
  STDbg* dbg = nullptr;
  const uint32_t* at = nullptr;  // the last entry consumed
  uint32_t flags = 0;
  Form form = Form::kLines;
  int64_t count = 0;

  // Reads the entry and the count; false when either is damaged.
  bool open(STDbg* d, int32_t iAux) {
    dbg = d;
    const uint32_t* entry = STDbg_AuxFromIAux(dbg, iAux, ST_AUX_LIFE_TIME);
    if (entry == nullptr || type_at(dbg, entry) != ST_AUX_LIFE_TIME) return false;
    flags = *entry;
    form = form_of(flags);
    at = entry;
    return true;
  }
  bool read_count() {
    at = STDbg_AuxDnValFromNext(dbg, at, &count, 0);
    return at != nullptr && count >= 0;
  }
  // The next range; `dnForm` reads even line ranges as Dn values.
  bool next(Range* r, bool withLocation, bool dnForm) {
    int64_t start = 0, end = 0;
    int32_t sc = 0, stm = 0;
    at = STDbg_LifeTimeRangeFromNext(dbg, at, withLocation ? 1 : 0,
                                     dnForm || form != Form::kLines ? 1 : 0, &start, &end, &sc,
                                     &stm, &r->detail);
    if (at == nullptr) return false;
    r->sc = sc;
    r->stm = stm;
    if (form == Form::kLines) {
      r->start = line_position(start, nullptr);
      r->end = line_position(end, &r->firstAdrOnly);
    } else {
      r->start = static_cast<uint64_t>(start);
      r->end = static_cast<uint64_t>(end);
    }
    return true;
  }
};

// Where the address lies in the chain's form: the address, its offset in
// the procedure, or the line of its line stab with the distance from that
// line's start (negative before the first line stab). False when the
// address has no line stab.
struct Position {
  uint64_t e = 0;
  int64_t delta = 0;
  const STLineStab* stab = nullptr;
};

bool position_of(Form form, STProc* proc, const gadr* address, Position* p) {
  switch (form) {
    case Form::kAbsolute:
      p->e = gadr_to_u64(address);
      return true;
    case Form::kOffsets:
      p->e = static_cast<uint64_t>(gadr_difference(address, &proc->begin));
      return true;
    case Form::kLines:
      break;
  }
  p->stab = ST_LineStabFromProcAndAdr(&p->delta, nullptr, proc, address, 0, 0, 0, 1);
  if (p->stab == nullptr) return false;
  p->e = static_cast<uint64_t>(static_cast<int64_t>(p->stab->iLine));
  return true;
}

// Where a parameter's range starts when it covers the whole procedure.
uint64_t procedure_start(Form form, const STProc* proc) {
  switch (form) {
    case Form::kAbsolute:
      return gadr_to_u64(&proc->begin);
    case Form::kOffsets:
      return 0;
    case Form::kLines:
      break;
  }
  return static_cast<uint64_t>(static_cast<int64_t>(proc->iLineFirstLbrac));
}

void put_u32(STLocationDetail* d, int32_t at, uint32_t v) { std::memcpy(d->bytes + at, &v, 4); }
void put_u64(STLocationDetail* d, int32_t at, uint64_t v) { std::memcpy(d->bytes + at, &v, 8); }

struct LifeTimeState {
  int32_t notLive = 0;
  int32_t boundary = 0;
  int32_t optimizedAway = 0;
  int32_t locationOptimizedAway = 0;
};

int32_t life_time_state(LifeTimeState* out, STProc* proc, const gadr* address, const STVar* var,
                        const STSym* sym, int32_t strictEnd) {
  *out = LifeTimeState{};
  if (var != nullptr && sym != nullptr) return -1;
  const STSym* s = sym != nullptr ? sym : var != nullptr ? &var->asym : nullptr;
  if (s == nullptr) return 0;
  if (s->sc == ST_SC_OPTIMIZED_AWAY) {
    out->optimizedAway = 1;
    return 0;
  }
  if (s->st != ST_ST_PARAM && s->st != ST_ST_LOCAL) return 0;
  if (s->dbg == nullptr) return -1;
  if (s->iAuxLifetime == -1 || proc == nullptr || address == nullptr) return 0;

  Chain chain;
  if (!chain.open(s->dbg, s->iAuxLifetime)) return 1;
  if ((chain.flags & kAnyRangeBit) == 0) return 0;
  Position pos;
  if (!position_of(chain.form, proc, address, &pos)) return 0;
  const uint64_t e = pos.e;
  const int64_t d = pos.delta;

  // At the very start of a line entered only by falling through, the line
  // before it is also asked.
  bool withPrev = false;
  uint64_t f = 0;
  if (chain.form == Form::kLines && strictEnd == 0 && d == 0 &&
      STLineStab_Field(pos.stab, STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE) == 1) {
    const int32_t prev = ST_PrevILineFromProcAndLineStab(proc, pos.stab);
    withPrev = prev >= 0;
    f = static_cast<uint64_t>(static_cast<int64_t>(prev));
  }

  if (!chain.read_count()) return 1;
  const bool withLocation = (chain.flags & kWithLocations) != 0;
  bool someEndAtE = false;
  bool decided = false;
  Range decider;
  int64_t deciderIndex = -1;
  LifeTimeState st;
  // Each range consumes at least two entries of the table, so a count the
  // table cannot hold ends in a failed read.
  for (int64_t i = 0; i < chain.count; ++i) {
    Range r;
    if (!chain.next(&r, withLocation, false)) return 1;
    if (r.end == e) someEndAtE = true;
    if (decided) {
      if (r.end != e) continue;
      if (e == decider.start && d < 0 && r.sc == ST_SC_OPTIMIZED_AWAY) st.locationOptimizedAway = 1;
      break;
    }
    if (!r.holds(e)) {
      if (withPrev && !r.firstAdrOnly && r.holds(f)) return 0;
      continue;
    }
    decided = true;
    decider = r;
    deciderIndex = i;
    if ((strictEnd != 0 && e + 1 == r.end) || (r.firstAdrOnly && e + 1 == r.end && d > 0))
      st.notLive = 1;
    if (r.sc == ST_SC_OPTIMIZED_AWAY) st.locationOptimizedAway = 1;
  }
  if (!decided) {
    out->notLive = 1;
    return 0;
  }
  const bool paramFromStart =
      s->st == ST_ST_PARAM && decider.start == procedure_start(chain.form, proc);
  if (!someEndAtE && e == decider.start && d <= 0 && !paramFromStart) {
    // The address is where the range begins.
    if (d < 0) {
      st.notLive = 1;
      st.boundary = 1;
    } else if (deciderIndex == chain.count - 1) {
      st.boundary = 1;
    } else {
      st.notLive = 1;
    }
  }
  *out = st;
  return 0;
}

void set_out(int32_t* out, int32_t v) {
  if (out != nullptr) *out = v;
}

}  // namespace

uint32_t* STDbg_LifeTimeRangeFromNext(STDbg* dbg, const uint32_t* aux, int32_t withLocation,
                                      int32_t dnValue, int64_t* start, int64_t* end, int32_t* sc,
                                      int32_t* stm, STLocationDetail* detail) {
  if (start != nullptr) *start = 0;
  if (end != nullptr) *end = 0;
  set_out(sc, 0);
  set_out(stm, 0);
  if (detail != nullptr) *detail = STLocationDetail{};
  if (dbg == nullptr || aux == nullptr) return nullptr;

  const uint32_t* at = aux;
  int64_t s = 0, e = 0;
  if (dnValue != 0) {
    at = STDbg_AuxDnValFromNext(dbg, at, &s, 0);
    if (at != nullptr) at = STDbg_AuxDnValFromNext(dbg, at, &e, 0);
    if (at == nullptr) return nullptr;
  } else {
    const uint32_t* ws = next_of_type(dbg, at, ST_AUX_DN);
    const uint32_t* we = ws != nullptr ? next_of_type(dbg, ws, ST_AUX_DN) : nullptr;
    if (we == nullptr) return nullptr;
    s = line_value(*ws, false);
    e = line_value(*we, true);
    at = we;
  }
  // Nothing is handed back for a range that cannot be read whole.
  auto done = [&](const uint32_t* last) {
    if (start != nullptr) *start = s;
    if (end != nullptr) *end = e;
    return const_cast<uint32_t*>(last);
  };
  if (withLocation == 0) return done(at);

  const int64_t endIndex = index_at(dbg, at);
  int64_t v = 0;
  at = STDbg_AuxDnValFromNext(dbg, at, &v, 0);
  if (at == nullptr) return nullptr;
  const int32_t c = ST_UInt8FromUInt64(static_cast<uint64_t>(v));
  const char* file = dbg->path;
  STLocationDetail d{};
  int32_t code = 0;
  int64_t a = 0, b = 0;
  switch (c) {
    case ST_SC_NIL:
    case ST_SC_OPTIMIZED_AWAY:
      break;
    case ST_SC_REGISTER:
      at = STDbg_AuxDnValFromNext(dbg, at, &a, 1);
      if (at == nullptr) return nullptr;
      put_u32(&d, 0, static_cast<uint32_t>(ST_Int32FromInt64(a)));
      break;
    case ST_SC_ABSOLUTE:
      at = STDbg_AuxDnValFromNext(dbg, at, &a, 0);
      if (at == nullptr) return nullptr;
      put_u64(&d, 0, static_cast<uint64_t>(a));
      break;
    case ST_SC_REG_PLUS_OFFSET:
    case ST_SC_INITIAL_SP_PLUS_OFFSET:
      at = STDbg_AuxDnValFromNext(dbg, at, &a, 1);
      if (at != nullptr) at = STDbg_AuxDnValFromNext(dbg, at, &b, 1);
      if (at == nullptr) return nullptr;
      put_u32(&d, 0, static_cast<uint32_t>(ST_Int32FromInt64(a)));
      put_u64(&d, 8, static_cast<uint64_t>(b));
      break;
    case ST_SC_INFO:
      // The payload is always there; only two kinds of constant are known.
      at = STDbg_AuxDnValFromNext(dbg, at, &a, 1);
      if (at != nullptr) at = STDbg_AuxDnValFromNext(dbg, at, &b, 1);
      if (at == nullptr) return nullptr;
      code = ST_Int32FromInt64(a);
      if (code == ST_STM_ENUM_VAL || code == ST_STM_DOUBLE_VAL) {
        put_u64(&d, 0, static_cast<uint64_t>(b));
      } else if (file != nullptr) {
        ST_Error("Unsupported stm %d at iAux %zd in file %s", code, endIndex + 1, file);
      } else {
        ST_Error("Unsupported stm %d in aux table", code);
      }
      break;
    default:
      if (file != nullptr)
        ST_Error("Unsupported sc %d at iAux %zd in file %s", c, endIndex, file);
      else
        ST_Error("Unsupported sc %d in aux table", c);
      return nullptr;
  }
  if (c != ST_SC_NIL) {
    set_out(sc, c);
    set_out(stm, code);
    if (detail != nullptr) *detail = d;
  }
  return done(at);
}

int32_t ST_LifeTimeStateFromVarOrSym(int32_t* notLive, int32_t* boundary, int32_t* optimizedAway,
                                     int32_t* locationOptimizedAway, STProc* proc,
                                     const gadr* address, const STVar* var, const STSym* sym,
                                     int32_t strictEnd) {
  LifeTimeState st;
  const int32_t r = life_time_state(&st, proc, address, var, sym, strictEnd);
  if (r == 1) st = LifeTimeState{};
  set_out(notLive, st.notLive);
  set_out(boundary, st.boundary);
  set_out(optimizedAway, st.optimizedAway);
  set_out(locationOptimizedAway, st.locationOptimizedAway);
  return r;
}

int32_t ST_SetLifeTimeFlagsFromProcAndAdr(STVar* var, STProc* proc, const gadr* address) {
  int32_t notLive = 0, boundary = 0, away = 0, locationAway = 0;
  const int32_t r = ST_LifeTimeStateFromVarOrSym(&notLive, &boundary, &away, &locationAway, proc,
                                                 address, var, nullptr, 0);
  if (var == nullptr) return r;
  // A parameter-pack element shares its pack's symbol, whose optimisation
  // marks say nothing of the element.
  if (ST_IsParamPackElementFromVar(var, 0) != 0) away = locationAway = 0;
  uint8_t f = static_cast<uint8_t>(var->varFlags &
                                   ~(ST_VARF_NOT_LIVE | ST_VARF_AT_BOUNDARY |
                                     ST_VARF_OPTIMIZED_AWAY | ST_VARF_LOCATION_OPTIMIZED_AWAY));
  if (notLive != 0) f |= ST_VARF_NOT_LIVE;
  if (boundary != 0) f |= ST_VARF_AT_BOUNDARY;
  if (away != 0) f |= ST_VARF_OPTIMIZED_AWAY;
  if (locationAway != 0) f |= ST_VARF_LOCATION_OPTIMIZED_AWAY;
  var->varFlags = f;
  return r;
}

int32_t ST_LifeTimeStateFromSym(int32_t* notLive, int32_t* boundary, int32_t* optimizedAway,
                                const STSym* sym, STProc* proc, const gadr* address) {
  return ST_LifeTimeStateFromVarOrSym(notLive, boundary, optimizedAway, nullptr, proc, address,
                                      nullptr, sym, 0);
}

int32_t ST_IsLiveFromSymAndAdr(int32_t* live, const STSym* sym, STProc* proc, const gadr* address) {
  int32_t notLive = 0;
  const int32_t r = ST_LifeTimeStateFromVarOrSym(&notLive, nullptr, nullptr, nullptr, proc, address,
                                                 nullptr, sym, 1);
  set_out(live, notLive == 0 ? 1 : 0);
  return r;
}

int32_t ST_CopyLifeTimeFlags(STVar* destination, const STVar* source) {
  if (destination == nullptr) return 0;
  if (source == nullptr) return -1;
  constexpr uint8_t kLifeTimeBits = ST_VARF_NOT_LIVE | ST_VARF_AT_BOUNDARY |
                                    ST_VARF_OPTIMIZED_AWAY | ST_VARF_LOCATION_OPTIMIZED_AWAY;
  destination->varFlags = static_cast<uint8_t>((destination->varFlags & ~kLifeTimeBits) |
                                               (source->varFlags & kLifeTimeBits));
  return 0;
}

int32_t ST_LocationFromSymAndAdr(const STSym* sym, const gadr* address, STProc* proc, int32_t* sc,
                                 int32_t* stm, STLocationDetail* detail) {
  set_out(sc, 0);
  set_out(stm, 0);
  if (detail != nullptr) *detail = STLocationDetail{};
  if (sym == nullptr || sym->dbg == nullptr || proc == nullptr || address == nullptr) return 1;
  if (sym->iAuxLifetime == -1) return 1;
  Chain chain;
  if (!chain.open(sym->dbg, sym->iAuxLifetime) || (chain.flags & kWithLocations) == 0) return 1;
  Position pos;
  if (!position_of(chain.form, proc, address, &pos)) return 1;
  uint64_t e = pos.e;
  int64_t d = pos.delta;
  // Before the procedure's first line the variable is where it is on the
  // line before it (the prologue).
  if (chain.form == Form::kLines && d < 0 &&
      pos.stab == ST_FirstLineStabPastFlaggedFromProc(proc)) {
    e = static_cast<uint64_t>(static_cast<int64_t>(pos.stab->iLine) - 1);
    d = 0;
  }
  if (!chain.read_count()) return 1;
  for (int64_t i = 0; i < chain.count; ++i) {
    Range r;
    if (!chain.next(&r, true, true)) return 1;
    if (chain.form == Form::kLines && r.firstAdrOnly && d > 0 && e + 1 == r.end) continue;
    if (!r.holds(e)) continue;
    if (r.sc == ST_SC_NIL) return 0;
    set_out(sc, r.sc);
    set_out(stm, r.stm);
    if (detail != nullptr) *detail = r.detail;
    return 0;
  }
  return 1;
}
