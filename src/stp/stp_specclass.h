// One virtual connection: a pair of routing numbers on a shared transport
// through which one message interface talks to one peer. Derived interface
// classes supply the message tables and the dispatchers.
#pragma once
#include <cstdint>

#include "stp/stp_log.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_transport.h"

// A row of a message table: the static tables hold these four members in
// this order.
struct STPMessageRow {
  const char* name;
  const char* format;
  int32_t id;
  uint32_t flags;
};

// Row flags.
constexpr uint32_t STP_ROW_REPLY = 0x1;
constexpr uint32_t STP_ROW_ONE_WAY = 0x2;
constexpr uint32_t STP_ROW_FOREGROUND = 0x80;
constexpr uint32_t STP_ROW_NO_LOG = 0x100;

class STPSpecClass;

// Registers its connection with the transport for the control, command,
// ASCII and binary packets the peer sends it.
class STPSpecClass_HandleMessages : public ResponseListener {
 public:
  explicit STPSpecClass_HandleMessages(STPSpecClass* specClass);
  ~STPSpecClass_HandleMessages() override;
  bool handleMessage(STPInMessage* message, bool onlyRecipient) override;
  const char* getName() override;
  const char* getMessageName(STPInMessage* message) override;

 private:
  STPSpecClass* specClass_;
};

class STPSpecClass {
 public:
  STPSpecClass();
  STPSpecClass(const STPSpecClass&) = delete;
  STPSpecClass& operator=(const STPSpecClass&) = delete;
  virtual ~STPSpecClass();

  // --- lifetime and attachment ---
  void setTransport(STPTransport* transport, int32_t localRN, int32_t remoteRN, uint32_t channelId);
  STPTransport* getTransport() const { return transport_; }
  void addRef();
  void release();
  int32_t getRefCount() const { return refCount_; }

  // --- retry handlers (owned) ---
  void setRetryHandlerDefault(RetryHandler* retryHandler);
  virtual void setRetryHandler(RetryHandler* retryHandler);
  virtual RetryHandler* getRetryHandler() { return retryHandler_; }

  // --- logs (not owned; null means the connection's own) ---
  void setLog(STPLog* log);
  void setSendLog(STPLog* log);
  void setReceiveLog(STPLog* log);
  void setLogFullMessages(bool on);
  STPLog* getSendLog() const { return sendLog_; }
  STPLog* getReceiveLog() const { return receiveLog_; }

  // --- state ---
  void markDown();
  void markSendDown() { sendUp_ = false; }
  void markReceiveDown() { receiveUp_ = false; }
  bool isDown() const { return !sendUp_ && !receiveUp_; }
  bool isSendDown() const { return !sendUp_; }
  bool isReceiveDown() const { return !receiveUp_; }
  bool isNegotiated() const { return negotiated_; }
  int32_t getLocalRN() const { return localRN_; }
  int32_t getRemoteRN() const { return remoteRN_; }
  int32_t getDeliveryDepth() const { return deliveryDepth_; }

  // --- names and lookups ---
  const char* getGroupName() const { return groupName_; }
  const char* getLogName() const { return logName_; }
  int32_t getIncomingCount() const { return incomingCount_; }
  const char* getIncomingName(int32_t index) const;
  const char* getIncomingScopeName(int32_t index) const;
  const char* getSendScopeName(int32_t index) const;
  int32_t findIncomingIdN(const char* name, int32_t length) const;
  int32_t findIncomingId(const char* name) const;
  const STPMessageRow* findOutgoing(const char* name) const;
  const STPMessageRow* findOutgoingN(const char* name, int32_t length) const;
  const STPMessageRow* getOutgoingRow(int32_t index) const;

  // --- sending (the protocol every generated sender follows) ---
  bool beginSend(const STPMessageRow* row, bool wait, RetryHandler** retryHandlerInOut,
                 RetryCondition* condition, STPStatus* status);
  bool endSend(const STPMessageRow* row, bool wait, RetryHandler* retryHandler,
               RetryCondition* condition, int64_t sent);

  // --- negotiation and control messages ---
  void sendNegotiate(bool waitForWrite, RetryHandler* retryHandler, STPStatus* status);
  void handleNegotiate(STPInMessage* message);
  void awaitTags(RetryHandler* retryHandler, STPStatus* status);
  void negotiate(RetryHandler* retryHandler, STPStatus* status);
  // Both ends are this program with the same tables: ids are positions.
  void negotiateIdentity();
  void negotiateLocal(RetryHandler* retryHandler);
  void handleInterfaceRequest(STPInMessage* message, STPMessage* reply);
  void requestInterface(RetryHandler* retryHandler, STPStatus* status);
  void synchronize(RetryHandler* retryHandler, STPStatus* status);
  void handleSync();
  bool isSyncPending() const { return syncPending_; }
  bool isInterfaceReceived() const { return interfaceReceived_; }
  const char* getPeerName() const { return peerName_ != nullptr ? peerName_ : ""; }
  const char* getPeerVersionStamp() const {
    return peerVersionStamp_ != nullptr ? peerVersionStamp_ : "";
  }
  uint32_t getPeerFlags() const { return peerFlags_; }
  int32_t getExtraCount() const { return extraCount_; }
  const STPMessageRow* getExtraRow(int32_t index) const {
    return index >= 0 && index < extraCount_ ? &extra_[index] : nullptr;
  }
  int32_t getTag(int32_t field) const {
    return field >= 0 && field < fieldCount_ ? tagMap_[field] : -1;
  }

