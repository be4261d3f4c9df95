// The .dnm header, the reading sequence that turns a file into an STDnm,
// the writer, and the object's reference count and release.
#include "symtab/dnm/st_dnm.h"
#include "symtab/dbgbuild/st_dbgbuild.h"
#include "symtab/reloc/st_reloc.h"

#include <cerrno>
#include <cstring>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genpath.h"
#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"

namespace {

// Serves as two markers: check_table_room takes it from gf_bytes_left as "amount unknown", and
// STDnm_Read stores it in mapSize next to the no-map address before any mapping is set up.
constexpr uint64_t kAllOnes = ~0ull;

// Makes a separate allocation, so that two fields holding the same text can each be freed by
// STDnm_Free.
char* copy_or_null(const char* s) { return s != nullptr ? gen_strdup(s) : nullptr; }

// Keeps a null out of the %s arguments of messages. The result is borrowed from the .dnm and ends
// with its dnmPath.
const char* path_of(const STDnm* dnm) { return dnm->dnmPath != nullptr ? dnm->dnmPath : "UNKNOWN"; }

// --- the header, one field in either direction ---

struct HeaderIO {
  GFile* gf;
  // True sends the fields to the file, false overwrites them from it. Sharing one field list keeps
  // reader and writer in the same order.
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
  // Reading replaces the pointer without freeing the old one, so the field must own nothing
  // beforehand; STDnm_Read clears a caller's object for that reason.
  void str(char** a) {
    if (w)
      gf_write_string(gf, *a);
    else
      *a = gf_read_string(gf);
  }
  void adr(gadr* a) {
    if (w)
      gf_write_adr(gf, a);
    else
      gf_read_adr(gf, a);
  }
};

// Fields 2 to 36 (the version is read or written by the caller).
void header_fields(HeaderIO& io, STDnm* d) {
  // The version must be set already, since it decides which fields exist. The order of the calls
  // below is the file layout: moving one, or gating it differently per direction, shifts every
  // later field. The branches under r fill in values that an older file lacks and consume no
  // bytes.
  const uint32_t v = d->version;
  const bool r = !io.w;
  if (v >= 16) io.str(&d->magic);
  // A version 18 file stores only magic, so origMagic becomes its own copy of it. Sharing the
  // pointer would make STDnm_Free release it twice.
  if (v >= 20)
    io.str(&d->origMagic);
  else if (r && v >= 16)
    d->origMagic = copy_or_null(d->magic);
  if (v >= 16) io.str(&d->updateMagic);
  if (v >= 21)
    io.str(&d->updateOrigMagic);
  else if (r && v >= 16)
    d->updateOrigMagic = copy_or_null(d->updateMagic);

  // The file holds an encoding rather than the mode itself, so a local byte is converted before
  // writing and after reading.
  uint8_t encoding = static_cast<uint8_t>(io.w ? gadr_encoding_from_mode(d->addressMode) : 0);
  io.u8(&encoding);
  if (r) d->addressMode = static_cast<uint8_t>(gadr_mode_from_encoding(encoding));
  io.u8(&d->endianFlag);
  io.u8(&d->runTimeRelocationFlag);
  io.u8(&d->programFlagA);
  io.u8(&d->updateFlag);
  if (v >= 16) io.u8(&d->selfUpdateFlag);
  io.adr(&d->textAddressA);
  if (v >= 13)
    io.adr(&d->textAddressB);
  else if (r)
    gadr_set_invalid(&d->textAddressB);
  if (v >= 19) {
    io.u8(&d->reservedByte1);
    io.u8(&d->objectModuleFormat);
    io.u8(&d->objectModuleType);
    io.u8(&d->reservedByte2);
  }
  // Set before the version 25 block, so that older files end with units of 1; the strictFlag
  // default further down reads the text unit.
  if (r) d->bytesPerTextAddressUnit = d->bytesPerDataAddressUnit = 1;
  if (v >= 25) {
    io.u8(&d->storedOverlapFlag);
    io.u8(&d->programFlagB);
    io.u8(&d->programFlagC);
    io.u8(&d->labelSectionNumberFlag);
    if (v <= 31) {
      // One byte: both units below 16, else text unit low and data unit
      // high; 0 reads as 1.
      uint8_t b = 0;
      if (io.w) {
        // Text unit 2 and data unit 1 give 2 + 1 * 16 = 18, read back as 18 & 15 = 2 and 18 >> 4 =
        // 1. Equal units of 2 are stored as plain 2. Units from 1 to 15 survive the round trip.
        b = d->bytesPerTextAddressUnit;
        if (d->bytesPerDataAddressUnit != d->bytesPerTextAddressUnit)
          b = static_cast<uint8_t>(b + d->bytesPerDataAddressUnit * 16);
      }
      io.u8(&b);
      if (r) {
        if (b == 0) b = 1;
        if (b < 16) {
          d->bytesPerTextAddressUnit = d->bytesPerDataAddressUnit = b;
        } else {
          d->bytesPerTextAddressUnit = b & 0xF;
          d->bytesPerDataAddressUnit = b >> 4;
        }
      }
    } else {
      io.u8(&d->bytesPerTextAddressUnit);
      io.u8(&d->bytesPerDataAddressUnit);
    }
    io.u8(&d->reservedByte3);
    io.u8(&d->reservedByte4);
    io.u8(&d->crossReferenceFlag);
  }
  if (v >= 29) {
    io.u8(&d->strictFlag);
    io.u8(&d->cppAbiStyle);
    io.u8(&d->cppMangleStyle);
    io.u8(&d->reservedByte5);
  } else if (r) {
    // Before version 29 the flag is derived from the text unit: a version 27 file with unit 2 gets
    // 1, while a file below 25 always has unit 1 here and gets 0.
    d->strictFlag = d->bytesPerTextAddressUnit == 2 ? 1 : 0;
  }
  io.u32(&d->executableTimeStamp);
  if (v >= 22) {
    io.u32(&d->firstUpdateLinkedDloFile);
    io.u32(&d->firstUpdateLinkedLinkLabel);
  }
  if (v >= 31) {
    io.u32(&d->storedTextLabelCount);
    io.u8(&d->encodingType);
    // For versions 31 to 42 a stored 0xFE becomes 2 and 0xFF becomes 3, so the upper bits do not
    // pass for flags. This happens on reading only; writing stores the byte as it is in memory.
    io.u8(&d->headerFlags);
    // 0xFE and 0xFF are an old form of bits 0 and 1 before 43.
    if (r && v <= 42 && d->headerFlags >= 0xFE)
      d->headerFlags = static_cast<uint8_t>((d->headerFlags & 1) | 2);
    io.u8(&d->reservedByte6);
    io.u8(&d->reservedByte7);
    io.u32(&d->reservedWord3);
    io.u32(&d->reservedWord4);
  } else if (r) {
    d->reservedWord3 = d->reservedWord4 = 0xFFFFFFFFu;
  }
}

// --- the least a table's records take in the file ---

struct Sizes {
  uint64_t var;  // a varint, index or ref
  uint64_t var64;
  uint64_t pair, triple;
  uint64_t adr, adrPair;
};

// These are lower bounds: a varint counts as one byte, a fixed value at its full width. A figure
// that is too high would make check_table_room refuse a good file, one that is too low only
// weakens the check.
Sizes sizes_of(const GFile* gf) {
  bool v = gf->varint != 0;
  Sizes s{};
  s.var = v ? 1 : 4;
  s.var64 = v ? 1 : 8;
  s.pair = v ? 2 : 8;
  s.triple = v ? 3 : 12;
  // With varints an address pair is not counted as two full addresses: in mode 3 one address takes
  // 8 bytes, but a pair counts as 10 and not 16. Without varints the pair does count as 16.
  switch (gf->adrMode) {
    case 0:
      s.adr = 2;
      s.adrPair = 2 + (v ? 1 : 2);
      break;
    case 1:
      s.adr = s.var + 2;
      s.adrPair = 2 * s.var + 2 + (v ? 1 : 2);
      break;
    case 3:
      s.adr = 8;
      s.adrPair = 8 + (v ? 2 : 8);
      break;
    default:
      s.adr = 4;
      s.adrPair = 4 + s.var;
      break;
  }
  return s;
}

// Bytes that `max` records of a table take at the least: a table the
// version does not store is counted in the form of its first version, and
// old header symbols, whose form is unknown, at one byte each.
uint64_t least_bytes(const STDnm* d, const GFile* gf, int32_t table, uint64_t max) {
  // The test for first > 0 comes before the cast because a table that is never stored reports -1,
  // which would turn into a huge unsigned version.
  const int32_t first = STDnm_TableFirstVersion(table);
  const uint32_t v = first > 0 && d->version < static_cast<uint32_t>(first)
                         ? static_cast<uint32_t>(first)
                         : d->version;
  const Sizes s = sizes_of(gf);
  // Index tables count 4 bytes per record number whether or not varints are on. The hash buckets
  // are left out here because they are counted as varints below, and the C++ type table takes
  // nothing because it exists only in memory.
  if (STDnm_TableIndexOf(table) >= 0 && table != STDNM_HASH_DEFINE_HASHS) {
    return table == STDNM_CPP_TYPES_BY_REV_USE_NAME ? 0 : 4 * max;
  }
  uint64_t one = 0;
  switch (table) {
    case STDNM_STRINGS:
      // One block of 144 is taken off and the division rounds down, so the estimate stays low:
      // 1000 bytes of strings give 856 / 144 = 5 groups, or 85 bytes, and 144 or fewer give 0.
      if (d->version >= 37 && d->encodingType == 0) {
        // A PACK stream decodes to at most 144 bytes per 17.
        return max > 144 ? (max - 144) / 144 * 17 : 0;
      }
      one = 1;
      break;
    case STDNM_SECTIONS:
      // At version 40 with varints and address mode 3 this is 2 + 10 + 1 + 1 + 1 + 2 + 2 + 5 = 24
      // bytes, so 100 sections need at least 2400. A change to the stored section record has to be
      // matched here.
      one = s.pair + s.adrPair + (v < 40 ? 4 : s.var64) + s.var + 1 + (v >= 24 ? 2 * s.var : 0) +
            (v >= 30 ? 2 * s.var : 1) + (v >= 34 ? (v < 40 ? 4 : s.var64) + 4 : 0);
      break;
    case STDNM_DLO_FILES:
      one = s.triple + s.pair + (v >= 11 ? 2 * s.var : 0) + s.var + (v < 40 ? s.var : s.var64) +
            (v >= 19 ? 1 : 0) + (v >= 13 ? 2 * s.var : 0);
      break;
    case STDNM_FILES:
      one = s.triple + 2 * s.var + (v >= 15 ? 2 : 0) + (v >= 17 ? s.var : 0) + 2 * s.var;
      break;
    case STDNM_LABELS:
      one = s.triple + (v >= 25 && d->labelSectionNumberFlag ? s.var : 0) + s.adr +
            (v < 40 ? s.var : s.var64) + 2 * s.var + (v >= 14 ? s.var : 0) + 3 +
            (v < 16 ? 1 : s.var);
      break;
    case STDNM_TYPES:
      one = s.pair + 2 * s.var +
            (v >= 40   ? s.var64
             : v >= 33 ? s.var
                       : 0) +
            1 + (v >= 18 ? s.var : 0);
      break;
    case STDNM_UNQUALIFIED_MEMBERS:
      one = 3 * s.var;
      break;
    case STDNM_LIBRARIES:
      one = s.pair;
      break;
    case STDNM_UPDATES:
      one = s.var + (v < 21 ? s.pair : s.triple) + 4 + 3 * s.var;
      break;
    case STDNM_LINKED_AGAINSTS:
      one = 4 * s.var + 8;
      break;
    case STDNM_STUBS:
      one = 2 * s.var + s.adr + s.var;
      break;
    case STDNM_ATTRIBUTES:
      one = 2 * s.var;
      break;
    case STDNM_HASH_DEFINE_HASHS:
      one = s.var;
      break;
    case STDNM_HASH_DEFINES:
      one = s.pair + (v >= 38 ? s.var : 2) + 3 * s.var;
      break;
    case STDNM_TRACE_REGIONS:
      one = s.adr + 2 * s.var;
      break;
    case STDNM_HEADER_SYMBOLS:
      one = d->version >= 42 ? 3 * s.var : 1;
      break;
    default:
      one = 1;
      break;
  }
  // The product cannot overflow: max comes from a positive int32_t and one is a small number.
  return one * max;
}

// Every table's block lies in the container, apart from the others: refuse
// directory maxes whose records could not all fit in what is left, and
// blocks that would start or end past the container's end, before they size
// allocations, drive loops or send a seek where it cannot go.
int32_t check_table_room(STDnm* d, GFile* gf) {
  uint64_t left = gf_bytes_left(gf);
  int64_t here = gf_tell(gf, nullptr);
  // When the container cannot tell its position or what is left, there is nothing to compare with
  // and the check passes.
  if (left == kAllOnes || here < 0) return 0;
  const uint64_t size = static_cast<uint64_t>(here) + left;
  uint64_t need = 0;
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) {
    int32_t max = d->directory[t].max;
    // Skipping negative counts also keeps the cast below from turning them into enormous ones.
    if (max <= 0) continue;
    uint64_t bytes = least_bytes(d, gf, t, static_cast<uint64_t>(max));
    // The sum runs over all tables because they share the same space: with 1000 bytes left, two
    // tables of 600 each would pass alone, but the second brings the sum to 1200 and is refused.
    need += bytes;
    if (need > left) {
      ST_Error(
          "[STDnm_TablesAlloc] max %d for table with index %d (%s) needs %I64u bytes with the "
          "tables before it, %I64u are left in \"%s\"",
          max, t, STDnm_TableName(d, t), need, left, path_of(d));
      return 1;
    }
    // Index tables lie inside their main table's block.
    bool own_block = STDnm_TableIndexOf(t) < 0 || t == STDNM_HASH_DEFINE_HASHS;
    uint64_t offset = d->directory[t].offset;
    // Testing offset > size first keeps the subtraction from wrapping, and offset + bytes, which
    // could wrap, is never formed. With size 1000 and offset 990, a table of 20 bytes fails
    // because only 10 remain.
    if (own_block && (offset > size || bytes > size - offset)) {
      ST_Error(
          "[STDnm_TablesAlloc] table with index %d (%s) at offset 0x%I64x does not fit in "
          "\"%s\" of %I64u bytes",
          t, STDnm_TableName(d, t), offset, path_of(d), size);
      return 1;
    }
  }
  return 0;
}

