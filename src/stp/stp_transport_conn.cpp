// STPTransport: the object and its process-wide registry, connections,
// sockets and the write path.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/files/genprog.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "platform/plat_socket.h"
#include "stp/stp_transport.h"
#include "stp/stp_transport_private.h"

namespace stp_internal {

// Implements the socket side of the transport: its lifetime, its connection states and the path
// that outgoing packets take. A transport is idle, listening or connected; an accepted or opened
// socket makes it connected, and disconnect brings it back to idle with fresh buffers. Senders
// stamp a message, place it in the output buffer or lend the message's own storage as that buffer,
// and handleWrite then pushes bytes to the socket. Failures are recorded in the transport's
// status, which the send and listen loops check after each step to decide whether to go on. This
// object holds the state that all transports of the process share.
Globals g;

}  // namespace stp_internal

using stp_internal::allocUncleared;
using stp_internal::g;

namespace {

constexpr const char* kSource = "shared/stp_transport/stp_transport";

// The texts of socket failures: after "[handleWrite]: " for writes, after
// the read prefix for reads.
struct ErrorText {
  plat::SockErr kind;
  const char* write;
  const char* read;
};

// One reason string yields both texts: adjacent literals are joined at compile time, so the write
// and read wording of a reason cannot drift apart.
#define STP_ERROR_TEXT(k, t)                                          \
  {                                                                   \
    plat::SockErr::k, "[handleWrite]: " t,                            \
        "[handleRead] read failed, closing connection, caused by: " t \
  }

// Searched from front to back by socketErrorText. A kind without an entry gets that method's
// general text, so the table need not be complete.
const ErrorText kErrorTexts[] = {
    STP_ERROR_TEXT(Interrupted, "Call cancelled"),
    STP_ERROR_TEXT(Access, "Cannot broadcast"),
    STP_ERROR_TEXT(Fault, "Page fault"),
    STP_ERROR_TEXT(Invalid, "Socket is not bound"),
    STP_ERROR_TEXT(InProgress, "Call in progress"),
    STP_ERROR_TEXT(NotSocket, "Not a valid socket"),
    STP_ERROR_TEXT(MessageSize, "Too big for message-type socket"),
    STP_ERROR_TEXT(NotSupported, "Operation not supported"),
    STP_ERROR_TEXT(NetworkDown, "Network subsystem has failed"),
    STP_ERROR_TEXT(NetworkReset, "Keep-alive failed"),
    STP_ERROR_TEXT(ConnectionAborted, "Virtual circuit terminated"),
    STP_ERROR_TEXT(ConnectionReset, "Virtual circuit reset"),
    STP_ERROR_TEXT(NoBuffers, "No buffer space is available"),
    STP_ERROR_TEXT(NotConnected, "Not connected"),
    STP_ERROR_TEXT(Shutdown, "The socket has been shut down"),
    STP_ERROR_TEXT(TimedOut, "Low-level timeout failure"),
    STP_ERROR_TEXT(HostUnreachable, "Host unreachable"),
};

#undef STP_ERROR_TEXT

// Rounds up to a multiple of 4, as packets are padded in the stream: 13 becomes 16, and 16 stays
// 16. Works in 64 bits so that adding 3 cannot overflow a large packet length.
int64_t roundUp4(int64_t n) { return (n + 3) & ~static_cast<int64_t>(3); }

}  // namespace

// Returns null for a size of zero or less, so a buffer of capacity 0 has null data. Bytes of
// larger blocks hold leftovers, so callers must write before they read.
uint8_t* stp_internal::allocUncleared(int64_t n) {
  if (n <= 0) return nullptr;
  // The allocation hook clears every byte, which for the megabytes of a
  // bulk transfer costs as much as the transfer's own copies. The realloc
  // hook leaves grown bytes as they are, so a large block grows out of a
  // small one; below a page the clearing is cheap.
  if (n < 4096) return static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(n)));
  void* seed = gen_alloc_hook(1, 1);
  return static_cast<uint8_t*>(gen_realloc_hook(seed, n));
}

const char* STPTransport::socketErrorText(int32_t systemError, bool reading) {
  // Maps the system's number to a platform-neutral kind first, so the table holds no raw error
  // numbers.
  plat::SockErr kind = plat::sock_error_kind(systemError);
  for (const ErrorText& e : kErrorTexts)
    if (e.kind == kind) return reading ? e.read : e.write;
  return reading ? "[handleRead] read failed, closing connection, caused by: Unknown error type"
                 : "[handleWrite]: write failed";
}

