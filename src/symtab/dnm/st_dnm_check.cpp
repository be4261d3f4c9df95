// The .dnm sanity checks: the header once it is in, each record as it
// arrives, the table sizes and index entries once all tables are in. A
// check prints the first value out of range and answers 1; nothing is
// clamped or repaired.
#include "base/host/indgensys.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dnm/st_dnm.h"

namespace {

// An index table and the main table it orders. The message prints both maxima, the index table's
// first.
struct IndexLimit {
  int32_t index;
  int32_t main;
  const char* message;
};

// The table rows expand to nothing, so the shared include contributes just its index-limit rows as
// initializers.
constexpr IndexLimit kIndexLimits[] = {
#define DNM_TABLE_ROW(number, name, size, main, first)
#define DNM_INDEX_LIMIT_ROW(index, main, message) {index, main, message},
#include "symtab/dnm/st_dnm_tables.inc"
#undef DNM_INDEX_LIMIT_ROW
#undef DNM_TABLE_ROW
};

// 100 days of 86400 seconds each.
constexpr int64_t kHundredDays = 8640000;

// Reads the size the header's directory declares, not the loaded count, so record checks can run
// while tables are still arriving. The directory must be in place first.
int32_t max_of(const STDnm* d, int32_t table) { return d->directory[table].max; }

// A name is an offset into the string table.
bool bad_name(const STDnm* d, ISS iss) {
  // With 100 bytes of strings, offset 99 passes and 100 fails. An empty string table makes every
  // name bad, offset 0 included.
  int32_t strings = max_of(d, STDNM_STRINGS);
  return strings <= 0 || iss >= static_cast<uint64_t>(strings);
}

// -1 or a record of the table.
bool bad_ref(const STDnm* d, int32_t i, int32_t table) {
  // For a table of 10 records, -1 and 0 to 9 pass, while -2 and 10 fail.
  return i != -1 && (i < 0 || i >= max_of(d, table));
}

// Accepts times up to a hundred days ahead of the local clock, so a modest clock difference
// between machines does not reject a file. The sum is done in 64 bits because it could overflow
// 32.
bool bad_time(int32_t t) {
  return t < 0 || static_cast<int64_t>(t) > gen_time(nullptr) + kHundredDays;
}

// Accepts 0 to 16, 30, 31 and 255; the gaps 17 to 29 and 32 to 254 are rejected.
bool bad_language(uint8_t language) {
  return !(language == 255 || language <= 16 || language == 30 || language == 31);
}

// The field label and value fill the two arguments of the check's message, in that order.
struct Name {
  const char* field;
  ISS value;
};

// The first name out of range, reported with the check's message.
template <size_t N>
bool bad_names(const STDnm* d, const char* message, const Name (&names)[N]) {
  // The message must take a string and then a 64-bit hex value. Names are tested in the order
  // listed, so that order decides which bad field is printed.
  for (const Name& n : names) {
    if (bad_name(d, n.value)) {
      ST_Error(message, n.field, n.value);
      return true;
    }
  }
  return false;
}

// Tables whose entries give their main table in another order.
constexpr int32_t kOrderingIndexes[] = {4,  5,  6,  8,  9,  10, 11, 13, 16,
                                        17, 21, 22, 23, 25, 26, 28, 29};

}  // namespace