// Only reports; both callers still fail the read themselves afterwards.
void corruption(STDnm* dnm) {
  ST_ReportCorruption(dnm->symbolTable, true, "Corruption in symbol file is detected:\n%s",
                      path_of(dnm));
}

using TableRoutine = int32_t (*)(GFile*, STDnm*, bool);

// The table routines in reading order; the first reads at step 6.
constexpr TableRoutine kRoutines[] = {
    STDnm_StringTableIO,
    STDnm_SectionTableIO,
    STDnm_DloFileTableIO,
    STDnm_SourceFileTableIO,
    STDnm_LinkLabelTableIO,
    STDnm_UserTypeTableIO,
    STDnm_UnqualifiedMemberTableIO,
    STDnm_LibraryTableIO,
    STDnm_UpdateInfoTableIO,
    STDnm_LinkAgainstTableIO,
    STDnm_LinkageStubTableIO,
    STDnm_AttributeTableIO,
    STDnm_HashDefineTableIO,
    STDnm_TraceRegionTableIO,
    STDnm_HeaderSymbolTableIO,
};

void free_string(char** s) {
  gen_free_hook(*s);
  *s = nullptr;
}

}  // namespace

// The version is read and judged before anything else, because the rest of the layout depends on
// it. Failure is any nonzero result, 1 or the -1 of ST_CheckFileError, so callers compare with 0.
int32_t STDnm_ReadHeader(GFile* gf, STDnm* dnm) {
  dnm->version = gf_read_u32(gf);
  const int32_t version = static_cast<int32_t>(dnm->version);
  if (dnm->version <= 9) {
    ST_Error("\"%s\" has version %d, which is no longer supported", path_of(dnm), version);
    return 1;
  }
  // Version 44 passes with a warning, 45 and above are refused. The message names 43, the newest
  // release format, as the limit.
  if (dnm->version > ST_DNM_DEVELOPMENT_VERSION) {
    const char* program = gen_get_program_name();
    ST_Error("\"%s\" has version %d, %s only supports up to version %d", path_of(dnm), version,
             program != nullptr ? program : "this utility", ST_DNM_NEWEST_VERSION);
    return 1;
  }
  if (dnm->version == ST_DNM_DEVELOPMENT_VERSION)
    ST_Warning("\"%s\" has version %d, which is the development version", path_of(dnm), version);
  HeaderIO io{gf, false};
  header_fields(io, dnm);
  dnm->numTables = gf_read_u8(gf);
  // The file's own table count goes in beside the array's capacity of 36. The version 40 switch
  // must agree with STDnm_WriteHeader and STDnm_FixTableOffsets, or the directory is read in the
  // wrong form.
  if (gf_read_table_directory(gf, dnm->directory, ST_DNM_NUM_TABLES, dnm->numTables,
                              dnm->version >= 40) != 0)
    return ST_CheckFileError(gf, 1, "reading .dnm header");
  // The working copies are kept apart from the stored header fields; for older versions they keep
  // the value they had before the read.
  if (dnm->version >= 25) dnm->overlapFlag = dnm->storedOverlapFlag;
  if (dnm->version >= 31) dnm->textLabelCount = static_cast<int32_t>(dnm->storedTextLabelCount);
  if (!ST_FlagOn(STFLAG_NoSanityCheck) && STDnm_CheckHeadSanity(dnm) != 0) {
    corruption(dnm);
    return 1;
  }
  return ST_CheckFileError(gf, 0, "reading .dnm header");
}

