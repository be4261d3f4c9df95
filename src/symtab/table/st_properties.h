// Questions asked of a whole symbol table rather than of one .dnm, the
// process-wide progress report of long searches, and the start and end
// addresses of labels, sections and procedures as stored or as the table's
// client relocates them.
#pragma once
#include <cstdint>

#include "base/tables/gadr.h"
#include "symtab/table/st_symtab.h"

struct STVar;

// --- properties over the attached .dnm files (special .dnm included in the
// sums; the questions about "the program" skip it) ---
int32_t ST_DloFileCount(STSymbolTable* table);
int32_t ST_SectionCount(STSymbolTable* table);
int32_t ST_SourceFileCount(STSymbolTable* table);
int32_t ST_ProcLinkLabelCount(STSymbolTable* table);
int32_t ST_IsSymbolTableEmpty(STSymbolTable* table);
int32_t ST_IsBigEndianFromSymbolTable(STSymbolTable* table);
int32_t ST_ProgramFlagBFromSymbolTable(STSymbolTable* table);
int32_t ST_ProgramFlagCFromSymbolTable(STSymbolTable* table);
int32_t ST_AnyProgramFlagAFromSymbolTable(STSymbolTable* table);
uint32_t ST_ExecTimeStampFromSymbolTable(STSymbolTable* table);
// The first valid text address A (B) in the search order of `start` (the
// default order when null); the invalid address when none has one.
gadr ST_TextAdrAFromSymbolTable(STSymbolTable* table, STDnm* start);
gadr ST_TextAdrBFromSymbolTable(STSymbolTable* table, STDnm* start);
// A procedure to show first, chosen among the Procedure labels by their
// global (flag 2) and static (flag 0) marks; null when there is none.
STProc* ST_FirstProcFromSymbolTable(STSymbolTable* table, STDnm* start, int32_t s1, int32_t s2);

// --- progress of long searches ---
// Level is a step 0..workTotal, -2 when an operation starts (text names it)
// or -3 when it ends ("Done"). A non-zero result asks the search to stop.
using STProgressFcn = int32_t (*)(int32_t level, int32_t workTotal, const char* text,
                                  void** userSlot);
using STProgressCleanupFcn = void (*)(void** userSlot, void* a, void* b, void* c);
enum : int32_t { ST_PROGRESS_START = -2, ST_PROGRESS_DONE = -3 };

// Reports one step; once the callback asked to stop, its answer is kept and
// the callback is not called again until the next set or end.
int32_t ST_Progress(int32_t level, int32_t workTotal, const char* text);
STProgressFcn ST_SetProgressFcn(STProgressFcn fcn);
int32_t ST_EndProgress(STProgressCleanupFcn cleanup, void* a, void* b, void* c);
int32_t ST_DefaultProgressFcn(int32_t level, int32_t workTotal, const char* text, void** userSlot);

// --- addresses as stored and as relocated by the client ---
// A null record gives the invalid address. A relocated end is the relocated
// start plus the stored distance, so a range keeps its length.
void ST_AdrFromLinkLabel(gadr* out, const STLinkLabel* label);
void ST_RelocatedAdrFromLinkLabel(gadr* out, const STLinkLabel* label);
void ST_EndAdrFromLinkLabel(gadr* out, const STLinkLabel* label);
void ST_RelocatedEndAdrFromLinkLabel(gadr* out, const STLinkLabel* label);
void ST_StartAdrFromSection(gadr* out, const STSection* section);
void ST_RelocatedStartAdrFromSection(gadr* out, const STSection* section);
void ST_EndAdrFromSection(gadr* out, const STSection* section);
void ST_RelocatedEndAdrFromSection(gadr* out, const STSection* section);
void ST_BeginAdrFromProc(gadr* out, const STProc* proc);
void ST_RelocatedBeginAdrFromProc(gadr* out, const STProc* proc);
void ST_EndAdrFromProc(gadr* out, const STProc* proc);
void ST_RelocatedEndAdrFromProc(gadr* out, const STProc* proc);

// The host-string form of a descriptor; both do nothing unless the flag
// HostString is on. They return the descriptor.
STVar* ST_SetHostStringOfVar(STVar* var, uint64_t value);
STVar* ST_SetHostStringOfVarSym(STVar* var, uint64_t value);
