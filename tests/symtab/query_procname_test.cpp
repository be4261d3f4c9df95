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
#include "support/files.h"
#include "symtab/st_query.h"

namespace {

// The tab-separated fields of every line that is not a comment.
std::vector<std::vector<std::string>> rows(const std::string& file) {
  const std::string text =
      testsupport::read_file(std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/" + file);
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    out.push_back(fields);
  }
  return out;
}

std::string without_args(const std::string& name) {
  char* s = ST_ProcNameWithoutArgs(name.c_str(), 0);
  std::string out = s != nullptr ? s : "(null)";
  gen_free_hook(s);
  return out;
}

TEST(ProcNameOracle, MatchesCxxfiltWithoutParameters) {
  const auto pairs = rows("procname_pairs.txt");
  const auto differ = rows("procname_differ.txt");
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
