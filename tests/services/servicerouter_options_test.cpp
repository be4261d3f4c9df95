// The service-router client's command-line options and start-up state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/servicerouter_proxy.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"

namespace {

// A mutable argv with argv[argc] null, as main gets it.
class Args {
 public:
  // The pointers are taken only after words_ has its final contents, because they point into its
  // strings. words_ must not change afterwards. The parser rearranges ptrs_ and lowers argc, while
  // the strings stay where they are.
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
    argc = static_cast<int>(words_.size());
  }
  char** argv() { return ptrs_.data(); }
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(ptrs_[i]);
    return out;
  }
  // Indexes with the current argc: when options are removed, the closing null has to move down
  // with the remaining words, not stay at its old place.
  bool terminated() const { return ptrs_[argc] == nullptr; }
  int argc;

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// Gives null a text of its own, so that an unset field can be told from an empty one and no
// std::string is built from null.
std::string text(const char* s) { return s != nullptr ? s : "<null>"; }

// A proxy of its own, ended the way every STP object ends: by release.
class OwnProxy {
 public:
  OwnProxy() : p_(new ServiceRouter_Proxy()) {}
  ~OwnProxy() { p_->release(); }
  // A copy would hold the same pointer and release the proxy a second time.
  OwnProxy(const OwnProxy&) = delete;
  OwnProxy& operator=(const OwnProxy&) = delete;
  ServiceRouter_Proxy* operator->() { return p_; }

 private:
  ServiceRouter_Proxy* p_;
};

std::string hostCwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// Both lists are complete argument vectors, so left includes argv[0] as well.
struct OptionCase {
  std::vector<std::string> in;
  std::vector<std::string> left;
};

TEST(ServiceRouterOptions, RemovesMatchedOptionsAndKeepsTheRestInOrder) {
  const OptionCase cases[] = {
      {{"prog", "a", "-sr_zone", "z", "b", "-sr_new", "c"}, {"prog", "a", "b", "c"}},
      // A value option as the last argument is not recognised.
      {{"prog", "-sr_zone"}, {"prog", "-sr_zone"}},
      {{"prog", "x", "-sr_log_full_message"}, {"prog", "x", "-sr_log_full_message"}},
      // Followed by anything, the flag goes alone.
      {{"prog", "-sr_log_full_message", "y"}, {"prog", "y"}},
      // Adjacent options: the next one is tried at the same index.
      {{"prog", "-sr_private", "-sr_shared", "-sr_reuse", "keep"}, {"prog", "keep"}},
      // argv[0] is never an option; case matters.
      {{"-sr_new", "-SR_NEW", "-sr_newer"}, {"-sr_new", "-SR_NEW", "-sr_newer"}},
      // A value that looks like an option is still the value.
      {{"prog", "-sr_debugger", "-sr_new", "tail"}, {"prog", "tail"}},
  };
  testsupport::MessageLog messages;  // the debugger case warns
  for (const OptionCase& c : cases) {
    OwnProxy proxy;
    Args args(c.in);
    // Changes args.argc and the pointer array in place, which is why left() is read from the same
    // object afterwards.
    proxy->parseOptions(&args.argc, args.argv());
    EXPECT_EQ(args.left(), c.left) << c.in.size();
    EXPECT_TRUE(args.terminated());
  }
}

TEST(ServiceRouterOptions, ValuesLandInTheirFields) {
  testsupport::MessageLog messages;
  OwnProxy proxy;
  // Numbers follow C prefixes: 0x1f4 is 256 + 240 + 4 = 500, and 017 is 8 + 7 = 15. The directory
  // is stored in normalised form. "-sr_log_full_message" is recognised here because another
  // argument follows it.
  Args args({"prog", "-connect_servicerouter", "0x1f4", "-sr_connect_servicerouter_host", "hostA",
             "-sr_zone", "zz", "-sr_client_start_cookie", "017", "-sr_stop_debug", "plug",
             "-sr_dir", "/tmp/../tmp", "-sr_log_full_message", "-sr_new", "rest"});
  proxy->parseOptions(&args.argc, args.argv());
  EXPECT_EQ(args.left(), (std::vector<std::string>{"prog", "rest"}));
  // Nothing sets this directly; it follows from the connect option being present.
  EXPECT_TRUE(proxy->isLaunchedByRouter());
  EXPECT_EQ(proxy->getRouterPort(), 500);
  EXPECT_EQ(text(proxy->getRouterHost()), "hostA");
  EXPECT_EQ(text(proxy->getZone()), "zz");
  EXPECT_EQ(proxy->getClientStartCookie(), 15);  // octal prefix
  EXPECT_TRUE(proxy->hasClientStartCookie());
  EXPECT_EQ(text(proxy->getDebugPluginName()), "plug");
  EXPECT_TRUE(proxy->getStopDebug());
  EXPECT_FALSE(proxy->isPrivateRouter());  // -sr_stop_debug does not make it private
  EXPECT_EQ(text(proxy->getRouterDir()), "/tmp");
  EXPECT_TRUE(proxy->getLogFullMessages());
  EXPECT_TRUE(proxy->isNewRouter());
  EXPECT_EQ(messages.size(), 0u);
}

