// Small helpers between variable descriptors, their symbols and the flag
// word of the symbols' .dbg.
#include "symtab/dbg/st_dbg.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

// Tests single bits of a .dbg's flag word and ties descriptors to symbols, filling type keys from
// a symbol and finding a descriptor's own symbol again by the .dbg and index in its copy. Bit
// numbers run from 0 to 31; others, like a null input, answer 0.
int32_t ST_IsDbgFlagSet(const STDbg* dbg, int32_t n) {
  if (dbg == nullptr || n < 0 || n > 31) return 0;
  return (dbg->producerProperties >> n) & 1u ? 1 : 0;
}

int32_t ST_IsDbgFlagSetFromSym(const STSym* sym, int32_t n) {
  return sym != nullptr ? ST_IsDbgFlagSet(sym->dbg, n) : 0;
}

int32_t ST_IsDbgFlagSetFromVar(const STVar* var, int32_t n) {
  return var != nullptr ? ST_IsDbgFlagSet(var->asym.dbg, n) : 0;
}

namespace {

void set_key(STVar* var, STIndexKey* key, const STSym* sym) {
  ST_IndexKeyFromSym(key, sym);
  // Without a .dbg to follow, the descriptor keeps the symbol table it had.
  if (sym != nullptr && sym->dbg != nullptr) var->symTab = sym->dbg->symbolTable;
}

}  // namespace

void ST_SetVarTypeSym(STVar* var, const STSym* sym) {
  if (var != nullptr) set_key(var, &var->typeKey, sym);
}

void ST_SetVarOrigTypeSym(STVar* var, const STSym* sym) {
  if (var != nullptr) set_key(var, &var->origTypeKey, sym);
}

STSym* ST_SymFromVarISym(const STVar* var) {
  if (var == nullptr) return nullptr;
  return STDbg_SymFromISym(var->asym.dbg, var->asym.iSym);
}

STLinkLabel* ST_LinkLabelFromVar(const STVar* var) {
  return ST_LinkLabelFromSym(ST_SymFromVarISym(var));
}
