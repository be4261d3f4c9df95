// Offsetting and run-time relocation of a loaded .dnm: section offsets by
// name or storage class, the init fix-up that first derives the file's own
// bases for some object formats, the client's run-time addresses for labels
// the file leaves unknown, and the sorts that restore address order after.
#include <cstring>
#include <initializer_list>

#include "base/memory/indgen.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/reloc/st_reloc.h"

namespace {

// Raw values compared with a label's sc and llc bytes. Labels of the register and optimized-away
// classes are not moved; run-time relocation handles only the data, procedure and label kinds.
enum : uint8_t {
  kScNil = 0,
  kScRegister = 4,
  kScRegPlusOffset = 19,
  kScOptimizedAway = 20,
  kLlcData = 1,
  kLlcProcedure = 2,
  kLlcLabel = 5,
  kLlcUndefined = 11,
};

// Label flags: 2 sorts first at equal address and size; 4 the label was
// copied forward from an update's original; 5, 15, 16 and 18 keep a label
// out of every section.
constexpr int32_t kFlagCopiedForward = 4;

inline bool is_text_sc(uint8_t sc) { return sc == ST_SC_TEXT || sc == ST_SC_DATA_IN_TEXT; }

inline bool is_register_sc(uint8_t sc) { return sc == kScRegister || sc == kScRegPlusOffset; }

const char* text_of(const STDnm* dnm, ISS iss) {
  const char* s = STDnm_StringFromISS(dnm, iss);
  return s != nullptr ? s : "";
}

// The default offset of a storage class, null for a class no default covers.
const gadr* class_offset(const STSectionOffsets* d, uint8_t sc) {
  switch (sc) {
    case ST_SC_TEXT:
      return &d->textOffset;
    case ST_SC_DATA:
      return &d->dataOffset;
    case ST_SC_BSS:
      return &d->bssOffset;
    case ST_SC_DATA_IN_TEXT:
      return &d->ditOffset;
    default:
      return nullptr;
  }
}

// An entry of the descriptor by name only (no storage-class fallback).
bool named_offset(const STSectionOffsets* d, const char* name, gadr* out) {
  return name != nullptr && *name != '\0' && ST_SectionOffsetFromName(d, name, out, nullptr) == 0;
}

// An offset listed under the section's name wins over its class default. Absolute and info
// sections move only when named, without a warning otherwise.
void move_sections(STDnm* dnm, const STSectionOffsets* d) {
  for (int32_t i = 0; i < dnm->sectionCount; ++i) {
    STSection* s = &dnm->sections[i];
    gadr off{};
    if (!named_offset(d, text_of(dnm, s->name), &off)) {
      if (s->sc == ST_SC_ABSOLUTE || s->sc == ST_SC_INFO) continue;
      const gadr* c = class_offset(d, s->sc);
      if (c == nullptr) {
        ST_Warning("[ST_OffsetDnm]: bad sec->sc");
        continue;
      }
      off = *c;
    }
    gadr_add_if_valid(&s->start, &off);
    gadr_add_if_valid(&s->end, &off);
  }
}

void move_stubs(STDnm* dnm, const STSectionOffsets* d) {
  for (int32_t i = 0; i < dnm->linkageStubCount; ++i) {
    STLinkageStub* stub = &dnm->linkageStubs[i];
    gadr off = d->textOffset;
    gadr named{};
    const STSection* s = STDnm_SectionFromSectionNumber(dnm, stub->linkageSectionNumber);
    if (s != nullptr && named_offset(d, text_of(dnm, s->name), &named)) off = named;
    gadr_add_if_valid(&stub->address, &off);
  }
}

bool label_moves(const STLinkLabel* l) {
  return l->sc != kScOptimizedAway && !is_register_sc(l->sc) && !gadr_is_invalid(&l->address);
}

// The name of each label's section, taken while sections and labels still
// agree: once the sections have moved, a label's old address no longer
// falls inside its own section.
const char** label_section_names(STDnm* dnm) {
  if (dnm->linkLabelCount <= 0 || dnm->linkLabels == nullptr) return nullptr;
  // One zeroed slot per label; a label without a section keeps a null slot and later takes its
  // class default. The caller frees the array only, not the strings.
  auto** names = static_cast<const char**>(
      gen_alloc_hook(static_cast<uint64_t>(dnm->linkLabelCount), sizeof(const char*)));
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
    const STLinkLabel* l = &dnm->linkLabels[i];
    if (!label_moves(l)) continue;
    if (const STSection* s = ST_SectionFromLinkLabel(l); s != nullptr)
      names[i] = text_of(dnm, s->name);
  }
  return names;
}

