// The shared part of the fuzz targets. Fatal exits leave through the exit
// hook, which jumps back to run_guarded; the blocks the reader held at that
// moment are found in the allocation tracker and freed, so a fatal input
// leaks nothing that the leak checker would report.
#include "harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "elf/genelf.h"

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN 1
#endif
#endif
#ifdef FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

// The program's text, and its data and zero-filled data, from the linker.
extern "C" char __executable_start;
extern "C" char etext;
extern "C" char __data_start;
extern "C" char _end;

// The harness's own code is not the fuzzer's to learn from: compiled for
// coverage, every slot its tables visit after a fatal exit was a traced
// comparison, and its branches counted as features of the reader.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#define FUZZ_HARNESS_UNTRACED 1
#endif

namespace fuzz {
namespace {

// --- allocation trackers: open-addressing sets of the blocks taken during
// the current guarded call, one for the allocation hooks and one (under
// the address sanitizer) for every C heap block ---

void* const kGone = reinterpret_cast<void*>(1);
bool g_tracking = false;
bool g_busy = false;  // a set is being changed: its own storage is not tracked

struct PtrSet {
  void** slots = nullptr;  // null = empty, kGone = deleted
  size_t capacity = 0;
  size_t used = 0;  // live entries plus deleted ones
  size_t live = 0;

  size_t slot_of(const void* p) const {
    uint64_t h = reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 20) & (capacity - 1);
  }
  void insert(void* p) {
    if ((used + 1) * 2 > capacity) grow();
    size_t i = slot_of(p);
    while (slots[i] != nullptr && slots[i] != kGone) i = (i + 1) & (capacity - 1);
    if (slots[i] == nullptr) ++used;
    slots[i] = p;
    ++live;
  }
  void erase(const void* p) {
    if (used == 0) return;
    for (size_t i = slot_of(p); slots[i] != nullptr; i = (i + 1) & (capacity - 1)) {
      if (slots[i] == p) {
        slots[i] = kGone;
        --live;
        return;
      }
    }
  }
  // Makes room: the table doubles only when live entries fill a quarter of
  // it; otherwise it is rebuilt at its size without the deleted entries (a
  // long call that allocates and frees without end would double it again
  // and again).
  void grow() {
    void** old = slots;
    size_t old_capacity = capacity;
    capacity = capacity == 0 ? 1024 : live * 4 >= capacity ? capacity * 2 : capacity;
    slots = static_cast<void**>(std::calloc(capacity, sizeof(void*)));
    if (slots == nullptr) std::abort();
    used = 0;
    live = 0;
    for (size_t i = 0; i < old_capacity; ++i)
      if (old[i] != nullptr && old[i] != kGone) insert(old[i]);
    std::free(old);
  }
  void clear() {
    if (used != 0) std::memset(slots, 0, capacity * sizeof(void*));
    used = 0;
    live = 0;
  }
  bool contains(const void* p) const {
    if (used == 0) return false;
    for (size_t i = slot_of(p); slots[i] != nullptr; i = (i + 1) & (capacity - 1))
      if (slots[i] == p) return true;
    return false;
  }
  template <typename F>
  void each(F f) const {
    // After most fatal exits nothing is left: no walk over every slot.
    if (live == 0) return;
    for (size_t i = 0; i < capacity; ++i)
      if (slots[i] != nullptr && slots[i] != kGone) f(slots[i]);
  }
};

PtrSet g_hooked;  // from the allocation hooks
PtrSet g_raw;     // from the C heap, whoever asked

void track(PtrSet& set, void* p) {
  if (!g_tracking || p == nullptr || g_busy) return;
  g_busy = true;
  set.insert(p);
  g_busy = false;
}

void untrack(PtrSet& set, const void* p) {
  if (p == nullptr || g_busy) return;
  g_busy = true;
  set.erase(p);
  g_busy = false;
}

#ifdef FUZZ_ASAN
// The C library's list of open streams, newest first, chained through
// _chain (looked up at start-up: a direct reference would get a copy).
FILE** g_stream_list = nullptr;

// After a fatal exit: the streams the call opened and left open are closed
// (which frees their blocks and buffers). Left alone, every such input kept
// blocks the leak checker then scanned the whole heap for, most of a fatal
// input's cost.
void close_streams_of_call() {
  FILE* left[64];
  size_t n = 0;
  if (g_stream_list == nullptr) return;
  for (FILE* f = *g_stream_list; f != nullptr && n < 64; f = f->_chain)
    if (g_raw.contains(f)) left[n++] = f;
  for (size_t i = 0; i < n; ++i) std::fclose(left[i]);
}

// Whether the C heap block was asked for by this program's own code (the
// reader's C arrays) rather than by a library (a stream's buffer, the C
// library's own state): the caller of malloc lies in the program's text.
// After a fatal exit the program's own blocks are freed; left behind, each
// such input had the leak checker scan the whole heap.
bool ours(void* p) {
  void* trace[2];
  int thread = 0;
  if (__asan_get_alloc_stack(p, trace, 2, &thread) < 2) return false;
  const auto pc = reinterpret_cast<uintptr_t>(trace[1]);
  return pc >= reinterpret_cast<uintptr_t>(&__executable_start) &&
         pc < reinterpret_cast<uintptr_t>(&etext);
}

// --- the audit (VANTREL_FUZZ_AUDIT set): after a fatal exit, before the
// call's blocks are freed, whether any of them is still reachable from the
// program's globals, directly or through heap blocks they reach. Such a
// block is process-wide state grown inside the call, which the next input
// would use after it was freed: reported with where it lies and aborted
// on. Slow (a walk of the heap per fatal exit): for replaying corpora. ---

bool g_audit = false;

struct Span {
  uintptr_t lo, hi;
};

// The blocks about to be freed, sorted by address.
Span* g_doomed = nullptr;
size_t g_doomed_count = 0;

const Span* doomed_block(uintptr_t w) {
  size_t lo = 0, hi = g_doomed_count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (g_doomed[mid].hi <= w) lo = mid + 1;
    else hi = mid;
  }
  return lo < g_doomed_count && g_doomed[lo].lo <= w ? &g_doomed[lo] : nullptr;
}

