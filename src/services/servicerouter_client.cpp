// Client-side service connections: asking the router for another plugin's
// service and binding an object of its interface to the answer.
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "services/servicerouter_proxy.h"
#include "services/servicerouter_sharedobject.h"
#include "stp/stp_log.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_transport.h"
#include "util/loop/ut_retryhandler.h"
#include "util/containers/ut_strbuf.h"

// The reference on the proxy is held until the destructor, since handleRead passes the proxy to
// the log.
DirectConnect_STPSocketListener::DirectConnect_STPSocketListener(STPTransport* transport,
                                                                 ServiceRouter_Proxy* proxy,
                                                                 STPLog* log)
    : STPSocketListener(transport), transport_(transport), proxy_(proxy), log_(log) {
  proxy_->addRef();
}

DirectConnect_STPSocketListener::~DirectConnect_STPSocketListener() {
  // release() zeroes the count before it deletes, so a count other than 0 here means that the
  // object was deleted by some other route.
  if (refCount_ != 0)
    ERROR_EXIT(1, "Improper use of reference counting on DirectConnect object.\n");
  proxy_->release();
}

void DirectConnect_STPSocketListener::release() {
  if (--refCount_ <= 0) {
    refCount_ = 0;
    delete this;
  }
}

void DirectConnect_STPSocketListener::handleRead() {
  // Keeps this object alive while the transport runs. The matching release() has to stay the last
  // statement, as it may delete the object.
  addRef();
  transport_->handleRead();
  if (transport_->isListening()) {
    STPStatus status;
    bool accepted = transport_->tryAccept(true, &status);
    UTString line;
    if (accepted && status.code == STP_STATUS_OK) {
      line = "Accepted direct connection.\n";
    } else {
      line = "Failed to accept direct connection";
      // Each part is added only when present: code 5 with the message "refused" gives "Failed to
      // accept direct connection: Error code 5: refused."
      if (status.code != 0) line.appendFormat(": Error code %d", status.code);
      if (status.message != nullptr && status.message[0] != '\0')
        line.appendFormat(": %s", status.message);
      line += ".\n";
    }
    if (log_ != nullptr) {
      log_->logStart(proxy_);
      log_->append(line.c_str());
      log_->logEnd(proxy_);
    }
  }
  release();
}

// ---------------------------------------------------------------------------

void ServiceRouter_Proxy::ConnectionReplyEvent(const char* serviceName, int32_t localRN,
                                               bool wasFound, bool is_shared_object,
                                               bool wasAccepted, int32_t serviceRN,
                                               int32_t plugin_id, int32_t plugin_pid,
                                               const char* shared_object_name,
                                               int32_t client_cookie, const char* error_msg) {
  // Queues the answer for waitForConnectionReply, which takes it out by service name and cookie
  // and deletes it. Null strings become empty ones, so the waiter needs no checks.
  auto* r = new ConnectionReply();
  r->serviceName = serviceName != nullptr ? serviceName : "";
  r->localRN = localRN;
  r->wasFound = wasFound;
  r->isSharedObject = is_shared_object;
  r->wasAccepted = wasAccepted;
  r->serviceRN = serviceRN;
  r->pluginId = plugin_id;
  r->pluginPid = plugin_pid;
  r->sharedObjectName = shared_object_name != nullptr ? shared_object_name : "";
  r->clientCookie = client_cookie;
  r->errorMessage = error_msg != nullptr ? error_msg : "";
  // A router that answers requests nobody made must not grow this list
  // without end.
  if (connectionReplies_.size() >= kMaxUnclaimedReplies) {
    // The front is the oldest reply, so the one arriving now is not the one given up.
    delete connectionReplies_.front();
    connectionReplies_.erase(connectionReplies_.begin());
  }
  connectionReplies_.push_back(r);
}

bool ServiceRouter_Proxy::requestServiceConnection(const char* serviceName, STPSpecClass* service,
                                                   bool* wasFound, bool* wasAccepted,
                                                   RetryHandler* retryHandler,
                                                   const char* workingDir, bool localOnly,
                                                   bool noReuse, bool clientStart,
                                                   bool directConnect, char** error) {
  return requestConnection(serviceName, service, -1, wasFound, wasAccepted, retryHandler,
                           workingDir, localOnly, noReuse, clientStart, directConnect, error);
}

