// The CPU mapping files below the installation's target directory: the
// built-in table of one architecture extended by the input as its
// "cpus_*.txt" file, validated, then every lookup over the records the file
// added.
//
// Input: one byte (the architecture, low three bits), then the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "arch/cpumapping.h"
#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "harness.h"

namespace {

constexpr int32_t kArchs[] = {CPU_ARCH_PPC,  CPU_ARCH_ARM, CPU_ARCH_ARM64, CPU_ARCH_COLDFIRE,
                              CPU_ARCH_MIPS, CPU_ARCH_X86, CPU_ARCH_V800,  CPU_ARCH_RISCV};
// The lookups visit at most this many processor numbers.
constexpr int32_t kMaxVisited = 4096;

std::string g_file;

// An installation whose every architecture directory is one directory,
// holding the one cpus file each input replaces.
bool set_up() {
  static bool ready = [] {
    const char* dir = fuzz::scratch_dir();
    if (dir == nullptr) return false;
    const std::string target = std::string(dir) + "/target";
    const std::string common = target + "/common";
    if (mkdir(target.c_str(), 0700) != 0 || mkdir(common.c_str(), 0700) != 0 ||
        mkdir((common + "/cpumapping").c_str(), 0700) != 0)
      return false;
    for (int32_t arch : kArchs)
      if (symlink(common.c_str(), (target + "/" + cpumapping_arch_data(arch)->dir).c_str()) != 0)
        return false;
    g_file = common + "/cpumapping/cpus_fuzz.txt";
    gen_setprogdir(dir);
    // The target directory is found (and kept) now, outside any guarded call.
    return gen_get_target_dir() != nullptr;
  }();
  return ready;
}

CpuArchState* g_state = nullptr;

// The state as before its first lookup; what a fatal input left is freed by
// the harness, so after one the pointers are only dropped.
void release(CpuArchState* d, bool free_blocks) {
  if (free_blocks) {
    for (int32_t i = 0; i < d->records_capacity; ++i)
      if (d->records[i].proc != -1 && !d->records[i].builtin) {
        gen_free_hook(d->records[i].short_name);
        gen_free_hook(d->records[i].long_name);
      }
    gen_free_hook(d->records);
    gen_free_hook(d->core_index);
  }
  d->records = nullptr;
  d->core_index = nullptr;
  d->records_capacity = 0;
  d->core_capacity = 0;
  d->loaded_builtin = false;
  d->loaded_files = false;
}

// The tables copied in before the call: not the harness's to free after a
// fatal exit, unless the reader had grown (and so already freed) them.
CpuRecord* g_records_before = nullptr;
int32_t* g_core_index_before = nullptr;

void forget() {
  if (g_state->records == g_records_before) gen_free_hook(g_records_before);
  if (g_state->core_index == g_core_index_before) gen_free_hook(g_core_index_before);
  release(g_state, false);
}

// The built-in table of each architecture, made once: rebuilding it for
// every input (a table grown record by record) was most of an input's cost.
// Copied in before each input, it is the state the built-in load leaves.
struct Builtin {
  std::vector<CpuRecord> records;
  std::vector<int32_t> core_index;
};

void load_builtin(CpuArchState* d) {
  static Builtin tables[std::size(kArchs)];
  static bool made[std::size(kArchs)] = {};
  size_t which = 0;
  while (kArchs[which] != d->arch) ++which;
  Builtin& b = tables[which];
  if (!made[which]) {
    made[which] = true;
    cpumapping_init_precompiled(d);
    b.records.assign(d->records, d->records + d->records_capacity);
    b.core_index.assign(d->core_index, d->core_index + d->core_capacity);
    release(d, true);
  }
  if (!b.records.empty()) {
    d->records = static_cast<CpuRecord*>(gen_alloc_hook(b.records.size(), sizeof(CpuRecord)));
    std::memcpy(static_cast<void*>(d->records), b.records.data(),
                b.records.size() * sizeof(CpuRecord));
  }
  if (!b.core_index.empty()) {
    d->core_index = static_cast<int32_t*>(gen_alloc_hook(b.core_index.size(), sizeof(int32_t)));
    std::memcpy(d->core_index, b.core_index.data(), b.core_index.size() * sizeof(int32_t));
  }
  g_records_before = d->records;
  g_core_index_before = d->core_index;
  d->records_capacity = static_cast<int32_t>(b.records.size());
  d->core_capacity = static_cast<int32_t>(b.core_index.size());
  d->loaded_builtin = true;
}

void lookups(int32_t arch) {
  CpuArchState* d = g_state;
  cpumapping_init_dynamic(d);
  int32_t visited = 0;
  for (int32_t p = 0; p < d->records_capacity && visited < kMaxVisited; ++p) {
    const CpuRecord& r = d->records[p];
    if (r.proc == -1 || r.builtin) continue;
    ++visited;
    get_core_num_for_proc(arch, p);
    get_core_proc_for_proc(arch, p);
    cpumapping_lookup(arch, -1, 0, r.short_name);
    if (r.is_core) cpumapping_lookup(arch, -1, r.core, nullptr);
    cpumapping_proc_exists(arch, p);
    cpumapping_proc_number(arch, r.short_name);
    cpumapping_short_name(arch, p);
    cpumapping_long_name(arch, p);
    cpumapping_next_proc(arch, p);
    is_invalid_cpu_builtin(arch, p);
    cpumapping_first_usable(arch, r.short_name, false);
    cpumapping_first_usable(arch, r.short_name, true);
    bool is_final = false;
    gen_free_hook(core_is_legacy_builtin_proc(arch, r.short_name, &is_final));
  }
  // A number nothing defines.
  get_core_num_for_proc(arch, 0x7FFFFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (size == 0) return 0;
  if (!set_up()) std::abort();
  const int32_t arch = kArchs[data[0] & 7];
  std::FILE* f = std::fopen(g_file.c_str(), "wb");
  if (f == nullptr) std::abort();
  const bool written = size == 1 || std::fwrite(data + 1, 1, size - 1, f) == size - 1;
  if (std::fclose(f) != 0 || !written) std::abort();
  g_state = cpumapping_arch_data(arch);
  release(g_state, true);
  load_builtin(g_state);
  fuzz::guarded([&] { lookups(arch); }, forget);
  return 0;
}
