// .dbg files: the debug information of one module (source files, procedures,
// symbols, aux type entries, line stabs, macros, calls and cross references).
// 21 tables behind a version-dependent header, read into one reference-
// counted STDbg, checked as they arrive and once more as a whole, and written
// back by the same routines. The query half and the demux core read the
// records directly, so their layouts and sizes are part of the interface.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/container/gfile.h"
#include "symtab/dnm/st_dnm.h"

struct STSymbolTable;
struct STSectionOffsets;

enum : int32_t {
  ST_DBG_NUM_TABLES = 21,
  ST_DBG_OLDEST_VERSION = 5,        // below is refused
  ST_DBG_NEWEST_VERSION = 41,       // the newest release format
  ST_DBG_DEVELOPMENT_VERSION = 42,  // read after a warning
  ST_DBG_NUM_LOAD_CONFIGURATIONS = 20,
};

enum STDbgTable : int32_t {
  STDBG_STRINGS = 0,
  STDBG_FILES = 1,
  STDBG_PROCS = 2,
  STDBG_SYMS = 3,
  STDBG_AUX_TYPES = 4,
  STDBG_AUXS = 5,
  STDBG_FRAMES = 6,
  STDBG_TYPEDEFS = 7,
  STDBG_HASH_DEFINE_HASHS = 8,
  STDBG_HASH_DEFINES = 9,
  STDBG_LINES = 10,
  STDBG_STATIC_CALLS = 11,
  STDBG_CROSS_REFERENCES = 12,
  STDBG_SYM_COPY_FORWARD = 13,
  STDBG_ATTRIBUTES = 14,
  STDBG_REFERENCES = 15,
  STDBG_INCLUDE_REFERENCES = 16,
  STDBG_IAUX_INDIRECTS = 17,
  STDBG_CODE_TREES = 18,
  STDBG_ACTUAL_CALLS = 19,
  STDBG_STACK_FRAMES = 20,
};

// Aux entry types (the type byte of each aux entry).
enum : uint8_t {
  ST_AUX_TYPE_INFO = 0,
  ST_AUX_MORE_TYPE_INFO = 1,
  ST_AUX_RANGE = 2,
  ST_AUX_MORE_RANGE = 3,
  ST_AUX_ISYM = 4,
  ST_AUX_WIDTH = 5,
  ST_AUX_IAUX = 6,
  ST_AUX_DN = 7,
  ST_AUX_SCALE = 8,
  ST_AUX_CONTINUATION = 9,
  ST_AUX_LIFE_TIME = 10,
  ST_AUX_IXREF = 11,
  ST_AUX_BASIC_TYPE = 12,
  ST_AUX_MORE_TYPE_INFO2 = 13,
  ST_AUX_DN_HIGH32 = 14,
  ST_AUX_UNKNOWN_AT = 255,
};

// Symbol kinds the reader looks at.
enum : uint8_t {
  ST_SC_REG_PLUS_OFFSET = 19,
  ST_SC_OPTIMIZED_AWAY = 20,
  ST_ST_STATIC = 2,
  ST_ST_PARAM = 3,
  ST_ST_BLOCK_BEGIN = 7,
  ST_ST_END = 8,
  ST_ST_MEMBER = 9,
  ST_ST_PROC_BEGIN = 6,
  ST_ST_VARIANT_TAG = 15,
  ST_ST_VARIANT_NUMBER = 18,
  ST_ST_VARIANT_RANGE = 19,
  ST_ST_PARENT_CLASS = 20,
  ST_ST_VIRTUAL_FUNCTION_TABLE = 22,
  ST_ST_MEMBER_FUNCTION = 23,
  ST_ST_NAMESPACE_USING_ID = 28,
  ST_ST_TEMPLATE_VALUE_PARAM = 31,
  ST_ST_FIELD_OFFSET = 34,
  ST_ST_CONSTANT = 36,
  ST_ST_DOUBLE_CONSTANT = 38,
  ST_STM_STRUCT = 5,
  ST_STM_CLASS = 6,
  ST_STM_UNION = 7,
  ST_STM_ENUM = 8,
  ST_STM_ENUM_VAL = 9,
  ST_STM_VARIANT_BLOCK = 11,
  ST_STM_DOUBLE_VAL = 16,
  ST_STM_LAMBDA_CLASS = 20,
  ST_LANGUAGE_CPP = 3,
};