// Orders keys by sender, then receiver, then kind, so (1, 9, 9) sorts before (2, 0, 0). Two keys
// are equivalent here exactly when operator== calls them equal, which a sorted map needs to find
// an entry again.
bool STPListenerKey::operator<(const STPListenerKey& o) const {
  if (senderRN != o.senderRN) return senderRN < o.senderRN;
  if (receiverRN != o.receiverRN) return receiverRN < o.receiverRN;
  return kind < o.kind;
}

// --- lifetime and registry ---

STPTransport::STPTransport(int32_t baseSize) {
  if (baseSize < 0) baseSize = 0;
  // The base size is kept apart from the capacity because resetConnection allocates both buffers
  // anew from it after they have grown or been freed.
  out_.baseSize = in_.baseSize = baseSize;
  replaceBuffer(&out_, baseSize);
  replaceBuffer(&in_, baseSize);
  if (g.ids == nullptr) g.ids = new SplayMap<int32_t, STPTransport*>();
  // Ids are taken from a process-wide counter and key the map of transports, so a transport can be
  // named by number instead of by pointer.
  id_ = ++g.nextId;
  g.ids->insertUnique({id_, this});
  // Windows Sockets start-up has no counterpart here.
  registerGlobal();
}

STPTransport::~STPTransport() {
  // Set before anything else so that addRef and release become no-ops. Otherwise a guard taken and
  // dropped during the teardown could bring the count to zero again and delete the object twice.
  destroying_ = true;
  disconnect(nullptr);
  // By now disconnect must have dissolved the forwarding links; a transport left in another one's
  // set would be a dangling pointer there.
  ASSERT(blocking_.empty(), "_forwarding_blocking_set->empty()", kSource, 351, 0);
  ASSERT(blockedBy_.empty(), "_forwarding_blocked_by_set->empty()", kSource, 355, 0);
  // A listening socket nobody accepted on would otherwise stay open.
  if (listening_ && listenSocket_ >= 0) closeSocket(listenSocket_, true);
  if (g.ids != nullptr) {
    g.ids->eraseKey(id_);
    // The one-entry lookup cache may still name this object, so it is emptied along with the map
    // entry.
    if (g.cacheId == id_) {
      g.cacheId = -1;
      g.cacheTransport = nullptr;
    }
    // The last transport to go also frees the shared map and the transaction stack. The
    // constructor creates the map again when needed.
    if (g.ids->empty()) {
      delete g.ids;
      g.ids = nullptr;
      stp_internal::freeTransactionStack();
    }
  }
  // Needed even after disconnect, which returns early for a transport that is not connected and
  // otherwise leaves two new base-size buffers behind.
  freeBuffers();
  // The three lists own the messages they hold, but their nodes store bare pointers, so the
  // messages are deleted before clear drops the nodes.
  for (MessageList* l : {&replies_, &queued_, &undeliverable_}) {
    for (UTListNode* n = l->head; n != nullptr; n = n->next)
      delete static_cast<MessageList::Node*>(n)->value;
    l->clear();
  }
  unregisterGlobal();
}

void STPTransport::registerGlobal() {
  if (g.transports == nullptr) g.transports = new UTValueList<STPTransport*>();
  g.transports->appendValue(this);
}

void STPTransport::unregisterGlobal() {
  if (g.transports == nullptr) return;
  g.transports->removeValue(reinterpret_cast<uint64_t>(this));
  if (g.transports->count == 0) {
    delete g.transports;
    g.transports = nullptr;
  }
}

int32_t STPTransport::transportCount() { return g.transports != nullptr ? g.transports->count : 0; }

void STPTransport::addRef() {
  // A count raised during destruction could not keep the object alive, so it is left alone.
  if (!destroying_) ++refCount_;
}

// Drops one reference; the count starts at 1 for the creator. After the call that brings it to
// zero the object is gone, so a caller must hold another reference if it goes on using the
// transport.
void STPTransport::release() {
  if (destroying_) return;
  if (--refCount_ <= 0) {
    destroying_ = true;
    delete this;
  }
}

// Clamps the limit to the range from 32 bytes to 2^30 instead of refusing a value: 10 becomes 32,
// and INT32_MAX becomes 1073741824.
void STPTransport::setMaxPacketSize(int32_t bytes) {
  if (bytes < 32) bytes = 32;
  if (bytes > (1 << 30)) bytes = 1 << 30;
  g.maxPacket = bytes;
}

int32_t STPTransport::getMaxPacketSize() { return g.maxPacket; }

// --- buffers ---

