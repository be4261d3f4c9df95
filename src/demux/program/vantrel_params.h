// The run parameters: process-wide values the demux set-up fills from the
// target description and the kernel executable, read by every engine
// routine. Zero (or the value noted) until the first set-up.
#pragma once
#include <cstdint>

#include "stp/demux_target_state.h"

class ULMetaData;

// The current target description, owned by the primary instance.
extern DemuxTargetState* demux_target_state;
// Copy of the current Init's transcript directory; null when none.
extern char* demux_transcript_dir;
// "callstacks.list" in the other directory; null until set.
extern char* demux_callstack_path;

extern int32_t demux_cpu_major;
extern int32_t demux_cpu_minor;
// demux_target_big_endian (vantrel_io.h) holds the flag as a 32-bit value;
// the register-snapshot readers take these byte copies.
extern uint8_t demux_big_endian_byte0;
extern uint8_t demux_big_endian_byte1;

// Bytes of log to read (-1: no limit) and the count read so far.
extern int64_t demux_log_bytes_to_read;
extern int64_t demux_log_bytes_read;

// Every read of kernel memory names the kernel address space.
extern uint64_t demux_kernel_aid;
extern uint32_t demux_kernel_uniquifier;

// Address geometry, from the kernel executable's ELF class.
extern bool demux_target_64bit;
extern int32_t demux_address_bytes;           // 4 or 8
extern int32_t demux_address_words;           // 1 or 2
extern int32_t demux_address_word_shift;      // 0 or 1
extern int32_t demux_address_plus_word_bytes; // 8 or 12
extern int32_t demux_address_plus_word_words; // 2 or 3
extern uint64_t demux_address_mask;           // 0xFFFF0000 until set
extern int32_t demux_dtrace_word_size;        // 4, or 8 on 64-bit targets

extern int32_t demux_num_cores;
extern uint32_t demux_progress_counter;
extern bool demux_flat_log;
// The log metadata (ULMetaData or FlatLogMetaData); owned by the primary.
extern ULMetaData* demux_log_metadata;
// Set by the metadata when the log's version is 3 or later.
extern bool demux_log_version3;

extern int32_t demux_sub_tick_shift;
extern uint64_t demux_sub_tick_unit;
extern uint64_t demux_half_sub_tick;

// Cleared by an act-like version that predates it; true until then.
extern bool demux_tools_21650;

// --- demux set-up ---
// The kernel executable's path (an owned copy); the ".uids" table lies
// beside it. Null until the first set-up.
extern char* demux_kernel_elf_path;