// --- records ---

struct STFile {
  ISS baseName;
  ISS relName;
  ISS fullName;
  int32_t iProc;
  int32_t iProcMax;
  uint8_t language;
  uint8_t secondByte;  // kept, not interpreted
  uint8_t reserved0[2];
  int32_t iSourceFile;
  int32_t iLineMax;
  int32_t iLineStabBaseForSourceLineLabels;
  int32_t signedValue;  // kept, not interpreted
  uint32_t reserved1;
  STDbg* dbg;
};

// Procedure flags are three bytes F1, F2, F3; STProc_Flag takes the byte
// (1..3) and the bit.
struct STProc {
  ISS useName;
  ISS mangledName;
  gadr begin;
  gadr end;
  int32_t preData;
  int32_t postData;
  int32_t iSym;
  int32_t iSymMax;
  int32_t iLineStab;
  int32_t iLineStabFirstByILine;
  int32_t iLineStabMax;
  int32_t iLine;
  int32_t iLineFirstLbrac;
  int32_t iLineMax;
  int32_t iFile;
  int32_t iFrameInfo;
  uint8_t procByte;  // kept, not interpreted
  uint8_t flags[3];
  uint32_t reserved0;
  STDbg* dbg;
  uint32_t runWord1;
  uint32_t runWord2;
};

struct STSym {
  ISS useName;
  ISS mangledName;
  ISS linkName;
  uint64_t value;       // address, signed value or 32-bit value by kind
  int64_t secondValue;  // offset of a Reg-Plus-Offset symbol
  int32_t iAux;
  int32_t iAuxLifetime;
  uint8_t sc;
  uint8_t st;
  uint8_t stm;
  uint8_t parentClass;
  uint32_t reserved0;
  STDbg* dbg;
  int32_t iSym;  // own index
  int16_t packIndex;
  int16_t spare;
};

// The two 16-bit order fields form the stab's iLineStabMagic in a file
// without addresses (STLineStab_Magic).
struct STLineStab {
  int32_t iLine;
  uint32_t dadr;
  int16_t nextByILine;
  int16_t stepBack;
  uint32_t flags;
};

// Fields of the line-stab flag word: (shift, width).
enum STLineStabField : int32_t {
  STLS_STAB_FLAG0,
  STLS_IN_ILINE_AND_ADDRESS_ORDER,
  STLS_HIDDEN,
  STLS_SAME_LINE_AS_PREVIOUS,
  STLS_SAME_LINE_AS_NEXT,
  STLS_IS_NOT_TEXT,
  STLS_BEGINS_LEXICAL_SCOPE,
  STLS_BEGINS_BASIC_BLOCK,
  STLS_BEGINS_SEQUENCE,
  STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE,
  STLS_LCK,
  STLS_MERGED1,
  STLS_MERGED2,
  STLS_IGNORE,
  STLS_NUM_FIELDS,
};

struct STFrame {
  int64_t value1;
  int64_t value2;
  uint32_t word1;
  uint32_t word2;
};

struct STTypedef {
  ISS name;
  int32_t iSym;
  uint32_t reserved0;
};

// A #define of a .dbg (the .dnm's STHashDefine names its owner otherwise).
struct STDbgHashDefine {
  ISS name;
  ISS value;  // -1: a macro without value
  int32_t iFile;
  int32_t iLine;
  int32_t iCol;
  int32_t iPrev;  // next record of the same bucket chain
  STDbg* dbg;
  uint8_t flags;
  uint8_t reserved[7];
};

struct STStaticCall {
  uint8_t flags;  // bit 1: target is an iSym, else a name
  uint8_t reserved[7];
  uint64_t target;
};

