// Accessors of the query half that the loading half itself needs: names and
// sizes of records, the module of a link label and the component count of a
// C++ name. The query half's own units extend these files.
#pragma once
#include <cstdint>

struct STSection;
struct STLinkLabel;
struct STDloFile;
struct STProc;
struct STSym;

// End minus start in the current address mode, as a count of address units;
// 0 for null.
int64_t ST_SizeFromSection(const STSection* section);

struct STLinkageStub;
struct STUserType;
struct STLibrary;
struct STLinkAgainst;
struct STUpdateInfo;
struct STSourceFile;
struct STFile;
struct STDnm;
struct STDbg;
struct STSymbolTable;
struct STIndexKey;

// Names resolved in the record's own file; "" for a null record (and for a
// missing record on the way), never null unless said otherwise. The strings
// belong to the symbol table.
const char* ST_UseNameFromLinkLabel(const STLinkLabel* label);
const char* ST_MangledNameFromLinkLabel(const STLinkLabel* label);
const char* ST_LinkNameFromLinkLabel(const STLinkLabel* label);
// The link name when set, else the mangled name when set, else the use name.
const char* ST_AnyNameFromLinkLabel(const STLinkLabel* label);
const char* ST_DloFileBaseNameFromLinkLabel(const STLinkLabel* label);
// The objectFileBaseName of the label's module; "" when the module has no
// top-level source file.
const char* ST_ObjectFileBaseNameFromLinkLabel(const STLinkLabel* label);
const char* ST_LibraryBaseNameFromLinkLabel(const STLinkLabel* label);
const char* ST_ExecPathFromLinkLabel(const STLinkLabel* label);
const char* ST_LinkNameFromLinkageStub(const STLinkageStub* stub);
const char* ST_UseNameFromUserType(const STUserType* type);
const char* ST_MangledNameFromUserType(const STUserType* type);
const char* ST_NameFromLibrary(const STLibrary* library);
const char* ST_BaseNameFromLibrary(const STLibrary* library);
const char* ST_FirstNameFromLinkAgainst(const STLinkAgainst* l);
const char* ST_SecondNameFromLinkAgainst(const STLinkAgainst* l);
const char* ST_ThirdNameFromLinkAgainst(const STLinkAgainst* l);
const char* ST_FourthNameFromLinkAgainst(const STLinkAgainst* l);
const char* ST_FirstNameFromUpdate(const STUpdateInfo* u);
const char* ST_SecondNameFromUpdate(const STUpdateInfo* u);
const char* ST_ThirdNameFromUpdate(const STUpdateInfo* u);
const char* ST_FourthNameFromUpdate(const STUpdateInfo* u);
const char* ST_NameFromDloFile(const STDloFile* dlo);
const char* ST_BaseNameFromDloFile(const STDloFile* dlo);
const char* ST_PathFromDloFile(const STDloFile* dlo);
// The dlo file's own update name, and that of the dlo file it replaces.
const char* ST_UpdateNameFromDloFile(const STDloFile* dlo);
const char* ST_UpdateOrigNameFromDloFile(const STDloFile* dlo);
const char* ST_ObjectFileBaseNameFromDloFile(const STDloFile* dlo);
const char* ST_LibraryBaseNameFromDloFile(const STDloFile* dlo);
const char* ST_BaseNameFromSourceFile(const STSourceFile* f);
const char* ST_RelNameFromSourceFile(const STSourceFile* f);
const char* ST_FullNameFromSourceFile(const STSourceFile* f);
// The full name when not empty, else the relative name.
const char* ST_FullOrRelNameFromSourceFile(const STSourceFile* f);
// The alternative name when the record says to use it; else the name the
// client supplied, asking the client when `askClient` is set; else the
// relative name, or "" when the client was asked and `noFallback` is set.
const char* ST_DisplayNameFromSourceFile(STSourceFile* f, int32_t askClient, int32_t noFallback);
const char* ST_DisplayNameFromFile(const STFile* file, int32_t askClient, int32_t noFallback);
const char* ST_ClientNameFromSourceFile(STSourceFile* f);
const char* ST_ClientNameFromFile(const STFile* file);
// ST_DisplayNameFromSourceFile without the alternative name.
const char* ST_CachedNameFromSourceFile(STSourceFile* f, int32_t askClient, int32_t noFallback);
const char* ST_ExecPathFromSourceFile(const STSourceFile* f);
const char* ST_NameFromSection(const STSection* section);
const char* ST_UseNameFromProc(const STProc* proc);
const char* ST_MangledNameFromProc(const STProc* proc);
const char* ST_UseNameFromSym(const STSym* sym);
const char* ST_MangledNameFromSym(const STSym* sym);
const char* ST_LinkNameFromSym(const STSym* sym);
// The mangled name when `mangled` is set, else the use name.
const char* ST_NameFromSym(const STSym* sym, int32_t mangled);
const char* ST_UseNameFromIndexKey(STSymbolTable* table, const STIndexKey* key);
// The executable path recorded when the .dnm was loaded.
const char* ST_ExecPathFromDnm(const STDnm* dnm);
// The file the .dnm was read from inside, when it was.
const char* ST_ContainerPathFromDnm(const STDnm* dnm);
const char* ST_ContainerOrExecPathFromDnm(const STDnm* dnm);
const char* ST_ContainerOrDnmPathFromDnm(const STDnm* dnm);
// The header's magic as stored: null when the file has none ("" only for a
// null .dnm). The four below read a missing string as "".
const char* ST_MagicFromDnm(const STDnm* dnm);
const char* ST_MagicStringFromDnm(const STDnm* dnm);
const char* ST_Magic2FromDnm(const STDnm* dnm);
const char* ST_UpdateMagicFromDnm(const STDnm* dnm);
const char* ST_UpdateMagic2FromDnm(const STDnm* dnm);
// The further string a .dnm may keep in memory.
const char* ST_StringFromDnm(const STDnm* dnm);
const char* ST_DnmStringFromSourceFile(const STSourceFile* f);
const char* ST_DnmStringFromFile(const STFile* file);
// Base name and name of the module's dlo file.
const char* STDbg_DloFileName(const STDbg* dbg);
const char* STDbg_DloFileLongName(const STDbg* dbg);
const char* STDbg_UpdateOrigName(const STDbg* dbg);
// A new copy of a procedure name without its argument list, and with
// `unqualified` without its scope; the caller frees it.
char* ST_ProcNameWithoutArgs(const char* name, int32_t unqualified);

// --- record accessors, predicates, keys and locations ---
// Null-safe: a null record gives the default each line states.

struct STCrossReference;
struct STHashDefine;
struct STDbgHashDefine;
struct STSymHandle;
struct gadr;

// A record named by its .dnm and its position there.
struct STDnmKey {
  int32_t iDnm;
  int32_t index;
};

// Where a cross reference points: a line and column of a .dnm source file.
struct STCrossReferenceLocation {
  int32_t iDnm;
  int32_t iSourceFile;
  int32_t iLine;
  int32_t iCol;
  int32_t kind;
  void* reserved;
};

// Line numbers of a procedure (-1): first, middle, last; the lines of its
// first and last line stab with the stored lines as fallback.
int32_t ST_ILineFromProc(const STProc* proc);
int32_t ST_ILine2FromProc(const STProc* proc);
int32_t ST_ILineMaxFromProc(const STProc* proc);
int32_t ST_FirstStabLineFromProc(const STProc* proc);
int32_t ST_LastStabLineFromProc(const STProc* proc);
int32_t ST_HasDistinctMangledNameFromProc(const STProc* proc);
STSym* ST_SymFromProc(const STProc* proc);
STProc* ST_ProcFromSym(const STSym* sym);
int32_t ST_IsLinkLabelOfProc(const STLinkLabel* label, const STProc* proc);
int32_t ST_HasLinesFromProc(const STProc* proc);
int32_t ST_IsSourceProc(const STProc* proc);
int32_t ST_ProcFlag1FromProc(const STProc* proc);
int32_t ST_ProcFlag2FromProc(const STProc* proc);
int32_t ST_ProcFlag7FromProc(const STProc* proc);
int64_t ST_SizeFromProc(const STProc* proc);
int32_t ST_LastByteFromProc(const STProc* proc);
int32_t ST_DnmHeaderByteFromProc(const STProc* proc);

STSourceFile* ST_SourceFileFromLinkLabel(const STLinkLabel* label);
STSourceFile* ST_TopLevelSourceFileFromLinkLabel(const STLinkLabel* label);
int32_t ST_LabelFlag2FromLinkLabel(const STLinkLabel* label);
int32_t ST_LabelFlag7FromLinkLabel(const STLinkLabel* label);
int32_t ST_LabelFlag18FromLinkLabel(const STLinkLabel* label);
// The library record of the dlo file, or null.
STLibrary* ST_LibraryFromDloFile(const STDloFile* dlo);
STSourceFile* ST_TopLevelSourceFileFromDloFile(const STDloFile* dlo);
int32_t ST_DloFlag0FromDloFile(const STDloFile* dlo);
STDnm* ST_DnmFromDloFile(const STDloFile* dlo);
STDloFile* STDbg_DloFile(const STDbg* dbg);
// The dlo file of the .dbg that owns a symbol or a file record.
STDloFile* ST_DloFileFromSym(const STSym* sym);
STDloFile* ST_DloFileFromSym(const STFile* file);
// The first procedure of that .dbg whose non-empty range holds the address.
STProc* ST_ProcInDbgFromAdr(const STSym* sym, const gadr* address);
STProc* ST_ProcInDbgFromAdr(const STFile* file, const gadr* address);

