// Takes lock files as a real process: contention, dead holders and the
// release at exit. Locks are only taken in such children, since the exit
// handler that releases them also stops all freeing for the rest of the
// process.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/startup/genlock.h"
#include "base/startup/indgeninit.h"
#include "platform/plat_rawfile.h"

namespace {
gen_lock_handle* const kUnset = reinterpret_cast<gen_lock_handle*>(1);

const char* lock_state(const gen_lock_handle* lock) {
  return lock == nullptr ? "null" : lock == kUnset ? "unset" : "set";
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  gen_init(argv[0], 0, 0);
  std::string what = argv[1];
  const char* name = argv[2];
  if (what == "take" && argc >= 5) {
    // take NAME WAIT STALE [keep]: prints the outcome and the milliseconds
    // it took on stderr; with keep the lock is left to the exit handler.
    gen_lock_handle* lock = kUnset;
    uint8_t failed = 9;
    auto t0 = std::chrono::steady_clock::now();
    bool taken = gen_lockfile(name, &lock, std::atoi(argv[3]), std::atoi(argv[4]), &failed);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    std::printf("taken=%d failed=%d lock=%s\n", taken ? 1 : 0, failed, lock_state(lock));
    std::fprintf(stderr, "ms=%lld\n", static_cast<long long>(ms));
    if (taken && !(argc > 5 && std::string(argv[5]) == "keep")) {
      std::string path = lock->path();
      if (!gen_unlockfile(lock)) return 3;
      if (plat::path_exists(path.c_str())) return 4;
    }
    return 0;
  }
  if (what == "twice") {
    // A second lock on the same name in the same process, then the release.
    gen_lock_handle* first = nullptr;
    gen_lock_handle* second = kUnset;
    uint8_t failed = 9;
    bool a = gen_lockfile(name, &first, 0, -1, &failed);
    std::printf("first=%d", a ? 1 : 0);
    bool b = gen_lockfile(name, &second, 0, -1, &failed);
    std::printf(" second=%d failed=%d lock=%s", b ? 1 : 0, failed, lock_state(second));
    std::string path = a ? first->path() : "";
    bool released = gen_unlockfile(first);
    std::printf(" released=%d exists=%d null=%d\n", released ? 1 : 0,
                plat::path_exists(path.c_str()) ? 1 : 0, gen_unlockfile(nullptr) ? 1 : 0);
    return 0;
  }
  if (what == "retaken") {
    // The lock is broken and retaken by another process while held: the
    // old holder's release must leave the new holder's file alone.
    gen_lock_handle* lock = nullptr;
    if (!gen_lockfile_simple(name, &lock, 0, -1)) return 1;
    std::string path = lock->path();
    if (std::remove(path.c_str()) != 0) return 2;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 2;
    std::fputs("other holder", f);
    std::fclose(f);
    bool released = gen_unlockfile(lock);
    f = std::fopen(path.c_str(), "rb");
    char text[32] = {};
    if (f != nullptr) {
      if (std::fgets(text, sizeof text, f) == nullptr) text[0] = '\0';
      std::fclose(f);
    }
    std::printf("released=%d file=%s\n", released ? 1 : 0, f != nullptr ? text : "(gone)");
    return 0;
  }
  if (what == "hold" && argc >= 4) {
    // hold NAME READY: takes the lock, announces it by creating READY and
    // keeps it until killed.
    gen_lock_handle* lock = nullptr;
    if (!gen_lockfile_simple(name, &lock, 0, -1)) return 1;
    FILE* f = std::fopen(argv[3], "w");
    if (f == nullptr) return 2;
    std::fclose(f);
    for (;;) ::pause();
  }
  return 100;
}
