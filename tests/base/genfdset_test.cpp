// Descriptor wait sets over real socket pairs, including descriptor numbers
// beyond the 1024 that a select() bit mask could hold.
#include "base/host/genfdset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

// Checks waiting on sets of descriptors, and the flags table that holds the answers, with real
// sockets. Pair and FdSet tie sockets and sets to a scope. The usual path is to clear a set, add
// descriptors with condition bits, wait, then ask for each descriptor's conditions. A wait returns
// the number of ready conditions, not of descriptors, or -1 on failure. The last test works on the
// table directly and then hands it to a set for release.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

struct FdSet {
  gen_fdset s{};
  FdSet() { gen_fdset_clear(&s); }
  ~FdSet() { gen_fdset_release(&s); }
};

TEST(FdSet, ReadinessPerDescriptorAndCondition) {
  Pair p, q;
  ASSERT_EQ(::write(p.b, "x", 1), 1);
  FdSet f;
  gen_fdset_add(p.a, &f.s, GEN_FD_READ | GEN_FD_WRITE);
  gen_fdset_add(q.a, &f.s, GEN_FD_READ);
  EXPECT_EQ(f.s.bound, std::max(p.a, q.a) + 1);
  gen_timeval tv{1, 0};
  // p.a readable and writable (two), q.a nothing.
  EXPECT_EQ(gen_fdset_wait(&f.s, &tv), 2);
  // GEN_FD_ERROR is asked for too but not returned, because the answer holds only the conditions
  // that were found ready.
  EXPECT_EQ(gen_fdset_test(p.a, &f.s, GEN_FD_READ | GEN_FD_WRITE | GEN_FD_ERROR),
            GEN_FD_READ | GEN_FD_WRITE);
  EXPECT_EQ(gen_fdset_test(p.a, &f.s, GEN_FD_WRITE), GEN_FD_WRITE);
  EXPECT_EQ(gen_fdset_test(q.a, &f.s, GEN_FD_READ), 0);
  EXPECT_EQ(gen_fdset_test(999, &f.s, GEN_FD_READ), 0);

  // Ready in one wait, not in the next: the second answer is 0.
  char c;
  ASSERT_EQ(::read(p.a, &c, 1), 1);
  // Clearing also drops the write request on p.a. That socket stays writable, so leaving the
  // request in would make the next count 1 instead of 0.
  gen_fdset_clear(&f.s);
  gen_fdset_add(p.a, &f.s, GEN_FD_READ);
  gen_timeval zero{0, 0};
  EXPECT_EQ(gen_fdset_wait(&f.s, &zero), 0);
  EXPECT_EQ(gen_fdset_test(p.a, &f.s, GEN_FD_READ), 0);

  // A closed peer reads as ready, as select() reports it.
  ::close(p.b);
  // The -1 keeps ~Pair from closing the number a second time, when it might already belong to
  // another open file.
  p.b = -1;
  // The descriptor is not added again. The set keeps its requests across waits, unlike the masks
  // of select(), which each call overwrites.
  EXPECT_EQ(gen_fdset_wait(&f.s, &zero), 1);
  EXPECT_EQ(gen_fdset_test(p.a, &f.s, GEN_FD_READ), GEN_FD_READ);
}

TEST(FdSet, EmptySetSleepsForTheTimeOut) {
  FdSet f;
  gen_timeval tv{0, 300000};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gen_fdset_wait(&f.s, &tv), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // duration_cast rounds down, so a sleep of 299.9 ms would count as 299 and fail.
  EXPECT_GE(ms, 300);
}

TEST(FdSet, BadDescriptorFails) {
  FdSet f;
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  gen_fdset_add(fd, &f.s, GEN_FD_READ);
  gen_timeval zero{0, 0};
  EXPECT_EQ(gen_fdset_wait(&f.s, &zero), -1);
}

TEST(FdSet, ManyHighDescriptors) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The highest number asked for below is 1100 + 3 * 79 = 1337, which must lie under the soft
  // limit or F_DUPFD_CLOEXEC fails.
  const rlim_t want = 1400;
  if (rl.rlim_cur < want) {
    if (rl.rlim_max < want) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = rl;
    raised.rlim_cur = want;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  // 80 pairs whose read ends are moved above 1100.
  std::vector<int> reads, writes;
  for (int i = 0; i < 80; ++i) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int high = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 1100 + 3 * i);
    ASSERT_GE(high, 1100);
    ::close(fds[0]);
    reads.push_back(high);
    writes.push_back(fds[1]);
  }
  // Indexes 0, 2, ... 78 get a byte, so 40 of the 80 read ends are ready.
  for (size_t i = 0; i < reads.size(); i += 2) ASSERT_EQ(::write(writes[i], "y", 1), 1);
  {
    FdSet f;
    for (int fd : reads) gen_fdset_add(fd, &f.s, GEN_FD_READ);
    EXPECT_EQ(f.s.read_capacity, 128);  // 80 entries: doubled once from 64
    EXPECT_EQ(f.s.read_set[0], 80u);
    gen_timeval tv{1, 0};
    EXPECT_EQ(gen_fdset_wait(&f.s, &tv), 40);
    for (size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(gen_fdset_test(reads[i], &f.s, GEN_FD_READ), i % 2 == 0 ? GEN_FD_READ : 0) << i;
    }
    EXPECT_EQ(f.s.results->entry_count, 40);
    // The table doubles when entries outnumber buckets: 16 holds 16, the 17th entry brings 32 and
    // the 33rd brings 64, enough for 40.
    EXPECT_EQ(f.s.results->bucket_count, 64);
  }
  for (int fd : reads) ::close(fd);
  for (int fd : writes) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(FdFlags, TableGrowsAndReusesNodes) {
  gen_fdflags_table* t = nullptr;
  gen_fdflags_prepare(&t);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bucket_count, 0);
  for (int32_t s = 0; s < 16; ++s) gen_fdflags_set(t, s * 7 - 20, 1);
  EXPECT_EQ(t->bucket_count, 16);
  gen_fdflags_set(t, 500, 2);
  EXPECT_EQ(t->bucket_count, 32);
  EXPECT_EQ(t->entry_count, 17);
  for (int32_t s = 0; s < 16; ++s) EXPECT_EQ(gen_fdflags_get(t, s * 7 - 20, 7), 1) << s;
  EXPECT_EQ(gen_fdflags_get(t, 500, 7), 2);
  gen_fdflags_set(t, 500, 4);  // bits accumulate
  EXPECT_EQ(gen_fdflags_get(t, 500, 7), 6);
  EXPECT_EQ(gen_fdflags_get(t, 500, 2), 2);

  gen_fdflags_reset(t);
  EXPECT_EQ(t->entry_count, 0);
  EXPECT_EQ(t->bucket_count, 32);
  EXPECT_EQ(gen_fdflags_get(t, 500, 7), 0);
  gen_fdflags_node* first_free = t->free_list;
  // Saved before the next set call, which takes first_free off the list and may relink it.
  gen_fdflags_node* second_free = first_free->next;
  gen_fdflags_set(t, 3, 1);
  EXPECT_EQ(t->free_list, second_free);  // the node came from the free list
  EXPECT_EQ(first_free->socket, 3);

  // Wang's hash on the sign-widened value with logical shifts.
  EXPECT_EQ(gen_fdflags_hash(1), 0x4636b9c923744b91ull);
  EXPECT_EQ(gen_fdflags_hash(-1), 0xffff00002374039aull);

  gen_fdset holder{};
  // The holder takes over the table, so t must not be used after the release.
  holder.results = t;
  gen_fdset_release(&holder);
}

}  // namespace
