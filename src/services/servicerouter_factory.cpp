// Service factories, accepted service connections and their records.
#include <algorithm>
#include <cstring>

#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "services/servicerouter_proxy.h"
#include "services/servicerouter_sharedobject.h"
#include "stp/stp_socketlistener.h"
#include "stp/stp_transport.h"

namespace {
// Set by the first service that any factory creates and not cleared here, while created_ tells the
// same of one factory.
bool g_someServiceCreated = false;
}  // namespace

// The list is made on first use and not destroyed, so factories with static lifetime can enter it
// before main and leave it at exit, whatever the order of construction.
std::vector<ServiceFactory*>& servicerouter_global_factories() {
  static auto* list = new std::vector<ServiceFactory*>();
  return *list;
}

bool registerServiceFactory(ServiceFactory* factory) {
  return ServiceRouter_Proxy::global()->registerServiceFactory(factory, nullptr);
}

// ---------------------------------------------------------------------------

ServiceFactory::ServiceFactory(const char* name, int32_t instanceLimit, bool registerGlobally)
    : name_(name), instanceLimit_(instanceLimit) {
  ServiceRouter_Proxy::global();
  // Only lists the factory, sending nothing to a router. The other constructor registers with its
  // proxy at once.
  if (registerGlobally) servicerouter_global_factories().push_back(this);
}

ServiceFactory::ServiceFactory(ServiceRouter_Proxy* proxy, const char* name, int32_t instanceLimit)
    : name_(name), instanceLimit_(instanceLimit) {
  proxy->registerServiceFactory(this, nullptr);
}

// A factory may go before the process ends (a service library's, a test's):
// nothing may still find it afterwards.
ServiceFactory::~ServiceFactory() {
  std::vector<ServiceFactory*>& global = servicerouter_global_factories();
  global.erase(std::remove(global.begin(), global.end(), this), global.end());
  ServiceRouter_Proxy::forgetFactoryEverywhere(this);
}

bool ServiceFactory::canCreateService() {
  // A limit of -1 means no limit. With a limit of 2, counts 0 and 1 pass and 2 is turned down.
  return instanceLimit_ == -1 || instanceCount_ < instanceLimit_;
}

// Runs once a service is settled, whether it was negotiated or went down first. The negotiator
// calls it, as does ConnectionRequestedEvent for connections within this plugin.
void ServiceFactory::noOpHook(STPSpecClass*) {}

STPSpecClass* ServiceFactory::createServiceFor(STPTransport* transport, int32_t localRN,
                                               int32_t remoteRN) {
  // A null result, from the limit or from create, makes ConnectionRequestedEvent refuse the
  // request. The created flags change only when there is a service.
  if (!canCreateService()) return nullptr;
  STPSpecClass* service = create(transport, localRN, remoteRN);
  if (service != nullptr) {
    g_someServiceCreated = true;
    created_ = true;
  }
  return service;
}

bool ServiceFactory::serviceWasCreated() { return g_someServiceCreated; }

// ---------------------------------------------------------------------------

ConnectionDiedListener::ConnectionDiedListener(STPSpecClass* watched) : watched_(watched) {
  // Holding the service keeps its address from being reused, so the pointer comparison in
  // notifyConnectionDied cannot match a later object by accident.
  if (watched_ != nullptr) watched_->addRef();
}

ConnectionDiedListener::~ConnectionDiedListener() {
  if (watched_ != nullptr) watched_->release();
}

void ConnectionDiedListener::connectionDied(STPSpecClass*) {}

// By default a listener stays registered after its connection has died, until
// removeConnectionDiedListener is called.
bool ConnectionDiedListener::shouldRemove() { return false; }

ServiceConnectionRecord::~ServiceConnectionRecord() {
  // Shuts the in-process service down first, while the object is held.
  delete sharedObjectConnection;
  if (service != nullptr) service->release();
  if (clientListener != nullptr) {
    clientListener->transport()->disconnect();
    clientListener->release();
  }
  // The listener was built on this transport, so it goes before the reference that keeps the
  // transport.
  if (directTransport != nullptr) {
    directTransport->disconnect();
    delete directListener;
    directTransport->release();
  }
}

// ---------------------------------------------------------------------------

