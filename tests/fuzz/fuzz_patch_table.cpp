// The compiler's patch table (".qxpepatch") of an executable: the section
// wrapped in a small ELF file, read through the ELF reader in both walks
// (DTrace block starts, then every entry, with the block descriptions
// decoded for an image with Rewindor support), then the FEE entry and exit
// points of every patched range.
//
// Input: a script (harness.h) then the section's bytes. Script bytes: flags
// (bit 0 big-endian file, bit 1 ELF64, bit 2 Rewindor support, bit 3
// eight-byte DTrace words, bit 4 a version word is required, bits 5-6 the
// back end: PowerPC, ARM, AArch64, x86-64); the text's start (four bytes,
// little-endian; the text is 64 KiB long).
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "arch/ta_dt_arch.h"
#include "arch/x64_blocks.h"
#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/dt_instblocks.h"
#include "dtrace/task_dtrace_state.h"
#include "elf_wrap.h"
#include "harness.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

constexpr uint64_t kTextSize = 0x10000;
// The patched ranges looked at are cut to this many.
constexpr uint32_t kMaxRanges = 256;

// The back ends keep block starts and decoded code per address space for
// the process: dropped after every input (the next image is another), and
// after a fatal exit before the harness frees what the call allocated.
void forget() {
  dt_ReleaseBlockStarts();
  x64ReleaseDecodeCache();
}

// The block descriptions of an image with Rewindor support take their items
// from pools that live for the process, and the branch lists they copy are
// kept in a list that lives as long. Neither may grow inside the guarded
// call: what a call allocated is freed after a fatal exit, under the pool.
// So each input's items are reserved before the call, the list of copies
// is given room (kListRoom copies at least, more for a longer section), and
// the pools are released outside a call before that room can run out (an
// entry takes at least eight bytes, so a section holds at most size / 8
// descriptions).
constexpr uint32_t kListRoom = 8192;

// The item pools themselves: after every release (and every fatal exit
// releases them) the next reservation took a fresh pool of 8192 items, a
// mapping of several hundred KiB zeroed page by page, and the growth had
// libFuzzer look for a leak after that input: most of what an input with
// Rewindor support cost. While the pools are reserved or released (always
// outside a guarded call) blocks of a pool's size come from and go back to
// a few kept here, poisoned while unused and zero-filled when handed out
// as the allocation hook promises.
constexpr uint64_t kPoolBytes = 8192 * sizeof(DTraceInstItem);
constexpr int32_t kKeptPools = 64;
void* g_pools_out[kKeptPools];  // handed out, held by the reader
int32_t g_pools_out_count = 0;
void* g_spare_pools[kKeptPools];
int32_t g_spare_count = 0;
gen_alloc_fn g_next_alloc = nullptr;
gen_free_fn g_next_free = nullptr;

void* pool_alloc(uint64_t count, uint64_t size) {
  if (count * size != kPoolBytes || g_pools_out_count == kKeptPools)
    return g_next_alloc(count, size);
  void* p = nullptr;
  if (g_spare_count > 0) {
    p = g_spare_pools[--g_spare_count];
    ASAN_UNPOISON_MEMORY_REGION(p, kPoolBytes);
    std::memset(p, 0, kPoolBytes);
  } else {
    p = g_next_alloc(count, size);
  }
  g_pools_out[g_pools_out_count++] = p;
  return p;
}

void pool_free(void* p) {
  for (int32_t i = 0; i < g_pools_out_count; ++i) {
    if (g_pools_out[i] != p) continue;
    g_pools_out[i] = g_pools_out[--g_pools_out_count];
    if (g_spare_count == kKeptPools) break;
    ASAN_POISON_MEMORY_REGION(p, kPoolBytes);
    g_spare_pools[g_spare_count++] = p;
    return;
  }
  g_next_free(p);
}

// Runs fn with the pool-keeping hooks in place.
template <typename F>
void with_kept_pools(F fn) {
  g_next_alloc = gen_alloc_hook;
  g_next_free = gen_free_hook;
  gen_alloc_hook = pool_alloc;
  gen_free_hook = pool_free;
  fn();
  gen_alloc_hook = g_next_alloc;
  gen_free_hook = g_next_free;
}
uint32_t g_list_room = 0;
uint32_t g_copies_bound = 0;

