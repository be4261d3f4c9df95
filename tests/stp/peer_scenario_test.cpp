// The STP test peer against a small program over our three interfaces:
// scenario files with the peer's tables shifted and plain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.h"
#include "support/watchdog.h"

namespace {

// args[0] serves both as the program to run and as its own first argument. The probe's path is
// passed in because the peer is told what to launch rather than knowing where it was built.
testsupport::ChildResult runPeer(const char* scenario, bool plain) {
  std::vector<std::string> args = {std::string(VANTREL_TOOLS_DIR) + "/stp_peer"};
  if (plain) args.push_back("--plain");
  args.push_back(std::string("-Dprobe=") + VANTREL_PROBE_DIR + "/iface_probe");
  args.push_back(std::string(VANTREL_SOURCE_DIR) + "/tests/stp/scenarios/" + scenario);
  return testsupport::run_child(args[0], args);
}

TEST(STPPeerScenarioTest, SessionOverAllThreeInterfaces) {
  testsupport::Watchdog dog("stp_peer sessions", 120000);
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "shifted");
    testsupport::ChildResult r = runPeer("session.json", plain);
    EXPECT_EQ(r.exit_status, 0) << r.err << r.out;
    // With empty output compare returns nonzero, so a peer that printed nothing fails here too.
    EXPECT_EQ(r.out.compare(0, 5, "port "), 0) << r.out;
    // Received messages are printed as their log lines.
    for (const char* line :
         {"RECV: LogMessageEvent: message:\"plugin 7\"\n", "RECV: DemuxDone: \n",
          "RECV: GetLogRanges: ranges:\"0-100\"\n",
          "RECV: Init: UL_support_present:0x1, UL_init_error:0x0, UL_init_error_str:\"\", "
          "WriteAfterPauseBytesUsed_addr:0x0, WriteAfterPauseBuf_addr:0x0, version:\"probe\", "
          "checker_port:0xc9\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
}

TEST(STPPeerScenarioTest, DroppedConnectionsAndMissedExpectations) {
  testsupport::Watchdog dog("stp_peer failures", 120000);
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "shifted");
    testsupport::ChildResult dropped = runPeer("dropped.json", plain);
    EXPECT_EQ(dropped.exit_status, 0) << dropped.err << dropped.out;
    testsupport::ChildResult missed = runPeer("missed.json", plain);
    // Exit status 1 means an expectation was not met, while 2 below means the scenario could not
    // be read.
    EXPECT_EQ(missed.exit_status, 1);
    // The whole error text is compared. The two spaces before "within" arise because the log line
    // of a message without arguments ends in a space.
    EXPECT_EQ(missed.err, "stp_peer: step 7: expected Vantrel RECV: DemuxDone:  within 300 ms\n");
  }
  testsupport::ChildResult none = runPeer("no_such_file.json", false);
  EXPECT_EQ(none.exit_status, 2);
}

}  // namespace
