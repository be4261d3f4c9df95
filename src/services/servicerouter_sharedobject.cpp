// Shared-object services: the client side that loads a service library
// and talks STP with it in process, and the service side such a library
// serves with.
#include "services/servicerouter_sharedobject.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/genshlib.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_specclass.h"

namespace {

// Runs a service from a loaded library over two STP transports in one process, each reading the
// other's output buffer through exchanged pointers. SharedObjectConnection::open loads the
// library, resolves its entry points, swaps buffers and callbacks with it, and only then
// negotiates. SharedObjectServiceRegistry is the mirror image: it builds the service's transport,
// creates the object through a factory and keeps both under a handle. The sides notify each other
// through plain functions taking an integer, so the client finds its connection again through a
// map keyed by ids from this counter.
int32_t g_connectionIds = 0;

// Allocated once and never deleted, so the map stays usable for connections destroyed during
// static destruction.
std::map<int32_t, SharedObjectConnection*>& connections() {
  static auto* map = new std::map<int32_t, SharedObjectConnection*>();
  return *map;
}

// The map does not own the connection; the destructor must take it out before the object goes
// away.
void registerSharedObjectConnection(int32_t id, SharedObjectConnection* c) {
  connections()[id] = c;
}

// An unknown id is harmless, which matters when open fails after drawing an id but before
// registering it.
void unregisterSharedObjectConnection(int32_t id) { connections().erase(id); }

}  // namespace

SharedObjectConnection* findSharedObjectConnection(int32_t connectionId) {
  auto it = connections().find(connectionId);
  return it != connections().end() ? it->second : nullptr;
}

// A failure leaves the members as far as they were set; the destructor, not this method, gives
// them back.
bool SharedObjectConnection::open(const char* libraryName, const char* serviceName,
                                  STPSpecClass* service) {
  if (service == nullptr || libraryName == nullptr) return false;
  service->addRef();
  service_ = service;

  // The name is a file name for the loader only; nothing else reads it.
  for (const char* suffix : {"", ".dll", ".so"}) {
    char* candidate = gen_asprintf_varargs("%s%s", libraryName, suffix);
    library_ = qxr_open_shared_library(candidate, 0);
    // Keeps the name that actually loaded, suffix included; it is passed to the library's
    // initializeService below.
    if (library_ != nullptr) libraryPath_ = candidate;
    gen_free_hook(candidate);
    if (library_ != nullptr) break;
  }
  if (library_ == nullptr) return false;

  initializeService_ = reinterpret_cast<SOInitializeServiceFn>(
      qxr_get_shared_library_func_ptr(library_, "initializeService"));
  if (initializeService_ == nullptr) {
    gen_error("Failed to get pointer to initialize function.\n");
    return false;
  }
  // Resolved before initializeService is called, so that no handle can exist without a way to shut
  // it down.
  shutdownService_ = reinterpret_cast<SOShutdownServiceFn>(
      qxr_get_shared_library_func_ptr(library_, "shutdownService"));
  if (shutdownService_ == nullptr) {
    gen_error("Failed to get pointer to shutdownService function.\n");
    return false;
  }
  negotiate_ =
      reinterpret_cast<SONegotiateFn>(qxr_get_shared_library_func_ptr(library_, "negotiate"));
  if (negotiate_ == nullptr) {
    gen_error("Failed to get pointer to negotiate function.\n");
    return false;
  }
  // Required though this side never calls it.
  driveIdle_ =
      reinterpret_cast<SODriveIdleFn>(qxr_get_shared_library_func_ptr(library_, "driveIdle"));
  if (driveIdle_ == nullptr) {
    gen_error("Failed to get pointer to driveIdle function.\n");
    return false;
  }

  transport_ = new STPTransport(0x8000);
  // Ids start at 1, which lets the destructor read 0 as no id drawn yet.
  connectionId_ = ++g_connectionIds;
  int32_t* offset = nullptr;
  int32_t* length = nullptr;
  int32_t* capacity = nullptr;
  uint8_t** data = nullptr;
  // These are addresses of the transport's own counters and buffer pointer, not copies, so the
  // library sees later changes. They stay valid only as long as transport_ lives.
  transport_->getOutputBuffer(&offset, &length, &capacity, &data);
  STPHostCallback callback = nullptr;
  int32_t transportId = 0;
  if (!transport_->getHostInputCallback(&callback, &transportId)) return false;

  int32_t* serviceOffset = nullptr;
  int32_t* serviceLength = nullptr;
  int32_t* serviceCapacity = nullptr;
  uint8_t** serviceData = nullptr;
  STPHostCallback serviceCallback = nullptr;
  int32_t serviceId = 0;
  handle_ = initializeService_(serviceName, offset, length, capacity, data, callback, transportId,
                               &serviceOffset, &serviceLength, &serviceCapacity, &serviceData,
                               &serviceCallback, &serviceId, sharedObjectHostInput, connectionId_,
                               libraryPath_.c_str());
  // Must come before the negotiation: sharedObjectHostInput drops a notification whose id it
  // cannot find.
  registerSharedObjectConnection(connectionId_, this);
  // The handle is checked before the service pointers, because a registry that fails late has
  // already filled them in from a transport it then released.
  if (handle_ == -1) {
    gen_error("Unable to get handle to shared object transport.\n");
    return false;
  }
  if (serviceOffset == nullptr || serviceLength == nullptr || serviceCapacity == nullptr ||
      serviceData == nullptr ||
      !transport_->useHostFunctions(0, serviceOffset, serviceLength, serviceCapacity, serviceData,
                                    serviceCallback, serviceId)) {
    gen_error("Unable to initialize loopback pair.\n");
    return false;
  }
  // The 1 and 2 mirror the 2 and 1 that the registry passes to createServiceFor; change them
  // together.
  service_->setTransport(transport_, 1, 2, 0);
  STPStatus status;
  // The client sends its half first, then negotiate_ lets the library answer for its handle.
  service_->sendNegotiate(true, nullptr, &status);
  if (status.code != STP_STATUS_OK) {
    gen_warning("failed to negotiate - %s\n", status.message);
    return false;
  }
  if (negotiate_(handle_) == 0) return false;
  service_->awaitTags(nullptr, nullptr);
  return true;
}

