// One end of an STP byte stream: a connected TCP socket, a listening socket
// waiting for one peer, or a pair of in-process buffers. The transport
// numbers and queues outgoing packets, cuts incoming bytes into packets and
// routes them to the listeners registered for their routing numbers, holds
// replies for waiting requests, and decides which packets a nested wait may
// see. Every operation reports its outcome in the transport's STPStatus and,
// when the caller passes another one, in the caller's too.
//
// One thread. Handlers run from inside processInput, which a wait inside a
// handler may enter again; the process-wide message depth, transaction
// stack, send-in-progress and restricted-wait counters order that re-entry.
#pragma once
#include <cstdint>

#include "stp/stp_message.h"
#include "stp/stp_status.h"
#include "util/containers/ut_list.h"
#include "util/loop/ut_retryhandler.h"
#include "util/containers/ut_splay.h"

class STPTransport;

// A receiver of packets registered with a transport under a key.
class ResponseListener {
 public:
  ResponseListener() = default;
  ResponseListener(const ResponseListener&) = delete;
  ResponseListener& operator=(const ResponseListener&) = delete;
  // True: the listener handled the packet (the transport still frees it);
  // false: hold it back and offer it again later. onlyRecipient: the key
  // has this one listener and nobody awaits the packet as a reply.
  virtual bool handleMessage(STPInMessage* message, bool onlyRecipient) = 0;
  virtual const char* getName() = 0;
  virtual const char* getMessageName(STPInMessage* message) = 0;
  virtual ~ResponseListener() = default;
};

// Key of the listener registry: the sender's routing number (a packet's
// localRN), the receiver's (its remoteRN) and the packet kind.
struct STPListenerKey {
  int32_t senderRN;
  int32_t receiverRN;
  int32_t kind;
  bool operator<(const STPListenerKey& other) const;
  bool operator==(const STPListenerKey& other) const {
    return senderRN == other.senderRN && receiverRN == other.receiverRN && kind == other.kind;
  }
};

// Names the transport to which packets for a routing number are forwarded.
class STPForwardingResolver {
 public:
  virtual STPTransport* transportFor(int32_t remoteRN) = 0;
  virtual ~STPForwardingResolver() = default;
};

// One entry of the transaction-context stack.
struct STPTransactionContext {
  uint16_t origin;
  uint16_t number;
  uint16_t depth;
  uint32_t flags;
  STPTransactionContext* next;  // below it on the stack, or the free list
};

// Called by an in-process peer after it queued bytes for us.
using STPHostCallback = void (*)(int32_t argument);

class STPTransport {
 public:
  // Every transport of the program uses this base size for both buffers.
  static constexpr int32_t kBaseSize = 0x8000;
  // Above this many pending bytes an enqueue writes at once.
  static constexpr int32_t kEarlyWrite = 0x10000;
  static constexpr int32_t kMaxSend = 0x100000;
  // Emptied buffers larger than this are given back and made this size.
  static constexpr int32_t kShrinkTo = 0x400080;
  // Forwarding blocks the source above this many pending bytes at the
  // destination.
  static constexpr int32_t kForwardLimit = 0xA00000;
  // Held replies and queued requests, per list.
  static constexpr int32_t kMaxHeldPackets = 4096;
  static constexpr int32_t kDefaultMaxPacket = 256 * 1024 * 1024;
  // Packets from this size on skip the buffers on a socket: they are
  // written from the message's own storage and read into the block the
  // received message keeps.
  static constexpr int32_t kDirectFrom = 0x100000;

  explicit STPTransport(int32_t baseSize);
  STPTransport(const STPTransport&) = delete;
  STPTransport& operator=(const STPTransport&) = delete;
  virtual ~STPTransport();

  void addRef();
  void release();
  int32_t getRefCount() const { return refCount_; }
  int32_t getId() const { return id_; }

  // --- connection state ---
  bool connect(const char* host, int32_t port, STPStatus* status = nullptr);
  bool startListenOnFD(int32_t listenSocket, STPStatus* status = nullptr);
  bool tryAccept(bool closeListen, STPStatus* status = nullptr);
  bool bindFD(int32_t socket, STPStatus* status = nullptr);
  bool listenOnFD(int32_t listenSocket, bool closeListen, RetryHandler* retryHandler,
                  STPStatus* status = nullptr);
  // Listens on 127.0.0.1 only: STP has no authentication.
  bool listen(int32_t port, RetryHandler* retryHandler, STPStatus* status = nullptr);
  void listenAndServe(int32_t port, STPStatus* status = nullptr);
  void disconnect(STPStatus* status = nullptr);
  void resetConnection();

  bool isConnected() const { return connected_; }
  bool isListening() const { return listening_; }
  bool isPhysicallyDown() const { return !connected_ && !listening_; }
  int32_t getSocket() const;
  STPStatus* getStatus() { return &status_; }
  void setNoShutdownOnClose() { noShutdownOnClose_ = true; }

  const char* getPeerAddress(bool useCache);
  const char* getPeerHostName(bool useCache);
  const char* getLocalAddress(bool useCache);

