// The event loop's process-wide paths, each in a fresh process:
//   logspam DIR        the log-spam bracket of notifyIdle on a driven wall
//                      clock; the host log is written into DIR
//   destroyed          getIdleNotifier once the notifier is gone
//   second-global      a second global notifier
//   alarm-no-notifier  an alarm without a notifier
//   stats              the statistics timer's interval on the notifier
//   exit-after-loop HOW [LOCKDIR]
//                      one turn of the loop (its log-spam sites registered),
//                      a lock file taken in LOCKDIR when given, then an
//                      exit: "fatal" through ERROR_EXIT, "return" from main
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/hostlog/kavro_log.h"
#include "base/messages/genout.h"
#include "base/startup/genlock.h"
#include "platform/plat_proc.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_qxrlog.h"
#include "util/loop/ut_time.h"

namespace {

uint64_t g_wall_ms = 13400000000000ull;
uint64_t wall() { return g_wall_ms * 10000; }

class Alarm : public AlarmHandler {
 public:
  Alarm() : AlarmHandler(10) {}
  void alarm() override {}
};

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (std::strcmp(what, "logspam") == 0 && argc > 2) {
    ut_set_time_source(wall);
    IdleNotifier* n = getIdleNotifier();
    for (int i = 0; i < 210; ++i) n->notifyIdle(false);
    g_wall_ms += 100;
    n->notifyIdle(false);
    KAVRO_WriteRNEFile(argv[2], KAVRO_PeekThreadContext(), 1);
    return 0;
  }
  if (std::strcmp(what, "destroyed") == 0) {
    delete getIdleNotifier();
    gen_fprintf(stdout, "%s %s\n", getIdleNotifier() == nullptr ? "null" : "alive",
                getIdleNotifier() == nullptr ? "null" : "alive");
    return 0;
  }
  if (std::strcmp(what, "second-global") == 0) {
    getIdleNotifier();
    new IdleNotifier(true);
    return 0;
  }
  if (std::strcmp(what, "alarm-no-notifier") == 0) {
    delete getIdleNotifier();
    new Alarm();
    return 0;
  }
  if (std::strcmp(what, "stats") == 0) {
    gen_fprintf(stdout, "%d\n", getIdleNotifier()->getTimerInterval(&initLogStatsTimer));
    return 0;
  }
  if (std::strcmp(what, "exit-after-loop") == 0 && argc > 2) {
    IdleNotifier* n = getIdleNotifier();
    n->notifyIdle(false);
    n->notifyTimers(false);
    n->notifySocketActivity(0, true, false);
    if (argc > 3) {
      std::string path = std::string(argv[3]) + "/held";
      gen_lock_handle* lock = nullptr;
      if (!gen_lockfile_simple(path.c_str(), &lock, 0, -1)) return 3;
    }
    if (std::strcmp(argv[2], "fatal") == 0) ERROR_EXIT(4, "Probe ends here.\n");
    return 0;
  }
  return 2;
}
