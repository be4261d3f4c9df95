// The router's zone file: a small attribute file in the temporary
// directory that names the running router's port and process id, read
// by clients under a lock file.
#pragma once
#include <cstdint>

struct gen_lock_handle;

struct ZoneFileLocks {
  bool taken1 = false;
  bool taken2 = false;
  gen_lock_handle* lock1 = nullptr;
  gen_lock_handle* lock2 = nullptr;
};

// A copy of the temporary directory the base library's hook names.
char* routerDirectory();
// The router directory joined with "svc", plus "_" and name when given.
char* zoneFilePath(const char* name);
// The zone's file name part: a copy of zone; without one an error and null.
char* zoneNameToFileName(const char* zone, const char* zoneContext, const char* routerDir,
                         bool primary);

bool lockZoneFiles(ZoneFileLocks* locks, const char* zone, const char* zoneContext,
                   const char* routerDir);
bool unlockZoneFiles(ZoneFileLocks* locks);
// The live router's port, 0 when none is recorded, it has ended, or the
// file is not one this user can trust.
int32_t readZoneFile(const char* zone, const char* zoneContext, const char* routerDir);
void removeZoneFiles(const char* zone, const char* zoneContext, const char* routerDir);

// How long lockZoneFiles waits (seconds; 20 unless a test shortens it).
void servicerouter_set_zone_lock_wait(int32_t seconds);

// The router's side of the zone file (this program never creates one).
class RouterZoneFile {
 public:
  RouterZoneFile(int32_t port, const char* zone, const char* zoneContext, const char* routerDir);
  ~RouterZoneFile();
  RouterZoneFile(const RouterZoneFile&) = delete;
  RouterZoneFile& operator=(const RouterZoneFile&) = delete;
  bool lock(bool* failed);
  bool unlock();
  void remove();

 private:
  char* name1_ = nullptr;
  char* name2_ = nullptr;
  gen_lock_handle* lock1_ = nullptr;
  gen_lock_handle* lock2_ = nullptr;
  int32_t lockCount_ = 0;
};
