// User types and source files of one .dnm through their sorted indexes:
// types by use and mangled name with a preference among scope kinds, by the
// trailing components of a C++ name through the lazily built reverse table,
// and source files by name and path; and the orders of those indexes.
#include <cstring>

#include "base/files/genpath.h"
#include "base/strings/genstr.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"

namespace {

// Two stm values that are tied together: Kinds::matches lets a search for the first accept the
// second, but not the reverse.
enum : int32_t { kEnumVal = 9, kDoubleVal = 16 };

// Turns a missing string into an empty one, so the comparisons below never receive null.
inline const char* name_of(const STDnm* dnm, ISS iss) {
  const char* s = STDnm_StringFromISS(dnm, iss);
  return s != nullptr ? s : "";
}

// Takes one step of a binary search. Negative d means the sought entry lies before middle; zero
// counts as after, so callers that want the first of several equal entries pass -1 for equality.
inline void narrow(int32_t d, int32_t middle, int32_t* low, int32_t* high) {
  if (d < 0)
    *high = middle - 1;
  else
    *low = middle + 1;
}

// The number of positions of "Types / Use Name": the records themselves up
// to version 27, the index from 28.
int32_t use_name_positions(const STDnm* dnm) {
  return dnm->version <= 27 ? dnm->userTypeCount : dnm->typeByUseNameCount;
}

// One of the three scope kinds a type search tries in turn.
struct Kinds {
  int32_t k[3];
  bool anyForZero;  // kind 0 matches every entry (use names) or only stm 0
  // An exact match is tested first, so kind 0 accepts stm 0 under either setting of anyForZero.
  bool matches(int32_t kind, uint8_t stm) const {
    if (kind == stm) return true;
    if (kind == 0) return anyForZero;
    return kind == kEnumVal && stm == kDoubleVal;
  }
};

// The search of the type lookups: the name in the label name order, then
// the kinds K1, K2, K3 in turn, each resumed at the first entry of equal name
// the search met. A hit's name equals the searched one (ignoring case when
// asked), so it also has the same number of components.
template <typename EntryAt>
int32_t search_kinds(STDnm* dnm, const char* name, int32_t caseInsensitive, const Kinds& kinds,
                     int32_t n, EntryAt entry_at, ISS STUserType::*field) {
  // Relies on the order made by type_order: name without case, then stm, then case. Say positions
  // 3 and 4 of 7 share the name with stm 2 and 5, and the kinds are 4, 5. Kind 4 meets position 3,
  // saves the range 0 to 6, and runs out. Kind 5 restarts at 0 to 6, lands on 3 again, steps right
  // because 5 > 2, and returns 4.
  int32_t low = 0, high = n - 1, kindIndex = 0;
  bool remembered = false;
  int32_t savedLow = 0, savedHigh = 0, savedTie = 0;
  bool resume = false;
  int32_t t = 0;
  for (;;) {
    const int32_t kind = kinds.k[kindIndex];
    while (low <= high) {
      const int32_t middle = (low + high) / 2;
      const STUserType* type = entry_at(middle);
      if (type == nullptr) return -1;
      // The restored range gives the same middle as when it was saved, so the name is known to be
      // equal there and only the saved case difference has to be put back.
      if (resume) {
        resume = false;
        t = savedTie;
      } else {
        const int32_t d = ST_LabelNameCompare(name, name_of(dnm, type->*field), &t);
        if (d != 0) {
          narrow(d, middle, &low, &high);
          continue;
        }
        // Only the first equal name is saved: its range is the widest one, and still holds entries
        // of the other kinds that later steps cut off.
        if (!remembered) {
          remembered = true;
          savedLow = low, savedHigh = high, savedTie = t;
        }
      }
      // The kind is right, so only letter case can still rule the entry out. The tie value then
      // gives the direction, as case is the last key of the order.
      if (kinds.matches(kind, type->stm)) {
        if (caseInsensitive != 0 || t == 0) return middle;
        narrow(t, middle, &low, &high);
      } else {
        narrow(kind < type->stm ? -1 : 1, middle, &low, &high);
      }
    }
    // If no equal name was met, another kind cannot help, because it would look for the same name.
    // A zero in the second or third place ends the list, whereas a zero in the first place is
    // searched for like any other kind.
    if (!remembered || kindIndex >= 2 || kinds.k[kindIndex + 1] == 0) return -1;
    ++kindIndex;
    low = savedLow, high = savedHigh;
    resume = true;
  }
}

STUserType* type_at_use_position(STDnm* dnm, int32_t position) {
  return STDnm_UserTypeFromIndexedPosition(dnm, position);
}

// Null for a position outside the index, or with no index at all, makes search_kinds give up with
// -1.
STUserType* type_at_mangled_position(STDnm* dnm, int32_t position) {
  if (dnm->typeByMangledNames == nullptr || position < 0 || position >= dnm->typeByMangledNameCount)
    return nullptr;
  return STDnm_UserTypeFromIUserType(dnm, static_cast<int32_t>(dnm->typeByMangledNames[position]));
}

bool names_equal(const char* a, const char* b, int32_t caseInsensitive) {
  return caseInsensitive != 0 ? ST_StrCaseCmp(a, b) == 0 : ST_StrCmp(a, b) == 0;
}

}  // namespace

