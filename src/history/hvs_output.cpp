// The history output. Until the history writer is built nothing can open
// the output, so closing finds it closed.
#include "history/hvs_output.h"

void closeHvsOutput() {}
