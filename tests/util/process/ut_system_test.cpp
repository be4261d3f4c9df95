// Child processes: argument vectors, process start, waits, pipes, UTCommand.
// Every child is a real process (the child probe); after each test no child
// of ours is left unreaped.
#include "util/process/ut_system.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/startup/gen_switch.h"
#include "platform/plat_child.h"
#include "platform/plat_proc.h"
#include "support/child.h"

namespace {

// Several tests splice this path unquoted into a command line that gets split at blanks, so the
// probe directory must not contain any.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/child_probe";

// Copies the first count arguments and checks that a null pointer follows them. It reads
// argv[count] even for a count of 0, so an empty result must still be an array holding the
// terminator.
std::vector<std::string> as_vector(char** argv, int32_t count) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < count; ++i) v.emplace_back(argv[i]);
  EXPECT_EQ(argv[count], nullptr);
  return v;
}

// The text of a /proc file; empty when the process went away meanwhile.
std::string proc_text(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buf[1024];
  // One read of at most 1024 bytes. The scan in zombies() needs only the fields at the start of a
  // stat line, so a cut-off tail does no harm.
  size_t n = std::fread(buf, 1, sizeof buf, f);
  text.assign(buf, n);
  std::fclose(f);
  return text;
}

// Children of this process that have ended but were not reaped.
std::vector<int> zombies() {
  std::vector<int> found;
  DIR* d = opendir("/proc");
  // If /proc cannot be opened the loop body never runs and the result is empty, which a caller
  // cannot tell from having no zombies.
  for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
    // Names that are not numbers, such as "self", give 0 here and are skipped.
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = proc_text("/proc/" + std::string(e->d_name) + "/stat");
    // The program name stands in parentheses and may itself hold blanks or a ')', so the fields
    // are counted from the last one: "42 (a) b) Z 7" leaves "Z 7", state Z and parent 7. An empty
    // text, from a process that has just gone, has no ')' and is skipped.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') found.push_back(pid);
  }
  if (d != nullptr) closedir(d);
  return found;
}

// Takes over the text: copies it, then releases it through gen_free_hook, so the pointer must not
// be used afterwards. A null pointer comes back as "<null>", which keeps it distinct from an empty
// string in comparisons.
std::string take_text(char* text) {
  std::string s = text != nullptr ? text : "<null>";
  gen_free_hook(text);
  return s;
}

// Waits until the detached children have ended and been reaped.
void reap_detached() {
  // Polls at most 500 times with 10 ms between rounds, about five seconds, and then gives up
  // without reporting anything.
  for (int i = 0; i < 500 && plat::child_reap_detached() > 0; ++i) plat::sleep_ms(10);
}

class ChildTest : public ::testing::Test {
 protected:
  // Detached children are reaped first, since one that has ended but is still waiting for its
  // reaper would otherwise be counted as a zombie. The check finds only ended children; one still
  // running passes unnoticed.
  void TearDown() override {
    reap_detached();
    EXPECT_TRUE(zombies().empty()) << "a child was left unreaped";
  }
};

// --- splitting and editing argument vectors ---

TEST(SplitCommandLine, QuotesEscapesAndOptions) {
  // The dash flag puts a '-' before the first argument only; the decode flag turns an escape
  // inside quotes, such as \t, into the character it stands for.
  struct Case {
    const char* text;
    bool dash;
    bool decode;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a \"b c\" d", false, false, {"a", "b c", "d"}},
      {"'say \"hi\"' x", false, false, {"say \"hi\"", "x"}},
      {"\"it's\"", false, false, {"it's"}},
      // Outside quotes a backslash is plain text (the default).
      {"a\\ b", false, false, {"a\\", "b"}},
      // Inside quotes an escaped quote stays, with its backslash, and does
      // not close the stretch.
      {"\"x\\\"y z\" w", false, false, {"x\\\"y z", "w"}},
      {"\"x\\ty\"", false, true, {"x\ty"}},
      {"", false, false, {}},
      {" \t ", false, false, {}},
      {"\"\" b", false, false, {"", "b"}},
      {"opt x", true, false, {"-opt", "x"}},
      {"\tone\t two  ", false, false, {"one", "two"}},
  };
  for (const Case& c : cases) {
    // Starts at -1, which is no valid count, so the splitter has to store a count even when the
    // text holds no arguments.
    int32_t count = -1;
    char** argv = ut_split_command_line(c.text, &count, c.dash, c.decode);
    EXPECT_EQ(as_vector(argv, count), c.want) << c.text;
    ut_free_argv(argv);
  }
}

