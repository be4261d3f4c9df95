// The service-router client.
#include "services/servicerouter_proxy.h"

#include <algorithm>
#include <cstring>

#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"
#include "services/servicerouter_zone.h"
#include "stp/stp_log.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_socketlistener.h"
#include "stp/stp_transport.h"
#include "util/loop/ut_retryhandler.h"
#include "util/process/ut_system.h"

// While this switch is on, forwardEnvironmentVariable queues variables that arrive before a
// connection exists, and negotiateWithRouter sends the queue once the plugin id is known. When it
// is off, both skip the queue and each variable goes straight to the sender.
GSWITCH_DECLARE(gsw_DelaySvcRouterEnvVarPassing, "DelaySvcRouterEnvVarPassing", 1);

namespace {

// Created on demand by global() and cleared by forgetGlobal, so it can be null both before first
// use and after the proxy has gone.
ServiceRouter_Proxy* g_proxy = nullptr;

// Every proxy alive, so that a factory destroyed first can leave the lists
// of each one that knows it.
std::vector<ServiceRouter_Proxy*>& liveProxies() {
  // The list is allocated once and never deleted, so proxies and factories destroyed during static
  // destruction at exit can still reach it.
  static auto* list = new std::vector<ServiceRouter_Proxy*>();
  return *list;
}

// Which of the three logging options took effect first.
enum class LogOption { kNone, kLog, kRouter, kAll };

// One row per option, shared by parseOptions and isServiceRouterOption so that both agree on what
// is recognised. A new option needs a row here and a branch in parseOptions; with the row alone it
// would be removed from argv and have no effect.
struct OptionRow {
  const char* name;
  bool hasValue;
  // Recognised only when another argument follows, though it takes none.
  bool needsFollower;
};

// In the order the options are tried.
constexpr OptionRow kOptions[] = {
    {"-connect_servicerouter", true, false},
    {"-sr_connect_servicerouter_host", true, false},
    {"-sr_connect_servicerouter_port", true, false},
    {"-sr_log", true, false},
    {"-sr_log_router", true, false},
    {"-sr_log_all", true, false},
    {"-sr_log_full_message", false, true},
    {"-sr_log_router_internal", true, false},
    {"-sr_zone", true, false},
    {"-sr_client_start_cookie", true, false},
    {"-sr_shared", false, false},
    {"-sr_private", false, false},
    {"-sr_reuse", false, false},
    {"-sr_new", false, false},
    {"-sr_debug", true, false},
    {"-sr_stop_debug", true, false},
    {"-sr_debugger", true, false},
    {"-sr_debugger_opts", true, false},
    {"-sr_debug_startup", false, false},
    {"-sr_debug_debugger", true, false},
    {"-sr_debug_debugger_opts", true, false},
    {"-sr_dir", true, false},
    {"-sr_debug_format", true, false},
};

// The row argv[index] matches at that position, or null.
const OptionRow* matchOption(int argc, char** argv, int index) {
  // Only position index is judged, so a caller stepping through argv has to skip values itself, or
  // a value that looks like an option would match as one.
  const char* arg = argv[index];
  if (arg == nullptr) return nullptr;
  bool followed = index + 1 < argc;
  for (const OptionRow& row : kOptions) {
    if (!gen_strequal_exact(arg, row.name)) continue;
    // An option missing its required follower counts as no match at all. A final "-sr_zone", for
    // example, stays in argv for the program to deal with, and parseOptions never reads past the
    // end for a value.
    if ((row.hasValue || row.needsFollower) && !followed) return nullptr;
    return &row;
  }
  return nullptr;
}

// Removes argv[index] and the n - 1 after it, keeping the order.
void removeArgs(int* argc, char** argv, int index, int n) {
  // Only the pointers move; the strings are not freed. With argc 5, index 1 and n 2, slots 3 and 4
  // slide to 1 and 2, and argc becomes 3.
  for (int k = index; k + n < *argc; ++k) argv[k] = argv[k + n];
  *argc -= n;
  // Keeps the convention that argv[argc] is null. The slot lies inside the old array because n is
  // at least 1.
  argv[*argc] = nullptr;
}

// No end pointer is taken, so text after the digits goes unreported. The cast narrows to 32 signed
// bits, which turns 4294967295 into -1.
int32_t readNumber(const char* text) { return static_cast<int32_t>(gen_strtoul(text, nullptr, 0)); }

// The value made absolute: its full name when already absolute, else
// resolved against the current directory.
void setAbsolute(UTString* target, const char* value) {
  // When no full name can be produced, the text is stored as given, so the target is set in either
  // case.
  char* full =
      value[0] == '/' ? gen_get_full_path_name(value) : gen_path_resolve(gen_getcwd(), value);
  *target = full != nullptr ? full : value;
  // The target must hold its own copy by now, because the buffer it was assigned from ends here.
  gen_free_hook(full);
}

}  // namespace

// ---------------------------------------------------------------------------

NameValueResolver::NameValueResolver(const char* name, const char* value, bool sendWithRequests)
    : name_(name), value_(value), sendWithRequests_(sendWithRequests) {}

// The pointer returned points into value_, so it is good only while this resolver lives. Null
// means the name is not this resolver's, which differs from an empty value.
const char* NameValueResolver::resolve(const char* name) {
  return matches(name) ? value_.c_str() : nullptr;
}

// ---------------------------------------------------------------------------

