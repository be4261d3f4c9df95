// Host services: real child processes, the environment, system figures and
// response files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files/gendir.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;

// Checks the host services against the running system: processes, environment, system figures,
// files and response files. Many process tests start the probe program named here, which does one
// action and reports through its exit status, a file in a TempDir, its output or the signal that
// ends it. Environment changes affect this whole process and the children it starts, so tests that
// set variables remove them again. Response files are tested by expansion alone and then by a full
// round trip of write and expand.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/host_probe";

using testsupport::read_file;

using testsupport::write_file;

// Device, inode and special-device number together tell which file a descriptor refers to, so
// equal strings mean the same open target. The probe reports in this same format, and "closed"
// stands for a number that is not open.
std::string identity(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_rdev);
}

std::string take(char* s) {
  // A null result becomes visible text, so that a comparison fails with a message instead of
  // crashing.
  std::string out = s != nullptr ? s : "(null)";
  gen_free_hook(s);
  return out;
}

// ---------------------------------------------------------------- commands

TEST(System, ExitStatusOfARealChild) {
  EXPECT_EQ(gen_system((kProbe + " exit 7").c_str()), 7);
  EXPECT_EQ(gen_system_ex((kProbe + " exit 0").c_str(), "q"), 0);
  // A program that cannot be started gives -1, which no exit status can equal, as those run from 0
  // to 255.
  EXPECT_EQ(gen_system("/nonexistent/program"), -1);
  EXPECT_EQ(gen_system(""), -1);
}

TEST(System, StandardStreamsInheritedOrNull) {
  TempDir d;
  int null_fd = ::open("/dev/null", O_RDONLY);
  const std::string null_id = identity(null_fd);
  ::close(null_fd);
  // With "q" the child's three standard streams are all the null device, so the probe has to
  // report through a file. With an empty mode, below, it shares the streams of this process.
  EXPECT_EQ(gen_system_ex((kProbe + " stdio " + d.file("q")).c_str(), "q"), 0);
  EXPECT_EQ(read_file(d.file("q")), null_id + " " + null_id + " " + null_id);
  EXPECT_EQ(gen_system_ex((kProbe + " stdio " + d.file("i")).c_str(), ""), 0);
  EXPECT_EQ(read_file(d.file("i")), identity(0) + " " + identity(1) + " " + identity(2));
}

// A descriptor opened without close-on-exec still stays here.
TEST(System, ChildrenGetNoDescriptorsBeyondTheStandardOnes) {
  TempDir d;
  int leaky = ::open(d.path().c_str(), O_RDONLY);
  // Numbers 0 to 2 are open in the child anyway, so only a higher one can show that the descriptor
  // was not passed on.
  ASSERT_GT(leaky, 2);
  EXPECT_EQ(gen_system((kProbe + " stdio " + d.file("o") + " " + std::to_string(leaky)).c_str()),
            0);
  EXPECT_NE(read_file(d.file("o")).find(" closed"), std::string::npos);
  ::close(leaky);
}

TEST(System, EnvironmentReachesTheChild) {
  TempDir d;
  ASSERT_TRUE(gen_setenv("VANTREL_TEST_VALUE", "from parent"));
  EXPECT_EQ(gen_system((kProbe + " env " + d.file("e") + " VANTREL_TEST_VALUE").c_str()), 0);
  EXPECT_EQ(read_file(d.file("e")), "from parent");
  ::unsetenv("VANTREL_TEST_VALUE");
}

// Text that a shell would act on reaches the child as argument text.
TEST(System, CommandLineIsNeverGivenToAShell) {
  TempDir d;
  const std::string planted = d.file("planted");
  // Double quotes group words and \" gives a plain quote character, while single quotes,
  // backticks, bars and semicolons are ordinary characters. The probe writes one argument per
  // line.
  std::string cmd = kProbe + " args " + d.file("a") + " a;b \"$(touch " + planted +
                    ")\" \"two words\" 'single' q\\\"uote `id` x|y >z";
  EXPECT_EQ(gen_system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(d.file("a")),
            "a;b\n$(touch " + planted + ")\ntwo words\n'single'\nq\"uote\n`id`\nx|y\n>z\n");
  // The file would exist if anything had run the $(touch ...) text as a command.
  EXPECT_FALSE(::access(planted.c_str(), F_OK) == 0);
  EXPECT_FALSE(::access(">z", F_OK) == 0);
}

