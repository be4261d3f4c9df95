// The .dbg header, the reading sequence that turns a container into an
// STDbg, the stamp match against the module's dlo file, the writer, and the
// object's reference count and release.
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbgbuild/st_dbgbuild.h"
#include "symtab/reloc/st_reloc.h"

#include <cerrno>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "symtab/container/st_xof.h"

namespace {

// Moves an STDbg between memory and its container file. STDbg_Open reads just the version and
// magic, so that STDbg_ReadForDloFile can compare stamps before STDbg_Read loads the header and
// the tables; a failure in this sequence frees the object. Writing uses the same field list and
// table order with the direction turned round, then goes back to fill in the table directory. A
// successful read gives the object one reference, and STDbg_DetachFrom frees it when the last one
// goes.
constexpr uint64_t kAllOnes = ~0ull;

const char* path_of(const STDbg* dbg) { return dbg->path != nullptr ? dbg->path : "UNKNOWN"; }

void free_string(char** s) {
  gen_free_hook(*s);
  *s = nullptr;
}

// Lets one list of fields serve both directions, so the reader and the writer cannot drift apart
// in order or in version conditions. With w set a field is written, otherwise it is overwritten
// from the file.
struct HeaderIO {
  GFile* gf;
  bool w;

  void u8(uint8_t* a) {
    if (w)
      gf_write_u8(gf, *a);
    else
      *a = gf_read_u8(gf);
  }
  void u32(uint32_t* a) {
    if (w)
      gf_write_u32(gf, *a);
    else
      *a = gf_read_u32(gf);
  }
  void i32(int32_t* a) {
    // The value passes through an unsigned copy so that u32 can do the transfer; negative values
    // keep their bits.
    uint32_t x = static_cast<uint32_t>(*a);
    u32(&x);
    *a = static_cast<int32_t>(x);
  }
};

// Fields 3 to 18 (the directory follows).
void header_fields(HeaderIO& io, STDbg* d) {
  // The version decides which fields exist, so it must be set before this runs. When reading,
  // STDbg_ReadVersionAndMagic has done that.
  const uint32_t v = d->version;
  const bool r = !io.w;
  // The file holds an encoding rather than the address mode, so it is converted on both sides of
  // the transfer.
  uint8_t encoding = static_cast<uint8_t>(io.w ? gadr_encoding_from_mode(d->addressMode) : 0);
  io.u8(&encoding);
  if (r) d->addressMode = static_cast<uint8_t>(gadr_mode_from_encoding(encoding));
  io.u8(&d->fIsDlOFile);
  // Before version 15 the file has no such field. A reader takes the value from fIsDlOFile, and a
  // writer hands both values to gf_expect_field instead of storing one.
  if (v >= 15)
    io.u8(&d->fHasAddresses);
  else if (r)
    d->fHasAddresses = d->fIsDlOFile;
  else
    gf_expect_field(io.gf, d->fHasAddresses, d->fIsDlOFile);
  io.u8(&d->fHasSourceInfo);
  if (v >= 12) {
    io.u8(&d->headerByte20);
    io.u8(&d->producerType);
    io.u8(&d->specialCh);
    if (v <= 20) {
      // One byte; its bit 7 stands for bit 8 as well.
      uint8_t b = static_cast<uint8_t>(d->producerProperties);
      io.u8(&b);
      // A stored 0x81 becomes 0x181, while 0x01 stays 0x01. The writer stores just the low eight
      // bits.
      if (r) d->producerProperties = (b & 0x80) ? b + 0x100u : b;
    } else {
      io.u32(&d->producerProperties);
    }
  }
  if (v >= 14) io.u8(&d->language);
  if (v >= 23) {
    io.u8(&d->lcAbiStyle);
    io.u8(&d->lcAbiVersion);
    io.u8(&d->lcMangleStyle);
    io.u8(&d->lcMangleVersion);
  }
  if (v >= 27) {
    io.u8(&d->compilationHostType);
    io.u8(&d->headerByte34);
    io.u8(&d->fCodeCoverageAnalysis);
    // Two bits alone travel through the file, and reading replaces the whole field with them.
    uint8_t bits = static_cast<uint8_t>(d->headerBits36 & 3);
    io.u8(&bits);
    if (r) d->headerBits36 = bits & 3;
    io.u8(&d->headerByte37);
  }
  io.i32(&d->iSymGlobal);
  // These two fields depend on fIsDlOFile, which was transferred further up, so the order of the
  // list matters here.
  if (d->fIsDlOFile != 0) {
    io.i32(&d->dnmStringBase);
    io.i32(&d->numDnmStrings);
  }
}

// --- the least a table's records take in the file ---

// Fixed bytes and variable-width fields (a varint, index or ref: one byte
// with varints on, four without) of one record in its smallest form.
struct Least {
  uint64_t fixed;
  uint64_t vars;
};

// These figures must never exceed what a record can really take, or check_table_room would refuse
// good files; a figure that is too low merely makes the check weaker. A change to a record's
// layout may need a change here.
Least least_record(int32_t table) {
  switch (table) {
    case STDBG_STRINGS:
      return {1, 0};
    case STDBG_FILES:
      // A hundred such records need at least 900 bytes with varints and 3000 without.
      return {2, 7};
    case STDBG_PROCS:
      return {0, 12};
    case STDBG_SYMS:
      return {2, 3};
    case STDBG_AUX_TYPES:
      return {1, 0};
    case STDBG_AUXS:
      return {4, 0};
    case STDBG_FRAMES:
      return {4, 2};
    case STDBG_TYPEDEFS:
      return {0, 2};
    case STDBG_HASH_DEFINE_HASHS:
      return {0, 1};
    case STDBG_HASH_DEFINES:
      return {0, 3};
    case STDBG_LINES:
      return {0, 2};
    case STDBG_STATIC_CALLS:
      return {0, 1};
    case STDBG_CROSS_REFERENCES:
      return {1, 4};
    case STDBG_SYM_COPY_FORWARD:
      return {4, 0};
    case STDBG_ATTRIBUTES:
      return {0, 2};
    case STDBG_INCLUDE_REFERENCES:
      return {0, 1};
    case STDBG_IAUX_INDIRECTS:
      return {4, 0};
    case STDBG_CODE_TREES:
      return {4, 2};
    case STDBG_ACTUAL_CALLS:
      return {0, 3};
    case STDBG_STACK_FRAMES:
      return {2, 3};
    default:
      return {1, 0};  // never read, but it is allocated
  }
}

// Refuse directory maxes whose records could not fit in what is left of
// the container, and blocks that would lie past its end, before they size
// allocations or drive loops.
int32_t check_table_room(STDbg* d, GFile* gf) {
  uint64_t left = gf_bytes_left(gf);
  int64_t here = gf_tell(gf, nullptr);
  // Without a known remaining size or position there is nothing to measure against, so the tables
  // pass unchecked.
  if (left == kAllOnes || here < 0) return 0;
  const uint64_t size = static_cast<uint64_t>(here) + left;
  const uint64_t var = gf->varint ? 1 : 4;
  uint64_t need = 0;
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t) {
    const STTable& e = d->directory[t];
    // Tables that will not be read need no room. The test for max also keeps a negative count from
    // turning into a huge unsigned one below.
    if (e.max <= 0 || (e.state & (ST_TABLE_EXCLUDED | ST_TABLE_LOADED))) continue;
    const Least l = least_record(t);
    // The multiplication is done in 64 bits. A record counts for at most 48 bytes here, so even
    // the largest 32-bit max cannot overflow it.
    const uint64_t bytes = (l.fixed + l.vars * var) * static_cast<uint64_t>(e.max);
    need += bytes;
    // The total is tested, not just the single table: two tables needing 600 bytes each are
    // refused when 1000 are left, though either would fit alone.
    if (need > left) {
      ST_Error(
          "[STDbg_TablesAlloc] max %d for table with index %d (%s) needs %I64u bytes with the "
          "tables before it, %I64u are left in \"%s\"",
          e.max, t, STDbg_TableName(d, t), need, left, path_of(d));
      return 1;
    }
    // The offsets of these three tables are not tested, but their records still count towards the
    // total above.
    const bool own_block =
        t != STDBG_SYM_COPY_FORWARD && t != STDBG_IAUX_INDIRECTS && t != STDBG_REFERENCES;
    // The offset is tested first so that the subtraction cannot wrap. With a size of 1000 and an
    // offset of 900, a table of 200 bytes is refused, since 200 is more than 100.
    if (own_block && (e.offset > size || bytes > size - e.offset)) {
      ST_Error(
          "[STDbg_TablesAlloc] table with index %d (%s) at offset 0x%I64x does not fit in "
          "\"%s\" of %I64u bytes",
          t, STDbg_TableName(d, t), e.offset, path_of(d), size);
      return 1;
    }
  }
  return 0;
}

