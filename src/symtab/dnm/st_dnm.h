// .dnm files: the link-level symbol file of one executable. 36 tables
// (strings, sections, dlo files, source files, link labels and their
// indexes ...) behind a version-dependent header, read into one reference-
// counted STDnm, checked as they arrive, and written back by the same
// routines. The demux core and the query half read the records directly, so
// their layouts are fixed: memory order and size are part of the interface.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/container/gfile.h"

struct STDbg;
struct STSectionOffsets;

enum : int32_t {
  ST_DNM_NUM_TABLES = 36,
  ST_DNM_OLDEST_VERSION = 10,  // 9 and below are refused
  ST_DNM_NEWEST_VERSION = 43,  // the newest release format
  ST_DNM_DEVELOPMENT_VERSION = 44,
};

// Table numbers.
enum STDnmTable : int32_t {
  STDNM_STRINGS = 0,
  STDNM_SECTIONS = 1,
  STDNM_DLO_FILES = 2,
  STDNM_FILES = 3,
  STDNM_FILES_BY_BASE_NAME = 4,
  STDNM_FILES_BY_REL_NAME = 5,
  STDNM_FILES_BY_FULL_NAME = 6,
  STDNM_LABELS = 7,
  STDNM_LABELS_BY_ADR = 8,
  STDNM_LABELS_BY_USE_NAME = 9,
  STDNM_LABELS_BY_MANGLED_NAME = 10,
  STDNM_LABELS_BY_LINK_NAME = 11,
  STDNM_TYPES = 12,
  STDNM_TYPES_BY_MANGLED_NAME = 13,
  STDNM_LIBRARIES = 14,
  STDNM_UPDATES = 15,
  STDNM_STATIC_LABELS = 16,
  STDNM_DLO_FILES_BY_OFFSET = 17,
  STDNM_DLO_FILE_UPDATE_LINKS = 18,
  STDNM_LABEL_UPDATE_LINKS = 19,
  STDNM_LINKED_AGAINSTS = 20,
  STDNM_LABELS_BY_AGAINST_ADR = 21,
  STDNM_LABELS_BY_REG = 22,
  STDNM_LABELS_BY_REG_PLUS_OFFSET = 23,
  STDNM_STUBS = 24,
  STDNM_STUBS_BY_LINK_NAME = 25,
  STDNM_STUBS_BY_ADR = 26,
  STDNM_UNQUALIFIED_MEMBERS = 27,
  STDNM_TYPES_BY_USE_NAME = 28,
  STDNM_SECTIONS_BY_ADR = 29,
  STDNM_ATTRIBUTES = 30,
  STDNM_HASH_DEFINE_HASHS = 31,
  STDNM_HASH_DEFINES = 32,
  STDNM_CPP_TYPES_BY_REV_USE_NAME = 33,
  STDNM_TRACE_REGIONS = 34,
  STDNM_HEADER_SYMBOLS = 35,
};

// Storage classes the reader itself looks at.
enum : uint8_t {
  ST_SC_TEXT = 1,
  ST_SC_DATA = 2,
  ST_SC_BSS = 3,
  ST_SC_ABSOLUTE = 5,
  ST_SC_INFO = 11,
  ST_SC_DATA_IN_TEXT = 16,
};

// --- records ---
// Flags are kept as bits of bytes in the order each record declares them
// (bit 0 of the first byte first); the accessors below take the flag's
// number in the stored word, whatever place it has in memory.

struct STSection {
  ISS name;
  ISS secondName;
  gadr start;
  gadr end;
  uint64_t value1;
  uint64_t value2;
  int32_t value3;
  uint32_t value4;
  int32_t sectionNumber;
  int32_t value5;
  int32_t linkedSectionNumber;
  uint8_t sc;
  uint8_t flags[2];  // flags 3, 4, 5, 6, 1, 0, 2, 7 | 8, 9
  uint8_t reserved0;
  STDnm* dnm;
  uint8_t reserved[24];
};

struct STDloFile {
  ISS name;
  ISS baseName;
  ISS path;
  ISS magic;
  ISS replacedMagic;
  int32_t iTopLevelSourceFile;
  int32_t iLibrary;
  ISS objectFileBaseName;
  int32_t timeStamp;
  uint32_t reserved0;
  uint64_t offset;
  uint8_t language;
  uint8_t flags[2];  // flags 0..6, 10 | 11, 7, 8, 9
  uint8_t state;
  uint32_t reserved1;
  STDnm* dnm;
  STDbg* dbg;
  int32_t dbgLoadConfiguration;
  int32_t dbgLoadType;
  STDloFile* next;  // update chain
  STDloFile* prev;
  uint8_t reserved[48];
};

