// The .dnm record tables. One routine per main table both reads and writes:
// each field goes through the read or the write form of its primitive in the
// same order, so the writer's form of a record is the reader's form. Fields a
// version does not store take their defaults when read and are skipped when
// written.
#include <initializer_list>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dnm/st_dnm.h"

namespace {

// --- flag bytes: stored flag number -> bit position in declared order ---

constexpr int8_t kSectionPos[10] = {5, 4, 6, 0, 1, 2, 3, 7, 8, 9};
// The index is the flag's number, which is also its bit in the stored word; the value is its bit
// in memory. Flag 7 sits at position 9, that is bit 1 of the second byte. Each table must stay a
// permutation, or two flags would share a bit.
constexpr int8_t kDloPos[12] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 7, 8};
// Positions run up to 24, so a label's flag array needs four bytes.
constexpr int8_t kLabelPos[25] = {0,  1,  2,  13, 14, 3, 9, 15, 16, 11, 7,  17, 18,
                                  19, 20, 10, 12, 8,  4, 5, 6,  21, 22, 23, 24};
// Only flags 1 and 2 change places. All four fit in one byte, which is why the type routines pass
// the address of a single flags byte.
constexpr int8_t kTypePos[4] = {0, 2, 1, 3};

// Position 9 reads byte 1, bit 1. The caller must keep pos inside the array.
bool get_bit(const uint8_t* bytes, int32_t pos) { return (bytes[pos / 8] >> (pos % 8)) & 1; }

void set_bit(uint8_t* bytes, int32_t pos, bool on) {
  uint8_t mask = static_cast<uint8_t>(1u << (pos % 8));
  if (on)
    bytes[pos / 8] |= mask;
  else
    bytes[pos / 8] &= static_cast<uint8_t>(~mask);
}

// A flag number outside the table reads as false; the range tests come first so that pos is not
// indexed with it.
template <size_t N>
bool flag_of(const uint8_t* bytes, const int8_t (&pos)[N], int32_t n) {
  return n >= 0 && n < static_cast<int32_t>(N) && get_bit(bytes, pos[n]);
}

// A number outside the table is ignored and changes nothing.
template <size_t N>
void set_flag_of(uint8_t* bytes, const int8_t (&pos)[N], int32_t n, bool on) {
  if (n >= 0 && n < static_cast<int32_t>(N)) set_bit(bytes, pos[n], on);
}

// The stored word of the first `n` flags, and back.
template <size_t N>
uint32_t word_of(const uint8_t* bytes, const int8_t (&pos)[N]) {
  // Gathers scattered memory bits into stored order. For a section, flag 3 is kept at position 0,
  // so a first byte of 0x01 becomes the word 0x08.
  uint32_t w = 0;
  for (size_t i = 0; i < N; ++i)
    if (get_bit(bytes, pos[i])) w |= 1u << i;
  return w;
}

template <size_t N>
void set_word(uint8_t* bytes, const int8_t (&pos)[N], uint32_t w) {
  // Writes all N flags, clearing those whose bit in w is 0, so corrections to single flags must
  // come after this call. Bits of w from N upwards are dropped.
  for (size_t i = 0; i < N; ++i) set_bit(bytes, pos[i], (w >> i) & 1);
}

}  // namespace

// Callers of these accessors pass the stored flag number, not the memory position; the tables
// above do the mapping.
bool STSection_Flag(const STSection* s, int32_t n) { return flag_of(s->flags, kSectionPos, n); }
void STSection_SetFlag(STSection* s, int32_t n, bool on) {
  set_flag_of(s->flags, kSectionPos, n, on);
}
bool STDloFile_Flag(const STDloFile* d, int32_t n) { return flag_of(d->flags, kDloPos, n); }
void STDloFile_SetFlag(STDloFile* d, int32_t n, bool on) { set_flag_of(d->flags, kDloPos, n, on); }
bool STLinkLabel_Flag(const STLinkLabel* l, int32_t n) { return flag_of(l->flags, kLabelPos, n); }
void STLinkLabel_SetFlag(STLinkLabel* l, int32_t n, bool on) {
  set_flag_of(l->flags, kLabelPos, n, on);
}
bool STUserType_Flag(const STUserType* t, int32_t n) { return flag_of(&t->flags, kTypePos, n); }
void STUserType_SetFlag(STUserType* t, int32_t n, bool on) {
  set_flag_of(&t->flags, kTypePos, n, on);
}
// Source file flags have no position table: the number is the bit itself, and only 0 to 3 exist.
bool STSourceFile_Flag(const STSourceFile* f, int32_t n) {
  return n >= 0 && n < 4 && ((f->flags >> n) & 1);
}
void STSourceFile_SetFlag(STSourceFile* f, int32_t n, bool on) {
  // Rejected before the shift, which would be undefined for a negative number.
  if (n < 0 || n >= 4) return;
  if (on)
    f->flags |= static_cast<uint8_t>(1u << n);
  else
    f->flags &= static_cast<uint8_t>(~(1u << n));
}

