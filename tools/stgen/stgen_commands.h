// The commands of stgen, run in the calling process: argv as the program
// takes it (argv[0] its name). Writes to standard output and error and
// returns the program's exit status. The caller has run gen_init and
// ST_InitDebugFlagNames; the writers set the compression flag from the
// description and leave it set.
#pragma once

namespace stgen {

int run(int argc, char** argv);

}  // namespace stgen
