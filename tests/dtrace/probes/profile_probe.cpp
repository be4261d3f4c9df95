// The fatal ends of the profile writer and the profiler, in a process of
// their own:
//   profile_probe newcountinfo-short PATH   a block-count list shorter than
//                                           its count, written to PATH
//   profile_probe newcountinfo-long PATH    a list longer than its count
//   profile_probe no-profile                a block counted for an address
//                                           space whose image has no profile
#include <cstdint>
#include <cstring>

#include "demux/program/vantrel.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/profile_file.h"
#include "dtrace/vantrel_profiler.h"

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  if (std::strncmp(cmd, "newcountinfo-", 13) == 0 && argc == 3) {
    static ProfCountNode second{0x20, nullptr, 2};
    static ProfCountNode first{0x10, &second, 1};
    prof_set_address_bits(64);
    prof_record.version = 8;
    prof_record.addressBits = 64;
    prof_record.bcountList = &first;
    prof_record.bcountCount = std::strcmp(cmd, "newcountinfo-short") == 0 ? 3 : 1;
    prof_record.path = argv[2];
    prof_write_pro_file();
    return 0;
  }
  if (std::strcmp(cmd, "no-profile") == 0) {
    auto* as = new DemuxAddressSpace(7, 0, "app", false, true, false, false, false, nullptr,
                                     ~0ull, 0, nullptr, nullptr, false, false);
    as->uniqueId = 0x77;
    auto* task = new DemuxTask(0x42, 0, "worker", as, 0, nullptr, 0);
    profilerCountBlock(task, 0x1000, 100, 4);
    return 0;
  }
  return 2;
}
