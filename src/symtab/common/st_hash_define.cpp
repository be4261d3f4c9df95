// #define buckets: the hashes and the bounded chain walk.
#include "symtab/common/st_hash_define.h"

#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"

uint32_t ST_HashDefineRotatingHash(const char* name) {
  uint32_t h = 0;
  if (name == nullptr) return h;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
    h = ((h << 7) | (h >> 25)) ^ *p;
  return h;
}

int32_t ST_HashDefineBucket(const char* name, int32_t bucketCount, bool rotating) {
  if (bucketCount <= 0) return -1;
  if (rotating)
    return static_cast<int32_t>(ST_HashDefineRotatingHash(name) %
                                static_cast<uint32_t>(bucketCount));
  // The short-name hash lies in [0, 65535], so the signed modulo is never
  // negative.
  return ST_ShortNameHash(name) % bucketCount;
}

int32_t ST_HashDefineChainFind(const STHashDefineChain* chain, const char* name, bool rotating) {
  if (chain == nullptr || name == nullptr || chain->heads == nullptr || chain->headCount <= 0)
    return -1;
  int32_t i = chain->heads[ST_HashDefineBucket(name, chain->headCount, rotating)];
  // A sound chain visits each record at most once; more steps mean a cycle.
  for (int32_t steps = 0; i != -1; ++steps) {
    if (i < -1 || i >= chain->recordCount || steps >= chain->recordCount) {
      ST_Error("bad iHashDefine (%d)", i);
      return -1;
    }
    const char* n = chain->nameOf(chain->context, i);
    if (n != nullptr && std::strcmp(n, name) == 0) return i;
    i = chain->nextOf(chain->context, i);
  }
  return -1;
}
