// Name accessors of records: each name is resolved in the file that owns the
// record, and a null record reads as "".
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Shared by the accessors for a missing name. It has static storage, so a caller must not free the
// result.
const char kEmpty[] = "";

const char* or_empty(const char* s) { return s != nullptr ? s : kEmpty; }

// A null .dbg does not mean an empty name here: the index is then looked up among the
// memory-resident strings.
const char* dbg_string(const STDbg* dbg, ISS iss) {
  // A symbol without its .dbg carries memory-resident names.
  return or_empty(dbg != nullptr ? STDbg_StringFromISS(dbg, iss) : ST_StringFromMemoryISS(iss));
}

// Unlike dbg_string there is no memory-resident fallback, so a record without its .dnm reads as ""
// whatever its index is.
const char* dnm_string(const STDnm* dnm, ISS iss) {
  return dnm != nullptr ? or_empty(STDnm_StringFromISS(dnm, iss)) : kEmpty;
}

// Null and "" both count as missing, which lets the path accessors below fall through to their
// second choice.
bool has_text(const char* s) { return s != nullptr && *s != '\0'; }

}  // namespace

// --- link labels and stubs ---

const char* ST_UseNameFromLinkLabel(const STLinkLabel* label) {
  return label == nullptr ? kEmpty : dnm_string(label->dnm, label->useName);
}

const char* ST_MangledNameFromLinkLabel(const STLinkLabel* label) {
  return label == nullptr ? kEmpty : dnm_string(label->dnm, label->mangleName);
}

const char* ST_LinkNameFromLinkLabel(const STLinkLabel* label) {
  return label == nullptr ? kEmpty : dnm_string(label->dnm, label->linkName);
}

// Prefers the link name, then the mangled name, then the use name. The choice tests the index and
// not the text: with linkName 0 and mangleName 40 the mangled name is returned, even if it
// resolves to "".
const char* ST_AnyNameFromLinkLabel(const STLinkLabel* label) {
  if (label == nullptr) return kEmpty;
  if (label->linkName != 0) return ST_LinkNameFromLinkLabel(label);
  if (label->mangleName != 0) return ST_MangledNameFromLinkLabel(label);
  return ST_UseNameFromLinkLabel(label);
}

const char* ST_DloFileBaseNameFromLinkLabel(const STLinkLabel* label) {
  // Needs no null test of its own, because ST_BaseNameFromDloFile turns a null dlo file into "".
  return ST_BaseNameFromDloFile(ST_DloFileFromLinkLabel(label));
}

const char* ST_ObjectFileBaseNameFromLinkLabel(const STLinkLabel* label) {
  const STDloFile* dlo = ST_DloFileFromLinkLabel(label);
  // A dlo file whose iTopLevelSourceFile is -1 gives no object name here, while
  // ST_ObjectFileBaseNameFromDloFile returns the stored name without this condition.
  if (dlo == nullptr || dlo->iTopLevelSourceFile == -1) return kEmpty;
  return dnm_string(dlo->dnm, dlo->objectFileBaseName);
}

const char* ST_LibraryBaseNameFromLinkLabel(const STLinkLabel* label) {
  return ST_LibraryBaseNameFromDloFile(ST_DloFileFromLinkLabel(label));
}

const char* ST_ExecPathFromLinkLabel(const STLinkLabel* label) {
  return label == nullptr ? kEmpty : ST_ExecPathFromDnm(label->dnm);
}

const char* ST_LinkNameFromLinkageStub(const STLinkageStub* stub) {
  return stub == nullptr ? kEmpty : dnm_string(stub->dnm, stub->linkName);
}

// --- user types, libraries, link-against and update records ---

const char* ST_UseNameFromUserType(const STUserType* type) {
  return type == nullptr ? kEmpty : dnm_string(type->dnm, type->useName);
}

const char* ST_MangledNameFromUserType(const STUserType* type) {
  return type == nullptr ? kEmpty : dnm_string(type->dnm, type->mangledName);
}

const char* ST_NameFromLibrary(const STLibrary* library) {
  return library == nullptr ? kEmpty : dnm_string(library->dnm, library->name);
}

const char* ST_BaseNameFromLibrary(const STLibrary* library) {
  return library == nullptr ? kEmpty : dnm_string(library->dnm, library->baseName);
}