struct STSourceFile {
  ISS baseName;
  ISS relName;
  ISS fullName;
  int32_t referenceA;
  int32_t valueB;
  int32_t iDbg;
  int32_t iFile;
  uint8_t language;
  uint8_t valueC;
  uint8_t flags;  // stored bits 0..3
  uint8_t reserved0[5];
  STDnm* dnm;
  char* altFullName;  // owned by the query side, freed with the .dnm
  char* cachedFullName;
  char* thirdString;
  // bit 1: use the alternative name; bits 2..4: kind; bits 15, 16: list marks
  int32_t state;
  uint8_t reserved[20];
};

struct STLinkLabel {
  ISS useName;
  ISS mangleName;
  ISS linkName;
  int32_t iDbg;
  int32_t iSym;
  int32_t iSourceFile;
  int32_t sectionNumber;
  gadr address;
  int64_t size;
  uint8_t sc;
  uint8_t llc;
  uint8_t valueD;
  uint8_t flags[4];  // 0,1,2,5,18,19,20,10 | 17,6,15,9,16,3,4,7 | 8,11,12,13,14,21,22,23 | 24
  uint8_t reserved0;
  ISS altMangledName;
  STDnm* dnm;
  uint8_t state;  // bits 6, 7: list marks
  uint8_t reserved[23];
};

struct STUserType {
  ISS useName;
  ISS mangledName;
  int32_t iDbg;
  int32_t iSym;
  int64_t size;
  uint8_t stm;
  uint8_t flags;  // flags 0, 2, 1, 3
  uint8_t reserved[6];
  STDnm* dnm;
};

struct STUnqualifiedMember {
  ISS useName;
  int32_t userTypeNumber;
  int16_t memberSymbolNumber;
  uint8_t reserved[2];
  STDnm* dnm;
};

struct STLibrary {
  ISS name;
  ISS baseName;
  STDnm* dnm;
};

struct STUpdateInfo {
  ISS baseName;
  ISS magic;
  ISS updateMagic;
  ISS updateOrigMagic;
  int32_t modificationTime;
  int32_t iDloFileBase;
  int32_t iLinkLabelBase;
  int32_t iLibraryBase;
  STDnm* dnm;
};

struct STLinkAgainst {
  ISS execBaseName;
  ISS execRelName;
  ISS execFullName;
  ISS magic;
  uint32_t reserved[2];  // the two words the file carries, dropped
  STDnm* dnm;
};

struct STLinkageStub {
  ISS linkName;
  int32_t linkageSectionNumber;
  gadr address;
  int32_t size;
  STDnm* dnm;
};

struct STAttribute {
  ISS name;
  ISS value;
};

struct STHashDefine {
  ISS name;
  ISS value;
  int32_t iFile;
  int32_t iLine;
  int32_t iCol;
  int32_t chain;  // next #define of the same bucket, -1 none
  STDnm* dnm;
  uint8_t flags;  // bit 0: the strings are in the .dnm's string table
  uint8_t reserved[7];
};

struct STTraceRegion {
  gadr address;
  int32_t size;
  uint8_t kind;
  uint8_t reserved[3];
};

struct STHeaderSymbol {
  int32_t iSourceFile;
  int32_t iLine;
  int32_t iDbg;
};

// One entry of the in-memory C++ type index (table 33).
struct STCppTypeRevUseName {
  int32_t iUserType;
  int32_t useNameLength;
};

static_assert(sizeof(STSection) == 104);
static_assert(sizeof(STDloFile) == 168);
static_assert(sizeof(STSourceFile) == 104);
static_assert(sizeof(STLinkLabel) == 104);
static_assert(sizeof(STUserType) == 48);
static_assert(sizeof(STUnqualifiedMember) == 24);
static_assert(sizeof(STLibrary) == 24);
static_assert(sizeof(STUpdateInfo) == 56);
static_assert(sizeof(STLinkAgainst) == 48);
static_assert(sizeof(STLinkageStub) == 32);
static_assert(sizeof(STAttribute) == 16);
static_assert(sizeof(STHashDefine) == 48);
static_assert(sizeof(STTraceRegion) == 16);
static_assert(sizeof(STHeaderSymbol) == 12);
static_assert(sizeof(STCppTypeRevUseName) == 8);

