// STPTransport: read path, routing, replies, nested delivery, service steps
// and sync packets.
#include "stp/stp_transport.h"

#include <cstring>

#include "base/host/selectset.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "platform/plat_poll.h"
#include "platform/plat_socket.h"
#include "stp/stp_transport_private.h"

// Turns the bytes of a socket or host connection into messages and hands them to listeners, to
// another transport or to whoever waits for a reply. handleRead fills the input buffer or a large
// packet's own block, processInput cuts packets out of it, and route delivers, stores or frees
// each message. Blocking waits run service steps that come back into handleRead, so a listener
// that waits re-enters this code; transport state is therefore updated before handlers are called.
// Depth, transaction stack and send counters live in the shared g, so a wait on one transport
// affects what others may deliver.
GSWITCH_DECLARE(gsw_RefTransportForDeliver, "RefTransportForDeliver", 1);

using stp_internal::allocUncleared;
using stp_internal::g;

namespace {

constexpr const char* kInvalidPacket = "[handleRead]: remote host sent invalid packet";

// Assembles bytes one at a time, so neither the alignment of p nor the host's byte order matters:
// 28 00 00 00 (hex) gives 40. The unsigned casts come before the shifts because a top byte of 0x80
// or more would overflow a signed int.
inline int32_t loadLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// Adds 3, then clears the two low bits: 45 becomes 48, and 48 stays 48.
int64_t roundUp4(int64_t n) { return (n + 3) & ~static_cast<int64_t>(3); }

using MessageNode = UTValueList<STPInMessage*>::Node;

STPInMessage* valueOf(UTListNode* n) { return static_cast<MessageNode*>(n)->value; }

// Widened before adding, so two large 32-bit lengths cannot overflow. Padding is not counted.
int64_t packetBytes(const STPInMessage* m) {
  return static_cast<int64_t>(m->headerLength) + m->bodyLength;
}

}  // namespace

namespace stp_internal {

// Frees the contexts in use as well as the recycled ones. Each list head moves on before its node
// is deleted, which leaves both heads null and makes a second call harmless.
void freeTransactionStack() {
  for (STPTransactionContext** list : {&g.stack, &g.freeList}) {
    while (STPTransactionContext* c = *list) {
      *list = c->next;
      delete c;
    }
  }
}

}  // namespace stp_internal

// --- reading ---

void STPTransport::handleRead(STPStatus* status) {
  clearStatus();
  if (listening_) {
    // A listening socket has no data to read; readiness is only recorded here as a connection
    // waiting to be accepted.
    acceptPending_ = true;
    copyStatus(status);
    return;
  }
  if (!connected_) {
    copyStatus(status);
    return;
  }
  if (hostMode_) {
    growInputIfFull();
    pullHostInput();
  } else {
    // The rest of a large packet goes straight into its block, and no
    // further: the bytes behind it are read into the buffer next time.
    uint8_t* into = nullptr;
    int64_t room = 0;
    if (bulk_ != nullptr) {
      into = bulk_ + bulkFilled_;
      room = static_cast<int64_t>(bulkSize_) - bulkFilled_;
    } else {
      // A receive result of 0 is taken below as a close by the peer, so there has to be room
      // before the call.
      growInputIfFull();
      into = in_.data + in_.offset + in_.length;
      room = static_cast<int64_t>(in_.capacity) - in_.offset - in_.length;
    }
    int32_t error = 0;
    int64_t n = plat::sock_recv(socket_, into, static_cast<size_t>(room), &error);
    if (n > 0) {
      if (bulk_ != nullptr)
        bulkFilled_ += static_cast<int32_t>(n);
      else
        in_.length += static_cast<int32_t>(n);
      // New bytes may complete the packet that stopped the last pass; with the flag still set,
      // processInput would not look at the buffer.
      incomplete_ = false;
    } else if (n == 0) {
      disconnect(nullptr);
      setStatus("[handleRead]: peer has closed connection", STP_STATUS_PEER_CLOSED);
      copyStatus(status);
      return;
    } else if (plat::sock_error_kind(error) != plat::SockErr::WouldBlock) {
      // WouldBlock is not a failure: it falls through to processInput, which still retries
      // held-back packets. Other errors disconnect first and set the status afterwards, so the
      // text given here is what the caller receives.
      disconnect(nullptr);
      setStatus(socketErrorText(error, true), STP_STATUS_BROKEN);
      copyStatus(status);
      return;
    }
  }
  // processInput copies the status out: a handler may have released the
  // last reference, so this transport is not touched after it.
  processInput(status);
}

