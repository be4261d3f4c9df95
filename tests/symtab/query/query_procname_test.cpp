// Procedure names without their argument list against c++filt -p: the code
// symbols of the system libstdc++, demangled in full and without
// parameters by c++filt and committed by tools/gen_procname_pairs.py. The
// rows where the name part differs from c++filt by design are committed
// beside them with the result they must give and the reason.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "symtab/oracle_rows.h"
#include "symtab/query/st_query.h"

namespace {

std::string without_args(const std::string& name) {
  char* s = ST_ProcNameWithoutArgs(name.c_str(), 0);
  std::string out = s != nullptr ? s : "(null)";
  gen_free_hook(s);
  return out;
}

TEST(ProcNameOracle, MatchesCxxfiltWithoutParameters) {
  const auto pairs = sttest::oracle_rows("procname_pairs.txt");
  const auto differ = sttest::oracle_rows("procname_differ.txt");
  ASSERT_GE(pairs.size(), 300u);
  ASSERT_FALSE(differ.empty());

  std::map<std::string, std::string> byDesign;  // full form -> listed result
  for (const auto& d : differ) {
    ASSERT_EQ(d.size(), 3u) << d[0];
    EXPECT_FALSE(d[2].empty()) << "no reason given for " << d[0];
    byDesign[d[0]] = d[1];
  }

  size_t checkedByDesign = 0;
  for (const auto& p : pairs) {
    ASSERT_EQ(p.size(), 2u) << p[0];
    auto listed = byDesign.find(p[0]);
    if (listed == byDesign.end()) {
      EXPECT_EQ(without_args(p[0]), p[1]) << p[0];
    } else {
      EXPECT_EQ(without_args(p[0]), listed->second) << p[0];
      EXPECT_NE(listed->second, p[1]) << "listed as different but c++filt agrees: " << p[0];
      ++checkedByDesign;
    }
  }
  // Every listed row is one of the pairs, so none is left unchecked.
  EXPECT_EQ(checkedByDesign, byDesign.size());
}

}  // namespace
