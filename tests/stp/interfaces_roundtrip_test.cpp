// Every message of the three interfaces between our classes and the test
// peer's opposite roles over a loopback connection, with the peer's tables
// as ours and shifted (an extra field name and an extra message, so ids and
// tags differ). What the receiver logs must equal what the sender logged:
// the sender logs the values it was given, the receiver what it decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stp/interfaces_support.h"
#include "stppeer/stp_peer_interfaces.h"
#include "support/watchdog.h"
#include "util/json/json.h"

namespace {

using ifacetest::Held;
using vconntest::KeepLog;

// --- sample members for a format, written apart from the generator ---

size_t closing(const std::string& f, size_t open) {
  // The three bracket kinds share one depth counter, so the format must be well nested. open has
  // to be the index of the opening bracket itself: for "[{a:[%str%]}]" and 0 the result is 12.
  // Without a match it is the size of the string.
  int depth = 0;
  for (size_t i = open; i < f.size(); ++i) {
    if (f[i] == '{' || f[i] == '[' || f[i] == '(') ++depth;
    if (f[i] == '}' || f[i] == ']' || f[i] == ')') {
      if (--depth == 0) return i;
    }
  }
  return f.size();
}

// Declared ahead because sampleObject and sampleValue call each other. k counts the values made so
// far and is passed through the nesting, so that neighbouring members differ.
JsonValue* sampleValue(const std::string& type, int* k);

// An object with one sample per member of the (request part of the) format.
JsonValue* sampleObject(const std::string& format, int* k) {
  // Cuts the format into "name:type" members with one blank between them. In "a:%u4% b:%str%" the
  // first type is characters 2 to 5, end is 6, and the next member starts at 7.
  JsonValue* o = json_new_object();
  size_t i = 0;
  while (i < format.size()) {
    if (format.compare(i, 2, "| ") == 0) break;  // the reply part
    size_t colon = format.find(':', i);
    std::string name = format.substr(i, colon - i);
    size_t t = colon + 1;
    size_t end;
    if (format[t] == '{' || format[t] == '[') {
      end = closing(format, t) + 1;
    } else if (format[t] == '*') {
      end = closing(format, format.find('[', t)) + 1;
    } else if (format.compare(t, 6, "%dar%(") == 0) {
      // t + 5 is the opening parenthesis of "%dar%(", so the member ends behind the matching
      // closing one.
      end = closing(format, t + 5) + 1;
    } else {
      end = format.find('%', t + 1) + 1;
    }
    json_object_add(o, name.c_str(), sampleValue(format.substr(t, end - t), k));
    i = end + 1;  // the blank
  }
  return o;
}

JsonValue* sampleValue(const std::string& type, int* k) {
  int n = ++*k;
  if (type == "%u1%") return json_new_bool(n % 2 == 1);
  if (type == "%u4%" || type == "%num%") return json_new_int(1000 + n);
  // Larger than 32 bits, so a lost or swapped high word shows up in the log comparison.
  if (type == "%u8%") return json_new_int((int64_t{1} << 33) + n);
  if (type == "%str%") {
    std::string s = "s" + std::to_string(n) + (n % 3 == 0 ? " \"q\\" : "");
    return n % 7 == 0 ? json_new_null() : json_new_string(s.c_str());
  }
  // Already absolute, so a sender that completes file names changes nothing and both logs show the
  // same text.
  if (type == "%fn%") return json_new_string(("/abs/dir" + std::to_string(n)).c_str());
  if (type[0] == '{') return sampleObject(type.substr(1, type.size() - 2), k);
  JsonValue* a = json_new_array();
  if (type == "[%str%]") {
    json_array_append(a, json_new_string("a"));
    json_array_append(a, json_new_string("b c"));
  } else if (type.compare(0, 5, "%dar%") == 0) {
    for (int v = 0; v < 3; ++v) json_array_append(a, json_new_int(7 + v));
  } else {
    // Takes what stands between the first "[" and the final "]" as the element type. Two elements
    // are made with the running counter, so mixing them up would be noticed.
    std::string elem = type.substr(type.find('[') + 1);
    elem.pop_back();
    for (int e = 0; e < 2; ++e) json_array_append(a, sampleValue(elem, k));
  }
  return a;
}

// --- two transports over loopback ---

struct Loopback {
  STPTransport* ours = nullptr;
  STPTransport* theirs = nullptr;
  Loopback() {
    int port = 0;
    int lfd = stptest::raw_listen(&port);
    ours = new STPTransport(STPTransport::kBaseSize);
    // Connecting before the accept works on one thread, because the listening socket completes the
    // connection by itself and keeps it until it is accepted.
    EXPECT_TRUE(ours->connect("127.0.0.1", port));
    theirs = new STPTransport(STPTransport::kBaseSize);
    EXPECT_TRUE(theirs->bindFD(stptest::raw_accept(lfd)));
    ::close(lfd);
  }
  ~Loopback() {
    ours->release();
    theirs->release();
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
};

// Each wait step serves both ends.
struct ServeBoth : RetryHandler {
  STPTransport *a, *b;
  ServeBoth(STPTransport* a_, STPTransport* b_) : RetryHandler(1000000 + 3000), a(a_), b(b_) {}
  // Both ends live on this thread. A send that waits for an answer while serving just its own end
  // would not get one, since the other end could not read the request.
  void waitForProgress() override {
    a->serviceOnce(1);
    b->serviceOnce(1);
  }
};

// One interface pair, negotiated, with all four logs.
template <class Ours, class Peer>
struct Pair {
  // Must stay the first member: serve is built from its two transports, and it is destroyed last,
  // after the destructor body has detached and released the interfaces.
  Loopback wire;
  Ours* ours = new Ours();
  Peer* peer = new Peer();
  KeepLog ourSend, ourRecv, peerSend, peerRecv;
  ServeBoth serve{wire.ours, wire.theirs};

