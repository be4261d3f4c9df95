/*
 * Opens C streams close-on-exec and moves within them through off_t positions.
 */
#include "platform/plat_stdio64.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace plat {

std::FILE* stdio_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  // glibc's "e" flag sets O_CLOEXEC on the descriptor.
  std::string m(mode);
  // Added just once: "rb" becomes "rbe", while "re" stays as it is.
  if (m.find('e') == std::string::npos) m += 'e';
  std::FILE* f;
  // An open interrupted by a signal is tried again; other failures return null.
  do {
    f = std::fopen(path, m.c_str());
  } while (f == nullptr && errno == EINTR);
  return f;
}

int stdio_seek64(std::FILE* f, int64_t offset, int origin) {
  return ::fseeko(f, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t stdio_tell64(std::FILE* f) { return static_cast<int64_t>(::ftello(f)); }

}  // namespace plat