// Blank text gives a null list here, whereas ut_split_command_line gives an empty, terminated
// vector for it.
TEST(SplitCommandLine, ToListIsNullWithoutArguments) {
  EXPECT_EQ(ut_split_to_list("   ", false), nullptr);
  UTStringList* list = ut_split_to_list("a 'b c'", false);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2);
  EXPECT_STREQ(list->tail->text.c_str(), "b c");
  delete list;
}

TEST(ArgvEditing, InsertRemoveTakeReplace) {
  const char* init[] = {"prog", "-o", "out", "x", nullptr};
  // The -1 lets the copy find the end by the null terminator; the count of 4 leaves that
  // terminator out.
  UTArgv pair{ut_copy_argv(init, -1), 4};
  ut_argv_insert(&pair, 9, "beyond");  // past the count: nothing changes
  EXPECT_EQ(pair.count, 4);
  // An index equal to the count is still valid and appends. The next call takes its text and index
  // in the opposite order.
  ut_argv_insert(&pair, 4, "end");
  ut_argv_insert_at(&pair, "first", 0);
  EXPECT_EQ(as_vector(pair.argv, pair.count),
            (std::vector<std::string>{"first", "prog", "-o", "out", "x", "end"}));

  // Removes the option together with its value and hands the value to the caller to free: six
  // arguments become "first", "prog", "x", "end".
  char* value = ut_argv_take_option(pair.argv, &pair.count, "-o");
  EXPECT_EQ(take_text(value), "out");
  EXPECT_EQ(ut_argv_take_option(pair.argv, &pair.count, "end"), nullptr);  // nothing after it

  // The pointer is saved before the removal because the later arguments move down over slot 0.
  char* kept = pair.argv[0];
  ut_argv_remove(pair.argv, &pair.count, 0);  // the text stays the caller's
  EXPECT_STREQ(kept, "first");
  gen_free_hook(kept);
  EXPECT_TRUE(ut_argv_remove_text(pair.argv, &pair.count, "x"));
  EXPECT_FALSE(ut_argv_remove_text(pair.argv, &pair.count, "x"));

  const char* more[] = {"m1", "m2", nullptr};
  // From "prog", "end" this makes "prog", "m1", "m2", "end". The replacement then hits index 3,
  // turning "end" into "last", and the dash goes to index 1.
  ut_argv_insert_vector(&pair.argv, &pair.count, 1, more);
  ut_argv_replace(&pair, "last", pair.count - 1);
  ut_argv_dash_prefix(&pair.argv[1]);
  ut_argv_append(&pair, "tail");
  EXPECT_EQ(as_vector(pair.argv, pair.count),
            (std::vector<std::string>{"prog", "-m1", "m2", "last", "tail"}));
  ut_free_argv(pair.argv);

  // A default UTArgv has no vector yet, so the first append has to create one.
  UTArgv empty;
  ut_argv_append(&empty, "only");
  EXPECT_EQ(as_vector(empty.argv, empty.count), std::vector<std::string>{"only"});
  ut_free_argv(empty.argv);
  ut_free_argv(nullptr);
}

