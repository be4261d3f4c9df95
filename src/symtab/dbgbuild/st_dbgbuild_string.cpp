// String tables of .dbg and .dnm files under construction: every distinct
// string is stored once, found again through 1023 (16381 for a .dnm) trees of
// 32-byte nodes ordered by hash and bytes; node memory comes from a chunked
// stack and goes all at once with the build record.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_hash_define.h"
#include "symtab/dbgbuild/st_dbgbuild.h"

// --- chunked memory stack ---

namespace {

// Chunk header: previous chunk, start of the elements, used end, unused bytes.
struct ChunkHeader {
  // Null in the first chunk of a stack, so a walk from the newest chunk back through `previous`
  // ends there.
  void* previous;
  char* start;
  char* usedEnd;
  // This and `usedEnd` are written only when a following chunk is opened. For the newest chunk the
  // stack's own `next` and `end` hold the same facts.
  int32_t unused;
};

// Rounds the 32 header bytes up to a whole number of elements, so the first element starts at a
// multiple of its size from the chunk start: size 32 gives 32, size 24 gives 48, size 40 gives 40.
int32_t header_size(int32_t element_size) {
  int32_t header = 32;
  if (element_size > 0 && header % element_size != 0)
    header = (header / element_size + 1) * element_size;
  return header;
}

}  // namespace

// Hands out memory by moving `next`; a request that exactly fills the rest of the chunk still
// fits. Nothing is rounded here, so callers pass multiples of the element size to keep later
// blocks in step.
void* ST_MemStackAlloc(ST_MemStack* stack, int32_t bytes) {
  if (stack->next == nullptr || bytes > stack->end - stack->next)
    return ST_MemStackChunkAlloc(stack, bytes);
  char* p = stack->next;
  stack->next += bytes;
  return p;
}

// Closes the current chunk, opens one large enough for the request and lets ST_MemStackAlloc serve
// it. That call can't come back here, since the new chunk holds at least the header and the
// requested bytes.
void* ST_MemStackChunkAlloc(ST_MemStack* stack, int32_t bytes) {
  if (stack->chunks != nullptr) {
    // The failed step never advanced `next`, so it is the used end.
    ChunkHeader* h = static_cast<ChunkHeader*>(stack->chunks);
    h->usedEnd = stack->next;
    h->unused = static_cast<int32_t>(stack->end - stack->next);
  }
  const int32_t element = stack->elementSize > 0 ? stack->elementSize : 1;
  // A size that is no multiple of the element is reported and rounded up: with 32-byte elements,
  // 40 becomes 64.
  if (bytes % element != 0) {
    ST_Error("[ST_MemStackChunkAlloc]: bytesRequested / elemSize mismatch!");
    bytes = (bytes / element + 1) * element;
  }
  const int32_t header = header_size(element);
  // A request bigger than the usual chunk gets a chunk of its own size. The sum is made in 64 bits
  // so that a large request can't wrap before the comparison.
  const int64_t size = std::max<int64_t>(stack->chunkSize, static_cast<int64_t>(bytes) + header);
  char* chunk = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(size), 1));
  ChunkHeader* h = reinterpret_cast<ChunkHeader*>(chunk);
  h->previous = stack->chunks;
  h->start = chunk + header;
  stack->chunks = chunk;
  stack->next = chunk + header;
  stack->end = chunk + size;
  return ST_MemStackAlloc(stack, bytes);
}

// --- the trees ---

namespace {

// Compares as unsigned bytes, so characters from 0x80 up sort after ASCII whatever the sign of
// `char`. Linking and searching must share this order, or stored strings would no longer be found.
int32_t compare_bytes(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) ++x, ++y;
  return static_cast<int32_t>(*x) - static_cast<int32_t>(*y);
}

// Finds `text` in its bucket's tree over `table`; when absent, links a new
// node for it with offset `length` (where it is about to be appended) and
// returns -1.
int32_t tree_find_or_link(STStringBuild* build, STStringNode** buckets, int32_t n,
                          const char* table, int32_t length, const char* text) {
  const uint32_t hash = ST_HashDefineRotatingHash(text);
  // `link` points at the slot being followed, be it the bucket root or a child field, so the empty
  // slot where the search ends is the one the new node goes into.
  STStringNode** link = &buckets[hash % static_cast<uint32_t>(n)];
  while (*link != nullptr) {
    STStringNode* node = *link;
    if (node->hash > hash) {
      link = &node->left;
    } else if (node->hash < hash) {
      link = &node->right;
    } else {
      // Bytes are read only when the hashes agree. Nodes hold offsets rather than pointers because
      // the string table can be replaced as it grows, so `table` has to be its current address.
      const int32_t c = compare_bytes(text, table + node->offset);
      if (c == 0) return node->offset;
      link = c < 0 ? &node->left : &node->right;
    }
  }
  // Only hash and offset are filled in. The search above stops on null children, so node memory
  // has to arrive zeroed.
  STStringNode* node = static_cast<STStringNode*>(ST_MemStackAlloc(&build->nodes, 32));
  node->hash = hash;
  node->offset = length;
  *link = node;
  return -1;
}