namespace {

// --- one field in either direction ---

struct IO {
  GFile* gf;
  // True when writing. Each method then takes the value from the record; otherwise it fills the
  // record from the file.
  bool w;
  uint32_t v;  // .dnm version

  // References and names are 32-bit signed in the file and widen with
  // their sign.
  void iss(ISS* a) {
    // Narrowed to 32 bits on the way out. On the way in the signed cast comes first, so a stored
    // -1 widens to all ones and not to 0xFFFFFFFF.
    if (w)
      gf_write_index(gf, ST_Int32FromInt64(static_cast<int64_t>(*a)));
    else
      *a = static_cast<ISS>(static_cast<int64_t>(gf_read_index(gf)));
  }
  void iss2(ISS* a, ISS* b) {
    if (w) {
      gf_write_index_pair(gf, ST_Int32FromInt64(static_cast<int64_t>(*a)),
                          ST_Int32FromInt64(static_cast<int64_t>(*b)));
    } else {
      // The file side delivers 32-bit values, so they land in locals first and are then widened
      // with their sign.
      int32_t x, y;
      gf_read_index_pair(gf, &x, &y);
      *a = static_cast<ISS>(static_cast<int64_t>(x));
      *b = static_cast<ISS>(static_cast<int64_t>(y));
    }
  }
  void iss3(ISS* a, ISS* b, ISS* c) {
    if (w) {
      gf_write_index_triple(gf, ST_Int32FromInt64(static_cast<int64_t>(*a)),
                            ST_Int32FromInt64(static_cast<int64_t>(*b)),
                            ST_Int32FromInt64(static_cast<int64_t>(*c)));
    } else {
      int32_t x, y, z;
      gf_read_index_triple(gf, &x, &y, &z);
      *a = static_cast<ISS>(static_cast<int64_t>(x));
      *b = static_cast<ISS>(static_cast<int64_t>(y));
      *c = static_cast<ISS>(static_cast<int64_t>(z));
    }
  }
  void ref(int32_t* a) {
    if (w)
      gf_write_ref(gf, *a);
    else
      *a = gf_read_ref(gf);
  }
  void u8(uint8_t* a) {
    if (w)
      gf_write_u8(gf, *a);
    else
      *a = gf_read_u8(gf);
  }
  void u16(uint16_t* a) {
    if (w)
      gf_write_u16(gf, *a);
    else
      *a = gf_read_u16(gf);
  }
  void u32(uint32_t* a) {
    if (w)
      gf_write_u32(gf, *a);
    else
      *a = gf_read_u32(gf);
  }
  void i32_as_u32(int32_t* a) {
    // The local gives the unsigned primitive something to work on. When writing, the same value is
    // copied back, so the record does not change.
    uint32_t x = static_cast<uint32_t>(*a);
    u32(&x);
    *a = static_cast<int32_t>(x);
  }
  void uleb32(uint32_t* a) {
    if (w)
      gf_write_uleb32(gf, *a);
    else
      *a = gf_read_uleb32(gf);
  }
  void i32_as_uleb32(int32_t* a) {
    // A negative value is stored as its unsigned twin: -1 goes out as 0xFFFFFFFF and is cast back
    // to -1 on reading.
    uint32_t x = static_cast<uint32_t>(*a);
    uleb32(&x);
    *a = static_cast<int32_t>(x);
  }
  void uleb64(uint64_t* a) {
    if (w)
      gf_write_uleb64(gf, *a);
    else
      *a = gf_read_uleb64(gf);
  }
  void sleb32(int32_t* a) {
    if (w)
      gf_write_sleb32(gf, *a);
    else
      *a = gf_read_sleb32(gf);
  }
  void sleb64(int64_t* a) {
    if (w)
      gf_write_sleb64(gf, *a);
    else
      *a = gf_read_sleb64(gf);
  }
  // A 64-bit field stored as sleb32: written narrowed, read sign-extended.
  void sleb32_of_64(int64_t* a) {
    int32_t x = w ? ST_Int32FromInt64(*a) : 0;
    sleb32(&x);
    // Assigned only when reading. Copying the narrowed value back after a write would cut the
    // 64-bit field in memory.
    if (!w) *a = x;
  }
  // A 64-bit field stored as a u32 or a uleb32: written narrowed, read
  // zero-extended.
  void u32_of_64(uint64_t* a) {
    // Only the low half fits the older formats: 0x100000010 is stored as 0x10 and reads back as
    // 0x10.
    uint32_t x = static_cast<uint32_t>(*a);
    u32(&x);
    if (!w) *a = x;
  }
  void uleb32_of_64(uint64_t* a) {
    uint32_t x = static_cast<uint32_t>(*a);
    uleb32(&x);
    // As above, a write must leave the wide value in memory alone.
    if (!w) *a = x;
  }
  void adr(gadr* a) {
    if (w)
      gf_write_adr(gf, a);
    else
      gf_read_adr(gf, a);
  }
  void adr2(gadr* a, gadr* b) {
    if (w)
      gf_write_adr_pair(gf, a, b);
    else
      gf_read_adr_pair(gf, a, b);
  }
};

void corruption(STDnm* dnm) {
  ST_ReportCorruption(dnm->symbolTable, true, "Corruption in symbol file is detected:\n%s",
                      dnm->dnmPath != nullptr ? dnm->dnmPath : "UNKNOWN");
}

// Consulted for each record, so with STFLAG_NoSanityCheck on, the check functions are not called
// at all.
bool checking() { return !ST_FlagOn(STFLAG_NoSanityCheck); }

// A write is never skipped. A read is skipped only when loaded tables are to be kept and this one
// is already in memory; the callers then return 0 before opening the table.
bool skip_loaded(const STDnm* dnm, int32_t table, bool writing) {
  return !writing && ST_FlagOn(STFLAG_keepLoadedTable) && STDnm_IsTableLoaded(dnm, table);
}

// The records of one main table in order, each checked as it arrives when
// reading; 1 at the first record that fails its check.
template <typename Record, typename Field, typename Check>
int32_t records(GFile* gf, STDnm* dnm, bool writing, int32_t table, Record* array, Field field,
                Check check) {
  // The count comes from the .dnm and not from the records, so it must be set, and the array
  // allocated to match, before this runs.
  int32_t count = *STDnm_TableCountPtr(dnm, table);
  IO io{gf, writing, dnm->version};
  for (int32_t i = 0; i < count; ++i) {
    Record* r = &array[i];
    // The same callable serves both directions, so the field order inside it is the file format.
    // Moving a line there changes what is read and what is written.
    field(io, r);
    // The back pointer and the sanity check concern only records that have just arrived.
    if (writing) continue;
    // Only record types with a dnm member get the back pointer, and they get it before the check
    // so that the check can use it.
    if constexpr (requires(Record * p) { p->dnm; }) r->dnm = dnm;
    if (checking() && check(dnm, r) != 0) {
      corruption(dnm);
      // The callers pass this 1 on at once, so after a bad record neither the index tables nor
      // STDnm_TableEnd are reached.
      return 1;
    }
  }
  return 0;
}

// Handles the index tables in the order given, which is their order in the file. A caller passes
// -1 for a table that the version does not have.
int32_t indexes(GFile* gf, STDnm* dnm, bool writing, std::initializer_list<int32_t> tables) {
  for (int32_t t : tables)
    if (t >= 0) STDnm_IndexTableIO(dnm, gf, t, false, writing);
  return 0;
}

}  // namespace