// The order matters. Unregistering first makes late notifications find nothing, and the library
// shuts down while transport_ is still alive, since its side holds pointers into that buffer.
// After a failed open the handle may still be -1, so the library's shutdownService must accept it.
SharedObjectConnection::~SharedObjectConnection() {
  if (connectionId_ != 0) unregisterSharedObjectConnection(connectionId_);
  if (shutdownService_ != nullptr) shutdownService_(handle_);
  if (service_ != nullptr) service_->release();
  if (transport_ != nullptr) transport_->release();
  // The library stays loaded: objects it made may outlive this record.
}

void sharedObjectHostInput(int32_t connectionId) {
  SharedObjectConnection* c = findSharedObjectConnection(connectionId);
  if (c == nullptr || c->getTransport() == nullptr || !c->getTransport()->wantsRead()) return;
  // Handling input may destroy the connection and with it the connection's reference; this extra
  // one keeps the transport alive until handleRead returns.
  STPTransport* t = c->getTransport();
  t->addRef();
  t->handleRead();
  t->release();
}

// ---------------------------------------------------------------------------

HostFuncListener::HostFuncListener(SOHostFunc hostFunction, int32_t argument,
                                   STPTransport* transport)
    : hostFunction_(hostFunction), argument_(argument), transport_(transport) {
  // A reference of its own, given back in the destructor; the count asserted in initializeService
  // includes it.
  transport_->addRef();
  // From here on the event loop holds a raw pointer to this listener, so the destructor has to
  // remove it.
  getIdleNotifier()->addSocketListener(this);
}

HostFuncListener::~HostFuncListener() {
  if (IdleNotifier* n = getIdleNotifier(); n != nullptr) n->removeSocketListener(this);
  transport_->release();
}

void HostFuncListener::handleRead() {
  // The peer goes first: it may answer during this call, and the check below then picks the answer
  // up in the same pass.
  if (hostFunction_ != nullptr) hostFunction_(argument_);
  if (transport_->wantsRead()) transport_->handleRead();
}

