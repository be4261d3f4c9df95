// Negotiation of message ids and field tags with the peer, and the other
// control messages (interface request, sync) of a virtual connection.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "stp/stp_specclass.h"

namespace {

// Compares a NUL-terminated name with a counted word as strcmp would.
int32_t compareWord(const char* name, const char* word, int32_t length) {
  // The NUL test matters when the word is a prefix of the name: print against pri, length 3,
  // compares equal, but print[3] is not NUL, so the result is 1 and the name sorts after the word.
  // The merge loops below depend on this order.
  int32_t c = std::strncmp(name, word, static_cast<size_t>(length));
  if (c != 0) return c;
  return name[length] == '\0' ? 0 : 1;
}

// Control bodies are read member by member from their start, so a member
// the peer left out does not hide the ones after it.
struct BodyStart {
  int32_t scan;
  int32_t offset;
  explicit BodyStart(STPInMessage* m) : scan(m->asciiScan), offset(m->readOffset()) {}
  // The position is stored as an offset and added to the message's start again. Both the scan
  // state and the read position must go back together.
  void rewind(STPInMessage* m) const {
    m->asciiScan = scan;
    m->readPos = m->start + offset;
  }
};

// Lets callers pass a null status when they do not care for the error.
void setStatus(STPStatus* status, const char* text, int32_t code) {
  if (status != nullptr) *status = STPStatus(text, code);
}

}  // namespace

const char* STPSpecClass::groupNameOrNull() const {
  return groupName_ != nullptr ? groupName_ : "NULL groupName";
}

// Extra rows own their name and format, unlike outgoing rows, hence the casts. Resetting the count
// makes getExtraRow return null for any index.
void STPSpecClass::clearExtra() {
  for (int32_t i = 0; i < extraCount_; ++i) {
    gen_free_hook(const_cast<char*>(extra_[i].name));
    gen_free_hook(const_cast<char*>(extra_[i].format));
  }
  gen_free_hook(extra_);
  extra_ = nullptr;
  extraCount_ = 0;
}

void STPSpecClass::sendNegotiate(bool waitForWrite, RetryHandler*, STPStatus* status) {
  // Keeps the connection alive while the send below may run other code that releases it.
  STPSpecClassRef hold(this);
  if (transport_ == nullptr) {
    setStatus(status, "[sendNegotiate]: cannot send with NULL transport", STP_STATUS_WRONG_STATE);
    return;
  }
  if (!sendUp_) {
    setStatus(status, "[sendNegotiate]: virtual connection is down", STP_STATUS_BROKEN);
    return;
  }
  STPMessage* m = transport_->newRequest(localRN_, remoteRN_, STPKind::Control, CTL_MID_NEGOTIATE,
                                         STPFlag::OneWay);
  m->asciiPutWordMember("name", role_);
  m->asciiPutStringMember("vstamp", versionStamp_);
  m->asciiPutNumberMember("flags", negotiationFlags_);
  // The position in this array becomes the field's tag on the peer's side, so the order must be
  // that of fieldNames_, which is sorted for the merge in handleNegotiate.
  m->asciiBeginArrayMember("tags", fieldCount_);
  for (int32_t i = 0; i < fieldCount_; ++i) m->asciiPutWord(fieldNames_[i]);
  m->asciiEndArray();
  m->asciiBeginArrayMember("msgs", incomingCount_);
  // The id offered is the row's index, because deliverMessage uses a packet's id to index
  // incoming_: the peer will send the message in row 2 with id 2.
  for (int32_t i = 0; i < incomingCount_; ++i) {
    m->asciiBeginStruct();
    m->asciiPutNumberMember("id", static_cast<uint32_t>(i));
    m->asciiPutWordMember("name", incoming_[i].name);
    m->asciiPutNumberMember("flags", incoming_[i].flags);
    m->asciiEndStruct();
  }
  m->asciiEndArray();
  if (waitForWrite) {
    // A flushing send counts as a delivery in progress, and the depth drops again whatever its
    // result.
    ++deliveryDepth_;
    transport_->sendAndFlush(m, 1, status);
    --deliveryDepth_;
  } else {
    transport_->enqueueMessage(m);
  }
  // The message is deleted here on both paths, so its ownership never passes to the transport.
  delete m;
}

