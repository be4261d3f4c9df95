// The .dbg table directory: names, record sizes, where each table's
// (count, array) pair lives in the STDbg, load configurations, the small
// operations that allocate, grow and frame tables, the aux-table appenders
// and the name-pair hash.
#include <cctype>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "platform/plat_map.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"

namespace {

// One row per table, holding the name used in messages and the fixed size of one record in bytes.
struct TableRow {
  const char* name;
  int32_t recordSize;
};

// The include expands each table row into an initializer and drops the other two kinds of row. The
// number argument is discarded, so a table's index is simply its position: rows in the .inc must
// stay in table-number order.
constexpr TableRow kTables[ST_DBG_NUM_TABLES] = {
#define DBG_TABLE_ROW(number, name, size) {name, size},
#define DBG_CONFIG_ROW(configuration, mask, read)
#define DBG_CHECK_MESSAGE(function, field, text)
#include "symtab/dbg/st_dbg_tables.inc"
#undef DBG_CHECK_MESSAGE
#undef DBG_CONFIG_ROW
#undef DBG_TABLE_ROW
};

// Second pass over the same .inc, keeping only the mask of each configuration row. Again position
// decides the index, so the rows must follow the configuration numbers.
constexpr uint32_t kMasks[ST_DBG_NUM_LOAD_CONFIGURATIONS] = {
#define DBG_TABLE_ROW(number, name, size)
#define DBG_CONFIG_ROW(configuration, mask, read) mask,
#define DBG_CHECK_MESSAGE(function, field, text)
#include "symtab/dbg/st_dbg_tables.inc"
#undef DBG_CHECK_MESSAGE
#undef DBG_CONFIG_ROW
#undef DBG_TABLE_ROW
};

// One bit per table, bit t for table t; 21 tables would give 0x1FFFFF. The shift needs the table
// count to stay below 32.
constexpr uint32_t kAllTables = (1u << ST_DBG_NUM_TABLES) - 1;

bool bad(int32_t table) { return table < 0 || table >= ST_DBG_NUM_TABLES; }

// Erases the record type so that one allocator can set any of the typed array pointers through the
// same void** parameter.
template <typename T>
void** as_array(T** p) {
  return reinterpret_cast<void**>(p);
}

}  // namespace

const char* STDbg_TableName(const STDbg*, int32_t table) {
  return bad(table) ? "Unknown" : kTables[table].name;
}

// Returns -1 for a bad table number. Frames are the one table whose answer depends on the STDbg:
// form 0 gives 0, forms 1 and 2 give the listed size, any other form gives -1. A null dbg counts
// as form 1.
int32_t STDbg_TableRecordSize(const STDbg* dbg, int32_t table) {
  if (bad(table)) return -1;
  if (table == STDBG_FRAMES) {
    uint8_t form = dbg != nullptr ? dbg->frameForm : 1;
    if (form == 0) return 0;
    return form == 1 || form == 2 ? kTables[table].recordSize : -1;
  }
  return kTables[table].recordSize;
}

int32_t STDbg_TableMax(const STDbg* dbg, int32_t table) {
  return bad(table) || dbg == nullptr ? 0 : dbg->directory[table].max;
}

// Yields -1 rather than 0 when there is no answer, since 0 could be read as a real offset.
int64_t STDbg_TableOffset(const STDbg* dbg, int32_t table) {
  return bad(table) || dbg == nullptr ? -1 : static_cast<int64_t>(dbg->directory[table].offset);
}

uint8_t STDbg_TableFileFlag(const STDbg* dbg, int32_t table, int32_t which) {
  if (bad(table) || dbg == nullptr) return 0;
  if (which == 0) return dbg->directory[table].attr1;
  if (which == 1) return dbg->directory[table].attr2;
  return 0;
}

