// Link labels and linkage stubs of one .dnm through the sorted indexes the
// file carries: by address (with the text/non-text preferences of
// executables whose sections overlap), by use, mangled and link name, by
// module symbol and register; the orders those indexes are sorted in; and
// the link label of a proc of a loaded .dbg.
//
// Every search halves [low, high] at (low + high) / 2, as the files' writer
// expects: which of several equal entries comes back depends on it.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"

namespace {

enum : uint8_t { kUndefined = 11, kProcedure = 2 };

inline bool is_text_sc(uint8_t sc) { return sc == ST_SC_TEXT || sc == ST_SC_DATA_IN_TEXT; }

inline const char* name_of(const STDnm* dnm, ISS iss) {
  const char* s = STDnm_StringFromISS(dnm, iss);
  return s != nullptr ? s : "";
}

// One step of a binary search: below the middle entry or above it.
inline void narrow(int32_t d, int32_t middle, int32_t* low, int32_t* high) {
  if (d < 0)
    *high = middle - 1;
  else
    *low = middle + 1;
}

// The label at a position of an index (checked when the file was read).
inline STLinkLabel* at(STDnm* dnm, const uint32_t* index, int32_t position) {
  return &dnm->linkLabels[index[position]];
}

// -1 below the label's range [adr, adr + size), 0 inside, 1 above.
inline int32_t range_of(const gadr* address, const STLinkLabel* l) {
  return gadr_range_position_len64(address, &l->address, static_cast<uint64_t>(l->size));
}

// --- label starts ---
//
// The search by address would reach a 104-byte record through the index at
// every step, so the labels' starts and lengths are kept in a compact array
// in index order: the low word of the start above the low word of the size,
// eight bytes a label. Those two decide the range test in the 16- and 32-bit
// modes, and in the 64-bit mode while every start and size fits 32 bits,
// provided no range wraps past the top of the address space (a wrapped
// range holds addresses below its start); that is checked once per
// address-mode class. Elsewhere the records are searched as they are.

// Comparison-key class of the current address mode: the offset in the
// 16-bit mode, the low word in the other 16- and 32-bit modes, the whole
// value otherwise.
int32_t mode_class() {
  switch (gadr_get_mode()) {
    case GADR_MODE_16BIT:
      return 0;
    case GADR_MODE_16BIT_16SEG:
    case GADR_MODE_32BIT:
      return 1;
    default:
      return 2;
  }
}

inline uint64_t pack(const STLinkLabel* l) {
  return (static_cast<uint64_t>(l->address.low) << 32) | static_cast<uint32_t>(l->size);
}

// The start key of a packed entry in class c.
inline uint64_t start_of(uint64_t e, int32_t c) { return c == 0 ? (e >> 32) & 0xFFFFu : e >> 32; }

// The length of a packed entry's range in class c, its range not wrapping.
inline uint64_t span_of(uint64_t e, int32_t c) {
  const uint32_t length = static_cast<uint32_t>(e);
  if (c != 0) return length;
  const uint32_t s = static_cast<uint32_t>(e >> 32) & 0xFFFFu;
  return ((s + length) & 0xFFFFu) - s;
}

// The address's key in class c.
inline uint64_t key_of(const gadr* a, int32_t c) {
  if (c == 0) return a->low & 0xFFFFu;
  if (c == 1) return a->low;
  return (static_cast<uint64_t>(a->high) << 32) | a->low;
}

// Whether the packed entries decide the range test of the label in class c.
bool packable(const STLinkLabel* l, int32_t c) {
  const uint32_t s = c == 0 ? l->address.low & 0xFFFFu : l->address.low;
  const uint32_t length = static_cast<uint32_t>(l->size);
  if (c == 0) return ((s + length) & 0xFFFFu) >= s;
  if (c == 1) return s + length >= s;
  return l->address.high == 0 && l->size >= 0 && l->size <= 0xFFFFFFFFll;
}

// The packed entries in "Labels / Adr" order, built or rebuilt when the
// index they were taken from is gone, and checked for class c; null where
// they do not decide the test in c (or no memory).
const uint64_t* label_starts(STDnm* dnm, int32_t c) {
  const uint32_t* index = dnm->linkLabelByAdrs;
  const int32_t n = dnm->linkLabelByAdrCount;
  if (dnm->labelStarts == nullptr || dnm->labelStartsIndex != index || dnm->labelStartsCount != n) {
    STDnm_DropLabelStarts(dnm);
    auto* starts = static_cast<uint64_t*>(gen_alloc_hook(static_cast<uint64_t>(n), 8));
    if (starts == nullptr) return nullptr;
    for (int32_t i = 0; i < n; ++i) starts[i] = pack(at(dnm, index, i));
    dnm->labelStarts = starts;
    dnm->labelStartsIndex = index;
    dnm->labelStartsCount = n;
  }
  const uint8_t bit = static_cast<uint8_t>(1u << c);
  if ((dnm->labelStartModes & bit) == 0) {
    bool fit = true;
    for (int32_t i = 0; i < n && fit; ++i) fit = packable(at(dnm, index, i), c);
    dnm->labelStartModes |= bit;
    if (fit) dnm->labelStartFit |= bit;
  }
  return (dnm->labelStartFit & bit) != 0 ? dnm->labelStarts : nullptr;
}

// The range test of the label at a position of "Labels / Adr" (-1 below,
// 0 inside, 1 above), from the packed entries where they decide it.
inline int32_t range_at(STDnm* dnm, const gadr* address, int32_t position) {
  const int32_t c = mode_class();
  if (const uint64_t* starts = label_starts(dnm, c); starts != nullptr) {
    const uint64_t e = starts[position];
    const uint64_t k = key_of(address, c), s = start_of(e, c);
    return k < s ? -1 : k - s < span_of(e, c) ? 0 : 1;
  }
  return range_of(address, at(dnm, dnm->linkLabelByAdrs, position));
}

// Whether the address is below the start of the label at a position.
inline bool below_start(STDnm* dnm, const gadr* address, int32_t position) {
  const int32_t c = mode_class();
  if (const uint64_t* starts = label_starts(dnm, c); starts != nullptr)
    return key_of(address, c) < start_of(starts[position], c);
  return gadr_less(address, &at(dnm, dnm->linkLabelByAdrs, position)->address);
}

// Binary search of "Labels / Adr" over [low, high]; the hit's position or -1,
// with the last middle computed in *lastMiddle.
int32_t search_adr(STDnm* dnm, const gadr* address, int32_t low, int32_t high,
                   int32_t* lastMiddle) {
  const uint32_t* index = dnm->linkLabelByAdrs;
  const int32_t c = mode_class();
  if (const uint64_t* starts = label_starts(dnm, c); starts != nullptr) {
    const uint64_t k = key_of(address, c);
    bool fetched = false;
    while (low <= high) {
      // The caller reads the hit's record through the index next: fetch that
      // part of the index while the last steps run.
      if (!fetched && high - low < 16) {
        __builtin_prefetch(index + low);
        __builtin_prefetch(index + high);
        fetched = true;
      }
      const int32_t middle = (low + high) / 2;
      *lastMiddle = middle;
      const uint64_t e = starts[middle];
      const uint64_t s = start_of(e, c);
      if (k < s)
        high = middle - 1;
      else if (k - s >= span_of(e, c))
        low = middle + 1;
      else
        return middle;
    }
    return -1;
  }
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    *lastMiddle = middle;
    const int32_t r = range_of(address, at(dnm, index, middle));
    if (r < 0)
      high = middle - 1;
    else if (r > 0)
      low = middle + 1;
    else
      return middle;
  }
  return -1;
}