// The 3-bit kind of a source file (2 for null).
int32_t ST_SourceFileKindFromSourceFile(const STSourceFile* f);
int32_t ST_SourceFileKindFromFile(const STFile* file);
void ST_SetSourceFileKindFromFile(const STFile* file, int32_t value);
int32_t ST_IsTopLevelSourceFile(const STSourceFile* f);
int32_t ST_ExecMtimeFromSourceFile(const STSourceFile* f);
// The record's position in its .dnm's "Files" table (-1).
int32_t ST_ISourceFileFromSourceFile(const STSourceFile* f);
STSourceFile* ST_SourceFileFromSymHandle(const STSymHandle* handle);
STFile* ST_FileFromSymHandle(const STSymHandle* handle);
STDbg* ST_DbgFromFile(const STFile* file);
int32_t ST_IDloFromFile(const STFile* file);
int32_t ST_ILineFromFile(const STFile* file);
int32_t ST_ILineMaxFromFile(const STFile* file);
int32_t ST_HasSourceInfoFromFile(const STFile* file);
int32_t ST_HasProcsWithSourceInfoFromFile(const STFile* file);
int32_t ST_LacksSourceInfoFromFile(const STFile* file);
int32_t ST_DloFlag4FromFile(const STFile* file);
// The iSourceFile of the module's file record; -1 without one.
int32_t STDbg_ISourceFileFromIFile(STDbg* dbg, int32_t iFile);

// The index past a symbol's scope: a procedure's through its aux entry, a
// block's from its index field, else iSym + 1.
int32_t ST_ISymSkipFromSym(const STSym* sym, int32_t iSym);
int32_t ST_IsParamLocalOrLabelSym(const STSym* sym);

STIndexKey* ST_IndexKeyFromDbgAndIndex(STIndexKey* key, const STDbg* dbg, int32_t index);
void ST_IndexKeyClear(STIndexKey* key);
int32_t ST_IndexKeyIsNull(const STIndexKey* key);
int32_t ST_IndexKeyEqual(const STIndexKey* a, const STIndexKey* b);
void ST_IndexKeyCopy(STIndexKey* destination, const STIndexKey* source);
void ST_DnmKeyCopy(STDnmKey* destination, const STDnmKey* source);
// Locations leave `kind` as it is (the cross reference's sets it) and
// clear the reserved pointer; a null record gives -1 everywhere.
void ST_LocationFromSourceFile(STCrossReferenceLocation* location, const STSourceFile* f,
                               int32_t line, int32_t column);
void ST_LocationFromFile(STCrossReferenceLocation* location, const STFile* file, int32_t line,
                         int32_t column);
void ST_LocationFromCrossReference(STCrossReferenceLocation* location, STDbg* dbg,
                                   const STCrossReference* reference);
void ST_LocationFromHashDefine(STCrossReferenceLocation* location, const STHashDefine* record);
void ST_LocationFromHashDefine(STCrossReferenceLocation* location, const STDbgHashDefine* record);
// 1 for null, else 0 after clearing.
int32_t ST_LocationClear(STCrossReferenceLocation* location);

// The procedures of a file record in its run of the module's procedures,
// skipping other files' (and, with trz3, those without line stabs).
STProc* ST_FirstProcFromFile(const STFile* file);
STProc* ST_LastProcFromFile(const STFile* file);
STProc* ST_NextProcFromFileAndProc(const STFile* file, const STProc* proc);
STProc* ST_PrevProcFromFileAndProc(const STFile* file, const STProc* proc);

// The dlo file of the label's iDbg in its .dnm, or null.
STDloFile* ST_DloFileFromLinkLabel(const STLinkLabel* label);

// The number of "::"-separated components of a C++ name, counted outside
// parentheses and template brackets up to the first top-level "("; with
// `countTemplates` each top-level template argument list adds one. The
// mangle style is not consulted. 0 for null.
int32_t ST_NumComponentsFromName(int32_t mangleStyle, const char* name, int32_t countTemplates);

struct STDbg;

// A by-name search over the symbols of one loaded .dbg. The caller owns the
// record (nothing in it is allocated); it sets the option bytes it wants
// between the start and the first step.
struct STSymSearch {
  STDbg* dbg;
  STSym* current;  // last symbol returned; the start position before the first step
  STSym* first;
  STSym* end;  // one past the last symbol searched
  uint8_t caseInsensitive;
  uint8_t enterEnums;
  uint8_t enterCommons;
  uint8_t flat;
  uint8_t superseded;
  uint8_t skipUnresolvedExterns;
  uint8_t cppScopePrefix;
  uint8_t includeProcDecls;  // Procedure-Declaration symbols are candidates
};

// 0, or 1 for a null .dbg (the record is then cleared, skipUnresolvedExterns
// 1). A started search enters enumerations; `superseded` is set when the
// .dbg's .dnm has a newer update, and then only the symbols before the
// global ones are searched.
int32_t ST_StartSymSearchFromDbg(STSymSearch* search, STDbg* dbg);
// The next candidate whose use name is `name` (or begins with it and goes
// on with "("); null at the end. A null name matches every candidate.
STSym* ST_NextSymFromName(STSymSearch* search, const char* name);

// The proc of that mangled name in the .dbg, its next update searched first;
// null when none.
STProc* STDbg_ProcFromMangledName(STDbg* dbg, const char* name, int32_t caseInsensitive);

// --- symbol handles ---

struct STSymbolTable;
struct STSymHandle;
struct STDnm;
struct STFile;
struct gadr;

// Every field empty (-1 indexes, null records, 0 bytes), the table set and
// narrowLanguage copied from the debug flag; -1 for a null handle, else 0.
int32_t ST_SymHandleInit(STSymHandle* handle, STSymbolTable* table);
// A zero-filled handle initialised with no table; freed by ST_SymHandleFree.
STSymHandle* ST_SymHandleNew();
STSymHandle* ST_SymHandleNewFor(STSymbolTable* table);
int32_t ST_SymHandleFree(STSymHandle* handle);
// ST_SymHandleInit that always answers 1.
int32_t ST_SymHandleInitFor(STSymHandle* handle, STSymbolTable* table);
// 0 after a copy; 1 when a null source left the destination empty.
int32_t ST_SymHandleCopy(STSymHandle* dest, const STSymHandle* source);
int32_t ST_SymHandleInitForDnm(STSymHandle* handle, STSymbolTable* table, STDnm* dnm);
int32_t ST_SymHandleInitForDbg(STSymHandle* handle, STSymbolTable* table, STDbg* dbg);
int32_t ST_SymHandleInitForLinkLabel(STSymHandle* handle, STSymbolTable* table,
                                     STLinkLabel* label);
int32_t ST_SymHandleInitForProc(STSymHandle* handle, STSymbolTable* table, STProc* proc);
// The procedure at the address fills the scope; without one only the init
// is done. Always 0 for a handle.
int32_t ST_SymHandleInitForAdr(STSymHandle* handle, STSymbolTable* table, const gadr* address);
int32_t ST_SymHandleInitForAdr32(STSymHandle* handle, STSymbolTable* table, uint32_t address);
// Sets ignoreCase and answers its previous value (0 for a null handle).
int32_t ST_SymHandleSetIgnoreCase(STSymHandle* handle, int32_t value);

// --- languages ---

// The language of the first file record, else of the header; 0 for null.
int32_t STDbg_Language(const STDbg* dbg);
// The language of the procedure's file record (or its .dbg's header); C++
// reads as C for a procedure whose names are one string in a module flagged
// as built by a C compiler.
int32_t ST_LanguageFromProc(const STProc* proc);
// 0 for Fortran and Ada, 1 for every other language.
int32_t ST_IsCaseSensitiveLanguage(int32_t lc);

// The file record of the procedure in its .dbg, or null.
STFile* ST_FileFromProc(const STProc* proc);

// The procedure of the first link label, in the .dnm search order of the
// handle, whose range holds the address (text labels preferred); null when
// no label holds it or the label is not a procedure's.
STProc* ST_ProcFromAdr(STSymbolTable* table, const STSymHandle* handle, const gadr* address);

// --- searches across the attached .dnm files ---
// Each walks the .dnm files in the search order of the handle's iDnm (that
// of .dnm 0 without a handle or with iDnm -1) and answers the first hit;
// name lookups use the handle's ignoreCase byte. A null or empty name
// never matches.

struct STList;
struct STLinkageStub;

STDloFile* ST_DloFileFromUpdateName(STSymbolTable* table, const char* name);
STDloFile* ST_DloFileFromStamp(STSymbolTable* table, const char* stamp);
// The module of that dlo file, loaded when needed.
STDbg* ST_DbgFromUpdateName(STSymbolTable* table, const char* name);
STDbg* ST_DbgFromStamp(STSymbolTable* table, const char* stamp);
STSection* ST_SectionFromAdr(STSymbolTable* table, const STSymHandle* handle, const gadr* address,
                             int32_t wantText);