  Pair() {
    ours->setTransport(wire.ours, 0, 0, 0);
    peer->setTransport(wire.theirs, 2, 1, 0);
    // The logs are attached before the negotiation, so its lines land in them as well;
    // lastNonControl exists to skip those.
    ours->setSendLog(&ourSend);
    ours->setReceiveLog(&ourRecv);
    peer->setSendLog(&peerSend);
    peer->setReceiveLog(&peerRecv);
    STPStatus s1, s2;
    // The peer sends its part first without a retry handler. Our negotiate then waits through
    // serve, which moves both ends, and the pump below lets the peer finish.
    peer->sendNegotiate(true, nullptr, &s1);
    ours->negotiate(&serve, &s2);
    EXPECT_EQ(s1.code, 0);
    EXPECT_EQ(s2.code, 0);
    pumpUntil([&] { return peer->isNegotiated(); });
  }
  ~Pair() {
    // Both interfaces let go of their transports before they are released, as the transports
    // belong to wire.
    ours->setTransport(nullptr, 0, 0, 0);
    peer->setTransport(nullptr, 0, 0, 0);
    ours->release();
    peer->release();
  }
  // Serves both ends until done() holds, for at most 3000 rounds, so a lost message ends in false
  // and not in an endless loop. The condition is checked once more at the end, so success in the
  // last round still counts.
  template <class F>
  bool pumpUntil(F done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      wire.ours->serviceOnce(1);
      wire.theirs->serviceOnce(1);
    }
    return done();
  }
};

// The member text of a log line after its "SEND: " / "RECV: " / "REPLY: ".
std::string after(const std::string& line, const char* prefix) {
  EXPECT_EQ(line.compare(0, std::strlen(prefix), prefix), 0) << line;
  // The expectation above does not stop the test, and substr throws for a start past the end; the
  // minimum turns a line that is too short into an empty string.
  return line.substr(std::min(line.size(), std::strlen(prefix)));
}

// Searches from the newest line back and gives an empty string if there are just control lines,
// which then fails the prefix check in after.
std::string lastNonControl(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find("CTL_MID") == std::string::npos && it->find("Negotiat") == std::string::npos)
      return *it;
  return "";
}

