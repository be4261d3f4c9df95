// Small path helpers shared by the file units of the base library until the
// library's own path functions stand. Results that are strings are new
// strings from the allocation hooks.
#pragma once
#include <cstdint>

namespace genfile_private {

bool is_sep(char c);
bool is_absolute(const char* path);
// dir joined with name by one '/' (name unchanged when absolute or dir empty).
char* join(const char* dir, const char* name);
// name against base: a copy of base for an empty name, of name when base is
// empty or name absolute, else join.
char* resolve(const char* base, const char* name);
// Everything before the last separator ("/" for "/a"); null without one.
char* dirname(const char* path);
const char* basename(const char* path);
// After the last '.' of the last component; null when there is none.
const char* extension(const char* path);
// With ext null: whether there is an extension; else whether it equals ext
// (leading '.' of ext skipped), ignoring ASCII case.
bool has_extension(const char* path, const char* ext);
int strcasecmp_ascii(const char* a, const char* b);
bool is_space(int c);  // space, \t, \n, \v, \f, \r
// Both paths name one existing file (device and inode).
bool same_inode(const char* a, const char* b);
// A copy without one trailing separator (for paths longer than one byte).
char* without_trailing_sep(const char* path);

}  // namespace genfile_private
