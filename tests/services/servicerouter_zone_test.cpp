// The router's zone file, its lock and the ways the client finds a router.
#include "services/servicerouter_zone.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files/gendir.h"
#include "base/memory/indgen.h"
#include "base/startup/genlock.h"
#include "services/servicerouter_proxy.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "support/silent_port.h"
#include "util/attr/ut_attr.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_retryhandler.h"

namespace {

std::string g_tmp;
const char* tempDirHook(const char*) { return g_tmp.c_str(); }

// Points the temporary directory at a fresh folder for each test.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tmp = dir_.path();
    saved_ = gen_temp_dir_hook;
    gen_temp_dir_hook = tempDirHook;
    servicerouter_set_zone_lock_wait(1);
  }
  void TearDown() override {
    gen_temp_dir_hook = saved_;
    servicerouter_set_zone_lock_wait(20);
  }
  std::string path(const char* name) const { return dir_.file(name); }
  void deadRouterCase();

  testsupport::TempDir dir_;
  gen_temp_dir_fn saved_ = nullptr;
};

void writeZone(const std::string& path, int32_t port, int32_t pid) {
  UTAttrNode root("Service Router", nullptr, false);
  root.addInt32("Port", port);
  root.addInt32("Pid", pid);
  ASSERT_TRUE(root.writeFile(path.c_str()));
}

// A pid no process can have (above the kernel's limit).
constexpr int32_t kDeadPid = 0x7ffffff0;

std::string str(char* heap) {
  std::string s = heap != nullptr ? heap : "<null>";
  gen_free_hook(heap);
  return s;
}

class OwnProxy {
 public:
  OwnProxy() : p_(new ServiceRouter_Proxy()) {}
  ~OwnProxy() { p_->release(); }
  OwnProxy(const OwnProxy&) = delete;
  OwnProxy& operator=(const OwnProxy&) = delete;
  ServiceRouter_Proxy* operator->() { return p_; }

 private:
  ServiceRouter_Proxy* p_;
};

// Taking a lock in-process installs the base library's exit handler,
// which stops freeing for the rest of the exit; so the cases that lock
// run in a forked child, whose failures show as its exit status.
template <class Body>
void inChild(Body body) {
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
}

void parse(OwnProxy& proxy, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  proxy->parseOptions(&argc, argv.data());
}

TEST_F(ZoneTest, PathsLieInTheTemporaryDirectory) {
  testsupport::MessageLog messages;
  EXPECT_EQ(str(zoneFilePath("z")), path("svc_z"));
  EXPECT_EQ(str(zoneFilePath("")), path("svc"));
  EXPECT_EQ(str(zoneFilePath(nullptr)), path("svc"));
  EXPECT_EQ(str(routerDirectory()), g_tmp);
  EXPECT_EQ(str(zoneNameToFileName("z", nullptr, nullptr, true)), "z");
  EXPECT_EQ(messages.size(), 0u);
  EXPECT_EQ(str(zoneNameToFileName(nullptr, nullptr, nullptr, true)), "<null>");
  EXPECT_EQ(messages.joined(), "3:Non-IDE app attemp to call zoneNameToFileName");
}

TEST_F(ZoneTest, ReadGivesThePortOfALiveRouterOnly) {
  testsupport::MessageLog messages;
  struct Case {
    const char* what;
    int32_t port;
    int32_t pid;
    int32_t expected;
  };
  const Case cases[] = {
      {"live", 4000, static_cast<int32_t>(getpid()), 4000},
      {"ended router", 4000, kDeadPid, 0},
  };
  for (const Case& c : cases) {
    writeZone(path("svc_z"), c.port, c.pid);
    EXPECT_EQ(readZoneFile("z", nullptr, nullptr), c.expected) << c.what;
  }
  // No file, no port field, text that does not parse.
  unlink(path("svc_z").c_str());
  EXPECT_EQ(readZoneFile("z", nullptr, nullptr), 0);
  ASSERT_TRUE(testsupport::write_file(path("svc_z"), "Pid = 1\n"));
  EXPECT_EQ(readZoneFile("z", nullptr, nullptr), 0);

  // The router's own writer, read back by a client.
  inChild([] {
    RouterZoneFile zone(4321, "w", nullptr, nullptr);
    EXPECT_EQ(readZoneFile("w", nullptr, nullptr), 4321);
    bool failed = true;
    EXPECT_TRUE(zone.lock(&failed));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(zone.lock(&failed));  // counted
    EXPECT_TRUE(zone.unlock());
    EXPECT_TRUE(zone.unlock());
    zone.remove();
  });
  EXPECT_NE(access(path("svc_w").c_str(), F_OK), 0);
}

