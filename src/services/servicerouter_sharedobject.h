// Services provided by a shared library loaded into this process: the
// client side (SharedObjectConnection) pairs a transport in host-function
// mode with the library's, and the service side (the registry and its
// listener) is what a library built on this subsystem uses to serve.
#pragma once
#include <cstdint>
#include <map>

#include "stp/stp_transport.h"
#include "util/loop/ut_idle.h"
#include "util/containers/ut_string.h"

class STPSpecClass;

// The host function a side calls with its argument after it queued output.
using SOHostFunc = void (*)(int32_t argument);

// The four entry points a service library exports (extern "C", by these
// names). initializeService gets the client transport's output buffer,
// host input callback and id, receives the service transport's, and
// returns a handle (-1 on failure).
using SOInitializeServiceFn = int32_t (*)(const char* serviceName, int32_t* clientOffset,
                                          int32_t* clientLength, int32_t* clientCapacity,
                                          uint8_t** clientData, STPHostCallback clientCallback,
                                          int32_t clientTransportId, int32_t** serviceOffset,
                                          int32_t** serviceLength, int32_t** serviceCapacity,
                                          uint8_t*** serviceData, STPHostCallback* serviceCallback,
                                          int32_t* serviceTransportId, SOHostFunc notify,
                                          int32_t connectionId, const char* libraryPath);
// Non-zero when the service side answered the negotiation.
using SONegotiateFn = int32_t (*)(int32_t handle);
using SOShutdownServiceFn = void (*)(int32_t handle);
using SODriveIdleFn = void (*)(int32_t handle);

class SharedObjectConnection {
 public:
  SharedObjectConnection() = default;
  virtual ~SharedObjectConnection();
  SharedObjectConnection(const SharedObjectConnection&) = delete;
  SharedObjectConnection& operator=(const SharedObjectConnection&) = delete;

  // Loads the library (as named, else with ".dll", else with ".so"
  // appended), pairs the transports and negotiates the object with the
  // service. False after its message on any failure.
  bool open(const char* libraryName, const char* serviceName, STPSpecClass* service);
  STPTransport* getTransport() const { return transport_; }
  const char* getLibraryPath() const { return libraryPath_.c_str(); }
  int32_t getHandle() const { return handle_; }
  int32_t getConnectionId() const { return connectionId_; }

 private:
  STPTransport* transport_ = nullptr;  // a reference held
  STPSpecClass* service_ = nullptr;    // a reference held
  UTString libraryPath_;
  void* library_ = nullptr;
  int32_t handle_ = -1;
  int32_t connectionId_ = 0;
  SOInitializeServiceFn initializeService_ = nullptr;
  SONegotiateFn negotiate_ = nullptr;
  SOShutdownServiceFn shutdownService_ = nullptr;
  SODriveIdleFn driveIdle_ = nullptr;
};

// The client's host function: the library has written for connection id.
void sharedObjectHostInput(int32_t connectionId);
SharedObjectConnection* findSharedObjectConnection(int32_t connectionId);

// Serves one transport without a socket: every event-loop pass lets the
// peer read what this side wrote, then reads what the peer wrote.
class HostFuncListener : public SocketListener {
 public:
  HostFuncListener(SOHostFunc hostFunction, int32_t argument, STPTransport* transport);
  ~HostFuncListener() override;
  bool hasSocket() override { return false; }
  int32_t getSocket() override { return -1; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasPendingWork() override { return false; }
  bool isClosed() override { return false; }
  void handleRead() override;
  void handleWrite() override {}
  void handlePendingWork() override {}
  void handleClosed() override {}

 private:
  SOHostFunc hostFunction_;
  int32_t argument_;
  STPTransport* transport_;
};

// The service side: the connections a library serves, by handle.
class SharedObjectServiceRegistry {
 public:
  SharedObjectServiceRegistry() = default;
  ~SharedObjectServiceRegistry();
  SharedObjectServiceRegistry(const SharedObjectServiceRegistry&) = delete;
  SharedObjectServiceRegistry& operator=(const SharedObjectServiceRegistry&) = delete;

  int32_t initializeService(const char* serviceName, int32_t* clientOffset, int32_t* clientLength,
                            int32_t* clientCapacity, uint8_t** clientData,
                            STPHostCallback clientCallback, int32_t clientTransportId,
                            int32_t** serviceOffset, int32_t** serviceLength,
                            int32_t** serviceCapacity, uint8_t*** serviceData,
                            STPHostCallback* serviceCallback, int32_t* serviceTransportId,
                            SOHostFunc notify, int32_t connectionId);
  bool shutdownService(int32_t handle);
  STPSpecClass* getService(int32_t handle) const;
  STPTransport* getTransport(int32_t handle) const;
  // Reads pending input, then tells the client when output waits; true
  // when it was told.
  bool driveIdle(int32_t handle);
  int32_t size() const { return static_cast<int32_t>(entries_.size()); }

 private:
  struct Entry {
    STPSpecClass* service = nullptr;       // a reference held
    HostFuncListener* listener = nullptr;  // owned
    SOHostFunc notify = nullptr;
    int32_t connectionId = 0;
    ~Entry();
  };
  int32_t handleCounter_ = 0;
  std::map<int32_t, Entry*> entries_;
};