// Fills the caller's object, or allocates one when dnm is null, and returns it with one reference
// that belongs to the caller. On failure it releases what was read and returns null.
STDnm* STDnm_Read(STDnm* dnm, std::FILE* stream, const char* path, int32_t configuration) {
  ST_InitDebugFlagNames();
  if (dnm != nullptr) {
    // Whatever the object held is forgotten without being freed, so it must not be a .dnm that is
    // still loaded. Its allocated flag stays 0, which tells STDnm_Free to leave the storage alone.
    std::memset(dnm, 0, sizeof *dnm);
  } else {
    dnm = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
    dnm->allocated = 1;
  }
  const char* name = path != nullptr ? path : "UNKNOWN";
  dnm->displayName = gen_replace_extension(name, ".dnm");
  dnm->dnmPath = gen_replace_extension(name, ".dnm");
  dnm->dlaPath = gen_replace_extension(name, ".dla");
  // Set before the first possible break, since STDnm_Free passes both map fields to
  // gf_close_memory_map even when opening the file failed.
  dnm->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  dnm->mapSize = kAllOnes;

  // The container lives in this stack frame, so openFile has to be null again before either
  // return.
  GFile record;
  GFile* gf = nullptr;
  // Printed as "pos" on failure: 1 open, 2 header, 3 memory map, 4 load configuration, 5
  // allocation, 6 to 20 the fifteen table routines, 21 close, 30 final check. Position 10, for
  // example, is the link-label table.
  int32_t step = 1;
  bool ok = false;
  do {
    gf = gf_open_read(&record, stream, dnm->dnmPath);
    if (gf == nullptr) break;
    dnm->reading = 1;
    dnm->openFile = gf;
    dnm->loadConfiguration = configuration;
    dnm->iDnm = -1;
    dnm->archiveInt1 = dnm->archiveInt2 = dnm->archiveInt3 = -1;
    STDnm_ResetLookupCaches(dnm);

    step = 2;
    if (STDnm_ReadHeader(gf, dnm) != 0) break;
    if (ST_FlagOn(STFLAG_setGAdrModeOnBuildReadWrite)) gadr_set_mode(dnm->addressMode);
    step = 3;
    STDnm_SetupMemoryMap(dnm, gf, false);
    step = 4;
    STDnm_ApplyLoadConfiguration(dnm);
    step = 5;
    // The room check must come first: a refused directory then never reaches the allocation that
    // it would size.
    if (check_table_room(dnm, gf) != 0 || STDnm_TablesAlloc(dnm, gf) != 0) break;
    bool tables = true;
    for (TableRoutine routine : kRoutines) {
      ++step;
      if (routine(gf, dnm, false) != 0) {
        tables = false;
        break;
      }
    }
    if (!tables) break;
    step = 21;
    gf_close(gf);
    // A failed sanity check below still goes through the shared cleanup, which would otherwise
    // close the container a second time.
    gf = nullptr;
    dnm->reading = 0;
    dnm->openFile = nullptr;
    dnm->refCount = 1;
    if (ST_FlagOn(STFLAG_setGAdrModeOnBuildReadWrite)) gadr_set_mode(dnm->addressMode);
    step = 30;
    if (!ST_FlagOn(STFLAG_NoSanityCheck) && STDnm_CheckSanity(dnm) != 0) {
      corruption(dnm);
      break;
    }
    ok = true;
  } while (false);
  if (ok) return dnm;

  // Saved first, because closing the container may change errno before the message prints it.
  int32_t error = errno;
  if (gf != nullptr) gf_close(gf);
  dnm->reading = 0;
  dnm->openFile = nullptr;
  ST_Error("failed while reading \"%s\" (pos %d, errno %d)", path_of(dnm), step, error);
  // A caller's object keeps its storage but nothing it held.
  STDnm_Free(dnm);
  return nullptr;
}

