// Stand-in for the bundle operation that releasing a .dnm calls. Nothing
// creates an extracted-file list yet, so it only frees one; it is weak, and
// the real definition replaces it once bundles are linked in.
#include "base/memory/indgen.h"
#include "symtab/st_dnm.h"

__attribute__((weak)) int32_t ST_RemoveExtractedFiles(STSymbolTable*, char*** list) {
  if (list == nullptr || *list == nullptr) return 0;
  for (char** p = *list; *p != nullptr; ++p) gen_free_hook(*p);
  gen_free_hook(*list);
  *list = nullptr;
  return 0;
}
