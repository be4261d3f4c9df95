// Properties of a whole symbol table, read over its attached .dnm files, and
// the progress report that long searches call after each module.
#include "symtab/table/st_properties.h"

#include "symtab/common/st_base.h"

namespace {

// A search context that only names the .dnm whose search order a walk
// follows; the default order without one.
STSearchContext context_of(STSymbolTable* table, const STDnm* start) {
  STSearchContext context{};
  context.symTab = table;
  // -1 stands for no starting .dnm. The rest of the context is zeroed, so nothing else narrows the
  // walk.
  context.iDnm = start != nullptr ? start->iDnm : -1;
  return context;
}

// Sum of `count` over every attached .dnm, the special one included.
template <typename Count>
int32_t sum_over(STSymbolTable* table, Count count) {
  // The null context asks for the default order, which cannot change a sum. An empty table gives
  // 0.
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, nullptr, 0);
  int32_t total = 0;
  while (STDnm* dnm = ST_NextDnm(&it)) total += count(dnm);
  ST_EndDnmIteration(&it);
  return total;
}

// The first .dnm of the default walk that is not the special one (slot 0);
// the walk ends as soon as it is found.
const STDnm* first_program(STSymbolTable* table) {
  // Null when the table holds nothing but the special .dnm. The iteration is ended after the loop,
  // so the early break closes it too.
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, nullptr, 0);
  const STDnm* found = nullptr;
  while (STDnm* dnm = ST_NextDnm(&it))
    if (dnm->iDnm != 0) {
      found = dnm;
      break;
    }
  ST_EndDnmIteration(&it);
  return found;
}

// True when any non-special .dnm satisfies `test`.
template <typename Test>
bool any_program(STSymbolTable* table, const STDnm* start, Test test) {
  // The start only changes which .dnm is tested first, which matters to callers that keep
  // something from the first match. Testing stops there, so `test` may have side effects.
  STSearchContext context = context_of(table, start);
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, &context, 0);
  bool found = false;
  while (STDnm* dnm = ST_NextDnm(&it))
    if (dnm->iDnm != 0 && test(dnm)) {
      found = true;
      break;
    }
  ST_EndDnmIteration(&it);
  return found;
}

// The field is a member pointer, so addresses A and B share one walk. The lambda stores the
// address as it accepts it; the returned bool is ignored because an untouched result is still the
// invalid address.
gadr first_valid_text_address(STSymbolTable* table, STDnm* start, gadr STDnm::*field) {
  gadr result;
  gadr_set_invalid(&result);
  any_program(table, start, [&](const STDnm* dnm) {
    if (!gadr_is_valid(&(dnm->*field))) return false;
    result = dnm->*field;
    return true;
  });
  return result;
}

// Process-wide progress state: zero at start.
STProgressFcn g_progress_fcn = nullptr;
// Handed to the callback by address, so it can keep its own state from one step to the next.
void* g_progress_slot = nullptr;
// The last answer of the callback; non-zero blocks further calls.
int32_t g_progress_stop = 0;

}  // namespace

// --- properties ---

int32_t ST_DloFileCount(STSymbolTable* table) {
  return sum_over(table, [](const STDnm* d) { return d->dloFileCount; });
}

int32_t ST_SectionCount(STSymbolTable* table) {
  return sum_over(table, [](const STDnm* d) { return d->sectionCount; });
}

int32_t ST_SourceFileCount(STSymbolTable* table) {
  return sum_over(table, [](const STDnm* d) { return d->sourceFileCount; });
}

int32_t ST_ProcLinkLabelCount(STSymbolTable* table) {
  STSearch s;
  ST_StartLinkLabelSearch(&s, table, nullptr, 0);
  int32_t count = 0;
  while (ST_NextProcLinkLabel(&s) != nullptr) ++count;
  // Without the fix the search stays open, as it always did.
  if (STConfig_GetOption(STFLAG_FixSymTabScan) != 0) ST_EndLinkLabelSearch(&s);
  return count;
}

// The special .dnm does not count: a table whose other files have no sections is empty (1),
// whatever slot 0 holds.
int32_t ST_IsSymbolTableEmpty(STSymbolTable* table) {
  return any_program(table, nullptr, [](const STDnm* d) { return d->sectionCount > 0; }) ? 0 : 1;
}

// Reads the first non-special .dnm only. 0 also means that there is none, so the result alone does
// not tell the two apart.
int32_t ST_IsBigEndianFromSymbolTable(STSymbolTable* table) {
  const STDnm* dnm = first_program(table);
  return dnm != nullptr && dnm->endianFlag != 0 ? 1 : 0;
}

int32_t ST_ProgramFlagBFromSymbolTable(STSymbolTable* table) {
  const STDnm* dnm = first_program(table);
  return dnm != nullptr && dnm->programFlagB != 0 ? 1 : 0;
}

int32_t ST_ProgramFlagCFromSymbolTable(STSymbolTable* table) {
  const STDnm* dnm = first_program(table);
  return dnm != nullptr && dnm->programFlagC != 0 ? 1 : 0;
}

