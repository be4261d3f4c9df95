// Program location and environment.
#include "base/files/genprog.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/files/gentextfile.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "platform/plat_hostinfo.h"
#include "platform/plat_io.h"
#include "platform/plat_rawfile.h"
#include "platform/plat_sys.h"

namespace {

// Works out where the program runs and turns partial paths into full ones, using the environment,
// the file system and the platform layer. Answers that need a lookup are mostly filled in on first
// use and kept in the statics below, and the helpers build on each other: source-tree detection
// starts from the program directory, tilde expansion from the home directory. Functions returning
// const char* lend cached storage or a pointer into the caller's text, while those returning char*
// hand over a new string to be freed with gen_free_hook.
char* g_progdir = nullptr;
bool g_progdir_warned = false;
// -1 means not yet determined; afterwards the flag holds 0 or 1.
int8_t g_source_tree = -1;
int8_t g_source_tree2 = -1;
char* g_user_name = nullptr;  // 257-byte block
char* g_appdata = nullptr;
const char* g_home = nullptr;
char g_cwd[4097];
char g_host[256];
char g_full_host[1024];
bool g_full_host_done = false;
char* g_version_names[2] = {nullptr, nullptr};

// Longest result, without the terminator, that gen_get_full_path_name hands out.
constexpr int32_t kFullPathMax = 1023;

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_directory(const char* path) { return gen_is_directory(path) == 1; }

}  // namespace

// ---------------------------------------------------------------- program location

const char* gen_getprogdir() {
  // The pointer belongs to the cache and stops being valid when gen_setprogdir replaces the
  // directory.
  if (g_progdir != nullptr) return g_progdir;
  const char* name = gen_get_program_name();
  if (name != nullptr) {
    // The running image itself, whatever path or link started it.
    const char* exe = plat::executable_path();
    if (exe != nullptr && *exe != '\0') g_progdir = gen_dirname(exe);
    // try_progdir must be 0 here: with 1, gen_find_program would call back into this function
    // while g_progdir is still null, and the two would recurse without end.
    if (g_progdir == nullptr) g_progdir = gen_find_program_dir(name, 0, 1);
  }
  // A failure is not cached, so later calls search again, but the warning is given once.
  if (g_progdir == nullptr && !g_progdir_warned) {
    g_progdir_warned = true;
    gen_warning(
        "gen_getprogdir(): for %s returns NULL\n\tmost likely gen_init() was not called with the "
        "correct argv[0] value",
        name != nullptr ? name : "(null)");
  }
  return g_progdir;
}

const char* gen_setprogdir(const char* dir) {
  gen_free_hook(g_progdir);
  // A null dir yields null here, which empties the cache and makes the next gen_getprogdir search
  // again.
  g_progdir = gen_get_full_path_name(dir);
  return g_progdir;
}

