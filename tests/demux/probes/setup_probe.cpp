// Runs the demux set-up as the program would, for the tests of its fatal
// paths (exit status and standard error).
//   setup_probe init KERNEL [flat]  Init with one address space whose
//                                   executable is KERNEL ("-": no address
//                                   space); with flat, a flat log and the
//                                   address space not marked as the kernel
//   setup_probe report-first        the timing report before any set-up
#include <cstdio>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"

namespace {

// Answers no read: the set-up's fatal paths come before any.
class SilentIO : public VantrelIO {
 public:
  void requestMemory(uint64_t, uint32_t, VantrelMemRange) override {}
  void waitForMemory(VantrelMemRequest*) override {}
};

int runInit(const char* kernel, bool flat) {
  SilentIO io;
  DemuxTargetState request;
  request.cpu_major_type = 52;
  request.num_cpus = 1;
  request.flat_log = flat;
  if (std::strcmp(kernel, "-") != 0) {
    request.allocate(0, 1, 0);
    request.address_spaces[0].aid = 5;
    request.address_spaces[0].kernel = !flat;
    request.address_spaces[0].executable = gen_strdup(kernel);
  }
  bool support = false, error = false;
  char* errorText = nullptr;
  char* version = nullptr;
  uint64_t used = 0, buffer = 0;
  bool ok = io.vantrel()->init(&request, nullptr, nullptr, -1, 0, nullptr, &support, &error,
                               &errorText, &used, &buffer, nullptr, nullptr, &version);
  std::printf("returned %d\n", ok ? 1 : 0);
  gen_free_hook(errorText);
  gen_free_hook(version);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc >= 3 && std::strcmp(argv[1], "init") == 0)
    return runInit(argv[2], argc >= 4 && std::strcmp(argv[3], "flat") == 0);
  if (argc == 2 && std::strcmp(argv[1], "report-first") == 0) {
    reportTimingAdjustment();
    return 0;
  }
  return 2;
}
