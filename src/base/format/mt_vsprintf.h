// The program's own printf engine and its front ends. Every formatted text
// of the program goes through it, never through the C runtime's printf:
// "l" is a 32-bit integer (a wide character or text with c and s), "I64",
// "ll", "j", "z", "t" and a lone "I" are 64-bit, %p prints lower-case hex
// without prefix or leading zeros, and decimal floating output carries at
// most 17 significant digits. No printf format attribute goes on these
// functions: the compiler would misread "%I64x".
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Receives each produced character (an unsigned byte) with the caller's data.
using gen_put_fn = void (*)(int32_t c, void* user);
// Turns a strict-mode error code into the front end's result.
using gen_format_error_fn = int32_t (*)(int32_t code);

// Error codes of strict mode.
enum : int32_t {
  GEN_FORMAT_ERR_PERCENT_N = 1,    // a %n conversion
  GEN_FORMAT_ERR_NULL_STRING = 2,  // a null pointer for %s
  GEN_FORMAT_ERR_WIDE_CHAR = 3,    // a wide character without a locale encoding
};

// Formats `format` with the arguments at *cursor (advanced past those used),
// handing characters to put; with a null put it only counts. Returns the
// number of characters produced. With an error_code pointer it runs strict:
// %n and a null %s text stop it with -1 and a code. A wide character that
// cannot be converted always stops it with -1.
int32_t gen_format_engine(void* user, gen_put_fn put, const char* format, va_list* cursor,
                          int32_t* error_code);
int32_t gen_vformat(void* user, gen_put_fn put, const char* format, va_list args);

// Unbounded: the caller's buffer must hold the text and its NUL.
int32_t gen_vsprintf(char* buf, const char* format, va_list args);
int32_t gen_sprintf(char* buf, const char* format, ...);
// At most size - 1 characters and a NUL (nothing for size 0); returns the
// length the whole text has.
int32_t gen_vsnprintf(char* buf, size_t size, const char* format, va_list args);
int32_t gen_snprintf(char* buf, size_t size, const char* format, ...);
// As gen_vsnprintf; with on_error it runs strict and an error returns
// on_error(code).
int32_t gen_vsnprintf_ex(char* buf, size_t size, const char* format, va_list* cursor,
                         gen_format_error_fn on_error);
// Returns the number of characters the stream accepted; -1 for a null
// stream or format.
int32_t gen_vfprintf(FILE* stream, const char* format, va_list args);
int32_t gen_fprintf(FILE* stream, const char* format, ...);
// A new block from the allocation hooks; null (with an error message) for a
// null format.
char* gen_asprintf(const char* format, va_list args);
char* gen_asprintf_varargs(const char* format, ...);
// A new block from malloc, for holders that release with free().
char* gen_vasprintf_malloc(const char* format, va_list args);
char* gen_asprintf_malloc(const char* format, ...);
// The 64-bit value as "%I64x" ('x') or "%I64d" ('d') text in buf.
char* gen_str64(char* buf, int64_t value, char kind);

// --- locale-encoded (multibyte) text ---
int32_t gen_mb_cur_max();
char* gen_setlocale(int32_t category, const char* locale);
// -1 for null, 0 at the end, else the byte length of the character at text
// (1 for an invalid one).
int32_t gen_mbchar_length(const char* text);
// Walks whole characters of text. mode 0: the longest prefix that leaves
// room for a NUL in limit bytes; 1: the longest prefix of at most limit
// bytes; 2: up to and including the character that holds byte limit.
// Returns where it stopped; position, count and length (all optional)
// receive its byte offset, the characters before it and the length of the
// last character examined.
const char* gen_mb_boundary(const char* text, int32_t limit, int32_t mode, int stop_at_invalid,
                            int32_t* position, int32_t* count, int32_t* length);
// The same per mode, giving one answer each; the numbers are -2^28 for null.
const char* gen_mb_fit_ptr(const char* text, int32_t limit);
int32_t gen_mb_fit_pos(const char* text, int32_t limit);
int32_t gen_mb_fit_count(const char* text, int32_t limit);
int32_t gen_mb_fit_len(const char* text, int32_t limit);
const char* gen_mb_prefix_ptr(const char* text, int32_t limit);
int32_t gen_mb_prefix_pos(const char* text, int32_t limit);
int32_t gen_mb_prefix_count(const char* text, int32_t limit);
int32_t gen_mb_prefix_len(const char* text, int32_t limit);
const char* gen_mb_at_ptr(const char* text, int32_t limit);
int32_t gen_mb_at_pos(const char* text, int32_t limit);
int32_t gen_mb_at_count(const char* text, int32_t limit);
int32_t gen_mb_at_len(const char* text, int32_t limit);
// A new block with the characters of text in reverse order; null for null,
// empty or unconvertible text.
char* gen_mbs_reverse(const char* text);
// Stores one 16-bit wide character at pos; returns the position after it.
char16_t* gen_put_wchar16(char16_t* pos, char16_t c);
