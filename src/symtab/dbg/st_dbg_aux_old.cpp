// Writing the aux tables of a .dbg of version 29 or older: every type is
// turned back into the old Type-Info word with 3-bit qualifiers and, when
// needed, its old continuation. Each type keeps the entries the old indexes
// ("IAux Indirects") give it, so the aux indexes the records store still
// name their entries when the file is read again; unused room is filled
// with Unknown-At entries.
#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/var/st_var.h"

namespace {

constexpr const char* kRoutine = "STDbg_AuxTableIO";

enum : int32_t {
  kOldQualifiers = 16,  // six in the old Type-Info, ten in its continuation
  kOldQualifierMax = 7,
};

constexpr uint32_t kOldContinued = 1u << 29;

// Where old qualifier n (0-based) lives: the word (0 Type-Info, 1
// continuation) and its shift.
struct OldSlot {
  int32_t word;
  int32_t shift;
};
constexpr OldSlot kOldSlots[kOldQualifiers] = {
    {0, 12}, {0, 9},  {0, 6},  {0, 3},  {0, 0}, {0, 16}, {1, 28}, {1, 25},
    {1, 22}, {1, 19}, {1, 16}, {1, 12}, {1, 9}, {1, 6},  {1, 3},  {1, 0},
};

}  // namespace

int32_t ST_UnconvertTypes(const uint32_t* type, const uint32_t* more, const uint32_t* more2,
                          uint32_t* oldType, uint32_t* oldMore, int32_t* continued) {
  if (type == nullptr) return 0;
  if (oldType == nullptr || oldMore == nullptr || continued == nullptr) return 1;
  *oldType = *oldMore = 0;
  *continued = 0;
  // The qualifiers are walked as the query side sees them in a descriptor.
  STVar var;
  ST_InitVar(&var, nullptr);
  var.typeInfo = *type;
  var.moreTypeInfo = more != nullptr ? *more : 0;
  var.moreTypeInfo2 = more2 != nullptr ? *more2 : 0;
  uint32_t words[2] = {0, 0};
  words[0] = ST_AuxTypeInfoWordToOld(*type);
  const uint32_t f = more != nullptr ? ST_MoreTypeInfoUnpack(*more).f & 1 : 0;
  words[1] = f << 15;
  bool leftOver = false;
  int32_t n = 0;
  for (; n < ST_TQ_END_POS; ++n) {
    const int32_t tq = ST_TypeQualifierFromVar(&var, n);
    if (tq == 0) break;
    if (n >= kOldQualifiers || tq > kOldQualifierMax) {
      leftOver = true;
      break;
    }
    words[kOldSlots[n].word] |= static_cast<uint32_t>(tq) << kOldSlots[n].shift;
  }
  if (leftOver && ST_FlagOn(STFLAG_warnForTruncatedTypeInformation))
    ST_Warning("ST_UnconvertTypes: new types too complex to convert to old format.\n");
  if (n > 6 || f != 0) {  // qualifiers 7.. or F need the continuation
    *continued = 1;
    words[0] |= kOldContinued;
  }
  *oldType = words[0];
  *oldMore = words[1];
  return 0;
}