void move_labels(STDnm* dnm, const STSectionOffsets* main, const STSectionOffsets* copyForward,
                 const char* const* sectionNames) {
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
    STLinkLabel* l = &dnm->linkLabels[i];
    // The flag splits labels into two groups, and a null descriptor leaves its group in place.
    const STSectionOffsets* d = STLinkLabel_Flag(l, kFlagCopiedForward) ? copyForward : main;
    if (d == nullptr || !label_moves(l)) continue;
    gadr off{};
    if (!named_offset(d, sectionNames != nullptr ? sectionNames[i] : nullptr, &off)) {
      // Absolute labels, and undefined ones without a class, stay where they are with no warning
      // unless a section name matched above.
      if (l->sc == ST_SC_ABSOLUTE || (l->sc == kScNil && l->llc == kLlcUndefined)) continue;
      const gadr* c = class_offset(d, l->sc);
      if (c == nullptr) {
        ST_Warning("[ST_OffsetDnm]: bad llc->sc (%s,%s)", ST_MangledNameFromLinkLabel(l),
                   ST_SbFSc(l->sc));
        continue;
      }
      off = *c;
    }
    gadr_add_if_valid(&l->address, &off);
  }
}

// The zero descriptor stands for "not moved" wherever one is missing.
const STSectionOffsets* or_zero(const STSectionOffsets* d, const STSectionOffsets* zero) {
  return d != nullptr ? d : zero;
}

// Derives the .dnm's own bases once, for the object formats whose addresses
// are relative to their first sections; the applied offsets start from them.
void init_fix_up(STDnm* dnm, const STSectionOffsets* wanted) {
  const int32_t n = dnm->sectionCount;
  const STSection* s = dnm->sections;
  const uint8_t format = dnm->objectModuleFormat;
  STSectionOffsets bases{};
  // Here a base is normally a section's own start, so a wanted offset acts as the section's new
  // address: .data starting at 0x2000 with 0x9000 wanted moves by 0x7000 and lands at 0x9000. The
  // cases run from the last section to the first, and the order expected is .text, then .data or
  // .bss, then .bss.
  if ((format == 1 || format == 2) && dnm->runTimeRelocationFlag != 0) {
    if (n >= 4) ST_Error("[ST_OffsetDnmFile]: too many sections for init-fixup");
    if (n >= 3) {
      if (s[2].sc == ST_SC_BSS)
        bases.bssOffset = s[2].start;
      else
        ST_Error("[ST_OffsetDnmFile]: sec 2 is not .bss");
    }
    if (n >= 2) {
      if (s[1].sc == ST_SC_DATA)
        bases.dataOffset = s[1].start;
      else if (s[1].sc == ST_SC_BSS)
        bases.bssOffset = s[1].start;
      else
        ST_Error("[ST_OffsetDnmFile]: sec 1 is not .data or .bss");
    }
    if (n >= 1) {
      if (s[0].sc == ST_SC_TEXT)
        bases.textOffset = s[0].start;
      else
        ST_Error("[ST_OffsetDnmFile]: sec 0 is not .text");
    }
    // An empty .data before .bss: the bss base is where .data ends.
    if (format == 1 && wanted->kind == 2 && n == 3 && s[1].sc == ST_SC_DATA &&
        s[2].sc == ST_SC_BSS && !gadr_is_zero_or_invalid(&s[1].start) &&
        !gadr_is_zero_or_invalid(&s[2].start) && gadr_equal(&s[1].end, &s[1].start) &&
        !gadr_equal(&s[1].end, &s[2].start))
      bases.bssOffset = s[1].end;
  } else if (format == 3 && dnm->objectModuleType == 1 && wanted->kind == 4 &&
             gadr_equal(&wanted->dataOffset, &wanted->bssOffset)) {
    // The bss base is minus the end of the last data section, so the difference adds that end
    // back: with data ending at 0x500 and 0x10000 wanted, .bss moves by 0x10500. Without a data
    // section the end stays zero.
    gadr e{};
    for (int32_t i = 0; i < n; ++i)
      if (s[i].sc == ST_SC_DATA) e = s[i].end;
    gadr zero{};
    gadr_sub(&bases.bssOffset, &zero, &e);
  } else if (dnm->offsetApplied == 0 && format == 3 && dnm->objectModuleType == 3) {
    // The first section that is not info gives one base for all four classes, rounded down to a
    // multiple of 4096: a start of 0x401234 gives 0x401000. The bases stay zero when the wanted
    // offsets are zero.
    const STSection* first = nullptr;
    for (int32_t i = 0; i < n && first == nullptr; ++i)
      if (s[i].sc != ST_SC_INFO) first = &s[i];
    if (first != nullptr) {
      gadr b = first->start;
      gadr_align_down(&b, 4096);
      if (!gadr_is_zero(&b) && ST_SectionOffsetsAreZero(wanted) == 0)
        bases.textOffset = bases.ditOffset = bases.dataOffset = bases.bssOffset = b;
    }
  } else {
    // fixedUp stays 0 here, so the next ST_OffsetDnmFile call tests the conditions again.
    return;
  }
  // Two separate copies are needed: appliedOffsets is replaced by later moves, while
  // initFixUpBases keeps the bases that ST_OffsetDbgFile gives a .dbg as its starting point.
  ST_SectionOffsetsRelease(dnm->initFixUpBases);
  dnm->initFixUpBases = ST_SectionOffsetsDuplicate(&bases);
  ST_SectionOffsetsRelease(dnm->appliedOffsets);
  dnm->appliedOffsets = ST_SectionOffsetsDuplicate(&bases);
  dnm->fixedUp = 1;
}