// Tests the scalar fields, then the directory entries, then how table sizes relate. It has to pass
// before the record checks run, because they take their upper bounds from the directory maxima.
int32_t STDnm_CheckHeadSanity(STDnm* d) {
  // Both ends are accepted: 10 and 94 pass, 9 and 95 fail.
  if (d->version < 10 || d->version > 94) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid dnm version (%d)", static_cast<int32_t>(d->version));
    return 1;
  }
  if (d->addressMode > 3) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid address mode (%d)", d->addressMode);
    return 1;
  }
  if (d->endianFlag > 1) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid endian flag (%d)", d->endianFlag);
    return 1;
  }
  if (d->objectModuleFormat > 3) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid object module format (%d)", d->objectModuleFormat);
    return 1;
  }
  if (d->objectModuleType > 3) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid object module type (%d)", d->objectModuleType);
    return 1;
  }
  // The limits are inclusive, so 1 and 32 pass; a zero unit size is refused.
  if (d->bytesPerTextAddressUnit < 1 || d->bytesPerTextAddressUnit > 32) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid bytes per text address unit (%d)",
             d->bytesPerTextAddressUnit);
    return 1;
  }
  if (d->bytesPerDataAddressUnit < 1 || d->bytesPerDataAddressUnit > 32) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid bytes per data address unit (%d)",
             d->bytesPerDataAddressUnit);
    return 1;
  }
  if (d->cppAbiStyle >= 8) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid C++ ABI style (%d)", d->cppAbiStyle);
    return 1;
  }
  if (d->cppMangleStyle >= 7) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid C++ mangle style (%d)", d->cppMangleStyle);
    return 1;
  }
  if (d->encodingType > 1) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid encodingType (%d)", d->encodingType);
    return 1;
  }
  if (d->numTables > 76) {
    ST_Error("[STDnm_CheckHeadSanity] Invalid numTables (%d)", d->numTables);
    return 1;
  }
  // The header may declare up to 76 tables, but the scan stops at ST_DNM_NUM_TABLES, so a larger
  // count does not carry it past that many directory entries.
  int32_t read = d->numTables < ST_DNM_NUM_TABLES ? d->numTables : int32_t{ST_DNM_NUM_TABLES};
  for (int32_t t = 0; t < read; ++t) {
    const STTable& e = d->directory[t];
    // Viewed as signed, an offset with its top bit set is negative, so anything from 2^63 up is
    // refused.
    if (static_cast<int64_t>(e.offset) < 0) {
      ST_Error("[STDnm_CheckHeadSanity] Invalid offset 0x%I64x for table with index %d", e.offset,
               t);
      return 1;
    }
    // Later code casts maxima to unsigned, where a negative one would become an enormous bound and
    // let bad indexes through. Zero is fine and means an empty table.
    if (e.max < 0) {
      ST_Error("[STDnm_CheckHeadSanity] Invalid max %d for table with index %d", e.max, t);
      return 1;
    }
    if (e.secondSize > 20) {
      ST_Error("[STDnm_CheckHeadSanity] Invalid max %d for table with index %d",
               static_cast<int32_t>(e.secondSize), t);
      return 1;
    }
  }
  // An index table may hold fewer entries than its main table but not more: with a main max of 10,
  // an index max of 10 passes and 11 fails.
  for (const IndexLimit& l : kIndexLimits) {
    if (max_of(d, l.index) > max_of(d, l.main)) {
      ST_Error(l.message, max_of(d, l.index), max_of(d, l.main));
      return 1;
    }
  }
  return 0;
}

// Both names must lie in the string table, and sc must be below 43, the same limit the link label
// check uses.
int32_t STDnm_CheckSectionSanity(STDnm* d, const STSection* r) {
  if (bad_names(d, "[STDnm_CheckSectionSanity] Invalid %s (0x%I64x)",
                {Name{"name", r->name}, Name{"secondName", r->secondName}}))
    return 1;
  if (r->sc >= 43) {
    ST_Error("[STDnm_CheckSectionSanity] Invalid link label sc (%d)", r->sc);
    return 1;
  }
  return 0;
}

// The names come first, then the references to other tables, then the plain ranges. Both
// references may be -1 for none.
int32_t STDnm_CheckLinkLabelSanity(STDnm* d, const STLinkLabel* r) {
  if (bad_names(d, "[STDnm_CheckLinkLabelSanity] Invalid %s (0x%I64x)",
                {Name{"useName", r->useName}, Name{"mangleName", r->mangleName},
                 Name{"linkName", r->linkName}}))
    return 1;
  if (bad_ref(d, r->iDbg, STDNM_DLO_FILES)) {
    // The cast supplies the 64-bit argument that %I64d reads, since a variadic call would not
    // widen a narrower field.
    ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label iDbg (%I64d)",
             static_cast<int64_t>(r->iDbg));
    return 1;
  }
  // There is no upper bound here: the test proves only that iSym is -1 or more, so a user of the
  // index still has to check it against the symbols it refers to.
  if (r->iSym < -1) {
    ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label iSym (%I64d)",
             static_cast<int64_t>(r->iSym));
    return 1;
  }
  if (bad_ref(d, r->iSourceFile, STDNM_FILES)) {
    ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label iSourceFile (%I64d)",
             static_cast<int64_t>(r->iSourceFile));
    return 1;
  }
  if (r->size < 0) {
    ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label size (%I64d)", r->size);
    return 1;
  }
  if (r->sc >= 43) {
    ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label sc (%d)", r->sc);
    return 1;
  }
  if (r->llc >= 23) {
    ST_Error("[STDnm_CheckLinkLabelSanity] Invalid link label llc (%d)", r->llc);
    return 1;
  }
  return 0;
}