// The format must contain one %s, which receives the path.
void corruption(STDbg* dbg, const char* format) {
  ST_ReportCorruption(dbg->symbolTable, false, format, path_of(dbg));
}

using TableRoutine = int32_t (*)(GFile*, STDbg*, bool);

// The table routines in reading order; "References / Location" has none.
constexpr TableRoutine kRoutines[] = {
    STDbg_SymTableIO,
    STDbg_AuxTableIO,
    STDbg_FileTableIO,
    STDbg_LineStabTableIO,
    STDbg_ProcTableIO,
    STDbg_TypedefTableIO,
    STDbg_FrameTableIO,
    STDbg_HashDefineHashTableIO,
    STDbg_HashDefineTableIO,
    STDbg_StaticCallTableIO,
    STDbg_CrossReferenceTableIO,
    STDbg_IncludeReferenceTableIO,
    STDbg_CodeTreeTableIO,
    STDbg_AttributeTableIO,
    STDbg_StringTableIO,
    STDbg_ActualCallTableIO,
    STDbg_StackFrameTableIO,
};

// Clearing the pointer lets STDbg_Free run afterwards without closing the reader twice.
void forget_reader(STDbg* dbg) {
  if (dbg->reader != nullptr) gf_close(dbg->reader);
  dbg->reader = nullptr;
}

}  // namespace

