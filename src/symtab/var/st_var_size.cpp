// Sizes in bytes of the variables that descriptors describe: the whole
// variable, an indexed element, and the C sizeof in target chars. The demux
// core sizes every structure member it reads through ST_ByteSizeFromVar.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/var/st_var.h"

namespace {

enum : int32_t { kAdrEntry = 0, kPtrEntry = 1, kCharEntry = 2, kIntEntry = 4, kLongEntry = 5 };

// The element layout a packed array keeps in the dimension entry after its
// own: element bits, stride bits, and a word whose byte 2 counts the
// elements per 32-bit word.
struct PackedLayout {
  int64_t elemBits;
  int64_t strideBits;
  uint8_t word[8];
};
static_assert(sizeof(PackedLayout) == sizeof(STVarDim));

PackedLayout layout_of(const STVarDim& entry) {
  PackedLayout layout;
  std::memcpy(&layout, &entry, sizeof layout);
  return layout;
}

uint64_t magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

int32_t language_of(const STVar* var) {
  return static_cast<int32_t>((var->typeInfo & ST_TI_LANGUAGE_MASK) >> ST_TI_LANGUAGE_SHIFT);
}

// Bounds come from files: the counts and products are kept in unsigned
// arithmetic so that nonsense bounds give a nonsense size, never an
// overflow.
uint64_t count_of(const STVarDim& dim) {
  return static_cast<uint64_t>(dim.high) - static_cast<uint64_t>(dim.low) + 1;
}

}  // namespace

int64_t ST_ByteSizeFromVar(const STVar* var, int32_t inMemory) {
  if (var == nullptr) return 0;
  const int32_t bt = ST_BtFromVar(var);
  if (bt == 0) return 0;
  if (bt == 55 && ST_IsPointerFromVar(var) == 0) return 0;
  if (bt == ST_BT_TYPEDEF) {
    STVar copy;
    if (ST_ResolveTypedefFromVar(var, &copy, 0) == 0 && ST_BtFromVar(&copy) != ST_BT_TYPEDEF)
      return ST_ByteSizeFromVar(&copy, inMemory);
  }
  const uint64_t bits =
      inMemory != 0 && var->accessKind != 3 ? magnitude(var->strideBits) : magnitude(var->elemBits);
  switch (var->accessKind) {
    case 1:
    case 3:
      return static_cast<int64_t>(bits / 8);
    case 2:
      if (bits % 8 != 0) return -1;
      if ((var->packing[3] & 1) != 0 && var->bitOffset % 8 != 0) return -1;
      return static_cast<int64_t>(bits / 8);
    default:
      break;
  }
  // An Ada scalar with a bit size is a whole number of bytes or none. The
  // variable's own bit size decides: the element bits above are 0 for every
  // plain variable, which would make each such Ada scalar -1.
  if (language_of(var) == ST_LC_ADA && var->bitSize != 0 && ST_IsBasicFromVar(var) != 0)
    return var->bitSize < 0 || var->bitSize % 8 != 0 ? -1 : var->bitSize / 8;
  return ST_SkipTopLevelArrayByteSizeFromVar(var, inMemory);
}

int64_t ST_SkipTopLevelArrayByteSizeFromVar(const STVar* var, int32_t inMemory) {
  if (var == nullptr) return 0;
  // A kept typedef hides the pointers and arrays of its own type: the walk
  // below reads them from the resolved copy.
  if (ST_BtFromVar(var) == ST_BT_TYPEDEF) {
    STVar copy;
    if (ST_ResolveTypedefFromVar(var, &copy, 0) == 0 && ST_BtFromVar(&copy) != ST_BT_TYPEDEF)
      return ST_SkipTopLevelArrayByteSizeFromVar(&copy, inMemory);
  }
  const bool pointer = ST_FlagOn(STFLAG_FixSizeofRef) ? ST_IsPointerFromVar(var) != 0
                                                      : ST_IsPointerOrReferenceFromVar(var) != 0;
  const uint64_t address = static_cast<uint64_t>(ST_AddressByteSizeFromVar(var, inMemory));
  const uint64_t element = pointer || ST_IsFunctionFromVar(var) != 0
                               ? address
                               : ST_ValueByteSizeFromVar(var, 1, inMemory);
  if (ST_IsArrayFromVar(var) == 0) return static_cast<int64_t>(element);
  const int32_t entries = ST_NumDimEntriesFromVar(var);
  if (entries >= ST_VAR_MAX_DIMS) {
    ST_Warning("[ST_SkipTopLevelArrayByteSizeFromVar]: too many array dimensions");
    return 0;
  }
  uint64_t factor = 1;
  int32_t next = entries - 1;  // the outermost entry not yet consumed
  int32_t pos = -1;
  ST_InitTypeQualifierPos(var, &pos);
  for (;;) {
    const int32_t tq = ST_NextDerivationFromVar(var, &pos);
    if (tq == 0) return static_cast<int64_t>(factor * element);
    if (tq != ST_TQ_ARRAY && tq != ST_TQ_FARRAY) return static_cast<int64_t>(factor * address);
    if (tq == ST_TQ_FARRAY && language_of(var) != ST_LC_FORTRAN) {
      if (next < 1) break;
      const PackedLayout layout = layout_of(var->dims[next]);
      const uint64_t count = count_of(var->dims[next - 1]);
      next -= 2;
      const uint8_t perWord = layout.word[2];
      uint64_t words;
      if (perWord != 0) {
        words = (count + perWord - 1) / perWord;
      } else {
        const uint64_t bits =
            count * (inMemory != 0 ? magnitude(layout.strideBits) : magnitude(layout.elemBits));
        words = (bits + 31) / 32;
      }
      return static_cast<int64_t>(factor * words * 4);
    }
    if (next < 0) break;
    const uint64_t count = count_of(var->dims[next--]);
    if (count == 0) return static_cast<int64_t>(address);
    factor *= count;
  }
  ST_Error("[ST_SkipTopLevelArrayByteSizeFromVar]: end of function");
  return 0;
}

int64_t ST_CSizeOfFromVar(const STVar* var) {
  const int64_t bytes = ST_ByteSizeFromVar(var, 1);
  if (bytes == -1) return -1;
  const STArchitectureInfo* arch = ST_ArchitectureInfoFromVar(var);
  const int64_t charSize =
      arch != nullptr && arch->basicSizes[kCharEntry] != 0 ? arch->basicSizes[kCharEntry] : 1;
  if (bytes % charSize != 0)
    ST_Warning("[ST_CSizeOfFromVar]: byteSize is not multiple of byteSizeForChar");
  return bytes / charSize;
}

int32_t ST_AdrBtFromSymbolTable(STSymbolTable* symTab) {
  if (symTab == nullptr) return ST_BT_UINT;
  const STArchitectureInfo* arch = ST_ArchitectureInfoFromSymbolTable(symTab);
  const uint8_t* sizes = arch->basicSizes;
  const uint8_t pointer = sizes[kAdrEntry] > sizes[kPtrEntry] ? sizes[kAdrEntry] : sizes[kPtrEntry];
  if (sizes[kIntEntry] >= pointer) return ST_BT_UINT;
  if (sizes[kLongEntry] >= pointer) return ST_BT_ULONG;
  return ST_BT_ULONG_LONG;
}
