// The dispatchers of the three generated STP interfaces, and the decoder of
// the one reply record, on bodies from outside. The input is three choice
// bytes (interface, message index, packet flags) followed by the body; the
// connection is negotiated without a peer, so field ids are our own.
#include "base/memory/indgen.h"
#include "harness.h"
#include "stp/stp_interfaces.h"

namespace {

// The using declaration lets the entry point call the base's dispatcher directly. Handlers that
// take only plain values do nothing; those that take arrays walk them up to the count they claim.
class Plugin : public ServiceRouter_plugin_Impl {
 public:
  using ServiceRouter_plugin_Impl::handleBinaryMessage;
  void RequestLogDump(const char*, bool, const char*, const char*, uint64_t) override {}
  void LocationEvent(const char*, int32_t) override {}
  void PluginId(int32_t) override {}
  void ConnectionRequestedEvent(int32_t, int32_t, int32_t, int32_t, StringArray a, bool, int32_t,
                                const char*) override {
    touch(a);
  }
  void ConnectionDroppedEvent(int32_t, int32_t) override {}
  void ConnectionReplyEvent(const char*, int32_t, bool, bool, bool, int32_t, int32_t, int32_t,
                            const char*, int32_t, const char*) override {}
  void PluginIdForServiceReplyEvent(int32_t, const char*, int32_t, bool) override {}
  void RNBlockReservedEvent(UInt32Array a) override {
    // Every element the record claims must be there.
    uint32_t sum = 0;
    for (int32_t i = 0; i < a.count; ++i) sum += a.data[i];
    (void)sum;
  }
  void PluginConnectedEvent(int32_t, int32_t, const char*) override {}
  void ForwardedRequestValueOfNameOnPlugin(int32_t, int32_t, const char*) override {}
  void ValueOfNameOnPluginEvent(int32_t, const char*, const char*) override {}
  void StartPlugin(StringArray a, int32_t, const char*, StringArray e) override {
    touch(a);
    touch(e);
  }
  void StartLogging(bool) override {}
  void ShutdownNowEvent(const char*) override {}

