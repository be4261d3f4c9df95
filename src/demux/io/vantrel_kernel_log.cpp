// The kernel-record log.
//
// Lines collect in our own buffer and go out with write() when it is full
// and at every end: close, the end of each demux run, exit (normal and
// fatal, through the exit hook) and a crash signal. A line at a time with a
// flush after each cost two system calls per record. The crash path writes
// only whole lines, so the file is always a prefix of the full run's that
// ends with a whole line.
//
// A write that fails ends the run through the fatal path (the log is closed
// first, so that path neither writes to it again nor comes back here); at
// the process's exit, where that path cannot be taken, the error is said
// and the status made a failure. The crash path stays silent.
#include "demux/io/vantrel_kernel_log.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format/gen_direct.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/program/vantrel.h"
#include "platform/plat_crash.h"
#include "platform/plat_file.h"
#include "platform/plat_io.h"
#include "platform/plat_rawfile.h"
#include "platform/plat_thread.h"

bool kernel_record_log_open = false;

namespace {
constexpr int32_t kBufferSize = 64 * 1024;

volatile sig_atomic_t g_fd = -1;
// One byte over the buffer's size for the NUL of a formatting that fits.
char g_buf[kBufferSize + 1];
// Written up to g_start; whole lines up to g_committed; data up to g_len.
// The crash path reads the first two, so they change only in an order that
// leaves [g_start, g_committed) unwritten whole lines.
volatile sig_atomic_t g_start = 0;
volatile sig_atomic_t g_committed = 0;
int32_t g_len = 0;
bool g_hooks_installed = false;
// Counts the moves of makeRoom, which invalidate a caller's positions.
uint32_t g_moves = 0;
// The open log's path, for the messages that name it.
char* g_path = nullptr;
// Set while the exit handler writes what is left.
bool g_exit_flush = false;
// The serial of the open log, and the last one given.
uint32_t g_serial = 0;
uint32_t g_last_serial = 0;

void report(uint32_t code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(code, format, ap);
  va_end(ap);
}

// A write refused: the log is closed and the run ends with a failure.
[[noreturn]] void writeFailed() {
  const int error = errno;
  const int fd = g_fd;
  g_fd = -1;
  kernel_record_log_open = false;
  g_serial = 0;
  g_start = 0;
  g_committed = 0;
  g_len = 0;
  plat::close_fd(fd);
  const char* path = g_path != nullptr ? g_path : "vantrel_kernel_records.log";
  errno = error;
  if (g_exit_flush) {
    // The process is already leaving (its exit handlers run): no second
    // exit, but a status that does not report success.
    report(GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_ERROR, "Error writing to %s", path);
    std::fflush(stdout);
    std::fflush(stderr);
    plat::exit_now(255);
  }
  PERROR_EXIT(-1, "Error writing to %s", path);
}

// Writes g_buf[g_start, end), the crash signals held so that the crash
// path never writes the same bytes again.
void writeOut(int32_t end) {
  if (end <= g_start) return;
  plat::hold_crash_signals(true);
  const bool written = plat::write_all(g_fd, g_buf + g_start, static_cast<size_t>(end - g_start));
  g_start = end;
  plat::hold_crash_signals(false);
  if (!written) writeFailed();
}

// Room for more: the whole lines go out and a partial one moves to the
// front (all of it when one line fills the buffer).
void makeRoom() {
  int32_t end = g_committed > g_start ? g_committed : g_len;
  if (end == g_start) end = g_len;
  writeOut(end);
  g_committed = 0;
  g_start = 0;
  const int32_t rest = g_len - end;
  if (rest > 0) std::memmove(g_buf, g_buf + end, static_cast<size_t>(rest));
  g_len = rest;
  ++g_moves;
}

// The data appended from `from` on ends whole lines up to its last newline.
void commitFrom(int32_t from) {
  for (int32_t i = g_len; i > from; --i) {
    if (g_buf[i - 1] == '\n') {
      g_committed = i;
      return;
    }
  }
}

void putChar(int32_t c, void*) {
  if (g_len == kBufferSize) makeRoom();
  g_buf[g_len++] = static_cast<char>(c);
}

void crashFlush() {
  const int fd = g_fd;
  const int32_t start = g_start;
  const int32_t end = g_committed;
  if (fd >= 0 && end > start) plat::write_all(fd, g_buf + start, static_cast<size_t>(end - start));
}

void flushAtExit() {
  g_exit_flush = true;
  kernelRecordLogFlush();
  g_exit_flush = false;
}

// Both passes write the same records; a tab tells the look-ahead's apart.
bool inLookahead() {
  return vantrel_current_instance != nullptr &&
         vantrel_current_instance == vantrel_lookahead_instance;
}
}  // namespace