bool ServiceRouter_Proxy::requestServiceConnectionFromPlugin(const char* serviceName,
                                                             STPSpecClass* service,
                                                             int32_t providingPluginId,
                                                             RetryHandler* retryHandler,
                                                             bool directConnect, char** error) {
  bool found = false;
  bool accepted = false;
  // The two flags are folded into the result. A caller can tell an unknown service from a refused
  // one only by the error text.
  bool ok = requestConnection(serviceName, service, providingPluginId, &found, &accepted,
                              retryHandler, nullptr, false, false, false, directConnect, error);
  return ok && found && accepted;
}

bool ServiceRouter_Proxy::requestConnection(const char* serviceName, STPSpecClass* service,
                                            int32_t providingPluginId, bool* wasFound,
                                            bool* wasAccepted, RetryHandler* retryHandler,
                                            const char* workingDir, bool localOnly, bool noReuse,
                                            bool clientStart, bool directConnect, char** error) {
  // A direct link cannot be waited for without a handler. Checking here avoids opening a socket
  // that waitForConnectionReply would then drop.
  if (directConnect && retryHandler == nullptr) return false;
  if (!isConnectedOrConnect(retryHandler) || getTransport() == nullptr) return false;
  // The cookie tells this request's reply from that of another request for the same service name.
  int32_t cookie = nextClientCookie_++;
  int32_t port = -1;
  DirectConnect_STPSocketListener* listener = nullptr;
  if (directConnect) {
    // The serving plugin connects from this machine: listen on loopback.
    int32_t fd = STPTransport::getListenSocketAnyPort(&port, nullptr, true);
    if (fd < 0) return false;
    auto* transport = new STPTransport(0x8000);
    if (!transport->startListenOnFD(fd)) {
      transport->release();
      return false;
    }
    listener = new DirectConnect_STPSocketListener(transport, this, log_);
    // Gives back the creation reference. From here on the transport is reached through the
    // listener.
    transport->release();
  }
  // The socket is already listening when the request goes out, so the serving plugin may connect
  // before the reply arrives. Without a direct link the port sent is -1.
  sendRequestServiceConnection(serviceName, providingPluginId, workingDir, localOnly, cookie,
                               noReuse, clientStart, directConnect, port, false, nullptr, nullptr);
  return waitForConnectionReply(serviceName, service, wasFound, wasAccepted, cookie, retryHandler,
                                listener, error);
}

