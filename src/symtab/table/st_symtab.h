// The symbol table: the .dnm files of one program and its shared objects in
// numbered slots, their search orders, the target's architecture sizes and
// the client callbacks through which the library asks its user for what
// only the user can give.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/tables/gadr.h"
#include "symtab/common/st_util.h"
#include "symtab/dnm/st_dnm.h"

struct STSymbolTable;
struct STSourceFile;

// By how much each section of a program was moved from its file addresses:
// by section name, else by the section's storage class.
struct STSectionOffsetEntry {
  char* name;
  gadr offset;
};

struct STSectionOffsets {
  int32_t count;
  STSectionOffsetEntry* entries;
  gadr textOffset;
  gadr ditOffset;
  gadr dataOffset;
  gadr bssOffset;
  uint8_t flags;  // bit 0 text set; bits 1-3 dit, data, bss not derived
  uint8_t kind;
  uint16_t mode;
};

// The target's sizes (52 bytes, stored as a block in every table).
struct STArchitectureInfo {
  int32_t idA;
  int32_t idB;
  uint8_t segmented;
  uint8_t addSize;
  uint8_t addrUnitSize;
  uint8_t unitB;
  uint8_t sizeC, sizeD, sizeE, sizeF;
  uint8_t bits[6];
  uint8_t ratios[4];
  uint8_t reserved[2];
  uint8_t basicSizes[10];  // pointer, pointer 2, char, short, int, long, long long, float, double,
                           // long double
  uint8_t secondBasicSizes[10];
  uint8_t byteG, byteH, byteI;
  uint8_t narrowPointers;
};
static_assert(sizeof(STArchitectureInfo) == 52);

// Entries of an architecture's basic-size tables (basicSizes,
// secondBasicSizes).
enum : int32_t {
  ST_BS_ADR = 0,
  ST_BS_PTR = 1,
  ST_BS_CHAR = 2,
  ST_BS_SHORT = 3,
  ST_BS_INT = 4,
  ST_BS_LONG = 5,
  ST_BS_LONGLONG = 6,
  ST_BS_FLOAT = 7,
  ST_BS_DOUBLE = 8,
  ST_BS_LDOUBLE = 9,
};

// The query side's variable descriptor (symtab/var/st_var.h).
struct STVar;

// Client callbacks; the first argument of each is the table's clientData.
struct STClient {
  int32_t (*reportCorruption)(uint64_t, STSymbolTable*, int32_t, void*, const char*);
  int32_t (*system)(uint64_t, const char* command, const char* output);
  int32_t (*symbolTableFree)(uint64_t, STSymbolTable*);
  int32_t (*dnmAttachNotify)(uint64_t, STSymbolTable*, STDnm*, int32_t detaching, int32_t phase);
  int32_t (*relocateAdr)(uint64_t, STSymbolTable*, gadr* out, const gadr* in, int32_t storageClass,
                         int32_t flag);
  int32_t (*runTimeRelocateBegin)(uint64_t, STDnm*);
  int32_t (*runTimeRelocateLabel)(uint64_t, gadr* address, STDnm*, const char* name);
  int32_t (*runTimeRelocateEnd)(uint64_t, STDnm*);
  int32_t (*varFromSym)(uint64_t, void* context, STVar* var, void* sym);
  int32_t (*valueFromVar)(uint64_t, STVar* var);
  int32_t (*pointerValueFromTargetAddress)(uint64_t, gadr* out, const gadr* address);
  int32_t (*varFixup)(uint64_t, STVar* var);
  int32_t (*offsetRegisterNumber)(uint64_t, int32_t* outReg, STVar* var, int32_t reg,
                                  int64_t* outOffset);
  int32_t (*sourceFileHook)(uint64_t, STSourceFile*, uint64_t value);
  int32_t (*mapFileName)(uint64_t, const char* name, char** out);
};

enum : uint8_t {
  ST_TABLE_MIXED_ADR_MODES = 0x02,
  ST_TABLE_DNM_FLAG_02 = 0x04,
  ST_TABLE_DESTROYING = 0x08,
  ST_TABLE_DNM_FLAG_04 = 0x10,
};

struct STDloFile;

