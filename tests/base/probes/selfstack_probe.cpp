// Crashes on purpose (or reports on demand) with the crash reports turned
// on, so the tests can read the trouble report and the messages from
// outside. The exit hook and the signal callback announce themselves on
// standard output.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/hostlog/selfstack.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "base/startup/indgeninit.h"

extern "C" {

// Kept out of the sanitizers: the faults must reach the handlers as faults.
// The address is read at run time, so the optimiser cannot see (and warn
// about) a store outside any object.
volatile uintptr_t g_bad_address = 16;

__attribute__((noinline, no_sanitize("address", "undefined"))) void crash_null_write(int v) {
  *reinterpret_cast<volatile int*>(g_bad_address) = v;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int crash_divide(int a, int b) {
  volatile int d = b;
  return a / d;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int crash_recurse(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  // The limit is never reached: the stack runs out long before.
  if (n == 1 << 30) return pad[0];
  return crash_recurse(n + 1) + pad[0];
}

// The empty statement after the call keeps it from becoming a tail call,
// which would take this frame off the stack at -O2.
__attribute__((noinline)) void report_here(const char* text) {
  selfstack_dump_self_stack(text);
  asm volatile("" ::: "memory");
}
}

namespace {

void say(const char* text) { (void)!::write(1, text, std::strlen(text)); }

[[noreturn]] void exit_hook(int32_t code) {
  char line[32];
  std::snprintf(line, sizeof line, "exit-hook:%d\n", static_cast<int>(code));
  say(line);
  std::fflush(stderr);
  ::_exit(code);
}

void signal_callback(int32_t signal_number) {
  char line[32];
  std::snprintf(line, sizeof line, "signal-callback:%d\n", static_cast<int>(signal_number));
  say(line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* what = argv[1];
  gen_init(argv[0], 0, 0);
  gen_exit_hook = exit_hook;
  selfstack_set_signal_callback(signal_callback);

  if (std::strcmp(what, "report-error-fatal") == 0) {
    gen_report_error(0, 0, "bad value %d\n", 5);
    return 0;
  }
  if (std::strcmp(what, "feature") == 0) selfstack_set_feature(42);
  if (std::strcmp(what, "formatter") == 0) {
    selfstack_set_run_bug_report_tool(0);
    selfstack_set_run_trouble_formatter(1);
  }
  if (std::strcmp(what, "notool") == 0) selfstack_set_run_bug_report_tool(0);
  selfstack_install_crash_handlers(1);
  if (std::strcmp(what, "nolist") == 0) GSwitch_Set(GSwitch_Find("ListDLLsInSelfStackDump"), 0);

  if (std::strcmp(what, "ondemand") == 0) {
    report_here("on demand <&>");
    say("continued\n");
    return 0;
  }
  if (std::strcmp(what, "unnamed") == 0) {
    selfstack_exception e{0xE0000001u, 0x1234, 0, 0, 0};
    selfstack_exception_filter(&e);
  }
  if (std::strcmp(what, "divide") == 0) crash_divide(7, 0);
  if (std::strcmp(what, "overflow") == 0) crash_recurse(0);
  crash_null_write(1);
  return 0;
}