bool kernelRecordLogOpen(const char* path) {
  kernelRecordLogClose();
  if (path == nullptr) return false;
  // The log has a fixed name: never write through a link planted in its
  // place or open anything but a regular file (a FIFO would hang the open),
  // keep the file private, and leave alone a file of another user (checked
  // before truncating it).
  int fd = plat::open_file(
      path, plat::kOpenWrite | plat::kOpenCreate | plat::kOpenNoFollow | plat::kOpenRegularOnly,
      0600);
  if (fd < 0) return false;
  plat::FileStat st;
  int error = 0;
  if (plat::stat_fd(fd, &st) != 0)
    error = errno;
  else if ((st.mode & plat::kModeTypeMask) != plat::kModeRegular ||
           st.uid != static_cast<int64_t>(plat::effective_user_id()))
    error = EPERM;
  else if (plat::truncate_fd(fd, 0) != 0)
    error = errno;
  if (error != 0) {
    plat::close_fd(fd);
    errno = error;
    return false;
  }
  gen_free_hook(g_path);
  g_path = gen_strdup(path);
  g_start = 0;
  g_committed = 0;
  g_len = 0;
  g_fd = fd;
  kernel_record_log_open = true;
  if (++g_last_serial == 0) ++g_last_serial;
  g_serial = g_last_serial;
  if (!g_hooks_installed) {
    g_hooks_installed = true;
    std::atexit(flushAtExit);
    plat::set_crash_flush(crashFlush);
  }
  return true;
}

void kernelRecordLogStart(const char* path) {
  if (!kernelRecordLogOpen(path))
    PERROR_EXIT(-1, "Failed to create %s", path != nullptr ? path : "vantrel_kernel_records.log");
}

void kernelRecordLogFlush() {
  if (g_fd < 0) return;
  writeOut(g_len);
  g_committed = 0;
  g_start = 0;
  g_len = 0;
}

void kernelRecordLogClose() {
  if (g_fd < 0) return;
  kernelRecordLogFlush();
  const int fd = g_fd;
  g_fd = -1;
  kernel_record_log_open = false;
  g_serial = 0;
  // A close can report what the writes did not (write-back errors on
  // network storage): the log was not written, as when a write fails.
  if (plat::close_fd(fd) != 0) {
    PERROR_EXIT(-1, "Error writing to %s",
                g_path != nullptr ? g_path : "vantrel_kernel_records.log");
  }
  gen_free_hook(g_path);
  g_path = nullptr;
}

uint32_t kernelRecordLogSerial() { return g_serial; }

void kernelRecordLogPrintf(const char* format, ...) {
  if (g_fd < 0) return;
  const int32_t from = g_len;
  const uint32_t moves = g_moves;
  if (inLookahead()) putChar('\t', nullptr);
  va_list ap;
  va_start(ap, format);
  va_list first;
  va_copy(first, ap);
  const int32_t room = kBufferSize - g_len;
  const int32_t n = gen_vsnprintf(g_buf + g_len, static_cast<size_t>(room) + 1, format, first);
  va_end(first);
  if (n >= 0 && n <= room) {
    g_len += n;
  } else {
    // Longer than the room left, or stopped by the engine part way (its
    // characters up to there are kept, as a stream would have them).
    gen_vformat(nullptr, putChar, format, ap);
  }
  va_end(ap);
  commitFrom(moves == g_moves ? from : 0);
}

namespace {
// The two lower-case hexadecimal digits of each byte value, the first in
// the low byte.
struct HexPairs {
  uint16_t pair[256];
  constexpr HexPairs() : pair() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int32_t i = 0; i < 256; ++i)
      pair[i] = static_cast<uint16_t>(static_cast<uint8_t>(kHex[i >> 4]) |
                                      static_cast<uint8_t>(kHex[i & 15]) << 8);
  }
};
constexpr HexPairs kHexPairs;

// The eight hexadecimal digits of value, most significant first, as the
// bytes of a word from its low byte up.
[[gnu::always_inline]] inline uint64_t hexChars8(uint32_t value) {
  return uint64_t{kHexPairs.pair[value >> 24]} | uint64_t{kHexPairs.pair[value >> 16 & 0xFF]} << 16 |
         uint64_t{kHexPairs.pair[value >> 8 & 0xFF]} << 32 |
         uint64_t{kHexPairs.pair[value & 0xFF]} << 48;
}

// Stores the eight characters of chars (the first in its low byte).
[[gnu::always_inline]] inline void putChars8(char* p, uint64_t chars) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &chars, 8);
  } else {
    for (int32_t i = 0; i < 8; ++i) p[i] = static_cast<char>(chars >> (8 * i));
  }
}

// "%x" of a 32-bit value. Stores eight bytes whatever the digits: the
// caller has room for them.
[[gnu::always_inline]] inline char* putHex32(char* p, uint32_t value) {
  const int32_t digits = (35 - std::countl_zero(value | 1u)) / 4;
  putChars8(p, hexChars8(value) >> (8 * (8 - digits)));
  return p + digits;
}