// Reports how evenly the hash spreads the strings, but only once there are more than one and a
// half per bucket: with 1023 buckets, from 1535 strings on.
void hash_report(STStringNode* const* buckets, int32_t n, const char* name) {
  if (!ST_FlagOn(STFLAG_reportPerformance)) return;
  int64_t num = 0;
  int64_t sum = 0;
  std::vector<const STStringNode*> pending;
  for (int32_t i = 0; i < n; ++i) {
    int64_t a = 0;
    // Iterative: a tree of equal hashes can be as deep as it is large.
    if (buckets[i] != nullptr) pending.push_back(buckets[i]);
    while (!pending.empty()) {
      const STStringNode* node = pending.back();
      pending.pop_back();
      ++a;
      if (node->left != nullptr) pending.push_back(node->left);
      if (node->right != nullptr) pending.push_back(node->right);
    }
    num += a;
    // The cost of finding each string of the bucket once if it were a plain list: 1 + 2 + ... + a.
    sum += a * (a + 1) / 2;
  }
  if (3 * static_cast<int64_t>(n) / 2 < num) {
    // Divides that cost by the one expected from a random spread, so about 1 is normal and more
    // means clustering. For 4 strings in 2 buckets the expected cost is 7: split 2 and 2 gives
    // 6/7, all in one bucket gives 10/7.
    const float corr =
        static_cast<float>(sum) / (static_cast<float>(num + 2 * static_cast<int64_t>(n) - 1) *
                                   static_cast<float>(num) / static_cast<float>(2 * n));
    ST_Info("%s: size:%5d num:%6d corr:%f\n", name, n, static_cast<int32_t>(num),
            static_cast<double>(corr));
  }
}

// Offsets are 32-bit signed, so the table with the new string and its closing NUL must stay within
// INT32_MAX. The test is made only while the overflow flag is on.
void check_length(const char* function, int32_t length, size_t text_length) {
  if (ST_FlagOn(STFLAG_TableOverflowFixes) &&
      static_cast<int64_t>(length) + static_cast<int64_t>(text_length) + 1 > INT32_MAX)
    ST_Fatal("[%s]: table size limit exceeded", function);
}

}  // namespace

STDbgBuildInfo* STDbg_BuildInfo(const STDbg* dbg) {
  return dbg != nullptr ? static_cast<STDbgBuildInfo*>(dbg->buildInfo) : nullptr;
}

STDnmBuildInfo* STDnm_BuildInfo(const STDnm* dnm) {
  return dnm != nullptr ? static_cast<STDnmBuildInfo*>(dnm->builderState) : nullptr;
}

// --- .dbg strings ---

ISS STDbg_StringAdd(STDbg* dbg, const char* text) {
  // Null and empty text share offset 0, where the build's table holds an empty string, so 0 can
  // stand for "no name".
  if (dbg == nullptr || text == nullptr || text[0] == '\0') return 0;
  // A nonzero base sends all further strings to the shared .dnm table, and the base is added to
  // tell the two ranges apart: with base 65536, .dnm offset 2 becomes 65538.
  if (dbg->dnmStringBase != 0) {
    return static_cast<ISS>(static_cast<int64_t>(STDnm_StringAdd(dbg->dnm, text)) +
                            dbg->dnmStringBase);
  }
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  // Append mode skips the trees, so equal strings are stored again each time.
  if (info != nullptr && info->strings.append) {
    if (!info->strings.appendEnabled) ST_Error("string appending has not been enabled");
  } else if (info != nullptr) {
    // On a miss the new node already names the current end of the table. No other string may be
    // appended before the copy below, or the node would point at the wrong text.
    const int32_t found = tree_find_or_link(&info->strings, info->buckets, ST_DBG_STRING_BUCKETS,
                                            dbg->strings, dbg->stringCount, text);
    if (found >= 0) return static_cast<ISS>(found);
  }
  const size_t n = std::strlen(text);
  check_length("STDbg_StringAdd", dbg->stringCount, n);
  const int32_t need = static_cast<int32_t>(n) + 1;
  if (dbg->directory[STDBG_STRINGS].max < dbg->stringCount + need)
    STDbg_TableGrow(dbg, STDBG_STRINGS, need);
  // Read after the growth step, which can replace `dbg->strings`.
  const int32_t offset = dbg->stringCount;
  std::memcpy(dbg->strings + offset, text, n + 1);
  dbg->stringCount += need;
  return static_cast<ISS>(offset);
}