// --- user types ---

STUserType* STDnm_UserTypeFromIndexedPosition(STDnm* dnm, int32_t position) {
  // Up to version 27 the position is the record number itself, which is why those records must be
  // sorted in the order of STDnm_CompareUserTypeRecords.
  if (dnm == nullptr) return nullptr;
  if (dnm->version <= 27) return STDnm_UserTypeFromIUserType(dnm, position);
  if (dnm->typeByUseNames == nullptr || position < 0 || position >= dnm->typeByUseNameCount)
    return nullptr;
  return STDnm_UserTypeFromIUserType(dnm, static_cast<int32_t>(dnm->typeByUseNames[position]));
}

// Kinds are tried in the order given, and k1 = 0 accepts a type of any kind. An empty name finds
// nothing, even if some type has an empty use name.
STUserType* STDnm_UserTypeFromUseName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                      int32_t k1, int32_t k2, int32_t k3) {
  if (dnm == nullptr || name == nullptr || *name == '\0') return nullptr;
  const Kinds kinds{{k1, k2, k3}, true};
  const int32_t hit = search_kinds(
      dnm, name, caseInsensitive, kinds, use_name_positions(dnm),
      [&](int32_t p) { return type_at_use_position(dnm, p); }, &STUserType::useName);
  return hit < 0 ? nullptr : type_at_use_position(dnm, hit);
}

STUserType* STDnm_UserTypeFromUseNameOfKind(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t kind) {
  // The two zeros end the kind list after the first search.
  return STDnm_UserTypeFromUseName(dnm, name, caseInsensitive, kind, 0, 0);
}

STUserType* STDnm_UserTypeFromMangledNameEx(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t k1, int32_t k2, int32_t k3) {
  if (dnm == nullptr || name == nullptr || *name == '\0') return nullptr;
  // Unlike the use name search, kind 0 here accepts only types whose stm is 0.
  const Kinds kinds{{k1, k2, k3}, false};
  const int32_t hit = search_kinds(
      dnm, name, caseInsensitive, kinds, dnm->typeByMangledNameCount,
      [&](int32_t p) { return type_at_mangled_position(dnm, p); }, &STUserType::mangledName);
  return hit < 0 ? nullptr : type_at_mangled_position(dnm, hit);
}

STUserType* STDnm_UserTypeFromMangledName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                          int32_t kind) {
  return STDnm_UserTypeFromMangledNameEx(dnm, name, caseInsensitive, kind, 0, 0);
}

