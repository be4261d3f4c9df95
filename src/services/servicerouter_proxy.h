// The service-router client: the process's one plugin connection to the
// IDE's service router, its "-sr_" options and its start-up.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "stp/stp_interfaces.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_socketlistener.h"
#include "util/loop/ut_idle.h"
#include "util/containers/ut_string.h"

class RetryHandler;
class SharedObjectConnection;
class STPLog;
class UTCommand;
class STPTransport;
class STPSocketListener;
struct STPStatus;

// A name this plugin answers for other plugins; "cwd" is always there.
class NameValueResolver {
 public:
  NameValueResolver(const char* name, const char* value, bool sendWithRequests);
  virtual ~NameValueResolver() = default;
  const char* getName() const { return name_.c_str(); }
  // True when both names are present and equal (bytes).
  virtual bool matches(const char* name);
  // The value of name, or null when this resolver does not know it.
  virtual const char* resolve(const char* name);
  bool sendsWithRequests() const { return sendWithRequests_; }

 private:
  UTString name_;
  UTString value_;
  bool sendWithRequests_;
};

class ServiceRouter_Proxy;

// Names a service this program offers and creates the object that serves
// one connection to it.
class ServiceFactory {
 public:
  // Registered globally: announced when the proxy negotiates.
  ServiceFactory(const char* name, int32_t instanceLimit, bool registerGlobally);
  // Registered with the proxy at once.
  ServiceFactory(ServiceRouter_Proxy* proxy, const char* name, int32_t instanceLimit);
  virtual ~ServiceFactory();
  ServiceFactory(const ServiceFactory&) = delete;
  ServiceFactory& operator=(const ServiceFactory&) = delete;

  virtual bool canCreateService();
  // A new service object (reference count 1, the caller's), or null.
  virtual STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) = 0;
  // The negotiation of an accepted connection of this factory has ended.
  virtual void noOpHook(STPSpecClass* service);

  const char* getName() const { return name_.c_str(); }
  int32_t getInstanceCount() const { return instanceCount_; }
  bool wasCreated() const { return created_; }
  STPSpecClass* createServiceFor(STPTransport* transport, int32_t localRN, int32_t remoteRN);
  static bool serviceWasCreated();

 protected:
  int32_t instanceCount_ = 0;

 private:
  UTString name_;
  int32_t instanceLimit_;
  bool created_ = false;
};

// Told when a service connection of the proxy has died.
class ConnectionDiedListener {
 public:
  explicit ConnectionDiedListener(STPSpecClass* watched);
  virtual ~ConnectionDiedListener();
  ConnectionDiedListener(const ConnectionDiedListener&) = delete;
  ConnectionDiedListener& operator=(const ConnectionDiedListener&) = delete;
  virtual void connectionDied(STPSpecClass* connection);
  virtual bool shouldRemove();
  STPSpecClass* getWatched() const { return watched_; }

 private:
  STPSpecClass* watched_;
};

// A retry handler that also gives up once its watched connection is down.
class ServiceConnRetryHandler : public STPRetryHandler {
 public:
  // Over the proxy's router transport (connecting when needed).
  ServiceConnRetryHandler(STPSpecClass* watched, int32_t milliseconds, ServiceRouter_Proxy* proxy);
  ServiceConnRetryHandler(STPSpecClass* watched, int32_t milliseconds, STPTransport* transport);
  bool retryOp() override;
  bool checkFlag() override { return false; }

 private:
  STPSpecClass* watched_;
};

// One service connection the proxy knows.
class DirectConnect_STPSocketListener;
struct ServiceConnectionRecord {
  STPSpecClass* service = nullptr;  // a reference held
  int32_t peerPluginId = -1;
  bool sharedObject = false;
  bool accepted = false;
  // An accepted direct link: its own listener and transport.
  STPSocketListener* directListener = nullptr;  // owned
  STPTransport* directTransport = nullptr;      // a reference held
  // A client-side direct link: the shared listener (a reference held).
  DirectConnect_STPSocketListener* clientListener = nullptr;
  // A service loaded into this process (owned; deleting it shuts the
  // service down).
  SharedObjectConnection* sharedObjectConnection = nullptr;
  ~ServiceConnectionRecord();
};

