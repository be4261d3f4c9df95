// The .dnm table directory: names, record sizes, where each table's
// (count, array) pair lives in the STDnm, load configurations, and the small
// operations that allocate, grow and frame tables.
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dnm/st_dnm.h"

namespace {

// One row per table, answered from without a loaded STDnm. recordSize is the size that allocation,
// growth and the mapping check all use.
struct TableRow {
  const char* name;
  int32_t recordSize;
  int32_t indexOf;
  int32_t firstVersion;
};

// The macro drops the number column, so a table's number is simply its position here: rows in the
// include must stay in numeric order without gaps. One row too many fails to compile; one too few
// leaves a zeroed last row with a null name and record size 0. Index limit rows expand to nothing.
constexpr TableRow kTables[ST_DNM_NUM_TABLES] = {
#define DNM_TABLE_ROW(number, name, size, main, first) {name, size, main, first},
#define DNM_INDEX_LIMIT_ROW(index, main, message)
#include "symtab/dnm/st_dnm_tables.inc"
#undef DNM_INDEX_LIMIT_ROW
#undef DNM_TABLE_ROW
};

// Guards kTables and the directory, which are indexed without further checks; with N tables, 0 to
// N-1 pass while -1 and N do not.
bool bad(int32_t table) { return table < 0 || table >= ST_DNM_NUM_TABLES; }

// The string table and the 4-byte index tables could be used in place.
bool mappable(int32_t table) {
  // The list is kept by hand and has to follow the table numbering. A number here is only a
  // candidate, since STDnm_TableMappable also asks the file about the record size.
  switch (table) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19:
    case 21:
    case 22:
    case 23:
    case 25:
    case 26:
    case 28:
    case 29:
      return true;
    default:
      return false;
  }
}

// Yields the address of the typed pointer field itself, so storing through the result replaces the
// table's array inside the STDnm.
template <typename T>
void** as_array(T** p) {
  return reinterpret_cast<void**>(p);
}

}  // namespace

const char* STDnm_TableName(const STDnm*, int32_t table) {
  return bad(table) ? "Unknown" : kTables[table].name;
}

int32_t STDnm_TableRecordSize(const STDnm*, int32_t table) {
  return bad(table) ? -1 : kTables[table].recordSize;
}

int32_t STDnm_TableIndexOf(int32_t table) { return bad(table) ? -1 : kTables[table].indexOf; }

int32_t STDnm_TableFirstVersion(int32_t table) {
  return bad(table) ? -1 : kTables[table].firstVersion;
}

// Capacity, not records in use. A bad number, a null dnm and a table without capacity all give 0.
int32_t STDnm_TableMax(const STDnm* dnm, int32_t table) {
  return bad(table) || dnm == nullptr ? 0 : dnm->directory[table].max;
}

// The signed result leaves room for -1 as the failure answer, distinct from a stored offset of 0.
int64_t STDnm_TableOffset(const STDnm* dnm, int32_t table) {
  return bad(table) || dnm == nullptr ? -1 : static_cast<int64_t>(dnm->directory[table].offset);
}

// Any selector other than 0 or 1 reads as a clear flag. For the reverse use name table, attr1 also
// records that the lazy build was attempted, see STDnm_UserTypeFromCppRevUseName.
uint8_t STDnm_TableFileFlag(const STDnm* dnm, int32_t table, int32_t which) {
  if (bad(table) || dnm == nullptr) return 0;
  if (which == 0) return dnm->directory[table].attr1;
  if (which == 1) return dnm->directory[table].attr2;
  return 0;
}

