// The kernel-record log.
#include "demux/vantrel_kernel_log.h"

#include <cstdarg>
#include <cstdio>

#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "demux/vantrel.h"
#include "platform/plat_file.h"
#include "platform/plat_rawfile.h"
#include "platform/plat_thread.h"

namespace {
FILE* g_log = nullptr;
}

bool kernelRecordLogOpen(const char* path) {
  kernelRecordLogClose();
  if (path == nullptr) return false;
  // The log has a fixed name: never write through a link planted in its
  // place, keep the file private, and leave alone a file of another user
  // (checked before truncating it).
  int fd = plat::open_file(path, plat::kOpenWrite | plat::kOpenCreate | plat::kOpenNoFollow, 0600);
  if (fd < 0) return false;
  plat::FileStat st;
  if (plat::stat_fd(fd, &st) != 0 || (st.mode & plat::kModeTypeMask) != plat::kModeRegular ||
      st.uid != static_cast<int64_t>(plat::effective_user_id()) || plat::truncate_fd(fd, 0) != 0) {
    plat::close_fd(fd);
    return false;
  }
  g_log = plat::stream_from_fd(fd, "w");
  if (g_log == nullptr) plat::close_fd(fd);
  return g_log != nullptr;
}

void kernelRecordLogClose() {
  if (g_log == nullptr) return;
  gen_fclose(g_log);
  g_log = nullptr;
}

bool kernelRecordLogIsOpen() { return g_log != nullptr; }

void kernelRecordLogPrintf(const char* format, ...) {
  if (g_log == nullptr) return;
  // Both passes write the same records; the tab tells the look-ahead's apart.
  if (vantrel_current_instance != nullptr && vantrel_current_instance == vantrel_lookahead_instance)
    std::fputc('\t', g_log);
  va_list ap;
  va_start(ap, format);
  gen_vfprintf(g_log, format, ap);
  va_end(ap);
  std::fflush(g_log);
}
