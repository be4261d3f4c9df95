// Reads a generated scenario's log metadata as the demux set-up does, for
// the tests of the paths that end the process.
//   metadata_probe DIR le|be CORES [flat] [all] [image=PATH]
// DIR holds kernel.elf and memory.img (tools/gen_demux_scenario.py). Prints
// the Init outputs, then each request (aid uniquifier address size) made.
// "all" reads the whole descriptor array afterwards; image= reads another
// memory image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel_params.h"
#include "../../support/probe_cases.h"
#include "scenario_recorder/image_io.h"

namespace {

// Messages go to the standard streams, as the program's own channel does.
class ProbeIO : public demuxtest::VantrelImageIO {
 public:
  using VantrelImageIO::VantrelImageIO;
  void printMessage(bool isError, const char* text) override {
    std::fputs(text, isError ? stderr : stdout);
    std::fputc('\n', isError ? stderr : stdout);
  }
};

}  // namespace

static int probe_main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 4) return 2;
  const std::string dir = argv[1];
  bool flat = false, all = false;
  std::string image = dir + "/memory.img";
  for (int i = 4; i < argc; ++i) {
    flat = flat || std::strcmp(argv[i], "flat") == 0;
    all = all || std::strcmp(argv[i], "all") == 0;
    if (std::strncmp(argv[i], "image=", 6) == 0) image = argv[i] + 6;
  }
  demux_target_big_endian = std::strcmp(argv[2], "be") == 0 ? 1 : 0;
  demux_kernel_aid = 2;
  demux_kernel_uniquifier = 1;
  ProbeIO io(image);
  if (!io.error().empty()) {
    std::fprintf(stderr, "%s\n", io.error().c_str());
    return 2;
  }
  const std::string kernel = dir + "/kernel.elf";
  ULMetaData* md = flat ? new FlatLogMetaData(kernel.c_str()) : new ULMetaData(kernel.c_str());
  bool support = false, error = false;
  char* text = nullptr;
  uint64_t used = 0, buffer = 0;
  md->init(std::atoi(argv[3]), &support, &error, &text, &used, &buffer);
  if (all) std::printf("all %d\n", md->readAllDescriptors() ? 1 : 0);
  std::printf("support %d error %d text %s\n", support ? 1 : 0, error ? 1 : 0,
              text != nullptr ? text : "(null)");
  for (const demuxtest::ImageRequest& r : io.requests)
    std::printf("read %llu %u 0x%llx %d\n", static_cast<unsigned long long>(r.aid), r.uniquifier,
                static_cast<unsigned long long>(r.address), r.size);
  gen_free_hook(text);
  delete md;
  return 0;
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