// Flags by their number in the stored word (false for a number the record
// does not hold).
bool STSection_Flag(const STSection* s, int32_t n);
void STSection_SetFlag(STSection* s, int32_t n, bool on);
bool STDloFile_Flag(const STDloFile* d, int32_t n);
void STDloFile_SetFlag(STDloFile* d, int32_t n, bool on);
bool STLinkLabel_Flag(const STLinkLabel* l, int32_t n);
void STLinkLabel_SetFlag(STLinkLabel* l, int32_t n, bool on);
bool STUserType_Flag(const STUserType* t, int32_t n);
void STUserType_SetFlag(STUserType* t, int32_t n, bool on);
bool STSourceFile_Flag(const STSourceFile* f, int32_t n);
void STSourceFile_SetFlag(STSourceFile* f, int32_t n, bool on);

// --- the loaded .dnm ---

struct STDnm {
  uint32_t version;
  char* magic;
  char* origMagic;
  char* updateMagic;
  char* updateOrigMagic;
  uint8_t addressMode;
  uint8_t endianFlag;
  uint8_t runTimeRelocationFlag;
  uint8_t programFlagA;
  uint8_t updateFlag;
  uint8_t selfUpdateFlag;
  uint8_t reservedByte1;
  uint8_t objectModuleFormat;
  uint8_t objectModuleType;
  uint8_t reservedByte2;
  uint8_t storedOverlapFlag;
  uint8_t programFlagB;
  uint8_t programFlagC;
  uint8_t labelSectionNumberFlag;
  uint8_t bytesPerTextAddressUnit;
  uint8_t bytesPerDataAddressUnit;
  uint8_t reservedByte3;
  uint8_t reservedByte4;
  uint8_t crossReferenceFlag;
  uint8_t strictFlag;
  uint8_t cppAbiStyle;
  uint8_t cppMangleStyle;
  uint8_t reservedByte5;
  gadr textAddressA;
  gadr textAddressB;
  uint32_t executableTimeStamp;
  uint32_t firstUpdateLinkedDloFile;
  uint32_t firstUpdateLinkedLinkLabel;
  uint32_t storedTextLabelCount;
  uint8_t encodingType;
  uint8_t headerFlags;
  uint8_t reservedByte6;
  uint8_t reservedByte7;
  uint32_t reservedWord3;
  uint32_t reservedWord4;
  uint8_t numTables;
  STTable directory[ST_DNM_NUM_TABLES];

  int32_t iDnm;
  STSymbolTable* symbolTable;
  // The table whose detached list holds this .dnm (and so its reference),
  // null while it is attached or held by nobody; attaching it elsewhere
  // takes it off that list.
  STSymbolTable* keeper;
  char* displayName;
  char* dnmPath;
  char* dlaPath;
  int32_t dlaTime;
  int32_t dlaRebuiltWarnings;
  char* executablePath;
  char* secondExecutablePath;
  int32_t executableTimeStampSeen;
  char* archivePath;
  char** extractedFiles;  // null-terminated list of owned paths
  int32_t archiveInt1;
  int32_t archiveInt2;
  int32_t archiveInt3;
  uint8_t selfFirst;
  char* spareString;
  STDnm* original;
  STDnm* previousUpdate;
  STDnm* nextUpdate;
  int32_t loadConfiguration;
  int32_t loadMask[ST_DNM_NUM_TABLES];
  STSectionOffsets* appliedOffsets;
  STSectionOffsets* copyForwardOffsets;
  STSectionOffsets* initFixUpBases;
  uint8_t fixedUp;
  uint8_t offsetApplied;
  uint8_t copyForwardOffsetApplied;
  uint8_t runTimeRelocated;
  uint8_t overlapFlag;
  int32_t textLabelCount;
  GFile* openFile;
  uint64_t mapBase;
  uint64_t mapSize;
  uint8_t reading;
  uint8_t writing;
  int32_t refCount;
  uint8_t allocated;
  int32_t sectionNumberCache;
  int32_t sectionNumberCachePosition;
  int32_t labelAddressCache;
  int32_t sectionAddressCache;
  // The labels' start and size low words in "Labels / Adr" order, built by
  // the first lookup by address so its search does not reach a record per
  // step; null when not built. They are taken from the index array and
  // count recorded beside them; labelStartModes has bit c set once the
  // labels were checked in address-mode class c (16-, 32-, 64-bit) and
  // labelStartFit bit c when the entries decide the range test in it.
  uint64_t* labelStarts;
  const uint32_t* labelStartsIndex;
  int32_t labelStartsCount;
  uint8_t labelStartModes;
  uint8_t labelStartFit;
  void* builderState;