// Maps a table number to the address of its count field. Callers here check the number with bad()
// and then dereference the result unchecked, so every number below ST_DBG_NUM_TABLES needs a case
// both here and in STDbg_TableArraySlot, and the two switches must agree.
int32_t* STDbg_TableCountSlot(STDbg* dbg, int32_t table) {
  if (dbg == nullptr) return nullptr;
  switch (table) {
    case 0:
      return &dbg->stringCount;
    case 1:
      return &dbg->fileCount;
    case 2:
      return &dbg->procCount;
    case 3:
      return &dbg->symCount;
    case 4:
      return &dbg->auxTypeCount;
    case 5:
      return &dbg->auxCount;
    case 6:
      return &dbg->frameCount;
    case 7:
      return &dbg->typedefCount;
    case 8:
      return &dbg->hashDefineHashCount;
    case 9:
      return &dbg->hashDefineCount;
    case 10:
      return &dbg->lineStabCount;
    case 11:
      return &dbg->staticCallCount;
    case 12:
      return &dbg->crossReferenceCount;
    case 13:
      return &dbg->symCopyForwardCount;
    case 14:
      return &dbg->attributeCount;
    case 15:
      return &dbg->referenceCount;
    case 16:
      return &dbg->includeReferenceCount;
    case 17:
      return &dbg->iAuxIndirectCount;
    case 18:
      return &dbg->codeTreeCount;
    case 19:
      return &dbg->actualCallCount;
    case 20:
      return &dbg->stackFrameCount;
    default:
      return nullptr;
  }
}

// Counterpart of STDbg_TableCountSlot for the array pointer. It returns the address of the field,
// not the array, so an allocator can replace the array and the STDbg sees the new one.
void** STDbg_TableArraySlot(STDbg* dbg, int32_t table) {
  if (dbg == nullptr) return nullptr;
  switch (table) {
    case 0:
      return as_array(&dbg->strings);
    case 1:
      return as_array(&dbg->files);
    case 2:
      return as_array(&dbg->procs);
    case 3:
      return as_array(&dbg->syms);
    case 4:
      return as_array(&dbg->auxTypes);
    case 5:
      return as_array(&dbg->auxs);
    case 6:
      return as_array(&dbg->frames);
    case 7:
      return as_array(&dbg->typedefs);
    case 8:
      return as_array(&dbg->hashDefineHashs);
    case 9:
      return as_array(&dbg->hashDefines);
    case 10:
      return as_array(&dbg->lineStabs);
    case 11:
      return as_array(&dbg->staticCalls);
    case 12:
      return as_array(&dbg->crossReferences);
    case 13:
      return as_array(&dbg->symCopyForwards);
    case 14:
      return as_array(&dbg->attributes);
    case 15:
      return as_array(&dbg->references);
    case 16:
      return as_array(&dbg->includeReferences);
    case 17:
      return as_array(&dbg->iAuxIndirects);
    case 18:
      return as_array(&dbg->codeTrees);
    case 19:
      return as_array(&dbg->actualCalls);
    case 20:
      return as_array(&dbg->stackFrames);
    default:
      return nullptr;
  }
}

bool STDbg_IsTableLoaded(const STDbg* dbg, int32_t table) {
  if (dbg == nullptr || bad(table)) return false;
  return (dbg->directory[table].state & ST_TABLE_LOADED) != 0;
}

// True if the array already exists, or if the load mask would let the table be read. Unlike
// STDbg_IsTableLoaded it ignores the state bits, so a table built in memory counts too.
bool STDbg_IsTableAvailable(STDbg* dbg, int32_t table) {
  if (dbg == nullptr || bad(table)) return false;
  if (*STDbg_TableArraySlot(dbg, table) != nullptr) return true;
  return (dbg->loadMask >> table) & 1;
}

// Only these two tables are candidates for use straight from the mapped file; the file object then
// decides from the record size.
bool STDbg_TableMappable(const STDbg* dbg, int32_t table, const GFile* gf) {
  if (table != STDBG_STRINGS && table != STDBG_SYM_COPY_FORWARD) return false;
  return gf_can_map_hd_storage(gf, STDbg_TableRecordSize(dbg, table));
}

// Allocates according to the directory entry and returns the result of STTable_Alloc, or -1 for a
// bad number. The slot is sampled beforehand because afterwards a new array can't be told from one
// that was already there.
int32_t STDbg_TableAlloc(STDbg* dbg, int32_t table) {
  if (bad(table)) return -1;
  void** array = STDbg_TableArraySlot(dbg, table);
  const bool fresh = *array == nullptr;
  const int32_t size = STDbg_TableRecordSize(dbg, table);
  int32_t r = STTable_Alloc(&dbg->directory[table], STDbg_TableCountSlot(dbg, table), array, size);
  // The records of a big module are filled once, front to back: large pages
  // spare most of the page faults of the first touch.
  if (r == 0 && fresh && *array != nullptr && (dbg->directory[table].state & ST_TABLE_MAPPED) == 0)
    plat::advise_large_pages(*array, (static_cast<uint64_t>(dbg->directory[table].max) + 1) *
                                         static_cast<uint64_t>(size));
  return r;
}

