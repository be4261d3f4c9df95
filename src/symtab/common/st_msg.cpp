// libst's message printers, checked narrowings and checked record access.
#include <cstdarg>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"

namespace {

// Sends printf-style messages to the message hook at fixed levels, narrows integers with an
// optional warning, and turns record indexes into pointers. The narrowings and the record access
// report through the same printers. A narrowing returns the cast value whether or not it warns,
// and the flag it consults is read without filling the flag table, so it stays quiet until some
// flag operation has run.
constexpr const char* kPrefix = "<libst>: ";

// The prefix is joined to the format rather than to finished text, so it must hold no percent
// sign. The joined string is freed as soon as the hook returns.
void print(uint32_t level, const char* prefix, const char* format, va_list args) {
  char* full = gen_strcat2(prefix, format);
  gen_message_hook(level, full, args);
  gen_free_hook(full);
}

}  // namespace

#define ST_PRINTER(fn, level)          \
  void fn(const char* format, ...) {   \
    va_list ap;                        \
    va_start(ap, format);              \
    print(level, kPrefix, format, ap); \
    va_end(ap);                        \
  }

// These printers differ only in level; ST_ErrorErrno adds GEN_LEVEL_WITH_ERRNO to the error level,
// which makes 103.
ST_PRINTER(ST_Error, GEN_LEVEL_ERROR)
ST_PRINTER(ST_ErrorErrno, GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_ERROR)
ST_PRINTER(ST_Warning, GEN_LEVEL_WARNING)
ST_PRINTER(ST_Warning2, GEN_LEVEL_WARNING)
ST_PRINTER(ST_Info, GEN_LEVEL_INFO)

#undef ST_PRINTER

void ST_Fatal(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  print(GEN_LEVEL_FATAL, kPrefix, format, ap);
  va_end(ap);
  // Runs after the message is out. If the hook returns, ST_Fatal returns to its caller too.
  gen_call_exit_hook(1);
}

void ST_Unimplemented(const char* format, ...) {
  // A null format cannot be joined to a prefix, so this case bypasses print.
  if (format == nullptr) {
    gen_warning("libst: unimplemented functionality");
    return;
  }
  va_list ap;
  va_start(ap, format);
  print(GEN_LEVEL_WARNING, "<libst>: unimplemented: ", format, ap);
  va_end(ap);
}

// --- checked narrowings ---

namespace {
// `changed` is tested first, so the flag matters only when a value was really altered.
bool lost(bool changed) { return changed && ST_FlagOn(STFLAG_warnOnIntInfoLost); }
}  // namespace

int32_t ST_Int32FromInt64(int64_t value) {
  int32_t r = static_cast<int32_t>(value);
  // `r` is widened back to 64 bits for the comparison, which exposes lost high bits and changed
  // signs: 0x100000005 narrows to 5, and 0x80000000 becomes negative.
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit int to 32-bit int.");
  return r;
}

STIndex ST_IndexFromInt64(int64_t value) {
  STIndex r = static_cast<STIndex>(value);
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit int to Index.");
  return r;
}

STTableSize ST_TableSizeFromInt64(int64_t value) {
  STTableSize r = static_cast<STTableSize>(value);
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit int to TableSize.");
  return r;
}

STTime ST_TimeFromTimeT(int64_t value) {
  STTime r = static_cast<STTime>(value);
  if (lost(r != value)) ST_Warning("Value truncated when casting time_t to Time.");
  return r;
}

uint32_t ST_UInt32FromUInt64(uint64_t value) {
  uint32_t r = static_cast<uint32_t>(value);
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit uint to 32-bit uint.");
  return r;
}

uint8_t ST_UInt8FromUInt64(uint64_t value) {
  uint8_t r = static_cast<uint8_t>(value);
  // Keeps the low 8 bits, so 300 becomes 44.
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit uint to 8-bit uint.");
  return r;
}

int16_t ST_Int16FromInt64(int64_t value) {
  int16_t r = static_cast<int16_t>(value);
  // A value can change sign here: 40000 becomes -25536.
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit int to 16-bit int.");
  return r;
}

int32_t ST_LongFromInt64(int64_t value) {
  int32_t r = static_cast<int32_t>(value);
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit int to long.");
  return r;
}

uint32_t ST_ULongFromUInt64(uint64_t value) {
  uint32_t r = static_cast<uint32_t>(value);
  if (lost(r != value)) ST_Warning("Value truncated when casting 64-bit uint to ulong.");
  return r;
}

int32_t ST_IntFromLong(int32_t value) { return value; }
STIndex ST_IndexFromLong(int32_t value) { return value; }
STTime ST_TimeFromLong(int32_t value) { return value; }

// --- checked record access ---

void* ST_CheckedRecord(const void* array, int32_t count, int32_t index, int32_t size,
                       const char* bad_index_format) {
  if (index == -1) return nullptr;
  // One unsigned comparison covers both ends of the range: -2 turns into 4294967294 and fails like
  // an index that is too large.
  if (array == nullptr || count <= 0 ||
      static_cast<uint32_t>(index) >= static_cast<uint32_t>(count)) {
    ST_Error(bad_index_format, index);
    return nullptr;
  }
  // The offset is computed in 64 bits, so a large index times the record size does not overflow 32
  // bits.
  return const_cast<char*>(static_cast<const char*>(array)) + static_cast<int64_t>(index) * size;
}
