#include "platform/plat_crash.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>

namespace plat {

namespace {
void (*g_handler)(int) = nullptr;
volatile sig_atomic_t g_handling = 0;

void on_fatal_signal(int sig, siginfo_t*, void*) {
  if (g_handling != 0) ::_exit(1);
  g_handling = 1;
  if (g_handler != nullptr) g_handler(sig);
  ::_exit(1);
}
}  // namespace

void install_crash_handlers(void (*handler)(int)) {
  if (g_handler != nullptr) return;
  g_handler = handler;
  // The stack is made once and kept: a stack overflow must still find room.
  constexpr size_t kStackSize = 64 * 1024;
  stack_t ss{};
  ss.ss_sp = ::malloc(kStackSize);
  ss.ss_size = kStackSize;
  if (ss.ss_sp != nullptr) ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = on_fatal_signal;
  // No deferral: a fault inside the handler re-enters it and ends at once.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace plat
