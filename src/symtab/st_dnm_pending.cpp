// Stand-ins for two operations of the library's later parts (symbol
// bundles, symbol-table clients) that releasing a .dnm and reporting
// corruption call. Nothing creates an extracted-file list or a symbol table
// yet, so they have nothing to do; they are weak, and the real definitions
// replace them once those parts are linked in.
#include "base/memory/indgen.h"
#include "symtab/st_dnm.h"

__attribute__((weak)) int32_t ST_RemoveExtractedFiles(STSymbolTable*, char*** list) {
  if (list == nullptr || *list == nullptr) return 0;
  for (char** p = *list; *p != nullptr; ++p) gen_free_hook(*p);
  gen_free_hook(*list);
  *list = nullptr;
  return 0;
}

__attribute__((weak)) int32_t STClient_reportCorruption(STSymbolTable*, int32_t, void*,
                                                        const char*) {
  return 0;
}
