#include "util/attr/ut_attr_dirs.h"

#include <string>

#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/startup/indconfig.h"
#include "base/startup/indgeninit.h"

namespace ut_attr_dirs {

namespace {
// Before the program is known the installation cannot be found; asking
// earlier would only draw the base library's warning.
bool program_known() { return gen_get_program_name() != nullptr; }
}  // namespace

const char* install_dir(int32_t type) {
  return program_known() ? gen_getinstalldir(type) : nullptr;
}

const char* site_defaults_dir(int32_t type) {
  return program_known() ? gen_site_defaults_dir(type) : nullptr;
}

const char* target_dir() { return program_known() ? gen_get_target_dir() : nullptr; }

const char* host_platform_dir() { return gen_host_platform_dir(); }

bool running_from_source_tree() { return program_known() && gen_running_from_source_tree() != 0; }

std::string current_dir() {
  const char* cwd = gen_getcwd();
  return cwd != nullptr ? cwd : "";
}

}  // namespace ut_attr_dirs