// A section number of -1 is accepted and no upper limit is tested; a size of 0 passes.
int32_t STDnm_CheckLinkageStubSanity(STDnm* d, const STLinkageStub* r) {
  if (bad_names(d, "[STDnm_CheckLinkageStubSanity] Invalid %s (0x%I64x)",
                {Name{"linkName", r->linkName}}))
    return 1;
  if (r->linkageSectionNumber < -1) {
    ST_Error("[STDnm_CheckLinkageStubSanity] Invalid linkage section index (%d)",
             r->linkageSectionNumber);
    return 1;
  }
  if (r->size < 0) {
    ST_Error("[STDnm_CheckLinkageStubSanity] Invalid size (%d)", r->size);
    return 1;
  }
  return 0;
}

// iDbg is held to the dlo-file table, while iFile is tested just for being -1 or more.
int32_t STDnm_CheckSourceFileSanity(STDnm* d, const STSourceFile* r) {
  if (bad_names(d, "[STDnm_CheckSourceFileSanity] Invalid %s (0x%I64x)",
                {Name{"baseName", r->baseName}, Name{"relName", r->relName},
                 Name{"fullName", r->fullName}}))
    return 1;
  if (bad_ref(d, r->iDbg, STDNM_DLO_FILES)) {
    ST_Error("[STDnm_CheckSourceFileSanity] Invalid source file iDbg (%I64d)",
             static_cast<int64_t>(r->iDbg));
    return 1;
  }
  if (r->iFile < -1) {
    ST_Error("[STDnm_CheckSourceFileSanity] Invalid source file iFile (%d)", r->iFile);
    return 1;
  }
  if (bad_language(r->language)) {
    ST_Error("[STDnm_CheckSourceFileSanity] Invalid source file language (%d)", r->language);
    return 1;
  }
  return 0;
}

// Stricter than the link label check on missing references: -1 is refused for both iDbg and iSym.
int32_t STDnm_CheckTypeSanity(STDnm* d, const STUserType* r) {
  if (bad_names(d, "[STDnm_CheckTypeSanity] Invalid %s (0x%I64x)",
                {Name{"useName", r->useName}, Name{"mangledName", r->mangledName}}))
    return 1;
  // The dlo-file max itself is allowed here.
  if (r->iDbg < 0 || r->iDbg > max_of(d, STDNM_DLO_FILES)) {
    ST_Error("[STDnm_CheckTypeSanity] Invalid iDbg index (%d)", r->iDbg);
    return 1;
  }
  if (r->iSym < 0) {
    ST_Error("[STDnm_CheckTypeSanity] Invalid iSym index (%d)", r->iSym);
    return 1;
  }
  if (r->size < 0) {
    ST_Error("[STDnm_CheckTypeSanity] Invalid type size (%I64d)", r->size);
    return 1;
  }
  if (r->stm >= 29) {
    ST_Error("[STDnm_CheckTypeSanity] Invalid type stm (%d)", r->stm);
    return 1;
  }
  return 0;
}

int32_t STDnm_CheckUnqualifiedMemberSanity(STDnm* d, const STUnqualifiedMember* r) {
  if (bad_names(d, "[STDnm_CheckUnqualifiedMemberSanity] Invalid %s (0x%I64x)",
                {Name{"useName", r->useName}}))
    return 1;
  // A member must belong to a real type, so -1 is refused here, and with no types in the file each
  // member record fails.
  if (r->userTypeNumber < 0 || r->userTypeNumber >= max_of(d, STDNM_TYPES)) {
    ST_Error("[STDnm_CheckUnqualifiedMemberSanity] Invalid user type index (%d)",
             r->userTypeNumber);
    return 1;
  }
  if (r->memberSymbolNumber < 0) {
    ST_Error("[STDnm_CheckUnqualifiedMemberSanity] Invalid symbol member index (%d)",
             static_cast<int32_t>(r->memberSymbolNumber));
    return 1;
  }
  return 0;
}

// Names are the whole check here; the boolean is turned into the 1 or 0 that the other checks
// answer.
int32_t STDnm_CheckLibrarySanity(STDnm* d, const STLibrary* r) {
  return bad_names(d, "[STDnm_CheckLibrarySanity] Invalid %s (0x%I64x)",
                   {Name{"name", r->name}, Name{"baseName", r->baseName}})
             ? 1
             : 0;
}