// Finds the first position whose name starts with the prefix, ignoring case, so a caller can step
// forward from it through the other matches. With bar, foo1, foo2 and the prefix foo, the search
// tries 1, then 0, and ends with low = 1.
int32_t STDnm_UserTypePositionFromPrefix(STDnm* dnm, const char* prefix) {
  if (dnm == nullptr || prefix == nullptr) return -1;
  const int32_t n = use_name_positions(dnm);
  int32_t low = 0, high = n - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const STUserType* t = type_at_use_position(dnm, middle);
    if (t == nullptr) return -1;
    narrow(ST_StrCasePrefixTieBreak(prefix, name_of(dnm, t->useName), nullptr) <= 0 ? -1 : 1,
           middle, &low, &high);
  }
  // low reaches n when every name sorts before the prefix, and also when there are no types at
  // all. Otherwise low is merely where the prefix would be inserted, so the name there still has
  // to be tested.
  if (low >= n) return -1;
  const STUserType* t = type_at_use_position(dnm, low);
  return t != nullptr && ST_StrCasePrefixTieBreak(prefix, name_of(dnm, t->useName), nullptr) == 0
             ? low
             : -1;
}

// --- C++ types by the end of their qualified names ---

int32_t STDnm_BuildCppTypesByRevUseName(STDnm* dnm) {
  if (dnm == nullptr) return -1;
  const int32_t n = dnm->userTypeCount;
  if (n <= 0 || dnm->userTypes == nullptr) return 0;
  // Reserves for the worst case, in which every type has a qualified name. The count is lowered to
  // the number of entries actually written once the loop is done.
  if (STDnm_TableResize(dnm, STDNM_CPP_TYPES_BY_REV_USE_NAME, n) != 0) return -1;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char* use = name_of(dnm, dnm->userTypes[i].useName);
    // Names without a scope are left out, as they have no trailing part that differs from the
    // whole name.
    if (std::strstr(use, "::") == nullptr) continue;
    dnm->cppTypesByRevUseName[count++] = {i, ST_QualifiedNameLength(use)};
  }
  dnm->cppTypeByRevUseNameCount = count;
  // Entries hold record numbers, not strings, so the comparison needs the dnm as its context to
  // reach the names.
  ST_Sort(dnm, dnm->cppTypesByRevUseName, count, static_cast<int32_t>(sizeof(STCppTypeRevUseName)),
          STDnm_CompareCppTypeRevUseName, nullptr);
  return 0;
}

// Finds a type by the trailing components of its name: Bar finds ns::Bar. The kind must equal stm
// exactly here, with no wildcard for 0. With several candidates, ambiguity becomes 1 and the
// second one met is returned.
STUserType* STDnm_UserTypeFromCppRevUseName(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                            int32_t kind, int32_t* ambiguity) {
  if (ambiguity != nullptr) *ambiguity = 0;
  if (dnm == nullptr || name == nullptr || *name == '\0') return nullptr;
  STTable& mark = dnm->directory[STDNM_CPP_TYPES_BY_REV_USE_NAME];
  // A count of 0 may mean not built yet or no qualified names. The mark tells the two apart and is
  // set before the build, so neither an empty result nor a failed build makes each lookup scan all
  // types again.
  if (dnm->cppTypeByRevUseNameCount == 0 && dnm->userTypeCount > 0 && mark.attr1 == 0) {
    mark.attr1 = 1;
    STDnm_BuildCppTypesByRevUseName(dnm);
  }
  const int32_t n = dnm->cppTypeByRevUseNameCount;
  if (n <= 0 || dnm->cppTypesByRevUseName == nullptr) return nullptr;
  const char* nameEnd = name + std::strlen(name);
  auto use_of = [&](int32_t position) {
    return name_of(dnm, dnm->userTypes[dnm->cppTypesByRevUseName[position].iUserType].useName);
  };
  // Folded difference of the name against the end of a use name; *t the
  // last case-only difference met walking backwards.
  auto compare = [&](int32_t position, int32_t* t) {
    const char* use = use_of(position);
    return ST_StrCaseSuffixTieBreak(name, nameEnd, use, use + std::strlen(use), t);
  };
  int32_t low = 0, high = n - 1, hit = -1;
  // Any entry that ends with the name will do as a hit; the matching entries lie next to each
  // other and are walked from there in both directions.
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    int32_t t = 0;
    const int32_t d = compare(middle, &t);
    if (d == 0 && (caseInsensitive != 0 || t == 0)) {
      hit = middle;
      break;
    }
    narrow(d != 0 ? d : t, middle, &low, &high);
  }
  if (hit < 0) return nullptr;

  const size_t length = static_cast<size_t>(nameEnd - name);
  STUserType* first = nullptr;
  // 1 a candidate, 0 ends with the name but is not one, -1 ends the walk.
  auto visit = [&](int32_t position) -> int32_t {
    int32_t t = 0;
    if (compare(position, &t) != 0 || (caseInsensitive == 0 && t != 0)) return -1;
    const char* use = use_of(position);
    const size_t useLength = std::strlen(use);
    STUserType* type = &dnm->userTypes[dnm->cppTypesByRevUseName[position].iUserType];
    // At least two more characters are needed to hold the separator, so a type whose whole name
    // equals the searched one is not a candidate.
    if (type->stm != kind || useLength < length + 2) return 0;
    // Accepts the match only at a component border. For Bar, ns::Bar has length 7 and 7 - 3 - 2 =
    // 2 points at the colons; ns::FooBar has length 10 and offset 5 points at oo, so it is passed
    // over.
    const char* before = use + useLength - length - 2;
    return before[0] == ':' && before[1] == ':' ? 1 : 0;
  };
  auto take = [&](int32_t position) -> STUserType* {
    STUserType* type = &dnm->userTypes[dnm->cppTypesByRevUseName[position].iUserType];
    // The first candidate is only remembered, since a second may follow. Returning non-null tells
    // the loops below to stop.
    if (first == nullptr) {
      first = type;
      return nullptr;
    }
    if (ambiguity != nullptr) *ambiguity = 1;
    return type;
  };
  // Runs down from the hit, itself included, then up from the entry after it, so no entry is
  // visited twice. An entry that is merely not a candidate does not stop the walk, because real
  // ones may lie beyond it.
  for (int32_t j = hit; j >= 0; --j) {
    const int32_t v = visit(j);
    if (v < 0) break;
    if (v > 0)
      if (STUserType* second = take(j); second != nullptr) return second;
  }
  for (int32_t j = hit + 1; j < n; ++j) {
    const int32_t v = visit(j);
    if (v < 0) break;
    if (v > 0)
      if (STUserType* second = take(j); second != nullptr) return second;
  }
  return first;
}

