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
