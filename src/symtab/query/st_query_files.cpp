// Source files by name: the .dnm source-file records across the attached
// programs, and the file records of one module and its updates. Names come
// as users type them, often written on another host, so both separators and
// "X:" keep their meaning here.
#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_properties.h"
#include "symtab/table/st_symtab.h"

namespace {

bool empty(const char* s) { return s == nullptr || *s == '\0'; }

bool is_sep(unsigned char c) { return c == '/' || c == '\\'; }

// The relative name stands for an empty full name when the module's .dnm
// says so.
const char* full_name_of(const STFile* f) {
  // Reads f->dbg without a check, so a record must have one; module_file skips records without it
  // before it calls a matcher.
  const char* full = ST_FullNameFromFile(f);
  if (*full == '\0' && f->dbg->dnm != nullptr && (f->dbg->dnm->headerFlags & 1) != 0)
    return ST_RelNameFromFile(f);
  return full;
}

// This and the next three share one signature, so that module_file can take the kind of comparison
// as a parameter.
bool base_matches(const STFile* f, const char* name) {
  return ST_PathCaseCmp(name, ST_BaseNameFromFile(f)) == 0;
}
bool rel_matches(const STFile* f, const char* name) {
  return ST_PathCaseCmp(name, ST_RelNameFromFile(f)) == 0;
}
bool full_matches(const STFile* f, const char* name) {
  return ST_PathCaseCmp(name, full_name_of(f)) == 0;
}
// A tail test instead of a whole-name comparison: the path "lib/a.c" matches the record
// "src/lib/a.c".
bool path_matches(const STFile* f, const char* path) {
  return ST_PathEndsWith(ST_RelNameFromFile(f), path) != 0;
}

// The first record of the module's "Files" table that matches; the
// module's updates answer first, the newest before the older ones.
STFile* module_file(STDbg* dbg, const char* name, int32_t* outIsPrimary,
                    bool (*matches)(const STFile*, const char*)) {
  // Cleared before the first return, so a miss always reports 0.
  if (outIsPrimary != nullptr) *outIsPrimary = 0;
  if (dbg == nullptr || empty(name)) return nullptr;
  // A damaged chain may cycle; a sound one is never longer than the number
  // of dlo files.
  const int32_t bound = ST_DloFileCount(dbg->symbolTable);
  int32_t length = 1;
  // Counts the module and its updates. The walk ends at null, on coming back to dbg, or once
  // length exceeds bound, which also stops a cycle that does not pass through dbg.
  for (STDbg* d = STDbg_NextUpdate(dbg); d != nullptr && d != dbg && length <= bound;
       d = STDbg_NextUpdate(d))
    ++length;
  auto** chain = static_cast<STDbg**>(gen_alloc_hook(length, sizeof(STDbg*)));
  chain[0] = dbg;
  // Repeats the walk just counted, so the array is filled exactly. The links lead only from a
  // module to its next update, and the array makes the backward search possible.
  for (int32_t i = 1; i < length; ++i) chain[i] = STDbg_NextUpdate(chain[i - 1]);
  STFile* hit = nullptr;
  // Runs from the end of the chain down to the module itself at index 0. The condition on hit also
  // ends this loop after the inner break.
  for (int32_t k = length - 1; k >= 0 && hit == nullptr; --k) {
    STDbg* d = chain[k];
    if (d == nullptr || d->files == nullptr) continue;
    for (int32_t i = 0; i < d->fileCount; ++i) {
      STFile* f = &d->files[i];
      if (f->dbg == nullptr || !matches(f, name)) continue;
      hit = f;
      // Primary means the first record in the table of the module or update where the hit was
      // found, not the first record of dbg.
      if (outIsPrimary != nullptr) *outIsPrimary = i == 0 ? 1 : 0;
      break;
    }
  }
  gen_free_hook(chain);
  return hit;
}

// The first hit of `lookup` over the .dnm files in the handle's order.
STSourceFile* first_source_file(STSymbolTable* table, const STSymHandle* handle, const char* name,
                                STSourceFile* (*lookup)(STDnm*, const char*)) {
  if (table == nullptr || empty(name)) return nullptr;
  STSourceFile* hit = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  // A hit ends the loop through its condition and not by a return, so the iteration started above
  // is closed on both ways out.
  for (STDnm* dnm = ST_NextDnm(&it); dnm != nullptr && hit == nullptr; dnm = ST_NextDnm(&it))
    hit = lookup(dnm, name);
  ST_EndDnmIteration(&it);
  return hit;
}

// Steps without the client: the relative name, a bare name as a base name
// only, then a full name or a path. `stop` is set when a bare name ended
// the search.
STSourceFile* source_file_as_typed(STSymbolTable* table, const STSymHandle* handle,
                                   const char* name, bool* stop) {
  *stop = false;
  // The relative name comes first even for a bare name, so a file whose relative name is just
  // "a.c" wins over one that only shares that base name.
  if (STSourceFile* f = ST_SourceFileFromRelName(table, handle, name)) return f;
  // A bare name is settled here, found or not: stop is set even when the lookup returns null, and
  // ST_SourceFileFromName then tries no other names.
  if (gen_path_has_no_dir(name)) {
    *stop = true;
    return ST_SourceFileFromBaseName(table, handle, name);
  }
  return gen_path_is_absolute_loose(name) ? ST_SourceFileFromFullName(table, handle, name)
                                          : ST_SourceFileFromPath(table, handle, name);
}

// Takes ownership of name and frees it, hit or not. Null is accepted and counts as a miss. The
// stop result is dropped, as the caller goes on after a miss anyway.
STSourceFile* source_file_from_copy(STSymbolTable* table, const STSymHandle* handle, char* name) {
  bool stop = false;
  STSourceFile* hit = name != nullptr ? source_file_as_typed(table, handle, name, &stop) : nullptr;
  gen_free_hook(name);
  return hit;
}

STDbg* module_of(const STSymHandle* handle) { return handle != nullptr ? handle->dbg : nullptr; }

// The handle's module record when it has one, else the record of the
// source file the .dnm search finds.
STFile* file_in_scope(STSymbolTable* table, const STSymHandle* handle, const char* name,
                      STFile* (*inModule)(STDbg*, const char*),
                      STSourceFile* (*inTable)(STSymbolTable*, const STSymHandle*, const char*)) {
  // A module without a matching record is no failure; the search then widens to the .dnm files.
  if (STDbg* module = module_of(handle))
    if (STFile* f = inModule(module, name)) return f;
  STSourceFile* source = inTable(table, handle, name);
  return source != nullptr ? ST_FileFromSourceFileDefault(source) : nullptr;
}

}  // namespace

