// Lookups of one .dnm that are not about link labels or types: sections by
// address, name and number, dlo files, update records, #defines, and the
// report of overlapping sections made when a .dnm is attached.
#include <cstring>

#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_hash_define.h"
#include "symtab/container/st_xof.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Data placed in text counts as text, so both storage classes satisfy a lookup that asks for a
// text section.
inline bool is_text_sc(uint8_t sc) { return sc == ST_SC_TEXT || sc == ST_SC_DATA_IN_TEXT; }

// Turns a null string into an empty one, because callers hand the result straight to compare
// routines and to %s without testing it.
inline const char* name_of(const STDnm* dnm, ISS iss) {
  const char* s = STDnm_StringFromISS(dnm, iss);
  return s != nullptr ? s : "";
}

// Sets the process address mode to the .dnm's symbol table's for one lookup.
class AdrModeScope {
 public:
  // The old mode is saved before anything changes, and the process-wide setter is called only when
  // the two modes differ.
  explicit AdrModeScope(STDnm* dnm) : saved_(gadr_get_mode()) {
    const int32_t mode = ST_AdrModeFromSymbolTable(dnm->symbolTable);
    if (mode != saved_) gadr_set_mode(mode);
  }
  // Runs on every way out of the lookup, including the early returns, so callers get back the mode
  // they had.
  ~AdrModeScope() {
    if (gadr_get_mode() != saved_) gadr_set_mode(saved_);
  }
  // A copy would restore the saved mode a second time, possibly while another scope is still in
  // force.
  AdrModeScope(const AdrModeScope&) = delete;
  AdrModeScope& operator=(const AdrModeScope&) = delete;

 private:
  int32_t saved_;
};

// Steps 2, 4 and 5 of the address lookups: the first section of the wanted
// kind that `hit` accepts, else the last accepted one (none under the strict
// flag). *position receives the first one's position, or -1.
template <typename Hit>
STSection* section_by(STDnm* dnm, int32_t wantText, Hit hit, int32_t* position, bool* strictMiss) {
  *position = -1;
  *strictMiss = false;
  // The wanted kind matters only when sections may overlap. Without the flag the first section
  // that `hit` accepts is returned, whatever its kind.
  const bool overlap = dnm->overlapFlag != 0;
  STSection* fallback = nullptr;
  for (int32_t i = 0; i < dnm->sectionCount; ++i) {
    STSection* s = &dnm->sections[i];
    if (s->sc == ST_SC_INFO || !hit(s)) continue;
    // Overwritten at each hit, which is why the last one survives. With overlap on, text wanted,
    // and hits on data sections 2 and 5 only, the fallback is section 5 and *position stays -1.
    fallback = s;
    if (!overlap || is_text_sc(s->sc) == (wantText != 0)) {
      *position = i;
      return s;
    }
  }
  // Under the strict flag a scan without any hit is reported in the same way as one whose hits
  // were all of the wrong kind.
  if (dnm->strictFlag != 0) {
    *strictMiss = true;
    return nullptr;
  }
  // Null when nothing was hit. *position is still -1 here, so the caller can tell a fallback from
  // a proper match.
  return fallback;
}

}  // namespace

// --- sections ---

STSection* STDnm_SectionFromAdr(STDnm* dnm, const gadr* address, int32_t wantText) {
  if (dnm == nullptr || address == nullptr || dnm->sections == nullptr) return nullptr;
  // Held until return, so that the cache test and the full scan both compare addresses in the
  // symbol table's mode.
  AdrModeScope mode(dnm);
  const int32_t c = dnm->sectionAddressCache;
  // With overlapping sections the wanted kind may choose between several, so a cached position
  // cannot answer and the scan must run. The range test on c also rejects the value that a strict
  // miss stores.
  if (dnm->overlapFlag == 0 && c >= 0 && c < dnm->sectionCount) {
    STSection* s = &dnm->sections[c];
    const int32_t r = gadr_range_position(address, &s->start, &s->end);
    // With the cache on section 0, a negative range result ends the lookup at once. This shortcut
    // holds only while no later section covers a lower address.
    if (r < 0 && c == 0) return nullptr;
    if (r == 0) return s;
  }
  int32_t position = -1;
  bool strictMiss = false;
  // A range result of 0 means the address lies within the section, the same test the cache check
  // uses.
  STSection* s = section_by(
      dnm, wantText,
      [&](const STSection* x) { return gadr_range_position(address, &x->start, &x->end) == 0; },
      &position, &strictMiss);
  // Only a proper match is cached; a fallback leaves the cache as it was. A strict miss among 12
  // sections stores 12, which fails the c < sectionCount test next time and forces a fresh scan.
  if (position >= 0)
    dnm->sectionAddressCache = position;
  else if (strictMiss)
    dnm->sectionAddressCache = dnm->sectionCount > 0 ? dnm->sectionCount : -1;
  return s;
}