// Every message the peer sends us, with sample members by name.
template <class Ours, class Peer>
void peerSendsEverything(const STPMessageRow* rows, int32_t count) {
  // Goes through our table of incoming messages, lets the peer send each by name with sample
  // members, and compares the two logs. Working by name is what lets the same loop serve a peer
  // whose ids and tags differ.
  Pair<Ours, Peer> p;
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    int k = 0;
    JsonValue* fields = sampleObject(rows[i].format, &k);
    // Remembered before the send: the receive log growing past this size is the sign that the
    // message has been decoded here.
    size_t before = p.ourRecv.written.size();
    STPStatus status;
    ASSERT_TRUE(p.peer->sendByName(rows[i].name, fields, true, &p.serve, &status));
    json_free(fields);
    EXPECT_EQ(status.code, 0) << status.message;
    ASSERT_TRUE(p.pumpUntil([&] { return p.ourRecv.written.size() > before; }));
    std::string sent = lastNonControl(p.peerSend.written);
    bool withReply = (rows[i].flags & 1) != 0;
    if (withReply) {
      // The peer logged its request, then its reply came back.
      ASSERT_GE(p.peerSend.written.size(), 1u);
      // For a message with a reply the way back is checked too: what we logged as our reply must
      // be what the peer decoded.
      EXPECT_EQ(after(p.ourSend.written.back(), "REPLY: "),
                after(p.peerRecv.written.back(), "RECV: "));
      sent = p.peerSend.written.back();
      // Looks for the newest "SEND: " line from the end, since other kinds of lines may have been
      // logged after the request.
      for (auto it = p.peerSend.written.rbegin(); it != p.peerSend.written.rend(); ++it)
        if (it->compare(0, 6, "SEND: ") == 0) {
          sent = *it;
          break;
        }
    }
    EXPECT_EQ(after(sent, "SEND: "), after(p.ourRecv.written.back(), "RECV: "));
  }
}

