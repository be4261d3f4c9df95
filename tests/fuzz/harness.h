// What every fuzz target shares: the input as a file in memory, messages
// formatted and dropped, and the fatal exit turned into the end of the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace fuzz {

// Installs the quiet message hooks and the tracking allocation hooks and
// makes the base library's process-wide state; every target calls it before
// its first input (idempotent). A target whose reader makes process-wide
// state of its own on first use makes it before its first guarded call too:
// whatever a guarded call allocated is freed after a fatal exit.
void init();

// The bytes as a file that exists only in memory, for readers that take a
// path or a stream. path() names it ("/proc/self/fd/N"); each open of the
// path starts at offset 0.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size);
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  const char* path() const { return path_; }
  // A new stream on the file, positioned at its start (caller closes).
  std::FILE* open() const;

 private:
  int fd_;
  char path_[48];
};

// A private directory for the files a target must keep on disk, made on
// the first call (null when it cannot be) and removed with its contents at
// exit.
const char* scratch_dir();

// Writes size bytes of data to path, replacing it; false when it cannot.
bool write_file(const char* path, const void* data, size_t size);

// Runs fn(context). A fatal exit inside it (ERROR_EXIT, OUT_OF_MEM, a failed
// ASSERT ...) comes back here instead of ending the process: then cleanup
// (when given) resets the reader's process-wide state, every block still live
// that the call took from the allocation hooks is freed, and descriptors it
// opened are closed; under the address sanitizer so are the streams it
// opened, and the C heap blocks this program's own code asked for are freed
// too. Returns false after a fatal exit. resumed: the call goes on where a
// fatal exit ended the call before it, and nothing was opened or closed in
// between (what was open before that call is not looked up again).
bool run_guarded(void (*fn)(void*), void* context, void (*cleanup)() = nullptr,
                 bool resumed = false);

// Inside a guarded call: ends it as a fatal exit does (never returns).
// Outside one: returns, doing nothing.
void leave_guarded_call();

// In the clean-up after a fatal exit: whether the call took blocks that it
// had not given back (the harness frees those of them it may). A reader's
// caches of blocks made before the call stay sound when it answers false.
bool fatal_call_left_blocks();

template <typename F>
bool guarded(F&& f, void (*cleanup)() = nullptr, bool resumed = false) {
  return run_guarded([](void* c) { (*static_cast<F*>(c))(); }, &f, cleanup, resumed);
}

// Runs step(at, k) for every k below steps at every position from first
// up to stop (by stride), in as few guarded calls as it can: a fatal exit
// ends step k at that position only, and the walk goes on with the step
// after it in a new call. cleanup is as for run_guarded.
template <typename Step>
void walk_steps(uint64_t first, uint64_t stop, uint64_t stride, int32_t steps, Step&& step,
                void (*cleanup)() = nullptr) {
  // Read after a fatal exit: where the walk was.
  volatile uint64_t at = first;
  volatile int32_t k = 0;
  bool resumed = false;
  while (at < stop) {
    const bool finished = guarded(
        [&] {
          while (at < stop) {
            while (k < steps) {
              step(static_cast<uint64_t>(at), static_cast<int32_t>(k));
              k = k + 1;
            }
            at = at + stride;
            k = 0;
          }
        },
        cleanup, resumed);
    if (finished) break;
    resumed = true;
    if (k + 1 < steps) {
      k = k + 1;
    } else {
      at = at + stride;
      k = 0;
    }
  }
}

// Reads little pieces of the input from the front, for targets whose input
// carries choices as well as data. Past the end everything reads as 0.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  bool empty() const { return pos_ >= size_; }
  // The rest of the input.
  std::pair<const uint8_t*, size_t> rest() const {
    return {data_ + (pos_ < size_ ? pos_ : size_), pos_ < size_ ? size_ - pos_ : 0};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An input made of a script and data: the first byte is the script's
// length (cut to what is there), the script follows, the data is the rest.
struct ScriptAndData {
  Cursor script;
  const uint8_t* data;
  size_t size;
};
inline ScriptAndData split_script(const uint8_t* data, size_t size) {
  if (size == 0) return {Cursor(data, 0), data, 0};
  size_t n = data[0] < size - 1 ? data[0] : size - 1;
  return {Cursor(data + 1, n), data + 1 + n, size - 1 - n};
}

}  // namespace fuzz