// The storage class of that section; 0 when none holds the address.
int32_t ST_ScFromAdr(STSymbolTable* table, const STSymHandle* handle, const gadr* address,
                     int32_t wantText);
STSection* ST_SectionFromName(STSymbolTable* table, const STSymHandle* handle, const char* name);
STLinkLabel* ST_LinkLabelFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                     const char* name, int32_t llc);
STLinkLabel* ST_LinkLabelFromMangledName(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name, int32_t llc);
STLinkLabel* ST_LinkLabelFromDnmAndUseName(STDnm* dnm, const STSymHandle* handle, const char* name,
                                           int32_t llc);
STLinkLabel* ST_LinkLabelFromDnmAndMangledName(STDnm* dnm, const STSymHandle* handle,
                                               const char* name, int32_t llc);
STLinkLabel* ST_LinkLabelFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                 const gadr* address, int32_t wantText);
STLinkLabel* ST_LinkLabelFromReg(STSymbolTable* table, const STSymHandle* handle, int32_t reg);
// Always null; files with such labels report the lookup unimplemented.
STLinkLabel* ST_LinkLabelFromRegPlusOffset(STSymbolTable* table, const STSymHandle* handle,
                                           int32_t reg, int64_t offset);
STLinkageStub* ST_LinkageStubFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                     const gadr* address, int32_t unused);
STLinkageStub* ST_LinkageStubFromLinkName(STSymbolTable* table, const STSymHandle* handle,
                                          const char* name);
const char* ST_AttributeValueFromName(STSymbolTable* table, const STSymHandle* handle,
                                      const char* name);
// The first label defining the link name; an Undefined label flagged as a
// reference (flag 15) only when none does, the last such one in the order.
STLinkLabel* ST_LinkLabelFromLinkName(STSymbolTable* table, const STSymHandle* handle,
                                      const char* name);
// Every label whose use name begins with the prefix (ASCII case ignored,
// unless `exactCase`), of class `llc` or of any class for 15; null when
// none. The caller frees the list with STList_FreeSearchResult.
STList* ST_LinkLabelListFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                    const char* prefix, int32_t exactCase, int32_t llc);
// Every label with a size, in search order and table order (procedure
// labels only with the flag); an empty list rather than null.
STList* ST_SizedLinkLabelListFromSymbolTable(STSymbolTable* table, int32_t proceduresOnly);
// 0 when every .dnm was searched; 1 for a bad argument; else the first
// failing add.
int32_t ST_AttributeValuesFromName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* prefix, STList* list);
// The address moved into the section linked to the one holding it (1), or
// copied unchanged (0).
int32_t ST_AdrInLinkedSectionFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                     const gadr* address, int32_t wantText, gadr* out);
int32_t ST_AdrInOtherLinkedSectionFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                          const gadr* address, int32_t wantText, gadr* out);
// The index of the first dlo file named so (or base-named, with the flag)
// in its .dnm, that .dnm stored in `outDnm`; -1 and null when none.
int32_t ST_IDloFileFromDloFileName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* name, int32_t baseName, STDnm** outDnm);
int32_t ST_IDloFileFromName(STSymbolTable* table, const STSymHandle* handle, const char* name);
int32_t ST_IDloFileFromBaseName(STSymbolTable* table, const STSymHandle* handle,
                                const char* name);
STDloFile* ST_DloFileFromName(STSymbolTable* table, const STSymHandle* handle, const char* name);
const char* ST_NameFromIDloFile(STDnm* dnm, int32_t iDloFile);

// Result lists. A capacity of n >= 0 sizes the array for n items and the
// terminator; a negative one leaves it unallocated.
STList* STList_CreateWithCapacity(STSymbolTable* table, int32_t n);
STList* STList_CreateConstFromArray(STSymbolTable* table, void** array);
// A new list with the same items; a list owning copies gets copies of its own.
STList* STList_Copy(const STList* list);
// 1 when either is null, else 0; the destination keeps its copy size.
int32_t STList_CopyInto(STList* destination, const STList* source);
void STList_FreeSearchResult(STList* list);
int32_t STList_ClearSearchResult(STList* list);
// -1 null list, 1 null item, 0 added.
int32_t STList_Add(STList* list, const void* item);

// --- #define records ---
// A .dnm keeps the #defines of the whole program in its own tables, each
// module's .dbg those of the module; the two record types differ, so a
// search over both kinds of file answers with this pair.

struct STHashDefine;
struct STDbgHashDefine;

// At most one is set; both null when nothing was found.
struct STHashDefineHit {
  STHashDefine* dnmDefine;
  STDbgHashDefine* dbgDefine;
};

// The #define of that name (compared exactly) in a loaded .dbg; null for a
// null .dbg or name, a .dbg without buckets, or a damaged chain ("bad
// iHashDefine (%d)"). Loads nothing.
STDbgHashDefine* STDbg_HashDefineFromName(STDbg* dbg, const char* name);
// Every .dnm in the handle's search order, then every module (loaded for the
// search). A module hit is kept loaded permanently, so the record stays valid.
// A handle of a case-insensitive language searches the ASCII lower-case name.
STHashDefineHit ST_HashDefineFromName(STSymbolTable* table, const STSymHandle* handle,
                                      const char* name);
// The handle's module when it is loaded (nothing is loaded here), then its
// .dnm; nothing when the module is not loaded.
STHashDefineHit ST_HashDefineFromNameInScope(const STSymHandle* handle, const char* name);
// The replacement text and the name: null when the record has none, "" for a
// null record. The strings belong to the loaded file.
const char* ST_ValueFromHashDefine(const STHashDefine* record);
const char* ST_ValueFromHashDefine(const STDbgHashDefine* record);
const char* ST_ValueFromHashDefine(STHashDefineHit hit);
const char* ST_NameFromHashDefine(const STHashDefine* record);
const char* ST_NameFromHashDefine(const STDbgHashDefine* record);
const char* ST_NameFromHashDefine(STHashDefineHit hit);

// --- Languages, type predicates, stack frames ---

struct STVar;
struct STStackFrameByAdr;

// Languages (lc) of records; 0 for null. A symbol has its .dbg's; a
// descriptor its language bits, its .dbg's when they say unknown (31); a
// label its module's, C++ for a mangled label of a module marked as C.
int32_t ST_LanguageFromSym(const STSym* sym);
int32_t ST_LanguageFromVar(const STVar* var);
int32_t ST_LanguageFromLinkLabel(const STLinkLabel* label);
int32_t ST_LanguageFromSymHandle(const STSymHandle* handle);
// 1 for null or a handle matching case; the handle's ignoreCase byte.
int32_t ST_IsCaseSensitiveFromSymHandle(const STSymHandle* handle);
int32_t ST_CaseInsensitivityFromSymHandle(const STSymHandle* handle);
// Whether any source file of the table has the language (0..7; others are
// reported and answer 0). The answers are cached in the table.
int32_t ST_HasSourceFromLanguage(STSymbolTable* table, int32_t lc);
// The handle's language alone when it narrows searches to it, else the
// table's source files.
int32_t ST_HasSourceFromLanguageInScope(const STSymHandle* handle, int32_t lc);
// lc is the handle's language (0 for a null handle).
int32_t ST_IsLanguageOfSymHandle(const STSymHandle* handle, int32_t lc);

// Struct, Class, Union, LambdaClass (and Enum).
int32_t ST_IsAggregateStm(int32_t stm);
int32_t ST_IsAggregateOrEnumStm(int32_t stm);
int32_t ST_StmFromUserType(const STUserType* userType);
// Typedefs, template type parameters and aggregate or enum type blocks.
int32_t ST_IsTypeSym(const STSym* sym);
int32_t ST_IsTypeVar(const STVar* var);
// Typedefs, and type blocks that C++ (or, for a descriptor, C) code may
// name without their struct/class/union/enum keyword in a module whose
// flag word says they can be found by name.
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(const STSym* sym);
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(const STVar* var);
int32_t ST_IsConstantSym(const STSym* sym);
// Params and locals, and types named "proc::..." after the procedure.
int32_t ST_IsLocalToProcSym(const STProc* proc, const STSym* sym);
// The symbol's aux index is set and means one.
int32_t ST_HasAuxFromSym(const STSym* sym);

// Records of "Stack Frames / Function Offset" of a procedure (by binary
// search on its iSym): any one, its first, their number, and the last one
// whose offset is at or below the address's offset in the procedure (its
// first when all lie above). Null or 0 when it has none.
STStackFrameByAdr* ST_StackFrameFromProc(const STProc* proc);
STStackFrameByAdr* ST_FirstStackFrameFromProc(const STProc* proc);
int32_t ST_StackFrameCountFromProc(const STProc* proc);
STStackFrameByAdr* ST_StackFrameFromProcAndAdr(const STProc* proc, const gadr* address);
// A frame index or stack-frame records; the second also needs the .dbg's
// Frames flag clear.
int32_t ST_HasStackFrameInfoFromProc(const STProc* proc);
int32_t ST_HasStackFrameFromProc(const STProc* proc);

