// Application classes over the three generated interfaces for the tests:
// every handler notes its call and keeps what the tests look at (copies, as
// the dispatcher frees its values after the call); the dispatchers are made
// callable with hand-made bodies.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/strings/genstr.h"
#include "stp/stp_interfaces.h"
#include "stp/stp_message.h"
#include "stp/transport_support.h"
#include "stp/vconn_support.h"

namespace ifacetest {

using Bytes = std::vector<uint8_t>;

// A null pointer becomes the visible text "<null>", so a test can tell null from an empty string;
// building a std::string from null would be undefined behaviour. Handlers use it on pointer
// arguments before storing or joining them.
inline std::string text(const char* s) {
  return s != nullptr ? std::string(s) : std::string("<null>");
}

// A received message built from body bytes (the closing zero word is added
// here), as the transport hands it to delivery.
inline STPInMessage* inMessage(const Bytes& body, int32_t kind = STPKind::Binary,
                               uint32_t flags = 0) {
  // The packet starts with 44 zero bytes, an 11-word header in which only words 0, 1, 6 and 8 are
  // filled in below.
  Bytes packet(44, 0);
  packet.insert(packet.end(), body.begin(), body.end());
  while (packet.size() % 4 != 0) packet.push_back(0);
  // This word is added even when the body already ends on a word boundary, so an empty body still
  // gives four bytes after the header.
  for (int i = 0; i < 4; ++i) packet.push_back(0);
  // Writes a header word by its index, lowest byte first whatever the host's byte order: put(6,
  // kind) fills bytes 24 to 27.
  auto put = [&](int word, uint32_t v) {
    for (int i = 0; i < 4; ++i) packet[word * 4 + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The length counts padding and the closing word, not just the caller's bytes. A 5-byte body
  // makes 49 bytes, is padded to 52, grows to 56 with the zero word, and so gives a length of 12.
  int32_t bodyLength = static_cast<int32_t>(packet.size()) - 44;
  put(0, 44);
  put(1, static_cast<uint32_t>(bodyLength));
  put(6, static_cast<uint32_t>(kind));
  put(8, flags);
  // The message is allocated with new and nothing here frees it, so the caller has to see to its
  // end.
  return new STPInMessage(packet.data(), 44, bodyLength);
}

// The body a message carries, without its closing zero word.
inline Bytes bodyOf(const STPMessage& m) {
  // The body runs from just past the header up to the write position, not to the end of the
  // buffer. The bytes are copied, so the result stays usable after the message is gone.
  const uint8_t* b = m.start + m.headerLength;
  return Bytes(b, static_cast<const uint8_t*>(m.writePos));
}

// A connection object for one test: connections are reference counted and
// end with their last release.
template <class T>
struct Held {
  // Takes over the one reference the new object starts with; the destructor gives it back through
  // release() instead of delete, because other holders may still have references of their own.
  T* p = new T();
  Held() = default;
  // A copy would hold the same pointer and release the same reference a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { p->release(); }
};

// Builders of hand-written bodies.
struct Body {
  // The bytes gathered so far, without padding or closing word. Each builder call appends here and
  // returns the object, so calls can be chained in wire order.
  Bytes b;
  Body& w(uint32_t v) {  // a 32-bit little-endian word
    // Shifting the lowest byte out first fixes the order on any host: w(258) appends 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Body& bytes(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  Body& text(const char* s) {  // raw characters of an ASCII body
    // The length comes from strlen, so the terminating NUL is not appended; a body that needs one
    // must add it with bytes({0}).
    b.insert(b.end(), s, s + std::strlen(s));
    return *this;
  }
  // The framing the transport adds: zeros to a word boundary, a zero word.
  Bytes framed() const {
    // Works on a copy, so b stays unframed and can be extended or framed again.
    Bytes f = b;
    while (f.size() % 4 != 0) f.push_back(0);
    // Five bytes are padded to 8 and end up as 12; four bytes need no padding and end up as 8; an
    // empty body gives just these four zeros.
    for (int i = 0; i < 4; ++i) f.push_back(0);
    return f;
  }
};

// What a connection of class C sends when `send` runs: the body as the far
// end of a linked pair receives it (after identity negotiation).
template <class C>
inline Bytes sentBody(C* spec, const std::function<void(C*)>& send, int32_t kind,
                      int32_t* messageId = nullptr) {
  // Runs the whole trip inside one call: link two transports, bind the connection to the near one,
  // negotiate, send, flush the near end, service the far end, then take everything apart. The far
  // end's recorder supplies the result.
  STPTransport *near = nullptr, *far = nullptr;
  STPTransport::createLinkedPair(&near, &far);
  spec->setTransport(near, 0, 0, 0);
  // Has to come before the send, since field tags are unknown (-1) until negotiation.
  spec->negotiateLocal(nullptr);
  stptest::Recorder rec;
  // The recorder listens for the one message kind asked for, so a wrong kind argument shows up
  // below as a wrong packet count.
  far->addListener(1, 2, &rec, kind);
  send(spec);
  // The near end has to write out what was sent before the far end is serviced, or there would be
  // nothing to record.
  near->handleWrite();
  far->serviceOnce(0);
  // The recorder lives on this function's stack, so the far transport must drop its pointer before
  // the function returns.
  far->removeListener(&rec);
  // The connection belongs to the caller and outlives this call; it is detached before the near
  // transport is released so that it does not keep using it.
  spec->setTransport(nullptr, 0, 0, 0);
  near->release();
  far->release();
  // Exactly one packet is expected. Otherwise the test is marked failed, an empty body is returned
  // and *messageId stays untouched. ADD_FAILURE is used because the fatal ASSERT macros only work
  // in functions returning void.
  if (rec.seen.size() != 1) {
    ADD_FAILURE() << "expected one packet, got " << rec.seen.size();
    return {};
  }
  if (messageId != nullptr) *messageId = rec.seen[0].messageId;
  return rec.seen[0].body;
}

// An owning copy of the target state given to Init. The counts of -1 show that no Init has run,
// which a real count of 0 could not.
struct TargetCopy {
  int32_t num_tasks = -1;
  bool tasksNull = true;
  // Each pair is (tid, aid), in the order the tasks arrived.
  std::vector<std::pair<uint64_t, uint64_t>> tasks;
  int32_t num_address_spaces = -1;
  struct AS {
    uint64_t aid;
    uint32_t uniquifier;
    bool kernel, dtrace;
    std::string exec;
  };
  std::vector<AS> spaces;
  int32_t num_cpus = 0;
  bool big_endian = false;
  int32_t major = 0, minor = 0;
  bool flat_log = false;
  std::string fake, ide;
};

// Records incoming calls and plays the application's part in replying: a test sets the reply
// fields, runs a dispatcher on a message, then checks the recorded fields and the reply.
class Demuxer : public Vantrel_demuxer_Impl {
 public:
  using Vantrel_demuxer_Impl::handleAsciiMessage;
  using Vantrel_demuxer_Impl::handleBinaryMessage;
  // Handler names in call order, some followed by an argument, so one comparison checks both which
  // handlers ran and in what order.
  std::vector<std::string> calls;
  bool paused = false;
  TargetCopy target;
  std::vector<std::string> hvsArgs;
  int32_t hvsCount = -1;
  std::string traceDir, host;
  int32_t port = 0;
  // Written by both Init and GetLogRanges, so it holds the value from whichever ran last.
  uint64_t logBytes = 0;
  // Replies.
  const char* rangesReply = nullptr;
  // Null makes Init hand back a null version. Other text is passed on as a gen_strdup copy, so the
  // test's own pointer is never given away.
  const char* versionReply = nullptr;
  int32_t checkerPortReply = 0;

  // The unnamed output parameters are left unwritten, so the reply carries whatever the caller put
  // in them beforehand.
  void Init(int32_t ul_feeder_port, DemuxTargetState& ts, const char* trace_dest_dir, const char*,
            StringArray hvs_args, const char*, uint64_t log_bytes_to_read, bool, bool, bool,
            const char*, const char* ul_feeder_host, bool* UL_support_present, bool*, char**,
            uint64_t*, uint64_t* WriteAfterPauseBuf_addr, char** version,
            int32_t* checker_port) override {
    calls.push_back("Init");
    port = ul_feeder_port;
    traceDir = text(trace_dest_dir);
    host = text(ul_feeder_host);
    logBytes = log_bytes_to_read;
    // Starts from a fresh copy because the loops below append; without this a second Init would
    // add its tasks and address spaces to those of the first.
    target = TargetCopy();
    target.num_tasks = ts.num_tasks;
    target.tasksNull = ts.tasks == nullptr;
    // The count bounds the walk, so with a count of 0 a null array is not touched.
    for (int32_t i = 0; i < ts.num_tasks; ++i)
      target.tasks.push_back({ts.tasks[i].tid, ts.tasks[i].aid});
    target.num_address_spaces = ts.num_address_spaces;
    for (int32_t i = 0; i < ts.num_address_spaces; ++i) {
      const auto& a = ts.address_spaces[i];
      target.spaces.push_back(
          {a.aid, a.uniquifier, a.kernel, a.supports_dtrace, text(a.executable)});
    }
    target.num_cpus = ts.num_cpus;
    target.big_endian = ts.big_endian;
    target.major = ts.cpu_major_type;
    target.minor = ts.cpu_minor_type;
    target.flat_log = ts.flat_log;
    target.fake = text(ts.fake_checksum_mismatch_AS_name);
    target.ide = text(ts.IDE_install_dir);
    hvsCount = hvs_args.count;
    hvsArgs.clear();
    for (int32_t i = 0; i < hvs_args.count; ++i) hvsArgs.push_back(text(hvs_args.data[i]));
    *UL_support_present = true;
    *WriteAfterPauseBuf_addr = 0x1122334455667788ull;
    *version = versionReply != nullptr ? gen_strdup(versionReply) : nullptr;
    *checker_port = checkerPortReply;
  }
  void Demux() override { calls.push_back("Demux"); }
  void GetLogRanges(bool, bool, bool, bool just_kernel, uint64_t log_bytes_to_read,
                    char** ranges) override {
    // The note also records the flag: just_kernel true gives "GetLogRanges kernel", false gives
    // "GetLogRanges all".
    calls.push_back(std::string("GetLogRanges ") + (just_kernel ? "kernel" : "all"));
    logBytes = log_bytes_to_read;
    *ranges = rangesReply != nullptr ? gen_strdup(rangesReply) : nullptr;
  }
  void GetELFPaths(uint64_t, const char* kernel_chunk_filename, const char*) override {
    calls.push_back("GetELFPaths " + text(kernel_chunk_filename));
  }
  void DemuxAbort() override { calls.push_back("DemuxAbort"); }
  void DemuxSetPaused(bool p) override {
    calls.push_back("DemuxSetPaused");
    paused = p;
  }
};

class Plugin : public ServiceRouter_plugin_Impl {
 public:
  using ServiceRouter_plugin_Impl::handleBinaryMessage;
  std::vector<std::string> calls;
  std::vector<uint32_t> rns;
  // Kept apart from rns, because a message can state a count and still deliver a null array.
  int32_t rnCount = -1;
  std::vector<std::string> args, envs, pairs;
  int32_t argsCount = -1, envsCount = -1;
  bool argsNull = false, envsNull = false;
  std::string workingDir;

  // Copies an array element by element, with null elements as "<null>"; a count of 0 gives an
  // empty vector without reading data.
  static std::vector<std::string> texts(const StringArray& a) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.count; ++i) out.push_back(text(a.data[i]));
    return out;
  }
  void RequestLogDump(const char* reason, bool, const char*, const char*, uint64_t) override {
    calls.push_back("RequestLogDump " + text(reason));
  }
  void LocationEvent(const char* hostname, int32_t) override {
    calls.push_back("LocationEvent " + text(hostname));
  }
  void PluginId(int32_t plugin_id) override {
    calls.push_back("PluginId " + std::to_string(plugin_id));
  }
  void ConnectionRequestedEvent(int32_t, int32_t, int32_t, int32_t, StringArray name_value_pairs,
                                bool, int32_t, const char*) override {
    calls.push_back("ConnectionRequestedEvent");
    pairs = texts(name_value_pairs);
  }
  void ConnectionDroppedEvent(int32_t, int32_t) override {
    calls.push_back("ConnectionDroppedEvent");
  }
  void ConnectionReplyEvent(const char*, int32_t, bool, bool, bool, int32_t, int32_t, int32_t,
                            const char*, int32_t, const char*) override {
    calls.push_back("ConnectionReplyEvent");
  }
  void PluginIdForServiceReplyEvent(int32_t, const char*, int32_t, bool) override {
    calls.push_back("PluginIdForServiceReplyEvent");
  }
  void RNBlockReservedEvent(UInt32Array rn_list) override {
    calls.push_back("RNBlockReservedEvent");
    rnCount = rn_list.count;
    // With null data the range is empty, so a count of 3 and no array leaves rnCount at 3 and rns
    // empty. assign also drops the numbers of an earlier call.
    rns.assign(rn_list.data, rn_list.data + (rn_list.data != nullptr ? rn_list.count : 0));
  }
  void PluginConnectedEvent(int32_t, int32_t, const char*) override {
    calls.push_back("PluginConnectedEvent");
  }
  void ForwardedRequestValueOfNameOnPlugin(int32_t, int32_t, const char*) override {
    calls.push_back("ForwardedRequestValueOfNameOnPlugin");
  }
  void ValueOfNameOnPluginEvent(int32_t, const char*, const char*) override {
    calls.push_back("ValueOfNameOnPluginEvent");
  }
  void StartPlugin(StringArray a, int32_t, const char* working_dir, StringArray e) override {
    calls.push_back("StartPlugin");
    args = texts(a);
    envs = texts(e);
    argsCount = a.count;
    envsCount = e.count;
    // Null is noted separately because a null array and an empty one both give count 0 and an
    // empty vector.
    argsNull = a.data == nullptr;
    envsNull = e.data == nullptr;
    workingDir = text(working_dir);
  }
  void StartLogging(bool) override { calls.push_back("StartLogging"); }
  void ShutdownNowEvent(const char* m) override { calls.push_back("ShutdownNowEvent " + text(m)); }
};

class Board : public WhiteBoard_client_Impl {
 public:
  using WhiteBoard_client_Impl::handleAsciiMessage;
  std::vector<std::string> calls;
  bool boolValue = false;
  int32_t intValue = 0;
  std::vector<std::string> list;
  // Array sizes from Changes, in the order bool, int32, string, string list; -1 means Changes has
  // not run.
  int32_t counts[4] = {-1, -1, -1, -1};
  std::string group, name;

