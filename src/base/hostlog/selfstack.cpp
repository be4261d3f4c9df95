// Internal errors and crash reports. Everything the fault path needs (the
// report file, the tools' argument vectors, names and buffers) is made
// beforehand by selfstack_prepare; the report itself is written with plain
// descriptor writes and no allocation.
#include "base/hostlog/selfstack.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/format/mt_vsprintf.h"
#include "base/hostlog/kavro_log.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "base/startup/indconfig.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "platform/plat_crash.h"
#include "platform/plat_file.h"
#include "platform/plat_io.h"
#include "platform/plat_sigsafe.h"
#include "platform/plat_unwind.h"

// Turns crashes, and requests for a dump of the program's own stack, into an XML report, then runs
// a tool on it or prints a message. A caught signal goes from crash_filter to
// selfstack_exception_filter, which writes the report, dumps the host log and calls the exit hook;
// selfstack_dump_self_stack enters the same filter but returns to its caller. The two paths are
// told apart by g_on_demand_text, and both share the report descriptor and the frame buffer. Apart
// from that, it formats internal errors and adds stack addresses to log strings.
GSWITCH_DECLARE(g_list_dlls_switch, "ListDLLsInSelfStackDump", 1);
GSWITCH_DECLARE(g_more_diag_switch, "MoreSelfStackDiagnostics", 1);