// A name with a directory part is checked in that one place; a bare name is looked for in the
// program directory, if asked, and then along PATH. The result is null when nothing suitable
// exists.
char* gen_find_program(const char* name, int try_progdir, int absolute_dir) {
  if (name == nullptr) return nullptr;
  char* candidate = nullptr;
  if (!gen_path_is_bare_name(name)) {
    candidate = gen_full_path(name);
    if (gen_program_file_exists(candidate) != 1) {
      gen_free_hook(candidate);
      return nullptr;
    }
  } else {
    if (try_progdir) {
      const char* dir = gen_getprogdir();
      if (dir != nullptr) {
        char* c = gen_path_join(dir, name);
        // A hit in the program directory is returned as joined, without the absolute_dir step at
        // the end.
        if (gen_program_file_exists(c) == 1) return c;
        gen_free_hook(c);
      }
    }
    const char* path = gen_getenv("PATH", nullptr);
    if (path == nullptr) return nullptr;
    std::string list = path;
    size_t pos = 0;
    // The test is <= so that an empty last entry is still seen: for "/bin:" the second round
    // starts at pos 5, equal to the size, and yields an empty entry. pos then becomes 6 and the
    // loop ends.
    while (candidate == nullptr && pos <= list.size()) {
      size_t end = list.find(':', pos);
      if (end == std::string::npos) end = list.size();
      std::string entry = list.substr(pos, end - pos);
      // An empty PATH entry stands for the current directory, so the name is tried as it is.
      char* c = entry.empty() ? gen_strdup(name) : gen_path_join(entry.c_str(), name);
      if (gen_program_file_exists(c) == 1)
        candidate = c;
      else
        gen_free_hook(c);
      pos = end + 1;
    }
    if (candidate == nullptr) return nullptr;
  }
  if (!absolute_dir) return candidate;
  // Just the directory is made absolute; the file name found is put back unchanged behind it.
  char* dir = gen_dirname(candidate);
  char* out;
  if (dir == nullptr) {
    out = gen_get_full_path_name(candidate);
  } else {
    char* full = gen_get_full_path_name(dir);
    // gen_path_append frees full, so it must not be freed again here. gen_basename points into
    // candidate, which therefore has to live until after this call.
    out = gen_path_append(full, gen_basename(candidate));
  }
  gen_free_hook(dir);
  gen_free_hook(candidate);
  return out;
}

char* gen_find_program_dir(const char* name, int try_progdir, int absolute_dir) {
  char* p = gen_find_program(name, try_progdir, absolute_dir);
  if (p == nullptr) return nullptr;
  char* d = gen_dirname(p);
  gen_free_hook(p);
  return d;
}

// Reads the first line of file in dir as a path, taken relative to dir unless it is absolute or
// starts with a tilde. A missing file or an empty line means no redirection and gives null.
char* gen_follow_redirect(const char* dir, const char* file) {
  char* line = gen_read_first_line_in(dir, file, nullptr, nullptr);
  if (line == nullptr || *line == '\0') {
    gen_free_hook(line);
    return nullptr;
  }
  char* out = gen_expand_path_in(dir, line);
  gen_free_hook(line);
  return out;
}

int gen_is_source_tree(const char* dir) {
  if (dir == nullptr) return 0;
  char* redirected = gen_follow_redirect(dir, ".redirect_host32");
  // d may point into redirected, so that string is freed after the last test.
  const char* d = redirected != nullptr ? redirected : dir;
  // A source tree is recognised by what it lacks as well as by what it has: no target or defaults
  // directory of its own, but both src directories next to it.
  int r = gen_is_directory_in(d, "target") != 1 && gen_is_directory_in(d, "defaults") != 1 &&
                  gen_is_directory_in(d, "../src/target") == 1 &&
                  gen_is_directory_in(d, "../src/configuration") == 1
              ? 1
              : 0;
  gen_free_hook(redirected);
  return r;
}

int gen_running_from_source_tree() {
  // An unknown program directory counts as no source tree, and that 0 is kept like any other
  // answer.
  if (g_source_tree < 0) g_source_tree = static_cast<int8_t>(gen_is_source_tree(gen_getprogdir()));
  return g_source_tree;
}

int gen_running_from_source_tree2() {
  if (g_source_tree2 < 0)
    g_source_tree2 = static_cast<int8_t>(gen_is_source_tree(gen_getprogdir()));
  return g_source_tree2;
}

// ---------------------------------------------------------------- user and home

char* gen_get_user_name() {
  if (g_user_name == nullptr) {
    g_user_name = static_cast<char*>(gen_alloc_hook(257, 1));
    if (!plat::user_name(g_user_name, 257) || *g_user_name == '\0') {
      gen_free_hook(g_user_name);
      g_user_name = nullptr;  // tried again next time
      return nullptr;
    }
  }
  // The caller gets a copy, so freeing it leaves the cached name intact.
  return gen_strdup(g_user_name);
}