// Adds a check on the number of name components, and one of two searches depending on a flag. The
// list and ambiguity are filled in only by the search used when the flag is on.
STUserType* STDnm_UserTypeFromUseNameEx(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                        int32_t k1, int32_t k2, int32_t k3, int32_t* ambiguity,
                                        STList* list) {
  if (ambiguity != nullptr) *ambiguity = 0;
  if (dnm == nullptr || name == nullptr || *name == '\0') return nullptr;
  const int32_t components = ST_NumComponentsFromName(dnm->cppMangleStyle, name, 0);
  const int32_t n = use_name_positions(dnm);
  auto entry_at = [&](int32_t p) { return type_at_use_position(dnm, p); };
  auto same_components = [&](const STUserType* t) {
    return ST_NumComponentsFromName(dnm->cppMangleStyle, name_of(dnm, t->useName), 0) == components;
  };

  if (!ST_FlagOn(STFLAG_FixClassNameSearch)) {
    const int32_t kinds[3][3] = {{k1, k2, k3}, {k2, k3, 0}};
    // Each round is a separate search for a single kind, k1 and then k2 unless that is 0. A hit
    // with another number of components is passed over in favour of the next round.
    for (int32_t round = 0; round < 2; ++round) {
      if (round == 1 && k2 == 0) break;
      const Kinds one{{kinds[round][0], 0, 0}, true};
      const int32_t hit =
          search_kinds(dnm, name, caseInsensitive, one, n, entry_at, &STUserType::useName);
      if (hit >= 0) {
        STUserType* t = entry_at(hit);
        if (same_components(t)) return t;
      }
    }
    return nullptr;
  }

  const Kinds kinds{{k1, k2, k3}, true};
  const int32_t hit =
      search_kinds(dnm, name, caseInsensitive, kinds, n, entry_at, &STUserType::useName);
  if (hit < 0) return nullptr;
  auto equal_at = [&](int32_t p) {
    const STUserType* t = entry_at(p);
    return t != nullptr && names_equal(name, name_of(dnm, t->useName), caseInsensitive);
  };
  // The hit was found with ST_LabelNameCompare, but the run of equal names is bounded by the plain
  // string comparison, so the hit must satisfy that one too before the run is extended from it.
  if (!equal_at(hit)) return nullptr;
  // The binary search may land anywhere in the run. Going back to its start makes the result and
  // the list follow index order; the walk no longer looks at stm.
  int32_t start = hit;
  while (start > 0 && equal_at(start - 1)) --start;
  STUserType* result = nullptr;
  const char* kept = nullptr;
  for (int32_t p = start; p < n && equal_at(p); ++p) {
    STUserType* t = entry_at(p);
    if (!same_components(t)) continue;
    const char* use = name_of(dnm, t->useName);
    if (result == nullptr) {
      result = t;
      kept = use;
      if (list != nullptr) STList_DataAdd(list, t);
      // With nobody asking about further matches, the first one is enough.
      if (list == nullptr && ambiguity == nullptr) break;
      continue;
    }
    // Entries spelled exactly like the last one kept are not a second answer. When case matters,
    // all names in the run are spelled alike, so ambiguity arises only in searches that ignore
    // case, for instance with Foo followed by foo.
    if (ST_StrCmp(use, kept) == 0) continue;
    if (ambiguity != nullptr) *ambiguity = 1;
    // Without a list to fill, one differing spelling settles the ambiguity.
    if (list == nullptr) break;
    STList_DataAdd(list, t);
    kept = use;
  }
  return result;
}

