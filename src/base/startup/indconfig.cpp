// Installation and configuration directories. Every answer is cached on
// first use for the life of the process (one thread, no lock).
#include "base/startup/indconfig.h"

#include <cstring>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"

namespace {

constexpr int32_t kTypes = 5;  // caches indexed by install type 2..4
// The install type is the index itself, so slots 0 and 1 stay null. The strings are owned here and
// callers get the bare pointers, which die when drop frees a slot.
char* g_install[kTypes];
char* g_install_config[kTypes];
char* g_site_defaults[kTypes];
char* g_target = nullptr;
char* g_user = nullptr;
bool g_user_created = false;
// True once the directory from QXR_VAL_CFG_DIR has been copied into g_user, so that later queries
// keep the same string.
bool g_env_applied = false;
char* g_user_version = nullptr;
char* g_program_path = nullptr;
int8_t g_ide_install = -1;  // not yet asked
int8_t g_marker = -1;       // not yet looked
bool g_host64_asked = false;

bool g_warned_install_type = false;
bool g_warned_install_null = false;
bool g_warned_config_type = false;
bool g_warned_defaults_type = false;

bool supported(int32_t type) { return type >= 2 && type <= 4; }

void warn_once(bool* warned, const char* text) {
  if (*warned) return;
  *warned = true;
  gen_warning("%s", text);
}

// Slots are often still null here, so the free hook has to accept null. Clearing the slot is what
// makes the next query compute the path again.
void drop(char** slot) {
  gen_free_hook(*slot);
  *slot = nullptr;
}

// dir joined with its source-tree name when source_tree, else with name.
char* join_dir(const char* dir, bool source_tree, const char* name, const char* tree_name) {
  return gen_path_join(dir, source_tree ? tree_name : name);
}

char* creation_error(const char* dir) {
  return gen_strcat2("Couldn't create user config directory: ", dir);
}

// An absolute name is only checked; a relative one is looked up in dir.
char* candidate_in(const char* dir, const char* name, int32_t mode, bool files_only) {
  // A directory that could not be determined counts as a place without a match, so callers can
  // pass a failed directory query straight in.
  if (dir == nullptr) return nullptr;
  char* path = gen_path_join(dir, name);
  // The access test can succeed for a directory too, so files_only needs a check of its own. On
  // success the joined path goes to the caller, who frees it.
  if (path != nullptr && gen_config_file_ok(path, mode) &&
      !(files_only && gen_is_directory(path) == 1))
    return path;
  gen_free_hook(path);
  return nullptr;
}

// The verdict on an absolute name: a copy when acceptable, else null.
char* absolute_name(const char* name, int32_t mode) {
  // Directories are refused here in every case, whereas candidate_in refuses them only with
  // files_only.
  if (gen_is_directory(name) != 1 && gen_config_file_ok(name, mode)) return gen_strdup(name);
  return nullptr;
}

// The version directory comes first, so a file for one version overrides the one shared by all
// versions. Both queries pass false for create: a search must not make directories.
char* in_user_dirs(const char* name, int32_t mode, bool files_only) {
  char* found =
      candidate_in(gen_get_user_version_config_dir(false, nullptr), name, mode, files_only);
  if (found == nullptr)
    found = candidate_in(gen_get_user_config_dir(false, nullptr), name, mode, files_only);
  return found;
}

using dir_of_type = const char* (*)(int32_t);

// The type list ends with 0 and a null list finds nothing. A type outside 2 to 4 makes dir return
// null and is passed over, after that function's one-time warning.
char* in_type_dirs(const int32_t* types, dir_of_type dir, const char* name, int32_t mode) {
  for (const int32_t* t = types; t != nullptr && *t != 0; ++t) {
    char* found = candidate_in(dir(*t), name, mode, false);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// The list ends with a null pointer, and a null list is an empty one. Directories never match
// here.
char* in_dir_list(const char* const* dirs, const char* name, int32_t mode) {
  for (const char* const* d = dirs; d != nullptr && *d != nullptr; ++d) {
    char* found = candidate_in(*d, name, mode, true);
    if (found != nullptr) return found;
  }
  return nullptr;
}

struct HostType {
  const char* name;
  int32_t number;
};
constexpr HostType kHostTypes[] = {
    {"", 0}, {"hppa", 24}, {"linux", 56}, {"solaris", 12}, {"windows", 55},
};

}  // namespace

// ---------------------------------------------------------------- installation

const char* gen_getinstalldir(int32_t type) {
  if (!supported(type)) {
    warn_once(&g_warned_install_type, "gen_getinstalldir(): Unsupported install type");
    return nullptr;
  }
  const char* result = g_install[type];
  if (result == nullptr) {
    const char* progdir = gen_getprogdir();
    char* redirected =
        progdir != nullptr ? gen_follow_redirect(progdir, ".redirect_host32") : nullptr;
    if (type == 4) {
      g_install[type] = redirected != nullptr ? redirected : gen_strdup(progdir);
      result = g_install[type];
    } else {
      // The marker test itself calls gen_getinstalldir(4). Type 4 takes the branch above and never
      // asks for the marker, which keeps the two functions from calling each other without end.
      bool marker = gen_rtos_marker_present();
      if (redirected != nullptr) {
        g_install[type] = redirected;
        result = redirected;
      } else if (marker && progdir != nullptr) {
        // Left uncached so that gen_set_install_dir can still choose.
        result = progdir;
      } else {
        g_install[type] = gen_strdup(progdir);
        result = g_install[type];
      }
    }
  }
  if (result == nullptr && !g_warned_install_null) {
    g_warned_install_null = true;
    const char* path = gen_get_program_path();
    gen_warning(
        "gen_getinstalldir(): for %s returns NULL\n\tmost likely gen_init() was not called with "
        "the correct argv[0] value",
        path != nullptr ? path : "(null)");
  }
  return result;
}

// A readable first line in the type 4 directory's marker file means yes; its content is ignored. A
// missing directory is remembered as no, so the answer stays the same until gen_reset_config_dirs.
bool gen_rtos_marker_present() {
  if (g_marker < 0) {
    const char* dir = gen_getinstalldir(4);
    char* line = dir != nullptr
                     ? gen_read_first_line_in(dir, ".rtos_is_kelvarion", nullptr, nullptr)
                     : nullptr;
    g_marker = line != nullptr ? 1 : 0;
    gen_free_hook(line);
  }
  return g_marker == 1;
}

// Works only with the marker present and only while type 2 has no stored directory. After that the
// stored one stays, and the result merely says whether dir is the same place. A redirect found by
// an earlier gen_getinstalldir(2) counts as stored too.
bool gen_set_install_dir(const char* dir) {
  if (dir == nullptr || !gen_rtos_marker_present()) return false;
  if (g_install[2] != nullptr) return gen_same_file(g_install[2], dir);
  g_install[2] = gen_strdup(dir);
  drop(&g_site_defaults[2]);
  drop(&g_site_defaults[3]);
  drop(&g_install_config[2]);
  drop(&g_install_config[3]);
  return true;
}

// The answer is whether ".ide_sequence" exists in the defaults directory, which lies elsewhere
// when running from a source tree. When the program directory is not found, no is cached as well.
bool gen_is_ide_install() {
  if (g_ide_install < 0) {
    char* dir = gen_find_program_dir(gen_get_program_path(), 0, 1);
    bool yes = false;
    if (dir != nullptr) {
      char* defaults = join_dir(dir, gen_running_from_source_tree() != 0, "defaults",
                                "../src/configuration/defaults");
      char* marker = gen_path_join(defaults, ".ide_sequence");
      yes = V_access(marker, 0) == 0;
      gen_free_hook(marker);
      gen_free_hook(defaults);
      gen_free_hook(dir);
    }
    g_ide_install = yes ? 1 : 0;
  }
  return g_ide_install == 1;
}

const char* gen_getinstallconfigdir(int32_t type) {
  if (!supported(type)) {
    warn_once(&g_warned_config_type, "gen_getinstallconfigdir(): Unsupported install type");
    return nullptr;
  }
  // Only a successful join fills the slot. While the install directory is unknown the result is
  // null and the next call tries again.
  if (g_install_config[type] == nullptr) {
    const char* dir = gen_getinstalldir(type);
    if (dir != nullptr)
      g_install_config[type] = join_dir(dir, gen_is_source_tree(dir) != 0, "config",
                                        "../src/configuration/qxr_internal");
  }
  return g_install_config[type];
}

const char* gen_getsitedefaultconfigdir(int32_t type) {
  if (!supported(type)) {
    warn_once(&g_warned_defaults_type, "gen_getsitedefaultconfigdir(): Unsupported install type");
    return nullptr;
  }
  if (g_site_defaults[type] == nullptr) {
    const char* dir = gen_getinstalldir(type);
    if (dir != nullptr)
      g_site_defaults[type] =
          join_dir(dir, gen_is_source_tree(dir) != 0, "defaults", "../src/configuration/defaults");
  }
  return g_site_defaults[type];
}

const char* gen_site_defaults_dir(int type) {
  return gen_getsitedefaultconfigdir(static_cast<int32_t>(type));
}

// Uses the same slot as gen_getinstallconfigdir(4), so whichever of the two is called first fixes
// the path for both. This one asks whether the program runs from a source tree, the other whether
// the directory is one.
const char* gen_get_install_config_dir() {
  if (g_install_config[4] == nullptr) {
    const char* dir = gen_getinstalldir(4);
    if (dir != nullptr)
      g_install_config[4] = join_dir(dir, gen_running_from_source_tree() != 0, "config",
                                     "../src/configuration/qxr_internal");
  }
  return g_install_config[4];
}

const char* gen_get_target_dir() {
  if (g_target == nullptr) {
    const char* dir = gen_getinstalldir(2);
    if (dir != nullptr)
      g_target = join_dir(dir, gen_is_source_tree(dir) != 0, "target", "../src/target");
  }
  return g_target;
}

// ---------------------------------------------------------------- host and program

const char* gen_host_platform_dir() { return "linux64"; }

bool gen_is_host64() {
  g_host64_asked = true;
  return true;
}

// The "host64" candidate is returned only when the program exists there. The fallback, dir joined
// with tool, is returned unchecked, so a result does not prove that the tool exists. A null dir
// means the type 2 install directory.
char* gen_find_host_tool(const char* tool, const char* dir, bool prefer_64) {
  if (tool == nullptr) return nullptr;
  if (dir == nullptr) dir = gen_getinstalldir(2);
  if (prefer_64 && gen_is_host64()) {
    char* host64 = gen_path_join(dir, "host64");
    char* candidate = gen_path_append(host64, tool);
    if (gen_program_file_exists(candidate) == 1) return candidate;
    gen_free_hook(candidate);
  }
  return gen_path_join(dir, tool);
}

// The ".redirect_tools" file must exist in dir for any redirect. The environment variable only
// replaces the file's first line and cannot switch a redirect on by itself. Either text is
// expanded relative to dir, and null means no redirect.
char* gen_redirect_tools_dir(const char* dir, bool ignore_environment) {
  if (dir == nullptr) return nullptr;
  char* line = gen_read_first_line_in(dir, ".redirect_tools", nullptr, nullptr);
  if (line == nullptr) return nullptr;
  const char* env = ignore_environment ? nullptr : gen_getenv("QXR_REDIRECT_TOOLS_PATH", nullptr);
  char* out = gen_expand_path_in(dir, env != nullptr ? env : line);
  gen_free_hook(line);
  return out;
}

const char* gen_program_path() {
  if (g_program_path == nullptr) {
    const char* dir = gen_getprogdir();
    const char* name = gen_get_program_name();
    if (dir != nullptr && name != nullptr) g_program_path = gen_path_join(dir, name);
  }
  return g_program_path;
}

const char* gen_program_dir() { return gen_getprogdir(); }

char* gen_progdir_file(const char* name) { return gen_path_join(gen_getprogdir(), name); }

// Numbers 67 and 68 are folded into 56 and 55 before the search, so 67 gives "linux" and 68 gives
// "windows". The way back is not symmetric: gen_host_type_from_name("linux") gives 56.
const char* gen_host_type_name(int32_t number) {
  if (number == 67) number = 56;
  if (number == 68) number = 55;
  for (const HostType& t : kHostTypes)
    if (t.number == number) return t.name;
  return "Unknown";
}

// Matching is exact, including letter case. The table is tried before the three extra spellings,
// so "linux86" also gives 56. An unknown or null name gives -1, since 0 is a valid number in the
// table.
int32_t gen_host_type_from_name(const char* name) {
  if (name == nullptr) return -1;
  for (const HostType& t : kHostTypes)
    if (std::strcmp(t.name, name) == 0) return t.number;
  if (std::strcmp(name, "win32") == 0) return 55;
  if (std::strcmp(name, "linux86") == 0) return 56;
  if (std::strcmp(name, "solaris2") == 0) return 12;
  return -1;
}

// ---------------------------------------------------------------- user configuration

void gen_set_user_config_dir(const char* dir) {
  if (dir == nullptr || *dir == '\0') return;
  char* copy = gen_strdup(dir);  // dir may be the cached string itself
  drop(&g_user);
  // The version directory lies below the user directory, so it has to be rebuilt from the new one.
  drop(&g_user_version);
  g_user = copy;
  g_user_created = false;
  // With QXR_VAL_CFG_DIR set, the next gen_get_user_config_dir therefore copies the environment's
  // directory over the one given here.
  g_env_applied = false;
}

const char* gen_get_user_config_dir(bool create, char** error) {
  if (error != nullptr) *error = nullptr;
  const char* env = gen_getenv("QXR_VAL_CFG_DIR", nullptr);
  if (env != nullptr) {
    if (!g_env_applied) {
      gen_set_user_config_dir(env);
      // Must follow the call, because gen_set_user_config_dir clears this flag. Set before it, the
      // flag would stay false, and each query would free and copy the string again, leaving
      // earlier results dangling.
      g_env_applied = true;
    }
  } else if (g_user == nullptr) {
    const char* appdata = gen_get_appdata_dir();
    if (appdata != nullptr) g_user = gen_path_join(appdata, "QXR");
  }
  // Success is remembered, so the directory is made once per setting. A failure is tried again on
  // the next call with create. The path is returned even then, and only *error, a new string,
  // tells the caller.
  if (create && !g_user_created && g_user != nullptr) {
    if (gen_mkdir(g_user, 0755) == 0)
      g_user_created = true;
    else if (error != nullptr)
      *error = creation_error(g_user);
  }
  return g_user;
}

const char* gen_get_user_version_config_dir(bool create, char** error) {
  if (error != nullptr) *error = nullptr;
  if (g_user_version == nullptr) {
    const char* user = gen_get_user_config_dir(false, nullptr);
    if (user != nullptr) {
      char version[24];
      // Version 12 gives "v12". The buffer has room for any 32-bit int: the letter, at most 11
      // characters and the NUL.
      gen_snprintf(version, sizeof version, "v%d", gen_get_version(nullptr, nullptr));
      g_user_version = gen_path_join(user, version);
    }
  }
  // No flag is kept here, unlike for the user directory, so each call with create goes to
  // gen_mkdir again.
  if (create && g_user_version != nullptr && gen_mkdir(g_user_version, 0755) != 0 &&
      error != nullptr)
    *error = creation_error(g_user_version);
  return g_user_version;
}

// Frees the user paths and those derived for type 4, plus the target directory. The install
// directories themselves stay cached, so the dropped paths can be rebuilt from them. Pointers
// handed out earlier for the freed paths must no longer be used.
void gen_release_config_dirs() {
  drop(&g_user);
  drop(&g_user_version);
  drop(&g_install_config[4]);
  drop(&g_site_defaults[4]);
  drop(&g_target);
  g_user_created = false;
  g_env_applied = false;
}

// Goes further than gen_release_config_dirs: the install directories, the program path and both
// remembered yes/no answers are forgotten too. The warning flags are kept, so each warning still
// appears once per process.
void gen_reset_config_dirs() {
  gen_release_config_dirs();
  for (int32_t t = 0; t < kTypes; ++t) {
    drop(&g_install[t]);
    drop(&g_install_config[t]);
    drop(&g_site_defaults[t]);
  }
  drop(&g_program_path);
  g_ide_install = -1;
  g_marker = -1;
}

// ---------------------------------------------------------------- configuration files

bool gen_config_file_ok(const char* path, int32_t mode) {
  if (path == nullptr) return false;
  return V_access(path, mode) == 0 || (mode == 1 && gen_program_file_exists(path) == 1);
}

char* gen_find_in_install_dirs(const int32_t* types, const char* name, int32_t mode) {
  if (name == nullptr) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_name(name, mode);
  return in_type_dirs(types, gen_getinstalldir, name, mode);
}

// All install config directories are tried before the first defaults directory. With types {2, 4,
// 0} the order is user version, user, config 2, config 4, defaults 2, defaults 4. With
// defaults_only just the last two remain. The caller frees the result.
char* gen_find_config_file(const int32_t* types, bool defaults_only, const char* name,
                           int32_t mode) {
  if (types == nullptr || name == nullptr) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_name(name, mode);
  char* found = defaults_only ? nullptr : in_user_dirs(name, mode, false);
  if (found == nullptr && !defaults_only)
    found = in_type_dirs(types, gen_getinstallconfigdir, name, mode);
  if (found == nullptr) found = in_type_dirs(types, gen_getsitedefaultconfigdir, name, mode);
  return found;
}

char* gen_find_config_file_in(const int32_t* types, const char* extra_dir, bool defaults_only,
                              const char* name, int32_t mode) {
  if (name == nullptr) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_name(name, mode);
  char* found = defaults_only ? nullptr : in_user_dirs(name, mode, false);
  // The extra directory ranks below the user directories but above the installed ones, and it is
  // searched even with defaults_only.
  if (found == nullptr && extra_dir != nullptr) found = candidate_in(extra_dir, name, mode, false);
  // This looks through the user directories a second time, which have just had no match, and then
  // goes on to the installed ones. With null types it returns null at once, so only the places
  // above count.
  if (found == nullptr) found = gen_find_config_file(types, defaults_only, name, mode);
  return found;
}

// The order is user directories, first_dirs, install config, type 4 defaults, last_dirs. With
// defaults_only the user and install config directories drop out, but both caller lists are still
// searched. Unlike the two searches above, this one skips directories of the wanted name. *error
// is only cleared, so null is the sole sign that nothing was found.
char* gen_find_config_file_list(const char* name, int32_t mode, bool defaults_only,
                                const char* const* first_dirs, const char* const* last_dirs,
                                char** error) {
  if (error != nullptr) *error = nullptr;
  if (name == nullptr) return nullptr;
  if (gen_path_is_absolute(name)) return absolute_name(name, mode);
  char* found = defaults_only ? nullptr : in_user_dirs(name, mode, true);
  if (found == nullptr) found = in_dir_list(first_dirs, name, mode);
  if (found == nullptr && !defaults_only)
    found = candidate_in(gen_get_install_config_dir(), name, mode, true);
  if (found == nullptr) found = candidate_in(gen_getsitedefaultconfigdir(4), name, mode, true);
  if (found == nullptr) found = in_dir_list(last_dirs, name, mode);
  return found;
}

char* gen_find_cfg_file(const char* dir, const char* name, bool fall_back_to_name,
                        bool use_override) {
  // For dir "/a" and name "sim.ini" this tries "/a/override/sim.cfg" and takes it only when it
  // passes the access test.
  if (use_override && name != nullptr) {
    char* override_dir = gen_path_join(dir, "override");
    char* joined = gen_path_append(override_dir, name);
    char* path = gen_replace_extension(joined, ".cfg");
    gen_free_hook(joined);
    if (V_access(path, 4) == 0) return path;
    gen_free_hook(path);
  }
  char* qxr = gen_path_join(dir, "qxr.cfg");
  // "qxr.cfg" is preferred to the named file when accessible. It is also returned untested when
  // there is no name or no fallback is wanted, so the caller has to be ready for a missing file.
  if (!fall_back_to_name || name == nullptr || V_access(qxr, 4) == 0) return qxr;
  gen_free_hook(qxr);
  // The last choice, "/a/sim.cfg" in the example above, is returned without a test as well.
  char* joined = gen_path_join(dir, name);
  char* path = gen_replace_extension(joined, ".cfg");
  gen_free_hook(joined);
  return path;
}

void gen_config_unit_noop() {}
