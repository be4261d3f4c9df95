// Service-mode sessions as the test peer (tools/stp_peer) plays them: the
// service router, the state manager and the debuggers, each step a piece of
// the peer's JSON list; and the run of a session beside tools/fake_feeder.py,
// which serves the debuggers' feeder connections. "@FEEDER@" in a session
// stands for the feeder's port, known only once the feeder runs.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"

namespace servicesession {

inline const std::string kPeer = VANTREL_TOOLS_DIR "/stp_peer";
inline const std::string kFeeder = VANTREL_SOURCE_DIR "/tools/fake_feeder.py";

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Where the program's libraries are: beside it.
inline std::string installDir() {
  std::string install = VANTREL_BINARY;
  return install.erase(install.rfind('/'));
}

// The files of a directory, sorted, with their contents; each occurrence
// of the directory's own path read as "DIR".
inline std::map<std::string, std::string> filesOf(const std::string& dir) {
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

// Debugger n (1 and up) connects as "Vantrel" (the first) or "Vantrel<n>",
// from routing number 7 + n; the service's is 40.
inline std::string iface(int n) { return n == 1 ? "Vantrel" : "Vantrel" + std::to_string(n); }

// The router's side up to the service's offer: the program asks for the
// state manager first (accepted or refused), then offers its service.
// switches: further "_info" entries of the state manager's XSwitch group.
// shell: when given, shell commands that set the program's limits or
// environment before it starts (with "; " after them).
inline std::string serviceOffered(bool stateManager, const std::string& switches = "",
                                  const std::string& shell = "") {
  std::string start = R"("argv": [")" VANTREL_BINARY R"(", "-connect_servicerouter", "{port}"])";
  if (!shell.empty())
    start = R"("argv": ["/bin/sh", "-c", ")" + shell +
            R"(exec \")" VANTREL_BINARY R"(\" -connect_servicerouter {port}"])";
  std::string s = R"([
  {"do": "listen"},
  {"do": "start", )" +
                  start + R"(},
  {"do": "accept", "timeout_ms": 20000},
  {"do": "negotiate", "iface": "ServiceRouter", "local": 1, "remote": 2},
  {"do": "send", "iface": "ServiceRouter", "message": "PluginId", "fields": {"plugin_id": 7}},
  {"do": "expect", "iface": "ServiceRouter", "message": "RequestServiceConnection",
   "contains": ["serviceName:\"WhiteBoard\""], "timeout_ms": 20000},)";
  if (stateManager) {
    s += R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionReplyEvent",
   "fields": {"serviceName": "WhiteBoard", "localRN": 20, "wasFound": 1, "is_shared_object": 0,
              "wasAccepted": 1, "serviceRN": 21, "plugin_id": 3, "plugin_pid": 0,
              "shared_object_name": "", "client_cookie": 0, "error_msg": ""}},
  {"do": "negotiate", "iface": "WhiteBoard", "local": 21, "remote": 20, "timeout_ms": 20000},
  {"do": "expect", "iface": "WhiteBoard", "message": "RegisterGroup",
   "contains": ["groupname:\"XSwitch\", broadcast_changes:0x0"], "timeout_ms": 20000},
  {"do": "expect", "iface": "WhiteBoard", "message": "RequestChangesInGroup",
   "contains": ["XSwitch"], "timeout_ms": 20000},
  {"do": "send", "iface": "WhiteBoard", "message": "Changes",
   "fields": {"bool_info_array": {"_info": [
                {"_group": "XSwitch", "_name": "IntVal", "_value": 0})" +
         switches + R"(]}}},)";
  } else {
    s += R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionReplyEvent",
   "fields": {"serviceName": "WhiteBoard", "localRN": 20, "wasFound": 0, "is_shared_object": 0,
              "wasAccepted": 0, "serviceRN": 0, "plugin_id": 0, "plugin_pid": 0,
              "shared_object_name": "", "client_cookie": 0, "error_msg": "no state manager"}},)";
  }
  return s + R"(
  {"do": "expect", "iface": "ServiceRouter", "message": "RegisterServiceList",
   "contains": ["VantrelService"], "timeout_ms": 20000},
  {"do": "send", "iface": "ServiceRouter", "message": "RNBlockReservedEvent",
   "fields": {"rn_list": {"data": [40]}}},)";
}

// Debugger n connects to the service; pid: the process it runs in.
inline std::string connects(int n, int pid = 4321) {
  const std::string rn = std::to_string(7 + n);
  return R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionRequestedEvent",
   "fields": {"requesting_plugin_id": )" +
         std::to_string(8 + n) + R"(, "requesting_plugin_pid": )" + std::to_string(pid) +
         R"(, "serviceRN": 40,
              "remoteRN": )" +
         rn + R"(, "name_value_pairs": {"data": []}, "direct_connect": 0,
              "direct_connect_port": 0, "direct_connect_addr": ""}},
  {"do": "expect", "iface": "ServiceRouter", "message": "ConnectionAcceptedEvent",
   "timeout_ms": 20000},
  {"do": "negotiate", "iface": ")" +
         iface(n) + R"(", "local": )" + rn + R"(, "remote": 40, "timeout_ms": 20000},)";
}