int32_t ST_PathEndsWith(const char* name, const char* tail) {
  if (name == nullptr || tail == nullptr) return 0;
  const int32_t n = ST_StrLen(name), t = ST_StrLen(tail);
  // An empty tail matches nothing, although by plain comparison it would end each name. A tail
  // longer than the name is refused too, which keeps the backward walk inside both strings.
  if (t == 0 || n < t) return 0;
  // With the flag on, '/' and '\' count as equal, so "lib/a.c" also matches a name written as
  // "src\lib\a.c". Other characters must be identical, case included.
  const bool anyHost = ST_FlagOn(STFLAG_FixAnyHostPath);
  const auto* a = reinterpret_cast<const unsigned char*>(name) + n;
  const auto* b = reinterpret_cast<const unsigned char*>(tail) + t;
  for (int32_t i = 0; i < t; ++i) {
    const unsigned char x = *--a, y = *--b;
    if (x != y && !(anyHost && is_sep(x) && is_sep(y))) return 0;
  }
  return 1;
}

// --- module file records ---

STFile* STDbg_FileFromBaseNameEx(STDbg* dbg, const char* name, int32_t* outIsPrimary) {
  return module_file(dbg, name, outIsPrimary, base_matches);
}

STFile* STDbg_FileFromRelNameEx(STDbg* dbg, const char* name, int32_t* outIsPrimary) {
  return module_file(dbg, name, outIsPrimary, rel_matches);
}