TEST(System, ExecPassesArgumentsUnchanged) {
  TempDir d;
  // A successful exec replaces the calling process, so it is done in a child and not in the test
  // program. The empty last argument shows up as the final blank line of the report.
  auto r = testsupport::run_child(
      kProbe, {kProbe, "exec", d.file("x"), "a b", "\"quoted\"", "back\\slash\\", ""});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(d.file("x")), "a b\n\"quoted\"\nback\\slash\\\n\n");
}

TEST(Quoting, QuoteArgument) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"ends\\", "\"ends\\\\\""},
      {"two\\\\\"q", "\"two\\\\\\\\\\\"q\""},  // 2 backslashes + quote -> 5 + quote
      {"mid\\dle", "\"mid\\dle\""},
  };
  for (const auto& c : cases) EXPECT_EQ(take(gen_quote_argument(c.in)), c.out) << c.in;
}

// Splitting undoes quoting.
TEST(Quoting, SplitCommandLine) {
  const char* texts[] = {"a b", "x\"y", "tail\\", "two\\\\\"q", "", "m\\id", " spaced "};
  std::string line = "prog";
  // The empty text adds only a blank. The line therefore holds prog, six non-empty texts and the
  // final "", which makes 8 arguments.
  for (const char* t : texts) line += " " + take(gen_quote_argument(t));
  line += " \"\"";  // an empty quoted argument stays an argument
  int32_t n = 0;
  char** argv = gen_split_command_line(line.c_str(), &n);
  // The unquoted empty text of gen_quote_argument("") is no argument.
  ASSERT_EQ(n, 8);
  EXPECT_STREQ(argv[0], "prog");
  const char* expect[] = {"a b", "x\"y", "tail\\", "two\\\\\"q", "m\\id", " spaced ", ""};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(argv[i + 1], expect[i]) << i;
  EXPECT_EQ(argv[8], nullptr);
  // Each string and the array itself are separate allocations, and the caller frees them all.
  for (int i = 0; i < n; ++i) gen_free_hook(argv[i]);
  gen_free_hook(argv);
}

// ---------------------------------------------------------------- processes

TEST(Processes, LivenessBeforeAsZombieAndAfterReaping) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gen_process_is_alive(pid));
  ::kill(pid, SIGKILL);
  // Wait until it has ended without collecting it.
  siginfo_t info{};
  // WNOWAIT leaves the child as a zombie. Its process number still exists then, so merely probing
  // for the number would wrongly report it as alive.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(gen_process_is_alive(pid));  // a zombie
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(gen_process_is_alive(pid));
  EXPECT_TRUE(gen_process_is_alive(gen_getpid()));
  EXPECT_TRUE(gen_process_is_alive(1));  // exists, whoever owns it
  // For kill(), 0 and -1 address groups of processes and not a single one, so neither may count as
  // a live process.
  EXPECT_FALSE(gen_process_is_alive(0));
  EXPECT_FALSE(gen_process_is_alive(-1));
}

TEST(Processes, CpuTimeLimitEndsABusyProcess) {
  auto r = testsupport::run_child(kProbe, {kProbe, "cpu-limit"});
  // The kernel sends SIGXCPU when the soft limit on processor time is used up. It ends the
  // process, hence the child.
  EXPECT_EQ(r.signal, SIGXCPU);
}

TEST(Processes, IdlePriority) {
  auto r = testsupport::run_child(kProbe, {kProbe, "idle"});
  // 19 is the weakest nice value. A process without privileges cannot raise its priority again, so
  // the change is made in a child.
  EXPECT_EQ(r.out, "1 19\n");
}

TEST(Processes, WaitSockets) {
  int none[2] = {-1, -1};
  auto t0 = std::chrono::steady_clock::now();
  // Entries of -1 are skipped. With none left the call is a plain sleep and returns the full time.
  EXPECT_EQ(gen_wait_sockets(100, 2, none), 100u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(95));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  // The empty slot comes first, to show that it does not end the scan before the real descriptor.
  int ready[2] = {-1, p[0]};
  uint32_t waited = gen_wait_sockets(5000, 2, ready);
  // The byte is already waiting, yet the result is at least 1; a result below the limit is what
  // tells readiness from a time-out.
  EXPECT_GE(waited, 1u);
  EXPECT_LT(waited, 5000u);
  int idle[1] = {p[1]};  // a pipe's write end never turns readable
  EXPECT_EQ(gen_wait_sockets(50, 1, idle), 50u);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(gen_sleep_ms(1), 0);
  EXPECT_EQ(gen_yield(), 0);
}

// ---------------------------------------------------------------- environment

