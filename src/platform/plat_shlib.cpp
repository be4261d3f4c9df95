/*
 * Wraps the dynamic loader and finds which loaded module holds an address. Opening, symbol lookup
 * and closing each discard stale dlerror text, make their call and record the outcome, so
 * shlib_error speaks of the latest one. That text and its flag are process-wide: a later call from
 * any thread replaces them. module_file_of stays apart from this and reports failure only by its
 * result.
 */
#include "platform/plat_shlib.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace plat {

namespace {
// dlerror() is cleared by reading it, so the text is copied at each step.
char g_error[512];
bool g_has_error = false;

void keep_error() {
  const char* e = ::dlerror();
  g_has_error = e != nullptr;
  if (e != nullptr) {
    // strncpy adds no terminator when the text fills the room, hence the next line.
    std::strncpy(g_error, e, sizeof g_error - 1);
    g_error[sizeof g_error - 1] = '\0';
  }
}

struct Search {
  uintptr_t address;
  bool found;
  bool main_program;
  const char* name;
};

// Called by dl_iterate_phdr once per module; returning 1 ends the walk, 0 moves on to the next.
int visit(struct dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    // The end is exclusive, and subtracting first avoids overflow in start + p_memsz: a segment at
    // 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
    if (s->address >= start && s->address - start < ph.p_memsz) {
      s->found = true;
      s->name = info->dlpi_name;
      // The executable comes first and has no name of its own here.
      s->main_program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
      return 1;
    }
  }
  return 0;
}
}  // namespace

void* shlib_open(const char* path) {
  ::dlerror();
  void* h = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (path == nullptr) {
    std::strcpy(g_error, "no library path given");
    g_has_error = true;
  } else {
    keep_error();
  }
  return h;
}

void* shlib_symbol(void* handle, const char* name) {
  ::dlerror();
  if (handle == nullptr || name == nullptr) {
    std::strcpy(g_error, "no library handle or symbol name given");
    g_has_error = true;
    return nullptr;
  }
  void* p = ::dlsym(handle, name);
  // A symbol's value can itself be null, so the loader's text, not p, decides whether the lookup
  // failed.
  keep_error();
  return p;
}

bool shlib_close(void* handle) {
  ::dlerror();
  if (handle == nullptr) {
    std::strcpy(g_error, "no library handle given");
    g_has_error = true;
    return false;
  }
  int rc = ::dlclose(handle);
  keep_error();
  if (rc != 0 && !g_has_error) {
    std::strcpy(g_error, "the library could not be unloaded");
    g_has_error = true;
  }
  return rc == 0;
}

const char* shlib_error() { return g_has_error ? g_error : nullptr; }

bool module_file_of(const void* address, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return false;
  Search s{reinterpret_cast<uintptr_t>(address), false, false, nullptr};
  ::dl_iterate_phdr(visit, &s);
  if (!s.found) return false;
  if (s.main_program) {
    ssize_t n = ::readlink("/proc/self/exe", buf, size - 1);
    // readlink cuts a long path without notice, so a completely filled buffer is refused: with
    // size 16, at most 14 bytes are accepted.
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) return false;
    buf[n] = '\0';
    return true;
  }
  size_t n = std::strlen(s.name);
  if (n >= size) return false;
  std::memcpy(buf, s.name, n + 1);
  return true;
}

}  // namespace plat