// Acts once 1024 bytes or fewer are free behind the data. The new size depends on the unread
// bytes, not on the consumed offset: 3000 unread bytes with a base size of 4096 ask for 10096,
// while an empty buffer asks for just the base size.
void STPTransport::growInputIfFull() {
  int64_t freeBytes = static_cast<int64_t>(in_.capacity) - in_.offset - in_.length;
  if (freeBytes <= 1024) replaceBuffer(&in_, 2 * static_cast<int64_t>(in_.length) + in_.baseSize);
}

// Precondition: the buffer holds only the start of this packet, fewer than size bytes. All of it
// can therefore move to the block, leaving the buffer empty, and bulkFilled_ starts at the number
// of bytes moved. The size passed in is already rounded up to 4.
void STPTransport::startBulk(int64_t size) {
  // The block the message will own: the packet, its padding to 4 and the
  // message's zero guard (4 bytes behind the packet cover both).
  int64_t block = size + 4;
  bulk_ = allocUncleared(block);
  bulkSize_ = static_cast<int32_t>(size);
  bulkFilled_ = in_.length;
  std::memcpy(bulk_, in_.data + in_.offset, static_cast<size_t>(in_.length));
  in_.offset += in_.length;
  in_.length = 0;
}

void STPTransport::dispatchBulk() {
  uint8_t* block = bulk_;
  int32_t headerLength = loadLe32(block);
  int32_t bodyLength = loadLe32(block + 4);
  // Taken before the delivery: a handler's nested wait may read on.
  bulk_ = nullptr;
  bulkSize_ = bulkFilled_ = 0;
  // A resolver installed while the packet arrived decides, as it does for
  // a packet from the buffer.
  if (resolver_ != nullptr) {
    STPTransport* destination = resolver_->transportFor(loadLe32(block + 12));
    if (destination != nullptr) {
      // Forwarding leaves the block with this function, which frees it; in the other case adopt
      // passes it to the message.
      forwardBytes(destination, block, headerLength, bodyLength);
      gen_free_hook(block);
      return;
    }
  }
  dispatch(STPInMessage::adopt(block, headerLength, bodyLength));
}

// Returns true when the packet was refused, and by then the connection is closed, so the caller
// must stop parsing. The header check runs before the sum is compared with the limit.
bool STPTransport::refuseOversized(int32_t headerLength, int32_t bodyLength) {
  if (STPInMessage::headerAcceptable(headerLength, bodyLength) &&
      static_cast<int64_t>(headerLength) + bodyLength <= g.maxPacket)
    return false;
  disconnect(nullptr);
  setStatus(kInvalidPacket, STP_STATUS_BROKEN);
  return true;
}

