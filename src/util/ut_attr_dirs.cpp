/*
 * Answers where the installation's directories lie, relative to the program directory that the
 * base library reports. The two joined paths are built on first use and kept in function-local
 * statics, so the returned pointers outlive the call. Nothing is cached before the program name is
 * set, so an early null does not stop a later call from succeeding.
 */
#include "util/ut_attr_dirs.h"

#include <string>

#include "base/genpath.h"
#include "base/genprog.h"
#include "base/genstr.h"
#include "base/indgen.h"
#include "base/indgeninit.h"

namespace ut_attr_dirs {

namespace {

struct Cached {
  bool known = false;
  bool present = false;
  std::string value;
};

// The program directory once the program is known; asking earlier would
// only draw the base library's warning.
const char* program_dir() {
  return gen_get_program_name() != nullptr ? gen_getprogdir() : nullptr;
}

// A Cached must serve one pair of names, because once it is known the arguments are ignored. A
// failed join is cached too: later calls return null without retrying.
const char* below_install(Cached* c, const char* plain, const char* inSourceTree) {
  if (!c->known) {
    const char* dir = program_dir();
    if (dir == nullptr) return nullptr;  // asked again once the program is known
    char* joined = gen_path_join(dir, gen_is_source_tree(dir) ? inSourceTree : plain);
    c->present = joined != nullptr;
    c->value = joined != nullptr ? joined : "";
    gen_free_hook(joined);
    c->known = true;
  }
  return c->present ? c->value.c_str() : nullptr;
}

bool supported(int32_t type) { return type == 2 || type == 3 || type == 4; }

}  // namespace

const char* install_dir(int32_t type) { return supported(type) ? program_dir() : nullptr; }

const char* site_defaults_dir(int32_t type) {
  static Cached dir;
  if (!supported(type)) return nullptr;
  return below_install(&dir, "defaults", "../src/configuration/defaults");
}

const char* target_dir() {
  static Cached dir;
  return below_install(&dir, "target", "../src/target");
}

const char* host_platform_dir() { return "linux64"; }

bool running_from_source_tree() {
  return program_dir() != nullptr && gen_running_from_source_tree() != 0;
}

std::string current_dir() {
  const char* cwd = gen_getcwd();
  return cwd != nullptr ? cwd : "";
}

}  // namespace ut_attr_dirs