// Double quotes that were plain text inside single quotes need a backslash once the outer quotes
// become double: 'say "hi"' turns into "say \"hi\"".
TEST(ShellQuotes, ConvertedToDoubleQuotes) {
  const char* cases[][2] = {
      {"a 'b c'", "a \"b c\""},
      {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
      {"\"it's\"", "\"it's\""},  // inside double quotes a single quote is text
      {"a\\'b", "a\\'b"},
  };
  for (auto& c : cases) EXPECT_EQ(take_text(ut_convert_shell_quotes(c[0])), c[1]) << c[0];
}

// --- UTCommand ---

struct Outcome {
  bool started = false;
  bool ended = false;
  // The -2 stays in place when the child did not start, because run_argv returns before it reads
  // any result.
  int32_t status = -2;
  int32_t signal = -2;
  std::string out;
  std::string err;
};

// Runs the probe with the given arguments and no command line splitting, waits without a time
// limit and gathers both streams. With merge set, err stays empty because its text arrives in out.
Outcome run_argv(std::vector<std::string> args, bool merge = false) {
  // The vector borrows pointers from kProbe and args, both of which outlive the command.
  std::vector<const char*> argv{kProbe.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  UTCommand c(argv.data(), -1);
  c.setCollectStdout(true);
  c.setCollectStderr(true);
  if (merge) c.setMergeStderr(true);
  Outcome r;
  r.started = c.start();
  if (!r.started) return r;
  r.ended = c.wait(-1);
  r.status = c.exitStatus();
  r.signal = c.signalNumber();
  int32_t n = 0;
  r.out = take_text(c.stdoutText(&n));
  if (!merge) r.err = take_text(c.stderrText(&n));
  return r;
}

// A signal death is reported as 128 plus the signal number, so 9 gives 137 and 15 gives 143, with
// the signal also reported separately. A normal exit gives signal 0.
TEST_F(ChildTest, ExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> args;
    int32_t status;
    int32_t signal;
  };
  const Case cases[] = {
      {{"exit", "0"}, 0, 0},       {{"exit", "3"}, 3, 0},
      {{"exit", "255"}, 255, 0},   {{"signal", "9"}, 137, 9},  // a killed child is never a success
      {{"signal", "15"}, 143, 15},
  };
  for (const Case& c : cases) {
    Outcome r = run_argv(c.args);
    ASSERT_TRUE(r.started && r.ended);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.signal, c.signal);
  }
}

TEST_F(ChildTest, ArgumentsArriveLiterally) {
  // Neither a vector nor a split command line goes through a shell.
  Outcome v = run_argv({"argv", "a b", "x;y", "$(echo hi)", "q\"uote", "", "back\\"});
  EXPECT_EQ(v.out,
            "[" + kProbe + "]\n[argv]\n[a b]\n[x;y]\n[$(echo hi)]\n[q\"uote]\n[]\n[back\\]\n");

  // The splitter removes single and double quotes but treats backquotes as plain text, so `id`
  // arrives with them and is not executed.
  UTCommand c((kProbe + " argv 'a b' \"x;y\" '$(echo hi)' `id` 'say \"hi\"'").c_str());
  c.setCollectStdout(true);
  ASSERT_TRUE(c.run());
  EXPECT_EQ(take_text(c.stdoutText(nullptr)),
            "[" + kProbe + "]\n[argv]\n[a b]\n[x;y]\n[$(echo hi)]\n[`id`]\n[say \"hi\"]\n");
}

TEST_F(ChildTest, SeparateAndMergedStandardError) {
  Outcome sep = run_argv({"out", "O1 ", "err", "E1 ", "out", "O2"});
  EXPECT_EQ(sep.out, "O1 O2");
  EXPECT_EQ(sep.err, "E1 ");

  // With one shared pipe the writes keep their order across the two streams, which the separate
  // texts above cannot show.
  Outcome merged = run_argv({"out", "O1 ", "err", "E1 ", "out", "O2"}, true);
  EXPECT_EQ(merged.out, "O1 E1 O2");

  UTCommand c(kProbe.c_str());
  c.setCollectStderr(true);
  c.setMergeStderr(true);
  EXPECT_TRUE(c.start());
  EXPECT_EQ(c.stderrHandle(), nullptr);  // merged: no holder of its own
  EXPECT_TRUE(c.wait(-1));
}

