// The CPU and core tables: the built-in rows, the lookups, the cpus files
// below an installation directory, and their fatal texts.
#include "arch/cpumapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::run_child;

// Tallies the built-in rows by architecture and by is_core, then compares both tallies with fixed
// totals, so adding or dropping a built-in row means changing want as well.
TEST(CpuTableRows, CountsPerArchitecture) {
  // rows, cores, for architectures 0 to 7
  const int want[8][2] = {{282, 43}, {143, 107}, {69, 69}, {96, 10},
                          {75, 39},  {20, 6},    {15, 7},  {2, 2}};
  int rows[8] = {}, cores[8] = {};
  for (const CpuMappingRow& r : cpumapping_builtin_rows) {
    // The arch value indexes rows and cores below, so a value outside 0 to 7 has to end the test
    // before it writes past the arrays.
    ASSERT_GE(r.arch, 0);
    ASSERT_LT(r.arch, 8);
    ++rows[r.arch];
    // is_core adds 1 or 0, so cores counts a subset of rows: 43 of the 282 for architecture 0.
    cores[r.arch] += r.is_core;
    // A core row has a positive core number and a long name that is not empty. Any other row has
    // core 0, so 0 can stand for no core.
    if (r.is_core) {
      EXPECT_GT(r.core, 0) << r.short_name;
      EXPECT_STRNE(r.long_name, "") << r.short_name;
    } else {
      EXPECT_EQ(r.core, 0) << r.short_name;
    }
  }
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(rows[a], want[a][0]) << a;
    EXPECT_EQ(cores[a], want[a][1]) << a;
  }
}

TEST(CpuTableRows, SampleRows) {
  struct Case {
    int32_t arch, proc;
    const char* short_name;
    const char* long_name;  // null: not checked
    // core is the row's own core number, maps_to the number of the core a plain processor belongs
    // to. Row 91 of architecture 0 has core 0 and maps_to 2, while row 177 is itself core 1 and
    // has maps_to 0.
    int32_t core, maps_to;
    bool is_core;
  } cases[] = {
      {0, 177, "core_ppce500v1", "PowerPC e500v1 Core", 1, 0, true},
      {0, 266, "core_ppce200z7260", "PowerPC e200z7260 Core", 44, 0, true},
      {0, 91, "ppc8543", nullptr, 0, 2, false},
      {0, 285, "ppc577xkz7260", nullptr, 0, 44, false},
      {0, 121, "PA6T", nullptr, 0, 0, false},
      {1, 48, "cortexa9", nullptr, 17, 0, true},
      {1, 153, "neoversev2", nullptr, 108, 0, true},
      {1, 12, "arm720", nullptr, 0, 0, false},
      {2, 68, "neoversev2", nullptr, 69, 0, true},
      {3, 61, "core_CFV2", nullptr, 1, 0, true},
      {3, 60, "CF5445x", nullptr, 0, 0, false},
      {4, 74, "i6400", nullptr, 0, 0, false},
      {5, 4, "x64", nullptr, 0, 0, false},
      {5, 19, "core_Siskiyou_Peak", nullptr, 6, 0, true},
      {6, 6, "v850e2v4", nullptr, 7, 0, true},
      {6, 7, "rh850g3m", nullptr, 0, 0, false},
      {7, 1, "rv64", nullptr, 2, 0, true},
  };
  for (const Case& c : cases) {
    // The processor number is the key here; core 0 and a null name leave the other two keys unset.
    CpuRecord* r = cpumapping_lookup(c.arch, c.proc, 0, nullptr);
    ASSERT_NE(r, nullptr) << c.arch << ":" << c.proc;
    EXPECT_STREQ(r->short_name, c.short_name);
    if (c.long_name != nullptr) {
      EXPECT_STREQ(r->long_name, c.long_name);
    }
    EXPECT_EQ(r->core, c.core) << c.short_name;
    EXPECT_EQ(r->maps_to, c.maps_to) << c.short_name;
    EXPECT_EQ(r->is_core, c.is_core) << c.short_name;
    EXPECT_TRUE(r->builtin);
  }
}

