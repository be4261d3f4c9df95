// The .dbg aux tables: type bytes, aux words and the optional map of stored
// aux indexes to real positions. Type words keep their fields from bit 0 up
// in memory and from the most significant bit down in the file; files up to
// version 29 use an older type word with 3-bit qualifiers, converted here
// into the current form while reading.
#include <cstring>

#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"

namespace {

// A field list from the word's first field to its last: widths in order.
// Memory packs them from bit 0 up, the file from bit 31 down.
template <size_t N>
uint32_t reverse_fields(uint32_t w, const int32_t (&widths)[N], bool to_file) {
  // Mirrors the order of the fields while each field keeps its own bit order. The widths must add
  // up to 32. In kTypeInfo the fourth field, 5 bits wide, sits at bits 3 to 7 in memory and at
  // bits 24 to 28 in the file.
  uint32_t out = 0;
  int32_t low = 0;    // memory position of the field
  int32_t high = 32;  // one past the file position's top bit
  for (int32_t width : widths) {
    high -= width;
    // Shifting a 32-bit value by 32 is undefined, so a full-width field gets its mask separately.
    const uint32_t mask = width == 32 ? ~0u : (1u << width) - 1;
    if (to_file)
      out |= ((w >> low) & mask) << high;
    else
      out |= ((w >> high) & mask) << low;
    low += width;
  }
  return out;
}

// These widths must match the layout in ST_TypeInfoPack: a, more, c, x, basicType, y and four
// qualifiers. A field changed in one place must change in the other.
constexpr int32_t kTypeInfo[] = {1, 1, 1, 5, 7, 1, 4, 4, 4, 4};
// Same order as ST_MoreTypeInfoPack: four qualifiers, f, more2, z, then three more qualifiers.
constexpr int32_t kMoreTypeInfo[] = {4, 4, 4, 4, 1, 1, 2, 4, 4, 4};
constexpr int32_t kMoreTypeInfo2[] = {4, 4, 4, 4, 4, 4, 4, 4};

// The width must stay below 32, or the shift that builds the mask is undefined.
uint32_t bits(uint32_t w, int32_t shift, int32_t width) {
  return (w >> shift) & ((1u << width) - 1);
}

}  // namespace

uint32_t ST_AuxTypeInfoFromFile(uint32_t w) { return reverse_fields(w, kTypeInfo, false); }
uint32_t ST_AuxTypeInfoToFile(uint32_t w) { return reverse_fields(w, kTypeInfo, true); }
uint32_t ST_AuxMoreTypeInfoFromFile(uint32_t w) { return reverse_fields(w, kMoreTypeInfo, false); }
uint32_t ST_AuxMoreTypeInfoToFile(uint32_t w) { return reverse_fields(w, kMoreTypeInfo, true); }
uint32_t ST_AuxMoreTypeInfo2FromFile(uint32_t w) {
  return reverse_fields(w, kMoreTypeInfo2, false);
}
uint32_t ST_AuxMoreTypeInfo2ToFile(uint32_t w) { return reverse_fields(w, kMoreTypeInfo2, true); }
uint32_t ST_AuxMoreRangeFromOld(uint32_t w) { return w & 0xF; }
uint32_t ST_AuxMoreRangeToOld(uint32_t w) { return w & 0xF; }

// Spreads the ten 3-bit qualifiers of an old continuation over 4-bit slots: five in the new word
// and five in more2. q[0] and q[1] stay zero, because ST_ConvertTypes fills them from the old type
// word.
uint32_t ST_ConvertAuxTypeWordFromOld(uint32_t p, uint32_t* more2) {
  STMoreTypeInfo mi{};
  mi.q[2] = bits(p, 28, 3);
  mi.q[3] = bits(p, 25, 3);
  mi.f = bits(p, 15, 1);
  mi.q[4] = bits(p, 22, 3);
  mi.q[5] = bits(p, 19, 3);
  mi.q[6] = bits(p, 16, 3);
  uint32_t w2 = 0;
  // The first of the last five qualifiers decides whether a third word is needed; if it is zero,
  // the other four are not looked at.
  if (bits(p, 12, 3) != 0) {
    mi.more2 = 1;
    // With 2 at bits 12 to 14 and 3 at bits 9 to 11, the result is 0x32.
    for (int32_t i = 0; i < 5; ++i) w2 |= bits(p, 12 - 3 * i, 3) << (4 * i);
  }
  if (more2 != nullptr) *more2 = w2;
  return ST_MoreTypeInfoPack(mi);
}

