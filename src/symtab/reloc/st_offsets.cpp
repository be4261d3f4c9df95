// Section-offset descriptors: named offsets with per-class defaults.
#include <cstring>
#include <initializer_list>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/table/st_symtab.h"

namespace {

// Offsets are looked up, compared, subtracted, copied and completed here for descriptors that hold
// a list of named entries plus four defaults: text, dit, data and bss. A lookup tries the named
// entries first and then, given a symbol table, the default chosen by the section's class.
// Difference and copy build descriptors that own their entry array and names, which
// ST_SectionOffsetsFree releases. The Init functions fill in the defaults and finish through
// ST_SectionOffsetsComplete, which derives the unset ones.
const STSectionOffsetEntry* find_entry(const STSectionOffsets* desc, const char* name) {
  if (desc == nullptr || name == nullptr) return nullptr;
  for (int32_t i = 0; i < desc->count; ++i)
    if (desc->entries[i].name != nullptr && gen_strcasecmp(desc->entries[i].name, name) == 0)
      return &desc->entries[i];
  return nullptr;
}

gadr zero_gadr() {
  gadr a{};
  gadr_clear(&a);
  return a;
}

}  // namespace

// Unlike the entry lookup, this compares with strcmp, so case matters. The result points into the
// table's own section array and must not be freed.
const STSection* STDnm_SectionFromName(const STDnm* dnm, const char* name) {
  if (dnm == nullptr || name == nullptr || *name == '\0' || dnm->sections == nullptr)
    return nullptr;
  for (int32_t i = 0; i < dnm->sectionCount; ++i) {
    const char* n = STDnm_StringFromISS(dnm, dnm->sections[i].name);
    if (n != nullptr && std::strcmp(n, name) == 0) return &dnm->sections[i];
  }
  return nullptr;
}

// Returns 0 when an offset was found and 1 otherwise. The offset may be null when only that answer
// is wanted.
int32_t ST_SectionOffsetFromName(const STSectionOffsets* desc, const char* name, gadr* offset,
                                 const STDnm* dnm) {
  // Cleared before the search, so a caller that ignores the result still gets a defined value;
  // ST_SectionOffsetsDifference relies on this.
  if (offset != nullptr) gadr_clear(offset);
  if (const STSectionOffsetEntry* e = find_entry(desc, name); e != nullptr) {
    if (offset != nullptr) gadr_copy(offset, &e->offset);
    return 0;
  }
  if (desc == nullptr || dnm == nullptr) return 1;
  const STSection* section = STDnm_SectionFromName(dnm, name);
  if (section == nullptr) return 1;
  const gadr* found = nullptr;
  // The section's class picks one of the four defaults; a class without a default counts as not
  // found.
  switch (section->sc) {
    case 1:
      found = &desc->textOffset;
      break;
    case 2:
      found = &desc->dataOffset;
      break;
    case 3:
      found = &desc->bssOffset;
      break;
    case 16:
      found = &desc->ditOffset;
      break;
    default:
      return 1;
  }
  if (offset != nullptr) gadr_copy(offset, found);
  return 0;
}

int32_t ST_SectionOffsetsEqual(const STSectionOffsets* a, const STSectionOffsets* b) {
  // A missing descriptor is a program that was not moved.
  if (a == nullptr) return ST_SectionOffsetsAreZero(b);
  if (b == nullptr) return ST_SectionOffsetsAreZero(a);
  if (a->count != b->count) return 0;
  for (int32_t i = 0; i < a->count; ++i) {
    // Entries are paired by name, so their order in the two lists does not matter.
    const STSectionOffsetEntry* other = find_entry(b, a->entries[i].name);
    if (other == nullptr || !gadr_equal(&other->offset, &a->entries[i].offset)) return 0;
  }
  return gadr_equal(&a->textOffset, &b->textOffset) && gadr_equal(&a->ditOffset, &b->ditOffset) &&
                 gadr_equal(&a->dataOffset, &b->dataOffset) &&
                 gadr_equal(&a->bssOffset, &b->bssOffset)
             ? 1
             : 0;
}