TEST(Environment, GetAndSet) {
  ::setenv("VANTREL_EMPTY", "", 1);
  // A variable set to the empty string is treated as if it were not set, so the default is
  // returned.
  EXPECT_STREQ(gen_getenv("VANTREL_EMPTY", "dflt"), "dflt");
  EXPECT_EQ(gen_getenv_or_null("VANTREL_EMPTY"), nullptr);
  EXPECT_EQ(gen_getenv_or_null(""), nullptr);
  EXPECT_TRUE(gen_setenv("VANTREL_SET", "v=1"));
  EXPECT_STREQ(gen_getenv("VANTREL_SET", nullptr), "v=1");
  // A null value removes the variable.
  EXPECT_TRUE(gen_setenv("VANTREL_SET", nullptr));
  EXPECT_STREQ(gen_getenv("VANTREL_SET", "none"), "none");
  EXPECT_FALSE(gen_setenv("", "x"));
  EXPECT_FALSE(gen_setenv(nullptr, "x"));
  ::unsetenv("VANTREL_EMPTY");
  ::unsetenv("VANTREL_SET");
}

// ---------------------------------------------------------------- files and system

TEST(SystemInfo, FiguresAndVersions) {
  EXPECT_GT(gen_physical_memory(), 0u);
  TempDir d;
  EXPECT_GT(gen_disk_free_bytes(d.path().c_str()), 0u);
  EXPECT_EQ(gen_disk_free_bytes(d.file("none/x").c_str()), 0u);
  int64_t t = 0;
  int64_t now = gen_time(&t);
  EXPECT_EQ(now, t);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(::time(nullptr)), 2.0);
  EXPECT_FALSE(gen_is_win98_or_me());
  EXPECT_FALSE(gen_is_xp_or_later());
  EXPECT_FALSE(gen_is_vista_or_later());
  EXPECT_FALSE(gen_is_win8_or_later());
  EXPECT_FALSE(gen_is_mvfs_volume(d.path().c_str()));
}

TEST(SystemInfo, ProcessorCountFromTheEnvironment) {
  ::unsetenv("QXR_NUM_HOST_PROCESSORS");
  // The count with the variable unset is the fallback expected for the unusable values below.
  int32_t system = gen_host_processor_count();
  EXPECT_GE(system, 1);
  struct Case {
    const char* value;
    int32_t count;
  };
  // Numbers follow the C prefixes, so 0x10 is 16 and 010 is 8. Zero, negative and non-numeric text
  // fall back to the system's count, while "4x" uses its leading digit.
  const Case cases[] = {{"3", 3},         {"0x10", 16},   {"010", 8}, {"0", system},
                        {"text", system}, {"-2", system}, {"4x", 4}};
  for (const auto& c : cases) {
    ::setenv("QXR_NUM_HOST_PROCESSORS", c.value, 1);
    EXPECT_EQ(gen_host_processor_count(), c.count) << c.value;
  }
  ::unsetenv("QXR_NUM_HOST_PROCESSORS");
}

TEST(Files, TruncateAndIdentity) {
  TempDir d;
  write_file(d.file("t"), "0123456789");
  EXPECT_EQ(gen_truncate_file(d.file("t").c_str(), 4), 0);
  EXPECT_EQ(read_file(d.file("t")), "0123");
  int fd = ::open(d.file("t").c_str(), O_RDWR);
  // Growing from 4 to 6 bytes works too; the added bytes read as zero.
  EXPECT_EQ(gen_truncate_fd(fd, 6), 0);
  ::close(fd);
  EXPECT_EQ(gen_file_size(d.file("t").c_str()), 6);
  EXPECT_EQ(gen_truncate_file(d.file("none").c_str(), 1), -1);

  // The copy belongs to the test and is freed at the end, unlike the plain results of
  // gen_file_identity, which are not freed here.
  gen_file_identity_record* a = gen_file_identity_copy(gen_file_identity(d.file("t").c_str()));
  // The path is spelled differently but leads to the same file, so the comparison cannot rest on
  // the path text.
  const gen_file_identity_record* b = gen_file_identity((d.path() + "/./t").c_str());
  EXPECT_TRUE(gen_file_identity_equal(a, b));
  b = gen_file_identity(d.file("u").c_str());
  EXPECT_FALSE(gen_file_identity_equal(a, b));
  EXPECT_FALSE(gen_file_identity_equal(a, nullptr));
  EXPECT_EQ(gen_file_identity(nullptr), nullptr);
  // h1 covers the first 15 bytes only.
  const gen_file_identity_record* c = gen_file_identity("/abc");
  // Each step multiplies by 47 and adds the next character: 47, then 2306, then 108480, then
  // 5098659.
  EXPECT_EQ(c->head_hash, ((('/' * 47) + 'a') * 47 + 'b') * 47 + 'c');
  gen_free_hook(a);
}

