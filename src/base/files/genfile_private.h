// Helpers shared by the file units of the base library.
#pragma once

namespace genfile_private {

bool is_sep(char c);
// Both paths name one existing file (device and inode).
bool same_inode(const char* a, const char* b);
// The form of a path that directory tests and mkdir take: a root gets its
// trailing separator, any other path of two bytes or more loses one.
char* dir_test_form(const char* path);

}  // namespace genfile_private