ServiceRouter_Proxy::ServiceRouter_Proxy() {
  // Registration here is what lets forgetFactoryEverywhere reach this proxy; forgetLive is the
  // matching removal and has to run before the object is gone.
  liveProxies().push_back(this);
  // The working directory is read once, at construction. Being marked for sending, it goes out
  // with each service connection request as the pair "cwd" and its value.
  addResolver(new NameValueResolver("cwd", gen_getcwd(), true));
}

void ServiceRouter_Proxy::forgetFactoryEverywhere(ServiceFactory* factory) {
  // The loop walks the live list itself, so forgetFactory must not create or destroy a proxy,
  // which would change the vector during the iteration.
  for (ServiceRouter_Proxy* proxy : liveProxies()) proxy->forgetFactory(factory);
}

void ServiceRouter_Proxy::forgetLive(ServiceRouter_Proxy* proxy) {
  std::vector<ServiceRouter_Proxy*>& live = liveProxies();
  // A proxy that is not in the list leaves it unchanged, so a repeated call does no harm.
  live.erase(std::remove(live.begin(), live.end(), proxy), live.end());
}

ServiceRouter_Proxy* ServiceRouter_Proxy::global() {
  // After forgetGlobal has cleared the pointer, the next call builds a fresh proxy, on which init
  // can run again.
  if (g_proxy == nullptr) g_proxy = new ServiceRouter_Proxy();
  return g_proxy;
}

// Unlike global(), this never creates a proxy, so callers must expect null.
ServiceRouter_Proxy* ServiceRouter_Proxy::globalIfAny() { return g_proxy; }

void ServiceRouter_Proxy::forgetGlobal(ServiceRouter_Proxy* proxy) {
  // The comparison keeps the end of some other proxy from clearing the global one.
  if (g_proxy == proxy) g_proxy = nullptr;
}

bool ServiceRouter_Proxy::init(bool persistent, int* argc, char** argv, const char* zoneContext,
                               bool privateRouter, RetryHandler* retryHandler,
                               bool connectRequested, bool mayLaunchRouter) {
  // Later calls change nothing and leave argv alone. The true they return says only that init has
  // already run, not that a connection exists.
  if (initCalled_) return true;
  initCalled_ = true;
  // The caller's arguments are stored before the options are parsed so that the command line can
  // override them: "-sr_shared", for instance, clears a privateRouter passed as true.
  persistent_ = persistent;
  privateRouter_ = privateRouter;
  connectRequested_ = connectRequested;
  mayLaunchRouter_ = mayLaunchRouter;
  parseOptions(argc, argv);
  if (log_ != nullptr) {
    log_->logStart(this);
    log_->append("Created global ServiceRouter_Proxy.\n");
    log_->logEnd(this);
  }
  // This runs before any connection attempt, so startup from here on can be watched in the
  // debugger.
  startDebuggerIfAsked();
  zoneContext_ = zoneContext;
  // Registered global factories have to be announced, and a router that launched this process
  // expects it to connect, so either one forces a connection even if the caller did not ask for
  // it.
  if (!servicerouter_global_factories().empty() || launchedByRouter_) connectRequested_ = true;
  // With no connection wanted, init succeeds at once; the connection can still be made later
  // through isConnectedOrConnect.
  bool result = connectRequested_ ? connectToRouter(retryHandler) : true;
  initialised_ = true;
  return result;
}