// Searches for one kind only; the zeros end the list of kinds.
STUserType* STDnm_UserTypeFromUseNameExFirst(STDnm* dnm, const char* name, int32_t caseInsensitive,
                                             int32_t kind, int32_t* ambiguity, STList* list) {
  return STDnm_UserTypeFromUseNameEx(dnm, name, caseInsensitive, kind, 0, 0, ambiguity, list);
}

// --- source files ---

namespace {

using FileName = ISS STSourceFile::*;

// Both the lookups and file_order read names through here. They must agree on the substitute for
// an empty full name, or the binary search would run over an index sorted by other strings.
const char* file_name(const STDnm* dnm, const STSourceFile* f, FileName field) {
  const char* s = name_of(dnm, f->*field);
  // A header flag lets an empty full name stand for the relative one.
  if (field == &STSourceFile::fullName && *s == '\0' && (dnm->headerFlags & 1) != 0)
    return name_of(dnm, f->relName);
  return s;
}

// Does no range check: the position must lie inside the index, and the stored number must be a
// valid source file record.
STSourceFile* file_at(STDnm* dnm, const uint32_t* index, int32_t position) {
  return &dnm->sourceFiles[index[position]];
}

// Any entry equal to the name ignoring case and separators.
int32_t find_file(STDnm* dnm, const uint32_t* index, int32_t n, const char* name, FileName field) {
  if (dnm == nullptr || index == nullptr || name == nullptr || *name == '\0') return -1;
  int32_t low = 0, high = n - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int32_t d = ST_PathCaseCmp(name, file_name(dnm, file_at(dnm, index, middle), field));
    if (d == 0) return middle;
    narrow(d, middle, &low, &high);
  }
  return -1;
}

// Same lower bound search as STDnm_UserTypePositionFromPrefix: equality moves left, so low ends at
// the first file whose name could start with the prefix, and the test after the loop decides
// whether it does.
int32_t file_prefix(STDnm* dnm, const uint32_t* index, int32_t n, const char* prefix,
                    FileName field) {
  if (dnm == nullptr || index == nullptr || prefix == nullptr) return -1;
  const int64_t length = static_cast<int64_t>(std::strlen(prefix));
  int32_t low = 0, high = n - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const char* s = file_name(dnm, file_at(dnm, index, middle), field);
    narrow(gen_strncasecmp(prefix, s, length) <= 0 ? -1 : 1, middle, &low, &high);
  }
  if (low >= n) return -1;
  return gen_strncasecmp(prefix, file_name(dnm, file_at(dnm, index, low), field), length) == 0 ? low
                                                                                               : -1;
}

}  // namespace