int32_t STDbg_TableFree(STDbg* dbg, int32_t table) {
  if (bad(table)) return -1;
  return STTable_Free(&dbg->directory[table], STDbg_TableCountSlot(dbg, table),
                      STDbg_TableArraySlot(dbg, table));
}

// All or nothing: the first failure reports the file's path, frees every table, including those
// allocated before this call, and returns 1.
int32_t STDbg_TablesAlloc(STDbg* dbg, GFile* gf) {
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t) {
    if (STDbg_TableAlloc(dbg, t) != 0) {
      ST_ErrorErrno("Error while allocating tables for \"%s\"",
                    gf != nullptr && gf->path != nullptr ? gf->path : "UNKNOWN");
      STDbg_TablesFree(dbg);
      return 1;
    }
  }
  return 0;
}

int32_t STDbg_TablesFree(STDbg* dbg) {
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t) STDbg_TableFree(dbg, t);
  return 0;
}

// An unknown configuration is reported but still gives a usable mask, the one that loads every
// table.
uint32_t STDbg_LoadConfigurationMask(int32_t configuration) {
  if (configuration < 0 || configuration >= ST_DBG_NUM_LOAD_CONFIGURATIONS) {
    ST_Error("Unknown load configuration");
    return kAllTables;
  }
  return kMasks[configuration];
}

// Turns the configuration into loadMask and mirrors it in each entry's excluded bit. With mask
// 0b101, tables 0 and 2 are cleared for loading and table 1 is marked excluded.
int32_t STDbg_ApplyLoadConfiguration(STDbg* dbg) {
  dbg->loadMask = STDbg_LoadConfigurationMask(static_cast<int32_t>(dbg->STDbg_LoadConfiguration));
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t) {
    STTable& entry = dbg->directory[t];
    // A table already loaded keeps its state, even when the new mask leaves it out.
    if (entry.state & ST_TABLE_LOADED) continue;
    if (((dbg->loadMask >> t) & 1) == 0)
      entry.state |= ST_TABLE_EXCLUDED;
    else
      entry.state &= static_cast<uint8_t>(~ST_TABLE_EXCLUDED);
  }
  return 0;
}

// Marks which tables are to come from a file mapping. It does nothing when writing or when the
// flag for this kind of file is off. It tests each entry's max, so the directory must be filled in
// first, and it must run before STDbg_TableAlloc, which reads the mapped bit.
int32_t STDbg_SetupMemoryMap(STDbg* dbg, GFile* gf, bool writing) {
  if (writing) return 0;
  int32_t flag =
      dbg->fIsDlOFile ? STFLAG_useFileMemoryMappingForDlo : STFLAG_useFileMemoryMappingForDbo;
  if (!ST_FlagOn(flag)) return 0;
  void* base = nullptr;
  uint64_t size = 0;
  gf_setup_memory_map(gf, true, &base, &size);
  dbg->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base));
  dbg->mapSize = size;
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t) {
    STTable& entry = dbg->directory[t];
    // An empty table has nothing to map; its mapped bit is left as it was.
    if (entry.max == 0) continue;
    if (STDbg_TableMappable(dbg, t, gf))
      entry.state |= ST_TABLE_MAPPED;
    else
      entry.state &= static_cast<uint8_t>(~ST_TABLE_MAPPED);
  }
  return 0;
}

int32_t STDbg_TableBegin(STDbg* dbg, GFile* gf, int32_t table, bool writing) {
  if (bad(table)) return -1;
  return gf_table_begin(gf, &dbg->directory[table], writing);
}

int32_t STDbg_TableEnd(STDbg* dbg, GFile* gf, int32_t table, bool writing) {
  if (bad(table)) return -1;
  return gf_table_end(gf, &dbg->directory[table], writing);
}

// Passes the current count and array by value, so both must be in place before the call: allocate
// first, then read.
int32_t STDbg_TableBodyIO(STDbg* dbg, GFile* gf, int32_t table, bool separate, bool writing) {
  if (bad(table)) return -1;
  return gf_table_raw_io(gf, &dbg->directory[table], *STDbg_TableCountSlot(dbg, table),
                         *STDbg_TableArraySlot(dbg, table), separate, writing);
}

