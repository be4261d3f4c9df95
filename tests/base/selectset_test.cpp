// SelectSet: one readiness wait over a growable set of sockets.
#include "base/host/selectset.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

TEST(SelectSet, ReportsReadyInterestsPerSocket) {
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
  SelectSet set;
  set.add(a[0], SelectSet::Read);
  set.add(b[0], SelectSet::Read);
  // Nothing has been written yet, so neither socket is readable, and a timeout of 0 returns
  // without waiting.
  EXPECT_EQ(set.wait(0), 0);
  ASSERT_EQ(::write(b[1], "x", 1), 1);
  set.clear();
  // The interests are built anew after clear. Socket a now asks for both, and only the write side
  // is ready because its peer has sent nothing.
  set.add(a[0], SelectSet::Read | SelectSet::Write);
  set.add(b[0], SelectSet::Read);
  // a is writable, b readable.
  EXPECT_EQ(set.wait(1000), 2);
  EXPECT_FALSE(set.isReady(a[0], SelectSet::Read));
  EXPECT_TRUE(set.isReady(a[0], SelectSet::Write));
  EXPECT_TRUE(set.isReady(b[0], SelectSet::Read));
  // A fresh socket could take data, but b was added for reading only, so no write readiness is
  // reported.
  EXPECT_FALSE(set.isReady(b[0], SelectSet::Write));
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

TEST(SelectSet, EmptySetSleepsForTheTimeout) {
  SelectSet set;
  set.clear();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set.wait(60), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // There is only a lower limit, 5 ms under the timeout, since a busy machine may wake the thread
  // late.
  EXPECT_GE(ms, 55);
}