void STPTransport::processInput(STPStatus* status) {
  // A handler may release the last other reference; this one keeps the
  // transport alive until the function is done with it.
  STPTransportDeliverGuard guard(GSwitch_IsOn(&gsw_RefTransportForDeliver) ? this : nullptr);

  // Held-back packets first, in arrival order. A packet that its listener
  // refuses again although the rule let it through ends the walk: it is
  // offered again on the next pass instead of in an endless loop.
  for (bool again = true; again;) {
    again = false;
    // The walk restarts from the head after each delivery, because the erased node is gone and a
    // handler may have changed the list through a nested wait.
    for (UTListNode* n = undeliverable_.head; n != nullptr; n = n->next) {
      STPInMessage* m = valueOf(n);
      if (!canDeliver(m)) continue;
      undeliverable_.erase(n);
      again = !route(m);
      break;
    }
  }

  // startBulk emptied the buffer, so anything in it now arrived after the block's packet.
  // Dispatching the block first keeps arrival order; while it is unfinished, the loop below does
  // not run.
  if (bulk_ != nullptr && bulkFilled_ == bulkSize_) dispatchBulk();

  while (in_.length > 0 && !incomplete_ && bulk_ == nullptr) {
    // Both length fields are needed before anything can be decided. The flag stays set until more
    // bytes arrive, so callers do not keep retrying the same fragment.
    if (in_.length < 8) {
      incomplete_ = true;
      break;
    }
    const uint8_t* at = in_.data + in_.offset;
    int32_t headerLength = loadLe32(at);
    int32_t bodyLength = loadLe32(at + 4);
    if (refuseOversized(headerLength, bodyLength)) {
      copyStatus(status);
      return;
    }
    // Lengths in 64 bits; a packet occupies its length rounded up to 4.
    int64_t r = roundUp4(static_cast<int64_t>(headerLength) + bodyLength);
    // The padding must have arrived too: a header of 40 and a body of 5 make 45 bytes, but the
    // packet is taken only once 48 are buffered.
    if (in_.length < r) {
      // A large packet is read on into its own block. Packets meant for
      // another transport stay in the buffer, which forwarding copies from.
      if (r >= kDirectFrom && resolver_ == nullptr && !hostMode_)
        startBulk(r);
      else
        incomplete_ = true;
      break;
    }
    if (resolver_ != nullptr) {
      STPTransport* destination = resolver_->transportFor(loadLe32(at + 12));
      if (destination != nullptr) {
        forwardPacket(destination, headerLength, bodyLength);
        continue;
      }
    }
    auto* message = new STPInMessage(at, headerLength, bodyLength);
    // The packet leaves the buffer before its dispatch: a handler that waits parses this same
    // buffer, and would otherwise meet the packet a second time. For the same reason the loop
    // reads offset and length afresh on each round.
    in_.offset += static_cast<int32_t>(r);
    in_.length -= static_cast<int32_t>(r);
    dispatch(message);
  }
  if (in_.length == 0) {
    shrinkIfEmptied(&in_);
    incomplete_ = false;
  }
  copyStatus(status);
}

// --- routing ---

void STPTransport::appendHeld(MessageList* list, int64_t* bytes, STPInMessage* message,
                              const char* what) {
  // Makes room before appending by dropping from the head. With a maxPacket of 1,000,000 the cap
  // is 2,000,000: if 1,500,000 bytes are held and 600,000 arrive, dropping an oldest packet of
  // 300,000 leaves 1,800,000 in total, which fits. An empty list accepts the message whatever its
  // size.
  int64_t size = packetBytes(message);
  int64_t cap = 2 * static_cast<int64_t>(g.maxPacket);
  while (list->count > 0 && (list->count >= kMaxHeldPackets || *bytes + size > cap)) {
    STPInMessage* oldest = valueOf(list->head);
    QXRLog_Printf("STPTransport", "Dropping the oldest %s (sequence %u, %d bytes): list full", what,
                  oldest->sequence, static_cast<int32_t>(packetBytes(oldest)));
    *bytes -= packetBytes(oldest);
    // The byte count is reduced before the delete, since packetBytes reads the message.
    list->erase(list->head);
    delete oldest;
  }
  list->appendValue(message);
  *bytes += size;
}

// Takes ownership of the message: on return it has been freed or sits in one of the lists.
void STPTransport::dispatch(STPInMessage* message) { route(message); }

// Returns true only if the single listener refused the message and it went to undeliverable_;
// processInput uses this to end its walk. The message must not be used after the call, whichever
// value comes back.
bool STPTransport::route(STPInMessage* message) {
  switch (message->kind) {
    case STPKind::Dropped:
      delete message;
      return false;
    case STPKind::Sync:
      queueSync(message);
      delete message;
      return false;
    case STPKind::Channel:
      gen_warning("Channels are not supported.");
      delete message;
      return false;
    default:
      break;
  }
  // Looked up before delivery, because a handler may wait itself and change the set. An awaited
  // reply is stored for its waiter even if a listener has also seen it.
  bool awaited = message->requestSequence != 0 && awaited_.find(message->requestSequence);
  STPListenerKey key{message->localRN, message->remoteRN, message->kind};
  int32_t n = 0;
  ResponseListener* only = nullptr;
  for (auto p = listeners_.lowerBound(key); p != listeners_.end() && ListenerMap::key(p) == key;
       p = ListenerMap::next(p)) {
    only = ListenerMap::entry(p).value;
    ++n;
  }
  if (n == 1) {
    if (!only->handleMessage(message, !awaited)) {
      undeliverable_.appendValue(message);
      return true;
    }
  } else if (n > 1) {
    dispatchToListeners(n, &listeners_, key, message, false);
  }
  // No listener, or a waiter exists: keep the message, replies apart from requests so that
  // takeResponse and deliverQueued each search their own list. A reply that nobody awaits yet is
  // kept as well, and awaitResponse can find it at once.
  if (n == 0 || awaited) {
    if (message->requestSequence != 0)
      appendHeld(&replies_, &replyBytes_, message, "reply");
    else
      appendHeld(&queued_, &queuedBytes_, message, "queued request");
  } else {
    delete message;
  }
  return false;
}

