// Message logs of STP connections: one line per message sent or received,
// built piece by piece and handed to the host log (under the connection's
// name) and to the log's own output (nothing, a file or standard error).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "util/containers/ut_string.h"

class STPSpecClass;

class STPLog {
 public:
  static constexpr uint32_t kInitialCapacity = 16384;
  // With full messages, a buffer grown above this goes back to the
  // initial size after its line, so one huge message does not pin memory.
  static constexpr uint32_t kShrinkAbove = 65536;

  STPLog();
  STPLog(const STPLog&) = delete;
  STPLog& operator=(const STPLog&) = delete;
  virtual ~STPLog();

  void setFullMessages(bool on) { fullMessages_ = on; }
  bool getFullMessages() const { return fullMessages_; }

  void logStart(STPSpecClass* originator);
  void append(const char* text);
  void appendBytes(const char* data, uint32_t n);
  // No printf format attribute: the compiler would misread "%I64x".
  void printf(const char* format, ...);
  void vprintf(const char* format, va_list args);
  void appendHex32(uint32_t value, bool withComma);
  void appendHex64(uint64_t value, bool withComma);
  void logEnd(STPSpecClass* originator);

  // A new 16-byte heap string (gen_free) with the local time of day.
  static char* makeTimestamp();

  const char* line() const { return line_; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }

 protected:
  virtual void startLine(STPSpecClass* originator);
  virtual void writeLine(const char* line);

 private:
  void grow(uint32_t needed);

  bool fullMessages_ = false;
  char* line_ = nullptr;
  uint32_t capacity_ = kInitialCapacity;
  uint32_t length_ = 0;
  STPSpecClass* cachedOriginator_ = nullptr;
  UTString cachedName_;
};

// Writes every line to a C stream (not flushed); closes it when owned.
class STPFileLog : public STPLog {
 public:
  STPFileLog(std::FILE* file, bool ownsFile);
  ~STPFileLog() override;

 protected:
  void writeLine(const char* line) override;

 private:
  std::FILE* file_;
  bool ownsFile_;
};

// A file log whose lines start with the local time of day.
class TimestampedSTPFileLog : public STPFileLog {
 public:
  TimestampedSTPFileLog(std::FILE* file, bool ownsFile) : STPFileLog(file, ownsFile) {}

 protected:
  void startLine(STPSpecClass* originator) override;
};

// Writes every line, prefixed with the local time of day, to standard
// error and flushes it.
class TimestampedSTPStdErrLog : public STPLog {
 public:
  TimestampedSTPStdErrLog() = default;

 protected:
  void startLine(STPSpecClass* originator) override;
  void writeLine(const char* line) override;
};

// Writes "hh:mm:ss.uuuuuu" and the suffix; the result of gen_snprintf.
int32_t formatTimeOfDay(char* buffer, uint32_t size, const char* suffix);
char* newTimeOfDayString();     // 16 bytes from the heap (gen_free)
const char* timeOfDayString();  // a static 16-byte buffer

// The wall clock the time of day is read from: seconds since 1970 and
// nanoseconds. Null restores the system's real-time clock.
using STPWallClockFn = void (*)(int64_t* seconds, int32_t* nanoseconds);
void stp_set_wall_clock(STPWallClockFn clock);
