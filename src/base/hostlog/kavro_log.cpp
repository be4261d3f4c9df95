// Per-thread ring buffers of the host log and the record writers.
#include "base/hostlog/kavro_log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/format/mt_vsprintf.h"
#include "base/hostlog/kavro_internal.h"
#include "platform/plat_clock.h"
#include "platform/plat_filemap.h"
#include "platform/plat_io.h"
#include "platform/plat_map.h"
#include "platform/plat_rawfile.h"
#include "platform/plat_thread.h"

// Each thread gets its own buffer, a header plus a data area, either a heap header with a mapped
// data area or one view of a file. A writer call formats its text if needed, then goes through
// KAVRO_WriteRecord, which takes the thread's buffer by its busy flag, appends one record of
// 4-byte words and gives the buffer back. The buffer is made on the thread's first record, and
// g_lock covers the table of buffers but not the writing of a record into an existing one. At
// thread end the buffer is dumped if a dump directory is set, then released.
static_assert(std::endian::native == std::endian::little,
              "records are stored as little-endian words");

namespace kavro {

namespace {

// What each table slot owns besides its context.
struct FileRecord {
  char name[KAVRO_PATH_MAX];  // mapped file; empty in heap mode
  void* view;                 // mapped view, or the heap header block
  uint64_t size;              // mapped bytes, or the data area's size in heap mode
  // -1 in heap mode; KAVRO_ThreadLogEnd tells the two modes apart by this value.
  int fd;
};

// Guards the slot table and g_log_size. It is not recursive, so code holding it must not call
// acquire(), which may create a buffer and take it again.
std::mutex g_lock;
std::once_flag g_first_use;
bool g_tls_ok = false;
uint32_t g_slot_context = 0;  // holds the context; its end dumps and frees the buffer
uint32_t g_slot_done = 0;     // 1 once the thread had a buffer

// Runs parallel to g_files: the same index describes the same buffer. A null context marks a slot
// that a later thread may reuse.
KavroContext* g_contexts = nullptr;
FileRecord* g_files = nullptr;
uint32_t g_slot_count = 0;
uint32_t g_slots_used = 0;

uint32_t g_log_size = KAVRO_DEFAULT_SIZE;
// Stays true after buffers are gone. It is set after the thread slots exist, so a reader that sees
// true may use g_slot_context.
std::atomic<bool> g_have_buffers{false};
uint64_t g_start_time_ns = 0;
uint64_t g_start_counter = 0;
char g_exe_path[KAVRO_PATH_MAX];
uint8_t g_function_trace = 0;

// Only the context slot gets an end function. The done mark has none, because it owns nothing.
void first_use() {
  g_tls_ok = plat::tls_create(&g_slot_context, KAVRO_ThreadLogEnd) &&
             plat::tls_create(&g_slot_done, nullptr);
}

bool ensure_first_use() {
  std::call_once(g_first_use, first_use);
  return g_tls_ok;
}

// Decimal number with an optional K/M/G suffix; 0 when it does not count.
uint32_t parse_size(const char* text, bool allow_suffix) {
  // Requires a digit first, so signs, blanks and an empty text give 0.
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  uint64_t v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Keeping v within 32 bits here means the later shift by at most 30 cannot overflow 64 bits.
    if (v > 0xFFFFFFFFull) return 0;
  }
  if (allow_suffix && *p != '\0') {
    int shift = 0;
    switch (*p) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        return 0;
    }
    ++p;
    v <<= shift;
  }
  // Rejects trailing characters and sizes out of range: "16M" gives 16777216, "1MB" fails on the
  // B, "4G" is one past the 32-bit maximum, and "10K" is 10240, below the minimum of 16664.
  if (*p != '\0' || v > 0xFFFFFFFFull || v < KAVRO_MIN_SIZE) return 0;
  return static_cast<uint32_t>(v);
}

void read_size_from_environment() {
  // The variable that allows a suffix wins; the plain byte count is tried only when the first is
  // missing or rejected. If both fail, the current size stays.
  uint32_t size = parse_size(std::getenv("QXR_KAVRO_LOG_SIZE"), true);
  if (size == 0) size = parse_size(std::getenv("QXR_KAVRO_LOG_BYTES"), false);
  if (size != 0) g_log_size = size;
}

