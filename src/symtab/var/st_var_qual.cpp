// Reading and editing the qualifier list of a variable descriptor. The 19
// positions are nibbles spread over three words; the fourth nibble of
// moreTypeInfo's third byte holds that word's flags, so tq8 sits in the high
// nibble there.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

// Treats the 19 four-bit codes of a descriptor as one list that starts at position 0 and ends at
// the first zero code. A table maps each position to its word and shift, and two small accessors
// read and write through it. Two continued bits record that the list runs on into the next word;
// the calls that grow or shrink the list keep them in step. Walks over derivations keep their
// state in a position held by the caller, which has to be set to -1 before the first step.
enum : int32_t { kPositions = 19 };

struct Slot {
  uint32_t STVar::*word;
  uint32_t shift;
};

// tq0-tq3 in typeInfo bytes 2-3; tq4-tq10 in moreTypeInfo skipping bits
// 16-19; tq11-tq18 in moreTypeInfo2.
constexpr Slot kSlots[kPositions] = {
    {&STVar::typeInfo, 16},      {&STVar::typeInfo, 20},      {&STVar::typeInfo, 24},
    {&STVar::typeInfo, 28},      {&STVar::moreTypeInfo, 0},   {&STVar::moreTypeInfo, 4},
    {&STVar::moreTypeInfo, 8},   {&STVar::moreTypeInfo, 12},  {&STVar::moreTypeInfo, 20},
    {&STVar::moreTypeInfo, 24},  {&STVar::moreTypeInfo, 28},  {&STVar::moreTypeInfo2, 0},
    {&STVar::moreTypeInfo2, 4},  {&STVar::moreTypeInfo2, 8},  {&STVar::moreTypeInfo2, 12},
    {&STVar::moreTypeInfo2, 16}, {&STVar::moreTypeInfo2, 20}, {&STVar::moreTypeInfo2, 24},
    {&STVar::moreTypeInfo2, 28},
};

// Does no range check, so callers keep i within 0 to 18. Position 8 maps to shift 20, so a
// moreTypeInfo of 0x00300000 reads as 3 there.
int32_t get(const STVar* var, int32_t i) {
  return static_cast<int32_t>((var->*kSlots[i].word >> kSlots[i].shift) & 0xFu);
}

void put(STVar* var, int32_t i, int32_t tq) {
  uint32_t& w = var->*kSlots[i].word;
  // The old nibble is cleared first, since OR alone would turn an old 1 and a new 2 into 3. Only
  // the low four bits of tq are kept.
  w = (w & ~(0xFu << kSlots[i].shift)) | ((static_cast<uint32_t>(tq) & 0xFu) << kSlots[i].shift);
}

bool is_derivation(int32_t tq) { return tq >= 1 && tq <= 7; }

const char* use_name(const STVar* var) { return ST_UseNameFromSym(&var->asym); }

// Keeps the two continued bits in step with tq4 and tq11 after an edit that
// may have grown or shrunk the list.
void mark_continued(STVar* var, bool grow) {
  if (grow) {
    if (get(var, 4) != 0) var->typeInfo |= ST_TI_CONTINUED;
    if (get(var, 11) != 0) var->moreTypeInfo |= ST_MTI_CONTINUED;
  } else {
    if (get(var, 4) == 0) var->typeInfo &= ~ST_TI_CONTINUED;
    if (get(var, 11) == 0) var->moreTypeInfo &= ~ST_MTI_CONTINUED;
  }
}

}  // namespace

int32_t ST_TypeQualifierFromVar(const STVar* var, int32_t iTq) {
  // A finished walk leaves this position behind, so it reads as no qualifier and is tested before
  // the range check can report it.
  if (iTq == ST_TQ_END_POS) return 0;
  if (iTq < 0 || iTq >= kPositions) {
    ST_Error("[ST_TypeQualifierFromVar]: bad iTq(%d).", iTq);
    return 0;
  }
  return var != nullptr ? get(var, iTq) : 0;
}

// Replaces a code in place and leaves the continued bits alone, so it suits changing an entry, not
// the length of the list.
int32_t ST_SetTypeQualifierOfVar(STVar* var, int32_t tq, int32_t iTq) {
  if (iTq < 0 || iTq >= kPositions) {
    ST_Error("[ST_SetTypeQualifierOfVar]: bad iTq(%d).", iTq);
    return 1;
  }
  if (var == nullptr) return 1;
  put(var, iTq, tq);
  // With accessKind at 0, ST_ByteSizeFromVar no longer takes the size from the recorded element or
  // stride bits.
  var->accessKind = 0;
  return 0;
}

int32_t ST_NumTypeQualifiersFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  int32_t n = 0;
  while (n < kPositions && get(var, n) != 0) ++n;
  return n;
}

int32_t ST_HasTypeQualifierFromVar(const STVar* var, int32_t tq) {
  if (var == nullptr) return 0;
  for (int32_t i = 0; i < kPositions; ++i) {
    const int32_t here = get(var, i);
    if (here == 0) return 0;
    if (here == tq) return 1;
  }
  return 0;
}

int32_t ST_AppendTypeQualifierOfVar(STVar* var, int32_t tq) {
  if (var == nullptr) return 1;
  for (int32_t i = 0; i < kPositions; ++i) {
    if (get(var, i) != 0) continue;
    put(var, i, tq);
    // Positions 4 and 11 are the first nibbles of the second and third word, so filling one of
    // them is what makes the list continue.
    if (i == 4) var->typeInfo |= ST_TI_CONTINUED;
    if (i == 11) var->moreTypeInfo |= ST_MTI_CONTINUED;
    var->accessKind = 0;
    return 0;
  }
  ST_Error("Type of %s is too complex.", use_name(var));
  return 1;
}

