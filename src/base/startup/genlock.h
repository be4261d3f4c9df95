// Lock files: cooperating processes, also on machines sharing a file system,
// serialise their use of a file or directory through a companion file
// (the name with its extension replaced by ".lock") that one of them creates
// exclusively and holds. The file holds the owner record {int32 process id,
// int32 tag length L, L bytes of host tag "Disk%I64x" with its NUL}, little-
// endian. A lock whose owner is gone is broken by the next taker: at once
// when the record names this machine and a dead process, by age otherwise.
#pragma once
#include <cstdint>

// A lock taken by gen_lockfile; owned by the caller until gen_unlockfile.
struct gen_lock_handle {
  int64_t handle;  // the held descriptor, -1 for none
  // The lock path follows the record as NUL-terminated text.
  const char* path() const { return reinterpret_cast<const char*>(this + 1); }
};

// wait: -1 tries until taken, 0 makes one attempt, N > 0 tries for N
// seconds (every 100 ms). stale_age: -1 never breaks by age, otherwise the
// age in seconds beyond which a lock file is broken. *failed is 1 only on a
// hard failure (a stale lock that cannot be removed, a missing directory, a
// full disk); *lock is then left as it was, else it receives the new handle
// or null when the attempts ran out.
bool gen_lockfile(const char* name, gen_lock_handle** lock, int32_t wait, int32_t stale_age,
                  uint8_t* failed);
bool gen_lockfile_simple(const char* name, gen_lock_handle** lock, int32_t wait, int32_t stale_age);
// Releases and frees a lock; false for null or when the close fails.
bool gen_unlockfile(gen_lock_handle* lock);
// The exit handler: releases every lock still held.
void gen_unlock_all_file_locks();
// This machine's identifying serial (cached once nonzero); false when none
// could be had (then 0).
bool gen_volume_serial(uint64_t* serial);

// Steps of gen_lockfile.
// The lock path of a protected name (a new string).
char* gen_lockfile_path(const char* name);
// False only when a stale lock file cannot be removed; *guard may receive a
// held guard lock that the caller releases.
bool gen_lockfile_break_stale(const char* lock_path, int32_t stale_age, const char* host_tag,
                              gen_lock_handle** guard);
bool gen_lockfile_write_owner(int64_t handle, const char* host_tag, int32_t pid);
void gen_lockfile_register(gen_lock_handle* lock);
void gen_lockfile_unregister(gen_lock_handle* lock);