// "<dump path>/<pid>_<tid>_map.rne"; false when it does not fit.
bool mapped_file_name(char* out, uint32_t tid) {
  const char* dir = std::getenv("QXR_RNE_DUMP_PATH");
  if (dir == nullptr) return false;
  TextBuilder b(out, KAVRO_PATH_MAX);
  b.add(dir);
  size_t n = std::strlen(dir);
  // The length is tested first because dir[n - 1] would lie before the text when it is empty.
  if (n == 0 || dir[n - 1] != '/') b.add("/");
  b.add_decimal(plat::process_id());
  b.add("_");
  b.add_decimal(tid);
  b.add("_map.rne");
  return !b.overflowed();
}

// In heap mode the caller has already freed the memory, so only the record is cleared. In mapped
// mode the file itself is deleted, and the header goes away with the view.
void release_file(FileRecord& f, bool mapped) {
  if (mapped) {
    plat::map_file_unmap(f.view, f.size);
    if (f.fd >= 0) plat::close_fd(f.fd);
    plat::unlink_file(f.name);
  }
  f.view = nullptr;
  f.fd = -1;
  f.name[0] = '\0';
}

// Adds one slot; the caller holds g_lock. Both arrays are allocated before either old one is
// freed, so a failure leaves the table intact. Success moves g_files, so references into it taken
// earlier are dead.
bool grow_table() {
  uint32_t n = g_slot_count + 1;
  auto* contexts = static_cast<KavroContext*>(std::calloc(n, sizeof(KavroContext)));
  auto* files = static_cast<FileRecord*>(std::calloc(n, sizeof(FileRecord)));
  if (contexts == nullptr || files == nullptr) {
    std::free(contexts);
    std::free(files);
    return false;
  }
  if (g_slot_count > 0) {
    std::memcpy(contexts, g_contexts, g_slot_count * sizeof(KavroContext));
    std::memcpy(files, g_files, g_slot_count * sizeof(FileRecord));
  }
  // calloc left 0 here, which is a valid descriptor, so the unused state must be set explicitly.
  files[g_slot_count].fd = -1;
  std::free(g_contexts);
  std::free(g_files);
  g_contexts = contexts;
  g_files = files;
  g_slot_count = n;
  return true;
}

// A null ctx would match a free slot, so callers pass only non-null contexts.
int64_t find_slot(KavroContext ctx) {
  for (uint32_t i = 0; i < g_slot_count; ++i)
    if (g_contexts[i] == ctx) return i;
  return -1;
}

// Empties the buffer without clearing its bytes. data_size must be at least KAVRO_HEADROOM: at
// exactly 16664 the limit equals the start and each record after the first wraps, while the
// default 10485760 puts the limit at offset 10469096.
void reset_positions(KavroHeader* h, uint8_t* data, uint64_t data_size) {
  h->data_start = reinterpret_cast<uint64_t>(data);
  h->write_pos = h->data_start;
  h->wrap_limit = h->data_start + data_size - KAVRO_HEADROOM;
  // Zero means no wrap yet; a dump takes the larger of mark and write position, so it then stops
  // at write_pos.
  h->wrap_mark = 0;
  h->time_high = static_cast<uint32_t>(plat::cycle_counter() >> 32);
}

// The calling thread's buffer, taken for writing (busy), or null.
KavroHeader* acquire() {
  if (!ensure_first_use()) return nullptr;
  auto ctx = static_cast<KavroContext>(plat::tls_get(g_slot_context));
  if (ctx == nullptr) {
    ctx = KAVRO_CreateThreadLog();  // comes back busy
    if (ctx == nullptr) return nullptr;
    return header_of(ctx);
  }
  KavroHeader* h = header_of(ctx);
  // The flag is already set when a signal handler logs in the middle of this thread's own record.
  // Returning null drops the inner record instead of corrupting the outer one.
  if (h->busy != 0) return nullptr;
  h->busy = 1;
  // Keeps the compiler from moving buffer writes ahead of the flag, as seen by a signal handler on
  // this thread. No processor fence is needed, since other threads do not write here.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return h;
}

void release(KavroHeader* h) {
  // Holds all record writes before the flag is cleared, the counterpart of the fence in acquire().
  std::atomic_signal_fence(std::memory_order_seq_cst);
  h->busy = 0;
}

inline void put32(uint8_t*& cur, uint32_t v) {
  std::memcpy(cur, &v, 4);
  cur += 4;
}

// Low word first, so on this little-endian host the bytes equal a plain 64-bit store, while only
// 4-byte steps are assumed.
inline void put64(uint8_t*& cur, uint64_t v) {
  put32(cur, static_cast<uint32_t>(v));
  put32(cur, static_cast<uint32_t>(v >> 32));
}

