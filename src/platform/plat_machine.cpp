/*
 * Derives 32-bit numbers from the machine identifier and from a file system's identifier. Neither
 * function writes its result on failure.
 */
#include "platform/plat_machine.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>

namespace plat {

bool machine_serial(uint32_t* serial) {
  static const char* const kFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  for (const char* name : kFiles) {
    FILE* f = std::fopen(name, "re");
    if (f == nullptr) continue;
    char id[128] = {};
    size_t n = std::fread(id, 1, sizeof id - 1, f);
    std::fclose(f);
    while (n > 0 && (id[n - 1] == '\n' || id[n - 1] == ' ')) --n;
    // An empty or blank file counts as missing, so the next one is tried.
    if (n == 0) continue;
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(id[i])) * 16777619u;
    *serial = h;
    return true;
  }
  return false;
}

bool filesystem_serial(const char* path, uint32_t* serial) {
  struct statvfs st;
  if (path == nullptr || ::statvfs(path, &st) != 0) return false;
  // Both halves are mixed by exclusive or: 0x0000000500000003 gives 5 ^ 3 = 6.
  uint64_t id = static_cast<uint64_t>(st.f_fsid);
  *serial = static_cast<uint32_t>(id ^ (id >> 32));
  return true;
}

}  // namespace plat