// Carries over only the fields besides the qualifiers. The qualifier slots and the continuation
// bit 29 are left zero for ST_UnconvertTypes to fill, and x is cut from five bits to three.
uint32_t ST_AuxTypeInfoWordToOld(uint32_t w) {
  const STTypeInfo t = ST_TypeInfoUnpack(w);
  return (t.a & 1) << 31 | (t.c & 1) << 30 | (t.x & 7) << 26 | (t.basicType & 0x7F) << 19 |
         (t.y & 1) << 15;
}

STTypeInfo ST_TypeInfoUnpack(uint32_t w) {
  STTypeInfo t{};
  t.a = bits(w, 0, 1);
  t.more = bits(w, 1, 1);
  t.c = bits(w, 2, 1);
  t.x = bits(w, 3, 5);
  t.basicType = bits(w, 8, 7);
  t.y = bits(w, 15, 1);
  for (int32_t i = 0; i < 4; ++i) t.q[i] = bits(w, 16 + 4 * i, 4);
  return t;
}

// Each field is masked before it is shifted, so an oversized value loses its high bits instead of
// spilling into its neighbour.
uint32_t ST_TypeInfoPack(const STTypeInfo& t) {
  uint32_t w = (t.a & 1) | (t.more & 1) << 1 | (t.c & 1) << 2 | (t.x & 0x1F) << 3 |
               (t.basicType & 0x7F) << 8 | (t.y & 1) << 15;
  for (int32_t i = 0; i < 4; ++i) w |= (t.q[i] & 0xF) << (16 + 4 * i);
  return w;
}

STMoreTypeInfo ST_MoreTypeInfoUnpack(uint32_t w) {
  STMoreTypeInfo m{};
  for (int32_t i = 0; i < 4; ++i) m.q[i] = bits(w, 4 * i, 4);
  m.f = bits(w, 16, 1);
  m.more2 = bits(w, 17, 1);
  m.z = bits(w, 18, 2);
  // The last three qualifiers start at bit 20, above the f, more2 and z fields, and so need a loop
  // of their own.
  for (int32_t i = 0; i < 3; ++i) m.q[4 + i] = bits(w, 20 + 4 * i, 4);
  return m;
}

uint32_t ST_MoreTypeInfoPack(const STMoreTypeInfo& m) {
  uint32_t w = (m.f & 1) << 16 | (m.more2 & 1) << 17 | (m.z & 3) << 18;
  for (int32_t i = 0; i < 4; ++i) w |= (m.q[i] & 0xF) << (4 * i);
  for (int32_t i = 0; i < 3; ++i) w |= (m.q[4 + i] & 0xF) << (20 + 4 * i);
  return w;
}

