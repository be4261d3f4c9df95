// Front ends of the format engine.
#include "base/mt_vsprintf.h"

// TEMPORARY: stands on the runtime's formatter until the engine lands.
int32_t gen_vsnprintf(char* buf, size_t size, const char* format, va_list args) {
  return std::vsnprintf(buf, size, format, args);
}

int32_t gen_snprintf(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

int32_t gen_vfprintf(FILE* stream, const char* format, va_list args) {
  if (stream == nullptr || format == nullptr) return -1;
  return std::vfprintf(stream, format, args);
}

int32_t gen_fprintf(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}