// NUL-terminated in whole words, the last byte of the last word 0; returns
// the bytes taken. The source is never read past its terminator.
inline uint32_t put_text(uint8_t*& cur, const char* s, size_t max) {
  size_t len = s != nullptr ? strnlen(s, max) : 0;
  // Rounds up with room for the terminator: length 3 takes 4 bytes, length 4 takes 8, and a null
  // or empty text takes 4. With length 4 only bytes 4 and 7 are zeroed; the two between keep what
  // the buffer held.
  uint32_t bytes = static_cast<uint32_t>((len + 4) & ~static_cast<size_t>(3));
  if (len > 0) std::memcpy(cur, s, len);
  cur[len] = 0;
  cur[bytes - 1] = 0;
  cur += bytes;
  return bytes;
}

// Type 3 is refused because KAVRO_BeginRecord alone writes it, in its own layout.
bool known_type(uint32_t type) { return type >= 1 && type <= 21 && type != 3; }

}  // namespace

// The context points at the header's write_pos field, so the header begins 16 bytes earlier. ctx
// must not be null.
KavroHeader* header_of(KavroContext ctx) {
  return reinterpret_cast<KavroHeader*>(static_cast<uint8_t*>(ctx) - KAVRO_CONTEXT_OFFSET);
}

uint8_t function_trace_flag() { return g_function_trace; }

// Example: 116444736010000000 is 10000000 units past 1970, which gives 1000000000 ns, one second.
// An earlier time wraps around, as the subtraction is unsigned.
uint64_t to_unix_ns(uint64_t time_1601) { return (time_1601 - 116444736000000000ull) * 100u; }

void TextBuilder::add(const char* s) {
  if (s == nullptr) return;
  for (; *s != '\0'; ++s) {
    // Leaves one byte for the terminator: a size of 8 holds 7 characters, and the eighth sets the
    // overflow mark. The text stays terminated either way.
    if (len_ + 1 >= size_) {
      overflow_ = true;
      break;
    }
    buf_[len_++] = *s;
  }
  buf_[len_] = '\0';
}

void TextBuilder::add_decimal(uint64_t v) {
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are reversed below. The do loop makes 0 print as "0", and a
  // 64-bit value has at most 20 digits, so 24 bytes suffice.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  add(text);
}

}  // namespace kavro

using namespace kavro;

