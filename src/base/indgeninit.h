// Start-up and shutdown of the base library; the program's name and path.
#pragma once
#include <cstdint>

// First call of main: fixes the program path and name, prepares the process
// (SIGPIPE ignored) and registers the teardown as an exit handler.
void gen_init(const char* program_path, int32_t flags, int32_t viewpath_mode);

const char* gen_get_program_name();  // null before gen_init
const char* gen_get_program_path();  // null before gen_init
void gen_set_program_name(const char* name);

// Gives the calling thread its host-log buffer.
void gen_log_thread_init();

void gen_destruct();