// Releases at once without looking at refCount, so holders of a shared .dnm go through
// STDnm_DetachFrom. It also has to cope with a half-read object, which is why the loops test the
// array as well as the count.
int32_t STDnm_Free(STDnm* dnm) {
  if (dnm == nullptr) return 0;
  KAVRO_LogPrintf("libst", "STDnm_Free: %s", path_of(dnm));
  // The module references sit in the dlo file records, so they are given up before
  // STDnm_TablesFree releases those records.
  for (int32_t i = 0; i < dnm->dloFileCount && dnm->dloFiles != nullptr; ++i) {
    STDloFile& d = dnm->dloFiles[i];
    if (d.dbg != nullptr) d.dbg = STDbg_DetachFrom(d.dbg);
  }
  // The links are only reported, not taken apart; unlinking is up to the caller beforehand.
  if (dnm->original != nullptr || dnm->previousUpdate != nullptr || dnm->nextUpdate != nullptr)
    ST_Warning("[STDnm_Free]: update links present for \"%s\"", path_of(dnm));
  gf_close_memory_map(dnm->openFile, reinterpret_cast<void*>(static_cast<uintptr_t>(dnm->mapBase)),
                      dnm->mapSize);
  // These strings hang off the source file records and could no longer be reached once the tables
  // are freed.
  for (int32_t i = 0; i < dnm->sourceFileCount && dnm->sourceFiles != nullptr; ++i) {
    STSourceFile& f = dnm->sourceFiles[i];
    free_string(&f.altFullName);
    free_string(&f.cachedFullName);
    free_string(&f.thirdString);
  }
  free_string(&dnm->spareString);
  STDnm_BuildInfoFree(dnm);
  STDnm_TablesFree(dnm);
  free_string(&dnm->displayName);
  free_string(&dnm->dnmPath);
  free_string(&dnm->dlaPath);
  free_string(&dnm->executablePath);
  free_string(&dnm->secondExecutablePath);
  free_string(&dnm->archivePath);
  ST_RemoveExtractedFiles(dnm->symbolTable, &dnm->extractedFiles);
  dnm->archiveInt1 = dnm->archiveInt2 = dnm->archiveInt3 = -1;
  free_string(&dnm->magic);
  free_string(&dnm->origMagic);
  free_string(&dnm->updateMagic);
  free_string(&dnm->updateOrigMagic);
  ST_SectionOffsetsRelease(dnm->appliedOffsets);
  ST_SectionOffsetsRelease(dnm->copyForwardOffsets);
  ST_SectionOffsetsRelease(dnm->initFixUpBases);
  dnm->appliedOffsets = dnm->copyForwardOffsets = dnm->initFixUpBases = nullptr;
  // A caller's object survives this call, which is why the pointers above are set to null as they
  // are released.
  if (dnm->allocated) gen_free_hook(dnm);
  return 0;
}

