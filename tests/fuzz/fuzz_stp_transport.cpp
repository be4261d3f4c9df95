// Fuzz target: the STP transport's reader of the byte stream a peer sends.
// The input is one stream, handed to a transport in pieces whose sizes the
// input's first bytes choose; packets are routed to listeners, held as
// replies or queued, and claimed again, as a connection would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stp/stp_transport.h"

namespace {

class Taker : public ResponseListener {
 public:
  bool take = true;
  bool handleMessage(STPInMessage* m, bool) override {
    // Read what a handler reads: the header words and the body.
    volatile uint32_t sum = m->sequence + m->requestSequence + m->transactionId;
    for (int32_t i = 0; i < m->bodyLength; ++i) sum = sum + m->start[m->headerLength + i];
    take = !take;
    return take;
  }
  const char* getName() override { return "fuzz"; }
  const char* getMessageName(STPInMessage*) override { return nullptr; }
};

void ignore(int32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Small packets only, so a run stays small.
  STPTransport::setMaxPacketSize(1 << 16);
  size_t piece = 1 + data[0] % 64 * (1 + data[1] % 8);
  data += 2;
  size -= 2;
  std::vector<uint8_t> stream(data, data + size);

  int32_t offset = 0, length = 0, capacity = 0;
  uint8_t* peer = nullptr;
  auto* t = new STPTransport(STPTransport::kBaseSize);
  t->useHostFunctions(0, &offset, &length, &capacity, &peer, ignore, 0);
  Taker a, b;
  t->addListener(1, 2, &a, 15);
  t->addListener(1, 2, &b, 15);
  t->addListener(3, 4, &a, 14);
  for (size_t at = 0; at < stream.size() && t->isConnected(); at += piece) {
    size_t n = stream.size() - at < piece ? stream.size() - at : piece;
    peer = stream.data() + at;
    offset = 0;
    length = static_cast<int32_t>(n);
    capacity = length;
    t->handleRead();
    t->processInput();
    delete t->takeResponse(static_cast<uint32_t>(at));
    t->deliverQueued(5, 6, 15);
  }
  t->removeListener(&a);
  t->removeListener(&b);
  t->release();
  STPTransport::setMaxPacketSize(STPTransport::kDefaultMaxPacket);
  return 0;
}