int32_t STDbg_ReadVersionAndMagic(GFile* gf, STDbg* dbg) {
  dbg->version = gf_read_u32(gf);
  // The comparison is signed, so a version word with its top bit set counts as negative and is
  // refused as too old.
  const int32_t version = static_cast<int32_t>(dbg->version);
  if (version < ST_DBG_OLDEST_VERSION) {
    ST_Error("\"%s\" has version %d, which is no longer supported", path_of(dbg), version);
    return 1;
  }
  // The development version is let through with a warning, although the message names the newest
  // version as the limit.
  if (version > ST_DBG_DEVELOPMENT_VERSION) {
    const char* program = gen_get_program_name();
    ST_Error("\"%s\" has version %d, %s only supports up to version %d", path_of(dbg), version,
             program != nullptr ? program : "this utility", ST_DBG_NEWEST_VERSION);
    return 1;
  }
  if (version == ST_DBG_DEVELOPMENT_VERSION)
    ST_Warning("\"%s\" has version %d, which is the development version", path_of(dbg), version);
  dbg->magic = gf_read_string(gf);
  // A null magic does not stop the opening, but the later stamp comparison yields -1 for it and so
  // counts as a mismatch.
  if (dbg->magic == nullptr) ST_Warning("\"%s\" has a NULL magic string\n", path_of(dbg));
  return 0;
}

int32_t STDbg_ReadHeader(GFile* gf, STDbg* dbg) {
  HeaderIO io{gf, false};
  header_fields(io, dbg);
  dbg->numTables = gf_read_u8(gf);
  // The count from the file is passed along with the size of the directory array, as the two need
  // not be equal. From version 36 on a different directory form is requested.
  if (gf_read_table_directory(gf, dbg->directory, ST_DBG_NUM_TABLES, dbg->numTables,
                              dbg->version >= 36) != 0)
    return ST_CheckFileError(gf, 1, "reading .dbg header");
  // The form of the frame records is kept in the directory entry, so it has to be copied out
  // before the frame table is read.
  dbg->frameForm = dbg->directory[STDBG_FRAMES].attr1;
  dbg->frameFlag = dbg->directory[STDBG_FRAMES].attr2 & 1u;
  if (!ST_FlagOn(STFLAG_NoSanityCheck) && STDbg_CheckHeadSanity(dbg) != 0) {
    corruption(dbg, "Corruption in symbol file is detected:\n%s");
    return 1;
  }
  return ST_CheckFileError(gf, 0, "reading .dbg header");
}