  // The tables' (count, array) pairs, in declaration order.
  int32_t stringCount;
  char* strings;
  int32_t sectionCount;
  STSection* sections;
  int32_t dloFileCount;
  STDloFile* dloFiles;
  int32_t sourceFileCount;
  STSourceFile* sourceFiles;
  int32_t linkLabelCount;
  STLinkLabel* linkLabels;
  int32_t userTypeCount;
  STUserType* userTypes;
  int32_t unqualifiedMemberCount;
  STUnqualifiedMember* unqualifiedMembers;
  int32_t libraryCount;
  STLibrary* libraries;
  int32_t linkageStubCount;
  STLinkageStub* linkageStubs;
  int32_t updateInfoCount;
  STUpdateInfo* updateInfos;
  int32_t linkAgainstCount;
  STLinkAgainst* linkAgainsts;
  int32_t attributeCount;
  STAttribute* attributes;
  int32_t hashDefineCount;
  STHashDefine* hashDefines;
  int32_t hashDefineHashCount;
  int32_t* hashDefineHashs;
  int32_t traceRegionCount;
  STTraceRegion* traceRegions;
  int32_t headerSymbolCount;
  STHeaderSymbol* headerSymbols;
  int32_t dloFileByOffsetCount;
  uint32_t* dloFileByOffsets;
  int32_t sourceFileByBaseNameCount;
  uint32_t* sourceFileByBaseNames;
  int32_t sourceFileByRelNameCount;
  uint32_t* sourceFileByRelNames;
  int32_t sourceFileByFullNameCount;
  uint32_t* sourceFileByFullNames;
  int32_t linkLabelByAdrCount;
  uint32_t* linkLabelByAdrs;
  int32_t linkLabelByRegCount;
  uint32_t* linkLabelByRegs;
  int32_t linkLabelByRegPlusOffsetCount;
  uint32_t* linkLabelByRegPlusOffsets;
  int32_t linkLabelByAdrAgainstCount;
  uint32_t* linkLabelByAdrAgainsts;
  int32_t linkLabelByUseNameCount;
  uint32_t* linkLabelByUseNames;
  int32_t linkLabelByMangledNameCount;
  uint32_t* linkLabelByMangledNames;
  int32_t linkLabelByLinkNameCount;
  uint32_t* linkLabelByLinkNames;
  int32_t staticLinkLabelCount;
  uint32_t* staticLinkLabels;
  int32_t typeByUseNameCount;
  uint32_t* typeByUseNames;
  int32_t typeByMangledNameCount;
  uint32_t* typeByMangledNames;
  int32_t linkageStubByLinkNameCount;
  uint32_t* linkageStubByLinkNames;
  int32_t linkageStubByAdrCount;
  uint32_t* linkageStubByAdrs;
  int32_t sectionByAdrCount;
  uint32_t* sectionByAdrs;
  int32_t cppTypeByRevUseNameCount;
  STCppTypeRevUseName* cppTypesByRevUseName;
  int32_t dloFileUpdateLinkCount;
  uint32_t* dloFileUpdateLinks;
  int32_t linkLabelUpdateLinkCount;
  uint32_t* linkLabelUpdateLinks;
};

