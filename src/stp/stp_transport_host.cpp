// STPTransport: in-process peers (host-function mode) and packet
// forwarding between transports.
#include <cstring>

#include "base/memory/indgen.h"
#include "stp/stp_transport.h"
#include "stp/stp_transport_private.h"

using stp_internal::g;

// --- in-process peers ---

bool STPTransport::useHostFunctions(int32_t /*ignored*/, int32_t* peerOffset, int32_t* peerLength,
                                    int32_t* peerCapacity, uint8_t** peerData,
                                    STPHostCallback notify, int32_t notifyArgument) {
  // The peer fields hold addresses of the other side's buffer variables, not copies of their
  // values. Each later read therefore sees the peer's current state, even after it has switched to
  // another buffer, and those variables must outlive their use here.
  hostMode_ = true;
  peerOffset_ = peerOffset;
  peerLength_ = peerLength;
  peerCapacity_ = peerCapacity;
  peerData_ = peerData;
  notify_ = notify;
  notifyArgument_ = notifyArgument;
  connected_ = true;
  return true;
}

// Hands out the addresses of this transport's own output fields. A peer given them through
// useHostFunctions takes the output in place and resets length and offset itself.
void STPTransport::getOutputBuffer(int32_t** offset, int32_t** length, int32_t** capacity,
                                   uint8_t*** data) {
  *offset = &out_.offset;
  *length = &out_.length;
  *capacity = &out_.capacity;
  *data = &out_.data;
}

STPTransport* STPTransport::findById(int32_t id) {
  if (g.cacheId == id && g.cacheTransport != nullptr) return g.cacheTransport;
  if (g.ids == nullptr) return nullptr;
  auto* n = g.ids->find(id);
  if (n == nullptr) return nullptr;
  g.cacheId = id;
  g.cacheTransport = n->entry.value;
  return g.cacheTransport;
}

bool STPTransport::getHostInputCallback(STPHostCallback* callback, int32_t* argument) const {
  // The callback carries only an id, so it is offered only while that id resolves to this very
  // transport; otherwise a notification would reach another one or none.
  if (findById(id_) != this) {
    *callback = nullptr;
    *argument = 0;
    return false;
  }
  *callback = &STPTransport::hostInputCallback;
  *argument = id_;
  return true;
}

void STPTransport::hostInputCallback(int32_t id) {
  STPTransport* t = findById(id);
  if (t != nullptr) t->handleRead(nullptr);
}

void STPTransport::pullHostInput() {
  if (peerLength_ == nullptr || *peerLength_ <= 0) return;
  int64_t incoming = *peerLength_;
  // Incoming bytes land behind offset plus length, so the consumed prefix counts against the
  // capacity too. With offset 100, length 50, capacity 1000 and 900 incoming, 1050 exceeds 1000
  // and the buffer is replaced.
  if (static_cast<int64_t>(in_.offset) + in_.length + incoming > in_.capacity)
    replaceBuffer(&in_, incoming + 2 * static_cast<int64_t>(in_.length) + in_.baseSize);
  std::memcpy(in_.data + in_.offset + in_.length, *peerData_ + *peerOffset_,
              static_cast<size_t>(incoming));
  in_.length += static_cast<int32_t>(incoming);
  *peerLength_ = 0;
  *peerOffset_ = 0;
  incomplete_ = false;
}

bool STPTransport::linkHostPair(STPTransport* first, STPTransport* second) {
  if (first == nullptr || second == nullptr) return false;
  int32_t *offset, *length, *capacity;
  uint8_t** data;
  // The ends are crossed: each side's output fields become the other's input. The null callback
  // means neither side is notified.
  second->getOutputBuffer(&offset, &length, &capacity, &data);
  first->useHostFunctions(0, offset, length, capacity, data, nullptr, 0);
  first->getOutputBuffer(&offset, &length, &capacity, &data);
  second->useHostFunctions(0, offset, length, capacity, data, nullptr, 0);
  return true;
}

bool STPTransport::createLinkedPair(STPTransport** first, STPTransport** second) {
  if (first == nullptr || second == nullptr) return false;
  *first = new STPTransport(kBaseSize);
  *second = new STPTransport(kBaseSize);
  return linkHostPair(*first, *second);
}

// --- forwarding ---

void STPTransport::forwardPacket(STPTransport* destination, int32_t headerLength,
                                 int32_t bodyLength) {
  // The input advances by the padded size that forwardBytes returns, so it must already hold the
  // packet with its padding.
  int64_t r = forwardBytes(destination, in_.data + in_.offset, headerLength, bodyLength);
  in_.offset += static_cast<int32_t>(r);
  in_.length -= static_cast<int32_t>(r);
}

int64_t STPTransport::forwardBytes(STPTransport* destination, const uint8_t* bytes,
                                   int32_t headerLength, int32_t bodyLength) {
  int64_t p = static_cast<int64_t>(headerLength) + bodyLength;
  // Rounds up to a multiple of four: header 32 and body 5 give p = 37 and r = 40, so three zero
  // bytes follow the copy.
  int64_t r = (p + 3) & ~static_cast<int64_t>(3);
  destination->makeRoomForOutput(r);
  Buffer& out = destination->out_;
  uint8_t* at = out.data + out.offset + out.length;
  std::memcpy(at, bytes, static_cast<size_t>(p));
  std::memset(at + p, 0, static_cast<size_t>(r - p));
  out.length += static_cast<int32_t>(r);
  // The packet is already queued here; passing the limit only records the pair, on both sides, so
  // that either one can undo the record.
  if (out.length > kForwardLimit) {
    blockedBy_.insertUnique({destination});
    destination->blocking_.insertUnique({this});
  }
  return r;
}

void STPTransport::releaseBlocked() {
  if (blocking_.empty()) return;
  for (auto p = blocking_.first(); p != blocking_.end(); p = TransportSet::next(p)) {
    STPTransport* t = TransportSet::key(p);
    // eraseRoot takes no key and depends on the find just before it, which leaves the match at the
    // root.
    if (t->blockedBy_.find(this)) t->blockedBy_.eraseRoot();
  }
  blocking_.clear();
}

// Clears the records in both directions, so that no other transport's set keeps a pointer to this
// one.
void STPTransport::leaveForwarding() {
  releaseBlocked();
  for (auto p = blockedBy_.first(); p != blockedBy_.end(); p = TransportSet::next(p)) {
    STPTransport* t = TransportSet::key(p);
    if (t->blocking_.find(this)) t->blocking_.eraseRoot();
  }
  blockedBy_.clear();
}
