// The kernel chunk file of a "GetELFPaths" request: the ranges' headers, the
// chunks cut to the log's chunk size and the entity records read backwards
// in each, the version 3 ones through the kernel's ".uids" table.
//
// Input: a script (harness.h) then the chunk file. Script byte: flags (bit 0
// big-endian target, bit 1 64-bit addresses, bits 2-3 the chunk size: 64,
// 256, 512 or 4096 bytes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/service/vantrel_log_ranges.h"
#include "harness.h"
#include "history/kavro_decoder.h"

namespace {

std::string g_kernel;
std::string g_results;
ULMetaData* g_metadata = nullptr;

// A directory for the results and a kernel whose ".uids" table names two
// UIDs; the table is read (and every entry completed) now, outside any
// guarded call.
bool set_up() {
  static bool ready = [] {
    const char* dir = fuzz::scratch_dir();
    if (dir == nullptr) return false;
    g_kernel = std::string(dir) + "/kernel.elf";
    g_results = std::string(dir) + "/paths.txt";
    static const char uids[] = R"([{"UID": 11, "name": "v3task", "exec": "/t/b.elf"},)"
                               R"( {"UID": 12, "name": "noexec"},)"
                               R"( {"UID": 13, "name": "child", "parentUID": 11}])";
    if (!fuzz::write_file((g_kernel + ".uids").c_str(), uids, sizeof uids - 1)) return false;
    demux_kernel_elf_path = const_cast<char*>(g_kernel.c_str());
    for (uint64_t uid : {11, 12, 13}) {
      uint8_t record[KAVRO_ENTITY_RECORD_SIZE] = {};
      std::memcpy(record + KAVRO_ENTITY_HEADER_SIZE, &uid, sizeof uid);
      if (lookupEntityUID(record) != 0) return false;
    }
    g_metadata = new ULMetaData("kernel");
    demux_log_metadata = g_metadata;
    return true;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (!set_up()) std::abort();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  const uint8_t flags = in.script.u8();
  static constexpr uint32_t kChunkSizes[] = {64, 256, 512, 4096};
  demux_target_big_endian = (flags & 1) != 0 ? 1 : 0;
  demux_address_words = (flags & 2) != 0 ? 2 : 1;
  demux_address_bytes = 4 * demux_address_words;
  g_metadata->chunkSize = kChunkSizes[(flags >> 2) & 3];
  demux_log_metadata = g_metadata;
  fuzz::MemFile file(in.data, in.size);
  fuzz::guarded([&] { getELFPaths(file.path(), g_results.c_str()); });
  return 0;
}