TEST_F(ChildTest, CollectsMoreThanOneMebibyteOfBinaryOutput) {
  // 1,060,921 bytes, far more than a pipe holds, so the child would block for good if run() waited
  // for its end before reading.
  const int32_t n = (1 << 20) + 12345;
  UTCommand c((kProbe + " err begin binary " + std::to_string(n) + " err end").c_str());
  c.setCollectStdout(true);
  c.setCollectStderr(true);
  ASSERT_TRUE(c.run());
  int32_t len = 0;
  // The pattern holds every byte value, zero included, so the data is compared by its length
  // rather than as a terminated string. Byte 0 is 3, and byte 37 is 262 & 0xff = 6.
  const uint8_t* data = c.stdoutData(&len);
  ASSERT_EQ(len, n);
  for (int32_t k = 0; k < n; ++k)
    if (data[k] != static_cast<uint8_t>((k * 7 + 3) & 0xff)) FAIL() << "byte " << k;
  EXPECT_EQ(take_text(c.stderrText(nullptr)), "beginend");
  EXPECT_EQ(c.exitStatus(), 0);
}

TEST_F(ChildTest, CrLfBecomesLfAlsoAcrossReads) {
  EXPECT_EQ(run_argv({"crlf"}).out, "a\nb\n");
  EXPECT_EQ(run_argv({"splitcr"}).out, "x\ny\n");
}

TEST_F(ChildTest, NothingWrittenGivesNullText) {
  UTCommand c((kProbe + " exit 0").c_str());
  c.setCollectStdout(true);
  ASSERT_TRUE(c.run());
  // Starts at 7 to show that the call stores 0 itself when it returns null.
  int32_t len = 7;
  EXPECT_EQ(c.stdoutText(&len), nullptr);
  EXPECT_EQ(len, 0);
}

TEST_F(ChildTest, TimeoutThenKill) {
  UTCommand c((kProbe + " sleep 20000").c_str());
  ASSERT_TRUE(c.start());
  // A wait that runs out of time leaves the child running and the command usable, so it can still
  // be killed.
  EXPECT_FALSE(c.wait(150));
  EXPECT_TRUE(c.isExecuting());
  EXPECT_TRUE(c.kill());
  // The wait after the kill collects the exit status. Once that is done, both another kill and
  // another wait return false.
  EXPECT_TRUE(c.wait(-1));
  EXPECT_EQ(c.exitStatus(), 137);
  EXPECT_EQ(c.signalNumber(), 9);
  EXPECT_FALSE(c.kill());  // nothing left to kill
  EXPECT_FALSE(c.wait(0));
}

TEST_F(ChildTest, DestroyingARunningCommandKillsAndReapsIt) {
  int32_t pid = -1;
  {
    UTCommand c((kProbe + " sleep 20000").c_str());
    ASSERT_TRUE(c.start());
    // The id has to be read inside the block, because the destructor at its end kills the child
    // and the check below needs the number.
    pid = c.processId(true);
    EXPECT_GT(pid, 0);
  }
  EXPECT_FALSE(gen_process_is_alive(pid));
}

TEST_F(ChildTest, StandardInputRoundTrip) {
  // More than the pipes hold: writing must keep reading the output.
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  // The probe is told how many bytes to echo, since the test itself does not close the child's
  // input.
  UTCommand c((kProbe + " echo " + std::to_string(data.size())).c_str());
  c.setPipeStdin(true);
  c.setCollectStdout(true);
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(c.writeStdin(data.data(), static_cast<int32_t>(data.size())));
  ASSERT_TRUE(c.wait(-1));
  EXPECT_EQ(take_text(c.stdoutText(nullptr)), data);
  EXPECT_EQ(c.exitStatus(), 0);
}

TEST_F(ChildTest, WritingToAChildThatIsGoneFails) {
  UTCommand c((kProbe + " exit 0").c_str());
  c.setPipeStdin(true);
  ASSERT_TRUE(c.start());
  // Waiting first makes sure the pipe has no reader left. Such a write raises SIGPIPE, which by
  // default would end the test process, so writeStdin must turn it into a plain false.
  ASSERT_TRUE(c.wait(-1));
  std::string big(1 << 20, 'x');
  EXPECT_FALSE(c.writeStdin(big.data(), static_cast<int32_t>(big.size())));
}