TEST(ServiceRouterOptions, PortOptionAndDefaults) {
  // The untouched state: -1 stands for a missing cookie or plugin id, and 0 for a missing port.
  OwnProxy fresh;
  EXPECT_EQ(fresh->getClientStartCookie(), -1);
  EXPECT_EQ(fresh->getPluginId(), -1);
  EXPECT_FALSE(fresh->isLaunchedByRouter());
  EXPECT_EQ(fresh->getRouterPort(), 0);
  EXPECT_EQ(fresh->countSentResolvers(), 1);  // the current directory

  OwnProxy proxy;
  // The port option alone is enough to count as launched by the router. "-sr_debug" makes the
  // router private without setting stop-debug, the reverse of "-sr_stop_debug" in the test above.
  Args args({"prog", "-sr_connect_servicerouter_port", "4242", "-sr_debug", "p"});
  proxy->parseOptions(&args.argc, args.argv());
  EXPECT_TRUE(proxy->isLaunchedByRouter());
  EXPECT_EQ(proxy->getRouterPort(), 4242);
  EXPECT_TRUE(proxy->isPrivateRouter());
  EXPECT_FALSE(proxy->getStopDebug());
}

TEST(ServiceRouterOptions, DebugFormatSplitsAtEveryWhiteSpaceCharacter) {
  struct Case {
    std::string value;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"a  b", {"a", "", "b"}},
      {"one", {"one"}},
      {"", {""}},
      {"x\ty\nz\rw\fv", {"x", "y", "z", "w", "v"}},
      {" lead", {"", "lead"}},
      {"v\vw", {"v\vw"}},  // vertical tab is not a separator
  };
  for (const Case& c : cases) {
    OwnProxy proxy;
    Args args({"prog", "-sr_debug_format", c.value});
    proxy->parseOptions(&args.argc, args.argv());
    // A reference into the proxy, so the words are copied into got before the proxy is released at
    // the end of the round. Empty pieces count as words: "a  b" has two separators and gives
    // three, and an empty value gives one empty word.
    const auto& f = proxy->getDebugFormat();
    std::vector<std::string> got;
    for (int32_t k = 0; k < f.count; ++k) got.emplace_back(f.data[k]);
    EXPECT_EQ(got, c.words) << c.value;
  }
}

// Variables forwarded before the options are read wait for the connection;
// reading "-sr_debug_format" (once or twice) must leave them alone.
TEST(ServiceRouterOptions, DebugFormatKeepsTheVariablesWaitingForTheConnection) {
  OwnProxy proxy;
  proxy->forwardEnvironmentVariable("ZED", "1");
  proxy->forwardEnvironmentVariable("ALPHA", "a");
  Args args({"prog", "-sr_debug_format", "a b", "-sr_debug_format", "c"});
  proxy->parseOptions(&args.argc, args.argv());
  EXPECT_EQ(proxy->getPendingEnvironmentCount(), 2);
  // Forwarding a name that is already waiting does not add a second entry: ZED and ALPHA remain
  // two.
  proxy->forwardEnvironmentVariable("ALPHA", "b");
  EXPECT_EQ(proxy->getPendingEnvironmentCount(), 2);
  const auto& f = proxy->getDebugFormat();
  // The second "-sr_debug_format" replaces the first list, so "a" and "b" are gone and only "c" is
  // left.
  ASSERT_EQ(f.count, 1);
  EXPECT_STREQ(f.data[0], "c");
}

