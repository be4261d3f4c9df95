// The service-router client against the STP test peer playing the router.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peer_support.h"
#include "support/child.h"
#include "support/watchdog.h"

namespace {

testsupport::ChildResult runPeer(const char* scenario, bool plain) {
  return peersupport::run_peer(scenario, peersupport::probe_path("router_plugin_probe"), plain);
}

// The names of the messages the router received, in order.
std::vector<std::string> received(const std::string& out) {
  return peersupport::received_names(out);
}

TEST(ServiceRouterStartup, NegotiationSendsItsMessagesInOrder) {
  testsupport::Watchdog dog("router start-up", 120000);
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "shifted");
    testsupport::ChildResult r = runPeer("startup.json", plain);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_EQ(received(r.out),
              (std::vector<std::string>{"SetEnvironmentVariable", "SetEnvironmentVariable",
                                        "StartPluginEvent", "SetWorkingDir", "RegisterServiceList",
                                        "DebugPlugin", "PersistentService", "RegisterServiceList"}))
        << r.out;
    // Sorted by name, each once, the later value winning.
    for (const char* line :
         {"RECV: SetEnvironmentVariable: variable:\"ALPHA\", value:\"a\"\n",
          "RECV: SetEnvironmentVariable: variable:\"ZED\", value:\"2\"\n",
          "RECV: StartPluginEvent: cookie:0x9, success:0x1, error_message:\"\"\n",
          "RECV: PersistentService: persistent:0x0\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_LT(r.out.find("ALPHA"), r.out.find("ZED"));
    // The factory made before the start-up is announced during it, the
    // later one on its own afterwards.
    EXPECT_LT(r.out.find("RECV: RegisterServiceList: name_list:{count:0x1 data:\"Early\", }"),
              r.out.find("RECV: PersistentService"))
        << r.out;
    EXPECT_GT(r.out.find("RECV: RegisterServiceList: name_list:{count:0x1 data:\"Late\", }"),
              r.out.find("RECV: PersistentService"))
        << r.out;
    EXPECT_NE(r.out.find("RECV: DebugPlugin: plugin_name:\"p\", do_debug:0x0"), std::string::npos)
        << r.out;
  }
}

TEST(ServiceRouterStartup, ConnectBackWithoutCookieSendsNoWorkingDir) {
  testsupport::Watchdog dog("router connect-back", 120000);
  testsupport::ChildResult r = runPeer("connect_back.json", true);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_EQ(received(r.out), (std::vector<std::string>{"PersistentService"})) << r.out;
  // "-sr_private" loses to the router that launched us.
  EXPECT_NE(r.err.find("Incompatible options specified, defaulting to connecting to launching "
                       "ServiceRouter.\n"),
            std::string::npos)
      << r.err;
}

// A factory destroyed before the start-up is not announced; the one still
// alive is, alone.
TEST(ServiceRouterStartup, ADestroyedFactoryIsNotAnnounced) {
  testsupport::Watchdog dog("router destroyed factory", 120000);
  testsupport::ChildResult r = runPeer("gone_factory.json", true);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_EQ(peersupport::received_lines(r.out),
            (std::vector<std::string>{"RegisterServiceList: name_list:{count:0x1 data:\"Kept\", }",
                                      "PersistentService: persistent:0x0"}))
      << r.out;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

// The second way in: a persistent plugin says nothing about it, one that
// is not tells the router once, as the last step of the negotiation. The
// probe's own SetWorkingDir "/started" marks the end of the start-up.
TEST(ServiceRouterStartup, OnlyANonPersistentStartSendsPersistentService) {
  testsupport::Watchdog dog("router persistent start", 120000);
  struct Row {
    const char* how;
    const char* persistent;
    std::vector<std::string> lines;
  };
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string cwd = std::string("SetWorkingDir: working_dir:\"") + here + "\"";
  const std::string mark = "SetWorkingDir: working_dir:\"/started\"";
  const Row rows[] = {
      {"connect", "1", {cwd, mark}},
      {"connect", "0", {cwd, "PersistentService: persistent:0x0", mark}},
      {"transport", "1", {cwd, mark}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.how) + " persistent " + row.persistent);
    std::vector<std::string> args = {std::string(VANTREL_TOOLS_DIR) + "/stp_peer", "--plain",
                                     "-Dprobe=" + peersupport::probe_path("router_plugin_probe"),
                                     std::string("-Dhow=") + row.how,
                                     std::string("-Dpersistent=") + row.persistent,
                                     std::string(VANTREL_SOURCE_DIR) +
                                         "/tests/services/scenarios/startup_persistent.json"};
    testsupport::ChildResult r = testsupport::run_child(args[0], args);
    ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
    EXPECT_EQ(peersupport::received_lines(r.out), row.lines) << r.out;
  }
}

// Lines of out that start with prefix, in order.
std::vector<std::string> linesStarting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The router reserves numbers and asks for connections; the peer then also
// plays the debugger on the router link and makes the service drop itself.
TEST(ServiceRouterAccept, RequestsAreRefusedOrAcceptedAndTheServiceDropsItself) {
  testsupport::Watchdog dog("router accept", 120000);
  testsupport::ChildResult r = runPeer("accept.json", false);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_EQ(linesStarting(r.out, "RECV: ConnectionAcceptedEvent: "),
            (std::vector<std::string>{
                // 41 was spare: no factory holds it.
                "RECV: ConnectionAcceptedEvent: serviceRN:0x29, remoteRN:0x7, accept:0x0",
                // 50 went to the factory with limit 0.
                "RECV: ConnectionAcceptedEvent: serviceRN:0x32, remoteRN:0x7, accept:0x0",
                // No requesting plugin.
                "RECV: ConnectionAcceptedEvent: serviceRN:0x28, remoteRN:0x6, accept:0x0",
                // Our own plugin id, then another plugin.
                "RECV: ConnectionAcceptedEvent: serviceRN:0x28, remoteRN:0x5, accept:0x1",
                "RECV: ConnectionAcceptedEvent: serviceRN:0x28, remoteRN:0x8, accept:0x1",
            }))
      << r.out;
  // The request from our own id counts at once; the other one once the
  // debugger has negotiated; the self-drop takes it away again.
  EXPECT_EQ(linesStarting(r.out, "state "), (std::vector<std::string>{
                                                "state had=0 accepted=0 connections=0",
                                                "state had=1 accepted=1 connections=1",
                                                "state had=1 accepted=1 connections=2",
                                                "state had=1 accepted=2 connections=2",
                                                "state had=1 accepted=1 connections=1",
                                            }))
      << r.out;
  // A handler of the connection cannot drop it without force.
  EXPECT_EQ(linesStarting(r.out, "drop "), (std::vector<std::string>{"drop unforced 0 forced 1"}));
  EXPECT_EQ(linesStarting(r.out, "RECV: DropServiceConnection: "),
            (std::vector<std::string>{"RECV: DropServiceConnection: localRN:0x28, serviceRN:0x8"}));
  // An accepted connection gives no routing number back.
  EXPECT_EQ(r.out.find("RECV: ReleaseRN"), std::string::npos) << r.out;
}

// A client-side request over the wire: the router sees our resolvers'
// pairs and the first cookie, and its refusal reaches the caller.
TEST(ServiceRouterRequest, TheRequestCarriesOurDirectoryAndARefusalReachesTheCaller) {
  testsupport::Watchdog dog("router request", 120000);
  testsupport::ChildResult r = runPeer("request.json", true);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::vector<std::string> sent = linesStarting(r.out, "RECV: RequestServiceConnection: ");
  ASSERT_EQ(sent.size(), 1u) << r.out;
  EXPECT_EQ(sent[0], std::string("RECV: RequestServiceConnection: serviceName:\"WhiteBoard\", "
                                 "providingPluginID:0xffffffff, name_value_pairs:{count:0x2 "
                                 "data:\"cwd\", \"") +
                         cwd +
                         "\", }, working_dir:\"\", local_only:0x0, client_cookie:0x0, "
                         "no_reuse:0x0, client_start:0x0, direct_connect:0x0, "
                         "direct_connect_port:0xffffffff");
  EXPECT_EQ(linesStarting(r.out, "request "),
            (std::vector<std::string>{"request found 0 accepted 0 error no WhiteBoard here"}));
}

}  // namespace
