// Call results: a fresh status is success with an empty (not null) text, and
// copies share the fixed text.
#include <gtest/gtest.h>

#include "stp/stp_status.h"

namespace {

TEST(StpStatus, FreshIsSuccessWithEmptyText) {
  STPStatus s;
  EXPECT_EQ(s.code, 0);
  ASSERT_NE(s.message, nullptr);
  EXPECT_STREQ(s.message, "");
}

TEST(StpStatus, CopiesShareTheText) {
  STPStatus a("[awaitResponse]: reached timeout while waiting to receive response",
              STP_STATUS_TIMED_OUT);
  STPStatus b;
  b = a;
  EXPECT_EQ(b.message, a.message);
  EXPECT_EQ(b.code, 7);
}

}  // namespace
