// #define buckets of a .dnm: both hashes bit for bit, the chain walk, and the
// damaged chains that must end with a message rather than loop or read
// outside the records.
#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "symtab/common/st_hash_define.h"
#include "symtab/lookup_support.h"

namespace {

using sttest::DefineRec;
using sttest::DnmDescription;

// Buckets from a model of the two hashes written apart from the library
// (rotate-left-7 XOR; the six-character short-name hash).
TEST(DnmDefineHash, BucketsMatchTheModel) {
  struct Case {
    const char* name;
    int32_t buckets;
    bool rotating;
    int32_t bucket;
  };
  const Case cases[] = {
      {"FOO", 61, true, 23},
      {"BAR", 61, true, 42},
      {"MAX_TASKS", 61, true, 58},
      {"x", 61, true, 59},
      // The hash has bit 31 set: a signed modulo would give -23.
      {"CONFIG_SMP", 61, true, 34},
      {"\xe9t\xe9", 61, true, 45},
      {"abcdefgh", 7, true, 6},
      {"FOO", 61, false, 22},
      {"BAR", 61, false, 4},
      {"MAX_TASKS", 61, false, 59},
      {"x", 7, false, 1},
      {"CONFIG_SMP", 61, false, 17},
      {"\xe9t\xe9", 61, false, 45},
      {"abcdefgh", 7, false, 5},
      {"", 61, false, 0},
      {"", 61, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_HashDefineBucket(c.name, c.buckets, c.rotating), c.bucket)
        << c.name << " " << c.buckets << " " << c.rotating;
  EXPECT_EQ(ST_HashDefineRotatingHash("CONFIG_SMP"), 0xb469fcbdu);
  EXPECT_EQ(ST_HashDefineBucket("FOO", 0, true), -1);
}

class DnmDefines : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDnm* dnm_ = nullptr;
  void TearDown() override {
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
  }
  // Seven buckets; `heads` gives each bucket's first record.
  STDnm* load(DnmDescription& d, const std::vector<int32_t>& heads, bool rotating) {
    d.values(STDNM_HASH_DEFINE_HASHS, heads);
    if (rotating) d.directory(STDNM_HASH_DEFINE_HASHS, 1);
    dnm_ = d.load(dir_.file("d.dnm"));
    return dnm_;
  }
  std::string value_of(const STHashDefine* h) {
    return h == nullptr ? "<none>" : STDnm_StringFromISS(dnm_, h->value);
  }
};

TEST_F(DnmDefines, FindsThroughEitherHash) {
  for (bool rotating : {true, false}) {
    SCOPED_TRACE(rotating);
    DnmDescription d;
    // Rotating, 7 buckets: FOO 6, BAR 0, x 1, abcdefgh 6.
    // Short-name, 7 buckets: FOO 4, BAR 5, x 1, abcdefgh 5.
    d.define({"abcdefgh", "8"});                // 0
    d.define({"FOO", "1", 0});                  // 1 -> 0
    d.define({"BAR", "2", rotating ? -1 : 0});  // 2
    d.define({"x", "3"});                       // 3
    std::vector<int32_t> heads(7, -1);
    if (rotating) {
      heads[6] = 1;
      heads[0] = 2;
    } else {
      heads[4] = 1;  // FOO alone in its bucket; its link is never followed
      heads[5] = 2;  // BAR -> abcdefgh
    }
    heads[1] = 3;
    ASSERT_NE(load(d, heads, rotating), nullptr);
    EXPECT_EQ(value_of(STDnm_HashDefineFromName(dnm_, "FOO")), "1");
    EXPECT_EQ(value_of(STDnm_HashDefineFromName(dnm_, "BAR")), "2");
    EXPECT_EQ(value_of(STDnm_HashDefineFromName(dnm_, "x")), "3");
    EXPECT_EQ(value_of(STDnm_HashDefineFromName(dnm_, "abcdefgh")), "8");
    // Same bucket, not there; case matters.
    EXPECT_EQ(STDnm_HashDefineFromName(dnm_, "foo"), nullptr);
    EXPECT_EQ(STDnm_HashDefineFromName(dnm_, "MAX_TASKS"), nullptr);
    EXPECT_EQ(STDnm_HashDefineFromName(dnm_, nullptr), nullptr);
    STDnm_DetachFrom(dnm_);
    dnm_ = nullptr;
  }
  EXPECT_EQ(STDnm_HashDefineFromName(nullptr, "FOO"), nullptr);
}

TEST_F(DnmDefines, NoBucketsFindNothing) {
  DnmDescription d;
  dnm_ = d.load(dir_.file("d.dnm"));
  ASSERT_NE(dnm_, nullptr);
  testsupport::MessageLog log;
  EXPECT_EQ(STDnm_HashDefineFromName(dnm_, "FOO"), nullptr);
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(DnmDefines, DamagedChainsEndWithTheMessage) {
  struct Case {
    const char* what;
    int32_t head;  // of FOO's bucket (rotating: 6)
    int32_t chain0, chain1;
    const char* message;
  };
  // Records: 0 "A", 1 "B"; FOO is never found, so the walk goes to the end.
  const Case cases[] = {
      {"index equal to the record count", 0, 2, -1, "<libst>: bad iHashDefine (2)"},
      {"cycle of two", 0, 1, 0, "<libst>: bad iHashDefine (0)"},
      {"record naming itself", 1, -1, 1, "<libst>: bad iHashDefine (1)"},
      {"head below -1", -2, -1, -1, "<libst>: bad iHashDefine (-2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DnmDescription d;
    d.define({"A", "1", c.chain0});
    d.define({"B", "2", c.chain1});
    std::vector<int32_t> heads(7, -1);
    heads[6] = c.head;
    ASSERT_NE(load(d, heads, true), nullptr);
    testsupport::MessageLog log;
    EXPECT_EQ(STDnm_HashDefineFromName(dnm_, "FOO"), nullptr);
    EXPECT_EQ(log.joined(), std::string("3:") + c.message);
    STDnm_DetachFrom(dnm_);
    dnm_ = nullptr;
  }
}

}  // namespace
