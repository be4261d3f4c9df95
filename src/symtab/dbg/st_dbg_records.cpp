// The .dbg record tables. One routine per table both reads and writes: each
// field goes through the read or the write form of its primitive in the same
// order, so the writer's form of a record is the reader's form. Fields a
// version does not store take their defaults when read and are skipped (or,
// where the reader would give them a fixed value, verified) when written.
#include <cstring>
#include <vector>

#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_dbg_io.h"

using stdbg::IO;

// --- flag accessors ---

namespace {

struct FieldBits {
  int32_t shift;
  int32_t width;
};

// Indexed by the STLS_ constants, so the order of the rows must follow them. Each pair is the
// lowest bit and the width: {20, 5} covers bits 20 to 24. Bit 27 belongs to no field.
constexpr FieldBits kLineStabFields[STLS_NUM_FIELDS] = {
    {0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 3},  {8, 3},
    {11, 3}, {14, 3}, {17, 3}, {20, 5}, {25, 1}, {26, 1}, {28, 1},
};

// Proc flag word bit (from version 26) -> (byte 1..3, bit).
struct FlagPlace {
  // Counts from 1, so byte 1 is flags[0]; the accessors below subtract 1.
  int8_t byte;
  int8_t bit;
};
// Entry n tells where bit n of the stored word goes: bit 1 goes to byte 2, bit 1. The 17 places
// all differ, so reading and writing undo each other. Byte 2, bit 2 is not among them, so the word
// form does not carry that flag.
constexpr FlagPlace kProcWord[17] = {
    {1, 0}, {2, 1}, {1, 1}, {1, 7}, {2, 0}, {1, 5}, {1, 6}, {1, 2}, {1, 3},
    {1, 4}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {3, 0}, {3, 1},
};
// The one flag byte of versions 7..25; bit 4 goes to F2.1 or F2.2 by the
// Procs entry's attribute.
constexpr FlagPlace kProcByte[8] = {
    {1, 0}, {1, 5}, {1, 1}, {1, 2}, {2, 1}, {1, 6}, {1, 7}, {2, 0},
};

}  // namespace

// An unknown field number answers 0. For the field {20, 5}, flags of 0x00500000 shift down to 5
// and the mask keeps 5.
uint32_t STLineStab_Field(const STLineStab* ls, int32_t field) {
  if (field < 0 || field >= STLS_NUM_FIELDS) return 0;
  const FieldBits f = kLineStabFields[field];
  return (ls->flags >> f.shift) & ((1u << f.width) - 1);
}

// Leaves the bits of other fields alone and cuts a value that is too large to the field's width:
// storing 9 in a three-bit field leaves 1. An unknown field number changes nothing.
void STLineStab_SetField(STLineStab* ls, int32_t field, uint32_t value) {
  if (field < 0 || field >= STLS_NUM_FIELDS) return;
  const FieldBits f = kLineStabFields[field];
  const uint32_t mask = ((1u << f.width) - 1) << f.shift;
  ls->flags = (ls->flags & ~mask) | ((value << f.shift) & mask);
}

// nextByILine is the low half and stepBack the high half. Both pass through uint16_t first,
// because a negative step would otherwise spread its sign into the other half. Steps of -1 and 2
// give 0x0002FFFF.
int32_t STLineStab_Magic(const STLineStab* ls) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(ls->nextByILine)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(ls->stepBack)) << 16));
}

// Undoes STLineStab_Magic. A magic of -1 sets both steps to -1.
void STLineStab_SetMagic(STLineStab* ls, int32_t magic) {
  const uint32_t m = static_cast<uint32_t>(magic);
  ls->nextByILine = static_cast<int16_t>(static_cast<uint16_t>(m & 0xFFFF));
  ls->stepBack = static_cast<int16_t>(static_cast<uint16_t>(m >> 16));
}

// Bytes count from 1 to 3 and bits from 0 to 7; a place outside these answers false.
bool STProc_Flag(const STProc* p, int32_t byte, int32_t bit) {
  if (byte < 1 || byte > 3 || bit < 0 || bit > 7) return false;
  return (p->flags[byte - 1] >> bit) & 1;
}

// Bit n of the flag word as a version-26 file stores it, read from the
// place the reader put it.
bool STProc_StoredFlag(const STProc* p, int32_t n) {
  if (p == nullptr || n < 0 || n >= static_cast<int32_t>(sizeof kProcWord / sizeof kProcWord[0]))
    return false;
  return STProc_Flag(p, kProcWord[n].byte, kProcWord[n].bit);
}

void STProc_SetFlag(STProc* p, int32_t byte, int32_t bit, bool on) {
  if (byte < 1 || byte > 3 || bit < 0 || bit > 7) return;
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  if (on)
    p->flags[byte - 1] |= mask;
  else
    p->flags[byte - 1] &= static_cast<uint8_t>(~mask);
}