const char* gen_get_appdata_dir() {
  if (g_appdata != nullptr) return g_appdata;
  // The per-user configuration folder of this system stands for the
  // shell's application-data folder.
  const char* xdg = gen_getenv("XDG_CONFIG_HOME", nullptr);
  // An XDG_CONFIG_HOME that is not absolute is ignored in favour of .config under the home
  // directory. An absolute one that can't be used is not followed by .config; the search goes on
  // with USERPROFILE.
  char* folder = xdg != nullptr && xdg[0] == '/' ? gen_strdup(xdg)
                 : gen_get_home() != nullptr     ? gen_path_join(gen_get_home(), ".config")
                                                 : nullptr;
  if (folder != nullptr && (is_directory(folder) || gen_mkdir(folder, 0700) == 0)) {
    g_appdata = folder;
    return g_appdata;
  }
  gen_free_hook(folder);
  const char* profile = gen_getenv("USERPROFILE", nullptr);
  // Unlike the other choices, this folder is never created: it has to exist already.
  if (profile != nullptr && is_directory(profile)) {
    g_appdata = gen_strdup(profile);
    return g_appdata;
  }
  const char* prog = gen_getprogdir();
  if (prog == nullptr) return nullptr;
  // Last resort: a folder per user in a Users directory beside the program directory, each level
  // created when missing. Without a user name the folder is called "default".
  char* users = gen_path_resolve(prog, "../Users");
  if (!is_directory(users) && gen_mkdir(users, 0755) != 0) {
    gen_free_hook(users);
    return nullptr;
  }
  char* user = gen_get_user_name();
  char* mine = gen_path_join(users, user != nullptr ? user : "default");
  gen_free_hook(user);
  gen_free_hook(users);
  if (!is_directory(mine) && gen_mkdir(mine, 0755) != 0) {
    gen_free_hook(mine);
    return nullptr;
  }
  g_appdata = mine;
  return g_appdata;
}

const char* gen_get_home() {
  // An unset HOME is looked up again on each call; once found, the pointer is kept.
  if (g_home == nullptr) g_home = gen_getenv("HOME", nullptr);
  return g_home;
}

// ---------------------------------------------------------------- full paths

namespace {
// Accepts "~" and "~/x" but not "~name/x", which is handled as an ordinary file name.
bool is_tilde_path(const char* p) { return p[0] == '~' && (p[1] == '\0' || is_sep(p[1])); }

char* normalized_copy(const char* p) {
  char* c = gen_strdup(p);
  gen_path_normalize(c);
  return c;
}
}  // namespace

// dir matters just for plain relative paths. Tilde paths, and everything when dir is null, go
// through gen_full_path instead.
char* gen_expand_path_in(const char* dir, const char* path) {
  if (path == nullptr) return nullptr;
  if (*path == '\0') return gen_strdup("");
  if (dir == nullptr || is_tilde_path(path)) return gen_full_path(path);
  if (!gen_path_is_absolute(path)) return gen_path_join(dir, path);
  return normalized_copy(path);
}

char* gen_full_path(const char* path) {
  if (path == nullptr) return nullptr;
  if (*path == '\0') return gen_strdup("");
  // Tested before the path rules so that a URL is neither joined to the current directory nor
  // normalised.
  if (gen_is_url(path)) return gen_strdup(path);
  const char* home = gen_get_home();
  if (is_tilde_path(path) && home != nullptr) {
    // Extra separators are skipped, so "~//x" joins "x" to the home directory and "~/" gives the
    // home directory itself.
    const char* rest = path + 1;
    while (is_sep(*rest)) ++rest;
    char* out = *rest != '\0' ? gen_path_join(home, rest) : gen_strdup(home);
    gen_path_normalize(out);
    return out;
  }
  if (!gen_path_is_absolute(path)) return gen_path_join(gen_getcwd(), path);
  return normalized_copy(path);
}