// Reads from the reader's current position, which STDbg_Open leaves just after the magic string.
// The reader stays open.
int32_t STDbg_ReadHeaderOnly(STDbg* dbg) {
  if (dbg == nullptr || dbg->reader == nullptr) return 1;
  return STDbg_ReadHeader(dbg->reader, dbg);
}

STDbg* STDbg_Open(STDbg* dbg, std::FILE* stream, const char* path, int32_t configuration,
                  bool quiet, bool reuse) {
  ST_InitDebugFlagNames();
  const char* name = path != nullptr ? path : "UNKNOWN";
  if (dbg == nullptr) {
    dbg = static_cast<STDbg*>(gen_alloc_hook(1, sizeof(STDbg)));
    dbg->allocated = true;
  } else if (reuse) {
    // The map is closed while the reader still exists, because the call takes the reader as an
    // argument.
    gf_close_memory_map(dbg->reader, reinterpret_cast<void*>(static_cast<uintptr_t>(dbg->mapBase)),
                        dbg->mapSize);
    forget_reader(dbg);
    free_string(&dbg->magic);
    free_string(&dbg->path);
  } else {
    // Caller's storage may hold anything at this point. Nothing it points to is released, so an
    // object that still owns data has to come in with reuse set.
    std::memset(static_cast<void*>(dbg), 0, sizeof *dbg);
  }
  dbg->path = gen_strdup(name);
  // Marks the object as having no mapping yet, so that STDbg_Free can be called at any point from
  // here on.
  dbg->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  dbg->mapSize = kAllOnes;
  // The handle outlives this call: gf_open allocates it and gf_close frees it.
  GFile* gf = gf_open_read(nullptr, stream, stream != nullptr ? path : name);
  if (gf != nullptr) {
    dbg->reading = true;
    dbg->reader = gf;
    dbg->STDbg_LoadConfiguration = static_cast<uint32_t>(configuration);
    dbg->iDlo = -1;
    if (STDbg_ReadVersionAndMagic(gf, dbg) == 0) return dbg;
  }
  if (!quiet) ST_Error("failed to read \"%s\"", name);
  // STDbg_Free releases the contents, but the object itself only if it was allocated above;
  // caller's storage remains the caller's.
  STDbg_Free(dbg);
  return nullptr;
}

// Takes an object from STDbg_Open and returns it with all tables read, or frees it and returns
// null. Each step that fails breaks out to the shared error path below.
STDbg* STDbg_Read(STDbg* dbg) {
  GFile* gf = dbg->reader;
  bool ok = false;
  do {
    if (gf == nullptr || STDbg_ReadHeader(gf, dbg) != 0) break;
    STDbg_ResetLookupCaches(dbg);
    if (ST_FlagOn(STFLAG_setGAdrModeOnBuildReadWrite)) gadr_set_mode(dbg->addressMode);
    STDbg_SetupMemoryMap(dbg, gf, false);
    STDbg_ApplyLoadConfiguration(dbg);
    // The room check must come before the allocation, since the directory's counts come straight
    // from the file and would otherwise set the sizes. The load configuration is applied earlier
    // still, so that excluded tables do not count.
    if (check_table_room(dbg, gf) != 0 || STDbg_TablesAlloc(dbg, gf) != 0) break;
    bool tables = true;
    for (TableRoutine routine : kRoutines) {
      if (routine(gf, dbg, false) != 0) {
        tables = false;
        break;
      }
    }
    if (!tables) break;
    // The tables are in memory now, so the file is closed before the sanity check, which works on
    // the object alone.
    forget_reader(dbg);
    gf = nullptr;
    if (!ST_FlagOn(STFLAG_NoSanityCheck) && STDbg_CheckSanity(dbg) != 0) {
      corruption(dbg, "Corruption in symbol file is detected:\n%s");
      break;
    }
    ok = true;
  } while (false);
  if (ok) {
    dbg->reading = false;
    // This one reference belongs to the caller, who gives it up with STDbg_DetachFrom.
    dbg->refCount = 1;
    return dbg;
  }
  // A file position can be reported only while the reader is open; a failed sanity check after the
  // tables comes here without one.
  if (dbg->reader != nullptr) {
    int64_t at = gf_tell(dbg->reader, nullptr);
    ST_Error("failed while reading \"%s\" at 0x%I64x", path_of(dbg), at);
  } else {
    ST_Error("failed while reading \"%s\"", path_of(dbg));
  }
  STDbg_Free(dbg);
  return nullptr;
}

