// Operations of the library's later parts (overlap report, update links,
// run-time relocation, the .dla cache and temporary loads) that attaching,
// detaching and destroying call. They have nothing to do until those parts
// exist; their definitions here are the ones those parts complete.
#include "symtab/st_dnm.h"
#include "symtab/st_symtab.h"

int32_t ST_LinkUpdateDnm(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_UnlinkUpdateDnm(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_DropDeprecationCache(STSymbolTable* table) {
  if (table == nullptr) return -1;
  table->deprecationCache = nullptr;
  return 0;
}
int32_t ST_UnloadAllTempDloFiles(STSymbolTable*) { return 0; }