struct STCrossReference {
  int32_t iSym;
  int32_t iFile;
  int32_t iLine;
  int32_t iCol;
  uint8_t refType;
  uint8_t reserved[3];
};

struct STCodeTree {
  int32_t iSym;
  uint32_t treeValue;
  uint32_t treeByte;
  uint8_t statementKind;
  uint8_t exprKind;
  uint8_t opKind;
  uint8_t reserved;
};

struct STActualCall {
  uint8_t flags[2];  // 13 bits; bit 1: target is an iSym, else a name
  uint8_t reserved[6];
  int64_t value;
  uint64_t target;
};

struct STStackFrameByAdr {
  gadr address;
  int32_t iFrame;
  int32_t iSym;
  uint32_t reg;
};

static_assert(sizeof(STFile) == 64);
static_assert(sizeof(STProc) == 104);
static_assert(sizeof(STSym) == 72);
static_assert(sizeof(STLineStab) == 16);
static_assert(sizeof(STFrame) == 24);
static_assert(sizeof(STTypedef) == 16);
static_assert(sizeof(STDbgHashDefine) == 48);
static_assert(sizeof(STStaticCall) == 16);
static_assert(sizeof(STCrossReference) == 20);
static_assert(sizeof(STCodeTree) == 16);
static_assert(sizeof(STActualCall) == 24);
static_assert(sizeof(STStackFrameByAdr) == 20);

uint32_t STLineStab_Field(const STLineStab* ls, int32_t field);
void STLineStab_SetField(STLineStab* ls, int32_t field, uint32_t value);
int32_t STLineStab_Magic(const STLineStab* ls);
void STLineStab_SetMagic(STLineStab* ls, int32_t magic);
// F1..F3 by byte (1..3) and bit (0..7).
bool STProc_Flag(const STProc* p, int32_t byte, int32_t bit);
void STProc_SetFlag(STProc* p, int32_t byte, int32_t bit, bool on);
// Bit n (0..16) of the procedure's flag word as the file stores it.
bool STProc_StoredFlag(const STProc* p, int32_t n);

// --- type words in memory (bit 0 = least significant) ---
struct STTypeInfo {
  uint32_t a, more, c, x, basicType, y;
  uint32_t q[4];  // qualifiers 1..4
};
struct STMoreTypeInfo {
  uint32_t q[7];  // qualifiers 5..8, then 9..11
  uint32_t f, more2, z;
};
STTypeInfo ST_TypeInfoUnpack(uint32_t word);
uint32_t ST_TypeInfoPack(const STTypeInfo& t);
STMoreTypeInfo ST_MoreTypeInfoUnpack(uint32_t word);
uint32_t ST_MoreTypeInfoPack(const STMoreTypeInfo& m);

// File order <-> memory order of single words.
uint32_t ST_AuxTypeInfoFromFile(uint32_t w);
uint32_t ST_AuxTypeInfoToFile(uint32_t w);
uint32_t ST_AuxMoreTypeInfoFromFile(uint32_t w);
uint32_t ST_AuxMoreTypeInfoToFile(uint32_t w);
uint32_t ST_AuxMoreTypeInfo2FromFile(uint32_t w);
uint32_t ST_AuxMoreTypeInfo2ToFile(uint32_t w);
uint32_t ST_AuxMoreRangeFromOld(uint32_t w);
uint32_t ST_AuxMoreRangeToOld(uint32_t w);
// An old continuation word (file order) as the new More-Type-Info word:
// qualifiers 7 to 11 and F, and more2 when qualifier 12 is set; qualifiers
// 5 and 6 live in the old Type-Info and are left 0. *more2 (when given)
// receives qualifiers 12 to 16 as a More-Type-Info2 word, 0 when qualifier
// 12 is 0.
uint32_t ST_ConvertAuxTypeWordFromOld(uint32_t oldMore, uint32_t* more2);
// A Type-Info word as the old Type-Info word (file order): A, C, X (its low
// three bits), the basic type and Y. The qualifiers and the continued bit
// are not placed: which qualifiers the old form can hold is the caller's.
uint32_t ST_AuxTypeInfoWordToOld(uint32_t typeInfo);
int32_t ST_ConvertTypes(const uint32_t* old_type, const uint32_t* old_more, uint32_t* type_out,
                        uint32_t* more_out, uint32_t* more2_out);