// A description of a branch whose list the bytes cut short: its list is
// copied. Built with a back end that patches blocks, so that the branch
// target 0 is looked up as itself: at address 0 nothing is looked up.
void copy_one_list() {
  static DTArchOps ops = [] {
    DTArchOps o{};
    o.patchBlocks = 1;
    return o;
  }();
  const DTArchOps* saved = dt_arch_ops;
  dt_arch_ops = &ops;
  const uint32_t w = deferredWordSize();
  std::vector<uint8_t> d(2 + 2 * w, 1);
  d[0] = 128;
  std::memset(d.data() + 1, 0, w);
  d[1 + w] = 129;
  DTraceInstBlock block{};
  buildDTraceInstBlock(&block, d.data(), static_cast<uint32_t>(d.size()), 0);
  dt_arch_ops = saved;
}

void make_room_for(size_t section) {
  const uint32_t most = static_cast<uint32_t>(section / 8);
  if (g_copies_bound + most > g_list_room) {
    releaseDTraceInstBlockPools();
    const uint32_t room = most > kListRoom ? most : kListRoom;
    if (room > g_list_room) {
      for (uint32_t i = 0; i < room; ++i) copy_one_list();
      releaseDTraceInstBlockPools();
      g_list_room = room;
    }
    g_copies_bound = 0;
  }
  g_copies_bound += most;
  // A description of the section's length that ends at once (129 with no
  // branch before it) takes no items, only the room for them.
  std::vector<uint8_t> ends(section, 129);
  DTraceInstBlock reserved{};
  buildDTraceInstBlock(&reserved, ends.data(), static_cast<uint32_t>(section), 0);
}

void make_room(size_t section) {
  with_kept_pools([section] { make_room_for(section); });
}

// The image of one input lives in the same storage as the one before: a
// fresh block of a few hundred KiB per input (mapped, zeroed page by page,
// unmapped) was most of what an input cost. It is made and destroyed
// inside the call; after a fatal exit the harness frees what it held, and
// the dead image's pointers to those blocks are wiped with it.
alignas(DemuxELFInfo) unsigned char image_storage[sizeof(DemuxELFInfo)];

void drop_image() { std::memset(image_storage, 0, sizeof image_storage); }

void after_fatal() {
  forget();
  drop_image();
}

void after_fatal_rewindor() {
  after_fatal();
  with_kept_pools(releaseDTraceInstBlockPools);
  g_copies_bound = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  const uint8_t flags = in.script.u8();
  const uint64_t text = in.script.u32();
  const bool big = (flags & 1) != 0, wide = (flags & 2) != 0, rewindor = (flags & 4) != 0;
  static void (*const kInits[])() = {ta_dt_arch_ppc_init, ta_dt_arch_arm_init,
                                     ta_dt_arch_a64_init, ta_dt_arch_x64_init};
  static const uint16_t kMachines[] = {20, 40, 183, 62};
  const int32_t backend = (flags >> 5) & 3;
  const std::vector<uint8_t> file =
      fuzz::elf_with_section(".qxpepatch", in.data, in.size, big, wide, kMachines[backend]);
  fuzz::MemFile elf(file.data(), file.size());

  demux_target_big_endian = big ? 1 : 0;
  demux_address_bytes = wide ? 8 : 4;
  demux_address_words = wide ? 2 : 1;
  demux_dtrace_word_size = (flags & 8) != 0 ? 8 : 4;
  demux_cpu_major = 0;
  xswitch_values[XSW_RequireQXPePatchVersion] = (flags & 0x10) != 0 ? 1 : 0;
  kInits[backend]();
  dt_current_as = nullptr;
  if (rewindor) make_room(in.size);
  const uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  // Everything the image holds is made inside the call: after a fatal exit
  // the harness frees all of it.
  fuzz::guarded([&] {
    auto* image = new (image_storage) DemuxELFInfo(elf.path(), rewindor);
    image->addTextRange(text, text + kTextSize, 0, elf.path());
    if (buildPatchTable(image)) {
      const uint32_t n = image->patchCount < kMaxRanges ? image->patchCount : kMaxRanges;
      for (uint32_t i = 0; i < n; ++i) {
        const PatchEntry& p = image->patches[i];
        FeeProc proc{};
        findProcEntryExit(image, p.start, p.end, &proc);
        findProcEntryExit(image, p.start > 0x40 ? p.start - 0x40 : 0, p.end + 0x40, &proc);
        patchSkipOffset(image, &p);
      }
    }
    image->~DemuxELFInfo();
  }, rewindor ? after_fatal_rewindor : after_fatal);
  forget();
  xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
  xswitch_values[XSW_RequireQXPePatchVersion] = 0;
  return 0;
}