// Back to the first of the labels with the same start and size, not below
// `floor` (the start of the part of the index that was searched). A start
// key or size low word that differs ends the walk without the records.
int32_t walk_back(STDnm* dnm, int32_t position, int32_t floor) {
  const uint32_t* index = dnm->linkLabelByAdrs;
  const int32_t c = mode_class();
  const uint64_t* starts =
      dnm->labelStartsIndex == index && dnm->labelStartsCount == dnm->linkLabelByAdrCount
          ? dnm->labelStarts
          : nullptr;
  while (position > floor) {
    if (starts != nullptr) {
      const uint64_t prev = starts[position - 1], here = starts[position];
      if (start_of(prev, c) != start_of(here, c) ||
          static_cast<uint32_t>(prev) != static_cast<uint32_t>(here))
        break;
    }
    const STLinkLabel* here = at(dnm, index, position);
    const STLinkLabel* prev = at(dnm, index, position - 1);
    if (prev->size != here->size || !gadr_equal(&prev->address, &here->address)) break;
    --position;
  }
  return position;
}

// The scans that look past a hit of the unwanted kind (text or non-text) for
// a label of the wanted kind that also contains the address.
STLinkLabel* scan_for_kind(STDnm* dnm, const gadr* address, int32_t hit, bool wantText) {
  const uint32_t* index = dnm->linkLabelByAdrs;
  const int32_t n = dnm->linkLabelByAdrCount;
  for (int32_t j = hit + 1; j < n; ++j) {
    STLinkLabel* l = at(dnm, index, j);
    const int32_t r = range_of(address, l);
    if (r < 0) break;
    if (r == 0 && is_text_sc(l->sc) == wantText) return l;
  }
  const STSection* section = STDnm_SectionFromAdr(dnm, address, wantText ? 1 : 0);
  if (section != nullptr && is_text_sc(section->sc)) {
    for (int32_t j = hit - 1; j >= 0; --j) {
      STLinkLabel* l = at(dnm, index, j);
      if (is_text_sc(l->sc) == wantText) {
        const int32_t r = range_of(address, l);
        if (r > 0) break;
        if (r == 0) return l;
      } else if (gadr_less(&l->address, &section->start)) {
        break;
      }
    }
  }
  return nullptr;
}

}  // namespace