// Turns an old type word and its optional continuation into one to three new words. A null
// old_type is a successful no-op that leaves the outputs alone.
int32_t ST_ConvertTypes(const uint32_t* old_type, const uint32_t* old_more, uint32_t* type_out,
                        uint32_t* more_out, uint32_t* more2_out) {
  if (old_type == nullptr) return 0;
  const uint32_t t = *old_type;
  const bool continued = bits(t, 29, 1) != 0;
  const uint32_t q5 = bits(t, 0, 3);
  // Each output the input will need is checked before anything is written, so a return of 1 leaves
  // the outputs untouched.
  if (type_out == nullptr || (q5 != 0 && more_out == nullptr) ||
      (continued && (old_more == nullptr || more_out == nullptr)) ||
      (continued && bits(*old_more, 12, 3) != 0 && more2_out == nullptr))
    return 1;
  *type_out = 0;
  if (more_out != nullptr) *more_out = 0;
  if (more2_out != nullptr) *more2_out = 0;

  STTypeInfo ti{};
  ti.a = bits(t, 31, 1);
  ti.c = bits(t, 30, 1);
  ti.more = continued ? 1 : 0;
  ti.x = bits(t, 26, 3);
  ti.basicType = bits(t, 19, 7);
  ti.y = bits(t, 15, 1);
  ti.q[0] = bits(t, 12, 3);
  ti.q[1] = bits(t, 9, 3);
  ti.q[2] = bits(t, 6, 3);
  ti.q[3] = bits(t, 3, 3);
  // The new type word has room for four qualifiers, so without a fifth it is complete. If the old
  // type was continued, its more flag stays set and the zeroed more word goes with it.
  if (q5 == 0) {
    *type_out = ST_TypeInfoPack(ti);
    return 0;
  }
  // A fifth qualifier needs a second word even when the old type had no continuation. One old
  // entry can thus become two, which is why the reader has to build an index map.
  ti.more = 1;
  *type_out = ST_TypeInfoPack(ti);
  const uint32_t more = continued ? ST_ConvertAuxTypeWordFromOld(*old_more, more2_out) : 0;
  STMoreTypeInfo mi = ST_MoreTypeInfoUnpack(more);
  mi.q[0] = q5;
  mi.q[1] = bits(t, 16, 3);
  *more_out = ST_MoreTypeInfoPack(mi);
  return 0;
}

