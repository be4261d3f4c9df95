// A small program under test for the STP test peer: connects to
// 127.0.0.1:<port>, opens our three interfaces as virtual connections on the
// one socket (service router 1/2, demuxer 10/11, state manager 20/21),
// negotiates them and answers:
//   PluginId            -> LogMessageEvent "plugin <id>"
//   StartPlugin         -> StartPluginEvent(cookie, true, working_dir)
//   ShutdownNowEvent    -> exits 0
//   Init                -> reply version "probe", checker_port tasks*100+spaces
//   GetLogRanges        -> reply ranges "0-100" (null with just_kernel)
//   Demux               -> DemuxDone
//   DemuxSetPaused      -> PrintToCommandPane(false, "paused" or "running")
//   SetBoolValue        -> ChangeBoolValue with the same record
//   Changes             -> RegisterGroup("counts", ...) with the four counts as name
// A lost connection exits 3, a failed negotiation 4.
#include <cstdlib>
#include <string>

#include "base/strings/genstr.h"
#include "stp/stp_interfaces.h"
#include "stp/stp_retryhandler.h"

namespace {

// Set by the shutdown handler and read by main's loop between service rounds, so the round in
// progress finishes before the program ends.
bool g_done = false;

class Plugin : public ServiceRouter_plugin_Impl {
 public:
  void RequestLogDump(const char*, bool, const char*, const char*, uint64_t) override {}
  void LocationEvent(const char*, int32_t) override {}
  void PluginId(int32_t id) override {
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // for the whole send. Id 7 gives the "plugin 7" that the session test looks for.
    send_LogMessageEvent(("plugin " + std::to_string(id)).c_str(), true, nullptr, nullptr);
  }
  void ConnectionRequestedEvent(int32_t, int32_t, int32_t, int32_t, StringArray, bool, int32_t,
                                const char*) override {}
  void ConnectionDroppedEvent(int32_t, int32_t) override {}
  void ConnectionReplyEvent(const char*, int32_t, bool, bool, bool, int32_t, int32_t, int32_t,
                            const char*, int32_t, const char*) override {}
  void PluginIdForServiceReplyEvent(int32_t, const char*, int32_t, bool) override {}
  void RNBlockReservedEvent(UInt32Array) override {}
  void PluginConnectedEvent(int32_t, int32_t, const char*) override {}
  void ForwardedRequestValueOfNameOnPlugin(int32_t, int32_t, const char*) override {}
  void ValueOfNameOnPluginEvent(int32_t, const char*, const char*) override {}
  void StartPlugin(StringArray, int32_t cookie, const char* working_dir, StringArray) override {
    // The cookie goes back unchanged, so the peer can tell which start request this event belongs
    // to.
    send_StartPluginEvent(cookie, true, working_dir, true, nullptr, nullptr);
  }
  void StartLogging(bool) override {}
  void ShutdownNowEvent(const char*) override { g_done = true; }
};

class Demuxer : public Vantrel_demuxer_Impl {
 public:
  // Fills only three of the out parameters. The session test expects the others to print as zero
  // or empty, so setting one of them here changes the line it compares.
  void Init(int32_t, DemuxTargetState& ts, const char*, const char*, StringArray, const char*,
            uint64_t, bool, bool, bool, const char*, const char*, bool* present, bool*, char**,
            uint64_t*, uint64_t*, char** version, int32_t* checker_port) override {
    *present = true;
    *version = gen_strdup("probe");
    *checker_port = ts.num_tasks * 100 + ts.num_address_spaces;
  }
  void Demux() override { send_DemuxDone(true, nullptr, nullptr); }
  void GetLogRanges(bool, bool, bool, bool just_kernel, uint64_t, char** ranges) override {
    *ranges = just_kernel ? nullptr : gen_strdup("0-100");
  }
  void GetELFPaths(uint64_t, const char*, const char*) override {}
  void DemuxAbort() override {}
  void DemuxSetPaused(bool paused) override {
    send_PrintToCommandPane(false, paused ? "paused" : "running", true, nullptr, nullptr);
  }
};

class Board : public WhiteBoard_client_Impl {
 public:
  void SetBoolValue(BoolInfo& info) override { send_ChangeBoolValue(info, true, nullptr, nullptr); }
  void SetInt32Value(Int32Info&) override {}
  void SetStringValue(StringInfo&) override {}
  void SetStringListValue(StringListInfo&) override {}
  void DeleteEvent(const char*, const char*, int32_t) override {}
  void Changes(BoolInfoArray& b, Int32InfoArray& i, StringInfoArray& s,
               StringListInfoArray& l) override {
    // The order is bool, int32, string, string list, so one bool and two strings give "1,0,2,0".
    std::string counts = std::to_string(b.count()) + "," + std::to_string(i.count()) + "," +
                         std::to_string(s.count()) + "," + std::to_string(l.count());
    send_RegisterGroup("counts", true, false, counts.c_str(), true, nullptr, nullptr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto* t = new STPTransport(STPTransport::kBaseSize);
  if (!t->connect("127.0.0.1", std::atoi(argv[1]))) return 3;
  STPSpecClass* conns[] = {new Plugin(), new Demuxer(), new Board()};
  // Row i belongs to conns[i], as local then remote routing number; reordering one array means
  // reordering the other.
  const int32_t rns[][2] = {{1, 2}, {10, 11}, {20, 21}};
  // The connections share one socket and are negotiated one after another, each finished before
  // the next is attached.
  for (int i = 0; i < 3; ++i) {
    conns[i]->setTransport(t, rns[i][0], rns[i][1], 0);
    // This handler stays with the connection for later sends, so it is allocated. The one below
    // serves only the negotiation and can live on the stack.
    conns[i]->setRetryHandler(new TimeoutSTPRetryHandler(t, 10000));
    TimeoutSTPRetryHandler wait(t, 10000);
    STPStatus status;
    conns[i]->negotiate(&wait, &status);
    if (status.code != 0) return 4;
  }
  int code = 0;
  while (!g_done) {
    t->serviceOnce(100);
    // Tested before g_done is looked at again, so a round that handles the shutdown and also finds
    // the socket down exits with 3.
    if (t->isPhysicallyDown()) {
      code = 3;
      break;
    }
  }
  for (STPSpecClass* c : conns) {
    // Detaching gives up the connection's own reference to the transport, which leaves main's
    // reference for the release after the loop.
    c->setTransport(nullptr, 0, 0, 0);
    c->release();
  }
  t->release();
  return code;
}
