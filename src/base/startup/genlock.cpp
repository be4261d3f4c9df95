// Lock files. The lock itself is the exclusive creation of the lock file;
// the holder also keeps an advisory lock on it, so a file left behind by a
// process that died (its advisory lock went with it) is told from a live
// lock, which is never broken, whatever its age or owner record says.
#include "base/startup/genlock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genpath.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "platform/plat_lock.h"
#include "platform/plat_machine.h"
#include "platform/plat_rawfile.h"

namespace {

constexpr const char* kLog = "gen_lockfile";
// A tag longer than this is not one we write: it never matches ours.
constexpr int32_t kMaxTag = 4096;

struct HeldLock {
  gen_lock_handle* lock;
  HeldLock* next;
};
HeldLock* g_held = nullptr;  // newest first
bool g_exit_handler_installed = false;
uint32_t g_serial = 0;

char* make_host_tag() {
  uint64_t serial = 0;
  gen_volume_serial(&serial);
  char buf[32];
  gen_snprintf(buf, sizeof buf, "Disk%I64x", serial);
  return gen_strdup(buf);
}

bool read_i32(int fd, int32_t* value) {
  uint8_t bytes[4];
  if (gen_read(fd, bytes, 4) != 4) return false;
  uint32_t u = 0;
  gen_load_u32(bytes, &u, 0);
  *value = static_cast<int32_t>(u);
  return true;
}

void write_i32(int fd, int32_t value) {
  uint8_t bytes[4];
  gen_store_u32(static_cast<uint32_t>(value), bytes, 0);
  gen_write(fd, bytes, 4);
}

// Whether the tag stored next in fd (length given) is host_tag.
bool tag_matches(int fd, int32_t length, const char* host_tag) {
  if (length <= 0 || length > kMaxTag) return false;
  char* tag = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(length) + 1, 1));
  bool ok =
      gen_read(fd, tag, static_cast<uint64_t>(length)) == length && gen_strequal(tag, host_tag);
  gen_free_hook(tag);
  return ok;
}

gen_lock_handle* new_handle(int64_t handle, const char* path) {
  size_t n = std::strlen(path);
  auto* lock = static_cast<gen_lock_handle*>(gen_alloc_hook(1, sizeof(gen_lock_handle) + n + 1));
  lock->handle = handle;
  std::memcpy(lock + 1, path, n + 1);
  return lock;
}

// Deletes a stale lock file open as fd; false only when the deletion fails
// for another reason than the file being gone. When we hold fd's advisory
// lock and the name now denotes another file, that file was created after
// our judgement by someone else: it is left alone.
bool delete_stale(int fd, bool locked_by_us, const char* lock_path) {
  if (locked_by_us && !plat::fd_names_path(fd, lock_path)) return true;
  return V_unlink(lock_path) == 0 || errno == ENOENT;
}

void close_keeping_errno(int fd) {
  int saved = errno;
  plat::close_fd(fd);
  errno = saved;
}

void unlock_all_at_exit() { gen_unlock_all_file_locks(); }

}  // namespace

bool gen_volume_serial(uint64_t* serial) {
  if (g_serial == 0) {
    uint32_t s = 0;
    if (!plat::machine_serial(&s)) s = 0;
    if (s == 0 && !plat::filesystem_serial(".", &s)) s = 0;
    g_serial = s;
  }
  if (serial != nullptr) *serial = g_serial;
  return g_serial != 0;
}

char* gen_lockfile_path(const char* name) {
  if (name == nullptr) return nullptr;
  char* path = gen_replace_extension(name, ".lock");
  size_t n = std::strlen(name);
  if (n > 0) {
    char last = name[n - 1];
    if (last == '/' || last == '\\' || last == ':') path[n - 1] = '_';
  }
  return path;
}

bool gen_lockfile_write_owner(int64_t handle, const char* host_tag, int32_t pid) {
  int fd = static_cast<int>(handle);
  int32_t length = static_cast<int32_t>(std::strlen(host_tag)) + 1;
  write_i32(fd, pid);
  write_i32(fd, length);
  gen_write(fd, host_tag, static_cast<uint64_t>(length));
  return true;
}

bool gen_lockfile_break_stale(const char* lock_path, int32_t stale_age, const char* host_tag,
                              gen_lock_handle** guard) {
  if (guard != nullptr) *guard = nullptr;
  int fd = V_open(lock_path, GEN_O_RDONLY, 0660);
  if (fd < 0) return true;  // nothing to break
  plat::LockProbe probe = plat::try_lock_fd(fd);
  if (probe == plat::LockProbe::held) {
    plat::close_fd(fd);
    return true;
  }
  bool locked_by_us = probe == plat::LockProbe::free;

  int32_t pid = 0;
  int32_t length = 0;
  bool have_pid = read_i32(fd, &pid);
  bool corrupt = !have_pid || !read_i32(fd, &length) || length == 0;
  bool age_test = true;
  if (!corrupt && tag_matches(fd, length, host_tag) && !gen_process_is_alive(pid)) {
    // Of several takers that find the same dead owner only the one holding
    // the guard deletes, and only while the record still names that owner.
    char* guard_name = gen_strcat2(lock_path, "._rlock");
    gen_lock_handle* g = nullptr;
    bool have_guard = gen_lockfile_simple(guard_name, &g, 0, -1);
    gen_free_hook(guard_name);
    if (!have_guard) {
      age_test = false;
    } else {
      int again = V_open(lock_path, GEN_O_RDONLY, 0660);
      if (again < 0) {
        age_test = false;
      } else {
        int32_t pid2 = 0;
        int32_t length2 = 0;
        bool same =
            read_i32(again, &pid2) && pid2 == pid && read_i32(again, &length2) && length2 != 0;
        plat::close_fd(again);
        if (same && !delete_stale(fd, locked_by_us, lock_path)) {
          if (guard != nullptr)
            *guard = g;
          else
            gen_unlockfile(g);
          close_keeping_errno(fd);
          return false;
        }
      }
    }
    if (guard != nullptr)
      *guard = g;
    else if (g != nullptr)
      gen_unlockfile(g);
  }

  bool ok = true;
  if (age_test && stale_age >= 0) {
    gen_stat_record st;
    if (gen_stat64(lock_path, &st) == 0) {
      int64_t age = gen_time(nullptr) - st.mtime;
      if (age > stale_age) {
        if (!have_pid)
          gen_warning("Breaking lock on %s. It is more than %d seconds old.\n", lock_path,
                      stale_age);
        else
          gen_warning("Breaking lock from pid %d%s, on %s. It is %I64d seconds old.\n", pid, "",
                      lock_path, age);
        ok = delete_stale(fd, locked_by_us, lock_path);
      }
    }
  }
  close_keeping_errno(fd);
  return ok;
}

