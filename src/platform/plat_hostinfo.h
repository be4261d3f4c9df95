// Names of the host and the user, and writing the environment.
#pragma once
#include <cstddef>

namespace plat {

// The host name into buf (NUL-terminated); false when it cannot be had.
bool host_name(char* buf, size_t size);
// The login name of the effective user into buf; false when unknown.
bool user_name(char* buf, size_t size);
// Sets an environment variable for this process and its later children.
bool set_env(const char* name, const char* value);

}  // namespace plat
