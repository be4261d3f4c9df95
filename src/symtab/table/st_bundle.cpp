// Symbol bundles: an archive holding a .dnm, its .dla, the executable and
// optional extra files, extracted into a directory of its own through the
// client's command runner and removed again when the .dnm goes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/files/gentextfile.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"
#include "symtab/common/st_base.h"
#include "symtab/table/st_symtab.h"

namespace {

// One word for a POSIX shell, whatever it holds.
std::string quoted(const char* text) {
  std::string out = "'";
  for (const char* p = text; *p != '\0'; ++p) {
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word opened again: it's becomes 'it'\''s'.
    if (*p == '\'')
      out += "'\\''";
    else
      out += *p;
  }
  return out + "'";
}

// A member name from the archive listing must name a file inside the bundle
// directory: the list entries are deleted later.
bool member_name_ok(const char* name) {
  // A name with a directory part, such as sub/a.dnm, is refused, and one refused name makes
  // ST_ExtractSymbolBundle give up before extracting.
  if (name == nullptr || *name == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

// The list ends with a null entry. The caller's pointer is cleared too, so a second call does
// nothing.
void free_list(char*** list) {
  if (*list == nullptr) return;
  for (char** p = *list; *p != nullptr; ++p) gen_free_hook(*p);
  gen_free_hook(*list);
  *list = nullptr;
}

char* bundle_directory() {
  // With the flag set, bundles share one directory below the current one, and a failed mkdir is
  // accepted if a directory already stands there. Otherwise the bundle gets a temporary directory.
  // The caller frees the returned name.
  if (ST_FlagOn(STFLAG_libstTempDir)) {
    char* dir = gen_path_resolve(gen_getcwd(), "libst_temps");
    if (dir == nullptr) return nullptr;
    // Private: its members are deleted again by name.
    if (gen_mkdir(dir, 0700) != 0) {
      gen_stat_record record{};
      if (gen_stat64(dir, &record) != 0 || (record.mode & 0170000) != 0040000) {
        gen_free_hook(dir);
        return nullptr;
      }
    }
    return dir;
  }
  return gen_make_temp_dir(nullptr, 511);
}

}  // namespace

// On success returns 0 and hands over the list of full member paths, which ST_RemoveExtractedFiles
// later deletes and frees. On failure the count is -1 and the list null. Steps that fail leave the
// loop by break, so the cleanup after it runs in each case.
int32_t ST_ExtractSymbolBundle(STSymbolTable* table, const char* tool, const char* archive,
                               int32_t* count, char*** list) {
  char** out = nullptr;
  int32_t n = 0;
  char* dir = nullptr;
  char* listing = nullptr;
  char* absoluteArchive = nullptr;
  char* line_buffer = nullptr;
  int32_t capacity = 0;
  bool ok = false;
  if (count != nullptr) *count = 0;
  if (list != nullptr) *list = nullptr;
  do {
    if (tool == nullptr || archive == nullptr) break;
    dir = bundle_directory();
    if (dir == nullptr) break;
    listing = gen_make_temp_name(nullptr, nullptr, "axl");
    if (listing == nullptr) break;
    if (gen_program_file_exists(tool) != 1) {
      errno = ENOENT;
      ST_ErrorErrno("Cannot exec \"%s\"", tool);
      break;
    }
    // Has to be absolute, because the extraction commands change into the bundle directory first.
    absoluteArchive = gen_path_resolve(gen_getcwd(), archive);
    std::string command = quoted(tool) + " t " + quoted(absoluteArchive);
    if (STClient_system(table, command.c_str(), listing) != 0) break;
    FILE* f = gen_fopen64(listing, "r");
    if (f == nullptr) {
      ST_ErrorErrno("Can not open archive list file \"%s\"", listing);
      break;
    }
    while (gen_read_line(f, &line_buffer, &capacity) != nullptr) ++n;
    // The listing is read twice, first to count the lines and then to store them. The extra entry
    // is for the null that ends the list.
    out = static_cast<char**>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, sizeof(char*)));
    std::rewind(f);
    bool names_ok = true;
    int32_t k = 0;
    for (char* line; k < n && (line = gen_read_line(f, &line_buffer, &capacity)) != nullptr; ++k) {
      // A bad name does not stop the loop, so the file is still closed and the listing removed
      // before giving up.
      if (!member_name_ok(line)) names_ok = false;
      out[k] = gen_path_join(dir, line);
    }
    std::fclose(f);
    gen_unlink(listing);
    if (!names_ok) break;
    bool extracted = true;
    for (int32_t i = 0; i < n && extracted; ++i) {
      // Members land in the bundle directory, where the list names them.
      std::string x = "cd " + quoted(dir) + " && " + quoted(tool) + " x " +
                      quoted(absoluteArchive) + " " + quoted(gen_basename(out[i]));
      extracted = STClient_system(table, x.c_str(), nullptr) == 0;
    }
    if (!extracted) break;
    if (ST_FlagOn(STFLAG_reportArchiveExtractions))
      ST_Info("Extracted \"%s\" to \"%s\"", archive, dir);
    ok = true;
  } while (false);
  gen_free_hook(line_buffer);
  gen_free_hook(absoluteArchive);
  // Needed for the early breaks; on the later paths the listing is already gone.
  if (listing != nullptr) gen_unlink(listing);
  gen_free_hook(listing);
  if (!ok) {
    free_list(&out);
    if (dir != nullptr) plat::rmdir_path(dir);  // only when still empty
    n = -1;
  }
  gen_free_hook(dir);
  if (count != nullptr) *count = n;
  if (list != nullptr)
    *list = out;
  else
    free_list(&out);
  return ok ? 0 : 1;
}

