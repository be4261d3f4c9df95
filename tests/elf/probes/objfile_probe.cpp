// Runs the input-file walker as a real process so that the tests can see its
// fatal paths (exit status, standard error), and walks damaged archives with
// a time limit: a walk that does not finish dies of SIGALRM.
//   objfile_probe walk PATH      walks PATH, prints one line per handler call
//   objfile_probe fuzz PATH      walks PATH quietly, prints "done RESULT"
//   objfile_probe fuzz-each PATH...
//                                the same for each PATH in a child forked after
//                                the start-up, each child's end reported as
//                                support/forked_cases.h describes
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/startup/indgeninit.h"
#include "elf/objfile.h"
#include "../../support/forked_cases.h"

namespace {

bool g_quiet = false;

int record(std::FILE*, std::FILE*, ObjFileInfo* info) {
  if (!g_quiet)
    std::printf("member %s kind %u offset %s\n", info->display_name, info->identification->kind,
                std::to_string(info->member_offset).c_str());
  return 7;
}

int toc(std::FILE*, ObjFileInfo* info) {
  if (!g_quiet) std::printf("toc %s\n", info->display_name);
  return 5;
}

int walk(const char* path) {
  alarm(20);
  int r = ObjFile_WalkRead(path);
  std::printf("done %d\n", r);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool each = argc >= 2 && std::strcmp(argv[1], "fuzz-each") == 0;
  if (argc != 3 && !each) return 100;
  gen_init(argv[0], 0, 0);
  g_quiet = std::strcmp(argv[1], "fuzz") == 0 || each;
  ObjFileCallbacks table{};
  table.elf = record;
  table.coff = record;
  table.other = record;
  table.table_of_contents = toc;
  ObjFile_SetCallbacks(&table);
  if (!each) return walk(argv[2]);
  for (int i = 2; i < argc; ++i) {
    testsupport::ChildResult r;
    if (!testsupport::run_forked([&] { return walk(argv[i]); }, &r)) return 101;
    testsupport::report_case(static_cast<unsigned long long>(i - 1), r);
  }
  return std::fflush(stdout) == 0 ? 0 : 102;
}