TEST_F(ChildTest, EnvironmentDirectoryAndDescriptors) {
  testsupport::TempDir dir;
  // Set in this process so that the child would inherit it; the value added to the command must
  // win over it.
  setenv("VT_PROC_VAR", "inherited", 1);
  UTCommand c((kProbe + " env VT_PROC_VAR env VT_PROC_NEW cwd fds").c_str());
  c.addEnvironment("VT_PROC_VAR", "added");
  c.addEnvironment("VT_PROC_NEW", "new value");
  c.setWorkingDirectory(dir.path().c_str());
  c.setCollectStdout(true);
  c.setCollectStderr(true);
  // All three streams are piped so that the descriptor list can show that no further pipe end
  // reaches the child.
  c.setPipeStdin(true);
  ASSERT_TRUE(c.run());
  unsetenv("VT_PROC_VAR");
  char real[4096];
  // The child reports its directory with links resolved, so the expected path is resolved too.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(take_text(c.stdoutText(nullptr)), "VT_PROC_VAR=added x1\nVT_PROC_NEW=new value x1\n" +
                                                  std::string(real) + "\nfds: 0 1 2\n");
}

TEST_F(ChildTest, ProgramDirectoryJoinsTheLibraryPath) {
  // The program's directory is expected after the existing value, joined with a colon, so the
  // inherited directories are searched first.
  setenv("LD_LIBRARY_PATH", "/opt/vt", 1);
  UTCommand c((kProbe + " env LD_LIBRARY_PATH").c_str());
  c.setAddProgramDirToLibraryPath(true);
  c.setCollectStdout(true);
  ASSERT_TRUE(c.run());
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(take_text(c.stdoutText(nullptr)),
            "LD_LIBRARY_PATH=/opt/vt:" + std::string(VANTREL_PROBE_DIR) + " x1\n");
}

TEST_F(ChildTest, ReadingLines) {
  // "part" has no newline and the child then sleeps, so the pipe stays open and the reader cannot
  // rely on end of file to finish the line.
  UTCommand c((kProbe + " out 'one\n' out 'two\npart' sleep 20000").c_str());
  c.setCollectStdout(true);
  ASSERT_TRUE(c.start());
  EXPECT_EQ(take_text(c.readStdoutLine(-1)), "one");
  EXPECT_EQ(take_text(c.readStdoutLine(5000)), "two");
  // No full line follows: the rest as it is, then nothing.
  std::string rest = take_text(c.readStdoutLine(0));
  // The read with no waiting may come before "part" has arrived, so a null result gets one more
  // try with a time limit.
  if (rest == "<null>") rest = take_text(c.readStdoutLine(300));
  EXPECT_EQ(rest, "part");
  EXPECT_EQ(c.pollStdoutLine(0), nullptr);
  EXPECT_TRUE(c.kill());
  EXPECT_TRUE(c.wait(-1));
}

TEST_F(ChildTest, StartFailures) {
  UTCommand missing("/nonexistent/program arg");
  EXPECT_FALSE(missing.start());
  EXPECT_FALSE(missing.isExecuting());
  UTCommand empty("");
  EXPECT_FALSE(empty.start());
  // The directory is wrong while the program exists, and start() itself must report that, not a
  // later exit status.
  UTCommand bad_dir((kProbe + " exit 0").c_str());
  bad_dir.setWorkingDirectory("/nonexistent/dir");
  EXPECT_FALSE(bad_dir.start());
}

TEST_F(ChildTest, RunCommandHelpers) {
  char* out = nullptr;
  char* err = nullptr;
  int32_t out_n = -1;
  int32_t err_n = -1;
  int32_t status = -1;
  ASSERT_TRUE(ut_run_command((kProbe + " out hello err oops exit 4").c_str(), &out, &err, &out_n,
                             &err_n, &status));
  EXPECT_EQ(take_text(out), "hello");
  EXPECT_EQ(out_n, 5);
  EXPECT_EQ(take_text(err), "oops");
  EXPECT_EQ(status, 4);

  char* text = nullptr;
  bool seen = false;
  // The probe writes "O" before "E", yet "EO" is expected: this helper puts the standard error
  // text in front instead of keeping the order of writing.
  ASSERT_TRUE(
      ut_run_command_output(&text, (kProbe + " out O err E").c_str(), true, true, &seen, &status));
  EXPECT_EQ(take_text(text), "EO");
  EXPECT_TRUE(seen);
  EXPECT_FALSE(ut_run_command("/nonexistent/program", &out, nullptr, &out_n, nullptr, nullptr));
}

}  // namespace

