// Interim answers for the descriptor queries that need the symbol reader of
// a later unit: a typedef is never resolved, no descriptor is a pack element
// and no symbol is described yet, so callers take every descriptor as it
// stands. Each goes when its own unit is written.
#include "symtab/st_var.h"

int32_t ST_ResolveTypedefFromVar(const STVar* var, STVar* out, int32_t) {
  if (var == nullptr || out == nullptr) return -1;
  return 1;
}

int32_t ST_IsParamPackElementFromVar(const STVar*, int32_t) { return 0; }

int32_t ST_VarFromSym(STVar*, STSymHandle*, STSym*, int32_t, int32_t) { return -1; }
