// Questions about the type of a descriptor: its derivations, what lies
// behind the first one, its basic type and modifiers, the dimension entries
// it uses, its storage, and the wchar_t of its table.
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

// Positions run from 0 to 18. kPositions is the exclusive bound of the scans over them.
enum : int32_t {
  kPositions = 19,
  // A typedef chain read from a file may loop; real chains are short.
  kMaxTypedefLevels = 64,
};

// These numbers are compared with what ST_BtFromVar and asym.st hold, so they must follow the same
// numbering as the ST_BT_ and ST_ST_ names. The character kinds share one switch with ST_BT_CHAR
// and ST_BT_UCHAR in ST_IsCharBt, where a clash of values would not compile.
enum : int32_t {
  kBtSChar = 31,
  kBtCode = 29,
  kBtSubrange = 22,
  kBtChar16 = 68,
  kBtChar32 = 69,
  kBtChar8 = 70,
  kBtWchar = 71,
  kStSynthetic = 63,
};

// The signed-wchar_t and warned bits of the table's wchar_t flags.
enum : uint8_t {
  // Set here after the first warning about a table; it says nothing about the type itself.
  kWcharWarned = 0x01,
  // Meaningful only while the table's wcharSize is nonzero; ST_GetWchartSigned ignores it
  // otherwise.
  kWcharSigned = 0x02,
};

// A range test, so it depends on the enumerators from ST_TQ_POINTER to ST_TQ_FARRAY being
// derivations without a modifier between them. ST_HasModifierAtPosFromVar stops its scan on this
// answer.
bool is_derivation(int32_t tq) { return tq >= ST_TQ_POINTER && tq <= ST_TQ_FARRAY; }
bool is_array_tq(int32_t tq) { return tq == ST_TQ_ARRAY || tq == ST_TQ_FARRAY; }
bool is_function_tq(int32_t tq) { return tq == ST_TQ_FUNCTION || tq == ST_TQ_PROTOTYPE; }
bool is_aggregate_bt(int32_t bt) { return bt == ST_BT_STRUCT || bt == ST_BT_UNION; }

bool one_of(int32_t bt, int32_t a, int32_t b, int32_t c, int32_t d) {
  return bt == a || bt == b || bt == c || bt == d;
}

int32_t language_of(const STVar* var) { return ST_LanguageFromVar(var); }

// Qualifier at a position known to be inside 0..18.
int32_t tq_at(const STVar* var, int32_t i) { return ST_TypeQualifierFromVar(var, i); }

int32_t first(const STVar* var) { return ST_DerivationFromVar(var, 0); }
// Zero means that the first derivation applies directly to the basic type. For an array of
// pointers to struct this is ST_TQ_POINTER, which is why the aggregate and basic-type questions
// below require it to be 0.
int32_t second(const STVar* var) { return ST_DerivationFromVar(var, 1); }

// Expands typedefs one level at a time while the descriptor has no
// derivation; the answer is `var` itself or `scratch`.
const STVar* one_level(const STVar* var, STVar* scratch) {
  const STVar* cur = var;
  for (int32_t level = 0; level < kMaxTypedefLevels; ++level) {
    // A derivation ends the expansion even if a typedef lies behind it. With "typedef int *P;
    // typedef P Q;", a Q opens to P and then to pointer to int, and stops there; a pointer to Q is
    // returned untouched, with Typedef still as its basic type.
    if (first(cur) != 0 || ST_BtFromVar(cur) != ST_BT_TYPEDEF) break;
    // From the second pass on, `cur` is `scratch`, so source and destination are the same object
    // and the resolver has to work in place. A failure keeps the last level reached.
    if (ST_ResolveTypedefFromVar(cur, scratch, 1) != 0) break;
    cur = scratch;
  }
  return cur;
}

// A Typedef descriptor replaced by its completely resolved copy when that
// succeeds.
const STVar* resolved(const STVar* var, STVar* scratch) {
  // Unlike one_level, this looks at the basic type alone, so derivations in front do not stop it:
  // a pointer to a typedef of a struct becomes a pointer to the struct. When resolution fails the
  // caller gets the Typedef descriptor back, and tests for struct, enum or complex then answer 0.
  if (ST_BtFromVar(var) != ST_BT_TYPEDEF) return var;
  return ST_ResolveTypedefFromVar(var, scratch, 0) == 0 ? scratch : var;
}