void STPTransport::replaceBuffer(Buffer* b, int64_t capacity) {
  // Every buffer size stays a signed 32-bit value.
  ASSERT(capacity >= 0 && capacity <= INT32_MAX, "newSize >= baseSize", kSource, 1890, 0);
  uint8_t* data = allocUncleared(capacity);
  // Only the pending bytes move, and they land at the front of the new block. The capacity must
  // therefore be at least b->length, and pointers into the old block become invalid.
  if (b->length > 0) std::memcpy(data, b->data + b->offset, static_cast<size_t>(b->length));
  if (b == &out_ && outBorrowed_) {
    // The unsent rest of a borrowed packet is ours now; the message's
    // storage stays with its owner.
    gen_free_hook(ownOut_);
    ownOut_ = nullptr;
    outBorrowed_ = false;
  } else {
    gen_free_hook(b->data);
  }
  b->data = data;
  b->capacity = static_cast<int32_t>(capacity);
  b->offset = 0;
}

// Makes sure that the given number of bytes fits behind the pending ones. Without room, a new
// block takes the pending bytes plus the larger of pending and new. With a capacity of 32768,
// 20000 pending and 15000 new need 35000, so the new block has 40000. Space before the offset is
// not reused in place; moving to the new block drops it.
void STPTransport::makeRoomForOutput(int64_t bytes) {
  int64_t pending = out_.length;
  if (out_.offset + pending + bytes <= out_.capacity) return;
  replaceBuffer(&out_, pending + (pending > bytes ? pending : bytes));
}

void STPTransport::freeBuffers() {
  // During a borrow out_.data belongs to the message, so the transport's parked buffer is freed in
  // its place.
  gen_free_hook(outBorrowed_ ? ownOut_ : out_.data);
  gen_free_hook(in_.data);
  gen_free_hook(bulk_);
  outBorrowed_ = false;
  ownOut_ = out_.data = in_.data = bulk_ = nullptr;
  out_.capacity = in_.capacity = 0;
  // Zero lengths matter to resetConnection: its replaceBuffer calls then have nothing to copy from
  // the freed blocks. The base sizes are left as they are.
  out_.offset = out_.length = in_.offset = in_.length = 0;
  bulkSize_ = bulkFilled_ = 0;
}

void STPTransport::endBorrow() {
  if (!outBorrowed_) return;
  // The message goes back to its owner: what is still unsent moves into
  // the transport's own buffer (or a larger one), in front of nothing.
  uint8_t* own = ownOut_;
  int32_t ownCapacity = ownOutCapacity_;
  outBorrowed_ = false;
  ownOut_ = nullptr;
  uint8_t* data = own;
  int32_t capacity = ownCapacity;
  // With an own buffer of 32 KiB and 1.5 MiB of a 2 MiB packet unsent, a block of 1.5 MiB replaces
  // the own one; a rest of 20 KiB would fit and reuse it.
  if (out_.length > ownCapacity) {
    data = allocUncleared(out_.length);
    capacity = out_.length;
    gen_free_hook(own);
  }
  if (out_.length > 0) std::memcpy(data, out_.data + out_.offset, static_cast<size_t>(out_.length));
  out_.data = data;
  out_.capacity = capacity;
  out_.offset = 0;
}

void STPTransport::keepBorrowed(STPMessage* message) {
  if (!outBorrowed_) return;
  // The block is handed over as a whole and later freed through out_.data, so that pointer must be
  // the start of the allocation. Progress within the packet is kept in out_.offset.
  ASSERT_EXPR(out_.data == message->start);
  // The unsent rest stays in place and the message's block becomes the
  // transport's own buffer: copying tens of megabytes here would cost as
  // much as writing them. The block holds the packet and more, so its
  // capacity stays that of the packet.
  gen_free_hook(ownOut_);
  ownOut_ = nullptr;
  ownOutCapacity_ = 0;
  outBorrowed_ = false;
  message->releaseStorage();
}

// Call only when the buffer's content is used up, since pending bytes are dropped. Resetting the
// offset lets the next packet start at the front of the block.
void STPTransport::shrinkIfEmptied(Buffer* b) {
  if (b == &out_ && outBorrowed_) {
    // The borrowed packet is written: back to the transport's own buffer.
    b->length = 0;
    endBorrow();
  }
  b->offset = 0;
  // A buffer grown by one large transfer would otherwise keep its memory as long as the connection
  // lasts.
  if (b->capacity > kShrinkTo) {
    b->length = 0;
    replaceBuffer(b, kShrinkTo);
  }
}

// --- connection state ---