// --- table directory and load configurations ---
const char* STDnm_TableName(const STDnm* dnm, int32_t table);
int32_t STDnm_TableRecordSize(const STDnm* dnm, int32_t table);
// The main table whose record numbers an index table holds, -1 for a main
// table or a bad number; and the first version that stores the table (-1:
// never stored).
int32_t STDnm_TableIndexOf(int32_t table);
int32_t STDnm_TableFirstVersion(int32_t table);
int32_t STDnm_TableMax(const STDnm* dnm, int32_t table);
int64_t STDnm_TableOffset(const STDnm* dnm, int32_t table);
uint8_t STDnm_TableFileFlag(const STDnm* dnm, int32_t table, int32_t which);
int32_t* STDnm_TableCountPtr(STDnm* dnm, int32_t table);
void** STDnm_TableArrayPtr(STDnm* dnm, int32_t table);
bool STDnm_TableMappable(const STDnm* dnm, int32_t table, const GFile* gf);
bool STDnm_IsTableLoaded(const STDnm* dnm, int32_t table);
int32_t STDnm_TableAlloc(STDnm* dnm, int32_t table);
int32_t STDnm_TableFree(STDnm* dnm, int32_t table);
int32_t STDnm_TablesAlloc(STDnm* dnm, GFile* gf);
int32_t STDnm_TablesFree(STDnm* dnm);
int32_t STDnm_LoadConfigurationMask(int32_t configuration, int32_t* mask);
int32_t STDnm_ApplyLoadConfiguration(STDnm* dnm);
int32_t STDnm_SetupMemoryMap(STDnm* dnm, GFile* gf, bool writing);
int32_t STDnm_TableBegin(STDnm* dnm, GFile* gf, int32_t table, bool writing);
int32_t STDnm_TableEnd(STDnm* dnm, GFile* gf, int32_t table, bool writing);
int32_t STDnm_TableBodyIO(STDnm* dnm, GFile* gf, int32_t table, bool separate, bool writing);
int32_t STDnm_IndexTableIO(STDnm* dnm, GFile* gf, int32_t table, bool separate, bool writing);
int32_t STDnm_TableDouble(STDnm* dnm, int32_t table, int32_t n);
int32_t STDnm_TableGrow(STDnm* dnm, int32_t table, int32_t n);
int32_t STDnm_TableResize(STDnm* dnm, int32_t table, int32_t n);
int32_t STDnm_TableSetSize(STDnm* dnm, int32_t table, int32_t n);
int32_t STDnm_TableSizeFromTable(STDnm* dnm, int32_t table, int32_t other, int32_t n);
int32_t STDnm_TableRealloc(STDnm* dnm, int32_t table);
int32_t STDnm_TableReserve(STDnm* dnm, int32_t table, int32_t n);
int32_t STDnm_ResetLookupCaches(STDnm* dnm);
// Frees the label starts the lookups by address keep. Whatever rewrites the
// labels' addresses or re-sorts "Labels / Adr" in place calls it; the next
// lookup builds them again.
void STDnm_DropLabelStarts(STDnm* dnm);
// Present but unused: 0 for any table.
int32_t STDnm_TableQueryUnused(const STDnm* dnm, int32_t table);

// --- header, reading, writing, references ---
STDnm* STDnm_Read(STDnm* dnm, std::FILE* stream, const char* path, int32_t configuration);
int32_t STDnm_ReadHeader(GFile* gf, STDnm* dnm);
int32_t STDnm_Free(STDnm* dnm);
STDnm* STDnm_AttachTo(STDnm* dnm);
STDnm* STDnm_DetachFrom(STDnm* dnm);
int32_t STDnm_Write(STDnm* dnm);
int32_t STDnm_WriteHeader(GFile* gf, STDnm* dnm, int64_t* directory_position);
int32_t STDnm_FixTableOffsets(GFile* gf, STDnm* dnm, int64_t directory_position);
// The header's kind byte: the last of the four bytes stored from version 29
// on (reserved byte 5, which follows the C++ styles; bytes 6 and 7 came
// only with version 31); 0 in older files and without a .dnm. Kind 3 marks
// a program whose undefined weak labels were never linked in.
inline int32_t STDnm_HeaderKind(const STDnm* dnm) {
  return dnm != nullptr && dnm->version >= 29 ? dnm->reservedByte5 : 0;
}

// --- record tables: (GFile, STDnm, writing) -> 0, 1 on failure ---
int32_t STDnm_StringTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_SectionTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_DloFileTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_SourceFileTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_LinkLabelTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_UserTypeTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_UnqualifiedMemberTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_LibraryTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_UpdateInfoTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_LinkAgainstTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_LinkageStubTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_AttributeTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_HashDefineTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_TraceRegionTableIO(GFile* gf, STDnm* dnm, bool writing);
int32_t STDnm_HeaderSymbolTableIO(GFile* gf, STDnm* dnm, bool writing);

// --- sanity checks: 0 in range, 1 after the error naming the first bad value ---
int32_t STDnm_CheckHeadSanity(STDnm* dnm);
int32_t STDnm_CheckSectionSanity(STDnm* dnm, const STSection* r);
int32_t STDnm_CheckLinkLabelSanity(STDnm* dnm, const STLinkLabel* r);
int32_t STDnm_CheckLinkageStubSanity(STDnm* dnm, const STLinkageStub* r);
int32_t STDnm_CheckSourceFileSanity(STDnm* dnm, const STSourceFile* r);
int32_t STDnm_CheckTypeSanity(STDnm* dnm, const STUserType* r);
int32_t STDnm_CheckUnqualifiedMemberSanity(STDnm* dnm, const STUnqualifiedMember* r);
int32_t STDnm_CheckLibrarySanity(STDnm* dnm, const STLibrary* r);
int32_t STDnm_CheckUpdateInfoSanity(STDnm* dnm, const STUpdateInfo* r);
int32_t STDnm_CheckLinkAgainstSanity(STDnm* dnm, const STLinkAgainst* r);
int32_t STDnm_CheckDloFileSanity(STDnm* dnm, const STDloFile* r);
int32_t STDnm_CheckAttribuateSanity(STDnm* dnm, const STAttribute* r);
int32_t STDnm_CheckHashDefineSanity(STDnm* dnm, const STHashDefine* r);
int32_t STDnm_CheckTraceRegionSanity(STDnm* dnm, const STTraceRegion* r);
int32_t STDnm_CheckHeaderSymbolSanity(STDnm* dnm, const STHeaderSymbol* r);
int32_t STDnm_CheckSanity(STDnm* dnm);