namespace {

bool checking() { return !ST_FlagOn(STFLAG_NoSanityCheck); }

void corruption(STDbg* dbg) {
  ST_ReportCorruption(dbg->symbolTable, false, "Corruption in symbol file is detected:\n%s",
                      dbg->path != nullptr ? dbg->path : "UNKNOWN");
}

// A table an earlier read loaded is skipped (keepLoadedTable, or for "Syms"
// lazyLoadXrefTableOnBrowseRef). With the flag off it is skipped as well:
// its block is not sought again (a loaded table's block is passed over), so
// reading it would take the bytes at the current position, and the inline
// tables inside and after the Syms block could not follow.
bool skip_loaded(const STDbg* dbg, int32_t table, bool writing,
                 int32_t flag = STFLAG_keepLoadedTable) {
  (void)flag;
  // A write is never skipped, because a loaded table is exactly what it has to put out.
  return !writing && STDbg_IsTableLoaded(dbg, table);
}

// The records of one table in order, each checked as it arrives when
// reading; 1 at the first record that fails its check.
template <typename Record, typename Field, typename Check>
int32_t records(GFile* gf, STDbg* dbg, bool writing, int32_t table, Record* array, Field field,
                Check check) {
  // The count and the array must be ready at this point, so the callers run STDbg_TableBegin first
  // and take the array pointer after it. With a null array no record is transferred and the answer
  // is 0, leaving the caller to go on to STDbg_TableEnd.
  const int32_t count = *STDbg_TableCountSlot(dbg, table);
  if (array == nullptr) return 0;
  IO io{gf, writing, dbg->version};
  for (int32_t i = 0; i < count; ++i) {
    Record* r = &array[i];
    field(io, r, i);
    if (writing) continue;
    // Record types that have a dbg member get their link to the object here, since it is not in
    // the file. Types without the member compile to nothing. It is set before the check so that
    // the check sees the full record.
    if constexpr (requires(Record * p) { p->dbg; }) r->dbg = dbg;
    if (checking() && check(dbg, r) != 0) {
      corruption(dbg);
      return 1;
    }
  }
  return 0;
}

// For tables whose entries have no check of their own, such as the hash heads.
template <typename Record>
int32_t no_check(STDbg*, const Record*) {
  return 0;
}

bool signed_value_type(uint8_t st) {
  switch (st) {
    case ST_ST_VARIANT_TAG:
    case ST_ST_VARIANT_NUMBER:
    case ST_ST_VARIANT_RANGE:
    case ST_ST_VIRTUAL_FUNCTION_TABLE:
    case ST_ST_MEMBER_FUNCTION:
    case ST_ST_TEMPLATE_VALUE_PARAM:
    case ST_ST_FIELD_OFFSET:
      return true;
    default:
      return false;
  }
}

bool address_class(uint8_t sc) {
  return sc == ST_SC_TEXT || sc == ST_SC_DATA || sc == ST_SC_BSS || sc == ST_SC_ABSOLUTE ||
         sc == ST_SC_DATA_IN_TEXT;
}

// A u32 (sign-extended) below 36, a sleb64 from 36.
void wide_signed(IO& io, uint64_t* value) {
  // Versions below 36 store just the low 32 bits, so a value that does not fit in a signed 32-bit
  // number does not come back the same after a write in that form.
  int64_t v = static_cast<int64_t>(*value);
  if (io.v < 36)
    io.u32_sext(&v);
  else
    io.sleb64(&v);
  *value = static_cast<uint64_t>(v);
}

void value_of_other(IO& io, STSym* s) {
  // Two fields share one stored number: the low 8 bits come from value and the rest is
  // secondValue. A value of 5 with a secondValue of -8 is stored as -2043; on reading, the low
  // byte gives 5 again and the signed shift by 8 gives -8.
  if (s->sc == ST_SC_REG_PLUS_OFFSET) {
    int64_t joined =
        static_cast<int64_t>((static_cast<uint64_t>(s->secondValue) << 8) | (s->value & 0xFF));
    if (io.v < 36)
      io.u32_sext(&joined);
    else
      io.sleb64(&joined);
    if (!io.w) {
      s->value = static_cast<uint64_t>(joined & 0xFF);
      s->secondValue = joined >> 8;
    }
    return;
  }
  // From version 25 these classes store an address in the container's address form. Older versions
  // have no such form, so they go on to the tests below.
  if (io.v >= 25 && address_class(s->sc)) {
    io.adr_u64(&s->value);
    return;
  }
  if (signed_value_type(s->st)) {
    if (io.v < 25) {
      int64_t v = static_cast<int64_t>(s->value);
      io.u32_sext(&v);
      s->value = static_cast<uint64_t>(v);
    } else {
      wide_signed(io, &s->value);
    }
    return;
  }
  io.u32_low(&s->value);
  // The 32-bit read leaves the high half 0. For an optimized-away symbol all ones is a marker, so
  // it is widened again to the 64-bit form that the rest of the code stores.
  if (!io.w && io.v >= 25 && s->sc == ST_SC_OPTIMIZED_AWAY && s->value == 0xFFFFFFFFull)
    s->value = ~0ull;
}

// Transfers one symbol. The version chooses between the old fixed layout and the newer ones, where
// st, stm and sometimes the version pick the form. Whatever a form leaves out is set to a fixed
// value on reading and compared with that same value on writing, so a symbol that the form cannot
// hold does not go out unnoticed.
void symbol_fields(IO& io, STSym* s, bool) {
  const bool r = !io.w;
  // Cleared first because several of the forms below do not store these two fields.
  if (r) {
    s->secondValue = 0;
    s->parentClass = 0;
  }
  // In this layout sc comes after the value, so a reader cannot yet know what the value means. It
  // is kept raw in x and split once sc is known.
  if (io.v < 11) {
    uint32_t x = static_cast<uint32_t>(s->value);
    if (io.w && s->sc == ST_SC_REG_PLUS_OFFSET)
      x = static_cast<uint32_t>((static_cast<uint64_t>(s->secondValue) << 8) | (s->value & 0xFF));
    io.iss3(&s->useName, &s->mangledName, &s->linkName);
    io.u32(&x);
    io.ref2(&s->iAux, &s->iAuxLifetime);
    io.u8(&s->sc);
    io.u8(&s->st);
    io.u8(&s->stm);
    io.u8(&s->parentClass);
    if (r) {
      if (s->sc == ST_SC_REG_PLUS_OFFSET) {
        // The cast to a signed type makes the part above the low byte keep its sign when it is
        // shifted down.
        int64_t v = static_cast<int32_t>(x);
        s->value = static_cast<uint64_t>(v & 0xFF);
        s->secondValue = v >> 8;
      } else {
        s->value = x;
      }
    }
    return;
  }
  // These two bytes lead the record from version 11 on because they select the form of all that
  // follows.
  io.u8(&s->st);
  io.u8(&s->stm);
  auto not_stored_sc = [&]() {
    if (r)
      s->sc = ST_SC_INFO;
    else
      gf_expect_field(io.gf, s->sc, ST_SC_INFO);
  };
  auto pair_names = [&]() {
    io.iss2(&s->useName, &s->mangledName);
    if (r)
      s->linkName = 0;
    else
      gf_expect_field(io.gf, s->linkName, 0);
  };
  auto no_lifetime = [&]() {
    if (r)
      s->iAuxLifetime = -1;
    else
      gf_expect_field(io.gf, static_cast<uint32_t>(s->iAuxLifetime), 0xFFFFFFFFu);
  };
  // iAux is stored in some records of a form and not in others; where it is absent it must be 0.
  auto aux_when = [&](bool stored) {
    if (stored)
      io.ref(&s->iAux);
    else if (r)
      s->iAux = 0;
    else
      gf_expect_field(io.gf, static_cast<uint32_t>(s->iAux), 0);
  };
  // Nothing to do on reading, since parentClass was cleared at the top.
  auto no_parent = [&]() {
    if (!r) gf_expect_field(io.gf, s->parentClass, 0);
  };

  // The tests on stm come before those on st, and their order counts: a symbol that matches two
  // forms takes the first, for reading and writing alike.
  if (s->stm == ST_STM_ENUM_VAL) {
    not_stored_sc();
    int64_t v = static_cast<int64_t>(s->value);
    // Three encodings by version: a 32-bit signed LEB128 below 34, eight plain bytes in 34 and 35,
    // and a 64-bit signed LEB128 from 36. Taking the wrong one would put every later field out of
    // step.
    if (io.v < 34)
      io.sleb32_of_64(&v);
    else if (io.v < 36)
      io.u64_signed(&v);
    else
      io.sleb64(&v);
    s->value = static_cast<uint64_t>(v);
    pair_names();
    aux_when(s->st == ST_ST_CONSTANT);
    no_lifetime();
    no_parent();
  } else if (s->stm == ST_STM_DOUBLE_VAL) {
    not_stored_sc();
    // The 64-bit pattern goes as two unsigned halves, low half first: 0x3FF0000000000000 is stored
    // as 0 and then 0x3FF00000.
    uint32_t low = static_cast<uint32_t>(s->value);
    uint32_t high = static_cast<uint32_t>(s->value >> 32);
    io.uleb32(&low);
    io.uleb32(&high);
    if (r) s->value = (static_cast<uint64_t>(high) << 32) | low;
    pair_names();
    aux_when(s->st == ST_ST_DOUBLE_CONSTANT);
    no_lifetime();
    no_parent();
  } else if ((s->stm >= ST_STM_STRUCT && s->stm <= ST_STM_ENUM) || s->stm == ST_STM_LAMBDA_CLASS ||
             s->stm == ST_STM_VARIANT_BLOCK) {
    io.u8(&s->sc);
    wide_signed(io, &s->value);
    io.iss3(&s->useName, &s->mangledName, &s->linkName);
    io.ref2(&s->iAux, &s->iAuxLifetime);
    no_parent();
  } else if (s->st == ST_ST_NAMESPACE_USING_ID) {
    not_stored_sc();
    if (r)
      s->value = 0;
    else
      gf_expect_field(io.gf, s->value, 0);
    pair_names();
    io.ref(&s->iAux);
    no_lifetime();
    no_parent();
  } else if (s->st == ST_ST_MEMBER) {
    io.u8(&s->sc);
    int64_t v = static_cast<int64_t>(s->value);
    io.value64(&v);
    s->value = static_cast<uint64_t>(v);
    pair_names();
    io.ref(&s->iAux);
    no_lifetime();
    no_parent();
  } else if (s->st == ST_ST_PARENT_CLASS && io.v >= 30) {
    io.u8(&s->sc);
    int64_t v = static_cast<int64_t>(s->value);
    io.value64(&v);
    s->value = static_cast<uint64_t>(v);
    pair_names();
    io.ref(&s->iAux);
    no_lifetime();
    // From version 30 the parent class is a separate number at the end of the record, of which the
    // low 8 bits are kept.
    uint32_t pc = s->parentClass;
    io.uleb32(&pc);
    if (r) s->parentClass = static_cast<uint8_t>(pc);
  } else if (s->st == ST_ST_PARENT_CLASS) {
    io.u8(&s->sc);
    io.u32_low(&s->value);
    io.iss3(&s->useName, &s->mangledName, &s->linkName);
    // Before version 30 the parent class takes the second place of the reference pair, where other
    // forms hold iAuxLifetime. A stored 0 or -1 is read as 1.
    int32_t pc = s->parentClass;
    io.ref2(&s->iAux, &pc);
    no_lifetime();
    if (r) s->parentClass = pc == 0 || pc == -1 ? 1 : static_cast<uint8_t>(pc);
  } else {
    // sc has to be transferred before the value, because value_of_other chooses the encoding by
    // it.
    io.u8(&s->sc);
    value_of_other(io, s);
    io.iss3(&s->useName, &s->mangledName, &s->linkName);
    io.ref2(&s->iAux, &s->iAuxLifetime);
    no_parent();
  }
}

}  // namespace