int32_t STDnm_StringTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_STRINGS, writing)) return 0;
  // Strings have no record form, so the whole body moves in one call without a check for each
  // entry.
  return STDnm_TableBodyIO(dnm, gf, STDNM_STRINGS, true, writing);
}

// The pattern the record tables below share: skip if kept, open the table, pass each record
// through `field`, handle the index tables, then close. The index tables must stay between the
// records and the close.
int32_t STDnm_SectionTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_SECTIONS, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_SECTIONS, writing);
  auto field = [](IO& io, STSection* s) {
    io.iss2(&s->name, &s->secondName);
    io.adr2(&s->start, &s->end);
    // Versions before 40 store 32 bits, so a larger value loses its upper half when such a version
    // is written.
    if (io.v < 40)
      io.u32_of_64(&s->value1);
    else
      io.uleb64(&s->value1);
    io.sleb32(&s->value3);
    io.u8(&s->sc);
    if (io.v >= 24) {
      io.ref(&s->sectionNumber);
      io.ref(&s->value5);
    } else if (!io.w) {
      // STDnm_SectionFromSectionNumber refuses -1, so sections from these files cannot be found by
      // number.
      s->sectionNumber = -1;
      s->value5 = -1;
    }
    if (io.v >= 30)
      io.ref(&s->linkedSectionNumber);
    else if (!io.w)
      s->linkedSectionNumber = -1;
    // Starts at 0 when reading, since the primitives below replace it.
    uint32_t word = io.w ? word_of(s->flags, kSectionPos) : 0;
    // Files before 23 keep flags 3 to 6 in the storage class.
    if (io.w && io.v < 23) word &= ~0x78u;
    // One byte holds flags 0 to 7 only. Reading such a file leaves flags 8 and 9 clear, because
    // set_word writes all ten.
    if (io.v < 30) {
      uint8_t b = static_cast<uint8_t>(word);
      io.u8(&b);
      word = b;
    } else {
      io.uleb32(&word);
    }
    if (!io.w) {
      // Must come before the corrections for versions below 23, which it would otherwise
      // overwrite.
      set_word(s->flags, kSectionPos, word);
      if (io.v < 23) {
        // Rebuilds flags 3 to 6 from the storage class. A text section whose stored bit 1 is set
        // gets 3, 4 and 5 but not 6; an absolute one gets 4 and 6 but not 3 or 5.
        bool text = s->sc == ST_SC_TEXT;
        STSection_SetFlag(s, 3, text);
        STSection_SetFlag(s, 4, (!text && s->sc != ST_SC_DATA_IN_TEXT) || (text && (word & 2)));
        STSection_SetFlag(s, 5, s->sc != ST_SC_BSS && s->sc != ST_SC_ABSOLUTE);
        STSection_SetFlag(s, 6, s->sc == ST_SC_ABSOLUTE);
      }
    }
    // value2 and value4 came in together at 34; value2 later widened at 40, as value1 did.
    if (io.v >= 34) {
      if (io.v < 40)
        io.u32_of_64(&s->value2);
      else
        io.uleb64(&s->value2);
      io.u32(&s->value4);
    } else if (!io.w) {
      s->value2 = 0;
      s->value4 = 0;
    }
  };
  if (records(gf, dnm, writing, STDNM_SECTIONS, dnm->sections, field, STDnm_CheckSectionSanity))
    return 1;
  if (!writing && dnm->version < 25) {
    // Older files do not say whether sections overlap: a section starting
    // inside the one stored before it does.
    for (int32_t i = 1; i < dnm->sectionCount; ++i) {
      // Only neighbours in stored order are compared, and one hit settles it.
      const STSection& prev = dnm->sections[i - 1];
      const STSection& s = dnm->sections[i];
      // True when prev.start <= s.start < prev.end. [0x100, 0x300) followed by [0x200, 0x400) sets
      // the flag, while a section starting exactly at 0x300 would not. Once set, address lookups
      // heed the wanted kind and stop using their cache.
      if (!gadr_less(&s.start, &prev.start) && gadr_less(&s.start, &prev.end)) {
        dnm->overlapFlag = 1;
        break;
      }
    }
  }
  // The index by address exists from version 30 on; -1 makes `indexes` pass over it.
  indexes(gf, dnm, writing, {dnm->version >= 30 ? STDNM_SECTIONS_BY_ADR : -1});
  return STDnm_TableEnd(dnm, gf, STDNM_SECTIONS, writing);
}