// Returns the calling thread's buffer with busy set, so the caller must release it. Null means no
// buffer could be had.
KavroContext KAVRO_CreateThreadLog() {
  int saved = errno;
  if (!ensure_first_use()) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  uint32_t tid = plat::thread_id();
  int64_t empty = -1;
  // One pass looks for a buffer already carrying this thread id, which is handed back rather than
  // doubled, and remembers the first free slot for the case that none exists.
  for (uint32_t i = 0; i < g_slot_count; ++i) {
    if (g_contexts[i] == nullptr) {
      if (empty < 0) empty = i;
    } else if (header_of(g_contexts[i])->thread_id == tid) {
      KavroHeader* h = header_of(g_contexts[i]);
      h->busy = 1;
      plat::tls_set(g_slot_context, g_contexts[i]);
      errno = saved;
      return g_contexts[i];
    }
  }
  // A thread whose buffer was torn down writes no more.
  if (plat::tls_get(g_slot_done) != nullptr) {
    errno = saved;
    return nullptr;
  }
  // Runs before the first buffer exists, so all buffers carry the same start time and counter. The
  // copy stops one byte short, leaving the static array's last zero as terminator.
  if (!g_have_buffers.load()) {
    read_size_from_environment();
    g_start_counter = plat::cycle_counter();
    g_start_time_ns = to_unix_ns(plat::system_time_1601());
    std::strncpy(g_exe_path, plat::executable_path(), KAVRO_PATH_MAX - 1);
  }
  if (empty < 0) {
    if (!grow_table()) {
      errno = saved;
      return nullptr;
    }
    empty = g_slot_count - 1;
  }
  // Taken only after grow_table(), which may replace the array.
  FileRecord& f = g_files[empty];
  uint32_t size = g_log_size;
  KavroHeader* h = nullptr;
  uint8_t* data = nullptr;
  // Mapped mode puts header and data in one view, 10485760 + 5816 = 10491576 bytes by default. If
  // the file cannot be made there is no fallback to the heap; the slot stays free and the done
  // mark unset, so a later record tries again.
  if (KAVRO_MapLogsEnabled()) {
    char name[KAVRO_PATH_MAX];
    int fd = -1;
    void* view = nullptr;
    if (mapped_file_name(name, tid))
      view = plat::map_file_create(name, uint64_t{size} + KAVRO_HEADER_SIZE, &fd);
    if (view == nullptr) {
      errno = saved;
      return nullptr;
    }
    std::memcpy(f.name, name, sizeof name);
    f.view = view;
    f.size = uint64_t{size} + KAVRO_HEADER_SIZE;
    f.fd = fd;
    h = static_cast<KavroHeader*>(view);
    data = static_cast<uint8_t*>(view) + KAVRO_HEADER_SIZE;
  } else {
    // The records hold no pointers: the buffer is mapped apart from the
    // heap, so that a leak checker does not read its megabytes at each exit.
    h = static_cast<KavroHeader*>(std::calloc(1, KAVRO_HEADER_SIZE));
    data = static_cast<uint8_t*>(plat::map_zeroed(size));
    // Either half may have failed, so the other is given back.
    if (h == nullptr || data == nullptr) {
      std::free(h);
      if (data != nullptr) plat::unmap(data, size);
      errno = saved;
      return nullptr;
    }
    f.name[0] = '\0';
    f.view = h;
    f.size = size;
    f.fd = -1;
  }
  h->format[0] = 0x12;
  h->format[1] = 2;
  h->format[2] = 'D';
  h->thread_id = tid;
  reset_positions(h, data, size);
  h->function_trace = g_function_trace;
  std::memcpy(h->exe_path, g_exe_path, KAVRO_PATH_MAX);
  h->exe_path[KAVRO_PATH_MAX - 1] = '\0';
  h->log_start_ns = g_start_time_ns;
  h->start_counter = g_start_counter;
  h->dump_ns = 0;
  h->dump_counter = 0;
  h->ready = 1;
  h->busy = 1;
  KavroContext ctx = reinterpret_cast<uint8_t*>(h) + KAVRO_CONTEXT_OFFSET;
  g_contexts[empty] = ctx;
  plat::tls_set(g_slot_context, ctx);
  // Set together with the context, so that once the buffer is torn down this thread does not
  // create another.
  plat::tls_set(g_slot_done, reinterpret_cast<void*>(1));
  ++g_slots_used;
  g_have_buffers.store(true);
  KAVRO_TimeSync();
  errno = saved;
  return ctx;
}

KavroContext KAVRO_GetThreadContext() {
  int saved = errno;
  KavroContext ctx = nullptr;
  if (ensure_first_use()) {
    ctx = plat::tls_get(g_slot_context);
    if (ctx == nullptr) {
      ctx = KAVRO_CreateThreadLog();
      // Creation hands the buffer over busy, but this caller is not writing; without the release
      // every later record of the thread would be dropped.
      if (ctx != nullptr) release(header_of(ctx));
    }
  }
  errno = saved;
  return ctx;
}

KavroContext KAVRO_PeekThreadContext() {
  // The flag is tested first: once it is true, first_use() has finished and g_tls_ok can be read
  // without the once guard.
  if (!g_have_buffers.load() || !g_tls_ok) return nullptr;
  return plat::tls_get(g_slot_context);
}

bool KAVRO_HasBuffers() { return g_have_buffers.load(); }

// Starts a record and returns with the buffer still busy, so the caller must finish the record,
// move write_pos and release. Null means the record is dropped.
KavroContext KAVRO_BeginRecord() {
  KavroHeader* h = acquire();
  if (h == nullptr) return nullptr;
  // The limit is checked once, before writing, whatever the record's size. The headroom covers the
  // worst case: 8 bytes for the time record, then 4 stamp + 256 name + 16384 text + 4 sizes + 4
  // depth + 4 type, together 16664.
  if (h->write_pos > h->wrap_limit) {
    // Remembers where the older data ends, so a dump can still include the records beyond the new
    // write position.
    h->wrap_mark = h->write_pos;
    h->write_pos = h->data_start;
  }
  uint64_t now = plat::cycle_counter();
  uint32_t high = static_cast<uint32_t>(now >> 32);
  auto* cur = reinterpret_cast<uint8_t*>(h->write_pos);
  // Stamps hold only the low 32 bits of the counter. When the high half changes, the old one is
  // written as a type-3 record: going from 0x1FFFFFFF0 to 0x200000010 stores 1, then 3, and the
  // next stamp is 0x10.
  if (high != h->time_high) {
    put32(cur, h->time_high);
    put32(cur, KAVRO_TIME_HIGH);
    h->write_pos = reinterpret_cast<uint64_t>(cur);
    h->time_high = high;
  }
  uint32_t stamp = static_cast<uint32_t>(now);
  // The stamp is stored but write_pos is not moved past it, so an unfinished record does not count
  // as data.
  std::memcpy(cur, &stamp, 4);
  return reinterpret_cast<uint8_t*>(h) + KAVRO_CONTEXT_OFFSET;
}