// Finishes the negotiation of accepted connections in the event loop.
class Negotiator : public Idler {
 public:
  explicit Negotiator(ServiceRouter_Proxy* proxy) : proxy_(proxy) {}
  virtual ~Negotiator();
  Negotiator(const Negotiator&) = delete;
  Negotiator& operator=(const Negotiator&) = delete;
  void addConnection(STPSpecClass* service, int32_t pluginId, ServiceFactory* factory);
  // The factory is gone: its pending entries end without its hook.
  void forgetFactory(ServiceFactory* factory);
  void idle(IdleNotifier* notifier) override;
  bool runsWhenRestricted() override { return false; }
  int32_t pendingCount() const { return static_cast<int32_t>(pending_.size()); }

 private:
  struct Entry {
    STPSpecClass* service;
    int32_t pluginId;
    ServiceFactory* factory;
  };
  ServiceRouter_Proxy* proxy_;
  std::vector<Entry> pending_;
  bool registered_ = false;
};

// A received ConnectionReplyEvent, kept until a waiting request takes it.
struct ConnectionReply {
  std::string serviceName;
  int32_t localRN = 0;
  bool wasFound = false;
  bool isSharedObject = false;
  bool wasAccepted = false;
  int32_t serviceRN = 0;
  int32_t pluginId = -1;
  int32_t pluginPid = 0;
  std::string sharedObjectName;
  int32_t clientCookie = -1;
  std::string errorMessage;
};

// Accepts the serving plugin's direct connection on a listening transport
// of a client-side request; shared by the request and the record.
class DirectConnect_STPSocketListener : public STPSocketListener {
 public:
  DirectConnect_STPSocketListener(STPTransport* transport, ServiceRouter_Proxy* proxy, STPLog* log);
  ~DirectConnect_STPSocketListener() override;
  void addRef() { ++refCount_; }
  void release();
  void handleRead() override;
  STPTransport* transport() const { return transport_; }

 private:
  STPTransport* transport_;
  ServiceRouter_Proxy* proxy_;
  STPLog* log_;
  int32_t refCount_ = 1;
};

// A map that keeps at most a fixed number of entries: inserting a new key
// into a full map first drops the entry inserted longest ago. The stores
// of replies nobody takes use it, so a router answering unasked cannot
// grow them without end.
template <class K, class V>
class CappedMap {
 public:
  using Map = std::map<K, V>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  explicit CappedMap(size_t limit) : limit_(limit) {}
  // The value under key, inserted (empty) when missing.
  V& operator[](const K& key) {
    iterator it = map_.find(key);
    if (it != map_.end()) return it->second;
    while (map_.size() >= limit_ && !order_.empty()) {
      map_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    return map_[key];
  }
  iterator find(const K& key) { return map_.find(key); }
  const_iterator find(const K& key) const { return map_.find(key); }
  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void erase(iterator it) {
    for (auto o = order_.begin(); o != order_.end(); ++o) {
      if (*o == it->first) {
        order_.erase(o);
        break;
      }
    }
    map_.erase(it);
  }

 private:
  size_t limit_;
  Map map_;
  std::deque<K> order_;
};

// The router's answer to which plugin provides a service.
struct PluginIdForServiceReply {
  std::string serviceName;
  int32_t pluginId = -1;
  bool found = false;
};

// Told when the proxy shuts down in order.
class SRProxyShutdownListener {
 public:
  explicit SRProxyShutdownListener(void* userData) : userData_(userData) {}
  virtual ~SRProxyShutdownListener() = default;
  SRProxyShutdownListener(const SRProxyShutdownListener&) = delete;
  SRProxyShutdownListener& operator=(const SRProxyShutdownListener&) = delete;
  virtual void shutdown(ServiceRouter_Proxy* proxy) = 0;
  void* getUserData() const { return userData_; }

 private:
  void* userData_;
};

class ServiceRouter_Proxy : public ServiceRouter_plugin_Impl {
 public:
  using StringArray = ServiceRouter_plugin_Impl::StringArray;
  using UInt32Array = ServiceRouter_plugin_Impl::UInt32Array;

  ServiceRouter_Proxy();
  ~ServiceRouter_Proxy() override;

  // The process's proxy; created on first use.
  static ServiceRouter_Proxy* global();
  static ServiceRouter_Proxy* globalIfAny();
  // Clears the global pointer when it names this proxy.
  static void forgetGlobal(ServiceRouter_Proxy* proxy);
  // Takes a factory being destroyed out of every live proxy's lists.
  static void forgetFactoryEverywhere(ServiceFactory* factory);
  void forgetFactory(ServiceFactory* factory);

