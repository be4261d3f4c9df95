// kernel_log_probe PATH MODE: opens the kernel-record log at PATH, writes
// three lines and the start of a fourth, then ends by MODE: "return"
// (main returns), "segv" (a SIGSEGV with no crash handler of our own) or
// "close" (the log closed, then a SIGSEGV).
#include <signal.h>

#include <cstring>

#include "demux/io/vantrel_kernel_log.h"

int main(int argc, char** argv) {
  if (argc != 3 || !kernelRecordLogOpen(argv[1])) return 2;
  for (int i = 1; i <= 3; ++i) kernelRecordLogPrintf("line %d of %s\n", i, "three");
  kernelRecordLogPrintf("partial ");
  if (std::strcmp(argv[2], "close") == 0) kernelRecordLogClose();
  if (std::strcmp(argv[2], "return") == 0) return 0;
  raise(SIGSEGV);
  return 3;
}