// --- label starts ---

void STDnm_DropLabelStarts(STDnm* dnm) {
  if (dnm == nullptr) return;
  gen_free_hook(dnm->labelStarts);
  dnm->labelStarts = nullptr;
  dnm->labelStartsIndex = nullptr;
  dnm->labelStartsCount = 0;
  dnm->labelStartModes = dnm->labelStartFit = 0;
}

// --- the label name order ---

int32_t ST_LabelNameCompare(const char* a, const char* b, int32_t* tieBreak) {
  int32_t raw = 0;
  const int32_t d = ST_StrCaseCmpTieBreak(a, b, &raw);
  if (tieBreak != nullptr) *tieBreak = d == 0 ? raw : 0;
  return d;
}

// --- by address ---

STLinkLabel* STDnm_LinkLabelFromAdr(STDnm* dnm, const gadr* address, int32_t wantText) {
  if (dnm == nullptr || address == nullptr || dnm->linkLabelByAdrs == nullptr ||
      dnm->linkLabelByAdrCount <= 0)
    return nullptr;
  const uint32_t* index = dnm->linkLabelByAdrs;
  const int32_t n = dnm->linkLabelByAdrCount;
  const bool want = dnm->overlapFlag != 0 && wantText != 0;
  const bool preferNonText = dnm->overlapFlag != 0 && wantText == 0;
  int32_t middle = -1;

  if (dnm->textLabelCount != 0) {
    const int32_t split = dnm->textLabelCount < n ? dnm->textLabelCount : n;
    const int32_t low = want ? 0 : split;
    const int32_t high = want ? split - 1 : n - 1;
    const int32_t hit = search_adr(dnm, address, low, high, &middle);
    return hit < 0 ? nullptr : at(dnm, index, walk_back(dnm, hit, low));
  }

  if (!want && !preferNonText && dnm->labelAddressCache >= 0 && dnm->labelAddressCache < n) {
    const int32_t c = dnm->labelAddressCache;
    const int32_t r = range_at(dnm, address, c);
    if ((r < 0 && c == 0) || (r > 0 && c == n - 1)) return nullptr;
    if (r == 0 && (c == n - 1 || below_start(dnm, address, c + 1)))
      return at(dnm, index, walk_back(dnm, c, 0));
  }

  const int32_t hit = search_adr(dnm, address, 0, n - 1, &middle);
  if (hit < 0) {
    dnm->labelAddressCache = middle;
    return nullptr;
  }
  STLinkLabel* found = at(dnm, index, hit);
  if ((want && !is_text_sc(found->sc)) || (preferNonText && is_text_sc(found->sc))) {
    if (STLinkLabel* other = scan_for_kind(dnm, address, hit, want); other != nullptr) return other;
    return dnm->strictFlag != 0 ? nullptr : found;
  }
  const int32_t first = walk_back(dnm, hit, 0);
  dnm->labelAddressCache = first;
  return at(dnm, index, first);
}