// Accepts only a section whose end equals the address exactly, so an address inside a section does
// not match here. The address cache is neither read nor updated.
STSection* STDnm_SectionEndingAtAdr(STDnm* dnm, const gadr* address, int32_t wantText) {
  if (dnm == nullptr || address == nullptr || dnm->sections == nullptr) return nullptr;
  // section_by needs both outputs, but nothing here uses them afterwards.
  int32_t position = -1;
  bool strictMiss = false;
  return section_by(
      dnm, wantText, [&](const STSection* x) { return gadr_equal(&x->end, address); }, &position,
      &strictMiss);
}

// At a boundary, atEnd decides which neighbour answers. With [0x1000, 0x2000) and [0x2000,
// 0x3000), address 0x2000 gives the class of the first section when atEnd is set and of the second
// when it is 0. If no section ends there, the containing one is tried; 0 means none was found.
int32_t STDnm_ScFromAdr(STDnm* dnm, const gadr* address, int32_t wantText, int32_t atEnd) {
  const STSection* s = atEnd != 0 ? STDnm_SectionEndingAtAdr(dnm, address, wantText) : nullptr;
  if (s == nullptr) s = STDnm_SectionFromAdr(dnm, address, wantText);
  return s != nullptr ? s->sc : 0;
}

STSection* STDnm_SectionFromSectionNumber(STDnm* dnm, int32_t number) {
  // -1 is what the table reader stores for a section without a number, so it must not match such
  // records.
  if (dnm == nullptr || number == -1 || dnm->sections == nullptr) return nullptr;
  const int32_t c = dnm->sectionNumberCachePosition;
  // The number and its position are cached together, and only the position is checked against the
  // table. Code that reorders or renumbers sections must reset this pair, or an old position will
  // answer.
  if (number == dnm->sectionNumberCache && c >= 0 && c < dnm->sectionCount)
    return &dnm->sections[c];
  // The first record wins if a number occurs twice. A miss leaves the cache untouched.
  for (int32_t i = 0; i < dnm->sectionCount; ++i) {
    if (dnm->sections[i].sectionNumber != number) continue;
    dnm->sectionNumberCache = number;
    dnm->sectionNumberCachePosition = i;
    return &dnm->sections[i];
  }
  return nullptr;
}

STSection* STDnm_SectionFromNamePrefix(STDnm* dnm, const char* prefix) {
  if (dnm == nullptr || prefix == nullptr || dnm->sections == nullptr) return nullptr;
  // Table order decides between several matches: for prefix ".text" an earlier ".text.hot" is
  // returned before a later ".text".
  for (int32_t i = 0; i < dnm->sectionCount; ++i)
    if (gen_strstarts(name_of(dnm, dnm->sections[i].name), prefix)) return &dnm->sections[i];
  return nullptr;
}

// skipPosition leaves out one section, such as the one the caller already holds. A value that is
// no table position, such as -1, leaves out none.
STSection* STDnm_SectionWithValueAndSize(STDnm* dnm, uint64_t value, int64_t size,
                                         int32_t skipPosition) {
  if (dnm == nullptr || dnm->sections == nullptr) return nullptr;
  for (int32_t i = 0; i < dnm->sectionCount; ++i) {
    const STSection* s = &dnm->sections[i];
    if (i != skipPosition && s->value1 == value && ST_SizeFromSection(s) == size)
      return &dnm->sections[i];
  }
  return nullptr;
}