int32_t ST_SectionOffsetsAreZero(const STSectionOffsets* desc) {
  if (desc == nullptr) return 1;
  for (int32_t i = 0; i < desc->count; ++i)
    if (!gadr_is_zero(&desc->entries[i].offset)) return 0;
  return gadr_is_zero(&desc->textOffset) && gadr_is_zero(&desc->ditOffset) &&
                 gadr_is_zero(&desc->dataOffset) && gadr_is_zero(&desc->bssOffset)
             ? 1
             : 0;
}

// Computes a minus b. The output must be a separate object, because it is cleared before a and b
// are read, and it should own no entries, since an old array is not released.
int32_t ST_SectionOffsetsDifference(STSectionOffsets* out, const STSectionOffsets* a,
                                    const STSectionOffsets* b, const STDnm* dnm) {
  if (out == nullptr || a == nullptr || b == nullptr) return -1;
  std::memset(out, 0, sizeof(*out));
  // The worst case is that no name occurs in both lists; with 2 and 3 entries, 5 slots are enough.
  int32_t room = a->count + b->count;
  if (room > 0)
    out->entries = static_cast<STSectionOffsetEntry*>(
        gen_alloc_hook(static_cast<uint64_t>(room), sizeof(STSectionOffsetEntry)));
  int32_t k = 0;
  for (int32_t i = 0; i < a->count; ++i) {
    gadr v = zero_gadr();
    // The result can be ignored: a name unknown to b falls back to b's class default, or else
    // leaves v cleared. If a has 0x500 and b's default is 0x100, the entry becomes 0x400.
    ST_SectionOffsetFromName(b, a->entries[i].name, &v, dnm);
    out->entries[k].name = gen_strdup(a->entries[i].name);
    gadr_sub(&out->entries[k].offset, &a->entries[i].offset, &v);
    ++k;
  }
  for (int32_t i = 0; i < b->count; ++i) {
    // Names found in a were already handled by the first loop.
    if (find_entry(a, b->entries[i].name) != nullptr) continue;
    gadr v = zero_gadr();
    ST_SectionOffsetFromName(a, b->entries[i].name, &v, dnm);
    out->entries[k].name = gen_strdup(b->entries[i].name);
    // The operands are swapped compared with the first loop, because v now holds a's side; the
    // sign stays a minus b.
    gadr_sub(&out->entries[k].offset, &v, &b->entries[i].offset);
    ++k;
  }
  out->count = k;
  gadr_sub(&out->textOffset, &a->textOffset, &b->textOffset);
  gadr_sub(&out->ditOffset, &a->ditOffset, &b->ditOffset);
  gadr_sub(&out->dataOffset, &a->dataOffset, &b->dataOffset);
  gadr_sub(&out->bssOffset, &a->bssOffset, &b->bssOffset);
  return 0;
}

// Makes a deep copy of the entries. An array that dst already owns is not released, and dst must
// not be src, whose entries would be lost at the reset below.
int32_t ST_SectionOffsetsCopy(STSectionOffsets* dst, const STSectionOffsets* src) {
  if (dst == nullptr || src == nullptr) return -1;
  *dst = *src;
  // Drops the pointer just copied from src, so that both descriptors never own the same array.
  dst->entries = nullptr;
  if (src->count > 0) {
    dst->entries = static_cast<STSectionOffsetEntry*>(
        gen_alloc_hook(static_cast<uint64_t>(src->count), sizeof(STSectionOffsetEntry)));
    for (int32_t i = 0; i < src->count; ++i) {
      dst->entries[i].name = gen_strdup(src->entries[i].name);
      dst->entries[i].offset = src->entries[i].offset;
    }
  }
  return 0;
}