Negotiator::~Negotiator() {
  // The notifier holds a plain pointer to this object and would call into freed memory if it
  // stayed listed.
  if (registered_) getIdleNotifier()->removeIdler(this);
}

void Negotiator::addConnection(STPSpecClass* service, int32_t pluginId, ServiceFactory* factory) {
  // Listed with the notifier only while there may be work. If the send below fails with nothing
  // pending, the next idle() finds the list empty and takes the negotiator off again.
  if (!registered_) {
    getIdleNotifier()->addIdler(this);
    registered_ = true;
  }
  STPStatus status;
  service->sendNegotiate(false, nullptr, &status);
  if (status.code != STP_STATUS_OK) {
    gen_warning("failed to negotiate - %s\n", status.message);
    // The record keeps the object until the router reports the drop; the
    // creation reference would otherwise never be given back.
    service->release();
    return;
  }
  // The entry takes over the creation reference, which idle() releases once the service is
  // negotiated or down.
  pending_.push_back(Entry{service, pluginId, factory});
}

// The entries stay, so their negotiations still finish; just the hook is left out.
void Negotiator::forgetFactory(ServiceFactory* factory) {
  for (Entry& e : pending_)
    if (e.factory == factory) e.factory = nullptr;
}

void Negotiator::idle(IdleNotifier*) {
  std::vector<Entry> left;
  std::vector<Entry> work;
  // The hooks may accept further connections. Working on a swapped-out list lets addConnection
  // append to pending_ without disturbing this loop.
  work.swap(pending_);
  for (const Entry& e : work) {
    if (e.service->isDown()) {
      if (e.factory != nullptr) e.factory->noOpHook(e.service);
      // The result is null when ConnectionDroppedEvent has already deleted the record, and
      // deleting null does nothing. The service itself is still held by the entry's creation
      // reference.
      delete proxy_->takeNegotiating(e.service);
      e.service->release();
      proxy_->noteAcceptedEnded(false);
    } else if (e.service->isNegotiated()) {
      ServiceConnectionRecord* record = proxy_->takeNegotiating(e.service);
      if (e.factory != nullptr) e.factory->noOpHook(e.service);
      if (record != nullptr) {
        // The hook may have brought the connection down, so the state is asked again before the
        // record counts as established.
        if (!e.service->isDown())
          proxy_->establish(record);
        else
          delete record;
      }
      e.service->release();
      proxy_->noteAcceptedEnded(true);
    } else {
      left.push_back(e);
    }
  }
  // Entries added while the hooks ran come after the ones still waiting.
  left.insert(left.end(), pending_.begin(), pending_.end());
  pending_.swap(left);
  // Tested after the merge, so connections added by the hooks keep the negotiator listed.
  if (pending_.empty() && registered_) {
    getIdleNotifier()->removeIdler(this);
    registered_ = false;
  }
}

// ---------------------------------------------------------------------------

bool ServiceRouter_Proxy::registerServiceFactory(ServiceFactory* factory,
                                                 RetryHandler* retryHandler) {
  connectRequested_ = true;
  // Before initialisation the factory is merely queued and the answer is true. After it, queueing
  // also starts connecting, and the result tells how that went.
  if (!connected_) {
    queuedFactories_.push_back(factory);
    return initialised_ ? connectToRouter(retryHandler) : true;
  }
  char* name = const_cast<char*>(factory->getName());
  StringArray list{1, &name};
  STPStatus status;
  sendRegisterServiceList(list, false, retryHandler, &status);
  if (status.code != STP_STATUS_OK) return false;
  // The order of this list matters: RNBlockReservedEvent hands out routing numbers from its front,
  // so factories have to be appended in the order of their requests.
  factoriesAwaitingRN_.push_back(factory);
  return true;
}

// Pairs arriving numbers with waiting factories, first come first served. With two factories
// waiting, the numbers 40, 41 and 42 go to the first, the second and the spare list.
void ServiceRouter_Proxy::RNBlockReservedEvent(UInt32Array rn_list) {
  for (int32_t k = 0; k < rn_list.count; ++k) {
    int32_t rn = static_cast<int32_t>(rn_list.data[k]);
    if (!factoriesAwaitingRN_.empty()) {
      factoriesByRN_[rn] = factoriesAwaitingRN_.front();
      factoriesAwaitingRN_.erase(factoriesAwaitingRN_.begin());
      if (!isOwnRN(rn)) {
        // The count is widened before adding 1, so the sum cannot overflow 32 bits.
        ownRNs_ = static_cast<int32_t*>(
            gen_realloc_array(ownRNs_, static_cast<uint64_t>(ownRNCount_) + 1, sizeof(*ownRNs_)));
        ownRNs_[ownRNCount_++] = rn;
      }
    } else {
      spareRNs_.push_back(rn);
    }
  }
}

