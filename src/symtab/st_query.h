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

// Names resolved in the record's own file; "" for a null record.
const char* ST_MangledNameFromProc(const STProc* proc);
const char* ST_MangledNameFromSym(const STSym* sym);
// The objectFileBaseName of the label's module; "" when the module has no
// top-level source file.
const char* ST_ObjectFileBaseNameFromLinkLabel(const STLinkLabel* label);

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
