// Default message hook, level functions and the process exit.
#include "base/messages/genout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "platform/plat_io.h"

gen_message_fn gen_message_hook = DOMESSAGE;
gen_message_fn gen_assert_message_hook = DOMESSAGE;
gen_print_fn gen_print_hook = gen_default_vprint;
gen_exit_fn gen_exit_hook = gen_exit;

int32_t gen_error_count[7];
int32_t gen_error_total;

namespace {

const char* const kPrefixes[7] = {nullptr,   "disaster", "fatal", "error",
                                  "warning", "info",     nullptr};

bool g_exiting = false;

// The copy of a message kept for the host log: at most 4095 characters.
constexpr size_t kTextLimit = 4095;
struct MessageText {
  char buf[kTextLimit + 1] = {};
  size_t len = 0;

  void append(const char* s) {
    size_t n = std::strlen(s);
    if (len >= kTextLimit) return;
    if (n > kTextLimit - len) n = kTextLimit - len;
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
  }
  // The bounded format writes one character less than the room and a NUL;
  // the length advances by no more than the room.
  void append_formatted(const char* format, va_list args) {
    if (len >= kTextLimit) return;
    size_t room = kTextLimit - len;
    int32_t n = gen_vsnprintf(buf + len, room, format, args);
    if (n > 0) len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
  }
};

void level_message(uint32_t code, const char* format, va_list args) {
  gen_message_hook(code, format, args);
}

}  // namespace

void DOMESSAGE(uint32_t code, const char* format, va_list args) {
  int saved_errno = errno;
  MessageText text;
  bool want_errno_text = code > GEN_LEVEL_WITH_ERRNO;
  uint32_t level = want_errno_text ? code - GEN_LEVEL_WITH_ERRNO : code;
  const char* prefix = nullptr;
  if (level < 7) {
    prefix = kPrefixes[level];
    ++gen_error_count[level];
    if (level < 4) ++gen_error_total;
  }
  std::fflush(stdout);

  const char* name = gen_get_program_name();
  if (name != nullptr && *name != '\0' && level != GEN_LEVEL_TEXT) {
    std::fputs(name, stderr);
    std::fputs(": ", stderr);
    text.append(name);
    text.append(": ");
  }
  if (prefix != nullptr) {
    std::fputs(prefix, stderr);
    std::fputs(": ", stderr);
    text.append(prefix);
    text.append(": ");
  }
  if (format != nullptr) {
    va_list copy;
    va_copy(copy, args);
    gen_vfprintf(stderr, format, copy);
    va_end(copy);
    va_copy(copy, args);
    text.append_formatted(format, copy);
    va_end(copy);
  }
  if (want_errno_text && saved_errno != 0) {
    const char* why = std::strerror(saved_errno);
    std::fputs(": ", stderr);
    std::fputs(why, stderr);
    std::fputs("\n", stderr);
    text.append(": ");
    text.append(why);
    saved_errno = 0;
  } else if (format != nullptr) {
    size_t n = std::strlen(format);
    if (n == 0 || format[n - 1] != '\n') std::fputs("\n", stderr);
  }
  std::fflush(stderr);

  size_t n = std::strlen(text.buf);
  if (n > 0 && text.buf[n - 1] == '\n') text.buf[n - 1] = '\0';
  QXRLog_String(prefix != nullptr ? prefix : "DOMESSAGE Unknown Code", text.buf);
  errno = saved_errno;
}

#define GEN_LEVEL_FUNCTION(fn, code) \
  void fn(const char* format, ...) { \
    va_list ap;                      \
    va_start(ap, format);            \
    level_message(code, format, ap); \
    va_end(ap);                      \
  }

GEN_LEVEL_FUNCTION(gen_error, GEN_LEVEL_ERROR)
GEN_LEVEL_FUNCTION(gen_warning, GEN_LEVEL_WARNING)
GEN_LEVEL_FUNCTION(gen_info, GEN_LEVEL_INFO)
GEN_LEVEL_FUNCTION(gen_message, GEN_LEVEL_TEXT)
GEN_LEVEL_FUNCTION(gen_error_errno, GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_FATAL)

#undef GEN_LEVEL_FUNCTION

void gen_print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_print_hook(format, ap);
  va_end(ap);
}

void gen_default_vprint(const char* format, va_list args) {
  gen_vfprintf(stderr, format, args);
  std::fflush(stderr);
}

void gen_exit(int32_t code) {
  if (g_exiting) {
    // Called again from an exit handler: the runtime's exit is already under
    // way and must not be entered twice.
    std::fflush(stdout);
    std::fflush(stderr);
    plat::exit_now(code);
  }
  g_exiting = true;
  gen_free_hook = gen_noop_free;
  std::exit(code);
}

bool gen_is_exiting() { return g_exiting; }

void gen_call_exit_hook(int32_t code) {
  gen_exit_hook(code);
  gen_exit(code);
}