// Writes payload first and sizes and type last, so a record can be decoded from its end backwards.
// The type decides how many bytes are read from value: 8, 4, or a terminated text. A null value
// gives zero, or no text.
void KAVRO_WriteRecord(const char* name, const void* value, uint32_t type, int32_t depth) {
  if (!known_type(type)) return;
  int saved = errno;
  KavroContext ctx = KAVRO_BeginRecord();
  if (ctx == nullptr) {
    errno = saved;
    return;
  }
  KavroHeader* h = header_of(ctx);
  auto* cur = reinterpret_cast<uint8_t*>(h->write_pos) + 4;  // past the stamp
  uint32_t v32 = 0;
  uint64_t v64 = 0;
  switch (type) {
    case KAVRO_FUNC_ENTER:
    case KAVRO_FUNC_EXIT:
      if (value != nullptr) std::memcpy(&v64, value, 8);
      put64(cur, v64);
      // The first function record turns the process-wide flag on, so buffers made later start with
      // it set too.
      g_function_trace = 1;
      h->function_trace = 1;
      break;
    case KAVRO_DIRECTION_IN:
    case KAVRO_DIRECTION_OUT:
      if (value != nullptr) std::memcpy(&v32, value, 4);
      put32(cur, v32);
      break;
    case KAVRO_STRING:
    case KAVRO_STRING_EX:
    case KAVRO_SCOPE_ENTER:
    case KAVRO_SCOPE_EXIT: {
      uint32_t name_bytes = put_text(cur, name, KAVRO_NAME_MAX);
      const char* text = static_cast<const char*>(value);
      // A null text takes no bytes and gets size 0, whereas an empty text takes one word and gets
      // size 4.
      uint32_t text_bytes = text != nullptr ? put_text(cur, text, KAVRO_TEXT_MAX) : 0;
      // Both sizes share one word, name low and text high: "abc" takes 4 and "hello" takes 8,
      // giving 4 + 8 * 65536 = 524292. The length caps keep them at 256 and 16384, so each fits in
      // 16 bits.
      put32(cur, name_bytes + text_bytes * 65536u);
      if (type == KAVRO_SCOPE_ENTER || type == KAVRO_SCOPE_EXIT)
        put32(cur, static_cast<uint32_t>(depth));
      break;
    }
    default: {
      uint32_t name_bytes = put_text(cur, name, KAVRO_NAME_MAX);
      // Relies on the enum order: types 6 to 11 carry 4 bytes, 12 to 17 carry 8.
      if (type <= KAVRO_FLOAT_EX) {
        if (value != nullptr) std::memcpy(&v32, value, 4);
        put32(cur, v32);
      } else {
        if (value != nullptr) std::memcpy(&v64, value, 8);
        put64(cur, v64);
      }
      put32(cur, name_bytes);
      break;
    }
  }
  put32(cur, type);
  // Moving write_pos last makes the whole record count at once; a dump taken before this point
  // leaves it out.
  h->write_pos = reinterpret_cast<uint64_t>(cur);
  release(h);
  errno = saved;
}

// T must be as wide as the type code demands, because KAVRO_WriteRecord copies 4 or 8 bytes from
// &value by code alone.
#define KAVRO_VALUE_WRITER(fn, T, type) \
  void fn(const char* name, T value) { KAVRO_WriteRecord(name, &value, type, 0); }

KAVRO_VALUE_WRITER(KAVRO_LogValue32, uint32_t, KAVRO_VALUE32)
KAVRO_VALUE_WRITER(KAVRO_LogValue32Ex, uint32_t, KAVRO_VALUE32_EX)
KAVRO_VALUE_WRITER(KAVRO_LogValue32B, uint32_t, KAVRO_VALUE32B)
KAVRO_VALUE_WRITER(KAVRO_LogValue32BEx, uint32_t, KAVRO_VALUE32B_EX)
KAVRO_VALUE_WRITER(KAVRO_LogFloat, float, KAVRO_FLOAT)
KAVRO_VALUE_WRITER(KAVRO_LogFloatEx, float, KAVRO_FLOAT_EX)
KAVRO_VALUE_WRITER(KAVRO_LogValue64, uint64_t, KAVRO_VALUE64)
KAVRO_VALUE_WRITER(KAVRO_LogValue64Ex, uint64_t, KAVRO_VALUE64_EX)
KAVRO_VALUE_WRITER(KAVRO_LogValue64B, uint64_t, KAVRO_VALUE64B)
KAVRO_VALUE_WRITER(KAVRO_LogValue64BEx, uint64_t, KAVRO_VALUE64B_EX)
KAVRO_VALUE_WRITER(KAVRO_LogDouble, double, KAVRO_DOUBLE)
KAVRO_VALUE_WRITER(KAVRO_LogDoubleEx, double, KAVRO_DOUBLE_EX)