struct WalkState {
  PtrSet seen;
  Span* stack = nullptr;
  size_t depth = 0, room = 0;
  bool found = false;
  void push(Span s) {
    if (depth == room) {
      room = room == 0 ? 4096 : room * 2;
      stack = static_cast<Span*>(std::realloc(stack, room * sizeof(Span)));
      if (stack == nullptr) std::abort();
    }
    stack[depth++] = s;
  }
};

// Reads the globals' redzones too: not the sanitizer's to check.
__attribute__((no_sanitize("address"))) uintptr_t word_at(uintptr_t at) {
  return *reinterpret_cast<const volatile uintptr_t*>(at);
}

void scan(WalkState& st, Span range) {
  for (uintptr_t at = (range.lo + 7) & ~uintptr_t{7}; at + 8 <= range.hi; at += 8) {
    const uintptr_t w = word_at(at);
    if (w == 0) continue;
    if (doomed_block(w) != nullptr) {
      std::fprintf(stderr, "fuzz audit: a block the call made and the harness would free is "
                           "reachable from the word at %p:\n", reinterpret_cast<void*>(at));
      __asan_describe_address(reinterpret_cast<void*>(at));
      __asan_describe_address(reinterpret_cast<void*>(w));
      st.found = true;
      continue;
    }
    void* p = reinterpret_cast<void*>(w);
    // The harness's own tables name every block of the call.
    if (p == g_hooked.slots || p == g_raw.slots || p == g_doomed || p == st.stack ||
        p == st.seen.slots || !__sanitizer_get_ownership(p) || st.seen.contains(p))
      continue;
    st.seen.insert(p);
    st.push({w, w + __sanitizer_get_allocated_size(p)});
  }
}