STLinkLabel* STDnm_LinkLabelAfterAdr(STDnm* dnm, const gadr* address, int32_t textPart) {
  if (dnm == nullptr || address == nullptr || dnm->linkLabelByAdrs == nullptr ||
      dnm->linkLabelByAdrCount <= 0)
    return nullptr;
  const int32_t n = dnm->linkLabelByAdrCount;
  int32_t low = 0, high = n - 1;
  if (dnm->textLabelCount != 0) {
    const int32_t split = dnm->textLabelCount < n ? dnm->textLabelCount : n;
    if (textPart != 0)
      high = split - 1;
    else
      low = split;
  }
  int32_t middle = -1;
  const int32_t hit = search_adr(dnm, address, low, high, &middle);
  if (hit < 0) return nullptr;
  for (int32_t j = hit + 1; j <= high; ++j) {
    STLinkLabel* l = at(dnm, dnm->linkLabelByAdrs, j);
    if (gadr_less(address, &l->address)) return l;
  }
  return nullptr;
}

// --- by register ---

STLinkLabel* STDnm_LinkLabelFromReg(STDnm* dnm, int32_t reg) {
  if (dnm == nullptr || dnm->linkLabelByRegs == nullptr) return nullptr;
  int32_t low = 0, high = dnm->linkLabelByRegCount - 1;
  const uint32_t key = static_cast<uint32_t>(reg);
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    STLinkLabel* l = at(dnm, dnm->linkLabelByRegs, middle);
    if (key < l->address.low)
      high = middle - 1;
    else if (key > l->address.low)
      low = middle + 1;
    else
      return l;
  }
  return nullptr;
}

STLinkLabel* STDnm_LinkLabelFromRegPlusOffset(STDnm* dnm, int32_t, int64_t) {
  if (dnm != nullptr && dnm->linkLabelByRegPlusOffsetCount > 0)
    ST_Unimplemented("[STDnm_LinkLabelFromRegPlusOffset]");
  return nullptr;
}

// --- by name ---

int32_t STDnm_IsInlinedCppLabelMatch(const STLinkLabel* label, const char* name) {
  if (!ST_FlagOn(STFLAG_ResolveInlinedLinkLabel) || label == nullptr || name == nullptr) return 0;
  if (label->llc != kUndefined || !STLinkLabel_Flag(label, 5)) return 0;
  const STDloFile* dlo = ST_DloFileFromLinkLabel(label);
  if (dlo == nullptr || dlo->language != 3) return 0;
  return std::strstr(name, "::") != nullptr ? 1 : 0;
}

STLinkLabel* STDnm_LinkLabelFromUseName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                        int32_t llc) {
  if (dnm == nullptr || name == nullptr || *name == '\0' || dnm->linkLabelByUseNames == nullptr)
    return nullptr;
  int32_t low = 0, high = dnm->linkLabelByUseNameCount - 1;
  const uint32_t* index = dnm->linkLabelByUseNames;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    STLinkLabel* l = at(dnm, index, middle);
    // Either half may come next: fetch both next index entries while this
    // name is compared.
    __builtin_prefetch(index + (low + middle - 1) / 2);
    __builtin_prefetch(index + (middle + 1 + high) / 2);
    int32_t t = 0;
    const int32_t d = ST_LabelNameCompare(name, name_of(dnm, l->useName), &t);
    if (d != 0) {
      narrow(d, middle, &low, &high);
      continue;
    }
    if (t == 0 || caseInsensitive != 0) {
      // An Undefined label that stands for the name answers any class.
      if (l->llc == kUndefined && STLinkLabel_Flag(l, 9)) return l;
      if (llc == kProcedure && STDnm_IsInlinedCppLabelMatch(l, name) != 0) return l;
    }
    if (llc != l->llc) {
      narrow(llc < l->llc ? -1 : 1, middle, &low, &high);
      continue;
    }
    if (caseInsensitive != 0 || t == 0) return l;
    narrow(t, middle, &low, &high);
  }
  return nullptr;
}

