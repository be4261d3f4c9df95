// .dnm files in child processes: every truncation and byte flips of the
// fixtures refused (or read) within time and allocation limits, and the
// writer running out of file size without harming the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "symtab/dnm_support.h"

namespace sttest {
namespace {

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/dnm_probe";

TEST(DnmDamage, EveryTruncationAndByteFlipIsHandled) {
  for (const char* name : {"full43.dnm", "full35.dnm"}) {
    SCOPED_TRACE(name);
    testsupport::TempDir dir;
    std::string copy = dir.file(name);
    write_file(copy, read_file(dnm_fixture(name)));
    // SIGALRM ends a read that does not finish.
    auto r = testsupport::run_child(kProbe, {kProbe, "damage", copy, "120"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    // No truncation is accepted, every refusal says so, and no read holds
    // more than 32 times the file plus 1 MiB.
    EXPECT_NE(r.out.find(" silent 0 truncations accepted 0 "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DnmDamage, WriterOutOfFileSizeKeepsTheOldFile) {
  testsupport::TempDir dir;
  std::string target = dir.file("prog.dnm");
  Bytes old = read_file(dnm_fixture("full35.dnm"));
  write_file(target, old);
  auto r = testsupport::run_child(
      kProbe, {kProbe, "write-limited", dnm_fixture("full43.dnm"), target, "600"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "result 1\n");
  EXPECT_NE(r.err.find("error: <libst>: failed to write \"" + dir.path() + "/"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(".dnmtmp\": File too large"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(target), old);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prog.dnm"});
}

TEST(DnmDamage, WriterReplacesTheOldFileWhole) {
  testsupport::TempDir dir;
  std::string target = dir.file("prog.dnm");
  write_file(target, read_file(dnm_fixture("full35.dnm")));
  auto r = testsupport::run_child(
      kProbe, {kProbe, "write-limited", dnm_fixture("full43.dnm"), target, "100000"});
  EXPECT_EQ(r.out, "result 0\n") << r.err;
  EXPECT_EQ(read_file(target), read_file(dnm_fixture("full43.dnm")));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prog.dnm"});
}

}  // namespace
}  // namespace sttest
