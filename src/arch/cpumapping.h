// The CPU and core tables: processor numbers of eight architectures mapped
// to cores, from a built-in table extended on demand by "cpus_*.txt" files
// below the installation's target directory. Every fatal message of the
// tables ends the process with exit code 1.
#pragma once
#include <cstdint>

// Architecture ids: 0 PowerPC, 1 ARM, 2 AArch64, 3 ColdFire, 4 MIPS, 5 x86,
// 6 V800, 7 RISC-V.
enum : int32_t {
  CPU_ARCH_PPC = 0,
  CPU_ARCH_ARM = 1,
  CPU_ARCH_ARM64 = 2,
  CPU_ARCH_COLDFIRE = 3,
  CPU_ARCH_MIPS = 4,
  CPU_ARCH_X86 = 5,
  CPU_ARCH_V800 = 6,
  CPU_ARCH_RISCV = 7,
};

// One row of the built-in table.
struct CpuMappingRow {
  int32_t arch;
  int32_t proc;
  const char* short_name;
  const char* long_name;
  int32_t core;     // 0 for a processor that is not a core
  int32_t maps_to;  // core this one falls back to; 0 for none
  uint8_t is_core;
};

constexpr int32_t CPUMAPPING_BUILTIN_ROWS = 702;
extern const CpuMappingRow cpumapping_builtin_rows[CPUMAPPING_BUILTIN_ROWS];

struct CpuRecord {
  int32_t proc;  // -1: empty slot
  char* short_name;
  char* long_name;
  int32_t core;
  int32_t maps_to;
  bool is_core;
  bool builtin;  // from the built-in table (its texts are not owned)
};

struct CpuArchState {
  int32_t arch;
  const char* dir;      // directory name below the target directory
  CpuRecord* records;   // indexed by processor number
  int32_t* core_index;  // processor number of each core number, -1 none
  int32_t records_capacity;
  int32_t core_capacity;
  bool loaded_builtin;
  bool loaded_files;
};

// --- the lookups the demux core uses ---
// The core number of the processor (following its fallback chain to a
// built-in record); 0 when there is none.
int32_t get_core_num_for_proc(int32_t arch, int32_t proc);
// The processor number of the first built-in record on the processor's
// fallback chain (the processor itself when built in); -1 when none.
int32_t get_core_proc_for_proc(int32_t arch, int32_t proc);

// The record of exactly one key: a processor number (core 0, no name), a
// core number (proc -1, no name) or a short name ignoring case (proc -1,
// core 0). Null when none; the files are read once after a miss.
CpuRecord* cpumapping_lookup(int32_t arch, int32_t proc, int32_t core, const char* name);

// --- present for the tables' users, not called by this program ---
// The first record with a higher processor number (from 0 for -1).
CpuRecord* cpumapping_next_proc(int32_t arch, int32_t proc);
// The retired built-in processor numbers.
bool is_invalid_cpu_builtin(int32_t arch, int32_t proc);
// For each name of a comma-separated list in turn, the first record reached
// on its fallback chain that is not a retired built-in (and, with
// builtin_only, that is built in).
CpuRecord* cpumapping_first_usable(int32_t arch, const char* names, bool builtin_only);
bool cpumapping_proc_exists(int32_t arch, int32_t proc);
int32_t cpumapping_proc_number(int32_t arch, const char* name);  // -1: none
const char* cpumapping_short_name(int32_t arch, int32_t proc);   // null: none
const char* cpumapping_long_name(int32_t arch, int32_t proc);    // null: none
// The fallback chain of the first usable name as a new null-terminated
// array of short names (the texts stay the records'; free the array with
// the free hook); *is_final tells whether the list names exactly one legacy
// built-in core.
const char** core_is_legacy_builtin_proc(int32_t arch, const char* names, bool* is_final);

// --- the parts ---
CpuArchState* cpumapping_arch_data(int32_t arch);
void cpumapping_init_precompiled(CpuArchState* data);
void cpumapping_init_dynamic(CpuArchState* data);
// Parses one line of a cpus file into record (texts owned); false when the
// line does not have the CPUENUM or CPUCORE form.
bool cpumapping_parse_line(const char* line, CpuRecord* record);
// Stores the record; false (record not taken) for an identical duplicate.
bool cpumapping_insert(CpuArchState* data, const CpuRecord* record);
void cpumapping_validate(CpuArchState* data);
