// The kernel's ".osa" information and the target memory the log's set-up
// reads: the debug image (in the ".osa" section of a small kernel ELF, with
// the kernel's symbol file beside it) asked for the log's #defines, structs
// and members, and the control structure, per-core records and chunk
// descriptors read from the memory image as the metadata's set-up does.
//
// Input: a script (harness.h) then data. Script bytes: flags (bit 0
// big-endian target, bit 1 64-bit target, bits 2-3 the number of cores less
// one). Data: the ".osa" section's length (four bytes, little-endian) and
// bytes, the symbol file's length and bytes, then the memory image: regions
// of {u64 address-space id, u64 address, u32 byte count, the bytes}, all
// little-endian (an optional "VTIMAGE1" first).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "elf_wrap.h"
#include "harness.h"
#include "symtab/common/st_base.h"

// The set-up ends the process through the C library's exit when the log
// holds nothing to decode; here that ends the input only (the link wraps
// exit for this target).
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
  fuzz::leave_guarded_call();
  __real_exit(status);
}

namespace {

struct Region {
  uint64_t address;
  const uint8_t* bytes;
  uint32_t size;
};

// Serves a read that lies wholly inside one region; any other fails.
class ImageIO : public VantrelIO {
 public:
  void printMessage(bool, const char*) override {}
  void requestMemory(uint64_t, uint32_t, VantrelMemRange range) override {
    pending_.push_back(range);
  }
  void waitForMemory(VantrelMemRequest*) override {
    std::vector<VantrelMemRange> now;
    now.swap(pending_);
    for (const VantrelMemRange& r : now) {
      const uint8_t* found = nullptr;
      for (const Region& g : regions)
        if (r.size > 0 && r.address >= g.address && r.address - g.address <= g.size &&
            static_cast<uint64_t>(r.size) <= g.size - (r.address - g.address)) {
          found = g.bytes + (r.address - g.address);
          break;
        }
      deliverMemoryReply(found != nullptr ? r.size : 0, found);
    }
  }
  std::vector<Region> regions;

 private:
  std::vector<VantrelMemRange> pending_;
};

std::string g_elf;
std::string g_dnm;

bool set_up() {
  static bool ready = [] {
    const char* dir = fuzz::scratch_dir();
    if (dir == nullptr) return false;
    g_elf = std::string(dir) + "/kernel.elf";
    g_dnm = std::string(dir) + "/kernel.dnm";
    ST_InitDebugFlagNames();
    return true;
  }();
  return ready;
}

// Cuts a length-prefixed piece from the front.
bool piece(const uint8_t* data, size_t size, size_t* at, const uint8_t** out, size_t* n) {
  if (size - *at < 4) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(data[*at + i]) << (8 * i);
  *at += 4;
  if (length > size - *at) length = static_cast<uint32_t>(size - *at);
  *out = data + *at;
  *n = length;
  *at += length;
  return true;
}

std::vector<Region> regions_of(const uint8_t* p, size_t n) {
  std::vector<Region> out;
  size_t at = n >= 8 && std::memcmp(p, "VTIMAGE1", 8) == 0 ? 8 : 0;
  while (n - at >= 20) {
    uint64_t address = 0;
    uint32_t count = 0;
    for (int i = 0; i < 8; ++i) address |= static_cast<uint64_t>(p[at + 8 + i]) << (8 * i);
    for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(p[at + 16 + i]) << (8 * i);
    at += 20;
    if (count > n - at) count = static_cast<uint32_t>(n - at);
    out.push_back({address, p + at, count});
    at += count;
  }
  return out;
}

// After a fatal exit the objects' blocks are gone: forget every pointer to
// them the process keeps.
void forget() {
  vantrel_current_io = nullptr;
  vantrel_newest_io = nullptr;
  vantrel_primary_instance = nullptr;
  vantrel_lookahead_instance = nullptr;
  vantrel_current_instance = nullptr;
  demux_log_metadata = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (!set_up()) std::abort();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  const uint8_t flags = in.script.u8();
  const bool big = (flags & 1) != 0, wide = (flags & 2) != 0;
  const int32_t cores = ((flags >> 2) & 3) + 1;
  size_t at = 0;
  const uint8_t *osa = nullptr, *dnm = nullptr;
  size_t osaSize = 0, dnmSize = 0;
  if (!piece(in.data, in.size, &at, &osa, &osaSize) ||
      !piece(in.data, in.size, &at, &dnm, &dnmSize))
    return 0;
  const std::vector<uint8_t> elf =
      fuzz::elf_with_section(".osa", osa, osaSize, big, wide, wide ? 21 : 20);
  if (!fuzz::write_file(g_elf.c_str(), elf.data(), elf.size()) ||
      !fuzz::write_file(g_dnm.c_str(), dnm, dnmSize))
    std::abort();

  demux_target_big_endian = big ? 1 : 0;
  demux_address_words = wide ? 2 : 1;
  demux_address_bytes = wide ? 8 : 4;
  demux_kernel_aid = 2;
  demux_kernel_uniquifier = 1;
  demux_log_version3 = false;
  const int32_t savedMode = gadr_set_mode(gadr_get_mode_for_adr_byte_size(wide ? 8 : 4, 0));
  const std::vector<Region> regions = regions_of(in.data + at, in.size - at);
  fuzz::guarded(
      [&] {
        auto* io = new ImageIO;
        io->regions = regions;
        vantrel_current_io = io;
        auto* md = new ULMetaData(g_elf.c_str());
        bool support = false, failed = false;
        char* text = nullptr;
        uint64_t used = 0, buffer = 0;
        md->init(cores, &support, &failed, &text, &used, &buffer);
        gen_free_hook(text);
        if (support && !failed) {
          demux_log_metadata = md;
          for (uint32_t i = 0; i < md->numDescriptors && i < 64; ++i)
            md->getChunkDescriptorByIndex(i);
          md->readAllDescriptors();
          demux_log_metadata = nullptr;
        }
        delete md;
        vantrel_current_io = nullptr;
        delete io;
      },
      forget);
  gadr_set_mode(savedMode);
  return 0;
}
