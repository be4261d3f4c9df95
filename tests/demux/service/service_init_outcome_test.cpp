// What an Init's reply and a later Demux tell the debugger when the set-up
// is refused or another Init takes its place, and what an Init that
// replaces an unrun set-up leaves in the directory they share. The program
// runs as a child driven over STP by tools/stp_peer (router and debuggers);
// tools/fake_feeder.py serves each debugger connection its recording.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "support/watchdog.h"

namespace {

const std::string kPeer = VANTREL_TOOLS_DIR "/stp_peer";
const std::string kFeeder = VANTREL_SOURCE_DIR "/tools/fake_feeder.py";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string installDir() {
  std::string install = VANTREL_BINARY;
  return install.erase(install.rfind('/'));
}

// Debugger n (1 and up) connects as "Vantrel" (the first) or "Vantrel<n>",
// from routing number 7 + n.
std::string iface(int n) { return n == 1 ? "Vantrel" : "Vantrel" + std::to_string(n); }

// The router's side, without a state manager, up to the first debugger's
// connection.
std::string handshake() {
  return R"([
  {"do": "listen"},
  {"do": "start", "argv": [")" VANTREL_BINARY R"(", "-connect_servicerouter", "{port}"]},
  {"do": "accept", "timeout_ms": 20000},
  {"do": "negotiate", "iface": "ServiceRouter", "local": 1, "remote": 2},
  {"do": "send", "iface": "ServiceRouter", "message": "PluginId", "fields": {"plugin_id": 7}},
  {"do": "expect", "iface": "ServiceRouter", "message": "RequestServiceConnection",
   "contains": ["serviceName:\"WhiteBoard\""], "timeout_ms": 20000},
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionReplyEvent",
   "fields": {"serviceName": "WhiteBoard", "localRN": 20, "wasFound": 0, "is_shared_object": 0,
              "wasAccepted": 0, "serviceRN": 0, "plugin_id": 0, "plugin_pid": 0,
              "shared_object_name": "", "client_cookie": 0, "error_msg": "no state manager"}},
  {"do": "expect", "iface": "ServiceRouter", "message": "RegisterServiceList",
   "contains": ["VantrelService"], "timeout_ms": 20000},
  {"do": "send", "iface": "ServiceRouter", "message": "RNBlockReservedEvent",
   "fields": {"rn_list": {"data": [40]}}},)";
}

std::string connects(int n) {
  const std::string rn = std::to_string(7 + n);
  return R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionRequestedEvent",
   "fields": {"requesting_plugin_id": )" +
         std::to_string(8 + n) + R"(, "requesting_plugin_pid": 4321, "serviceRN": 40,
              "remoteRN": )" +
         rn + R"(, "name_value_pairs": {"data": []}, "direct_connect": 0,
              "direct_connect_port": 0, "direct_connect_addr": ""}},
  {"do": "expect", "iface": "ServiceRouter", "message": "ConnectionAcceptedEvent",
   "timeout_ms": 20000},
  {"do": "negotiate", "iface": ")" +
         iface(n) + R"(", "local": )" + rn + R"(, "remote": 40, "timeout_ms": 20000},)";
}

std::string leaves(int n) {
  return R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionDroppedEvent",
   "fields": {"serviceRN": 40, "remoteRN": )" +
         std::to_string(7 + n) + "}},";
}

std::string waits(int ms) {
  return R"(
  {"do": "wait", "ms": )" +
         std::to_string(ms) + "},";
}

std::string pauses(int n) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(n) + R"(", "message": "DemuxSetPaused", "await": 0, "fields": {"paused": 1}},)";
}

// An Init with full logging (everything of the set-up lands in dir, the
// transcript too) that starts no run. actLike: the act-like version text,
// as JSON string content. Without await the peer goes on at once.
std::string sendsInit(int n, const std::string& dir, const std::string& actLike = "",
                      bool await = true) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(n) + R"(", "message": "Init", )" + (await ? "" : R"("await": 0, )") +
         R"("timeout_ms": 30000, "fields": {
     "ul_feeder_port": @FEEDER@, "target_state": {"IDE_install_dir": ")" +
         installDir() + R"("},
     "trace_dest_dir": ")" +
         dir + R"(", "other_dest_dir": ")" + dir + R"(",
     "hvs_args": {"data": []}, "transcript_dir": ")" +
         dir + R"(", "log_bytes_to_read": 0,
     "full_logging_to_other_dest_dir": 1, "start_demuxing": 0,
     "feeder_supports_version_information": 0, "act_like_version": ")" +
         actLike + R"(",
     "ul_feeder_host": "localhost"}},)";
}