TEST(CpuTableLookups, BuiltInAnswers) {
  // Processor 48 is itself core 17, so both answers describe the same row.
  EXPECT_EQ(get_core_num_for_proc(1, 48), 17);
  EXPECT_EQ(get_core_proc_for_proc(1, 48), 48);
  // Processor 12 is no core and maps to none: the core number is 0, and the processor comes back
  // as its own answer.
  EXPECT_EQ(get_core_num_for_proc(1, 12), 0);
  EXPECT_EQ(get_core_proc_for_proc(1, 12), 12);
  // Row 91 maps to core 2, yet the processor answer stays 91 and does not become the processor
  // number of core 2.
  EXPECT_EQ(get_core_num_for_proc(0, 91), 2);
  EXPECT_EQ(get_core_proc_for_proc(0, 91), 91);
  EXPECT_EQ(get_core_num_for_proc(0, 224), 29);  // t4240 through its core
  // Exactly one key.
  EXPECT_EQ(cpumapping_lookup(1, -1, 17, nullptr)->proc, 48);
  // A name matches without regard to case; the row itself says cortexa9.
  EXPECT_EQ(cpumapping_lookup(1, -1, 0, "CORTEXA9")->proc, 48);
  // Processor -1, core 0 and a null name amount to no key at all, which yields null. The next two
  // calls show that other negative numbers are not taken as keys either.
  EXPECT_EQ(cpumapping_lookup(1, -1, 0, nullptr), nullptr);
  EXPECT_EQ(cpumapping_lookup(1, -2, 0, nullptr), nullptr);
  EXPECT_EQ(cpumapping_lookup(1, -1, -3, nullptr), nullptr);
  EXPECT_STREQ(cpumapping_arch_data(5)->dir, "86");
  EXPECT_STREQ(cpumapping_arch_data(4)->dir, "mips");
}

TEST(CpuTableLookups, PresentButNotCalled) {
  // The search takes the next number above the one passed in, so -1 is the way to start at
  // processor 0.
  EXPECT_EQ(cpumapping_next_proc(0, -1)->proc, 0);
  EXPECT_EQ(cpumapping_next_proc(0, 124)->proc, 125);
  EXPECT_EQ(cpumapping_next_proc(0, 176)->proc, 177);
  EXPECT_TRUE(cpumapping_proc_exists(0, 285));
  EXPECT_FALSE(cpumapping_proc_exists(0, -1));
  EXPECT_EQ(cpumapping_proc_number(1, "Arm720"), 12);
  EXPECT_STREQ(cpumapping_short_name(1, 55), "cortexa5");
  EXPECT_STREQ(cpumapping_long_name(0, 200), "PowerPC e500mc 64-bit Core");
  // Several retired numbers have a usable direct neighbour, such as 30 and 31 of architecture 1 or
  // 2 and 3 of architecture 4, so a table shifted by one place would show up.
  const std::pair<int32_t, int32_t> retired[] = {{0, 6},  {0, 23}, {0, 45}, {1, 0}, {1, 12},
                                                 {1, 30}, {1, 53}, {4, 2},  {4, 79}};
  for (auto [a, p] : retired) EXPECT_TRUE(is_invalid_cpu_builtin(a, p)) << a << ":" << p;
  const std::pair<int32_t, int32_t> usable[] = {{0, 7}, {1, 31}, {1, 37}, {1, 48}, {4, 3}, {6, 0}};
  for (auto [a, p] : usable) EXPECT_FALSE(is_invalid_cpu_builtin(a, p)) << a << ":" << p;
  // arm7 (0) is retired and maps to no core: the next name is taken.
  EXPECT_EQ(cpumapping_first_usable(1, "arm7,cortexa9", false)->proc, 48);
  EXPECT_EQ(cpumapping_first_usable(1, "arm7", false), nullptr);

  bool final_core = false;
  // The result is an array of names ended by null. The caller releases the array with
  // gen_free_hook and leaves the names in it alone.
  const char** chain = core_is_legacy_builtin_proc(1, "arm9", &final_core);
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain[0], "arm9");
  EXPECT_EQ(chain[1], nullptr);
  EXPECT_TRUE(final_core);  // core 3
  gen_free_hook(chain);
  // A processor that maps to a core gives two names, its own and then its core's: row 91 maps to
  // core 2, whose short name is core_ppce500v2.
  chain = core_is_legacy_builtin_proc(0, "ppc8543", &final_core);
  EXPECT_STREQ(chain[0], "ppc8543");
  EXPECT_STREQ(chain[1], "core_ppce500v2");
  EXPECT_EQ(chain[2], nullptr);
  EXPECT_FALSE(final_core);
  gen_free_hook(chain);
  // The call before left final_core false, so a true here must have been written by this call.
  chain = core_is_legacy_builtin_proc(1, "cortexa9", &final_core);
  EXPECT_TRUE(final_core);  // core 17
  gen_free_hook(chain);
  chain = core_is_legacy_builtin_proc(1, "cortexa9,arm9", &final_core);
  EXPECT_FALSE(final_core);  // the list names more than the core
  gen_free_hook(chain);
  chain = core_is_legacy_builtin_proc(1, "cortexa53", &final_core);
  EXPECT_FALSE(final_core);  // core 37
  gen_free_hook(chain);
}