  bool init(bool persistent, int* argc, char** argv, const char* zoneContext, bool privateRouter,
            RetryHandler* retryHandler, bool connectRequested, bool mayLaunchRouter);

  // Takes the "-sr_" options out of argv (argv[argc] becomes null).
  void parseOptions(int* argc, char** argv);
  void checkOptions();

  // --- state the main loop and the switches read ---
  bool isLaunchedByRouter() const { return launchedByRouter_; }
  bool isAlive() const;
  int32_t getNumServiceConnections() const {
    return static_cast<int32_t>(established_.size() + negotiating_.size());
  }
  bool hadServiceConnection() const { return hadServiceConnection_; }
  int32_t getNumAcceptedConnections() const { return acceptedCount_; }
  bool isPersistent() const { return persistent_; }
  const char* getZone() const { return zone_.c_str(); }
  const char* getRouterDir() const { return routerDir_.c_str(); }
  int32_t getPluginId() const { return pluginId_; }
  STPLog* getLog() const { return log_; }
  bool isConnectedOrConnect(RetryHandler* retryHandler);
  bool isRouterConnectionUp() const;
  STPTransport* getRouterTransport();
  void setLog(STPLog* log);
  void addResolver(NameValueResolver* resolver);
  int32_t countSentResolvers() const;
  void setWaitForChildren(bool flag) { waitForChildrenAtExit_ = flag; }

  // Option values, for the start-up and its tests.
  bool isInitialised() const { return initialised_; }
  bool isPrivateRouter() const { return privateRouter_; }
  bool isNewRouter() const { return newRouter_; }
  int32_t getRouterPort() const { return routerPort_; }
  const char* getRouterHost() const { return routerHost_.c_str(); }
  int32_t getClientStartCookie() const { return clientStartCookie_; }
  bool hasClientStartCookie() const { return hasClientStartCookie_; }
  const char* getDebugPluginName() const { return debugPluginName_.c_str(); }
  bool getStopDebug() const { return stopDebug_; }
  const char* getDebugger() const { return debugger_.c_str(); }
  const char* getDebuggerOpts() const { return debuggerOpts_.c_str(); }
  bool getDebugStartup() const { return debugStartup_; }
  const char* getDebugDebugger() const { return debugDebugger_.c_str(); }
  const char* getDebugDebuggerOpts() const { return debugDebuggerOpts_.c_str(); }
  const char* getRouterLogFile() const { return routerLogFile_.c_str(); }
  const char* getRouterInternalLogFile() const { return routerInternalLogFile_.c_str(); }
  bool getLogFullMessages() const { return logFullMessages_; }
  const StringArray& getDebugFormat() const { return debugFormat_; }
  const char* getZoneContext() const { return zoneContext_.c_str(); }
  bool isConnectRequested() const { return connectRequested_; }
  bool isMayLaunchRouter() const { return mayLaunchRouter_; }

  // Finds or reaches the router and negotiates with it.
  bool connectToRouter(RetryHandler* retryHandler);
  bool openRouterTransport(const char* host, int32_t port, uint32_t channelId);
  // This program cannot launch a router: reports it and fails.
  bool launchRouter(RetryHandler* retryHandler, bool privateRouter);
  bool startupMe(bool persistent, RetryHandler* retryHandler);
  bool startupWithTransport(bool persistent, STPTransport* transport, RetryHandler* retryHandler);
  bool startupConnect(bool persistent, const char* host, int32_t port, RetryHandler* retryHandler);

  // --- negotiation and plugin identity ---
  bool negotiateWithRouter(bool persistent, RetryHandler* retryHandler);
  bool waitForPluginId(RetryHandler* retryHandler);
  void forwardEnvironmentVariable(const char* name, const char* value);
  bool setPersistent(bool persistent, RetryHandler* retryHandler, STPStatus* status);
  // The router's value of the variable (heap, gen_free), or null.
  char* getEnvironmentVariable(const char* name);
  bool isConnected() const { return connected_; }
  // Names of the variables waiting for the connection, in sending order.
  int32_t getPendingEnvironmentCount() const { return pendingEnvCount_; }

  // Turns the router transport (or the handler's loop) until arrived()
  // says the awaited reply is there or the wait must end. testDown is
  // false only for the router-location wait.
  bool waitForReply(RetryHandler* retryHandler, bool (*arrived)(ServiceRouter_Proxy*),
                    bool testDown);