  // Reads the first character of each entry, so the pointer table and the strings must both be
  // valid for the whole count. Null entries are skipped, and a count of zero reads nothing.
  static void touch(const StringArray& a) {
    for (int32_t i = 0; i < a.count; ++i)
      if (a.data[i] != nullptr) (void)a.data[i][0];
  }
};

class Demuxer : public Vantrel_demuxer_Impl {
 public:
  using Vantrel_demuxer_Impl::handleBinaryMessage;
  // Walks the tasks, address spaces and hvs entries up to their counts. None of the output
  // pointers is written, so the dispatcher gets those values back as it set them.
  void Init(int32_t, DemuxTargetState& ts, const char*, const char*, StringArray hvs, const char*,
            uint64_t, bool, bool, bool, const char*, const char*, bool*, bool*, char**, uint64_t*,
            uint64_t*, char**, int32_t*) override {
    uint64_t sum = 0;
    for (int32_t i = 0; i < ts.num_tasks; ++i) sum += ts.tasks[i].tid;
    for (int32_t i = 0; i < ts.num_address_spaces; ++i) sum += ts.address_spaces[i].aid;
    for (int32_t i = 0; i < hvs.count; ++i) sum += hvs.data[i] != nullptr ? 1 : 0;
    (void)sum;
  }
  void Demux() override {}
  void GetLogRanges(bool, bool, bool, bool, uint64_t, char**) override {}
  void GetELFPaths(uint64_t, const char*, const char*) override {}
  void DemuxAbort() override {}
  void DemuxSetPaused(bool) override {}
};

class Board : public WhiteBoard_client_Impl {
 public:
  using WhiteBoard_client_Impl::handleAsciiMessage;
  void SetBoolValue(BoolInfo&) override {}
  void SetInt32Value(Int32Info&) override {}
  void SetStringValue(StringInfo&) override {}
  void SetStringListValue(StringListInfo&) override {}
  void DeleteEvent(const char*, const char*, int32_t) override {}
  // Calls value() on every element of the four arrays. Strings are only compared with null, while
  // a list value is dereferenced for its count and so has to be there.
  void Changes(BoolInfoArray& b, Int32InfoArray& i, StringInfoArray& s,
               StringListInfoArray& l) override {
    int32_t n = 0;
    for (int32_t k = 0; k < b.count(); ++k) n += b.element(k)->value() ? 1 : 0;
    for (int32_t k = 0; k < i.count(); ++k) n += i.element(k)->value();
    for (int32_t k = 0; k < s.count(); ++k) n += s.element(k)->value() != nullptr ? 1 : 0;
    for (int32_t k = 0; k < l.count(); ++k) n += l.element(k)->value()->count;
    (void)n;
  }
};

// Wraps a body in a packet with a 44-byte header and returns a message the caller must delete.
// Header words not put below, and the padding, keep the zeros the allocation hook fills in.
STPInMessage* message(const uint8_t* body, size_t size, int32_t kind, uint32_t flags) {
  // Rounds up to a multiple of four and adds one more word, so at least four zero bytes follow the
  // body: 5 bytes become 12, and an empty body becomes 4.
  size_t padded = (size + 3) / 4 * 4 + 4;
  uint8_t* packet = static_cast<uint8_t*>(gen_alloc_hook(44 + padded, 1));
  auto put = [&](int word, uint32_t v) {
    for (int i = 0; i < 4; ++i) packet[word * 4 + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Words 0 and 1 are the header and body lengths. Word 6, the kind, sits at byte 24 and word 8,
  // the flags, at byte 32, each stored low byte first.
  put(0, 44);
  put(1, static_cast<uint32_t>(padded));
  put(6, static_cast<uint32_t>(kind));
  put(8, flags);
  for (size_t i = 0; i < size; ++i) packet[44 + i] = body[i];
  auto* m = new STPInMessage(packet, 44, static_cast<int32_t>(padded));
  // The message is used after this buffer is gone, so freeing it here requires that the
  // constructor has taken its own copy.
  gen_free_hook(packet);
  return m;
}

template <class T>
T* negotiated() {
  // Negotiation has to come before a binary body is dispatched, as it settles the field ids. The
  // caller drops the object with release(), not delete.
  T* t = new T();
  t->negotiateLocal(nullptr);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  fuzz::Cursor choice(data, size < 3 ? size : 3);
  uint8_t which = choice.u8();
  // Byte 0 gives -1 and byte 255 gives 254, so the dispatchers also meet a negative index.
  int32_t index = static_cast<int32_t>(choice.u8()) - 1;
  // Bit 0 asks for a reply, bit 1 the extended (low word first) encoding.
  uint8_t flags = choice.u8();
  const uint8_t* body = size > 3 ? data + 3 : data;
  size_t bodySize = size > 3 ? size - 3 : 0;
  // The 1 MiB cap also keeps the padded length well inside the int32_t that message() casts it to.
  if (bodySize > (1u << 20)) return 0;
  fuzz::guarded([&] {
    uint32_t packetFlags = ((flags & 1) != 0 ? STPFlag::ReplyWanted : 0u) |
                           ((flags & 2) != 0 ? STPFlag::LowWordFirst : 0u);
    switch (which % 4) {
      case 0: {
        Plugin* p = negotiated<Plugin>();
        STPInMessage* m = message(body, bodySize, STPKind::Binary, packetFlags);
        STPMessage reply(1, 2, STPKind::Reply, 0, 0, 0, 0, 0);
        // The reply pointer and the ReplyWanted flag come from the same bit, so a reply object is
        // passed just when the packet asks for one.
        p->handleBinaryMessage(m, (flags & 1) != 0 ? &reply : nullptr, index);
        delete m;
        p->release();
        break;
      }
      case 1: {
        Demuxer* d = negotiated<Demuxer>();
        STPInMessage* m = message(body, bodySize, STPKind::Binary, packetFlags);
        STPMessage reply(1, 2, STPKind::Reply, 0, 0, 0, 0, 0);
        d->handleBinaryMessage(m, (flags & 1) != 0 ? &reply : nullptr, index);
        delete m;
        d->release();
        break;
      }
      case 2: {
        Board* b = new Board();
        // A text message gets neither flags nor a reply object, so the third choice byte has no
        // effect in this case.
        STPInMessage* m = message(body, bodySize, STPKind::Ascii, 0);
        b->handleAsciiMessage(m, nullptr, index);
        delete m;
        b->release();
        break;
      }
      default: {
        // The reply of GetConnectedPluginInfo, as the sender decodes it.
        int32_t tags[ServiceRouter_plugin_Impl::kFieldCount];
        // An identity table: field i is looked up under id i, with no negotiation needed for the
        // decoder.
        for (int32_t i = 0; i < ServiceRouter_plugin_Impl::kFieldCount; ++i) tags[i] = i;
        STPInMessage* m = message(body, bodySize, STPKind::Reply, packetFlags);
        ServiceRouter_plugin_Impl::ConnectedPluginInfoList list;
        list.decode(m, tags);
        // Touching a member of each entry checks that the list holds as many entries as it counts.
        for (int32_t i = 0; i < list.count; ++i) (void)list.data[i]._pid;
        delete m;
        break;
      }
    }
  });
  return 0;
}