// Returns the live field, so a write through it changes the table's record count. The switch must
// cover every number that bad() lets through: the I/O and growth functions dereference the result
// without testing it for null.
int32_t* STDnm_TableCountPtr(STDnm* dnm, int32_t table) {
  if (dnm == nullptr) return nullptr;
  switch (table) {
    case 0:
      return &dnm->stringCount;
    case 1:
      return &dnm->sectionCount;
    case 2:
      return &dnm->dloFileCount;
    case 3:
      return &dnm->sourceFileCount;
    case 4:
      return &dnm->sourceFileByBaseNameCount;
    case 5:
      return &dnm->sourceFileByRelNameCount;
    case 6:
      return &dnm->sourceFileByFullNameCount;
    case 7:
      return &dnm->linkLabelCount;
    case 8:
      return &dnm->linkLabelByAdrCount;
    case 9:
      return &dnm->linkLabelByUseNameCount;
    case 10:
      return &dnm->linkLabelByMangledNameCount;
    case 11:
      return &dnm->linkLabelByLinkNameCount;
    case 12:
      return &dnm->userTypeCount;
    case 13:
      return &dnm->typeByMangledNameCount;
    case 14:
      return &dnm->libraryCount;
    case 15:
      return &dnm->updateInfoCount;
    case 16:
      return &dnm->staticLinkLabelCount;
    case 17:
      return &dnm->dloFileByOffsetCount;
    case 18:
      return &dnm->dloFileUpdateLinkCount;
    case 19:
      return &dnm->linkLabelUpdateLinkCount;
    case 20:
      return &dnm->linkAgainstCount;
    case 21:
      return &dnm->linkLabelByAdrAgainstCount;
    case 22:
      return &dnm->linkLabelByRegCount;
    case 23:
      return &dnm->linkLabelByRegPlusOffsetCount;
    case 24:
      return &dnm->linkageStubCount;
    case 25:
      return &dnm->linkageStubByLinkNameCount;
    case 26:
      return &dnm->linkageStubByAdrCount;
    case 27:
      return &dnm->unqualifiedMemberCount;
    case 28:
      return &dnm->typeByUseNameCount;
    case 29:
      return &dnm->sectionByAdrCount;
    case 30:
      return &dnm->attributeCount;
    case 31:
      return &dnm->hashDefineHashCount;
    case 32:
      return &dnm->hashDefineCount;
    case 33:
      return &dnm->cppTypeByRevUseNameCount;
    case 34:
      return &dnm->traceRegionCount;
    case 35:
      return &dnm->headerSymbolCount;
    default:
      return nullptr;
  }
}

// Must stay in step with STDnm_TableCountPtr: if one number named different tables in the two
// switches, an array would be handled with another table's length.
void** STDnm_TableArrayPtr(STDnm* dnm, int32_t table) {
  if (dnm == nullptr) return nullptr;
  switch (table) {
    case 0:
      return as_array(&dnm->strings);
    case 1:
      return as_array(&dnm->sections);
    case 2:
      return as_array(&dnm->dloFiles);
    case 3:
      return as_array(&dnm->sourceFiles);
    case 4:
      return as_array(&dnm->sourceFileByBaseNames);
    case 5:
      return as_array(&dnm->sourceFileByRelNames);
    case 6:
      return as_array(&dnm->sourceFileByFullNames);
    case 7:
      return as_array(&dnm->linkLabels);
    case 8:
      return as_array(&dnm->linkLabelByAdrs);
    case 9:
      return as_array(&dnm->linkLabelByUseNames);
    case 10:
      return as_array(&dnm->linkLabelByMangledNames);
    case 11:
      return as_array(&dnm->linkLabelByLinkNames);
    case 12:
      return as_array(&dnm->userTypes);
    case 13:
      return as_array(&dnm->typeByMangledNames);
    case 14:
      return as_array(&dnm->libraries);
    case 15:
      return as_array(&dnm->updateInfos);
    case 16:
      return as_array(&dnm->staticLinkLabels);
    case 17:
      return as_array(&dnm->dloFileByOffsets);
    case 18:
      return as_array(&dnm->dloFileUpdateLinks);
    case 19:
      return as_array(&dnm->linkLabelUpdateLinks);
    case 20:
      return as_array(&dnm->linkAgainsts);
    case 21:
      return as_array(&dnm->linkLabelByAdrAgainsts);
    case 22:
      return as_array(&dnm->linkLabelByRegs);
    case 23:
      return as_array(&dnm->linkLabelByRegPlusOffsets);
    case 24:
      return as_array(&dnm->linkageStubs);
    case 25:
      return as_array(&dnm->linkageStubByLinkNames);
    case 26:
      return as_array(&dnm->linkageStubByAdrs);
    case 27:
      return as_array(&dnm->unqualifiedMembers);
    case 28:
      return as_array(&dnm->typeByUseNames);
    case 29:
      return as_array(&dnm->sectionByAdrs);
    case 30:
      return as_array(&dnm->attributes);
    case 31:
      return as_array(&dnm->hashDefineHashs);
    case 32:
      return as_array(&dnm->hashDefines);
    case 33:
      return as_array(&dnm->cppTypesByRevUseName);
    case 34:
      return as_array(&dnm->traceRegions);
    case 35:
      return as_array(&dnm->headerSymbols);
    default:
      return nullptr;
  }
}

bool STDnm_TableMappable(const STDnm* dnm, int32_t table, const GFile* gf) {
  if (bad(table) || !mappable(table)) return false;
  return gf_can_map_hd_storage(gf, STDnm_TableRecordSize(dnm, table));
}

bool STDnm_IsTableLoaded(const STDnm* dnm, int32_t table) {
  if (dnm == nullptr || bad(table)) return false;
  return (dnm->directory[table].state & ST_TABLE_LOADED) != 0;
}

int32_t STDnm_TableAlloc(STDnm* dnm, int32_t table) {
  if (bad(table)) return -1;
  return STTable_Alloc(&dnm->directory[table], STDnm_TableCountPtr(dnm, table),
                       STDnm_TableArrayPtr(dnm, table), kTables[table].recordSize);
}