void STPSpecClass::handleNegotiate(STPInMessage* message) {
  if (receiveLog_ != nullptr) {
    receiveLog_->logStart(this);
    receiveLog_->printf("RECV: CTL_MID_NEGOTIATE from service %s. localRN: 0x%x, remoteRN: 0x%x: ",
                        groupNameOrNull(), localRN_, remoteRN_);
  }
  BodyStart body(message);
  int32_t length = 0;
  const char* word = message->asciiGetWordMember("name", &length);
  peerName_ = gen_strndup_replace(peerName_, word, length);
  body.rewind(message);
  char* stamp = message->asciiGetStringMember("vstamp");
  gen_free_hook(peerVersionStamp_);
  // The returned string is kept without a copy and freed later by this object. A missing stamp
  // becomes an owned empty string, so the log line below never prints null.
  peerVersionStamp_ = stamp != nullptr ? stamp : gen_strdup("");
  body.rewind(message);
  peerFlags_ = message->asciiGetNumberMember("flags");
  if (receiveLog_ != nullptr) {
    receiveLog_->printf("name: \"%s\", vstamp: \"%s\", flags: %d\n", peerName_, peerVersionStamp_,
                        static_cast<int32_t>(peerFlags_));
    receiveLog_->logEnd(this);
  }

  // A renegotiation starts from nothing, so names the peer no longer
  // lists do not keep the ids and tags it gave them before.
  if (negotiated_) {
    for (int32_t i = 0; i < fieldCount_; ++i) tagMap_[i] = -1;
    for (int32_t i = 0; i < outgoingCount_; ++i) outgoing_[i].id = -1;
    clearExtra();
  }

  body.rewind(message);
  int32_t saved = 0;
  // Without a tags member the map stays as it is: all -1 after setInterface or after the reset
  // above.
  if (message->asciiFindKey("tags") != nullptr) {
    body.rewind(message);
    uint32_t count = message->asciiEnterArrayMember(&saved, "tags");
    int32_t i = 0;
    // Walks two sorted lists once. With local fields a, c, d and peer tags b, c: b passes a and
    // stops at c, so it is ignored; c then matches, and field 1 gets tag 1, its position in the
    // peer's list. Out of order names would be missed, since i never goes back.
    for (uint32_t j = 0; j < count; ++j) {
      if (message->asciiNextValue() == nullptr) break;
      word = message->asciiGetWord(&length);
      // An empty word is skipped but still uses up its position j, so the tags after it stay
      // right.
      if (length == 0) continue;
      while (i < fieldCount_) {
        int32_t c = compareWord(fieldNames_[i], word, length);
        if (c == 0) {
          tagMap_[i] = static_cast<int32_t>(j);
          break;
        }
        if (c > 0) break;
        ++i;
      }
    }
    message->asciiLeaveArray(saved);
  }

  body.rewind(message);
  if (message->asciiFindKey("msgs") != nullptr) {
    body.rewind(message);
    uint32_t count = message->asciiEnterArrayMember(&saved, "msgs");
    int32_t j = 0;
    for (uint32_t r = 0; r < count; ++r) {
      if (message->asciiNextValue() == nullptr) break;
      int32_t inner = 0;
      message->asciiEnterStruct(&inner);
      // The start is noted inside the struct, so each member is looked up from the beginning of
      // its own record.
      BodyStart record(message);
      int32_t id = static_cast<int32_t>(message->asciiGetNumberMember("id"));
      record.rewind(message);
      word = message->asciiGetWordMember("name", &length);
      record.rewind(message);
      uint32_t flags = message->asciiGetNumberMember("flags");
      // Left before the empty name test, so that skipping a record still leaves the reader at the
      // next array element.
      message->asciiLeaveStruct(inner);
      if (length == 0) continue;
      bool matched = false;
      while (j < outgoingCount_) {
        int32_t c = compareWord(outgoing_[j].name, word, length);
        if (c == 0) {
          // The peer's id and flags replace the local ones. From now on beginSend judges this row,
          // including whether it wants a reply or no log, by the peer's flags.
          outgoing_[j].id = id;
          outgoing_[j].flags = flags;
          ++j;
          matched = true;
          break;
        }
        // The local name sorts after the peer's, so no local row can match; j stays put for the
        // next record.
        if (c > 0) break;
        // The peer's list has moved past this name, so the peer does not know the message and
        // beginSend will refuse it unless the peer's flags allow unknown rows.
        outgoing_[j].id = -1;
        ++j;
      }
      // The peer accepts a message this table lacks. It is kept by name with its id, so
      // findOutgoing can find it; the format stays null until requestInterface fills it. Growing
      // the array may move it.
      if (!matched) {
        extra_ = static_cast<STPMessageRow*>(gen_realloc_array(
            extra_, static_cast<uint64_t>(extraCount_) + 1, sizeof(STPMessageRow)));
        extra_[extraCount_] = {gen_strndup(word, length), nullptr, id, flags};
        ++extraCount_;
      }
    }
    // Rows left after the peer's last name are unknown to the peer as well.
    for (; j < outgoingCount_; ++j) outgoing_[j].id = -1;
    message->asciiLeaveArray(saved);
  }
  // Set last, once ids and tags are complete: it ends the loop in awaitTags and opens beginSend.
  negotiated_ = true;
}