STDbg* STDbg_ReadFile(STDbg* dbg, std::FILE* stream, const char* path, int32_t configuration) {
  // Quiet opening drops just the general "failed to read" message; a version that is refused is
  // still reported.
  dbg = STDbg_Open(dbg, stream, path, configuration, true, false);
  return dbg != nullptr ? STDbg_Read(dbg) : nullptr;
}

int32_t STDbg_CompareMagic(STDbg* dbg, const char* dlo_stamp, const char* path, bool quiet) {
  // With parsing asked for, names and time decide the result and the extra value is ignored. The
  // dbg stamp comes first, so "younger" means that the dbg is the later one.
  return ST_CompareXof(dbg->magic, dlo_stamp, path, false, true, quiet);
}

STDbg* STDbg_ReadForDloFile(STDbg* dbg, std::FILE* stream, const char* path, int32_t configuration,
                            const char* dlo_stamp, bool quiet, bool accept_newer, bool reuse) {
  dbg = STDbg_Open(dbg, stream, path, configuration, quiet, reuse);
  if (dbg == nullptr) return nullptr;
  int32_t result = STDbg_CompareMagic(dbg, dlo_stamp, path, quiet);
  // The 5 is ST_XOF_YOUNGER: same names, but a dbg time of 00000020 against 00000010 in the dlo,
  // for example. An older dbg gives 4 and is refused whatever accept_newer says.
  if (accept_newer && result == 5) {
    dbg->fMagicNewer = true;
  } else if (result != 0) {
    if (!quiet)
      ST_Error("magic from dbg (%s) does not match magic from dlo (%s): %d",
               dbg->magic != nullptr ? dbg->magic : "null",
               dlo_stamp != nullptr ? dlo_stamp : "null", result);
    if (!ST_FlagOn(STFLAG_NoSanityCheck))
      corruption(dbg, "Corruption (invalid magic) in symbol file is detected:\n%s");
    STDbg_Free(dbg);
    return nullptr;
  }
  return STDbg_Read(dbg);
}

// Releases everything without looking at refCount, so holders of a shared object should go through
// STDbg_DetachFrom. It also cleans up half-read objects, and null is accepted.
int32_t STDbg_Free(STDbg* dbg) {
  if (dbg == nullptr) return 0;
  // This comes before the reader is closed because it needs the reader.
  gf_close_memory_map(dbg->reader, reinterpret_cast<void*>(static_cast<uintptr_t>(dbg->mapBase)),
                      dbg->mapSize);
  forget_reader(dbg);
  STDbg_TablesFree(dbg);
  free_string(&dbg->magic);
  free_string(&dbg->path);
  ST_SectionOffsetsRelease(dbg->firstSectionOffsets);
  ST_SectionOffsetsRelease(dbg->secondSectionOffsets);
  dbg->firstSectionOffsets = dbg->secondSectionOffsets = nullptr;
  STDbg_NamePairHashFree(dbg);
  STDbg_BuildInfoRelease(dbg);  // a build that never finished
  dbg->reading = false;
  // Storage supplied by the caller is emptied but not freed.
  if (dbg->allocated) gen_free_hook(dbg);
  return 0;
}

STDbg* STDbg_AttachTo(STDbg* dbg) {
  if (dbg != nullptr) ++dbg->refCount;
  return dbg;
}

