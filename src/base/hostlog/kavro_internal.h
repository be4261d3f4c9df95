// Shared insides of the host log engine's source files.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/hostlog/kavro_log.h"

namespace kavro {

// Smallest buffer: the wrap limit must not lie before the data start, or a
// record written at the start could run past the end of the area.
constexpr uint32_t KAVRO_MIN_SIZE = KAVRO_HEADROOM;

// The header block of a buffer and of every ".rne" file. It is our own
// memory (or our own mapped file), never bytes read from outside.
struct KavroHeader {
  uint8_t format[16];  // 0x12, 2, 'D', zeros
  uint64_t write_pos;  // 16: address of the next record
  uint8_t busy;        // 24
  uint8_t filler1[7];
  uint64_t data_start;  // 32
  uint64_t wrap_limit;  // 40
  uint32_t time_high;   // 48
  uint32_t thread_id;   // 52
  uint64_t wrap_mark;   // 56
  uint8_t ready;        // 64
  uint8_t filler2[7];
  uint8_t dumping;         // 72
  uint8_t function_trace;  // 73
  uint8_t filler3[6];
  uint64_t log_start_ns;   // 80
  uint64_t dump_ns;        // 88
  uint64_t start_counter;  // 96
  uint64_t dump_counter;   // 104
  uint32_t zero;           // 112
  uint32_t filler4;
  char exe_path[KAVRO_PATH_MAX];  // 120
  uint8_t tail[KAVRO_HEADER_SIZE - 120 - KAVRO_PATH_MAX];
};
static_assert(sizeof(KavroHeader) == KAVRO_HEADER_SIZE);
static_assert(offsetof(KavroHeader, write_pos) == 16);
static_assert(offsetof(KavroHeader, busy) == 24);
static_assert(offsetof(KavroHeader, data_start) == 32);
static_assert(offsetof(KavroHeader, wrap_limit) == 40);
static_assert(offsetof(KavroHeader, time_high) == 48);
static_assert(offsetof(KavroHeader, thread_id) == 52);
static_assert(offsetof(KavroHeader, wrap_mark) == 56);
static_assert(offsetof(KavroHeader, ready) == 64);
static_assert(offsetof(KavroHeader, dumping) == 72);
static_assert(offsetof(KavroHeader, function_trace) == 73);
static_assert(offsetof(KavroHeader, log_start_ns) == 80);
static_assert(offsetof(KavroHeader, dump_ns) == 88);
static_assert(offsetof(KavroHeader, start_counter) == 96);
static_assert(offsetof(KavroHeader, dump_counter) == 104);
static_assert(offsetof(KavroHeader, exe_path) == 120);

KavroHeader* header_of(KavroContext ctx);
uint8_t function_trace_flag();
// 100-ns units since 1601 to nanoseconds since 1970.
uint64_t to_unix_ns(uint64_t time_1601);

// Copies the engine's dump directory into buf; false when there is none.
bool copy_dump_directory(char* buf, size_t size);

// Builds a NUL-terminated text in a fixed buffer without allocating or
// formatting (usable in a signal handler); cuts what does not fit.
class TextBuilder {
 public:
  TextBuilder(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  void add(const char* s);
  void add_decimal(uint64_t v);
  bool overflowed() const { return overflow_; }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
  bool overflow_ = false;
};

// The text of a printf-style record.
class FormattedText {
 public:
  FormattedText(const char* format, va_list args);
  ~FormattedText();
  FormattedText(const FormattedText&) = delete;
  FormattedText& operator=(const FormattedText&) = delete;
  const char* text() const { return text_; }

 private:
  char small_[128];
  char* heap_ = nullptr;
  const char* text_ = nullptr;
};

}  // namespace kavro
