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

// The library record of the dlo file, or null.
STLibrary* ST_LibraryFromDloFile(const STDloFile* dlo);

// The dlo file of the label's iDbg in its .dnm, or null.
STDloFile* ST_DloFileFromLinkLabel(const STLinkLabel* label);

// The number of "::"-separated components of a C++ name, counted outside
// parentheses and template brackets up to the first top-level "("; with
// `countTemplates` each top-level template argument list adds one. The
// mangle style is not consulted. 0 for null.
int32_t ST_NumComponentsFromName(int32_t mangleStyle, const char* name, int32_t countTemplates);

struct STDbg;

// A by-name search over the symbols of one loaded .dbg. The caller owns the
// record; it sets the option bytes it wants between the start and the first
// step. This walk visits every symbol in table order; the scope rules of the
// full search (which scopes are entered, superseded modules, C++ scope
// suffixes) come with the query half.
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

// 0, or 1 for a null .dbg (the record is then cleared).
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
