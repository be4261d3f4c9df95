// Lists the executables of a kernel chunk file, for the tests of its fatal
// texts and of damaged files.
//   log_ranges_probe CHUNKFILE RESULTS BITS BIG CHUNKSIZE
// (BITS 32 or 64, BIG 0 or 1: the target the chunks come from).
#include <cstdlib>
#include <cstring>
#include <string>

#include "../chunk_fixture.h"
#include "demux/program/vantrel.h"
#include "demux/service/vantrel_log_ranges.h"
#include "../../support/probe_cases.h"

namespace {

// Prints through the default channel, so fatal texts reach standard output.
class ProbeIO : public demuxtest::ChunkIO {
 public:
  void printMessage(bool isError, const char* text) override {
    VantrelIO::printMessage(isError, text);
  }
};

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc != 6) return 2;
  ProbeIO io;
  demuxtest::ChunkLog log(std::strcmp(argv[4], "1") == 0, std::strcmp(argv[3], "64") == 0,
                          static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)), 0);
  getELFPaths(argv[1], argv[2]);
  return 0;
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