// "%I64x"; sixteen bytes of room.
[[gnu::always_inline]] inline char* putHex(char* p, uint64_t value) {
  if (value <= 0xFFFFFFFFu) return putHex32(p, static_cast<uint32_t>(value));
  p = putHex32(p, static_cast<uint32_t>(value >> 32));
  putChars8(p, hexChars8(static_cast<uint32_t>(value)));
  return p + 8;
}

// "%08I64x": at least 8 digits, so a value above 32 bits has its own;
// sixteen bytes of room.
[[gnu::always_inline]] inline char* putHex08Wide(char* p, uint64_t value) {
  if (value > 0xFFFFFFFFu) return putHex(p, value);
  putChars8(p, hexChars8(static_cast<uint32_t>(value)));
  return p + 8;
}

// "%u"; a core number is nearly always one digit.
[[gnu::always_inline]] inline char* putUnsigned(char* p, uint32_t value) {
  if (value < 10) {
    *p = static_cast<char>('0' + value);
    return p + 1;
  }
  return gen_put_u64(p, value);
}
}  // namespace

void kernelRecordLogRecordLine(int64_t core, uint32_t timestamp_word, double seconds,
                               int32_t length, uint64_t word, const char* name) {
  if (g_fd < 0) return;
  if (name == nullptr) name = "(null)";
  const size_t name_len = std::strlen(name);
  auto byEngine = [&] {
    kernelRecordLogPrintf("Core %I64d: 0x%08x (%.9f): %2d, 0x%I64x %s\n", core, timestamp_word,
                          seconds, length, word, name);
  };
  // The longest line: a tab, "Core ", 20, ": 0x", 8, " (", the seconds,
  // "): ", 11, ", 0x", 16, " ", the name, "\n".
  constexpr size_t kFixedPart = 1 + 5 + 20 + 4 + 8 + 2 + kGenFixed9Max + 3 + 11 + 4 + 16 + 1 + 1;
  const size_t need = kFixedPart + name_len;
  if (need > static_cast<size_t>(kBufferSize - g_len)) {
    if (need <= static_cast<size_t>(kBufferSize) / 2) makeRoom();
    if (need > static_cast<size_t>(kBufferSize - g_len)) return byEngine();
  }
  char* const start = g_buf + g_len;
  char* p = start;
  if (inLookahead()) *p++ = '\t';
  std::memcpy(p, "Core ", 5);
  p = core >= 0 && core < 10 ? putUnsigned(p + 5, static_cast<uint32_t>(core))
                             : gen_put_i64(p + 5, core);
  std::memcpy(p, ": 0x", 4);
  putChars8(p + 4, hexChars8(timestamp_word));
  p += 12;
  std::memcpy(p, " (", 2);
  p = gen_put_fixed9(p + 2, seconds);
  // A time the engine formats by its own rules; nothing was committed.
  if (p == nullptr) return byEngine();
  std::memcpy(p, "): ", 3);
  p = gen_put_i32_w2(p + 3, length);
  std::memcpy(p, ", 0x", 4);
  p = putHex(p + 4, word);
  *p++ = ' ';
  std::memcpy(p, name, name_len);
  p += name_len;
  *p++ = '\n';
  g_len += static_cast<int32_t>(p - start);
  // The line's bytes are in place before the crash path may see them.
  std::atomic_signal_fence(std::memory_order_release);
  g_committed = g_len;
}


void kernelRecordLogCoreSwitchLine(uint64_t offset, uint32_t incoming, uint32_t outgoing,
                                   uint64_t incomingTime, uint64_t outgoingTime) {
  if (g_fd < 0) return;
  // The longest line: a tab, "Core Switch 0x", 16, " ", 10, " -> ", 10,
  // ": @(0x", 16, " -> 0x", 16, ")\n".
  constexpr int32_t kLongest = 1 + 14 + 16 + 1 + 10 + 4 + 10 + 6 + 16 + 6 + 16 + 2;
  if (kLongest > kBufferSize - g_len) {
    makeRoom();
    if (kLongest > kBufferSize - g_len) {
      kernelRecordLogPrintf("Core Switch 0x%I64x %u -> %u: @(0x%08I64x -> 0x%08I64x)\n", offset,
                            incoming, outgoing, incomingTime, outgoingTime);
      return;
    }
  }
  char* const start = g_buf + g_len;
  char* p = start;
  if (inLookahead()) *p++ = '\t';
  std::memcpy(p, "Core Switch 0x", 14);
  p = putHex(p + 14, offset);
  *p++ = ' ';
  p = putUnsigned(p, incoming);
  std::memcpy(p, " -> ", 4);
  p = putUnsigned(p + 4, outgoing);
  std::memcpy(p, ": @(0x", 6);
  p = putHex08Wide(p + 6, incomingTime);
  std::memcpy(p, " -> 0x", 6);
  p = putHex08Wide(p + 6, outgoingTime);
  std::memcpy(p, ")\n", 2);
  p += 2;
  g_len += static_cast<int32_t>(p - start);
  // The line's bytes are in place before the crash path may see them.
  std::atomic_signal_fence(std::memory_order_release);
  g_committed = g_len;
}