int32_t STPTransport::getSocket() const {
  // The connected socket goes first. A result of -1 means that there is nothing to wait on.
  if (connected_) return socket_;
  if (listening_) return listenSocket_;
  return -1;
}

bool STPTransport::connect(const char* host, int32_t port, STPStatus* status) {
  if (connected_) {
    setStatus("[connect]: Already connected", STP_STATUS_WRONG_STATE);
  } else if (listening_) {
    setStatus("[connect]: Already listening as server", STP_STATUS_WRONG_STATE);
  } else {
    // The error, if there is one, goes straight into status_, so a failed attempt leaves the
    // transport idle and free to try again.
    int32_t fd = connectToServer(host, port, &status_);
    if (fd >= 0) {
      socket_ = fd;
      connected_ = true;
    }
  }
  copyStatus(status);
  // The status is tested too because a call on a transport that is already connected must return
  // false although connected_ is true.
  return connected_ && status_.code == STP_STATUS_OK;
}

bool STPTransport::startListenOnFD(int32_t listenSocket, STPStatus* status) {
  if (connected_) {
    setStatus("[startListenOnFD]: Already connected", STP_STATUS_WRONG_STATE);
  } else if (listening_) {
    setStatus("[startListenOnFD]: Already listening as server", STP_STATUS_WRONG_STATE);
  } else {
    clearStatus();
    listening_ = true;
    listenSocket_ = listenSocket;
    // A flag left from an earlier listen would make tryAccept call accept with no client waiting.
    acceptPending_ = false;
  }
  copyStatus(status);
  return status_.code == STP_STATUS_OK;
}

// Takes the waiting client if acceptPending_ says there is one. A return of false with an OK
// status means that no client has come yet, which is what lets listenOnFD keep looping.
bool STPTransport::tryAccept(bool closeListen, STPStatus* status) {
  bool accepted = false;
  if (connected_) {
    setStatus("[tryAccept]: Already connected", STP_STATUS_WRONG_STATE);
  } else if (!listening_) {
    setStatus("[tryAccept]: Not listening as server", STP_STATUS_WRONG_STATE);
  } else if (acceptPending_) {
    int32_t fd = acceptClient(listenSocket_, closeListen, &status_);
    acceptPending_ = false;
    // Cleared before bindFD, which refuses a transport that still listens. One accept ends the
    // listening, whether it succeeded or not.
    listening_ = false;
    // acceptClient has closed the descriptor by now, even when the accept failed, and its number
    // may be reused, so it must not be closed again.
    if (closeListen) listenSocket_ = -1;
    if (fd >= 0) {
      bindFD(fd, nullptr);
      accepted = true;
    }
  }
  copyStatus(status);
  return accepted;
}

// Adopts a connected socket; from here on disconnect closes it. On refusal the transport does not
// take the socket.
bool STPTransport::bindFD(int32_t socket, STPStatus* status) {
  if (connected_) {
    setStatus("[bindFD]: Already bound", STP_STATUS_WRONG_STATE);
  } else if (listening_) {
    setStatus("[bindFD]: Already listening", STP_STATUS_WRONG_STATE);
  } else {
    clearStatus();
    socket_ = socket;
    connected_ = true;
  }
  copyStatus(status);
  return status_.code == STP_STATUS_OK;
}

// Waits for one client. Without a retry handler it waits in rounds of up to ten seconds until a
// client or an error arrives; with one, the handler decides when to give up. After a timeout the
// transport is still listening.
bool STPTransport::listenOnFD(int32_t listenSocket, bool closeListen, RetryHandler* retryHandler,
                              STPStatus* status) {
  if (!startListenOnFD(listenSocket, status)) return false;
  bool accepted = false;
  if (retryHandler != nullptr) retryHandler->beginOp();
  for (;;) {
    if (retryHandler != nullptr)
      retryHandler->waitForProgress();
    else
      serviceOnce(10000, nullptr);
    // An error recorded while waiting must survive, so accept is tried only on an OK status.
    if (status_.code == STP_STATUS_OK) accepted = tryAccept(closeListen, nullptr);
    if (accepted || status_.code != STP_STATUS_OK) break;
    if (retryHandler != nullptr && !retryHandler->retryOp()) break;
  }
  // Reached from every exit of the loop, so each beginOp gets its endOp.
  if (retryHandler != nullptr) retryHandler->endOp();
  if (!accepted && status_.code == STP_STATUS_OK)
    setStatus("[listenOnFD]: timed out waiting for client", STP_STATUS_TIMED_OUT);
  copyStatus(status);
  return accepted;
}