  // --- delivery ---
  bool deliverMessage(STPInMessage* message, int32_t kind, int32_t id);
  void logDirection(bool sending);
  // No window here: both do nothing.
  void bringToForeground() {}

 protected:
  virtual STPSpecClass* onConnectionDown() { return this; }
  virtual int32_t getDefaultLocalRN() = 0;
  virtual int32_t getDefaultRemoteRN() = 0;
  virtual STPSpecClass* preDispatch() { return this; }
  virtual STPSpecClass* postDispatch() { return this; }
  virtual void handleAsciiMessage(STPInMessage* message, STPMessage* reply, int32_t index);
  virtual void handleBinaryMessage(STPInMessage* message, STPMessage* reply, int32_t index);
  virtual int32_t handleCommandMessage(STPInMessage* message, STPMessage* reply, int32_t index,
                                       int32_t action);

  // Filled by the derived interface's constructor: the tables are static,
  // sorted by name; the outgoing rows are copied so negotiation can
  // rewrite their ids and flags.
  void setInterface(const char* groupName, const char* role, const char* versionStamp,
                    uint32_t negotiationFlags, const char* const* fieldNames, int32_t fieldCount,
                    const STPMessageRow* incoming, int32_t incomingCount,
                    const STPMessageRow* outgoing, int32_t outgoingCount);

  // A sender waiting for its reply counts as a delivery in progress.
  void raiseDeliveryDepth() { ++deliveryDepth_; }
  void lowerDeliveryDepth() { --deliveryDepth_; }

  // Negotiation state.
  bool negotiated_ = false;
  bool interfaceReceived_ = false;
  bool syncPending_ = false;
  const char* const* fieldNames_ = nullptr;
  int32_t fieldCount_ = 0;
  const char* role_ = "";
  const char* versionStamp_ = "";
  uint32_t negotiationFlags_ = 0;
  char* peerName_ = nullptr;
  char* peerVersionStamp_ = nullptr;
  uint32_t peerFlags_ = 0;
  int32_t* tagMap_ = nullptr;
  STPMessageRow* outgoing_ = nullptr;
  int32_t outgoingCount_ = 0;
  STPMessageRow* extra_ = nullptr;
  int32_t extraCount_ = 0;
  char** receivedFormats_ = nullptr;  // owned formats of outgoing rows

 private:
  void rebuildNames();
  void clearExtra();
  const char* groupNameOrNull() const;
  void freeScopeNames();

  char* logName_ = nullptr;
  bool logNameSet_ = false;
  STPTransport* transport_ = nullptr;
  int32_t localRN_ = 0;
  int32_t remoteRN_ = 0;
  STPLog* sendLog_ = nullptr;
  STPLog* receiveLog_ = nullptr;
  int32_t deliveryDepth_ = 0;
  int32_t refCount_ = 1;
  bool destructionBegun_ = false;
  bool retryHandlerSetByUser_ = false;
  RetryHandler* retryHandler_ = nullptr;
  STPLog* ownLog_ = nullptr;
  uint32_t channelId_ = 0;
  const char* groupName_ = nullptr;
  const STPMessageRow* incoming_ = nullptr;
  int32_t incomingCount_ = 0;
  char** incomingScopeNames_ = nullptr;
  char** sendScopeNames_ = nullptr;
  bool sendUp_ = true;
  bool receiveUp_ = true;
  int32_t delayedCount_ = 0;
  STPSpecClass_HandleMessages* listener_ = nullptr;
};

// Holds a reference on a connection for a scope.
class STPSpecClassRef {
 public:
  explicit STPSpecClassRef(STPSpecClass* spec) : spec_(spec) { spec_->addRef(); }
  ~STPSpecClassRef() { spec_->release(); }
  STPSpecClassRef(const STPSpecClassRef&) = delete;
  STPSpecClassRef& operator=(const STPSpecClassRef&) = delete;

 private:
  STPSpecClass* spec_;
};

// Vetoes a wait once its connection is down in both directions; holds a
// reference on the connection while it lives.
class STP_RetryCondition : public RetryCondition {
 public:
  explicit STP_RetryCondition(STPSpecClass* specClass);
  ~STP_RetryCondition() override;
  bool allowsRetry() override;

 private:
  STPSpecClass* specClass_;
};

// Waits for a reply on one debugger connection: gives up at its time limit
// or as soon as the connection is down; each wait step is one retry-mode
// turn of the global event loop.
class IdleConnRetryHandler : public TimeoutSTPRetryHandler {
 public:
  IdleConnRetryHandler(STPSpecClass* connection, int32_t limitMs, int32_t stepMs);
  bool retryOp() override;
  void endOp() override {}
  void waitForProgress() override;
  bool checkFlag() override { return false; }

 private:
  int32_t stepMs_;
  STPSpecClass* connection_;
};

// Lets any process bring its window to the front; nothing to do here.
void allowSetForegroundWindowAny();