STFile* STDbg_FileFromFullNameEx(STDbg* dbg, const char* name, int32_t* outIsPrimary) {
  return module_file(dbg, name, outIsPrimary, full_matches);
}

STFile* STDbg_FileFromBaseName(STDbg* dbg, const char* name) {
  return STDbg_FileFromBaseNameEx(dbg, name, nullptr);
}

STFile* STDbg_FileFromRelName(STDbg* dbg, const char* name) {
  return STDbg_FileFromRelNameEx(dbg, name, nullptr);
}

STFile* STDbg_FileFromFullName(STDbg* dbg, const char* name) {
  return STDbg_FileFromFullNameEx(dbg, name, nullptr);
}

STFile* STDbg_FileFromPath(STDbg* dbg, const char* path) {
  // A bare name is refused because the tail test would accept too much: "a.c" is also the end of
  // "data.c".
  if (!ST_HasPathSeparator(path)) return nullptr;
  return module_file(dbg, path, nullptr, path_matches);
}

// --- source files across the .dnm files ---

STSourceFile* ST_SourceFileFromBaseName(STSymbolTable* table, const STSymHandle* handle,
                                        const char* name) {
  return first_source_file(table, handle, name, STDnm_SourceFileFromBaseName);
}

STSourceFile* ST_SourceFileFromRelName(STSymbolTable* table, const STSymHandle* handle,
                                       const char* name) {
  return first_source_file(table, handle, name, STDnm_SourceFileFromRelName);
}

STSourceFile* ST_SourceFileFromFullName(STSymbolTable* table, const STSymHandle* handle,
                                        const char* name) {
  return first_source_file(table, handle, name, STDnm_SourceFileFromFullName);
}

STSourceFile* ST_SourceFileFromPath(STSymbolTable* table, const STSymHandle* handle,
                                    const char* path) {
  // The same refusal of bare names as in STDbg_FileFromPath, made before an iteration is started.
  if (!ST_HasPathSeparator(path)) return nullptr;
  return first_source_file(table, handle, path, STDnm_SourceFileFromPath);
}

// Tries the name as typed, then, if mapName is set, the client's name for it and last its full
// path. Each alternative goes through the same steps as the typed name.
STSourceFile* ST_SourceFileFromName(STSymbolTable* table, const STSymHandle* handle,
                                    const char* name, int32_t mapName) {
  if (table == nullptr || empty(name)) return nullptr;
  bool stop = false;
  STSourceFile* hit = source_file_as_typed(table, handle, name, &stop);
  if (hit != nullptr || stop || mapName == 0) return hit;
  // The client may know the file under another name; the copy is ours.
  char* alternative = nullptr;
  STClient_mapFileName(table, name, &alternative);
  hit = source_file_from_copy(table, handle, alternative);
  if (hit != nullptr) return hit;
  // The new full path is handed over to source_file_from_copy, which frees it.
  return source_file_from_copy(table, handle, gen_full_path(name));
}

STSourceFile* ST_SourceFileFromDnmKey(STSymbolTable* table, const STDnmKey* key) {
  if (table == nullptr || ST_DnmKeyIsNull(key)) return nullptr;
  STDnm* dnm = ST_DnmFromIDnm(table, key->iDnm);
  return dnm != nullptr ? STDnm_SourceFileFromISourceFile(dnm, key->index) : nullptr;
}

// Returns 0 on success and 1 on failure, and *outKey is written only on success. The client's
// names are not tried.
int32_t ST_SourceFileKeyFromName(STSymbolTable* table, const STSymHandle* handle, const char* name,
                                 STDnmKey* outKey) {
  if (outKey == nullptr) return 1;
  STSourceFile* f = ST_SourceFileFromName(table, handle, name, 0);
  if (f == nullptr || f->dnm == nullptr) return 1;
  outKey->iDnm = f->dnm->iDnm;
  outKey->index = ST_ISourceFileFromSourceFile(f);
  return 0;
}

