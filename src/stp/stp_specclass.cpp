/*
 * Runs one virtual connection over a shared transport, from registering for packets to dispatching
 * them and bracketing sends. setTransport creates the listener, which hands packets to
 * deliverMessage; that finds the table row, asks the transport whether delivery may happen now,
 * calls the derived class's handler and sends the reply. Senders call beginSend and, if it
 * succeeds, endSend with the same wait and condition, so that deliveryDepth_ balances. Sends are
 * refused until negotiated_ is set. The reference count starts at one, and release deletes the
 * object when it reaches zero.
 */
#include "stp/stp_specclass.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/hostlog/kavro_log.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "platform/plat_proc.h"
#include "util/loop/ut_idle.h"

namespace {

// Builds one owned string for each row: group G, numbers 3 and 7, kind msg and row open give
// G[3,7]::msg_open. An empty table gives null, which the name getters test for.
char** newScopeNames(const char* group, int32_t localRN, int32_t remoteRN,
                     const STPMessageRow* rows, int32_t count, const char* kind) {
  if (count <= 0) return nullptr;
  char** names = static_cast<char**>(gen_alloc_hook(static_cast<uint64_t>(count), sizeof(char*)));
  for (int32_t i = 0; i < count; ++i)
    names[i] =
        gen_asprintf_varargs("%s[%d,%d]::%s_%s", group, localRN, remoteRN, kind, rows[i].name);
  return names;
}

// Before a transport is attached the numbers are not known yet.
char** newUnattachedScopeNames(const char* group, const STPMessageRow* rows, int32_t count,
                               const char* kind) {
  // These names last until setTransport calls rebuildNames, which frees them and puts the real
  // numbers in.
  if (count <= 0) return nullptr;
  char** names = static_cast<char**>(gen_alloc_hook(static_cast<uint64_t>(count), sizeof(char*)));
  for (int32_t i = 0; i < count; ++i)
    names[i] = gen_asprintf_varargs("%s[?,?]::%s_%s", group, kind, rows[i].name);
  return names;
}

// The count must be the one the array was built with, so callers free before they change a count.
// Nulling the caller's pointer makes a second call do nothing.
void freeNames(char*** names, int32_t count) {
  if (*names == nullptr) return;
  for (int32_t i = 0; i < count; ++i) gen_free_hook((*names)[i]);
  gen_free_hook(*names);
  *names = nullptr;
}

}  // namespace

// --- listener ---

STPSpecClass_HandleMessages::STPSpecClass_HandleMessages(STPSpecClass* specClass)
    : specClass_(specClass) {
  // The connection must already have its transport and both routing numbers, because they are read
  // here. The loop relies on the kinds being consecutive values from Control to Binary. The remote
  // number comes first, as the packets come from the peer.
  STPTransport* transport = specClass_->getTransport();
  for (int32_t kind = STPKind::Control; kind <= STPKind::Binary; ++kind)
    transport->addListener(specClass_->getRemoteRN(), specClass_->getLocalRN(), this, kind);
}

STPSpecClass_HandleMessages::~STPSpecClass_HandleMessages() {
  // The transport is looked up through the connection, so the listener must be deleted while
  // transport_ still points at the one it registered with.
  specClass_->getTransport()->removeListener(this);
}

// False means the packet was not dispatched and has to be offered again later. The second argument
// plays no part.
bool STPSpecClass_HandleMessages::handleMessage(STPInMessage* message, bool) {
  return specClass_->deliverMessage(message, message->kind, message->messageId);
}

const char* STPSpecClass_HandleMessages::getName() { return specClass_->getGroupName(); }

const char* STPSpecClass_HandleMessages::getMessageName(STPInMessage* message) {
  // The id may still be -1 for a name that is not in the table; getIncomingName then returns an
  // empty string.
  if (message->kind == STPKind::Ascii || message->kind == STPKind::Binary)
    return specClass_->getIncomingName(message->messageId);
  return nullptr;
}

// --- lifetime ---

