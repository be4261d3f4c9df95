// Moving loaded symbol files away from their link-time addresses: section
// offsets applied to a .dnm and to the .dbg files loaded from it, the init
// fix-up that derives a .dnm's own bases, and run-time relocation through the
// symbol-table client. Only the difference between the offsets now in effect
// and the requested ones is ever applied, so moving twice to the same place
// moves once.
#pragma once
#include <cstdint>

#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/table/st_symtab.h"

// The section that holds a link label: by section number when the .dnm's
// labels carry one, else by address (a text section for text labels). Null
// for labels that have no place (registers, undefined, flagged aside).
STSection* ST_SectionFromLinkLabel(const STLinkLabel* label);

// Adds `main` to the .dnm's sections, stubs, labels and trace regions and
// `copyForward` to its copied-forward labels (either may be null); 0.
int32_t ST_OffsetDnm(STDnm* dnm, const STSectionOffsets* main, const STSectionOffsets* copyForward);
// Moves a .dnm (and its loaded .dbg files) to the offsets `wanted`; a null
// `wanted` is the link-time place.
int32_t ST_OffsetDnmFile(STDnm* dnm, const STSectionOffsets* wanted);
// Moves the copied-forward labels of an update to its original's offsets.
int32_t ST_OffsetDnmCopyForward(STDnm* dnm, const STSectionOffsets* originalOffsets);
// Asks the client for the run-time address of every label the file leaves
// unknown; once per .dnm. 0, -1 without a symbol table, or the client's
// answer (begin's when not 0, else end's).
int32_t ST_RunTimeRelocateDnmFile(STDnm* dnm);

// Restore address order after addresses moved; 0.
int32_t STDnm_SortSections(STDnm* dnm);
int32_t STDnm_SortLabelAdrIndex(STDnm* dnm);
int32_t STDnm_SortStubAdrIndex(STDnm* dnm);
// Section records by start, an empty section before a non-empty one at the
// same start, then by storage class (context unused).
int STDnm_CompareSections(void* context, const void* a, const void* b);

// A copy of `src` on the heap (all zero for null), and its release.
STSectionOffsets* ST_SectionOffsetsDuplicate(const STSectionOffsets* src);
void ST_SectionOffsetsRelease(STSectionOffsets* desc);

// Adds `own` to the procs and symbols of a .dbg and `copyForward` to those
// copied forward from an original (either may be null); 0.
int32_t ST_OffsetDbg(STDbg* dbg, const STSectionOffsets* own, const STSectionOffsets* copyForward);

// The four bytes of a .dbg's relocation state.
enum : int32_t {
  ST_DBG_RELOC_FIXED_UP = 0,      // took its .dnm's init fix-up bases
  ST_DBG_RELOC_OFFSET = 1,        // own offsets applied
  ST_DBG_RELOC_COPY_FORWARD = 2,  // copy-forward offsets applied
  ST_DBG_RELOC_RUN_TIME = 3,      // relocated at run time
};
