// File-layer paths that end the process or must be seen from another
// process: run as a real child by the file tests.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"

namespace {
FILE* g_stream = nullptr;

void close_at_exit() {
  int fd = fileno(g_stream);
  int rc = gen_fclose(g_stream);
  std::printf("gen_fclose=%d fd=%s\n", rc, fcntl(fd, F_GETFD) >= 0 ? "open" : "closed");
}
// From here on every read() of a whole copy block (8192 bytes) fails with
// EINVAL, as a device that never accepts the request would.
bool fail_block_reads_with_einval() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 8192, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  gen_init(argv[0], 0, 0);
  std::string what = argv[1];
  const char* arg = argc > 2 ? argv[2] : nullptr;

  if (what == "einval-reads" && argc > 3) {
    // einval-reads A B: compare and copy give up instead of retrying forever.
    alarm(20);
    if (!fail_block_reads_with_einval()) return 102;
    int cmp = gen_compare_files(arg, argv[3]);
    int copy = gen_copy_file(arg, argv[3]);
    std::printf("compare=%d copy=%d\n", cmp, copy);
    return 0;
  }
  if (what == "fopen") gen_fopen_or_die(arg, nullptr, argc > 3 ? argv[3] : "rb");
  if (what == "fopen-desc") gen_fopen_or_die(arg, "listing", argc > 3 ? argv[3] : "rb");
  if (what == "seek" || what == "seek64") {
    FILE* f = V_fopen(arg, "rb");
    if (f == nullptr) return 101;
    if (what == "seek")
      gen_safe_fseek("data.bin", f, -5, SEEK_SET);
    else
      gen_safe_fseek64(nullptr, f, -5, SEEK_SET);
    return 0;
  }
  if (what == "read-text") {
    std::fputs(gen_read_text_file(arg), stdout);
    return 0;
  }
  if (what == "fd-state") {
    // Each further argument is a descriptor number the parent had open.
    for (int i = 2; i < argc; ++i)
      std::printf("%s ", fcntl(std::atoi(argv[i]), F_GETFD) >= 0 ? "open" : "closed");
    std::printf("\n");
    return 0;
  }
  if (what == "fclose-exiting") {
    g_stream = V_fopen(arg, "rb");
    if (g_stream == nullptr) return 101;
    std::atexit(close_at_exit);
    gen_exit(0);
  }
  if (what == "temp-objects") {
    // Makes temporary files and directories in one directory and prints
    // their names; the parent runs several at once.
    int n = std::atoi(argv[3]);
    for (int i = 0; i < n; ++i) {
      std::string tmpl = std::string(arg) + "/tfXXXXXX";
      int fd = gen_open_temp_file(tmpl.data());
      if (fd < 0) return 102;
      close(fd);
      std::printf("%s\n", tmpl.c_str());
      char* dir = gen_make_temp_dir(arg, 0755);
      if (dir == nullptr) return 103;
      std::printf("%s\n", dir);
      gen_free_hook(dir);
    }
    return 0;
  }
  if (what == "rename-unprivileged") {
    // Runs the renames as an ordinary user, so that directory permissions
    // hold even when the tests run as root.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 104;
    int a = gen_rename(arg, argv[3]);
    int b = gen_move_file(arg, argv[3]);
    std::printf("%d %d\n", a, b);
    return 0;
  }
  return 100;
}
