// Writing host-log buffers to ".rne" files.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/hostlog/kavro_internal.h"
#include "base/hostlog/kavro_log.h"
#include "platform/plat_clock.h"
#include "platform/plat_rawfile.h"
#include "platform/plat_thread.h"

namespace kavro {

namespace {
// Guards only the engine's dump directory text; dumps themselves take no lock.
std::mutex g_dir_lock;
char* g_dump_directory = nullptr;
}  // namespace

bool copy_dump_directory(char* buf, size_t size) {
  std::lock_guard<std::mutex> lock(g_dir_lock);
  if (g_dump_directory == nullptr || std::strlen(g_dump_directory) >= size) return false;
  std::strcpy(buf, g_dump_directory);
  return true;
}

}  // namespace kavro

using namespace kavro;

int32_t KAVRO_WriteRNEFile(const char* directory, KavroContext context, uint32_t process_id) {
  if (context == nullptr) return -1;
  int saved = errno;
  KAVRO_TimeSync();
  uint64_t counter = plat::cycle_counter();
  uint64_t now = plat::system_time_1601();
  KavroHeader* h = header_of(context);

  char name[KAVRO_PATH_MAX];
  TextBuilder b(name, sizeof name);
  b.add(directory != nullptr ? directory : "/tmp");
  b.add("/");
  b.add_decimal(process_id);
  b.add("_");
  b.add_decimal(h->thread_id);
  b.add(".rne");

  int fd = plat::open_dump_file(name);
  if (fd < 0) {
    errno = saved;
    return -1;
  }
  h->function_trace = function_trace_flag();
  h->dump_ns = to_unix_ns(now);
  h->dump_counter = counter;
  h->dumping = 1;
  // A record that crossed the wrap limit further than the one that set the
  // wrap mark leaves the write position past the mark until the next record
  // wraps: the data area goes up to the larger of the two.
  uint64_t end = h->write_pos > h->wrap_mark ? h->write_pos : h->wrap_mark;
  uint64_t count = end >= h->data_start ? end - h->data_start : 0;
  if (plat::write_all(fd, h, KAVRO_HEADER_SIZE))
    plat::write_all(fd, reinterpret_cast<const void*>(h->data_start), count);
  int32_t result = plat::close_fd(fd);
  h->dumping = 0;
  errno = saved;
  return result;
}

void KAVRO_SetDumpDirectory(const char* path) {
  std::lock_guard<std::mutex> lock(g_dir_lock);
  std::free(g_dump_directory);
  g_dump_directory = nullptr;
  if (path == nullptr) return;
  size_t n = std::strlen(path);
  g_dump_directory = static_cast<char*>(std::malloc(n + 1));
  if (g_dump_directory != nullptr) std::memcpy(g_dump_directory, path, n + 1);
}

void KAVRO_DumpThreadRNEFile(const char* directory) {
  KavroContext ctx = KAVRO_PeekThreadContext();
  if (ctx == nullptr) return;
  KAVRO_WriteRNEFile(directory, ctx, plat::process_id());
}

void KAVRO_DumpAllRNEFiles(const char* directory) { KAVRO_DumpThreadRNEFile(directory); }