void STPSpecClass::awaitTags(RetryHandler* retryHandler, STPStatus* status) {
  STPSpecClassRef hold(this);
  if (transport_ == nullptr) {
    setStatus(status, "[awaitTags]: cannot receive tags on NULL transport", STP_STATUS_WRONG_STATE);
    return;
  }
  if (!receiveUp_) {
    setStatus(status, "[awaitTags]: virtual connection is down", STP_STATUS_BROKEN);
    return;
  }
  // The peer's packet may already be waiting in the queue; delivering it now can set negotiated_
  // and spare the wait. The remote number comes first, as when the listener registers.
  transport_->deliverQueued(remoteRN_, localRN_, STPKind::Control);
  ++deliveryDepth_;
  if (retryHandler != nullptr) retryHandler->beginOp();
  // With a handler, the handler decides when to give up. Without one there is no overall limit:
  // the transport is served in steps of up to 10000 ms until the tags arrive or it reports an
  // error.
  while (!negotiated_) {
    if (retryHandler != nullptr) {
      if (!retryHandler->retryOp()) {
        setStatus(status, "awaitNegotiate: timed out waiting for reply.", STP_STATUS_TIMED_OUT);
        break;
      }
      retryHandler->waitForProgress();
    } else {
      transport_->serviceOnce(10000, nullptr);
      if (transport_->getStatus()->code != STP_STATUS_OK) {
        if (status != nullptr) *status = *transport_->getStatus();
        break;
      }
    }
  }
  // Pairs with beginOp on every way out of the loop, timeouts included.
  if (retryHandler != nullptr) retryHandler->endOp();
  --deliveryDepth_;
}

void STPSpecClass::negotiate(RetryHandler* retryHandler, STPStatus* status) {
  STPStatus local;
  // The next step depends on the error code, so a caller that passes null still needs a status
  // here.
  if (status == nullptr) status = &local;
  sendNegotiate(true, retryHandler, status);
  if (status->code == STP_STATUS_OK) awaitTags(retryHandler, status);
}

void STPSpecClass::negotiateIdentity() {
  // Tag and id are simply the index: field 2 gets tag 2 and row 5 gets id 5. This holds only while
  // the peer's incoming table has the same rows in the same order as the outgoing one here.
  for (int32_t i = 0; i < fieldCount_; ++i) tagMap_[i] = i;
  for (int32_t i = 0; i < outgoingCount_; ++i) outgoing_[i].id = i;
  negotiated_ = true;
}

// Nothing is sent or awaited, so the handler is not needed.
void STPSpecClass::negotiateLocal(RetryHandler*) { negotiateIdentity(); }