// Works between STDbg_StringBuildInit, which sets the old tables aside, and
// STDbg_StringBuildFinish, which forgets them. An offset outside them gives a marker text instead
// of null.
const char* STDbg_StringFromOldISS(const STDbg* dbg, ISS iss) {
  const STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return "<DBG_BAD_OLD_ISS>";
  const STStringBuild& s = info->strings;
  const uint64_t r = iss;
  if (s.oldStrings != nullptr && r < static_cast<uint64_t>(s.oldStringCount))
    return s.oldStrings + r;
  if (s.oldDnmStringBase != 0 && s.oldDnmStrings != nullptr &&
      r >= static_cast<uint64_t>(s.oldDnmStringBase) &&
      r < static_cast<uint64_t>(s.oldDnmStringBase) + static_cast<uint64_t>(s.oldNumDnmStrings))
    return s.oldDnmStrings + r;
  return "<DBG_BAD_OLD_ISS>";
}

// Translates an old offset to a new one by way of its text, so strings that were stored twice in
// the old table meet at one offset when the trees are in use.
ISS STDbg_StringAddFromOldISS(STDbg* dbg, ISS old_iss) {
  return STDbg_StringAdd(dbg, STDbg_StringFromOldISS(dbg, old_iss));
}

ISS STDbg_ISSFromDnmStringOffset(const STDbg* dbg, int32_t offset) {
  // 0 means "no string" with and without a base, so it must not be shifted into the .dnm range.
  if (offset == 0) return 0;
  return static_cast<ISS>(static_cast<int64_t>(offset) + dbg->dnmStringBase);
}

int32_t STDbg_StringPairAdd(STDbg* dbg, ISS* pair, const char* use, const char* mangled) {
  if (dbg == nullptr || pair == nullptr) return -1;
  pair[0] = STDbg_StringAdd(dbg, use);
  // Comparing the pointers spares a second search when the caller passes one name for both.
  pair[1] = mangled == use ? pair[0] : STDbg_StringAdd(dbg, mangled);
  return 0;
}

// Sets the present string table aside as the old one and starts an empty one. The build record
// must already exist.
int32_t STDbg_StringBuildInit(STDbg* dbg, STDnm* old_dnm, STDnm* new_dnm, int32_t initial) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  STStringBuild& s = info->strings;
  s.oldStringCount = dbg->stringCount;
  s.oldStrings = dbg->strings;
  // A mapped table belongs to the file's mapping: read it, never free it.
  s.oldStringsOwned = (dbg->directory[STDBG_STRINGS].state & ST_TABLE_MAPPED) == 0;
  // The table allocated below is not part of the mapping, so the mark must go once ownership of
  // the old one has been noted.
  dbg->directory[STDBG_STRINGS].state &= static_cast<uint8_t>(~ST_TABLE_MAPPED);
  if (dbg->dnmStringBase != 0) {
    if (old_dnm != nullptr) {
      s.oldDnmStringBase = dbg->dnmStringBase;
      s.oldNumDnmStrings = dbg->numDnmStrings;
      s.oldDnmStrings = old_dnm->strings;
    } else {
      ST_Error(
          "[STDbg_StringBuildInit] oldDnm not loaded, required for update of stringSharing .dbo");
    }
  }
  // The old pointer and maximum are dropped first, so that the allocation starts a new table and
  // leaves the saved one alone.
  dbg->stringCount = 0;
  dbg->directory[STDBG_STRINGS].max = 0;
  dbg->strings = nullptr;
  STDbg_TableDouble(dbg, STDBG_STRINGS, initial > 2 ? initial : 2);
  if (dbg->strings == nullptr) return 1;
  // Offset 0 is the empty string; the first real string lands at 2.
  dbg->strings[0] = dbg->strings[1] = '\0';
  dbg->stringCount = 2;
  if (new_dnm != nullptr && STDnm_BuildInfo(new_dnm) != nullptr) {
    dbg->dnm = new_dnm;
    // Leaves room below the base for the .dbg's own strings, rounded up to 64 KiB steps: 1000 old
    // bytes and 100 symbols want 4624, which gives base 65536.
    const int64_t want = 2 * static_cast<int64_t>(s.oldStringCount) + 1024 +
                         16 * static_cast<int64_t>(dbg->symCount);
    dbg->dnmStringBase = static_cast<int32_t>((want + 65535) / 65536 * 65536);
    dbg->numDnmStrings = new_dnm->stringCount + dbg->dnmStringBase;
  }
  return 0;
}