// The three bases must each name an existing record of their table. If the library max is 0, for
// instance, no iLibraryBase can pass.
int32_t STDnm_CheckUpdateInfoSanity(STDnm* d, const STUpdateInfo* r) {
  if (bad_names(d, "[STDnm_CheckUpdateInfoSanity] Invalid %s (0x%I64x)",
                {Name{"baseName", r->baseName}, Name{"magic", r->magic},
                 Name{"updateMagic", r->updateMagic}, Name{"updateOrigMagic", r->updateOrigMagic}}))
    return 1;
  if (bad_time(r->modificationTime)) {
    ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid modificationTime (0x%x)",
             static_cast<uint32_t>(r->modificationTime));
    return 1;
  }
  if (r->iDloFileBase < 0 || r->iDloFileBase >= max_of(d, STDNM_DLO_FILES)) {
    ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid update info iDloFleBase (%d)", r->iDloFileBase);
    return 1;
  }
  if (r->iLinkLabelBase < 0 || r->iLinkLabelBase >= max_of(d, STDNM_LABELS)) {
    ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid update info iLinkLabelBase (%d)",
             r->iLinkLabelBase);
    return 1;
  }
  if (r->iLibraryBase < 0 || r->iLibraryBase >= max_of(d, STDNM_LIBRARIES)) {
    ST_Error("[STDnm_CheckUpdateInfoSanity] Invalid update info iLibraryBase (%d)",
             r->iLibraryBase);
    return 1;
  }
  return 0;
}

int32_t STDnm_CheckLinkAgainstSanity(STDnm* d, const STLinkAgainst* r) {
  return bad_names(d, "[STDnm_CheckLinkAgainstSanity] Invalid %s (0x%I64x)",
                   {Name{"execBaseName", r->execBaseName}, Name{"execRelName", r->execRelName},
                    Name{"execFullName", r->execFullName}, Name{"magic", r->magic}})
             ? 1
             : 0;
}

// A dlo file may lack a top-level source file or a library, each marked by -1. Any other value
// must be a record of its table.
int32_t STDnm_CheckDloFileSanity(STDnm* d, const STDloFile* r) {
  if (bad_names(d, "[STDnm_CheckDloFileSanity] Invalid %s (0x%I64x)",
                {Name{"name", r->name}, Name{"baseName", r->baseName}, Name{"path", r->path},
                 Name{"objectFileBaseName", r->objectFileBaseName}, Name{"magic", r->magic},
                 Name{"replacedMagic", r->replacedMagic}}))
    return 1;
  if (bad_ref(d, r->iTopLevelSourceFile, STDNM_FILES)) {
    ST_Error("[STDnm_CheckDloFileSanity] Invalid iTopLevelSourceFile (%d)", r->iTopLevelSourceFile);
    return 1;
  }
  if (bad_ref(d, r->iLibrary, STDNM_LIBRARIES)) {
    ST_Error("[STDnm_CheckDloFileSanity] Invalid iLibrary (%d)", r->iLibrary);
    return 1;
  }
  if (bad_time(r->timeStamp)) {
    // Printed as unsigned hex, so a negative stamp such as -1 shows as 0xffffffff.
    ST_Error("[STDnm_CheckDloFileSanity] Invalid timeStamp (0x%x)",
             static_cast<uint32_t>(r->timeStamp));
    return 1;
  }
  if (bad_language(r->language)) {
    ST_Error("[STDnm_CheckDloFileSanity] Invalid dlo file language (%d)", r->language);
    return 1;
  }
  return 0;
}

int32_t STDnm_CheckAttribuateSanity(STDnm* d, const STAttribute* r) {
  return bad_names(d, "[STDnm_CheckAttribuateSanity] Invalid %s (0x%I64x)",
                   {Name{"name", r->name}, Name{"value", r->value}})
             ? 1
             : 0;
}