void STPSpecClass::handleInterfaceRequest(STPInMessage*, STPMessage* reply) {
  if (receiveLog_ != nullptr) {
    receiveLog_->logStart(this);
    receiveLog_->printf("RECV: %s: localRN: 0x%x, remoteRN: 0x%x. Got CTL_MID_INTERFACE\n",
                        groupNameOrNull(), localRN_, remoteRN_);
    receiveLog_->logEnd(this);
  }
  // A request that wants no answer comes without a reply and is just logged. Otherwise the reply
  // is only filled here; deliverMessage sends and deletes it.
  if (reply == nullptr) return;
  reply->asciiBeginArrayMember("msgs", incomingCount_);
  // Rows go out in table order, which requestInterface on the other side needs for its merge.
  for (int32_t i = 0; i < incomingCount_; ++i) {
    reply->asciiBeginStruct();
    reply->asciiPutWordMember("name", incoming_[i].name);
    reply->asciiPutRawQuotedMember("fmt", incoming_[i].format);
    reply->asciiEndStruct();
  }
  reply->asciiEndArray();
  if (sendLog_ != nullptr) {
    sendLog_->logStart(this);
    sendLog_->append("SEND: msgs:");
    if (incomingCount_ >= 0) sendLog_->printf("(%d)[", incomingCount_);
    for (int32_t i = 0; i < incomingCount_; ++i)
      sendLog_->printf("{ name:%s fmt:\"%s\"  } ", incoming_[i].name, incoming_[i].format);
    sendLog_->append(" ] ");
    sendLog_->logEnd(this);
  }
}

void STPSpecClass::requestInterface(RetryHandler* retryHandler, STPStatus* status) {
  STPSpecClassRef hold(this);
  STPStatus local;
  if (status == nullptr) status = &local;
  if (transport_ == nullptr) return;
  STPMessage* m = transport_->newRequest(localRN_, remoteRN_, STPKind::Control, CTL_MID_INTERFACE,
                                         STPFlag::ReplyWanted);
  ++deliveryDepth_;
  uint32_t sequence = transport_->sendMessage(m, retryHandler, status);
  --deliveryDepth_;
  delete m;
  // Sequence 0 means the request was not sent, so there is no reply to wait for.
  if (sequence == 0) return;
  ++deliveryDepth_;
  STPInMessage* reply = transport_->awaitResponse(sequence, retryHandler, nullptr, status);
  --deliveryDepth_;
  // On a failed wait interfaceReceived_ stays unset and the formats keep their old values.
  if (reply == nullptr) return;
  int32_t saved = 0;
  uint32_t count = reply->asciiEnterArrayMember(&saved, "msgs");
  int32_t j = 0;
  int32_t k = 0;
  for (uint32_t r = 0; r < count; ++r) {
    if (reply->asciiNextValue() == nullptr) break;
    int32_t inner = 0;
    reply->asciiEnterStruct(&inner);
    BodyStart record(reply);
    int32_t length = 0;
    const char* name = reply->asciiGetWordMember("name", &length);
    // The word is counted, and the comparisons below use strcmp, so they need a terminated copy.
    char* nameCopy = gen_strndup(name, length);
    record.rewind(reply);
    int32_t fmtLength = 0;
    const char* fmt = reply->asciiGetRawQuotedMember("fmt", &fmtLength);
    reply->asciiLeaveStruct(inner);
    if (length > 0) {
      while (j < outgoingCount_ && std::strcmp(outgoing_[j].name, nameCopy) < 0) ++j;
      // Merges the sorted reply with two sorted tables, each with its own cursor. With outgoing a,
      // c and extra b, the reply a, b, c finds outgoing 0, then extra 0 because j stops at c, then
      // outgoing 1. A name in neither table leaves row null and is skipped.
      STPMessageRow* row = nullptr;
      if (j < outgoingCount_ && std::strcmp(outgoing_[j].name, nameCopy) == 0) {
        row = &outgoing_[j];
      } else {
        while (k < extraCount_ && std::strcmp(extra_[k].name, nameCopy) < 0) ++k;
        if (k < extraCount_ && std::strcmp(extra_[k].name, nameCopy) == 0) row = &extra_[k];
      }
      // The range test tells which table the row belongs to, because ownership differs: an extra
      // row owns its format directly, and clearExtra frees it.
      if (row >= extra_ && row < extra_ + extraCount_) {
        gen_free_hook(const_cast<char*>(row->format));
        row->format = gen_strndup(fmt, fmtLength);
      } else if (row != nullptr) {
        // Outgoing rows point at the static table's text until a received
        // format, owned here, replaces it.
        if (receivedFormats_ == nullptr)
          receivedFormats_ = static_cast<char**>(
              gen_alloc_hook(static_cast<uint64_t>(outgoingCount_), sizeof(char*)));
        gen_free_hook(receivedFormats_[j]);
        // Slot j belongs to outgoing row j, so a repeated request frees the earlier text for that
        // row before pointing it at the new one.
        receivedFormats_[j] = gen_strndup(fmt, fmtLength);
        row->format = receivedFormats_[j];
      }
    }
    gen_free_hook(nameCopy);
  }
  interfaceReceived_ = true;
  // The reply belongs to this method once awaitResponse has returned it.
  delete reply;
}