// --- checked accessors ---
STSection* STDnm_SectionFromISection(STDnm* dnm, int32_t i);
STLibrary* STDnm_LibraryFromILibrary(STDnm* dnm, int32_t i);
STLinkLabel* STDnm_LinkLabelFromILinkLabel(STDnm* dnm, int32_t i);
STDloFile* STDnm_DloFileFromIDloFile(STDnm* dnm, int32_t i);
STSourceFile* STDnm_SourceFileFromISourceFile(STDnm* dnm, int32_t i);
STUserType* STDnm_UserTypeFromIUserType(STDnm* dnm, int32_t i);
STDbg* STDnm_DbgFromIDbg(STDnm* dnm, int32_t i);
int32_t STDnm_ILinkLabelUpdateLinkFromLinkLabel(STDnm* dnm, const STLinkLabel* label);
int32_t STDnm_IDloFileUpdateLinkFromDloFile(STDnm* dnm, const STDloFile* dlo_file);
// -1 with "while %s in \"%s\"" when failed is set or the container has an
// error; else 0.
int32_t ST_CheckFileError(GFile* gf, int32_t failed, const char* what);

const char* STDnm_StringFromISS(const STDnm* dnm, ISS iss);

// --- corruption reports ---
STSymbolTable* ST_SetCorruptionSymbolTable(STSymbolTable* st);
char* ST_LastCorruptionMessage(int32_t* code, bool take);
void ST_ReportCorruption(STSymbolTable* st, bool fatal, const char* format, ...);

// --- neighbours that later parts of the library define ---
STDbg* STDbg_DetachFrom(STDbg* dbg);
int32_t ST_RemoveExtractedFiles(STSymbolTable* st, char*** list);
int32_t STClient_reportCorruption(STSymbolTable* st, int32_t code, void* unused,
                                  const char* message);

// --- #define lookups of one .dnm ---
// The #define of that name through the .dnm's buckets, or null.
STHashDefine* STDnm_HashDefineFromName(STDnm* dnm, const char* name);

// --- link-label and linkage-stub lookups of one .dnm ---
// Binary searches over the sorted indexes the file carries; none allocates.
// Text labels are those of class Text or Data-In-Text.
STLinkLabel* STDnm_LinkLabelFromAdr(STDnm* dnm, const gadr* address, int32_t wantText);
STLinkLabel* STDnm_LinkLabelAfterAdr(STDnm* dnm, const gadr* address, int32_t textPart);
STLinkLabel* STDnm_LinkLabelFromReg(STDnm* dnm, int32_t reg);
STLinkLabel* STDnm_LinkLabelFromRegPlusOffset(STDnm* dnm, int32_t reg, int64_t offset);
STLinkLabel* STDnm_LinkLabelFromUseName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                        int32_t llc);
STLinkLabel* STDnm_LinkLabelFromMangledNameEx(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                              int32_t llc, int32_t* position, int32_t alternative);
STLinkLabel* STDnm_LinkLabelFromMangledName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t llc);
STLinkLabel* STDnm_LinkLabelWithSameMangledName(STDnm* dnm, int32_t position, int32_t iDbg,
                                                int32_t iSym);
STLinkLabel* STDnm_LinkLabelFromLinkName(STDnm* dnm, const char* name);
STLinkLabel* STDnm_LinkLabelFromIDbgAndISym(STDnm* dnm, int32_t iDbg, int32_t iSym);
int32_t STDnm_UseNameIndexSearch(STDnm* dnm, const char* prefix);
int32_t STDnm_IsInlinedCppLabelMatch(const STLinkLabel* label, const char* name);
STLinkageStub* STDnm_LinkageStubFromAdr(STDnm* dnm, const gadr* address);
STLinkageStub* STDnm_LinkageStubFromLinkName(STDnm* dnm, const char* name);
// The link label of a proc of a loaded .dbg, in that .dbg's own .dnm.
struct STProc;
STLinkLabel* ST_LinkLabelFromProc(STProc* proc);