// Follows the section table's pattern; the extra care here is for the flag word, whose meaning
// changed at versions 17 and 43.
int32_t STDnm_DloFileTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_DLO_FILES, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_DLO_FILES, writing);
  auto field = [](IO& io, STDloFile* d) {
    io.iss3(&d->name, &d->baseName, &d->path);
    io.iss2(&d->magic, &d->replacedMagic);
    // The two fields arrived together in 11, so they share one test and one set of defaults.
    if (io.v >= 11) {
      io.ref(&d->iTopLevelSourceFile);
      io.iss(&d->objectFileBaseName);
    } else if (!io.w) {
      d->iTopLevelSourceFile = 0;
      d->objectFileBaseName = 0;
    }
    io.i32_as_uleb32(&d->timeStamp);
    if (io.v < 40)
      io.uleb32_of_64(&d->offset);
    else
      io.uleb64(&d->offset);
    if (io.v >= 19)
      io.u8(&d->language);
    else if (!io.w)
      d->language = 31;
    if (io.v >= 13) {
      io.ref(&d->iLibrary);
      uint32_t word = 0;
      // The word is built in stored order and then bent to the older layouts. The record's own
      // flags stay as they are.
      if (io.w) {
        word = word_of(d->flags, kDloPos);
        // 13 to 16 store "no procedure information" in bit 0; before 43
        // bit 8 stands for flags 8 and 9.
        if (io.v <= 16) word = (word & ~1u) | (STDloFile_Flag(d, 5) ? 0u : 1u);
        // The two flags merge into one bit. With only flag 9 set, 0x200 becomes 0x100 in the file,
        // and reading that turns on both 8 and 9.
        if (io.v < 43) word = (word & ~0x300u) | ((word & 0x300u) != 0 ? 0x100u : 0u);
      }
      io.uleb32(&word);
      if (!io.w) {
        // The plain copy comes first, so that the two version corrections below have the last
        // word.
        set_word(d->flags, kDloPos, word);
        // Undoes the inversion made when writing: a clear bit 0 turns flag 5 on.
        if (io.v <= 16) STDloFile_SetFlag(d, 5, (word & 1) == 0);
        // set_word has already taken bit 8 into flag 8; this copies it to flag 9 as well.
        if (io.v < 43) STDloFile_SetFlag(d, 9, (word & 0x100) != 0);
      }
    } else if (!io.w) {
      d->iLibrary = -1;
      // The twelve flags reach into the second byte, so both are cleared.
      d->flags[0] = d->flags[1] = 0;
    }
  };
  if (records(gf, dnm, writing, STDNM_DLO_FILES, dnm->dloFiles, field, STDnm_CheckDloFileSanity))
    return 1;
  // The order by offset is stored from 17 and the update links from 22.
  indexes(gf, dnm, writing,
          {dnm->version >= 17 ? STDNM_DLO_FILES_BY_OFFSET : -1,
           dnm->version >= 22 ? STDNM_DLO_FILE_UPDATE_LINKS : -1});
  return STDnm_TableEnd(dnm, gf, STDNM_DLO_FILES, writing);
}