// Kinds of the first derivation of a descriptor already resolved as the
// caller wants it.
bool pointer(const STVar* v) { return first(v) == ST_TQ_POINTER; }
bool reference(const STVar* v) { return first(v) == ST_TQ_REFERENCE; }
bool any_reference(const STVar* v) {
  return first(v) == ST_TQ_REFERENCE || first(v) == ST_TQ_FAKE_REFERENCE;
}
bool pointer_or_reference(const STVar* v) { return pointer(v) || any_reference(v); }
bool array(const STVar* v) {
  // A parameter pack element counts as an array whatever its first derivation is.
  return ST_IsParamPackElementFromVar(v, 0) != 0 || is_array_tq(first(v));
}
bool function(const STVar* v) { return is_function_tq(first(v)); }

// The base basic type a Subrange keeps in the first word of typeExtra.
int32_t subrange_base_bt(const STVar* var) {
  // Assembled low byte first, so the result depends on neither host byte order nor alignment:
  // bytes 06 01 00 00 give 0x106, or 262. The casts to unsigned come before the shifts so that a
  // high bit in e[3] does not overflow a signed int.
  const uint8_t* e = var->typeExtra;
  return static_cast<int32_t>(static_cast<uint32_t>(e[0]) | static_cast<uint32_t>(e[1]) << 8 |
                              static_cast<uint32_t>(e[2]) << 16 |
                              static_cast<uint32_t>(e[3]) << 24);
}

// Position of the last derivation, -1 when there is none.
int32_t last_derivation_pos(const STVar* var) {
  // The search starts just before position 0. `last` is copied after a successful step only, so
  // whatever the final, failing call leaves in `pos` is not used.
  int32_t pos = -1;
  int32_t last = -1;
  while (ST_NextDerivationFromVar(var, &pos) != 0) last = pos;
  return last;
}

// Position of the derivation number n (19 when there is none).
int32_t derivation_pos(const STVar* var, int32_t n) {
  // Preset because the return value of the lookup is ignored; the end position is what remains
  // when nothing is stored.
  int32_t pos = ST_TQ_END_POS;
  ST_NthDerivationFromVar(var, n, &pos);
  return pos;
}

// Whether the target of the first derivation carries modifier `tq`: the
// basic type's modifiers, or those in front of the second derivation.
bool target_has_modifier(const STVar* v, int32_t tq) {
  // With a single derivation the target is the basic type, whose modifiers stand after that
  // derivation. With qualifiers pointer, volatile, pointer, the second derivation is at position 2
  // and the volatile at 1 belongs to it, so the target of the first pointer is volatile.
  if (second(v) == 0) return ST_HasModifierFromVar(v, tq, 1) != 0;
  return ST_HasModifierAtPosFromVar(v, derivation_pos(v, 1), tq) != 0;
}

void warn_wchar_unknown_once(STSymbolTable* symTab) {
  // The mark lives in the table, so each table warns once, whether its size or its sign is asked
  // for first. `symTab` must not be null.
  if ((symTab->wcharFlags & kWcharWarned) != 0) return;
  symTab->wcharFlags |= kWcharWarned;
  ST_Warning(
      "The compiler is not new enough to generate symbol information for wchar_t.\n"
      "The size and sign of wchar_t could be inaccurate.\n");
}

}  // namespace

// --- dimension entries ---

int32_t ST_NumDimEntriesAfterPosFromVar(const STVar* var, int32_t pos) {
  // Entries at `pos` itself are not counted; -1 or anything lower counts from the start. For
  // array, packed array, array outside Fortran the total is 1 + 2 + 1 = 4, and 3 after position 0.
  // In Fortran the same qualifiers use 3 entries, since ST_TQ_FARRAY then takes one.
  if (var == nullptr || pos >= ST_TQ_END_POS) return 0;
  const bool fortran = language_of(var) == ST_LC_FORTRAN;
  int32_t count = 0;
  for (int32_t i = pos < -1 ? 0 : pos + 1; i < kPositions; ++i) {
    const int32_t tq = tq_at(var, i);
    // The qualifiers are filled from position 0 without gaps, so the first zero ends the list.
    if (tq == 0) break;
    if (tq == ST_TQ_FARRAY && !fortran)
      count += 2;  // the dimension and its element layout
    else if (is_array_tq(tq))
      count += 1;
  }
  return count;
}