STPSpecClass::STPSpecClass() {
  logName_ = gen_asprintf_varargs("Uninitialized STPSpecClass: 0x%I64x",
                                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
  // Keeps getRetryHandler from returning null before a transport is attached. setTransport
  // replaces it unless setRetryHandler was called first.
  retryHandler_ = new STPRetryHandler(static_cast<STPTransport*>(nullptr));
  // Both directions start on the same owned log, which is also what setLog goes back to when given
  // null.
  ownLog_ = new STPLog();
  sendLog_ = ownLog_;
  receiveLog_ = ownLog_;
}

STPSpecClass::~STPSpecClass() {
  // The count starts at 1, so deleting a fresh connection directly trips this check; release is
  // the way to end one.
  ASSERT(refCount_ == 0 ? 1 : 0, "refCount == 0", "shared/stp_transport/stp_specclass", 461, 0);
  delete retryHandler_;
  // The listener goes first, because its destructor calls the transport to unregister and needs
  // our reference to be still held.
  if (transport_ != nullptr) {
    delete listener_;
    transport_->release();
  }
  gen_free_hook(peerName_);
  gen_free_hook(peerVersionStamp_);
  gen_free_hook(tagMap_);
  freeNames(&receivedFormats_, outgoingCount_);
  gen_free_hook(outgoing_);
  clearExtra();
  delete ownLog_;
  gen_free_hook(logName_);
  freeScopeNames();
}

void STPSpecClass::setInterface(const char* groupName, const char* role, const char* versionStamp,
                                uint32_t negotiationFlags, const char* const* fieldNames,
                                int32_t fieldCount, const STPMessageRow* incoming,
                                int32_t incomingCount, const STPMessageRow* outgoing,
                                int32_t outgoingCount) {
  // May replace an earlier interface, so each array is freed under its old count before the new
  // count is stored. Apart from the copied outgoing rows, the tables and strings are kept as bare
  // pointers and must outlive the connection.
  freeScopeNames();
  groupName_ = groupName;
  role_ = role;
  versionStamp_ = versionStamp;
  negotiationFlags_ = negotiationFlags;
  fieldNames_ = fieldNames;
  fieldCount_ = fieldCount;
  gen_free_hook(tagMap_);
  tagMap_ = nullptr;
  if (fieldCount > 0) {
    tagMap_ = static_cast<int32_t*>(gen_alloc_hook(static_cast<uint64_t>(fieldCount), 4));
    // A tag of -1 means the peer has not named this field; getTag gives the same answer for a
    // field out of range.
    for (int32_t i = 0; i < fieldCount; ++i) tagMap_[i] = -1;
  }
  incoming_ = incoming;
  incomingCount_ = incomingCount;
  // Has to come before outgoingCount_ changes, since the array holds one slot for each old
  // outgoing row.
  freeNames(&receivedFormats_, outgoingCount_);
  gen_free_hook(outgoing_);
  outgoing_ = nullptr;
  outgoingCount_ = outgoingCount;
  if (outgoingCount > 0)
    outgoing_ = static_cast<STPMessageRow*>(
        gen_memdup(outgoing, static_cast<uint64_t>(outgoingCount) * sizeof(STPMessageRow)));
  if (transport_ != nullptr) {
    rebuildNames();
  } else {
    const char* group = groupName_ != nullptr ? groupName_ : "UnknownGroupName";
    incomingScopeNames_ = newUnattachedScopeNames(group, incoming_, incomingCount_, "msg");
    sendScopeNames_ = newUnattachedScopeNames(group, outgoing_, outgoingCount_, "send");
  }
}

void STPSpecClass::freeScopeNames() {
  freeNames(&incomingScopeNames_, incomingCount_);
  freeNames(&sendScopeNames_, outgoingCount_);
}

// The names contain the routing numbers, so they are built anew whenever the numbers or the tables
// change. Group G with 3 and 7 logs as STP__G [3,7].
void STPSpecClass::rebuildNames() {
  const char* group = groupName_ != nullptr ? groupName_ : "UnknownGroupName";
  gen_free_hook(logName_);
  logName_ = gen_asprintf_varargs("STP__%s [%d,%d]", group, localRN_, remoteRN_);
  logNameSet_ = true;
  freeScopeNames();
  incomingScopeNames_ = newScopeNames(group, localRN_, remoteRN_, incoming_, incomingCount_, "msg");
  sendScopeNames_ = newScopeNames(group, localRN_, remoteRN_, outgoing_, outgoingCount_, "send");
}

void STPSpecClass::setTransport(STPTransport* transport, int32_t localRN, int32_t remoteRN,
                                uint32_t channelId) {
  // The new reference is taken before the old one is dropped, so passing the current transport
  // again cannot release its last reference.
  if (transport != nullptr) transport->addRef();
  if (transport_ != nullptr) {
    // Done while transport_ is still the old transport, from which the listener must unregister.
    delete listener_;
    listener_ = nullptr;
    transport_->release();
  }
  transport_ = transport;
  // Zero asks for the derived class's default, each side on its own: 5 and 0 keep 5 as the local
  // number and take the default remote number.
  localRN_ = localRN != 0 ? localRN : getDefaultLocalRN();
  remoteRN_ = remoteRN != 0 ? remoteRN : getDefaultRemoteRN();
  channelId_ = channelId;
  // Created after the numbers are stored, because its constructor registers with them.
  if (transport_ != nullptr) listener_ = new STPSpecClass_HandleMessages(this);
  rebuildNames();
  // The default handler holds a transport pointer without a reference, so it is replaced together
  // with the transport.
  setRetryHandlerDefault(new STPRetryHandler(transport_));
}

void STPSpecClass::addRef() {
  // Once destruction has begun, references no longer count, so a scoped hold taken from code run
  // by the destructor is harmless.
  if (!destructionBegun_) ++refCount_;
}

void STPSpecClass::release() {
  if (destructionBegun_) return;
  if (--refCount_ <= 0) {
    // Set before the delete, so that a release made during destruction returns early and does not
    // delete a second time.
    destructionBegun_ = true;
    delete this;
  }
}

// --- retry handlers ---

void STPSpecClass::setRetryHandlerDefault(RetryHandler* retryHandler) {
  ASSERT(retryHandler != nullptr ? 1 : 0, "rt != NULL", "shared/stp_transport/stp_specclass", 588,
         0);
  // Ownership passes to the connection in either case: a default that loses to the user's handler
  // is deleted at once.
  if (retryHandlerSetByUser_) {
    delete retryHandler;
    return;
  }
  delete retryHandler_;
  retryHandler_ = retryHandler;
}

void STPSpecClass::setRetryHandler(RetryHandler* retryHandler) {
  ASSERT(retryHandler != nullptr ? 1 : 0, "rt != NULL", "shared/stp_transport/stp_specclass", 611,
         0);
  // Setting the handler already in place must not free it. From here on setRetryHandlerDefault
  // discards what it is given.
  if (retryHandler != retryHandler_) delete retryHandler_;
  retryHandler_ = retryHandler;
  retryHandlerSetByUser_ = true;
}

// --- logs and state ---

void STPSpecClass::setLog(STPLog* log) {
  // Sets both directions at once, undoing separate choices made with setSendLog or setReceiveLog.
  sendLog_ = log != nullptr ? log : ownLog_;
  receiveLog_ = sendLog_;
}

// Null is stored as it is, unlike in setLog, and beginSend and endSend then write no log.
void STPSpecClass::setSendLog(STPLog* log) { sendLog_ = log; }

void STPSpecClass::setReceiveLog(STPLog* log) { receiveLog_ = log; }

void STPSpecClass::setLogFullMessages(bool on) {
  if (sendLog_ != nullptr) sendLog_->setFullMessages(on);
  if (receiveLog_ != nullptr) receiveLog_->setFullMessages(on);
}

void STPSpecClass::markDown() {
  // The hook runs if at least one direction was still up. Both flags are cleared before it, so a
  // markDown made from inside the hook returns here.
  if (!sendUp_ && !receiveUp_) return;
  sendUp_ = false;
  receiveUp_ = false;
  onConnectionDown();
}

void STPSpecClass::logDirection(bool sending) { QXRLog_Direction(channelId_, sending ? 0 : 1); }

// --- names and lookups ---

const char* STPSpecClass::getIncomingName(int32_t index) const {
  // Any index outside the table, including the -1 of an unknown message, gives an empty string and
  // not null.
  if (index < 0 || index >= incomingCount_) return "";
  return incoming_[index].name;
}

const char* STPSpecClass::getIncomingScopeName(int32_t index) const {
  if (incomingScopeNames_ == nullptr || index < 0 || index >= incomingCount_) return "";
  return incomingScopeNames_[index];
}

const char* STPSpecClass::getSendScopeName(int32_t index) const {
  if (sendScopeNames_ == nullptr || index < 0 || index >= outgoingCount_) return "";
  return sendScopeNames_[index];
}

// The name is a counted word and need not end in NUL. Equal first characters are not enough: the
// word op, length 2, agrees with the row open, but row[2] is e and not NUL, so the row is passed
// over. The result is the index that deliverMessage uses as message id.
int32_t STPSpecClass::findIncomingIdN(const char* name, int32_t length) const {
  if (name == nullptr || length <= 0) return -1;
  for (int32_t i = 0; i < incomingCount_; ++i) {
    const char* row = incoming_[i].name;
    if (std::strncmp(row, name, static_cast<size_t>(length)) == 0 && row[length] == '\0') return i;
  }
  return -1;
}

int32_t STPSpecClass::findIncomingId(const char* name) const {
  if (name == nullptr || name[0] == '\0') return -1;
  return findIncomingIdN(name, static_cast<int32_t>(std::strlen(name)));
}

const STPMessageRow* STPSpecClass::findOutgoingN(const char* name, int32_t length) const {
  if (name == nullptr || length <= 0) return nullptr;
  auto same = [&](const char* row) {
    return std::strncmp(row, name, static_cast<size_t>(length)) == 0 && row[length] == '\0';
  };
  // The interface's own rows win over the extra ones, which are messages the peer listed and this
  // table lacks. A pointer into extra_ must not be kept across a negotiation, which may free or
  // move that array.
  for (int32_t i = 0; i < outgoingCount_; ++i)
    if (same(outgoing_[i].name)) return &outgoing_[i];
  for (int32_t i = 0; i < extraCount_; ++i)
    if (same(extra_[i].name)) return &extra_[i];
  return nullptr;
}

const STPMessageRow* STPSpecClass::findOutgoing(const char* name) const {
  if (name == nullptr) return nullptr;
  return findOutgoingN(name, static_cast<int32_t>(std::strlen(name)));
}

const STPMessageRow* STPSpecClass::getOutgoingRow(int32_t index) const {
  if (index < 0 || index >= outgoingCount_) return nullptr;
  return &outgoing_[index];
}

// --- base dispatchers ---

void STPSpecClass::handleAsciiMessage(STPInMessage*, STPMessage*, int32_t) {
  // Reached when the derived class does not override the handler for a kind that arrives; the
  // packet still counts as delivered.
  gen_warning("unexpected stp ascii message");
}

void STPSpecClass::handleBinaryMessage(STPInMessage*, STPMessage*, int32_t) {
  gen_warning("unexpected stp binary message");
}

int32_t STPSpecClass::handleCommandMessage(STPInMessage*, STPMessage*, int32_t, int32_t) {
  gen_warning("unexpected stp command message");
  // deliverMessage puts this value into the reply as __ret, so the peer sees 0 for an unhandled
  // command.
  return 0;
}

// --- delivery ---

bool STPSpecClass::deliverMessage(STPInMessage* message, int32_t kind, int32_t id) {
  // A handler may drop the last outside reference; this hold keeps the object alive until the
  // final lines below have run.
  STPSpecClassRef hold(this);
  // Such a packet names its message by its first word. The index found is written back, so
  // getMessageName and a later delivery see it. An unknown name stays -1 and still reaches the
  // handler, with no row.
  if (id == -1 && (kind == STPKind::Command || kind == STPKind::Ascii)) {
    int32_t length = 0;
    const char* name = message->asciiPeekWord(&length);
    id = findIncomingIdN(name, length);
    message->messageId = id;
  }
  const STPMessageRow* row = nullptr;
  if (kind == STPKind::Control) {
    // Control packets have no table row, so their delivery rule comes from the id: 8 gets
    // AnyDepth, 9 gets SameTransactionOnly.
    message->flags |= id < 9 ? STPFlag::AnyDepth : STPFlag::SameTransactionOnly;
  } else if (id >= 0 && id < incomingCount_) {
    row = &incoming_[id];
    // Two row bits are passed on to the packet: row flags 0x94 add 0x14. This must happen before
    // canDeliver, which is handed the message.
    message->flags |= row->flags & (0x4 | 0x10);
  }
  const char* rowName = row != nullptr ? row->name : "N/A";

  // A refused packet leaves before any depth, transaction or reply is set up, so there is nothing
  // to undo. Being unattached counts as a refusal too.
  if (transport_ == nullptr || !transport_->canDeliver(message)) {
    KAVRO_LogPrintf(logName_, "Note: Delaying delivery of %s (%d,%d)", rowName,
                    static_cast<int32_t>(message->sequence),
                    static_cast<int32_t>(message->transactionId));
    // The reference keeps this object alive until every held packet is in.
    if (++delayedCount_ == 1) addRef();
    message->deliveryWasDelayed = true;
    return false;
  }

  // Only noted: the packet is dispatched all the same.
  if (!receiveUp_)
    KAVRO_LogPrintf(logName_, "Note: Delivering when receiving is down: %s (%d,%d)", rowName,
                    static_cast<int32_t>(message->sequence),
                    static_cast<int32_t>(message->transactionId));
  // Depth and transaction are in place before any handler runs, so nested waits and sends see
  // them, and they are undone in reverse order after the reply.
  STPTransport::incMessageDepth();
  STPTransport::pushTransaction(message->transactionId, message->depth, message->flags);
  STPMessage* reply = nullptr;
  // Handlers get a null reply when the peer asked for none, and must allow for it.
  if ((message->flags & STPFlag::ReplyWanted) != 0)
    reply = transport_->newReply(localRN_, remoteRN_, message->sequence, 0);
  if (row != nullptr && (row->flags & STP_ROW_FOREGROUND) != 0) bringToForeground();

  ++deliveryDepth_;
  switch (kind) {
    case STPKind::Control:
      // Control packets bypass preDispatch and postDispatch, and an id not listed here is dropped
      // without a warning.
      if (id == CTL_MID_NEGOTIATE) {
        logDirection(false);
        handleNegotiate(message);
      } else if (id == CTL_MID_INTERFACE) {
        logDirection(false);
        handleInterfaceRequest(message, reply);
      } else if (id == CTL_MID_SYNC) {
        logDirection(false);
        handleSync();
      }
      break;
    case STPKind::Command: {
      int32_t action = static_cast<int32_t>(message->asciiGetNumberMember("__action"));
      preDispatch();
      int32_t result = handleCommandMessage(message, reply, id, action);
      postDispatch();
      // Just the low byte of the result travels: 300 arrives as 44 and -1 as 255.
      if (reply != nullptr) reply->asciiPutNumberMember("__ret", static_cast<uint8_t>(result));
      break;
    }
    case STPKind::Ascii:
      preDispatch();
      logDirection(false);
      handleAsciiMessage(message, reply, id);
      postDispatch();
      break;
    case STPKind::Binary:
      preDispatch();
      logDirection(false);
      handleBinaryMessage(message, reply, id);
      postDispatch();
      break;
    default:
      gen_warning("Unknown STP message type received");
      break;
  }
  --deliveryDepth_;

  if (reply != nullptr) {
    // Tested after the dispatch, because the handler may have taken the sending side down; the
    // reply is then deleted unsent.
    if (sendUp_) {
      logDirection(true);
      transport_->sendAndFlush(reply, 2, nullptr);
    }
    delete reply;
  }
  STPTransport::popTransaction();
  STPTransport::decMessageDepth();

  // Settles the count kept for held packets. With two held, the count goes 1, 2 and later 1, 0;
  // the first step took a reference and the last gives it back, while the hold above still
  // protects this object.
  if (delayedCount_ > 0 && message->deliveryWasDelayed) {
    KAVRO_LogPrintf(logName_, "Note: Delivered delayed message %s (%d,%d)", rowName,
                    static_cast<int32_t>(message->sequence),
                    static_cast<int32_t>(message->transactionId));
    if (--delayedCount_ == 0) {
      KAVRO_LogString(logName_, "Note: Finished delivering all delayed messages on connection");
      release();
    }
  }
  return true;
}

// --- sending ---

bool STPSpecClass::beginSend(const STPMessageRow* row, bool wait, RetryHandler** retryHandlerInOut,
                             RetryCondition* condition, STPStatus* status) {
  // The first failing test decides the error, and the null test must come first because a later
  // one uses the transport. A row that expects a reply needs the receiving side up as well. A row
  // with id -1, unknown to the peer, passes only if the peer's flags have bit 0x1.
  STPStatus error;
  if (transport_ == nullptr)
    error = STPStatus("Attempted send on NULL transport.", STP_STATUS_WRONG_STATE);
  else if (!negotiated_)
    error = STPStatus("Attempted send before negotiation is complete.", STP_STATUS_WRONG_STATE);
  else if (!sendUp_ || ((row->flags & STP_ROW_REPLY) != 0 && !receiveUp_))
    error = STPStatus("[send]: virtual connection is down", STP_STATUS_BROKEN);
  else if (transport_->isPhysicallyDown())
    error = STPStatus("[send]: physical connection is down", STP_STATUS_PEER_CLOSED);
  else if (row->id == -1 && (peerFlags_ & 0x1) == 0)
    error = STPStatus("[send]: sending a message the other side does not support",
                      STP_STATUS_NOT_SUPPORTED);
  // On success the caller's status is left untouched, so an older error in it is not cleared.
  if (error.code != STP_STATUS_OK && status != nullptr) *status = error;

  // A failure is logged as a complete entry. On success the entry stays open after the message
  // name, for the sender to go on with.
  if (sendLog_ != nullptr && (row->flags & STP_ROW_NO_LOG) == 0) {
    sendLog_->logStart(this);
    if (error.code != STP_STATUS_OK) {
      sendLog_->printf("SEND FAILED: %s (%s)\n", row->name, error.message);
      sendLog_->logEnd(this);
    } else {
      sendLog_->append("SEND: ");
      sendLog_->append(row->name);
      sendLog_->append(": ");
    }
  }
  if (error.code != STP_STATUS_OK) return false;

  logDirection(true);
  // The connection's handler is handed back through the pointer, so the sender can pass the same
  // one to endSend.
  if (retryHandlerInOut != nullptr && *retryHandlerInOut == nullptr) {
    *retryHandlerInOut = getRetryHandler();
    ASSERT(*retryHandlerInOut != nullptr ? 1 : 0, "*pRt != NULL",
           "shared/stp_transport/stp_specclass", 1492, 0);
  }
  // Without a wait, neither the depth nor the conditions change, which is why endSend must be told
  // the same value.
  if (!wait) return true;
  if (condition != nullptr) {
    ASSERT(retryHandlerInOut != nullptr && *retryHandlerInOut != nullptr ? 1 : 0,
           "(pRt != NULL) && (*pRt != NULL)", "shared/stp_transport/stp_specclass", 1499, 0);
    (*retryHandlerInOut)->installCondition(condition);
  }
  // Raised only when true is about to be returned; calling endSend with wait set after a failed
  // beginSend would unbalance the depth.
  ++deliveryDepth_;
  return true;
}

bool STPSpecClass::endSend(const STPMessageRow* row, bool wait, RetryHandler* retryHandler,
                           RetryCondition* condition, int64_t sent) {
  // Zero alone means failure. Any other value counts as sent, even the -1 that synchronize passes.
  if (sendLog_ != nullptr && (row->flags & STP_ROW_NO_LOG) == 0 && sent == 0) {
    sendLog_->logStart(this);
    sendLog_->printf("\tFAILED TO SEND: %s, transport indicates error", row->name);
    sendLog_->logEnd(this);
  }
  if (wait) {
    --deliveryDepth_;
    // The handler can outlive this send, so the condition must not stay installed on it.
    if (retryHandler != nullptr && condition != nullptr) retryHandler->removeCondition(condition);
  }
  return sent != 0;
}

// --- retry condition and handler ---

STP_RetryCondition::STP_RetryCondition(STPSpecClass* specClass) : specClass_(specClass) {
  specClass_->addRef();
}

STP_RetryCondition::~STP_RetryCondition() { specClass_->release(); }

bool STP_RetryCondition::allowsRetry() { return !specClass_->isDown(); }

// The base class reads the transport here, so the connection must not be null, and a later
// setTransport is not noticed. No reference is taken: the connection must outlive the handler.
IdleConnRetryHandler::IdleConnRetryHandler(STPSpecClass* connection, int32_t limitMs,
                                           int32_t stepMs)
    : TimeoutSTPRetryHandler(connection->getTransport(), limitMs),
      stepMs_(stepMs),
      connection_(connection) {}

bool IdleConnRetryHandler::retryOp() {
  // Asked before the base reasons, so that a lost connection ends the wait even while the shared
  // transport is healthy.
  if (connection_ != nullptr && connection_->isDown()) {
    QXRLog_String("retryOp", "bool IdleConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}

void IdleConnRetryHandler::waitForProgress() {
  IdleNotifier* notifier = getIdleNotifier();
  if (notifier == nullptr) {
    // The loop is gone (process shutdown): wait the step instead of spinning.
    plat::sleep_ms(static_cast<uint32_t>(stepMs_ > 0 ? stepMs_ : 0));
    return;
  }
  // Turns the whole event loop instead of one transport, so timers and other sockets are served
  // during the wait. The step time goes to the socket call, which comes last.
  notifier->notifyIdle(false);
  notifier->notifyTimers(true);
  notifier->notifySocketActivity(stepMs_, true, true);
}

void allowSetForegroundWindowAny() {}