SharedObjectServiceRegistry::Entry::~Entry() {
  // The listener is deleted second, so its reference keeps the transport alive while the service
  // is torn down.
  if (service != nullptr) service->release();
  delete listener;
}

SharedObjectServiceRegistry::~SharedObjectServiceRegistry() {
  // Covers connections whose client never called shutdownService.
  for (auto& [handle, entry] : entries_) delete entry;
}

// Returns a handle from 1 upwards, or -1. The output pointers may be filled even on failure, so
// the caller must test the handle before using them.
int32_t SharedObjectServiceRegistry::initializeService(
    const char* serviceName, int32_t* clientOffset, int32_t* clientLength, int32_t* clientCapacity,
    uint8_t** clientData, STPHostCallback clientCallback, int32_t clientTransportId,
    int32_t** serviceOffset, int32_t** serviceLength, int32_t** serviceCapacity,
    uint8_t*** serviceData, STPHostCallback* serviceCallback, int32_t* serviceTransportId,
    SOHostFunc notify, int32_t connectionId) {
  std::vector<ServiceFactory*>& factories = servicerouter_global_factories();
  if (factories.empty() || serviceName == nullptr) return -1;
  auto* t = new STPTransport(0x8000);
  t->useHostFunctions(0, clientOffset, clientLength, clientCapacity, clientData, clientCallback,
                      clientTransportId);
  t->getOutputBuffer(serviceOffset, serviceLength, serviceCapacity, serviceData);
  if (!t->getHostInputCallback(serviceCallback, serviceTransportId)) {
    t->release();
    return -1;
  }
  ServiceFactory* factory = nullptr;
  // The loop does not stop at a match, so the last factory registered under a name wins.
  for (ServiceFactory* f : factories)
    if (std::strcmp(f->getName(), serviceName) == 0) factory = f;
  if (factory == nullptr) {
    t->release();
    return -1;
  }
  STPSpecClass* conn = factory->createServiceFor(t, 2, 1);
  if (conn == nullptr) {
    t->release();
    return -1;
  }
  int32_t handle = ++handleCounter_;
  auto* entry = new Entry();
  entry->service = conn;
  conn->addRef();
  entry->listener = new HostFuncListener(notify, connectionId, t);
  entry->notify = notify;
  entry->connectionId = connectionId;
  entries_[handle] = entry;
  // Drops the creation reference: conn goes from 1 to 2 with the entry's addRef and back to 1
  // here.
  conn->release();
  // The transport counts 1 from new, 2 with conn and 3 with the listener; this release leaves 2.
  t->release();
  // The entry holds the object; the object and the listener the transport.
  ASSERT(conn->getRefCount() == 1, "conn->getNumRefs() == 1", __FILE__, __LINE__, 0);
  ASSERT(t->getRefCount() == 2, "t->getRefCount() == 2", __FILE__, __LINE__, 0);
  return handle;
}

// Deleting the entry also takes its listener off the event loop. An unknown handle, such as -1,
// gives false.
bool SharedObjectServiceRegistry::shutdownService(int32_t handle) {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return false;
  delete it->second;
  entries_.erase(it);
  return true;
}

// The pointer is borrowed: it lasts until shutdownService unless the caller adds a reference.
STPSpecClass* SharedObjectServiceRegistry::getService(int32_t handle) const {
  auto it = entries_.find(handle);
  return it != entries_.end() ? it->second->service : nullptr;
}

STPTransport* SharedObjectServiceRegistry::getTransport(int32_t handle) const {
  STPSpecClass* s = getService(handle);
  return s != nullptr ? s->getTransport() : nullptr;
}

bool SharedObjectServiceRegistry::driveIdle(int32_t handle) {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return false;
  STPTransport* t = it->second->service->getTransport();
  if (t == nullptr) return false;
  // Input is read before the output check because handling a request may queue a reply, which then
  // is announced in the same call.
  if (t->wantsRead()) t->handleRead();
  // False here means there was nothing to announce or nobody to tell, even if input was just read.
  if (!t->hasQueuedOutput() || it->second->notify == nullptr) return false;
  it->second->notify(it->second->connectionId);
  return true;
}