bool STPTransport::listen(int32_t port, RetryHandler* retryHandler, STPStatus* status) {
  if (connected_) {
    setStatus("[listen]: Already connected", STP_STATUS_WRONG_STATE);
  } else if (listening_) {
    setStatus("[listen]: Already listening as server", STP_STATUS_WRONG_STATE);
  } else {
    int32_t fd = getListenSocket(port, &status_, true);
    // The socket was created here, so closeListen is true: it is closed after the one accept.
    // listenOnFD has then already copied the status to the caller.
    if (fd >= 0) return listenOnFD(fd, true, retryHandler, status);
  }
  copyStatus(status);
  return false;
}

// Serves a single peer and returns when that connection ends or the listen fails. The copied
// status tells why.
void STPTransport::listenAndServe(int32_t port, STPStatus* status) {
  listen(port, nullptr, nullptr);
  while (status_.code == STP_STATUS_OK && connected_) serviceOnce(10000, nullptr);
  copyStatus(status);
}

// Closes the connection and makes the transport ready for another. It clears the status first, so
// code that disconnects because of an error must set the error afterwards, as handleWrite does. A
// transport that only listens keeps listening.
void STPTransport::disconnect(STPStatus* status) {
  clearStatus();
  copyStatus(status);
  if (!connected_) return;
  if (!hostMode_) {
    if (noShutdownOnClose_) {
      int32_t error = 0;
      plat::sock_close(socket_, &error);
    } else {
      closeSocket(socket_, false);
    }
  }
  resetConnection();
  // Otherwise a cached lookup on the next connection would name the previous peer.
  peerAddress_[0] = peerHostName_[0] = localAddress_[0] = '\0';
  leaveForwarding();
}

// Drops unsent output and partly read input, since both are meaningless on another connection.
// Registered listeners are not touched.
void STPTransport::resetConnection() {
  freeBuffers();
  replaceBuffer(&out_, out_.baseSize);
  replaceBuffer(&in_, in_.baseSize);
  incomplete_ = false;
  discardResponses();
  // Numbers are raised before use, so the first packet on the new connection is numbered 2.
  sequence_ = 1;
  socket_ = -1;
  connected_ = false;
}

// --- addresses ---

const char* STPTransport::getPeerAddress(bool useCache) {
  if (!connected_ || hostMode_) return nullptr;
  if (!useCache || peerAddress_[0] == '\0') {
    if (!plat::sock_peer_address(socket_, peerAddress_, sizeof peerAddress_)) {
      // An empty cache makes the next call ask the system again instead of returning half-written
      // text.
      peerAddress_[0] = '\0';
      return nullptr;
    }
  }
  return peerAddress_;
}

const char* STPTransport::getLocalAddress(bool useCache) {
  if (!connected_ || hostMode_) return nullptr;
  if (!useCache || localAddress_[0] == '\0') {
    if (!plat::sock_local_address(socket_, localAddress_, sizeof localAddress_)) {
      localAddress_[0] = '\0';
      return nullptr;
    }
  }
  return localAddress_;
}

namespace {

// Digits with values below 256, exactly three dots, not ending in a dot.
bool isDottedQuad(const char* s) {
  int32_t dots = 0;
  int32_t value = -1;
  for (const char* p = s;; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (*p - '0');
      if (value > 255) return false;
    } else if (*p == '.' || *p == '\0') {
      if (value < 0) return false;
      if (*p == '\0') return dots == 3;
      ++dots;
      value = -1;
    } else {
      return false;
    }
  }
}

}  // namespace

// Despite its name it mostly yields an address: a loopback peer is replaced by this machine's own
// address, and another peer's address is copied. The text belongs to the transport or to the
// host-name lookup, so callers must not free it.
const char* STPTransport::getPeerHostName(bool useCache) {
  const char* peer = getPeerAddress(useCache);
  if (peer == nullptr) return nullptr;
  if (useCache && peerHostName_[0] != '\0') return peerHostName_;
  if (gen_strequal(peer, "127.0.0.1") || gen_strequal(peer, "localhost")) {
    const char* host = gen_get_full_host_name(1);
    if (host == nullptr) return nullptr;
    if (isDottedQuad(host)) return host;
    uint32_t address = 0;
    // If the name does not resolve it is returned as it is and not cached, so a later call tries
    // again.
    if (!plat::resolve_ipv4(host, &address)) return host;
    plat::ipv4_text(address, peerHostName_, sizeof peerHostName_);
    return peerHostName_;
  }
  gen_snprintf(peerHostName_, sizeof peerHostName_, "%s", peer);
  return peerHostName_;
}