struct STSymbolTable {
  int32_t refCount;
  int32_t dsop;
  int32_t dlaHoldCount;
  int32_t dlaIDnm;
  std::FILE* dlaFile;
  STDloFile* tempDloSlots[6];
  int32_t language;
  uint8_t flags;
  uint8_t wcharFlags;
  int32_t wcharSize;
  uint8_t languageCacheValid;
  uint8_t languagePresent[8];
  int32_t queryCache;
  void* deprecationCache;
  STArchitectureInfo architecture;
  const STClient* client;
  uint64_t clientData;
  int32_t attachedCount;
  STDnm** attached;
  int32_t detachedCount;
  STDnm** detached;
  int32_t orderCount;
  int32_t** orders;
  // Records of the special .dnm that stand for unknown labels and modules;
  // -1 while its tables are empty.
  int32_t addressTakenILinkLabel;
  int32_t specialIDloFile;
  // Whether the loaded files carry cross references: 0 not yet known,
  // 1 present, 2 absent.
  int32_t crossReferenceState;
};

// --- life cycle ---
STSymbolTable* ST_Create(const STClient* client, uint64_t clientData, const char* execPath,
                         const char* dnmPath);
int32_t ST_Destroy(STSymbolTable* table);
STSymbolTable* ST_AddRef(STSymbolTable* table);
int32_t ST_Release(STSymbolTable* table);
int32_t ST_RefCount(const STSymbolTable* table);
STArchitectureInfo* ST_ArchitectureInfoFromSymbolTable(STSymbolTable* table);
int32_t ST_InvalidateQueryCaches(STSymbolTable* table);
int32_t ST_SetMixedAdrModes(STSymbolTable* table, int32_t on);
int32_t ST_RemoveAllExtractedFiles(STSymbolTable* table);

// --- client table ---
int32_t STClient_InitDefault(STClient* client);
const STClient* STClient_Default();
int32_t ST_SetClient(STSymbolTable* table, const STClient* client, uint64_t clientData);
int32_t ST_SetClientData(STSymbolTable* table, uint64_t value);
const STClient* ST_ClientFromSymbolTable(const STSymbolTable* table);
uint64_t ST_ClientDataFromSymbolTable(const STSymbolTable* table);

// --- wrappers: -1 when no table is found ---
int32_t STClient_system(STSymbolTable* table, const char* command, const char* output);
int32_t STClient_symbolTableFree(STSymbolTable* table);
int32_t STClient_dnmAttachNotify(STSymbolTable* table, STDnm* dnm, int32_t detaching,
                                 int32_t phase);
int32_t STClient_relocateAdr(STSymbolTable* table, gadr* out, const gadr* in, int32_t storageClass,
                             int32_t flag);
int32_t STClient_runTimeRelocateBegin(STDnm* dnm);
int32_t STClient_runTimeRelocateLabel(gadr* out, STDnm* dnm, const char* name);
int32_t STClient_runTimeRelocateEnd(STDnm* dnm);
int32_t STClient_varFromSym(void* context, STVar* var, void* sym);
int32_t STClient_valueFromVar(STVar* var);
int32_t STClient_varFixup(STVar* var);
int32_t STClient_offsetRegisterNumber(int32_t* outReg, STVar* var, int32_t reg, int64_t* outOffset);
int32_t STClient_offsetRegisterNumberNoOut(STVar* var, int32_t reg, int64_t* outOffset);
int32_t STClient_sourceFileHook(STSourceFile* sourceFile, int32_t unused, uint64_t value);
int32_t STClient_mapFileName(STSymbolTable* table, const char* name, char** out);

// --- search order ---
int32_t ST_ComputeDnmSearchOrder(STSymbolTable* table);
int32_t ST_SetSearchOrderPolicy(STSymbolTable* table, int32_t dsop);
int32_t ST_IsSearchOrderPolicy7(const STSymbolTable* table);
int32_t ST_FillSearchOrder(int32_t position, int32_t n, STDnm* const* dnms, int32_t* order,
                           int32_t selfFirst, int32_t ascending, int32_t nearestFirst,
                           int32_t descending);

// --- architecture information ---
int32_t ST_ComputeDerivedArchitectureInfo(STArchitectureInfo* info);
int32_t ST_ArchitectureInfoInitDefault(STArchitectureInfo* info);
int32_t ST_ArchitectureInfoInit64(STArchitectureInfo* info);
const STArchitectureInfo* ST_DefaultArchitectureInfo();
const STArchitectureInfo* ST_Default64ArchitectureInfo();
int32_t ST_SetArchitectureInfo(STSymbolTable* table, STArchitectureInfo* info);
STArchitectureInfo* ST_GetArchitectureInfo(STSymbolTable* table);
int32_t ST_HasNarrowPointers(const STArchitectureInfo* info, int32_t storageClass);