  // --- sockets (-1 is the invalid socket) ---
  static int32_t connectToServer(const char* host, int32_t port, STPStatus* status);
  static int32_t getListenSocket(int32_t port, STPStatus* status, bool loopbackOnly);
  static int32_t getListenSocketAnyPort(int32_t* port, STPStatus* status, bool loopbackOnly);
  static int32_t acceptClient(int32_t listenSocket, bool closeListen, STPStatus* status);
  static void closeSocket(int32_t socket, bool noShutdown);
  static void closeListenSocket(int32_t socket, STPStatus* status);
  static void reportError(const char* format, ...);
  // The status text of a failed socket call (by system error number).
  static const char* socketErrorText(int32_t systemError, bool reading);

  // --- write path ---
  STPMessage* newRequest(int32_t localRN, int32_t remoteRN, int32_t kind, int32_t messageId,
                         uint32_t flags);
  STPMessage* newBinaryRequest(int32_t localRN, int32_t remoteRN, int32_t kind, int32_t messageId,
                               uint32_t flags);
  STPMessage* newReply(int32_t localRN, int32_t remoteRN, uint32_t requestSequence, uint32_t flags);
  uint32_t enqueueMessage(STPMessage* message);
  void handleWrite(STPStatus* status = nullptr);
  uint32_t sendMessage(STPMessage* message, RetryHandler* retryHandler,
                       STPStatus* status = nullptr);
  // A large packet still partly unsent when the attempts are used up keeps
  // its bytes where they are: the transport takes the message's storage
  // and leaves the message empty (see STPMessage::releaseStorage).
  uint32_t sendAndFlush(STPMessage* message, int32_t attempts, STPStatus* status = nullptr);
  bool wantsWrite() const;
  bool hasQueuedOutput() const;
  bool getLastEnqueued(int32_t* kind, int32_t* messageId) const;
  int32_t pendingOutput() const { return out_.length; }
  int32_t outputCapacity() const { return out_.capacity; }
  int32_t inputCapacity() const { return in_.capacity; }
  int32_t bufferedInput() const { return in_.length + bulkFilled_; }

  // --- read path and routing ---
  void handleRead(STPStatus* status = nullptr);
  void processInput(STPStatus* status = nullptr);
  void dispatch(STPInMessage* message);
  void addListener(int32_t senderRN, int32_t receiverRN, ResponseListener* listener, int32_t kind);
  void removeListener(ResponseListener* listener);
  bool deliverQueued(int32_t senderRN, int32_t receiverRN, int32_t kind);
  bool hasUndeliveredMessages() const { return undeliverable_.count > 0; }

  // --- replies ---
  STPInMessage* awaitResponse(uint32_t sequence, RetryHandler* retryHandler,
                              RetryCondition* condition, STPStatus* status = nullptr);
  STPInMessage* takeResponse(uint32_t sequence);
  void discardResponses();
  int32_t heldReplies() const { return replies_.count; }
  int32_t queuedRequests() const { return queued_.count; }

  // --- nested delivery ---
  bool canDeliver(const STPInMessage* message) const;
  static int32_t getMessageDepth();
  static bool inMessage();
  static void incMessageDepth();
  static void decMessageDepth();
  static void setTransactionOrigin(uint16_t origin);
  static STPTransactionContext* currentTransaction();
  static STPTransactionContext* currentOrNewTransaction();
  static void pushTransaction(uint32_t transactionId, int32_t depth, uint32_t flags);
  static void popTransaction();
  static int32_t sendInProgress();
  static int32_t restrictedWaits();
  static int32_t transportCount();

  // Packets above this total length are refused as invalid (process-wide;
  // at most 2^30 so every buffer stays below 2^31 bytes).
  static void setMaxPacketSize(int32_t bytes);
  static int32_t getMaxPacketSize();

  // --- driving ---
  void serviceOnce(int32_t milliseconds, STPStatus* status = nullptr);
  static void serviceFirst(int32_t milliseconds, STPTransport* const* transports, int32_t count,
                           STPStatus* status);
  bool hasBufferedInput() const;
  bool wantsRead() const;

  // --- sync packets ---
  uint32_t sendSync(int32_t localRN, int32_t remoteRN);
  void queueSync(const STPInMessage* message);
  bool takeSync(int32_t senderRN, int32_t receiverRN);
  void awaitSync(int32_t localRN, int32_t remoteRN, RetryHandler* retryHandler,
                 STPStatus* status = nullptr);

  // --- in-process peers ---
  bool useHostFunctions(int32_t ignored, int32_t* peerOffset, int32_t* peerLength,
                        int32_t* peerCapacity, uint8_t** peerData, STPHostCallback notify,
                        int32_t notifyArgument);
  void getOutputBuffer(int32_t** offset, int32_t** length, int32_t** capacity, uint8_t*** data);
  bool getHostInputCallback(STPHostCallback* callback, int32_t* argument) const;
  static void hostInputCallback(int32_t id);
  static STPTransport* findById(int32_t id);
  void pullHostInput();
  bool usesHostFunctions() const { return hostMode_; }
  static bool createLinkedPair(STPTransport** first, STPTransport** second);
  static bool linkHostPair(STPTransport* first, STPTransport* second);

