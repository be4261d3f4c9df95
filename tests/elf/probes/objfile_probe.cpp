// Runs the input-file walker as a real process so that the tests can see its
// fatal paths (exit status, standard error), and walks damaged archives with
// a time limit: a walk that does not finish dies of SIGALRM.
//   objfile_probe walk PATH      walks PATH, prints one line per handler call
//   objfile_probe fuzz PATH      walks PATH quietly, prints "done RESULT"
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/startup/indgeninit.h"
#include "elf/objfile.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  gen_init(argv[0], 0, 0);
  alarm(20);
  g_quiet = std::strcmp(argv[1], "fuzz") == 0;
  ObjFileCallbacks table{};
  table.elf = record;
  table.coff = record;
  table.other = record;
  table.table_of_contents = toc;
  ObjFile_SetCallbacks(&table);
  int r = ObjFile_WalkRead(argv[2]);
  std::printf("done %d\n", r);
  std::fflush(stdout);
  return 0;
}
