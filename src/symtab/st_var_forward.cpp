// Interim answers for the steps of building a descriptor that a later unit
// completes: nothing is resolved from a definition and nothing relocated
// yet. Each goes when its own unit is written.
#include "symtab/st_var.h"

int32_t ST_VarFromSym_ResolveForwardRefs(STVar*, STSymHandle*) { return 0; }

int32_t ST_VarFromSym_ResolveUnknownBound(STVar*, STSymHandle*, STSym*) { return 0; }

int32_t ST_RelocateSymAddressFromVar(STVar*, STSym*, gadr*) { return 0; }

int32_t ST_SetAddressValueFromVar(STVar*, int32_t) { return 0; }
