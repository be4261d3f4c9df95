/*
 * Collects the pieces of one log line in a heap buffer and hands the finished line to the host log
 * and to a virtual output. A line runs from logStart, which lets startLine add a prefix, through
 * the append and printf calls to logEnd, which sends it out and empties the buffer. Between calls
 * the text stays NUL-terminated and length_ stays below capacity_. Without full messages the text
 * is cut at the capacity; with them the buffer grows.
 */
#include "stp/stp_log.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "platform/plat_clock.h"
#include "stp/stp_specclass.h"

namespace {

STPWallClockFn g_wall_clock = nullptr;

constexpr uint32_t kTimeOfDaySize = 16;

}  // namespace

void stp_set_wall_clock(STPWallClockFn clock) { g_wall_clock = clock; }

int32_t formatTimeOfDay(char* buffer, uint32_t size, const char* suffix) {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  if (g_wall_clock != nullptr)
    g_wall_clock(&seconds, &nanoseconds);
  else
    plat::wall_clock(&seconds, &nanoseconds);
  int32_t hour = 0, minute = 0, second = 0;
  plat::local_time_of_day(seconds, &hour, &minute, &second);
  // Nanoseconds are cut to microseconds, not rounded: 123456789 prints as 123456. With an empty
  // suffix the text has 15 characters, which with the NUL just fills kTimeOfDaySize.
  return gen_snprintf(buffer, size, "%02d:%02d:%02d.%06d%s", hour, minute, second,
                      nanoseconds / 1000, suffix);
}

char* newTimeOfDayString() {
  char* text = static_cast<char*>(gen_alloc_hook(1, kTimeOfDaySize));
  formatTimeOfDay(text, kTimeOfDaySize, "");
  return text;
}

const char* timeOfDayString() {
  // The buffer is shared by all callers, so the next call overwrites the text returned before.
  static char buffer[kTimeOfDaySize];
  formatTimeOfDay(buffer, kTimeOfDaySize, "");
  return buffer;
}

STPLog::STPLog() { line_ = static_cast<char*>(gen_alloc_hook(1, capacity_)); }

STPLog::~STPLog() { gen_free_hook(line_); }

char* STPLog::makeTimestamp() { return newTimeOfDayString(); }

// needed leaves out the closing NUL, hence the capacity - 1 in the loop: 40000 characters take a
// buffer of 16384 bytes to 65536. The block may move, so pointers into line_ must be taken again
// afterwards.
void STPLog::grow(uint32_t needed) {
  uint64_t capacity = capacity_;
  while (capacity - 1 < needed) capacity *= 2;
  line_ = static_cast<char*>(gen_realloc_array(line_, capacity, 1));
  capacity_ = static_cast<uint32_t>(capacity);
}

void STPLog::appendBytes(const char* data, uint32_t n) {
  if (data == nullptr) return;
  if (fullMessages_) {
    if (capacity_ - 1 < length_ + n) grow(length_ + n);
  } else {
    // One byte stays reserved for the NUL: at capacity 16384 and length 16380 only 3 more bytes
    // fit.
    uint32_t room = capacity_ - 1 - length_;
    if (n > room) n = room;
  }
  std::memcpy(line_ + length_, data, n);
  length_ += n;
  line_[length_] = '\0';
}

void STPLog::append(const char* text) {
  if (text == nullptr) return;
  appendBytes(text, static_cast<uint32_t>(std::strlen(text)));
}