int32_t ST_NumDimEntriesFromVar(const STVar* var) {
  return ST_NumDimEntriesAfterPosFromVar(var, -1);
}

// --- the first derivation ---

int32_t ST_IsBasicFromVar(const STVar* var) { return var != nullptr && first(var) == 0; }

// Looks through typedefs, so a variable of a typedef for a pointer counts. The fake reference,
// prototype and function questions below read the descriptor as it stands.
int32_t ST_IsPointerFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  return pointer(one_level(var, &scratch));
}

int32_t ST_IsReferenceFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  return reference(one_level(var, &scratch));
}

int32_t ST_IsFakeReferenceFromVar(const STVar* var) {
  return var != nullptr && first(var) == ST_TQ_FAKE_REFERENCE;
}

// The two halves differ in reach: a true reference is found through typedefs, a fake one only when
// it is the descriptor's own first derivation.
int32_t ST_IsAnyReferenceFromVar(const STVar* var) {
  return ST_IsReferenceFromVar(var) || ST_IsFakeReferenceFromVar(var);
}

int32_t ST_IsPointerOrReferenceFromVar(const STVar* var) {
  return ST_IsPointerFromVar(var) || ST_IsAnyReferenceFromVar(var);
}

int32_t ST_IsPrototypeFromVar(const STVar* var) {
  return var != nullptr && first(var) == ST_TQ_PROTOTYPE;
}

int32_t ST_IsFunctionReturningFromVar(const STVar* var) {
  return var != nullptr && first(var) == ST_TQ_FUNCTION;
}

int32_t ST_IsFunctionFromVar(const STVar* var) { return var != nullptr && function(var); }

int32_t ST_IsArrayFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  // Asked of the original descriptor, before any typedef is expanded.
  if (ST_IsParamPackElementFromVar(var, 0)) return 1;
  STVar scratch;
  return is_array_tq(first(one_level(var, &scratch)));
}

// One qualifier serves two kinds of array, and the language decides between this question and
// ST_IsPackedArrayFromVar, so at most one of them answers 1.
int32_t ST_IsFArrayFromVar(const STVar* var) {
  return var != nullptr && first(var) == ST_TQ_FARRAY && language_of(var) == ST_LC_FORTRAN;
}

int32_t ST_IsPackedArrayFromVar(const STVar* var) {
  return var != nullptr && first(var) == ST_TQ_FARRAY && language_of(var) != ST_LC_FORTRAN;
}

int32_t ST_IsFunctionOrArrayFromVar(const STVar* var) {
  return ST_IsFunctionFromVar(var) || ST_IsArrayFromVar(var);
}

int32_t ST_IsPointerOrArrayFromVar(const STVar* var) {
  return ST_IsPointerFromVar(var) || ST_IsArrayFromVar(var);
}

int32_t ST_HasSecondDerivationFromVar(const STVar* var) {
  return var != nullptr && second(var) != 0;
}

// Function code appears either as a function derivation or as the basic type kBtCode with no
// further derivation. The caller must already know that there is a first derivation, as this does
// not check it, and typedefs are not opened.
int32_t ST_HasFunctionTargetFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  const int32_t next = second(var);
  return is_function_tq(next) || (next == 0 && ST_BtFromVar(var) == kBtCode);
}

// --- the type behind the first derivation ---
// These ask the first derivation's question of the descriptor as the
// one-level expansion leaves it, and read what lies behind from the same
// copy.

int32_t ST_IsPointerToFunctionFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  // Both questions must go to `v`: in a typedef for a pointer to function, the original has no
  // derivations at all, while the expanded copy has both.
  const STVar* v = one_level(var, &scratch);
  return pointer(v) && is_function_tq(second(v));
}

int32_t ST_IsPointerOrReferenceToFunctionFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return pointer_or_reference(v) && is_function_tq(second(v));
}

// Wider than ST_IsPointerToFunctionFromVar, because a pointer straight to kBtCode also counts.
int32_t ST_IsPointerToCodeFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  if (!pointer(v)) return 0;
  const int32_t next = second(v);
  return is_function_tq(next) || (next == 0 && ST_BtFromVar(v) == kBtCode);
}

