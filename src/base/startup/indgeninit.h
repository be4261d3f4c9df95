// Start-up and shutdown of the base library; the program's name and path.
#pragma once
#include <cstdint>

// First call of main (with argv[0], 0, 0): fixes the program path and name,
// settles the switch records, gives the thread its host-log buffer, sets the
// viewpath mode and registers the teardown as an exit handler.
void gen_init(const char* program_path, int32_t flags, int32_t viewpath_mode);
// The common body over an argument vector whose element 0 is the program
// path; the switch records consume their options from it (once).
void gen_init_impl(int32_t* argc, char** argv, int32_t flags, int32_t viewpath_mode);
// The same over the real command line, then the command line goes to the
// host log as "PROGRAM_ARGS".
void gen_init_args(int32_t* argc, char** argv, int32_t flags, int32_t viewpath_mode);
void gen_set_memory_priority();

const char* gen_get_program_name();  // null before gen_init
const char* gen_get_program_path();  // null before gen_init
void gen_set_program_name(const char* name);

// Gives the calling thread its host-log buffer.
void gen_log_thread_init();

// The teardown; runs at most once (later calls only trace).
void gen_destruct();