int32_t STDnm_TableFree(STDnm* dnm, int32_t table) {
  if (bad(table)) return -1;
  // The label starts are dropped first, while the label arrays they go with are still there.
  if (table == STDNM_LABELS || table == STDNM_LABELS_BY_ADR) STDnm_DropLabelStarts(dnm);
  return STTable_Free(&dnm->directory[table], STDnm_TableCountPtr(dnm, table),
                      STDnm_TableArrayPtr(dnm, table));
}

// All or nothing: the first failure frees every table, including those already allocated, and
// returns 1.
int32_t STDnm_TablesAlloc(STDnm* dnm, GFile* gf) {
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) {
    if (STDnm_TableAlloc(dnm, t) != 0) {
      ST_ErrorErrno("Error while allocating tables for \"%s\"",
                    gf != nullptr && gf->path != nullptr ? gf->path : "UNKNOWN");
      STDnm_TablesFree(dnm);
      return 1;
    }
  }
  return 0;
}

int32_t STDnm_TablesFree(STDnm* dnm) {
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) STDnm_TableFree(dnm, t);
  return 0;
}

// Configurations 0 and 1 select every table, 2 and 3 only strings and attributes, and 4 to 6 add a
// few tables to those two. The mask must have room for ST_DNM_NUM_TABLES entries, as all of them
// are written.
int32_t STDnm_LoadConfigurationMask(int32_t configuration, int32_t* mask) {
  if (mask == nullptr) return 1;
  int32_t all = configuration == 0 || configuration == 1 ? 1 : 0;
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) mask[t] = all;
  mask[STDNM_STRINGS] = 1;
  mask[STDNM_ATTRIBUTES] = 1;
  switch (configuration) {
    case 0:
    case 1:
    case 2:
    case 3:
      break;
    case 4:
      mask[STDNM_DLO_FILES] = 1;
      mask[STDNM_DLO_FILES_BY_OFFSET] = 1;
      mask[STDNM_DLO_FILE_UPDATE_LINKS] = 1;
      break;
    case 5:
    case 6:
      mask[STDNM_LIBRARIES] = 1;
      break;
    // An unknown number is reported, but the mask is still filled, with strings and attributes
    // only, and the result is 0.
    default:
      ST_Error("Unknown load configuration");
      break;
  }
  return 0;
}

int32_t STDnm_ApplyLoadConfiguration(STDnm* dnm) {
  STDnm_LoadConfigurationMask(dnm->loadConfiguration, dnm->loadMask);
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) {
    STTable& entry = dnm->directory[t];
    // A table already in memory keeps its state even if the new mask leaves it out. For the others
    // the bit is set or cleared, so a later, wider configuration can admit a table that an earlier
    // one excluded.
    if (entry.state & ST_TABLE_LOADED) continue;
    if (dnm->loadMask[t] == 0)
      entry.state |= ST_TABLE_EXCLUDED;
    else
      entry.state &= static_cast<uint8_t>(~ST_TABLE_EXCLUDED);
  }
  return 0;
}

// Mapping is for reading only and needs its flag on; otherwise neither the map fields nor the
// table states change. The directory must already be filled in, because the loop goes by each
// table's max.
int32_t STDnm_SetupMemoryMap(STDnm* dnm, GFile* gf, bool writing) {
  if (writing || !ST_FlagOn(STFLAG_useFileMemoryMappingForDnm)) return 0;
  void* base = nullptr;
  uint64_t size = 0;
  gf_setup_memory_map(gf, true, &base, &size);
  dnm->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base));
  dnm->mapSize = size;
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) {
    STTable& entry = dnm->directory[t];
    if (entry.max == 0) continue;
    if (STDnm_TableMappable(dnm, t, gf))
      entry.state |= ST_TABLE_MAPPED;
    else
      entry.state &= static_cast<uint8_t>(~ST_TABLE_MAPPED);
  }
  return 0;
}

int32_t STDnm_TableBegin(STDnm* dnm, GFile* gf, int32_t table, bool writing) {
  if (bad(table)) return -1;
  return gf_table_begin(gf, &dnm->directory[table], writing);
}

int32_t STDnm_TableEnd(STDnm* dnm, GFile* gf, int32_t table, bool writing) {
  if (bad(table)) return -1;
  return gf_table_end(gf, &dnm->directory[table], writing);
}