// Takes one more reference, to be given back with STDnm_DetachFrom. The count is a plain integer,
// so threads sharing a .dnm need their own locking.
STDnm* STDnm_AttachTo(STDnm* dnm) {
  if (dnm == nullptr) return nullptr;
  KAVRO_LogPrintf("libst", "STDnm_AttachTo: %s", path_of(dnm));
  ++dnm->refCount;
  return dnm;
}

// Returns null so that a holder can clear its pointer in the same statement. Expects a count of at
// least 1: from 2 it drops to 1 and the object stays, from 1 the object is freed.
STDnm* STDnm_DetachFrom(STDnm* dnm) {
  if (dnm == nullptr) return nullptr;
  KAVRO_LogPrintf("libst", "STDnm_DetachFrom: %s", path_of(dnm));
  if (dnm->refCount == 1) {
    dnm->refCount = 0;
    STDnm_Free(dnm);
  } else {
    --dnm->refCount;
  }
  return nullptr;
}

namespace {

// The directory as stored: the C++ type table is built in memory on first
// use and never written, so its entry says it is empty and not yet built
// (a reader would otherwise take zeroed entries for a loaded table).
void stored_directory(const STDnm* dnm, STTable* out) {
  // Works on a copy, so a C++ type table already built in memory keeps its directory entry.
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) out[t] = dnm->directory[t];
  out[STDNM_CPP_TYPES_BY_REV_USE_NAME] = STTable{};
}

}  // namespace

