// The 64-bit file layer: opening, positions, status, mapping and copying.
#include "base/files/genfile64.h"

#include <cerrno>

#include "base/files/genfile.h"
#include "base/files/genfile_private.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "platform/plat_file.h"
#include "platform/plat_map.h"

namespace {

// Opens files directly or through the viewpath layer, positions with 64-bit offsets, and builds
// stat records, mapped views and file copies on top of that. Status from a path or a descriptor
// ends in the same conversion into the library's record. Mapping yields two results: the address
// of the requested offset, and a record of the whole aligned view, which must be kept because
// unmapping works from it. The only state kept between calls is the mapping granularity.
constexpr int32_t kCopyBlock = 8192;
// Zero means not yet fetched; gen_map_file fills it before its first division by it.
uint64_t g_granularity = 0;

// Transfers that fail with EINTR are repeated.
int64_t read_again(int fd, void* buf, uint64_t n) {
  for (;;) {
    // Cleared so that the EINTR test sees only this attempt's error. Short counts and 0 at end of
    // file go straight back to the caller.
    errno = 0;
    int64_t r = plat::read_fd(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// One write may take fewer bytes than offered: if the first of 8192 takes 5000, the next offers
// the remaining 3192 from buf + 5000. A result below n means failure, so callers compare the two.
int64_t write_all(int fd, const char* buf, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    errno = 0;
    int64_t w = plat::write_fd_once(fd, buf + done, static_cast<uint64_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += w;
  }
  return done;
}

}  // namespace

// ---------------------------------------------------------------- opening

int gen_open64(const char* path, int32_t flags, uint32_t mode) {
  return gen_open_plain(path, flags, mode);
}

int gen_creat64(const char* path, uint32_t mode) { return gen_creat_plain(path, mode); }

FILE* gen_fopen64(const char* path, const char* mode) { return gen_fopen_plain(path, mode); }

FILE* gen_freopen64(const char* path, const char* mode, FILE* stream) {
  return gen_freopen_plain(path, mode, stream);
}

int gen_vp_open64(const char* path, int32_t flags, uint32_t mode) {
  return V_open(path, flags, mode);
}

int gen_vp_creat64(const char* path, uint32_t mode) { return V_creat(path, mode); }

FILE* gen_vp_fopen64(const char* path, const char* mode) { return V_fopen(path, mode); }

FILE* gen_vp_freopen64(const char* path, const char* mode, FILE* stream) {
  return V_freopen(path, mode, stream);
}

// ---------------------------------------------------------------- positioning

int64_t gen_ftell64(FILE* stream) {
  // A null stream sets errno, so callers can report it like any other failed call.
  if (stream == nullptr) {
    errno = EBADF;
    return -1;
  }
  return plat::stream_tell(stream);
}

int gen_fseek64(FILE* stream, int64_t offset, int whence) {
  if (stream == nullptr) {
    errno = EBADF;
    return -1;
  }
  return plat::stream_seek(stream, offset, whence);
}

int64_t gen_lseek64(int fd, int64_t offset, int whence) {
  return plat::seek_fd(fd, offset, whence);
}

// ---------------------------------------------------------------- status

void gen_stat_convert(gen_stat_record* record, const plat::FileStat* st) {
  *record = gen_stat_record{};
  record->dev = st->dev;
  record->mode = st->mode;
  record->nlink = static_cast<int32_t>(st->nlink);
  record->uid = static_cast<int32_t>(st->uid);
  record->gid = static_cast<int32_t>(st->gid);
  record->rdev = st->rdev;
  // Larger sizes lose their high bits here: 0x100000010 is stored as 0x10, so only the size field
  // is reliable from 4 GiB up.
  record->size32 = static_cast<uint32_t>(static_cast<uint64_t>(st->size));
  record->atime = st->atime;
  record->mtime = st->mtime;
  record->ctime = st->ctime;
  record->ino = st->ino;
  record->size = st->size;
}

// The record is filled even when the stat fails, so the return code, not the record, tells whether
// the file was found. Null arguments return before anything is written.
int gen_stat64(const char* path, gen_stat_record* record) {
  if (path == nullptr || record == nullptr) return -1;
  plat::FileStat st{};
  int rc = plat::stat_path(path, &st);
  // The directory entry may lag behind a file still being written; the end
  // of the file is the truth. Only regular files are opened for this: a
  // FIFO would block the open.
  if (rc == 0 && (st.mode & plat::kModeTypeMask) == plat::kModeRegular) {
    // The extra open is best effort: if it or the seek fails, the size from the stat stands, and
    // errno is restored to hide the attempt.
    int saved = errno;
    FILE* f = V_fopen(path, "rb");
    if (f != nullptr) {
      if (gen_fseek64(f, 0, SEEK_END) == 0) {
        int64_t end = gen_ftell64(f);
        if (end >= 0 && end != st.size) st.size = end;
      }
      gen_fclose(f);
    }
    errno = saved;
  }
  gen_stat_convert(record, &st);
  return rc;
}

// Takes the size as the stat gives it; seeking to the end, as gen_stat64 does, would move the
// caller's own file position here.
int gen_fstat64(int fd, gen_stat_record* record) {
  if (record == nullptr) return -1;
  plat::FileStat st{};
  int rc = plat::stat_fd(fd, &st);
  gen_stat_convert(record, &st);
  return rc;
}

// An empty file gives 0, so test for -1 to detect failure.
int64_t gen_file_size64(const char* path) {
  gen_stat_record st;
  return gen_stat64(path, &st) == 0 ? st.size : -1;
}

// ---------------------------------------------------------------- mapping

void* gen_map_file(int handle, uint64_t size, uint64_t offset, bool read_only, bool copy_on_write,
                   gen_map_record** mapping) {
  if (mapping == nullptr) return nullptr;  // nothing could unmap the view
  *mapping = nullptr;
  if (g_granularity == 0) g_granularity = plat::map_granularity();
  // A view must start on a granularity boundary, so it begins delta bytes early. With granularity
  // 65536 and offset 70000, delta is 4464: the view starts at 65536 and the caller gets base +
  // 4464.
  uint64_t delta = offset % g_granularity;
  if (handle < 0) return nullptr;
  plat::FileStat st{};
  if (plat::stat_fd(handle, &st) != 0) return nullptr;
  uint64_t file_size = static_cast<uint64_t>(st.size);
  // Size 0 at offset 0 is the whole file.
  if (size == 0 && offset == 0) size = file_size;
  // Refuses an empty range, including an empty file mapped whole, and one whose end wraps around
  // 64 bits, which makes the sum smaller than offset.
  if (size == 0 || offset + size < offset) {
    errno = EINVAL;
    return nullptr;
  }
  // A read-only view cannot reach past the end; a writable one grows the
  // file to hold it.
  if (offset + size > file_size) {
    if (read_only) {
      errno = EINVAL;
      return nullptr;
    }
    // For example, offset 4096 with size 8192 lengthens a 5000-byte file to 12288 bytes.
    if (plat::truncate_fd(handle, static_cast<int64_t>(offset + size)) != 0) return nullptr;
  }
  void* base = plat::map_fd(handle, size + delta, offset - delta, read_only, copy_on_write);
  if (base == nullptr) return nullptr;
  auto* rec = static_cast<gen_map_record*>(gen_alloc_hook(1, sizeof(gen_map_record)));
  // Describes the aligned view, not the caller's part of it, because unmapping needs the address
  // and length that were mapped.
  rec->length = size + delta;
  rec->base = base;
  *mapping = rec;
  return static_cast<char*>(base) + delta;
}

void* gen_map_file_path(const char* path, uint64_t size, uint64_t offset, bool read_only,
                        bool copy_on_write, gen_map_record** mapping) {
  if (mapping != nullptr) *mapping = nullptr;
  int fd = gen_vp_open64(path, read_only ? GEN_O_RDONLY : GEN_O_RDWR, 0);
  if (fd < 0) return nullptr;
  void* p = gen_map_file(fd, size, offset, read_only, copy_on_write, mapping);
  // The view outlives the descriptor, so it can be closed at once whether or not the mapping
  // succeeded.
  plat::close_fd(fd);
  return p;
}

// The record is freed even when unmapping fails, so it must not be passed again after a -1.
int gen_unmap_file(gen_map_record* mapping) {
  if (mapping == nullptr) return -1;
  int rc = plat::unmap(mapping->base, mapping->length);
  gen_free_hook(mapping);
  return rc == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- copy and I/O

int gen_copy_file_plain(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  // Creating the target truncates it: copying a file onto itself would
  // destroy it.
  if (genfile_private::same_inode(from, to)) {
    errno = EINVAL;
    return -1;
  }
  // The source is opened before the target is created, so an unreadable source leaves an existing
  // target untouched.
  int in = gen_vp_open64(from, GEN_O_RDONLY | GEN_O_BINARY, 0);
  if (in < 0) return -1;
  int out = gen_vp_creat64(to, 0666);
  if (out < 0) {
    plat::close_fd(in);
    return -1;
  }
  char buf[kCopyBlock];
  for (;;) {
    int64_t n = read_again(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || write_all(out, buf, n) != n) {
      // Saved first because the closes and the unlink may overwrite errno. The partial target is
      // deleted rather than left looking like a finished copy.
      int saved = errno;
      plat::close_fd(in);
      plat::close_fd(out);
      gen_unlink(to);
      errno = saved;
      return -1;
    }
  }
  plat::close_fd(in);
  plat::close_fd(out);
  gen_stat_record st;
  // The target was created with 0666, so the source's permissions are applied afterwards; the mask
  // drops the type bits, turning 0100755 into 0755. If the source can't be examined, the copy
  // still counts as done.
  if (gen_stat64(from, &st) == 0) plat::chmod_path(to, st.mode & 07777);
  return 0;
}

// Returns whole items, not bytes. Fewer items than asked for come back without a report; only zero
// items is reported, which includes a read that starts at end of file.
int64_t gen_safe_fread64(const char* name, void* buffer, uint64_t size, uint64_t count,
                         FILE* stream) {
  if (buffer == nullptr) {
    gen_error("internal: null buffer passed to gen_safe_fread64");
    return -1;
  }
  size_t n = 0;
  if (stream != nullptr)
    n = std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  else
    errno = EBADF;
  if (n > 0) return static_cast<int64_t>(n);
  if (name != nullptr)
    gen_error_errno("Error reading from '%s'", name);
  else
    gen_error_errno("Error reading from file");
  return 0;
}

// Stricter than the read: anything short of count is reported, and the number of items written is
// still returned.
int64_t gen_safe_fwrite64(const char* name, const void* data, uint64_t size, uint64_t count,
                          FILE* stream) {
  size_t n = 0;
  if (stream != nullptr && data != nullptr)
    n = std::fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  else
    errno = EBADF;
  if (n >= count) return static_cast<int64_t>(n);
  if (name != nullptr)
    gen_error_errno("Error writing to '%s'", name);
  else
    gen_error_errno("Error writing to file");
  return static_cast<int64_t>(n);
}

int gen_file64_stub() { return -1; }