void ServiceRouter_Proxy::forgetFactory(ServiceFactory* factory) {
  for (std::vector<ServiceFactory*>* list : {&queuedFactories_, &factoriesAwaitingRN_})
    list->erase(std::remove(list->begin(), list->end(), factory), list->end());
  // Its routing numbers stay ours; a request for one is refused.
  for (auto it = factoriesByRN_.begin(); it != factoriesByRN_.end();)
    it = it->second == factory ? factoriesByRN_.erase(it) : std::next(it);
  // Connections already being negotiated go on without their factory.
  negotiator_.forgetFactory(factory);
}

ServiceFactory* ServiceRouter_Proxy::getFactoryForRN(int32_t rn) const {
  auto it = factoriesByRN_.find(rn);
  return it != factoriesByRN_.end() ? it->second : nullptr;
}

const char* ServiceRouter_Proxy::getCachedValue(int32_t pluginId, const char* name) const {
  // The pointer returned leads into the cache, so it is good only until the value for this plugin
  // and name is replaced.
  auto it = nameValueCache_.find({pluginId, name});
  return it != nameValueCache_.end() ? it->second.c_str() : nullptr;
}

void ServiceRouter_Proxy::refuse(int32_t serviceRN, int32_t remoteRN) {
  sendConnectionAcceptedEvent(serviceRN, remoteRN, false, false, nullptr, nullptr);
}

// Serves a client's request in fixed steps: pick the link, find the factory, create and bind the
// service, accept, then negotiate. A failure in the steps before acceptance is answered with
// refuse(), so the client is not left waiting for its timeout.
void ServiceRouter_Proxy::ConnectionRequestedEvent(int32_t requesting_plugin_id,
                                                   int32_t requesting_plugin_pid, int32_t serviceRN,
                                                   int32_t remoteRN, StringArray name_value_pairs,
                                                   bool direct_connect, int32_t direct_connect_port,
                                                   const char* direct_connect_addr) {
  if (requesting_plugin_id == -1) {
    refuse(serviceRN, remoteRN);
    return;
  }
  STPTransport* transport = getTransport();
  STPTransport* directTransport = nullptr;
  STPSocketListener* directListener = nullptr;
  if (direct_connect) {
    directTransport = new STPTransport(0x8000);
    // Here the serving side connects out, to the port on which the client's requestConnection is
    // listening.
    if (direct_connect_addr == nullptr ||
        !directTransport->connect(direct_connect_addr, direct_connect_port)) {
      directTransport->release();
      refuse(serviceRN, remoteRN);
      return;
    }
    directListener = new STPSocketListener(directTransport);
    transport = directTransport;
  }
  // Whatever is refused from here on gives back the direct link.
  auto dropDirect = [&]() {
    if (directTransport == nullptr) return;
    directTransport->disconnect();
    delete directListener;
    directTransport->release();
  };
  ServiceFactory* factory = getFactoryForRN(serviceRN);
  if (factory == nullptr) {
    dropDirect();
    refuse(serviceRN, remoteRN);
    return;
  }
  STPSpecClass* service = factory->createServiceFor(transport, serviceRN, remoteRN);
  if (service == nullptr) {
    dropDirect();
    refuse(serviceRN, remoteRN);
    return;
  }
  if (log_ != nullptr) service->setLog(log_);
  // Bound before the acceptance goes out, because the client may start talking as soon as it hears
  // of it.
  service->setTransport(transport, serviceRN, remoteRN,
                        static_cast<uint32_t>(requesting_plugin_pid));
  sendConnectionAcceptedEvent(serviceRN, remoteRN, true, false, nullptr, nullptr);
  auto* record = new ServiceConnectionRecord();
  record->service = service;
  service->addRef();  // the record's reference; the creation one goes when negotiated
  record->peerPluginId = requesting_plugin_id;
  record->accepted = true;
  record->directListener = directListener;
  record->directTransport = directTransport;
  // Listed before negotiation starts, so that a drop event or the negotiator can find the record.
  negotiating_.push_back(record);
  // Pairs are a name followed by its value. Of five strings the last, a name without a value, is
  // ignored.
  for (int32_t i = 0; i + 1 < name_value_pairs.count; i += 2) {
    const char* n = name_value_pairs.data[i];
    const char* v = name_value_pairs.data[i + 1];
    if (n != nullptr && v != nullptr) nameValueCache_[{requesting_plugin_id, n}] = v;
  }
  // Client and service are in the same plugin, so negotiation ends at once. This branch does
  // itself what idle() does for others: unlist the record, run the hook, establish, and release
  // the creation reference.
  if (requesting_plugin_id == pluginId_) {
    service->negotiateLocal(nullptr);
    takeNegotiating(service);
    factory->noOpHook(service);
    established_.push_back(record);
    service->release();
    hadServiceConnection_ = true;
    ++acceptedCount_;
    return;
  }
  negotiator_.addConnection(service, requesting_plugin_id, factory);
}