int32_t ST_IsPointerOrReferenceToCodeFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  if (!pointer_or_reference(v)) return 0;
  const int32_t next = second(v);
  return is_function_tq(next) || (next == 0 && ST_BtFromVar(v) == kBtCode);
}

int32_t ST_IsPointerToArrayFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return pointer(v) && is_array_tq(second(v));
}

int32_t ST_IsReferenceToArrayFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return reference(v) && is_array_tq(second(v));
}

int32_t ST_IsPointerOrReferenceToArrayFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return pointer_or_reference(v) && is_array_tq(second(v));
}

int32_t ST_IsArrayOfAggregateFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  // Full resolution is needed here, because one_level would stop at the array and leave a typedef
  // of the struct unopened behind it.
  const STVar* v = resolved(var, &scratch);
  return array(v) && second(v) == 0 && is_aggregate_bt(ST_BtFromVar(v));
}

int32_t ST_IsPointerToAggregateFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  return pointer(v) && second(v) == 0 && is_aggregate_bt(ST_BtFromVar(v));
}

int32_t ST_IsReferenceToAggregateFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  return reference(v) && second(v) == 0 && is_aggregate_bt(ST_BtFromVar(v));
}

int32_t ST_IsPointerOrReferenceToAggregateFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  return pointer_or_reference(v) && second(v) == 0 && is_aggregate_bt(ST_BtFromVar(v));
}

int32_t ST_IsPointerToVoidFromVar(const STVar* var) {
  // The helper takes four candidates, so a single one is repeated to fill the slots.
  return ST_IsPointerToBtFromVar(var, ST_BT_VOID, ST_BT_VOID, ST_BT_VOID, ST_BT_VOID);
}

// A typedef behind the pointer stays closed, so a pointer to a typedef of void does not match
// ST_BT_VOID.
int32_t ST_IsPointerToBtFromVar(const STVar* var, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return pointer(v) && second(v) == 0 && one_of(ST_BtFromVar(v), a, b, c, d);
}

int32_t ST_IsArrayOfBtFromVar(const STVar* var, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return array(v) && second(v) == 0 && one_of(ST_BtFromVar(v), a, b, c, d);
}

int32_t ST_IsPointerToCharFromVar(const STVar* var, int32_t signedOnly) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  // The table goes along because whether wchar_t counts as signed is a property of the table, not
  // of the basic type.
  return pointer(v) && second(v) == 0 && ST_IsCharBt(v->symTab, ST_BtFromVar(v), signedOnly);
}

int32_t ST_IsArrayOfCharFromVar(const STVar* var, int32_t signedOnly) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return array(v) && second(v) == 0 && ST_IsCharBt(v->symTab, ST_BtFromVar(v), signedOnly);
}

int32_t ST_IsFunctionReturningAggregateFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  return function(v) && second(v) == 0 && is_aggregate_bt(ST_BtFromVar(v));
}

// --- the basic type ---

int32_t ST_IsBtFromVar(const STVar* var, int32_t a, int32_t b, int32_t c, int32_t d) {
  // No typedef is opened, so a caller can ask for ST_BT_TYPEDEF itself.
  return var != nullptr && first(var) == 0 && one_of(ST_BtFromVar(var), a, b, c, d);
}

int32_t ST_IsCharFromVar(const STVar* var, int32_t signedOnly) {
  return var != nullptr && first(var) == 0 &&
         ST_IsCharBt(var->symTab, ST_BtFromVar(var), signedOnly);
}

int32_t ST_IsAnyCharFromVar(const STVar* var) { return ST_IsCharFromVar(var, 0); }

int32_t ST_IsStructOrUnionFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  return first(v) == 0 && is_aggregate_bt(ST_BtFromVar(v));
}

int32_t ST_IsStructFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  return first(v) == 0 && ST_BtFromVar(v) == ST_BT_STRUCT;
}

int32_t ST_IsUnionFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  return first(v) == 0 && ST_BtFromVar(v) == ST_BT_UNION;
}

int32_t ST_IsEnumFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  if (first(v) != 0) return 0;
  const int32_t bt = ST_BtFromVar(v);
  // A subrange of an enum counts as an enum. Its base is read from `v`, the same copy that
  // supplied `bt`.
  return ST_IsEnumBt(bt) || (bt == kBtSubrange && ST_IsEnumBt(subrange_base_bt(v)));
}