void audit_fatal_exit() {
  size_t n = 0;
  g_hooked.each([&](void*) { ++n; });
  g_raw.each([&](void* p) { n += ours(p) ? 1 : 0; });
  g_doomed = static_cast<Span*>(std::malloc((n + 1) * sizeof(Span)));
  if (g_doomed == nullptr) std::abort();
  g_doomed_count = 0;
  auto add = [](void* p) {
    const auto lo = reinterpret_cast<uintptr_t>(p);
    g_doomed[g_doomed_count++] = {lo, lo + (std::max)(size_t{1}, __sanitizer_get_allocated_size(p))};
  };
  g_hooked.each(add);
  g_raw.each([&](void* p) {
    if (ours(p) && !g_hooked.contains(p)) add(p);
  });
  std::sort(g_doomed, g_doomed + g_doomed_count,
            [](const Span& a, const Span& b) { return a.lo < b.lo; });
  WalkState st;
  st.push({reinterpret_cast<uintptr_t>(&__data_start), reinterpret_cast<uintptr_t>(&_end)});
  while (st.depth > 0) scan(st, st.stack[--st.depth]);
  std::free(st.stack);
  std::free(st.seen.slots);
  std::free(g_doomed);
  g_doomed = nullptr;
  g_doomed_count = 0;
  if (st.found) std::abort();
}

void on_malloc(const volatile void* p, size_t) { track(g_raw, const_cast<void*>(p)); }
// Every block leaves both sets however it is freed: a block from the hooks
// that the caller hands to std::free is no longer the harness's to free.
void on_free(const volatile void* p) {
  untrack(g_raw, const_cast<const void*>(p));
  untrack(g_hooked, const_cast<const void*>(p));
}
#endif

void* tracked_alloc(uint64_t count, uint64_t size) {
  void* p = gen_default_alloc(count, size);
  track(g_hooked, p);
  return p;
}

void tracked_free(void* p) {
  untrack(g_hooked, p);
  gen_default_free(p);
}

void* tracked_realloc(void* p, int64_t size) {
  if (size <= 0) {
    tracked_free(p);
    return nullptr;
  }
  if (p == nullptr) return tracked_alloc(1, static_cast<uint64_t>(size));
  untrack(g_hooked, p);
  void* q = std::realloc(p, static_cast<size_t>(size));
  if (q == nullptr) OUT_OF_MEM(static_cast<uint64_t>(size));
  track(g_hooked, q);
  return q;
}

// --- messages: formatted (the format engine is part of what is tested) and
// dropped ---

void quiet_message(uint32_t, const char* format, va_list args) {
  char text[1024];
  gen_vsnprintf(text, sizeof text, format, args);
}

void quiet_print(const char* format, va_list args) {
  char text[1024];
  gen_vsnprintf(text, sizeof text, format, args);
}

// --- the fatal exit ---

sigjmp_buf* g_jump = nullptr;

// The jumps back are left uninstrumented: the address sanitizer's siglongjmp
// unpoisons the stack it leaves, and the check it would insert before the
// call did the same again, a system call each (a back end panics dozens of
// times an input).
#define FUZZ_JUMP_UNCHECKED __attribute__((no_sanitize("address")))

FUZZ_JUMP_UNCHECKED void exit_to_caller(int32_t) {
  if (g_jump != nullptr) siglongjmp(*g_jump, 1);
  std::abort();
}

}  // namespace

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  gen_message_hook = quiet_message;
  gen_assert_message_hook = quiet_message;
  gen_print_hook = quiet_print;
  gen_exit_hook = exit_to_caller;
  gen_alloc_hook = tracked_alloc;
  gen_realloc_hook = tracked_realloc;
  gen_free_hook = tracked_free;
#ifdef FUZZ_ASAN
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  g_stream_list = static_cast<FILE**>(dlsym(RTLD_DEFAULT, "_IO_list_all"));
  g_audit = std::getenv("VANTREL_FUZZ_AUDIT") != nullptr;
#endif
  // Process-wide state the base library makes on first use is made now,
  // outside any guarded call, so a fatal exit never frees it under the
  // next input: the view-path state every file open consults.
  V_is_active();
}

MemFile::MemFile(const uint8_t* data, size_t size) {
  fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd_ < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd_, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  gen_snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
}

MemFile::~MemFile() { close(fd_); }

std::FILE* MemFile::open() const { return std::fopen(path_, "rb"); }