// Same pattern as the section table, with three name indexes that are present in every version.
int32_t STDnm_SourceFileTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_FILES, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_FILES, writing);
  auto field = [](IO& io, STSourceFile* f) {
    io.iss3(&f->baseName, &f->relName, &f->fullName);
    io.ref(&f->referenceA);
    io.sleb32(&f->valueB);
    // language and valueC are stored from 15, the flags only from 17, so a version 15 file has the
    // first two and takes 0 for the flags.
    if (io.v >= 15) {
      io.u8(&f->language);
      io.u8(&f->valueC);
    } else if (!io.w) {
      f->language = 255;
      f->valueC = 0;
    }
    if (io.v >= 17) {
      // Only the four defined flags travel. The masked word is assigned in both directions, so the
      // field ends up holding just its low four bits after a write too.
      uint32_t word = f->flags & 0xFu;
      io.uleb32(&word);
      f->flags = static_cast<uint8_t>(word & 0xFu);
    } else if (!io.w) {
      f->flags = 0;
    }
    io.ref(&f->iDbg);
    io.ref(&f->iFile);
  };
  if (records(gf, dnm, writing, STDNM_FILES, dnm->sourceFiles, field, STDnm_CheckSourceFileSanity))
    return 1;
  indexes(gf, dnm, writing,
          {STDNM_FILES_BY_BASE_NAME, STDNM_FILES_BY_REL_NAME, STDNM_FILES_BY_FULL_NAME});
  return STDnm_TableEnd(dnm, gf, STDNM_FILES, writing);
}