int32_t STDbg_IndexTableIO(STDbg* dbg, GFile* gf, int32_t table, bool separate, bool writing) {
  if (bad(table)) return -1;
  return gf_index_table_io(gf, &dbg->directory[table], *STDbg_TableCountSlot(dbg, table),
                           static_cast<uint32_t*>(*STDbg_TableArraySlot(dbg, table)), separate,
                           writing);
}

// The sign of n picks the mode. Zero or more sets max to exactly n; a negative n asks for room for
// -n more records beyond the current count, with STTable_GrowMax choosing the new max. The array
// may move, so pointers into it must be taken again afterwards.
int32_t STDbg_TableDouble(STDbg* dbg, int32_t table, int32_t n) {
  if (bad(table)) return -1;
  STTable* entry = &dbg->directory[table];
  int32_t* count = STDbg_TableCountSlot(dbg, table);
  int32_t size = STDbg_TableRecordSize(dbg, table);
  int32_t new_max = n;
  if (n < 0) {
    new_max = STTable_GrowMax("STDbg_TableDouble", kTables[table].name, size, *count, -n);
    if (ST_FlagOn(STFLAG_reportTableDoubling))
      ST_Info("[STDbg_TableDouble] %s from %d to %d", kTables[table].name, entry->max, new_max);
  }
  // Stored only after the report above, which prints entry->max as the old size.
  entry->max = new_max;
  STTable_AllocForBuild(entry, count, STDbg_TableArraySlot(dbg, table), size);
  return 0;
}

// Negates n to select the growing mode of STDbg_TableDouble: 3 is passed as -3. Zero or less is
// treated as 1, since passing 0 on would set max to 0 instead of growing.
int32_t STDbg_TableGrow(STDbg* dbg, int32_t table, int32_t n) {
  return STDbg_TableDouble(dbg, table, -(n > 0 ? n : 1));
}

int32_t STDbg_TableSetSize(STDbg* dbg, int32_t table, int32_t n) {
  if (bad(table)) return -1;
  *STDbg_TableCountSlot(dbg, table) = n;
  return STDbg_TableDouble(dbg, table, n);
}

// Sizes one table from the capacity of another, not from its count: if `other` has max 100 and n
// is 5, the new max is 105.
int32_t STDbg_TableSizeFromTable(STDbg* dbg, int32_t table, int32_t other, int32_t n) {
  if (bad(table) || bad(other)) return -1;
  return STDbg_TableDouble(dbg, table, dbg->directory[other].max + n);
}

int32_t STDbg_ResetLookupCaches(STDbg* dbg) {
  dbg->cachedProc = -1;
  dbg->procOrder = 0;
  return 0;
}

int32_t STDbg_TableQueryUnused(const STDbg*, int32_t) { return 0; }

// Reads digits and leaves the cursor on the first other character: "12ab" gives 12 with the cursor
// on 'a'. Without digits it returns 0 and the cursor stays put.
int32_t ST_ScanDecimal(const char** cursor) {
  int32_t value = 0;
  const char* p = *cursor;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // Computed unsigned so that too long a number wraps around instead of overflowing a signed
    // int, which is undefined.
    value =
        static_cast<int32_t>(static_cast<uint32_t>(value) * 10u + static_cast<uint32_t>(*p - '0'));
    ++p;
  }
  *cursor = p;
  return value;
}

// Each name is its length in decimal followed by that many characters. For "3foo2ab" and n = 2 it
// reads 3, skips "foo", reads 2, skips "ab" and stops at the end.
void ST_SkipCountedNames(const char** cursor, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t length = ST_ScanDecimal(cursor);
    // Never past the end of the text, whatever the count says.
    for (int32_t k = 0; k < length && **cursor != '\0'; ++k) ++*cursor;
  }
}

// --- aux appenders ---

