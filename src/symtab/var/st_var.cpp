// The empty state of a variable descriptor.
#include "symtab/var/st_var.h"

#include <cstring>

#include "base/tables/gadr.h"

void ST_InitSym(STSym* sym) {
  std::memset(sym, 0, sizeof *sym);
  gadr invalid;
  gadr_set_invalid(&invalid);
  sym->value = gadr_to_u64(&invalid);
  sym->iAux = -1;
  sym->iAuxLifetime = -1;
  sym->dbg = nullptr;
  sym->iSym = -1;
}

int32_t ST_InitVar(STVar* var, STSymbolTable* symTab) {
  // Under the flag the record is wiped first, so padding and the access
  // state left by an earlier use cannot leak into a lambda's packed members.
  const bool wipe = ST_FlagOn(STFLAG_FixPackedMembersInLambdaClass);
  if (wipe) std::memset(var, 0, sizeof *var);
  var->symTab = symTab;
  ST_InitSym(&var->asym);
  var->typeInfo = 0;
  var->moreTypeInfo = 0;
  var->moreTypeInfo2 = 0;
  var->typeKey = STIndexKey{-1, -1, -1};
  var->origTypeKey = STIndexKey{-1, -1, -1};
  std::memset(var->value, 0, sizeof var->value);
  var->bitSize = 0;
  var->bitOffset = 0;
  std::memset(var->typeExtra, 0, sizeof var->typeExtra);
  var->accessKind = 0;
  var->curDim = STVarDim{};
  var->elemBits = 0;
  var->strideBits = 0;
  std::memset(var->packing, 0, sizeof var->packing);
  var->curIndex = 0;
  for (STVarDim& d : var->dims) d = STVarDim{-1, 0, 0, 0};
  for (uint32_t& f : var->dimFlags) f = 0;
  var->varFlags = static_cast<uint8_t>((var->varFlags & ~0xDFu) | ST_VARF_INITIALIZED);
  uint8_t clear2 = 0x07;
  if (wipe) clear2 |= ST_VARF2_PARAM_PACK;
  var->varFlags2 = static_cast<uint8_t>(var->varFlags2 & ~clear2);
  var->spare = 0;
  return 0;
}
