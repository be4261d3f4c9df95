// The executable checksum check reads the live target's copy once in each
// pass: the kernel's during Init (primary) and again when the run builds
// the look-ahead's entities, a task address space's when the look-ahead
// meets it and again when the primary does. A feeder that fails or changes
// only one of those reads must not make the passes disagree: the first
// pass to judge an address space decides for both, and a failure is
// reported once, as the primary's own. The program runs as a child driven
// over STP by tools/stp_peer; tools/fake_feeder.py serves the recording's
// memory and spoils the chosen read. The session's own transcript replays
// to the same outputs.
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "support/watchdog.h"

namespace {

const std::string kCheckPeer = VANTREL_TOOLS_DIR "/stp_peer";
const std::string kCheckFeeder = VANTREL_SOURCE_DIR "/tools/fake_feeder.py";

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The files of a directory with their contents, the directory's own path
// read as "DIR".
std::map<std::string, std::string> directoryFiles(const std::string& dir) {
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

// One debugger connects, sets up the recording in dir with full logging
// and a transcript, runs it and leaves.
std::string checkReadSession(const std::string& dir) {
  std::string install = VANTREL_BINARY;
  install.erase(install.rfind('/'));
  return R"([
  {"do": "listen"},
  {"do": "start", "argv": [")" VANTREL_BINARY R"(", "-connect_servicerouter", "{port}"]},
  {"do": "accept", "timeout_ms": 20000},
  {"do": "negotiate", "iface": "ServiceRouter", "local": 1, "remote": 2},
  {"do": "send", "iface": "ServiceRouter", "message": "PluginId", "fields": {"plugin_id": 7}},
  {"do": "expect", "iface": "ServiceRouter", "message": "RequestServiceConnection",
   "contains": ["serviceName:\"WhiteBoard\""], "timeout_ms": 20000},
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionReplyEvent",
   "fields": {"serviceName": "WhiteBoard", "localRN": 20, "wasFound": 1, "is_shared_object": 0,
              "wasAccepted": 1, "serviceRN": 21, "plugin_id": 3, "plugin_pid": 0,
              "shared_object_name": "", "client_cookie": 0, "error_msg": ""}},
  {"do": "negotiate", "iface": "WhiteBoard", "local": 21, "remote": 20, "timeout_ms": 20000},
  {"do": "expect", "iface": "WhiteBoard", "message": "RegisterGroup",
   "contains": ["groupname:\"XSwitch\""], "timeout_ms": 20000},
  {"do": "expect", "iface": "WhiteBoard", "message": "RequestChangesInGroup",
   "contains": ["XSwitch"], "timeout_ms": 20000},
  {"do": "send", "iface": "WhiteBoard", "message": "Changes",
   "fields": {"bool_info_array": {"_info": [
     {"_group": "XSwitch", "_name": "IntVal", "_value": 0}]}}},
  {"do": "expect", "iface": "ServiceRouter", "message": "RegisterServiceList",
   "contains": ["VantrelService"], "timeout_ms": 20000},
  {"do": "send", "iface": "ServiceRouter", "message": "RNBlockReservedEvent",
   "fields": {"rn_list": {"data": [40]}}},
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionRequestedEvent",
   "fields": {"requesting_plugin_id": 9, "requesting_plugin_pid": 4321, "serviceRN": 40,
              "remoteRN": 8, "name_value_pairs": {"data": []}, "direct_connect": 0,
              "direct_connect_port": 0, "direct_connect_addr": ""}},
  {"do": "expect", "iface": "ServiceRouter", "message": "ConnectionAcceptedEvent",
   "timeout_ms": 20000},
  {"do": "negotiate", "iface": "Vantrel", "local": 8, "remote": 40, "timeout_ms": 20000},
  {"do": "send", "iface": "Vantrel", "message": "Init", "fields": {
     "ul_feeder_port": @FEEDER@, "target_state": {"IDE_install_dir": ")" +
         install + R"("},
     "trace_dest_dir": ")" + dir + R"(", "other_dest_dir": ")" + dir + R"(",
     "hvs_args": {"data": []}, "transcript_dir": ")" + dir + R"(", "log_bytes_to_read": 0,
     "full_logging_to_other_dest_dir": 1, "start_demuxing": 0,
     "feeder_supports_version_information": 0, "act_like_version": "",
     "ul_feeder_host": "localhost"}},
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionDroppedEvent",
   "fields": {"serviceRN": 40, "remoteRN": 8}},
  {"do": "exit", "status": 0, "timeout_ms": 20000}
])";
}