// Releases the old table and returns -1 when strings are shared with a .dnm, 0 when they are not.
int32_t STDbg_StringBuildFinish(STDbg* dbg) {
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info == nullptr) return 0;
  STStringBuild& s = info->strings;
  if (s.oldStringsOwned && s.oldStrings != dbg->strings) gen_free_hook(s.oldStrings);
  s.oldStrings = nullptr;
  s.oldStringsOwned = false;
  s.oldStringCount = 0;
  s.oldDnmStringBase = 0;
  s.oldNumDnmStrings = 0;
  s.oldDnmStrings = nullptr;
  if (dbg->dnmStringBase != 0) {
    // Own offsets must stay below the base; otherwise one number could mean a string in either
    // table.
    if (dbg->stringCount >= dbg->dnmStringBase)
      ST_Error("[STDbg_StringBuildFinish]: dbg/dnm string mesh overload for \"%s\"",
               dbg->path != nullptr ? dbg->path : "");
    if (dbg->dnm != nullptr) dbg->numDnmStrings = dbg->dnm->stringCount;
    return -1;
  }
  hash_report(info->buckets, ST_DBG_STRING_BUCKETS, "Strings");
  return 0;
}

// --- .dnm strings ---

int32_t STDnm_StringBuildInit(STDnm* dnm, int32_t initial) {
  if (STDnm_BuildInfo(dnm) == nullptr) {
    STDnmBuildInfo* info = static_cast<STDnmBuildInfo*>(gen_alloc_hook(sizeof(STDnmBuildInfo), 1));
    ST_MemStackInit(&info->strings.nodes, sizeof(STStringNode), ST_DBG_STRING_BUCKETS);
    dnm->builderState = info;
  }
  dnm->stringCount = 0;
  STDnm_TableDouble(dnm, STDNM_STRINGS, initial > 2 ? initial : 2);
  dnm->strings[0] = dnm->strings[1] = '\0';
  dnm->stringCount = 2;
  return 0;
}

// The node stack lives inside the record, so it is released first. Afterwards STDnm_StringAdd
// appends without looking for duplicates.
void STDnm_BuildInfoFree(STDnm* dnm) {
  STDnmBuildInfo* info = STDnm_BuildInfo(dnm);
  if (info == nullptr) return;
  ST_MemStackFree(&info->strings.nodes);
  gen_free_hook(info);
  dnm->builderState = nullptr;
}

// Follows the same steps as STDbg_StringAdd, but returns the plain .dnm offset; the caller adds
// any base.
int32_t STDnm_StringAdd(STDnm* dnm, const char* text) {
  if (dnm == nullptr || text == nullptr || text[0] == '\0') return 0;
  // Without a build record there are no trees: the string is appended.
  if (STDnmBuildInfo* info = STDnm_BuildInfo(dnm)) {
    const int32_t found = tree_find_or_link(&info->strings, info->buckets, ST_DNM_STRING_BUCKETS,
                                            dnm->strings, dnm->stringCount, text);
    if (found >= 0) return found;
  }
  const size_t n = std::strlen(text);
  check_length("STDnm_StringAdd", dnm->stringCount, n);
  const int32_t need = static_cast<int32_t>(n) + 1;
  if (dnm->directory[STDNM_STRINGS].max < dnm->stringCount + need)
    STDnm_TableGrow(dnm, STDNM_STRINGS, need);
  const int32_t offset = dnm->stringCount;
  std::memcpy(dnm->strings + offset, text, n + 1);
  dnm->stringCount += need;
  return offset;
}

int32_t STDnm_StringAddFromDnm(STDnm* dnm, const STDnm* other, ISS iss) {
  return STDnm_StringAdd(dnm, STDnm_StringFromISS(other, iss));
}

int32_t STDnm_StringHashReport(STDnm* dnm) {
  STDnmBuildInfo* info = STDnm_BuildInfo(dnm);
  if (info != nullptr) hash_report(info->buckets, ST_DNM_STRING_BUCKETS, "Strings");
  return 0;
}