// ---------------------------------------------------------------- response files

TEST(AtatFiles, ExpandDropsTheMarkerAndDeletesTheFile) {
  TempDir d;
  write_file(d.file("f"), "-remove_atatfile\n-a\n  -b\n");
  std::string at = "@@" + d.file("f");
  char* argv[] = {const_cast<char*>("prog"), at.data(), const_cast<char*>("-c"), nullptr};
  int32_t n = 0;
  char** out = gen_expand_atat_args(argv, 3, &n);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(out[0], "prog");
  EXPECT_STREQ(out[1], "-a");
  EXPECT_STREQ(out[2], "-b");
  EXPECT_STREQ(out[3], "-c");
  EXPECT_EQ(out[4], nullptr);
  EXPECT_NE(::access(d.file("f").c_str(), F_OK), 0);
  // Only the strings read from the file are new. out[0] and out[3] are the caller's own pointers
  // and must not be freed.
  gen_free_hook(out[1]);
  gen_free_hook(out[2]);
  gen_free_hook(out);
}

TEST(AtatFiles, LineEndsBlanksAndTheLastLine) {
  TempDir d;
  // A lone CR ends a line, leading white space is dropped and a trailing blank is kept. Lines with
  // only white space give no argument, and neither does "unfinished", which has no line end.
  write_file(d.file("f"), "one\r\n\r\n\t two trailing \rthree\n\n\f\nunfinished");
  std::string at = "@@" + d.file("f");
  char* argv[] = {const_cast<char*>("prog"), at.data(), nullptr};
  int32_t n = 0;
  char** out = gen_expand_atat_args(argv, 2, &n);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(out[1], "one");
  EXPECT_STREQ(out[2], "two trailing ");
  EXPECT_STREQ(out[3], "three");
  EXPECT_TRUE(::access(d.file("f").c_str(), F_OK) == 0);  // no marker: kept
  for (int i = 1; i < n; ++i) gen_free_hook(out[i]);
  gen_free_hook(out);
  // A file that cannot be read leaves the argument as it is.
  std::string missing = "@@" + d.file("none");
  char* argv2[] = {const_cast<char*>("prog"), missing.data(), nullptr};
  // The same array comes back when nothing was expanded, so there is nothing to free in this case.
  EXPECT_EQ(gen_expand_atat_args(argv2, 2, &n), argv2);
  EXPECT_EQ(n, 2);
}

TEST(AtatFiles, WriteRoundTrip) {
  TempDir d;
  ::setenv("TMP", d.path().c_str(), 1);
  gen_get_temp_dir(d.path().c_str());  // takes TMP anew
  std::string long_arg(300, 'L');
  char* args[] = {const_cast<char*>("-x"), long_arg.data(), const_cast<char*>("two words"),
                  nullptr};
  gen_write_atat_file(args, 10000);  // short enough: nothing changes
  EXPECT_STREQ(args[0], "-x");
  // The 300-character argument alone exceeds the limit of 100. The arguments move to a file, the
  // first slot becomes "@@" plus its path, and the second ends the list.
  gen_write_atat_file(args, 100);
  ASSERT_EQ(std::string(args[0]).compare(0, 2, "@@"), 0);
  EXPECT_EQ(args[1], nullptr);
  std::string file = args[0] + 2;
  EXPECT_EQ(std::string(file).compare(0, d.path().size(), d.path()), 0);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file, since command arguments can be private.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char* argv[] = {const_cast<char*>("prog"), args[0], nullptr};
  int32_t n = 0;
  char** out = gen_expand_atat_args(argv, 2, &n);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(out[1], "-x");
  EXPECT_EQ(std::string(out[2]), long_arg);
  EXPECT_STREQ(out[3], "two words");
  // Expansion has deleted the file, so the writer must have put the removal marker in it.
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  for (int i = 1; i < n; ++i) gen_free_hook(out[i]);
  gen_free_hook(out);
  // This slot now holds a string allocated by the writer, unlike the literals and the long_arg
  // buffer it started with.
  gen_free_hook(args[0]);
  ::unsetenv("TMP");
  // The temporary directory is chosen again without TMP, so later calls do not go on using this
  // test's own directory.
  gen_get_temp_dir("/tmp");
}

TEST(Trivial, EntryPoints) {
  int x = 0;
  EXPECT_EQ(gen_sys_identity(&x), &x);
  EXPECT_EQ(gen_sys_zero(), 0);
}

}  // namespace