namespace {

bool is_type_word(uint8_t type) {
  return type == ST_AUX_TYPE_INFO || type == ST_AUX_MORE_TYPE_INFO ||
         type == ST_AUX_MORE_TYPE_INFO2;
}

uint32_t word_to_memory(uint8_t type, uint32_t w) {
  switch (type) {
    case ST_AUX_TYPE_INFO:
      return ST_AuxTypeInfoFromFile(w);
    case ST_AUX_MORE_TYPE_INFO:
      return ST_AuxMoreTypeInfoFromFile(w);
    case ST_AUX_MORE_TYPE_INFO2:
      return ST_AuxMoreTypeInfo2FromFile(w);
    default:
      return w;
  }
}

uint32_t word_to_file(uint8_t type, uint32_t w) {
  switch (type) {
    case ST_AUX_TYPE_INFO:
      return ST_AuxTypeInfoToFile(w);
    case ST_AUX_MORE_TYPE_INFO:
      return ST_AuxMoreTypeInfoToFile(w);
    case ST_AUX_MORE_TYPE_INFO2:
      return ST_AuxMoreTypeInfo2ToFile(w);
    default:
      return w;
  }
}

constexpr const char* kRoutine = "STDbg_AuxTableIO";

// Versions 5..29: the old entries are read and appended in the new form.
int32_t read_old_format(GFile* gf, STDbg* dbg) {
  // Marks the index map as present, the same bit STDbg_AuxTableIO tests, because the conversion
  // below creates one.
  dbg->directory[STDBG_IAUX_INDIRECTS].attr1 |= 1;
  // The type bytes must come first, since they decide how each word is read.
  if (STDbg_TableBodyIO(dbg, gf, STDBG_AUX_TYPES, true, false) != 0) return 1;
  STDbg_TableBegin(dbg, gf, STDBG_AUXS, false);
  STTable& auxs = dbg->directory[STDBG_AUXS];
  if (auxs.state & (ST_TABLE_EXCLUDED | ST_TABLE_LOADED))
    return STDbg_TableEnd(dbg, gf, STDBG_AUXS, false);
  const int32_t n = dbg->auxCount;
  if (n > dbg->auxTypeCount) {
    ST_Error("%s<read>: more aux words (%d) than aux types (%d).\n", kRoutine, n,
             dbg->auxTypeCount);
    return 1;
  }
  // Each word takes four bytes, so a count larger than the rest of the file is refused before
  // memory is allocated for it.
  if (n > 0 && gf_bytes_left(gf) / 4 < static_cast<uint64_t>(n)) {
    gf_set_error(gf);
    return 1;
  }
  uint8_t* old_types =
      static_cast<uint8_t*>(gen_alloc_hook(n > 0 ? static_cast<uint64_t>(n) : 1, 1));
  // The converted entries are appended to the same tables from the start, which would overwrite
  // type bytes not yet read. Hence the copy.
  if (n > 0) std::memcpy(old_types, dbg->auxTypes, static_cast<size_t>(n));
  dbg->auxCount = dbg->auxTypeCount = dbg->iAuxIndirectCount = 0;
  int32_t result = 0;
  for (int32_t k = 0; k < n && result == 0; ++k) {
    const uint8_t t = old_types[k];
    uint32_t w = gf_read_u32(gf);
    if (t == ST_AUX_TYPE_INFO) {
      const bool continued = bits(w, 29, 1) != 0;
      uint32_t more_old = 0;
      if (continued) {
        if (k + 1 >= n) {
          ST_Error("%s<read>: ran out of auxes looking for more info.\n", kRoutine);
          result = 1;
          break;
        }
        if (old_types[k + 1] != ST_AUX_MORE_TYPE_INFO) {
          ST_Error("%s<read>: type continued, but not in aux table.\n", kRoutine);
          result = 1;
          break;
        }
        // The continuation is read together with its type, and k moves past it so that the loop
        // does not meet it again.
        more_old = gf_read_u32(gf);
        ++k;
      }
      uint32_t type = 0, more = 0, more2 = 0;
      if (ST_ConvertTypes(&w, continued ? &more_old : nullptr, &type, &more, &more2) != 0) {
        ST_Error("%s<read>: converting aux types.\n", kRoutine);
        result = 1;
        break;
      }
      uint32_t* at = STDbg_AuxAddValue(dbg, ST_AUX_TYPE_INFO, &type);
      // Each old entry gets one map entry, in order, so stored indexes keep their meaning. If old
      // entry 0 is a type with five qualifiers and entry 1 a plain value, the new table holds
      // type, more and value, and the map is {0, 2}.
      STDbg_IAuxIndirectAdd(dbg, static_cast<int32_t>(at - dbg->auxs));
      if (ST_TypeInfoUnpack(type).more) {
        uint32_t* m = STDbg_AuxAddValue(dbg, ST_AUX_MORE_TYPE_INFO, &more);
        // Only a continuation that had its own old entry gets an index. Words added by the
        // conversion have no old index that could name them.
        if (continued) STDbg_IAuxIndirectAdd(dbg, static_cast<int32_t>(m - dbg->auxs));
        if (ST_MoreTypeInfoUnpack(more).more2)
          STDbg_AuxAddValue(dbg, ST_AUX_MORE_TYPE_INFO2, &more2);
      }
    } else if (t == ST_AUX_MORE_TYPE_INFO || t == ST_AUX_MORE_TYPE_INFO2) {
      // Continuations are consumed with their type above, so one met here has no type before it.
      ST_Error("%s<read>: got more type (%s) without type.\n", kRoutine,
               t == ST_AUX_MORE_TYPE_INFO ? "atMoreType" : "atMoreType2");
      result = 1;
    } else {
      uint32_t value = t == ST_AUX_MORE_RANGE ? ST_AuxMoreRangeFromOld(w) : w;
      uint32_t* at = STDbg_AuxAddValue(dbg, t, &value);
      STDbg_IAuxIndirectAdd(dbg, static_cast<int32_t>(at - dbg->auxs));
    }
    if (gf_has_error(gf)) result = 1;
  }
  // Freed before the result is tested, so that failed conversions release the copy too.
  gen_free_hook(old_types);
  if (result != 0) return 1;
  // The converted tables are what this .dbg holds from now on: their
  // directory maxes follow their counts, and the index map counts as read.
  STDbg_TableSetSize(dbg, STDBG_AUX_TYPES, dbg->auxTypeCount);
  STDbg_TableSetSize(dbg, STDBG_AUXS, dbg->auxCount);
  STDbg_TableSetSize(dbg, STDBG_IAUX_INDIRECTS, dbg->iAuxIndirectCount);
  dbg->directory[STDBG_IAUX_INDIRECTS].state |= ST_TABLE_LOADED;
  dbg->directory[STDBG_AUX_TYPES].state |= ST_TABLE_LOADED;
  return STDbg_TableEnd(dbg, gf, STDBG_AUXS, false);
}

}  // namespace