int32_t STDnm_CheckHashDefineSanity(STDnm* d, const STHashDefine* r) {
  if (bad_names(d, "[STDnm_CheckHashDefineSanity] Invalid %s (0x%I64x)",
                {Name{"name", r->name}, Name{"value", r->value}}))
    return 1;
  // These four fields share one rule, -1 or more, so they are tested from a small table in this
  // order. No upper bound is applied, not even to chain.
  const struct {
    int32_t value;
    const char* message;
  } fields[] = {
      {r->iFile, "[STDnm_CheckHashDefineSanity] Invalid iFile (%d)"},
      {r->iLine, "[STDnm_CheckHashDefineSanity] Invalid iLine (%d)"},
      {r->iCol, "[STDnm_CheckHashDefineSanity] Invalid iCol (%d)"},
      {r->chain, "[STDnm_CheckHashDefineSanity] Invalid iPrev (%d)"},
  };
  for (const auto& f : fields) {
    if (f.value < -1) {
      ST_Error(f.message, f.value);
      return 1;
    }
  }
  return 0;
}

// Needs nothing from the directory, which is why the dnm parameter is unnamed. A size of 0 passes,
// and kind runs up to 10.
int32_t STDnm_CheckTraceRegionSanity(STDnm*, const STTraceRegion* r) {
  if (gadr_is_invalid(&r->address)) {
    ST_Error("[STDnm_CheckTraceRegionSanity] Invalid adr (nil)");
    return 1;
  }
  if (r->size < 0) {
    ST_Error("[STDnm_CheckTraceRegionSanity] Invalid size (%d)", r->size);
    return 1;
  }
  if (r->kind >= 11) {
    ST_Error("[STDnm_CheckTraceRegionSanity] Invalid kind (%d)", r->kind);
    return 1;
  }
  return 0;
}

// iSourceFile must be an actual record, with no -1 allowed. iDbg may equal the dlo-file max, as in
// the type check: with a max of 5, 5 passes and 6 fails.
int32_t STDnm_CheckHeaderSymbolSanity(STDnm* d, const STHeaderSymbol* r) {
  if (r->iSourceFile < 0 || r->iSourceFile >= max_of(d, STDNM_FILES)) {
    ST_Error("[STDnm_CheckHeaderSymbolSanity] Invalid iSourceFile (%d)", r->iSourceFile);
    return 1;
  }
  if (r->iLine < 0) {
    ST_Error("[STDnm_CheckHeaderSymbolSanity] Invalid iLine (%d)", r->iLine);
    return 1;
  }
  if (r->iDbg < 0 || r->iDbg > max_of(d, STDNM_DLO_FILES)) {
    ST_Error("[STDnm_CheckHeaderSymbolSanity] Invalid iDbg index (%d)", r->iDbg);
    return 1;
  }
  return 0;
}

// Run this after loading ends. The first pass matches table counts to the header, the second tests
// the contents of the ordering indexes; the first mismatch ends the check.
int32_t STDnm_CheckSanity(STDnm* d) {
  int32_t tables = d->numTables < 35 ? d->numTables : 35;
  for (int32_t t = 0; t < tables; ++t) {
    bool loaded = d->loadMask[t] != 0;
    // A table that was not loaded must have a count of 0, whatever size the header declares for
    // it.
    int32_t expected = loaded ? d->directory[t].max : 0;
    int32_t count = *STDnm_TableCountPtr(d, t);
    if (count != expected) {
      ST_Error("[STDnm_CheckSanity] max %d for table with index %d (%s) != table size %d", expected,
               t, loaded ? "loaded" : "not loaded", count);
      return 1;
    }
  }
  // Lookups follow an ordering index straight into its main table.
  for (int32_t t : kOrderingIndexes) {
    int32_t count = *STDnm_TableCountPtr(d, t);
    const uint32_t* entries = static_cast<const uint32_t*>(*STDnm_TableArrayPtr(d, t));
    // An index that is empty or was not loaded has nothing to follow, so it is skipped without an
    // error.
    if (count <= 0 || entries == nullptr) continue;
    int32_t main = STDnm_TableIndexOf(t);
    uint32_t records = static_cast<uint32_t>(max_of(d, main));
    for (int32_t i = 0; i < count; ++i) {
      // Entries are unsigned, so this one compare also catches a stored -1, which reads as
      // 0xffffffff. With 10 records, 0 to 9 pass. The message casts the entry back, printing that
      // value as -1.
      if (entries[i] >= records) {
        ST_Error(
            "[STDnm_CheckSanity] entry %d of table with index %d (%s) is %d, not a record of "
            "table with index %d (max %d)",
            i, t, STDnm_TableName(d, t), static_cast<int32_t>(entries[i]), main,
            static_cast<int32_t>(records));
        return 1;
      }
    }
  }
  return 0;
}
