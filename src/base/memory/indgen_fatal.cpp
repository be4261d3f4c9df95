// The fatal paths: report, then leave through the exit hook.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "platform/plat_io.h"

namespace {

// Writes to standard error without the heap or the format engine; EINTR is
// retried, any other failure ignored.
void raw_write(const char* s, size_t n) {
  while (n > 0) {
    // Cleared first, so that an EINTR left by an earlier call cannot be taken for this write's
    // result.
    errno = 0;
    int64_t w = plat::write_fd(2, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write may take only part of the text; the loop goes on with the rest.
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void raw_write(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  raw_write(s, n);
}

}  // namespace

int gen_failure_hook(const char*, int) { return 0; }

// Reached when an allocation has failed, so the message is built on the stack and written raw; a
// formatter that allocates could fail again and re-enter here.
void OUT_OF_MEM(uint64_t bytes) {
  const char* name = gen_get_program_name();
  if (name != nullptr) {
    raw_write(name);
    raw_write(": ");
  }
  raw_write("fatal: Out of memory (0x");
  char digits[16];
  // Highest nibble first, always 16 digits: 4096 bytes print as 0000000000001000.
  for (int i = 0; i < 16; ++i) {
    unsigned nibble = static_cast<unsigned>(bytes >> (60 - 4 * i)) & 0xF;
    digits[i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
  }
  // The array has no terminator, so the length is passed.
  raw_write(digits, sizeof digits);
  raw_write(" bytes requested)\n");
  gen_failure_hook("OUT_OF_MEM", 0);
  gen_call_exit_hook(3);
}

void ERROR_EXIT(int32_t code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(code == 0 ? GEN_LEVEL_PLAIN : GEN_LEVEL_FATAL, format, ap);
  va_end(ap);
  gen_call_exit_hook(code);
}

void PERROR_EXIT(int32_t code, const char* format, ...) {
  gen_failure_hook("PERROR_EXIT", 0);
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_FATAL, format, ap);
  va_end(ap);
  gen_call_exit_hook(code);
}

void GEN_ASSERT(bool condition, const char* format, ...) {
  if (condition) return;
  gen_failure_hook("GEN_ASSERT", 0);
  // The prefix is joined to the format rather than passed as an argument, so the caller's
  // arguments still line up with their conversions. The joined string must live until the message
  // hook returns.
  char* full = gen_strcat2("assertion: ", format);
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_PLAIN, full, ap);
  va_end(ap);
  gen_free_hook(full);
  RNEDump_DoOnAbortDump(nullptr, "encountered an assertion failure");
  gen_call_exit_hook(1);
}

void ASSERT(int condition, const char* expression, const char* file, int32_t line, int32_t number) {
  if (condition) return;
  const char* name = gen_get_program_name();
  if (name == nullptr) name = "";
  gen_failure_hook("ASSERT", 0);
  char number_text[32] = "";
  if (number != 0) std::snprintf(number_text, sizeof number_text, "[%d] ", number);
  const char* in = *name != '\0' ? " in " : "";
  // A null expression or the exact text "x" counts as no expression, and the parentheses are left
  // out.
  if (expression != nullptr && !gen_strequal_exact(expression, "x")) {
    gen_assert_message("Assertion (%s) %sfailed in '%s' on line %d%s%s", expression, number_text,
                       file, line, in, name);
  } else {
    gen_assert_message("Assertion %sfailed in '%s' on line %d%s%s", number_text, file, line, in,
                       name);
  }
  // The dump has to come before the exit hook, which does not come back.
  RNEDump_DoOnAbortDump(nullptr, "encountered an assertion failure");
  gen_call_exit_hook(1);
}

// Reports and returns; ending the process is left to the caller, as ASSERT does.
void gen_assert_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_assert_message_hook(GEN_LEVEL_TEXT, format, ap);
  va_end(ap);
}

void gen_exit_success() { gen_call_exit_hook(0); }