// The label name order: bytes compared with only A..Z folded; the result is
// the folded difference, and *tieBreak (may be null) receives the raw
// difference of the last position that differed in case only.
int32_t ST_LabelNameCompare(const char* a, const char* b, int32_t* tieBreak);

// Orders of the index tables (ST_Sort comparators; context: the STDnm;
// elements: record numbers). They define how the indexes are sorted; the
// use- and mangled-name orders set flag 11 or 12 on both labels of an equal
// pair. STDnm_CompareLabelAdrTextFirst puts text labels first.
int STDnm_CompareLabelAdr(void* dnm, const void* a, const void* b);
int STDnm_CompareLabelAdrTextFirst(void* dnm, const void* a, const void* b);
int STDnm_CompareLabelUseName(void* dnm, const void* a, const void* b);
int STDnm_CompareLabelMangledName(void* dnm, const void* a, const void* b);
int STDnm_CompareLabelLinkName(void* dnm, const void* a, const void* b);
int STDnm_CompareLabelStatic(void* dnm, const void* a, const void* b);
int STDnm_CompareLabelReg(void* dnm, const void* a, const void* b);
int STDnm_CompareLabelRegPlusOffset(void* dnm, const void* a, const void* b);
int STDnm_CompareStubLinkName(void* dnm, const void* a, const void* b);
int STDnm_CompareStubAdr(void* dnm, const void* a, const void* b);
// Two link-label records by link name (context unused).
int STDnm_CompareLinkLabelRecordsByLinkName(void* context, const void* a, const void* b);

// --- section, dlo-file and update lookups of one .dnm ---
// Sections of class Info are never found by address. With the .dnm's overlap
// flag, want-text picks text sections (Text, Data-In-Text) and its absence
// non-text ones; under the strict flag nothing of the other kind is taken.
STSection* STDnm_SectionFromAdr(STDnm* dnm, const gadr* address, int32_t wantText);
STSection* STDnm_SectionEndingAtAdr(STDnm* dnm, const gadr* address, int32_t wantText);
int32_t STDnm_ScFromAdr(STDnm* dnm, const gadr* address, int32_t wantText, int32_t atEnd);
STSection* STDnm_SectionFromNamePrefix(STDnm* dnm, const char* prefix);
STSection* STDnm_SectionWithValueAndSize(STDnm* dnm, uint64_t value, int64_t size,
                                         int32_t skipPosition);
STSection* STDnm_SectionWithValueAndSomeSize(STDnm* dnm, uint64_t value, int32_t flag,
                                             int32_t skipPosition);
STDloFile* STDnm_DloFileFromMagic(STDnm* dnm, const char* text);
STDloFile* STDnm_DloFileFromReplacedMagic(STDnm* dnm, const char* text);
STDloFile* STDnm_DloFileFromStamp(STDnm* dnm, const char* stamp);
STDloFile* STDnm_DloFileFromStampPath(STDnm* dnm, const char* path);
STDloFile* STDnm_DloFileFromOffset(STDnm* dnm, uint64_t offset);
STUpdateInfo* STDnm_UpdateInfoFromMagic(STDnm* dnm, const char* text);
// 1 when two sections of the .dnm overlap (looked for only under its overlap
// flag), plus 2 for each other attached .dnm with a section overlapping one
// of its own; warns when `report` is set. Shared objects are not compared
// with other executables.
int32_t STDnm_CheckSectionOverlaps(STDnm* dnm, STSymbolTable* table, int32_t report);

// Three-way compare of two 64-bit values; the dlo-file offset order
// (context: the STDnm; elements: record numbers); record movers for sorting
// records of 104, 48 and 24 bytes in place.
int ST_CompareInt64(int64_t a, int64_t b);
int STDnm_CompareDloFileOffset(void* dnm, const void* a, const void* b);
void STDnm_SwapSections(void* a, void* b, uint64_t size);
void STDnm_Swap104(void* a, void* b, uint64_t size);
void STDnm_Swap48(void* a, void* b, uint64_t size);
void STDnm_Swap24(void* a, void* b, uint64_t size);
struct STList;
STList* STDnm_ListCreate(STSymbolTable* table);
STList* STDnm_ListFree(STList* list);
int32_t STDnm_ListAdd(STList* list, const void* item);

