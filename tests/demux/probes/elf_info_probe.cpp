// Runs one image-information path that ends the process, for the tests.
//   elf_info_probe read-missing PATH   reads text from a range whose file is PATH
#include <cstdio>
#include <cstring>

#include "demux/demux_elf_info.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  if (std::strcmp(argv[1], "read-missing") == 0 && argc == 3) {
    DemuxELFInfo* info = getDemuxELFInfo("/probe/prog", false);
    info->addTextRange(0x1000, 0x2000, 0, argv[2]);
    uint32_t w = 0;
    info->readTextWord(0x1000, &w);
    std::printf("returned\n");
    return 0;
  }
  return 2;
}