// The opposite direction: one negotiated pair for each of the three interfaces, with each send
// followed by a comparison of our log and the peer's. Peer supplies the three opposite roles.
template <class Peer>
void oursSendEverything() {
  using S = ServiceRouter_plugin_Impl;
  using W = WhiteBoard_client_Impl;
  using V = Vantrel_demuxer_Impl;
  {
    Pair<ifacetest::Plugin, typename Peer::Router> p;
    char a[] = "one", b[] = "two \"x\"";
    // The array points at the local buffers, so they have to stay in scope while the sends run.
    // The second text contains quotes to test the escaping.
    char* items[] = {a, b};
    S::StringArray two{2, items};
    RetryHandler* rt = &p.serve;
    std::vector<std::pair<const char*, std::function<void(S*)>>> sends = {
        {"ConnectionAcceptedEvent",
         [&](S* c) { c->send_ConnectionAcceptedEvent(3, 4, true, true, rt, nullptr); }},
        {"DebugPlugin",
         [&](S* c) { c->send_DebugPlugin("p", false, "gdb", nullptr, two, true, rt, nullptr); }},
        {"DropServiceConnection",
         [&](S* c) { c->send_DropServiceConnection(5, 6, true, rt, nullptr); }},
        {"DumpPluginLog",
         [&](S* c) {
           // 1ull << 40 has a zero low word and needs the high one, so dropping or swapping the
           // words would change the logged value.
           c->send_DumpPluginLog(7, "why", true, "t", "h", 1ull << 40, true, rt, nullptr);
         }},
        {"LogMessageEvent", [&](S* c) { c->send_LogMessageEvent("hello", true, rt, nullptr); }},
        {"PersistentService", [&](S* c) { c->send_PersistentService(true, true, rt, nullptr); }},
        {"RegisterServiceList", [&](S* c) { c->send_RegisterServiceList(two, true, rt, nullptr); }},
        {"ReleaseRN", [&](S* c) { c->send_ReleaseRN(9, true, rt, nullptr); }},
        {"RequestLocation", [&](S* c) { c->send_RequestLocation(true, rt, nullptr); }},
        {"RequestPluginConnect",
         [&](S* c) { c->send_RequestPluginConnect("host", 80, 1, true, rt, nullptr); }},
        {"RequestPluginIdForService",
         [&](S* c) { c->send_RequestPluginIdForService(2, "svc", "/w", true, true, rt, nullptr); }},
        {"RequestPluginLaunch",
         [&](S* c) { c->send_RequestPluginLaunch(two, 3, false, "/w2", true, rt, nullptr); }},
        {"RequestServiceConnection",
         [&](S* c) {
           c->send_RequestServiceConnection("svc", 4, two, "/w3", true, 5, false, true, false, 6,
                                            true, rt, nullptr);
         }},
        {"RequestServiceRouterDisconnect",
         [&](S* c) { c->send_RequestServiceRouterDisconnect(true, rt, nullptr); }},
        {"RequestValueOfNameOnPlugin",
         [&](S* c) { c->send_RequestValueOfNameOnPlugin(8, "n", true, rt, nullptr); }},
        {"ReserveRNBlock", [&](S* c) { c->send_ReserveRNBlock(16, true, rt, nullptr); }},
        {"SetEnvironmentVariable",
         [&](S* c) { c->send_SetEnvironmentVariable("V", nullptr, true, rt, nullptr); }},
        {"SetWorkingDir", [&](S* c) { c->send_SetWorkingDir("/abs", true, rt, nullptr); }},
        {"ShutdownNow", [&](S* c) { c->send_ShutdownNow("bye", true, rt, nullptr); }},
        {"StartPluginEvent",
         [&](S* c) { c->send_StartPluginEvent(11, true, "", true, rt, nullptr); }},
        {"ValueOfNameOnPluginResponseEvent",
         [&](S* c) {
           c->send_ValueOfNameOnPluginResponseEvent(1, 2, "n", "v", true, rt, nullptr);
         }},
    };
    // The name is just a label for failures. The peer's log must grow before the lines are
    // compared, because the last one would otherwise belong to the previous message.
    for (auto& [name, send] : sends) {
      SCOPED_TRACE(name);
      size_t before = p.peerRecv.written.size();
      send(p.ours);
      ASSERT_TRUE(p.pumpUntil([&] { return p.peerRecv.written.size() > before; }));
      EXPECT_EQ(after(p.ourSend.written.back(), "SEND: "),
                after(p.peerRecv.written.back(), "RECV: "));
    }

    // The three requests with replies: the router answers from its table.
    JsonValue* answers = json_parse_text(
        "{\"GetEnvironmentVariable\":{\"value\":\"/usr/bin\"},"
        "\"NumPersistentServices\":{\"num_persistent\":2,\"num_total\":5},"
        "\"GetConnectedPluginInfo\":{\"plugin_info\":{\"data\":["
        "{\"_persistent\":true,\"_exec\":\"a\",\"_pid\":10,\"_pluginID\":11,\"_"
        "onSameHostAsCaller\":true},"
        "{\"_exec\":\"b\",\"_pid\":12}]}}}",
        nullptr);
    ASSERT_NE(answers, nullptr);
    // The peer keeps using this table until it is reset below, which has to happen before the JSON
    // is freed.
    p.peer->answers = answers;
    char* value = nullptr;
    STPStatus status;
    p.ours->send_GetEnvironmentVariable("PATH", &value, rt, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(ifacetest::text(value), "/usr/bin");
    gen_free_hook(value);
    // Starting at -1 shows that both outputs were really written by the reply.
    int32_t persistent = -1, total = -1;
    p.ours->send_NumPersistentServices(&persistent, &total, rt, &status);
    EXPECT_EQ(persistent, 2);
    EXPECT_EQ(total, 5);
    S::ConnectedPluginInfoList list;
    p.ours->send_GetConnectedPluginInfo(&list, rt, &status);
    EXPECT_EQ(status.code, 0);
    // Asserted and not just expected, as the lines below index two elements.
    ASSERT_EQ(list.count, 2);
    EXPECT_TRUE(list.data[0]._persistent);
    EXPECT_EQ(ifacetest::text(list.data[0]._exec), "a");
    EXPECT_EQ(list.data[0]._pid, 10);
    EXPECT_EQ(list.data[1]._pid, 12);
    // The second answer gives no _pluginID, so the value must arrive as 0.
    EXPECT_EQ(list.data[1]._pluginID, 0);
    // The answer holds no count, yet 0x2 is logged for the two elements. Numbers are logged in
    // hex: pid 10 is 0xa and 11 is 0xb.
    EXPECT_EQ(p.ourRecv.written.back(),
              "RECV: GetConnectedPluginInfo: plugin_info:{count:0x2 data:{_persistent:0x1 "
              "_exec:\"a\" _pid:0xa _pluginID:0xb _onSameHostAsCaller:0x1}, {_persistent:0x0 "
              "_exec:\"b\" _pid:0xc _pluginID:0x0 _onSameHostAsCaller:0x0}, }\n");
    p.peer->answers = nullptr;
    json_free(answers);
  }
  {
    Pair<ifacetest::Demuxer, typename Peer::Debugger> p;
    RetryHandler* rt = &p.serve;
    std::vector<std::pair<const char*, std::function<void(V*)>>> sends = {
        {"DemuxDone", [&](V* c) { c->send_DemuxDone(true, rt, nullptr); }},
        {"PrintToCommandPane",
         [&](V* c) { c->send_PrintToCommandPane(true, "text\n", true, rt, nullptr); }},
    };
    for (auto& [name, send] : sends) {
      SCOPED_TRACE(name);
      size_t before = p.peerRecv.written.size();
      send(p.ours);
      ASSERT_TRUE(p.pumpUntil([&] { return p.peerRecv.written.size() > before; }));
      EXPECT_EQ(after(p.ourSend.written.back(), "SEND: "),
                after(p.peerRecv.written.back(), "RECV: "));
    }
  }
  {
    Pair<ifacetest::Board, typename Peer::Manager> p;
    RetryHandler* rt = &p.serve;
    // The string list info is given a pointer to this list, so it must outlive the sends below.
    UTStringList abc;
    abc.appendText("a");
    abc.appendText("b \"c\"");
    std::vector<std::pair<const char*, std::function<void(W*)>>> sends = {
        {"ChangeBoolValue",
         [&](W* c) { c->send_ChangeBoolValue(W::BoolInfo("g", "n", true), true, rt, nullptr); }},
        {"ChangeInt32Value",
         [&](W* c) {
           // A null name and a negative number in one message: both logs must agree on how they
           // show them.
           c->send_ChangeInt32Value(W::Int32Info("g", nullptr, -5), true, rt, nullptr);
         }},
        {"ChangeStringListValue",
         [&](W* c) {
           c->send_ChangeStringListValue(W::StringListInfo("g", "l", &abc), true, rt, nullptr);
         }},
        {"ChangeStringValue",
         [&](W* c) {
           c->send_ChangeStringValue(W::StringInfo("g", "s", "a\\b"), true, rt, nullptr);
         }},
        {"DeleteName", [&](W* c) { c->send_DeleteName("g", "n", 2, true, rt, nullptr); }},
        {"RegisterGroup",
         [&](W* c) { c->send_RegisterGroup("g", true, false, "f.wbd", true, rt, nullptr); }},
        {"RequestAllChanges", [&](W* c) { c->send_RequestAllChanges(true, rt, nullptr); }},
        {"RequestChangesInGroup",
         [&](W* c) { c->send_RequestChangesInGroup(nullptr, true, rt, nullptr); }},
        {"SaveGroupChangesToFile",
         [&](W* c) { c->send_SaveGroupChangesToFile("g", "f", true, rt, nullptr); }},
    };
    for (auto& [name, send] : sends) {
      SCOPED_TRACE(name);
      size_t before = p.peerRecv.written.size();
      send(p.ours);
      ASSERT_TRUE(p.pumpUntil([&] { return p.peerRecv.written.size() > before; }));
      EXPECT_EQ(after(p.ourSend.written.back(), "SEND: "),
                after(p.peerRecv.written.back(), "RECV: "));
    }
  }
}

// Groups the three peer roles under common names, so the test templates can switch the whole set
// of tables with one parameter. Shifted has the same shape.
struct Plain {
  using Router = stppeer::plain::ServiceRouter_router_Impl;
  using Debugger = stppeer::plain::Vantrel_debugger_Impl;
  using Manager = stppeer::plain::WhiteBoard_manager_Impl;
};
struct Shifted {
  using Router = stppeer::shifted::ServiceRouter_router_Impl;
  using Debugger = stppeer::shifted::Vantrel_debugger_Impl;
  using Manager = stppeer::shifted::WhiteBoard_manager_Impl;
};

// Pairs each of our classes with the peer role opposite to it and passes our incoming table, as
// those are the messages the peer has to send.
template <class Peer>
void peerSendsAll() {
  peerSendsEverything<ifacetest::Plugin, typename Peer::Router>(
      ServiceRouter_plugin_Impl::kIncoming, ServiceRouter_plugin_Impl::kIncomingCount);
  peerSendsEverything<ifacetest::Demuxer, typename Peer::Debugger>(
      Vantrel_demuxer_Impl::kIncoming, Vantrel_demuxer_Impl::kIncomingCount);
  peerSendsEverything<ifacetest::Board, typename Peer::Manager>(
      WhiteBoard_client_Impl::kIncoming, WhiteBoard_client_Impl::kIncomingCount);
}

TEST(STPInterfaceRoundTripTest, PeerToUsPlainAndShifted) {
  testsupport::Watchdog dog("interface round trips, peer to us", 60000);
  {
    SCOPED_TRACE("plain");
    peerSendsAll<Plain>();
  }
  {
    SCOPED_TRACE("shifted");
    peerSendsAll<Shifted>();
  }
}

TEST(STPInterfaceRoundTripTest, UsToPeerPlainAndShifted) {
  testsupport::Watchdog dog("interface round trips, us to peer", 60000);
  {
    SCOPED_TRACE("plain");
    oursSendEverything<Plain>();
  }
  {
    SCOPED_TRACE("shifted");
    oursSendEverything<Shifted>();
  }
}

// The shifted peer's ids and tags really differ from ours.
TEST(STPInterfaceRoundTripTest, ShiftedTablesNegotiateOtherIds) {
  Pair<ifacetest::Demuxer, Shifted::Debugger> p;
  // The local id of hvs_args is 22, as the hand-made dispatch bodies use it; the extra field name
  // moves it up to 23.
  EXPECT_EQ(p.ours->getTag(Vantrel_demuxer_Impl::F_hvs_args), 23);
  EXPECT_EQ(p.ours->getTag(Vantrel_demuxer_Impl::F_IDE_install_dir), 1);
  EXPECT_EQ(p.ours->getOutgoingRow(1)->id, 2);  // PrintToCommandPane behind the extra row
  ASSERT_EQ(p.ours->getExtraCount(), 1);
  EXPECT_STREQ(p.ours->getExtraRow(0)->name, "AAAShiftMessage");
}

// A plugin-info element whose members are not on the wire reads 0, not the
// constructor's -1.
TEST(STPInterfaceRoundTripTest, PluginInfoMembersMissingFromTheWireAreZero) {
  using S = ServiceRouter_plugin_Impl;
  ifacetest::Body b;
  b.w(11 * 256 + 0x24).w(1).w(22 * 256 + 0x24).w(1);
  b.w(23 * 256 + 0x40).w(12).w(0 * 256 + 0x10).w(2).bytes({'x', 0});  // only _exec
  STPInMessage* m = ifacetest::inMessage(b.b);
  // decode looks up the wire id of a field by its index. This table maps each index to itself, so
  // the ids in the body above are the field indexes.
  std::vector<int32_t> tags(S::kFieldCount);
  for (int32_t i = 0; i < S::kFieldCount; ++i) tags[i] = i;
  S::ConnectedPluginInfoList list;
  // Checks the starting value first: without the -1 here, the zeros at the end would not prove
  // that decode had set them.
  EXPECT_EQ(S::ConnectedPluginInfo()._pid, -1);
  list.decode(m, tags.data());
  delete m;
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(ifacetest::text(list.data[0]._exec), "x");
  EXPECT_EQ(list.data[0]._pid, 0);
  EXPECT_EQ(list.data[0]._pluginID, 0);
}

}  // namespace
