// The installation directories the attribute files name in their predefined
// macros, taken from the base library's installation directories; every
// answer is null while the program is not yet known.
#pragma once
#include <cstdint>
#include <string>

namespace ut_attr_dirs {

const char* install_dir(int32_t type);
const char* site_defaults_dir(int32_t type);
const char* target_dir();
const char* host_platform_dir();  // "linux64"
bool running_from_source_tree();
std::string current_dir();

}  // namespace ut_attr_dirs
