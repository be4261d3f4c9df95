// Starting programs from command lines and shell-style commands, waits with
// time limits, the IDE and browser starters, and the directory guard. Every
// child is a real process; none is left unreaped.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files/genprog.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "platform/plat_child.h"
#include "platform/plat_proc.h"
#include "support/child.h"
#include "support/files.h"
#include "util/process/ut_system.h"

namespace {

// The child_probe program, which carries out its arguments as steps in order. Being argv[0] too,
// this path is the first line that the argv step prints.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/child_probe";

using testsupport::read_file;

// The text of a /proc file; empty when the process went away meanwhile.
std::string proc_text(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buf[1024];
  // One read of at most 1024 bytes is enough here, as the state and parent id stand near the start
  // of a stat line.
  size_t n = std::fread(buf, 1, sizeof buf, f);
  text.assign(buf, n);
  std::fclose(f);
  return text;
}

// Resolves symbolic links, because a child's getcwd reports the resolved path while the temporary
// directory's name may contain links. A path that cannot be resolved comes back unchanged.
std::string real(const std::string& path) {
  char buf[4096];
  return realpath(path.c_str(), buf) != nullptr ? buf : path;
}

class LaunchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Gives detached children up to 500 * 10 ms = 5 s to end, and stops as soon as none is left to
    // reap.
    for (int i = 0; i < 500 && plat::child_reap_detached() > 0; ++i) plat::sleep_ms(10);
    EXPECT_EQ(plat::child_reap_detached(), 0);
    // No child of ours has ended unreaped.
    DIR* d = opendir("/proc");
    for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
      // Entries of /proc that are not process ids give 0 here and are skipped.
      if (std::atoi(e->d_name) <= 0) continue;
      std::string stat = proc_text("/proc/" + std::string(e->d_name) + "/stat");
      // The program name stands in parentheses and may itself hold spaces or parentheses, so the
      // fields are counted from the last one. In "42 (a b) Z 7", paren + 2 points at "Z 7", which
      // gives state Z and parent 7.
      size_t paren = stat.rfind(')');
      if (paren == std::string::npos) continue;
      std::istringstream rest(stat.substr(paren + 2));
      char state = 0;
      int ppid = 0;
      rest >> state >> ppid;
      EXPECT_FALSE(ppid == getpid() && state == 'Z') << "zombie " << e->d_name;
    }
    if (d != nullptr) closedir(d);
  }
};

TEST_F(LaunchTest, ShellStyleCommandsToAFile) {
  testsupport::TempDir dir;
  std::string out = dir.file("out.txt");
  // Single quotes group words, and inside double quotes they are ordinary characters. The child's
  // exit code comes back as the result.
  EXPECT_EQ(ut_system_to_file((kProbe + " argv 'a b' \"c 'd'\" exit 5").c_str(), out.c_str()), 5);
  EXPECT_EQ(read_file(out), "[" + kProbe + "]\n[argv]\n[a b]\n[c 'd']\n[exit]\n[5]\n");

  // "cd DIR ; COMMAND" runs the command there, quoted directory and all.
  std::string spaced = dir.file("with space");
  mkdir(spaced.c_str(), 0700);
  EXPECT_EQ(
      ut_system_to_file(("cd '" + spaced + "' ; " + kProbe + " cwd fds").c_str(), out.c_str()), 0);
  // Seeing just 0, 1 and 2 also shows that no other descriptor of the test process leaked into the
  // child.
  EXPECT_EQ(read_file(out), real(spaced) + "\nfds: 0 1 2\n");
  // The command after "cd DIR ;" groups its single quotes as a whole command would.
  EXPECT_EQ(ut_system_to_file(("cd '" + spaced + "' ; " + kProbe + " argv 'a b' \"c 'd'\"").c_str(),
                              out.c_str()),
            0);
  EXPECT_EQ(read_file(out), "[" + kProbe + "]\n[argv]\n[a b]\n[c 'd']\n");

  // Without the command after ';' nothing starts.
  int32_t handle = 7;
  EXPECT_FALSE(ut_create_process_shell(("cd " + spaced).c_str(), &handle, -1, -1, -1, 0));
  EXPECT_FALSE(ut_create_process_shell(("cd " + spaced + " ;  ").c_str(), &handle, -1, -1, -1, 0));
  EXPECT_FALSE(ut_create_process_shell("\"unclosed prog", &handle, -1, -1, -1, 0));
  EXPECT_FALSE(ut_create_process_shell("   ", &handle, -1, -1, -1, 0));
  // The handle started as 7, so -1 proves that a failed start overwrites it.
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(ut_system_to_file("/nonexistent/prog", out.c_str()), -1);
  // The program exists, but the output file cannot be created in a missing directory, so the
  // result is -1 and not the 0 that "true" would return.
  EXPECT_EQ(ut_system_to_file("true", (dir.path() + "/no/such/dir/f").c_str()), -1);
}

