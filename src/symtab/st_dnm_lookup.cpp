// Lookups of one .dnm that are not about link labels or types: sections by
// address, name and number, dlo files, update records, #defines, and the
// report of overlapping sections made when a .dnm is attached.
#include <cstring>

#include "symtab/st_dnm.h"
#include "symtab/st_hash_define.h"

// --- #defines ---

namespace {

const char* define_name(const void* context, int32_t i) {
  const STDnm* dnm = static_cast<const STDnm*>(context);
  return STDnm_StringFromISS(dnm, dnm->hashDefines[i].name);
}

int32_t define_next(const void* context, int32_t i) {
  return static_cast<const STDnm*>(context)->hashDefines[i].chain;
}

}  // namespace

STHashDefine* STDnm_HashDefineFromName(STDnm* dnm, const char* name) {
  if (dnm == nullptr || name == nullptr || dnm->hashDefineHashs == nullptr ||
      dnm->hashDefineHashCount <= 0)
    return nullptr;
  const STHashDefineChain chain{dnm->hashDefineHashs,
                                dnm->hashDefineHashCount,
                                dnm->hashDefines != nullptr ? dnm->hashDefineCount : 0,
                                dnm,
                                define_name,
                                define_next};
  const bool rotating = (dnm->directory[STDNM_HASH_DEFINE_HASHS].attr1 & 1) != 0;
  int32_t i = ST_HashDefineChainFind(&chain, name, rotating);
  return i >= 0 ? &dnm->hashDefines[i] : nullptr;
}