// The four numbered accessors read, in order, the executable's base name, relative name, full name
// and magic.
const char* ST_FirstNameFromLinkAgainst(const STLinkAgainst* l) {
  return l == nullptr ? kEmpty : dnm_string(l->dnm, l->execBaseName);
}
const char* ST_SecondNameFromLinkAgainst(const STLinkAgainst* l) {
  return l == nullptr ? kEmpty : dnm_string(l->dnm, l->execRelName);
}
const char* ST_ThirdNameFromLinkAgainst(const STLinkAgainst* l) {
  return l == nullptr ? kEmpty : dnm_string(l->dnm, l->execFullName);
}
const char* ST_FourthNameFromLinkAgainst(const STLinkAgainst* l) {
  return l == nullptr ? kEmpty : dnm_string(l->dnm, l->magic);
}

// For update records the order is base name, magic, update magic and original update magic, so the
// second name is not a path as it is for link-against records.
const char* ST_FirstNameFromUpdate(const STUpdateInfo* u) {
  return u == nullptr ? kEmpty : dnm_string(u->dnm, u->baseName);
}
const char* ST_SecondNameFromUpdate(const STUpdateInfo* u) {
  return u == nullptr ? kEmpty : dnm_string(u->dnm, u->magic);
}
const char* ST_ThirdNameFromUpdate(const STUpdateInfo* u) {
  return u == nullptr ? kEmpty : dnm_string(u->dnm, u->updateMagic);
}
const char* ST_FourthNameFromUpdate(const STUpdateInfo* u) {
  return u == nullptr ? kEmpty : dnm_string(u->dnm, u->updateOrigMagic);
}

// --- dlo files ---

const char* ST_NameFromDloFile(const STDloFile* dlo) {
  return dlo == nullptr ? kEmpty : dnm_string(dlo->dnm, dlo->name);
}

const char* ST_BaseNameFromDloFile(const STDloFile* dlo) {
  return dlo == nullptr ? kEmpty : dnm_string(dlo->dnm, dlo->baseName);
}

const char* ST_PathFromDloFile(const STDloFile* dlo) {
  return dlo == nullptr ? kEmpty : dnm_string(dlo->dnm, dlo->path);
}

// The update name is the magic field; the accessor below returns replacedMagic, the value kept
// beside it.
const char* ST_UpdateNameFromDloFile(const STDloFile* dlo) {
  return dlo == nullptr ? kEmpty : dnm_string(dlo->dnm, dlo->magic);
}

const char* ST_UpdateOrigNameFromDloFile(const STDloFile* dlo) {
  return dlo == nullptr ? kEmpty : dnm_string(dlo->dnm, dlo->replacedMagic);
}

const char* ST_ObjectFileBaseNameFromDloFile(const STDloFile* dlo) {
  return dlo == nullptr ? kEmpty : dnm_string(dlo->dnm, dlo->objectFileBaseName);
}

// Goes from the dlo file to its library and then to the name; a dlo file without a library reads
// as "".
const char* ST_LibraryBaseNameFromDloFile(const STDloFile* dlo) {
  return ST_BaseNameFromLibrary(ST_LibraryFromDloFile(dlo));
}

// --- source files ---

const char* ST_BaseNameFromSourceFile(const STSourceFile* f) {
  return f == nullptr ? kEmpty : dnm_string(f->dnm, f->baseName);
}

const char* ST_RelNameFromSourceFile(const STSourceFile* f) {
  return f == nullptr ? kEmpty : dnm_string(f->dnm, f->relName);
}

const char* ST_FullNameFromSourceFile(const STSourceFile* f) {
  return f == nullptr ? kEmpty : dnm_string(f->dnm, f->fullName);
}

const char* ST_FullOrRelNameFromSourceFile(const STSourceFile* f) {
  const char* full = ST_FullNameFromSourceFile(f);
  // The full-name accessor does not return null, so its first character can be tested directly. An
  // empty full name gives way to the relative one.
  return *full != '\0' ? full : ST_RelNameFromSourceFile(f);
}