TEST_F(LaunchTest, CommandLinesAndVectorsWithEnvironmentBlocks) {
  testsupport::TempDir dir;
  std::string out = dir.file("o");
  int fd = plat::open_output(out.c_str(), false);
  // Each entry ends with a zero byte. The literal's own terminator adds one more, and that empty
  // entry closes the block.
  const char block[] = "VT_A=1\0VT_B=two words\0";
  int32_t handle = -1;
  ASSERT_TRUE(ut_create_process(nullptr, (kProbe + " env VT_A env VT_B env HOME").c_str(),
                                dir.path().c_str(), &handle, -1, fd, -1, 0, block));
  int32_t code = -1;
  EXPECT_EQ(ut_wait_any_process(&code, false, -1, &handle, 1), handle);
  EXPECT_EQ(code, 0);
  // The block is the whole environment of the child.
  EXPECT_EQ(read_file(out), "VT_A=1 x1\nVT_B=two words x1\nHOME unset\n");

  // The vector needs no quoting: "x y" is one element and must arrive as one argument.
  const char* argv[] = {kProbe.c_str(), "argv", "x y", nullptr};
  ASSERT_TRUE(ut_create_process_simple(kProbe.c_str(), argv, &handle, -1, fd, -1, 0));
  EXPECT_EQ(ut_wait_any_process(&code, true, 5000, &handle, 1), handle);
  close(fd);
  // Searched rather than compared whole, since both children wrote through the same descriptor and
  // the first one's output is still in the file.
  EXPECT_NE(read_file(out).find("[x y]\n"), std::string::npos);

  // A program name without a directory is searched along PATH.
  ASSERT_TRUE(ut_create_process_program("true", &handle, -1, -1, -1, 0));
  EXPECT_EQ(ut_wait_any_process(&code, false, 5000, &handle, 1), handle);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(ut_create_process_program("/nonexistent/x", &handle, -1, -1, -1, 0));
  EXPECT_EQ(handle, -1);
}

// A global, because the callback is a plain function with no context argument.
int g_callbacks = 0;
void on_kill(int32_t, const char* name) {
  ++g_callbacks;
  EXPECT_STREQ(name, "sleeper");
}