// Numbers neighbouring parameters that share a mangled name, so that the parts of one pack can be
// told apart. Mangled names 40, 40, 40, 52 get 0, 1, 2, 0. Members are numbered too when
// STFLAG_HandleParamPackCaptures is on.
int32_t STDbg_ComputeSymPackIndexes(STDbg* dbg) {
  const bool members = ST_FlagOn(STFLAG_HandleParamPackCaptures);
  uint8_t prev_st = 0;
  ISS prev_name = 0;
  int16_t counter = 0;
  bool have_prev = false;
  for (int32_t i = 0; i < dbg->symCount; ++i) {
    STSym& s = dbg->syms[i];
    const bool counts = s.st == ST_ST_PARAM || (members && s.st == ST_ST_MEMBER);
    // Any other symbol ends the run, so equal names on either side of it start again from 0.
    if (!counts) {
      s.packIndex = 0;
      prev_st = 0;
      prev_name = 0;
      counter = 0;
      have_prev = false;
      continue;
    }
    // Neighbours with no mangled name also form a run, but only if they are parameters; unnamed
    // members each get 0.
    const bool continues = have_prev && s.st == prev_st &&
                           ((prev_name != 0 && prev_name == s.mangledName) ||
                            (prev_name == 0 && s.mangledName == 0 && s.st == ST_ST_PARAM));
    if (!continues) counter = 0;
    s.packIndex = counter++;
    prev_st = s.st;
    prev_name = s.mangledName;
    have_prev = true;
  }
  return 0;
}

