/*
 * Thin wrappers over the Linux identity calls and the pthread key functions.
 */
#include "platform/plat_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <type_traits>

namespace plat {

static_assert(std::is_same_v<pthread_key_t, unsigned int>, "slot keys travel as 32-bit cells");

uint32_t thread_id() { return static_cast<uint32_t>(::gettid()); }

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }
uint32_t effective_user_id() { return static_cast<uint32_t>(::geteuid()); }

// The key is written only on success. After a false return *key holds what it held before, so
// callers test the result first.
bool tls_create(uint32_t* key, void (*destructor)(void*)) {
  pthread_key_t k;
  if (::pthread_key_create(&k, destructor) != 0) return false;
  *key = k;
  return true;
}

void* tls_get(uint32_t key) { return ::pthread_getspecific(key); }

void tls_set(uint32_t key, const void* value) { ::pthread_setspecific(key, value); }

}  // namespace plat
