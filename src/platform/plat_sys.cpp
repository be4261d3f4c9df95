/*
 * Answers questions about the host from sysconf, statvfs, uname and the resolver, and sets a
 * file's length by path.
 */
#include "platform/plat_sys.h"

#include <netdb.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace plat {

uint64_t physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for an unknown value, which yields 0 here. Otherwise 2097152 pages of 4096
  // bytes make 8 GiB.
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

int32_t processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

// Counts the blocks open to unprivileged users, in units of f_frsize; *bytes is untouched on
// failure.
bool disk_free_bytes(const char* path, uint64_t* bytes) {
  struct statvfs st {};
  if (::statvfs(path, &st) != 0) return false;
  *bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return true;
}

bool system_name(char* buf, size_t size) {
  struct utsname u {};
  if (::uname(&u) != 0) return false;
  std::snprintf(buf, size, "%s %s", u.sysname, u.release);
  return true;
}

bool canonical_host_name(const char* host, char* buf, size_t size) {
  struct addrinfo hints {};
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  // The strict comparison leaves room for the terminator: a name of 63 characters needs size 64.
  bool ok = res->ai_canonname != nullptr && std::strlen(res->ai_canonname) < size;
  if (ok) std::strcpy(buf, res->ai_canonname);
  ::freeaddrinfo(res);
  return ok;
}

int truncate_path(const char* path, int64_t size) {
  return ::truncate(path, static_cast<off_t>(size));
}

}  // namespace plat