int32_t STDbg_StringTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_STRINGS, writing)) return 0;
  return STDbg_TableBodyIO(dbg, gf, STDBG_STRINGS, true, writing);
}

int32_t STDbg_FileTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_FILES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_FILES, writing);
  const bool dlo = dbg->fIsDlOFile != 0;
  auto field = [dlo](IO& io, STFile* f, int32_t) {
    io.iss3(&f->baseName, &f->relName, &f->fullName);
    io.ref(&f->iLineMax);
    io.sleb32(&f->signedValue);
    // The field is stored in dlo files alone. This choice comes from the header, so reader and
    // writer must have the same fIsDlOFile.
    if (dlo)
      io.ref(&f->iSourceFile);
    else if (!io.w)
      f->iSourceFile = -1;
    // Versions below 8 hold two more references here. They are read and dropped, and written as
    // -1, just to keep the following fields in place.
    if (io.v < 8) {
      int32_t a = -1, b = -1;
      io.ref2(&a, &b);
    }
    io.ref2(&f->iProc, &f->iProcMax);
    if (io.v >= 10)
      io.i32_as_uleb32(&f->iLineStabBaseForSourceLineLabels);
    else if (!io.w)
      f->iLineStabBaseForSourceLineLabels = 0;
    io.u8(&f->language);
    io.u8(&f->secondByte);
  };
  if (records(gf, dbg, writing, STDBG_FILES, dbg->files, field, STDbg_CheckFileSanity)) return 1;
  // For versions below 14 the object's language is taken from its first file. STDbg_SymTableIO
  // tests that language, so if Syms were read before Files it would see the earlier value.
  if (!writing && dbg->version < 14 && dbg->files != nullptr && dbg->fileCount > 0)
    dbg->language = dbg->files[0].language;
  return STDbg_TableEnd(dbg, gf, STDBG_FILES, writing);
}

int32_t STDbg_ProcTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_PROCS, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_PROCS, writing);
  const bool addresses = dbg->fHasAddresses != 0;
  const bool bit4_to_f21 = (dbg->directory[STDBG_PROCS].attr1 & 1) != 0;
  auto field = [addresses, bit4_to_f21](IO& io, STProc* p, int32_t) {
    const bool r = !io.w;
    io.iss2(&p->useName, &p->mangledName);
    if (addresses) {
      io.adr2(&p->begin, &p->end);
    } else if (r) {
      gadr_set_invalid(&p->begin);
      gadr_set_invalid(&p->end);
    }
    io.sleb32(&p->preData);
    if (io.v >= 9)
      io.i32_as_uleb32(&p->postData);
    else if (r)
      p->postData = 0;
    io.ref2(&p->iSym, &p->iSymMax);
    if (io.v < 22) {
      io.ref2(&p->iLineStab, &p->iLineStabMax);
      if (r) p->iLineStabFirstByILine = -1;
    } else {
      // From version 22 the first stab in line order sits between the two ends of the range, so
      // the order of these arguments is the order in the file.
      io.ref3(&p->iLineStab, &p->iLineStabFirstByILine, &p->iLineStabMax);
    }
    io.ref3(&p->iLine, &p->iLineFirstLbrac, &p->iLineMax);
    io.ref(&p->iFile);
    io.ref(&p->iFrameInfo);
    if (io.v >= 6) {
      uint32_t b = p->procByte;
      io.uleb32(&b);
      if (r) p->procByte = static_cast<uint8_t>(b);
    }
    if (io.v >= 26) {
      // The writer gathers the 17 flags into one word and the reader spreads them out again
      // through the same table. A stored word of 2 has bit 1 set and so turns on byte 2, bit 1.
      uint32_t w = 0;
      if (io.w)
        for (int32_t i = 0; i < 17; ++i)
          if (STProc_Flag(p, kProcWord[i].byte, kProcWord[i].bit)) w |= 1u << i;
      io.uleb32(&w);
      if (r) {
        // Needed because the loop below sets bits but never clears them.
        std::memset(p->flags, 0, sizeof p->flags);
        for (int32_t i = 0; i < 17; ++i)
          if ((w >> i) & 1) STProc_SetFlag(p, kProcWord[i].byte, kProcWord[i].bit, true);
      }
    } else if (io.v >= 7) {
      FlagPlace places[8];
      // A local copy, so that the place of bit 4 can be changed for this table without touching
      // the shared one.
      std::memcpy(places, kProcByte, sizeof places);
      if (!bit4_to_f21) places[4] = {2, 2};
      uint8_t b = 0;
      if (io.w)
        for (int32_t i = 0; i < 8; ++i)
          if (STProc_Flag(p, places[i].byte, places[i].bit))
            b = static_cast<uint8_t>(b | (1u << i));
      io.u8(&b);
      if (r) {
        std::memset(p->flags, 0, sizeof p->flags);
        for (int32_t i = 0; i < 8; ++i)
          if ((b >> i) & 1) STProc_SetFlag(p, places[i].byte, places[i].bit, true);
      }
    } else if (r) {
      std::memset(p->flags, 0, sizeof p->flags);
    }
    if (r) {
      // These two words are not in the file; a read gives them their starting values.
      p->runWord1 = 0xFFFFFFFFu;
      p->runWord2 = 0;
    }
  };
  if (records(gf, dbg, writing, STDBG_PROCS, dbg->procs, field, STDbg_CheckProcSanity)) return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_PROCS, writing);
}

