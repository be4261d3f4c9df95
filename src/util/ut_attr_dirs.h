// The installation directories the attribute files name in their predefined
// macros. A stand-in over the program directory until the base library's
// installation-directory functions exist (no redirection files, no marker);
// every answer is null while the program is not yet known.
#pragma once
#include <cstdint>
#include <string>

namespace ut_attr_dirs {

const char* install_dir(int32_t type);        // the program directory, types 2 to 4
const char* site_defaults_dir(int32_t type);  // its "defaults" (source tree: configuration)
const char* target_dir();                     // its "target" (source tree: ../src/target)
const char* host_platform_dir();              // "linux64"
bool running_from_source_tree();
std::string current_dir();

}  // namespace ut_attr_dirs