#undef KAVRO_VALUE_WRITER

void KAVRO_LogString(const char* name, const char* text) {
  // The text is copied into the buffer, cut at 16383 characters, and the name at 255.
  KAVRO_WriteRecord(name, text, KAVRO_STRING, 0);
}

void KAVRO_LogStringEx(const char* name, const char* text) {
  KAVRO_WriteRecord(name, text, KAVRO_STRING_EX, 0);
}

void KAVRO_LogDirection(uint32_t channel_id, int32_t flag) {
  // The name is null because direction records do not store one.
  KAVRO_WriteRecord(nullptr, &channel_id, flag != 0 ? KAVRO_DIRECTION_IN : KAVRO_DIRECTION_OUT, 0);
}

namespace kavro {

// Formats into a short buffer, or a heap block when the text is longer;
// "%s" takes its argument as it is. The result lives until the holder goes.
FormattedText::FormattedText(const char* format, va_list args) {
  if (format == nullptr) {
    text_ = "(null)";
    return;
  }
  // The argument is borrowed, not copied, so it must stay valid until the record is written. It
  // may be null, which is recorded as no text.
  if (std::strcmp(format, "%s") == 0) {
    va_list copy;
    va_copy(copy, args);
    text_ = va_arg(copy, const char*);
    va_end(copy);
    return;
  }
  va_list copy;
  // Formatting may run twice and each run uses up its list, so both work on a copy and args stays
  // untouched.
  va_copy(copy, args);
  int32_t n = gen_vsnprintf(small_, sizeof small_, format, copy);
  va_end(copy);
  text_ = small_;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small_) return;
  // Normally n plus a terminator is allocated, so 300 characters take 301 bytes. A negative or
  // huge n is replaced by 16384, since the record keeps no more than 16383 characters anyway.
  size_t want = (n < 0 || n > static_cast<int32_t>(KAVRO_TEXT_MAX + 1)) ? KAVRO_TEXT_MAX + 1
                                                                        : static_cast<size_t>(n);
  heap_ = static_cast<char*>(std::malloc(want + 1));
  if (heap_ == nullptr) return;  // the first 127 characters stand
  va_copy(copy, args);
  gen_vsnprintf(heap_, want + 1, format, copy);
  va_end(copy);
  text_ = heap_;
}

// Only the heap block is owned; short, borrowed and literal texts leave heap_ null, which free()
// accepts.
FormattedText::~FormattedText() { std::free(heap_); }

}  // namespace kavro

void KAVRO_LogVPrintf(const char* name, const char* format, va_list args) {
  // Saved before formatting, which could change errno ahead of the save inside KAVRO_WriteRecord.
  int saved = errno;
  FormattedText t(format, args);
  KAVRO_WriteRecord(name, t.text(), KAVRO_STRING, 0);
  errno = saved;
}

void KAVRO_LogVPrintfEx(const char* name, const char* format, va_list args) {
  int saved = errno;
  FormattedText t(format, args);
  KAVRO_WriteRecord(name, t.text(), KAVRO_STRING_EX, 0);
  errno = saved;
}

void KAVRO_LogPrintf(const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_LogVPrintf(name, format, ap);
  va_end(ap);
}

void KAVRO_LogPrintfEx(const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_LogVPrintfEx(name, format, ap);
  va_end(ap);
}

void KAVRO_ScopeEnter(QXRLogScope* scope, const char* text) {
  if (scope == nullptr) return;
  // Raised before writing, while the exit lowers it after writing, so a matching pair carries the
  // same depth: the outermost enter and exit both record 1.
  ++scope->depth;
  KAVRO_WriteRecord(scope->name, text, KAVRO_SCOPE_ENTER, scope->depth);
}