int32_t STDbg_SymTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_SYMS, writing, STFLAG_lazyLoadXrefTableOnBrowseRef)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_SYMS, writing);
  if (writing && dbg->version < 32) {
    // Older readers know no double constants: they go as optimized-away
    // statics.
    for (int32_t i = 0; i < dbg->symCount; ++i) {
      // This is a reference, so the conversion changes the symbols in memory and not just the
      // file: after a write in an older version the double values are gone from the object too.
      STSym& s = dbg->syms[i];
      if (s.st == ST_ST_DOUBLE_CONSTANT || s.stm == ST_STM_DOUBLE_VAL) {
        s.st = ST_ST_STATIC;
        s.stm = 0;
        s.sc = ST_SC_OPTIMIZED_AWAY;
        s.value = ~0ull;
        s.iAux = -1;
        s.iAuxLifetime = -1;
      }
    }
  }
  auto field = [](IO& io, STSym* s, int32_t i) {
    symbol_fields(io, s, false);
    if (!io.w) {
      // A symbol's own index is not stored; it is its position in the table.
      s->iSym = i;
      s->packIndex = 0;
      s->spare = 0;
    }
  };
  if (records(gf, dbg, writing, STDBG_SYMS, dbg->syms, field, STDbg_CheckSymbolSanity)) return 1;
  // The copy-forward links lie inside the Syms block from version 16 on, so they have to be
  // transferred before STDbg_TableEnd closes it.
  if (dbg->version >= 16 &&
      STDbg_IndexTableIO(dbg, gf, STDBG_SYM_COPY_FORWARD, false, writing) != 0)
    return 1;
  // Runs after the record loop because a run is found by comparing neighbouring symbols.
  if (!writing && dbg->language == ST_LANGUAGE_CPP && dbg->syms != nullptr)
    STDbg_ComputeSymPackIndexes(dbg);
  const int32_t r = STDbg_TableEnd(dbg, gf, STDBG_SYMS, writing);
  // A later, wider read skips the loaded Syms block but still finds the
  // inline "IAux Indirects" behind it.
  if (r == 0 && !writing && dbg->directory[STDBG_SYMS].max != 0) {
    const int64_t at = gf_tell(gf, nullptr);
    if (at > 0) dbg->symsBlockEnd = at;
  }
  return r;
}

