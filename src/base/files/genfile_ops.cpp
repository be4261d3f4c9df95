// File-system operations: tests, permissions, directories, deletion,
// renaming, moving, copying, touching and comparing files.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genfile_private.h"
#include "base/files/genpath.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"

namespace gp = genfile_private;

namespace {

constexpr int32_t kCopyBlock = 8192;
// Reads that fail with EINVAL are tried again at most this often.
constexpr int32_t kEinvalRetries = 16;

// False covers two cases, a path of another type and one that cannot be examined. With follow off
// a symbolic link is judged itself, not its target.
bool is_type(const char* path, uint32_t type, bool follow) {
  plat::FileStat st;
  int rc = follow ? plat::stat_path(path, &st) : plat::lstat_path(path, &st);
  return rc == 0 && (st.mode & plat::kModeTypeMask) == type;
}

// A read that is repeated on EINTR, and on EINVAL a bounded number of times.
int64_t read_retrying(int fd, void* buf, uint64_t n) {
  int32_t einval = 0;
  for (;;) {
    errno = 0;
    int64_t r = gen_read(fd, buf, n);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    // The count goes up before the test, so fifteen EINVAL failures are repeated and the sixteenth
    // is returned. EINTR does not count.
    if (errno == EINVAL && ++einval < kEinvalRetries) continue;
    return r;
  }
}

// A write may take less than asked: of 8192 bytes, 5000 may go first, and the next call starts at
// buf + 5000 with 3192 left.
bool write_all(int fd, const char* buf, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    errno = 0;
    int64_t w = gen_write(fd, buf + done, static_cast<uint64_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since a loop that made no progress would not end.
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

// Copies in to out until the end of in; false on a failed read or write.
bool copy_fd(int in, int out) {
  char buf[kCopyBlock];
  for (;;) {
    int64_t n = read_retrying(in, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 || !write_all(out, buf, n)) return false;
  }
}

// Applies base (or the current mode for 0) changed by remove and add;
// returns the mode before.
uint32_t change_mode(const char* path, uint32_t base, uint32_t remove, uint32_t add) {
  // A failed stat yields 0, and 0 is handed on so that callers know there is no mode to restore.
  uint32_t old = gen_file_mode(path, nullptr);
  if (old == 0) return 0;
  uint32_t from = base != 0 ? base : old;
  // The stored mode includes the file type, which the mask strips: a regular file 0100644 with
  // remove 0222 gets 0444. The returned value still has the type bits, so callers mask it again
  // before restoring.
  plat::chmod_path(path, ((from & ~remove) | add) & 07777);
  return old;
}

// Opens from and creates to for a copy of the data; the target is refused
// when it is the source itself, which creating would truncate.
bool open_copy_pair(const char* from, const char* to, int* in, int* out) {
  *in = *out = -1;
  if (from == nullptr || to == nullptr) return false;
  if (gp::same_inode(from, to)) {
    errno = EINVAL;
    return false;
  }
  *in = V_open(from, GEN_O_RDONLY | GEN_O_BINARY, 0);
  if (*in < 0) return false;
  *out = V_creat(to, 0666);
  if (*out < 0) {
    int saved = errno;
    plat::close_fd(*in);
    *in = -1;
    errno = saved;
    return false;
  }
  return true;
}

// Runs after copy_fd, whose result arrives as ok, so errno at entry still tells why a copy failed.
// It takes over both descriptors, and on failure removes the partial target before putting errno
// back.
int finish_copy(int in, int out, bool ok, const char* to) {
  int saved = errno;
  plat::close_fd(in);
  plat::close_fd(out);
  if (ok) return 0;
  gen_unlink(to);
  errno = saved;
  return -1;
}

// Calls fn(path, name) for each entry of dir that passes the iterator's
// filters as set up by setup.
template <typename Setup, typename Fn>
void for_each_entry(const char* dir, Setup setup, Fn fn) {
  gen_dir_iter it;
  // A directory that cannot be opened is handled as an empty one: fn is not called and the caller
  // is not told.
  if (!gen_dir_iter_open(&it, dir)) return;
  setup(&it);
  while (gen_dir_iter_next(&it) != nullptr) fn(it);
  gen_dir_iter_close(&it);
}

}  // namespace

// ---------------------------------------------------------------- tests

int gen_is_directory(const char* path) {
  // The result has three values: 1 for a directory, 0 for anything else or a missing path, -1 for
  // null or empty input. As -1 is true in a plain test, callers compare with 1.
  if (path == nullptr || *path == '\0') return -1;
  char* p = gp::dir_test_form(path);
  int r = is_type(p, plat::kModeDirectory, true) ? 1 : 0;
  gen_free_hook(p);
  return r;
}

int gen_is_dir(const char* path) { return gen_is_directory(path); }

int gen_is_directory_in(const char* dir, const char* name) {
  char* p = gen_path_resolve(dir, name);
  int r = gen_is_directory(p);
  gen_free_hook(p);
  return r;
}

// 1 means an executable file, 0 a directory, and -1 a missing file or one without execute
// permission.
int gen_program_file_exists(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  plat::FileStat st;
  if (plat::stat_path(name, &st) != 0) return -1;
  if ((st.mode & plat::kModeTypeMask) == plat::kModeDirectory) return 0;
  // Programs carry no extension here: the execute permission tells them.
  return plat::access_path(name, plat::kAccessExec) == 0 ? 1 : -1;
}

int gen_is_vcs_name(const char* name) {
  if (name == nullptr) return 0;
  return gen_strequal_exact(name, "CVS") || gen_strequal_exact(name, "mvc.log") ||
                 gen_strequal_exact(name, ".svn")
             ? 1
             : 0;
}

int gen_is_symlink(const char* path) {
  return path != nullptr && is_type(path, plat::kModeSymlink, false) ? 1 : 0;
}

int64_t gen_readlink(const char* path, char* buffer, int64_t size) {
  if (path == nullptr || buffer == nullptr || size <= 0) return -1;
  return plat::read_link(path, buffer, static_cast<size_t>(size));
}

int gen_link_stub() { return -1; }

// ---------------------------------------------------------------- permissions

uint32_t gen_file_mode(const char* path, uint32_t* mode) {
  plat::FileStat st;
  bool ok = path != nullptr && plat::stat_path(path, &st) == 0;
  uint32_t m = ok ? st.mode : 0;
  // A non-zero *mode from the caller is left alone; a zero one is filled, with 0664 when the file
  // cannot be examined. The return value is 0 in that case, so the two can differ.
  if (mode != nullptr && *mode == 0) *mode = ok ? m : 0664;
  return m;
}

// Here and in the functions below that take base, 0 stands for the file's current mode, and the
// result is the mode before the change.
uint32_t gen_chmod_remove_read(const char* path, uint32_t base) {
  return change_mode(path, base, 0444, 0);
}
uint32_t gen_chmod_remove_write(const char* path, uint32_t base) {
  return change_mode(path, base, 0222, 0);
}
uint32_t gen_chmod_add_read(const char* path, uint32_t base) {
  return change_mode(path, base, 0, 0440);
}
uint32_t gen_chmod_add_write(const char* path, uint32_t base) {
  return change_mode(path, base, 0, 0220);
}
uint32_t gen_chmod_add_exec(const char* path) { return change_mode(path, 0, 0, 0110); }
uint32_t gen_chmod_make_writable(const char* path, uint32_t base) {
  return change_mode(path, base, 0, 0660);
}
// Takes write from group and others and gives it to the owner: 0664 becomes 0644.
uint32_t gen_chmod_owner_write_only(const char* path, uint32_t base) {
  return change_mode(path, base, 0022, 0200);
}

uint32_t gen_copy_file_mode(const char* to, const char* from) {
  uint32_t m = gen_file_mode(from, nullptr);
  if (m == 0 || to == nullptr) return 0;
  plat::chmod_path(to, m & 07777);
  return m;
}

// ---------------------------------------------------------------- directories

int gen_mkdir_raw(const char* path, uint32_t mode) {
  return path == nullptr ? -1 : plat::mkdir_path(path, mode);
}

int gen_mkdir(const char* path, uint32_t mode) {
  if (path == nullptr || *path == '\0') return -1;
  char* p = gp::dir_test_form(path);
  int rc = gen_mkdir_raw(p, mode);
  // EEXIST is also reported for a plain file of that name, so it counts as success only if a
  // directory is there.
  if (rc != 0 && errno == EEXIST) rc = gen_is_directory(p) == 1 ? 0 : -1;
  gen_free_hook(p);
  return rc;
}

int gen_mkdir_parents(const char* path, uint32_t mode) {
  if (path == nullptr || *path == '\0') return -1;
  // Each parent from the top down: cut at every separator after the first
  // byte.
  size_t n = std::strlen(path);
  char* p = gen_strdup(path);
  for (size_t i = 1; i < n; ++i) {
    // A run of separators is cut once, at its first: a//b/c yields a and then a//b.
    if (!gp::is_sep(p[i]) || gp::is_sep(p[i - 1])) continue;
    char c = p[i];
    p[i] = '\0';
    // Failures here are not reported; the result is that of the gen_mkdir for the whole path.
    if (gen_is_directory(p) != 1) gen_mkdir(p, mode);
    p[i] = c;
  }
  gen_free_hook(p);
  return gen_mkdir(path, mode);
}

int gen_mkdir_parents_ok(const char* path, uint32_t mode) {
  if (path == nullptr || *path == '\0' || gen_is_directory(path) == 1) return 1;
  return gen_mkdir_parents(path, mode) == 0 ? 1 : 0;
}

int gen_unlink(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  // The entry itself: a link to a directory may go, a directory may not.
  if (is_type(path, plat::kModeDirectory, false)) {
    errno = EISDIR;
    return -1;
  }
  int rc = V_unlink(path);
  if (rc == 0 || errno == ENOENT || errno == ENOTDIR) return rc;
  // Changing the mode of a link would change its target.
  int saved = errno;
  if (gen_is_symlink(path)) {
    errno = saved;
    return rc;
  }
  // Second attempt with the file made writable. old is 0 when the file could not be examined, and
  // then there is no mode to put back.
  uint32_t old = gen_chmod_make_writable(path, 0);
  rc = V_unlink(path);
  if (rc != 0 && old != 0) {
    int saved = errno;
    plat::chmod_path(path, old & 07777);
    errno = saved;
  }
  return rc;
}

// Works with gen_empty_dir by mutual recursion, so subdirectories are emptied before they are
// removed. Errors inside come out through rmdir, which fails while an entry is left.
int gen_remove_tree(const char* dir) {
  if (dir == nullptr || *dir == '\0') return -1;
  gen_empty_dir(dir);
  return plat::rmdir_path(dir);
}

int gen_empty_dir(const char* dir) {
  for_each_entry(
      dir, [](gen_dir_iter*) {},
      [](const gen_dir_iter& it) {
        if (it.is_dir)
          gen_remove_tree(it.path);
        else
          gen_unlink(it.path);
      });
  return 0;
}

// Subdirectories survive, since gen_unlink refuses them. The 0 says nothing about how many
// deletions worked.
int gen_delete_files_in_dir(const char* dir) {
  for_each_entry(
      dir, [](gen_dir_iter* it) { gen_dir_iter_set_options(it, true, true, true); },
      [](const gen_dir_iter& it) { gen_unlink(it.path); });
  return 0;
}

int gen_delete_files_with_extension(const char* dir, const char* ext) {
  for_each_entry(
      dir, [ext](gen_dir_iter* it) { gen_dir_iter_set_filter(it, false, ext); },
      [](const gen_dir_iter& it) { gen_unlink(it.path); });
  return 0;
}

int gen_delete_files_except(const char* dir, const char* keep1, const char* keep2,
                            const char* keep3) {
  for_each_entry(
      dir, [](gen_dir_iter* it) { gen_dir_iter_set_options(it, true, true, true); },
      [&](const gen_dir_iter& it) {
        // The keep arguments are matched against dir joined with the entry's name, so they need
        // that same form: for dir out and entry a.o the text is out/a.o, and a keep of just a.o
        // would not match.
        char* full = gen_path_join(dir, it.name);
        bool keep = (keep1 != nullptr && gen_strequal_exact(full, keep1)) ||
                    (keep2 != nullptr && gen_strequal_exact(full, keep2)) ||
                    (keep3 != nullptr && gen_strequal_exact(full, keep3));
        gen_free_hook(full);
        if (!keep) gen_unlink(it.path);
      });
  return 0;
}

// ---------------------------------------------------------------- moving and copying

int gen_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0') return -1;
  if (gen_is_directory(to) == 1 || gen_is_directory(from) == 1) {
    errno = EISDIR;
    return -1;
  }
  return plat::rename_path(from, to);
}

namespace {
// A move across file systems: the data goes into a new file beside the
// target, which then replaces the target in one rename.
int move_by_copy(const char* from, const char* to) {
  int in = V_open(from, GEN_O_RDONLY | GEN_O_BINARY, 0);
  if (in < 0) return -1;
  char* temp = nullptr;
  int out = -1;
  for (int32_t tries = 0; tries < 100 && out < 0; ++tries) {
    gen_free_hook(temp);
    temp = gen_make_temp_name_near(to, "mv");
    if (temp == nullptr) break;
    // Exclusive creation guarantees a new file, and 0600 keeps its contents private until the
    // source's mode is copied to it.
    out = plat::open_file(temp, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_EXCL | GEN_O_NOFOLLOW, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    int saved = errno;
    plat::close_fd(in);
    gen_free_hook(temp);
    errno = saved;
    return -1;
  }
  bool ok = copy_fd(in, out);
  int saved = errno;
  plat::close_fd(in);
  // Delayed write errors can show up at close. They must count, because the source is deleted
  // after a success.
  if (plat::close_fd(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    // The mode is set before the rename so that the target does not appear under its name with
    // 0600.
    gen_copy_file_mode(temp, from);
    ok = plat::rename_path(temp, to) == 0;
    saved = errno;
  }
  // Up to here the source is untouched, and so is an existing target, as the data went to temp.
  if (!ok) plat::unlink_path(temp);
  gen_free_hook(temp);
  errno = saved;
  if (!ok) return -1;
  gen_unlink(from);
  return 0;
}
}  // namespace

int gen_move_file(const char* from, const char* to) {
  int rc = gen_rename(from, to);
  // EXDEV means the two paths lie on different file systems, which rename cannot bridge. Other
  // failures are returned as they are.
  if (rc == 0 || errno != EXDEV) return rc;
  return move_by_copy(from, to);
}

int gen_move_files_to_dir(const char* from_dir, const char* to_dir, const char* ext) {
  const char* filter = ext != nullptr && !gen_strequal_exact(ext, "*") ? ext : nullptr;
  for_each_entry(
      from_dir,
      [filter](gen_dir_iter* it) {
        gen_dir_iter_set_options(it, true, true, true);
        gen_dir_iter_set_filter(it, false, filter);
      },
      [to_dir](const gen_dir_iter& it) {
        char* target = gen_path_join(to_dir, it.name);
        gen_move_file(it.path, target);
        gen_free_hook(target);
      });
  return 0;
}

int gen_copy_file_data(const char* from, const char* to) {
  int in, out;
  if (!open_copy_pair(from, to, &in, &out)) return -1;
  // The copy runs while the arguments are evaluated, so the data is through before finish_copy
  // closes the descriptors.
  return finish_copy(in, out, copy_fd(in, out), to);
}

int gen_copy_file(const char* from, const char* to) {
  int rc = gen_copy_file_data(from, to);
  if (rc == 0) gen_copy_file_mode(to, from);
  return rc;
}

int gen_copy_file_replace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  // Has to come before V_creat and the unlink below, which would truncate or remove the source
  // itself.
  if (gp::same_inode(from, to)) {
    errno = EINVAL;
    return -1;
  }
  int in = V_open(from, GEN_O_RDONLY | GEN_O_BINARY, 0);
  if (in < 0) {
    if (errno == 0) errno = ENOENT;
    return -1;
  }
  int out = V_creat(to, 0666);
  if (out < 0) {
    // A target that cannot be opened for writing, such as a read-only file, is removed and created
    // anew.
    gen_unlink(to);
    out = V_creat(to, 0666);
  }
  if (out < 0) {
    if (errno == 0) errno = EPERM;
    int saved = errno;
    plat::close_fd(in);
    errno = saved;
    return -1;
  }
  int rc = finish_copy(in, out, copy_fd(in, out), to);
  if (rc == 0) gen_copy_file_mode(to, from);
  return rc;
}

int gen_touch(const char* path) {
  if (path == nullptr) return -1;
  // Exclusive creation tells a new file, which has a fresh time already, from an existing one,
  // whose times are set below.
  int fd = V_open(path, GEN_O_RDWR | GEN_O_CREAT | GEN_O_EXCL, 0666);
  // A close that fails (write-back errors on network storage) leaves no
  // file one can count on.
  if (fd >= 0) return plat::close_fd(fd) == 0 ? 0 : -1;
  if (errno != EEXIST) return -1;
  errno = 0;
  int rc = gen_set_file_times(path, 0, 0, true);
  if (rc != 0 && errno == EACCES) {
    uint32_t old = gen_chmod_make_writable(path, 0);
    rc = gen_set_file_times(path, 0, 0, true);
    if (old != 0) plat::chmod_path(path, old & 07777);
  }
  return rc;
}

int gen_set_file_times(const char* path, int64_t access_time, int64_t modification_time, bool now) {
  if (path == nullptr) return -1;
  return plat::set_times(path, access_time, modification_time, now);
}

// 0 means equal contents, 1 different ones, -1 a file that could not be opened or read.
int gen_compare_files(const char* a, const char* b) {
  gen_stat_record sa, sb;
  int fa = -1, fb = -1;
  if (gen_stat64(a, &sa) != 0 || (fa = gen_vp_open64(a, GEN_O_RDONLY | GEN_O_BINARY, 0)) < 0) {
    gen_error("Could not open file: %s", a != nullptr ? a : "(null)");
    return -1;
  }
  if (gen_stat64(b, &sb) != 0 || (fb = gen_vp_open64(b, GEN_O_RDONLY | GEN_O_BINARY, 0)) < 0) {
    gen_error("Could not open file: %s", b != nullptr ? b : "(null)");
    plat::close_fd(fa);
    return -1;
  }
  int result = 0;
  if (sa.size != sb.size) {
    result = 1;
  } else {
    char ba[kCopyBlock], bb[kCopyBlock];
    for (;;) {
      int64_t na = read_retrying(fa, ba, sizeof ba);
      if (na < 0) {
        result = -1;
        break;
      }
      if (na == 0) break;
      // b may deliver a block in pieces.
      int64_t nb = 0;
      // Fills bb up to na bytes: if a gave 8192 and b gives 4096, the next read asks for the other
      // 4096 at bb + 4096.
      while (nb < na) {
        int64_t r = read_retrying(fb, bb + nb, static_cast<uint64_t>(na - nb));
        if (r <= 0) break;
        nb += r;
      }
      // The sizes agreed, so b ending early means a failed read or a change under way, not a plain
      // difference.
      if (nb != na) {
        result = -1;
        break;
      }
      if (std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) {
        result = 1;
        break;
      }
    }
  }
  plat::close_fd(fa);
  plat::close_fd(fb);
  return result;
}