// The reverse, for writing version 29 and older: an old Type-Info word and
// its old continuation (*continued says whether it is needed); 0, or 1 when
// an output is missing. Qualifiers the old form cannot hold are dropped.
int32_t ST_UnconvertTypes(const uint32_t* type, const uint32_t* more, const uint32_t* more2,
                          uint32_t* oldType, uint32_t* oldMore, int32_t* continued);
// Writes "AuxTypes" and "Auxs" in the old form; 0, or 1 after the error.
int32_t STDbg_WriteOldAuxTables(GFile* gf, STDbg* dbg);

// --- the name-pair hash ---
struct STNamePairEntry;

// --- the loaded .dbg ---

struct STDbg {
  uint32_t version;
  char* magic;
  uint8_t addressMode;
  uint8_t fIsDlOFile;
  uint8_t fHasAddresses;
  uint8_t fHasSourceInfo;
  uint8_t headerByte20;
  uint8_t producerType;
  uint8_t specialCh;
  uint32_t producerProperties;
  uint8_t language;
  uint8_t compilationHostType;
  uint8_t lcAbiStyle;
  uint8_t lcAbiVersion;
  uint8_t lcMangleStyle;
  uint8_t lcMangleVersion;
  uint8_t headerByte34;
  uint8_t fCodeCoverageAnalysis;
  uint8_t headerBits36;
  uint8_t headerByte37;
  int32_t iSymGlobal;
  int32_t dnmStringBase;
  int32_t numDnmStrings;
  uint8_t numTables;
  STTable directory[ST_DBG_NUM_TABLES];

  int32_t iDlo;
  STDloFile* dloFile;
  STDnm* dnm;
  STSymbolTable* symbolTable;
  char* path;
  uint8_t frameForm;
  uint32_t frameFlag;
  int32_t queryWord1;
  int32_t queryWord2;
  void* clientKey;
  STDbg* (*nextUpdateHook)(STDbg*);
  STDbg* (*prevUpdateHook)(STDbg*);
  uint32_t STDbg_LoadConfiguration;
  uint32_t loadMask;
  STSectionOffsets* firstSectionOffsets;
  STSectionOffsets* secondSectionOffsets;
  uint8_t relocationState[4];
  GFile* reader;
  uint64_t mapBase;
  uint64_t mapSize;
  bool reading;
  bool writing;
  bool fMagicNewer;
  int32_t refCount;
  bool allocated;
  int32_t cachedProc;
  int32_t procOrder;
  int32_t namePairBuckets;
  int32_t namePairCount;
  STNamePairEntry*** namePairHash;
  void* buildInfo;
  int64_t directoryPosition;  // of the directory while writing
  int64_t symsBlockEnd;       // where "IAux Indirects" follows the Syms block; 0 unknown

  // The tables' (count, array) pairs: 0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11,
  // 12, 13, 14, 16, 15, 17, 18, 19, 20.
  int32_t stringCount;
  char* strings;
  int32_t fileCount;
  STFile* files;
  int32_t procCount;
  STProc* procs;
  int32_t symCount;
  STSym* syms;
  int32_t auxTypeCount;
  uint8_t* auxTypes;
  int32_t auxCount;
  uint32_t* auxs;
  int32_t frameCount;
  STFrame* frames;
  int32_t typedefCount;
  STTypedef* typedefs;
  int32_t hashDefineCount;
  STDbgHashDefine* hashDefines;
  int32_t hashDefineHashCount;
  int32_t* hashDefineHashs;
  int32_t lineStabCount;
  STLineStab* lineStabs;
  int32_t staticCallCount;
  STStaticCall* staticCalls;
  int32_t crossReferenceCount;
  STCrossReference* crossReferences;
  int32_t symCopyForwardCount;
  int32_t* symCopyForwards;
  int32_t attributeCount;
  STAttribute* attributes;
  int32_t includeReferenceCount;
  int32_t* includeReferences;
  int32_t referenceCount;
  uint32_t* references;
  int32_t iAuxIndirectCount;
  int32_t* iAuxIndirects;
  int32_t codeTreeCount;
  STCodeTree* codeTrees;
  int32_t actualCallCount;
  STActualCall* actualCalls;
  int32_t stackFrameCount;
  STStackFrameByAdr* stackFrames;
};