// Differs from the lookup above in accepting any size but 0. A zero flag gives null without a
// scan.
STSection* STDnm_SectionWithValueAndSomeSize(STDnm* dnm, uint64_t value, int32_t flag,
                                             int32_t skipPosition) {
  if (dnm == nullptr || flag == 0 || dnm->sections == nullptr) return nullptr;
  for (int32_t i = 0; i < dnm->sectionCount; ++i) {
    const STSection* s = &dnm->sections[i];
    if (i != skipPosition && s->value1 == value && ST_SizeFromSection(s) != 0)
      return &dnm->sections[i];
  }
  return nullptr;
}

// --- dlo files and updates ---

namespace {

// Shared scan behind the dlo lookups: the first record in table order that passes `test` is
// returned. It checks dnm itself, so the callers check only their own text argument, and `test`
// never runs with a null dnm.
template <typename Test>
STDloFile* first_dlo(STDnm* dnm, Test test) {
  if (dnm == nullptr || dnm->dloFiles == nullptr) return nullptr;
  for (int32_t i = 0; i < dnm->dloFileCount; ++i)
    if (test(dnm->dloFiles[i])) return &dnm->dloFiles[i];
  return nullptr;
}

}  // namespace

STDloFile* STDnm_DloFileFromMagic(STDnm* dnm, const char* text) {
  if (text == nullptr) return nullptr;
  return first_dlo(dnm,
                   [&](const STDloFile& d) { return ST_StrCmp(name_of(dnm, d.magic), text) == 0; });
}

STDloFile* STDnm_DloFileFromReplacedMagic(STDnm* dnm, const char* text) {
  if (text == nullptr) return nullptr;
  return first_dlo(
      dnm, [&](const STDloFile& d) { return ST_StrCmp(name_of(dnm, d.replacedMagic), text) == 0; });
}

STDloFile* STDnm_DloFileFromStamp(STDnm* dnm, const char* stamp) {
  if (stamp == nullptr) return nullptr;
  return first_dlo(dnm, [&](const STDloFile& d) {
    // Two results, 0 and 4, count as a match; with any other the scan goes on to the next record.
    const int32_t r = ST_CompareXof(name_of(dnm, d.magic), stamp, nullptr, false, true, true);
    return r == 0 || r == 4;
  });
}

STDloFile* STDnm_DloFileFromStampPath(STDnm* dnm, const char* path) {
  if (path == nullptr) return nullptr;
  return first_dlo(dnm, [&](const STDloFile& d) {
    return ST_CompareXofWithPath(name_of(dnm, d.magic), path) == 0;
  });
}

// The offset must be equal to the record's own; one that falls between two records finds nothing.
STDloFile* STDnm_DloFileFromOffset(STDnm* dnm, uint64_t offset) {
  return first_dlo(dnm, [&](const STDloFile& d) { return d.offset == offset; });
}

// Compares only the record's magic; updateMagic and updateOrigMagic play no part.
STUpdateInfo* STDnm_UpdateInfoFromMagic(STDnm* dnm, const char* text) {
  if (dnm == nullptr || text == nullptr || dnm->updateInfos == nullptr) return nullptr;
  for (int32_t i = 0; i < dnm->updateInfoCount; ++i)
    if (ST_StrCmp(name_of(dnm, dnm->updateInfos[i].magic), text) == 0) return &dnm->updateInfos[i];
  return nullptr;
}

// --- #defines ---

namespace {

// The context is the STDnm that STDnm_HashDefineFromName puts in the chain description, and i is a
// position in its hashDefines.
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
  // Filled by position, so the order must follow the members of STHashDefineChain. The define
  // count is given as 0 when the array is null, so that no index counts as valid.
  const STHashDefineChain chain{dnm->hashDefineHashs,
                                dnm->hashDefineHashCount,
                                dnm->hashDefines != nullptr ? dnm->hashDefineCount : 0,
                                dnm,
                                define_name,
                                define_next};
  // Bit 0 of the directory entry's attribute tells the search which hash the buckets were built
  // with. The wrong choice would look in the wrong bucket.
  const bool rotating = (dnm->directory[STDNM_HASH_DEFINE_HASHS].attr1 & 1) != 0;
  int32_t i = ST_HashDefineChainFind(&chain, name, rotating);
  return i >= 0 ? &dnm->hashDefines[i] : nullptr;
}

// --- the overlap report ---

