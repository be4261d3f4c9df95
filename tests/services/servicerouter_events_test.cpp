// Router events, processes started for the router, forwarded logs and
// name/value queries: handlers called directly with the senders
// intercepted, real children (coreutils), and the test peer as router.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "peer_support.h"
#include "services/servicerouter_proxy.h"
#include "support/child.h"
#include "support/watchdog.h"
#include "util/process/ut_system.h"

namespace {

// Records what the proxy would send to the router.
class RecordingProxy : public ServiceRouter_Proxy {
 public:
  // Holds one line per intercepted call, in call order. The tests compare the whole vector, so an
  // extra, missing or reordered send fails just as a wrong text does.
  std::vector<std::string> sent;
  using ServiceRouter_Proxy::markConnected;

  // None of the overrides reaches the base class, so the handlers can run without a router
  // connection. error_message is appended unchecked and must not be null, on success as well.
  void sendStartPluginEvent(int32_t cookie, bool success, const char* error_message, bool,
                            RetryHandler*, STPStatus*) override {
    sent.push_back("StartPluginEvent " + std::to_string(cookie) + (success ? " ok " : " failed ") +
                   error_message);
  }
  void sendValueOfNameOnPluginResponseEvent(int32_t requesting, int32_t me, const char* name,
                                            const char* value) override {
    // A null value is recorded as "(none)", which keeps "nobody knows this name" apart from an
    // empty string and avoids appending a null pointer.
    sent.push_back("Value " + std::to_string(requesting) + " " + std::to_string(me) + " " + name +
                   "=" + (value != nullptr ? value : "(none)"));
  }
  void sendRequestValueOfNameOnPlugin(int32_t plugin, const char* name, bool, RetryHandler*,
                                      STPStatus*) override {
    // Recording the question is all that happens, so no answer ever follows it. A test that wants
    // a value has to deliver it itself through ValueOfNameOnPluginEvent.
    sent.push_back("Ask " + std::to_string(plugin) + " " + name);
  }
};

// An argument vector the handler takes as the router's.
struct Args {
  std::vector<std::string> words;
  // These point into the strings of words. Moving an Args keeps them valid, because the vector
  // hands over its elements in place; a copy would still point into the strings of the Args it was
  // copied from.
  std::vector<char*> ptrs;
  explicit Args(std::vector<std::string> w, bool withNull = false) : words(std::move(w)) {
    for (auto& s : words) ptrs.push_back(s.data());
    // Blanks the second entry while the count stays the same, so withNull needs at least two
    // words.
    if (withNull) ptrs[1] = nullptr;
  }
  // The result borrows ptrs and is good only while this Args lives. For a temporary in a call such
  // as StartPlugin(Args({...}).array(), ...) that is until the end of the full statement.
  ServiceRouter_Proxy::StringArray array() {
    return {static_cast<int32_t>(ptrs.size()), ptrs.empty() ? nullptr : ptrs.data()};
  }
};

std::string cwd() { return std::filesystem::current_path().string(); }

// Starts args through the handler with fd 1 captured, waits for the child
// and returns what it printed.
std::string runStarted(RecordingProxy* proxy, Args args, const char* dir, Args envs,
                       int32_t* pid = nullptr) {
  // The capture has to be in place before the start, because the child inherits whatever fd 1 is
  // at that moment.
  testsupport::CaptureFd out(1);
  proxy->StartPlugin(args.array(), 5, dir, envs.array());
  std::vector<int32_t> pids;
  proxy->getLaunchedPluginPids(&pids);
  // The list is in start order, so the last entry is the child just started. After a refused first
  // start it is empty, and there is nothing to wait for.
  if (!pids.empty()) {
    // Waiting comes before out.take(), so that the child has written all its output by the time it
    // is read.
    EXPECT_TRUE(ut_wait_for_child(pids.back(), "test", 10000, false, false, nullptr));
    if (pid != nullptr) *pid = pids.back();
  }
  return out.take();
}

TEST(StartPlugin, FewerThanSevenArgumentsOrANullOneAreRefused) {
  RecordingProxy* proxy = new RecordingProxy();
  // The 5 is the cookie given to StartPlugin, which comes back in the event so that the router can
  // match the answer to its request.
  const std::string refused =
      "StartPluginEvent 5 failed Invalid arguments specified when attempting to launch plugin.";
  proxy->StartPlugin(Args({"/usr/bin/true", "1", "2", "3", "4", "5"}).array(), 5, nullptr,
                     Args({}).array());
  proxy->StartPlugin(Args({"/usr/bin/true", "1", "2", "3", "4", "5", "6"}, true).array(), 5,
                     nullptr, Args({}).array());
  // Seven non-null words pass the argument check, so this one gets as far as the launch and fails
  // there, with the other message.
  proxy->StartPlugin(Args({"/nonexistent/h48/prog", "1", "2", "3", "4", "5", "6"}).array(), 5,
                     nullptr, Args({}).array());
  EXPECT_EQ(proxy->sent, (std::vector<std::string>{refused, refused,
                                                   "StartPluginEvent 5 failed Unable to launch "
                                                   "plugin."}));
  // None of the three attempts may leave an entry behind, the failed launch included.
  std::vector<int32_t> pids;
  proxy->getLaunchedPluginPids(&pids);
  EXPECT_TRUE(pids.empty());
  proxy->release();
}

// The child gets the variables, the directory and the program's directory
// on its library path; this process keeps its own, and sends nothing.
TEST(StartPlugin, SevenArgumentsStartTheChildWithItsOwnEnvironmentAndDirectory) {
  testsupport::TempDir dir;
  std::string canonicalDir = std::filesystem::canonical(dir.path()).string();
  // One variable is set here and the other is not, so the child's output shows both cases:
  // replacing an inherited value and adding a new one.
  ASSERT_EQ(setenv("H48_KEPT", "ours", 1), 0);
  unsetenv("H48_UNSET");
  std::string before = cwd();
  RecordingProxy* proxy = new RecordingProxy();

  // A leading newline lets every line be found as "\nNAME=value\n".
  std::string env =
      "\n" +
      runStarted(
          proxy, Args({"/usr/bin/env", "-u", "H48_NOPE_A", "-u", "H48_NOPE_B", "-u", "H48_NOPE_C"}),
          dir.path().c_str(),
          Args({"H48_KEPT", "theirs", "H48_UNSET", "set", "H48_TWICE", "1", "H48_TWICE", "2"}));
  // The -u options of the call above only bring the vector to the required seven words (env plus
  // three pairs); env then prints the environment it was given.
  EXPECT_NE(env.find("\nH48_KEPT=theirs\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nH48_UNSET=set\n"), std::string::npos) << env;
  // Pairs are applied in order, so for a name given twice the later value wins and the earlier one
  // leaves no second entry.
  EXPECT_NE(env.find("\nH48_TWICE=2\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("H48_TWICE=1"), std::string::npos) << env;
  EXPECT_NE(env.find("\nLD_LIBRARY_PATH="), std::string::npos);
  // The match refers into env rather than copying it, so env must stay alive and unchanged while m
  // is read.
  std::smatch m;
  std::string lib = std::regex_search(env, m, std::regex("\nLD_LIBRARY_PATH=([^\n]*)\n"))
                        ? m[1].str()
                        : std::string();
  // The directory either stands alone or comes last after what was there already, as in
  // "/opt/lib:/usr/bin". The 9 is the length of ":/usr/bin".
  EXPECT_TRUE(lib == "/usr/bin" || (lib.size() > 9 && lib.substr(lib.size() - 9) == ":/usr/bin"))
      << lib;

  std::string pwd = runStarted(proxy, Args({"/usr/bin/pwd", "-P", "-P", "-P", "-P", "-P", "-P"}),
                               dir.path().c_str(), Args({}));
  // pwd -P prints the path with symbolic links resolved, so it is compared with the canonical form
  // of the temporary directory.
  EXPECT_EQ(pwd, canonicalDir + "\n");

  // A directory that cannot be entered leaves the child in ours.
  std::string here = runStarted(proxy, Args({"/usr/bin/pwd", "-P", "-P", "-P", "-P", "-P", "-P"}),
                                "/nonexistent/h48", Args({}));
  EXPECT_EQ(here, std::filesystem::canonical(before).string() + "\n");

  // An odd count of strings leaves the child with our environment.
  std::string odd =
      "\n" +
      runStarted(proxy,
                 Args({"/usr/bin/env", "-u", "H48_NOPE_A", "-u", "H48_NOPE_B", "-u", "H48_NOPE_C"}),
                 nullptr, Args({"H48_KEPT", "theirs", "H48_ODD"}));
  EXPECT_NE(odd.find("\nH48_KEPT=ours\n"), std::string::npos) << odd;
  EXPECT_EQ(odd.find("H48_ODD"), std::string::npos) << odd;

  EXPECT_STREQ(getenv("H48_KEPT"), "ours");
  EXPECT_EQ(getenv("H48_UNSET"), nullptr);
  EXPECT_EQ(cwd(), before);
  EXPECT_TRUE(proxy->sent.empty());

  std::vector<int32_t> pids;
  proxy->getLaunchedPluginPids(&pids);
  // One entry for each of the four runs. Waiting for a child does not take it off the list; only
  // forgetLaunchedPlugin does, as the checks below show.
  ASSERT_EQ(pids.size(), 4u);
  // The name is the last component of the program's path.
  EXPECT_STREQ(proxy->getLaunchedPluginName(pids[0]), "env");
  EXPECT_STREQ(proxy->getLaunchedPluginName(pids[1]), "pwd");
  EXPECT_TRUE(proxy->forgetLaunchedPlugin(pids[1]));
  EXPECT_FALSE(proxy->forgetLaunchedPlugin(pids[1]));
  EXPECT_EQ(proxy->getLaunchedPluginName(pids[1]), nullptr);
  std::vector<int32_t> left;
  proxy->getLaunchedPluginPids(&left);
  EXPECT_EQ(left, (std::vector<int32_t>{pids[0], pids[2], pids[3]}));
  // The environment belongs to the whole process, so the variable would otherwise be visible to
  // tests that run later.
  unsetenv("H48_KEPT");
  proxy->release();
}

// The child holds the standard descriptors only, and a proxy told to wait
// for its children reaps it.
TEST(StartPlugin, AChildHoldsOnlyTheStandardDescriptorsAndIsReaped) {
  RecordingProxy* proxy = new RecordingProxy();
  // GNU sleep adds up its arguments, so the zeros fill the vector to seven words and the child
  // still sleeps 20 seconds, long enough to be inspected.
  proxy->StartPlugin(Args({"/usr/bin/sleep", "20", "0", "0", "0", "0", "0"}).array(), 1, nullptr,
                     Args({}).array());
  std::vector<int32_t> pids;
  proxy->getLaunchedPluginPids(&pids);
  ASSERT_EQ(pids.size(), 1u);
  pid_t pid = pids[0];
  std::set<std::string> fds;
  // The child may still be between fork and exec for a moment, and the
  // program's own start-up briefly opens files (locale data): a descriptor
  // leaked to it stays for good, so wait for a moment with none extra.
  for (int tries = 0; tries < 200; ++tries) {
    fds.clear();
    // Until exec has happened this link names the test program, whose descriptors say nothing
    // about the started one; hence the check for "sleep" below.
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe");
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
      fds.insert(e.path().filename().string());
    if (exe.find("sleep") != std::string::npos && fds.size() == 3) break;
    // 200 tries of 10 ms give the child about two seconds. If that runs out, the last set seen
    // goes to the comparison below, which then shows the extra descriptors.
    usleep(10000);
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  // Ends the sleep early, so that the wait asked for on the next line does not last the full 20
  // seconds.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  proxy->setWaitForChildren(true);
  proxy->release();
  // Reaped: not even a zombie is left.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(RouterEvents, TheFirstLocationStays) {
  RecordingProxy* proxy = new RecordingProxy();
  proxy->LocationEvent("first.example", 4000);
  proxy->LocationEvent("second.example", 5000);
  const char* host = nullptr;
  int32_t port = 0;
  EXPECT_TRUE(proxy->getRouterLocation(&host, &port, nullptr));
  EXPECT_STREQ(host, "first.example");
  EXPECT_EQ(port, 4000);
  proxy->release();

  // A host from the command line is not replaced either.
  RecordingProxy* given = new RecordingProxy();
  int argc = 3;
  char a0[] = "prog", a1[] = "-sr_connect_servicerouter_host", a2[] = "cmdline.example";
  char* argv[] = {a0, a1, a2, nullptr};
  given->parseOptions(&argc, argv);
  given->LocationEvent("event.example", 6000);
  EXPECT_STREQ(given->getRouterHost(), "cmdline.example");
  // The event's port 6000 is not taken either: a host from the command line shuts out the whole
  // location, not just the host part.
  EXPECT_EQ(given->getRouterPort(), 0);
  given->release();
}

TEST(RouterEvents, LogDumpWritesTheHostLogAndResizesOnlyForARealSize) {
  testsupport::TempDir dir;
  RecordingProxy* proxy = new RecordingProxy();
  proxy->RequestLogDump("why", false, nullptr, dir.path().c_str(), UINT64_MAX);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().extension(), ".rne");
    ++files;
  }
  // Without this an empty directory would pass, since the loop above would have checked nothing.
  EXPECT_GE(files, 1u);
  uint32_t size = KAVRO_GetLogSize();
  // The low 32 bits of this value are 40000, so cutting it down to the 32-bit log size would give
  // a plausible number. It has to be ignored as a whole.
  proxy->RequestLogDump("why", false, nullptr, nullptr, (uint64_t{1} << 32) + 40000);
  EXPECT_EQ(KAVRO_GetLogSize(), size);
  proxy->RequestLogDump("why", false, nullptr, nullptr, 40000);
  EXPECT_EQ(KAVRO_GetLogSize(), 40000u);
  // The log is shared by the whole process, so its earlier size is put back for the tests that
  // follow.
  proxy->RequestLogDump("why", false, nullptr, nullptr, size);
  proxy->release();
}

TEST(RouterEvents, StartLoggingMakesAForwardingLog) {
  RecordingProxy* proxy = new RecordingProxy();
  EXPECT_EQ(proxy->getLog(), nullptr);
  proxy->StartLogging(true);
  STPLog* first = proxy->getLog();
  ASSERT_NE(dynamic_cast<ForwardingSTPLog*>(first), nullptr);
  EXPECT_TRUE(first->getFullMessages());
  proxy->StartLogging(false);
  ASSERT_NE(dynamic_cast<ForwardingSTPLog*>(proxy->getLog()), nullptr);
  // The old pointer is only compared here, not followed, since the second StartLogging has
  // replaced that log.
  EXPECT_NE(proxy->getLog(), first);
  EXPECT_FALSE(proxy->getLog()->getFullMessages());
  proxy->release();
}

TEST(NameValues, TheLastMatchingResolverAnswers) {
  RecordingProxy* proxy = new RecordingProxy();
  // No resolver has been added yet, so this answer shows that a new proxy already knows "cwd" by
  // itself.
  proxy->ForwardedRequestValueOfNameOnPlugin(9, 3, "cwd");
  proxy->addResolver(new NameValueResolver("cwd", "/later", false));
  // This resolver is the newest but has another name, so "/later" must still be found behind it.
  proxy->addResolver(new NameValueResolver("other", "x", false));
  proxy->ForwardedRequestValueOfNameOnPlugin(9, 3, "cwd");
  proxy->ForwardedRequestValueOfNameOnPlugin(9, 3, "nobody");
  EXPECT_EQ(proxy->sent, (std::vector<std::string>{"Value 9 3 cwd=" + cwd(), "Value 9 3 cwd=/later",
                                                   "Value 9 3 nobody=(none)"}));
  proxy->release();
}

TEST(NameValues, ReceivedValuesAreCachedAndTheLaterReplaces) {
  RecordingProxy* proxy = new RecordingProxy();
  proxy->ValueOfNameOnPluginEvent(4, "cwd", "/one");
  proxy->ValueOfNameOnPluginEvent(4, "cwd", "/two");
  EXPECT_STREQ(proxy->getValueOfNameOnPlugin(4, "cwd", nullptr), "/two");
  EXPECT_STREQ(proxy->getPluginCwd(4, nullptr), "/two");
  // Both lookups were met from the received values; a question to the router would have been
  // recorded as "Ask 4 cwd".
  EXPECT_TRUE(proxy->sent.empty());
  // The waiting store keeps the latest too, and gives it away once.
  char* taken = proxy->waitForValueOfName(4, "cwd", nullptr);
  EXPECT_STREQ(taken, "/two");
  gen_free_hook(taken);
  // Two events for the same plugin and name made one entry, so taking it once leaves none.
  EXPECT_EQ(proxy->getPendingValueCount(), 0);
  proxy->release();
}

TEST(NameValues, UnclaimedValuesAreCapped) {
  RecordingProxy* proxy = new RecordingProxy();
  const int32_t n = static_cast<int32_t>(ServiceRouter_Proxy::kMaxUnclaimedReplies) + 10;
  // Each event has its own plugin id and so makes a new entry instead of replacing one. With ten
  // more than the cap, ids 0 to 9 are pushed out.
  for (int32_t k = 0; k < n; ++k) proxy->ValueOfNameOnPluginEvent(k, "cwd", "/v");
  EXPECT_EQ(proxy->getPendingValueCount(),
            static_cast<int32_t>(ServiceRouter_Proxy::kMaxUnclaimedReplies));
  // The oldest went first; the newest is there.
  EXPECT_EQ(proxy->waitForValueOfName(0, "cwd", nullptr), nullptr);
  char* newest = proxy->waitForValueOfName(n - 1, "cwd", nullptr);
  EXPECT_STREQ(newest, "/v");
  gen_free_hook(newest);
  proxy->release();
}

TEST(NameValues, PathsResolveAgainstThePluginsDirectoryOrOurs) {
  RecordingProxy* proxy = new RecordingProxy();
  // Gives plugin 4 a known directory, so its relative paths resolve without a question.
  proxy->ValueOfNameOnPluginEvent(4, "cwd", "/base/dir");
  struct Case {
    int32_t plugin;
    const char* path;
    std::string want;
  } cases[] = {
      {-1, "x", cwd() + "/x"},
      {4, "sub/../f.c", "/base/dir/f.c"},
      {4, "/abs/f.c", "/abs/f.c"},
      {4, "http://host/f.c", "http://host/f.c"},
      // Nobody answers for plugin 5: our own directory.
      {5, "g.c", cwd() + "/g.c"},
  };
  for (const Case& c : cases) {
    // The caller owns the returned string and frees it with gen_free_hook.
    char* r = proxy->resolvePathOnPlugin(c.plugin, c.path, nullptr);
    EXPECT_EQ(r != nullptr ? std::string(r) : "(null)", c.want) << c.path;
    gen_free_hook(r);
  }
  EXPECT_EQ(proxy->resolvePathOnPlugin(4, nullptr, nullptr), nullptr);
  // Only plugin 5 led to a question: -1 stands for our own directory, and plugin 4's was already
  // known.
  EXPECT_EQ(proxy->sent, (std::vector<std::string>{"Ask 5 cwd"}));
  // A service object the proxy does not know keeps its path as it is.
  char* same = proxy->resolvePathForService(proxy, "rel/p", nullptr);
  EXPECT_STREQ(same, "rel/p");
  gen_free_hook(same);
  proxy->release();
}

// --- against the test peer as router ---

testsupport::ChildResult runPeer(const char* scenario) {
  return peersupport::run_peer(scenario, peersupport::probe_path("router_client_probe"));
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RouterClient, AValueIsAskedOnceThenCachedAndShutdownDisconnectsOnce) {
  testsupport::Watchdog dog("value query", 120000);
  testsupport::ChildResult r = runPeer("client_value.json");
  // This is the exit status of the peer, which run_peer starts; the probe is the peer's child.
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  // The probe prints the value twice, while the peer may have received only one question: the
  // second lookup comes from the cache.
  EXPECT_EQ(countOf(r.out, "value: /far/away\n"), 2u) << r.out;
  EXPECT_EQ(countOf(r.out, "RECV: RequestValueOfNameOnPlugin:"), 1u) << r.out;
  EXPECT_EQ(countOf(r.out, "RECV: RequestServiceRouterDisconnect"), 1u) << r.out;
}

TEST(RouterClient, ForwardedQuestionIsAnsweredAndShutdownNowExitsZero) {
  testsupport::Watchdog dog("forwarded question", 120000);
  testsupport::ChildResult r = runPeer("client_serve.json");
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  // The peer prints ids in hexadecimal. Requester 9 and plugin 3 appear in the same roles as in
  // the "Value 9 3" lines of the direct resolver test.
  EXPECT_NE(r.out.find("RECV: ValueOfNameOnPluginResponseEvent: requesting_plugin_id:0x9, "
                       "plugin_id:0x3, name:\"cwd\", value:\"/later\""),
            std::string::npos)
      << r.out;
}

TEST(RouterClient, ForwardedLogLinesStartWithTimeProgramAndConnection) {
  testsupport::Watchdog dog("forwarded log", 120000);
  testsupport::ChildResult r = runPeer("client_log.json");
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m,
                                std::regex("RECV: LogMessageEvent: message:\"([0-9]{2}):([0-9]{2}):"
                                           "([0-9]{2})\\.[0-9]{6}: router_client_probe\\(([0-9]+)"
                                           "\\): ServiceRouter\\(2,1\\): hello from the probe")))
      << r.out;
  // The pattern only asks for two digits, which "99" would satisfy, so hour and minute get their
  // real bounds here. Group 4 is the number in parentheses after the program name.
  EXPECT_LT(std::stoi(m[1].str()), 24);
  EXPECT_LT(std::stoi(m[2].str()), 60);
  EXPECT_GT(std::stoi(m[4].str()), 0);
}

}  // namespace