// Reads one number of a "<LABOFF:" name; false when no digit is there.
bool read_number(const char* text, const char** end, uint32_t* value) {
  char* stop = nullptr;
  *value = gen_strtoul(text, &stop, 0);
  *end = stop != nullptr ? stop : text;
  return *end != text;
}

// "<LABOFF:n,off>": the address of label n plus off. False (reported by
// the caller) when n names no label.
bool relocate_by_label_offset(STDnm* dnm, STLinkLabel* l, const char* name) {
  // When 12,16 follows the 8-character prefix, n is 12, the comma is skipped, and the label
  // receives the address of label 12 plus 16.
  const char* p = name + 8;
  uint32_t n = 0;
  if (!read_number(p, &p, &n)) return false;
  // The one character that ends the number, unless the name ends there.
  if (*p != '\0') ++p;
  // The result is ignored, so a name without a second number is still accepted.
  uint32_t off = 0;
  read_number(p, &p, &off);
  const STLinkLabel* target = STDnm_LinkLabelFromILinkLabel(dnm, static_cast<int32_t>(n));
  if (target == nullptr) return false;
  // A target still unknown gives an unknown address, never a sum with the
  // invalid address.
  gadr address = target->address;
  // The cast makes large values negative: 0xFFFFFFF0 is applied as -16.
  gadr_add_offset_if_valid(&address, static_cast<int32_t>(off));
  l->address = address;
  return true;
}

}  // namespace

// --- descriptors on the heap ---

STSectionOffsets* ST_SectionOffsetsDuplicate(const STSectionOffsets* src) {
  auto* d = static_cast<STSectionOffsets*>(gen_alloc_hook(1, sizeof(STSectionOffsets)));
  if (src != nullptr) ST_SectionOffsetsCopy(d, src);
  return d;
}

// Only for descriptors made by ST_SectionOffsetsDuplicate: it frees what the descriptor holds and
// then the descriptor itself. Those on the stack take ST_SectionOffsetsFree alone.
void ST_SectionOffsetsRelease(STSectionOffsets* desc) {
  if (desc == nullptr) return;
  ST_SectionOffsetsFree(desc);
  gen_free_hook(desc);
}

