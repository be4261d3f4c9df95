// Variable descriptors built from the symbols of a loaded .dbg: the symbol
// type decides what is read, the chain of aux entries behind the symbol's
// aux index gives the basic type, qualifiers, dimensions and bit layout,
// and a symbol table adds the relocated location and the client's fix-up.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

enum : int32_t {
  // Nested builds (typedef chains, namespace-using targets, range bases)
  // follow indexes from the file; a damaged file can make them loop.
  kMaxNesting = 64,
  kBtSetOf = 18,
  kBtRange = 19,
  kBtSubrange = 22,
  kBtScaled = 35,
  kBtFixedPoint = 41,
  kBtVector = 45,
  kBtNamespace = 55,
  kScText = 1,
  kScAbsolute = 5,
  kScInfo = 11,
  kDbgFlagUsingIdIndex = 8,
  kDnmKindWeak = 3,
  kLabelFlagWeak = 3,
};

// Builds in progress, for the nesting guard, and whether the guard stopped
// the outermost build; the library runs on one thread.
int32_t g_nesting = 0;
// Cleared only when an outermost build starts, so once set it stays set while the nested builds
// unwind, and each enclosing ST_VarFromSym then returns -1 as well.
bool g_tooDeep = false;

// Counts one build for as long as it runs. The destructor lowers the count on every return path,
// and copying is disabled because a copy would lower the count without having raised it.
class NestingScope {
 public:
  NestingScope() { ++g_nesting; }
  ~NestingScope() { --g_nesting; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
};

bool is_enum_bt(int32_t bt) { return ST_IsEnumBt(bt) != 0; }
bool is_senum_bt(int32_t bt) {
  return bt == ST_BT_SENUM1 || bt == ST_BT_SENUM2 || bt == ST_BT_SENUM || bt == ST_BT_SENUM8;
}

// Writes low byte first whatever the host's byte order is: 0x11223344 becomes 44 33 22 11.
void put_u32(uint8_t* p, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
  for (int32_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the bit pattern instead of converting the number, so 0.5f (0x3F000000) is stored as 00 00
// 00 3F.
void put_float(uint8_t* p, float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  put_u32(p, bits);
}

// The aux type of an entry the accessors handed back.
int32_t aux_type_of(const STDbg* dbg, const uint32_t* aux) {
  if (dbg == nullptr || aux == nullptr || dbg->auxs == nullptr || dbg->auxTypes == nullptr)
    return -1;
  const int64_t i = aux - dbg->auxs;
  if (i < 0 || i >= dbg->auxCount || i >= dbg->auxTypeCount) return -1;
  return dbg->auxTypes[i];
}

// The .dbg's byte that says a dynamic array's More-Range entries follow in
// the chain.
bool inline_ranges(const STDbg* dbg) { return dbg != nullptr && dbg->headerByte37 == 1; }

// A packed array's element layout entry, in the form the size queries read:
// element bits, stride bits, a word whose byte 2 counts the elements per
// 32-bit word and whose byte 3 holds the layout flags.
void put_layout(STVarDim* entry, int64_t elemBits, int64_t strideBits, uint8_t perWord) {
  uint8_t bytes[sizeof(STVarDim)] = {};
  put_u64(bytes, static_cast<uint64_t>(elemBits));
  put_u64(bytes + 8, static_cast<uint64_t>(strideBits));
  bytes[16 + 2] = perWord;
  std::memcpy(entry, bytes, sizeof bytes);
}

// The chain reader's cursor: the last entry consumed, null once an accessor
// found the chain broken (it has reported so).
struct Chain {
  STDbg* dbg;
  const uint32_t* cur;

  // Steps to the following entry and returns it. A failure sticks: cur stays null, later calls
  // return null at once, and callers then leave the matching field as it was.
  const uint32_t* next(int32_t type) {
    if (cur == nullptr) return nullptr;
    cur = STDbg_AuxFromNext(dbg, cur, type);
    return cur;
  }
  // Reads one number and leaves cur on the last entry it used, so callers need not know how many
  // entries that was. A broken chain reads as 0.
  int64_t dn(int32_t isSigned) {
    int64_t value = 0;
    if (cur == nullptr) return 0;
    cur = STDbg_AuxDnValFromNext(dbg, cur, &value, isSigned);
    return cur != nullptr ? value : 0;
  }
};

struct ChainResult {
  // Counts slots used in var->dims rather than array qualifiers; a packed array takes two, one for
  // bounds and one for layout.
  int32_t nDims = 0;
  // Set when the outermost array has the bounds 0 to -1; build then looks for the real bound if
  // resolving was asked for.
  bool unknownBound = false;
};

STSym* sym_at(STDbg* dbg, int32_t iSym) {
  if (dbg == nullptr || iSym < 0 || iSym >= dbg->symCount) return nullptr;
  return STDbg_SymFromISym(dbg, iSym);
}

// The base of a Subrange, Set of or Scaled type (step 5 of the chain), from
// its Type-Info entry; a Subrange base is followed to the type it narrows.
void read_range_base(STVar* var, STSymHandle* scope, STDbg* dbg, const uint32_t* base) {
  // This loop follows links without calling ST_VarFromSym, so the nesting guard does not see it
  // and it needs its own count. The 65th Subrange in a row is refused.
  int32_t steps = 0;
  while (base != nullptr &&
         static_cast<int32_t>((*base & ST_TI_BT_MASK) >> ST_TI_BT_SHIFT) == kBtSubrange) {
    if (++steps > kMaxNesting) {
      ST_Error("[ST_VarFromSym]: type nesting too deep (%d)", steps);
      return;
    }
    const uint32_t* link = STDbg_AuxFromNext(dbg, base, ST_AUX_IAUX);
    if (link == nullptr) return;
    base = STDbg_AuxFromIAux(dbg, static_cast<int32_t>(*link), ST_AUX_TYPE_INFO);
  }
  if (base == nullptr) return;
  const int32_t baseBt = static_cast<int32_t>((*base & ST_TI_BT_MASK) >> ST_TI_BT_SHIFT);
  if (baseBt == ST_BT_TYPEDEF) {
    // Works on a copy because keepTypedefs is cleared below: the base must be followed through all
    // typedefs, while the caller's scope keeps its own setting.
    STSymHandle copy;
    if (scope != nullptr) {
      copy = *scope;
    } else {
      ST_SymHandleInitForDbg(&copy, var->symTab, dbg);
    }
    copy.keepTypedefs = 0;
    const uint32_t* isym = STDbg_AuxFromNext(dbg, base, ST_AUX_ISYM);
    // The value is about to be used as a symbol index, so the entry's recorded type is checked
    // first.
    if (isym == nullptr || aux_type_of(dbg, isym) != ST_AUX_ISYM) {
      ST_Error("[ST_VarFromSym]: expect atIsym after btTypedef in auxTable");
      return;
    }
    STSym* typedefSym = sym_at(dbg, static_cast<int32_t>(*isym));
    // The typedef is built as a separate descriptor, and only its basic type and, for an enum, its
    // type key are taken over. The call counts towards the nesting guard.
    STVar nested;
    ST_InitVar(&nested, nullptr);
    if (typedefSym != nullptr && ST_VarFromSym(&nested, &copy, typedefSym, 1, 1) == 0) {
      ST_SetRangeBaseBtOfVar(var, ST_BtFromVar(&nested));
      if (is_enum_bt(ST_BtFromVar(&nested))) var->typeKey = nested.typeKey;
    }
    // Records the typedef itself, even when building its target failed.
    ST_IndexKeyFromDbgAndIndex(&var->origTypeKey, dbg, static_cast<int32_t>(*isym));
    return;
  }
  ST_SetRangeBaseBtOfVar(var, baseBt);
  if (is_enum_bt(baseBt)) {
    const uint32_t* isym = STDbg_AuxFromNext(dbg, base, ST_AUX_ISYM);
    if (isym != nullptr)
      ST_IndexKeyFromDbgAndIndex(&var->typeKey, dbg, static_cast<int32_t>(*isym));
  }
}

// Reads the dimension entries of the qualifiers, innermost first.
void read_dimensions(STVar* var, Chain* chain, ChainResult* out) {
  STDbg* dbg = chain->dbg;
  // The highest qualifier position in use: 4 positions with the first word alone, 11 with
  // moreTypeInfo and 19 with moreTypeInfo2. Counting down from it puts the innermost array in
  // dims[0].
  const int32_t highest = (var->typeInfo & ST_TI_CONTINUED) == 0        ? 3
                          : (var->moreTypeInfo & ST_MTI_CONTINUED) == 0 ? 10
                                                                        : 18;
  const bool fortran = ST_LanguageFromVar(var) == ST_LC_FORTRAN;
  const int32_t bt = ST_BtFromVar(var);
  int32_t counter = 0;
  bool filled = false;  // the last entry is in use
  bool warned = false;
  // The slot for the next entry; past the ninth the last one is reused.
  auto slot = [&]() -> int32_t {
    if (filled) {
      if (!warned) {
        ST_Warning("[ST_VarFromSym]: too many dimensions in array (only %d are supported).",
                   static_cast<int32_t>(ST_VAR_MAX_DIMS));
        warned = true;
      }
      return ST_VAR_MAX_DIMS - 1;
    }
    return counter;
  };
  // Keeps counter a valid index into dims. Reaching the end sets filled instead of raising it, and
  // that is what makes slot() warn and reuse the last entry.
  auto advance = [&]() {
    if (counter < ST_VAR_MAX_DIMS - 1) {
      ++counter;
    } else {
      filled = true;
    }
  };
  for (int32_t pos = highest; pos >= 0; --pos) {
    const int32_t tq = ST_TypeQualifierFromVar(var, pos);
    if (tq != ST_TQ_ARRAY && tq != ST_TQ_FARRAY) continue;
    if (chain->cur == nullptr) break;
    const uint32_t* range = chain->next(ST_AUX_IAUX);
    if (range == nullptr) break;
    const int32_t i = slot();
    STVarDim& d = var->dims[i];
    d.rangeAux = static_cast<int32_t>(*range);
    d.low = chain->dn(1);
    d.high = chain->dn(1);
    // Position 0 is the outermost array and the last one read. Bounds 0 to -1 there describe an
    // array declared without a size, as in "extern int a[];".
    if (pos == 0 && d.low == 0 && d.high == -1) out->unknownBound = true;
    // Outside Fortran this qualifier brings element layout along with the bounds, so it fills a
    // second slot right after the bounds.
    const bool packed = tq == ST_TQ_FARRAY && !fortran;
    if (packed) {
      advance();
      const int32_t j = slot();
      int64_t bits = 1;
      uint8_t perWord = 0;
      // For this basic type the chain holds no layout numbers; one bit per element is implied.
      // Reading them here would swallow entries that belong to the next dimension.
      if (bt == ST_BT_BIT) {
        var->bitSize = 1;
      } else {
        bits = chain->dn(0);
        perWord = ST_UInt8FromUInt64(static_cast<uint64_t>(chain->dn(0)));
      }
      put_layout(&var->dims[j], bits, bits, perWord);
      // Slot 1 means the packed array is the innermost dimension, so its element size is also the
      // variable's bit size. With 4-bit elements, dims[0] has the bounds, dims[1] the layout, and
      // bitSize becomes 4.
      if (j == 1) var->bitSize = ST_Int32FromInt64(bits);
    } else if (d.low == 1 && d.high == 0) {
      // Bounds computed at run time.
      const uint32_t* more = inline_ranges(dbg)
                                 ? chain->next(ST_AUX_MORE_RANGE)
                                 : STDbg_AuxFromIAux(dbg, d.rangeAux, ST_AUX_MORE_RANGE);
      if (more != nullptr) {
        // When the entries lie elsewhere they are read with a second cursor, so the main chain
        // stays where the next dimension begins.
        Chain side{dbg, more};
        Chain* c = inline_ranges(dbg) ? chain : &side;
        const uint32_t flags = *more;
        // Kept with the dimension because a reader needs these bits to tell a symbol index in low
        // or high from a plain number.
        var->dimFlags[i] = flags;
        const uint32_t* link = c->next(ST_AUX_IAUX);
        if (link != nullptr) d.rangeAux = static_cast<int32_t>(*link);
        // Yields a symbol index, -1 for unknown, or a signed number. The unknown case consumes no
        // entry. With flags 6 (bits 1 and 2), low is -1 without a read and high is the symbol
        // index in the next entry.
        auto bound = [&](uint32_t symBit, uint32_t unknownBit) -> int64_t {
          if ((flags & symBit) != 0) {
            const uint32_t* isym = c->next(ST_AUX_ISYM);
            return isym != nullptr ? static_cast<int64_t>(static_cast<int32_t>(*isym)) : -1;
          }
          if ((flags & unknownBit) != 0) return -1;
          return c->dn(1);
        };
        // Low must be read before high, since both take their entries from the same cursor.
        d.low = bound(1u << 0, 1u << 2);
        d.high = bound(1u << 1, 1u << 3);
      }
    }
    advance();
  }
  out->nDims = filled ? ST_VAR_MAX_DIMS : counter;
}

// Step 5: the type chain from the Type-Info entry `typeInfo` on.
int32_t read_type_chain(STVar* var, STSymHandle* scope, STDbg* dbg, const uint32_t* typeInfo,
                        int32_t expandTypedef, int32_t resolve, ChainResult* out) {
  Chain chain{dbg, typeInfo};
  // Without a type entry this still succeeds; the descriptor keeps its initial type and no
  // dimensions.
  if (typeInfo == nullptr) return 0;
  var->typeInfo = *typeInfo;
  if ((var->typeInfo & ST_TI_CONTINUED) != 0) {
    const uint32_t* more = chain.next(ST_AUX_MORE_TYPE_INFO);
    if (more != nullptr) {
      var->moreTypeInfo = *more;
      if ((var->moreTypeInfo & ST_MTI_CONTINUED) != 0) {
        const uint32_t* more2 = chain.next(ST_AUX_MORE_TYPE_INFO2);
        if (more2 != nullptr) var->moreTypeInfo2 = *more2;
      }
    }
  }
  const int32_t bt = ST_BtFromVar(var);
  bool ada = false;
  int32_t work = bt;
  // These types name their real type through a symbol, as a typedef does, and are read the same
  // way. The ada flag remembers the difference, so that keepTypedefs cannot stop their expansion
  // further down.
  if (bt == ST_BT_ARRAY || bt == ST_BT_SUBRANGE || bt == ST_BT_ACCESS) {
    work = ST_BT_TYPEDEF;
    ada = true;
  }
  if (work == ST_BT_STRUCT || work == ST_BT_UNION || is_enum_bt(work) || work == ST_BT_TYPEDEF ||
      work == ST_BT_BIT) {
    const uint32_t* isym = chain.next(ST_AUX_ISYM);
    if (isym != nullptr)
      ST_IndexKeyFromDbgAndIndex(&var->typeKey, dbg, static_cast<int32_t>(*isym));
  }
  // The Type-Info entry of the base of a Set of, when it is not a Subrange
  // reached through an IAux entry.
  const uint32_t* setBase = nullptr;
  if (work == kBtSetOf) {
    const uint32_t* base = chain.next(ST_AUX_TYPE_INFO);
    if (base != nullptr) {
      const int32_t baseBt = static_cast<int32_t>((*base & ST_TI_BT_MASK) >> ST_TI_BT_SHIFT);
      if (baseBt == kBtSubrange) {
        const uint32_t* link = chain.next(ST_AUX_IAUX);
        // The range-base field briefly holds the aux index of the base. It is read back below, and
        // read_range_base replaces it with the base's basic type.
        if (link != nullptr) ST_SetRangeBaseBtOfVar(var, static_cast<int32_t>(*link));
      } else {
        setBase = base;
      }
    }
  } else if (work == kBtSubrange || work == kBtScaled) {
    // As with a Set of, the index is parked in the range-base field until the bounds have been
    // read.
    const uint32_t* link = chain.next(ST_AUX_IAUX);
    if (link != nullptr) ST_SetRangeBaseBtOfVar(var, static_cast<int32_t>(*link));
  }
  if (work == kBtSubrange || work == kBtScaled || work == kBtRange || work == kBtSetOf) {
    // The bounds follow the base link in the chain, so they are read before the base is looked up
    // by index.
    const int64_t low = chain.dn(1);
    const int64_t high = chain.dn(1);
    ST_SetRangeBoundsOfVar(var, low, high);
    if (work == kBtScaled) {
      const uint32_t* scale = chain.next(ST_AUX_SCALE);
      if (scale != nullptr) put_u32(var->typeExtra + ST_VAR_EXTRA_SCALE, *scale);
    }
    // A plain range has no base entry, so there is nothing to follow.
    if (work != kBtRange) {
      const uint32_t* base =
          setBase != nullptr ? setBase
                             : STDbg_AuxFromIAux(dbg, ST_RangeBaseBtFromVar(var), ST_AUX_TYPE_INFO);
      read_range_base(var, scope, dbg, base);
    }
  } else if (work == kBtFixedPoint) {
    const uint32_t first = static_cast<uint32_t>(chain.dn(1));
    const uint32_t second = static_cast<uint32_t>(chain.dn(1));
    put_u32(var->typeExtra, first);
    put_u32(var->typeExtra + 4, second);
    float factor = 1.0f;
    // The top byte of the first number says how often 1.0 is halved: 0x03000000 gives 3 halvings
    // and a factor of 0.125. Large counts underflow to 0.
    const uint32_t halvings = first >> 24;
    for (uint32_t i = 0; i < halvings && i < 1024; ++i) factor /= 2.0f;
    put_float(var->typeExtra + 8, factor);
  } else if (work == kBtVector) {
    put_u64(var->typeExtra + ST_VAR_EXTRA_VECTOR_COUNT, static_cast<uint64_t>(chain.dn(1)));
    put_u64(var->typeExtra + 8, static_cast<uint64_t>(chain.dn(1)));
    const uint32_t* basic = chain.next(ST_AUX_BASIC_TYPE);
    if (basic != nullptr) var->typeExtra[ST_VAR_EXTRA_VECTOR_BT] = static_cast<uint8_t>(*basic);
  }

  // Must come after the type-specific entries and before the bit widths, which is their place in
  // the chain.
  read_dimensions(var, &chain, out);

  // Offset and size have the same entry type, so only their order tells them apart: offset first,
  // then size.
  if ((var->typeInfo & ST_TI_BITFIELD) != 0) {
    const uint32_t* offset = chain.next(ST_AUX_WIDTH);
    if (offset != nullptr) var->bitOffset = static_cast<int64_t>(static_cast<int32_t>(*offset));
    const uint32_t* size = chain.next(ST_AUX_WIDTH);
    if (size != nullptr) var->bitSize = static_cast<int32_t>(*size);
  }
  // Changes the storage class so that the next test handles this symbol as a bit field too.
  if (bt == ST_BT_BIT && var->asym.sc == kScInfo) var->asym.sc = ST_SC_BIT_FIELD;
  if (var->asym.sc == ST_SC_BIT_FIELD || var->asym.sc == ST_SC_REGISTER_BITS) {
    const uint32_t* size = chain.next(ST_AUX_WIDTH);
    if (size != nullptr) var->bitSize = static_cast<int32_t>(*size);
    // For these storage classes the symbol's value is a bit position. It moves to bitOffset and is
    // zeroed, so that it is not used as an address later.
    var->bitOffset = static_cast<int64_t>(var->asym.value);
    var->asym.value = 0;
  }

  // A typedef is expanded on request, and also when the variable's own symbol has no name. The
  // typedef's key is saved first because the merge overwrites typeKey.
  if (work == ST_BT_TYPEDEF && (expandTypedef != 0 || *ST_UseNameFromSym(&var->asym) == '\0')) {
    var->origTypeKey = var->typeKey;
    // With keepTypedefs set to 1 the build stops at this typedef, which is how
    // ST_ResolveTypedefFromVar peels off a single level.
    if (ada || scope == nullptr || scope->keepTypedefs != 1)
      return ST_VarFromSym_MergeTypeSym(var, scope, expandTypedef, resolve, out->nDims);
  }
  return 0;
}

// A link label whose .dnm marks it as a weak symbol nothing defines.
bool is_nonexistent_weak_label(const STLinkLabel* label) {
  if (label == nullptr) return false;
  return STDnm_HeaderKind(label->dnm) == kDnmKindWeak && label->llc == ST_LLC_UNDEFINED &&
         STLinkLabel_Flag(label, kLabelFlagWeak);
}

// Whether the module of a .dbg has a dlo-file record that defines symbols.
bool module_defines(const STDloFile* dlo) { return dlo != nullptr && !STDloFile_Flag(dlo, 0); }

// Stores the low bytes of the symbol's value, low byte first, and zeroes the rest: 0x0102 with a
// width of 1 leaves just 02. The width must not exceed 8, the size of the value being shifted.
void store_value(STVar* var, int32_t bytes) {
  const uint64_t v = var->asym.value;
  std::memset(var->value, 0, sizeof var->value);
  for (int32_t i = 0; i < bytes; ++i) var->value[i] = static_cast<uint8_t>(v >> (8 * i));
  var->typeInfo |= ST_TI_VALUE_SET;
}

int32_t constant_width(int32_t bt) {
  switch (bt) {
    case ST_BT_SENUM1:
    case ST_BT_ENUM1:
      return 1;
    case ST_BT_SENUM2:
    case ST_BT_ENUM2:
      return 2;
    case ST_BT_SENUM:
    case ST_BT_ENUM:
      return 4;
    default:
      return 8;
  }
}

// Step 9: the location, relocated through the table's client.
void locate(STVar* var, STSym* sym) {
  STSym& a = var->asym;
  // The value here is not a plain address, so relocating it would corrupt it.
  if (a.sc == ST_SC_REGISTER || a.sc == ST_SC_REG_PLUS_OFFSET || a.sc == ST_SC_OPTIMIZED_AWAY) {
    // Left as they are.
  } else if (a.st == ST_ST_LABEL || a.st == ST_ST_PROC_BEGIN) {
    gadr address;
    gadr_from_u64(&address, a.value);
    STClient_relocateAdr(var->symTab, &address, &address, 1, 1);
    a.value = gadr_to_u64(&address);
  } else if (a.sc == kScAbsolute) {
    // An absolute local or parameter has no memory location; its low 32 bits are kept as the
    // variable's contents and asym.value stays unchanged.
    if (a.st == ST_ST_LOCAL || a.st == ST_ST_PARAM) {
      std::memset(var->value, 0, sizeof var->value);
      put_u32(var->value, static_cast<uint32_t>(a.value));
    } else {
      gadr address;
      gadr_from_u64(&address, a.value);
      STClient_relocateAdr(var->symTab, &address, &address, kScAbsolute, 1);
      a.value = gadr_to_u64(&address);
    }
  } else if (a.st == ST_ST_EXTERN || a.st == ST_ST_STATIC_FIELD || a.st == ST_ST_STATIC ||
             a.st == ST_ST_COMMON_BEGIN) {
    gadr address;
    gadr_from_u64(&address, a.value);
    // The unrelocated value is kept if the relocation reports a failure.
    if (ST_RelocateSymAddressFromVar(var, sym, &address) == 0) a.value = gadr_to_u64(&address);
  }
  // Runs after all branches, including the one that changes nothing, so it sees the final value.
  ST_SetAddressValueFromVar(var, 1);
}

// Does one build in a fixed order: pick the symbol, read the type, resolve references, settle enum
// size, store constants, then locate and fix up. Later steps depend on earlier ones; a constant's
// width, for instance, needs the final enum type. Returns -1 on failure and 1 for a symbol that
// cannot be described as a variable; otherwise the result is 0 or the client's fix-up result.
int32_t build(STVar* var, STSymHandle* scope, STSym* sym, int32_t expandTypedef, int32_t resolve) {
  STSym* def = ST_VarFromSym_FindDefinition(var, scope, sym, resolve);
  STSym& a = var->asym;
  // Taken from the copied symbol and not from sym: if a definition was found in another .dbg, its
  // aux index is valid only there.
  STDbg* dbg = a.dbg;
  ChainResult chain;
  int32_t status = 0;
  switch (a.st) {
    case ST_ST_EXTERN:
    case ST_ST_STATIC:
    case ST_ST_PARAM:
    case ST_ST_LOCAL:
    case ST_ST_VARIANT_TAG:
    case ST_ST_PARENT_CLASS:
    case ST_ST_STATIC_FIELD:
    case ST_ST_VIRTUAL_FUNCTION_TABLE:
    case ST_ST_MEMBER_FUNCTION:
    case ST_ST_TEMPLATE_VALUE_PARAM:
    case ST_ST_TEMPLATE_TYPE_PARAM:
    case ST_ST_FIELD_OFFSET:
    case ST_ST_CONSTANT:
    case ST_ST_DOUBLE_CONSTANT:
    case ST_ST_THREAD_LOCAL:
      status = read_type_chain(var, scope, dbg, STDbg_AuxFromIAux(dbg, a.iAux, ST_AUX_TYPE_INFO),
                               expandTypedef, resolve, &chain);
      break;
    case ST_ST_MEMBER:
      if (a.stm == ST_STM_ENUM_VAL && a.iAux == 0) {
        // An enum value without a type entry is first typed by its size: 0x100000000 needs the
        // 8-byte form from version 34 on, while 5 gets the default. The enum's own byte size, if
        // recorded, corrects this further down.
        const bool wide = dbg != nullptr && dbg->version >= 34 && (a.value >> 32) != 0;
        ST_SetBtOfVar(var, wide ? ST_BT_ENUM8 : ST_BT_ENUM);
        var->typeInfo |= ST_TI_VALUE_SET;
        STSym* enumSym = ST_EnumSymFromEnumValSym(def);
        ST_IndexKeyFromSym(&var->typeKey, enumSym);
      } else {
        status = read_type_chain(var, scope, dbg, STDbg_AuxFromIAux(dbg, a.iAux, ST_AUX_TYPE_INFO),
                                 expandTypedef, resolve, &chain);
      }
      break;
    case ST_ST_TYPEDEF:
      // Starts with the typedef's own key; expanding the chain may replace it with the key of the
      // next typedef.
      ST_IndexKeyFromSym(&var->origTypeKey, def);
      status = read_type_chain(var, scope, dbg, STDbg_AuxFromIAux(dbg, a.iAux, ST_AUX_TYPE_INFO),
                               expandTypedef, resolve, &chain);
      break;
    case ST_ST_LABEL:
      ST_SetBtOfVar(var, ST_BT_ADR);
      var->typeInfo |= ST_TI_VALUE_SET;
      break;
    case ST_ST_PROC_BEGIN: {
      // A procedure's aux index leads to a symbol index first; the type entry comes right behind
      // it.
      const uint32_t* end = STDbg_AuxFromIAux(dbg, a.iAux, ST_AUX_ISYM);
      const uint32_t* type =
          end != nullptr ? STDbg_AuxFromNext(dbg, end, ST_AUX_TYPE_INFO) : nullptr;
      status = read_type_chain(var, scope, dbg, type, expandTypedef, resolve, &chain);
      break;
    }
    case ST_ST_BLOCK_BEGIN:
      if (a.sc == kScText) {
        ST_SetBtOfVar(var, ST_BT_ADR);
        var->typeInfo |= ST_TI_VALUE_SET;
        break;
      }
      switch (a.stm) {
        case ST_STM_STRUCT:
        case ST_STM_CLASS:
        case ST_STM_LAMBDA_CLASS:
        case ST_STM_UNION:
        case ST_STM_ENUM: {
          int32_t bt = ST_BT_STRUCT;
          if (a.stm == ST_STM_UNION) bt = ST_BT_UNION;
          if (a.stm == ST_STM_ENUM) {
            // The value of an enum's block is its byte size. When it is 0, the .dbg version
            // decides the default. Signedness is settled later from the members.
            bt = a.value != 0 ? ST_EnumBtFromByteSize(static_cast<int64_t>(a.value), 0)
                 : dbg != nullptr && dbg->version >= 34 ? ST_BT_ENUM8
                                                        : ST_BT_ENUM;
          }
          ST_SetBtOfVar(var, bt);
          const uint32_t lc = static_cast<uint32_t>(STDbg_Language(dbg));
          // No Type-Info word is read for these blocks, so the language bits must be filled in
          // from the .dbg.
          var->typeInfo = (var->typeInfo & ~ST_TI_LANGUAGE_MASK) |
                          ((lc << ST_TI_LANGUAGE_SHIFT) & ST_TI_LANGUAGE_MASK);
          ST_IndexKeyFromSym(&var->typeKey, def);
          break;
        }
        default:
          break;
      }
      break;
    case ST_ST_COMMON_BEGIN:
      ST_IndexKeyFromSym(&var->typeKey, def);
      ST_SetBtOfVar(var, ST_BT_VOID);
      break;
    case ST_ST_UPLEVEL_DISPLAY:
      ST_SetBtOfVar(var, ST_BT_ADR);
      ST_ReplaceFirstDerivationOfVar(var, ST_TQ_POINTER);
      break;
    case ST_ST_NAMESPACE_BEGIN: {
      const uint32_t lc = a.stm == ST_STM_NAMESPACE ? ST_LC_CPP : ST_LC_ADA;
      var->typeInfo = (var->typeInfo & ~ST_TI_LANGUAGE_MASK) | (lc << ST_TI_LANGUAGE_SHIFT);
      ST_SetBtOfVar(var, kBtNamespace);
      ST_IndexKeyFromSym(&var->typeKey, def);
      break;
    }
    case ST_ST_NAMESPACE_USING:
    case ST_ST_UNKNOWN_SPACE_USING_ALIAS:
      // Starts over with the symbol the using entry points to, reinitializing var. The inner call
      // has already done location and fix-up, so its result is returned directly. An index out of
      // range gives a null symbol and so -1.
      return ST_VarFromSym(var, scope, sym_at(dbg, a.iAux), expandTypedef, resolve);
    case ST_ST_NAMESPACE_USING_ID: {
      if (ST_IsDbgFlagSet(dbg, kDbgFlagUsingIdIndex) == 0) {
        ST_Error("[ST_VarFromSym]: stNamespaceUsingId does not have index set");
        return 1;
      }
      STSym* target = sym_at(dbg, a.iAux);
      if (target == nullptr || target->st == ST_ST_PROCEDURE_DECLARATION) return 1;
      return ST_VarFromSym(var, scope, target, expandTypedef, resolve);
    }
    case ST_ST_PROCEDURE_DECLARATION:
      // A weak procedure that nothing defines is an expected case, reported as information with
      // result 1 and not as an error.
      if (is_nonexistent_weak_label(ST_LinkLabelFromSym(def))) {
        ST_Info("%s is a nonexistent weak procedure.", ST_UseNameFromSym(def));
        return 1;
      }
      ST_Error("[ST_VarFromSym]: stProcDeclaration without linklabel cannot be a var");
      return -1;
    case ST_ST_TEMPLATE_TEMPLATE_PARAM:
      break;
    case ST_VAR_ST_FROM_BT: {
      const uint32_t* type = STDbg_AuxFromIAux(dbg, a.iAux, ST_AUX_TYPE_INFO);
      // Only a typedef entry is accepted for this symbol type; anything else is rejected like an
      // unknown one.
      if (type != nullptr &&
          static_cast<int32_t>((*type & ST_TI_BT_MASK) >> ST_TI_BT_SHIFT) == ST_BT_TYPEDEF) {
        status = read_type_chain(var, scope, dbg, type, expandTypedef, resolve, &chain);
      } else {
        ST_Error("[ST_VarFromSym]: bad st (%d)", static_cast<int32_t>(a.st));
        return -1;
      }
      break;
    }
    default:
      ST_Error("[ST_VarFromSym]: bad st (%d)", static_cast<int32_t>(a.st));
      return -1;
  }
  if (status == -1) return -1;

  // Asked once the type chain has given the language: an optimized-away
  // element of a C++ pack is still part of its pack.
  if (a.sc == ST_SC_OPTIMIZED_AWAY && ST_IsParamPackElementFromVar(var, 0) == 0) {
    var->varFlags |= ST_VARF_OPTIMIZED_AWAY;
  } else {
    var->varFlags &= static_cast<uint8_t>(~ST_VARF_OPTIMIZED_AWAY);
  }

  if (resolve != 0) {
    ST_VarFromSym_ResolveForwardRefs(var, scope);
    if (chain.unknownBound) ST_VarFromSym_ResolveUnknownBound(var, scope, sym);
  }

  // Read again here because resolving forward references may have changed the type.
  const int32_t bt = ST_BtFromVar(var);
  if (bt == ST_BT_STRUCT || bt == ST_BT_UNION || is_enum_bt(bt)) {
    // A struct, union or enum is of no use without its type symbol, so it falls back to a plain
    // byte type.
    if (var->typeKey.index == -1) {
      ST_Warning("[ST_VarFromSym] unset type set to btUChar");
      ST_SetBtOfVar(var, ST_BT_UCHAR);
    } else if (is_enum_bt(bt)) {
      // The recorded byte size decides the final enum type. An enum already marked signed stays
      // signed; otherwise its members are scanned for a negative value.
      STSym* typeSym = ST_TypeSymFromVar(var);
      if (typeSym != nullptr && typeSym->value != 0) {
        const int32_t isSigned = is_senum_bt(bt) ? 1 : ST_IsEnumSignedFromValue(typeSym);
        ST_SetBtOfVar(var, ST_EnumBtFromByteSize(static_cast<int64_t>(typeSym->value), isSigned));
      }
    }
  }

  if (a.stm == ST_STM_ENUM_VAL) {
    // Must follow the enum correction above, since the number of bytes stored depends on the final
    // basic type.
    store_value(var, constant_width(ST_BtFromVar(var)));
  } else if (a.stm == ST_STM_DOUBLE_VAL || a.st == ST_ST_TEMPLATE_VALUE_PARAM ||
             a.st == ST_ST_CONSTANT) {
    store_value(var, 8);
  }

  // Without a symbol table there is no client to relocate through, so the result describes the
  // type only.
  if (var->symTab == nullptr) return 0;
  locate(var, sym);
  return STClient_varFixup(var);
}

}  // namespace

// Initializes var and copies the symbol into it, so nothing put into var earlier survives. When
// resolving, an extern or static member in a module that defines nothing is looked up by mangled
// name in the other modules, and the first definition found supplies the type information. Returns
// the symbol whose data var now holds.
STSym* ST_VarFromSym_FindDefinition(STVar* var, STSymHandle* scope, STSym* sym, int32_t resolve) {
  STSymbolTable* table = sym->dbg != nullptr ? sym->dbg->symbolTable : nullptr;
  ST_InitVar(var, table);
  var->asym = *sym;
  if (resolve == 0 || table == nullptr) return sym;
  if (sym->st != ST_ST_EXTERN && sym->st != ST_ST_STATIC_FIELD) return sym;
  if (module_defines(sym->dbg != nullptr ? sym->dbg->dloFile : nullptr)) return sym;
  const char* mangled = ST_MangledNameFromSym(sym);
  if (*mangled == '\0') return sym;
  STSym* found = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, scope, 0);
  while (found == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    STLinkLabel* label = STDnm_LinkLabelFromMangledName(dnm, mangled, 0, ST_LLC_UNDEFINED);
    if (label == nullptr || label->iDbg < 0) continue;
    // A label in a module that itself defines nothing is just another reference, so the search
    // goes on.
    if (!module_defines(STDnm_DloFileFromIDloFile(dnm, label->iDbg))) continue;
    STSym* def = ST_SymFromLinkLabel(label);
    if (def != nullptr && def != sym) found = def;
  }
  ST_EndDnmIteration(&it);
  if (found == nullptr) return sym;
  var->asym = *found;
  // Type data comes from the definition, but storage class and values stay those of the symbol
  // asked about, so the location is still worked out from the original.
  var->asym.sc = sym->sc;
  var->asym.value = sym->value;
  var->asym.secondValue = sym->secondValue;
  return found;
}

// The entry point for outer and nested builds alike. Any result other than -1 can still be
// nonzero, so callers should not treat nonzero as one single failure.
int32_t ST_VarFromSym(STVar* var, STSymHandle* scope, STSym* sym, int32_t expandTypedef,
                      int32_t resolve) {
  if (sym == nullptr) {
    ST_Error("[ST_VarFromSym]: got NULL sym");
    if (var != nullptr) ST_InitVar(var, nullptr);
    return -1;
  }
  if (var == nullptr) {
    ST_Error("[ST_VarFromSym]: got NULL var");
    return -1;
  }
  if (g_nesting == 0) g_tooDeep = false;
  // After the guard has tripped, no sibling type is started either; the outermost build unwinds
  // quickly.
  if (g_tooDeep) return -1;
  if (g_nesting >= kMaxNesting) {
    g_tooDeep = true;
    ST_Error("[ST_VarFromSym]: type nesting too deep (%d)", g_nesting);
    return -1;
  }
  NestingScope nesting;
  const int32_t result = build(var, scope, sym, expandTypedef, resolve);
  // Some callers ignore a failed nested build, read_range_base among them, so the flag overrides
  // their result here.
  return g_tooDeep ? -1 : result;
}

// Builds the typedef's target separately and folds it into var: the target's type replaces var's,
// and its qualifiers and dimensions join var's own. nDims is the number of dims entries var
// already uses.
int32_t ST_VarFromSym_MergeTypeSym(STVar* var, STSymHandle* scope, int32_t expandTypedef,
                                   int32_t resolve, int32_t nDims) {
  var->origTypeKey = var->typeKey;
  STSym* typeSym = STDbg_SymFromISym(var->asym.dbg, var->typeKey.index);
  STVar nested;
  ST_InitVar(&nested, nullptr);
  // A loop in the file's type chain: leave the type as it stands.
  if (ST_VarFromSym(&nested, scope, typeSym, expandTypedef, resolve) == -1 && g_tooDeep) return -1;
  var->typeKey = nested.typeKey;
  const int32_t bt = ST_BtFromVar(&nested);
  ST_SetBtOfVar(var, bt);
  // Only these types keep their details in typeExtra, so for others var's bytes are left alone.
  if (bt == kBtRange || bt == kBtSubrange || bt == kBtSetOf || bt == kBtScaled ||
      bt == kBtFixedPoint || bt == kBtVector)
    std::memcpy(var->typeExtra, nested.typeExtra, sizeof var->typeExtra);

  int32_t count = nDims < 0 ? 0 : nDims > ST_VAR_MAX_DIMS ? ST_VAR_MAX_DIMS : nDims;
  // Inserts one of the nested type's entries in front of the variable's own
  // (the nested type's dimensions are the inner ones).
  auto insert_front = [&](const STVarDim& entry, uint32_t flags) {
    if (count >= ST_VAR_MAX_DIMS) {
      // When dims is full, the count steps back by one and the shift below overwrites the last,
      // outermost entry.
      ST_Error("[ST_VarFromSym]: iDim overflow");
      count = ST_VAR_MAX_DIMS - 1;
    }
    for (int32_t i = count; i > 0; --i) {
      var->dims[i] = var->dims[i - 1];
      var->dimFlags[i] = var->dimFlags[i - 1];
    }
    var->dims[0] = entry;
    var->dimFlags[0] = flags;
    ++count;
  };
  const bool fortran = ST_LanguageFromVar(&nested) == ST_LC_FORTRAN;
  // Walks from outer to inner and inserts each at the front, which keeps dims innermost first. For
  // "typedef int T[2][3]; T a[4];" dims starts as {0..3}, becomes {0..1, 0..3} and ends as {0..2,
  // 0..1, 0..3}.
  for (int32_t pos = 0; pos < ST_VAR_MAX_QUALIFIERS; ++pos) {
    const int32_t tq = ST_TypeQualifierFromVar(&nested, pos);
    if (tq == 0) break;
    ST_AppendTypeQualifierOfVar(var, tq);
    if (tq != ST_TQ_ARRAY && tq != ST_TQ_FARRAY) continue;
    // Inner dimensions are stored first, so the number of entries after this position is also the
    // index of its own entry.
    const int32_t at = ST_NumDimEntriesAfterPosFromVar(&nested, pos);
    const bool packed = tq == ST_TQ_FARRAY && !fortran;
    if (at + (packed ? 1 : 0) > ST_VAR_MAX_DIMS - 1) {
      ST_Warning("[ST_VarFromSym]: iDimType overflow");
      return -1;
    }
    if (packed) {
      // The layout goes in before the bounds, because the second insertion lands in front: bounds
      // end up in dims[0] and layout in dims[1].
      insert_front(nested.dims[at + 1], nested.dimFlags[at + 1]);
      insert_front(nested.dims[at], nested.dimFlags[at]);
      var->bitSize = nested.bitSize;
    } else {
      insert_front(nested.dims[at], nested.dimFlags[at]);
    }
  }
  return 0;
}

// Returns 0 with a plain copy if the type is not a typedef, and 1 if there is no .dbg to look it
// up in. out may be the same object as var, since var is not read after the merge begins.
int32_t ST_ResolveTypedefFromVar(const STVar* var, STVar* out, int32_t oneLevel) {
  if (var == nullptr || out == nullptr) return -1;
  if (out != var) std::memcpy(out, var, sizeof *out);
  if (ST_BtFromVar(var) != ST_BT_TYPEDEF) return 0;
  if (var->asym.dbg == nullptr) return 1;
  STSymHandle scope;
  ST_SymHandleInit(&scope, var->symTab);
  // A value of 1 makes the nested build stop at the next typedef; 0 lets it run to the underlying
  // type.
  scope.keepTypedefs = static_cast<uint8_t>(oneLevel != 0 ? 1 : 0);
  const int32_t used = (var->typeInfo & ST_TI_CONTINUED) == 0        ? 4
                       : (var->moreTypeInfo & ST_MTI_CONTINUED) == 0 ? 11
                                                                     : 19;
  int32_t arrays = 0;
  for (int32_t pos = 0; pos < used; ++pos) {
    const int32_t tq = ST_TypeQualifierFromVar(var, pos);
    if (tq == ST_TQ_ARRAY || tq == ST_TQ_FARRAY) ++arrays;
  }
  return ST_VarFromSym_MergeTypeSym(out, &scope, 1, 1, arrays);
}

// Scans the symbols behind the enum up to the first end symbol. One member that is negative as a
// 64-bit number is enough: 0, 1, -1 counts as signed.
int32_t ST_IsEnumSignedFromValue(const STSym* enumSym) {
  if (enumSym == nullptr || enumSym->st != ST_ST_BLOCK_BEGIN || enumSym->stm != ST_STM_ENUM ||
      enumSym->dbg == nullptr) {
    ST_Error("[ST_IsEnumSignedFromValue]: bad sym");
    return 0;
  }
  const STDbg* dbg = enumSym->dbg;
  // The position comes from pointer distance, so enumSym must point into dbg->syms; a copied
  // symbol such as var->asym will not do.
  const int64_t first = (enumSym - dbg->syms) + 1;
  if (first <= 0) return 0;
  for (int64_t i = first; i < dbg->symCount; ++i) {
    const STSym& s = dbg->syms[i];
    if (s.st == ST_ST_END) break;
    if (s.st == ST_ST_MEMBER && s.stm == ST_STM_ENUM_VAL && static_cast<int64_t>(s.value) < 0)
      return 1;
  }
  return 0;
}

STSym* ST_SymFromNamespaceUsingIdSym(const STSym* sym) {
  if (sym == nullptr || sym->st != ST_ST_NAMESPACE_USING_ID) return nullptr;
  if (ST_IsDbgFlagSet(sym->dbg, kDbgFlagUsingIdIndex) == 0) {
    ST_Error("[ST_SymFromNamespaceUsingIdSym]: stNamespaceUsingId does not have index set");
    return nullptr;
  }
  return sym_at(sym->dbg, sym->iAux);
}

// --- C++ parameter packs ---

int32_t ST_IsParamOrCaptureSym(const STSym* sym) {
  // Members count as possible lambda captures only while the capture flag is on; parameters count
  // regardless.
  if (sym == nullptr) return 0;
  if (sym->st == ST_ST_PARAM) return 1;
  return sym->st == ST_ST_MEMBER && ST_FlagOn(STFLAG_HandleParamPackCaptures) ? 1 : 0;
}

int32_t ST_IsParamPackElementSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  // The first element of a pack has index 0, just like an ordinary symbol, so it is recognized by
  // the symbol after it having an index above 0.
  bool element = sym->packIndex > 0;
  if (!element && sym->dbg != nullptr) {
    const int64_t i = sym - sym->dbg->syms;
    if (i >= 0 && i + 1 < sym->dbg->symCount) element = sym->dbg->syms[i + 1].packIndex > 0;
  }
  if (!element) return 0;
  // This only reports the oddity; the symbol is still treated as a pack element.
  if (ST_FlagOn(STFLAG_HandleParamPackCaptures) && sym->st == ST_ST_MEMBER &&
      ST_LambdaClassSymFromMember(sym) == nullptr)
    ST_Error("non-capture treated as parameter pack");
  return 1;
}

