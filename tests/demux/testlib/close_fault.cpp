// Preloaded into the program by the output tests: the close of a file whose
// name is VANTREL_FAIL_CLOSE fails with EIO after the descriptor is closed,
// as a close on network storage does when it reports a write-back error.
// Streams are closed inside the C library without passing close(), so
// fclose is taken too.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether fd is open on a file whose last path component is the name asked
// for.
bool failing(int fd) {
  const char* name = std::getenv("VANTREL_FAIL_CLOSE");
  if (name == nullptr || *name == '\0' || fd < 0) return false;
  char digits[16];
  int count = 0;
  for (int v = fd; count == 0 || v > 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  char link[64] = "/proc/self/fd/";
  size_t at = std::strlen(link);
  while (count > 0) link[at++] = digits[--count];
  link[at] = '\0';
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

template <typename F>
F next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  const bool fail = failing(fd);
  const int rc = real(fd);
  if (rc != 0 || !fail) return rc;
  errno = EIO;
  return -1;
}

extern "C" int fclose(FILE* stream) {
  static auto real = next<int (*)(FILE*)>("fclose");
  const bool fail = stream != nullptr && failing(fileno(stream));
  const int rc = real(stream);
  if (rc != 0 || !fail) return rc;
  errno = EIO;
  return EOF;
}
