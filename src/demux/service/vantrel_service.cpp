// Service mode: the service-router client, the state-manager link and the
// one event loop, with a demux run whenever a request has asked for one.
#include <cstdint>

#include "base/hostlog/selfstack.h"
#include "base/messages/genout.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/service/vantrel_stp.h"
#include "services/servicerouter_proxy.h"
#include "services/whiteboard.h"
#include "stp/stp_status.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_retryhandler.h"

namespace {

// 60 s in the retry handler's limit code.
constexpr int32_t kStartupLimitCode = 1060000;
constexpr int32_t kStartupStepMs = 500;

void chooseCrashReports() {
  bool fixes = xswitch_values[XSW_dashRunFixes] != 0 || xswitch_values[XSW_IntVal] != 0 ||
               xswitch_values[XSW_DtraceVal] != 0;
  if (!fixes && xswitch_values[XSW_UseQuilletForSignals] == 0) return;
  selfstack_set_run_bug_report_tool(fixes ? 0 : 1);
  selfstack_set_run_trouble_formatter(fixes ? 1 : 0);
  selfstack_install_crash_handlers(1);
}

}  // namespace

int demuxServiceMain(int argc, char** argv) {
  if (!initServiceRouterProxy(false, &argc, argv, nullptr, false, nullptr, false, true)) return 1;
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::global();

  auto* retry = new IdleNotifierRetryHandler(kStartupLimitCode, kStartupStepMs, getIdleNotifier());
  installSwitchStoreClientHooks();
  WhiteBoard::connect(retry);
  // Both flags off: the switch group is joined as a plain member, and the
  // state manager's failures are said.
  XSwitch_ConnectWhiteBoard(retry, false, false);

  chooseCrashReports();

  // The proxy refers to the factory until it is shut down.
  auto* factory = new Vantrel_ServiceFactory();
  proxy->registerServiceFactory(factory, retry);

  while (proxy->isAlive()) {
    demuxTurnEventLoop();
    WhiteBoard* board = WhiteBoard::instanceIfAny();
    int32_t others = board != nullptr && board->isConnected() ? 1 : 0;
    if (proxy->hadServiceConnection() && proxy->getNumServiceConnections() <= others) break;
    if (demux_requested) demuxServeRequest();
  }

  XSwitch_DisconnectWhiteBoard();
  WhiteBoard::disconnect();
  shutdownServiceRouterProxy(false);
  delete factory;
  delete retry;
  return 0;
}
