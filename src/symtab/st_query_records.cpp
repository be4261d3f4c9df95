// Record accessors that lead from one record to another.
#include "symtab/st_dnm.h"
#include "symtab/st_query.h"

STDloFile* ST_DloFileFromLinkLabel(const STLinkLabel* label) {
  if (label == nullptr || label->dnm == nullptr) return nullptr;
  return STDnm_DloFileFromIDloFile(label->dnm, label->iDbg);
}

STLibrary* ST_LibraryFromDloFile(const STDloFile* dlo) {
  if (dlo == nullptr || dlo->dnm == nullptr) return nullptr;
  return STDnm_LibraryFromILibrary(dlo->dnm, dlo->iLibrary);
}