  // --- factories and service connections ---
  bool registerServiceFactory(ServiceFactory* factory, RetryHandler* retryHandler);
  bool dropServiceConnection(STPSpecClass* service, RetryHandler* retryHandler, bool force);
  void removeServiceConnection(STPSpecClass* service);
  bool isClientConnection(STPSpecClass* service) const;
  STPSpecClass* getServiceByPluginId(int32_t pluginId) const;
  int32_t getPluginIdOfService(STPSpecClass* service) const;
  void addConnectionDiedListener(ConnectionDiedListener* listener);
  bool removeConnectionDiedListener(ConnectionDiedListener* listener);
  void notifyConnectionDied(STPSpecClass* connection);
  Negotiator* getNegotiator() { return &negotiator_; }
  // For the negotiator: a record still negotiating, taken out (null when
  // the router dropped it already).
  ServiceConnectionRecord* takeNegotiating(STPSpecClass* service);
  void establish(ServiceConnectionRecord* record) { established_.push_back(record); }
  void noteAcceptedEnded(bool counted) {
    hadServiceConnection_ = true;
    if (counted) ++acceptedCount_;
  }
  // Inspection for tests and the later steps.
  int32_t getSpareRNCount() const { return static_cast<int32_t>(spareRNs_.size()); }
  int32_t getSpareRN(int32_t i) const { return spareRNs_[static_cast<size_t>(i)]; }
  ServiceFactory* getFactoryForRN(int32_t rn) const;
  bool ownsRN(int32_t rn) const { return isOwnRN(rn); }
  int32_t getQueuedFactoryCount() const { return static_cast<int32_t>(queuedFactories_.size()); }
  int32_t getAwaitingFactoryCount() const {
    return static_cast<int32_t>(factoriesAwaitingRN_.size());
  }
  int32_t getNegotiatingCount() const { return static_cast<int32_t>(negotiating_.size()); }
  int32_t getEstablishedCount() const { return static_cast<int32_t>(established_.size()); }
  // The value of name on a plugin, as cached from its requests; null when unknown.
  const char* getCachedValue(int32_t pluginId, const char* name) const;

  // --- client-side service connections ---
  // error (when given) receives a heap copy (gen_free) of what went wrong.
  bool requestServiceConnection(const char* serviceName, STPSpecClass* service, bool* wasFound,
                                bool* wasAccepted, RetryHandler* retryHandler,
                                const char* workingDir, bool localOnly, bool noReuse,
                                bool clientStart, bool directConnect, char** error);
  bool requestServiceConnectionFromPlugin(const char* serviceName, STPSpecClass* service,
                                          int32_t providingPluginId, RetryHandler* retryHandler,
                                          bool directConnect, char** error);
  bool waitForConnectionReply(const char* serviceName, STPSpecClass* service, bool* wasFound,
                              bool* wasAccepted, int32_t cookie, RetryHandler* retryHandler,
                              DirectConnect_STPSocketListener* listener, char** error);
  int32_t getPendingReplyCount() const { return static_cast<int32_t>(connectionReplies_.size()); }
  // Replies nobody waits for are kept up to this many; the oldest goes first.
  static constexpr size_t kMaxUnclaimedReplies = 64;

  // --- router events, launched plugins, name/value queries ---
  bool getRouterLocation(const char** host, int32_t* port, RetryHandler* retryHandler);
  // Appends the process key of every launched plugin, in order.
  void getLaunchedPluginPids(std::vector<int32_t>* list) const;
  bool forgetLaunchedPlugin(int32_t processKey);
  // The base name a launched plugin was started under, or null.
  const char* getLaunchedPluginName(int32_t processKey) const;
  // The value of name on a plugin: cached, else asked of the router; owned
  // by the cache. Null when nobody answers.
  const char* getValueOfNameOnPlugin(int32_t pluginId, const char* name,
                                     RetryHandler* retryHandler);
  // The answer taken out of the replies (heap, gen_free), or null.
  char* waitForValueOfName(int32_t pluginId, const char* name, RetryHandler* retryHandler);
  const char* getPluginCwd(int32_t pluginId, RetryHandler* retryHandler);
  // New strings (gen_free), or null for no path.
  char* resolvePathOnPlugin(int32_t pluginId, const char* path, RetryHandler* retryHandler);
  char* resolvePathForService(STPSpecClass* service, const char* path,
                              RetryHandler* retryHandler);
  // Values received for a waiting request and not yet taken.
  int32_t getPendingValueCount() const { return static_cast<int32_t>(valueReplies_.size()); }
  static constexpr size_t kMaxCachedValues = 1024;