// --- table directory and load configurations ---
const char* STDbg_TableName(const STDbg* dbg, int32_t table);
int32_t STDbg_TableRecordSize(const STDbg* dbg, int32_t table);
int32_t STDbg_TableMax(const STDbg* dbg, int32_t table);
int64_t STDbg_TableOffset(const STDbg* dbg, int32_t table);
uint8_t STDbg_TableFileFlag(const STDbg* dbg, int32_t table, int32_t which);
int32_t* STDbg_TableCountSlot(STDbg* dbg, int32_t table);
void** STDbg_TableArraySlot(STDbg* dbg, int32_t table);
bool STDbg_IsTableLoaded(const STDbg* dbg, int32_t table);
bool STDbg_IsTableAvailable(STDbg* dbg, int32_t table);
bool STDbg_TableMappable(const STDbg* dbg, int32_t table, const GFile* gf);
int32_t STDbg_TableAlloc(STDbg* dbg, int32_t table);
int32_t STDbg_TableFree(STDbg* dbg, int32_t table);
int32_t STDbg_TablesAlloc(STDbg* dbg, GFile* gf);
int32_t STDbg_TablesFree(STDbg* dbg);
uint32_t STDbg_LoadConfigurationMask(int32_t configuration);
int32_t STDbg_ApplyLoadConfiguration(STDbg* dbg);
int32_t STDbg_SetupMemoryMap(STDbg* dbg, GFile* gf, bool writing);
int32_t STDbg_TableBegin(STDbg* dbg, GFile* gf, int32_t table, bool writing);
int32_t STDbg_TableEnd(STDbg* dbg, GFile* gf, int32_t table, bool writing);
int32_t STDbg_TableBodyIO(STDbg* dbg, GFile* gf, int32_t table, bool separate, bool writing);
int32_t STDbg_IndexTableIO(STDbg* dbg, GFile* gf, int32_t table, bool separate, bool writing);
int32_t STDbg_TableDouble(STDbg* dbg, int32_t table, int32_t n);
int32_t STDbg_TableGrow(STDbg* dbg, int32_t table, int32_t n);
int32_t STDbg_TableSetSize(STDbg* dbg, int32_t table, int32_t n);
int32_t STDbg_TableSizeFromTable(STDbg* dbg, int32_t table, int32_t other, int32_t n);
int32_t STDbg_ResetLookupCaches(STDbg* dbg);
// Present but unused: 0 for any table.
int32_t STDbg_TableQueryUnused(const STDbg* dbg, int32_t table);

int32_t ST_ScanDecimal(const char** cursor);
void ST_SkipCountedNames(const char** cursor, int32_t n);

// --- aux appenders ---
int32_t* STDbg_IAuxIndirectAdd(STDbg* dbg, int32_t value);
uint32_t* STDbg_AuxAdd(STDbg* dbg, uint8_t type);
uint32_t* STDbg_AuxAddValue(STDbg* dbg, uint8_t type, const uint32_t* value);
uint32_t* STDbg_AuxAdd2(STDbg* dbg, uint8_t a, uint8_t b);
uint32_t* STDbg_AuxAdd3(STDbg* dbg, uint8_t a, uint8_t b, uint8_t c);
uint32_t* STDbg_AuxAddNPairs(STDbg* dbg, uint8_t a, uint8_t b, int32_t n, uint8_t c);
uint32_t* STDbg_AuxAddDn(STDbg* dbg, int64_t value);

