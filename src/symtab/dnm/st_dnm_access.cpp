// Checked access to the records of a loaded .dnm, the container error
// check, the .dnm string decoder, and the process-wide corruption reporter.
#include <cstdarg>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/dnm/st_dnm.h"

namespace {

// Passing sizeof(Record) as the stride lets one untyped routine do the bounds check and address
// arithmetic for each record type; the cast then restores the type.
template <typename Record>
Record* checked(Record* array, int32_t count, int32_t i, const char* message) {
  return static_cast<Record*>(
      ST_CheckedRecord(array, count, i, static_cast<int32_t>(sizeof(Record)), message));
}

// The entry of an update-link table for a record at `position`.
int32_t update_link(int32_t position, uint32_t first, const uint32_t* links, int32_t link_count,
                    int32_t record_count, const char* message) {
  // Unsigned subtraction cannot overflow, and a position before `first` comes out negative. With
  // first 100, position 103 gives entry 3 and position 90 gives -10.
  int32_t i = static_cast<int32_t>(static_cast<uint32_t>(position) - first);
  // The unsigned compare rejects negative indexes and those past the end in one test.
  if (static_cast<uint32_t>(i) < static_cast<uint32_t>(link_count) && links != nullptr)
    return static_cast<int32_t>(links[i]);
  // Having no entry is normal for such a record, so this answers -1 silently; an index at or
  // beyond the record count is reported first.
  if (i < record_count) return -1;
  ST_Error(message, i);
  return -1;
}

// Corruption reports made while no symbol table exists to hear them.
struct CorruptionState {
  // Stands in for a null `st` in ST_ReportCorruption; may itself be null.
  STSymbolTable* receiver;
  // Compared by address, not dereferenced.
  STSymbolTable* lastReported;
  // Heap string owned here until it is taken or replaced.
  char* message;
  int32_t code;
};
CorruptionState g_corruption;

}  // namespace

STSection* STDnm_SectionFromISection(STDnm* dnm, int32_t i) {
  return checked(dnm->sections, dnm->sectionCount, i, "bad iSection (%d)");
}

STLibrary* STDnm_LibraryFromILibrary(STDnm* dnm, int32_t i) {
  return checked(dnm->libraries, dnm->libraryCount, i, "bad iLibrary (%d)");
}

STLinkLabel* STDnm_LinkLabelFromILinkLabel(STDnm* dnm, int32_t i) {
  return checked(dnm->linkLabels, dnm->linkLabelCount, i, "bad iLinkLabel (%d)");
}

STDloFile* STDnm_DloFileFromIDloFile(STDnm* dnm, int32_t i) {
  return checked(dnm->dloFiles, dnm->dloFileCount, i, "bad iDloFile (%d)");
}

STSourceFile* STDnm_SourceFileFromISourceFile(STDnm* dnm, int32_t i) {
  return checked(dnm->sourceFiles, dnm->sourceFileCount, i, "bad iSourceFile (%d)");
}

STUserType* STDnm_UserTypeFromIUserType(STDnm* dnm, int32_t i) {
  return checked(dnm->userTypes, dnm->userTypeCount, i, "bad iIserType (%d)");
}

// An iDbg indexes the dlo-file table, so the debug data is reached through that record.
STDbg* STDnm_DbgFromIDbg(STDnm* dnm, int32_t i) {
  STDloFile* d = checked(dnm->dloFiles, dnm->dloFileCount, i, "bad iDbg (%d)");
  return d != nullptr ? d->dbg : nullptr;
}

int32_t STDnm_ILinkLabelUpdateLinkFromLinkLabel(STDnm* dnm, const STLinkLabel* label) {
  if (label == nullptr || dnm->version < 22) return -1;
  // The subtraction is meaningful only if `label` points into this dnm's own linkLabels array.
  int32_t position = ST_IndexFromInt64(label - dnm->linkLabels);
  return update_link(position, dnm->firstUpdateLinkedLinkLabel, dnm->linkLabelUpdateLinks,
                     dnm->linkLabelUpdateLinkCount, dnm->linkLabelCount,
                     "bad iLinkLabelUpdateLink (%d)");
}

int32_t STDnm_IDloFileUpdateLinkFromDloFile(STDnm* dnm, const STDloFile* dlo_file) {
  if (dlo_file == nullptr || dnm->version < 22) return -1;
  int32_t position = ST_IndexFromInt64(dlo_file - dnm->dloFiles);
  return update_link(position, dnm->firstUpdateLinkedDloFile, dnm->dloFileUpdateLinks,
                     dnm->dloFileUpdateLinkCount, dnm->dloFileCount, "bad iDloFileUpdateLink (%d)");
}

// Fails on either the caller's own result or an error already recorded on the file, and returns -1
// for both.
int32_t ST_CheckFileError(GFile* gf, int32_t failed, const char* what) {
  if (failed == 0 && !gf_has_error(gf)) return 0;
  ST_Error("while %s in \"%s\"", what, gf->path != nullptr ? gf->path : "UNKNOWN");
  return -1;
}

const char* STDnm_StringFromISS(const STDnm* dnm, ISS iss) {
  // Offsets into the loaded table are tried first. A negative count becomes 0, since the cast
  // would otherwise turn it into a huge bound.
  if (dnm->strings != nullptr &&
      iss < static_cast<uint64_t>(dnm->stringCount > 0 ? dnm->stringCount : 0))
    return dnm->strings + iss;
  const STMemoryResidentStringBits& bits = memoryResidentStringBits;
  if ((iss & bits.mask) != 0) {
    // A pass bit keeps the value whole as the address; otherwise the xor strips the tag. With mask
    // 0x8000 and no pass bits, 0x9000 yields 0x1000.
    uint64_t address = (iss & bits.pass) != 0 ? iss : iss ^ bits.mask;
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
  }
  if (bits.mask == 0) return reinterpret_cast<const char*>(static_cast<uintptr_t>(iss));
  ST_ReportMemoryStringCollision(reinterpret_cast<const void*>(static_cast<uintptr_t>(iss)));
  return "<BAD_ISS>";
}

// --- corruption reports ---

STSymbolTable* ST_SetCorruptionSymbolTable(STSymbolTable* st) {
  g_corruption.receiver = st;
  return st;
}

// The caller owns the returned string either way: a copy, or with `take` the held one, after which
// message and code are cleared.
char* ST_LastCorruptionMessage(int32_t* code, bool take) {
  if (code != nullptr) *code = g_corruption.code;
  if (!take) return gen_strdup(g_corruption.message);
  char* message = g_corruption.message;
  g_corruption.message = nullptr;
  g_corruption.code = 0;
  return message;
}

void ST_ReportCorruption(STSymbolTable* st, bool fatal, const char* format, ...) {
  if (st == nullptr) st = g_corruption.receiver;
  // A symbol table hears of corruption once, until a report goes elsewhere.
  if ((g_corruption.message != nullptr || st != nullptr) && st == g_corruption.lastReported) return;
  g_corruption.code = fatal ? 11 : 12;
  // Any held message is dropped here, even when the new report goes straight to a symbol table.
  gen_free_hook(g_corruption.message);
  g_corruption.message = nullptr;
  if (format == nullptr) return;
  g_corruption.lastReported = st;
  va_list args;
  va_start(args, format);
  char* message = gen_asprintf(format, args);
  va_end(args);
  if (st != nullptr) {
    STClient_reportCorruption(st, g_corruption.code, nullptr, message);
    gen_free_hook(message);
    // The client has been told, so no code stays behind for ST_LastCorruptionMessage.
    g_corruption.code = 0;
  } else {
    g_corruption.message = message;
  }
}
