// Memory hooks, scratch buffers, counted string arrays and the fatal paths.
// Every heap block of the program comes from the three hooks below, and every
// unrecoverable condition leaves through one of the fatal paths.
#pragma once
#include <cstddef>
#include <cstdint>

// --- allocation hooks (defaults are in place before main runs) ---
using gen_alloc_fn = void* (*)(uint64_t count, uint64_t size);
using gen_realloc_fn = void* (*)(void* p, int64_t size);
using gen_free_fn = void (*)(void* p);

extern gen_alloc_fn gen_alloc_hook;      // zero-filled count * size bytes
extern gen_realloc_fn gen_realloc_hook;  // size <= 0 frees and gives null
extern gen_free_fn gen_free_hook;        // null is ignored

void* gen_default_alloc(uint64_t count, uint64_t size);
void* gen_default_realloc(void* p, int64_t size);
void gen_default_free(void* p);
// Free hook installed while the process exits: blocks stay readable for the
// exit handlers that run later, and stay listed as held until the end.
void gen_noop_free(void* p);

// Resizes p to count * size bytes; an overflowing product ends the process.
void* gen_realloc_array(void* p, uint64_t count, uint64_t size);
void gen_free_and_null(void** pp);
void* gen_memdup(const void* src, uint64_t n);

// --- scratch ring: short-lived buffers the caller does not free ---
char* gen_scratch_buffer(int32_t ring_size, uint64_t size);
char* gen_scratch_buffer_zeroed(int32_t ring_size, uint64_t size);
char* gen_scratch_strdup(int32_t ring_size, const char* text);

// --- counted string arrays: (array, count) pairs owned by the caller ---
void gen_strarray_init(char*** array, int32_t* count);
void gen_strarray_free(char*** array, int32_t* count);
char* gen_strarray_append(char*** array, int32_t* count, const char* text);
char* gen_strarray_append_n(char*** array, int32_t* count, const char* text, int64_t n);
void gen_strarray_copy(char*** array, int32_t* count, const char* const* list, int32_t n,
                       int terminate);
int32_t gen_strarray_find(char* const* array, int32_t count, const char* text, int exact);

// --- fatal paths: none returns ---
int gen_failure_hook(const char* name, int unused);
[[noreturn]] void OUT_OF_MEM(uint64_t bytes);
[[noreturn]] void ERROR_EXIT(int32_t code, const char* format, ...);
[[noreturn]] void PERROR_EXIT(int32_t code, const char* format, ...);
void GEN_ASSERT(bool condition, const char* format, ...);
void ASSERT(int condition, const char* expression, const char* file, int32_t line, int32_t number);
// ASSERT with the condition's own text, file and line, so a check is
// written once. Where a fixed expression text is wanted, call ASSERT itself.
#define ASSERT_EXPR(condition) \
  ASSERT((condition) ? 1 : 0, #condition, __FILE__, static_cast<int32_t>(__LINE__), 0)
void gen_assert_message(const char* format, ...);
[[noreturn]] void gen_exit_success();