TEST(ServiceRouterOptions, OnlyTheFirstLoggingOptionTakesEffect) {
  testsupport::TempDir dir;
  std::string a = dir.file("a.log");
  std::string b = dir.file("b.log");
  {
    testsupport::MessageLog messages;
    OwnProxy proxy;
    // The first option claims logging. The three after it are ignored with a warning each, but
    // they and their values are still removed, so only "z" remains.
    Args args({"prog", "-sr_log", a, "-sr_log_all", b, "-sr_log_router", b, "-sr_log", b, "z"});
    proxy->parseOptions(&args.argc, args.argv());
    EXPECT_EQ(args.left(), (std::vector<std::string>{"prog", "z"}));
    EXPECT_NE(proxy->getLog(), nullptr);
    EXPECT_TRUE(proxy->isPrivateRouter());
    EXPECT_EQ(text(proxy->getRouterLogFile()), "");
    EXPECT_EQ(messages.joined(),
              "4:Not legal to specify multiple types of servicerouter logging. Ignoring "
              "-sr_log_all\n|"
              "4:Not legal to specify multiple types of servicerouter logging. Ignoring "
              "-sr_log_router\n|"
              "4:Not legal to specify multiple types of servicerouter logging. Ignoring -sr_log\n");
  }
  // The chosen file exists as soon as the option has been read. The ignored options must not even
  // create theirs.
  EXPECT_EQ(access(a.c_str(), F_OK), 0);
  EXPECT_NE(access(b.c_str(), F_OK), 0);

  // The router log made absolute against the current directory; a file
  // log that cannot open still blocks the others.
  {
    testsupport::MessageLog messages;
    OwnProxy proxy;
    // These two belong together and do not exclude each other, so no warning appears. The relative
    // path gets the current directory in front, and "/x/./i.log" is reduced to "/x/i.log".
    Args args({"prog", "-sr_log_router", "rel/r.log", "-sr_log_router_internal", "/x/./i.log"});
    proxy->parseOptions(&args.argc, args.argv());
    EXPECT_EQ(text(proxy->getRouterLogFile()), hostCwd() + "/rel/r.log");
    EXPECT_EQ(text(proxy->getRouterInternalLogFile()), "/x/i.log");
    EXPECT_EQ(messages.size(), 0u);
  }
  {
    testsupport::MessageLog messages;
    OwnProxy proxy;
    // The directory does not exist, so opening the log fails. The option still counts as the one
    // logging choice: the router log after it is refused, and the router is private although there
    // is no log.
    Args args({"prog", "-sr_log", dir.file("no/such/dir.log"), "-sr_log_router", b});
    proxy->parseOptions(&args.argc, args.argv());
    EXPECT_EQ(proxy->getLog(), nullptr);
    EXPECT_EQ(text(proxy->getRouterLogFile()), "");
    EXPECT_TRUE(proxy->isPrivateRouter());
    EXPECT_EQ(messages.joined(),
              "4:Not legal to specify multiple types of servicerouter logging. Ignoring "
              "-sr_log_router\n");
  }
}

TEST(ServiceRouterOptions, CheckOptionsWarnsAboutIncompleteDebugSettings) {
  struct Case {
    std::vector<std::string> in;
    std::string warnings;
  };
  const Case cases[] = {
      {{"p", "-sr_debugger", "d"}, "4:Must specify -sr_debug for -sr_debugger to have meaning."},
      {{"p", "-sr_debugger_opts", "o"},
       "4:Must specify -sr_debug for -sr_debugger_opts to have meaning."},
      {{"p", "-sr_debug", "x", "-sr_debugger", "d", "-sr_debugger_opts", "o"}, ""},
      {{"p", "-sr_debug_startup"},
       "4:Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when "
       "-sr_debug_startup is passed."},
      {{"p", "-sr_debug_debugger", "d", "-sr_debug_startup"},
       "4:Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when "
       "-sr_debug_startup is passed."},
      {{"p", "-sr_debug_debugger_opts", "o"},
       "4:Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts."},
  };
  for (const Case& c : cases) {
    // A fresh collector for each case, so joined() holds the warnings of this case only. The
    // complete "-sr_debug" set must leave it empty.
    testsupport::MessageLog messages;
    OwnProxy proxy;
    Args args(c.in);
    proxy->parseOptions(&args.argc, args.argv());
    EXPECT_EQ(messages.joined(), c.warnings) << c.in[1];
  }
}