// Several files may share a base name, and the one returned is whichever the search meets first.
// STDnm_SourceFileFromPath can tell them apart.
STSourceFile* STDnm_SourceFileFromBaseName(STDnm* dnm, const char* name) {
  if (dnm == nullptr) return nullptr;
  const int32_t p = find_file(dnm, dnm->sourceFileByBaseNames, dnm->sourceFileByBaseNameCount, name,
                              &STSourceFile::baseName);
  return p < 0 ? nullptr : file_at(dnm, dnm->sourceFileByBaseNames, p);
}

STSourceFile* STDnm_SourceFileFromRelName(STDnm* dnm, const char* name) {
  if (dnm == nullptr) return nullptr;
  const int32_t p = find_file(dnm, dnm->sourceFileByRelNames, dnm->sourceFileByRelNameCount, name,
                              &STSourceFile::relName);
  return p < 0 ? nullptr : file_at(dnm, dnm->sourceFileByRelNames, p);
}

STSourceFile* STDnm_SourceFileFromFullName(STDnm* dnm, const char* name) {
  if (dnm == nullptr) return nullptr;
  const int32_t p = find_file(dnm, dnm->sourceFileByFullNames, dnm->sourceFileByFullNameCount, name,
                              &STSourceFile::fullName);
  return p < 0 ? nullptr : file_at(dnm, dnm->sourceFileByFullNames, p);
}

// Narrows by base name first, then compares the path with the full name of each file that shares
// it. A bare file name is refused, as it has no directory part to decide by.
STSourceFile* STDnm_SourceFileFromPath(STDnm* dnm, const char* path) {
  if (dnm == nullptr || path == nullptr || !ST_HasPathSeparator(path)) return nullptr;
  const char* base =
      ST_FlagOn(STFLAG_FixAnyHostPath) ? gen_basename_after_colon(path) : gen_basename(path);
  const uint32_t* index = dnm->sourceFileByBaseNames;
  const int32_t n = dnm->sourceFileByBaseNameCount;
  const int32_t hit = find_file(dnm, index, n, base, &STSourceFile::baseName);
  if (hit < 0) return nullptr;
  // The run is bounded by the base name of the hit, which is constant during both walks.
  const char* hitBase = name_of(dnm, file_at(dnm, index, hit)->baseName);
  auto test = [&](int32_t p) -> int32_t {  // 1 found, 0 go on, -1 another base name
    STSourceFile* f = file_at(dnm, index, p);
    if (ST_PathCaseCmp(name_of(dnm, f->baseName), hitBase) != 0) return -1;
    return ST_PathTailMatch(path, -1, name_of(dnm, f->fullName), -1, -1) != 0 ? 1 : 0;
  };
  // Walks up from the hit, then down from the entry before it, and takes the first file whose full
  // name matches. If none does the answer is null, even though the base name was found.
  for (int32_t p = hit; p < n; ++p) {
    const int32_t r = test(p);
    if (r < 0) break;
    if (r > 0) return file_at(dnm, index, p);
  }
  for (int32_t p = hit - 1; p >= 0; --p) {
    const int32_t r = test(p);
    if (r < 0) break;
    if (r > 0) return file_at(dnm, index, p);
  }
  return nullptr;
}

int32_t STDnm_SourceFilePositionFromBaseNamePrefix(STDnm* dnm, const char* prefix) {
  if (dnm == nullptr) return -1;
  return file_prefix(dnm, dnm->sourceFileByBaseNames, dnm->sourceFileByBaseNameCount, prefix,
                     &STSourceFile::baseName);
}

int32_t STDnm_SourceFilePositionFromRelNamePrefix(STDnm* dnm, const char* prefix) {
  if (dnm == nullptr) return -1;
  return file_prefix(dnm, dnm->sourceFileByRelNames, dnm->sourceFileByRelNameCount, prefix,
                     &STSourceFile::relName);
}

// --- index orders ---