// --- Link labels of symbols ---

// The symbol's link label: by its link name, its mangled name (then the
// module's own label of that name), "Static Labels", and, unless the
// NoLinkLabelSequentialScan flag is on, a walk of the labels. Null when
// none belongs to it.
STLinkLabel* ST_LinkLabelFromSym(const STSym* sym);
// The symbol's label is static (label flag 0); with FixClassMemXref not for
// a C++ member function.
int32_t ST_IsStaticLinkLabelFromSym(const STSym* sym);
// The label an update label replaces: by mangled name for a global one,
// along the replaced dlo files for a static one; procedural statics are
// reported unimplemented. Null when none.
STLinkLabel* ST_OldLinkLabelFromUpdateLinkLabel(STSymbolTable* table, const STLinkLabel* label);
// Two symbols of different modules name one entity: an extern, type block,
// member or typedef with equal value, kinds and names (case by a's
// language). 1 for the same record, 0 within one module.
int32_t ST_IsSameSymAcrossDbgs(const STSym* a, const STSym* b);
// Run-time support code a debugger hides: the C++ run-time's own names,
// labels marked as compiler-made or without source in a module with
// procedure information, procedures without lines or flags.
int32_t ST_IsCppRuntimeSupportProcName(const char* name);
int32_t ST_IsSupportLinkLabel(const STLinkLabel* label, int32_t llc);
int32_t ST_IsSupportProc(STProc* proc);
// The path lies in a "scxx" or "libcxx" folder, directly or one below.
int32_t ST_IsCppLibraryPath(const char* path);

// --- Procedure searches by name and address ---

// Per-module lookups: the module's newest update is asked first, then the
// older ones, then the module's own procedures in table order. Names are
// compared byte for byte, or with A-Z folded under `ignoreCase`; without
// args a name also matches a procedure named so followed by "(...)". A
// chain of updates longer than there are dlo files is reported and gives
// null.
STProc* STDbg_ProcFromUseName(STDbg* dbg, const char* name, int32_t ignoreCase);
STProc* STDbg_ProcFromUseNameWithoutArgs(STDbg* dbg, const char* name, int32_t ignoreCase);
// The same with the handle's ignoreCase byte (0 without a handle).
STProc* ST_ProcFromDbgAndUseName(STDbg* dbg, const STSymHandle* handle, const char* name);
STProc* ST_ProcFromDbgAndUseNameWithoutArgs(STDbg* dbg, const STSymHandle* handle,
                                            const char* name);
STProc* ST_ProcFromDbgAndMangledName(STDbg* dbg, const STSymHandle* handle, const char* name);

// 1 when start <= address < end for one of the `count` ranges, each a
// {start, end} pair of `ranges` (2 * count values).
int32_t ST_IsAdrInRanges(const gadr* address, int32_t count, const gadr* ranges);

// A procedure by name across the table: the handle's module first (one it
// only inlines or declares, proc flag 2 or 6, loses to any label), then the
// Procedure labels of the .dnm files in search order (under policy 7 those
// with label flag 9 only when no other answers), then an undefined
// reference flagged for a procedure. Procedures and labels beginning in one
// of the ranges are passed over.
STProc* ST_ProcFromUseNameOutsideRanges(STSymbolTable* table, const STSymHandle* handle,
                                        const char* name, int32_t count, const gadr* ranges);
STProc* ST_ProcFromMangledNameOutsideRanges(STSymbolTable* table, const STSymHandle* handle,
                                            const char* name, int32_t count, const gadr* ranges);
// By link name: the .dnm files only; undefined references (label flag 5)
// answer when no Procedure label does, the last one in the order.
STProc* ST_ProcFromLinkNameOutsideRanges(STSymbolTable* table, const STSymHandle* handle,
                                         const char* linkName, int32_t count, const gadr* ranges);
STProc* ST_ProcFromUseName(STSymbolTable* table, const STSymHandle* handle, const char* name);
STProc* ST_ProcFromMangledName(STSymbolTable* table, const STSymHandle* handle, const char* name);
STProc* ST_ProcFromLinkName(STSymbolTable* table, const STSymHandle* handle,
                            const char* linkName);
// The link label of the procedure of that name, by the rules above.
STLinkLabel* ST_ProcLinkLabelFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name);
STLinkLabel* ST_ProcLinkLabelFromMangledName(STSymbolTable* table, const STSymHandle* handle,
                                             const char* name);
// As the mangled form, Undefined labels of the name (any flags) standing in
// for a missing Procedure label.
STLinkLabel* ST_ProcOrUndefinedLinkLabelFromMangledName(STSymbolTable* table,
                                                        const STSymHandle* handle,
                                                        const char* name);
// The first Undefined label of the use name (flag set) or mangled name
// that has label flag 5, in search order.
STLinkLabel* ST_UndefinedLinkLabelFromName(STSymbolTable* table, const STSymHandle* handle,
                                           const char* name, int32_t useName);
// A record without lines and with an empty range stands for a procedure
// defined elsewhere: that one, by address. Others come back unchanged.
STProc* ST_DefiningProcFromProc(STSymbolTable* table, const STSymHandle* handle, STProc* proc);
// The procedure of the static Procedure label of that mangled name in the
// procedure's source file (or a file of that name in another .dnm); the
// last .dnm in the default order that has one wins. Null when none.
STProc* ST_StaticProcFromProc(const STProc* proc);

// --- Source files and module file records by name ---
// Names are compared ignoring ASCII case, '/' equal to '\\' under
// FixAnyHostPath. A null or empty name never matches.

// The module's file record of that name, its updates asked first (newest
// first); `outIsPrimary` (optional) says whether the hit is the first record
// of its module's "Files" table. An empty full name reads as the relative
// one when the module's .dnm says so.
STFile* STDbg_FileFromBaseNameEx(STDbg* dbg, const char* name, int32_t* outIsPrimary);
STFile* STDbg_FileFromRelNameEx(STDbg* dbg, const char* name, int32_t* outIsPrimary);
STFile* STDbg_FileFromFullNameEx(STDbg* dbg, const char* name, int32_t* outIsPrimary);
STFile* STDbg_FileFromBaseName(STDbg* dbg, const char* name);
STFile* STDbg_FileFromRelName(STDbg* dbg, const char* name);
STFile* STDbg_FileFromFullName(STDbg* dbg, const char* name);
// The first record whose relative name ends with the path (case-sensitive;
// no separator needed before the tail); a path without a separator gives
// null.
STFile* STDbg_FileFromPath(STDbg* dbg, const char* path);
// 1 when `name` ends with the whole of `tail` under that rule.
int32_t ST_PathEndsWith(const char* name, const char* tail);

// The first source-file record of the .dnm files in the handle's order.
STSourceFile* ST_SourceFileFromBaseName(STSymbolTable* table, const STSymHandle* handle,
                                        const char* name);
STSourceFile* ST_SourceFileFromRelName(STSymbolTable* table, const STSymHandle* handle,
                                       const char* name);
STSourceFile* ST_SourceFileFromFullName(STSymbolTable* table, const STSymHandle* handle,
                                        const char* name);
STSourceFile* ST_SourceFileFromPath(STSymbolTable* table, const STSymHandle* handle,
                                    const char* path);
// The name as the user typed it: its relative name; a bare name as a base
// name only; else as a full name or a path. With `mapName`, then the
// client's alternative name and the name made absolute.
STSourceFile* ST_SourceFileFromName(STSymbolTable* table, const STSymHandle* handle,
                                    const char* name, int32_t mapName);
STSourceFile* ST_SourceFileFromDnmKey(STSymbolTable* table, const STDnmKey* key);
// 0 and the key of ST_SourceFileFromName(.., 0); 1 with the key untouched.
int32_t ST_SourceFileKeyFromName(STSymbolTable* table, const STSymHandle* handle,
                                 const char* name, STDnmKey* outKey);
void ST_DnmKeyClear(STDnmKey* key);
// 1 for the empty key (index -1) and for null.
int32_t ST_DnmKeyIsNull(const STDnmKey* key);
int32_t ST_DnmKeyEqual(const STDnmKey* a, const STDnmKey* b);

// The handle's module record of that name, else the record of the source
// file the same search finds (its module loaded for good).
STFile* ST_FileFromBaseName(STSymbolTable* table, const STSymHandle* handle, const char* name);
STFile* ST_FileFromPath(STSymbolTable* table, const STSymHandle* handle, const char* path);
STFile* ST_FileFromRelName(STSymbolTable* table, const STSymHandle* handle, const char* name);
STFile* ST_FileFromFullName(STSymbolTable* table, const STSymHandle* handle, const char* name);
// The record of ST_SourceFileFromName's hit, the handle's module record
// preferred when it is that module's primary file.
STFile* ST_FileFromName(STSymbolTable* table, const STSymHandle* handle, const char* name,
                        int32_t mapName);

// --- Link-label and source-file lists ---
// Set operations mark the shared records themselves (a label's state bits 6
// and 7, a source file's bits 15 and 16), so two of them must never
// interleave on lists that share records. Each expects every record
// unmarked on entry (else 6 and nothing changed) and leaves them unmarked.
// Lists keep the order of the items that stay.