// --- the section of a label ---

STSection* ST_SectionFromLinkLabel(const STLinkLabel* label) {
  if (label == nullptr) return nullptr;
  STDnm* dnm = label->dnm;
  if (dnm == nullptr) {
    ST_Error("[ST_SectionFromLinkLabel]: unattached link label!");
    return nullptr;
  }
  // With section numbers the answer does not depend on the label's address; the tests below apply
  // only to the lookup by address.
  if (dnm->labelSectionNumberFlag != 0)
    return STDnm_SectionFromSectionNumber(dnm, label->sectionNumber);
  if (label->llc == kLlcUndefined && gadr_is_zero_or_invalid(&label->address)) return nullptr;
  for (int32_t flag : {5, 15, 16, 18})
    if (STLinkLabel_Flag(label, flag)) return nullptr;
  if (is_register_sc(label->sc)) return nullptr;
  // This finds the right section only while the label and its section have moved equally far,
  // which is why ST_OffsetDnm gathers the names first.
  return STDnm_SectionFromAdr(dnm, &label->address, is_text_sc(label->sc) ? 1 : 0);
}

// --- sorting ---

int STDnm_CompareSections(void*, const void* a, const void* b) {
  const auto* x = static_cast<const STSection*>(a);
  const auto* y = static_cast<const STSection*>(b);
  if (int c = gadr_compare(&x->start, &y->start); c != 0) return c < 0 ? -1 : 1;
  // At 0x1000 the empty section 0x1000 to 0x1000 sorts before 0x1000 to 0x2000. In the other order
  // its start would lie inside its neighbour, and STDnm_SortSections would report an overlap.
  const bool ex = gadr_equal(&x->end, &x->start), ey = gadr_equal(&y->end, &y->start);
  if (ex != ey) return ex ? -1 : 1;
  if (ex) return 0;
  return x->sc < y->sc ? -1 : x->sc > y->sc ? 1 : 0;
}

int32_t STDnm_SortSections(STDnm* dnm) {
  if (dnm == nullptr) return 0;
  dnm->overlapFlag = 0;
  if (dnm->sections != nullptr && dnm->sectionCount > 1) {
    ST_Sort(nullptr, dnm->sections, dnm->sectionCount, static_cast<int32_t>(sizeof(STSection)),
            STDnm_CompareSections, STDnm_SwapSections);
    // Comparing neighbours is enough: in start order, a section that begins inside an earlier one
    // means the section right after that earlier one begins inside it too. For example, 0x1000 to
    // 0x3000 followed by a start of 0x2000 sets the flag.
    for (int32_t i = 1; i < dnm->sectionCount; ++i) {
      const STSection& prev = dnm->sections[i - 1];
      if (gadr_range_position(&dnm->sections[i].start, &prev.start, &prev.end) == 0) {
        dnm->overlapFlag = 1;
        break;
      }
    }
  }
  STDnm_ResetLookupCaches(dnm);  // cached positions name records that moved
  return 0;
}

namespace {

// An index whose entries all name records can be sorted by them.
bool index_in_range(const uint32_t* index, int32_t n, int32_t records) {
  for (int32_t i = 0; i < n; ++i)
    if (index[i] >= static_cast<uint32_t>(records)) return false;
  return true;
}

}  // namespace

int32_t STDnm_SortLabelAdrIndex(STDnm* dnm) {
  if (dnm == nullptr) return 0;
  uint32_t* index = dnm->linkLabelByAdrs;
  const int32_t n = dnm->linkLabelByAdrCount;
  // Stays 0 unless overlapping sections force the text-first order below.
  dnm->textLabelCount = 0;
  if (index != nullptr && n > 0 && index_in_range(index, n, dnm->linkLabelCount)) {
    // overlapFlag comes from STDnm_SortSections, so sections must be sorted before labels. When it
    // is set, text labels come first and textLabelCount marks where they end: two text labels
    // followed by three others give 2.
    if (dnm->overlapFlag != 0) {
      ST_Sort(dnm, index, n, 4, STDnm_CompareLabelAdrTextFirst, ST_Swap4);
      int32_t count = 0;
      while (count < n && is_text_sc(dnm->linkLabels[index[count]].sc)) ++count;
      dnm->textLabelCount = count;
    } else {
      ST_Sort(dnm, index, n, 4, STDnm_CompareLabelAdr, ST_Swap4);
    }
  }
  STDnm_ResetLookupCaches(dnm);
  return 0;
}