  // --- requests about other plugins ---
  int32_t requestPluginLaunch(const char* commandLine, RetryHandler* retryHandler,
                              bool clientStart, char** error);
  int32_t requestPluginLaunchArgv(const char* const* argv, int32_t count,
                                  RetryHandler* retryHandler, bool clientStart, char** error,
                                  const char* workingDir);
  int32_t requestPluginConnect(const char* host, int32_t port, RetryHandler* retryHandler,
                               char** error);
  int32_t waitForPluginConnected(int32_t cookie, RetryHandler* retryHandler, char** error);
  int32_t requestPluginIdForService(const char* serviceName, const char* workingDir,
                                    RetryHandler* retryHandler, bool startupIfNotRunning,
                                    bool* found);
  // Owned by the caller (delete), or null.
  PluginIdForServiceReply* waitForPluginIdForService(int32_t cookie, RetryHandler* retryHandler);
  bool getConnectedPluginInfo(RetryHandler* retryHandler, ConnectedPluginInfoList* list);
  bool waitForSinglePersistentService(RetryHandler* retryHandler, int32_t limitMs);
  bool reportPersistentServices(RetryHandler* retryHandler);
  int32_t getNumPersistentServices(RetryHandler* retryHandler, int32_t* total);
  bool requestRouterShutdown(const char* message);
  bool dumpPluginLog(int32_t pluginId, const char* reason, bool trace, const char* traceFilename,
                     const char* historyDir, uint64_t historyBufSize);
  bool debugPlugin(const char* pluginName, bool doDebug);
  int32_t getPendingPluginConnectedCount() const {
    return static_cast<int32_t>(pluginConnectedReplies_.size());
  }
  int32_t getPendingPluginIdCount() const { return static_cast<int32_t>(pluginIdReplies_.size()); }
  // The process-wide request cookie: incremented before use, first 1.
  static int32_t nextRequestCookie();

  // --- shutdown ---
  void disconnectFromRouter(RetryHandler* retryHandler);
  void notifyShutdownListeners();
  void addShutdownListener(SRProxyShutdownListener* listener);
  bool removeShutdownListener(SRProxyShutdownListener* listener);
  bool wasShutdownNormal() const { return shutdownNormal_; }