// --- loaded .dnm files of a table ---
STDnm* ST_DnmFromIDnm(STSymbolTable* table, int32_t i);
STDnm* ST_DetachedDnmFromIDetachedDnm(STSymbolTable* table, int32_t i);
int32_t ST_IsDetachedDnm(STSymbolTable* table, const STDnm* dnm);
STDnm* ST_DnmFromPath(STSymbolTable* table, const char* path);
STDnm* ST_DnmFromExecPath(STSymbolTable* table, const char* path);
STDnm* ST_DetachedDnmFromExecPath(STSymbolTable* table, const char* path);
STDnm* ST_DnmFromExecPathCopy(STSymbolTable* table, const char* path);
STDnm* ST_DnmFromArchivePath(STSymbolTable* table, const char* path);
STDnm* ST_DnmFromMagic(STSymbolTable* table, const char* text);
STDnm* ST_DnmFromOrigMagic(STSymbolTable* table, const char* text);
STDnm* ST_DnmFromUpdateMagic(STSymbolTable* table, const char* text);

// --- section offsets ---
int32_t ST_SectionOffsetFromName(const STSectionOffsets* desc, const char* name, gadr* offset,
                                 const STDnm* dnm);
int32_t ST_SectionOffsetsEqual(const STSectionOffsets* a, const STSectionOffsets* b);
int32_t ST_SectionOffsetsAreZero(const STSectionOffsets* desc);
int32_t ST_SectionOffsetsDifference(STSectionOffsets* out, const STSectionOffsets* a,
                                    const STSectionOffsets* b, const STDnm* dnm);
int32_t ST_SectionOffsetsCopy(STSectionOffsets* dst, const STSectionOffsets* src);
int32_t ST_SectionOffsetsFree(STSectionOffsets* desc);
int32_t ST_SectionOffsetsComplete(STSectionOffsets* desc, int32_t mode, int32_t zeroIsUnset);
int32_t ST_SectionOffsetsInit(STSectionOffsets* desc, const gadr* textOffset, const gadr* ditOffset,
                              const gadr* dataOffset, const gadr* bssOffset, int32_t mode,
                              int32_t zeroIsUnset);
int32_t ST_SectionOffsetsInitFromInts(STSectionOffsets* desc, int32_t textOffset, int32_t ditOffset,
                                      int32_t dataOffset, int32_t bssOffset, int32_t mode,
                                      int32_t zeroIsUnset);
const STSection* STDnm_SectionFromName(const STDnm* dnm, const char* name);

// --- records of loaded files ---
struct STFile;
struct STProc;
struct STSym;
struct STDbg;
// For a symbol or a file record of a .dbg: 1 when its .dbg belongs to dnm.
int32_t ST_IsDbgRecordInDnm(const STDnm* dnm, const STFile* record);
int32_t ST_IsDbgRecordInDnm(const STDnm* dnm, const STSym* record);
int32_t ST_IsDbgRecordInDnm2(const STDnm* dnm, const STFile* record);
int32_t ST_IsDbgRecordInDnm2(const STDnm* dnm, const STSym* record);
int32_t ST_IsProcInDnm(const STDnm* dnm, const STProc* proc);
STSourceFile* ST_SourceFileFromFile(const STFile* file);
const char* ST_BaseNameFromFile(const STFile* file);
const char* ST_RelNameFromFile(const STFile* file);
const char* ST_FullNameFromFile(const STFile* file);
const char* ST_FullOrRelNameFromFile(const STFile* file);
STSection* ST_LinkedSectionFromSection(const STSection* section);
STSection* ST_AltLinkedSectionFromSection(const STSection* section);
STUpdateInfo* STDnm_LastUpdate(STDnm* dnm);
int32_t STDnm_SetSpareString(STDnm* dnm, const char* text);
STDbg* STDbg_LoadNextUpdateDbg(STDbg* dbg);
STDbg* STDbg_LoadPrevUpdateDbg(STDbg* dbg);

// --- attribute lookups of one .dnm ---
const char* STDnm_AttributeValueFromName(const STDnm* dnm, const char* name);
int32_t STDnm_AttributeValuesFromName(const STDnm* dnm, const char* prefix, STList* list);

