// Conversions between text and numbers and between text forms: integer
// readers with fixed rules (independent of the locale), bitwise CRCs, hex
// encoding, backslash escapes and quoting, byte order, and counted stream
// copies. Results that are new strings come from the allocation hooks.
#pragma once
#include <cstdint>
#include <cstdio>

// --- integers from text ---
// 32-bit unsigned reading: a value past 2^32-1 saturates there with ERANGE;
// '-' negates in 32 bits. A null text gives 0 and sets *end to null.
uint32_t gen_strtoul(const char* text, char** end, int32_t base);
int32_t gen_strtoul_int(const char* text, char** end, int32_t base);
// Bytes 8..13 and blanks are skipped; base 0 reads 0x (16) and 0 (8)
// prefixes; a bad base gives 0 with EINVAL; overflow saturates with ERANGE.
// A null text ends the process.
int64_t gen_strtoll(const char* text, char** end, int32_t base);
uint64_t gen_strtoull(const char* text, char** end, int32_t base);
int64_t gen_abs64(int64_t v);

// --- CRCs, one bit at a time ---
void gen_crc32_msb_update(const void* bytes, int64_t count, uint32_t* state, uint32_t polynomial);
void gen_crc32_msb(const void* bytes, int64_t count, uint32_t* state);  // polynomial 0x10211021
uint32_t gen_crc32_update(const void* bytes, int64_t count, uint32_t state, uint32_t polynomial);
uint32_t gen_crc32(const void* bytes, int64_t count);  // the standard CRC-32
uint32_t gen_crc32_continue(const void* bytes, int64_t count, uint32_t state);

// --- hexadecimal: each byte low nibble first ---
char* gen_hex_encode(const void* bytes, int32_t count);
int gen_hex_value(int c);  // -1 for a non-digit
// *count = strlen(text) / 2; null when a digit of those pairs is bad.
uint8_t* gen_hex_decode(const char* text, int32_t* count);

// --- escapes and quotes (a null text gives null) ---
// The value of the character or escape sequence at *cursor; advances past it.
int gen_parse_escape(const char** cursor);
char* gen_quote_string(const char* text, char quote, int escape_controls);
char* gen_quote_double(const char* text);
char* gen_quote_single(const char* text);
char* gen_escape_string(const char* text);
char* gen_unquote_ex(const char* text, char quote, int decode);
char* gen_unquote(const char* text);
char* gen_unquote_single(const char* text);
char* gen_unquote_double(const char* text);
char* gen_unescape_string(const char* text);
int gen_needs_quotes(const char* text);
char* gen_quote_if_needed(const char* text, int escape);
char* gen_strip_quotes(const char* text);

// --- byte order ---
int gen_store_u32(uint32_t value, void* out, int big_endian);
int gen_load_u32(const void* in, uint32_t* out, int big_endian);
int gen_switch_endian(void* buf, uint64_t size, uint64_t unit);
uint16_t gen_bswap16(uint16_t v);
uint32_t gen_bswap32(uint32_t v);
uint64_t gen_bswap64(uint64_t v);

// --- streams ---
// Copies count bytes (to the end of in when negative); after a positive odd
// count one filler byte is read and dropped. 0, -1 when in ends early, -2
// when a write falls short.
int32_t gen_copy_stream_bytes(FILE* in, FILE* out, int64_t count);
