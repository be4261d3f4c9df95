// Internal errors and crash reports. A fatal processor fault becomes an XML
// trouble report (the fault, the faulting stack, the loaded modules, the
// program and its build) written to a prepared temporary file or to
// standard error; then the report tool beside the program runs (or the
// user is told where the report is), the host log is dumped and the process
// ends through the exit hook.
#pragma once
#include <cstdint>

// Error reporter of the object-file readers. kind: 0 fatal (exit hook with
// 1), 1 warning, 2 silent. Callers never pass data as the format.
void gen_report_error(int internal, int kind, const char* format, ...);

// Exception codes of the reports (the original platform's numbering).
enum : uint32_t {
  SELFSTACK_GUARD_PAGE = 0x80000001u,
  SELFSTACK_DATATYPE_MISALIGNMENT = 0x80000002u,
  SELFSTACK_BREAKPOINT = 0x80000003u,
  SELFSTACK_SINGLE_STEP = 0x80000004u,
  SELFSTACK_ACCESS_VIOLATION = 0xC0000005u,
  SELFSTACK_IN_PAGE_ERROR = 0xC0000006u,
  SELFSTACK_INVALID_HANDLE = 0xC0000008u,
  SELFSTACK_ILLEGAL_INSTRUCTION = 0xC000001Du,
  SELFSTACK_NONCONTINUABLE_EXCEPTION = 0xC0000025u,
  SELFSTACK_INVALID_DISPOSITION = 0xC0000026u,
  SELFSTACK_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu,
  SELFSTACK_FLT_DENORMAL_OPERAND = 0xC000008Du,
  SELFSTACK_FLT_DIVIDE_BY_ZERO = 0xC000008Eu,
  SELFSTACK_FLT_INEXACT_RESULT = 0xC000008Fu,
  SELFSTACK_FLT_INVALID_OPERATION = 0xC0000090u,
  SELFSTACK_FLT_OVERFLOW = 0xC0000091u,
  SELFSTACK_FLT_STACK_CHECK = 0xC0000092u,
  SELFSTACK_FLT_UNDERFLOW = 0xC0000093u,
  SELFSTACK_INT_DIVIDE_BY_ZERO = 0xC0000094u,
  SELFSTACK_INT_OVERFLOW = 0xC0000095u,
  SELFSTACK_PRIV_INSTRUCTION = 0xC0000096u,
  SELFSTACK_STACK_OVERFLOW = 0xC00000FDu,
};

// What the filter is told about a fault.
struct selfstack_exception {
  uint32_t code;          // SELFSTACK_*
  uint64_t pc;            // faulting instruction
  uint64_t data_address;  // access violations
  int is_write;           // access violations: the fault was a write
  int has_stack;          // walk the interrupted stack (inside a signal handler)
};

const char* selfstack_exception_name(uint32_t code);    // null for other codes
int32_t selfstack_signal_for_exception(uint32_t code);  // 0 for codes not mapped

void selfstack_install_crash_handlers(int with_floating_point);
void selfstack_reset_signal(int32_t signal_number);
void selfstack_prepare();
void selfstack_init(int32_t feature, int32_t mode);
int32_t selfstack_report_mode();  // 3 when the report tool exists, else 2
bool selfstack_bug_report_tool_present();

void selfstack_set_run_bug_report_tool(int flag);
void selfstack_set_run_trouble_formatter(int flag);
void selfstack_set_feature(int32_t number);
void selfstack_set_stack_depth(int32_t limit);
using selfstack_command_log_fn = void (*)(int32_t* count, const char** entries, int32_t max);
void selfstack_set_command_log_provider(selfstack_command_log_fn provider);
using selfstack_signal_fn = void (*)(int32_t signal_number);
void selfstack_set_signal_callback(selfstack_signal_fn callback);

// Writes the report for a fault and ends the process through the exit hook.
void selfstack_exception_filter(const selfstack_exception* exception);
void selfstack_after_report(bool to_stderr);

// A report of the current stack; the program goes on.
void selfstack_dump_self_stack(const char* text);

// The text with the caller's program counters appended ("\n0x%I64x" each),
// recorded in the host log under name.
void selfstack_log_with_stack(const char* name, const char* text, int32_t skip, int32_t depth);
void selfstack_skip_stack_logs(int32_t n);

struct selfstack_walk_callbacks {
  void (*head)(void* context);
  void (*frame)(void* context, uint64_t pc);
  void (*tail)(void* context);
  void (*diagnose)(void* context, const char* text, uint32_t last_error);
};
// Walks the caller's own stack (innermost first, the caller of this function
// being the first frame) through the callbacks; false when no walk was made.
bool selfstack_walk_own_stack(int32_t limit, const selfstack_walk_callbacks* callbacks,
                              void* context);
