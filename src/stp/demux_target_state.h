// The description of the target whose log is demuxed: tasks, address spaces,
// processor type and count, byte order, timestamp data, source roots and a
// few paths. Filled from the Init request's target_state record, from
// "info.list" or from a replay transcript; the engine reads it.
//
// A plain record that owns its arrays and strings (all from the allocation
// hooks). A new record is clear; destroy() frees and clears again.
#pragma once
#include <cstdint>

#include "base/memory/indgen.h"

struct DemuxTargetState {
  struct Task {
    uint64_t tid;
    uint64_t aid;    // of its address space
    int32_t number;  // entity number
    bool paused;
    char* name;
    bool delayed_callstack;
    char* callstack;
  };

  struct AddressSpace {
    uint64_t aid;  // the ASID
    uint32_t uniquifier;
    int32_t number;  // entity number
    bool kernel;
    bool supports_dtrace;  // the target's back-in-time support
    bool has_running_task;
    bool excludedFromGroup;
    bool excludedFromSnapshot;
    char* executable;  // host path of its ELF file
    char* name;
    char* suppress_fee;
    char* disabled_kavro;
    bool kavro_modifications;
  };

  int32_t num_tasks;
  Task* tasks;
  int32_t num_address_spaces;
  AddressSpace* address_spaces;
  int32_t num_cpus;
  bool big_endian;
  int32_t cpu_major_type;
  int32_t cpu_minor_type;
  uint64_t timestamp_lower_bound;
  uint64_t timestamp_frequency;
  int64_t totalFeeOverhead;
  int64_t outerFeeOverhead;
  int64_t decoderFeeAdjust;
  int64_t tscOffset;
  int32_t num_source_roots;
  char** source_roots;
  bool flat_log;
  char* fake_checksum_mismatch_AS_name;
  char* IDE_install_dir;
  char* preferredTranslationTmpDir;
  bool unreliable_frequency;

  DemuxTargetState() { clear(); }
  ~DemuxTargetState() { destroy(); }
  DemuxTargetState(const DemuxTargetState&) = delete;
  DemuxTargetState& operator=(const DemuxTargetState&) = delete;

  // Every field zero, false or none; owned memory is not released.
  void clear() {
    num_tasks = 0;
    tasks = nullptr;
    num_address_spaces = 0;
    address_spaces = nullptr;
    num_cpus = 0;
    big_endian = false;
    cpu_major_type = 0;
    cpu_minor_type = 0;
    timestamp_lower_bound = 0;
    timestamp_frequency = 0;
    totalFeeOverhead = 0;
    outerFeeOverhead = 0;
    decoderFeeAdjust = 0;
    tscOffset = 0;
    num_source_roots = 0;
    source_roots = nullptr;
    flat_log = false;
    fake_checksum_mismatch_AS_name = nullptr;
    IDE_install_dir = nullptr;
    preferredTranslationTmpDir = nullptr;
    unreliable_frequency = false;
  }

  // Frees the arrays and strings, then clears.
  void destroy() {
    for (int32_t i = 0; tasks != nullptr && i < num_tasks; ++i) {
      gen_free_hook(tasks[i].name);
      gen_free_hook(tasks[i].callstack);
    }
    gen_free_hook(tasks);
    for (int32_t i = 0; address_spaces != nullptr && i < num_address_spaces; ++i) {
      AddressSpace& as = address_spaces[i];
      gen_free_hook(as.executable);
      gen_free_hook(as.name);
      gen_free_hook(as.suppress_fee);
      gen_free_hook(as.disabled_kavro);
    }
    gen_free_hook(address_spaces);
    for (int32_t i = 0; source_roots != nullptr && i < num_source_roots; ++i)
      gen_free_hook(source_roots[i]);
    gen_free_hook(source_roots);
    gen_free_hook(fake_checksum_mismatch_AS_name);
    gen_free_hook(IDE_install_dir);
    gen_free_hook(preferredTranslationTmpDir);
    clear();
  }

  // Replaces the task, address-space and source-root arrays by zero-filled
  // ones of the given sizes (after destroy, or on a clear record).
  void allocate(int32_t tasks_n, int32_t spaces_n, int32_t roots_n) {
    num_tasks = tasks_n;
    tasks = tasks_n > 0 ? static_cast<Task*>(gen_alloc_hook(tasks_n, sizeof(Task))) : nullptr;
    num_address_spaces = spaces_n;
    address_spaces =
        spaces_n > 0 ? static_cast<AddressSpace*>(gen_alloc_hook(spaces_n, sizeof(AddressSpace)))
                     : nullptr;
    num_source_roots = roots_n;
    source_roots =
        roots_n > 0 ? static_cast<char**>(gen_alloc_hook(roots_n, sizeof(char*))) : nullptr;
  }

  // Linear searches; the first match wins.
  AddressSpace* findKernelAddressSpace() const {
    for (int32_t i = 0; i < num_address_spaces; ++i)
      if (address_spaces[i].kernel) return &address_spaces[i];
    return nullptr;
  }
  AddressSpace* findAddressSpace(uint64_t aid) const {
    for (int32_t i = 0; i < num_address_spaces; ++i)
      if (address_spaces[i].aid == aid) return &address_spaces[i];
    return nullptr;
  }
  Task* findTask(uint64_t tid) const {
    for (int32_t i = 0; i < num_tasks; ++i)
      if (tasks[i].tid == tid) return &tasks[i];
    return nullptr;
  }
};
