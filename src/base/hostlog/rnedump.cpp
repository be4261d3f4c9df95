// When the host log is written to files: at exit (with a dump directory),
// and on failures (assertions, fatal signals, unhandled exceptions).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>

#include "base/hostlog/kavro_internal.h"
#include "base/hostlog/kavro_log.h"
#include "base/hostlog/qxrlog.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "platform/plat_crash.h"
#include "platform/plat_hostinfo.h"
#include "platform/plat_io.h"
#include "platform/plat_rawfile.h"
#include "platform/plat_thread.h"

using kavro::TextBuilder;

namespace {

bool g_setup_done = false;
// Absolute dump directory from QXR_RNE_DUMP_PATH, or empty.
char g_dump_dir[KAVRO_PATH_MAX];
// Without a dump directory: "<temp>/QXR_RNE_<host>_<user>_<pid>" and the
// first free suffix found at set-up; the directory is made only on a failure.
char g_abort_base[KAVRO_PATH_MAX];
int32_t g_abort_first = -1;
// Prepared in advance so that a crash needs no allocation.
char g_abort_dir[KAVRO_PATH_MAX];
char g_notice[3 * KAVRO_PATH_MAX];

// The temporary directory: TMP, then TEMP, when readable; else /tmp.
const char* temp_dir() {
  for (const char* var : {"TMP", "TEMP"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0' && plat::path_readable(v)) return v;
  }
  return plat::path_readable("/tmp") ? "/tmp" : nullptr;
}

// Makes path absolute against the current directory, dropping "." and
// resolving ".." by name, with single separators and no trailing one.
bool absolute_path(const char* path, char* out, size_t size) {
  char joined[2 * KAVRO_PATH_MAX];
  TextBuilder j(joined, sizeof joined);
  if (path[0] != '/') {
    char cwd[KAVRO_PATH_MAX];
    if (!plat::current_dir(cwd, sizeof cwd)) return false;
    j.add(cwd);
    j.add("/");
  }
  j.add(path);
  if (j.overflowed()) return false;
  size_t n = 0;
  const char* p = joined;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* e = p;
    while (*e != '\0' && *e != '/') ++e;
    size_t len = static_cast<size_t>(e - p);
    if (len == 0 || (len == 1 && p[0] == '.')) {
      // nothing
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (n > 0 && out[n - 1] != '/') --n;
      if (n > 0) --n;
    } else {
      if (n + 1 + len + 1 > size) return false;
      out[n++] = '/';
      std::memcpy(out + n, p, len);
      n += len;
    }
    p = e;
  }
  if (n == 0) out[n++] = '/';
  out[n] = '\0';
  return true;
}

void abort_dir_name(int32_t suffix, char* out) {
  TextBuilder b(out, KAVRO_PATH_MAX);
  b.add(g_abort_base);
  char digits[5] = {
      static_cast<char>('0' + suffix / 1000 % 10), static_cast<char>('0' + suffix / 100 % 10),
      static_cast<char>('0' + suffix / 10 % 10), static_cast<char>('0' + suffix % 10), '\0'};
  b.add("_");
  b.add(digits);
}

// The abort directory, made private to this user: a name already taken by
// anything but our own directory closed to others is passed over.
const char* make_abort_dir() {
  if (g_abort_first < 0) return nullptr;
  for (int32_t i = g_abort_first; i <= 9999; ++i) {
    abort_dir_name(i, g_abort_dir);
    plat::DirResult r = plat::make_dir(g_abort_dir, 0700);
    if (r == plat::DirResult::created ||
        (r == plat::DirResult::existed && plat::is_private_dir(g_abort_dir))) {
      g_abort_first = i;
      return g_abort_dir;
    }
  }
  return nullptr;
}

void on_fatal_signal(int signal_number) {
  KAVRO_LogValue64B("rnedump_abort_signal", static_cast<uint64_t>(signal_number));
  RNEDump_DoOnAbortDump(nullptr, "aborted");
  gen_call_exit_hook(1);
}

// Stands in for the process's unhandled-exception filter.
void on_terminate() {
  RNEDump_DoOnAbortDump(nullptr, "caught an unhandled signal");
  plat::exit_now(1);
}

void prepare_abort_dir() {
  const char* tmp = temp_dir();
  if (tmp == nullptr) return;
  char host[256] = "";
  char user[257];
  plat::host_name(host, sizeof host);
  if (!plat::user_name(user, sizeof user)) std::strcpy(user, "(null)");
  TextBuilder b(g_abort_base, sizeof g_abort_base);
  b.add(tmp);
  size_t n = std::strlen(tmp);
  if (n == 0 || tmp[n - 1] != '/') b.add("/");
  b.add("QXR_RNE_");
  b.add(host);
  b.add("_");
  b.add(user);
  b.add("_");
  b.add_decimal(plat::process_id());
  if (b.overflowed()) return;
  char name[KAVRO_PATH_MAX];
  for (int32_t i = 0; i <= 9999; ++i) {
    abort_dir_name(i, name);
    if (!plat::path_exists(name)) {
      g_abort_first = i;
      return;
    }
  }
}

}  // namespace

void RNEDump_Setup() {
  if (g_setup_done) return;
  g_setup_done = true;
  static const char kMarker[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
  KAVRO_LogValue32(kMarker, 1);

  const char* env = std::getenv("QXR_RNE_DUMP_PATH");
  if (env != nullptr && *env != '\0') {
    if (!absolute_path(env, g_dump_dir, sizeof g_dump_dir)) {
      g_dump_dir[0] = '\0';
      return;
    }
    plat::set_env("QXR_RNE_DUMP_PATH", g_dump_dir);
    if (plat::make_dir(g_dump_dir, 0777) == plat::DirResult::failed) return;
    plat::install_crash_handlers(on_fatal_signal);
    std::set_terminate(on_terminate);
    KAVRO_SetDumpDirectory(g_dump_dir);
    std::atexit(RNEDump_DumpIfEnabled);
    return;
  }
  prepare_abort_dir();
}

void RNEDump_DumpIfEnabled() {
  if (g_dump_dir[0] == '\0') return;
  KAVRO_LogString("rnedump", "RNEDump_DumpIfEnabled: about to call KAVRO_DumpAllRNEFiles");
  KAVRO_DumpAllRNEFiles(g_dump_dir);
}

void RNEDump_DoOnAbortDump(const char** directory_out, const char* reason) {
  if (directory_out != nullptr) *directory_out = nullptr;
  int saved = errno;
  const char* dir = nullptr;
  if (g_dump_dir[0] != '\0') {
    if (plat::make_dir(g_dump_dir, 0777) != plat::DirResult::failed) dir = g_dump_dir;
  } else {
    dir = make_abort_dir();
  }
  if (dir == nullptr) {
    errno = saved;
    return;
  }
  KAVRO_LogString("rnedump", "RNEDump_DoOnAbortDump: about to call KAVRO_DumpAllRNEFiles");
  if (reason != nullptr) KAVRO_LogString("rnedump", reason);
  KAVRO_DumpAllRNEFiles(dir);

  const char* program = gen_get_program_name();
  TextBuilder b(g_notice, sizeof g_notice);
  b.add("Program \"");
  b.add(program != nullptr ? program : "N/A");
  b.add("\" has ");
  b.add(reason != nullptr ? reason : "encountered an error");
  b.add(". RNE logs of this event are in ");
  b.add(dir);
  b.add("\n");
  plat::write_fd(2, g_notice, b.length());
  if (directory_out != nullptr) *directory_out = dir;
  errno = saved;
}
