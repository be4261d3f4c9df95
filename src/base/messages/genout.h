// Leveled message output and the process exit. Every diagnostic passes the
// replaceable message hook; the exit hook is the only way the library ends
// the process.
#pragma once
#include <cstdarg>
#include <cstdint>

// Level codes; a code above 100 appends the text of the current errno.
enum : uint32_t {
  GEN_LEVEL_PLAIN = 0,  // program name, no prefix; counts as an error
  GEN_LEVEL_DISASTER = 1,
  GEN_LEVEL_FATAL = 2,
  GEN_LEVEL_ERROR = 3,
  GEN_LEVEL_WARNING = 4,
  GEN_LEVEL_INFO = 5,
  GEN_LEVEL_TEXT = 6,  // neither program name nor prefix
  GEN_LEVEL_WITH_ERRNO = 100,
};

using gen_message_fn = void (*)(uint32_t code, const char* format, va_list args);
using gen_print_fn = void (*)(const char* format, va_list args);
using gen_exit_fn = void (*)(int32_t code);  // must not return

extern gen_message_fn gen_message_hook;
extern gen_message_fn gen_assert_message_hook;
extern gen_print_fn gen_print_hook;
extern gen_exit_fn gen_exit_hook;

// Messages counted by level (0..6), and of levels 0 to 3 together.
extern int32_t gen_error_count[7];
extern int32_t gen_error_total;

void gen_error(const char* format, ...);
void gen_warning(const char* format, ...);
void gen_info(const char* format, ...);
void gen_message(const char* format, ...);
void gen_error_errno(const char* format, ...);

// The default message hook; replacements fall back to it.
void DOMESSAGE(uint32_t code, const char* format, va_list args);

void gen_print(const char* format, ...);
void gen_default_vprint(const char* format, va_list args);

// The default exit hook. A nested call (from an exit handler) ends the
// process at once with its own code.
[[noreturn]] void gen_exit(int32_t code);
bool gen_is_exiting();

// Calls the exit hook; should a replacement return, the process still ends.
[[noreturn]] void gen_call_exit_hook(int32_t code);
