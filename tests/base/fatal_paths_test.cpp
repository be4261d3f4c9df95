// The fatal paths, each run in a real child process: exit status and the
// exact bytes on standard error.
#include <gtest/gtest.h>

#include "support/child.h"

namespace {

struct FatalCase {
  const char* scenario;
  int status;
  const char* err;
};

const FatalCase kCases[] = {
    {"oom", 3, "base_probe: fatal: Out of memory (0x0000000000100000 bytes requested)\n"},
    {"oom-before-init", 3, "fatal: Out of memory (0x00000000000000FF bytes requested)\n"},
    {"alloc-overflow", 3,
     "base_probe: fatal: Attempt to allocate 0x100000000 * 0x100000000 bytes\n"},
    {"realloc-array-overflow", 3,
     "base_probe: fatal: Attempt to allocate 0x100000000 * 0x100000000 bytes\n"},
    {"realloc-array-negative", 3,
     "base_probe: fatal: Attempt to allocate 0x4000000000000000 * 0x2 bytes\n"},
    {"new-huge", 3, "base_probe: fatal: Out of memory (0x4000000000000000 bytes requested)\n"},
    {"assert", 1, "Assertion (n > 0) [7] failed in 'foo.c' on line 12 in base_probe\n"},
    {"assert-x", 1, "Assertion failed in 'a.c' on line 5 in base_probe\n"},
    {"assert-null", 1, "Assertion failed in 'a.c' on line 5 in base_probe\n"},
    {"assert-holds", 0, ""},
    // The condition's own text, file and line.
    {"assert-expr", 1,
     "Assertion (n > 0 && n < 10) failed in 'probe.c' on line 40 in base_probe\n"},
    {"gen-assert", 1, "base_probe: assertion: bad count 5\n"},
    {"error-exit-0", 0, "base_probe: done ok\n"},
    {"error-exit-7", 7, "base_probe: fatal: broken pipe\n"},
    {"perror-exit", 4, "base_probe: fatal: open a: No such file or directory\n"},
    {"exit-minus-1", 255, ""},
    // With a ring of four the fifth buffer is the first, contents kept.
    {"scratch-ring", 0, ""},
    // The nested exit wins and the earliest-registered handler never runs.
    {"nested-exit", 9, ""},
    {"exit-keeps-blocks", 0, "alive\n"},
};

// The sanitizer build notes a refused huge allocation on its own line before
// the program's message; that note is not the program's output.
std::string without_sanitizer_notes(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(pos, 2, "==") != 0 || err.find("WARNING: AddressSanitizer", pos) > end)
      out.append(err, pos, end - pos);
    pos = end;
  }
  return out;
}

// Assertions also dump the host log and say where; those files and that
// line are checked by the host-log tests.
std::string without_dump_notice(const std::string& err) {
  const std::string notice = "Program \"base_probe\" has encountered an assertion failure. RNE";
  size_t at = err.find(notice);
  if (at == std::string::npos) return err;
  size_t end = err.find('\n', at);
  return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
}

class FatalPaths : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalPaths, ExitStatusAndStderr) {
  const FatalCase& c = GetParam();
  // One literal: g++ 12 warns (array-bounds) on the inlined copy of string + literal here.
  const std::string probe = VANTREL_PROBE_DIR "/base_probe";
  testsupport::TempDir tmp;
  auto r = testsupport::run_child(
      probe, {probe, c.scenario},
      {"ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0", "TMP=" + tmp.path()});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, c.status);
  EXPECT_EQ(without_dump_notice(without_sanitizer_notes(r.err)), c.err);
}

INSTANTIATE_TEST_SUITE_P(Base, FatalPaths, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FatalCase>& info) {
                           std::string n = info.param.scenario;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