// The link labels of one scope, the first argument given deciding: the
// procedures of a file record, of a module, the labels of a source file or
// of a .dnm, else every procedure label in the handle's order. The caller
// frees the list with STList_FreeSearchResult; null without a table.
STList* ST_LinkLabelListFromScope(STSymbolTable* table, const STSymHandle* handle, STDnm* dnm,
                                  STDbg* dbg, STSourceFile* sourceFile, STFile* file);
// Every data label of every .dnm; static ones (label flag 0) only with the
// flag.
STList* ST_DataLinkLabelListFromSymbolTable(STSymbolTable* table, int32_t withStatic);
// Every source file of every .dnm; with `sorted` by full-or-relative name
// without repeats.
STList* ST_SourceFileListFromSymbolTable(STSymbolTable* table, int32_t sorted);

// With `check`, 6 at the first marked label (those before it cleared).
int32_t ST_LinkLabelListClearMarks(STList* list, int32_t check);
int32_t ST_LinkLabelListSetMarks(STList* list);
int32_t ST_LinkLabelListCountMarked(const STList* list, int32_t* outCount);
int32_t ST_LinkLabelListRemoveMarked(STList* list);
int32_t ST_LinkLabelListKeepMarked(STList* list);
// Drops repeated labels and, with the filters, labels with flag 7 or 8.
int32_t ST_LinkLabelListUnique(STList* list, int32_t dropFlag7, int32_t dropFlag8);
// Keeps the labels also in `other`; with `onlyIfCommon` a list sharing none
// stays as it is.
int32_t ST_LinkLabelListIntersect(STList* list, STList* other, int32_t onlyIfCommon);
int32_t ST_LinkLabelListRemoveSupport(STList* list);
void ST_SortLinkLabelListByName(STList* list);
void ST_SortLinkLabelListByKey(STList* list);
// Comparators of list items (pointers to record pointers).
int ST_CompareLinkLabelsByName(void* context, const void* a, const void* b);
int ST_CompareLinkLabelsByKey(void* context, const void* a, const void* b);

int32_t ST_SourceFileListClearMarks(STList* list, int32_t check);
int32_t ST_SourceFileListUniquePointers(STList* list);
// Sorted by full-or-relative name; with `unique` equal names kept once,
// the first of each run.
void ST_SortSourceFileList(STList* list, int32_t unique);
void ST_SortSourceFileListByDbg(STList* list);
int ST_CompareSourceFilesByName(void* context, const void* a, const void* b);
int ST_CompareSourceFilesByDbg(void* context, const void* a, const void* b);

// --- User types and typedefs by name, type lists ---
// Searches take up to three scope kinds (0: no restriction) and prefer
// records without type flag bit 0 (declarations only); null when nothing
// matches. Lists are new; the caller frees them with STList_FreeSearchResult.

struct STList;

// The handle's own .dnm first, then every .dnm in its search order.
STUserType* ST_UserTypeFromName(STSymbolTable* table, const STSymHandle* handle, const char* name,
                                int32_t mangled, int32_t stm1, int32_t stm2, int32_t stm3);
STUserType* ST_UserTypeFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* name, int32_t stm);
STUserType* ST_UserTypeFromMangledName(STSymbolTable* table, const STSymHandle* handle,
                                       const char* name, int32_t stm);
// With `oneAtATime` stm1 alone, then stm2 alone; else both at once.
STUserType* ST_UserTypeFromUseNameEither(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name, int32_t stm1, int32_t stm2,
                                         int32_t oneAtATime);
STUserType* ST_UserTypeFromMangledNameEither(STSymbolTable* table, const STSymHandle* handle,
                                             const char* name, int32_t stm1, int32_t stm2,
                                             int32_t oneAtATime);
// A C++ name, qualified or not; *ambiguity (when given) is 1 when several
// types match. The first match is returned either way.
STUserType* ST_UserTypeFromCppName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* name, int32_t stm, int32_t* ambiguity);
// By use name, ambiguous when two .dnm files answer with different names;
// the per-file lookups add their candidates to `list`.
STUserType* ST_UserTypeFromUseNameUnique(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name, int32_t stm1, int32_t stm2,
                                         int32_t stm3, int32_t* ambiguity, STList* list);
STUserType* ST_UserTypeFromUseNameUniqueOne(STSymbolTable* table, const STSymHandle* handle,
                                            const char* name, int32_t stm, int32_t* ambiguity,
                                            STList* list);
STUserType* ST_UserTypeFromUseNameUniqueEither(STSymbolTable* table, const STSymHandle* handle,
                                               const char* name, int32_t stm1, int32_t stm2,
                                               int32_t stm3, int32_t oneAtATime,
                                               int32_t* ambiguity, STList* list);
// Every defined struct, class, union and lambda class (and namespace), in
// walk order or sorted without duplicates.
STList* ST_AggregateTypeListFromSymbolTable(STSymbolTable* table, int32_t sorted,
                                            int32_t namespaces);
STList* ST_StructTypeListFromSymbolTable(STSymbolTable* table, int32_t sorted);
STList* ST_StructOrNamespaceTypeListFromSymbolTable(STSymbolTable* table, int32_t sorted);
// Every typedef, in walk order.
STList* ST_TypedefListFromSymbolTable(STSymbolTable* table);
// By name, scope kind and key; with `unique` equal name, size and kind
// collapse unless either record has type flag bit 3. -1 for a null list.
int32_t ST_SortUserTypeList(STList* list, int32_t unique);
int32_t ST_SortUserTypeListByKey(STList* list);
// Comparators over list items (pointers to STUserType pointers).
int ST_CompareUserTypesByName(void* context, const void* a, const void* b);
int ST_CompareUserTypesByKey(void* context, const void* a, const void* b);
// 1 for a typedef, 0 for null; other records are reported unimplemented.
int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType(const STUserType* userType);

// --- C++ name handling ---

struct STVar;

// The qualifier of a C++ name (the text before its last top-level "::", or
// before its last top-level template argument list when `countTemplates` and
// that list comes later) as a new string; null when there is none. The mangle
// style is not consulted.
char* ST_ScopeNameFromName(int32_t mangleStyle, const char* name, int32_t countTemplates);
// The position just after the n-th top-level "::" (before the first top-level
// "("), or null when the name has fewer. The first argument is not consulted.
const char* ST_NameAfterComponents(const void* unused, const char* name, int32_t n);

// Compiler names of unnamed types: C names ("", "_1<digits>",
// "noname<digits>"), C++ names (judged on the text after the last "::").
int32_t ST_IsUnnamedCName(const char* name);
int32_t ST_IsUnnamedCppName(const char* name);
// The C++ rule on a C++ module's use name, the C rule on a C module's
// mangled name, 0 otherwise.
int32_t ST_IsUnnamedSym(const STSym* sym);
int32_t ST_IsUnderscoreTName(const char* name);
int32_t ST_HasUnderscoreNComponentFromName(const char* name);

// Rules of the older mangling styles (the style comes from the module or its
// .dnm header).
int32_t ST_IsMemberFunctionFromMangledName(int32_t mangleStyle, const char* name);
int32_t ST_IsVtableName(int32_t mangleStyle, const char* name);
// The class of a virtual-table name as a new string ("" when the name holds
// none); null for other names and for class parts that cannot be parsed.
char* ST_ClassNameFromVtableName(int32_t mangleStyle, const char* name);
int32_t ST_IsVptrName(int32_t mangleStyle, const char* name);
int32_t ST_IsCtorOrDtorName(int32_t mangleStyle, const char* name, int32_t testCtor,
                            int32_t testDtor);
// The end of the template encoding that begins at `name` (a "t"), or null
// when it is malformed.
const char* ST_SkipTemplateNameEncoding(const char* name);
// The name inside a "__STF__<n><name>___" or "__STV__<n><name>___" wrapper,
// kept in one process-wide buffer that the next stripping call replaces; the
// argument itself when it has no such wrapper.
const char* ST_StripStaticInitPrefix(const char* name);

int32_t ST_IsShadowObjectClassSym(const STSym* sym);
// The use name of the class (of the descriptor's type), without the
// shadow-object suffix; a new string, null for a null argument.
char* ST_ClassNameFromShadowObjectSym(const STSym* sym);
char* ST_ClassNameFromShadowObjectVar(const STVar* var);
// A Parent-Class symbol whose access flags say Virtual.
int32_t ST_IsVirtualParentSym(const STSym* sym);

// Splits " (instance N)" off the end of a name: a new string without it
// (trailing blanks removed) and N in *instance (optional; -1 unless split);
// null when the name has no such suffix.
char* ST_SplitInstanceSuffix(const char* name, int32_t* instance);

// Whether a searched name (null matches) names a symbol with these use and
// mangled names in language lc; with `allowScopeSuffix` a C++ use name may
// also end with "::" and the searched name.
int32_t ST_NameMatches(const char* useName, const char* mangledName, const char* name, int32_t lc,
                       int32_t allowScopeSuffix);