// Releases the names before the array that holds them. The descriptor itself and its four defaults
// stay, and the zero count leaves a later call no names to visit.
int32_t ST_SectionOffsetsFree(STSectionOffsets* desc) {
  if (desc == nullptr) return -1;
  for (int32_t i = 0; i < desc->count; ++i) gen_free_hook(desc->entries[i].name);
  gen_free_hook(desc->entries);
  desc->entries = nullptr;
  desc->count = 0;
  return 0;
}

// Bit 0x01 records a usable text offset; the other bits stay clear only where a value was derived.
// With zeroIsUnset, text 0x1000, data 0x2000 and the rest zero, dit becomes 0x1000, bss becomes
// 0x2000 and flags end as 0x05.
int32_t ST_SectionOffsetsComplete(STSectionOffsets* desc, int32_t mode, int32_t zeroIsUnset) {
  if (desc == nullptr) return -1;
  auto unset = [&](const gadr* a) {
    // Without zeroIsUnset a zero is a real offset and is kept; only the invalid mark asks for a
    // derived value.
    return gadr_is_invalid(a) || (zeroIsUnset != 0 && gadr_is_zero(a));
  };
  auto usable = [](const gadr* a) { return !gadr_is_zero_or_invalid(a); };
  desc->flags = 0;
  desc->kind = static_cast<uint8_t>(mode & 0xF);
  desc->mode = static_cast<uint16_t>(mode);
  if (usable(&desc->textOffset)) desc->flags |= 0x01;
  if (unset(&desc->ditOffset) && usable(&desc->textOffset))
    desc->ditOffset = desc->textOffset;
  else
    desc->flags |= 0x02;
  if (unset(&desc->dataOffset) && usable(&desc->textOffset))
    desc->dataOffset = desc->textOffset;
  else
    desc->flags |= 0x04;
  // Must follow the data step: bss takes the data offset, which may itself have just come from
  // text.
  if (unset(&desc->bssOffset) && usable(&desc->dataOffset))
    desc->bssOffset = desc->dataOffset;
  else
    desc->flags |= 0x08;
  // Comes last because the steps above need the invalid mark to recognize an unset offset.
  // Whatever could not be derived ends up cleared.
  for (gadr* a : {&desc->textOffset, &desc->ditOffset, &desc->dataOffset, &desc->bssOffset})
    if (gadr_is_invalid(a)) gadr_clear(a);
  return 0;
}

int32_t ST_SectionOffsetsInit(STSectionOffsets* desc, const gadr* textOffset, const gadr* ditOffset,
                              const gadr* dataOffset, const gadr* bssOffset, int32_t mode,
                              int32_t zeroIsUnset) {
  if (desc == nullptr) return -1;
  // Leaves the descriptor without entries and does not release old ones. The offsets passed in
  // must not lie inside desc, since they are read after this.
  std::memset(desc, 0, sizeof(*desc));
  gadr_copy(&desc->textOffset, textOffset);
  gadr_copy(&desc->ditOffset, ditOffset);
  gadr_copy(&desc->dataOffset, dataOffset);
  gadr_copy(&desc->bssOffset, bssOffset);
  return ST_SectionOffsetsComplete(desc, mode, zeroIsUnset);
}

int32_t ST_SectionOffsetsInitFromInts(STSectionOffsets* desc, int32_t textOffset, int32_t ditOffset,
                                      int32_t dataOffset, int32_t bssOffset, int32_t mode,
                                      int32_t zeroIsUnset) {
  gadr v[4];
  const int32_t in[4] = {textOffset, ditOffset, dataOffset, bssOffset};
  for (int32_t i = 0; i < 4; ++i) {
    // Only -1 means "not given". Other negative values are passed on as unsigned, so -2 becomes
    // 0xFFFFFFFE.
    if (in[i] == -1)
      gadr_set_invalid(&v[i]);
    else
      gadr_from_u32(&v[i], static_cast<uint32_t>(in[i]));
  }
  return ST_SectionOffsetsInit(desc, &v[0], &v[1], &v[2], &v[3], mode, zeroIsUnset);
}