int32_t STDbg_AuxTableIO(GFile* gf, STDbg* dbg, bool writing) {
  // As every table: a loaded one is never read again (see the table
  // routines).
  if (!writing && STDbg_IsTableLoaded(dbg, STDBG_AUXS)) return 0;
  // Old files take a path of their own, which also reads the type bytes and builds the index map.
  if (!writing && dbg->version < 30) return read_old_format(gf, dbg);
  // Empty aux tables are the same in both formats.
  if (writing && dbg->version < 30 && (dbg->auxCount > 0 || dbg->iAuxIndirectCount > 0))
    return STDbg_WriteOldAuxTables(gf, dbg);
  if (dbg->directory[STDBG_IAUX_INDIRECTS].attr1 & 1) {
    // Right after the Syms block, which this read may have skipped.
    if (!writing && dbg->symsBlockEnd > 0 &&
        (dbg->directory[STDBG_IAUX_INDIRECTS].state & ST_TABLE_EXCLUDED) == 0)
      gf_seek(gf, static_cast<uint64_t>(dbg->symsBlockEnd));
    if (STDbg_IndexTableIO(dbg, gf, STDBG_IAUX_INDIRECTS, false, writing) != 0) return 1;
  } else if (!writing) {
    // A map left from earlier would still redirect each lookup in STDbg_RealIAuxFromIAux, so
    // reading a file without one drops it.
    STDbg_TableFree(dbg, STDBG_IAUX_INDIRECTS);
  }
  // The words need their type bytes to be converted, so the types go first.
  if (STDbg_TableBodyIO(dbg, gf, STDBG_AUX_TYPES, true, writing) != 0) return 1;
  STDbg_TableBegin(dbg, gf, STDBG_AUXS, writing);
  if (dbg->auxs != nullptr) {
    // Each word read is converted by its type byte, so there must be at least as many types as
    // words.
    if (!writing && dbg->auxCount > 0 &&
        (dbg->auxTypes == nullptr || dbg->auxCount > dbg->auxTypeCount)) {
      ST_Error("%s<read>: more aux words (%d) than aux types (%d).\n", kRoutine, dbg->auxCount,
               dbg->auxTypeCount);
      return 1;
    }
    for (int32_t k = 0; k < dbg->auxCount; ++k) {
      // Without type bytes, ST_AUX_RANGE stands in because words of that type pass unchanged. On
      // reading, the check above has already ruled this out.
      const uint8_t type = dbg->auxTypes != nullptr ? dbg->auxTypes[k] : uint8_t{ST_AUX_RANGE};
      if (writing) {
        // The converted word goes straight to the file, so the table in memory keeps its own
        // layout and stays usable after writing.
        gf_write_u32(gf, is_type_word(type) ? word_to_file(type, dbg->auxs[k]) : dbg->auxs[k]);
      } else {
        dbg->auxs[k] = word_to_memory(type, gf_read_u32(gf));
      }
    }
  }
  return STDbg_TableEnd(dbg, gf, STDBG_AUXS, writing);
}
