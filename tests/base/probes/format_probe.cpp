// Formats texts longer than INT32_MAX characters through each front end, with
// the output going to sinks that only count, and prints what each returned;
// run as a child so the long formatting stays out of the test process.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/format/mt_vsprintf.h"

namespace {

// A stream that accepts every byte and counts it.
ssize_t count_bytes(void* cookie, const char*, size_t n) {
  *static_cast<uint64_t*>(cookie) += n;
  return static_cast<ssize_t>(n);
}

FILE* counting_stream(uint64_t* counter) {
  cookie_io_functions_t io{};
  io.write = count_bytes;
  return fopencookie(counter, "w", io);
}

int32_t engine_count(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vformat(nullptr, nullptr, format, ap);  // no output function: counting
  va_end(ap);
  return n;
}

int32_t snprintf_ex(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vsnprintf_ex(buf, size, format, &ap, nullptr);
  va_end(ap);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  // The format and its three int arguments come from the command line.
  const char* format = argv[1];
  int a = 1, b = 2, c = 3;

  std::printf("snprintf-count %d\n", gen_snprintf(nullptr, 0, format, a, b, c));

  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  int32_t n = gen_snprintf(buf, sizeof buf, format, a, b, c);
  std::printf("snprintf-buffer %d \"%s\"\n", n, buf);

  std::printf("engine-count %d\n", engine_count(format, a, b, c));
  std::printf("snprintf-ex %d\n", snprintf_ex(nullptr, 0, format, a, b, c));

  uint64_t counted = 0;
  FILE* sink = counting_stream(&counted);
  if (sink == nullptr) return 101;
  n = gen_fprintf(sink, format, a, b, c);
  std::fclose(sink);
  std::printf("fprintf %d bytes %llu\n", n, static_cast<unsigned long long>(counted));
  return 0;
}