namespace {

struct OldAux {
  uint8_t* types;
  uint32_t* words;
  int32_t size;
  int32_t used;
  bool emit(uint8_t type, uint32_t word) {
    if (used >= size) return false;
    types[used] = type;
    words[used++] = word;
    return true;
  }
};

int32_t fail(const char* format) {
  ST_Error(format, kRoutine);
  return 1;
}

// The old entries may not need more room than the new ones had.
int32_t too_long() {
  return fail("%s<write>: compatability array is a different size than the original array.\n");
}

// Rebuilds the old entries into `out`; 0, or 1 after the error.
int32_t rebuild(const STDbg* dbg, const int32_t* oldIndexAt, OldAux* out) {
  const int32_t n = dbg->auxCount;
  const bool mapped = dbg->iAuxIndirectCount > 0;
  for (int32_t k = 0; k < n;) {
    const uint8_t type = dbg->auxTypes[k];
    const uint32_t word = dbg->auxs[k];
    if (type == ST_AUX_MORE_TYPE_INFO || type == ST_AUX_MORE_TYPE_INFO2) {
      ST_Error("%s<write>: got more type (%s) without type.\n", kRoutine,
               type == ST_AUX_MORE_TYPE_INFO ? "atMoreType" : "atMoreType2");
      return 1;
    }
    if (type != ST_AUX_TYPE_INFO) {
      const uint32_t value = type == ST_AUX_MORE_RANGE ? ST_AuxMoreRangeToOld(word) : word;
      if (!out->emit(type, value)) return too_long();
      ++k;
      continue;
    }
    // A Type-Info with the More-Type-Info and More-Type-Info2 its bits ask for.
    const uint32_t* more = nullptr;
    const uint32_t* more2 = nullptr;
    int32_t taken = 1;
    if (ST_TypeInfoUnpack(word).more != 0) {
      if (k + 1 >= n) return fail("%s<write>: ran out of auxes looking for more info.\n");
      if (dbg->auxTypes[k + 1] != ST_AUX_MORE_TYPE_INFO)
        return fail("%s<write>: type continued, but not in aux table.\n");
      more = &dbg->auxs[k + 1];
      ++taken;
      if (ST_MoreTypeInfoUnpack(*more).more2 != 0) {
        if (k + 2 >= n) return fail("%s<write>: ran out of auxes looking for more info.\n");
        if (dbg->auxTypes[k + 2] != ST_AUX_MORE_TYPE_INFO2)
          return fail("%s<write>: type continued, but not in aux table.\n");
        more2 = &dbg->auxs[k + 2];
        ++taken;
      }
    }
    uint32_t oldType = 0, oldMore = 0;
    int32_t continued = 0;
    if (ST_UnconvertTypes(&word, more, more2, &oldType, &oldMore, &continued) != 0)
      return fail("%s<write>: converting aux types failed.\n");
    // The room the old indexes give this type: one entry, and a second where
    // an old index names its continuation. Without old indexes every new
    // entry is one old entry.
    const bool indexedMore = more != nullptr && oldIndexAt[k + 1] >= 0;
    const int32_t room = mapped ? 1 + (indexedMore ? 1 : 0) : taken;
    if (room >= 2 && mapped && continued == 0) {
      continued = 1;  // the old index of the continuation must find one
      oldType |= kOldContinued;
    }
    if (1 + continued > room) {
      if (ST_FlagOn(STFLAG_warnForTruncatedTypeInformation))
        ST_Warning("%s<write>: type too complex to produce compatible output.\n", kRoutine);
      continued = 0;
      oldType &= ~kOldContinued;
    }
    if (!out->emit(ST_AUX_TYPE_INFO, oldType)) return too_long();
    if (continued != 0 && !out->emit(ST_AUX_MORE_TYPE_INFO, oldMore)) return too_long();
    for (int32_t pad = 1 + continued; pad < room; ++pad)
      if (!out->emit(ST_AUX_UNKNOWN_AT, 0)) return too_long();
    k += taken;
  }
  return 0;
}

}  // namespace

int32_t STDbg_WriteOldAuxTables(GFile* gf, STDbg* dbg) {
  const int32_t n = dbg->auxCount;
  if (n > 0 && (dbg->auxTypes == nullptr || dbg->auxTypeCount < n)) {
    ST_Error("%s<write>: more aux words (%d) than aux types (%d).\n", kRoutine, n,
             dbg->auxTypeCount);
    return 1;
  }
  const uint64_t room = n > 0 ? static_cast<uint64_t>(n) : 1;
  OldAux out{static_cast<uint8_t*>(gen_alloc_hook(room, 1)),
             static_cast<uint32_t*>(gen_alloc_hook(room, sizeof(uint32_t))), n, 0};
  // Which old index names each new position.
  auto* oldIndexAt = static_cast<int32_t*>(gen_alloc_hook(room, sizeof(int32_t)));
  for (int32_t k = 0; k < n; ++k) oldIndexAt[k] = -1;
  for (int32_t i = 0; i < dbg->iAuxIndirectCount; ++i) {
    const int32_t p = dbg->iAuxIndirects[i];
    if (p >= 0 && p < n) oldIndexAt[p] = i;
  }
  int32_t result = rebuild(dbg, oldIndexAt, &out);
  if (result == 0) {
    // Unused room at the end: Unknown-At types and zero words.
    for (int32_t k = out.used; k < n; ++k) {
      out.types[k] = ST_AUX_UNKNOWN_AT;
      out.words[k] = 0;
    }
    uint8_t* saved = dbg->auxTypes;
    const int32_t savedCount = dbg->auxTypeCount;
    dbg->auxTypes = out.types;
    dbg->auxTypeCount = n;
    result = STDbg_TableBodyIO(dbg, gf, STDBG_AUX_TYPES, true, true);
    dbg->auxTypes = saved;
    dbg->auxTypeCount = savedCount;
    if (result == 0) {
      STDbg_TableBegin(dbg, gf, STDBG_AUXS, true);
      for (int32_t k = 0; k < n; ++k) gf_write_u32(gf, out.words[k]);
      result = STDbg_TableEnd(dbg, gf, STDBG_AUXS, true);
    }
  }
  gen_free_hook(oldIndexAt);
  gen_free_hook(out.words);
  gen_free_hook(out.types);
  return result;
}