// The router tells the program that one debugger connection has gone.
inline std::string dropped(int serviceRN, int remoteRN) {
  return R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionDroppedEvent",
   "fields": {"serviceRN": )" +
         std::to_string(serviceRN) + R"(, "remoteRN": )" + std::to_string(remoteRN) + "}},";
}

inline std::string leaves(int n) { return dropped(40, 7 + n); }

inline std::string waits(int ms) {
  return R"(
  {"do": "wait", "ms": )" +
         std::to_string(ms) + "},";
}

// The end of a session: the program must end with status.
inline std::string exits(int status) {
  return R"(
  {"do": "exit", "status": )" +
         std::to_string(status) + R"(, "timeout_ms": 20000}
])";
}

// contains: JSON strings, comma-separated.
inline std::string expects(const std::string& iface, const std::string& message,
                           const std::string& contains = "") {
  return R"(
  {"do": "expect", "iface": ")" +
         iface + R"(", "message": ")" + message + R"(", "contains": [)" + contains +
         R"(], "timeout_ms": 30000},)";
}
inline std::string expects(int n, const std::string& message, const std::string& contains = "") {
  return expects(iface(n), message, contains);
}

inline std::string demux(const std::string& iface) {
  return R"(
  {"do": "send", "iface": ")" +
         iface + R"(", "message": "Demux"},
  {"do": "expect", "iface": ")" +
         iface + R"(", "message": "DemuxDone", "timeout_ms": 30000},)";
}
inline std::string demux(int n) { return demux(iface(n)); }

// An Init reply that has set up the recording.
inline constexpr const char* kSetUp = R"("UL_support_present:0x1", "UL_init_error:0x0")";

// The fields of an Init request; the feeder's port is filled in when the
// session starts.
struct InitRequest {
  std::string feederPort = "@FEEDER@";
  std::string trace, other, transcript, install;
  // Further members of the target state, each with ", " after it.
  std::string targetState;
  std::string hvsArgs;  // JSON strings, comma-separated
  // The run's read budget in bytes (0: none).
  uint64_t logBytesToRead = 0;
  bool fullLogging = false;
  bool startDemuxing = true;
  bool versionExchange = true;
  std::string actLike;  // the act-like version text, as JSON string content

  // wait_ms: how long the peer's send may wait (its own default when 0).
  // await: whether the send waits for the answer (else a later "expect"
  // finds it).
  std::string send(int32_t wait_ms = 0, const std::string& iface = "Vantrel",
                   bool await = true) const {
    return R"(
  {"do": "send", "iface": ")" +
           iface + R"(", "message": "Init",)" + (await ? "" : " \"await\": 0,") +
           (wait_ms > 0 ? " \"timeout_ms\": " + std::to_string(wait_ms) + "," : std::string()) +
           R"( "fields": {
     "ul_feeder_port": )" +
           feederPort + R"(, "target_state": {)" + targetState + R"("IDE_install_dir": ")" +
           install + R"("},
     "trace_dest_dir": ")" +
           trace + R"(", "other_dest_dir": ")" + other + R"(",
     "hvs_args": {"data": [)" +
           hvsArgs + R"(]}, "transcript_dir": ")" + transcript + R"(", "log_bytes_to_read": )" +
           std::to_string(logBytesToRead) + R"(,
     "full_logging_to_other_dest_dir": )" +
           (fullLogging ? "1" : "0") + R"(, "start_demuxing": )" + (startDemuxing ? "1" : "0") +
           R"(, "feeder_supports_version_information": )" + (versionExchange ? "1" : "0") +
           R"(, "act_like_version": ")" + actLike + R"(", "ul_feeder_host": "localhost"}},)";
  }
};

// An Init with full logging that starts no run: everything of the set-up
// (the description in dir) lands in dir, the transcript too; the feeder
// is not asked for its version.
inline InitRequest setUpIn(const std::string& dir) {
  InitRequest q;
  q.trace = q.other = q.transcript = dir;
  q.install = installDir();
  q.fullLogging = true;
  q.startDemuxing = false;
  q.versionExchange = false;
  return q;
}

// Runs the peer on the session template at path under the fake feeder,
// which serves the images to the debuggers' feeder connections in the
// order they connect; options: the feeder's further options.
inline testsupport::ChildResult runWithFeeder(const std::string& path,
                                              const std::vector<std::string>& images,
                                              const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {VANTREL_PYTHON, kFeeder};
  for (const std::string& image : images) args.insert(args.end(), {"--image", image});
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--", "/bin/sh", "-c",
                           "sed \"s/@FEEDER@/$1/g\" \"$0\" > \"$0.json\" && exec \"" + kPeer +
                               "\" --plain \"$0.json\"",
                           path});
  return testsupport::run_child(VANTREL_PYTHON, args);
}

// The session ended as it should, the program once with status 0, and no
// sanitizer spoke.
inline void expectEndedCleanly(const testsupport::ChildResult& r) {
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
}

}  // namespace servicesession
