// A service library for the shared-object tests, built on the service-side
// registry. It offers "RouterService": a service-router client object as
// the service, so that the client side can use the router role of the STP
// test peer. The subsystem's symbols come from the test program, which
// exports them. Variants leave out one entry point each
// (SO_SERVICE_WITHOUT_<NAME>).
#include <cstdint>
#include <string>

#include "services/servicerouter_proxy.h"
#include "services/servicerouter_sharedobject.h"

namespace {

class RouterServiceFactory : public ServiceFactory {
 public:
  RouterServiceFactory() : ServiceFactory("RouterService", -1, true) {}
  STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) override {
    auto* service = new ServiceRouter_Proxy();
    service->setTransport(transport, localRN, remoteRN, 0);
    return service;
  }
};

SharedObjectServiceRegistry& registry() {
  static auto* r = new SharedObjectServiceRegistry();
  return *r;
}

std::string g_libraryPath;
int32_t g_driveCalls = 0;

// The service is offered while the library serves a connection: the factory
// comes with the first and goes with the last, so that none stays registered
// in the test program after the shared-object cases.
RouterServiceFactory* g_factory = nullptr;

void dropFactoryWhenIdle() {
  if (registry().size() > 0) return;
  delete g_factory;
  g_factory = nullptr;
}

}  // namespace

extern "C" {

#ifndef SO_SERVICE_WITHOUT_INITIALIZESERVICE
int32_t initializeService(const char* serviceName, int32_t* clientOffset, int32_t* clientLength,
                          int32_t* clientCapacity, uint8_t** clientData,
                          STPHostCallback clientCallback, int32_t clientTransportId,
                          int32_t** serviceOffset, int32_t** serviceLength,
                          int32_t** serviceCapacity, uint8_t*** serviceData,
                          STPHostCallback* serviceCallback, int32_t* serviceTransportId,
                          SOHostFunc notify, int32_t connectionId, const char* libraryPath) {
  if (g_factory == nullptr) g_factory = new RouterServiceFactory();
  g_libraryPath = libraryPath != nullptr ? libraryPath : "";
  int32_t handle = registry().initializeService(serviceName, clientOffset, clientLength, clientCapacity,
                                      clientData, clientCallback, clientTransportId, serviceOffset,
                                      serviceLength, serviceCapacity, serviceData, serviceCallback,
                                      serviceTransportId, notify, connectionId);
  if (handle < 0) dropFactoryWhenIdle();
  return handle;
}
#endif

#ifndef SO_SERVICE_WITHOUT_NEGOTIATE
int32_t negotiate(int32_t handle) {
  STPSpecClass* service = registry().getService(handle);
  if (service == nullptr) return 0;
  STPStatus status;
  service->sendNegotiate(true, nullptr, &status);
  if (status.code != STP_STATUS_OK) return 0;
  service->awaitTags(nullptr, nullptr);
  return service->isNegotiated() ? 1 : 0;
}
#endif

#ifndef SO_SERVICE_WITHOUT_SHUTDOWNSERVICE
void shutdownService(int32_t handle) {
  registry().shutdownService(handle);
  dropFactoryWhenIdle();
}
#endif

#ifndef SO_SERVICE_WITHOUT_DRIVEIDLE
void driveIdle(int32_t handle) {
  ++g_driveCalls;
  registry().driveIdle(handle);
}
#endif

// For the tests: what the library saw and holds.
const char* soServiceLibraryPath() { return g_libraryPath.c_str(); }
int32_t soServiceCount() { return registry().size(); }
int32_t soServiceDriveCalls() { return g_driveCalls; }
int32_t soServicePluginId(int32_t handle) {
  auto* proxy = dynamic_cast<ServiceRouter_Proxy*>(registry().getService(handle));
  return proxy != nullptr ? proxy->getPluginId() : -2;
}
void soServiceSendLog(int32_t handle, const char* text) {
  auto* proxy = dynamic_cast<ServiceRouter_Proxy*>(registry().getService(handle));
  if (proxy != nullptr) proxy->send_LogMessageEvent(text, false, nullptr, nullptr);
}
bool soServiceShutdown(int32_t handle) {
  bool found = registry().shutdownService(handle);
  dropFactoryWhenIdle();
  return found;
}
}