int32_t ST_IsComplexFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = resolved(var, &scratch);
  const int32_t bt = ST_BtFromVar(v);
  return first(v) == 0 && (bt == ST_BT_COMPLEX || bt == ST_BT_COMPLEX16 || bt == ST_BT_COMPLEX32);
}

// Nonzero `signedOnly` drops unsigned char and the char8, char16 and char32 kinds; plain char
// stays in either way.
int32_t ST_IsCharBt(STSymbolTable* symTab, int32_t bt, int32_t signedOnly) {
  switch (bt) {
    case ST_BT_CHAR:
    case kBtSChar:
      return 1;
    case ST_BT_UCHAR:
    case kBtChar16:
    case kBtChar32:
    case kBtChar8:
      return signedOnly == 0;
    case kBtWchar:
      // The sign is looked up only when it matters, so a plain "any character" question never
      // triggers the wchar_t warning.
      return signedOnly == 0 || ST_GetWchartSigned(symTab) != 0;
    default:
      return 0;
  }
}

// --- modifiers ---

int32_t ST_HasModifierFromVar(const STVar* var, int32_t tq, int32_t inner) {
  if (var == nullptr) return 0;
  STVar scratch;
  // Const is looked for on the descriptor as given, so a const inside a typedef is not reported;
  // other modifiers are sought in the resolved copy.
  const STVar* v = tq == ST_TQ_CONST ? var : resolved(var, &scratch);
  const int32_t last = last_derivation_pos(v);
  int32_t from = 0;
  int32_t to = kPositions;
  if (inner)
    from = last + 1;
  else if (last >= 0)
    to = last;
  for (int32_t i = from; i < to; ++i) {
    const int32_t here = tq_at(v, i);
    if (here == 0) break;
    if (here == tq) return 1;
  }
  return 0;
}

int32_t ST_IsConstTargetFromVar(const STVar* var) {
  return ST_HasModifierFromVar(var, ST_TQ_CONST, 1);
}
int32_t ST_IsVolatileTargetFromVar(const STVar* var) {
  return ST_HasModifierFromVar(var, ST_TQ_VOLATILE, 1);
}
int32_t ST_IsByteReversedTargetFromVar(const STVar* var) {
  return ST_HasModifierFromVar(var, ST_TQ_BYTE_REVERSED, 1);
}

int32_t ST_IsConstPointerFromVar(const STVar* var) {
  // For "typedef int *P; const P p;" the pointer is found by opening P, while the const is found
  // on the unopened descriptor, which has no derivation and is therefore scanned whole.
  return ST_IsPointerFromVar(var) && ST_HasModifierFromVar(var, ST_TQ_CONST, 0);
}
int32_t ST_IsVolatilePointerFromVar(const STVar* var) {
  return ST_IsPointerFromVar(var) && ST_HasModifierFromVar(var, ST_TQ_VOLATILE, 0);
}
int32_t ST_IsByteReversedPointerFromVar(const STVar* var) {
  return ST_IsPointerFromVar(var) && ST_HasModifierFromVar(var, ST_TQ_BYTE_REVERSED, 0);
}

int32_t ST_HasModifierAtPosFromVar(const STVar* var, int32_t pos, int32_t tq) {
  if (var == nullptr) return 0;
  // `pos` comes from the caller and may be the end position that derivation_pos gives for a
  // missing derivation, hence no tq_at here. A position without a derivation answers 0.
  if (!is_derivation(ST_TypeQualifierFromVar(var, pos))) return 0;
  // Modifiers stand in front of the derivation they apply to, so the walk goes backwards and ends
  // at the neighbouring derivation. In const, pointer, volatile, pointer, position 3 has volatile
  // but not const.
  for (int32_t i = pos - 1; i >= 0; --i) {
    const int32_t here = tq_at(var, i);
    if (is_derivation(here)) break;
    if (here == tq) return 1;
  }
  return 0;
}

int32_t ST_IsConstAtPosFromVar(const STVar* var, int32_t pos) {
  return ST_HasModifierAtPosFromVar(var, pos, ST_TQ_CONST);
}
int32_t ST_IsVolatileAtPosFromVar(const STVar* var, int32_t pos) {
  return ST_HasModifierAtPosFromVar(var, pos, ST_TQ_VOLATILE);
}
int32_t ST_IsByteReversedAtPosFromVar(const STVar* var, int32_t pos) {
  return ST_HasModifierAtPosFromVar(var, pos, ST_TQ_BYTE_REVERSED);
}

