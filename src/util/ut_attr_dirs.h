// The installation directories the attribute files name in their predefined
// macros. A stand-in derived from the program's own location until the base
// library's installation-directory functions exist; each answer is cached
// and may be null when the program path is unknown.
#pragma once
#include <cstdint>
#include <string>

namespace ut_attr_dirs {

const char* install_dir(int32_t type);        // the program's directory
const char* site_defaults_dir(int32_t type);  // install_dir(type) + "/defaults"
const char* target_dir();                     // install_dir(2) + "/target"
const char* host_platform_dir();              // "linux64"
bool running_from_source_tree();              // never, here
std::string current_dir();                    // empty when it cannot be read

}  // namespace ut_attr_dirs
