// The #define buckets that .dnm and .dbg files carry: the two hashes a
// writer may have chosen and the walk along one bucket's chain. The .dnm and
// .dbg lookups and the .dbg builder all go through these, so a file written
// by one is found by the others bit for bit.
#pragma once
#include <cstdint>

// Rotate left by 7 bits, then XOR in the next byte (taken unsigned), from 0.
uint32_t ST_HashDefineRotatingHash(const char* name);

// The bucket of `name` among `bucketCount` (above 0) buckets: the rotating
// hash with an unsigned modulo when `rotating` (bit 0 of attribute 1 of the
// bucket table's directory entry), else ST_ShortNameHash with a signed
// modulo. -1 for no buckets.
int32_t ST_HashDefineBucket(const char* name, int32_t bucketCount, bool rotating);

// One file's buckets and #define records, seen through two callbacks so the
// .dnm and .dbg record types share the walk.
struct STHashDefineChain {
  const int32_t* heads;
  int32_t headCount;
  int32_t recordCount;
  const void* context;
  const char* (*nameOf)(const void* context, int32_t i);  // record i's name
  int32_t (*nextOf)(const void* context, int32_t i);      // record i's chain link
};

// The index of the first record of `name` (compared exactly) in its bucket's
// chain, -1 when the chain ends without it. An index below -1 or not below
// the record count, or a chain longer than the record count (a cycle), ends
// the walk with "bad iHashDefine (%d)" and -1.
int32_t ST_HashDefineChainFind(const STHashDefineChain* chain, const char* name, bool rotating);