void STPLog::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void STPLog::vprintf(const char* format, va_list args) {
  // Unlike in appendBytes, room counts the byte for the NUL, as the formatter expects.
  uint32_t room = capacity_ - length_;
  va_list copy;
  // The first pass uses up its argument list, so it works on a copy and leaves args usable for a
  // second pass.
  va_copy(copy, args);
  int32_t n = gen_vsnprintf(line_ + length_, room, format, copy);
  va_end(copy);
  if (n < 0) {
    // A failed format may have left partial text, so the line is closed again at its old length.
    line_[length_] = '\0';
    return;
  }
  uint32_t wanted = static_cast<uint32_t>(n);
  // A result equal to room does not fit either, because its last character had to give way to the
  // NUL.
  if (wanted < room) {
    length_ += wanted;
    return;
  }
  if (!fullMessages_) {
    length_ = capacity_ - 1;  // cut to the room left
    return;
  }
  grow(length_ + wanted);
  va_copy(copy, args);
  gen_vsnprintf(line_ + length_, capacity_ - length_, format, copy);
  va_end(copy);
  length_ += wanted;
}

void STPLog::appendHex32(uint32_t value, bool withComma) { appendHex64(value, withComma); }

void STPLog::appendHex64(uint64_t value, bool withComma) {
  // The longest text, 0x with 16 digits and the comma and blank, takes 21 bytes with its NUL.
  char text[24];
  int32_t n = gen_snprintf(text, sizeof text, "0x%I64x%s", value, withComma ? ", " : "");
  appendBytes(text, static_cast<uint32_t>(n));
}

void STPLog::logStart(STPSpecClass* originator) {
  // Text left by a line that never reached logEnd is reported under two channels and dropped, so
  // that it cannot run into the new line.
  if (length_ != 0) {
    const char* text = "logStart called but still have log data";
    KAVRO_LogString(originator != nullptr ? originator->getLogName() : "NULL originator", text);
    KAVRO_LogString("STPLogError", text);
    length_ = 0;
    line_[0] = '\0';
  }
  startLine(originator);
}

void STPLog::logEnd(STPSpecClass* originator) {
  line_[length_] = '\0';
  // The host log gets the line without its line feed, while writeLine below gets it with one.
  if (length_ > 0 && line_[length_ - 1] == '\n') line_[length_ - 1] = '\0';
  const char* channel = "NULL originator";
  if (originator != nullptr) {
    // The name is fetched only when the originator changes, which saves a getLogName call per
    // line.
    if (originator != cachedOriginator_) {
      cachedName_ = originator->getLogName();
      cachedOriginator_ = originator;
    }
    channel = cachedName_.c_str();
  }
  KAVRO_LogString(channel, line_);
  // Puts back the line feed taken off above; a line without one (cut at
  // the capacity) gives up its last character for it.
  if (length_ > 0) line_[length_ - 1] = '\n';
  writeLine(line_);
  if (fullMessages_ && capacity_ > kShrinkAbove) {
    // This has to follow writeLine, which still reads the old block. The text is no longer needed,
    // so a fresh block replaces it without copying.
    gen_free_hook(line_);
    capacity_ = kInitialCapacity;
    line_ = static_cast<char*>(gen_alloc_hook(1, capacity_));
  }
  length_ = 0;
  line_[0] = '\0';
}

void STPLog::startLine(STPSpecClass*) {}

void STPLog::writeLine(const char*) {}

STPFileLog::STPFileLog(std::FILE* file, bool ownsFile) : file_(file), ownsFile_(ownsFile) {}

STPFileLog::~STPFileLog() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

void STPFileLog::writeLine(const char* line) {
  if (file_ != nullptr) std::fwrite(line, 1, std::strlen(line), file_);
}

void TimestampedSTPFileLog::startLine(STPSpecClass*) {
  static char prefix[1024];
  formatTimeOfDay(prefix, sizeof prefix, ": ");
  // The prefix goes through append, so it counts towards the line's length and capacity like any
  // other text.
  append(prefix);
}

void TimestampedSTPStdErrLog::startLine(STPSpecClass*) {
  static char prefix[1024];
  formatTimeOfDay(prefix, sizeof prefix, ": ");
  append(prefix);
}

void TimestampedSTPStdErrLog::writeLine(const char* line) {
  std::fwrite(line, 1, std::strlen(line), stderr);
  std::fflush(stderr);
}
