// The state-manager client against the STP test peer playing the router
// and the state manager, with the switch store on top.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "peer_support.h"
#include "support/child.h"
#include "support/files.h"
#include "support/watchdog.h"

namespace {

// Runs a probe program as a child process and judges the whiteboard client by what comes out of
// it. Three tests hand a scenario file to a scripted peer; received() then gives the messages the
// peer got, and said() gives the probe's own lines from the same output. Expected lists are
// compared whole, so an extra, missing or reordered line fails as surely as a wrong one. The last
// test starts the probe directly, without a peer, and checks the file paths it prints.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/whiteboard_probe";

testsupport::ChildResult runPeer(const char* scenario, const std::string& probe) {
  return peersupport::run_peer(scenario, probe);
}

std::vector<std::string> received(const std::string& out) {
  return peersupport::received_lines(out);
}

// The probe's own lines (neither peer log lines nor the port).
std::vector<std::string> said(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // An unterminated last line still counts. Its end becomes out.size(), so the step to end + 1
    // below takes the position past the text and stops the loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    // compare() clamps its length to the line, so a line shorter than a prefix simply differs from
    // it and is kept.
    if (line.compare(0, 6, "RECV: ") != 0 && line.compare(0, 6, "SEND: ") != 0 &&
        line.compare(0, 5, "port ") != 0 && !line.empty())
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

TEST(WhiteBoardPeer, SwitchStoreAndChangesThroughTheStateManager) {
  testsupport::Watchdog dog("state manager", 120000);
  testsupport::ChildResult r = runPeer("whiteboard_main.json", kProbe);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  std::vector<std::string> got = received(r.out);
  // One connection request, however often connect is called.
  std::vector<std::string> wb;
  int32_t requests = 0;
  for (const std::string& line : got) {
    // The 25 characters include the colon, so a longer message name with the same beginning is not
    // counted. The name loop below adds one to the size for the same reason.
    if (line.compare(0, 25, "RequestServiceConnection:") == 0) ++requests;
    for (const char* name : {"RegisterGroup", "RequestChangesInGroup", "ChangeBoolValue",
                             "DeleteName", "SaveGroupChangesToFile", "DropServiceConnection"})
      if (line.compare(0, std::string(name).size() + 1, std::string(name) + ":") == 0)
        wb.push_back(line);
  }
  EXPECT_EQ(requests, 1) << r.out;
  EXPECT_EQ(wb, (std::vector<std::string>{
                    "RegisterGroup: groupname:\"XSwitch\", broadcast_changes:0x1, use_disk:0x0, "
                    "use_filename:\"\"",
                    "RequestChangesInGroup: groupname:\"XSwitch\"",
                    // the switch set here, published by the store
                    "ChangeBoolValue: info:{_group:\"XSwitch\" _name:\"XSw0021\" _value:0x1}",
                    // first change, then (unchanged) only after setAlwaysPublish
                    "ChangeBoolValue: info:{_group:\"G\" _name:\"x\" _value:0x1}",
                    "ChangeBoolValue: info:{_group:\"G\" _name:\"x\" _value:0x1}",
                    "DeleteName: group:\"G\", name:\"x\", type:0x1",
                    "RequestChangesInGroup: groupname:\"G\"",
                    "SaveGroupChangesToFile: groupname:\"mark\", filename:\"done\"",
                    // disconnect drops the service connection at the router
                    "DropServiceConnection: localRN:0x14, serviceRN:0x15"}))
      << r.out;
  // The results do not pair off with the messages above: three "change: 1" lines stand against two
  // ChangeBoolValue messages for G/x, and three "delete: 1" lines against one DeleteName. A result
  // of 1 therefore does not count a message at the peer.
  EXPECT_EQ(said(r.out),
            (std::vector<std::string>{"connect: connected", "instance: kept", "connect: same",
                                      "instance: kept", "switch XSw0010=0", "xswitch: 1",
                                      "switch XSw0010=1", "change: 1", "change: 1", "delete: 1",
                                      "delete: 1", "change: 1", "delete: 1", "change G/b=1",
                                      "change G/a=1", "request: 1", "disconnect: gone"}))
      << r.out;
}

// A refused connection is a normal outcome for the probe: it still exits with 0 and reports the
// failure through its "none" and 0 results.
TEST(WhiteBoardPeer, RefusedServiceLeavesNoInstanceAndSendsFail) {
  testsupport::Watchdog dog("state manager refused", 120000);
  testsupport::ChildResult r = runPeer("whiteboard_refused.json", kProbe);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_EQ(said(r.out), (std::vector<std::string>{"connect: none", "instance: none", "change: 0",
                                                   "request: 0"}))
      << r.out;
  // Searched for as a substring, so other text on the error stream does not fail the test.
  EXPECT_NE(r.err.find("Unable to request changes for group G.\n\tReason: Attempted send on NULL "
                       "transport.\n"),
            std::string::npos)
      << r.err;
}

TEST(WhiteBoardPeer, UnansweredRequestEndsAtTheRetryLimit) {
  testsupport::Watchdog dog("state manager silent", 180000);
  testsupport::TempDir dir;
  // The state manager itself waits without complaint; its name is matched
  // in any case.
  std::string named = dir.file("SVC_StateMgr");
  // The link gives the same binary a second name, so the two runs below differ in nothing but the
  // path they are started by. It lives in dir, which has to outlast both runs.
  ASSERT_EQ(symlink(kProbe.c_str(), named.c_str()), 0);
  struct Case {
    std::string probe;
    bool warns;
  };
  for (const Case& c : {Case{kProbe, true}, Case{named, false}}) {
    SCOPED_TRACE(c.probe);
    testsupport::ChildResult r = runPeer("whiteboard_silent.json", c.probe);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_EQ(said(r.out),
              (std::vector<std::string>{"connect: connected", "instance: kept", "request: 0"}))
        << r.out;
    const char* warnings =
        "Did not get changes in group.\n"
        "whiteboard_probe: warning: Whiteboard timeout expired while waiting for group "
        "changes.\n";
    // Checks both directions: the text must appear for the probe's own name and must be absent for
    // the linked one. The full wording is compared in the first case alone, as it contains the
    // program name.
    EXPECT_EQ(r.err.find("Did not get changes") != std::string::npos, c.warns) << r.err;
    if (c.warns) {
      EXPECT_NE(r.err.find(warnings), std::string::npos) << r.err;
    }
  }
}

TEST(WhiteBoardPeer, WithoutAConfigurationDirectoryGroupFilesAreRelative) {
  // copy_file does not create parent directories, so bin has to exist first. Users is a regular
  // file, so no path below it, such as Users/home, can be opened or created. The XDG rules tell
  // programs to ignore a relative XDG_CONFIG_HOME, and USERPROFILE names a path this test never
  // creates. With no directory left, the expected output is the bare group name plus .wbd.
  testsupport::TempDir dir;
  // Every place a configuration directory could come from fails: the home
  // lies under a plain file, and so does the program's own fallback.
  std::filesystem::create_directory(dir.file("bin"));
  std::filesystem::copy_file(kProbe, dir.file("bin/whiteboard_probe"));
  ASSERT_TRUE(testsupport::write_file(dir.file("Users"), "not a directory"));
  std::string probe = dir.file("bin/whiteboard_probe");
  testsupport::ChildResult r =
      testsupport::run_child(probe, {probe, "--path", "Foo", "--path", "XSwitch"},
                             {"QXR_VAL_CFG_DIR=", "HOME=" + dir.file("Users/home"),
                              "XDG_CONFIG_HOME=relative", "USERPROFILE=" + dir.file("none")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "path: Foo.wbd\npath: XSwitch.wbd\n");
}

}  // namespace