// contains: JSON strings, comma-separated.
std::string expects(int n, const std::string& message, const std::string& contains = "") {
  return R"(
  {"do": "expect", "iface": ")" +
         iface(n) + R"(", "message": ")" + message + R"(", "contains": [)" + contains +
         R"(], "timeout_ms": 30000},)";
}

const char* const kSetUp = R"("UL_support_present:0x1", "UL_init_error:0x0")";

std::string init(int n, const std::string& dir) {
  return sendsInit(n, dir) + expects(n, "Init", kSetUp);
}

std::string demux(int n) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(n) + R"(", "message": "Demux"},)" + expects(n, "DemuxDone");
}

// A Demux ignored with the text: said on the debugger's command pane, and
// answered.
std::string demuxIgnored(int n, const std::string& text) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(n) + R"(", "message": "Demux"},)" +
         expects(n, "PrintToCommandPane", "\"warning: " + text + "\"") + expects(n, "DemuxDone");
}

// The files of a directory with their contents; each occurrence of the
// directory's own path read as "DIR".
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string text = testsupport::read_file(dir + "/" + name);
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at))
      text.replace(at, dir.size(), "DIR");
    files[name] = text;
  }
  ::closedir(d);
  return files;
}

const char* const kNoInit = "Demux request ignored: no Init has succeeded on this connection.";
const char* const kReplaced =
    "Demux request ignored: the set-up of this connection's Init was replaced by a later Init. "
    "Send Init again before the next Demux.";

// The recordings: one core of kernel records (32-bit little-endian, the
// generic back end), the bundled scenario with its tasks, and the same as
// a 64-bit big-endian target.
class ServiceModeInitOutcomeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string wide = testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/bundled.json");
    const std::string plain = wide;
    wide.replace(wide.find('{'), 1, R"({"bigEndian": true, )");
    wide.replace(wide.find("\"elfClass\": 32"), 14, "\"elfClass\": 64");
    made_ = new demuxtest::Scenarios();
    ASSERT_TRUE(made_->make(
        {R"({"elfClass":32,"cpuMajor":52,"numCores":1,"cores":[{"startTime":1000,"records":[
            {"k":"KCALL","u32":3,"dt":5},{"k":"LOCK_GOT","u32":1},{"chunkBreak":"kernel"},
            {"k":"LOCK_REL","u32":1},{"k":"KCALL_RET","u32":3}]}]})",
         plain, wide}));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  // A new directory holding the info.list text; all are as long as each
  // other (the outputs hold their directory's path with its length).
  std::string dirWith(const std::string& infoList) {
    const std::string dir = dir_.file("d" + std::to_string(100 + ++dirs_));
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_TRUE(testsupport::write_file(dir + "/info.list", infoList));
    return dir;
  }
  std::string infoList(size_t recording) const {
    return testsupport::read_file(made_->infoList(recording));
  }

  // Runs the session (the first debugger already connected); debugger n's
  // feeder connection is served recording images[n - 1]. The process must
  // end 0 once the last debugger has left.
  testsupport::ChildResult run(const std::string& session, const std::vector<size_t>& images) {
    const std::string path = dir_.file("session" + std::to_string(++sessions_) + ".tmpl");
    EXPECT_TRUE(testsupport::write_file(path, handshake() + connects(1) + session + R"(
  {"do": "exit", "status": 0, "timeout_ms": 20000}
])"));
    std::vector<std::string> args = {VANTREL_PYTHON, kFeeder};
    for (size_t r : images) args.insert(args.end(), {"--image", made_->image(r)});
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "sed \"s/@FEEDER@/$1/g\" \"$0\" > \"$0.json\" && exec \"" + kPeer +
                                 "\" --plain \"$0.json\"",
                             path});
    auto r = testsupport::run_child(VANTREL_PYTHON, args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
    return r;
  }

  static demuxtest::Scenarios* made_;
  testsupport::Watchdog watchdog_{"service sessions", 120000};
  testsupport::TempDir dir_;
  int sessions_ = 0;
  int dirs_ = 0;
};

demuxtest::Scenarios* ServiceModeInitOutcomeTest::made_ = nullptr;

constexpr size_t kKernelOnly = 0, kBundled = 1, kWide = 2;

