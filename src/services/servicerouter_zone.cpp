// The router's zone file and its locks.
#include "services/servicerouter_zone.h"

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/genlock.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"
#include "util/attr/ut_attr.h"

namespace {

// Finds, locks, reads, writes and removes the small file that tells clients which port the router
// listens on. Clients call lockZoneFiles, readZoneFile and unlockZoneFiles in that order;
// readZoneFile takes no lock itself and gives a port only if the recorded process is alive. The
// router's side is RouterZoneFile, which writes the file on construction and counts nested locks.
// Both sides build paths through zoneNameToFileName and zoneFilePath, so a change there must suit
// both. The label here heads the attribute tree for reading and writing alike.
constexpr const char* kRootLabel = "Service Router";
constexpr int32_t kStaleSeconds = 60;
int32_t g_lockWaitSeconds = 20;

// Both zone file paths; the second only when it differs from the first.
struct ZonePaths {
  char* primary = nullptr;
  char* secondary = nullptr;
  // Owns both paths, so the early returns of its users free them. For zone "dev" and directory
  // /tmp both names are "dev" and both paths /tmp/svc_dev; the duplicate is freed and secondary
  // becomes null, which keeps one file from being locked or removed twice.
  ZonePaths(const char* zone, const char* zoneContext, const char* routerDir) {
    char* n1 = zoneNameToFileName(zone, zoneContext, routerDir, true);
    char* n2 = zoneNameToFileName(zone, zoneContext, routerDir, false);
    primary = zoneFilePath(n1);
    secondary = zoneFilePath(n2);
    gen_free_hook(n1);
    gen_free_hook(n2);
    if (gen_strequal_exact(primary, secondary)) {
      gen_free_hook(secondary);
      secondary = nullptr;
    }
  }
  ~ZonePaths() {
    gen_free_hook(primary);
    gen_free_hook(secondary);
  }
  ZonePaths(const ZonePaths&) = delete;
  ZonePaths& operator=(const ZonePaths&) = delete;
};

// The temporary directory is writable by every user: a file planted
// there as a link, by someone else, or open to others' writes is not
// the router's and must not steer us to a port.
bool parseTrustedZoneFile(UTAttrNode* root, const char* path) {
  int fd = plat::open_file(path, plat::kOpenRead | plat::kOpenNoFollow, 0);
  if (fd < 0) return false;
  plat::FileStat st;
  // The checks run on the open descriptor, and st is read only if stat_fd filled it in. Mode 0644
  // passes the last test, since 0644 & 0002 is 0; mode 0646 leaves 2 and is refused.
  bool trusted = plat::stat_fd(fd, &st) == 0 &&
                 (st.mode & plat::kModeTypeMask) == plat::kModeRegular &&
                 st.uid == static_cast<int64_t>(plat::effective_user_id()) && (st.mode & 0002) == 0;
  bool parsed = false;
  if (trusted) {
    // Parse the very file just checked, not whatever the name leads to now.
    char fdPath[64];
    gen_snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
    parsed = root->parseFile(fdPath) && !root->hadErrors();
  }
  // Must follow the parse, because the /proc/self/fd path leads to the file only while the
  // descriptor is open.
  plat::close_fd(fd);
  return parsed;
}

// The port of a live router, 0 otherwise.
int32_t readZoneFileFields(UTAttrNode* root) {
  int32_t port = root->getInt32Opt("Port", -1);
  int32_t pid = root->getInt32Opt("Pid", -1);
  if (port == -1) port = 0;
  if (pid == -1) pid = 0;
  // A file can outlive its router, so the port counts only while the recorded process runs. A
  // missing port also gives 0, which callers read as no router.
  return gen_process_is_alive(pid) ? port : 0;
}

// Records the calling process's own id, so only the router process itself may call this; a
// helper's id would make the port vanish when the helper ends.
bool writeZoneFile(const char* path, int32_t port) {
  UTAttrNode root(kRootLabel, nullptr, false);
  root.addInt32("Port", port);
  root.addInt32("Pid", static_cast<int32_t>(plat::process_id()));
  return root.writeFile(path);
}

}  // namespace

void servicerouter_set_zone_lock_wait(int32_t seconds) { g_lockWaitSeconds = seconds; }

char* routerDirectory() { return gen_strdup(gen_temp_dir_hook(nullptr)); }

// With directory /tmp, "dev" gives /tmp/svc_dev, while null and "" both give /tmp/svc. The caller
// frees the result with gen_free_hook.
char* zoneFilePath(const char* name) {
  char* dir = routerDirectory();
  char* path = name != nullptr && name[0] != '\0' ? gen_asprintf_varargs("%s/svc_%s", dir, name)
                                                  : gen_asprintf_varargs("%s/svc", dir);
  gen_free_hook(dir);
  return path;
}

char* zoneNameToFileName(const char* zone, const char*, const char*, bool) {
  if (zone == nullptr || zone[0] == '\0') {
    gen_error("Non-IDE app attemp to call zoneNameToFileName");
    return nullptr;
  }
  return gen_strdup(zone);
}

