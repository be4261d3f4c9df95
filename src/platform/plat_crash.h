// Fatal-signal handlers for crash dumps.
#pragma once

namespace plat {

// Calls handler(signal number) on an alternate stack for SIGSEGV, SIGILL,
// SIGFPE and SIGBUS. The handler is expected not to return. A second fatal
// signal while one is being handled ends the process at once with status 1.
// Installs once; later calls change nothing.
void install_crash_handlers(void (*handler)(int signal_number));

}  // namespace plat