TEST(ServiceRouterOptions, IsServiceRouterOptionTellsWhatWouldBeRemoved) {
  // Index 1 is an option with a value and counts 2; index 2 is that value and no option by itself.
  // The flag at 5 counts 1 because an argument follows. The "-sr_dir" at 6 is last and has no
  // value, so it is not recognised.
  Args args({"prog", "-sr_zone", "z", "-sr_new", "plain", "-sr_log_full_message", "-sr_dir"});
  struct Case {
    int index;
    bool is;
    int count;
  };
  const Case cases[] = {{1, true, 2}, {2, false, 0}, {3, true, 1},  {4, false, 0},
                        {5, true, 1}, {6, false, 0}, {7, false, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    // Starts at 0, and the cases answered with false expect it to be 0 afterwards as well.
    int count = 0;
    EXPECT_EQ(isServiceRouterOption(args.argc, args.argv(), c.index, &count), c.is) << c.index;
    EXPECT_EQ(count, c.count) << c.index;
  }
  int count = 0;
  // An empty argument list and a null argv are both answered with false, so callers need not check
  // for them first.
  EXPECT_FALSE(isServiceRouterOption(0, args.argv(), 0, &count));
  EXPECT_FALSE(isServiceRouterOption(3, nullptr, 1, &count));
}

TEST(ServiceRouterOptions, ConnectOptionNeedsAFollowingValue) {
  struct Case {
    std::vector<std::string> in;
    bool has;
  };
  const Case cases[] = {
      {{"prog", "-connect_servicerouter", "1"}, true},
      {{"prog", "-sr_connect_servicerouter_host", "h"}, true},
      {{"prog", "-sr_connect_servicerouter_port", "1"}, true},
      {{"-connect_servicerouter", "1"}, true},  // argv[0] counts here
      {{"prog", "-connect_servicerouter"}, false},
      {{"prog", "-sr_zone", "z"}, false},
      {{"prog"}, false},
  };
  // This is a pure query: the arguments must be the same afterwards, so that parseOptions() can
  // still find and remove the options.
  for (const Case& c : cases) {
    Args args(c.in);
    EXPECT_EQ(hasServiceRouterConnectOption(args.argc, args.argv()), c.has) << c.in.back();
    EXPECT_EQ(args.left(), c.in);
  }
}

TEST(ServiceRouterStartup, InitTakesOptionsOnceAndWritesTheCreationLine) {
  testsupport::TempDir dir;
  // The arrow is simply part of the file name, which is valid on this system.
  std::string logPath = dir.file("proxy->log");
  Args args({"prog", "-sr_log", logPath, "-sr_zone", "q", "keep"});
  // Creates the global proxy and takes the options out of args in one step. The rest of the test
  // needs that proxy, so a failure ends it here.
  ASSERT_TRUE(
      initServiceRouterProxy(false, &args.argc, args.argv(), "ctx", false, nullptr, false, true));
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(args.left(), (std::vector<std::string>{"prog", "keep"}));
  EXPECT_TRUE(proxy->isInitialised());
  EXPECT_FALSE(proxy->isConnectRequested());
  EXPECT_EQ(text(proxy->getZoneContext()), "ctx");
  EXPECT_TRUE(proxy->isAlive());  // nothing connected yet
  EXPECT_EQ(proxy->getNumServiceConnections(), 0);
  EXPECT_FALSE(proxy->hadServiceConnection());

  // A second call returns true and leaves argv and the proxy alone.
  Args again({"prog", "-sr_zone", "other", "-sr_private"});
  // Every flag is the opposite of the first call's, so if any were applied again, the checks on
  // the persistent and may-launch settings below could show it.
  EXPECT_TRUE(
      initServiceRouterProxy(true, &again.argc, again.argv(), "ctx2", true, nullptr, true, false));
  EXPECT_EQ(again.left(), (std::vector<std::string>{"prog", "-sr_zone", "other", "-sr_private"}));
  EXPECT_EQ(ServiceRouter_Proxy::globalIfAny(), proxy);
  // "q" comes from the first call; "other" was never read, which is also why it is still in again.
  EXPECT_EQ(text(proxy->getZone()), "q");
  EXPECT_FALSE(proxy->isPrivateRouter());
  EXPECT_FALSE(proxy->isPersistent());
  EXPECT_TRUE(proxy->isMayLaunchRouter());

  // The proxy is global to the process, so it is removed here to keep it out of other tests. The
  // local pointer is not used after this, and the log is read only once the proxy is gone.
  servicerouter_proxy_reset_for_test();
  EXPECT_EQ(ServiceRouter_Proxy::globalIfAny(), nullptr);
  std::string log = testsupport::read_file(logPath);
  EXPECT_NE(log.find("Created global ServiceRouter_Proxy.\n"), std::string::npos) << log;
}

}  // namespace