// Every refusal with a reason is a refusal in the flag as well: the reply
// the debugger reads says UL_init_error, with the reason, and its Demux
// then has no set-up to run.
TEST_F(ServiceModeInitOutcomeTest, ARefusedSetUpSetsTheErrorFlagBesideItsText) {
  const std::string plain = infoList(kKernelOnly);
  // The kernel's address space is built with Rewindor support while one of
  // its tasks is not paused: it cannot be loaded.
  std::string unpaused = plain;
  const size_t kernelEnd = unpaused.find('\n', unpaused.find("Executable: ")) + 1;
  unpaused.insert(kernelEnd, "Rewindor: yes\nTask: 7 runner\nNumber: 3\nPaused: 0\n");
  std::string otherCpu = plain;
  otherCpu.replace(otherCpu.find("CPU Major: 52"), 13, "CPU Major: 99");
  const struct {
    const char* what;
    std::string infoList;
    const char* actLike;
    const char* text;
  } cases[] = {
      {"an act-like version of newer tools", plain, R"({\"Version\": 3})",
       "The loaded Debug Snapshot was generated with newer tools."},
      {"a kernel address space that cannot be loaded", unpaused, "",
       "Failed to initialize kernel AddressSpace."},
      {"a processor without a back end", otherCpu, "", "Unsupported CPU type 99/0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = dirWith(c.infoList);
    auto r = run(
        sendsInit(1, dir, c.actLike) +
            expects(1, "Init",
                    R"("UL_init_error:0x1", "UL_init_error_str:\")" + std::string(c.text) + "\"") +
            demuxIgnored(1, kNoInit) + leaves(1),
        {kKernelOnly});
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
  }
}

// A debugger whose accepted Init's set-up a later Init took away (that
// Init refused, abandoned by its debugger leaving inside it, or made and
// gone with its debugger) is told so when it asks for a run, not that it
// never had one; it sets up again and its run is served.
TEST_F(ServiceModeInitOutcomeTest, ADemuxWhoseSetUpALaterInitTookAwaySaysSo) {
  const std::string dir = dirWith(infoList(kKernelOnly));
  // later: the second debugger's Init; it stays to the end unless it
  // leaves there.
  const struct {
    const char* what;
    std::string later;
    bool stays;
  } cases[] = {
      {"refused",
       sendsInit(2, dir, R"({\"Version\": 3})") + expects(2, "Init", R"("UL_init_error:0x1")"),
       true},
      {"abandoned: its debugger left at its first read",
       pauses(2) + sendsInit(2, dir, "", false) + waits(300) + leaves(2) + waits(300), false},
      {"made, and its debugger left", init(2, dir) + leaves(2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(init(1, dir) + connects(2) + c.later + demuxIgnored(1, kReplaced) + init(1, dir) +
                     demux(1) + (c.stays ? leaves(2) : "") + leaves(1),
                 {kKernelOnly});
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 2u) << r.out;
    EXPECT_EQ(count(r.out, "Demux request ignored"), 1u) << r.out;
  }
}

// An Init that replaces a set-up never run, in the directory the two
// share: the unrun history is closed before the next one opens (the
// stand-in writer refuses an open over an open file), and the directory
// ends as a fresh process serving the second Init alone leaves it.
TEST_F(ServiceModeInitOutcomeTest, AnUnrunSetUpsDirectoryEndsAsAFreshProcessLeavesIt) {
  const struct {
    const char* what;
    size_t first, second;
    int debugger;  // the second Init's
  } cases[] = {
      {"the same debugger and recording", kBundled, kBundled, 1},
      {"another debugger and recording", kWide, kBundled, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = dirWith(infoList(c.first));
    // The second Init reads its own description, moved into place between
    // the two.
    const std::string next = shared + "/info.list.next";
    ASSERT_TRUE(testsupport::write_file(next, infoList(c.second)));
    std::string session = init(1, shared) + R"(
  {"do": "rename", "from": ")" +
                          next + R"(", "to": ")" + shared + R"(/info.list"},)";
    if (c.debugger == 2) session += connects(2);
    session += init(c.debugger, shared) + demux(c.debugger);
    if (c.debugger == 2) session += leaves(2);
    std::vector<size_t> images = {c.first};
    if (c.debugger == 2) images.push_back(c.second);
    run(session + leaves(1), images);

    const std::string fresh = dirWith(infoList(c.second));
    run(init(1, fresh) + demux(1) + leaves(1), {c.second});
    const auto live = filesOf(shared);
    const auto alone = filesOf(fresh);
    ASSERT_TRUE(alone.count("output.hvs") != 0) << fresh;
    EXPECT_EQ(live.size(), alone.size());
    for (const auto& [name, text] : alone) {
      auto it = live.find(name);
      ASSERT_NE(it, live.end()) << name;
      EXPECT_TRUE(it->second == text) << name << " differs from a fresh process's";
    }
  }
}

}  // namespace
