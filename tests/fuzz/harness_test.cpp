// The fuzz harness's clean-up after a fatal exit: what the guarded call
// opened and allocated is closed and freed, and nothing that was there
// before it is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/memory/indgen.h"
#include "fuzz/harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define HARNESS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARNESS_TEST_ASAN 1
#endif
#endif
#ifdef HARNESS_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

[[maybe_unused]] bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

struct Inside {
  int fd = -1;             // a descriptor the call opens
  std::FILE* stream = nullptr;
  void* c_block = nullptr;  // from malloc, asked for by this program
  void* hooked = nullptr;   // from the allocation hooks
};

// Opens and allocates one of each, then leaves as a fatal exit does when
// `fatal` is set.
[[maybe_unused]] void open_and_allocate(Inside* in, bool fatal) {
  in->fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  in->stream = std::fopen("/dev/null", "r");
  in->c_block = std::malloc(40);
  in->hooked = gen_alloc_hook(1, 40);
  if (fatal) fuzz::leave_guarded_call();
}

class GuardedCall : public testing::TestWithParam<bool> {};

TEST_P(GuardedCall, ClosesAndFreesOnlyWhatAFatalCallLeft) {
#ifndef HARNESS_TEST_ASAN
  GTEST_SKIP() << "without the address sanitizer nothing is freed";
#else
  const bool fatal = GetParam();
  fuzz::init();
  // A descriptor opened before the call that lies above the lowest free one
  // (as the sanitizer's symbolizer pipes can): not the call's to close.
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const int hole = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GT(before, hole);
  close(hole);

  Inside in;
  EXPECT_EQ(fuzz::guarded([&] { open_and_allocate(&in, fatal); }), !fatal);
  ASSERT_NE(in.stream, nullptr);

  EXPECT_TRUE(is_open(before));
  EXPECT_TRUE(is_open(pipe_fds[0]));
  EXPECT_TRUE(is_open(pipe_fds[1]));
  // A freed block is poisoned; a live one is not.
  EXPECT_EQ(is_open(in.fd), !fatal);
  EXPECT_EQ(__asan_address_is_poisoned(in.stream) != 0, fatal);
  EXPECT_EQ(__asan_address_is_poisoned(in.c_block) != 0, fatal);
  EXPECT_EQ(__asan_address_is_poisoned(in.hooked) != 0, fatal);

  if (!fatal) {
    close(in.fd);
    std::fclose(in.stream);
    std::free(in.c_block);
    gen_free_hook(in.hooked);
  }
  close(before);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
#endif
}

INSTANTIATE_TEST_SUITE_P(NormalAndFatal, GuardedCall, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "Fatal" : "Normal";
                         });

// A walk goes on after a fatal exit with the step after the one that ended
// it, at the same position; what the fatal steps opened is closed even in
// the calls that resume a walk, and what was open before it stays.
TEST(WalkSteps, ResumesAtTheStepAfterAFatalOneAndClosesWhatItOpened) {
  fuzz::init();
  const int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  struct Ran {
    uint64_t at;
    int32_t step;
  };
  static Ran ran[16];
  static int fds[16];
  static int nran = 0, nfds = 0;
  nran = nfds = 0;
  fuzz::walk_steps(10, 20, 4, 3, [](uint64_t at, int32_t step) {
    ran[nran++] = {at, step};
    const bool fatal = (at == 10 && step == 1) || (at == 14 && step == 2) || at == 18;
    if (fatal) {
      fds[nfds++] = open("/dev/null", O_RDONLY | O_CLOEXEC);
      fuzz::leave_guarded_call();
    }
  });
  const Ran expected[] = {{10, 0}, {10, 1}, {10, 2}, {14, 0}, {14, 1},
                          {14, 2}, {18, 0}, {18, 1}, {18, 2}};
  ASSERT_EQ(nran, 9);
  for (int i = 0; i < nran; ++i) {
    EXPECT_EQ(ran[i].at, expected[i].at) << i;
    EXPECT_EQ(ran[i].step, expected[i].step) << i;
  }
  ASSERT_EQ(nfds, 5);
  for (int i = 0; i < nfds; ++i) EXPECT_FALSE(is_open(fds[i])) << fds[i];
  EXPECT_TRUE(is_open(before));
  close(before);
}