// The same on a symbol's names; in C++ retried without the instance suffix.
int32_t ST_SymNameMatches(const STSym* sym, const char* name, int32_t allowScopeSuffix);
// With the scope suffix, and in a C++ procedure also as "<proc>::<name>".
int32_t ST_SymNameMatchesInProc(const STProc* proc, const STSym* sym, const char* name);

// --- Symbol search by name in one .dbg ---

// The step behind the by-name searches: matches mangled names when
// `useMangled` is set, use names otherwise.
STSym* ST_NextSymFromNameEx(STSymSearch* search, const char* name, int32_t useMangled);
STSym* ST_NextSymFromMangledName(STSymSearch* search, const char* name);
// The first symbol of that use name anywhere in the .dbg (a flat search).
STSym* ST_SymFromNameInDbg(STDbg* dbg, const char* name);
// The next symbol of type `st` at the top level of the .dbg: File-Begin
// symbols are entered, every other scope is stepped over. The wrappers ask
// for Namespace-Begin, Namespace-Using-Id, Namespace-Using, st 30 and
// Common-Begin symbols.
STSym* ST_NextTopLevelSymOfType(STSymSearch* search, int32_t st);
STSym* ST_NextTopLevelNamespaceSym(STSymSearch* search);
STSym* ST_NextTopLevelNamespaceUsingIdSym(STSymSearch* search);
STSym* ST_NextTopLevelNamespaceUsingSym(STSymSearch* search);
STSym* ST_NextTopLevelSt30Sym(STSymSearch* search);
STSym* ST_NextTopLevelCommonSym(STSymSearch* search);
// 1 when `symName` is the n-character `name` (null matches), alone or
// followed by "("; failing that, when it ends with the m-character `suffix`.
int32_t ST_SymNameMatch(const char* symName, const char* name, int32_t nameLength,
                        const char* suffix, int32_t suffixLength, int32_t caseInsensitive);
// ST_SymNameMatch on the symbol's use (or mangled) name; a flat search on
// use names also tries the use name without its instance suffix.
int32_t ST_SymMatchesName(const STSym* sym, const char* name, int32_t nameLength,
                          const char* suffix, int32_t suffixLength, int32_t useMangled,
                          int32_t caseInsensitive, int32_t flat);

// --- Structure and class member searches ---

struct STVar;

// The symbol's mangled (use) name against `name`, byte by byte as strcmp
// does; in a module of a case-insensitive language A..Z are folded first.
// Null strings compare as empty.
int32_t ST_SymMangledNameCmp(const STSym* sym, const char* name);
int32_t ST_SymUseNameCmp(const STSym* sym, const char* name);

// The member of the first struct, class or lambda class called `typeName`
// (mangled names) that holds a Member, Variant-Tag, Virtual-Function-Table
// or Member-Function called `memberName`. Each type is read in array order
// up to the first Block-End, nested ones included: members of a nested
// aggregate defined before that point are found as the outer type's, and
// members declared after a nested definition are not found.
STSym* STDbg_MemberSymFromTypeNameAndMemberName(STDbg* dbg, const char* typeName,
                                                const char* memberName);

// The member-search cursor; the caller owns it.
struct STStructSearch {
  STSym* current;  // null once the search has ended
  STSym* begin;
  STSym* end;  // end symbol of the scope (of the chosen alternative after a C++ variant step)
  STVar* var;  // where variant tag values are read; null unless started from a variable
  uint8_t caseInsensitive;
  uint8_t includeStatics;  // 1
  uint8_t allVariants;     // 1: every alternative; 0: the one the tag selects
  uint8_t unreadOption;    // 1; no step reads it
  uint8_t nested;          // 0; 1: nested declarations too
  uint8_t tagSeen;
  int32_t tagState;  // 0 not read, 1 known, 2 undetermined
  int64_t tagValue;
};

// A range of variant numbers: `kind` is -1, then the bounds (equal for one
// number).
struct STVariantRange {
  int32_t kind;
  int64_t low;
  int64_t high;
};

// 0 started; 1 a null symbol, or an enumeration or variant block not
// accepted (cursor cleared); -1 a wrong symbol or no end symbol.
int32_t ST_StartStructSearchFromSym_Doit(STStructSearch* search, STSym* sym, int32_t acceptEnums,
                                         int32_t acceptVariants);
// With an incomplete type replaced by the .dnm's defining symbol first.
int32_t ST_StartStructSearchFromSym(STStructSearch* search, STSym* sym);
int32_t ST_StartStructOrEnumSearchFromSym(STStructSearch* search, STSym* sym);
// On the variable's type symbol; the variable is kept for tag values.
int32_t ST_StartStructSearchFromVar(STStructSearch* search, STVar* var);
int32_t ST_StartStructOrEnumSearchFromVar(STStructSearch* search, STVar* var);
int32_t ST_SetStructSearchAllVariants(STStructSearch* search, int32_t value);
int32_t ST_SetStructSearchNested(STStructSearch* search, int32_t nested, int32_t second);
int32_t ST_SetStructSearchStatics(STStructSearch* search, int32_t value);
STSym* ST_NextMemberSym(STStructSearch* search);
STSym* ST_NextStructMemberSym(STStructSearch* search);
// The next member of that use name (null name: the next member); with the
// prefix fallback under FixClassNameSearch, the one member whose name
// begins with it when no member has it exactly.
STSym* ST_NextMemberSymFromName(STStructSearch* search, const char* name, int32_t allowPrefix);
STSym* ST_NextUnnamedMemberSym(STStructSearch* search);
STSym* ST_MemberSymFromSymAndName(STSym* typeSym, const char* name);
STSym* ST_NextParentSym(STStructSearch* search, int32_t skipIndirect, int32_t includeHidden);
STSym* ST_NextStaticFieldSym(STStructSearch* search);
STSym* ST_NextStaticFieldOrProcSym(STStructSearch* search);
STSym* ST_ClassSymFromParentSym(STSym* parentSym, int32_t resolve, int32_t loadConfiguration,
                                int32_t loadType);
STSym* ST_ClassSymFromParent(STSym* parentSym, int32_t resolve);
STSym* ST_SoleParentSymFromClassSym(STSym* classSym);
STSym* ST_FirstMemberOfNextVBlockSym(STStructSearch* search, STSym* selector);
STSym* ST_VariantSymFromVMemberSym(STSym* tagSym, int64_t tagValue, int32_t allVariants);
// 0 and the next number or range of the selector list; 1 at its
// Variant-Begin; -1 otherwise.
int32_t ST_NextVariantRange(STStructSearch* search, STVariantRange* range);
// 0 started on the Variant-Begin at *position, which moves to its end
// symbol; 1 (cursor cleared) when it is none.
int32_t ST_StartVariantSearchFromSym(STStructSearch* search, STSym** position);

// --- Line cross references ---
// In symtab/query/st_query_linexref.h (its entries hold .dbg records by value).

// --- C++ classes, member functions and lambdas ---

// The C++ use name (`useName`) or mangled name, with *style set to its
// mangle style; null (style 0) outside C++ and for a procedure with C
// linkage (use and mangled name the same reference).
const char* ST_CppNameFromSym(const STSym* sym, int32_t useName, int32_t* style);
const char* ST_CppNameFromProc(const STProc* proc, int32_t useName, int32_t* style);
const char* ST_CppNameFromLinkLabel(const STLinkLabel* label, int32_t useName, int32_t* style);
// The text after the last "::" outside brackets ("f(x::y)" of
// "a::b<c::d>::f(x::y)"); the walk stops at a single ":" or an unclosed
// group. Null for null.
const char* ST_LastComponentFromName(const char* name);
int32_t ST_IsConstructorProc(const STProc* proc);
int32_t ST_IsCtorOrDtorProc(const STProc* proc);
int32_t ST_IsCtorOrDtorLinkLabel(const STLinkLabel* label);
// A constructor whose first line stab's line is at least `line` (not -1).
int32_t ST_IsConstructorProcFromLine(const STProc* proc, int32_t line);
// The member-function flag, trusted alone from .dbg version 23; before
// that the mangled-name shape also counts.
int32_t ST_IsMemberFunctionProc(const STProc* proc);
int32_t ST_IsMemberFunctionProcAnyVersion(const STProc* proc);
// A member function whose enclosing block opens with a template parameter.
int32_t ST_IsClassTemplateMemberProc(const STProc* proc);
// A symbol whose type qualifiers include Template.
int32_t ST_IsTemplateTypeSym(const STSym* sym);
// The type scope or namespace the qualifier of the C++ use name names: the
// scopes around the symbol outward, then a by-name search in the .dbg,
// then the user types of the symbol table.
STSym* ST_ClassSymFromProc(const STProc* proc);
STSym* ST_ClassSymFromSym(const STSym* sym);
int32_t ST_IsVtableLinkLabel(const STLinkLabel* label);
// New string (the caller frees it); null for other labels.
char* ST_ClassNameFromVtableLinkLabel(const STLinkLabel* label);
// The class's Virtual-Function-Table member or vptr-named member.
STSym* ST_VptrMemberSymFromSym(STSym* classSym);
// The captured this of a lambda class: an address-typed member named
// "", "this" or "__qxr_captured_this" (any case).
STSym* ST_LambdaThisCaptureSymFromSym(STSym* classSym);
// A C++ Procedure-Begin: its lambda flag (UseLambdaFlag, version 40 on),
// else a use name holding "[lambda".
int32_t ST_IsLambdaFunctionSym(const STSym* sym);
int32_t ST_IsLambdaFunctionProc(const STProc* proc);
// The procedure of "<class>::operator ()" among the class's nested members.
STProc* ST_LambdaCallOperatorProcFromSym(STSym* classSym);
int32_t ST_IsThisParamFromVar(const STVar* var);