// Works from a copy of the pointers, since a handler may add or remove listeners while the
// registry is being walked. Refusals are ignored here: with several listeners a message is not
// held back for one of them.
void STPTransport::dispatchToListeners(int32_t count, ListenerMap* registry,
                                       const STPListenerKey& key, STPInMessage* message,
                                       bool onlyRecipient) {
  auto** copy = new ResponseListener*[static_cast<size_t>(count)];
  int32_t k = 0;
  for (auto p = registry->lowerBound(key);
       p != registry->end() && ListenerMap::key(p) == key && k < count; p = ListenerMap::next(p))
    copy[k++] = ListenerMap::entry(p).value;
  for (int32_t i = 0; i < k; ++i) {
    // A listener unregistered by an earlier one's delivery is skipped.
    bool registered = false;
    // Compares pointers only, without touching the listener, which may have been destroyed after
    // it was unregistered.
    for (auto p = registry->lowerBound(key); p != registry->end() && ListenerMap::key(p) == key;
         p = ListenerMap::next(p))
      registered = registered || ListenerMap::entry(p).value == copy[i];
    if (registered) copy[i]->handleMessage(message, onlyRecipient);
  }
  delete[] copy;
}

void STPTransport::addListener(int32_t senderRN, int32_t receiverRN, ResponseListener* listener,
                               int32_t kind) {
  if (listener == nullptr) return;
  listeners_.insertEqual({STPListenerKey{senderRN, receiverRN, kind}, listener});
}

// Walks the whole registry, because a listener may be registered under several keys. The successor
// is fetched before the erase invalidates the current position.
void STPTransport::removeListener(ResponseListener* listener) {
  for (auto p = listeners_.first(); p != listeners_.end();) {
    auto next = ListenerMap::next(p);
    if (ListenerMap::entry(p).value == listener) listeners_.eraseAt(p);
    p = next;
  }
}

// Dispatches at most one message per call, the oldest match. True means that one was found, not
// that a listener took it: without a listener, route puts it back at the end of the queue.
bool STPTransport::deliverQueued(int32_t senderRN, int32_t receiverRN, int32_t kind) {
  for (UTListNode* n = queued_.head; n != nullptr; n = n->next) {
    STPInMessage* m = valueOf(n);
    if (m->localRN != senderRN || m->remoteRN != receiverRN || m->kind != kind) continue;
    // Removed and uncounted before the dispatch, which may append the same message to this list
    // again.
    queued_.erase(n);
    queuedBytes_ -= packetBytes(m);
    dispatch(m);
    return true;
  }
  return false;
}

// --- replies ---

STPInMessage* STPTransport::takeResponse(uint32_t sequence) {
  for (UTListNode* n = replies_.head; n != nullptr; n = n->next) {
    STPInMessage* m = valueOf(n);
    if (m->requestSequence != sequence) continue;
    replies_.erase(n);
    replyBytes_ -= packetBytes(m);
    return m;
  }
  return nullptr;
}

void STPTransport::discardResponses() {
  // The list holds bare pointers, so the messages are deleted before the nodes are cleared.
  for (UTListNode* n = replies_.head; n != nullptr; n = n->next) delete valueOf(n);
  replies_.clear();
  replyBytes_ = 0;
  awaited_.clear();
}

