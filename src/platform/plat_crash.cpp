#include "platform/plat_crash.h"

#include <signal.h>
#include <stdlib.h>
#include <ucontext.h>
#include <unistd.h>

#include <initializer_list>

namespace plat {

namespace {
void (*g_handler)(int) = nullptr;
CrashFilter g_filter = nullptr;
void (*volatile g_flush)() = nullptr;
volatile sig_atomic_t g_handling = 0;
bool g_stack_ready = false;
// Held here as well as by the kernel, so it stays reachable; volatile, since
// an optimised build drops a store nothing reads, and the leak checker then
// takes the kept stack for a leak.
void* volatile g_alt_stack = nullptr;

void fill_info(int sig, const siginfo_t* si, const void* uc, CrashInfo* info) {
  info->signal_number = sig;
  info->code = si != nullptr ? si->si_code : 0;
  info->fault_address =
      si != nullptr ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(si->si_addr)) : 0;
  info->pc = 0;
  info->sp = 0;
  info->access = 0;
  info->context = uc;
#if defined(__x86_64__)
  if (uc != nullptr) {
    const mcontext_t& m = static_cast<const ucontext_t*>(uc)->uc_mcontext;
    info->pc = static_cast<uint64_t>(m.gregs[REG_RIP]);
    info->sp = static_cast<uint64_t>(m.gregs[REG_RSP]);
    // Page-fault error code: bit 1 is set for a write.
    if (sig == SIGSEGV || sig == SIGBUS) info->access = (m.gregs[REG_ERR] & 2) != 0 ? 2 : 1;
  }
#elif defined(__aarch64__)
  if (uc != nullptr) {
    const mcontext_t& m = static_cast<const ucontext_t*>(uc)->uc_mcontext;
    info->pc = static_cast<uint64_t>(m.pc);
    info->sp = static_cast<uint64_t>(m.sp);
  }
#endif
}

void on_fatal_signal(int sig, siginfo_t* si, void* uc) {
  if (g_handling != 0) ::_exit(1);
  g_handling = 1;
  if (g_flush != nullptr) g_flush();
  if (g_filter == nullptr && g_handler == nullptr) {
    // Caught only for the flush: die of the signal as without us.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
  }
  if (g_filter != nullptr) {
    CrashInfo info;
    fill_info(sig, si, uc, &info);
    g_filter(info);
  }
  if (g_handler != nullptr) g_handler(sig);
  ::_exit(1);
}

void catch_signal(int sig) {
  // The stack is made once and kept: a stack overflow must still find room.
  if (!g_stack_ready) {
    g_stack_ready = true;
    constexpr size_t kStackSize = 64 * 1024;
    stack_t ss{};
    g_alt_stack = ::malloc(kStackSize);
    ss.ss_sp = g_alt_stack;
    ss.ss_size = kStackSize;
    if (ss.ss_sp != nullptr) ::sigaltstack(&ss, nullptr);
  }
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  // No deferral: a fault inside the handler re-enters it and ends at once.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}
}  // namespace

void install_crash_handlers(void (*handler)(int)) {
  if (g_handler != nullptr) return;
  g_handler = handler;
  for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS}) catch_signal(sig);
}

void set_crash_filter(CrashFilter filter) { g_filter = filter; }

void catch_fatal_signal(int32_t signal_number) { catch_signal(signal_number); }

void set_crash_flush(void (*flush)()) {
  g_flush = flush;
  if (flush == nullptr) return;
  for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 &&
        ((now.sa_flags & SA_SIGINFO) == 0 || now.sa_sigaction != on_fatal_signal))
      catch_signal(sig);
  }
}

void hold_crash_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS}) sigaddset(&set, sig);
  ::sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

FaultReason fault_reason(int32_t sig, int32_t code) {
  switch (sig) {
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? FaultReason::ill_privileged
                                                      : FaultReason::other;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
          return FaultReason::fpe_int_divide;
        case FPE_INTOVF:
          return FaultReason::fpe_int_overflow;
        case FPE_FLTDIV:
          return FaultReason::fpe_float_divide;
        case FPE_FLTOVF:
          return FaultReason::fpe_float_overflow;
        case FPE_FLTUND:
          return FaultReason::fpe_float_underflow;
        case FPE_FLTRES:
          return FaultReason::fpe_float_inexact;
        case FPE_FLTINV:
          return FaultReason::fpe_float_invalid;
        case FPE_FLTSUB:
          return FaultReason::fpe_subscript;
        default:
          return FaultReason::other;
      }
    case SIGBUS:
      return code == BUS_ADRALN ? FaultReason::bus_alignment : FaultReason::other;
    default:
      return FaultReason::other;
  }
}

}  // namespace plat