int32_t ST_RemoveExtractedFiles(STSymbolTable*, char*** list) {
  if (list == nullptr || *list == nullptr) return 0;
  // The members share one directory, so the first path gives it. It is taken before the list is
  // freed, and the files go first because a directory must be empty to be removed.
  char* dir = (*list)[0] != nullptr ? gen_dirname((*list)[0]) : nullptr;
  if (dir != nullptr && ST_FlagOn(STFLAG_reportArchiveExtractions)) ST_Info("Removing \"%s\"", dir);
  for (char** p = *list; *p != nullptr; ++p) gen_unlink(*p);
  free_list(list);
  if (dir != nullptr) plat::rmdir_path(dir);
  gen_free_hook(dir);
  return 0;
}

// Hands back indexes into the list, with -1 for a member that is not there. The .dla must exist,
// but its index is not returned.
int32_t ST_LoadSymbolBundle(STSymbolTable* table, const char* tool, const char* archive,
                            char*** list, int32_t* exe, int32_t* dnm, int32_t* extra) {
  char** members = nullptr;
  int32_t count = 0;
  int32_t iExe = -1, iDnm = -1, iDla = -1, iExtra = -1;
  bool ok = ST_ExtractSymbolBundle(table, tool, archive, &count, &members) == 0;
  for (int32_t i = 0; ok && i < count; ++i) {
    const char* m = members[i];
    int32_t* slot = nullptr;
    if (gen_has_extension(m, ".dnm") != 0)
      slot = &iDnm;
    else if (gen_has_extension(m, ".dla") != 0)
      slot = &iDla;
    else if (gen_has_extension(m, ".qfl") != 0)
      slot = &iExtra;
    else if (gen_has_extension(m, ".txt") != 0)
      continue;
    else
      slot = &iExe;
    // A second member of the same kind fails the bundle. For example, a.dnm, a.dla, a and
    // notes.txt give .dnm 0 and executable 2, but a further file named README would also count as
    // an executable.
    if (*slot != -1) ok = false;
    *slot = i;
  }
  ok = ok && iExe != -1 && iDnm != -1 && iDla != -1;
  if (!ok) {
    ST_Error(
        "Expected \"%s\" to contain a .dnm, .dla, an exec, an optional .qfl, and optional "
        ".txt files",
        archive != nullptr ? archive : "");
    iExe = iDnm = iExtra = -1;
    // Does nothing when extraction itself failed, since members is then null.
    ST_RemoveExtractedFiles(table, &members);
  }
  if (exe != nullptr) *exe = iExe;
  if (dnm != nullptr) *dnm = iDnm;
  if (extra != nullptr) *extra = iExtra;
  if (list != nullptr)
    *list = members;
  else
    ST_RemoveExtractedFiles(table, &members);
  return ok ? 0 : 1;
}