// --- loading and attaching ---
STDnm* ST_LoadDnmFile(STSymbolTable* table, const char* execPath, const char* dnmPath,
                      int32_t loadConfig, int32_t replace);
int32_t ST_AttachDnmToSymbolTable(STSymbolTable* table, STDnm* dnm, int32_t replace,
                                  int32_t checkOverlaps);
int32_t ST_DetachDnmFromSymbolTable(STSymbolTable* table, STDnm* dnm, int32_t release);
int32_t ST_UnloadDnmFile(STSymbolTable* table, STDnm* dnm, int32_t release);
int32_t ST_IsSameDnm(STSymbolTable* table, const STDnm* a, const STDnm* b);
int32_t ST_IsDnmFileUnchanged(STSymbolTable* table, const STDnm* dnm, const char* execPath);
STDnm* ST_AttachDnmFromPath(STSymbolTable* table, const char* execPath,
                            const STSectionOffsets* offsets, int32_t allowReoffset,
                            int32_t ignoreOffsets);
int32_t ST_SetDnmArchiveInfo(void* unused, STDnm* dnm, const char* archivePath,
                             char** extractedFiles, int32_t a, int32_t b, int32_t c);
int32_t ST_SetGAdrModeFromSymbolTable(STSymbolTable* table);
int32_t ST_AdrModeFromSymbolTable(STSymbolTable* table);
int32_t ST_AdrModeFromDnms(STSymbolTable* table, int32_t* found);

// --- hooks that later parts of the library complete; they do nothing yet ---
int32_t ST_CheckSectionOverlaps(STSymbolTable* table, STDnm* dnm);
int32_t ST_LinkUpdateDnm(STSymbolTable* table, STDnm* dnm);
int32_t ST_UnlinkUpdateDnm(STSymbolTable* table, STDnm* dnm);
int32_t ST_ApplyOriginalOffsetsToUpdate(STSymbolTable* table, STDnm* dnm);
int32_t ST_RunTimeRelocateDnm(STSymbolTable* table, STDnm* dnm);
int32_t ST_ReoffsetDnm(STDnm* dnm, const STSectionOffsets* offsets);
STSection* STDnm_SectionFromSectionNumber(STDnm* dnm, int32_t number);
STDbg* ST_LoadDloFileFromDloFileInfo(STDloFile* dloFile, int32_t loadConfiguration,
                                     int32_t loadType);
int32_t ST_DropDeprecationCache(STSymbolTable* table);
int32_t ST_DlaCacheReleaseAll(STSymbolTable* table);
int32_t ST_UnloadTempDloFilesFromDnm(STSymbolTable* table, STDnm* dnm);
int32_t ST_UnloadAllTempDloFiles(STSymbolTable* table);

// --- the in-memory special .dnm of slot 0 ---
STDnm* ST_CreateSpecialDnm(STSymbolTable* table);
STDnm* ST_SpecialDnm(STSymbolTable* table);
STLinkLabel* ST_AddressTakenLinkLabel(STSymbolTable* table);
STDloFile* ST_SpecialDloFile(STSymbolTable* table);

// --- symbol bundles: an archive with a .dnm, its .dla and the executable ---
int32_t ST_ExtractSymbolBundle(STSymbolTable* table, const char* tool, const char* archive,
                               int32_t* count, char*** list);
int32_t ST_RemoveExtractedFiles(STSymbolTable* table, char*** list);
int32_t ST_LoadSymbolBundle(STSymbolTable* table, const char* tool, const char* archive,
                            char*** list, int32_t* exe, int32_t* dnm, int32_t* extra);

// --- loading module debug information from the .dla ---
// State bits of a dlo file: a failed read is never retried; a gone record of
// the special .dnm is skipped by iterations.
enum : uint8_t {
  ST_DLO_FAILED = 0x01,
  ST_DLO_GONE = 0x02,
};
int32_t ST_DlaCacheHold(STSymbolTable* table);
int32_t ST_DlaCacheRelease(STSymbolTable* table);
int32_t ST_IsDlaCached(const STSymbolTable* table);
std::FILE* ST_OpenDla(STSymbolTable* table, STDnm* dnm);
void ST_CloseDla(STSymbolTable* table, STDnm* dnm, std::FILE* file);
int32_t ST_SetForcedDbgLoadConfiguration(int32_t configuration);
// Load type 1 is permanent; 0 and 2..5 each own one temporary slot.
STDbg* ST_LoadDloFile(STSymbolTable* table, STDnm* dnm, int32_t iDlo, int32_t loadConfiguration,
                      int32_t loadType);