// --- name-pair hash ---
void STDbg_NamePairAdd(STDbg* dbg, const char* first, const char* second, int32_t a, int32_t b);
int32_t STDbg_NamePairFind(STDbg* dbg, const char* first, const char* second, int32_t* b_out);
int32_t STDbg_NamePairCount(const STDbg* dbg);
void STDbg_NamePairHashFree(STDbg* dbg);
uint32_t ST_NamePairHash(const char* name);

// --- header, reading, writing, references ---
STDbg* STDbg_Open(STDbg* dbg, std::FILE* stream, const char* path, int32_t configuration,
                  bool quiet, bool reuse);
int32_t STDbg_ReadVersionAndMagic(GFile* gf, STDbg* dbg);
int32_t STDbg_ReadHeader(GFile* gf, STDbg* dbg);
int32_t STDbg_ReadHeaderOnly(STDbg* dbg);
STDbg* STDbg_Read(STDbg* dbg);
STDbg* STDbg_ReadFile(STDbg* dbg, std::FILE* stream, const char* path, int32_t configuration);
STDbg* STDbg_ReadForDloFile(STDbg* dbg, std::FILE* stream, const char* path, int32_t configuration,
                            const char* dlo_stamp, bool quiet, bool accept_newer, bool reuse);
int32_t STDbg_CompareMagic(STDbg* dbg, const char* dlo_stamp, const char* path, bool quiet);
int32_t STDbg_Free(STDbg* dbg);
STDbg* STDbg_AttachTo(STDbg* dbg);
STDbg* STDbg_DetachFrom(STDbg* dbg);
int32_t STDbg_Write(STDbg* dbg, std::FILE* stream, const char* path);
int32_t STDbg_WriteHeader(GFile* gf, STDbg* dbg);
int32_t STDbg_FixTableOffsets(GFile* gf, STDbg* dbg);

// --- record tables: (GFile, STDbg, writing) -> 0, 1 on failure ---
int32_t STDbg_StringTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_FileTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_ProcTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_SymTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_AuxTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_LineStabTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_TypedefTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_FrameTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_HashDefineHashTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_HashDefineTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_StaticCallTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_CrossReferenceTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_IncludeReferenceTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_CodeTreeTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_AttributeTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_ActualCallTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_StackFrameTableIO(GFile* gf, STDbg* dbg, bool writing);
int32_t STDbg_ComputeSymPackIndexes(STDbg* dbg);

// --- sanity checks: 0 sound, 1 after the error naming the first bad value ---
int32_t STDbg_CheckHeadString(const STDbg* dbg, ISS iss);
int32_t STDbg_CheckHeadSanity(STDbg* dbg);
int32_t STDbg_CheckSymbolSanity(STDbg* dbg, const STSym* r);
int32_t STDbg_CheckFileSanity(STDbg* dbg, const STFile* r);
int32_t STDbg_CheckLineStabSanity(STDbg* dbg, const STLineStab* r);
int32_t STDbg_CheckProcSanity(STDbg* dbg, const STProc* r);
int32_t STDbg_CheckTypedefSanity(STDbg* dbg, const STTypedef* r);
int32_t STDbg_CheckHashDefineSanity(STDbg* dbg, const STDbgHashDefine* r);
int32_t STDbg_CheckStaticCallSanity(STDbg* dbg, const STStaticCall* r);
int32_t STDbg_CheckCrossRefCallSanity(STDbg* dbg, const STCrossReference* r);
int32_t STDbg_CheckIncludeReferenceSanity(STDbg* dbg);
int32_t STDbg_CheckCodeTreeSanity(STDbg* dbg, const STCodeTree* r);
int32_t STDbg_CheckActualCallSanity(STDbg* dbg, const STActualCall* r);
int32_t STDbg_CheckStackFrameByAdrSanity(STDbg* dbg, const STStackFrameByAdr* r);
int32_t STDbg_CheckAttributeSanity(STDbg* dbg, const STAttribute* r);
int32_t STDbg_CheckFrameSanity(STDbg* dbg, const STFrame* r);
int32_t STDbg_CheckFrameSanity2(STDbg* dbg, const STFrame* r);
int32_t STDbg_CheckSymCopyForwardUpdateLinkTableSanity(STDbg* dbg);
int32_t STDbg_CheckSanity(STDbg* dbg);