// Where the target holds the kernel's checksum (read by the primary during
// Init, then by the look-ahead) and the application's (address space 0x30:
// read by the look-ahead first, then by the primary).
constexpr const char* kKernelCopy = "15000";
constexpr const char* kAppCopy = "2100";

// A bundled recording whose kernel and traced program "app.elf" carry an
// executable checksum that the target's memory holds.
std::string checksummedRecording(const char* bundled) {
  std::string s = testsupport::read_file(std::string(VANTREL_SOURCE_DIR "/tools/scenarios/") +
                                         bundled);
  s.replace(s.find('{'), 1, R"({"labels": [
    {"name": "..qxr.exec.checksum", "address": "0x1234abcd", "size": 0},
    {"name": "__qxr_exec_checksum", "address": "0x15000", "size": 4}],
  "memory": [{"address": "0x15000", "hex": "cdab3412"},
             {"address": "0x2100", "hex": "cdab3412", "aid": 48}],
  )");
  const std::string functions = R"("functions": [)";
  const size_t at = s.find(functions, s.find(R"("file": "app.elf")"));
  EXPECT_NE(at, std::string::npos);
  s.insert(at + functions.size(), R"(
    {"name": "..qxr.exec.checksum", "address": "0x1234abcd", "size": 0},
    {"name": "__qxr_exec_checksum", "address": "0x2100", "size": 4},)");
  return s;
}

class ServiceModeCheckReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The plain scenario (generic back end) and the AArch64 DTrace one.
    made_ = new demuxtest::Scenarios();
    ASSERT_TRUE(made_->make(
        {checksummedRecording("bundled.json"), checksummedRecording("bundled_aarch64.json")}));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  // Runs the session with the feeder's options; the outputs land in dir.
  testsupport::ChildResult session(size_t recording, const std::string& dir,
                                   const std::vector<std::string>& spoil) {
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_TRUE(testsupport::write_file(dir + "/info.list",
                                        testsupport::read_file(made_->infoList(recording))));
    const std::string path = dir_.file("session" + std::to_string(++sessions_) + ".tmpl");
    EXPECT_TRUE(testsupport::write_file(path, checkReadSession(dir)));
    std::vector<std::string> args = {VANTREL_PYTHON, kCheckFeeder, "--image",
                                     made_->image(recording)};
    args.insert(args.end(), spoil.begin(), spoil.end());
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "sed \"s/@FEEDER@/$1/g\" \"$0\" > \"$0.json\" && exec \"" +
                                 kCheckPeer + "\" --plain \"$0.json\"",
                             path});
    auto r = testsupport::run_child(VANTREL_PYTHON, args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, "RECV: DemuxDone"), 1u) << r.out;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
    return r;
  }

  std::string newDir() { return dir_.file("d" + std::to_string(100 + ++dirs_)); }

  static demuxtest::Scenarios* made_;
  testsupport::Watchdog watchdog_{"checksum read sessions", 240000};
  testsupport::TempDir dir_;
  int sessions_ = 0;
  int dirs_ = 0;
};

demuxtest::Scenarios* ServiceModeCheckReadTest::made_ = nullptr;

constexpr size_t kPlain = 0, kAArch64 = 1;

const char* const kStoppedEarly = "The demux stopped early on core ";