int32_t ST_AnyProgramFlagAFromSymbolTable(STSymbolTable* table) {
  return any_program(table, nullptr, [](const STDnm* d) { return d->programFlagA != 0; }) ? 1 : 0;
}

// A result of 0 can mean that no program is attached, not just a stored stamp of 0.
uint32_t ST_ExecTimeStampFromSymbolTable(STSymbolTable* table) {
  const STDnm* dnm = first_program(table);
  return dnm != nullptr ? dnm->executableTimeStamp : 0;
}

gadr ST_TextAdrAFromSymbolTable(STSymbolTable* table, STDnm* start) {
  return first_valid_text_address(table, start, &STDnm::textAddressA);
}

gadr ST_TextAdrBFromSymbolTable(STSymbolTable* table, STDnm* start) {
  return first_valid_text_address(table, start, &STDnm::textAddressB);
}

// Both switches set take the first label; s1 alone the first non-static one, s2 alone the first
// global one. With neither, a global non-static label wins at once, then the first global, then
// the first non-static. Take A global and static, B neither, C global and non-static, in that
// order: (1,1) gives A, (1,0) B, (0,1) A and (0,0) C. Without C, (0,0) gives A.
STProc* ST_FirstProcFromSymbolTable(STSymbolTable* table, STDnm* start, int32_t s1, int32_t s2) {
  STSearchContext context = context_of(table, start);
  STSearch s;
  ST_StartLinkLabelSearch(&s, table, &context, 0);
  STLinkLabel* taken = nullptr;
  STLinkLabel* firstGlobal = nullptr;
  STLinkLabel* firstNonStatic = nullptr;
  while (STLinkLabel* label = ST_NextProcLinkLabel(&s)) {
    const bool global = STLinkLabel_Flag(label, 2);
    const bool isStatic = STLinkLabel_Flag(label, 0);
    if (s1 != 0 && s2 != 0) {
      taken = label;
      break;
    }
    if (s1 == 0 && s2 == 0) {
      if (global && !isStatic) {
        taken = label;
        break;
      }
      if (global && firstGlobal == nullptr) firstGlobal = label;
      if (!isStatic && firstNonStatic == nullptr) firstNonStatic = label;
    } else if (s1 != 0) {
      if (!isStatic && firstNonStatic == nullptr) firstNonStatic = label;
    } else if (global && firstGlobal == nullptr) {
      firstGlobal = label;
    }
  }
  ST_EndLinkLabelSearch(&s);
  STLinkLabel* chosen = taken != nullptr         ? taken
                        : firstGlobal != nullptr ? firstGlobal
                                                 : firstNonStatic;
  // Only the chosen label is resolved, so a single module is loaded. If it does not resolve, the
  // result is null and no other label is tried.
  return chosen != nullptr ? ST_ProcFromLinkLabel(chosen) : nullptr;
}

// --- progress ---

int32_t ST_Progress(int32_t level, int32_t workTotal, const char* text) {
  // A stop is sticky: the answer is repeated to each nested or later search, so all of them
  // unwind. With no callback set it stays 0 and searches run to their end.
  if (g_progress_stop != 0) return g_progress_stop;
  if (g_progress_fcn != nullptr)
    g_progress_stop = g_progress_fcn(level, workTotal, text, &g_progress_slot);
  return g_progress_stop;
}

// Begins a fresh report, dropping the old slot and any pending stop. The result is the function
// just set, not the previous one.
STProgressFcn ST_SetProgressFcn(STProgressFcn fcn) {
  g_progress_fcn = fcn;
  g_progress_slot = nullptr;
  g_progress_stop = 0;
  return fcn;
}

int32_t ST_EndProgress(STProgressCleanupFcn cleanup, void* a, void* b, void* c) {
  // Saved before the reset below, so the caller still learns whether the search was stopped.
  const int32_t stop = g_progress_stop;
  // Cleanup runs only if the callback left something in the slot, and before the slot is cleared.
  if (g_progress_fcn != nullptr && g_progress_slot != nullptr && cleanup != nullptr)
    cleanup(&g_progress_slot, a, b, c);
  g_progress_fcn = nullptr;
  g_progress_slot = nullptr;
  g_progress_stop = 0;
  return stop;
}

int32_t ST_DefaultProgressFcn(int32_t level, int32_t workTotal, const char* text, void**) {
  if (workTotal < 0) ST_Warning("[ST_DefaultProgressFcn] bad workTotal (%d, %d)", level, workTotal);
  // The start and end markers are negative and so exempt from the range test. Level 4 of 4 passes;
  // 5 of 4 or -1 draws a warning, and the step is still reported.
  if (level != ST_PROGRESS_START && level != ST_PROGRESS_DONE && (level < 0 || level > workTotal))
    ST_Warning("[ST_DefaultProgressFcn] bad progress level (%d, %d)", level, workTotal);
  if (STConfig_GetOption(STFLAG_reportProgress) != 0)
    ST_Info("progress: (%d/%d)\t%s", level, workTotal, text != nullptr ? text : "");
  // Zero means carry on, so this callback never stops a search.
  return 0;
}