int32_t STDbg_LineStabTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_LINES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_LINES, writing);
  const bool addresses = dbg->fHasAddresses != 0;
  // Bit 0 of the table's attribute says whether an object without addresses stores a magic value
  // for each stab.
  const bool magic = (dbg->directory[STDBG_LINES].attr1 & 1) != 0;
  auto field = [addresses, magic](IO& io, STLineStab* ls, int32_t i) {
    const bool r = !io.w;
    const uint32_t v = io.v;
    io.i32_as_uleb32(&ls->iLine);
    int32_t dadr = static_cast<int32_t>(ls->dadr);
    io.sleb32(&dadr);
    ls->dadr = static_cast<uint32_t>(dadr);
    if (!addresses) {
      // The step fields have no use as steps here and carry the magic value instead. If none is
      // stored, -1 fills both halves.
      if (v >= 13 && magic) {
        int32_t m = STLineStab_Magic(ls);
        io.ref(&m);
        if (r) STLineStab_SetMagic(ls, m);
      } else if (r) {
        STLineStab_SetMagic(ls, -1);
      }
    } else if (v >= 9 && v <= 16) {
      // Versions 9 to 16 store the index of the next stab, while memory holds the distance to it.
      // Stab 10 with a step of 3 is written as 13, and 13 read at stab 10 gives 3 again. They hold
      // no step back, so it becomes 0.
      int32_t next = i + ls->nextByILine;
      io.ref(&next);
      if (r) {
        ls->nextByILine = static_cast<int16_t>(next - i);
        ls->stepBack = 0;
      }
    } else if (v >= 17) {
      int32_t next = ls->nextByILine;
      io.sleb32(&next);
      if (r) ls->nextByILine = static_cast<int16_t>(next);
      // Versions 17 and 18 store the forward step alone, and the step back is set to -1.
      if (v >= 19) {
        int32_t back = ls->stepBack;
        io.sleb32(&back);
        if (r) ls->stepBack = static_cast<int16_t>(back);
      } else if (r) {
        ls->stepBack = -1;
      }
    } else if (r) {
      // Below version 9 no order is stored, so each stab leads to the one after it.
      ls->nextByILine = 1;
      ls->stepBack = -1;
    }
    if (v < 7) {
      // Sets bits 0 and 1, the same defaults that versions 7 to 16 get further down. Nothing more
      // is stored for a stab in these versions.
      if (r) ls->flags = 3;
      return;
    }
    if (v < 19) {
      // Versions 7 to 18 have one more number before the flags. Its value is dropped on reading
      // and written as 0, but it must be passed over for the flags to be found.
      uint32_t dropped = 0;
      io.uleb32(&dropped);
    }
    const uint32_t m = ls->flags;
    uint32_t w = 0;
    if (io.w) {
      // The stored word orders its bits differently from memory. Its low 15 bits are the five
      // three-bit fields at bits 5 to 19, moved down by 5.
      w = (m >> 5) & 0x7FFF;
      if (v >= 17)
        w |= ((m >> 1) & 1) << 15 | ((m >> 2) & 1) << 16 | ((m >> 3) & 1) << 17 |
             ((m >> 4) & 1) << 18 | (m & 1) << 19;
      // The five-bit field at bit 20 is split: its low four bits keep their place and its top bit
      // goes to bit 26. A value of 27 is stored as 11 in bits 20 to 23 plus bit 26.
      if (v >= 24)
        w |= ((m >> 20) & 0xF) << 20 | ((m >> 24) & 1) << 26 | ((m >> 25) & 1) << 24 |
             ((m >> 28) & 1) << 27;
      w |= ((m >> 26) & 1) << 25;
    }
    io.uleb32(&w);
    if (r) {
      // Takes back each move made for writing, under the same version limits. A change to one side
      // needs the same change to the other, or flags will swap on a round trip.
      uint32_t f = (w & 0x7FFF) << 5;
      if (v >= 17)
        f |= ((w >> 15) & 1) << 1 | ((w >> 16) & 1) << 2 | ((w >> 17) & 1) << 3 |
             ((w >> 18) & 1) << 4 | ((w >> 19) & 1);
      else
        f |= 1u << 1 | 1u;  // older files: in order and stab-flag 0, no same-line bits
      if (v >= 24)
        f |= ((w >> 20) & 0xF) << 20 | ((w >> 26) & 1) << 24 | ((w >> 24) & 1) << 25 |
             ((w >> 27) & 1) << 28;
      f |= ((w >> 25) & 1) << 26;
      ls->flags = f;
    }
  };
  if (records(gf, dbg, writing, STDBG_LINES, dbg->lineStabs, field, STDbg_CheckLineStabSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_LINES, writing);
}

int32_t STDbg_FrameTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_FRAMES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_FRAMES, writing);
  // Form 2 has one word more than form 1. For any other form no record is transferred, and the
  // table is just begun and ended.
  const uint8_t form = dbg->frameForm;
  if (form == 1 || form == 2) {
    auto field = [form](IO& io, STFrame* f, int32_t) {
      io.value64(&f->value1);
      io.value64(&f->value2);
      io.u32(&f->word1);
      if (form == 2) io.u32(&f->word2);
    };
    auto check = form == 1 ? STDbg_CheckFrameSanity : STDbg_CheckFrameSanity2;
    if (records(gf, dbg, writing, STDBG_FRAMES, dbg->frames, field, check)) return 1;
  }
  return STDbg_TableEnd(dbg, gf, STDBG_FRAMES, writing);
}

int32_t STDbg_TypedefTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_TYPEDEFS, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_TYPEDEFS, writing);
  auto field = [](IO& io, STTypedef* t, int32_t) {
    io.iss(&t->name);
    io.ref(&t->iSym);
  };
  if (records(gf, dbg, writing, STDBG_TYPEDEFS, dbg->typedefs, field, STDbg_CheckTypedefSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_TYPEDEFS, writing);
}

int32_t STDbg_HashDefineHashTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_HASH_DEFINE_HASHS, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_HASH_DEFINE_HASHS, writing);
  auto field = [](IO& io, int32_t* head, int32_t) { io.ref(head); };
  if (records(gf, dbg, writing, STDBG_HASH_DEFINE_HASHS, dbg->hashDefineHashs, field,
              no_check<int32_t>))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_HASH_DEFINE_HASHS, writing);
}