// The directory goes out here as a first version, and its place is returned through
// directory_position so that STDnm_FixTableOffsets can rewrite it after the tables are written.
int32_t STDnm_WriteHeader(GFile* gf, STDnm* dnm, int64_t* directory_position) {
  gf_write_u32(gf, dnm->version);
  HeaderIO io{gf, true};
  header_fields(io, dnm);
  // Writes the full 36 whatever numTables the file was read with, matching the array that follows.
  gf_write_u8(gf, ST_DNM_NUM_TABLES);
  STTable stored[ST_DNM_NUM_TABLES];
  stored_directory(dnm, stored);
  gf_write_table_directory(gf, stored, ST_DNM_NUM_TABLES, directory_position, dnm->version >= 40);
  return ST_CheckFileError(gf, 0, "writing .dnm header");
}

// Call it only after the table routines have run. The stored copy is built afresh from
// dnm->directory, because the one made for the header is out of date by then.
int32_t STDnm_FixTableOffsets(GFile* gf, STDnm* dnm, int64_t directory_position) {
  STTable stored[ST_DNM_NUM_TABLES];
  stored_directory(dnm, stored);
  gf_fix_table_directory(gf, stored, ST_DNM_NUM_TABLES, directory_position, dnm->version >= 40);
  return ST_CheckFileError(gf, 0, "fixing .dnm table offsets");
}