void KAVRO_ScopeEnterv(QXRLogScope* scope, const char* format, va_list args) {
  if (scope == nullptr) return;
  int saved = errno;
  FormattedText t(format, args);
  KAVRO_ScopeEnter(scope, t.text());
  errno = saved;
}

void KAVRO_ScopeEnterf(QXRLogScope* scope, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_ScopeEnterv(scope, format, ap);
  va_end(ap);
}

void KAVRO_ScopeExitText(QXRLogScope* scope, const char* text) {
  // An exit without a matching enter writes nothing and keeps the depth from going below 0.
  if (scope == nullptr || scope->depth == 0) return;
  KAVRO_WriteRecord(scope->name, text, KAVRO_SCOPE_EXIT, scope->depth);
  --scope->depth;
}

// The null text makes an exit record with text size 0.
void KAVRO_ScopeExit(QXRLogScope* scope) { KAVRO_ScopeExitText(scope, nullptr); }

void KAVRO_ScopeExitv(QXRLogScope* scope, const char* format, va_list args) {
  // Checked here as well as in KAVRO_ScopeExitText, so that nothing is formatted for an exit that
  // will be ignored.
  if (scope == nullptr || scope->depth == 0) return;
  int saved = errno;
  FormattedText t(format, args);
  KAVRO_ScopeExitText(scope, t.text());
  errno = saved;
}

void KAVRO_ScopeExitf(QXRLogScope* scope, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_ScopeExitv(scope, format, ap);
  va_end(ap);
}

// Copies the name, so the caller's text may go away. The result is released with KAVRO_FreeScope;
// null comes back for a null name or when memory runs out.
QXRLogScope* KAVRO_NewScope(const char* name) {
  if (name == nullptr) return nullptr;
  auto* scope = static_cast<QXRLogScope*>(std::malloc(sizeof(QXRLogScope)));
  char* copy = static_cast<char*>(std::malloc(std::strlen(name) + 1));
  if (scope == nullptr || copy == nullptr) {
    std::free(scope);
    std::free(copy);
    return nullptr;
  }
  std::strcpy(copy, name);
  scope->name = copy;
  scope->depth = 0;
  return scope;
}

// Only for scopes from KAVRO_NewScope: both the name and the struct are passed to free(), which a
// static scope would not survive.
void KAVRO_FreeScope(QXRLogScope* scope) {
  if (scope == nullptr) return;
  std::free(const_cast<char*>(scope->name));
  std::free(scope);
}

// Must not be inlined: the return address has to be the place in the function that called this
// one, not one frame further out.
__attribute__((noinline)) void KAVRO_LogFunctionEnter() {
  uint64_t ret = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  KAVRO_WriteRecord(nullptr, &ret, KAVRO_FUNC_ENTER, 0);
}

__attribute__((noinline)) void KAVRO_LogFunctionExit() {
  uint64_t ret = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  KAVRO_WriteRecord(nullptr, &ret, KAVRO_FUNC_EXIT, 0);
}

// Stores the caller's number, widened to 64 bits, where KAVRO_LogFunctionExit stores an address;
// the record type is the same.
void KAVRO_LogFunctionExitId(uint32_t value) {
  uint64_t v = value;
  KAVRO_WriteRecord(nullptr, &v, KAVRO_FUNC_EXIT, 0);
}

// Hands out the live byte, so a change through the pointer shows in new buffers and in later
// dumps.
uint8_t* KAVRO_FunctionTraceFlag() { return &g_function_trace; }

// Gives the default until the first attempt to create a buffer has read the environment.
uint32_t KAVRO_GetLogSize() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_log_size;
}