// The caller must have raised the message depth and pushed a transaction before this call: both
// are undone here on every path, including failures. The caller owns the reply; when it is null,
// the status says why.
STPInMessage* STPTransport::awaitResponse(uint32_t sequence, RetryHandler* retryHandler,
                                          RetryCondition* condition, STPStatus* status) {
  clearStatus();
  STPInMessage* reply = takeResponse(sequence);
  if (reply == nullptr) {
    // While the count is above zero, canDeliver lets unrelated requests through only if they carry
    // AnyDepth. It is a counter because restricted waits can nest.
    bool restricted = (currentTransaction()->flags & STPFlag::RestrictedWait) != 0;
    if (restricted) ++g.restricted;
    awaited_.insertUnique({sequence});
    bool installed = false;
    if (retryHandler != nullptr && condition != nullptr)
      installed = retryHandler->installCondition(condition);
    if (retryHandler != nullptr) retryHandler->beginOp();
    for (;;) {
      if (retryHandler != nullptr)
        retryHandler->waitForProgress();
      else
        serviceOnce(10000, nullptr);
      // Looks for the reply before testing for a closed connection, so one that arrived just
      // before the close still counts if the step reported no error. Without a retry handler there
      // is no time limit: only a reply, an error or a closed connection ends the loop.
      if (status_.code == STP_STATUS_OK) reply = takeResponse(sequence);
      if (status_.code != STP_STATUS_OK || reply != nullptr || isPhysicallyDown()) break;
      if (retryHandler != nullptr && !retryHandler->retryOp()) break;
    }
    if (retryHandler != nullptr) retryHandler->endOp();
    // discardResponses may have emptied the set during the wait, hence the test. A successful find
    // puts the entry at the root, which eraseRoot then removes.
    if (awaited_.find(sequence)) awaited_.eraseRoot();
    if (installed) retryHandler->removeCondition(condition);
    if (restricted) --g.restricted;
  }
  if (reply == nullptr && status_.code == STP_STATUS_OK) {
    if (isPhysicallyDown())
      setStatus("[awaitResponse]: connection closed while waiting to receive response",
                STP_STATUS_PEER_CLOSED);
    else
      setStatus("[awaitResponse]: reached timeout while waiting to receive response",
                STP_STATUS_TIMED_OUT);
  }
  decMessageDepth();
  popTransaction();
  copyStatus(status);
  return reply;
}

// --- nested delivery ---

bool STPTransport::canDeliver(const STPInMessage* message) const {
  if (g.sendInProgress > 0) return false;
  if (g.depth == 0) return true;
  if (message->requestSequence != 0) return true;
  for (UTListNode* n = replies_.head; n != nullptr; n = n->next) {
    const STPInMessage* r = valueOf(n);
    if (r->localRN == message->localRN && (static_cast<uint32_t>(r->depth) & 0xFFFF) ==
                                              (static_cast<uint32_t>(message->depth) & 0xFFFF))
      return false;
  }
  if (message->flags & STPFlag::AnyDepth) return true;
  if ((message->flags & STPFlag::SameTransactionOnly) == 0 && g.restricted == 0) return true;
  // What remains must belong to the innermost transaction and come from deeper in it. Id
  // 0x00020007 splits into origin 2 and number 7; if the top context matches with depth 1, a
  // message of depth 2 passes and one of depth 1 does not.
  const STPTransactionContext* top = g.stack;
  if (top == nullptr) return false;
  uint16_t origin = static_cast<uint16_t>(message->transactionId >> 16);
  uint16_t number = static_cast<uint16_t>(message->transactionId & 0xFFFF);
  return origin == top->origin && number == top->number &&
         top->depth < static_cast<uint16_t>(message->depth);
}

int32_t STPTransport::getMessageDepth() { return g.depth; }

bool STPTransport::inMessage() { return g.depth > 0; }

void STPTransport::incMessageDepth() {
  if (g.depth < 0) ERROR_EXIT(1, "Incrementing with negative message depth! %d", g.depth);
  ++g.depth;
}

void STPTransport::decMessageDepth() {
  --g.depth;
  if (g.depth < 0) ERROR_EXIT(1, "Decrement with negative message depth! %d", g.depth);
}

int32_t STPTransport::sendInProgress() { return g.sendInProgress; }

int32_t STPTransport::restrictedWaits() { return g.restricted; }

void STPTransport::setTransactionOrigin(uint16_t origin) { g.defaultContext.origin = origin; }