// Tries the cached name, then the client, then the relative name. noFallback counts only together
// with askClient: with askClient 0 the relative name is returned even if noFallback is set.
const char* ST_CachedNameFromSourceFile(STSourceFile* f, int32_t askClient, int32_t noFallback) {
  if (f == nullptr) return kEmpty;
  if (f->cachedFullName != nullptr) return f->cachedFullName;
  if (askClient != 0) {
    // The client delivers its answer through the record, which is why f is not const. A result of
    // 0 is not enough; cachedFullName must be filled as well.
    const int32_t answer = STClient_sourceFileHook(f, 0, static_cast<uint64_t>(noFallback));
    if (answer == 0 && f->cachedFullName != nullptr) return f->cachedFullName;
    if (noFallback != 0) return kEmpty;
  }
  return ST_RelNameFromSourceFile(f);
}

const char* ST_DisplayNameFromSourceFile(STSourceFile* f, int32_t askClient, int32_t noFallback) {
  if (f == nullptr) return kEmpty;
  // With this state bit set the alternative name overrides both the cache and the client. If it is
  // null the result is "", with no further fallback.
  if ((f->state & 0x02) != 0) return or_empty(f->altFullName);
  return ST_CachedNameFromSourceFile(f, askClient, noFallback);
}

const char* ST_DisplayNameFromFile(const STFile* file, int32_t askClient, int32_t noFallback) {
  return ST_DisplayNameFromSourceFile(ST_SourceFileFromFile(file), askClient, noFallback);
}

// Asks the client but keeps the fallback, so an unanswered request yields the relative name.
const char* ST_ClientNameFromSourceFile(STSourceFile* f) {
  return ST_DisplayNameFromSourceFile(f, 1, 0);
}

const char* ST_ClientNameFromFile(const STFile* file) { return ST_DisplayNameFromFile(file, 1, 0); }

const char* ST_ExecPathFromSourceFile(const STSourceFile* f) {
  return f == nullptr ? kEmpty : ST_ExecPathFromDnm(f->dnm);
}

// --- sections, procedures and symbols ---

const char* ST_NameFromSection(const STSection* section) {
  return section == nullptr ? kEmpty : dnm_string(section->dnm, section->name);
}

// Procedures and symbols resolve through dbg_string, so one without a .dbg can still have a name.
const char* ST_UseNameFromProc(const STProc* proc) {
  return proc == nullptr ? kEmpty : dbg_string(proc->dbg, proc->useName);
}

const char* ST_MangledNameFromProc(const STProc* proc) {
  return proc == nullptr ? kEmpty : dbg_string(proc->dbg, proc->mangledName);
}

const char* ST_UseNameFromSym(const STSym* sym) {
  return sym == nullptr ? kEmpty : dbg_string(sym->dbg, sym->useName);
}

const char* ST_MangledNameFromSym(const STSym* sym) {
  return sym == nullptr ? kEmpty : dbg_string(sym->dbg, sym->mangledName);
}

const char* ST_LinkNameFromSym(const STSym* sym) {
  return sym == nullptr ? kEmpty : dbg_string(sym->dbg, sym->linkName);
}

// Any nonzero value selects the mangled name. An empty mangled name is returned as it is, not
// replaced by the use name.
const char* ST_NameFromSym(const STSym* sym, int32_t mangled) {
  return mangled != 0 ? ST_MangledNameFromSym(sym) : ST_UseNameFromSym(sym);
}

const char* ST_UseNameFromIndexKey(STSymbolTable* table, const STIndexKey* key) {
  if (table == nullptr || key == nullptr) return kEmpty;
  // A key that leads to no symbol gives "", since the symbol accessor accepts null.
  return ST_UseNameFromSym(ST_SymFromIndexKey(table, key));
}

// --- .dnm and .dbg files ---

const char* ST_ExecPathFromDnm(const STDnm* dnm) {
  // The paths and magics of a .dnm are held as plain strings and not as string indexes, so only
  // null has to be replaced.
  return dnm == nullptr ? kEmpty : or_empty(dnm->executablePath);
}

const char* ST_ContainerPathFromDnm(const STDnm* dnm) {
  return dnm == nullptr ? kEmpty : or_empty(dnm->archivePath);
}

// The archive path wins when it has text; an empty one counts as missing and the executable's path
// is used.
const char* ST_ContainerOrExecPathFromDnm(const STDnm* dnm) {
  if (dnm == nullptr) return kEmpty;
  return has_text(dnm->archivePath) ? dnm->archivePath : ST_ExecPathFromDnm(dnm);
}