  void SetBoolValue(BoolInfo& info) override {
    calls.push_back("SetBoolValue");
    boolValue = info.value();
    group = text(info.group());
    name = text(info.name());
  }
  void SetInt32Value(Int32Info& info) override {
    calls.push_back("SetInt32Value");
    intValue = info.value();
  }
  void SetStringValue(StringInfo& info) override {
    calls.push_back("SetStringValue " + text(info.value()));
  }
  void SetStringListValue(StringListInfo& info) override {
    calls.push_back("SetStringListValue");
    // SetStringListValue and Changes share this vector, so each clears it before filling it.
    list.clear();
    // The value is a singly linked list; a null head means an empty list and leaves the vector
    // empty.
    for (auto* p = info.value()->head; p != nullptr; p = p->next) list.push_back(p->text.c_str());
  }
  void DeleteEvent(const char* g, const char* n, int32_t type) override {
    calls.push_back("DeleteEvent " + text(g) + " " + text(n) + " " + std::to_string(type));
  }
  void Changes(BoolInfoArray& b, Int32InfoArray& i, StringInfoArray& s,
               StringListInfoArray& l) override {
    calls.push_back("Changes");
    counts[0] = b.count();
    counts[1] = i.count();
    counts[2] = s.count();
    counts[3] = l.count();
    list.clear();
    // Only the first string list is copied, and the check keeps element(0) from being asked for
    // when there is none. The other arrays are checked by count alone.
    if (l.count() > 0)
      for (auto* p = l.element(0)->value()->head; p != nullptr; p = p->next)
        list.push_back(p->text.c_str());
  }
};

}  // namespace ifacetest