  // --- incoming router messages ---
  void RequestLogDump(const char* reason, bool trace, const char* trace_filename,
                      const char* history_dir, uint64_t history_buf_size) override;
  void LocationEvent(const char* hostname, int32_t port) override;
  void PluginId(int32_t plugin_id) override;
  void ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid,
                                int32_t serviceRN, int32_t remoteRN, StringArray name_value_pairs,
                                bool direct_connect, int32_t direct_connect_port,
                                const char* direct_connect_addr) override;
  void ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override;
  void ConnectionReplyEvent(const char* serviceName, int32_t localRN, bool wasFound,
                            bool is_shared_object, bool wasAccepted, int32_t serviceRN,
                            int32_t plugin_id, int32_t plugin_pid, const char* shared_object_name,
                            int32_t client_cookie, const char* error_msg) override;
  void PluginIdForServiceReplyEvent(int32_t cookie, const char* service_name, int32_t plugin_id,
                                    bool found) override;
  void RNBlockReservedEvent(UInt32Array rn_list) override;
  void PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char* errors) override;
  void ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                           const char* name) override;
  void ValueOfNameOnPluginEvent(int32_t plugin_id, const char* name, const char* value) override;
  void StartPlugin(StringArray args, int32_t cookie, const char* working_dir,
                   StringArray envs) override;
  void StartLogging(bool log_full_message) override;
  void ShutdownNowEvent(const char* shutdown_message) override;

  // --- senders a derived class may intercept ---
  virtual void sendDebugPlugin(const char* plugin_name, bool do_debug, const char* debugger,
                               const char* debugger_opts, StringArray debug_format, bool wait,
                               RetryHandler* rt, STPStatus* status);
  virtual void sendRequestPluginConnect(const char* host, int32_t port, int32_t cookie, bool wait,
                                        RetryHandler* rt, STPStatus* status);
  virtual void sendRequestPluginIdForService(int32_t cookie, const char* serviceName,
                                             const char* working_dir, bool startup_if_not_running,
                                             bool wait, RetryHandler* rt, STPStatus* status);
  virtual void sendRequestServiceRouterDisconnect(bool wait, RetryHandler* rt, STPStatus* status);
  // The name/value pairs come from the resolvers, not from the caller.
  virtual void sendRequestServiceConnection(const char* serviceName, int32_t providingPluginID,
                                            const char* working_dir, bool local_only,
                                            int32_t client_cookie, bool no_reuse, bool client_start,
                                            bool direct_connect, int32_t direct_connect_port,
                                            bool wait, RetryHandler* rt, STPStatus* status);
  virtual void sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait,
                                         RetryHandler* rt, STPStatus* status);
  virtual void sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept,
                                           bool wait, RetryHandler* rt, STPStatus* status);
  virtual void sendStartPluginEvent(int32_t cookie, bool success, const char* error_message,
                                    bool wait, RetryHandler* rt, STPStatus* status);
  virtual void sendSetWorkingDir(const char* working_dir, bool wait, RetryHandler* rt,
                                 STPStatus* status);
  virtual void sendPersistentService(bool persistent, bool wait, RetryHandler* rt,
                                     STPStatus* status);
  virtual void sendNumPersistentServices(int32_t* num_persistent, int32_t* num_total,
                                         RetryHandler* rt, STPStatus* status);
  virtual void sendReserveRNBlock(int32_t count, bool wait, RetryHandler* rt, STPStatus* status);
  // Forgets rn as one of ours first.
  virtual void sendReleaseRN(int32_t rn, bool wait, RetryHandler* rt, STPStatus* status);
  virtual void sendRegisterServiceList(StringArray name_list, bool wait, RetryHandler* rt,
                                       STPStatus* status);
  virtual void sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char* name, bool wait,
                                              RetryHandler* rt, STPStatus* status);
  virtual void sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id,
                                                    const char* name, const char* value);
  // Where the trace request of a log dump goes; nothing here.
  virtual void traceRequested(const char* reason, const char* traceFilename);

 protected:
  STPSpecClass* onConnectionDown() override { return this; }
  // For stand-in routers in tests: the link counts as negotiated.
  void markConnected() { connected_ = true; }

 private:
  void takeLogOption(const char* value);
  void takeRouterLogOption(UTString* target, const char* value);
  void takeDebugFormat(const char* value);
  void startDebuggerIfAsked();
  bool isOwnRN(int32_t rn) const;
  void dropRouterTransport();
  void announceFactories(RetryHandler* retryHandler);
  void refuse(int32_t serviceRN, int32_t remoteRN);
  void addOwnRN(int32_t rn);
  bool requestConnection(const char* serviceName, STPSpecClass* service, int32_t providingPluginId,
                         bool* wasFound, bool* wasAccepted, RetryHandler* retryHandler,
                         const char* workingDir, bool localOnly, bool noReuse, bool clientStart,
                         bool directConnect, char** error);
  void connectionDropped(ServiceConnectionRecord* record, bool established, bool client);
  static void forgetLive(ServiceRouter_Proxy* proxy);

  int32_t nextClientCookie_ = 0;
  int32_t pluginId_ = -1;
  bool connected_ = false;
  bool persistent_ = false;
  bool connectInProgress_ = false;
  bool connectRequested_ = false;
  bool initialised_ = false;
  bool launchedByRouter_ = false;
  bool mayLaunchRouter_ = true;
  bool initCalled_ = false;
  bool waitForChildrenAtExit_ = false;
  UTString zone_;
  int32_t clientStartCookie_ = -1;
  bool hasClientStartCookie_ = false;
  UTString zoneContext_;
  bool hadServiceConnection_ = false;
  int32_t acceptedCount_ = 0;
  std::map<int32_t, ServiceFactory*> factoriesByRN_;
  std::vector<ServiceFactory*> queuedFactories_;
  std::vector<ServiceFactory*> factoriesAwaitingRN_;
  std::vector<ServiceConnectionRecord*> established_;
  std::vector<ServiceConnectionRecord*> negotiating_;
  std::vector<int32_t> spareRNs_;
  std::vector<ConnectionDiedListener*> diedListeners_;
  CappedMap<std::pair<int32_t, std::string>, std::string> nameValueCache_{kMaxCachedValues};
  Negotiator negotiator_{this};
  std::vector<ConnectionReply*> connectionReplies_;
  // Routing numbers that belong to this plugin (few; a short array).
  int32_t* ownRNs_ = nullptr;
  int32_t ownRNCount_ = 0;
  NameValueResolver** resolvers_ = nullptr;
  int32_t resolverCount_ = 0;
  STPLog* log_ = nullptr;
  std::FILE* logFile_ = nullptr;
  bool privateRouter_ = false;
  bool newRouter_ = false;
  int32_t routerPort_ = 0;
  UTString routerHost_;
  UTString debugPluginName_;
  bool stopDebug_ = false;
  UTString debugger_;
  UTString debuggerOpts_;
  StringArray debugFormat_{0, nullptr};
  bool debugStartup_ = false;
  UTString debugDebugger_;
  UTString debugDebuggerOpts_;
  UTString routerDir_;
  UTString routerLogFile_;
  UTString routerInternalLogFile_;
  bool logFullMessages_ = false;
  bool shutdownNormal_ = false;
  // Variables waiting for the connection: name/value pairs kept sorted by
  // name (few entries; a sorted array).
  char** pendingEnv_ = nullptr;
  int32_t pendingEnvCount_ = 0;
  STPTransport* routerTransport_ = nullptr;
  STPSocketListener* routerListener_ = nullptr;
  // Processes started for the router (owned) and their base names.
  std::vector<UTCommand*> launchedPlugins_;
  std::map<int32_t, UTString> launchedPluginNames_;
  // The router process when this proxy launched one (never here).
  UTCommand* routerProcess_ = nullptr;
  // Logs replaced by StartLogging: connections made before may still
  // write to them, so they live as long as the proxy.
  std::vector<STPLog*> retiredLogs_;
  struct PluginConnected {
    int32_t pluginId = -1;
    std::string errors;
  };
  CappedMap<int32_t, PluginConnected> pluginConnectedReplies_{kMaxUnclaimedReplies};
  CappedMap<std::pair<int32_t, std::string>, std::string> valueReplies_{kMaxUnclaimedReplies};
  CappedMap<int32_t, PluginIdForServiceReply> pluginIdReplies_{kMaxUnclaimedReplies};
  std::vector<SRProxyShutdownListener*> shutdownListeners_;
  std::pair<int32_t, std::string> awaitedValue_{-1, ""};
  int32_t awaitedCookie_ = 0;
};