int32_t STDnm_LinkLabelTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_LABELS, writing)) return 0;
  // Placed after the skip test, so labels that stay loaded also keep their starts.
  if (!writing) STDnm_DropLabelStarts(dnm);  // the addresses are read anew
  STDnm_TableBegin(dnm, gf, STDNM_LABELS, writing);
  // Decided once for the whole table: either every label record carries a section number or none
  // does. The reader must therefore know labelSectionNumberFlag before it gets here.
  bool section_numbers = dnm->version >= 25 && dnm->labelSectionNumberFlag != 0;
  auto field = [section_numbers](IO& io, STLinkLabel* l) {
    io.iss3(&l->useName, &l->mangleName, &l->linkName);
    if (section_numbers)
      io.ref(&l->sectionNumber);
    else if (!io.w)
      l->sectionNumber = -1;
    io.adr(&l->address);
    // Label sizes are signed in both forms, so the 32-bit form is widened with its sign, unlike
    // the values of a section.
    if (io.v < 40)
      io.sleb32_of_64(&l->size);
    else
      io.sleb64(&l->size);
    io.ref(&l->iDbg);
    io.ref(&l->iSym);
    if (io.v >= 14)
      io.ref(&l->iSourceFile);
    else if (!io.w)
      l->iSourceFile = -1;
    io.u8(&l->sc);
    io.u8(&l->llc);
    io.u8(&l->valueD);
    uint32_t word = io.w ? word_of(l->flags, kLabelPos) : 0;
    if (io.v < 16) {
      // One byte keeps flags 0 to 7 of the 25. On reading, set_word clears the other seventeen.
      uint8_t b = static_cast<uint8_t>(word);
      io.u8(&b);
      word = b;
    } else {
      io.uleb32(&word);
    }
    if (!io.w) set_word(l->flags, kLabelPos, word);
  };
  if (records(gf, dnm, writing, STDNM_LABELS, dnm->linkLabels, field, STDnm_CheckLinkLabelSanity))
    return 1;
  // The label table has the most index tables. Those added at 17, 22 and 23 turn into -1 for older
  // versions and are passed over.
  uint32_t v = dnm->version;
  indexes(gf, dnm, writing,
          {STDNM_LABELS_BY_ADR, STDNM_LABELS_BY_USE_NAME, STDNM_LABELS_BY_MANGLED_NAME,
           STDNM_LABELS_BY_LINK_NAME, v >= 17 ? STDNM_STATIC_LABELS : -1,
           v >= 22 ? STDNM_LABEL_UPDATE_LINKS : -1, v >= 22 ? STDNM_LABELS_BY_AGAINST_ADR : -1,
           v >= 23 ? STDNM_LABELS_BY_REG : -1, v >= 23 ? STDNM_LABELS_BY_REG_PLUS_OFFSET : -1});
  return STDnm_TableEnd(dnm, gf, STDNM_LABELS, writing);
}

int32_t STDnm_UserTypeTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_TYPES, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_TYPES, writing);
  auto field = [](IO& io, STUserType* t) {
    io.iss2(&t->useName, &t->mangledName);
    io.ref(&t->iDbg);
    io.ref(&t->iSym);
    // Three cases for the size: 64 bits from 40, 32 bits widened with their sign from 33 to 39,
    // and nothing before 33, where it reads as 0.
    if (io.v >= 40)
      io.sleb64(&t->size);
    else if (io.v >= 33)
      io.sleb32_of_64(&t->size);
    else if (!io.w)
      t->size = 0;
    io.u8(&t->stm);
    if (io.v >= 18) {
      // set_word replaces the four flag bits only, so the rest of the byte keeps what it held.
      uint32_t word = io.w ? word_of(&t->flags, kTypePos) : 0;
      io.uleb32(&word);
      if (!io.w) set_word(&t->flags, kTypePos, word);
    } else if (!io.w) {
      t->flags = 0;
    }
  };
  if (records(gf, dnm, writing, STDNM_TYPES, dnm->userTypes, field, STDnm_CheckTypeSanity))
    return 1;
  // The index by use name is stored from 28; the one by mangled name is in every version.
  indexes(gf, dnm, writing,
          {dnm->version >= 28 ? STDNM_TYPES_BY_USE_NAME : -1, STDNM_TYPES_BY_MANGLED_NAME});
  return STDnm_TableEnd(dnm, gf, STDNM_TYPES, writing);
}

int32_t STDnm_UnqualifiedMemberTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_UNQUALIFIED_MEMBERS, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_UNQUALIFIED_MEMBERS, writing);
  auto field = [](IO& io, STUnqualifiedMember* m) {
    io.iss(&m->useName);
    io.ref(&m->userTypeNumber);
    // The record keeps 16 bits while the file form is sleb32, so the value passes through a wider
    // local. A write copies the same value back.
    int32_t member = m->memberSymbolNumber;
    io.sleb32(&member);
    m->memberSymbolNumber = static_cast<int16_t>(member);
  };
  if (records(gf, dnm, writing, STDNM_UNQUALIFIED_MEMBERS, dnm->unqualifiedMembers, field,
              STDnm_CheckUnqualifiedMemberSanity))
    return 1;
  return STDnm_TableEnd(dnm, gf, STDNM_UNQUALIFIED_MEMBERS, writing);
}