namespace {

// In memory where the system has such a directory: targets rewrite their
// files for every input.
char g_scratch[] = "/dev/shm/vantrel_fuzz.XXXXXX";
bool g_scratch_made = false;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void remove_scratch() { nftw(g_scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace

FUZZ_JUMP_UNCHECKED void leave_guarded_call() {
  if (g_jump != nullptr) siglongjmp(*g_jump, 1);
}

bool fatal_call_left_blocks() { return g_hooked.live != 0 || g_raw.live != 0; }

bool write_file(const char* path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

const char* scratch_dir() {
  static bool tried = false;
  if (!tried) {
    tried = true;
    g_scratch_made = mkdtemp(g_scratch) != nullptr;
    if (!g_scratch_made) {
      static const char kFallback[] = "/tmp/vantrel_fuzz.XXXXXX";
      std::memcpy(g_scratch, kFallback, sizeof kFallback);
      g_scratch_made = mkdtemp(g_scratch) != nullptr;
    }
    if (g_scratch_made) std::atexit(remove_scratch);
  }
  return g_scratch_made ? g_scratch : nullptr;
}

namespace {

constexpr int kWatchedFds = 128;

// Which of the descriptors below kWatchedFds are open, by one poll (a closed
// one comes back as POLLNVAL): a call per descriptor was most of what a
// fatal input cost. Only those the call opened are closed after it: a
// descriptor opened before it (the sanitizer's symbolizer pipes, a
// target's own files) can lie above the lowest free one.
bool open_descriptors(bool (&open)[kWatchedFds]) {
  struct pollfd probe[kWatchedFds];
  for (int fd = 0; fd < kWatchedFds; ++fd) probe[fd] = {fd, 0, 0};
  if (poll(probe, kWatchedFds, 0) < 0) return false;
  for (int fd = 0; fd < kWatchedFds; ++fd) open[fd] = (probe[fd].revents & POLLNVAL) == 0;
  return true;
}

// The descriptors open before the last call, for a call that resumes after
// it.
bool g_last_open[kWatchedFds];
bool g_last_known = false;

// The descriptors open before a call: looked up, or those the call before
// it found when this one resumes after it.
bool descriptors_before(bool (&open)[kWatchedFds], bool resumed) {
  if (resumed && g_last_known) {
    std::memcpy(open, g_last_open, sizeof open);
    return true;
  }
  g_last_known = open_descriptors(open);
  if (g_last_known) std::memcpy(g_last_open, open, sizeof open);
  return g_last_known;
}

}  // namespace

bool run_guarded(void (*fn)(void*), void* context, void (*cleanup)(), bool resumed) {
  init();
  // The descriptors open now: what a fatal exit leaves open beyond them was
  // opened by the reader. A call resuming after a fatal exit finds what the
  // call before it found, as that exit closed whatever the reader opened.
  bool open_before[kWatchedFds];
  const bool known = descriptors_before(open_before, resumed);
  // A reader that points the ELF library's error slot at its own frame
  // puts it back on return only: after a fatal exit it is put back here.
  int* const error_slot = genelf_get_error_slot();
  sigjmp_buf jump;
  g_jump = &jump;
  g_hooked.clear();
  g_raw.clear();
  g_tracking = true;
  if (sigsetjmp(jump, 0) == 0) {
    fn(context);
    g_tracking = false;
    g_jump = nullptr;
    // What outlives a normal call is the reader's to keep (or to leak, for
    // the leak checker to report).
    g_hooked.clear();
    g_raw.clear();
    return true;
  }
  g_tracking = false;
  g_jump = nullptr;
  genelf_set_error_slot(error_slot);
  if (cleanup != nullptr) cleanup();
  // Streams the call opened are closed, blocks from the hooks and the C heap
  // blocks the program's own code asked for are freed; what the libraries
  // asked for stays and is kept out of the leak report. Without
  // the address sanitizer a block freed with std::free cannot be seen
  // leaving, so nothing is freed here (and no leak checker runs either).
#ifdef FUZZ_ASAN
  if (g_audit) audit_fatal_exit();
  close_streams_of_call();
  g_hooked.each([](void* p) { gen_default_free(p); });
  g_raw.each([](void* p) {
    if (ours(p)) std::free(p);
    else __lsan_ignore_object(p);
  });
#endif
  g_hooked.clear();
  g_raw.clear();
  bool open_after[kWatchedFds];
  if (known && open_descriptors(open_after))
    for (int fd = 0; fd < kWatchedFds; ++fd)
      if (open_after[fd] && !open_before[fd]) close(fd);
  return false;
}

}  // namespace fuzz

#ifdef FUZZ_HARNESS_UNTRACED
#pragma clang attribute pop
#endif