TEST(CpuFileLines, Forms) {
  // Numbers follow C notation: 0x20 gives 32 and 010 gives 8. BASE gives maps_to 0 but is refused
  // as a core number. 2147483648 is one more than an int32_t holds and is refused too. Text after
  // the closing parenthesis does not matter, not even an open quote.
  struct Case {
    const char* line;
    bool ok;
    int32_t proc, core, maps_to;
    bool is_core;
    const char* short_name;
    const char* long_name;
  } cases[] = {
      {"CPUCORE ( 300 , mycore , \"My Core\" , 45 , 1 )", true, 300, 45, 1, true, "mycore",
       "My Core"},
      {"CPUENUM(0x20,abc_1,\"A \\\"q\\\" B\",BASE) trailing words", true, 32, 0, 0, false, "abc_1",
       "A \"q\" B"},
      {"\tCPUENUM\t(\t010 ,x,\"\",7)", true, 8, 0, 7, false, "x", ""},
      {"CPUENUM ( 9 , y , \"Y\" , 7 ) \"unterminated after the end", true, 9, 0, 7, false, "y",
       "Y"},
      {"CPUENUM ( 1 , x , unquoted , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( 1 , \"x\" , \"X\" , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( 1 , x-y , \"X\" , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( 12abc , x , \"X\" , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( -1 , x , \"X\" , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( 2147483648 , x , \"X\" , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( 1 , x , \"X , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( 1 , x , \"X\" , 1", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUENUM ( 1 , x , \"X\" 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUCORE ( 1 , x , \"X\" , BASE , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"CPUCORE ( 1 , x , \"X\" , 2 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"cpuenum ( 1 , x , \"X\" , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
      {"", false, 0, 0, 0, false, nullptr, nullptr},
      {"# CPUENUM ( 1 , x , \"X\" , 1 )", false, 0, 0, 0, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CpuRecord r{};
    ASSERT_EQ(cpumapping_parse_line(c.line, &r), c.ok) << c.line;
    // For a refused line the remaining columns are not compared, and there are no strings to free.
    if (!c.ok) continue;
    EXPECT_EQ(r.proc, c.proc) << c.line;
    EXPECT_EQ(r.core, c.core) << c.line;
    EXPECT_EQ(r.maps_to, c.maps_to) << c.line;
    EXPECT_EQ(r.is_core, c.is_core) << c.line;
    EXPECT_FALSE(r.builtin);
    EXPECT_STREQ(r.short_name, c.short_name);
    EXPECT_STREQ(r.long_name, c.long_name);
    // An accepted line leaves two strings in the record that the caller has to release, even when
    // the long name is empty.
    gen_free_hook(r.short_name);
    gen_free_hook(r.long_name);
  }
}

// An installation directory with cpus files for one architecture.
class CpuFiles : public testing::Test {
 protected:
  // mkdir makes one level per call, so the path is built from the top down. The results are
  // ignored because a level that exists already is no obstacle.
  std::string cpumapping(const std::string& arch) {
    std::string d = dir_.path() + "/target";
    ::mkdir(d.c_str(), 0755);
    d += "/" + arch;
    ::mkdir(d.c_str(), 0755);
    d += "/cpumapping";
    ::mkdir(d.c_str(), 0755);
    return d;
  }
  // Puts the program path and the installation directory before the test's own arguments. Every
  // run is a new process, so it starts with nothing read from the cpus files.
  testsupport::ChildResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {kProbe, dir_.path()});
    return run_child(kProbe, args, {"QXR_RNE_DUMP_PATH=" + dir_.path() + "/"});
  }

  const std::string kProbe = VANTREL_PROBE_DIR "/arch_probe";
  testsupport::TempDir dir_;
};

TEST_F(CpuFiles, CoreFallingBackToABuiltInCore) {
  std::string d = cpumapping("ppc");
  // Processor 300 is core 45, a number with no built-in row behind it here, and falls back to core
  // 1. Processor 301 reaches core 1 in two steps, through core 45. Core 1 is processor 177, hence
  // 1/177 for both.
  const char* line = "CPUCORE ( 300 , mycore , \"My Core\" , 45 , 1 )\n";
  testsupport::write_file(d + "/cpus_site.txt", std::string(line) + line);  // repeated: accepted
  testsupport::write_file(d + "/cpus_more.txt",
                       std::string(line) + "CPUENUM ( 301 , myproc , \"P\" , 45 )\n");
  // Neither this file nor the next one is read: one ends in .TXT, the other lacks the cpus_ start.
  // Their processors 302 and 303 therefore answer 0/-1, which means no core and no processor.
  testsupport::write_file(d + "/cpus_bad.TXT", "CPUENUM ( 302 , other , \"O\" , 1 )\n");
  testsupport::write_file(d + "/other.txt", "CPUENUM ( 303 , other , \"O\" , 1 )\n");
  auto r = run({"query", "0:300", "0:301", "0:302", "0:303", "0:91", "0:177"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0:300 -> 1/177\n0:301 -> 1/177\n0:302 -> 0/-1\n0:303 -> 0/-1\n"
            "0:91 -> 2/91\n0:177 -> 1/177\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CpuFiles, FilesAreReadOnceAfterTheFirstMiss) {
  std::string d = cpumapping("arm");
  std::string late = dir_.file("late.txt");
  // The file starts out under another name, where the first miss on 999 cannot find it. It gets
  // its cpus_ name between the two lookups, and 500 still has no answer because the directory is
  // not read again.
  testsupport::write_file(late, "CPUENUM ( 500 , latecomer , \"L\" , 17 )\n");
  auto r = run({"late", "1:999", late, d + "/cpus_late.txt", "1:500"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "1:999 -> 0/-1\n1:500 -> 0/-1\n");
  // Read at the first miss, the same file answers.
  r = run({"query", "1:500"});
  // Processor 500 maps to core 17, which is built-in processor 48.
  EXPECT_EQ(r.out, "1:500 -> 17/48\n");
}

TEST_F(CpuFiles, FallbackLoopEndsWithoutAnswer) {
  std::string d = cpumapping("riscv");
  // Cores 10 and 11 name each other as fallback, so following them never reaches a built-in core.
  // The lookup has to notice that and give up, while built-in processor 1 still answers.
  testsupport::write_file(d + "/cpus_loop.txt",
                       "CPUCORE ( 10 , a , \"A\" , 10 , 11 )\n"
                       "CPUCORE ( 11 , b , \"B\" , 11 , 10 )\n");
  auto r = run({"query", "7:10", "7:1"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "7:10 -> 0/-1\n7:1 -> 2/1\n");
}

TEST_F(CpuFiles, FatalTexts) {
  // A second definition must agree with the first: the conflict names mycore, the entry read
  // first, and not yourcore. The entry for ppc8543 clashes with the built-in row, which maps to
  // core 2 and not 3.
  struct Case {
    const char* arch_dir;
    int32_t arch;
    std::string content;
    std::string fatal;
  } cases[] = {
      {"ppc", 0,
       "CPUCORE ( 300 , mycore , \"My Core\" , 45 , 1 )\n"
       "CPUCORE ( 300 , yourcore , \"My Core\" , 45 , 1 )\n",
       "CPU definition conflict for CPU mycore"},
      {"ppc", 0, "CPUENUM ( 91 , ppc8543 , \"\" , 3 )\n",
       "CPU definition conflict for CPU ppc8543"},
      {"arm", 1, "CPUENUM ( 400 , lost , \"L\" , 999 )\n",
       "Processor \"lost\" maps to core 999, but no such core exists"},
      {"arm", 1, "CPUENUM ( 400 , alone , \"A\" , BASE )\n",
       "Processor \"alone\" must map to a core"},
      {"arm", 1, "CPUCORE ( 400 , nocore , \"N\" , 0 , 1 )\n", "Core must have a valid core ID"},
      {"arm", 1, "CPUENUM ( 1073741824 , huge , \"H\" , 1 )\n", "Processor ID too large"},
      {"arm", 1, "CPUCORE ( 400 , hugecore , \"H\" , 1073741824 , 1 )\n", "Core ID too large"},
      // Numbers index the tables: past 65535 they would take gigabytes.
      {"arm", 1, "CPUENUM ( 65536 , big , \"B\" , 17 )\n", "Processor ID too large"},
      {"arm", 1, "CPUCORE ( 400 , bigcore , \"B\" , 65536 , 17 )\n", "Core ID too large"},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, since a faulty file left by an earlier case would end the
    // run with the wrong text.
    testsupport::TempDir install;
    std::string d = install.path() + "/target";
    ::mkdir(d.c_str(), 0755);
    ::mkdir((d + "/" + c.arch_dir).c_str(), 0755);
    d += std::string("/") + c.arch_dir + "/cpumapping";
    ::mkdir(d.c_str(), 0755);
    testsupport::write_file(d + "/cpus_x.txt", c.content);
    // Processor 77777 appears in no case's file. Asking for it causes a miss, which makes the
    // child read the files and check every entry.
    std::string spec = std::to_string(c.arch) + ":77777";
    auto r = run_child(kProbe, {kProbe, install.path(), "query", spec},
                       {"QXR_RNE_DUMP_PATH=" + install.path() + "/"});
    EXPECT_EQ(r.exit_status, 1) << c.content;
    // The whole error output is compared, so the child must stop at the first fatal text and print
    // nothing else.
    EXPECT_EQ(r.err, "arch_probe: fatal: " + c.fatal + "\n") << c.content;
  }
}

TEST_F(CpuFiles, LargestNumbersTheTablesTake) {
  std::string d = cpumapping("ppc");
  // 65535 is the last number accepted, both for a processor and for a core. Processor 65534 goes
  // through core 65535 to core 1 and so ends at 1/177.
  testsupport::write_file(d + "/cpus_top.txt",
                          "CPUCORE ( 65535 , top , \"T\" , 65535 , 1 )\n"
                          "CPUENUM ( 65534 , below , \"B\" , 65535 )\n");
  auto r = run({"query", "0:65535", "0:65534"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "0:65535 -> 1/177\n0:65534 -> 1/177\n");
}

TEST_F(CpuFiles, UnknownArchitecture) {
  // Architectures run from 0 to 7, so 8 is the first number past the end.
  auto r = run({"lookup-arch", "8"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "arch_probe: fatal: Could not find CPUs for the requested architecture.\n");
  r = run({"lookup-arch", "5"});
  EXPECT_EQ(r.out, "86\n");
}

}  // namespace