int32_t ST_IsConstObjectFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  // Asks about the object itself, not what it points to: "int *const p" is const, while "const int
  // *p" is not, since its const comes after the pointer. With no derivation, a const at any
  // position applies to the object.
  if (first(var) == 0) return ST_HasTypeQualifierFromVar(var, ST_TQ_CONST);
  return ST_HasModifierAtPosFromVar(var, derivation_pos(var, 0), ST_TQ_CONST);
}

int32_t ST_IsVolatileObjectFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  if (first(var) == 0) return ST_HasTypeQualifierFromVar(var, ST_TQ_VOLATILE);
  return ST_HasModifierAtPosFromVar(var, derivation_pos(var, 0), ST_TQ_VOLATILE);
}

int32_t ST_IsPointerToVolatileFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return pointer(v) && target_has_modifier(v, ST_TQ_VOLATILE);
}

int32_t ST_IsArrayOfVolatileFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  STVar scratch;
  const STVar* v = one_level(var, &scratch);
  return array(v) && target_has_modifier(v, ST_TQ_VOLATILE);
}

// --- storage ---

int32_t ST_IsOptimizedAwayFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  // Either mark is enough, the descriptor's own flag or the storage class of its symbol.
  return (var->varFlags & ST_VARF_OPTIMIZED_AWAY) != 0 || var->asym.sc == ST_SC_OPTIMIZED_AWAY;
}

int32_t ST_IsMemberLikeSt(int32_t st) {
  return st == ST_ST_MEMBER || st == ST_ST_VARIANT_TAG || st == ST_ST_STATIC_FIELD ||
         st == ST_ST_VIRTUAL_FUNCTION_TABLE || st == ST_ST_MEMBER_FUNCTION;
}

int32_t ST_IsInfoOnlyFromVar(const STVar* var) {
  // The storage class is a precondition for every kind below; the symbol type alone does not make
  // a descriptor info-only.
  if (var == nullptr || var->asym.sc != ST_SC_INFO) return 0;
  const int32_t st = var->asym.st;
  const int32_t stm = var->asym.stm;
  if (st == ST_ST_TYPEDEF) return 1;
  // Only scopes that define a type qualify; other blocks answer 0.
  if (st == ST_ST_BLOCK_BEGIN)
    return stm == ST_STM_STRUCT || stm == ST_STM_CLASS || stm == ST_STM_UNION ||
           stm == ST_STM_ENUM || stm == ST_STM_LAMBDA_CLASS;
  // Enumerators are the one exception among the member-like symbols, and only as the pair of
  // ST_ST_MEMBER and ST_STM_ENUM_VAL.
  if (ST_IsMemberLikeSt(st)) return !(st == ST_ST_MEMBER && stm == ST_STM_ENUM_VAL);
  return st == ST_ST_NAMESPACE_BEGIN || st == ST_ST_TEMPLATE_TYPE_PARAM || st == kStSynthetic;
}

// --- wchar_t of a table ---

int32_t ST_GetWchartSize(STSymbolTable* symTab, int32_t inBytes) {
  // Sizes are kept in bits, so the default of 32 yields 4 with `inBytes`, and a table with 16
  // yields 2. A wcharSize of 0 means unknown and falls back to the default with a warning.
  int32_t bits = 32;
  if (symTab == nullptr)
    ST_Warning("[ST_GetWchartSize]: Got NULL symTab\n");
  else if (symTab->wcharSize != 0)
    bits = symTab->wcharSize;
  else
    warn_wchar_unknown_once(symTab);
  return inBytes ? bits / 8 : bits;
}

int32_t ST_GetWchartSigned(STSymbolTable* symTab) {
  if (symTab == nullptr) {
    // There is no table to hold the warned mark, so this message repeats on each such call.
    ST_Warning("[ST_GetWchartSigned]: Got NULL symTab\n");
    return 1;
  }
  // The sign bit is believed only when the size is known; a clear bit with size 0 would otherwise
  // read as unsigned instead of the signed default.
  if (symTab->wcharSize != 0) return (symTab->wcharFlags & kWcharSigned) != 0 ? 1 : 0;
  warn_wchar_unknown_once(symTab);
  return 1;
}