STPTransactionContext* STPTransport::currentTransaction() {
  return g.stack != nullptr ? g.stack : &g.defaultContext;
}

STPTransactionContext* STPTransport::currentOrNewTransaction() {
  if (g.stack != nullptr) return g.stack;
  // Number 0 is what popTransaction resets to when no transaction is open, so a counter that wraps
  // skips to 1. While the stack is empty, each call starts a new number.
  if (++g.counter == 0) g.counter = 1;
  g.defaultContext.number = g.counter;
  return &g.defaultContext;
}

// A recycled context still holds its old values, so every field is overwritten. Id 0x00030011
// gives origin 3 and number 17; the depth is cut to 16 bits.
void STPTransport::pushTransaction(uint32_t transactionId, int32_t depth, uint32_t flags) {
  STPTransactionContext* c = g.freeList;
  if (c != nullptr)
    g.freeList = c->next;
  else
    c = new STPTransactionContext();
  c->origin = static_cast<uint16_t>(transactionId >> 16);
  c->number = static_cast<uint16_t>(transactionId & 0xFFFF);
  c->depth = static_cast<uint16_t>(depth);
  c->flags = flags;
  c->next = g.stack;
  g.stack = c;
}

void STPTransport::popTransaction() {
  STPTransactionContext* c = g.stack;
  if (c == nullptr) return;
  g.stack = c->next;
  // Contexts are recycled, not freed, so a pointer from currentTransaction may describe a
  // different transaction after the next push.
  c->next = g.freeList;
  g.freeList = c;
  if (g.stack == nullptr) g.defaultContext.number = 0;
}

// --- driving ---

bool STPTransport::hasBufferedInput() const {
  if (isPhysicallyDown() || g.sendInProgress > 0) return false;
  // An incomplete packet does not count as input: parsing it again would get no further, and
  // serviceOnce would poll without waiting.
  if (in_.length >= 40 && !incomplete_) return true;
  if (bulk_ != nullptr && bulkFilled_ == bulkSize_) return true;
  for (UTListNode* n = undeliverable_.head; n != nullptr; n = n->next)
    if (canDeliver(valueOf(n))) return true;
  return false;
}

bool STPTransport::wantsRead() const {
  if (hostMode_) return peerLength_ != nullptr && *peerLength_ > 0;
  if (!blockedBy_.empty()) return false;
  return connected_ || listening_;
}

// Performs one step, not a full wait: it may return with an OK status although nothing arrived, so
// callers loop. The status is cleared on entry and describes this step.
void STPTransport::serviceOnce(int32_t milliseconds, STPStatus* status) {
  clearStatus();
  if (hostMode_ && connected_) {
    // Host input needs no poll, so the time limit is not used here.
    handleRead(nullptr);
    copyStatus(status);
    return;
  }
  if (getSocket() < 0) {
    disconnect(nullptr);
    setStatus("[serviceOnce]: not bound and not listening.", STP_STATUS_BROKEN);
    copyStatus(status);
    return;
  }
  int32_t wait = milliseconds;
  if (g.sendInProgress == 0 && hasBufferedInput()) {
    processInput(nullptr);
    // Progress has been made, so the socket is only checked, without blocking; the caller may
    // already have what it was waiting for.
    wait = 0;
    // The input may have ended the connection.
    if (getSocket() < 0) {
      copyStatus(status);
      return;
    }
  }
  plat::PollEntry entry{getSocket(), plat::POLL_READ, 0};
  if (connected_ && out_.length > 0) entry.want |= plat::POLL_WRITE;
  int32_t error = 0;
  int32_t rc = plat::poll_wait(&entry, 1, wait < 0 ? 0 : wait, &error);
  if (rc < 0 || (entry.got & plat::POLL_INVALID)) {
    disconnect(nullptr);
    setStatus("[serviceOnce]: select error, closing connection", STP_STATUS_BROKEN);
  } else if (rc > 0) {
    // Hangup and error count as readable, so that handleRead meets the condition and sets the
    // matching status.
    bool readable = (entry.got & (plat::POLL_READ | plat::POLL_HANGUP | plat::POLL_ERROR)) != 0;
    if (entry.got & plat::POLL_WRITE) handleWrite(nullptr);
    // A write that failed has disconnected: a read now would clear the
    // failure from the status and the caller would see success.
    if (readable && !isPhysicallyDown()) handleRead(nullptr);
  }
  copyStatus(status);
}