// --- Cross references ---

// Byte 0: kinds (bit 0 every kind; bit k kind k, bit 4 also Other);
// byte 1: bit 0 first-only, bit 1 own-.dbg-only (raw iFile, unsorted).
using STCrossReferenceFilter = uint32_t;
// A list of STCrossReferenceLocation copies; the caller frees it.
using STCrossReferenceList = STList;

int32_t ST_InitCrossReferenceFilter(STCrossReferenceFilter* filter);
// Null for null arguments, unsupported symbol types, or when the progress
// callback asked to stop.
STCrossReferenceList* ST_CrossReferenceListFromSym(STSym* sym, const STCrossReferenceFilter* filter);
STCrossReferenceList* ST_CrossReferenceListFromLinkLabel(STLinkLabel* label,
                                                         const STCrossReferenceFilter* filter);
STCrossReferenceList* ST_ReadCrossReferenceListFromSym(STSym* sym);
STCrossReferenceList* ST_ReadCrossReferenceListFromLinkLabel(STLinkLabel* label);
int32_t ST_HasReadCrossReferenceFromSym(STSym* sym);
int32_t ST_HasReadCrossReferenceFromLinkLabel(STLinkLabel* label);
STCrossReferenceList* ST_WriteCrossReferenceListFromSym(STSym* sym);
STCrossReferenceList* ST_WriteCrossReferenceListFromLinkLabel(STLinkLabel* label);
int32_t ST_HasWriteCrossReferenceFromSym(STSym* sym);
int32_t ST_HasWriteCrossReferenceFromLinkLabel(STLinkLabel* label);
STCrossReferenceList* ST_AddressTakenCrossReferenceListFromSym(STSym* sym);
STCrossReferenceList* ST_AddressTakenCrossReferenceListFromLinkLabel(STLinkLabel* label);
int32_t ST_HasAddressTakenCrossReferenceFromSym(STSym* sym);
int32_t ST_HasAddressTakenCrossReferenceFromLinkLabel(STLinkLabel* label);
STCrossReferenceList* ST_AllCrossReferenceListFromSym(STSym* sym);
STCrossReferenceList* ST_AllCrossReferenceListFromLinkLabel(STLinkLabel* label);
int32_t ST_HasCrossReferenceFromSym(STSym* sym);
int32_t ST_HasCrossReferenceFromLinkLabel(STLinkLabel* label);
// 0 and the first declaration; 1 when none or an argument is null.
int32_t ST_DeclarationFromSym(STCrossReferenceLocation* out, STSym* sym);
// 0 and the definition (a declaration when only those exist); 1 when
// none; -1 for a null argument.
int32_t ST_DefinitionFromSym(STCrossReferenceLocation* out, STSym* sym);
int32_t ST_DefinitionFromLinkLabel(STCrossReferenceLocation* out, STLinkLabel* label);
int32_t ST_HasDefinitionFromSym(STSym* sym);
int32_t ST_HasDefinitionFromLinkLabel(STLinkLabel* label);
int32_t ST_HasCrossReferenceTables(STSymbolTable* table);
// 0 when a reference of the symbol's counterpart in inDbg's .dbg lies at
// that line and column, else 1.
int32_t ST_IsCrossReferenceAtLine(STSym* sym, STSym* inDbg, int32_t line, int32_t column);
// Not implemented: reports and returns 1.
int32_t STCrossReferenceList_SortByISym(STCrossReferenceList* list, int32_t unused);
// 1 when an equal entry is there; -1 for a null list; else the append's result.
int32_t STCrossReferenceList_AddUnique(STCrossReferenceList* list,
                                       const STCrossReferenceLocation* location);
int32_t STCrossReferenceList_Clear(STCrossReferenceList* list);
// Has no effect; returns 0.
int32_t ST_QueryXref();

// --- Enclosing block and procedure of a symbol ---
// The begin symbol of the innermost code block or procedure around the
// symbol (for a lambda's function also its closure class); null for a
// procedure that is not a lambda's and at file level.
STSym* ST_EnclosingBlockSymFromSym(const STSym* sym);
// The procedure around the symbol, or null.
STProc* ST_EnclosingProcFromSym(const STSym* sym);

// --- Line-stab queries for addresses and source lines ---
struct STLineStab;
// The next line stab before `max` (address order, or line order with
// byLine; followLinks steps by the line-order links without requiring
// them), skipping hidden ones; null at the end or on damaged links.
STLineStab* ST_NextLineStabFromProcAndMaxLineStab(STProc* proc, STLineStab* current,
                                                  STLineStab* max, int32_t byLine,
                                                  int32_t followLinks);
STLineStab* ST_NextLineStabFromProc(STProc* proc, STLineStab* current, int32_t byLine,
                                    int32_t followLinks);
// The line stab covering the address; *delta is the distance from the
// start of its line's code (negative before the first line stab), *length
// the bytes left up to the next line stab. `unused` is not read.
STLineStab* ST_LineStabFromProcAndAdr(int64_t* delta, int64_t* length, STProc* proc,
                                      const gadr* address, int32_t byLine, int32_t unused,
                                      int32_t skipMarked, int32_t firstPiece);
int32_t ST_ILineFromProcAndAdr(int64_t* delta, int64_t* length, STProc* proc, const gadr* address,
                               int32_t byLine, int32_t unused, int32_t skipMarked,
                               int32_t firstPiece);
int32_t ST_LocationFromProcAndAdr(STCrossReferenceLocation* location, STProc* proc,
                                  const gadr* address);
STLineStab* ST_LineStabFromProcAndILine(STProc* proc, int32_t line);
// 1 plain code, 2 code outside the line order, 3 / 4 marked, 0 none.
int32_t ST_LineEntryKindFromProcAndLineStab(STProc* proc, STLineStab* stab);
int32_t ST_IsMark1LineFromProcAndLineStab(STProc* proc, STLineStab* stab);
int32_t ST_IsMark2LineFromProcAndLineStab(STProc* proc, STLineStab* stab);
int32_t IsEndScopeAdrFromProcAndILine(STProc* proc, const gadr* address);
int32_t ST_IsBlockEndAdrOfLineLocals(STProc* proc, int32_t line, const gadr* address);
// 0 and the address of the line; 1 and the invalid address. Any output but
// the address may be null.
int32_t ST_AdrFromProcAndILine(gadr* address, int64_t* length, int32_t* lineCodeKind,
                               int32_t* isData, STProc* proc, int32_t line, int32_t byLine,
                               int32_t exact, int32_t improve);
STProc* ST_ProcFromFileAndILine(STSymHandle* handle, STFile* file, int32_t line);
int32_t ST_AdrFromFileAndILine(STSymHandle* handle, gadr* address, int64_t* length,
                               int32_t* lineCodeKind, int32_t* isData, STFile* file, int32_t line,
                               int32_t byLine, int32_t exact, int32_t improve);
int32_t ST_AdrFromRelILineAndProc(gadr* address, int64_t* length, int32_t* lineCodeKind,
                                  int32_t* isData, STProc* proc, int32_t relLine, int32_t byLine,
                                  int32_t exact, int32_t improve);
// Relative line 1 is the opening brace's line.
int32_t ST_RelILineFromProcAndILine(const STProc* proc, int32_t line);
int32_t ST_ILineFromRelILineAndProc(const STProc* proc, int32_t relLine);
int32_t ST_RelILineFromFileAndILine(STFile* file, int32_t line);
int32_t ST_FirstCodeAdrFromProc(gadr* address, const STProc* proc);
int32_t ST_LastLineAdrFromProc(gadr* address, const STProc* proc);
int32_t ST_ProcCountFromFile(const STFile* file);
int32_t ST_HasProcAtAdrFromFile(const STFile* file, const gadr* address);
int32_t ST_IsDataAfterLineStabFromProc(STLineStab* stab, STProc* proc, int32_t skipSelf,
                                       int32_t byLine, STLineStab** found);
int32_t ST_IsDataAtAdrFromProc(STProc* proc, const gadr* address, int32_t byLine);

// --- Scope queries ---

// A search by name from a scope outward (caller-owned; the start calls
// fill it).
struct STScopeSearch {
  STSym* current;
  STSym* begin;  // begin symbol of the scope being searched
  STSym* end;    // its end symbol
  STProc* proc;  // may be null
  uint8_t caseInsensitive;
  uint8_t includeTypes;  // 0 after every start
};

// The local symbols of a procedure, one step at a time (caller-owned).
struct STProcScan {
  STSym* current;
  STSym* last;  // the scan stops before it
  STProc* proc;
  uint8_t includeParams;
  uint8_t includeUplevelDisplays;
  uint8_t enterNestedBlocks;
  uint8_t includeLabels;
  uint8_t caseInsensitive;
};