// --- sockets ---

int32_t STPTransport::connectToServer(const char* host, int32_t port, STPStatus* status) {
  STPStatus local;
  if (status == nullptr) status = &local;
  *status = STPStatus();
  plat::SockStage stage = plat::SockStage::Done;
  int32_t error = 0;
  int32_t fd = plat::tcp_connect(host, port, &stage, &error);
  if (fd >= 0) return fd;
  // A failed name lookup is told apart by its stage, before the error number is looked at as a
  // socket error.
  if (stage == plat::SockStage::Resolve) {
    *status = STPStatus("[connectToServer]: Unable to resolve host", STP_STATUS_BROKEN);
    return -1;
  }
  const char* text = "[ConnectToServer]: connection failed";
  switch (plat::sock_error_kind(error)) {
    case plat::SockErr::AddressInUse:
      text = "[ConnectToServer]: address in use";
      break;
    case plat::SockErr::ConnectionRefused:
      text = "[ConnectToServer]: connection refused";
      break;
    default:
      break;
  }
  *status = STPStatus(text, STP_STATUS_BROKEN);
  return -1;
}

int32_t STPTransport::getListenSocket(int32_t port, STPStatus* status, bool loopbackOnly) {
  STPStatus local;
  if (status == nullptr) status = &local;
  *status = STPStatus();
  plat::SockStage stage = plat::SockStage::Done;
  int32_t error = 0;
  int32_t fd = plat::tcp_listen(port, loopbackOnly, 5, &stage, &error);
  if (fd >= 0) return fd;
  const char* text = "[STPTransport::getListenSocket]: Could not create listen socket";
  // The stage that failed picks the text; a failure before bind keeps the general one.
  if (stage == plat::SockStage::Bind)
    text = "[STPTransport::getListenSocket]: Could not bind to port.";
  if (stage == plat::SockStage::Listen)
    text = "[STPTransport::getListenSocket]: Could not listen on socket";
  *status = STPStatus(text, STP_STATUS_BROKEN);
  return -1;
}

// Asks for port 0, which lets the system choose a free port, and then reads the choice back. If
// that read fails the socket is still returned, with the caller's port variable unchanged.
int32_t STPTransport::getListenSocketAnyPort(int32_t* port, STPStatus* status, bool loopbackOnly) {
  int32_t fd = getListenSocket(0, status, loopbackOnly);
  if (fd < 0) return -1;
  int32_t chosen = 0;
  if (plat::sock_local_port(fd, &chosen)) {
    *port = chosen;
  } else if (status != nullptr) {
    *status =
        STPStatus("[STPTransport::getListenSocket] Failed to getsockname.", STP_STATUS_BROKEN);
  }
  return fd;
}

int32_t STPTransport::acceptClient(int32_t listenSocket, bool closeListen, STPStatus* status) {
  STPStatus local;
  if (status == nullptr) status = &local;
  *status = STPStatus();
  int32_t error = 0;
  int32_t fd = plat::tcp_accept(listenSocket, &error);
  // Done before the result is checked, so with closeListen the caller loses the listening socket
  // on failure too. A listening socket has no stream to shut down.
  if (closeListen) closeSocket(listenSocket, true);
  if (fd < 0) {
    *status = STPStatus("[acceptClient]: Could not accept", STP_STATUS_BROKEN);
    return -1;
  }
  return fd;
}

void STPTransport::closeSocket(int32_t socket, bool noShutdown) {
  int32_t error = 0;
  if (!noShutdown && !plat::sock_shutdown(socket, &error)) {
    switch (plat::sock_error_kind(error)) {
      // These kinds mean that the connection is already gone or was never made, which is ordinary
      // when closing, so they are not reported. The close below runs in either case.
      case plat::SockErr::Invalid:
      case plat::SockErr::NetworkReset:
      case plat::SockErr::ConnectionAborted:
      case plat::SockErr::ConnectionReset:
      case plat::SockErr::NotConnected:
        break;
      default:
        reportError("shutdown of socket %d failed with error: %d\n", socket, error);
    }
  }
  if (!plat::sock_close(socket, &error))
    reportError("close of socket %d failed with error: %d\n", socket, error);
}

void STPTransport::closeListenSocket(int32_t socket, STPStatus* status) {
  if (status != nullptr) *status = STPStatus();
  closeSocket(socket, true);
}

void STPTransport::reportError(const char* format, ...) {
  const char* name = gen_get_program_name();
  char text[2048];
  va_list ap;
  va_start(ap, format);
  // The buffer bounds the message: text beyond 2047 characters is cut off.
  gen_vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  gen_fprintf(stderr, "%s: %s", name != nullptr ? name : "", text);
  std::fflush(stderr);
}