// One read of the pair failed or changed alone, and both: the outputs are
// those of the session whose reads agree with the first pass's (the
// transcripts aside, which hold the reads as they came); a failure's
// message goes to the debugger and the kernel-record log once, and no run
// stops early. The session's transcript replays to the same files.
TEST_F(ServiceModeCheckReadTest, ACheckReadThatFailsInOnePassIsJudgedByTheFirst) {
  const std::string appUnread =
      "Failed to read __qxr_exec_checksum from live AddressSpace \"app\" with ID 0x30\n"
      "Everything logged by tasks in this AddressSpace will be ignored.";
  const std::string appOther =
      "warning: Checksum mismatch for live AddressSpace \"app\" with ID 0x30\n"
      "Target checksum = 0xedcb5432\nELF file checksum = 0x1234abcd\nELF path = ";
  const std::string fail = "--fail-at", flip = "--flip-at";
  const std::string app = kAppCopy, kernel = kKernelCopy;
  const struct {
    const char* what;
    size_t recording;
    std::vector<std::string> spoil;
    std::string message;  // "" for none
    const char* sameAs;   // the case whose outputs these equal, or null
  } cases[] = {
      {"plain: no read spoiled", kPlain, {}, "", nullptr},
      {"plain: both reads of a task address space's copy fail", kPlain,
       {fail, app + ":1", fail, app + ":2"}, appUnread, nullptr},
      // The look-ahead meets the application first and decides.
      {"plain: the look-ahead's read of a task address space's copy fails", kPlain,
       {fail, app + ":1"}, appUnread, "plain: both reads of a task address space's copy fail"},
      {"plain: the look-ahead's read of a task address space's copy is other bytes", kPlain,
       {flip, app + ":1"}, appOther, nullptr},
      {"plain: the primary's read of a task address space's copy fails", kPlain,
       {fail, app + ":2"}, "", "plain: no read spoiled"},
      // The primary read the kernel's during Init and decided.
      {"plain: the look-ahead's read of the kernel's copy is other bytes", kPlain,
       {flip, kernel + ":2"}, "", "plain: no read spoiled"},
      {"DTrace: no read spoiled", kAArch64, {}, "", nullptr},
      {"DTrace: both reads of a task address space's copy fail", kAArch64,
       {fail, app + ":1", fail, app + ":2"}, appUnread, nullptr},
      {"DTrace: the look-ahead's read of a task address space's copy fails", kAArch64,
       {fail, app + ":1"}, appUnread, "DTrace: both reads of a task address space's copy fail"},
      {"DTrace: the look-ahead's read of the kernel's copy fails", kAArch64,
       {fail, kernel + ":2"}, "", "DTrace: no read spoiled"},
  };
  std::map<std::string, std::map<std::string, std::string>> outputs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = newDir();
    auto r = session(c.recording, dir, c.spoil);
    const std::string log = testsupport::read_file(dir + "/vantrel_kernel_records.log");
    // Every checksum message names the symbol or the target's value.
    EXPECT_EQ(occurrences(log, "__qxr_exec_checksum") + occurrences(log, "Target checksum"),
              c.message.empty() ? 0u : 1u)
        << log;
    if (!c.message.empty()) {
      EXPECT_EQ(occurrences(log, c.message), 1u) << log;
      // The debugger is told too.
      const std::string shown = c.message.substr(0, c.message.find('\n'));
      EXPECT_EQ(occurrences(r.out, shown), 1u) << r.out;
    }
    EXPECT_EQ(occurrences(log, kStoppedEarly), 0u) << log;
    EXPECT_EQ(occurrences(r.out, "Inconsistent"), 0u) << r.out;

    const std::string replayed = newDir();
    ASSERT_EQ(::mkdir(replayed.c_str(), 0700), 0);
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", dir, "-dest_dir", replayed});
    EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
    auto live = directoryFiles(dir);
    for (const auto& [name, text] : directoryFiles(replayed)) {
      auto it = live.find(name);
      ASSERT_NE(it, live.end()) << name;
      EXPECT_TRUE(it->second == text) << name << " differs from the replay's";
    }
    live.erase("demux_inputs.json");
    live.erase("demux_inputs.mem");
    if (c.sameAs != nullptr) {
      ASSERT_EQ(outputs.count(c.sameAs), 1u) << c.sameAs;
      const auto& other = outputs[c.sameAs];
      ASSERT_EQ(live.size(), other.size());
      for (const auto& [name, text] : live) {
        auto it = other.find(name);
        ASSERT_NE(it, other.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs from " << c.sameAs;
      }
    }
    outputs[c.what] = std::move(live);
  }
}

}  // namespace