int32_t STDbg_HashDefineTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_HASH_DEFINES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_HASH_DEFINES, writing);
  auto field = [](IO& io, STDbgHashDefine* h, int32_t) {
    const bool r = !io.w;
    // Versions below 32 start each record with an address. It is dropped on reading and written as
    // 0.
    if (io.v < 32) {
      uint64_t placeholder = 0;
      io.adr_u64(&placeholder);
    }
    io.iss2(&h->name, &h->value);
    if (io.v >= 34) {
      io.ref(&h->iPrev);
    } else {
      // Versions below 34 keep the link in 16 bits, where 0xFFFF stands for -1. Larger indexes do
      // not fit in this form: 65536 would be cut to 0.
      uint16_t prev = static_cast<uint16_t>(h->iPrev);
      io.u16(&prev);
      if (r) h->iPrev = prev == 0xFFFF ? -1 : prev;
    }
    if (io.v >= 28) {
      io.i32_as_uleb32(&h->iFile);
      io.i32_as_uleb32(&h->iLine);
    } else if (r) {
      h->iFile = h->iLine = -1;
    }
    if (io.v >= 32)
      io.i32_as_uleb32(&h->iCol);
    else if (r)
      h->iCol = -1;
    // Bit 0 is not stored in the file, so a read clears it; the other bits stay as they were.
    if (r) h->flags &= static_cast<uint8_t>(~1u);
  };
  if (records(gf, dbg, writing, STDBG_HASH_DEFINES, dbg->hashDefines, field,
              STDbg_CheckHashDefineSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_HASH_DEFINES, writing);
}

int32_t STDbg_StaticCallTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_STATIC_CALLS, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_STATIC_CALLS, writing);
  // Fetched after STDbg_TableBegin, and kept because a record of an old version needs the one
  // before it.
  STStaticCall* calls = dbg->staticCalls;
  auto field = [calls](IO& io, STStaticCall* c, int32_t i) {
    if (io.v >= 33) {
      uint32_t flags = c->flags;
      io.uleb32(&flags);
      if (!io.w) c->flags = static_cast<uint8_t>(flags & 0x1F);
    }
    io.iss(&c->target);
    // Versions below 33 store no flags. Flag 1 is worked out instead: it is set when the record
    // before has a target other than 0. Targets 30, 40, 0, 50 give 0, 1, 1, 0. Since bit 1 stays
    // clear, the check takes the target as a name. The rule relies on the records being read in
    // order.
    if (!io.w && io.v < 33) c->flags = i > 0 && calls[i - 1].target != 0 ? 1 : 0;
  };
  if (records(gf, dbg, writing, STDBG_STATIC_CALLS, calls, field, STDbg_CheckStaticCallSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_STATIC_CALLS, writing);
}

namespace {

// One unsigned LEB128 value of at most 32 bits from [*p, end); false when
// the bytes end first or the value is longer than five bytes.
bool uleb_from(const uint8_t** p, const uint8_t* end, uint32_t* out) {
  uint32_t value = 0;
  // Five bytes of 7 bits each cover the 32 bits; of the fifth byte just the low 4 bits fit. The
  // bytes 0x81 0x01 give 1 plus 1 shifted by 7, which is 129. *p moves on even if the call fails,
  // so a caller that may go back must pass a copy.
  for (int32_t shift = 0; shift < 35; shift += 7) {
    if (*p >= end) return false;
    uint8_t b = *(*p)++;
    value |= static_cast<uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

// Decodes the cross references from one bulk read of the block; the records
// that the bytes read do not cover are left to the field-by-field reader.
// Answers the number of records decoded, -1 after a failed check.
int32_t cross_references_in_bulk(GFile* gf, STDbg* dbg) {
  const int32_t count = dbg->crossReferenceCount;
  const int64_t start = gf_tell(gf, nullptr);
  if (start < 0) return 0;
  // An estimate and not an upper limit: four values of up to five bytes and one plain byte can
  // take 21. If the estimate falls short, the records left over are read one field at a time.
  uint64_t want = 17 * (static_cast<uint64_t>(count) + 1);
  const uint64_t left = gf_bytes_left(gf);
  if (want > left) want = left;
  if (want == 0) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(gen_alloc_hook(want, 1));
  gf_read_bytes(gf, bytes, want);
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + want;
  int32_t done = 0;
  int32_t result = 0;
  while (done < count) {
    // The record is decoded through a copy, and p moves on when the record is complete. A record
    // cut off by the end of the buffer therefore leaves p at its first byte.
    const uint8_t* q = p;
    uint32_t v[4];
    bool ok = true;
    for (uint32_t& x : v) ok = ok && uleb_from(&q, end, &x);
    // One byte must still be left for refType after the four numbers.
    if (!ok || q >= end) break;
    STCrossReference& c = dbg->crossReferences[done];
    // Indexes are stored plus 1, so that -1 takes a single byte: a stored 0 becomes -1 and a
    // stored 8 becomes 7.
    c.iSym = static_cast<int32_t>(v[0] - 1);
    c.iFile = static_cast<int32_t>(v[1] - 1);
    c.iLine = static_cast<int32_t>(v[2] - 1);
    c.iCol = static_cast<int32_t>(v[3] - 1);
    c.refType = *q++;
    p = q;
    ++done;
    if (checking() && STDbg_CheckCrossRefCallSanity(dbg, &c) != 0) {
      result = -1;
      break;
    }
  }
  gen_free_hook(bytes);
  // The bulk read usually goes past the last decoded record, so the position is set back to the
  // first byte not used. If the block starts at 1000 and the records took 15 bytes, reading goes
  // on at 1015.
  gf_seek(gf, static_cast<uint64_t>(start) + static_cast<uint64_t>(p - bytes));
  return result < 0 ? -1 : done;
}

}  // namespace

int32_t STDbg_CrossReferenceTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_CROSS_REFERENCES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_CROSS_REFERENCES, writing);
  auto field = [](IO& io, STCrossReference* c, int32_t) {
    io.ref(&c->iSym);
    io.ref(&c->iFile);
    io.ref(&c->iLine);
    io.ref(&c->iCol);
    io.u8(&c->refType);
  };
  const STTable& entry = dbg->directory[STDBG_CROSS_REFERENCES];
  // The bulk decoder understands the variable-length form alone, so a file without it takes the
  // common loop. The same holds for writing, for a missing array and for a table marked excluded
  // or loaded.
  const bool bulk = !writing && gf->varint != 0 && dbg->crossReferences != nullptr &&
                    (entry.state & (ST_TABLE_EXCLUDED | ST_TABLE_LOADED)) == 0;
  if (bulk) {
    int32_t done = cross_references_in_bulk(gf, dbg);
    if (done < 0) {
      corruption(dbg);
      return 1;
    }
    // Whatever the bulk bytes did not cover is read field by field.
    IO io{gf, false, dbg->version};
    // Starts at the first record the bulk pass did not decode; the file position already stands
    // there.
    for (int32_t i = done; i < dbg->crossReferenceCount; ++i) {
      STCrossReference* c = &dbg->crossReferences[i];
      field(io, c, i);
      if (checking() && STDbg_CheckCrossRefCallSanity(dbg, c) != 0) {
        corruption(dbg);
        return 1;
      }
      // Stops at a read error, as the remaining records would hold nothing from the file.
      if (gf_has_error(gf)) break;
    }
  } else if (records(gf, dbg, writing, STDBG_CROSS_REFERENCES, dbg->crossReferences, field,
                     STDbg_CheckCrossRefCallSanity)) {
    return 1;
  }
  return STDbg_TableEnd(dbg, gf, STDBG_CROSS_REFERENCES, writing);
}