STLinkLabel* STDnm_LinkLabelFromMangledNameEx(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                              int32_t llc, int32_t* position, int32_t alternative) {
  if (position != nullptr) *position = -1;
  if (dnm == nullptr || name == nullptr || *name == '\0' || dnm->linkLabelByMangledNames == nullptr)
    return nullptr;
  int32_t low = 0, high = dnm->linkLabelByMangledNameCount - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    STLinkLabel* l = at(dnm, dnm->linkLabelByMangledNames, middle);
    int32_t t = 0;
    const ISS key = alternative != 0 ? l->altMangledName : l->mangleName;
    const int32_t d = ST_LabelNameCompare(name, name_of(dnm, key), &t);
    if (d != 0) {
      narrow(d, middle, &low, &high);
      continue;
    }
    if (llc != l->llc) {
      narrow(llc < l->llc ? -1 : 1, middle, &low, &high);
      continue;
    }
    if (caseInsensitive != 0 || t == 0) {
      if (position != nullptr) *position = middle;
      return l;
    }
    narrow(t, middle, &low, &high);
  }
  return nullptr;
}

STLinkLabel* STDnm_LinkLabelFromMangledName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t llc) {
  return STDnm_LinkLabelFromMangledNameEx(dnm, name, caseInsensitive, llc, nullptr, 0);
}

STLinkLabel* STDnm_LinkLabelWithSameMangledName(STDnm* dnm, int32_t position, int32_t iDbg,
                                                int32_t iSym) {
  if (dnm == nullptr || dnm->linkLabelByMangledNames == nullptr || position < 0 ||
      position >= dnm->linkLabelByMangledNameCount)
    return nullptr;
  const uint32_t* index = dnm->linkLabelByMangledNames;
  STLinkLabel* base = at(dnm, index, position);
  auto matches = [&](const STLinkLabel* l) { return l->iDbg == iDbg && l->iSym == iSym; };
  if (matches(base)) return base;
  const char* name = name_of(dnm, base->mangleName);
  for (int32_t j = position - 1; j >= 0; --j) {
    STLinkLabel* l = at(dnm, index, j);
    if (std::strcmp(name_of(dnm, l->mangleName), name) != 0) break;
    if (matches(l)) return l;
  }
  for (int32_t j = position + 1; j < dnm->linkLabelByMangledNameCount; ++j) {
    STLinkLabel* l = at(dnm, index, j);
    if (std::strcmp(name_of(dnm, l->mangleName), name) != 0) break;
    if (matches(l)) return l;
  }
  return base;
}

STLinkLabel* STDnm_LinkLabelFromLinkName(STDnm* dnm, const char* name) {
  if (dnm == nullptr || name == nullptr || *name == '\0' || dnm->linkLabelByLinkNames == nullptr)
    return nullptr;
  int32_t low = 0, high = dnm->linkLabelByLinkNameCount - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    STLinkLabel* l = at(dnm, dnm->linkLabelByLinkNames, middle);
    const int32_t d = ST_StrCmp(name, name_of(dnm, l->linkName));
    if (d == 0) return l;
    narrow(d, middle, &low, &high);
  }
  return nullptr;
}

STLinkLabel* STDnm_LinkLabelFromIDbgAndISym(STDnm* dnm, int32_t iDbg, int32_t iSym) {
  if (dnm == nullptr || dnm->staticLinkLabels == nullptr) return nullptr;
  int32_t low = 0, high = dnm->staticLinkLabelCount - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    STLinkLabel* l = at(dnm, dnm->staticLinkLabels, middle);
    int32_t d = iDbg < l->iDbg ? -1 : iDbg > l->iDbg ? 1 : 0;
    if (d == 0) d = iSym < l->iSym ? -1 : iSym > l->iSym ? 1 : 0;
    if (d == 0) return l;
    narrow(d, middle, &low, &high);
  }
  return nullptr;
}

int32_t STDnm_UseNameIndexSearch(STDnm* dnm, const char* prefix) {
  if (dnm == nullptr || prefix == nullptr || dnm->linkLabelByUseNames == nullptr) return -1;
  const int32_t n = dnm->linkLabelByUseNameCount;
  int32_t low = 0, high = n - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const STLinkLabel* l = at(dnm, dnm->linkLabelByUseNames, middle);
    if (ST_StrCasePrefixTieBreak(prefix, name_of(dnm, l->useName), nullptr) <= 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  if (low >= n) return -1;
  const STLinkLabel* l = at(dnm, dnm->linkLabelByUseNames, low);
  return ST_StrCasePrefixTieBreak(prefix, name_of(dnm, l->useName), nullptr) == 0 ? low : -1;
}

// --- linkage stubs ---

STLinkageStub* STDnm_LinkageStubFromAdr(STDnm* dnm, const gadr* address) {
  if (dnm == nullptr || address == nullptr || dnm->linkageStubByAdrs == nullptr) return nullptr;
  int32_t low = 0, high = dnm->linkageStubByAdrCount - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    STLinkageStub* s = &dnm->linkageStubs[dnm->linkageStubByAdrs[middle]];
    const int32_t r =
        gadr_range_position_len64(address, &s->address, static_cast<uint64_t>(s->size));
    if (r == 0) return s;
    narrow(r, middle, &low, &high);
  }
  return nullptr;
}