// Sorts positions, not the stubs themselves, so a stub's place in linkageStubs stays the same.
int32_t STDnm_SortStubAdrIndex(STDnm* dnm) {
  if (dnm == nullptr) return 0;
  uint32_t* index = dnm->linkageStubByAdrs;
  const int32_t n = dnm->linkageStubByAdrCount;
  if (index != nullptr && n > 0 && index_in_range(index, n, dnm->linkageStubCount))
    ST_Sort(dnm, index, n, 4, STDnm_CompareStubAdr, ST_Swap4);
  return 0;
}

// --- offsetting ---

int32_t ST_OffsetDnm(STDnm* dnm, const STSectionOffsets* main,
                     const STSectionOffsets* copyForward) {
  if (dnm == nullptr) return 0;
  // init_fix_up reads this flag and does not derive page-aligned bases for a .dnm that has already
  // moved.
  if (main != nullptr) dnm->offsetApplied = 1;
  if (copyForward != nullptr) dnm->copyForwardOffsetApplied = 1;
  const char** sectionNames = label_section_names(dnm);
  if (main != nullptr) {
    gadr_add_if_valid(&dnm->textAddressA, &main->textOffset);
    gadr_add_if_valid(&dnm->textAddressB, &main->textOffset);
    move_sections(dnm, main);
    // Sorting here also renews overlapFlag, which decides the label order at the end.
    STDnm_SortSections(dnm);
    move_stubs(dnm, main);
  }
  move_labels(dnm, main, copyForward, sectionNames);
  gen_free_hook(sectionNames);
  if (main != nullptr)
    for (int32_t i = 0; i < dnm->traceRegionCount; ++i)
      gadr_add_if_valid(&dnm->traceRegions[i].address, &main->textOffset);
  STDnm_SortLabelAdrIndex(dnm);
  return 0;
}

int32_t ST_OffsetDnmFile(STDnm* dnm, const STSectionOffsets* wanted) {
  if (dnm == nullptr) return 0;
  const STSectionOffsets zero{};
  wanted = or_zero(wanted, &zero);
  // The fix-up must come before the difference, because it can replace appliedOffsets.
  if (dnm->fixedUp == 0) init_fix_up(dnm, wanted);
  STSectionOffsets delta{};
  // With 0x1000 in effect and 0x3000 wanted the delta is 0x2000; the same request again gives zero
  // and returns before the .dbg files are visited.
  ST_SectionOffsetsDifference(&delta, wanted, or_zero(dnm->appliedOffsets, &zero), dnm);
  if (ST_SectionOffsetsAreZero(&delta) != 0) {
    ST_SectionOffsetsFree(&delta);
    return 0;
  }
  ST_SectionOffsetsRelease(dnm->appliedOffsets);
  dnm->appliedOffsets = ST_SectionOffsetsDuplicate(wanted);
  if (ST_FlagOn(STFLAG_reportDnmOffsets))
    ST_Info("offsetting \"%s\"", dnm->dnmPath != nullptr ? dnm->dnmPath : "");
  const int32_t result = ST_OffsetDnm(dnm, &delta, nullptr);
  ST_SectionOffsetsFree(&delta);
  // The .dbg files get the full wanted offsets and not the delta, because each keeps its own
  // record and works out its own difference.
  for (int32_t i = 0; i < dnm->dloFileCount; ++i)
    if (dnm->dloFiles[i].dbg != nullptr) ST_OffsetDbgFile(dnm->dloFiles[i].dbg, wanted);
  STDnm_ResetLookupCaches(dnm);
  return result;
}