// The proxy's message log forwarded to the router as LogMessageEvent lines.
class ForwardingSTPLog : public STPLog {
 public:
  explicit ForwardingSTPLog(ServiceRouter_Proxy* proxy) : proxy_(proxy) {}

 protected:
  void startLine(STPSpecClass* originator) override;
  void writeLine(const char* line) override;

 private:
  ServiceRouter_Proxy* proxy_;
};

// True when some argv[i] with i < argc - 1 (argv[0] included) is
// "-connect_servicerouter", "-sr_connect_servicerouter_host" or
// "-sr_connect_servicerouter_port", that is, one of them is followed by a
// value. argv is not changed.
bool hasServiceRouterConnectOption(int argc, char** argv);

// Creates the global proxy, takes its options out of argv and connects to
// the router when that is wanted. Only the first call does anything.
bool initServiceRouterProxy(bool persistent, int* argc, char** argv, const char* zoneContext,
                            bool privateRouter, RetryHandler* retryHandler, bool connectRequested,
                            bool mayLaunchRouter);

// True when argv[index] is an option the proxy takes there; count is how
// many arguments it would remove (1 or 2).
bool isServiceRouterOption(int argc, char** argv, int index, int* count);

// The factories registered with the process (the list is never freed; a
// factory leaves it when destroyed).
std::vector<ServiceFactory*>& servicerouter_global_factories();
bool registerServiceFactory(ServiceFactory* factory);

// Disconnects and releases the global proxy, if there is one.
void shutdownServiceRouterProxy(bool waitForChildren);
// Whether a proxy destroyed without an orderly shutdown says so.
void setReportAbnormalShutdown(bool flag);
// Called when the router process did not end in time, before it is killed.
void checkRouterGone(int32_t processKey, const char* name);

// Destroys the global proxy (tests start each case afresh).
void servicerouter_proxy_reset_for_test();