int32_t ST_ReloadDloFileFromDloFileInfo(STDloFile* dloFile, int32_t loadConfiguration);
STDbg* ST_ReadDloFile(STSymbolTable* table, STDnm* dnm, int32_t iDlo, int32_t loadConfiguration,
                      int32_t loadType, int32_t reuse);
int32_t ST_UnloadDloFile(STSymbolTable* table, STDloFile* dloFile);
int32_t ST_UnloadTempDloFilesFromLoadType(STSymbolTable* table, int32_t loadType);
// Offsetting and run-time relocation of a loaded .dbg (completed with updates).
int32_t ST_OffsetDbgFile(STDbg* dbg, const STSectionOffsets* offsets);
int32_t ST_OffsetDbgCopyForward(STDbg* dbg, const STSectionOffsets* offsets);
int32_t ST_RunTimeRelocateDloFile(STDbg* dbg);

// --- special dlo files of the special .dnm, and index keys ---
// Names a record by numbers: -1 in every field means none.
struct STIndexKey {
  int32_t iDnm;
  int32_t iDlo;
  int32_t index;
};
static_assert(sizeof(STIndexKey) == 12);
struct STUserType;
// -1 picks the first record from index 2 without a .dbg; an index past the
// end grows the table, new records carrying the gone bit.
int32_t STDnm_DloFileSlotAlloc(STDnm* dnm, int32_t iDlo);
int32_t ST_AttachSpecialDloFileToSymbolTable(STSymbolTable* table, STDbg* dbg, int32_t iDlo,
                                             int32_t replace);
int32_t ST_DetachSpecialDloFileFromSymbolTable(STSymbolTable* table, STDbg* dbg, int32_t release);
STDbg* ST_LoadSpecialDloFile(STSymbolTable* table, int32_t iDlo, const char* path,
                             int32_t loadConfiguration);
STDbg* ST_LoadSpecialDloFileFromOffset(STSymbolTable* table, const char* path, int32_t iDlo,
                                       uint64_t offset, int32_t loadConfiguration);
STDbg* ST_DbgFromDloKey(STSymbolTable* table, const STIndexKey* key);
STDbg* ST_DbgFromSpecialIDlo(STSymbolTable* table, int32_t i);
STDbg* ST_SpecialDbg(STSymbolTable* table);
STDbg* ST_SpecialDbgFromClientKey(STSymbolTable* table, const void* key);
int32_t ST_IndexKeyFromSym(STIndexKey* key, const STSym* sym);
STSym* ST_SymFromIndexKey(STSymbolTable* table, const STIndexKey* key);
STFile* ST_FileFromIndexKey(STSymbolTable* table, const STIndexKey* key);
STLinkLabel* ST_LinkLabelFromIDnmAndILinkLabel(STSymbolTable* table, int32_t iDnm, int32_t i);
STLinkLabel* ST_LinkLabelFromKey(STSymbolTable* table, const STIndexKey* key);
STUserType* ST_UserTypeFromIDnmAndIUserType(STSymbolTable* table, int32_t iDnm, int32_t i);
STSourceFile* ST_SourceFileFromIDnmAndISourceFile(STSymbolTable* table, int32_t iDnm, int32_t i);

// --- iteration and searches over a symbol table ---
// The query side's search context; only the slot whose search order a walk
// follows is read here (-1: the table's default order).
struct STDbg;
struct STProc;

// The scope of a symbol query: which table, .dnm, module and procedure, in
// which language and with which name-matching options. It only refers to
// records and keeps nothing alive. The .dnm iterators take it as their
// search scope and read iDnm.
struct STSymHandle {
  STSymbolTable* symTab;
  int32_t iDnm;  // -1 none: the search order of .dnm 0
  int32_t iDlo;
  int32_t iProc;
  STDnm* dnm;
  STDbg* dbg;
  STProc* proc;
  uint8_t language;
  uint8_t languageIgnoresCase;
  uint8_t ignoreCase;  // the case rule of name lookups
  uint8_t narrowLanguage;
  uint8_t keepTypedefs;
  uint8_t spare;
};
using STSearchContext = STSymHandle;

struct STDnmIterator {
  STSymbolTable* table;
  const STSearchContext* context;
  int32_t iDnm;
  int32_t position;
  STDnm* dnm;
  int32_t value;  // kept for the caller
};