namespace {

// A flat copy of a section with plain 64-bit bounds, so sorting and searching need no gadr calls.
// The name is borrowed, not owned.
struct MapEntry {
  const char* name;
  uint64_t start;
  uint64_t end;
};

bool takes_part(const STSection& s) {
  // Empty and reversed ranges are dropped, which keeps start below end in the map.
  if (s.sc == ST_SC_INFO || !gadr_less(&s.start, &s.end)) return false;
  // Sections that are not text take part only when flag 3 is set.
  return is_text_sc(s.sc) || STSection_Flag(&s, 3);
}

// Orders by start, then by end. Both the neighbour check and the binary search in find_overlap
// need ascending starts.
int compare_map(void*, const void* a, const void* b) {
  const MapEntry* x = static_cast<const MapEntry*>(a);
  const MapEntry* y = static_cast<const MapEntry*>(b);
  if (x->start != y->start) return x->start < y->start ? -1 : 1;
  return x->end < y->end ? -1 : x->end > y->end ? 1 : 0;
}

// Both ranges are half open. Against an entry [0x100, 0x200), the range [0x180, 0x280) meets the
// first test, [0x80, 0x180) the second and [0x80, 0x280) the third; [0x200, 0x300) only touches it
// and meets none.
bool overlaps(const MapEntry& m, uint64_t s, uint64_t e) {
  return (s >= m.start && s < m.end) || (m.start < e && m.end >= e) ||
         // a section that contains the whole entry
         (m.start >= s && m.start < e);
}

// The map entry that overlaps [s, e), or null.
const MapEntry* find_overlap(const MapEntry* map, int32_t n, uint64_t s, uint64_t e) {
  int32_t low = 0, high = n - 1, position = -1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    if (map[middle].start == s) {
      position = middle;
      break;
    }
    if (s < map[middle].start)
      high = middle - 1;
    else
      low = middle + 1;
  }
  // Without an equal start, high ends on the last entry that starts below s. With starts 0x100,
  // 0x200, 0x300 and s = 0x250 the loop leaves high at 1, the entry at 0x200.
  if (position < 0) position = high < 0 ? 0 : high;
  // Goes back all the way, because the map is ordered by start and an early entry may still reach
  // past s.
  for (int32_t j = position; j >= 0; --j)
    if (overlaps(map[j], s, e)) return &map[j];
  // Going forward can stop at the first entry that starts at or after e, since later ones start no
  // lower.
  for (int32_t j = position + 1; j < n && map[j].start < e; ++j)
    if (overlaps(map[j], s, e)) return &map[j];
  return nullptr;
}

// Shared objects ("dll", "so", also versioned as lib.so.1) are not compared
// with other executables.
bool is_shared_object(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const char* base = gen_basename(path);
  if (base == nullptr) return false;
  const char* ext = gen_get_extension(base);
  if (ext != nullptr && (gen_strcasecmp(ext, "dll") == 0 || gen_strcasecmp(ext, "so") == 0))
    return true;
  // Covers versioned names: for libm.so.6 the extension is "6", while the text after the first
  // dot, "so.6", starts with "so".
  const char* dot = std::strchr(base, '.');
  if (dot == nullptr) return false;
  return gen_strcasestarts(dot + 1, "dll") != 0 || gen_strcasestarts(dot + 1, "so") != 0;
}

inline uint64_t u64(const gadr& a) { return gadr_to_u64(&a); }

}  // namespace