int32_t STDnm_LibraryTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_LIBRARIES, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_LIBRARIES, writing);
  // The whole record is two names with no dependence on the version.
  auto field = [](IO& io, STLibrary* l) { io.iss2(&l->name, &l->baseName); };
  if (records(gf, dnm, writing, STDNM_LIBRARIES, dnm->libraries, field, STDnm_CheckLibrarySanity))
    return 1;
  return STDnm_TableEnd(dnm, gf, STDNM_LIBRARIES, writing);
}

int32_t STDnm_UpdateInfoTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_UPDATES, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_UPDATES, writing);
  auto field = [](IO& io, STUpdateInfo* u) {
    io.iss(&u->baseName);
    // Older files hold a single update magic, so on reading the original one becomes a copy of it.
    // When writing such a version, updateOrigMagic is not stored.
    if (io.v < 21) {
      io.iss2(&u->magic, &u->updateMagic);
      if (!io.w) u->updateOrigMagic = u->updateMagic;
    } else {
      io.iss3(&u->magic, &u->updateMagic, &u->updateOrigMagic);
    }
    io.i32_as_u32(&u->modificationTime);
    io.ref(&u->iDloFileBase);
    io.ref(&u->iLinkLabelBase);
    io.ref(&u->iLibraryBase);
  };
  if (records(gf, dnm, writing, STDNM_UPDATES, dnm->updateInfos, field,
              STDnm_CheckUpdateInfoSanity))
    return 1;
  return STDnm_TableEnd(dnm, gf, STDNM_UPDATES, writing);
}

int32_t STDnm_LinkAgainstTableIO(GFile* gf, STDnm* dnm, bool writing) {
  // Comes before STDnm_TableBegin because in these versions the table does not exist, and its
  // directory entry is used to close the stub table.
  if (dnm->version < 35) return 0;
  if (skip_loaded(dnm, STDNM_LINKED_AGAINSTS, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_LINKED_AGAINSTS, writing);
  auto field = [](IO& io, STLinkAgainst* a) {
    io.iss(&a->execBaseName);
    io.iss(&a->execRelName);
    io.iss(&a->execFullName);
    io.iss(&a->magic);
    // Two words the format carries and nothing reads.
    uint32_t dropped = 0;
    io.u32(&dropped);
    // Cleared again because a read has just put the first word in it. When writing, both words go
    // out as 0.
    dropped = 0;
    io.u32(&dropped);
  };
  if (records(gf, dnm, writing, STDNM_LINKED_AGAINSTS, dnm->linkAgainsts, field,
              STDnm_CheckLinkAgainstSanity))
    return 1;
  return STDnm_TableEnd(dnm, gf, STDNM_LINKED_AGAINSTS, writing);
}

int32_t STDnm_LinkageStubTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_STUBS, writing)) return 0;
  // Opened on the stub entry in every version; only the close below depends on the version.
  STDnm_TableBegin(dnm, gf, STDNM_STUBS, writing);
  auto field = [](IO& io, STLinkageStub* s) {
    io.iss(&s->linkName);
    io.ref(&s->linkageSectionNumber);
    io.adr(&s->address);
    io.sleb32(&s->size);
  };
  if (records(gf, dnm, writing, STDNM_STUBS, dnm->linkageStubs, field,
              STDnm_CheckLinkageStubSanity))
    return 1;
  // Both orders, by address and by link name, are stored in every version.
  indexes(gf, dnm, writing, {STDNM_STUBS_BY_ADR, STDNM_STUBS_BY_LINK_NAME});
  // Before 35 the block was closed on the directory entry that later became
  // the link-against table's.
  return STDnm_TableEnd(dnm, gf, dnm->version < 35 ? STDNM_LINKED_AGAINSTS : STDNM_STUBS, writing);
}