void ServiceRouter_Proxy::parseOptions(int* argc, char** argv) {
  LogOption logOption = LogOption::kNone;
  // Slot 0 is the program name. After a match the option is cut out and i stays put, since the
  // next argument has slid into its place; i moves only past arguments that are not ours, which
  // remain for the program.
  int i = 1;
  while (i < *argc) {
    const OptionRow* row = matchOption(*argc, argv, i);
    if (row == nullptr) {
      ++i;
      continue;
    }
    const char* name = row->name;
    const char* value = row->hasValue ? argv[i + 1] : nullptr;
    if (gen_strequal_exact(name, "-connect_servicerouter") ||
        gen_strequal_exact(name, "-sr_connect_servicerouter_port")) {
      // Either spelling carries the port as its value and marks this process as started by a
      // router, which makes connectToRouter ignore the zone files.
      launchedByRouter_ = true;
      routerPort_ = readNumber(value);
    } else if (gen_strequal_exact(name, "-sr_connect_servicerouter_host")) {
      launchedByRouter_ = true;
      routerHost_ = value;
    } else if (gen_strequal_exact(name, "-sr_log")) {
      // Of the three logging options the first to appear wins. A later one gives a warning, but it
      // is still removed from argv together with its value.
      if (logOption != LogOption::kNone) {
        gen_warning(
            "Not legal to specify multiple types of servicerouter logging. Ignoring -sr_log\n");
      } else {
        logOption = LogOption::kLog;
        takeLogOption(value);
      }
    } else if (gen_strequal_exact(name, "-sr_log_router") ||
               gen_strequal_exact(name, "-sr_log_all")) {
      bool all = gen_strequal_exact(name, "-sr_log_all");
      // Set ahead of the conflict check, so even an ignored option asks for a private router.
      // After "-sr_log - -sr_log_all f", routerLogFile_ is untouched but privateRouter_ is true.
      privateRouter_ = true;
      if (logOption != LogOption::kNone) {
        gen_warning(all ? "Not legal to specify multiple types of servicerouter logging. Ignoring "
                          "-sr_log_all\n"
                        : "Not legal to specify multiple types of servicerouter logging. Ignoring "
                          "-sr_log_router\n");
      } else {
        logOption = all ? LogOption::kAll : LogOption::kRouter;
        setAbsolute(&routerLogFile_, value);
      }
    } else if (gen_strequal_exact(name, "-sr_log_full_message")) {
      logFullMessages_ = true;
    } else if (gen_strequal_exact(name, "-sr_log_router_internal")) {
      setAbsolute(&routerInternalLogFile_, value);
      privateRouter_ = true;
    } else if (gen_strequal_exact(name, "-sr_zone")) {
      zone_ = value;
    } else if (gen_strequal_exact(name, "-sr_client_start_cookie")) {
      clientStartCookie_ = readNumber(value);
      hasClientStartCookie_ = true;
    } else if (gen_strequal_exact(name, "-sr_shared")) {
      // The order on the command line matters: "-sr_private -sr_shared" ends up shared, while
      // "-sr_shared -sr_debug x" ends up private, because "-sr_debug" sets the flag again.
      privateRouter_ = false;
    } else if (gen_strequal_exact(name, "-sr_private")) {
      privateRouter_ = true;
    } else if (gen_strequal_exact(name, "-sr_reuse")) {
      newRouter_ = false;
    } else if (gen_strequal_exact(name, "-sr_new")) {
      newRouter_ = true;
    } else if (gen_strequal_exact(name, "-sr_debug")) {
      debugPluginName_ = value;
      privateRouter_ = true;
    } else if (gen_strequal_exact(name, "-sr_stop_debug")) {
      debugPluginName_ = value;
      // The same plugin name field serves starting and stopping; stopDebug_ is what turns the
      // request sent in negotiateWithRouter into a stop. Unlike "-sr_debug", this does not ask for
      // a private router.
      stopDebug_ = true;
    } else if (gen_strequal_exact(name, "-sr_debugger")) {
      debugger_ = value;
    } else if (gen_strequal_exact(name, "-sr_debugger_opts")) {
      debuggerOpts_ = value;
    } else if (gen_strequal_exact(name, "-sr_debug_startup")) {
      debugStartup_ = true;
    } else if (gen_strequal_exact(name, "-sr_debug_debugger")) {
      debugDebugger_ = value;
    } else if (gen_strequal_exact(name, "-sr_debug_debugger_opts")) {
      debugDebuggerOpts_ = value;
    } else if (gen_strequal_exact(name, "-sr_dir")) {
      char* full = gen_get_full_path_name(value);
      routerDir_ = full != nullptr ? full : value;
      gen_free_hook(full);
    } else if (gen_strequal_exact(name, "-sr_debug_format")) {
      takeDebugFormat(value);
    }
    removeArgs(argc, argv, i, row->hasValue ? 2 : 1);
  }
  // The checks wait until the whole line is read because the options they relate may come in any
  // order.
  checkOptions();
}

void ServiceRouter_Proxy::takeLogOption(const char* value) {
  // A lone "-" selects standard error, so no file is opened and logFile_ stays as it was.
  if (gen_strequal_exact(value, "-")) {
    setLog(new TimestampedSTPStdErrLog());
    return;
  }
  char* full = gen_full_path(value);
  logFile_ = plat::open_stream(full != nullptr ? full : value, "wt");
  gen_free_hook(full);
  // A file that does not open gives no log, and no message.
  if (logFile_ != nullptr) setLog(new TimestampedSTPFileLog(logFile_, false));
}