// Ownership of the record passes to the caller. Null means that it has already left the list, for
// instance through a drop event.
ServiceConnectionRecord* ServiceRouter_Proxy::takeNegotiating(STPSpecClass* service) {
  for (auto it = negotiating_.begin(); it != negotiating_.end(); ++it) {
    if ((*it)->service != service) continue;
    ServiceConnectionRecord* record = *it;
    negotiating_.erase(it);
    return record;
  }
  return nullptr;
}

void ServiceRouter_Proxy::ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) {
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<ServiceConnectionRecord*>& list = pass == 0 ? established_ : negotiating_;
    for (auto it = list.begin(); it != list.end(); ++it) {
      ServiceConnectionRecord* record = *it;
      if (record->service->getLocalRN() != serviceRN || record->service->getRemoteRN() != remoteRN)
        continue;
      // Unlisted before the listeners run, so they cannot find a connection that is about to be
      // deleted. Returning straight after also avoids using the invalid iterator.
      list.erase(it);
      connectionDropped(record, pass == 0, !record->accepted);
      return;
    }
  }
}

void ServiceRouter_Proxy::connectionDropped(ServiceConnectionRecord* record, bool established,
                                            bool client) {
  STPSpecClass* service = record->service;
  // The record has left both lists, so isClientConnection no longer finds it; the client flag,
  // read from the record, decides instead.
  if (isClientConnection(service) || client)
    sendReleaseRN(service->getLocalRN(), false, nullptr, nullptr);
  else if (established)
    --acceptedCount_;
  // For a connection still being negotiated this is also the signal to the negotiator, whose
  // idle() then sees isDown() and gives back the creation reference.
  service->markDown();
  notifyConnectionDied(service);
  // Comes last, because the record's reference keeps the service alive through the calls above.
  delete record;
}

bool ServiceRouter_Proxy::dropServiceConnection(STPSpecClass* service, RetryHandler* retryHandler,
                                                bool force) {
  // A service in the middle of a delivery is left alone unless forced. False means that nothing
  // has changed, so the caller may try again later.
  if (!force && service->getDeliveryDepth() > 0) return false;
  service->markDown();
  sendDropServiceConnection(service->getLocalRN(), service->getRemoteRN(), true, retryHandler,
                            nullptr);
  // Has to be asked before removeServiceConnection, which deletes the record that holds the
  // answer.
  if (isClientConnection(service))
    sendReleaseRN(service->getLocalRN(), false, retryHandler, nullptr);
  notifyConnectionDied(service);
  // Searches the established list only. A record still being negotiated stays until the negotiator
  // finds its service down.
  removeServiceConnection(service);
  return true;
}

void ServiceRouter_Proxy::removeServiceConnection(STPSpecClass* service) {
  for (auto it = established_.begin(); it != established_.end(); ++it) {
    if ((*it)->service != service) continue;
    ServiceConnectionRecord* record = *it;
    // Connections this side asked for are not part of the count, so just accepted ones lower it.
    if (record->accepted) --acceptedCount_;
    established_.erase(it);
    delete record;
    return;
  }
}