namespace {

// Room for `n` more aux entries: both tables grow together.
uint32_t* aux_reserve(STDbg* dbg, int32_t n) {
  // Tests the index of the last new entry. With max 10 and count 8, n = 2 fills 8 and 9 and fits,
  // while n = 3 would need index 10 and grows. Only the aux max is checked, which is why the type
  // table must be kept in step.
  if (dbg->auxCount + n - 1 >= dbg->directory[STDBG_AUXS].max) {
    STDbg_TableGrow(dbg, STDBG_AUX_TYPES, n);
    STDbg_TableGrow(dbg, STDBG_AUXS, n);
  }
  // Taken after the growth, which may have moved the array.
  uint32_t* first = dbg->auxs + dbg->auxCount;
  dbg->auxCount += n;
  dbg->auxTypeCount = dbg->auxCount;
  return first;
}

// Finds the parallel type entry from the word's distance to the start of auxs, so `word` must
// point into the current array, not one from before a growth.
void set_type(STDbg* dbg, uint32_t* word, uint8_t type) { dbg->auxTypes[word - dbg->auxs] = type; }

}  // namespace

// The returned slot is good only until the next growth of this table.
int32_t* STDbg_IAuxIndirectAdd(STDbg* dbg, int32_t value) {
  if (dbg->iAuxIndirectCount >= dbg->directory[STDBG_IAUX_INDIRECTS].max)
    STDbg_TableGrow(dbg, STDBG_IAUX_INDIRECTS, 1);
  int32_t* slot = dbg->iAuxIndirects + dbg->iAuxIndirectCount++;
  *slot = value;
  return slot;
}

// Appends one entry and sets its type; the word itself is not written here, so the caller fills it
// in. As with all these appenders, a later append may move the table and leave the pointer stale.
uint32_t* STDbg_AuxAdd(STDbg* dbg, uint8_t type) {
  uint32_t* w = aux_reserve(dbg, 1);
  set_type(dbg, w, type);
  return w;
}

uint32_t* STDbg_AuxAddValue(STDbg* dbg, uint8_t type, const uint32_t* value) {
  uint32_t* w = STDbg_AuxAdd(dbg, type);
  if (value != nullptr) *w = *value;
  return w;
}

uint32_t* STDbg_AuxAdd2(STDbg* dbg, uint8_t a, uint8_t b) {
  uint32_t* w = aux_reserve(dbg, 2);
  set_type(dbg, w, a);
  set_type(dbg, w + 1, b);
  return w;
}

uint32_t* STDbg_AuxAdd3(STDbg* dbg, uint8_t a, uint8_t b, uint8_t c) {
  uint32_t* w = aux_reserve(dbg, 3);
  set_type(dbg, w, a);
  set_type(dbg, w + 1, b);
  set_type(dbg, w + 2, c);
  return w;
}

// Appends n + 2 consecutive entries typed a, b, then n times c: n = 3 gives a b c c c. A count of
// zero or less is an error and appends nothing.
uint32_t* STDbg_AuxAddNPairs(STDbg* dbg, uint8_t a, uint8_t b, int32_t n, uint8_t c) {
  if (n <= 0) {
    ST_Error("[STDbg_AuxAddNPairs]");
    return nullptr;
  }
  uint32_t* w = aux_reserve(dbg, n + 2);
  set_type(dbg, w, a);
  set_type(dbg, w + 1, b);
  for (int32_t i = 0; i < n; ++i) set_type(dbg, w + 2 + i, c);
  return w;
}

// Appends the low 32 bits, and for versions above 35 a second entry with the high 32 bits when the
// value doesn't fit a signed int. 0x100000005 becomes 5 and then 1, while -1 fits and stays one
// word.
uint32_t* STDbg_AuxAddDn(STDbg* dbg, int64_t value) {
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(value));
  uint32_t* w = STDbg_AuxAddValue(dbg, ST_AUX_DN, &low);
  // Remembered as an index because a pointer would not survive a growth by the second append.
  int64_t index = w - dbg->auxs;
  if (dbg->version > 35 && (value < INT32_MIN || value > INT32_MAX)) {
    uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    STDbg_AuxAddValue(dbg, ST_AUX_DN_HIGH32, &high);
  }
  // The tables may have moved while the high half went in.
  return dbg->auxs + index;
}

// --- name-pair hash ---

struct STNamePairEntry {
  // Both strings are the entry's own copies, released in STDbg_NamePairHashFree.
  char* first;
  char* second;
  int32_t a;
  int32_t b;
  STNamePairEntry* next;
};
static_assert(sizeof(STNamePairEntry) == 32);

namespace {
// Used for both levels: the first name picks one of 63 second-level arrays, the second name picks
// one of its 63 chains.
constexpr int32_t kNamePairBuckets = 63;
}