// Takes over the caller's reference on listener: each path either releases it or hands it to the
// connection record. Runs the wait loop first, then binds the service to whichever link the reply
// calls for.
bool ServiceRouter_Proxy::waitForConnectionReply(const char* serviceName, STPSpecClass* service,
                                                 bool* wasFound, bool* wasAccepted, int32_t cookie,
                                                 RetryHandler* retryHandler,
                                                 DirectConnect_STPSocketListener* listener,
                                                 char** error) {
  // Cleared before the first return, so a failed wait leaves no stale answers with the caller.
  if (wasFound != nullptr) *wasFound = false;
  if (wasAccepted != nullptr) *wasAccepted = false;
  if (error != nullptr) *error = nullptr;
  STPTransport* router = getTransport();
  STPTransport* link = listener != nullptr ? listener->transport() : router;
  if ((listener != nullptr && retryHandler == nullptr) || link == nullptr || router == nullptr) {
    if (listener != nullptr) listener->release();
    return false;
  }
  STPDepthGuard depth(true);
  STP_RetryCondition condition(this);
  RetryHandler* handler = retryHandler != nullptr ? retryHandler : getRetryHandler();
  if (handler != nullptr) {
    handler->beginOp();
    // The condition lives on this stack frame, so every way out after this point has to run
    // endWait, or the handler would keep a dangling pointer.
    handler->installCondition(&condition);
  }
  auto endWait = [&]() {
    if (handler != nullptr) {
      handler->removeCondition(&condition);
      handler->endOp();
    }
  };
  const char* why = nullptr;
  ConnectionReply* reply = nullptr;
  for (;;) {
    // Without a handler nothing limits the total wait: each round services the router link, and
    // the loop ends on a reply or a dead connection.
    if (handler != nullptr)
      handler->waitForProgress();
    else
      router->serviceOnce(10000);
    // Replies are looked at before the link checks, so an answer that came in just before a link
    // went down still counts.
    for (auto it = connectionReplies_.begin(); it != connectionReplies_.end(); ++it) {
      if ((*it)->serviceName == serviceName && (*it)->clientCookie == cookie) {
        reply = *it;
        connectionReplies_.erase(it);
        break;
      }
    }
    if (reply != nullptr) break;
    if (router->isPhysicallyDown()) {
      why = "Transport died while waiting for connection.";
      break;
    }
    // With a direct link both transports matter: the reply comes over the router's, the service
    // would talk over the other. Otherwise link is the router's, already checked above.
    if (link->isPhysicallyDown()) {
      why = "Connection transport died while waiting for connection.";
      break;
    }
    if (isDown()) {
      why = "Connection was marked down while waiting for connection.";
      break;
    }
    if (handler != nullptr && !handler->retryOp()) {
      why = "Timed out while waiting for connection.";
      break;
    }
  }
  if (reply == nullptr) {
    // The text is a gen_strdup copy that the caller has to free.
    if (error != nullptr && why != nullptr) *error = gen_strdup(why);
    endWait();
    if (listener != nullptr) listener->release();
    return false;
  }
  if (wasFound != nullptr) *wasFound = reply->wasFound;
  if (wasAccepted != nullptr) *wasAccepted = reply->wasAccepted;
  bool result = false;
  // A shared-object service needs no acceptance, since it is opened in this process instead of
  // being served over a link.
  if (reply->wasFound && (reply->wasAccepted || reply->isSharedObject)) {
    if (log_ != nullptr) service->setLog(log_);
    if (reply->isSharedObject) {
      if (listener != nullptr) listener->release();
      auto* so = new SharedObjectConnection();
      if (so->open(reply->sharedObjectName.c_str(), serviceName, service)) {
        auto* record = new ServiceConnectionRecord();
        record->service = service;
        // The record holds its own reference and gives it back in its destructor. The caller's
        // reference is untouched.
        service->addRef();
        record->sharedObject = true;
        record->sharedObjectConnection = so;
        established_.push_back(record);
        result = true;
      } else {
        gen_error("Unable to setup connection to shared object service.\n");
        delete so;
      }
    } else {
      addOwnRN(reply->localRN);
      // Still listening after the reply means that no plugin has connected directly, so the
      // service falls back to the router link. Clearing listener keeps the code below from
      // releasing it again or storing it in the record.
      if (listener != nullptr && listener->transport()->isListening()) {
        listener->release();
        listener = nullptr;
        link = router;
      }
      service->setTransport(link, reply->localRN, reply->serviceRN,
                            static_cast<uint32_t>(reply->pluginPid));
      bool ok = true;
      // A service number of our own means that both ends live in this process, so the two are
      // settled locally instead of through an exchange over the link.
      if (isOwnRN(reply->serviceRN)) {
        service->negotiateLocal(handler);
      } else {
        STPStatus status;
        service->negotiate(handler, &status);
        ok = status.code == STP_STATUS_OK;
      }
      if (ok) {
        auto* record = new ServiceConnectionRecord();
        record->service = service;
        service->addRef();
        record->peerPluginId = reply->pluginId;
        // Null when the service uses the router link. Otherwise the record now owns the listener,
        // and its destructor disconnects and releases it.
        record->clientListener = listener;
        established_.push_back(record);
        result = true;
      } else if (listener != nullptr) {
        listener->release();
      }
    }
  } else {
    // The router's own text, possibly empty but not null.
    if (error != nullptr) *error = gen_strdup(reply->errorMessage.c_str());
    if (listener != nullptr) listener->release();
  }
  delete reply;
  endWait();
  return result;
}