STLinkageStub* STDnm_LinkageStubFromLinkName(STDnm* dnm, const char* name) {
  if (dnm == nullptr || name == nullptr || *name == '\0' || dnm->linkageStubByLinkNames == nullptr)
    return nullptr;
  int32_t low = 0, high = dnm->linkageStubByLinkNameCount - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    STLinkageStub* s = &dnm->linkageStubs[dnm->linkageStubByLinkNames[middle]];
    const int32_t d = ST_StrCmp(name, name_of(dnm, s->linkName));
    if (d == 0) return s;
    narrow(d, middle, &low, &high);
  }
  return nullptr;
}

// --- the link label of a proc ---

STLinkLabel* ST_LinkLabelFromProc(STProc* proc) {
  if (proc == nullptr || proc->dbg == nullptr || proc->dbg->dnm == nullptr) return nullptr;
  STDbg* dbg = proc->dbg;
  STDnm* dnm = dbg->dnm;
  const int32_t iDlo = dbg->iDlo;
  const int32_t iSym = proc->iSym;
  const bool isStatic = STProc_Flag(proc, 1, 0);
  const bool isInline = STProc_Flag(proc, 1, 1);
  const bool f12 = STProc_Flag(proc, 1, 2);
  const bool f16 = STProc_Flag(proc, 1, 6);

  if (dbg->version > 6) {
    const char* mangled = ST_MangledNameFromProc(proc);
    STLinkLabel* label = nullptr;
    int32_t position = -1;
    if (f12 || (isInline && !isStatic)) {
      label = STDnm_LinkLabelFromMangledNameEx(dnm, mangled, 0, kUndefined, &position, 0);
    } else if (isStatic) {
      if (dnm->version >= 17) label = STDnm_LinkLabelFromIDbgAndISym(dnm, iDlo, iSym);
    } else {
      label = STDnm_LinkLabelFromMangledNameEx(dnm, mangled, 0, kProcedure, &position, 0);
      // Producer property 4: the compiler may mark a static function global.
      if (label == nullptr && dnm->version >= 17 && (dbg->producerProperties & 0x10) != 0) {
        label = STDnm_LinkLabelFromIDbgAndISym(dnm, iDlo, iSym);
        if (label != nullptr)
          ST_Warning("[ST_LinkLabelFromProc]: fStatic linkLabel/proc mismatch for \"%s\" in \"%s\"",
                     mangled, ST_ObjectFileBaseNameFromLinkLabel(label));
      }
    }
    if (label != nullptr && position >= 0)
      label = STDnm_LinkLabelWithSameMangledName(dnm, position, iDlo, iSym);
    if (label != nullptr) {
      if (label->iDbg == iDlo && label->iSym == iSym) return label;
      if (isInline && !isStatic && ST_FlagOn(STFLAG_useOneLinkLabelForInlineProcsWithTheSameName))
        return label;
      if (f16 && !isStatic) return label;
      ST_Warning("[ST_LinkLabelFromProc]: misguess for \"%s\"", mangled);
    }
  }

  if (ST_FlagOn(STFLAG_NoLinkLabelSequentialScan) || dnm->linkLabels == nullptr) return nullptr;
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i)
    if (dnm->linkLabels[i].iDbg == iDlo && dnm->linkLabels[i].iSym == iSym)
      return &dnm->linkLabels[i];
  return nullptr;
}

// --- index orders ---