TEST_F(ZoneTest, PlantedFilesAreNotTrusted) {
  testsupport::MessageLog messages;
  std::string real = path("elsewhere");
  writeZone(real, 4000, static_cast<int32_t>(getpid()));
  ASSERT_EQ(symlink(real.c_str(), path("svc_z").c_str()), 0);
  EXPECT_EQ(readZoneFile("z", nullptr, nullptr), 0) << "link";

  writeZone(path("svc_y"), 4000, static_cast<int32_t>(getpid()));
  ASSERT_EQ(chmod(path("svc_y").c_str(), 0666), 0);
  EXPECT_EQ(readZoneFile("y", nullptr, nullptr), 0) << "writable by others";
  ASSERT_EQ(chmod(path("svc_y").c_str(), 0644), 0);
  EXPECT_EQ(readZoneFile("y", nullptr, nullptr), 4000);

  if (geteuid() == 0) {
    ASSERT_EQ(chown(path("svc_y").c_str(), 65534, 65534), 0);
    EXPECT_EQ(readZoneFile("y", nullptr, nullptr), 0) << "another user's";
  }
}

TEST_F(ZoneTest, DeadRouterInTheZoneFileLeadsToTheLaunchError) {
  writeZone(path("svc_z"), 4000, kDeadPid);
  inChild([this] { deadRouterCase(); });
}

void deadRouterBody(const std::string& lockName) {
  testsupport::MessageLog messages;
  OwnProxy proxy;
  parse(proxy, {"prog", "-sr_zone", "z"});
  EXPECT_FALSE(proxy->connectToRouter(nullptr));
  EXPECT_EQ(messages.joined(),
            "3:A non-IDE application attempts to launch svc_router|"
            "4:Unable to launch service router.\n");
  // The lock was released on the way out.
  gen_lock_handle* lock = nullptr;
  EXPECT_TRUE(gen_lockfile_simple(lockName.c_str(), &lock, 0, 60));
  ASSERT_NE(lock, nullptr);
  gen_unlockfile(lock);

  // Without a zone the file is "svc", and each use of the name says so.
  messages.clear();
  OwnProxy plain;
  EXPECT_FALSE(plain->connectToRouter(nullptr));
  EXPECT_NE(messages.joined().find("3:Non-IDE app attemp to call zoneNameToFileName"),
            std::string::npos);
  EXPECT_TRUE(messages.has(4, "Unable to launch service router.\n"));

  // A private router is always launched, and so fails.
  messages.clear();
  OwnProxy priv;
  parse(priv, {"prog", "-sr_private", "-sr_zone", "z"});
  EXPECT_FALSE(priv->connectToRouter(nullptr));
  EXPECT_EQ(messages.joined(),
            "3:A non-IDE application attempts to launch svc_router|"
            "4:Unable to launch private service router.\n");
}

void ZoneTest::deadRouterCase() { deadRouterBody(path("svc_z")); }

TEST_F(ZoneTest, ALockHeldByAnotherProcessIsReported) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    gen_lock_handle* lock = nullptr;
    bool ok = gen_lockfile_simple((g_tmp + "/svc_z").c_str(), &lock, 0, 60) && lock != nullptr;
    char c = ok ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(c, '1');
  {
    testsupport::MessageLog messages;
    OwnProxy proxy;
    parse(proxy, {"prog", "-sr_zone", "z"});
    EXPECT_FALSE(proxy->connectToRouter(nullptr));
    EXPECT_EQ(messages.joined(), "3:Unable to lock service router file.\n");
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST_F(ZoneTest, ConnectBackToAPortWhereNobodyListens) {
  testsupport::MessageLog messages;
  OwnProxy proxy;
  // Port 1 on the local host: nothing of ours listens there.
  parse(proxy, {"prog", "-sr_connect_servicerouter_host", "elsewhere.invalid",
                "-sr_connect_servicerouter_port", "1"});
  EXPECT_FALSE(proxy->connectToRouter(nullptr));
  EXPECT_TRUE(messages.has(3, "Unable to connect to ServiceRouter who launched us.\n"))
      << messages.joined();
  EXPECT_TRUE(proxy->isAlive());  // never connected
}

// Short waits that run the event loop, as the program's own loop does.
class ShortWait : public IdleNotifierRetryHandler {
 public:
  ShortWait() : IdleNotifierRetryHandler(1000000 + 300, 20, getIdleNotifier()) {}
};

// Tries to connect again from inside the wait of the first attempt.
class ReenteringWait : public ShortWait {
 public:
  explicit ReenteringWait(ServiceRouter_Proxy* proxy) : proxy_(proxy) {}
  void waitForProgress() override {
    nested.push_back(proxy_->connectToRouter(nullptr));
    ShortWait::waitForProgress();
  }
  std::vector<bool> nested;

 private:
  ServiceRouter_Proxy* proxy_;
};

// The position of each text in joined, in order; npos once one is missing.
size_t inOrder(const std::string& joined, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& t : texts) {
    at = joined.find(t, at);
    if (at == std::string::npos) return at;
    at += t.size();
  }
  return at;
}