// Resizes the calling thread's buffer, creating one if needed, and sets the size for later
// buffers. The log restarts empty even if the resize fails and the old size is kept. Sizes below
// the minimum are ignored.
void KAVRO_SetLogSize(uint32_t size) {
  if (size < KAVRO_MIN_SIZE) return;
  int saved = errno;
  // Must come before the lock, because acquire() may create the buffer and takes g_lock itself.
  KavroHeader* h = acquire();
  if (h == nullptr) {
    errno = saved;
    return;
  }
  h->ready = 0;
  KavroContext ctx = reinterpret_cast<uint8_t*>(h) + KAVRO_CONTEXT_OFFSET;
  std::lock_guard<std::mutex> lock(g_lock);
  int64_t slot = find_slot(ctx);
  if (slot < 0) {  // not ours to change; leave it as it was
    h->ready = 1;
    release(h);
    errno = saved;
    return;
  }
  FileRecord& f = g_files[slot];
  uint8_t* data = reinterpret_cast<uint8_t*>(h->data_start);
  uint64_t data_size = 0;
  if (KAVRO_MapLogsEnabled()) {
    plat::tls_set(g_slot_context, nullptr);
    plat::tls_set(g_slot_done, nullptr);
    // From here h, ctx and data point into unmapped memory and must not be used until they are set
    // again from the new view.
    plat::map_file_unmap(f.view, f.size);
    uint64_t wanted = uint64_t{size} + KAVRO_HEADER_SIZE;
    bool resized = plat::map_file_set_size(f.fd, wanted);
    // If the file could not be resized, the old size is mapped again and g_log_size stays as it
    // was.
    uint64_t mapped = resized ? wanted : f.size;
    void* view = plat::map_file_view(f.fd, mapped);
    // Without a view there is no header left, so busy and ready are not touched on this way out.
    if (view == nullptr) {
      g_contexts[slot] = nullptr;
      plat::close_fd(f.fd);
      f.fd = -1;
      f.view = nullptr;
      --g_slots_used;
      errno = saved;
      return;
    }
    f.view = view;
    f.size = mapped;
    h = static_cast<KavroHeader*>(view);
    ctx = static_cast<uint8_t*>(view) + KAVRO_CONTEXT_OFFSET;
    // The new view may lie at another address, so the table and the thread slot both need the new
    // context. The header's contents come back with the file.
    g_contexts[slot] = ctx;
    plat::tls_set(g_slot_context, ctx);
    plat::tls_set(g_slot_done, reinterpret_cast<void*>(1));
    if (resized) g_log_size = size;
    data = static_cast<uint8_t*>(view) + KAVRO_HEADER_SIZE;
    data_size = mapped - KAVRO_HEADER_SIZE;
  } else {
    void* grown = plat::map_zeroed(size);
    // If the mapping fails, the old area stays in use. The header does not move in this mode, so
    // the context remains valid.
    if (grown != nullptr) {
      std::memcpy(grown, data, std::min<uint64_t>(f.size, size));
      plat::unmap(data, f.size);
      data = static_cast<uint8_t*>(grown);
      f.size = size;
      g_log_size = size;
    }
    data_size = f.size;
  }
  reset_positions(h, data, data_size);
  h->ready = 1;
  release(h);
  errno = saved;
}

void KAVRO_TimeSync() {
  // The marker relates the system time to an event-trace provider's own
  // stamps; this host has no such tracing facility, so there is nothing to
  // write.
}

bool KAVRO_MapLogsEnabled() {
  // Decided once per process; later changes to the environment have no effect, so buffers cannot
  // switch modes midway. Setting the second variable to any value, even an empty one, turns
  // mapping off.
  static const bool enabled = [] {
    const char* dir = std::getenv("QXR_RNE_DUMP_PATH");
    if (dir == nullptr || std::getenv("QXR_KAVRO_NO_MAP_LOGS") != nullptr) return false;
    plat::make_dir(dir, 0777);  // a failure shows when the files are made
    return true;
  }();
  return enabled;
}

void KAVRO_ThreadLogEnd(void* context) {
  if (context == nullptr) return;
  int saved = errno;
  char dir[KAVRO_PATH_MAX];
  // Must precede the release below, as it reads the header and data. It is also what outlasts the
  // thread, because a mapped file is deleted with its buffer.
  if (copy_dump_directory(dir, sizeof dir)) KAVRO_WriteRNEFile(dir, context, plat::process_id());
  std::lock_guard<std::mutex> lock(g_lock);
  int64_t slot = find_slot(context);
  if (slot >= 0) {
    KavroHeader* h = header_of(context);
    g_contexts[slot] = nullptr;
    --g_slots_used;
    FileRecord& f = g_files[slot];
    if (f.fd >= 0) {
      release_file(f, true);
    } else {
      // data_start lives in the header, so the data area has to be unmapped before the header is
      // freed.
      plat::unmap(reinterpret_cast<void*>(h->data_start), f.size);
      std::free(h);
      release_file(f, false);
    }
  }
  errno = saved;
}

// Both outputs are optional. The slots are created first, so the cell already holds the slot
// number that the returned function expects.
uint32_t* KAVRO_GetTlsInfo(uint32_t** cell_out, KavroTlsGetFn* get_out) {
  ensure_first_use();
  if (cell_out != nullptr) *cell_out = &g_slot_context;
  if (get_out != nullptr) *get_out = plat::tls_get;
  return &g_slot_context;
}