namespace {

inline STDnm* as_dnm(void* context) { return static_cast<STDnm*>(context); }
inline int32_t entry(const void* p) {
  return static_cast<int32_t>(*static_cast<const uint32_t*>(p));
}
inline int sign3(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

int label_adr_order(STDnm* dnm, int32_t a, int32_t b) {
  const STLinkLabel& x = dnm->linkLabels[a];
  const STLinkLabel& y = dnm->linkLabels[b];
  if (int c = gadr_compare(&x.address, &y.address); c != 0) return c < 0 ? -1 : 1;
  if (x.size != y.size) return x.size < y.size ? -1 : 1;
  const bool fx = STLinkLabel_Flag(&x, 2), fy = STLinkLabel_Flag(&y, 2);
  if (fx != fy) return fx ? -1 : 1;
  return sign3(static_cast<int64_t>(a) - b);
}

// Name, then class, then the case tie-break; equal pairs get `flag`.
int label_name_order(STDnm* dnm, int32_t a, int32_t b, ISS STLinkLabel::*field, int32_t flag) {
  STLinkLabel& x = dnm->linkLabels[a];
  STLinkLabel& y = dnm->linkLabels[b];
  int32_t t = 0;
  const int32_t d = ST_LabelNameCompare(name_of(dnm, x.*field), name_of(dnm, y.*field), &t);
  if (d != 0) return d < 0 ? -1 : 1;
  if (x.llc != y.llc) return x.llc < y.llc ? -1 : 1;
  if (t != 0) return t < 0 ? -1 : 1;
  if (a != b) {
    STLinkLabel_SetFlag(&x, flag, true);
    STLinkLabel_SetFlag(&y, flag, true);
  }
  return 0;
}

}  // namespace

int STDnm_CompareLabelAdr(void* dnm, const void* a, const void* b) {
  return label_adr_order(as_dnm(dnm), entry(a), entry(b));
}

int STDnm_CompareLabelAdrTextFirst(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  const bool tx = is_text_sc(d->linkLabels[entry(a)].sc);
  const bool ty = is_text_sc(d->linkLabels[entry(b)].sc);
  if (tx != ty) return tx ? -1 : 1;
  return label_adr_order(d, entry(a), entry(b));
}

int STDnm_CompareLabelUseName(void* dnm, const void* a, const void* b) {
  return label_name_order(as_dnm(dnm), entry(a), entry(b), &STLinkLabel::useName, 11);
}

int STDnm_CompareLabelMangledName(void* dnm, const void* a, const void* b) {
  return label_name_order(as_dnm(dnm), entry(a), entry(b), &STLinkLabel::mangleName, 12);
}

int STDnm_CompareLabelLinkName(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  return sign3(ST_StrCmp(name_of(d, d->linkLabels[entry(a)].linkName),
                         name_of(d, d->linkLabels[entry(b)].linkName)));
}

int STDnm_CompareLabelStatic(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  const STLinkLabel& x = d->linkLabels[entry(a)];
  const STLinkLabel& y = d->linkLabels[entry(b)];
  if (x.iDbg != y.iDbg) return x.iDbg < y.iDbg ? -1 : 1;
  return sign3(static_cast<int64_t>(x.iSym) - y.iSym);
}

int STDnm_CompareLabelReg(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  const uint32_t x = d->linkLabels[entry(a)].address.low;
  const uint32_t y = d->linkLabels[entry(b)].address.low;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The offset of a register-plus-offset label is held in its size field.
int STDnm_CompareLabelRegPlusOffset(void* dnm, const void* a, const void* b) {
  if (int c = STDnm_CompareLabelReg(dnm, a, b); c != 0) return c;
  STDnm* d = as_dnm(dnm);
  const int64_t x = d->linkLabels[entry(a)].size, y = d->linkLabels[entry(b)].size;
  return x < y ? -1 : x > y ? 1 : 0;
}

int STDnm_CompareStubLinkName(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  return sign3(ST_StrCmp(name_of(d, d->linkageStubs[entry(a)].linkName),
                         name_of(d, d->linkageStubs[entry(b)].linkName)));
}

int STDnm_CompareStubAdr(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  const STLinkageStub& x = d->linkageStubs[entry(a)];
  const STLinkageStub& y = d->linkageStubs[entry(b)];
  if (int c = gadr_compare(&x.address, &y.address); c != 0) return c < 0 ? -1 : 1;
  if (x.size != y.size) return x.size < y.size ? -1 : 1;
  return sign3(static_cast<int64_t>(entry(a)) - entry(b));
}

int STDnm_CompareLinkLabelRecordsByLinkName(void*, const void* a, const void* b) {
  const STLinkLabel* x = static_cast<const STLinkLabel*>(a);
  const STLinkLabel* y = static_cast<const STLinkLabel*>(b);
  return sign3(ST_StrCmp(name_of(x->dnm, x->linkName), name_of(y->dnm, y->linkName)));
}