bool gen_lockfile(const char* name, gen_lock_handle** lock, int32_t wait, int32_t stale_age,
                  uint8_t* failed) {
  uint8_t unused = 0;
  if (failed == nullptr) failed = &unused;
  *failed = 0;
  if (name == nullptr || *name == '\0' || lock == nullptr) {
    *failed = 1;
    return false;
  }
  char* tag = make_host_tag();
  char* path = gen_lockfile_path(name);
  KAVRO_LogString(kLog, name);
  int64_t start = wait > 0 ? gen_time(nullptr) : 0;

  int fd = -1;
  bool taken = false;
  bool hard_failure = false;
  for (;;) {
    gen_lock_handle* guard = nullptr;
    if (!gen_lockfile_break_stale(path, stale_age, tag, &guard)) {
      int e = errno;
      gen_warning("Unable to remove stale lock file: %s (errno=%d)", path, e);
      KAVRO_LogPrintf(kLog, "remove_stale_lock failed (errno=%d)", e);
      if (guard != nullptr) gen_unlockfile(guard);
      hard_failure = true;
      break;
    }
    bool busy = true;
    if (V_access(path, 0) != 0) {
      switch (plat::create_lock_file(path, &fd)) {
        case plat::LockCreate::created:
          gen_lockfile_write_owner(fd, tag, gen_getpid());
          taken = true;
          busy = false;
          break;
        case plat::LockCreate::path_missing:
        case plat::LockCreate::disk_full:
          hard_failure = true;
          break;
        case plat::LockCreate::busy:
          break;
      }
    }
    if (hard_failure) {
      if (guard != nullptr) gen_unlockfile(guard);
      KAVRO_LogString(kLog, "CreateFile failed");
      break;
    }
    if (guard != nullptr && !gen_unlockfile(guard))
      gen_warning("gen_lockfile: Not able to remove lock's lock");
    if (busy && wait != 0) {
      KAVRO_LogString(kLog, "sleep");
      gen_sleep_ms(100);
    }
    if (taken || wait == 0) break;
    if (wait > 0 && gen_time(nullptr) - start >= wait) break;
  }

  if (hard_failure) {
    *failed = 1;
  } else if (taken) {
    gen_lock_handle* h = new_handle(fd, path);
    *lock = h;
    gen_lockfile_register(h);
    KAVRO_LogString(kLog, "locked");
  } else {
    *lock = nullptr;
    KAVRO_LogString(kLog, "lock failed");
  }
  gen_free_hook(tag);
  gen_free_hook(path);
  return taken;
}

bool gen_lockfile_simple(const char* name, gen_lock_handle** lock, int32_t wait,
                         int32_t stale_age) {
  uint8_t failed = 0;
  return gen_lockfile(name, lock, wait, stale_age, &failed);
}

bool gen_unlockfile(gen_lock_handle* lock) {
  if (lock == nullptr) return false;
  bool ok = true;
  if (lock->handle != -1)
    ok = plat::release_lock_file(static_cast<int>(lock->handle), lock->path()) == 0;
  gen_lockfile_unregister(lock);
  gen_free_hook(lock);
  KAVRO_LogString(kLog, ok ? "unlocked" : "failed to unlock");
  return ok;
}

void gen_lockfile_register(gen_lock_handle* lock) {
  auto* node = static_cast<HeldLock*>(gen_alloc_hook(1, sizeof(HeldLock)));
  node->lock = lock;
  node->next = g_held;
  g_held = node;
  if (!g_exit_handler_installed) {
    g_exit_handler_installed = true;
    std::atexit(unlock_all_at_exit);
  }
}

void gen_lockfile_unregister(gen_lock_handle* lock) {
  for (HeldLock** link = &g_held; *link != nullptr; link = &(*link)->next) {
    if ((*link)->lock == lock) {
      HeldLock* node = *link;
      *link = node->next;
      gen_free_hook(node);
      return;
    }
  }
}

void gen_unlock_all_file_locks() {
  KAVRO_LogString(kLog, "gen_unlock_all_file_locks: called");
  HeldLock* list = g_held;
  g_held = nullptr;
  while (list != nullptr) {
    HeldLock* node = list;
    list = node->next;
    gen_unlockfile(node->lock);
    gen_free_hook(node);
  }
  // Exit handlers that run after this one may still read blocks. Our own
  // records are returned first, so that a leak checker sees none of them.
  gen_free_hook = gen_noop_free;
  KAVRO_LogString(kLog, "gen_unlock_all_file_locks: returning");
}