TEST_F(LaunchTest, WaitingWithATimeLimit) {
  // Sleeps 20 s, far beyond the limits used below, so the child cannot end by itself during a
  // wait.
  const char* argv[] = {kProbe.c_str(), "sleep", "20000", nullptr};
  int32_t handle = -1;

  // Warn only: false, and the child runs on.
  ASSERT_TRUE(ut_create_process_simple(kProbe.c_str(), argv, &handle, -1, -1, -1, 0));
  testsupport::CaptureFd err(2);
  EXPECT_FALSE(ut_wait_for_child(handle, "sleeper", 100, true, false, on_kill));
  std::string warned = err.take();
  EXPECT_NE(warned.find(": sleeper (handle=" + std::to_string(handle) +
                        ") took more than 100 msecs to shut down\n"),
            std::string::npos)
      << warned;
  EXPECT_TRUE(gen_process_is_alive(handle));
  // A timeout gives 0, which differs from the -1 returned further down for a handle that can no
  // longer be waited for.
  EXPECT_EQ(ut_wait_any_process(nullptr, false, 50, &handle, 1), 0);  // timeout

  // Warn and kill: the callback once, the child terminated and reaped.
  testsupport::CaptureFd err2(2);
  EXPECT_TRUE(ut_wait_for_child(handle, "sleeper", 100, true, true, on_kill));
  warned = err2.take();
  EXPECT_NE(warned.find("took more than 100 msecs to shut down, terminating process\n"),
            std::string::npos)
      << warned;
  // The counter covers both waits, so 1 also shows that the warn-only wait did not call back.
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_FALSE(gen_process_is_alive(handle));
  // A handle that is no child of ours any more fails.
  EXPECT_EQ(ut_wait_any_process(nullptr, false, 0, &handle, 1), -1);
  // A child that is already gone counts as ended, so the wait succeeds without a warning or a
  // callback.
  EXPECT_TRUE(ut_wait_for_child(handle, "gone", 10, false, false, nullptr));
  // Zero must be refused: kill() takes process id 0 as the caller's whole process group.
  EXPECT_FALSE(ut_terminate_process(0));

  // Several children, each judged on its own.
  const char* quick[] = {kProbe.c_str(), "exit", "0", nullptr};
  UTWaitChild items[2] = {{-1, "quick", false}, {-1, nullptr, false}};
  ASSERT_TRUE(ut_create_process_simple(kProbe.c_str(), quick, &items[0].handle, -1, -1, -1, 0));
  ASSERT_TRUE(ut_create_process_simple(kProbe.c_str(), argv, &items[1].handle, -1, -1, -1, 0));
  ut_wait_for_children(1, &items[0], 10000, false, false);
  EXPECT_TRUE(items[0].exited);
  // Running out of time without the kill flag leaves exited false and the sleeper alive. The next
  // call sets the flag and ends it, so nothing is left for TearDown to find.
  ut_wait_for_children(1, &items[1], 50, false, false);
  EXPECT_FALSE(items[1].exited);
  ut_wait_for_children(1, &items[1], 50, false, true);
  EXPECT_TRUE(items[1].exited);
}

TEST_F(LaunchTest, StartingTheIde) {
  // The probe stands in for the IDE: it receives the options and the id.
  testsupport::TempDir dir;
  auto started_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(ut_start_ide(1, kProbe.c_str(), "exit 0"));
  auto quick = std::chrono::steady_clock::now() - started_at;
  EXPECT_LT(quick, std::chrono::milliseconds(900));

  started_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(ut_start_ide_for_self(kProbe.c_str(), "exit 0"));
  // Starting the IDE for the own process holds the caller for about 3 s, whereas the start above
  // returns in under 900 ms. The bound leaves 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started_at, std::chrono::milliseconds(2900));

  EXPECT_FALSE(ut_start_ide(1, dir.path().c_str(), nullptr));  // a directory
  EXPECT_FALSE(ut_start_ide(1, "/nonexistent/zenta", nullptr));
}