// Knows neither tildes nor URLs, and asks the system for the current directory instead of using
// the copy cached by gen_getcwd. The result can still be relative: if that query fails or the full
// path exceeds 1023 characters, a copy of the input comes back.
char* gen_get_full_path_name(const char* path) {
  if (path == nullptr) return nullptr;
  char* full;
  if (path[0] == '/' || path[0] == '\\') {
    full = normalized_copy(path);
  } else {
    char cwd[4097];
    if (!plat::current_dir(cwd, sizeof cwd)) return gen_strdup(path);
    full = gen_path_join(cwd, path);
  }
  if (std::strlen(full) > static_cast<size_t>(kFullPathMax)) {
    gen_free_hook(full);
    return gen_strdup(path);
  }
  return full;
}

// Looks at the first length characters, so a caller can test a prefix without cutting the string.
// Roots are "/", a drive such as "C:" and a network share.
int gen_path_is_root(const char* path, int32_t length) {
  if (path == nullptr || length <= 0) return 0;
  if (length == 1 && path[0] == '/') return 1;  // this system's one root
  if ((length == 2 || length == 3) && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return 1;
  // The shortest share is "//a/b", five characters. For "//srv/share", i stops at 5, share becomes
  // 6 and i runs to 11, the length, so it is a root; one trailing separator is allowed too. In
  // "//srv/share/x", i stops at 11 while the last index is 12, so it is not.
  if (length < 5 || !is_sep(path[0]) || !is_sep(path[1])) return 0;
  int32_t i = 2;
  while (i < length && !is_sep(path[i])) ++i;
  if (i == 2 || i >= length) return 0;  // no server name or no share
  int32_t share = ++i;
  while (i < length && !is_sep(path[i])) ++i;
  if (i == share) return 0;
  return i >= length || i == length - 1 ? 1 : 0;
}

// Compares text alone, with case: links are not followed and relative paths are not made absolute.
int gen_path_is_within(const char* path, const char* dir) {
  if (path == nullptr || dir == nullptr) return 0;
  if (std::strcmp(path, dir) == 0) return 1;
  auto prepared = [](const char* s) {
    char* c = normalized_copy(s);
    size_t n = std::strlen(c);
    // Trailing separators go, so that "/a/" and "/a" compare equal, but a root keeps its own.
    while (n > 1 && is_sep(c[n - 1]) && !gen_path_is_root(c, static_cast<int32_t>(n)))
      c[--n] = '\0';
    std::string out = c;
    gen_free_hook(c);
    return out;
  };
  std::string p = prepared(path), d = prepared(dir);
  if (p.compare(0, d.size(), d) != 0) return 0;
  // A common prefix is not enough: "/usr/library" starts with "/usr/lib", but the character at
  // index 8 is "r", not a separator. For dir "/" the prefix already ends in the separator, hence
  // the size 1 case.
  return d.size() == 1 || p.size() == d.size() || is_sep(p[d.size()]) ? 1 : 0;
}

// ---------------------------------------------------------------- host and system

const char* gen_get_host_name() {
  // Failure leaves the empty string, never null, and the next call tries again.
  if (g_host[0] == '\0' && !plat::host_name(g_host, sizeof g_host)) g_host[0] = '\0';
  return g_host;
}

const char* gen_get_full_host_name(int use_cache) {
  // With use_cache 0 the buffer is rebuilt in place, so pointers returned earlier see the new
  // text. The short name it starts from stays cached.
  if (use_cache && g_full_host_done) return g_full_host;
  const char* host = gen_get_host_name();
  gen_snprintf(g_full_host, sizeof g_full_host, "%s", host);
  // A name containing a dot is taken as already complete; otherwise the short name stays in place
  // if the lookup fails.
  if (std::strchr(host, '.') == nullptr && *host != '\0') {
    char canon[sizeof g_full_host];
    if (plat::canonical_host_name(host, canon, sizeof canon))
      gen_snprintf(g_full_host, sizeof g_full_host, "%s", canon);
  }
  g_full_host_done = true;
  return g_full_host;
}

const char* gen_windows_version_name(int32_t index) {
  // Indexes 0 and 1 have separate cache slots but are filled from the same source.
  if (index != 0 && index != 1) return nullptr;
  if (g_version_names[index] == nullptr) {
    char name[512];
    g_version_names[index] = gen_strdup(plat::system_name(name, sizeof name) ? name : "Windows");
  }
  return g_version_names[index];
}

// ---------------------------------------------------------------- current directory

void gen_forget_cwd() { g_cwd[0] = '\0'; }

const char* gen_getcwd() {
  // The cached value survives a change of directory until gen_forget_cwd is called.
  if (g_cwd[0] != '\0') return g_cwd;
  if (plat::current_dir(g_cwd, sizeof g_cwd)) return g_cwd;
  // A non-empty buffer counts as a valid cache, so whatever the failed call left must be wiped.
  // The fallback is not stored here, and the next call asks the system again.
  g_cwd[0] = '\0';
  const char* appdata = gen_get_appdata_dir();
  if (appdata == nullptr) ERROR_EXIT(1, "Could not get current working directory.");
  return appdata;
}

// ---------------------------------------------------------------- other

int gen_move_file_transacted(const char* from, const char* to) {
  // A rename replaces the target atomically here: no transaction needed.
  return gen_rename(from, to);
}

// Rotates the hash left by 7 bits and mixes in each byte: "ab" gives 0x61, then 0x3080 ^ 0x62 =
// 0x30E2. Bytes are read as unsigned so that those above 0x7F do not spread sign bits.
uint32_t gen_flat_name_hash(const char* text) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    h = ((h << 7) | (h >> 25)) ^ *p;
  return h;
}

