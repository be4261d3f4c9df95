// Operations of the library's later parts (the temporary loads) that
// destroying calls. They have nothing to do until those parts exist; their
// definitions here are the ones those parts complete.
#include "symtab/dnm/st_dnm.h"
#include "symtab/table/st_symtab.h"

int32_t ST_UnloadAllTempDloFiles(STSymbolTable*) { return 0; }
