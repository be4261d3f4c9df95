// Fatal-signal handlers for crash dumps.
#pragma once
#include <cstdint>

namespace plat {

// Calls handler(signal number) on an alternate stack for SIGSEGV, SIGILL,
// SIGFPE and SIGBUS. The handler is expected not to return. A second fatal
// signal while one is being handled ends the process at once with status 1.
// Installs once; later calls change nothing.
void install_crash_handlers(void (*handler)(int signal_number));

// What a fatal signal tells about the fault.
struct CrashInfo {
  int32_t signal_number;
  int32_t code;            // the signal's reason (si_code)
  uint64_t pc;             // faulting instruction
  uint64_t sp;             // stack pointer at the fault
  uint64_t fault_address;  // data address of a memory fault
  int32_t access;          // memory faults: 1 read, 2 write, 0 unknown
  const void* context;     // the interrupted register context
};
using CrashFilter = void (*)(const CrashInfo& info);

// The filter sees a caught fatal signal first, before the handler above;
// it is expected not to return. Null removes it.
void set_crash_filter(CrashFilter filter);
// Catches one more fatal signal with the common handler (on the alternate
// stack), so that it reaches the filter.
void catch_fatal_signal(int32_t signal_number);

// flush runs first when SIGSEGV, SIGILL, SIGFPE or SIGBUS arrives, before
// the filter and the handler (so it must make only async-signal-safe
// calls). The four signals are caught from now on; when neither a filter
// nor a handler is set, the process then dies of the signal as it would
// have without us. Null removes it.
void set_crash_flush(void (*flush)());
// While held, those four signals wait (a fault while held still ends the
// process): for writes that flush must not see half done.
void hold_crash_signals(bool hold);

// Linux numbers of the fatal signals and the reasons the report tells apart.
enum : int32_t {
  SIGNAL_ILL = 4,
  SIGNAL_BUS = 7,
  SIGNAL_FPE = 8,
  SIGNAL_SEGV = 11,
};
enum class FaultReason : int32_t {
  other,
  ill_privileged,
  fpe_int_divide,
  fpe_int_overflow,
  fpe_float_divide,
  fpe_float_overflow,
  fpe_float_underflow,
  fpe_float_inexact,
  fpe_float_invalid,
  fpe_subscript,
  bus_alignment,
};
FaultReason fault_reason(int32_t signal_number, int32_t code);

}  // namespace plat
