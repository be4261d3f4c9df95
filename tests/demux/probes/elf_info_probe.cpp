// Runs one image-information path that ends the process, for the tests.
//   elf_info_probe read-missing PATH   reads text from a range whose file is PATH
//   elf_info_probe patch-table PATH    reads the patch table of PATH
//   elf_info_probe init ELF DNM         sets up the image of ELF with the symbols of DNM
//   elf_info_probe conflict            looks up an address two log points cover
#include <cstdio>
#include <cstring>

#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "symtab/table/st_symtab.h"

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
  if (std::strcmp(argv[1], "patch-table") == 0 && argc == 3) {
    xswitch_values[XSW_RequireQXPePatchVersion] = 1;
    DemuxELFInfo* info = getDemuxELFInfo(argv[2], false);
    info->addTextRange(0x1000, 0x1100, 0, argv[2]);
    buildPatchTable(info);
    std::printf("returned\n");
    return 0;
  }
  if (std::strcmp(argv[1], "init") == 0 && argc == 4) {
    xswitch_values[XSW_RequireQXPePatchVersion] = 1;
    STSymbolTable* table = ST_Create(nullptr, 0, argv[2], argv[3]);
    DemuxELFInfo* info = getDemuxELFInfo(argv[2], false);
    std::printf(info->init(table) ? "returned true\n" : "returned false\n");
    return 0;
  }
  if (std::strcmp(argv[1], "conflict") == 0) {
    DemuxELFInfo* info = getDemuxELFInfo("/probe/conflict", false);
    info->patches = static_cast<PatchEntry*>(gen_alloc_hook(2, sizeof(PatchEntry)));
    info->patches[0] = {0x1000, 0x1008, 20, 0, nullptr, nullptr};
    info->patches[1] = {0x1004, 0x1010, 21, 0, nullptr, nullptr};
    info->patchCount = info->patchCapacity = 2;
    info->descriptorKindAt(0x1004, nullptr, false);
    std::printf("returned\n");
    return 0;
  }
  return 2;
}