namespace {

// Means that no feature number was set; write_report leaves the feature element out when it finds
// this value.
constexpr int32_t kNoFeature = -100;
constexpr int32_t kHostNumber = 68;
// Sizes both g_frames and the local array in selfstack_walk_own_stack, so raising it also costs 8
// bytes of stack per frame there.
constexpr int32_t kMaxFrames = 1024;
constexpr int32_t kCommandLogMax = 300;
constexpr size_t kTextMax = 4096;

int32_t g_stack_depth = 50;
int32_t g_feature = kNoFeature;
bool g_run_tool = true;
bool g_run_formatter = false;
bool g_prepared = false;
// The program's major version, taken at preparation: parsing the stamp
// allocates, which the fault path must not.
int32_t g_major_version = 0;
bool g_filter_installed = false;
// Number of coming selfstack_log_with_stack calls that are to log their text without a stack; each
// such call takes one off.
int32_t g_stack_log_skip = 0;
// Doubles as the mode of the report: null means a fault, and non-null, even an empty text, means a
// dump on request.
const char* g_on_demand_text = nullptr;
selfstack_command_log_fn g_command_log = nullptr;
selfstack_signal_fn g_signal_callback = nullptr;

// Prepared texts (fixed buffers, so the fault path reads no heap object
// that a fault might have damaged).
char g_tool[kTextMax];
char g_formatter[kTextMax];
char g_program_path[kTextMax];
char g_report_file[kTextMax];
char g_prog_name[kTextMax];
char g_rundir[kTextMax];
// While this is negative there is no report file, and the filter writes the report to descriptor 2
// instead.
int g_report_fd = -1;
bool g_tool_present = false;
bool g_formatter_command = false;
// The vectors point into the fixed buffers above, so when make_report_file stores a new name in
// g_report_file they follow it without being rebuilt.
const char* g_tool_argv[4];
const char* g_formatter_argv[6];
const char* g_command_entries[kCommandLogMax];
uint64_t g_frames[kMaxFrames];

// Build stamps: blank-filled fixed fields and the build time stamps.
const char kBuildDirStamp[64] = "[Directory]vantrel                                             ";
const char kWhatStamp[64] = "Vantrel 1.0                                                    ";

// Compares three letters at a time and gives a zero-based month, as the table of days before each
// month needs; a name that matches nothing counts as month 0.
constexpr int32_t month_index(const char* d) {
  const char* names = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (int32_t i = 0; i < 12; ++i) {
    if (names[3 * i] == d[0] && names[3 * i + 1] == d[1] && names[3 * i + 2] == d[2]) return i;
  }
  return 0;
}
// __DATE__ pads a one-digit day with a blank, which counts as zero here: " 5" gives 5 and "15"
// gives 15.
constexpr int32_t two(const char* p) { return (p[0] == ' ' ? 0 : p[0] - '0') * 10 + (p[1] - '0'); }
// Seconds since 1970 of the compilation time (__DATE__ "Mmm dd yyyy").
constexpr uint32_t build_time() {
  const char* d = __DATE__;
  const char* t = __TIME__;
  int32_t y = (d[7] - '0') * 1000 + (d[8] - '0') * 100 + (d[9] - '0') * 10 + (d[10] - '0');
  int32_t m = month_index(d);
  int32_t day = two(d + 4);
  const int32_t before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = 0;
  for (int32_t yy = 1970; yy < y; ++yy)
    days += (yy % 4 == 0 && (yy % 100 != 0 || yy % 400 == 0)) ? 366 : 365;
  days += before[m] + day - 1;
  // The table holds the days of a common year, so a leap year adds one from the third month on.
  // The fifth day of that month then has 59 + 5 - 1 + 1 = 64 days of its year before it.
  if (m > 1 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ++days;
  return static_cast<uint32_t>(days * 86400 + two(t) * 3600 + two(t + 3) * 60 + two(t + 6));
}
const uint32_t kTimeStamps[10] = {build_time(), 0, 0, 0, 0, 0, 0, 0, 0, 0};

// --- exception table ---

struct ExceptionRow {
  // Key of the linear searches below; the first row with an equal code wins.
  uint32_t code;
  const char* name;
  // Handed to the signal callback; 0 means that the exception has no signal number of its own.
  int32_t signal;
};
const ExceptionRow kExceptions[] = {
    {SELFSTACK_GUARD_PAGE, "EXCEPTION_GUARD_PAGE", 0},
    {SELFSTACK_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT", 0},
    {SELFSTACK_BREAKPOINT, "EXCEPTION_BREAKPOINT", 0},
    {SELFSTACK_SINGLE_STEP, "EXCEPTION_SINGLE_STEP", 0},
    {SELFSTACK_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION", 11},
    {SELFSTACK_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR", 0},
    {SELFSTACK_INVALID_HANDLE, "EXCEPTION_INVALID_HANDLE", 0},
    {SELFSTACK_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION", 4},
    {SELFSTACK_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION", 0},
    {SELFSTACK_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION", 0},
    {SELFSTACK_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED", 0},
    {SELFSTACK_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND", 8},
    {SELFSTACK_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO", 8},
    {SELFSTACK_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT", 8},
    {SELFSTACK_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION", 8},
    {SELFSTACK_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW", 8},
    {SELFSTACK_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK", 8},
    {SELFSTACK_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW", 8},
    {SELFSTACK_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO", 0},
    {SELFSTACK_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW", 0},
    {SELFSTACK_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION", 4},
    {SELFSTACK_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW", 0},
};

// --- the report writer: a fixed buffer flushed per piece ---

class Report {
 public:
  // Borrows the descriptor and does not close it; what was put after the last piece() call is not
  // written out on destruction.
  explicit Report(int fd) : fd_(fd) {}
  // Writes markup unchanged, so text from outside this file belongs in data(), which escapes it.
  void text(const char* s) {
    while (*s != '\0') put(*s++);
  }
  // Data inside elements: markup characters are escaped so the document
  // stays well formed whatever a path or message holds.
  void data(const char* s, size_t n) {
    for (size_t i = 0; i < n && s[i] != '\0'; ++i) {
      switch (s[i]) {
        case '&':
          text("&amp;");
          break;
        case '<':
          text("&lt;");
          break;
        case '>':
          text("&gt;");
          break;
        default:
          put(s[i]);
      }
    }
  }
  // The largest size_t serves as the bound, so only the terminating zero ends the text.
  void data(const char* s) { data(s, static_cast<size_t>(-1)); }
  void hex16(uint64_t v) {
    text("0x");
    for (int shift = 60; shift >= 0; shift -= 4) put("0123456789abcdef"[(v >> shift) & 15]);
  }
  // Takes digits from the low end and then writes them in reverse, without leading zeros: 0x1a0 is
  // collected as 0, a, 1. The do loop makes zero come out as 0x0.
  void hex(uint32_t v) {
    char digits[8];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    text("0x");
    while (n > 0) put(digits[--n]);
  }
  void decimal(int64_t v) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t valid, whose positive value does
    // not fit the signed type.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) put('-');
    while (n > 0) put(digits[--n]);
  }
  // Ends one piece: written out and recorded in the host log.
  void piece() {
    // The host log takes a terminated string; put() keeps one byte free for this zero.
    buf_[len_] = '\0';
    if (len_ > 0) {
      if (KAVRO_PeekThreadContext() != nullptr) KAVRO_LogString("SELFSTACK", buf_);
      size_t done = 0;
      while (done < len_) {
        int64_t w = plat::write_fd(fd_, buf_ + done, len_ - done);
        // A write may take only part of the piece, so the loop goes on from where it stopped. An
        // interrupted write is tried again; another error, or a write of nothing, drops the rest
        // of the piece.
        if (w <= 0) {
          if (w < 0 && errno == EINTR) continue;
          break;
        }
        done += static_cast<size_t>(w);
      }
    }
    // Emptied even when the write failed, so that the following pieces still get their chance.
    len_ = 0;
  }

 private:
  void put(char c) {
    // Flushes at 2047 characters, one short of the buffer. A longer piece is therefore split over
    // several writes and log entries, but loses nothing by it.
    if (len_ + 1 >= sizeof buf_) piece();
    buf_[len_++] = c;
  }
  int fd_;
  char buf_[2048];
  size_t len_ = 0;
};

// Writes through the walk callbacks into a report.
struct StackWriter {
  Report* report;
  bool diagnostics;
};

// Puts a remark inside the report itself, with the errno value the caller passes along.
void diag_line(Report& r, const char* text, uint32_t last_error) {
  r.text("<selfstack_diag>");
  r.data(text);
  r.text(" (last err ");
  r.decimal(last_error);
  r.text(")</selfstack_diag>\n");
  r.piece();
}

void write_frames(Report& r, const uint64_t* pcs, int32_t n) {
  r.text("<stacktrace>\n");
  r.piece();
  for (int32_t i = 0; i < n; ++i) {
    r.text("<frame><addr>");
    r.hex16(pcs[i]);
    r.text("</addr></frame>\n");
    r.piece();
  }
  r.text("</stacktrace>\n");
  r.piece();
}

// Bounds the configured depth by the size of g_frames: 50 stays 50, 5000 becomes 1024 and -1
// becomes 0.
int32_t depth_limit() {
  if (g_stack_depth < 0) return 0;
  return g_stack_depth > kMaxFrames ? kMaxFrames : g_stack_depth;
}

// The stack of a fault (from its faulting instruction) or of the caller.
__attribute__((noinline)) void write_stack(Report& r, const selfstack_exception* exception) {
  // Reads the switch record directly instead of calling GSwitch_IsOn, which may register it; a
  // record not yet registered counts as off.
  bool diagnose = g_more_diag_switch.real_switch_ptr != nullptr &&
                  g_more_diag_switch.real_switch_ptr->value != 0;
  int32_t limit = depth_limit();
  int32_t n;
  // There are three sources: a walk from the faulting instruction, that instruction's address
  // alone when no stack is available, and the caller's own stack when there is no exception.
  if (exception != nullptr && exception->has_stack) {
    n = plat::capture_fault_stack(exception->pc, g_frames, limit);
    if (n < 0) {
      if (diagnose)
        diag_line(r, "Unwinder did not reach the faulting frame", static_cast<uint32_t>(errno));
      // The faulting instruction alone is still worth reporting.
      g_frames[0] = exception->pc;
      // The single address still obeys the limit, so a depth of 0 gives an empty stacktrace
      // element.
      n = limit > 0 ? 1 : 0;
    }
  } else if (exception != nullptr) {
    g_frames[0] = exception->pc;
    n = limit > 0 ? 1 : 0;
  } else {
    // Frames of the report machinery (this function, the report, the
    // filter and the on-demand entry) are left out: the first frame is the
    // caller of selfstack_dump_self_stack.
    n = plat::capture_stack(g_frames, limit, 4);
  }
  // Only a dump on request can end here; a fault gets its stacktrace element even when it holds no
  // frames.
  if (n <= 0 && exception == nullptr) {
    if (diagnose) diag_line(r, "Unwinder found no frame", static_cast<uint32_t>(errno));
    r.text("<nostacktrace/>\n");
    r.piece();
    return;
  }
  write_frames(r, g_frames, n);
}

struct ModuleWriter {
  Report* report;
  int32_t left;
};

bool write_module(void* user, const plat::ModuleInfo& m) {
  ModuleWriter* w = static_cast<ModuleWriter*>(user);
  // Counts down from the limit the caller set; once it is used up, nothing more is written and the
  // result is false.
  if (w->left-- <= 0) return false;
  Report& r = *w->report;
  r.text("<module><name>");
  r.data(m.name);
  r.text("</name><start>");
  r.hex16(m.start);
  r.text("</start><size>");
  r.hex(static_cast<uint32_t>(m.size));
  r.text("</size></module>\n");
  r.piece();
  return true;
}

// Writes a fixed-width stamp up to its last character that is not white.
void stamp(Report& r, const char* s, size_t width) {
  // Finds the end of the text first, as a stamp may fill its whole width without a terminating
  // zero, then steps back over white space. "Vantrel 1.0" in its 64-byte field is written as 11
  // characters.
  size_t n = 0;
  while (n < width && s[n] != '\0') ++n;
  while (n > 0 && (s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\f' || s[n - 1] == '\r' ||
                   s[n - 1] == ' ')) {
    --n;
  }
  r.data(s, n);
}

// Builds the document from top to bottom, ending a piece after nearly each element so that a
// second failure midway leaves what came before. It has to stay a frame of its own: write_stack
// leaves out a fixed 4 frames and this is one of them, so inlining it would cost the report a real
// caller.
__attribute__((noinline)) void write_report(int fd, const selfstack_exception* exception) {
  Report r(fd);
  r.text("<troubleinfo version=\"1\">\n");
  if (g_on_demand_text != nullptr) {
    r.text("<error>");
    r.data(g_on_demand_text);
    r.text("</error>\n");
  }
  r.piece();
  if (g_on_demand_text == nullptr && exception != nullptr) {
    r.text("<signal><signo>");
    // A code without a row in kExceptions is written as a signed decimal number, so one with its
    // top bit set appears negative.
    const char* name = selfstack_exception_name(exception->code);
    if (name != nullptr) {
      r.text(name);
    } else {
      r.decimal(static_cast<int32_t>(exception->code));
    }
    r.text("</signo><addr>");
    r.hex16(exception->pc);
    r.text("</addr>");
    // Only an access violation carries a second address, the data that was touched; the first one
    // is that of the instruction.
    if (exception->code == SELFSTACK_ACCESS_VIOLATION) {
      r.text("<access>");
      r.text(exception->is_write ? "write" : "read");
      r.text("</access><addr>");
      r.hex16(exception->data_address);
      r.text("</addr>");
    }
    r.text("</signal>\n");
    r.piece();
  }
  // A dump on request passes null, which makes write_stack walk the calling stack.
  write_stack(r, g_on_demand_text != nullptr ? nullptr : exception);

  if (g_list_dlls_switch.real_switch_ptr != nullptr &&
      g_list_dlls_switch.real_switch_ptr->value != 0) {
    r.text("<loadedmodules>\n");
    r.piece();
    ModuleWriter w{&r, 512};
    plat::for_each_module(write_module, &w);
    r.text("</loadedmodules>\n");
    r.piece();
  }

  if (g_command_log != nullptr) {
    int32_t count = 0;
    // The provider runs while a crash is being handled, so it must be fit for that. It fills at
    // most kCommandLogMax entries, a larger count is cut to the array's size, and null entries are
    // written as empty commands.
    g_command_log(&count, g_command_entries, kCommandLogMax);
    if (count > kCommandLogMax) count = kCommandLogMax;
    if (count > 0) {
      r.text("<cmdlog>\n");
      r.piece();
      for (int32_t i = 0; i < count; ++i) {
        r.text("<cmd>");
        r.data(g_command_entries[i] != nullptr ? g_command_entries[i] : "");
        r.text("</cmd>\n");
        r.piece();
      }
      r.text("</cmdlog>\n");
      r.piece();
    }
  }

  if (g_prog_name[0] != '\0') {
    r.text("<prog>");
    r.data(g_prog_name);
    r.text("</prog>");
  }
  if (g_feature != kNoFeature) {
    r.text("<feature>");
    r.decimal(g_feature);
    r.text("</feature>");
  }
  r.text("<host>");
  r.decimal(kHostNumber);
  r.text("</host><version>");
  r.decimal(g_major_version);
  r.text("</version>\n");
  r.piece();
  if (g_rundir[0] != '\0') {
    r.text("<rundir>");
    r.data(g_rundir);
    r.text("</rundir>\n");
    r.piece();
  }
  const char* dir = kBuildDirStamp;
  size_t dir_width = sizeof kBuildDirStamp;
  // Skips the 11-character tag and shortens the width by as much, leaving 53 bytes, so that
  // stamp() does not read past the array.
  if (std::strncmp(dir, "[Directory]", 11) == 0) {
    dir += 11;
    dir_width -= 11;
  }
  r.text("<builddir>");
  stamp(r, dir, dir_width);
  r.text("</builddir>\n");
  r.text("<what>");
  stamp(r, kWhatStamp, sizeof kWhatStamp);
  r.text("</what>\n");
  r.piece();
  for (int32_t slot = 0; slot <= 8; ++slot) {
    // Empty slots are left out; with the table above only slot 0 gives an element.
    if (kTimeStamps[slot] == 0) continue;
    r.text("<timeslot slot=\"");
    r.decimal(slot);
    r.text("\">");
    r.decimal(static_cast<int32_t>(kTimeStamps[slot]));
    r.text("</timeslot>\n");
    r.piece();
  }
  r.text("</troubleinfo>\n");
  r.piece();
}

// A null or overlong text leaves an empty string, which callers take to mean that there is none.
// The buffer must hold kTextMax bytes.
void copy_text(char* out, const char* s) {
  out[0] = '\0';
  if (s == nullptr) return;
  size_t n = std::strlen(s);
  if (n >= kTextMax) return;  // a cut path would name another file
  std::memcpy(out, s, n + 1);
}

// The report file: created here, private and never through a link, and kept
// open so the fault path only writes.
void make_report_file() {
  // Creation is exclusive, so a name that someone else took after it was generated fails with
  // EEXIST and a new one is tried, 16 times at most. Other errors would strike again and end the
  // loop at once.
  for (int attempt = 0; attempt < 16 && g_report_fd < 0; ++attempt) {
    char* name = gen_make_temp_name(nullptr, nullptr, "xml");
    if (name == nullptr) return;
    copy_text(g_report_file, name);
    gen_free_hook(name);
    if (g_report_file[0] == '\0') return;
    g_report_fd = plat::open_file(
        g_report_file,
        plat::kOpenWrite | plat::kOpenCreate | plat::kOpenExclusive | plat::kOpenNoFollow, 0600);
    if (g_report_fd < 0 && errno != EEXIST) break;
  }
  // Keeps name and descriptor in step: without an open file there is no name either.
  if (g_report_fd < 0) g_report_file[0] = '\0';
}

// The path of a tool beside the program when it exists as a program.
bool find_tool(const char* name, char* out) {
  // The result stays empty unless the tool is found and its whole path fits, so a false return
  // leaves no stale path behind.
  out[0] = '\0';
  const char* dir = gen_getprogdir();
  if (dir == nullptr) return false;
  char* path = gen_path_join(dir, name);
  bool ok = path != nullptr && gen_program_file_exists(path) == 1;
  if (ok) copy_text(out, path);
  gen_free_hook(path);
  return ok && out[0] != '\0';
}

// Translates a signal into the exception codes the report uses. The detailed reason decides first,
// and the signal number is consulted only when the reason is unspecific.
void crash_filter(const plat::CrashInfo& info) {
  selfstack_exception e{};
  e.pc = info.pc;
  e.data_address = info.fault_address;
  e.is_write = info.access == 2;
  // Tells write_stack to walk the stack from the faulting instruction instead of reporting its
  // address alone.
  e.has_stack = 1;
  switch (plat::fault_reason(info.signal_number, info.code)) {
    case plat::FaultReason::ill_privileged:
      e.code = SELFSTACK_PRIV_INSTRUCTION;
      break;
    case plat::FaultReason::fpe_int_divide:
      e.code = SELFSTACK_INT_DIVIDE_BY_ZERO;
      break;
    case plat::FaultReason::fpe_int_overflow:
      e.code = SELFSTACK_INT_OVERFLOW;
      break;
    case plat::FaultReason::fpe_float_divide:
      e.code = SELFSTACK_FLT_DIVIDE_BY_ZERO;
      break;
    case plat::FaultReason::fpe_float_overflow:
      e.code = SELFSTACK_FLT_OVERFLOW;
      break;
    case plat::FaultReason::fpe_float_underflow:
      e.code = SELFSTACK_FLT_UNDERFLOW;
      break;
    case plat::FaultReason::fpe_float_inexact:
      e.code = SELFSTACK_FLT_INEXACT_RESULT;
      break;
    case plat::FaultReason::fpe_float_invalid:
      e.code = SELFSTACK_FLT_INVALID_OPERATION;
      break;
    case plat::FaultReason::fpe_subscript:
      e.code = SELFSTACK_ARRAY_BOUNDS_EXCEEDED;
      break;
    case plat::FaultReason::bus_alignment:
      e.code = SELFSTACK_DATATYPE_MISALIGNMENT;
      break;
    case plat::FaultReason::other:
      switch (info.signal_number) {
        case plat::SIGNAL_ILL:
          e.code = SELFSTACK_ILLEGAL_INSTRUCTION;
          break;
        case plat::SIGNAL_FPE:
          e.code = SELFSTACK_FLT_INVALID_OPERATION;
          break;
        case plat::SIGNAL_BUS:
          e.code = SELFSTACK_IN_PAGE_ERROR;
          break;
        default: {
          // A fault just below the stack pointer is the stack running out.
          uint64_t a = info.fault_address;
          // The window is 65536 bytes to either side of the stack pointer. With sp at 0x20000,
          // address 0x18000 counts as a stack overflow, while 0x8000 is an access violation.
          bool near_sp = a != 0 && a + 65536 >= info.sp && a <= info.sp + 65536;
          e.code = near_sp ? SELFSTACK_STACK_OVERFLOW : SELFSTACK_ACCESS_VIOLATION;
        }
      }
      break;
  }
  selfstack_exception_filter(&e);
}

}  // namespace

// --- internal errors ---

void gen_report_error(int internal, int kind, const char* format, ...) {
  // Kind 2 suppresses the message, kind 1 warns and kind 0 ends in the exit hook. The internal
  // flag changes the prefix and the level, but not whether the exit hook is called.
  if (kind == 2) return;
  char built[256 + 32];
  const char* chosen = format != nullptr ? format : "";
  size_t n = std::strlen(chosen);
  // The limits apply to the format, not to the expanded message. An internal format of up to 199
  // characters gets the 16-character prefix and fits the buffer; one of 200 to 255 goes out
  // without it, and from 256 on a fixed text replaces it.
  if (n >= 256) {
    chosen = "Error message too long!";
  } else if (internal && n < 200) {
    // The format is inserted as plain text, so its own conversions survive and are expanded later
    // by the message hook with the caller's arguments.
    gen_snprintf(built, sizeof built, "Internal error: %s", chosen);
    chosen = built;
  }
  // Pushes out pending ordinary output first, so that it comes before the message.
  std::fflush(stdout);
  uint32_t level = internal ? GEN_LEVEL_DISASTER : kind == 1 ? GEN_LEVEL_WARNING : GEN_LEVEL_ERROR;
  va_list args;
  va_start(args, format);
  gen_message_hook(level, chosen, args);
  va_end(args);
  if (kind == 0) gen_call_exit_hook(1);
}

// --- tables ---

const char* selfstack_exception_name(uint32_t code) {
  for (const ExceptionRow& row : kExceptions) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

// Gives 0 both for an unknown code and for a row without a signal, so a caller cannot tell the two
// apart.
int32_t selfstack_signal_for_exception(uint32_t code) {
  for (const ExceptionRow& row : kExceptions) {
    if (row.code == code) return row.signal;
  }
  return 0;
}

// --- set-up ---

void selfstack_set_run_bug_report_tool(int flag) { g_run_tool = flag != 0; }
void selfstack_set_run_trouble_formatter(int flag) { g_run_formatter = flag != 0; }
void selfstack_set_feature(int32_t number) { g_feature = number; }
void selfstack_set_stack_depth(int32_t limit) { g_stack_depth = limit; }
void selfstack_set_command_log_provider(selfstack_command_log_fn provider) {
  g_command_log = provider;
}
void selfstack_set_signal_callback(selfstack_signal_fn callback) { g_signal_callback = callback; }

// Does its work once, however many entry points call it. Without the tool or a report file it
// stops early, and reports then go to standard error.
void selfstack_prepare() {
  if (g_prepared) return;
  g_prepared = true;
  // Registers the switch records now; the fault path only reads them.
  GSwitch_IsOn(&g_list_dlls_switch);
  GSwitch_IsOn(&g_more_diag_switch);
  copy_text(g_prog_name, gen_get_program_name());
  copy_text(g_rundir, gen_getprogdir());
  copy_text(g_program_path, gen_get_program_path());
  g_major_version = gen_major_version();
  plat::prepare_unwinder();

  g_tool_present = find_tool("quillet", g_tool);
  if (!g_tool_present) return;
  make_report_file();
  if (g_report_fd < 0) return;
  // Argument vectors, never a shell: the paths are outside text.
  g_tool_argv[0] = g_tool;
  g_tool_argv[1] = "--delete";
  g_tool_argv[2] = g_report_file;
  g_tool_argv[3] = nullptr;
  // The formatter is optional: it needs its own program file, the path of this program and a
  // readable ".dnm" file of the same base name. If one is lacking, g_formatter_command stays false
  // and selfstack_after_report prints a message instead.
  if (find_tool("quillform", g_formatter) && g_program_path[0] != '\0') {
    char* symbols = gen_replace_extension(g_program_path, ".dnm");
    if (symbols != nullptr && plat::access_path(symbols, plat::kAccessRead) == 0) {
      g_formatter_argv[0] = g_formatter;
      g_formatter_argv[1] = "--stderr";
      g_formatter_argv[2] = "--noxml";
      g_formatter_argv[3] = g_report_file;
      g_formatter_argv[4] = g_program_path;
      g_formatter_argv[5] = nullptr;
      g_formatter_command = true;
    }
    gen_free_hook(symbols);
  }
}

// Order matters: the preparation and the filter must be in place before the signal is caught,
// since a fault may arrive right afterwards. The filter is set once for all signals.
void selfstack_reset_signal(int32_t signal_number) {
  selfstack_prepare();
  if (!g_filter_installed) {
    g_filter_installed = true;
    plat::set_crash_filter(crash_filter);
  }
  plat::catch_fatal_signal(signal_number);
}

void selfstack_install_crash_handlers(int with_floating_point) {
  selfstack_reset_signal(plat::SIGNAL_ILL);
  if (with_floating_point) selfstack_reset_signal(plat::SIGNAL_FPE);
  selfstack_reset_signal(plat::SIGNAL_SEGV);
  // Bus errors are this host's form of in-page and alignment faults.
  selfstack_reset_signal(plat::SIGNAL_BUS);
}

// Looks for the tool on the first call and keeps the answer, so a tool added later goes unnoticed.
// The local buffer leaves g_tool alone, and no preparation is needed beforehand.
bool selfstack_bug_report_tool_present() {
  static int answer = -1;
  if (answer < 0) {
    char path[kTextMax];
    answer = find_tool("quillet", path) ? 1 : 0;
  }
  return answer == 1;
}

int32_t selfstack_report_mode() { return selfstack_bug_report_tool_present() ? 3 : 2; }

// Mode 2 runs neither program, mode 3 chooses the formatter and other modes choose the tool. Mode
// 0 installs the handlers only when the tool is present; a nonzero mode always does.
void selfstack_init(int32_t feature, int32_t mode) {
  g_feature = feature;
  g_run_tool = mode != 2 && mode != 3;
  g_run_formatter = mode == 3;
  if (mode != 0 || selfstack_report_mode() == 3) selfstack_install_crash_handlers(1);
}

// --- the fault path ---

void selfstack_after_report(bool to_stderr) {
  bool ran = false;
  if (g_run_tool && g_report_fd >= 0) {
    ran = plat::run_and_wait_sigsafe(g_tool_argv) == 0;
  } else if (g_run_formatter && g_formatter_command) {
    gen_error("An internal error has occurred.");
    ran = plat::run_and_wait_sigsafe(g_formatter_argv) == 0;
  } else {
    gen_error("An internal error has occurred.");
    if (to_stderr) {
      gen_error("The xml output has been included above.");
    } else {
      gen_error("Run \"quillet %s\" to report this bug.", g_report_file);
    }
  }
  // The file is given up only after a program ended with status 0; otherwise it stays for the user
  // and for the next report. Setting the descriptor to -1 makes selfstack_dump_self_stack create a
  // new one.
  if (ran && g_report_fd >= 0) {
    plat::unlink_path(g_report_file);
    plat::close_fd(g_report_fd);
    g_report_fd = -1;
  }
}

__attribute__((noinline)) void selfstack_exception_filter(const selfstack_exception* exception) {
  int32_t signal = exception != nullptr ? selfstack_signal_for_exception(exception->code) : 0;
  bool fault = g_on_demand_text == nullptr;
  bool to_stderr = g_report_fd < 0;
  // The file may still hold an earlier report, so it is emptied before reuse. If that fails no
  // report is written, but a fault still gets its host-log dump.
  bool open = to_stderr || plat::rewind_and_truncate_sigsafe(g_report_fd);
  if (open) {
    write_report(to_stderr ? 2 : g_report_fd, exception);
    // Comes after the report, whose pieces also go to the host log, so the dump can include them.
    if (fault) RNEDump_DoOnAbortDump(nullptr, "caught a signal");
    selfstack_after_report(to_stderr);
  } else if (fault) {
    RNEDump_DoOnAbortDump(nullptr, "caught a signal");
  }
  // A dump on request returns to its caller here; a fault goes on to the callback and then the
  // exit hook.
  if (!fault) return;
  if (g_signal_callback != nullptr) g_signal_callback(signal);
  gen_call_exit_hook(1);
}

__attribute__((noinline)) void selfstack_dump_self_stack(const char* text) {
  selfstack_prepare();
  // A report file taken away by a successful tool run is made again.
  if (g_tool_present && g_report_fd < 0) make_report_file();
  // Covers a preparation that found the tool but could not create the file and so left the vector
  // unfilled. The closing null entry is already there, as the array starts out zeroed.
  if (g_tool_present && g_report_fd >= 0 && g_tool_argv[0] == nullptr) {
    g_tool_argv[0] = g_tool;
    g_tool_argv[1] = "--delete";
    g_tool_argv[2] = g_report_file;
  }
  // Null would mean a fault to the filter, so a missing text becomes an empty one.
  g_on_demand_text = text != nullptr ? text : "";
  selfstack_exception_filter(nullptr);
  // Must be cleared again, or a later crash would be reported as a dump on request and would not
  // exit.
  g_on_demand_text = nullptr;
}

// --- own-stack walks and logs ---

__attribute__((noinline)) bool selfstack_walk_own_stack(int32_t limit,
                                                        const selfstack_walk_callbacks* callbacks,
                                                        void* context) {
  if (limit > kMaxFrames) limit = kMaxFrames;
  if (limit < 0) limit = 0;
  // A local array, so that a walk does not disturb the frames of a report in g_frames.
  uint64_t frames[kMaxFrames];
  // Frame 0 is the caller of this function.
  int32_t n = plat::capture_stack(frames, limit, 1);
  // A limit of 0 is no failure: head and tail still run, without frames between them, and the
  // result is true.
  if (n <= 0 && limit > 0) {
    if (callbacks->diagnose != nullptr) {
      callbacks->diagnose(context, "Unwinder found no frame", static_cast<uint32_t>(errno));
    }
    return false;
  }
  if (callbacks->head != nullptr) callbacks->head(context);
  for (int32_t i = 0; i < n; ++i) {
    if (callbacks->frame != nullptr) callbacks->frame(context, frames[i]);
  }
  if (callbacks->tail != nullptr) callbacks->tail(context);
  return true;
}

// Requests add up: after a call with 2, the next two selfstack_log_with_stack calls log their text
// alone.
void selfstack_skip_stack_logs(int32_t n) { g_stack_log_skip += n; }

namespace {
struct LogWalk {
  char* text;
  int32_t skip;
  int32_t depth;
};
// Uses up the frames to skip first, then appends one line per frame until the depth is spent.
void log_frame(void* context, uint64_t pc) {
  LogWalk* w = static_cast<LogWalk*>(context);
  if (w->skip > 0) {
    --w->skip;
    return;
  }
  if (w->depth-- <= 0) return;
  char line[32];
  gen_snprintf(line, sizeof line, "\n0x%I64x", pc);
  // The returned pointer replaces the old one, because the next append and the final free go by
  // it.
  w->text = gen_strappend(w->text, line);
}
}  // namespace

__attribute__((noinline)) void selfstack_log_with_stack(const char* name, const char* text,
                                                        int32_t skip, int32_t depth) {
  if (g_stack_log_skip > 0) {
    --g_stack_log_skip;
    QXRLog_String(name, text);
    return;
  }
  // This function and the walk itself are frames of their own.
  // The walk starts at this function (the walk's own frame is already left
  // out): with it, skip + 2 frames in all.
  LogWalk w{gen_strdup(text != nullptr ? text : ""), (skip < 0 ? 0 : skip) + 1,
            depth < 0 ? 0 : depth};
  selfstack_walk_callbacks callbacks{nullptr, log_frame, nullptr, nullptr};
  // The walk must also fetch the frames that are thrown away. With skip 0 and depth 3 it asks for
  // 4: this function's own frame is dropped and three are logged.
  int32_t limit = w.skip + w.depth;
  selfstack_walk_own_stack(limit > kMaxFrames ? kMaxFrames : limit, &callbacks, &w);
  // If the walk found no frame, the text is logged as it was given.
  QXRLog_String(name, w.text);
  gen_free_hook(w.text);
}