void ST_DnmKeyClear(STDnmKey* key) {
  if (key == nullptr) return;
  key->iDnm = -1;
  key->index = -1;
}

// The index alone decides, so a key with index -1 is null whatever its iDnm says.
int32_t ST_DnmKeyIsNull(const STDnmKey* key) { return key == nullptr || key->index == -1 ? 1 : 0; }

int32_t ST_DnmKeyEqual(const STDnmKey* a, const STDnmKey* b) {
  // Two null pointers are equal, but a null pointer and a cleared key are not, although
  // ST_DnmKeyIsNull accepts both.
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  return a->iDnm == b->iDnm && a->index == b->index ? 1 : 0;
}

// --- file records across the program ---

STFile* ST_FileFromBaseName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  // In this and the next three calls, both lookups must compare the same kind of name, or the
  // result would depend on whether the handle has a module.
  return file_in_scope(table, handle, name, STDbg_FileFromBaseName, ST_SourceFileFromBaseName);
}

STFile* ST_FileFromPath(STSymbolTable* table, const STSymHandle* handle, const char* path) {
  return file_in_scope(table, handle, path, STDbg_FileFromPath, ST_SourceFileFromPath);
}

STFile* ST_FileFromRelName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  return file_in_scope(table, handle, name, STDbg_FileFromRelName, ST_SourceFileFromRelName);
}

STFile* ST_FileFromFullName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  return file_in_scope(table, handle, name, STDbg_FileFromFullName, ST_SourceFileFromFullName);
}

// A source file must be found first, or the result is null even if the handle's module has a
// fitting record. That module's record is then preferred if it is the primary one; otherwise the
// source file's own record is.
STFile* ST_FileFromName(STSymbolTable* table, const STSymHandle* handle, const char* name,
                        int32_t mapName) {
  STSourceFile* source = ST_SourceFileFromName(table, handle, name, mapName);
  if (source == nullptr) return nullptr;
  STFile* result = nullptr;
  int32_t isPrimary = 0;
  if (STDbg* module = module_of(handle)) {
    const bool bare = gen_path_has_no_dir(name) != 0;
    if (bare) result = STDbg_FileFromBaseNameEx(module, name, &isPrimary);
    // A base-name hit that is not primary may be another file of the same name, so the relative
    // name is tried too. That is skipped when the source file's relative and base names are the
    // same.
    if ((result == nullptr || isPrimary == 0) && source->relName != source->baseName) {
      const char* rel = ST_RelNameFromSourceFile(source);
      STFile* candidate = nullptr;
      int32_t candidatePrimary = 0;
      if (ST_FlagOn(STFLAG_FixFileFromName) && !bare && ST_PathCaseCmp(rel, name) != 0) {
        // The name was found under another form: the source file's own
        // record is the one meant.
        candidate = ST_FileFromSourceFileDefault(source);
        candidatePrimary = 1;
      } else {
        candidate = STDbg_FileFromRelNameEx(module, rel, &candidatePrimary);
      }
      // A miss keeps the earlier base-name hit as a fallback. A hit replaces it together with its
      // primary mark, since the two must describe the same record.
      if (candidate != nullptr) {
        result = candidate;
        isPrimary = candidatePrimary;
      }
    }
  }
  STFile* own = nullptr;
  bool preferOwn = result == nullptr || isPrimary == 0;
  // Here result can't be null, as preferOwn would already be set. With the flag on, even a primary
  // record gives way when an absolute name was typed and the record's full name differs from it.
  if (!preferOwn && ST_FlagOn(STFLAG_AbsoluteFilePathFirst) && gen_path_is_absolute(name) &&
      ST_PathCaseCmp(full_name_of(result), name) != 0)
    preferOwn = true;
  if (preferOwn) own = ST_FileFromSourceFileDefault(source);
  // When the source file has no record of its own, the module's record is returned after all, and
  // that may still be null.
  return own != nullptr ? own : result;
}
