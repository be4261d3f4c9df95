// Runs one host-log scenario named on the command line, so the tests can
// look at the files it leaves, its standard error and its exit status.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/hostlog/kavro_internal.h"
#include "base/hostlog/kavro_log.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string ids() { return std::to_string(getpid()) + " " + std::to_string(gettid()); }

// The first directory an abort dump would try under TMP.
std::string first_abort_dir() {
  char host[256] = "";
  gethostname(host, sizeof host);
  passwd* pw = getpwuid(geteuid());
  return std::string(std::getenv("TMP")) + "/QXR_RNE_" + host + "_" + pw->pw_name + "_" +
         std::to_string(getpid()) + "_0000";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string what = argv[1];
  gen_init(argv[0], 0, 0);
  QXRLog_String("probe", what.c_str());

  if (what == "size") {
    say(std::to_string(KAVRO_GetLogSize()));
  } else if (what == "exit") {
    QXRLog_ScopeEnter(&QXRLog_Stack, "outer");
    gen_info("probe says %d", 7);
    const char* dir = std::getenv("QXR_RNE_DUMP_PATH");
    say(ids() + " " + (dir != nullptr ? dir : "-"));
  } else if (what == "kill") {
    QXRLog_String("probe", "before kill");
    say(ids());
    raise(SIGKILL);
  } else if (what == "segv") {
    say(ids());
    raise(SIGSEGV);
  } else if (what == "segv_twice") {
    // The exit hook faults again while the first fault is being handled.
    gen_exit_hook = [](int32_t) {
      raise(SIGSEGV);
      std::abort();
    };
    say(ids());
    raise(SIGSEGV);
  } else if (what == "terminate") {
    say(ids());
    throw std::runtime_error("nobody catches this");
  } else if (what == "assert") {
    say(ids());
    ASSERT(0, "n > 0", "foo.c", 12, 0);
  } else if (what == "assert-squat") {
    // Someone else made the first directory name ahead of us.
    std::string dir = first_abort_dir();
    if (argc > 2 && std::strcmp(argv[2], "link") == 0) {
      if (symlink(std::getenv("TMP"), dir.c_str()) != 0) return 101;
    } else {
      if (mkdir(dir.c_str(), 0777) != 0 || chmod(dir.c_str(), 0777) != 0) return 101;
    }
    say(ids());
    ASSERT(0, "x", "a.c", 5, 0);
  } else if (what == "wrap") {
    for (uint32_t i = 0; i < 20000; ++i) QXRLog_ReportValue32("seq", i);
    say(ids());
  } else if (what == "past-wrap-mark" && argc > 2) {
    // Past one wrap, small records up to just below the wrap limit, then a
    // text that crosses it further than the record that set the wrap mark:
    // the write position stands past the mark when the dump is asked for
    // (into argv[2]).
    kavro::KavroHeader* h = nullptr;
    for (uint32_t i = 0;; ++i) {
      QXRLog_ReportValue32("seq", i);
      h = kavro::header_of(KAVRO_PeekThreadContext());
      if (h->wrap_mark != 0 && h->write_pos <= h->wrap_limit && h->write_pos + 64 > h->wrap_limit)
        break;
    }
    QXRLog_String("last", std::string(4000, 'x').c_str());
    if (h->write_pos <= h->wrap_mark) return 102;
    KAVRO_DumpThreadRNEFile(argv[2]);
    say(ids());
  } else if (what == "setsize") {
    QXRLog_String("old", "discarded");
    QXRLog_SetLogSize(65536);
    QXRLog_String("new", "kept");
    say(ids() + " " + std::to_string(KAVRO_GetLogSize()));
  } else if (what == "thread") {
    std::string worker;
    std::thread t([&] {
      QXRLog_String("worker", "in thread");
      worker = std::to_string(gettid());
    });
    t.join();
    say(ids() + " " + worker);
  } else if (what == "planted-links") {
    // Links planted where the thread's mapped file and both dump files go,
    // all pointing at one file the log must never write through.
    std::string dir = std::getenv("QXR_RNE_DUMP_PATH");
    std::string victim = dir + "/victim";
    auto plant = [&](const std::string& tid, const char* suffix) {
      std::string link = dir + "/" + std::to_string(getpid()) + "_" + tid + suffix;
      if (symlink(victim.c_str(), link.c_str()) != 0) std::exit(3);
    };
    std::thread t([&] {
      std::string tid = std::to_string(gettid());
      plant(tid, "_map.rne");
      plant(tid, ".rne");
      QXRLog_String("worker", "in thread");
    });
    t.join();
    plant(std::to_string(gettid()), ".rne");
    say(ids());
  } else {
    return 100;
  }
  return 0;
}
