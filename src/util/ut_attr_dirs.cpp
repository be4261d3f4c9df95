#include "util/ut_attr_dirs.h"

#include <string>

#include "base/indgeninit.h"
#include "platform/plat_file.h"
#include "util/ut_file_parser.h"

namespace ut_attr_dirs {

namespace {

struct Cached {
  bool known = false;
  bool present = false;
  std::string value;
};

const char* answer(Cached* c, std::string (*make)(bool* present)) {
  if (!c->known) {
    c->value = make(&c->present);
    c->known = true;
  }
  return c->present ? c->value.c_str() : nullptr;
}

std::string program_dir(bool* present) {
  const char* path = gen_get_program_path();
  *present = false;
  if (path == nullptr) return std::string();
  std::string dir = ut_path_dir(path);
  *present = !dir.empty();
  return dir;
}

std::string defaults_dir(bool* present) {
  const char* dir = install_dir(2);
  *present = dir != nullptr;
  return dir != nullptr ? std::string(dir) + "/defaults" : std::string();
}

std::string target(bool* present) {
  const char* dir = install_dir(2);
  *present = dir != nullptr;
  return dir != nullptr ? std::string(dir) + "/target" : std::string();
}

}  // namespace

const char* install_dir(int32_t type) {
  static Cached dir;
  if (type != 2 && type != 3 && type != 4) return nullptr;
  return answer(&dir, program_dir);
}

const char* site_defaults_dir(int32_t type) {
  static Cached dir;
  if (type != 2 && type != 3 && type != 4) return nullptr;
  return answer(&dir, defaults_dir);
}

const char* target_dir() {
  static Cached dir;
  return answer(&dir, target);
}

const char* host_platform_dir() { return "linux64"; }

bool running_from_source_tree() { return false; }

std::string current_dir() {
  char buf[4096];
  if (!plat::current_dir(buf, sizeof buf)) return std::string();
  return buf;
}

}  // namespace ut_attr_dirs