int32_t STDnm_TableBodyIO(STDnm* dnm, GFile* gf, int32_t table, bool separate, bool writing) {
  if (bad(table)) return -1;
  STTable* entry = &dnm->directory[table];
  int32_t count = *STDnm_TableCountPtr(dnm, table);
  void* array = *STDnm_TableArrayPtr(dnm, table);
  // A mapped table has to take the raw path, since its bytes are used as they lie in the file. The
  // packed form is used only from version 37 on, with encodingType 0 and an unmapped table;
  // version 36 is raw whatever the other two say.
  if (dnm->version < 37 || (entry->state & ST_TABLE_MAPPED) || dnm->encodingType != 0)
    return gf_table_raw_io(gf, entry, count, array, separate, writing);
  return gf_table_pack_io_bytes(gf, entry, count, array, separate, writing);
}

// Treats the array as uint32_t, so it suits only tables with 4-byte records.
int32_t STDnm_IndexTableIO(STDnm* dnm, GFile* gf, int32_t table, bool separate, bool writing) {
  if (bad(table)) return -1;
  return gf_index_table_io(gf, &dnm->directory[table], *STDnm_TableCountPtr(dnm, table),
                           static_cast<uint32_t*>(*STDnm_TableArrayPtr(dnm, table)), separate,
                           writing);
}

// The sign of n picks the mode: zero or more is the exact new capacity, negative asks for room for
// -n further records. With n = -10, STTable_GrowMax gets the current count and 10 and chooses the
// capacity.
int32_t STDnm_TableDouble(STDnm* dnm, int32_t table, int32_t n) {
  if (bad(table)) return -1;
  STTable* entry = &dnm->directory[table];
  int32_t* count = STDnm_TableCountPtr(dnm, table);
  int32_t size = kTables[table].recordSize;
  int32_t new_max = n;
  if (n < 0) {
    new_max = STTable_GrowMax("STDnm_TableDouble", kTables[table].name, size, *count, -n);
    if (ST_FlagOn(STFLAG_reportTableDoubling))
      ST_Info("[STDnm_TableDouble] %s from %d to %d", kTables[table].name, entry->max, new_max);
  }
  // The allocator is not passed the new capacity and can learn it only from the entry, so max is
  // set before the call.
  entry->max = new_max;
  STTable_AllocForBuild(entry, count, STDnm_TableArrayPtr(dnm, table), size);
  return 0;
}

// At least 1 is asked for, because passing 0 on would mean an exact capacity of 0 instead of
// growth.
int32_t STDnm_TableGrow(STDnm* dnm, int32_t table, int32_t n) {
  return STDnm_TableDouble(dnm, table, -(n > 0 ? n : 1));
}

// Makes all n records count as present at once. The caller fills them, or lowers the count
// afterwards as STDnm_BuildCppTypesByRevUseName does.
int32_t STDnm_TableResize(STDnm* dnm, int32_t table, int32_t n) {
  if (bad(table)) return -1;
  if (STDnm_TableDouble(dnm, table, n) != 0) return 1;
  *STDnm_TableCountPtr(dnm, table) = n;
  return 0;
}

// Changes only the numbers and leaves the array alone, so the array must already hold n records or
// be allocated afterwards.
int32_t STDnm_TableSetSize(STDnm* dnm, int32_t table, int32_t n) {
  if (bad(table)) return -1;
  *STDnm_TableCountPtr(dnm, table) = n;
  dnm->directory[table].max = n;
  return 0;
}

int32_t STDnm_TableSizeFromTable(STDnm* dnm, int32_t table, int32_t other, int32_t n) {
  if (bad(table) || bad(other)) return -1;
  return STDnm_TableDouble(dnm, table, dnm->directory[other].max + n);
}

// Runs the build allocation again at the capacity the entry already has.
int32_t STDnm_TableRealloc(STDnm* dnm, int32_t table) {
  if (bad(table)) return -1;
  return STDnm_TableDouble(dnm, table, dnm->directory[table].max);
}

int32_t STDnm_TableReserve(STDnm* dnm, int32_t table, int32_t n) {
  if (bad(table)) return -1;
  int32_t count = *STDnm_TableCountPtr(dnm, table);
  // Growing leaves a quarter of the present count as slack, so that repeated small reserves do not
  // reallocate each time. With count 100, max 110 and n 20, 120 exceeds 110 and the new capacity
  // is 20 + 125 = 145.
  if (dnm->directory[table].max < count + n)
    return STDnm_TableDouble(dnm, table, n + count * 5 / 4);
  return 0;
}

// -1 marks each cache as empty. Call it when sections or labels change, or lookups could answer
// from old positions.
int32_t STDnm_ResetLookupCaches(STDnm* dnm) {
  dnm->sectionNumberCache = -1;
  dnm->sectionNumberCachePosition = -1;
  dnm->labelAddressCache = -1;
  dnm->sectionAddressCache = -1;
  STDnm_DropLabelStarts(dnm);
  return 0;
}

int32_t STDnm_TableQueryUnused(const STDnm*, int32_t) { return 0; }