// --- write path ---

STPMessage* STPTransport::newRequest(int32_t localRN, int32_t remoteRN, int32_t kind,
                                     int32_t messageId, uint32_t flags) {
  STPTransactionContext* c = currentOrNewTransaction();
  // The transaction id packs the origin into the upper 16 bits and the number into the lower:
  // origin 3 and number 7 give 0x00030007. The cast comes before the shift because a 16-bit value
  // would be promoted to signed int. A request goes one level deeper than the current context; the
  // caller owns the new message.
  return new STPMessage(localRN, remoteRN, kind, messageId, 0, flags,
                        static_cast<uint32_t>(c->origin) << 16 | c->number, c->depth + 1);
}

STPMessage* STPTransport::newBinaryRequest(int32_t localRN, int32_t remoteRN, int32_t kind,
                                           int32_t messageId, uint32_t flags) {
  return newRequest(localRN, remoteRN, kind, messageId, flags);
}

STPMessage* STPTransport::newReply(int32_t localRN, int32_t remoteRN, uint32_t requestSequence,
                                   uint32_t flags) {
  STPTransactionContext* c = currentTransaction();
  // A reply carries the depth of the current context unchanged, since it answers within that
  // level, and names its request by sequence number.
  return new STPMessage(localRN, remoteRN, STPKind::Reply, -1, requestSequence, flags,
                        static_cast<uint32_t>(c->origin) << 16 | c->number, c->depth);
}

uint32_t STPTransport::enqueueMessage(STPMessage* message) { return queuePacket(message, false); }

// Numbers the message and puts its packet behind the pending output. With mayBorrow a large packet
// is not copied, so the caller must keep the message intact until it has called endBorrow or
// keepBorrowed. Returns 0 only for an invalid message; a failed early write shows in the status
// alone.
uint32_t STPTransport::queuePacket(STPMessage* message, bool mayBorrow) {
  if (message == nullptr || message->kind == 0) {
    setStatus("[enqueueMessage]: invalid message header", STP_STATUS_WRONG_STATE);
    return 0;
  }
  // Zero is the failure result, so it is skipped when the counter wraps: 0xFFFFFFFF is followed by
  // 1.
  if (++sequence_ == 0) ++sequence_;
  message->stampHeader(sequence_);
  int32_t headerLen = 0;
  int32_t bodyLen = 0;
  const uint8_t* packet = message->getPacket(&headerLen, &bodyLen);
  int64_t p = static_cast<int64_t>(headerLen) + bodyLen;
  int64_t r = roundUp4(p);
  // Borrowing needs an empty output, or the packet would overtake older bytes, and a length that
  // is already a multiple of 4, since there is no room for padding in the message's block.
  if (mayBorrow && r >= kDirectFrom && r == p && out_.length == 0 && !outBorrowed_ && connected_ &&
      !hostMode_) {
    // Written from the message's own storage: the caller keeps it until
    // endBorrow, which copies whatever is still unsent.
    ownOut_ = out_.data;
    ownOutCapacity_ = out_.capacity;
    outBorrowed_ = true;
    out_.data = message->start;
    out_.capacity = static_cast<int32_t>(r);
    out_.offset = 0;
    out_.length = static_cast<int32_t>(r);
  } else {
    makeRoomForOutput(r);
    uint8_t* at = out_.data + out_.offset + out_.length;
    std::memcpy(at, packet, static_cast<size_t>(p));
    // Clears the up to three padding bytes, as the buffer may hold old data there.
    std::memset(at + p, 0, static_cast<size_t>(r - p));
    out_.length += static_cast<int32_t>(r);
  }
  anyEnqueued_ = true;
  lastKind_ = message->kind;
  lastMessageId_ = message->messageId;
  if (wantsWrite() && out_.length > kEarlyWrite) handleWrite(nullptr);
  return message->sequence;
}