namespace {
// List a is searched before b, so a plugin with both kinds of connection yields its established
// one. The untyped key lets one search serve service pointers and plugin ids.
const ServiceConnectionRecord* findRecord(
    const std::vector<ServiceConnectionRecord*>& a, const std::vector<ServiceConnectionRecord*>& b,
    bool (*match)(const ServiceConnectionRecord*, const void*), const void* key) {
  for (const ServiceConnectionRecord* r : a)
    if (match(r, key)) return r;
  for (const ServiceConnectionRecord* r : b)
    if (match(r, key)) return r;
  return nullptr;
}
bool byService(const ServiceConnectionRecord* r, const void* key) { return r->service == key; }
bool byPlugin(const ServiceConnectionRecord* r, const void* key) {
  return r->peerPluginId == *static_cast<const int32_t*>(key);
}
}  // namespace

bool ServiceRouter_Proxy::isClientConnection(STPSpecClass* service) const {
  const ServiceConnectionRecord* r = findRecord(established_, negotiating_, byService, service);
  // A service in neither list also gives false, the same answer as an accepted one.
  return r != nullptr && !r->accepted;
}

STPSpecClass* ServiceRouter_Proxy::getServiceByPluginId(int32_t pluginId) const {
  const ServiceConnectionRecord* r = findRecord(established_, negotiating_, byPlugin, &pluginId);
  // With several services from one plugin the first match is returned. No reference is added for
  // the caller.
  return r != nullptr ? r->service : nullptr;
}

int32_t ServiceRouter_Proxy::getPluginIdOfService(STPSpecClass* service) const {
  const ServiceConnectionRecord* r = findRecord(established_, negotiating_, byService, service);
  // resolvePathForService relies on -1 for a service without a record and then leaves the path as
  // it is.
  return r != nullptr ? r->peerPluginId : -1;
}

void ServiceRouter_Proxy::addConnectionDiedListener(ConnectionDiedListener* listener) {
  diedListeners_.push_back(listener);
}

bool ServiceRouter_Proxy::removeConnectionDiedListener(ConnectionDiedListener* listener) {
  for (auto it = diedListeners_.begin(); it != diedListeners_.end(); ++it) {
    if (*it != listener) continue;
    // Removes one entry per call, so a listener added twice stays registered once.
    diedListeners_.erase(it);
    return true;
  }
  return false;
}

void ServiceRouter_Proxy::notifyConnectionDied(STPSpecClass* connection) {
  std::vector<ConnectionDiedListener*> done;
  // Walks a copy, since a listener may add or remove listeners from within connectionDied. Each
  // listener in it hears of this death, while the watched service matters only for removal.
  std::vector<ConnectionDiedListener*> listeners = diedListeners_;
  for (ConnectionDiedListener* l : listeners) {
    l->connectionDied(connection);
    if (l->getWatched() == connection && l->shouldRemove()) done.push_back(l);
  }
  for (ConnectionDiedListener* l : done) removeConnectionDiedListener(l);
}

void ServiceRouter_Proxy::addOwnRN(int32_t rn) {
  // Keeps the numbers distinct, so a repeated reply for the same number does not grow the array.
  if (isOwnRN(rn)) return;
  ownRNs_ = static_cast<int32_t*>(
      gen_realloc_array(ownRNs_, static_cast<uint64_t>(ownRNCount_) + 1, sizeof(*ownRNs_)));
  ownRNs_[ownRNCount_++] = rn;
}

// ---------------------------------------------------------------------------

// The limit code of a time in milliseconds.
ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass* watched, int32_t milliseconds,
                                                 ServiceRouter_Proxy* proxy)
    : STPRetryHandler(proxy->getRouterTransport(), milliseconds + 1000000), watched_(watched) {}

// Uses the same limit code: 5000 ms is passed on as 1005000.
ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass* watched, int32_t milliseconds,
                                                 STPTransport* transport)
    : STPRetryHandler(transport, milliseconds + 1000000), watched_(watched) {}

bool ServiceConnRetryHandler::retryOp() {
  // A dead connection ends the wait at once instead of letting it run to the time limit. With no
  // watched service the base class alone decides.
  if (watched_ != nullptr && watched_->isDown()) {
    QXRLog_String("retryOp", "bool ServiceConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}