// The result is 1 if the .dnm overlaps within itself, plus 2 for each other attached .dnm it
// overlaps. An inner overlap and two clashing neighbours give 1 + 2 + 2 = 5. The report argument
// controls only the warnings.
int32_t STDnm_CheckSectionOverlaps(STDnm* dnm, STSymbolTable* table, int32_t report) {
  if (dnm == nullptr || dnm->sections == nullptr || dnm->sectionCount <= 0) return 0;
  // Sized for every section, so n cannot outrun it however many take part. It is freed at the
  // single exit below.
  auto* map = static_cast<MapEntry*>(
      gen_alloc_hook(static_cast<uint64_t>(dnm->sectionCount), sizeof(MapEntry)));
  int32_t n = 0;
  for (int32_t i = 0; i < dnm->sectionCount; ++i) {
    const STSection& s = dnm->sections[i];
    if (takes_part(s)) map[n++] = {name_of(dnm, s.name), u64(s.start), u64(s.end)};
  }
  ST_Sort(nullptr, map, n, static_cast<int32_t>(sizeof(MapEntry)), compare_map, nullptr);
  const char* path = dnm->executablePath != nullptr ? dnm->executablePath : "";
  int32_t result = 0;

  if (dnm->overlapFlag != 0) {
    // Compares each entry with the one sorted just before it and stops at the first overlapping
    // pair, so at most one warning comes from here.
    for (int32_t i = 1; i < n; ++i) {
      const MapEntry& p = map[i - 1];
      const MapEntry& c = map[i];
      const bool startInside = c.start >= p.start && c.start < p.end;
      const bool endInside = c.end > c.start && c.end >= p.start && c.end <= p.end;
      if (!startInside && !endInside) continue;
      result = 1;
      if (report != 0)
        ST_Warning(
            "Section \"%s\" [0x%I64x, 0x%I64x) overlaps with \"%s\" [0x%I64x, 0x%I64x) (both "
            "from %s)\n",
            p.name, p.start, p.end, c.name, c.start, c.end, path);
      break;
    }
  }

  if (table != nullptr && !is_shared_object(dnm->executablePath)) {
    for (int32_t k = 0; k < table->attachedCount; ++k) {
      STDnm* other = table->attached[k];
      // The .dnm being checked may already be in the attached list and must not be compared with
      // itself.
      if (other == nullptr || other == dnm || other->sections == nullptr) continue;
      for (int32_t i = 0; i < other->sectionCount; ++i) {
        const STSection& s = other->sections[i];
        if (!takes_part(s)) continue;
        const MapEntry* m = find_overlap(map, n, u64(s.start), u64(s.end));
        if (m == nullptr) continue;
        result += 2;
        if (report != 0)
          ST_Warning(
              "Section \"%s\" [0x%I64x, 0x%I64x) (from %s) overlaps with \"%s\" [0x%I64x, "
              "0x%I64x) (from %s)\n",
              m->name, m->start, m->end, path, name_of(other, s.name), u64(s.start), u64(s.end),
              other->executablePath != nullptr ? other->executablePath : "");
        // One hit is enough for this .dnm, which keeps its share of the result at 2.
        break;
      }
    }
  }
  gen_free_hook(map);
  return result;
}

// Attaching asks for the report through this entry.
int32_t ST_CheckSectionOverlaps(STSymbolTable* table, STDnm* dnm) {
  return STDnm_CheckSectionOverlaps(dnm, table, 1);
}

// --- orders, record movers and list helpers ---

int ST_CompareInt64(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// a and b point to 32-bit positions in dloFiles, not to records, so this orders an index table
// while the records stay in place.
int STDnm_CompareDloFileOffset(void* dnm, const void* a, const void* b) {
  const STDnm* d = static_cast<const STDnm*>(dnm);
  const uint64_t x = d->dloFiles[*static_cast<const uint32_t*>(a)].offset;
  const uint64_t y = d->dloFiles[*static_cast<const uint32_t*>(b)].offset;
  // The offsets are compared as signed numbers, so one with its top bit set sorts before the rest.
  return ST_CompareInt64(static_cast<int64_t>(x), static_cast<int64_t>(y));
}

namespace {

// Exchanges two records through a stack buffer. a and b must not overlap, as memcpy requires.
template <size_t N>
void swap_bytes(void* a, void* b) {
  unsigned char t[N];
  std::memcpy(t, a, N);
  std::memcpy(a, b, N);
  std::memcpy(b, t, N);
}

}  // namespace

// The size argument of these swaps is ignored and the width is fixed at compile time. If STSection
// changes size, the 104 here must change with it.
void STDnm_SwapSections(void* a, void* b, uint64_t) { swap_bytes<104>(a, b); }
void STDnm_Swap104(void* a, void* b, uint64_t) { swap_bytes<104>(a, b); }
void STDnm_Swap48(void* a, void* b, uint64_t) { swap_bytes<48>(a, b); }
void STDnm_Swap24(void* a, void* b, uint64_t) { swap_bytes<24>(a, b); }

STList* STDnm_ListCreate(STSymbolTable* table) { return STList_Create(table); }
STList* STDnm_ListFree(STList* list) { return STList_Free(list); }
int32_t STDnm_ListAdd(STList* list, const void* item) { return STList_DataAdd(list, item); }