TEST_F(ZoneTest, AConnectionAttemptFromInsideAnotherReturnsFalseAtOnce) {
  testsupport::SilentPort router;
  testsupport::MessageLog messages;
  OwnProxy proxy;
  parse(proxy, {"prog", "-connect_servicerouter", std::to_string(router.port)});
  ReenteringWait wait(proxy.operator->());
  EXPECT_FALSE(proxy->connectToRouter(&wait));
  ASSERT_FALSE(wait.nested.empty());
  EXPECT_EQ(wait.nested, std::vector<bool>(wait.nested.size(), false));
  // The nested calls said nothing; the silent router fails the outer one.
  std::string first = messages.joined();
  EXPECT_NE(inOrder(first, {"4:Negotiation with ServiceRouter failed during initialization: ",
                            ".\n|4:Unable to initialize service router.\n"}),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("Unable to connect"), std::string::npos) << first;
  // The guard is down again: a later attempt runs through.
  messages.clear();
  ShortWait again;
  EXPECT_FALSE(proxy->connectToRouter(&again));
  EXPECT_TRUE(messages.has(4, "Unable to initialize service router.\n")) << messages.joined();
}

// The host option is not used for connecting: a host no resolver knows
// still reaches the router listening on 127.0.0.1.
TEST_F(ZoneTest, ConnectBackGoesToTheLocalHostWhateverTheHostOption) {
  testsupport::SilentPort router;
  testsupport::MessageLog messages;
  OwnProxy proxy;
  parse(proxy, {"prog", "-sr_connect_servicerouter_host", "elsewhere.invalid",
                "-sr_connect_servicerouter_port", std::to_string(router.port)});
  ShortWait wait;
  EXPECT_FALSE(proxy->connectToRouter(&wait));
  EXPECT_FALSE(messages.has(3, "Unable to connect to ServiceRouter who launched us.\n"))
      << messages.joined();
  EXPECT_TRUE(messages.has(4, "Unable to initialize service router.\n")) << messages.joined();
  // The link was made; only the negotiation found nobody answering.
  EXPECT_NE(
      messages.joined().find("4:Negotiation with ServiceRouter failed during initialization: "),
      std::string::npos)
      << messages.joined();
}

TEST_F(ZoneTest, ASilentRouterOfTheZoneFileIsReplacedByALaunch) {
  testsupport::SilentPort router;
  writeZone(path("svc_r"), router.port, static_cast<int32_t>(getpid()));
  inChild([this] {
    testsupport::MessageLog messages;
    OwnProxy proxy;
    parse(proxy, {"prog", "-sr_zone", "r"});
    ShortWait wait;
    EXPECT_FALSE(proxy->connectToRouter(&wait));
    std::string joined = messages.joined();
    EXPECT_NE(
        inOrder(joined, {"4:Negotiation with ServiceRouter failed during initialization: ",
                         ".\n|4:Unable to connect to existing service router, attempting to start "
                         "our own...\n|3:A non-IDE application attempts to launch svc_router|"
                         "4:Unable to launch new servicerouter.\n"}),
        std::string::npos)
        << joined;
    // The file of the router that did not answer is gone, and the lock free.
    EXPECT_NE(access(path("svc_r").c_str(), F_OK), 0);
    gen_lock_handle* lock = nullptr;
    EXPECT_TRUE(gen_lockfile_simple(path("svc_r").c_str(), &lock, 0, 60));
    ASSERT_NE(lock, nullptr);
    gen_unlockfile(lock);
  });
}

TEST_F(ZoneTest, ALiveRouterThatCannotBeReached) {
  // A live pid (ours) on a port where nobody listens.
  writeZone(path("svc_q"), 1, static_cast<int32_t>(getpid()));
  inChild([this] {
    testsupport::MessageLog messages;
    OwnProxy proxy;
    parse(proxy, {"prog", "-sr_zone", "q"});
    EXPECT_FALSE(proxy->connectToRouter(nullptr));
    EXPECT_EQ(messages.joined(),
              "3:A non-IDE application attempts to launch svc_router|"
              "4:Unable to connect to a running or launch a new servicerouter.\n");
    EXPECT_EQ(access(path("svc_q").c_str(), F_OK), 0);

    // A proxy that may not launch a router gives up without a word.
    messages.clear();
    OwnProxy modest;
    std::vector<std::string> words = {"prog", "-sr_zone", "q"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = 3;
    EXPECT_TRUE(modest->init(false, &argc, argv.data(), nullptr, false, nullptr, false, false));
    EXPECT_FALSE(modest->connectToRouter(nullptr));
    EXPECT_EQ(messages.joined(), "");
  });
}

}  // namespace