// --- strings and checked access ---
const char* STDbg_StringFromISS(const STDbg* dbg, ISS iss);
STProc* STDbg_ProcFromIProc(STDbg* dbg, int32_t i);

// --- checked accessors of a loaded .dbg's records ---
// Scope kinds whose begin symbol stores the end of its scope in iAux.
enum : uint8_t {
  ST_ST_FILE_BEGIN = 11,
  ST_ST_COMMON_BEGIN = 14,
  ST_ST_VARIANT_BEGIN = 16,
  ST_ST_NAMESPACE_BEGIN = 25,
  ST_ST_NAMESPACE_END = 26,
};
STSym* STDbg_SymFromISym(STDbg* dbg, int32_t iSym);
// The count itself is allowed: the end position of a walk.
STSym* STDbg_SymSkipFromISymSkip(STDbg* dbg, int32_t index);
int32_t STDbg_ISymFromSym(STDbg* dbg, const STSym* sym);
STFile* STDbg_FileFromIFile(STDbg* dbg, int32_t iFile);
STLineStab* STDbg_LineStabFromILineStab(STDbg* dbg, int32_t iLineStab);
STCrossReference* STDbg_CrossReferenceFromICrossReference(STDbg* dbg, int32_t index);
STCodeTree* STDbg_TreeFromITree(STDbg* dbg, int32_t iTree);
int32_t STDbg_ITreeFromTree(STDbg* dbg, const STCodeTree* tree);
STFile* STDbg_FileFromFileBeginISym(STDbg* dbg, int32_t iSym);
int32_t STDbg_ISymSkipFromSym(STDbg* dbg, const STSym* sym);
STSym* STDbg_SymSkipFromSym(STDbg* dbg, const STSym* sym);
STSym* STDbg_EndSymFromBeginSym(STDbg* dbg, const STSym* sym);
int32_t STDbg_ISymBeginFromEndSym(STDbg* dbg, const STSym* sym);
int32_t STDbg_RealIAuxFromIAux(STDbg* dbg, int32_t iAux);
int32_t STDbg_AuxTypeFromIAux(STDbg* dbg, int32_t iAux);
uint32_t* STDbg_AuxFromActualIAux(STDbg* dbg, int32_t real, int32_t type);
uint32_t* STDbg_AuxFromIAux(STDbg* dbg, int32_t iAux, int32_t type);
int32_t STDbg_iAuxFromNext(STDbg* dbg, const uint32_t* aux);
uint32_t* STDbg_AuxFromNext(STDbg* dbg, const uint32_t* aux, int32_t type);
uint32_t* STDbg_AuxFromNext2(STDbg* dbg, const uint32_t* aux, int32_t type1, int32_t type2);
// The Dn value at a checked real index; the result points at the last word
// consumed so that a chain continues after the value.
uint32_t* STDbg_AuxDnValFromRealIAux(STDbg* dbg, int32_t real, int64_t* value, int32_t isSigned);
uint32_t* STDbg_AuxDnValFromIAux(STDbg* dbg, int32_t iAux, int64_t* value, int32_t isSigned);
uint32_t* STDbg_AuxDnValFromNext(STDbg* dbg, const uint32_t* aux, int64_t* value,
                                 int32_t isSigned);
STProc* STDbg_ProcFromProcISym(STDbg* dbg, int32_t iSym);
STLineStab* STDbg_LineStabFromProcAndILineStabMagic(STDbg* dbg, const STProc* proc, int32_t quiet,
                                                    int32_t magic);
int32_t STDbg_ISymCopyForwardUpdateLinkFromSym(STDbg* dbg, const STSym* sym);
STDbg* STDbg_NextUpdate(STDbg* dbg);
STDbg* STDbg_PrevUpdate(STDbg* dbg);
int32_t STDbg_ReloadForConfiguration(STDbg* dbg, int32_t configuration);
// The header's procedure-information byte; 0 for null.
int32_t ST_HasProcInfoFromDbg(const STDbg* dbg);