int32_t STDnm_AttributeTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_ATTRIBUTES, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_ATTRIBUTES, writing);
  // An attribute is a name and a value, both string references, and has no index table.
  auto field = [](IO& io, STAttribute* a) {
    io.iss(&a->name);
    io.iss(&a->value);
  };
  if (records(gf, dnm, writing, STDNM_ATTRIBUTES, dnm->attributes, field,
              STDnm_CheckAttribuateSanity))
    return 1;
  return STDnm_TableEnd(dnm, gf, STDNM_ATTRIBUTES, writing);
}

int32_t STDnm_HashDefineTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (dnm->version < 36) return 0;
  // The buckets and the defines are two tables, each with its own skip test. Keeping loaded
  // buckets must not stop the defines from being read, so there is no early return here.
  if (!skip_loaded(dnm, STDNM_HASH_DEFINE_HASHS, writing)) {
    STDnm_TableBegin(dnm, gf, STDNM_HASH_DEFINE_HASHS, writing);
    // A bucket is a bare reference and not a record, so this goes around `records`, and no sanity
    // check is made.
    IO io{gf, writing, dnm->version};
    for (int32_t i = 0; i < dnm->hashDefineHashCount; ++i) io.ref(&dnm->hashDefineHashs[i]);
    if (STDnm_TableEnd(dnm, gf, STDNM_HASH_DEFINE_HASHS, writing) != 0) return 1;
  }
  if (skip_loaded(dnm, STDNM_HASH_DEFINES, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_HASH_DEFINES, writing);
  auto field = [](IO& io, STHashDefine* h) {
    io.iss2(&h->name, &h->value);
    if (io.v >= 38) {
      io.ref(&h->chain);
    } else {
      // The 16-bit form needs its own end marker: -1 is cut to 0xFFFF when written and turned back
      // into -1 when read, while 5 stays 5. The local leaves h->chain untouched by a write.
      uint16_t c = static_cast<uint16_t>(h->chain);
      io.u16(&c);
      if (!io.w) h->chain = c == 0xFFFF ? -1 : c;
    }
    io.i32_as_uleb32(&h->iFile);
    io.i32_as_uleb32(&h->iLine);
    io.i32_as_uleb32(&h->iCol);
    // Bit 0 is not in the file. It is turned on for each define that is read, and the other bits
    // keep their values.
    if (!io.w) h->flags |= 1;
  };
  if (records(gf, dnm, writing, STDNM_HASH_DEFINES, dnm->hashDefines, field,
              STDnm_CheckHashDefineSanity))
    return 1;
  return STDnm_TableEnd(dnm, gf, STDNM_HASH_DEFINES, writing);
}

int32_t STDnm_TraceRegionTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_TRACE_REGIONS, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_TRACE_REGIONS, writing);
  auto field = [](IO& io, STTraceRegion* t) {
    io.adr(&t->address);
    io.sleb32(&t->size);
    // The kind is one byte in memory but sleb32 in the file, hence the wider local and the cast
    // back.
    int32_t kind = t->kind;
    io.sleb32(&kind);
    t->kind = static_cast<uint8_t>(kind);
  };
  if (records(gf, dnm, writing, STDNM_TRACE_REGIONS, dnm->traceRegions, field,
              STDnm_CheckTraceRegionSanity))
    return 1;
  return STDnm_TableEnd(dnm, gf, STDNM_TRACE_REGIONS, writing);
}

int32_t STDnm_HeaderSymbolTableIO(GFile* gf, STDnm* dnm, bool writing) {
  if (skip_loaded(dnm, STDNM_HEADER_SYMBOLS, writing)) return 0;
  STDnm_TableBegin(dnm, gf, STDNM_HEADER_SYMBOLS, writing);
  // Older blocks are still opened and closed, but no record passes through: one warning is given
  // for each, and the array is left unfilled.
  if (dnm->version < 42) {
    // The older form of these records is not known.
    for (int32_t i = 0; i < dnm->headerSymbolCount; ++i)
      ST_Warning("[STDnm_HeaderSymbolTableIO: unsupported format\n");
  } else {
    // All three fields are plain references, so one form serves every version from 42.
    auto field = [](IO& io, STHeaderSymbol* h) {
      io.ref(&h->iSourceFile);
      io.ref(&h->iLine);
      io.ref(&h->iDbg);
    };
    if (records(gf, dnm, writing, STDNM_HEADER_SYMBOLS, dnm->headerSymbols, field,
                STDnm_CheckHeaderSymbolSanity))
      return 1;
  }
  // Reached by both branches; only a record that fails its check leaves earlier.
  return STDnm_TableEnd(dnm, gf, STDNM_HEADER_SYMBOLS, writing);
}