// Where a call keeps the block it makes (a fatal exit frees it).
[[maybe_unused]] void* volatile g_made = nullptr;

// The clean-up after a fatal exit learns whether the call made blocks that
// are about to be freed: a hooked block or a C heap block it asked for, not
// one made before the call nor one it gave back.
TEST(FatalCallLeftBlocks, TellsTheCleanUpWhetherTheCallMadeBlocks) {
#ifndef HARNESS_TEST_ASAN
  GTEST_SKIP() << "without the address sanitizer C heap blocks are not followed";
#else
  fuzz::init();
  static bool answer = false;
  void* earlier = gen_alloc_hook(1, 16);
  const struct {
    const char* name;
    // 0 nothing, 1 a hooked block, 2 a C heap block, 3 both given back;
    // 4 enough hooked blocks to grow the harness's table, all given back,
    // 5 the same but the last one kept
    int make;
    bool expected;
  } cases[] = {{"nothing", 0, false},
               {"hooked", 1, true},
               {"C heap", 2, true},
               {"made and given back", 3, false},
               {"many made and given back", 4, false},
               {"many made, one kept", 5, true}};
  for (const auto& c : cases) {
    answer = !c.expected;
    static int make = 0;
    make = c.make;
    EXPECT_FALSE(fuzz::guarded(
        [] {
          if (make == 1) g_made = gen_alloc_hook(1, 24);
          if (make == 2) g_made = std::malloc(24);
          if (make == 3) {
            gen_free_hook(gen_alloc_hook(1, 24));
            std::free(std::malloc(24));
          }
          if (make >= 4) {
            static void* many[3000];
            for (void*& p : many) p = gen_alloc_hook(1, 24);
            for (void* p : many) {
              if (make == 5 && p == many[2999]) g_made = p;
              else gen_free_hook(p);
            }
          }
          fuzz::leave_guarded_call();
        },
        [] { answer = fuzz::fatal_call_left_blocks(); }))
        << c.name;
    EXPECT_EQ(answer, c.expected) << c.name;
  }
  gen_free_hook(earlier);
#endif
}

// Process-wide state: a table made before the first call and grown inside
// one (as a lazily built list would be).
[[maybe_unused]] std::vector<int>* g_table = nullptr;

[[maybe_unused]] void grow_table_then_leave(bool fatal) {
  g_table->resize(g_table->size() + 4096);
  if (fatal) fuzz::leave_guarded_call();
}

// With the audit on, a fatal exit that would free a block still reachable
// from the program's globals ends the process and shows where the block
// was made; one
// that frees only what nothing outside the call holds, or a normal call,
// passes.
TEST(AuditedGuardedCall, StopsWhenAFatalExitWouldFreeProcessWideState) {
#ifndef HARNESS_TEST_ASAN
  GTEST_SKIP() << "without the address sanitizer nothing is freed";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("VANTREL_FUZZ_AUDIT", "1", 1);
  EXPECT_DEATH(
      {
        fuzz::init();
        g_table = new std::vector<int>(1);
        EXPECT_TRUE(fuzz::guarded([] { grow_table_then_leave(false); }));
        Inside in;
        EXPECT_FALSE(fuzz::guarded([&] { open_and_allocate(&in, true); }));
        std::fprintf(stderr, "nothing held\n");
        fuzz::guarded([] { grow_table_then_leave(true); });
      },
      "nothing held\n(.|\n)*fuzz audit: a block the call made(.|\n)*grow_table_then_leave");
  unsetenv("VANTREL_FUZZ_AUDIT");
#endif
}

}  // namespace