namespace {

inline STDnm* as_dnm(void* context) { return static_cast<STDnm*>(context); }
inline int32_t entry(const void* p) {
  return static_cast<int32_t>(*static_cast<const uint32_t*>(p));
}

// Sort key of the type indexes: name without case, then stm, then case. search_kinds steps by
// these keys in this order, so changing one without the other breaks lookups. For example, foo
// with stm 2 comes before Foo with stm 5, whatever their case.
int type_order(STDnm* dnm, const STUserType& x, const STUserType& y, ISS STUserType::*field) {
  int32_t t = 0;
  const int32_t d = ST_LabelNameCompare(name_of(dnm, x.*field), name_of(dnm, y.*field), &t);
  if (d != 0) return d < 0 ? -1 : 1;
  if (x.stm != y.stm) return x.stm < y.stm ? -1 : 1;
  return t < 0 ? -1 : t > 0 ? 1 : 0;
}

// Takes record numbers and brings the comparison down to -1, 0 or 1.
int file_order(STDnm* dnm, int32_t a, int32_t b, FileName field) {
  const int32_t d = ST_PathCaseCmpTieBreak(file_name(dnm, &dnm->sourceFiles[a], field),
                                           file_name(dnm, &dnm->sourceFiles[b], field));
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

}  // namespace

int STDnm_CompareTypeUseName(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  return type_order(d, d->userTypes[entry(a)], d->userTypes[entry(b)], &STUserType::useName);
}

int STDnm_CompareTypeMangledName(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  return type_order(d, d->userTypes[entry(a)], d->userTypes[entry(b)], &STUserType::mangledName);
}

// Here a and b are whole records rather than record numbers, so this sorts the user type table
// itself, in the same order as the use name index.
int STDnm_CompareUserTypeRecords(void* dnm, const void* a, const void* b) {
  return type_order(as_dnm(dnm), *static_cast<const STUserType*>(a),
                    *static_cast<const STUserType*>(b), &STUserType::useName);
}

// Comparing from the last character backwards puts names with the same ending side by side, such
// as a::Bar and b::Bar. The suffix search in STDnm_UserTypeFromCppRevUseName depends on this.
int STDnm_CompareCppTypeRevUseName(void* dnm, const void* a, const void* b) {
  STDnm* d = as_dnm(dnm);
  const STUserType& x = d->userTypes[static_cast<const STCppTypeRevUseName*>(a)->iUserType];
  const STUserType& y = d->userTypes[static_cast<const STCppTypeRevUseName*>(b)->iUserType];
  const char* xs = name_of(d, x.useName);
  const char* ys = name_of(d, y.useName);
  int32_t t = 0;
  const int32_t c = ST_StrCaseCmpFromEnd(xs, xs + std::strlen(xs), ys, ys + std::strlen(ys), &t);
  if (c != 0) return c < 0 ? -1 : 1;
  if (x.stm != y.stm) return x.stm < y.stm ? -1 : 1;
  return t < 0 ? -1 : t > 0 ? 1 : 0;
}

int STDnm_CompareSourceFileBaseName(void* dnm, const void* a, const void* b) {
  return file_order(as_dnm(dnm), entry(a), entry(b), &STSourceFile::baseName);
}

int STDnm_CompareSourceFileRelName(void* dnm, const void* a, const void* b) {
  return file_order(as_dnm(dnm), entry(a), entry(b), &STSourceFile::relName);
}

int STDnm_CompareSourceFileFullName(void* dnm, const void* a, const void* b) {
  return file_order(as_dnm(dnm), entry(a), entry(b), &STSourceFile::fullName);
}

// The context is an STDbg here, not an STDnm.
int STDbg_CompareTypedefs(void* dbg, const void* a, const void* b) {
  const STDbg* d = static_cast<const STDbg*>(dbg);
  const STTypedef* x = static_cast<const STTypedef*>(a);
  const STTypedef* y = static_cast<const STTypedef*>(b);
  int32_t t = 0;
  const int32_t c =
      ST_LabelNameCompare(STDbg_StringFromISS(d, x->name), STDbg_StringFromISS(d, y->name), &t);
  if (c != 0) return c < 0 ? -1 : 1;
  // Compared as unsigned, so a value of -1 would become 4294967295 and sort after all others of
  // the same name. Letter case decides only when both symbols are equal.
  const uint32_t xs = static_cast<uint32_t>(x->iSym), ys = static_cast<uint32_t>(y->iSym);
  if (xs != ys) return xs < ys ? -1 : 1;
  return t < 0 ? -1 : t > 0 ? 1 : 0;
}