char* gen_flat_name(const char* name, int32_t size, int hash_tail) {
  if (name == nullptr || size <= 9) return nullptr;
  // Nine bytes are taken by the eight hex digits and the terminator. With size 64, 55 characters
  // remain, and a 60-character name loses its first 5.
  size_t keep = static_cast<size_t>(size - 9);
  size_t n = std::strlen(name);
  const char* tail = n > keep ? name + (n - keep) : name;
  // Hashing the whole name keeps apart long names that differ just in the part cut off; hashing
  // the tail does not. It runs before separators are replaced, so "a/b" and "a:b" get different
  // digits although both end in "a@b".
  uint32_t h = gen_flat_name_hash(hash_tail ? tail : name);
  char* out = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(size), 1));
  gen_snprintf(out, static_cast<size_t>(size), "%08x%s", h, tail);
  for (char* p = out + 8; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') *p = 0x40;
  return out;
}

char* gen_flat_name64(const char* name) { return gen_flat_name(name, 64, 1); }

// Copies the next entry of a ';' list to dst and returns where to continue, or null at the end.
// From "a;;b" it yields "a", then "b", then null. size excludes the terminator, so dst needs size
// + 1 bytes.
const char* gen_path_list_next(const char* list, char* dst, int32_t size) {
  if (list == nullptr || dst == nullptr || size < 0) return nullptr;
  while (*list == ';') ++list;
  int32_t n = 0;
  while (list[n] != '\0' && list[n] != ';' && n < size) {
    dst[n] = list[n];
    ++n;
  }
  dst[n] = '\0';
  if (n == 0) return nullptr;
  const char* end = list + n;
  while (*end != '\0' && *end != ';') ++end;  // the rest of a cut entry
  return end;
}

void gen_path_prepend_progdir() {
  const char* dir = gen_getprogdir();
  if (dir == nullptr) return;
  // With PATH unset the directory is stored alone, since a trailing ':' would add an empty entry,
  // meaning the current directory.
  const char* old = gen_getenv_or_null("PATH");
  // PATH entries are separated by ':' here.
  char* value = old != nullptr ? gen_strcat3(dir, ":", old) : gen_strdup(dir);
  gen_setenv("PATH", value);
  gen_free_hook(value);
}