int32_t ST_PrependTypeQualifierOfVar(STVar* var, int32_t tq) {
  if (var == nullptr) return 0;
  if (get(var, 18) != 0) ST_Error("Type of %s is too complex!", use_name(var));
  // Each word's part moves only when the part before it spills into it.
  const bool moveMore = get(var, 3) != 0;
  const bool moveMore2 = moveMore && get(var, 10) != 0;
  // Three codes give 3, four give 10 and eleven give 18.
  const int32_t last = moveMore2 ? 18 : moveMore ? 10 : 3;
  // Runs downwards so that each code is read before it is overwritten; upwards, the code at
  // position 0 would be copied into every place.
  for (int32_t i = last; i > 0; --i) put(var, i, get(var, i - 1));
  put(var, 0, tq);
  mark_continued(var, true);
  var->accessKind = 0;
  return 0;
}

int32_t ST_RemoveFirstTypeQualifierOfVar(STVar* var) {
  if (var == nullptr) return 0;
  const bool more = (var->typeInfo & ST_TI_CONTINUED) != 0;
  const bool more2 = more && (var->moreTypeInfo & ST_MTI_CONTINUED) != 0;
  // The continued bits, not the nibbles, decide how far to shift, so nibbles of a word the list
  // does not reach are not pulled in.
  const int32_t last = more2 ? 18 : more ? 10 : 3;
  for (int32_t i = 0; i < last; ++i) put(var, i, get(var, i + 1));
  put(var, last, 0);
  mark_continued(var, false);
  var->accessKind = 0;
  return 0;
}

int32_t ST_ClearTypeQualifiersOfVar(STVar* var) {
  if (var == nullptr) return 0;
  for (int32_t i = 0; i < kPositions; ++i) put(var, i, 0);
  var->typeInfo &= ~ST_TI_CONTINUED;
  var->moreTypeInfo &= ~ST_MTI_CONTINUED;
  var->accessKind = 0;
  return 0;
}

void ST_InitTypeQualifierPos(const STVar*, int32_t* pos) {
  if (pos != nullptr) *pos = -1;
}

int32_t ST_NextDerivationFromVar(const STVar* var, int32_t* pos) {
  if (var == nullptr || pos == nullptr) return 0;
  if (*pos >= ST_TQ_END_POS) return 0;
  // A position of -1 or less starts at 0; otherwise the walk resumes just after the last hit.
  for (int32_t i = *pos < -1 ? 0 : *pos + 1; i < kPositions; ++i) {
    const int32_t tq = get(var, i);
    if (tq == 0) break;
    if (is_derivation(tq)) {
      *pos = i;
      return tq;
    }
  }
  *pos = ST_TQ_END_POS;
  return 0;
}

// n counts from 0. For the codes 1, 9, 3, n = 1 gives 3 at position 2, because 9 is no derivation,
// and n = 2 gives 0 and the end position.
int32_t ST_NthDerivationFromVar(const STVar* var, int32_t n, int32_t* pos) {
  int32_t at = -1;
  int32_t tq = 0;
  for (int32_t k = 0; k <= n; ++k) {
    tq = ST_NextDerivationFromVar(var, &at);
    if (tq == 0) {
      at = ST_TQ_END_POS;
      break;
    }
  }
  if (n < 0) {
    tq = 0;
    at = ST_TQ_END_POS;
  }
  if (pos != nullptr) *pos = at;
  return tq;
}

int32_t ST_DerivationFromVar(const STVar* var, int32_t n) { return ST_NthDerivationFromVar(var, n, nullptr); }

int32_t ST_SetDerivationOfVar(STVar* var, int32_t tq, int32_t n) {
  int32_t pos = ST_TQ_END_POS;
  if (ST_NthDerivationFromVar(var, n, &pos) == 0) return 1;
  return ST_SetTypeQualifierOfVar(var, tq, pos);
}

int32_t ST_RemoveFirstDerivationOfVar(STVar* var) {
  if (var == nullptr) return 0;
  // Leading modifiers go first, then the derivation they qualified.
  while (ST_DerivationFromVar(var, 0) != 0 && !is_derivation(get(var, 0)))
    ST_RemoveFirstTypeQualifierOfVar(var);
  // If the list holds no derivation, the loop does not run and this drops whatever is at position
  // 0.
  return ST_RemoveFirstTypeQualifierOfVar(var);
}

// Returns the derivation that was replaced, or 0 if there was none, not a status.
int32_t ST_ReplaceFirstDerivationOfVar(STVar* var, int32_t tq) {
  const int32_t first = ST_DerivationFromVar(var, 0);
  ST_RemoveFirstDerivationOfVar(var);
  ST_PrependTypeQualifierOfVar(var, tq);
  return first;
}

int32_t ST_DerivationFromTypeInfo(uint32_t typeInfo, int32_t n) {
  STVar var;
  ST_InitVar(&var, nullptr);
  var.typeInfo = typeInfo;
  return ST_DerivationFromVar(&var, n);
}

int32_t ST_BtFromVar(const STVar* var) {
  return var != nullptr ? static_cast<int32_t>((var->typeInfo & ST_TI_BT_MASK) >> ST_TI_BT_SHIFT) : 0;
}

void ST_SetBtOfVar(STVar* var, int32_t bt) {
  if (var == nullptr) return;
  var->typeInfo = (var->typeInfo & ~ST_TI_BT_MASK) |
                  ((static_cast<uint32_t>(bt) << ST_TI_BT_SHIFT) & ST_TI_BT_MASK);
}
