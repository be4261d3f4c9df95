/*
 * Looks up the host and user names into caller buffers and sets environment variables. A user name
 * that does not fit is refused, not cut.
 */
#include "platform/plat_hostinfo.h"

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace plat {

bool host_name(char* buf, size_t size) {
  if (size == 0 || ::gethostname(buf, size) != 0) return false;
  // A name cut by gethostname may lack its terminator.
  buf[size - 1] = '\0';
  return true;
}

bool user_name(char* buf, size_t size) {
  char store[4096];
  passwd pw;
  passwd* found = nullptr;
  if (size == 0 || ::getpwuid_r(::geteuid(), &pw, store, sizeof store, &found) != 0 ||
      found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0')
    return false;
  size_t n = ::strlen(found->pw_name);
  // The terminator needs room too: "alice" needs a size of 6.
  if (n >= size) return false;
  ::memcpy(buf, found->pw_name, n + 1);
  return true;
}

bool set_env(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

}  // namespace plat
