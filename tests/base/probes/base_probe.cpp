// Runs one fatal path named on the command line, so the tests can check its
// exit status and exact standard-error bytes from outside.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"

namespace {
void last_handler() { std::fputs("earliest handler ran\n", stderr); }
void nested_exit_handler() { gen_exit(9); }
void assert_expr(int n);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* what = argv[1];
  // Some paths are checked before any program name exists.
  if (std::strcmp(what, "oom-before-init") == 0) OUT_OF_MEM(255);
  gen_init(argv[0], 0, 0);

  if (std::strcmp(what, "oom") == 0) OUT_OF_MEM(1u << 20);
  if (std::strcmp(what, "alloc-overflow") == 0) gen_alloc_hook(1ull << 32, 1ull << 32);
  if (std::strcmp(what, "realloc-array-overflow") == 0)
    gen_realloc_array(nullptr, 1ull << 32, 1ull << 32);
  if (std::strcmp(what, "realloc-array-negative") == 0) gen_realloc_array(nullptr, 1ull << 62, 2);
  if (std::strcmp(what, "new-huge") == 0) {
    volatile size_t n = static_cast<size_t>(1) << 62;
    char* p = new char[n];
    std::printf("%p\n", static_cast<void*>(p));
  }
  if (std::strcmp(what, "assert") == 0) ASSERT(0, "n > 0", "foo.c", 12, 7);
  if (std::strcmp(what, "assert-x") == 0) ASSERT(0, "x", "a.c", 5, 0);
  if (std::strcmp(what, "assert-null") == 0) ASSERT(0, nullptr, "a.c", 5, 0);
  if (std::strcmp(what, "assert-holds") == 0) {
    ASSERT(1, "x", "a.c", 5, 0);
    GEN_ASSERT(true, "never");
    return 0;
  }
  if (std::strcmp(what, "assert-expr") == 0) assert_expr(0);
  if (std::strcmp(what, "gen-assert") == 0) GEN_ASSERT(false, "bad count %d", 5);
  if (std::strcmp(what, "error-exit-0") == 0) ERROR_EXIT(0, "done %s\n", "ok");
  if (std::strcmp(what, "error-exit-7") == 0) ERROR_EXIT(7, "broken %s", "pipe");
  if (std::strcmp(what, "perror-exit") == 0) {
    errno = ENOENT;
    PERROR_EXIT(4, "open %s", "a");
  }
  if (std::strcmp(what, "exit-minus-1") == 0) gen_exit(-1);
  if (std::strcmp(what, "scratch-ring") == 0) {
    // A fresh process: the ring holds exactly the four entries asked for.
    char* first = gen_scratch_buffer(4, 10);
    std::strcpy(first, "keep");
    for (int i = 0; i < 3; ++i)
      if (gen_scratch_buffer(4, 10) == first) return 1;
    char* fifth = gen_scratch_buffer(4, 5);
    return fifth == first && std::strcmp(fifth, "keep") == 0 ? 0 : 1;
  }
  if (std::strcmp(what, "nested-exit") == 0) {
    std::atexit(last_handler);
    std::atexit(nested_exit_handler);
    gen_exit(2);
  }
  if (std::strcmp(what, "exit-keeps-blocks") == 0) {
    // Once exiting, freed blocks stay readable for later exit handlers.
    static char* block = static_cast<char*>(gen_alloc_hook(1, 8));
    std::strcpy(block, "alive");
    std::atexit([] { std::fprintf(stderr, "%s\n", block); });
    std::atexit([] { gen_free_hook(block); });
    gen_exit(0);
  }
  return 100;
}

namespace {

// Last in the file: the line directive renames everything after it.
void assert_expr(int n) {
#line 40 "probe.c"
  ASSERT_EXPR(n > 0 && n < 10);
}

}  // namespace