namespace {

// A new file beside `path`, created exclusively so that nothing already
// there (another writer's file, a planted link) is written through.
std::FILE* create_temporary(const char* path, char** name_out) {
  for (int32_t attempt = 0; attempt < 100; ++attempt) {
    char* name = gen_make_temp_name_near(path, ".dnmtmp");
    if (name == nullptr) break;
    // With the exclusive flag an existing name fails with EEXIST instead of being opened, and the
    // loop then tries another name, up to 100 times.
    int fd = gen_open64(name, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_EXCL | GEN_O_NOFOLLOW, 0666);
    if (fd >= 0) {
      std::FILE* f = plat::stream_from_fd(fd, "wb");
      if (f != nullptr) {
        *name_out = name;
        return f;
      }
      // Closing and unlinking may overwrite errno, and STDnm_Write reports the value left by the
      // failed stream.
      int error = errno;
      plat::close_fd(fd);
      gen_unlink(name);
      errno = error;
      *name_out = name;
      return nullptr;
    }
    // Another name would not cure a different error, such as a missing directory. The name is
    // handed out even so, for the caller to report and free.
    if (errno != EEXIST) {
      *name_out = name;
      return nullptr;
    }
    gen_free_hook(name);
  }
  return nullptr;
}

}  // namespace

// Writes everything to a temporary file and renames it over the old .dnm as the last step, so a
// failure before that leaves the old file untouched. Returns 0 on success, 1 after reporting the
// error.
int32_t STDnm_Write(STDnm* dnm) {
  ST_InitDebugFlagNames();
  char* temporary = nullptr;
  std::FILE* stream = create_temporary(path_of(dnm), &temporary);
  GFile record;
  GFile* gf = nullptr;
  bool ok = false;
  dnm->writing = 1;
  do {
    if (stream == nullptr) break;
    gf = gf_open_write(&record, stream, temporary, 3, STConfig_UseCompression() != 0 ? 1 : 0,
                       dnm->addressMode, static_cast<uint32_t>(STConfig_UseDescriptors()),
                       dnm->version > 26);
    if (gf == nullptr) break;
    int64_t directory = 0;
    if (STDnm_WriteHeader(gf, dnm, &directory) != 0) break;
    STDnm_SetupMemoryMap(dnm, gf, true);
    bool tables = true;
    // The same routines in the same order as in STDnm_Read, with the flag set to writing.
    for (TableRoutine routine : kRoutines) {
      if (routine(gf, dnm, true) != 0) {
        tables = false;
        break;
      }
    }
    if (!tables || STDnm_FixTableOffsets(gf, dnm, directory) != 0) break;
    // Flushing pushes buffered bytes out, so that a full disk shows up here, while the old file is
    // still in place.
    if (std::fflush(stream) != 0 || gf_has_error(gf)) break;
    gf_close(gf);
    gf = nullptr;
    int closed = std::fclose(stream);
    // fclose ends the stream even when it fails, so the pointer is cleared before the result is
    // tested and the cleanup does not close it again.
    stream = nullptr;
    if (closed != 0) break;
    KAVRO_LogPrintf("libst", "STDnm_Write: begin to move %s into %s", temporary, path_of(dnm));
    if (gen_rename(temporary, path_of(dnm)) != 0) break;
    KAVRO_LogString("libst", "STDnm_Write: end to move file");
    ok = true;
  } while (false);
  dnm->writing = 0;
  if (ok) {
    gen_free_hook(temporary);
    return 0;
  }
  int error = errno;
  if (gf != nullptr) gf_close(gf);
  if (stream != nullptr) std::fclose(stream);
  // Only our own temporary file goes; the old .dnm stays as it was.
  if (temporary != nullptr) gen_unlink(temporary);
  // The closes and the unlink above may have changed errno; restoring it lets the message give the
  // original cause.
  errno = error;
  ST_ErrorErrno("failed to write \"%s\"", temporary != nullptr ? temporary : path_of(dnm));
  gen_free_hook(temporary);
  return 1;
}