// Same preference as the accessor above, but the second choice is the path of the .dnm file
// itself, not of the executable.
const char* ST_ContainerOrDnmPathFromDnm(const STDnm* dnm) {
  if (dnm == nullptr) return kEmpty;
  if (has_text(dnm->archivePath)) return dnm->archivePath;
  return or_empty(dnm->dnmPath);
}

// Hands the field over as it is; ST_MagicStringFromDnm is the variant that also replaces a null
// field by "".
const char* ST_MagicFromDnm(const STDnm* dnm) { return dnm == nullptr ? kEmpty : dnm->magic; }

const char* ST_MagicStringFromDnm(const STDnm* dnm) {
  return dnm == nullptr ? kEmpty : or_empty(dnm->magic);
}

const char* ST_Magic2FromDnm(const STDnm* dnm) {
  return dnm == nullptr ? kEmpty : or_empty(dnm->origMagic);
}

const char* ST_UpdateMagicFromDnm(const STDnm* dnm) {
  return dnm == nullptr ? kEmpty : or_empty(dnm->updateMagic);
}

const char* ST_UpdateMagic2FromDnm(const STDnm* dnm) {
  return dnm == nullptr ? kEmpty : or_empty(dnm->updateOrigMagic);
}

const char* ST_StringFromDnm(const STDnm* dnm) {
  return dnm == nullptr ? kEmpty : or_empty(dnm->spareString);
}

const char* ST_DnmStringFromSourceFile(const STSourceFile* f) {
  return f == nullptr ? kEmpty : ST_StringFromDnm(f->dnm);
}

const char* ST_DnmStringFromFile(const STFile* file) {
  return ST_DnmStringFromSourceFile(ST_SourceFileFromFile(file));
}

const char* STDbg_DloFileName(const STDbg* dbg) {
  return dbg == nullptr ? kEmpty : ST_BaseNameFromDloFile(dbg->dloFile);
}

const char* STDbg_DloFileLongName(const STDbg* dbg) {
  return dbg == nullptr ? kEmpty : ST_NameFromDloFile(dbg->dloFile);
}

const char* STDbg_UpdateOrigName(const STDbg* dbg) {
  if (dbg == nullptr || dbg->dnm == nullptr) return kEmpty;
  // Finds the dlo file by its index in the .dnm, not through the dloFile pointer that the two
  // accessors above use.
  return ST_UpdateOrigNameFromDloFile(STDnm_DloFileFromIDloFile(dbg->dnm, dbg->iDlo));
}

// --- procedure names ---

char* ST_ProcNameWithoutArgs(const char* name, int32_t unqualified) {
  // Each path returns a newly allocated string, for a null name too, so the caller can free the
  // result without telling the cases apart.
  if (name == nullptr) return gen_strdup("");
  const int64_t length = static_cast<int64_t>(std::strlen(name));
  // The argument list is the one the last ")" closes; nested lists inside
  // it (function-pointer parameters) are skipped by counting.
  int64_t end = length;
  // Text behind the last ")", such as a trailing " const", is dropped with the arguments. A name
  // without ")" keeps its full length.
  const char* close = std::strrchr(name, ')');
  if (close != nullptr) {
    int64_t depth = 0;
    // Walks back from the last ")" until the count returns to 0. For "f(void (*)(int))" the depth
    // runs 1, 2, 1, 2, 1, 0 and reaches 0 at index 1, which leaves "f". If it never returns to 0,
    // end stays at the full length.
    for (int64_t i = close - name; i >= 0; --i) {
      if (name[i] == ')')
        ++depth;
      else if (name[i] == '(' && --depth == 0) {
        end = i;
        break;
      }
    }
  }
  int64_t start = 0;
  // Looks only in front of the argument list, so a "::" inside a parameter type is not taken for
  // the qualifier. Starting at end - 2 keeps at least one character of the name.
  if (unqualified != 0)
    for (int64_t i = end - 2; i >= 0; --i)
      if (name[i] == ':') {
        // For "A::f(int)" end is 4 and the nearest colon is at 2, so start becomes 3 and one
        // character, "f", is copied.
        start = i + 1;
        break;
      }
  return gen_strndup(name + start, end - start);
}
