/*
 * Maps file ranges and anonymous memory, turning MAP_FAILED into null, and advises the system on
 * large pages.
 */
#include "platform/plat_map.h"

#include <sys/mman.h>
#include <unistd.h>

namespace plat {

uint64_t map_granularity() {
  long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 4096u;
}

void* map_fd(int fd, uint64_t length, uint64_t offset, bool read_only, bool copy_on_write) {
  int prot = PROT_READ;
  // copy_on_write overrides read_only: the pages are private, so they may be writable even if fd
  // was opened just for reading. A shared writable mapping needs fd open for both.
  if (!read_only || copy_on_write) prot |= PROT_WRITE;
  int flags = copy_on_write ? MAP_PRIVATE : MAP_SHARED;
  void* p =
      ::mmap(nullptr, static_cast<size_t>(length), prot, flags, fd, static_cast<off_t>(offset));
  return p == MAP_FAILED ? nullptr : p;
}

int unmap(void* base, uint64_t length) { return ::munmap(base, static_cast<size_t>(length)); }

void* map_zeroed(uint64_t length) {
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void advise_large_pages(void* base, uint64_t length) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  // Rounds the start up and the end down to 2 MiB. Base 0x201000 with length 0x400000 gives
  // 0x400000 to 0x600000, one large page; a range holding no whole stretch returns below.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(base) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(base) + length) & ~(kLarge - 1);
  if (base == nullptr || end <= begin) return;
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace plat
