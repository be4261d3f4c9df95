/*
 * Creates a file, gives it its size and maps it shared, so that stores through the view go to the
 * file. To resize, the caller unmaps, sets the size and maps a new view.
 */
#include "platform/plat_filemap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace plat {

void* map_file_create(const char* path, uint64_t size, int* fd_out) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  void* view = nullptr;
  // The size comes first: a new file is empty, and touching mapped pages past its end raises
  // SIGBUS.
  if (map_file_set_size(fd, size)) view = map_file_view(fd, size);
  if (view == nullptr) {
    ::close(fd);
    ::unlink(path);
    return nullptr;
  }
  *fd_out = fd;
  return view;
}

bool map_file_set_size(int fd, uint64_t size) {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void* map_file_view(int fd, uint64_t size) {
  void* v = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return v == MAP_FAILED ? nullptr : v;
}

void map_file_unmap(void* view, uint64_t size) {
  if (view != nullptr) ::munmap(view, size);
}

}  // namespace plat
