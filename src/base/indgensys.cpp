// Host services: environment, process identity, file sizes.
#include "base/indgensys.h"

#include <cerrno>
#include <cstdlib>

#include "base/genvpath.h"
#include "platform/plat_file.h"
#include "platform/plat_proc.h"

const char* gen_getenv(const char* name, const char* fallback) {
  if (name == nullptr) return fallback;
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

const char* gen_getenv_or_null(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return gen_getenv(name, nullptr);
}

int32_t gen_getpid() { return plat::process_id(); }

void gen_set_file_inheritable(FILE* stream, bool inheritable) {
  int fd = plat::stream_fd(stream);
  if (fd >= 0) plat::set_fd_inheritable(fd, inheritable);
}

int64_t gen_file_size(const char* path) {
  gen_stat_record st{};
  int saved = errno;
  int rc = V_stat(path, &st);
  // The stat of the view refuses sizes from 4 GiB on but still fills the
  // record; callers here expect the real size.
  if (rc != 0 && errno == ERANGE) {
    errno = saved;
    return st.size;
  }
  return rc == 0 ? st.size : -1;
}