void STPTransport::handleWrite(STPStatus* status) {
  if (connected_ && out_.length > 0 && !hostMode_) {
    // One call sends at most 1 MiB, so a long queue cannot hold the thread for its whole length.
    int32_t n = out_.length < kMaxSend ? out_.length : kMaxSend;
    int32_t error = 0;
    int64_t sent =
        plat::sock_send(socket_, out_.data + out_.offset, static_cast<size_t>(n), &error);
    if (sent < 0) {
      // A full socket buffer is no error: the bytes stay queued and the status is left as it was.
      if (plat::sock_error_kind(error) != plat::SockErr::WouldBlock) {
        // The order matters: disconnect clears the status, so the error text is set after it.
        disconnect(nullptr);
        setStatus(socketErrorText(error, false), STP_STATUS_BROKEN);
      }
    } else if (sent == 0) {
      disconnect(nullptr);
      setStatus("[handleWrite]: peer has closed connection", STP_STATUS_PEER_CLOSED);
    } else {
      if (sent >= out_.length) {
        out_.length = 0;
        shrinkIfEmptied(&out_);
      } else {
        out_.offset += static_cast<int32_t>(sent);
        out_.length -= static_cast<int32_t>(sent);
      }
      clearStatus();
    }
  }
  // Runs on every call, also when nothing was sent, so sources held back by a full output can
  // resume once less than 10 MiB is pending.
  if (out_.length < kForwardLimit) releaseBlocked();
  copyStatus(status);
}

// Sends one message and waits until the whole output is written. Returns its sequence number, or 0
// on an error or timeout. After a successful send that is not one-way, the message depth and the
// transaction stay raised for the exchange that follows; otherwise both are undone here.
uint32_t STPTransport::sendMessage(STPMessage* message, RetryHandler* retryHandler,
                                   STPStatus* status) {
  uint32_t sequence = queuePacket(message, true);
  if (sequence == 0) {
    copyStatus(status);
    return 0;
  }
  incMessageDepth();
  pushTransaction(message->transactionId, message->depth, message->flags);
  uint32_t result = sequence;
  if (hostMode_ && notify_ != nullptr) {
    // An in-process peer reads the output buffer directly, so it is told about the bytes and no
    // socket is written.
    notify_(notifyArgument_);
  } else {
    ++g.sendInProgress;
    handleWrite(nullptr);
    if (status_.code == STP_STATUS_OK && out_.length > 0) {
      if (retryHandler != nullptr) retryHandler->beginOp();
      for (;;) {
        if (retryHandler != nullptr)
          retryHandler->waitForProgress();
        else
          serviceOnce(10000, nullptr);
        if (status_.code != STP_STATUS_OK || out_.length == 0) break;
        if (retryHandler != nullptr && !retryHandler->retryOp()) break;
      }
      if (retryHandler != nullptr) retryHandler->endOp();
      if (out_.length > 0 && status_.code == STP_STATUS_OK)
        setStatus("[sendMessage]: reached timeout while waiting to send message",
                  STP_STATUS_TIMED_OUT);
    }
    if (status_.code != STP_STATUS_OK) result = 0;
    --g.sendInProgress;
  }
  // The caller gets its message back on return, so after a timeout the unsent rest is copied into
  // the transport's buffer and remains queued. If the connection was lost, freeBuffers has ended
  // the borrow and this does nothing.
  endBorrow();
  if (result == 0 || (message->flags & STPFlag::OneWay) != 0) {
    decMessageDepth();
    popTransaction();
  }
  copyStatus(status);
  return result;
}

// Makes a limited number of write attempts without waiting between them. A borrowed 2.5 MiB packet
// needs at least two: queuePacket itself writes up to 1 MiB, leaving 1.5 MiB. The sequence number
// is returned even if bytes are left or the write failed, so the status and pendingOutput tell the
// outcome.
uint32_t STPTransport::sendAndFlush(STPMessage* message, int32_t attempts, STPStatus* status) {
  clearStatus();
  uint32_t sequence = queuePacket(message, true);
  if (hostMode_ && notify_ != nullptr) {
    notify_(notifyArgument_);
  } else {
    ++g.sendInProgress;
    for (int32_t i = 0; i < attempts && status_.code == STP_STATUS_OK; ++i) {
      if (out_.length == 0) break;
      handleWrite(nullptr);
    }
    --g.sendInProgress;
  }
  // Its callers free the message at once, so its storage is free to take.
  keepBorrowed(message);
  copyStatus(status);
  return sequence;
}

bool STPTransport::wantsWrite() const { return !hostMode_ && connected_ && out_.length > 0; }

// Unlike wantsWrite this also counts bytes queued for an in-process peer, which no socket write
// will remove.
bool STPTransport::hasQueuedOutput() const { return connected_ && out_.length > 0; }

// Either pointer may be null. Returns false until a first packet has been queued; the record
// outlives a disconnect.
bool STPTransport::getLastEnqueued(int32_t* kind, int32_t* messageId) const {
  if (kind != nullptr) *kind = lastKind_;
  if (messageId != nullptr) *messageId = lastMessageId_;
  return anyEnqueued_;
}