int32_t ST_OffsetDnmCopyForward(STDnm* dnm, const STSectionOffsets* originalOffsets) {
  if (dnm == nullptr) return 0;
  const STSectionOffsets zero{};
  originalOffsets = or_zero(originalOffsets, &zero);
  STSectionOffsets delta{};
  // The comparison uses copyForwardOffsets, separate from appliedOffsets, since an update and the
  // labels copied from its original can sit at different offsets.
  ST_SectionOffsetsDifference(&delta, originalOffsets, or_zero(dnm->copyForwardOffsets, &zero),
                              dnm);
  if (ST_SectionOffsetsAreZero(&delta) != 0) {
    ST_SectionOffsetsFree(&delta);
    return 0;
  }
  ST_SectionOffsetsRelease(dnm->copyForwardOffsets);
  dnm->copyForwardOffsets = ST_SectionOffsetsDuplicate(originalOffsets);
  const int32_t result = ST_OffsetDnm(dnm, nullptr, &delta);
  ST_SectionOffsetsFree(&delta);
  for (int32_t i = 0; i < dnm->dloFileCount; ++i)
    if (dnm->dloFiles[i].dbg != nullptr)
      ST_OffsetDbgCopyForward(dnm->dloFiles[i].dbg, originalOffsets);
  STDnm_ResetLookupCaches(dnm);
  return result;
}

// --- run-time relocation ---

int32_t ST_RunTimeRelocateDnmFile(STDnm* dnm) {
  if (dnm == nullptr || dnm->runTimeRelocationFlag == 0) return 0;
  if (dnm->runTimeRelocated != 0) {
    ST_Warning("[ST_RunTimeRelocateDnmFile]: already called for \"%s\"",
               dnm->executablePath != nullptr ? dnm->executablePath : "");
    return 0;
  }
  // Set before the steps that can fail, so a failed attempt is not repeated: a second call warns
  // and returns 0. ST_RunTimeRelocateDloFile also requires it.
  dnm->runTimeRelocated = 1;
  if (dnm->symbolTable == nullptr) return -1;
  // An answer other than 0 stops here, before this loop or the .dbg files are reached.
  if (int32_t r = STClient_runTimeRelocateBegin(dnm); r != 0) return r;
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
    STLinkLabel* l = &dnm->linkLabels[i];
    if (l->llc != kLlcData && l->llc != kLlcProcedure && l->llc != kLlcLabel) continue;
    if (l->sc == kScOptimizedAway || is_register_sc(l->sc) || !gadr_is_invalid(&l->address))
      continue;
    const char* name = text_of(dnm, l->linkName);
    if (gen_strstarts(name, "<LABOFF:")) {
      // A name that cannot be resolved is reported, and the loop goes on with the next label.
      if (!relocate_by_label_offset(dnm, l, name))
        ST_Error("[ST_RunTimeRelocateDnmFile]: error for \"%s\"", name);
    } else {
      STClient_runTimeRelocateLabel(&l->address, dnm, name);
    }
  }
  const int32_t result = STClient_runTimeRelocateEnd(dnm);
  STDnm_SortLabelAdrIndex(dnm);
  // The .dbg files come last because their symbols copy the label addresses set above. Their
  // results do not change the value returned.
  for (int32_t i = 0; i < dnm->dloFileCount; ++i)
    if (dnm->dloFiles[i].dbg != nullptr) ST_RunTimeRelocateDloFile(dnm->dloFiles[i].dbg);
  return result;
}

// --- the calls of attaching ---

int32_t ST_ApplyOriginalOffsetsToUpdate(STSymbolTable*, STDnm* dnm) {
  if (dnm == nullptr || dnm->original == nullptr) return 0;
  // If the original's appliedOffsets is null, it counts as all zero, the link-time place.
  return ST_OffsetDnmCopyForward(dnm, dnm->original->appliedOffsets);
}

int32_t ST_RunTimeRelocateDnm(STSymbolTable*, STDnm* dnm) { return ST_RunTimeRelocateDnmFile(dnm); }

int32_t ST_ReoffsetDnm(STDnm* dnm, const STSectionOffsets* offsets) {
  return ST_OffsetDnmFile(dnm, offsets);
}
