// Host services seen from a real process: the program directory, commands
// started by the library, what a child receives, limits of the own process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/genprog.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"

namespace {
// Appends text to the file named by path.
void put(const char* path, const std::string& text) {
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) std::exit(90);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

std::string identity(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_rdev);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string what = argv[1];
  if (what == "progdir-noinit") {
    const char* a = gen_getprogdir();
    const char* b = gen_getprogdir();
    std::printf("%s %s\n", a ? a : "null", b ? b : "null");
    return 0;
  }
  gen_init(argv[0], 0, 0);
  if (what == "progdir") {
    std::printf("%s\n", gen_getprogdir());
    return 0;
  }
  if (what == "exit") return std::atoi(argv[2]);
  if (what == "args") {
    // Each further argument on a line of its own, into the file argv[2].
    for (int i = 3; i < argc; ++i) put(argv[2], std::string(argv[i]) + "\n");
    return 0;
  }
  if (what == "env") {
    const char* v = std::getenv(argv[3]);
    put(argv[2], v != nullptr ? v : "(unset)");
    return 0;
  }
  if (what == "stdio") {
    // The identity of descriptors 0-2, and whether a further one is open.
    std::string line = identity(0) + " " + identity(1) + " " + identity(2);
    if (argc > 3)
      line += std::string(" ") + (fcntl(std::atoi(argv[3]), F_GETFD) >= 0 ? "open" : "closed");
    put(argv[2], line);
    return 0;
  }
  if (what == "exec") {
    // Replaces itself by this program listing the remaining arguments.
    const char* args[16] = {argv[0], "args"};
    int n = 2;
    for (int i = 2; i < argc && n < 15; ++i) args[n++] = argv[i];
    args[n] = nullptr;
    gen_exec_quoted(argv[0], args);
    return 101;
  }
  if (what == "cpu-limit") {
    gen_set_cpu_time_limit(1);
    volatile uint64_t x = 0;
    for (;;) x = x + 1;
  }
  if (what == "idle") {
    bool ok = gen_set_idle_priority(1);
    std::printf("%d %d\n", ok ? 1 : 0, getpriority(PRIO_PROCESS, 0));
    return 0;
  }
  if (what == "appdata") {
    const char* d = gen_get_appdata_dir();
    std::printf("%s\n", d ? d : "null");
    return 0;
  }
  if (what == "prepend-path") {
    gen_path_prepend_progdir();
    std::printf("%s\n", std::getenv("PATH"));
    return 0;
  }
  if (what == "cwd") {
    // The cached directory follows a change made through the library only
    // after it was forgotten.
    std::printf("%s\n", gen_getcwd());
    if (chdir("/") != 0) return 102;
    std::printf("%s\n", gen_getcwd());
    gen_forget_cwd();
    std::printf("%s\n", gen_getcwd());
    return 0;
  }
  return 100;
}