// Takes the primary before the secondary, the same order as RouterZoneFile::lock. If only the
// secondary fails, the result is false but taken1 stays set, so the caller still has to call
// unlockZoneFiles.
bool lockZoneFiles(ZoneFileLocks* locks, const char* zone, const char* zoneContext,
                   const char* routerDir) {
  ZonePaths paths(zone, zoneContext, routerDir);
  gen_lock_handle* lock = nullptr;
  if (!gen_lockfile_simple(paths.primary, &lock, g_lockWaitSeconds, kStaleSeconds) ||
      lock == nullptr)
    return false;
  locks->lock1 = lock;
  locks->taken1 = true;
  if (paths.secondary == nullptr) return true;
  lock = nullptr;
  bool ok = gen_lockfile_simple(paths.secondary, &lock, g_lockWaitSeconds, kStaleSeconds) &&
            lock != nullptr;
  locks->lock2 = lock;
  locks->taken2 = ok;
  return ok;
}

bool unlockZoneFiles(ZoneFileLocks* locks) {
  bool ok = true;
  // The unlock stands left of && so that it runs whatever ok holds: a failed first unlock must not
  // leave the second file locked.
  if (locks->taken1) ok = gen_unlockfile(locks->lock1) && ok;
  if (locks->taken2) ok = gen_unlockfile(locks->lock2) && ok;
  *locks = ZoneFileLocks();
  return ok;
}

int32_t readZoneFile(const char* zone, const char* zoneContext, const char* routerDir) {
  ZonePaths paths(zone, zoneContext, routerDir);
  UTAttrNode root(kRootLabel, nullptr, false);
  // The secondary is tried only when the primary cannot be read. A primary that parses but names a
  // dead process gives 0 straight away.
  if (!parseTrustedZoneFile(&root, paths.primary)) {
    if (paths.secondary == nullptr) return 0;
    // A fresh node, so that attributes left from a failed parse of the primary cannot mix with
    // these.
    UTAttrNode second(kRootLabel, nullptr, false);
    if (!parseTrustedZoneFile(&second, paths.secondary)) return 0;
    return readZoneFileFields(&second);
  }
  return readZoneFileFields(&root);
}

void removeZoneFiles(const char* zone, const char* zoneContext, const char* routerDir) {
  ZonePaths paths(zone, zoneContext, routerDir);
  V_unlink(paths.primary);
  if (paths.secondary != nullptr) V_unlink(paths.secondary);
}

// ---------------------------------------------------------------------------

RouterZoneFile::RouterZoneFile(int32_t port, const char* zone, const char* zoneContext,
                               const char* routerDir) {
  name1_ = zoneNameToFileName(zone, zoneContext, routerDir, true);
  name2_ = zoneNameToFileName(zone, zoneContext, routerDir, false);
  // Null stands in as "" for the comparison, so two missing names count as equal and one file is
  // written.
  if (gen_strequal_exact(name1_ != nullptr ? name1_ : "", name2_ != nullptr ? name2_ : "")) {
    gen_free_hook(name2_);
    name2_ = nullptr;
  }
  char* dir = routerDirectory();
  gen_mkdir_parents(dir, 0750);
  gen_free_hook(dir);
  char* path = zoneFilePath(name1_);
  writeZoneFile(path, port);
  gen_free_hook(path);
  if (name2_ != nullptr) {
    path = zoneFilePath(name2_);
    writeZoneFile(path, port);
    gen_free_hook(path);
  }
}

// Frees the names only. The file stays and a held lock is not given back: call remove() and
// unlock() beforehand.
RouterZoneFile::~RouterZoneFile() {
  gen_free_hook(name1_);
  gen_free_hook(name2_);
}

bool RouterZoneFile::lock(bool* failed) {
  if (failed != nullptr) *failed = false;
  // Only the outermost call touches the files. Two lock() calls and two unlock() calls take the
  // count through 1, 2, 1, 0, and the files are released at 0.
  if (lockCount_++ > 0) return true;
  char* p1 = zoneFilePath(name1_);
  char* p2 = name2_ != nullptr ? zoneFilePath(name2_) : nullptr;
  bool ok = gen_lockfile_simple(p1, &lock1_, 0, kStaleSeconds) && lock1_ != nullptr;
  // Paths that differ only in case are locked once, since on a file system that ignores case the
  // second attempt would meet our own lock.
  if (ok && p2 != nullptr && gen_strcasecmp(p1, p2) != 0) {
    ok = gen_lockfile_simple(p2, &lock2_, 0, kStaleSeconds) && lock2_ != nullptr;
    if (!ok) {
      gen_unlockfile(lock1_);
      lock1_ = nullptr;
    }
  }
  gen_free_hook(p1);
  gen_free_hook(p2);
  if (!ok) {
    // The count goes back to 0 so that the next call tries the files again instead of passing as
    // nested.
    lockCount_ = 0;
    if (failed != nullptr) *failed = true;
  }
  return ok;
}

bool RouterZoneFile::unlock() {
  if (lockCount_ <= 0) return false;
  if (--lockCount_ > 0) return true;
  // Both results are worked out before they are combined, so a failure on the first lock does not
  // skip the second. A null lock counts as released, as with a single path.
  bool ok1 = lock1_ == nullptr || gen_unlockfile(lock1_);
  bool ok2 = lock2_ == nullptr || gen_unlockfile(lock2_);
  lock1_ = nullptr;
  lock2_ = nullptr;
  return ok1 && ok2;
}

void RouterZoneFile::remove() {
  char* p1 = zoneFilePath(name1_);
  V_unlink(p1);
  gen_free_hook(p1);
  if (name2_ != nullptr) {
    char* p2 = zoneFilePath(name2_);
    V_unlink(p2);
    gen_free_hook(p2);
  }
}
