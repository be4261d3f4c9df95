// Thread and process identity and per-thread slots, as the host log needs
// them.
#pragma once
#include <cstdint>

namespace plat {

uint32_t thread_id();  // the kernel's id of the calling thread
uint32_t process_id();
uint32_t effective_user_id();  // whose files this process may trust

// A per-thread slot. When a thread ends holding a non-null value in a slot
// with a destructor, the slot is cleared and the destructor gets the value;
// slots without one keep their value through the other slots' destructors.
bool tls_create(uint32_t* key, void (*destructor)(void*));
void* tls_get(uint32_t key);
void tls_set(uint32_t key, const void* value);

}  // namespace plat