int32_t STDbg_IncludeReferenceTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_INCLUDE_REFERENCES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_INCLUDE_REFERENCES, writing);
  if (dbg->includeReferences != nullptr) {
    IO io{gf, writing, dbg->version};
    for (int32_t i = 0; i < dbg->includeReferenceCount; ++i) io.ref(&dbg->includeReferences[i]);
    // The check covers the whole table, so it runs once after the loop and not for each entry.
    if (!writing && checking() && STDbg_CheckIncludeReferenceSanity(dbg) != 0) {
      corruption(dbg);
      return 1;
    }
  }
  return STDbg_TableEnd(dbg, gf, STDBG_INCLUDE_REFERENCES, writing);
}

int32_t STDbg_CodeTreeTableIO(GFile* gf, STDbg* dbg, bool writing) {
  // Returns before STDbg_TableBegin, so for versions below 32 nothing of this table is read or
  // written.
  if (dbg->version < 32) return 0;
  if (skip_loaded(dbg, STDBG_CODE_TREES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_CODE_TREES, writing);
  auto field = [](IO& io, STCodeTree* t, int32_t) {
    io.sleb32(&t->iSym);
    io.uleb32(&t->treeValue);
    // Just the low 8 bits of treeByte are stored. The line after the transfer also runs on a
    // write, so the field in memory is cut to those 8 bits too.
    uint8_t b = static_cast<uint8_t>(t->treeByte);
    io.u8(&b);
    t->treeByte = b;
    io.u8(&t->statementKind);
    io.u8(&t->exprKind);
    io.u8(&t->opKind);
  };
  if (records(gf, dbg, writing, STDBG_CODE_TREES, dbg->codeTrees, field, STDbg_CheckCodeTreeSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_CODE_TREES, writing);
}

int32_t STDbg_AttributeTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_ATTRIBUTES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_ATTRIBUTES, writing);
  auto field = [](IO& io, STAttribute* a, int32_t) {
    io.iss(&a->name);
    io.iss(&a->value);
  };
  if (records(gf, dbg, writing, STDBG_ATTRIBUTES, dbg->attributes, field,
              STDbg_CheckAttributeSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_ATTRIBUTES, writing);
}

int32_t STDbg_ActualCallTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_ACTUAL_CALLS, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_ACTUAL_CALLS, writing);
  auto field = [](IO& io, STActualCall* c, int32_t) {
    // Thirteen flag bits form one number: the first byte below and five bits of the second above
    // it. Bytes 0x02 and 0x03 are stored as 0x0302.
    uint32_t flags = c->flags[0] | static_cast<uint32_t>(c->flags[1] & 0x1F) << 8;
    io.uleb32(&flags);
    if (!io.w) {
      c->flags[0] = static_cast<uint8_t>(flags);
      c->flags[1] = static_cast<uint8_t>((flags >> 8) & 0x1F);
    }
    io.value64(&c->value);
    io.iss(&c->target);
  };
  if (records(gf, dbg, writing, STDBG_ACTUAL_CALLS, dbg->actualCalls, field,
              STDbg_CheckActualCallSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_ACTUAL_CALLS, writing);
}

int32_t STDbg_StackFrameTableIO(GFile* gf, STDbg* dbg, bool writing) {
  if (skip_loaded(dbg, STDBG_STACK_FRAMES, writing)) return 0;
  STDbg_TableBegin(dbg, gf, STDBG_STACK_FRAMES, writing);
  auto field = [](IO& io, STStackFrameByAdr* s, int32_t) {
    io.adr(&s->address);
    // A -1 goes out as the unsigned number 0xFFFFFFFF, which takes five bytes, and is cast back to
    // -1 on reading.
    io.i32_as_uleb32(&s->iFrame);
    io.i32_as_uleb32(&s->iSym);
    io.uleb32(&s->reg);
  };
  if (records(gf, dbg, writing, STDBG_STACK_FRAMES, dbg->stackFrames, field,
              STDbg_CheckStackFrameByAdrSanity))
    return 1;
  return STDbg_TableEnd(dbg, gf, STDBG_STACK_FRAMES, writing);
}