// --- user-type and source-file lookups of one .dnm ---
// Scope kinds are tried in turn (K1, then K2, then K3; 0 ends the list). Kind
// 0 asked first matches any entry by use name, and only stm 0 by mangled
// name; kind 9 (EnumVal) also finds 16 (DoubleVal).
STUserType* STDnm_UserTypeFromIndexedPosition(STDnm* dnm, int32_t position);
STUserType* STDnm_UserTypeFromUseName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                      int32_t k1, int32_t k2, int32_t k3);
STUserType* STDnm_UserTypeFromUseNameOfKind(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t kind);
STUserType* STDnm_UserTypeFromMangledNameEx(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t k1, int32_t k2, int32_t k3);
STUserType* STDnm_UserTypeFromMangledName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                          int32_t kind);
int32_t STDnm_UserTypePositionFromPrefix(STDnm* dnm, const char* prefix);
// The in-memory "Cpp Types / Rev Use Name" table, built on first use; never
// stored in a written file.
int32_t STDnm_BuildCppTypesByRevUseName(STDnm* dnm);
// The type whose qualified use name ends with "::" + name; *ambiguity is 1
// when a second one exists (that one is returned).
STUserType* STDnm_UserTypeFromCppRevUseName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t kind, int32_t* ambiguity);
STUserType* STDnm_UserTypeFromUseNameEx(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                        int32_t k1, int32_t k2, int32_t k3, int32_t* ambiguity,
                                        STList* list);
STUserType* STDnm_UserTypeFromUseNameExFirst(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                             int32_t kind, int32_t* ambiguity, STList* list);
// Source files compare in the path order: A..Z folded and, under
// FixAnyHostPath, '/' equal to '\\'.
STSourceFile* STDnm_SourceFileFromBaseName(STDnm* dnm, const char* name);
STSourceFile* STDnm_SourceFileFromRelName(STDnm* dnm, const char* name);
STSourceFile* STDnm_SourceFileFromFullName(STDnm* dnm, const char* name);
STSourceFile* STDnm_SourceFileFromPath(STDnm* dnm, const char* path);
int32_t STDnm_SourceFilePositionFromBaseNamePrefix(STDnm* dnm, const char* prefix);
int32_t STDnm_SourceFilePositionFromRelNamePrefix(STDnm* dnm, const char* prefix);

// Orders of the type and file indexes (context: the STDnm; elements: record
// numbers, or STCppTypeRevUseName entries), of user-type records, and of the
// typedef records of a .dbg (context: the STDbg).
int STDnm_CompareTypeUseName(void* dnm, const void* a, const void* b);
int STDnm_CompareTypeMangledName(void* dnm, const void* a, const void* b);
int STDnm_CompareUserTypeRecords(void* dnm, const void* a, const void* b);
int STDnm_CompareCppTypeRevUseName(void* dnm, const void* a, const void* b);
int STDnm_CompareSourceFileBaseName(void* dnm, const void* a, const void* b);
int STDnm_CompareSourceFileRelName(void* dnm, const void* a, const void* b);
int STDnm_CompareSourceFileFullName(void* dnm, const void* a, const void* b);
int STDbg_CompareTypedefs(void* dbg, const void* a, const void* b);

// --- from .dnm records to .dbg records ---
// Each loads the record's module through the .dla cache of the symbol table
// the record's .dnm is attached to (null when it is not attached). Load type
// 1 keeps the module until the .dnm is freed.
struct STFile;
struct STSym;
// A symbol named by (symbol index, module index).
struct STDloAndISym {
  int32_t iSym;
  int32_t iDlo;
};
STDbg* ST_DbgFromDloFile(STDloFile* dloFile);
STDbg* ST_DbgFromLinkLabel(STLinkLabel* label, int32_t loadConfiguration, int32_t loadType);
STProc* ST_ProcFromLinkLabel(STLinkLabel* label);
STProc* ST_ProcFromLinkLabelEx(STLinkLabel* label, int32_t loadConfiguration, int32_t loadType);
STSym* ST_SymFromLinkLabel(STLinkLabel* label);
STSym* ST_SymFromLinkLabelEx(STLinkLabel* label, int32_t loadConfiguration, int32_t loadType);
STSym* ST_SymFromDloAndISym(const STDloAndISym* reference, STDbg* dbg, int32_t sameModule);
STFile* ST_FileFromSourceFile(STSourceFile* sourceFile, int32_t loadConfiguration,
                              int32_t loadType);
STFile* ST_FileFromSourceFileDefault(STSourceFile* sourceFile);
STSym* ST_SymFromUserTypeEx(STUserType* userType, int32_t loadConfiguration, int32_t loadType);
STSym* ST_SymFromUserType(STUserType* userType);
STUserType* ST_UserTypeFromSym(STSym* sym);
