// Runs one engine path as the program would, for tests that need a real
// process: fatal exits, standard streams and exit statuses.
//   demux_probe fatal                  demuxFatalError("boom %d", 7)
//   demux_probe warnings-then-perror N  N warnings, then PERROR_EXIT with ENOENT
//   demux_probe lookahead-perror       the same in the look-ahead pass
//   demux_probe infolist PATH          reads "info.list", prints a summary
//   demux_probe infolist-attrs PATH    reads it as an attribute file
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/demux_info_list.h"
#include "demux/vantrel.h"

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "fatal") == 0) demuxFatalError("boom %d", 7);
  if (std::strcmp(cmd, "warnings-then-perror") == 0 && argc > 2) {
    int n = std::atoi(argv[2]);
    for (int i = 1; i <= n; ++i) gen_warning("w%d", i);
    errno = ENOENT;
    PERROR_EXIT(-1, "Error writing to %s", "out");
  }
  if (std::strcmp(cmd, "lookahead-perror") == 0) {
    Vantrel* primary = new Vantrel();
    vantrel_current_instance = vantrel_lookahead_instance;
    gen_warning("dropped");
    errno = ENOENT;
    PERROR_EXIT(-1, "Error rewriting %s", "out");
    (void)primary;
  }
  if ((std::strcmp(cmd, "infolist") == 0 || std::strcmp(cmd, "infolist-attrs") == 0) && argc > 2) {
    DemuxTargetState st;
    if (std::strcmp(cmd, "infolist") == 0)
      DemuxTargetState_loadInfoList(&st, argv[2]);
    else
      DemuxTargetState_loadInfoListAttributes(&st, argv[2]);
    std::printf("ok tasks=%d spaces=%d roots=%d\n", st.num_tasks, st.num_address_spaces,
                st.num_source_roots);
    return 0;
  }
  return 2;
}
