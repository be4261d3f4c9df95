// Interim answers for the descriptor queries that need the symbol reader of
// a later unit: a typedef is never resolved and no descriptor is a pack
// element yet, so the predicates take every descriptor as it stands.
#include "symtab/st_var.h"

int32_t ST_ResolveTypedefFromVar(const STVar* var, STVar* out, int32_t) {
  if (var == nullptr || out == nullptr) return -1;
  return 1;
}

int32_t ST_IsParamPackElementFromVar(const STVar*, int32_t) { return 0; }