// The result is null in each case, so a caller can assign it back to its pointer and lose the
// reference in one step.
STDbg* STDbg_DetachFrom(STDbg* dbg) {
  if (dbg == nullptr) return nullptr;
  --dbg->refCount;
  if (dbg->refCount == 0) {
    // If the count was 0 already, it drops to -1 and the next branch warns but still releases the
    // object.
    STDbg_Free(dbg);
  } else if (dbg->refCount == -1) {
    ST_Warning("[STDbg_DetachFrom]: refCount underflow");
    STDbg_Free(dbg);
  }
  return nullptr;
}

// --- writing ---

int32_t STDbg_WriteHeader(GFile* gf, STDbg* dbg) {
  // Version and magic lead the file in the order in which STDbg_ReadVersionAndMagic takes them.
  gf_write_u32(gf, dbg->version);
  gf_write_string(gf, dbg->magic);
  HeaderIO io{gf, true};
  header_fields(io, dbg);
  gf_write_u8(gf, ST_DBG_NUM_TABLES);
  // The final offsets are not known yet, so zeros hold their place. The position stored by the
  // next call tells STDbg_FixTableOffsets where to write the real ones.
  for (STTable& e : dbg->directory) e.offset = 0;
  gf_write_table_directory(gf, dbg->directory, ST_DBG_NUM_TABLES, &dbg->directoryPosition,
                           dbg->version >= 36);
  return ST_CheckFileError(gf, 0, "writing .dbg header");
}

// Must run after STDbg_WriteHeader, which sets directoryPosition, and after the table routines,
// once the offsets are settled.
int32_t STDbg_FixTableOffsets(GFile* gf, STDbg* dbg) {
  gf_fix_table_directory(gf, dbg->directory, ST_DBG_NUM_TABLES, dbg->directoryPosition,
                         dbg->version >= 36);
  return ST_CheckFileError(gf, 0, "fixing .dbg table offsets");
}

int32_t STDbg_Write(STDbg* dbg, std::FILE* stream, const char* path) {
  ST_InitDebugFlagNames();
  // The handle lives on the stack here, unlike the reader's, so nothing may keep a pointer to it
  // after this function returns.
  GFile record;
  GFile* gf = gf_open_write(&record, stream, path, dbg->fIsDlOFile ? 2 : 1,
                            STConfig_UseCompression() != 0 ? 1 : 0, dbg->addressMode,
                            static_cast<uint32_t>(STConfig_UseDescriptors()), dbg->version > 17);
  dbg->writing = true;
  // Old-format files store no "IAux Indirects" records: the reader rebuilds
  // the map from the old entries.
  STTable& indirects = dbg->directory[STDBG_IAUX_INDIRECTS];
  // Writing an old format changes this entry for a while. The copy is put back at the end on
  // success and failure alike, so the object in memory keeps its records.
  const STTable keptIndirects = indirects;
  if (dbg->version < 30) indirects.max = 0;
  bool ok = false;
  do {
    if (gf == nullptr) break;
    if (STDbg_WriteHeader(gf, dbg) != 0) break;
    // The mapping is set up after the header and before the first table routine, as in STDbg_Read.
    STDbg_SetupMemoryMap(dbg, gf, true);
    bool tables = true;
    for (TableRoutine routine : kRoutines) {
      if (routine(gf, dbg, true) != 0) {
        tables = false;
        break;
      }
    }
    if (!tables || STDbg_FixTableOffsets(gf, dbg) != 0) break;
    if (gf_has_error(gf)) break;
    ok = true;
  } while (false);
  // The path belongs to the handle, so it is copied before gf_close for use in the error message.
  const char* name = gf != nullptr && gf->path != nullptr ? gen_strdup(gf->path) : nullptr;
  // Closing the file may change errno, so it is saved here and restored before the error is
  // reported.
  int error = errno;
  if (gf != nullptr) gf_close(gf);
  dbg->writing = false;
  indirects = keptIndirects;
  if (ok) {
    gen_free_hook(const_cast<char*>(name));
    return 0;
  }
  errno = error;
  ST_ErrorErrno("failed to write \"%s\"",
                name != nullptr ? name : (path != nullptr ? path : "UNKNOWN"));
  gen_free_hook(const_cast<char*>(name));
  return 1;
}