  // --- forwarding ---
  void setForwardingResolver(STPForwardingResolver* resolver) { resolver_ = resolver; }
  void forwardPacket(STPTransport* destination, int32_t headerLength, int32_t bodyLength);
  bool isForwardingBlocked() const { return !blockedBy_.empty(); }
  bool isForwardingBlocking() const { return !blocking_.empty(); }

 private:
  // Tests reach the sequence counter through it (4 billion packets are
  // not sent to reach its wrap).
  friend struct STPTransportTestAccess;

  struct Buffer {
    int32_t offset = 0;  // first unsent / unread byte
    int32_t length = 0;  // unsent / unread bytes
    int32_t baseSize = 0;
    int32_t capacity = 0;
    uint8_t* data = nullptr;
  };
  struct SyncPair {
    int32_t localRN;
    int32_t remoteRN;
  };
  using MessageList = UTValueList<STPInMessage*>;
  using ListenerMap = SplayMap<STPListenerKey, ResponseListener*>;
  using TransportSet = SplayMap<STPTransport*>;

  void setStatus(const char* message, int32_t code) { status_ = STPStatus(message, code); }
  void clearStatus() { status_ = STPStatus(); }
  void copyStatus(STPStatus* status) const {
    if (status != nullptr && status != &status_) *status = status_;
  }
  void replaceBuffer(Buffer* b, int64_t capacity);
  void freeBuffers();
  uint32_t queuePacket(STPMessage* message, bool mayBorrow);
  void endBorrow();
  void keepBorrowed(STPMessage* message);
  void growInputIfFull();
  void startBulk(int64_t size);
  void dispatchBulk();
  void makeRoomForOutput(int64_t bytes);
  void shrinkIfEmptied(Buffer* b);
  // Appends a packet to the destination's output; the bytes it took.
  int64_t forwardBytes(STPTransport* destination, const uint8_t* bytes, int32_t headerLength,
                       int32_t bodyLength);
  void releaseBlocked();
  void leaveForwarding();
  bool refuseOversized(int32_t headerLength, int32_t bodyLength);
  // Routes one packet; true when it went to the undeliverable list.
  bool route(STPInMessage* message);
  void appendHeld(MessageList* list, int64_t* bytes, STPInMessage* message, const char* what);
  void dispatchToListeners(int32_t count, ListenerMap* registry, const STPListenerKey& key,
                           STPInMessage* message, bool onlyRecipient);
  void registerGlobal();
  void unregisterGlobal();

  bool destroying_ = false;
  int32_t refCount_ = 1;
  int32_t id_ = 0;
  STPStatus status_;
  uint32_t sequence_ = 1;
  bool listening_ = false;
  int32_t listenSocket_ = -1;
  bool acceptPending_ = false;
  bool connected_ = false;
  int32_t socket_ = -1;
  bool noShutdownOnClose_ = false;
  char peerAddress_[1025] = {};
  char peerHostName_[1025] = {};
  char localAddress_[1025] = {};
  bool anyEnqueued_ = false;
  int32_t lastKind_ = 0;
  int32_t lastMessageId_ = 0;
  Buffer out_;
  Buffer in_;
  // While sendMessage or sendAndFlush writes a large packet, out_ may point
  // into the message itself (its capacity ends with the packet, so nothing
  // is ever appended there); the transport's own buffer waits here.
  bool outBorrowed_ = false;
  uint8_t* ownOut_ = nullptr;
  int32_t ownOutCapacity_ = 0;
  // A large packet being read straight into the block its message will
  // own: bulkSize_ bytes on the wire, bulkFilled_ of them read.
  uint8_t* bulk_ = nullptr;
  int32_t bulkSize_ = 0;
  int32_t bulkFilled_ = 0;
  bool incomplete_ = false;
  MessageList replies_;
  int64_t replyBytes_ = 0;
  MessageList queued_;
  int64_t queuedBytes_ = 0;
  MessageList undeliverable_;
  SplayMap<uint32_t> awaited_;
  ListenerMap listeners_;
  UTValueList<SyncPair> syncs_;  // newest first
  STPForwardingResolver* resolver_ = nullptr;
  bool hostMode_ = false;
  int32_t* peerOffset_ = nullptr;
  int32_t* peerLength_ = nullptr;
  int32_t* peerCapacity_ = nullptr;
  uint8_t** peerData_ = nullptr;
  STPHostCallback notify_ = nullptr;
  int32_t notifyArgument_ = 0;
  TransportSet blockedBy_;
  TransportSet blocking_;
};

// Holds a reference on a transport for a scope.
class STPTransportDeliverGuard {
 public:
  explicit STPTransportDeliverGuard(STPTransport* transport) : transport_(transport) {
    if (transport_ != nullptr) transport_->addRef();
  }
  ~STPTransportDeliverGuard() {
    if (transport_ != nullptr) transport_->release();
  }
  STPTransportDeliverGuard(const STPTransportDeliverGuard&) = delete;
  STPTransportDeliverGuard& operator=(const STPTransportDeliverGuard&) = delete;

 private:
  STPTransport* transport_;
};