TEST_F(LaunchTest, ShellCommandsAndScripts) {
  char* line = ut_shell_command("echo 'a b' \"$HOME\"; exit 3");
  // Inner double quotes are escaped to survive the outer pair; single quotes and the dollar sign
  // pass through unchanged.
  EXPECT_STREQ(line, "/bin/sh -c \"echo 'a b' \\\"$HOME\\\"; exit 3\"");
  gen_free_hook(line);

  char* command = nullptr;
  char* path = ut_shell_script_command("echo from script\nexit 6\n", &command);
  ASSERT_NE(path, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  // The script must be executable to run as a command, and the mode keeps other users out. The
  // caller unlinks the file and frees both strings.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(path), "echo from script\nexit 6\n");
  UTCommand run(command);
  run.setCollectStdout(true);
  ASSERT_TRUE(run.run());
  EXPECT_EQ(run.exitStatus(), 6);
  char* text = run.stdoutText(nullptr);
  EXPECT_STREQ(text, "from script\n");
  gen_free_hook(text);
  unlink(path);
  gen_free_hook(path);
  gen_free_hook(command);
  // The bound is inclusive: 32000 characters are too long, 31999 still fit.
  EXPECT_TRUE(ut_command_line_too_long(std::string(32000, 'x').c_str()));
  EXPECT_FALSE(ut_command_line_too_long(std::string(31999, 'x').c_str()));
}

TEST_F(LaunchTest, BrowserTargetStaysOneArgument) {
  testsupport::TempDir dir;
  std::string log = dir.file("args");
  char* script_cmd = nullptr;
  // Prints each argument in its own brackets, so a target that was split or expanded would show up
  // as different lines.
  char* script = ut_shell_script_command(
      ("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + log + "'\n").c_str(),
      &script_cmd);
  ASSERT_NE(script, nullptr);
  // BROWSER is a colon-separated list of commands. The first entry is used, with %s replaced by
  // the target.
  setenv("BROWSER", (std::string(script) + " --new %s:other").c_str(), 1);

  const char* error = nullptr;
  char* browser = ut_browser_command("http://x/?a=1", &error);
  EXPECT_EQ(std::string(browser), std::string(script) + " --new http://x/?a=1");
  gen_free_hook(browser);

  // Holds a space, both kinds of quotes, a semicolon and a command substitution, so a pass through
  // a shell or a word splitter would change it.
  const char* target = "http://x/a b\"c';$(id)";
  ASSERT_TRUE(ut_open_in_browser(target, &error));
  // The browser runs detached, so the log is read after the child has ended, or after 5 s at most.
  for (int i = 0; i < 500 && plat::child_reap_detached() > 0; ++i) plat::sleep_ms(10);
  EXPECT_EQ(read_file(log), "[--new]\n[" + std::string(target) + "]\n");
  unsetenv("BROWSER");
  unlink(script);
  gen_free_hook(script);
  gen_free_hook(script_cmd);
}

TEST_F(LaunchTest, RunInDirectoryWithAnInputPipe) {
  testsupport::TempDir dir;
  std::string out = dir.file("log");
  int32_t handle = -1;
  UTFileHandle* input = nullptr;
  ASSERT_TRUE(ut_run_in_directory_file((kProbe + " cwd echo 3").c_str(), &handle, &input, true,
                                       false, out.c_str(), false, dir.path().c_str()));
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->write("abc", 3), 3);
  int32_t code = -1;
  // The wait can come before the pipe is closed, because "echo 3" stops after three bytes and does
  // not need the end of input.
  EXPECT_EQ(ut_wait_any_process(&code, false, -1, &handle, 1), handle);
  EXPECT_EQ(code, 0);
  delete input;
  EXPECT_EQ(read_file(out), real(dir.path()) + "\nabc");
  EXPECT_FALSE(ut_run_in_directory("", &handle, nullptr, true, false, stdout, false, nullptr));
  EXPECT_FALSE(ut_run_in_directory("true", &handle, nullptr, true, false, nullptr, false, nullptr));
}

TEST_F(LaunchTest, DirectoryGuard) {
  testsupport::TempDir dir;
  std::string before = gen_getcwd();
  {
    // With true, the missing directories are created, here two levels at once. The end of the
    // block goes back to the earlier directory, before TempDir is destroyed.
    UTCwdGuard guard((dir.path() + "/made/deeper").c_str(), true);
    EXPECT_FALSE(guard.changeFailed());
    EXPECT_EQ(real(gen_getcwd()), real(dir.path() + "/made/deeper"));
  }
  EXPECT_EQ(std::string(gen_getcwd()), before);
  {
    UTCwdGuard guard((dir.path() + "/missing").c_str(), false);
    EXPECT_TRUE(guard.changeFailed());
    EXPECT_EQ(std::string(gen_getcwd()), before);
  }
  // A guard whose change failed must leave the directory alone when it is destroyed, too.
  EXPECT_EQ(std::string(gen_getcwd()), before);
}

}  // namespace
