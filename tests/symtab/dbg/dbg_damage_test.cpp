// .dbg files in child processes: every truncation and byte flips of the
// fixtures refused (or read) within time and allocation limits.
#include <gtest/gtest.h>

#include <string>

#include "support/child.h"
#include "symtab/dbg_support.h"

namespace sttest {
namespace {

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/dbg_probe";

TEST(DbgDamage, EveryTruncationAndByteFlipIsHandled) {
  for (const char* name : {"full41.dbg", "full36.dbg", "full25.dbg"}) {
    SCOPED_TRACE(name);
    testsupport::TempDir dir;
    std::string copy = dir.file(name);
    write_file(copy, read_file(std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/dbg/" + name));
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

}  // namespace
}  // namespace sttest