// The status covers only an unbound transport or a failed wait. Errors while reading or writing
// stay in the status of the transport concerned. An unbound entry ends the call at once, though
// entries before it may already have processed input.
void STPTransport::serviceFirst(int32_t milliseconds, STPTransport* const* transports,
                                int32_t count, STPStatus* status) {
  STPStatus local;
  if (status == nullptr) status = &local;
  *status = STPStatus();
  SelectSet set;
  int32_t wait = milliseconds;
  for (int32_t i = 0; i < count; ++i) {
    STPTransport* t = transports[i];
    int32_t fd = t->getSocket();
    if (fd < 0) {
      *status = STPStatus("[serviceFirst]: not bound and not listening.", STP_STATUS_BROKEN);
      return;
    }
    if (t->hasBufferedInput()) {
      t->processInput(nullptr);
      wait = 0;
      fd = t->getSocket();
      // Its input ended this connection; the others are still served.
      if (fd < 0) continue;
    }
    int32_t bits = 0;
    if (t->wantsRead()) bits |= SelectSet::Read;
    if (t->connected_ && t->out_.length > 0) bits |= SelectSet::Write;
    if (bits != 0) set.add(fd, bits);
  }
  int32_t rc = set.wait(wait < 0 ? 0 : wait);
  if (rc < 0) {
    *status = STPStatus("[serviceFirst]: select error", STP_STATUS_BROKEN);
    return;
  }
  if (rc == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    STPTransport* t = transports[i];
    // Fetched again, because a handler run for an earlier transport may have closed this one.
    int32_t fd = t->getSocket();
    if (fd < 0) continue;
    bool writable = set.isReady(fd, SelectSet::Write);
    bool readable = set.isReady(fd, SelectSet::Read);
    if (writable) t->handleWrite(nullptr);
    if (readable && !t->isPhysicallyDown()) t->handleRead(nullptr);
  }
}

// --- sync packets ---

uint32_t STPTransport::sendSync(int32_t localRN, int32_t remoteRN) {
  STPMessage* m = newRequest(localRN, remoteRN, STPKind::Sync, 0, 0);
  uint32_t sequence = enqueueMessage(m);
  // enqueueMessage leaves the message with the caller, so it is deleted here.
  delete m;
  return sequence;
}

// Keeps only the pair of numbers, so route can delete the message right after.
void STPTransport::queueSync(const STPInMessage* message) {
  syncs_.prependValue(SyncPair{message->localRN, message->remoteRN});
}

// Consumes one entry per call, so two sync packets with the same pair satisfy two waits.
bool STPTransport::takeSync(int32_t senderRN, int32_t receiverRN) {
  for (UTListNode* n = syncs_.head; n != nullptr; n = n->next) {
    const SyncPair& s = static_cast<UTValueList<SyncPair>::Node*>(n)->value;
    if (s.localRN == senderRN && s.remoteRN == receiverRN) {
      syncs_.erase(n);
      return true;
    }
  }
  return false;
}

void STPTransport::awaitSync(int32_t localRN, int32_t remoteRN, RetryHandler* retryHandler,
                             STPStatus* status) {
  clearStatus();
  sendSync(localRN, remoteRN);
  bool seen = false;
  if (retryHandler != nullptr) retryHandler->beginOp();
  while (status_.code == STP_STATUS_OK) {
    // Finishes only when the peer's packet was seen and the output buffer, which carries our own,
    // is empty. Either may happen first.
    if (out_.length == 0 && seen) break;
    if (retryHandler != nullptr && !retryHandler->retryOp()) {
      setStatus("[awaitSync]: reached timeout while waiting to receive sync packet",
                STP_STATUS_TIMED_OUT);
      break;
    }
    if (retryHandler != nullptr)
      retryHandler->waitForProgress();
    else
      serviceOnce(10000, nullptr);
    // The arguments are swapped because the peer names its own side first: waiting with local 5
    // and remote 9 sends (5, 9) and looks for (9, 5).
    if (!seen) seen = takeSync(remoteRN, localRN);
  }
  if (retryHandler != nullptr) retryHandler->endOp();
  copyStatus(status);
}
