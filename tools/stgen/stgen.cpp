// stgen: writes a .dnm or a .dbg from its JSON description, and dumps one
// as the same JSON.
//
//   stgen write DESCRIPTION.json OUTPUT.dnm
//   stgen dump FILE.dnm
//   stgen write-dbg DESCRIPTION.json OUTPUT.dbg
//   stgen dump-dbg FILE.dbg
//   stgen build-dbg MODULE.json OUTPUT.dbg
//     builds a module's .dbg through the .dbg builder, as a compiler would:
//     {"version": 40, "addressMode": 3, "language": 1, "magic": "...",
//      "file": ["base", "rel", "full"], "lastLine": N,
//      "procs": [{"name": "main", "begin": 4096, "end": 4184, "line": 10,
//                 "lastLine": 20, "lines": [[11, 4096], [12, 4104], ...]}]}
//     (addresses as numbers; each proc's lines in address order; the file
//     names and lines are kept only with "sourceInfo": 1)
//   stgen write-program DESCRIPTION.json OUTPUT.dnm OUTPUT.dla MODULE.dbg...
//     writes the modules' .dbg files as the members of a .dla, in order, and
//     the .dnm with dlo file i's offset set to where member i's data begins;
//     prints one "offset name" line per member
//
// Exit status 0 on success, 1 when the description or the file is refused
// (the reason goes to standard error), 2 on a usage error.
#include "base/startup/indgeninit.h"
#include "stgen/stgen_commands.h"
#include "symtab/common/st_base.h"

int main(int argc, char** argv) {
  gen_init(argv[0], 0, 0);
  ST_InitDebugFlagNames();
  return stgen::run(argc, argv);
}