void STPSpecClass::synchronize(RetryHandler* retryHandler, STPStatus* status) {
  STPSpecClassRef hold(this);
  STPStatus local;
  if (status == nullptr) status = &local;
  // Flags 0x102 combine one-way and no-log, so beginSend writes no entry and the line below is
  // logged by hand. An id other than -1 passes the test for messages the peer does not support.
  static const STPMessageRow kSyncRow = {"__synchronize", "", 3, 0x102};
  if (!beginSend(&kSyncRow, false, nullptr, nullptr, status)) return;
  STPMessage* m =
      transport_->newRequest(localRN_, remoteRN_, STPKind::Control, CTL_MID_SYNC, STPFlag::OneWay);
  if (sendLog_ != nullptr) {
    sendLog_->logStart(this);
    sendLog_->printf("SEND: %s localRN: 0x%x, remoteRN: 0x%x. Sending CTL_MID_SYNC\n",
                     groupNameOrNull(), localRN_, remoteRN_);
    sendLog_->logEnd(this);
  }
  transport_->enqueueMessage(m);
  delete m;
  // The message was only queued, so there is no result to report; -1 counts as sent. With wait
  // false the depth is untouched, and the loop below raises it itself.
  endSend(&kSyncRow, false, nullptr, nullptr, -1);
  ++deliveryDepth_;
  if (retryHandler != nullptr) retryHandler->beginOp();
  // Waits for the peer's own sync, not for an answer to ours. If the peer's came first, handleSync
  // has already set the flag and the loop does not run.
  while (!syncPending_) {
    if (retryHandler != nullptr) {
      if (!retryHandler->retryOp()) {
        setStatus(status, "awaitNegotiate: timed out waiting for reply.", STP_STATUS_TIMED_OUT);
        break;
      }
      retryHandler->waitForProgress();
    } else {
      transport_->serviceOnce(10000, nullptr);
      if (transport_->getStatus()->code != STP_STATUS_OK) {
        *status = *transport_->getStatus();
        break;
      }
    }
  }
  if (retryHandler != nullptr) retryHandler->endOp();
  --deliveryDepth_;
  // Uses up the peer's sync, so the next call waits for a new one. After a failure the flag is
  // left as it is.
  if (status->code == STP_STATUS_OK) syncPending_ = false;
}

void STPSpecClass::handleSync() {
  if (receiveLog_ != nullptr) {
    receiveLog_->logStart(this);
    receiveLog_->printf("RECV: %s: localRN 0x%x, remoteRN: 0x%x. Got CTL_MID_SYNC\n",
                        groupNameOrNull(), localRN_, remoteRN_);
    receiveLog_->logEnd(this);
  }
  // The flag cannot count: two syncs that arrive before synchronize uses the first satisfy one
  // call, hence the warning.
  if (syncPending_) {
    const char* text =
        "Received synchronize when we already have a pending unhandled synchronize.\n";
    gen_warning("%s", text);
    if (receiveLog_ != nullptr) {
      receiveLog_->logStart(this);
      receiveLog_->printf("WARNING: %s", text);
      receiveLog_->logEnd(this);
    }
  }
  // Nothing is sent back from here; setting the flag releases the loop in synchronize, or lets a
  // later call pass without waiting.
  syncPending_ = true;
}
