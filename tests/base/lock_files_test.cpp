// Lock files: the lock path rule, the owner record, contention between real
// processes, breaking stale locks by owner and by age, and the release at
// exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/memory/indgen.h"
#include "base/startup/genlock.h"
#include "support/child.h"
#include "support/files.h"

extern char** environ;

namespace {

using testsupport::TempDir;

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/lock_probe";

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// The owner record as the library writes it.
std::string owner_record(int32_t pid, const std::string& tag) {
  return le32(static_cast<uint32_t>(pid)) + le32(static_cast<uint32_t>(tag.size() + 1)) + tag +
         std::string(1, '\0');
}

std::string our_tag() {
  uint64_t serial = 0;
  gen_volume_serial(&serial);
  char buf[32];
  std::snprintf(buf, sizeof buf, "Disk%llx", static_cast<unsigned long long>(serial));
  return buf;
}

// Moves the modification time seconds into the past.
void age_file(const std::string& path, int seconds) {
  struct timeval tv[2];
  ::gettimeofday(&tv[0], nullptr);
  tv[0].tv_sec -= seconds;
  tv[1] = tv[0];
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

// The id of a process that has ended and been collected.
int32_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return static_cast<int32_t>(pid);
}

// A probe process that takes the lock and keeps it until killed.
class Holder {
 public:
  Holder(const std::string& name, const std::string& ready) {
    std::vector<char*> argv = {const_cast<char*>(kProbe.c_str()), const_cast<char*>("hold"),
                               const_cast<char*>(name.c_str()), const_cast<char*>(ready.c_str()),
                               nullptr};
    if (::posix_spawn(&pid_, kProbe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    for (int i = 0; i < 1000 && pid_ > 0 && !exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Holder() { kill(); }
  int32_t pid() const { return static_cast<int32_t>(pid_); }
  bool ready(const std::string& path) const { return pid_ > 0 && exists(path); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Outcome {
  std::string out;  // the probe's verdict line
  std::string err;  // warnings
  int64_t ms = -1;  // time gen_lockfile took
  int status = -1;
};

Outcome take(const std::string& name, int wait, int stale, bool keep = false) {
  std::vector<std::string> args = {kProbe, "take", name, std::to_string(wait),
                                   std::to_string(stale)};
  if (keep) args.push_back("keep");
  auto r = testsupport::run_child(kProbe, args);
  Outcome o;
  o.out = r.out;
  o.status = r.exit_status;
  size_t at = r.err.rfind("ms=");
  if (at != std::string::npos) {
    o.ms = std::stoll(r.err.substr(at + 3));
    o.err = r.err.substr(0, at);
  } else {
    o.err = r.err;
  }
  return o;
}

const std::string kTaken = "taken=1 failed=0 lock=set\n";
const std::string kBusy = "taken=0 failed=0 lock=null\n";
const std::string kHardFailure = "taken=0 failed=1 lock=unset\n";

// ---------------------------------------------------------------- the lock path

TEST(LockPath, ExtensionReplacedOrAppended) {
  struct Case {
    const char* name;
    const char* lock;
  } cases[] = {
      {"/w/data.txt", "/w/data.lock"},   {"/w/svc", "/w/svc.lock"},
      {"/w/a.b/svc", "/w/a.b/svc.lock"}, {"/w/dir/", "/w/dir_.lock"},
      {"C:\\work\\", "C:\\work_.lock"},  {"D:", "D_.lock"},
      {"/w/data.lock", "/w/data.lock"},
  };
  for (const Case& c : cases) {
    char* p = gen_lockfile_path(c.name);
    EXPECT_STREQ(p, c.lock) << c.name;
    gen_free_hook(p);
  }
}

TEST(LockPath, HostTagIsStable) {
  uint64_t a = 0, b = 0;
  EXPECT_TRUE(gen_volume_serial(&a));
  EXPECT_TRUE(gen_volume_serial(&b));
  EXPECT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_LE(a, 0xffffffffu);
}

// ---------------------------------------------------------------- taking and releasing

TEST(LockFile, HeldWithOwnerRecordUntilReleased) {
  TempDir d;
  const std::string lock_path = d.file("data.lock");
  {
    Holder holder(d.file("data.txt"), d.file("ready"));
    ASSERT_TRUE(holder.ready(d.file("ready")));
    EXPECT_EQ(testsupport::read_file(lock_path), owner_record(holder.pid(), our_tag()));
  }
  // A second lock in the same process fails while the first is held; the
  // release deletes the file; a null lock is refused.
  auto r = testsupport::run_child(kProbe, {kProbe, "twice", d.file("data.txt")});
  EXPECT_EQ(r.out, "first=1 second=0 failed=0 lock=null released=1 exists=0 null=0\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LockFile, ReleaseLeavesAFileRetakenByAnotherHolder) {
  TempDir d;
  auto r = testsupport::run_child(kProbe, {kProbe, "retaken", d.file("data.txt")});
  EXPECT_EQ(r.out, "released=1 file=other holder\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(LockFile, ReleasedByTheExitHandler) {
  TempDir d;
  Outcome o = take(d.file("zone.txt"), 0, -1, true);
  EXPECT_EQ(o.out, kTaken);
  EXPECT_EQ(o.status, 0) << o.err;  // also: no leak reports
  EXPECT_FALSE(exists(d.file("zone.lock")));
}

TEST(LockFile, WaitRepeatsUntilTheTimeIsUp) {
  TempDir d;
  Holder holder(d.file("w.txt"), d.file("ready"));
  ASSERT_TRUE(holder.ready(d.file("ready")));
  Outcome once = take(d.file("w.txt"), 0, -1);
  EXPECT_EQ(once.out, kBusy);
  EXPECT_LT(once.ms, 100);  // one attempt, no sleep
  Outcome o = take(d.file("w.txt"), 2, -1);
  EXPECT_EQ(o.out, kBusy);
  EXPECT_GE(o.ms, 1000);  // whole seconds of the clock: at least one has passed
  EXPECT_LT(o.ms, 10000);
}

TEST(LockFile, MissingDirectoryIsAHardFailureAtTheFirstAttempt) {
  TempDir d;
  for (int wait : {0, 5, -1}) {
    Outcome o = take(d.file("no/such/data.txt"), wait, 10);
    EXPECT_EQ(o.out, kHardFailure) << wait;
    EXPECT_LT(o.ms, 1000) << wait;
  }
}

// ---------------------------------------------------------------- stale records

// Lock files left behind without a holder, judged by their owner record and
// their age.
TEST(StaleLock, BrokenByOwnerOrByAge) {
  const int32_t dead = dead_pid();
  const int32_t alive = ::getpid();
  const std::string ours = our_tag();
  struct Case {
    const char* what;
    std::string record;
    int age;
    int stale;
    bool broken;
    const char* message;  // part of the warning, or null for none
  } cases[] = {
      {"our host, dead owner", owner_record(dead, ours), 0, -1, true, nullptr},
      {"our host, tag in other case", owner_record(dead, "DISK" + ours.substr(4)), 0, -1, true,
       nullptr},
      {"our host, live owner", owner_record(alive, ours), 0, -1, false, nullptr},
      {"our host, live owner, old", owner_record(alive, ours), 120, 60, true,
       "Breaking lock from pid "},
      {"foreign host, dead owner", owner_record(dead, "Diskfeedbeef"), 7200, -1, false, nullptr},
      {"foreign host, young", owner_record(dead, "Diskfeedbeef"), 30, 60, false, nullptr},
      {"foreign host, old", owner_record(dead, "Diskfeedbeef"), 120, 60, true,
       "Breaking lock from pid "},
      {"zero tag length", le32(static_cast<uint32_t>(dead)) + le32(0), 0, -1, false, nullptr},
      {"zero tag length, old", le32(static_cast<uint32_t>(dead)) + le32(0), 120, 60, true,
       "Breaking lock from pid "},
      {"tag length past the file", le32(static_cast<uint32_t>(dead)) + le32(1000) + "Disk", 0, -1,
       false, nullptr},
      // A stored length past 4096 or negative never matches, even where the
      // bytes behind it would read as our tag.
      {"tag length above 4096",
       le32(static_cast<uint32_t>(dead)) + le32(5000) + ours +
           std::string(5000 - ours.size(), '\0'),
       0, -1, false, nullptr},
      {"negative tag length",
       le32(static_cast<uint32_t>(dead)) + le32(0xFFFFFFFFu) + ours + std::string(1, '\0'), 0, -1,
       false, nullptr},
      {"short record, old", "ab", 120, 60, true, "Breaking lock on "},
      {"empty file", "", 30, 60, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string lock_path = d.file("data.lock");
    testsupport::write_file(lock_path, c.record);
    if (c.age > 0) age_file(lock_path, c.age);
    Outcome o = take(d.file("data.txt"), 0, c.stale);
    EXPECT_EQ(o.out, c.broken ? kTaken : kBusy);
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(exists(lock_path + ".lock"));  // no guard left behind
    if (c.message != nullptr) {
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(lock_path), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.err.find("Breaking"), std::string::npos) << o.err;
    }
    if (c.broken)
      EXPECT_FALSE(exists(lock_path));  // the taker released its own
    else
      EXPECT_EQ(testsupport::read_file(lock_path), c.record);
  }
}

TEST(StaleLock, AgeWarningsName) {
  TempDir d;
  const std::string lock_path = d.file("m.lock");
  testsupport::write_file(lock_path, owner_record(dead_pid(), "Diskfeedbeef"));
  age_file(lock_path, 500);
  Outcome o = take(d.file("m.x"), 0, 100);
  EXPECT_EQ(o.out, kTaken);
  // "Breaking lock from pid %d%s, on %s. It is %I64d seconds old.\n"
  size_t at = o.err.find("Breaking lock from pid ");
  ASSERT_NE(at, std::string::npos) << o.err;
  EXPECT_NE(o.err.find(", on " + lock_path + ". It is 50", at), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(" seconds old.", at), std::string::npos) << o.err;

  testsupport::write_file(lock_path, "x");
  age_file(lock_path, 500);
  o = take(d.file("m.x"), 0, 100);
  EXPECT_EQ(o.out, kTaken);
  EXPECT_NE(o.err.find("Breaking lock on " + lock_path + ". It is more than 100 seconds old."),
            std::string::npos)
      << o.err;
}

TEST(StaleLock, UnremovableStaleLockIsAHardFailure) {
  // A directory in the lock file's place: old enough to break, but it cannot
  // be deleted as a file.
  TempDir d;
  const std::string lock_path = d.file("data.lock");
  ASSERT_EQ(::mkdir(lock_path.c_str(), 0755), 0);
  age_file(lock_path, 500);
  Outcome o = take(d.file("data.txt"), 5, 100);
  EXPECT_EQ(o.out, kHardFailure);
  EXPECT_LT(o.ms, 1000);
  EXPECT_NE(o.err.find("Unable to remove stale lock file: " + lock_path + " (errno=21)"),
            std::string::npos)
      << o.err;
}

// ---------------------------------------------------------------- real processes

TEST(LockContention, LiveHolderIsNeverBrokenAndADeadOneAtOnce) {
  TempDir d;
  const std::string name = d.file("zone.txt");
  const std::string lock_path = d.file("zone.lock");
  Holder holder(name, d.file("ready"));
  ASSERT_TRUE(holder.ready(d.file("ready")));
  ASSERT_TRUE(exists(lock_path));

  EXPECT_EQ(take(name, 0, -1).out, kBusy);
  // However old its file looks, a held lock stays.
  age_file(lock_path, 3600);
  EXPECT_EQ(take(name, 0, 1).out, kBusy);
  EXPECT_EQ(take(name, 1, 0).out, kBusy);

  // Killed, the holder leaves its file behind; the next taker breaks it at
  // once by its dead owner, without an age limit.
  holder.kill();
  ASSERT_TRUE(exists(lock_path));
  Outcome o = take(name, 0, -1);
  EXPECT_EQ(o.out, kTaken);
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(exists(lock_path));
  EXPECT_FALSE(exists(lock_path + ".lock"));
}

}  // namespace