// Rotates left by 7 bits and xors in each byte. For "ab": 97, then 97 * 128 = 12416 xor 98 =
// 12514, which lands in bucket 40 of 63. The empty name gives 0.
uint32_t ST_NamePairHash(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    h = ((h << 7) | (h >> 25)) ^ *p;
  return h;
}

// Adds a pair or, if it exists, overwrites its two values. The first level is created on first use
// and a second level when a first name needs it. The null tests rely on gen_alloc_hook returning
// zeroed memory.
void STDbg_NamePairAdd(STDbg* dbg, const char* first, const char* second, int32_t a, int32_t b) {
  if (dbg->namePairHash == nullptr) {
    dbg->namePairBuckets = kNamePairBuckets;
    dbg->namePairCount = 0;
    dbg->namePairHash = static_cast<STNamePairEntry***>(
        gen_alloc_hook(kNamePairBuckets, sizeof(STNamePairEntry**)));
  }
  uint32_t buckets = static_cast<uint32_t>(dbg->namePairBuckets);
  // A reference into the first level, so the array allocated below is stored in the table itself.
  STNamePairEntry**& level = dbg->namePairHash[ST_NamePairHash(first) % buckets];
  if (level == nullptr)
    level = static_cast<STNamePairEntry**>(gen_alloc_hook(buckets, sizeof(STNamePairEntry*)));
  STNamePairEntry*& chain = level[ST_NamePairHash(second) % buckets];
  // Both names are compared in full, since different pairs can share a chain. A match is updated
  // in place, keeping pairs unique and the count unchanged.
  for (STNamePairEntry* e = chain; e != nullptr; e = e->next) {
    if (std::strcmp(e->first, first) == 0 && std::strcmp(e->second, second) == 0) {
      e->a = a;
      e->b = b;
      return;
    }
  }
  STNamePairEntry* e = static_cast<STNamePairEntry*>(gen_alloc_hook(1, sizeof(STNamePairEntry)));
  e->first = gen_strdup(first);
  e->second = gen_strdup(second);
  e->a = a;
  e->b = b;
  e->next = chain;
  chain = e;
  ++dbg->namePairCount;
}

// Returns the pair's a and, if asked, its b. A miss returns 0 and leaves *b_out untouched, so a
// pair stored with a = 0 looks the same as a miss by return value alone.
int32_t STDbg_NamePairFind(STDbg* dbg, const char* first, const char* second, int32_t* b_out) {
  if (dbg == nullptr || dbg->namePairHash == nullptr) return 0;
  uint32_t buckets = static_cast<uint32_t>(dbg->namePairBuckets);
  STNamePairEntry** level = dbg->namePairHash[ST_NamePairHash(first) % buckets];
  if (level == nullptr) return 0;
  for (STNamePairEntry* e = level[ST_NamePairHash(second) % buckets]; e != nullptr; e = e->next) {
    if (std::strcmp(e->first, first) == 0 && std::strcmp(e->second, second) == 0) {
      if (b_out != nullptr) *b_out = e->b;
      return e->a;
    }
  }
  return 0;
}

int32_t STDbg_NamePairCount(const STDbg* dbg) { return dbg != nullptr ? dbg->namePairCount : 0; }

// Frees every entry with its two names, then the second levels, then the first. The pointer is
// cleared, so a repeated call finds nothing to free and a later add starts a new hash.
void STDbg_NamePairHashFree(STDbg* dbg) {
  if (dbg == nullptr) return;
  if (dbg->namePairHash != nullptr) {
    for (int32_t i = 0; i < dbg->namePairBuckets; ++i) {
      STNamePairEntry** level = dbg->namePairHash[i];
      if (level == nullptr) continue;
      for (int32_t k = 0; k < dbg->namePairBuckets; ++k) {
        STNamePairEntry* e = level[k];
        while (e != nullptr) {
          // Read before the entry is freed, as the link lives inside it.
          STNamePairEntry* next = e->next;
          gen_free_hook(e->first);
          gen_free_hook(e->second);
          gen_free_hook(e);
          --dbg->namePairCount;
          e = next;
        }
      }
      gen_free_hook(level);
    }
    gen_free_hook(dbg->namePairHash);
    dbg->namePairHash = nullptr;
  }
  dbg->namePairBuckets = 0;
  dbg->namePairCount = 0;
}