void ServiceRouter_Proxy::takeDebugFormat(const char* value) {
  // Drops the words of an earlier "-sr_debug_format", so the last one given replaces the others.
  debugFormat_.destroy();
  char** words = nullptr;
  int32_t count = 0;
  gen_strarray_init(&words, &count);
  const char* start = value;
  for (const char* p = value;; ++p) {
    // The end of the string closes a word just as white space does, so the last word is not lost.
    // Each single white space character ends a word: "a b" gives two words, and two spaces in a
    // row give a zero-length one between them.
    if (*p == '\0' || gen_isspace(static_cast<unsigned char>(*p))) {
      gen_strarray_append_n(&words, &count, start, p - start);
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  // The array now belongs to debugFormat_, which is why it is not freed here.
  debugFormat_.count = count;
  debugFormat_.data = words;
}

void ServiceRouter_Proxy::checkOptions() {
  // An empty plugin name counts as missing here. These checks only warn; no option is altered or
  // dropped because of them.
  bool haveDebugPlugin = !debugPluginName_.isNull() && debugPluginName_.length() > 0;
  if (!debugger_.isNull() && !haveDebugPlugin)
    gen_warning("Must specify -sr_debug for -sr_debugger to have meaning.");
  if (!debuggerOpts_.isNull() && !haveDebugPlugin)
    gen_warning("Must specify -sr_debug for -sr_debugger_opts to have meaning.");
  bool haveDebugger = !debugDebugger_.isNull();
  bool haveDebuggerOpts = !debugDebuggerOpts_.isNull();
  if (debugStartup_ && !(haveDebugger && haveDebuggerOpts))
    gen_warning(
        "Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup "
        "is passed.");
  if ((haveDebugger || haveDebuggerOpts) && !debugStartup_)
    gen_warning(
        "Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts.");
}

void ServiceRouter_Proxy::startDebuggerIfAsked() {
  // All three options are needed. The result is discarded, so a debugger that fails to start does
  // not stop the program.
  if (debugStartup_ && !debugDebugger_.isNull() && !debugDebuggerOpts_.isNull())
    (void)ut_start_ide_for_self(debugDebugger_.c_str(), debugDebuggerOpts_.c_str());
}

// ---------------------------------------------------------------------------

bool ServiceRouter_Proxy::isAlive() const {
  // A proxy that has not connected yet counts as alive, since nothing has failed. Once connected,
  // it needs a transport that is physically up and a protocol layer that is not down.
  if (!connected_) return true;
  STPTransport* transport = getTransport();
  return transport != nullptr && !transport->isPhysicallyDown() && !isDown();
}

bool ServiceRouter_Proxy::isConnectedOrConnect(RetryHandler* retryHandler) {
  // Returns true on the flag alone and does not test the transport; isAlive or
  // isRouterConnectionUp tells whether the link still works.
  return connected_ ? true : connectToRouter(retryHandler);
}

bool ServiceRouter_Proxy::isRouterConnectionUp() const {
  STPTransport* transport = getTransport();
  // Looks at the transport only, so it can already be true during negotiation, before connected_
  // is set.
  return transport != nullptr && !transport->isPhysicallyDown();
}

STPTransport* ServiceRouter_Proxy::getRouterTransport() {
  // This can block, and it can open a connection as a side effect. Null means that the attempt
  // failed or that there is no transport.
  return isConnectedOrConnect(nullptr) ? getTransport() : nullptr;
}

void ServiceRouter_Proxy::setLog(STPLog* log) {
  // The proxy owns its log. The base class is detached before the old log is deleted so that it
  // never holds a pointer to a dead object, and passing the current log again must not delete it.
  if (log_ != log) {
    STPSpecClass::setLog(nullptr);
    delete log_;
  }
  log_ = log;
  STPSpecClass::setLog(log);
  // The connections took the old log, which is gone now.
  for (ServiceConnectionRecord* r : established_) r->service->setLog(log);
  for (ServiceConnectionRecord* r : negotiating_) r->service->setLog(log);
}

void ServiceRouter_Proxy::addResolver(NameValueResolver* resolver) {
  // Grows by one slot for each resolver, and only the pointer is stored. The count is widened
  // before 1 is added so that the sum cannot overflow 32 bits.
  resolvers_ = static_cast<NameValueResolver**>(gen_realloc_array(
      resolvers_, static_cast<uint64_t>(resolverCount_) + 1, sizeof(*resolvers_)));
  resolvers_[resolverCount_++] = resolver;
}

int32_t ServiceRouter_Proxy::countSentResolvers() const {
  int32_t n = 0;
  for (int32_t k = 0; k < resolverCount_; ++k)
    if (resolvers_[k]->sendsWithRequests()) ++n;
  return n;
}

bool ServiceRouter_Proxy::isOwnRN(int32_t rn) const {
  for (int32_t k = 0; k < ownRNCount_; ++k)
    if (ownRNs_[k] == rn) return true;
  return false;
}

namespace {

// Restores the re-entry guard on every way out.
class ConnectGuard {
 public:
  // Saving the earlier value instead of assuming false lets guards on the same flag nest
  // correctly.
  explicit ConnectGuard(bool* flag) : flag_(flag), saved_(*flag) { *flag = true; }
  ~ConnectGuard() { *flag_ = saved_; }
  ConnectGuard(const ConnectGuard&) = delete;
  ConnectGuard& operator=(const ConnectGuard&) = delete;

 private:
  bool* flag_;
  bool saved_;
};

}  // namespace

bool ServiceRouter_Proxy::connectToRouter(RetryHandler* retryHandler) {
  // Waiting for the router can run code that asks for a connection again, for example through
  // getRouterTransport. Such a nested call gets false instead of starting a second attempt.
  if (connectInProgress_) return false;
  ConnectGuard guard(&connectInProgress_);
  if (launchedByRouter_ && (newRouter_ || privateRouter_))
    gen_warning(
        "Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n");
  // A new or private router can only be had by launching one, so without that permission the
  // attempt ends before any file or socket is touched.
  if (!mayLaunchRouter_ && (newRouter_ || privateRouter_)) return false;

  // The zone helpers are given null, not an empty string, for a setting that was never made.
  const char* zone = zone_.isNull() ? nullptr : zone_.c_str();
  const char* zoneContext = zoneContext_.isNull() ? nullptr : zoneContext_.c_str();
  const char* dir = routerDir_.isNull() ? nullptr : routerDir_.c_str();
  ZoneFileLocks locks;
  bool lockHeld = false;
  bool foundInZoneFile = false;
  if (launchedByRouter_) {
    // Always the local host: the router that launched us listens there.
    if (!openRouterTransport("127.0.0.1", routerPort_, 0)) {
      gen_error("Unable to connect to ServiceRouter who launched us.\n");
      return false;
    }
  } else {
    // Removing the recorded entries first keeps the lookup further down from picking up a router
    // that is already running.
    if (newRouter_) removeZoneFiles(zone, zoneContext, dir);
    if (privateRouter_) {
      if (!launchRouter(retryHandler, true)) {
        gen_warning("Unable to launch private service router.\n");
        return false;
      }
    } else if (routerPort_ == 0) {
      // The lock covers both the read and a possible launch. Otherwise two processes could each
      // find no router recorded and each start one.
      if (!lockZoneFiles(&locks, zone, zoneContext, dir)) {
        gen_error("Unable to lock service router file.\n");
        return false;
      }
      lockHeld = true;
      int32_t port = readZoneFile(zone, zoneContext, dir);
      if (port != 0) {
        if (openRouterTransport("127.0.0.1", port, 0)) {
          // Remembers that the port came from a zone file. Only then can a failed negotiation
          // below be put down to an outdated entry and be worth a second try.
          foundInZoneFile = true;
        } else {
          if (!mayLaunchRouter_) {
            unlockZoneFiles(&locks);
            return false;
          }
          // A recorded port that refuses the connection is treated as a router that has gone. The
          // lock is kept after a successful launch here and is given up only after negotiation.
          if (!launchRouter(retryHandler, false)) {
            unlockZoneFiles(&locks);
            gen_warning("Unable to connect to a running or launch a new servicerouter.\n");
            return false;
          }
        }
      } else {
        if (!mayLaunchRouter_) {
          unlockZoneFiles(&locks);
          return false;
        }
        if (!launchRouter(retryHandler, false)) {
          unlockZoneFiles(&locks);
          gen_warning("Unable to launch service router.\n");
          return false;
        }
        // With no entry to begin with, the lock goes right after the launch, and lockHeld is
        // cleared so that the code below does not unlock a second time.
        unlockZoneFiles(&locks);
        lockHeld = false;
      }
    } else if (!openRouterTransport("127.0.0.1", routerPort_, 0)) {
      gen_warning("Unable to connect to service router on 127.0.0.1 port %d.\n", routerPort_);
      return false;
    }
  }

  if (negotiateWithRouter(persistent_, retryHandler)) {
    if (lockHeld) unlockZoneFiles(&locks);
    return true;
  }
  // Both outcomes release the lock; in this one it must be free before the retry below takes it
  // again.
  if (lockHeld) unlockZoneFiles(&locks);
  // A retry makes sense only if the router was found in a zone file and may be replaced. A router
  // that launched us, or one started just now, gets no second chance.
  if (!foundInZoneFile || !mayLaunchRouter_) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  gen_warning("Unable to connect to existing service router, attempting to start our own...\n");
  if (!lockZoneFiles(&locks, zone, zoneContext, dir)) {
    gen_error("Unable to lock service router file.\n");
    return false;
  }
  // The entry led to a router that answers on its port but does not negotiate, so it is removed
  // under the lock before a replacement is launched.
  removeZoneFiles(zone, zoneContext, dir);
  if (!launchRouter(retryHandler, false)) {
    unlockZoneFiles(&locks);
    gen_warning("Unable to launch new servicerouter.\n");
    return false;
  }
  unlockZoneFiles(&locks);
  if (!negotiateWithRouter(persistent_, retryHandler)) {
    gen_warning("Failed to initialize new service router.\n");
    return false;
  }
  return true;
}

bool ServiceRouter_Proxy::openRouterTransport(const char* host, int32_t port, uint32_t channelId) {
  STPTransport* transport = new STPTransport(0x8000);
  STPSocketListener* listener = new STPSocketListener(transport);
  // The new transport must connect before the old one is dropped, so a failed attempt leaves an
  // existing connection as it was. On failure the listener goes first because it was built on the
  // transport.
  if (!transport->connect(host, port)) {
    delete listener;
    transport->release();
    return false;
  }
  dropRouterTransport();
  routerTransport_ = transport;
  routerListener_ = listener;
  setTransport(transport, 2, 1, channelId);
  return true;
}

void ServiceRouter_Proxy::dropRouterTransport() {
  if (routerTransport_ == nullptr) return;
  // The base class lets go of the transport before the listener and our reference do, so nothing
  // is left using it when it may be destroyed. Calling this with no transport is harmless.
  setTransport(nullptr, 2, 1, 0);
  delete routerListener_;
  routerListener_ = nullptr;
  routerTransport_->release();
  routerTransport_ = nullptr;
}

bool ServiceRouter_Proxy::launchRouter(RetryHandler*, bool) {
  // This client never starts a router itself. Every path that depends on a launch therefore ends
  // in failure, including private routers, an empty zone file and startupMe.
  gen_error("A non-IDE application attempts to launch svc_router");
  return false;
}

bool ServiceRouter_Proxy::startupMe(bool persistent, RetryHandler* retryHandler) {
  if (connected_) {
    gen_error("Instance of ServiceRouter_Proxy already started when startupMe called.\n");
    return false;
  }
  persistent_ = persistent;
  if (!launchRouter(retryHandler, true)) {
    gen_warning("Unable to launch service router.\n");
    return false;
  }
  if (!negotiateWithRouter(persistent, retryHandler)) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  return true;
}

bool ServiceRouter_Proxy::startupWithTransport(bool persistent, STPTransport* transport,
                                               RetryHandler* retryHandler) {
  dropRouterTransport();
  // The reference taken here is the one dropRouterTransport releases later; the caller keeps its
  // own.
  transport->addRef();
  routerTransport_ = transport;
  setTransport(transport, 2, 1, 0);
  routerListener_ = new STPSocketListener(transport);
  if (!negotiateWithRouter(persistent, retryHandler)) {
    gen_warning("Warning: Unable to initialize service router.\n");
    return false;
  }
  return true;
}

bool ServiceRouter_Proxy::startupConnect(bool persistent, const char* host, int32_t port,
                                         RetryHandler* retryHandler) {
  if (!openRouterTransport(host, port, 0)) {
    gen_warning("Unable to connect to specified service router.\n");
    return false;
  }
  if (!negotiateWithRouter(persistent, retryHandler)) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

bool ServiceRouter_Proxy::negotiateWithRouter(bool persistent, RetryHandler* retryHandler) {
  if (log_ != nullptr) STPSpecClass::setLog(log_);
  STPStatus status;
  // Blocks until the protocol handshake ends, with the outcome in status. Nothing may be sent to
  // the router before this has succeeded.
  negotiate(retryHandler, &status);
  if (status.code != STP_STATUS_OK) {
    gen_warning("Negotiation with ServiceRouter failed during initialization: %s.\n",
                status.message);
    return false;
  }
  // Set before the remaining steps because setPersistent at the end sends nothing while this is
  // false, and because variables forwarded from now on should go out directly instead of being
  // queued.
  connected_ = true;
  if (!waitForPluginId(retryHandler)) return false;
  if (GSwitch_IsOn(&gsw_DelaySvcRouterEnvVarPassing)) {
    // The queue is a flat array of name and value pairs: entry k has its name at 2k and its value
    // at 2k + 1.
    for (int32_t k = 0; k < pendingEnvCount_; ++k)
      send_SetEnvironmentVariable(pendingEnv_[2 * k], pendingEnv_[2 * k + 1], false, retryHandler,
                                  nullptr);
  }
  // The cookie tells the router which start request this process answers. A failure is reported,
  // but the connection is kept.
  if (hasClientStartCookie_) {
    STPStatus cookieStatus;
    sendStartPluginEvent(clientStartCookie_, true, "", false, retryHandler, &cookieStatus);
    if (cookieStatus.code != STP_STATUS_OK)
      gen_error("Unable to give the ServiceRouter the client start cookie.\n");
  }
  // The directory is left out in one case only: launched by a router and given no start cookie.
  // The other three combinations send it.
  if (!(launchedByRouter_ && !hasClientStartCookie_)) {
    STPStatus dirStatus;
    sendSetWorkingDir(gen_getcwd(), false, nullptr, &dirStatus);
    if (dirStatus.code != STP_STATUS_OK)
      gen_error("Unable to send our working directory to the ServiceRouter.\n");
  }
  announceFactories(retryHandler);
  // One debug setting is enough to send the request, so the plugin name may be unset, as when only
  // "-sr_debugger" was given.
  bool haveDebug = (!debugPluginName_.isNull()) || !debugger_.isNull() || !debuggerOpts_.isNull() ||
                   debugFormat_.count > 0;
  if (haveDebug)
    sendDebugPlugin(debugPluginName_.c_str(), !stopDebug_, debugger_.c_str(), debuggerOpts_.c_str(),
                    debugFormat_, false, nullptr, nullptr);
  // Only a client that is not persistent has to say so; for a persistent one no message is sent
  // here.
  if (persistent) return true;
  STPStatus persistStatus;
  return setPersistent(false, retryHandler, &persistStatus);
}

void ServiceRouter_Proxy::announceFactories(RetryHandler* retryHandler) {
  std::vector<ServiceFactory*>& global = servicerouter_global_factories();
  if (global.empty() && queuedFactories_.empty()) return;
  char** names = nullptr;
  int32_t count = 0;
  gen_strarray_init(&names, &count);
  for (ServiceFactory* f : global) {
    gen_strarray_append(&names, &count, f->getName());
    // Names and waiting factories are appended in step, so the order of factoriesAwaitingRN_
    // matches the order of the list sent to the router.
    factoriesAwaitingRN_.push_back(f);
  }
  for (ServiceFactory* f : queuedFactories_) {
    gen_strarray_append(&names, &count, f->getName());
    factoriesAwaitingRN_.push_back(f);
  }
  // Queued factories are announced once. The global ones stay in their list and are announced
  // again if another negotiation takes place.
  queuedFactories_.clear();
  StringArray list{count, names};
  STPStatus status;
  sendRegisterServiceList(list, false, retryHandler, &status);
  if (status.code != STP_STATUS_OK) gen_error("Failed to send list of available services.\n");
  // The list passed to the sender only borrows this array, so it can be freed only after the call
  // has returned.
  gen_strarray_free(&names, &count);
}

bool ServiceRouter_Proxy::waitForPluginId(RetryHandler* retryHandler) {
  // -1 stands for an id not yet received. PluginId stores the real one when the router's message
  // is handled, which can happen during negotiation, before this wait begins.
  if (pluginId_ != -1) return true;
  return waitForReply(
      retryHandler, [](ServiceRouter_Proxy* p) { return p->getPluginId() != -1; }, true);
}

void ServiceRouter_Proxy::forwardEnvironmentVariable(const char* name, const char* value) {
  if (GSwitch_IsOn(&gsw_DelaySvcRouterEnvVarPassing) && !connected_) {
    // Sorted by name; a later value for a name replaces the earlier.
    int32_t k = 0;
    while (k < pendingEnvCount_ && std::strcmp(pendingEnv_[2 * k], name) < 0) ++k;
    if (k < pendingEnvCount_ && std::strcmp(pendingEnv_[2 * k], name) == 0) {
      pendingEnv_[2 * k + 1] = gen_strdup_replace(pendingEnv_[2 * k + 1], value);
      return;
    }
    pendingEnv_ = static_cast<char**>(gen_realloc_array(
        pendingEnv_, 2 * (static_cast<uint64_t>(pendingEnvCount_) + 1), sizeof(char*)));
    // Shifts from the top down so that no pair is overwritten before it has moved. With A and C
    // queued and B arriving, k is 1: C moves from slots 2 and 3 to 4 and 5, and B takes 2 and 3.
    for (int32_t m = pendingEnvCount_; m > k; --m) {
      pendingEnv_[2 * m] = pendingEnv_[2 * m - 2];
      pendingEnv_[2 * m + 1] = pendingEnv_[2 * m - 1];
    }
    pendingEnv_[2 * k] = gen_strdup(name);
    pendingEnv_[2 * k + 1] = gen_strdup(value);
    ++pendingEnvCount_;
    return;
  }
  send_SetEnvironmentVariable(name, value, false, nullptr, nullptr);
}

bool ServiceRouter_Proxy::setPersistent(bool persistent, RetryHandler* retryHandler,
                                        STPStatus* status) {
  // Without a connection the wish is only recorded; connectToRouter passes persistent_ on to
  // negotiateWithRouter later.
  persistent_ = persistent;
  if (!connected_) return true;
  STPStatus local;
  // The outcome decides the return value, so a local status stands in when the caller passes none.
  STPStatus* st = status != nullptr ? status : &local;
  sendPersistentService(persistent, false, retryHandler, st);
  return st->code == STP_STATUS_OK;
}

char* ServiceRouter_Proxy::getEnvironmentVariable(const char* name) {
  // Starts as null, so that is what the caller gets if the request brings back no value.
  char* value = nullptr;
  send_GetEnvironmentVariable(name, &value, nullptr, nullptr);
  return value;
}

bool ServiceRouter_Proxy::waitForReply(RetryHandler* retryHandler,
                                       bool (*arrived)(ServiceRouter_Proxy*), bool testDown) {
  STPDepthGuard depth(true);
  STP_RetryCondition condition(this);
  // The caller's handler comes first, then the proxy's own. With neither, the loop services the
  // transport directly and has no retry limit: it ends only on the reply or on a lost connection.
  RetryHandler* handler = retryHandler != nullptr ? retryHandler : getRetryHandler();
  if (handler != nullptr) {
    handler->beginOp();
    handler->installCondition(&condition);
  }
  bool got = false;
  for (;;) {
    STPTransport* transport = getTransport();
    if (handler != nullptr)
      handler->waitForProgress();
    else if (transport != nullptr)
      transport->serviceOnce(10000);
    // Tested before the connection is, so a reply that arrived just before the link dropped still
    // counts.
    if (arrived(this)) {
      got = true;
      break;
    }
    // Fetched again because handling messages may have replaced or removed the transport since the
    // top of the loop.
    transport = getTransport();
    if (transport == nullptr || transport->isPhysicallyDown()) break;
    if (testDown && isDown()) break;
    if (handler != nullptr && !handler->retryOp()) break;
  }
  if (handler != nullptr) {
    // The condition is a local object, so it must be taken out of the handler before this function
    // returns, on success and failure alike.
    handler->removeCondition(&condition);
    handler->endOp();
  }
  return got;
}

// ---------------------------------------------------------------------------
// Incoming router messages (the others live with the steps that use them).

void ServiceRouter_Proxy::PluginId(int32_t plugin_id) {
  // Setting this ends the wait in waitForPluginId. The field keeps all 32 bits, while the
  // transaction origin below takes the low 16, so an id of 70000 would appear there as 4464.
  pluginId_ = plugin_id;
  // Transactions this process starts carry its plugin id.
  STPTransport::setTransactionOrigin(static_cast<uint16_t>(plugin_id));
}

// ---------------------------------------------------------------------------
// Senders: every request of the proxy passes here.

void ServiceRouter_Proxy::sendDebugPlugin(const char* plugin_name, bool do_debug,
                                          const char* debugger, const char* debugger_opts,
                                          StringArray debug_format, bool wait, RetryHandler* rt,
                                          STPStatus* status) {
  send_DebugPlugin(plugin_name, do_debug, debugger, debugger_opts, debug_format, wait, rt, status);
}
void ServiceRouter_Proxy::sendRequestPluginConnect(const char* host, int32_t port, int32_t cookie,
                                                   bool wait, RetryHandler* rt, STPStatus* status) {
  send_RequestPluginConnect(host, port, cookie, wait, rt, status);
}
void ServiceRouter_Proxy::sendRequestPluginIdForService(int32_t cookie, const char* serviceName,
                                                        const char* working_dir,
                                                        bool startup_if_not_running, bool wait,
                                                        RetryHandler* rt, STPStatus* status) {
  send_RequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running, wait, rt,
                                 status);
}
void ServiceRouter_Proxy::sendRequestServiceRouterDisconnect(bool wait, RetryHandler* rt,
                                                             STPStatus* status) {
  send_RequestServiceRouterDisconnect(wait, rt, status);
}
void ServiceRouter_Proxy::sendRequestServiceConnection(
    const char* serviceName, int32_t providingPluginID, const char* working_dir, bool local_only,
    int32_t client_cookie, bool no_reuse, bool client_start, bool direct_connect,
    int32_t direct_connect_port, bool wait, RetryHandler* rt, STPStatus* status) {
  // The marked resolvers are flattened into one list of alternating names and values; with only
  // the constructor's resolver it holds two strings, "cwd" and the directory.
  StringArray pairs{0, nullptr};
  gen_strarray_init(&pairs.data, &pairs.count);
  for (int32_t k = 0; k < resolverCount_; ++k) {
    NameValueResolver* resolver = resolvers_[k];
    if (!resolver->sendsWithRequests()) continue;
    const char* value = resolver->resolve(resolver->getName());
    gen_strarray_append(&pairs.data, &pairs.count, resolver->getName());
    // A missing value is sent as an empty string, because leaving it out would shift every later
    // name and value by one.
    gen_strarray_append(&pairs.data, &pairs.count, value != nullptr ? value : "");
  }
  send_RequestServiceConnection(serviceName, providingPluginID, pairs, working_dir, local_only,
                                client_cookie, no_reuse, client_start, direct_connect,
                                direct_connect_port, wait, rt, status);
  pairs.destroy();
}
void ServiceRouter_Proxy::sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool wait,
                                                    RetryHandler* rt, STPStatus* status) {
  send_DropServiceConnection(localRN, serviceRN, wait, rt, status);
}
void ServiceRouter_Proxy::sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN,
                                                      bool accept, bool wait, RetryHandler* rt,
                                                      STPStatus* status) {
  send_ConnectionAcceptedEvent(serviceRN, remoteRN, accept, wait, rt, status);
}
void ServiceRouter_Proxy::sendStartPluginEvent(int32_t cookie, bool success,
                                               const char* error_message, bool wait,
                                               RetryHandler* rt, STPStatus* status) {
  send_StartPluginEvent(cookie, success, error_message, wait, rt, status);
}
void ServiceRouter_Proxy::sendSetWorkingDir(const char* working_dir, bool wait, RetryHandler* rt,
                                            STPStatus* status) {
  send_SetWorkingDir(working_dir, wait, rt, status);
}
void ServiceRouter_Proxy::sendPersistentService(bool persistent, bool wait, RetryHandler* rt,
                                                STPStatus* status) {
  send_PersistentService(persistent, wait, rt, status);
}
void ServiceRouter_Proxy::sendNumPersistentServices(int32_t* num_persistent, int32_t* num_total,
                                                    RetryHandler* rt, STPStatus* status) {
  send_NumPersistentServices(num_persistent, num_total, rt, status);
}
void ServiceRouter_Proxy::sendReserveRNBlock(int32_t count, bool wait, RetryHandler* rt,
                                             STPStatus* status) {
  send_ReserveRNBlock(count, wait, rt, status);
}
void ServiceRouter_Proxy::sendReleaseRN(int32_t rn, bool wait, RetryHandler* rt,
                                        STPStatus* status) {
  // The number leaves our own list before the router is told. The last entry fills the gap, so 5,
  // 8, 9 without 5 becomes 9, 8; the order is free to change because isOwnRN scans the whole list.
  // A number not in the list is still sent.
  for (int32_t k = 0; k < ownRNCount_; ++k) {
    if (ownRNs_[k] != rn) continue;
    ownRNs_[k] = ownRNs_[--ownRNCount_];
    break;
  }
  send_ReleaseRN(rn, wait, rt, status);
}
void ServiceRouter_Proxy::sendRegisterServiceList(StringArray name_list, bool wait,
                                                  RetryHandler* rt, STPStatus* status) {
  send_RegisterServiceList(name_list, wait, rt, status);
}
void ServiceRouter_Proxy::sendRequestValueOfNameOnPlugin(int32_t plugin_id, const char* name,
                                                         bool wait, RetryHandler* rt,
                                                         STPStatus* status) {
  send_RequestValueOfNameOnPlugin(plugin_id, name, wait, rt, status);
}
void ServiceRouter_Proxy::sendValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id,
                                                               int32_t plugin_id, const char* name,
                                                               const char* value) {
  // The caller has no say in waiting here: the wait argument is fixed to true, and no status comes
  // back.
  send_ValueOfNameOnPluginResponseEvent(requesting_plugin_id, plugin_id, name, value, true, nullptr,
                                        nullptr);
}

// ---------------------------------------------------------------------------


bool initServiceRouterProxy(bool persistent, int* argc, char** argv, const char* zoneContext,
                            bool privateRouter, RetryHandler* retryHandler, bool connectRequested,
                            bool mayLaunchRouter) {
  return ServiceRouter_Proxy::global()->init(persistent, argc, argv, zoneContext, privateRouter,
                                             retryHandler, connectRequested, mayLaunchRouter);
}

bool isServiceRouterOption(int argc, char** argv, int index, int* count) {
  // Rejects positions outside the array, so matchOption can index argv without checks of its own.
  if (argc == 0 || argv == nullptr || index < 0 || index > argc - 1) return false;
  const OptionRow* row = matchOption(argc, argv, index);
  if (row == nullptr) return false;
  // Tells the caller how many arguments to step over, without changing argv as parseOptions does.
  // "-sr_log_full_message" counts as 1, since the argument that must follow it is not part of it.
  if (count != nullptr) *count = row->hasValue ? 2 : 1;
  return true;
}

void servicerouter_proxy_reset_for_test() {
  // Gives up the reference that global() created. The pointer is not cleared here; that is the
  // task of forgetGlobal.
  if (g_proxy != nullptr) g_proxy->release();
}