// Walks back to the element with index 0, then forward while the indexes rise by one. From the
// middle of 0, 1, 2 it returns the first symbol and length 3. An ordinary symbol comes back as
// itself with length 1.
STSym* ST_ParamPackFromSym(STSym* sym, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (sym == nullptr || sym->dbg == nullptr || sym->dbg->syms == nullptr) return nullptr;
  STDbg* dbg = sym->dbg;
  int64_t i = sym - dbg->syms;
  if (i < 0 || i >= dbg->symCount) return nullptr;
  while (dbg->syms[i].packIndex > 0 && i > 0) --i;
  const int64_t first = i;
  while (i + 1 < dbg->symCount && dbg->syms[i + 1].packIndex == dbg->syms[i].packIndex + 1) ++i;
  if (length != nullptr) *length = dbg->syms[i].packIndex + 1;
  return &dbg->syms[first];
}

STSym* ST_ParamPackFromVar(const STVar* var, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (var == nullptr || ST_LanguageFromVar(var) != ST_LC_CPP) return nullptr;
  int32_t n = 0;
  // Uses the symbol in the table, not the copy in var->asym, because the walk depends on its
  // neighbours.
  STSym* first = ST_ParamPackFromSym(ST_SymFromVarISym(var), &n);
  if (length != nullptr) *length = n;
  // A length of 1 is an ordinary symbol or a pack with a single element; neither is returned as a
  // pack, though length still reports 1.
  return n > 1 ? first : nullptr;
}

// Mode 0 accepts only descriptors without the pack bit, mode 1 only those with it, and other modes
// ignore the bit. The language must already be set, which is why build asks after reading the type
// chain.
int32_t ST_IsParamPackElementFromVar(const STVar* var, int32_t mode) {
  if (var == nullptr) return 0;
  const bool packBit = (var->varFlags2 & ST_VARF2_PARAM_PACK) != 0;
  if ((mode == 0 && packBit) || (mode == 1 && !packBit)) return 0;
  if (ST_IsParamOrCaptureSym(&var->asym) == 0 || ST_LanguageFromVar(var) != ST_LC_CPP) return 0;
  return ST_IsParamPackElementSym(ST_SymFromVarISym(var));
}