struct STDbgIterator {
  STDnmIterator dnmIterator;
  int32_t dloPosition;
  int32_t startPosition;
  int32_t iDlo;
  STDbg* dbg;
  uint8_t started;
  int32_t loadConfiguration;
  int32_t loadType;   // 1 permanent, 2 temporary
  int32_t dloFilter;  // non-zero: only dlo files with flag 5 and flag 7 or 8
};

struct STSearch {
  STDnmIterator dnmIterator;
  int32_t index;
  int32_t count;
  void* current;
  int32_t filter;  // non-zero: the proc-label walk also takes labels with flag 5
};

struct STDbgSearch {
  STDbgIterator dbgIterator;
  int32_t index;
  int32_t count;
  void* current;
};

struct STLinkAgainst;
struct STLineStab;

int32_t ST_StartDnmIteration(STDnmIterator* it, STSymbolTable* table,
                             const STSearchContext* context, int32_t value);
STDnm* ST_NextDnm(STDnmIterator* it);
int32_t ST_EndDnmIteration(STDnmIterator* it);
int32_t ST_StartDbgIteration(STDbgIterator* it, STSymbolTable* table,
                             const STSearchContext* context, int32_t loadConfiguration,
                             int32_t temporary);
STDbg* ST_NextDbg(STDbgIterator* it);
int32_t ST_EndDbgIteration(STDbgIterator* it);

int32_t ST_StartDloFileSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                              int32_t value);
STDloFile* ST_NextDloFile(STSearch* s);
int32_t ST_EndDloFileSearch(STSearch* s);
int32_t ST_StartSectionSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                              int32_t value);
STSection* ST_NextSection(STSearch* s);  // without Info sections
STSection* ST_NextSectionAll(STSearch* s);
int32_t ST_EndSectionSearch(STSearch* s);
int32_t ST_StartLinkAgainstSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                                  int32_t value);
STLinkAgainst* ST_NextLinkAgainst(STSearch* s);
int32_t ST_EndLinkAgainstSearch(STSearch* s);
int32_t ST_StartSourceFileSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                                 int32_t value);
STSourceFile* ST_NextSourceFile(STSearch* s);
int32_t ST_EndSourceFileSearch(STSearch* s);
int32_t ST_StartLinkLabelSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                                int32_t value);
STLinkLabel* ST_NextLinkLabel(STSearch* s);
STLinkLabel* ST_NextProcLinkLabel(STSearch* s);
STLinkLabel* ST_NextDataLinkLabel(STSearch* s);
STLinkLabel* ST_NextUndefinedLinkLabel(STSearch* s);
STLinkLabel* ST_NextProcOrDataLinkLabel(STSearch* s);
STLinkLabel* ST_NextProcOrUndefinedLinkLabel(STSearch* s);
STLinkLabel* ST_NextProcDataOrUndefinedLinkLabel(STSearch* s);
int32_t ST_EndLinkLabelSearch(STSearch* s);
int32_t ST_StartUserTypeSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                               int32_t value);
STUserType* ST_NextUserType(STSearch* s);
STUserType* ST_NextTypedefUserType(STSearch* s);
int32_t ST_EndUserTypeSearch(STSearch* s);

int32_t ST_StartProcSearch(STDbgSearch* s, STSymbolTable* table, const STSearchContext* context,
                           int32_t loadConfiguration, int32_t temporary);
STProc* ST_NextProc(STDbgSearch* s);
int32_t ST_EndProcSearch(STDbgSearch* s);
int32_t ST_StartFileSearch(STDbgSearch* s, STSymbolTable* table, const STSearchContext* context,
                           int32_t loadConfiguration, int32_t temporary);
STFile* ST_NextFile(STDbgSearch* s);
int32_t ST_EndFileSearch(STDbgSearch* s);

// Line stabs of a proc; null for a null proc or one without line stabs.
STLineStab* ST_FirstLineStabFromProc(const STProc* proc);
STLineStab* ST_EntryLineStabFromProc(const STProc* proc);
STLineStab* ST_LastLineStabFromProc(const STProc* proc);
STLineStab* ST_EndLineStabFromProc(const STProc* proc);  // one past the last
STLineStab* ST_FirstLineStabPastFlaggedFromProc(const STProc* proc);
int32_t ST_PrevILineFromProcAndLineStab(const STProc* proc, const STLineStab* stab);