namespace {

TEST(SplitCommandLine, EscapesOutsideQuotesWhenTheSwitchIsOff) {
  GSwitch_RegisterAll();
  GSwitch* gsw = GSwitch_Find("MakeArgvEscapedOnlyInQuotes");
  ASSERT_NE(gsw, nullptr);
  EXPECT_TRUE(GSwitch_IsOn(gsw));
  // The switch is shared by the whole process, so it is set back to 1 at the end; the other
  // splitting tests expect a backslash outside quotes to be plain text.
  GSwitch_Set(gsw, 0);
  int32_t count = 0;
  char** argv = ut_split_command_line("a\\ b c", &count, false, false);
  // With the switch off the escaped blank no longer separates arguments, but the backslash stays
  // in the text.
  EXPECT_EQ(as_vector(argv, count), (std::vector<std::string>{"a\\ b", "c"}));
  ut_free_argv(argv);
  GSwitch_Set(gsw, 1);
}

TEST_F(ChildTest, SpawnWithLeadingCharacterAndPipeEnds) {
  // argv[0] carries one character in front of the program path.
  std::string marked = "@" + kProbe;
  const char* argv[] = {marked.c_str(), "echo", "5", "err", "E", nullptr};
  int32_t handle = -1;
  UTFileHandle* in = nullptr;
  UTFileHandle* out = nullptr;
  UTFileHandle* err = nullptr;
  // The count of 5 leaves out the null terminator. The second of the two flags after the handles
  // makes the spawn skip the first character of argv[0]; the first flag, used further down, merges
  // the streams.
  ASSERT_TRUE(
      ut_spawn(argv, 5, nullptr, &handle, &in, &out, &err, false, true, nullptr, nullptr, false));
  ASSERT_TRUE(in != nullptr && out != nullptr && err != nullptr);
  EXPECT_EQ(in->write("hello", 5), 5);
  int32_t code = -1;
  // Returns the handle of the child that ended and stores its exit code. Waiting before reading
  // works here because the few bytes of output fit in the pipe and remain there.
  EXPECT_EQ(ut_wait_any_process(&code, false, -1, &handle, 1), handle);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out->hasData());
  char buf[16];
  EXPECT_EQ(out->read(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(out->read(buf, sizeof buf), 0);  // the writer is gone
  EXPECT_FALSE(out->isValid());
  EXPECT_EQ(err->read(buf, 2), 1);  // size - 1 bytes, terminated
  EXPECT_STREQ(buf, "E");
  delete in;
  delete out;
  delete err;

  // Merged: no stderr holder, both streams in one pipe.
  const char* both[] = {kProbe.c_str(), "out", "O", "err", "E", nullptr};
  // A null place for stdin asks for no input pipe. err still holds the deleted pointer, so the
  // call must reset it to null.
  ASSERT_TRUE(ut_spawn(both, 5, nullptr, &handle, nullptr, &out, &err, true, false, nullptr,
                       nullptr, false));
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(ut_wait_any_process(&code, false, -1, &handle, 1), handle);
  EXPECT_EQ(out->read(buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "OE");
  delete out;

  const char* missing[] = {"/nonexistent/prog", nullptr};
  // The handle still holds the previous child's value, so the check below shows that a failed
  // start overwrites it with -1.
  EXPECT_FALSE(ut_spawn(missing, 1, nullptr, &handle, &in, &out, nullptr, false, false, nullptr,
                        nullptr, false));
  EXPECT_EQ(handle, -1);
}

}  // namespace