// The innermost code block of the procedure holding the address, else its
// Procedure-Begin; null for a null procedure or broken block linkage
// (reported).
STSym* ST_SymFromMostEnclosing(STProc* proc, const gadr* address, STSym* preferred);
// The same in the procedure at the address, which goes to *procOut.
STSym* ST_SymFromMostEnclosingAdr(STSymbolTable* table, const gadr* address, STSym* preferred,
                                  STProc** procOut);
// Begin symbol of the innermost procedure, code block, class, struct,
// enumeration, lambda class or namespace around the symbol; null at file
// level.
STSym* ST_EnclosingScopeSymFromSym(STSym* sym);
// The code block that is the symbol's scope, or null.
STSym* ST_ScopeSymFromSym(STSym* sym, int32_t preferFollowing);
STSym* ST_FirstBlockSymFromProc(STProc* proc);
// The procedure of the nearest Procedure-Begin at or before the symbol.
STProc* ST_ProcFromPrecedingSym(STSym* sym);
// 0 started at the innermost block; 1 none (cursor cleared).
int32_t ST_StartScopeSearchFromAdr(STScopeSearch* search, STSymbolTable* table,
                                   const gadr* address);
int32_t ST_StartScopeSearchFromProcAndAdr(STScopeSearch* search, STSymbolTable* table,
                                          STProc* proc, const gadr* address);
int32_t ST_StartScopeSearchFromSym(STScopeSearch* search, STSymbolTable* table, STSym* sym,
                                   int32_t preferFollowing);
// The next symbol of that name (any with null) visible from the scope,
// innermost scope first.
STSym* ST_NextScopeSymFromName(STScopeSearch* search, const char* name);
STSym* ST_NextScopeSym(STScopeSearch* search);
STSym* ST_NextScopeUsingIdSym(STScopeSearch* search);
STSym* ST_NextScopeUsingSym(STScopeSearch* search);
STSym* ST_NextScopeType30Sym(STScopeSearch* search);
STSym* ST_NextScopeNamespaceSym(STScopeSearch* search);
STSym* ST_NextScopeCommonSymFromName(STScopeSearch* search, const char* name);
// The symbol of that name visible from outside the symbol's own block.
STSym* ST_OuterSymFromSymAndName(STProc* proc, STSym* sym, const char* name);
// 1 when the innermost block at the address lies in the symbol's scope.
int32_t ST_IsSymInScopeAtAdr(STProc* proc, STSym* sym, const gadr* address,
                             int32_t preferFollowing);
// 0 started; 1 for a null procedure (scan cleared).
int32_t ST_StartProcScan(STProcScan* scan, STProc* proc, int32_t enterNested,
                         int32_t includeParams, int32_t includeLabels);
STSym* ST_NextProcScanSym(STProcScan* scan);
STSym* ST_ThisSymFromProc(STProc* proc);
STSym* ST_UplevelDisplaySymFromProc(STProc* proc);
int32_t ST_HasUplevelDisplayFromProc(STProc* proc);
int32_t ST_NumParamsFromProc(STProc* proc);
STSym* ST_LabelSymFromProcAndAdr(STProc* proc, const gadr* address);
STSym* ST_LabelSymFromProcAndName(STProc* proc, const char* name);

// --- Namespace searches ---

// A walk over one namespace (caller-owned): current is null once ended.
struct STNamespaceSearch {
  STSym* current;
  STSym* begin;  // the Namespace-Begin
  STSym* end;    // its end symbol
};

// 0 started; 1 for a null symbol; -1 (reported) for a symbol that is no
// namespace or package begin, or one without an end.
int32_t ST_StartNamespaceSearchFromSym(STNamespaceSearch* search, STSym* sym);
// The next symbol in the namespace, nested scopes included, whose use name
// is one of the names (*whichMatched 1 or 2, else 0); with both null the
// next symbol of any kind. Data members are never a name's answer.
STSym* ST_NextNamespaceSymFromNames(STNamespaceSearch* search, const char* first,
                                    const char* second, int32_t* whichMatched);
STSym* ST_NextNamespaceSymFromName(STNamespaceSearch* search, const char* name);
STSym* ST_NextNamespaceUsingIdSym(STNamespaceSearch* search);
STSym* ST_NextNamespaceUsingSym(STNamespaceSearch* search);
// The next symbol directly in the namespace (nested blocks skipped).
STSym* ST_NextNamespaceMemberSymFromName(STNamespaceSearch* search, const char* name);
// 1 when both are the same namespace (using-directive) symbol.
int32_t ST_AreEquivalentNamespaceSyms(const STSym* a, const STSym* b);
int32_t ST_AreEquivalentNamespaceUsingSyms(const STSym* a, const STSym* b);
// Names of the symbol a using-declaration refers to; "" on error.
const char* ST_UseNameFromNamespaceUsingIdUsedSym(const STSym* sym);
const char* ST_MangledNameFromNamespaceUsingIdUsedSym(const STSym* sym);

// --- Member cross references ---

// The references of a member over every .dbg, its counterpart found in
// each through the aggregate's size and member layout; sorted and without
// duplicates. Null for a null argument or when the client asked to stop.
STCrossReferenceList* ST_MemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member,
                                                          const STCrossReferenceFilter* filter);
STCrossReferenceList* ST_WriteMemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member);
STCrossReferenceList* ST_ReadMemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member);
STCrossReferenceList* ST_AddressTakenMemberCrossReferenceListFromSyms(STSym* aggregate,
                                                                      STSym* member);
STCrossReferenceList* ST_AllMemberCrossReferenceListFromSyms(STSym* aggregate, STSym* member);
// 0 and the member's definition (a declaration when only those exist); 1
// when none or an argument is null.
int32_t ST_MemberDefinitionFromSyms(STCrossReferenceLocation* out, STSym* aggregate,
                                    STSym* member);

// --- Life-time ranges and locations of variables ---
struct STVar;
struct STLineStab;
// Where a variable lives over one life-time range, 16 bytes, all zero when
// empty: Register the register number in bytes 0-3; Absolute the address
// and Info the 64-bit payload in bytes 0-7; Reg-Plus-Offset and
// Initial-SP-Plus-Offset the register number in bytes 0-3 and the signed
// offset in bytes 8-15.
struct STLocationDetail {
  uint8_t bytes[16];
};
static_assert(sizeof(STLocationDetail) == 16);
// In the line form a range end with this bit set counts its last line only
// up to that line's first address.
enum : int64_t { ST_LIFETIME_END_FIRST_ADR_ONLY = int64_t{1} << 31 };
// Reads the range after `aux` (the count entry or the previous range's last
// entry): start and end (the address forms with `dnValue`, 64-bit; else
// line numbers, the end keeping its first-address-only bit; an all-ones
// word is -1), and with `withLocation` the location that follows. Returns
// the last entry consumed; null when a value cannot be read or the storage
// class is not supported. Every output may be null.
uint32_t* STDbg_LifeTimeRangeFromNext(STDbg* dbg, const uint32_t* aux, int32_t withLocation,
                                      int32_t dnValue, int64_t* start, int64_t* end, int32_t* sc,
                                      int32_t* stm, STLocationDetail* detail);
// Whether the variable (or symbol: exactly one of them) is live at the
// address of the procedure. 0 answered; 1 the ranges cannot be read (all
// outputs 0); -1 both given, or a symbol without .dbg. Outputs may be null.
int32_t ST_LifeTimeStateFromVarOrSym(int32_t* notLive, int32_t* boundary, int32_t* optimizedAway,
                                     int32_t* locationOptimizedAway, STProc* proc,
                                     const gadr* address, const STVar* var, const STSym* sym,
                                     int32_t strictEnd);
// The state query for the variable, written to varFlags bits 0 to 3.
int32_t ST_SetLifeTimeFlagsFromProcAndAdr(STVar* var, STProc* proc, const gadr* address);
int32_t ST_LifeTimeStateFromSym(int32_t* notLive, int32_t* boundary, int32_t* optimizedAway,
                                const STSym* sym, STProc* proc, const gadr* address);
// The state query with the strict end: the last line of a range is out.
int32_t ST_IsLiveFromSymAndAdr(int32_t* live, const STSym* sym, STProc* proc,
                               const gadr* address);
// Copies varFlags bits 0 to 3; 0, or -1 without a source.
int32_t ST_CopyLifeTimeFlags(STVar* destination, const STVar* source);
// 0 when a range holds the address (outputs set unless its storage class is
// 0), 1 otherwise (outputs 0).
int32_t ST_LocationFromSymAndAdr(const STSym* sym, const gadr* address, STProc* proc, int32_t* sc,
                                 int32_t* stm, STLocationDetail* detail);

// --- Visible symbol at a line ---

// The symbol a Local's name denotes at the line: the local from its
// definition's line on (or, with none known, where it is live), else the
// symbol of that name outside its block. Other symbols, and lines of 0 or
// less, give the symbol itself.
STSym* ST_VisibleSymFromLocalAndLine(STProc* proc, STSym* sym, int32_t line);
