// Target addresses: an 8-byte value read in one process-wide address mode,
// so the same code serves 16-bit, segmented 16-bit, 32-bit and 64-bit
// targets. Every operation works in the width of the current mode.
#pragma once
#include <cstdint>

// Low word first, as the bytes of a little-endian 64-bit integer. In the
// 16-bit modes bits 0-15 of the low word are the offset and bits 16-31 the
// segment.
struct gadr {
  uint32_t low;
  uint32_t high;
};

enum : int32_t {
  GADR_MODE_16BIT = 0,
  GADR_MODE_16BIT_16SEG = 1,
  GADR_MODE_32BIT = 2,
  GADR_MODE_64BIT = 3,
};

// --- mode ---
int32_t gadr_set_mode(int32_t mode);  // returns the previous mode
int32_t gadr_get_mode();
bool gadr_mode_is_16bit();
bool gadr_mode_is_16bit_16seg();
bool gadr_mode_is_32bit();
bool gadr_mode_is_64bit();
const char* adr_name_from_mode(int32_t mode);
int32_t gadr_get_mode_for_adr_byte_size(int32_t addressBytes, int32_t segmentBytes);
int32_t gadr_encoding_from_mode(int32_t mode);
int32_t gadr_mode_from_encoding(int32_t encoding);

// --- construction and conversion ---
void gadr_clear(gadr* a);
void gadr_set_invalid(gadr* a);
void gadr_copy(gadr* dst, const gadr* src);
void gadr_from_u32(gadr* a, uint32_t v);
void gadr_from_u64(gadr* a, uint64_t v);
uint64_t gadr_to_u64(const gadr* a);
void gadr_sign_extend(gadr* a);
bool gadr_check_format(gadr* a, bool report);

// --- text ---
const char* gadr_format(const gadr* a);  // scratch buffer, valid until the ring wraps
const char* gadr_format_short(const gadr* a);
const char* gadr_scan_hex(const char* text, uint32_t* low, uint32_t* high);
const char* gadr_scan(const char* text, uint32_t scale, gadr* a);
bool gadr_scan_cursor(const char** cursor, uint32_t scale, gadr* a);

// --- predicates ---
bool gadr_is_zero(const gadr* a);
bool gadr_is_nonzero(const gadr* a);
bool gadr_is_invalid(const gadr* a);
bool gadr_is_valid(const gadr* a);
bool gadr_is_zero_or_invalid(const gadr* a);
bool gadr_is_set(const gadr* a);

// --- comparisons ---
int32_t gadr_compare(const gadr* a, const gadr* b);
bool gadr_less(const gadr* a, const gadr* b);
bool gadr_less_equal(const gadr* a, const gadr* b);
bool gadr_equal(const gadr* a, const gadr* b);
bool gadr_not_equal(const gadr* a, const gadr* b);
int32_t gadr_compare_u64(const gadr* a, uint64_t v);
int32_t gadr_compare_u32(const gadr* a, uint32_t v);
bool gadr_less_u32(const gadr* a, uint32_t v);
bool gadr_less_equal_u32(const gadr* a, uint32_t v);
bool gadr_le_wrapping(const gadr* a, const gadr* b);

// --- arithmetic (three-operand forms leave their sources alone) ---
void gadr_sum(gadr* dst, const gadr* a, const gadr* b);
void gadr_add(gadr* a, const gadr* b);
void gadr_add_if_valid(gadr* a, const gadr* b);
void gadr_add_offset(gadr* dst, const gadr* src, int32_t k);
void gadr_add_offset_inplace(gadr* a, int32_t k);
void gadr_add_offset_if_valid(gadr* a, int32_t k);
void gadr_add_u64(gadr* dst, const gadr* src, uint64_t v);
void gadr_add_u64_inplace(gadr* a, uint64_t v);
void gadr_sub(gadr* dst, const gadr* a, const gadr* b);
void gadr_sub_inplace(gadr* a, const gadr* b);
void gadr_sub_offset(gadr* dst, const gadr* src, int32_t k);
void gadr_sub_offset_inplace(gadr* a, int32_t k);
void gadr_sub_u64(gadr* dst, const gadr* src, uint64_t v);
void gadr_sub_u64_inplace(gadr* a, uint64_t v);
int64_t gadr_difference(const gadr* a, const gadr* b);
int64_t gadr_difference64(const gadr* a, const gadr* b);
void gadr_scale_up(gadr* a, uint32_t factor);
void gadr_scale_down(gadr* a, uint32_t factor);
void gadr_align_down(gadr* a, uint32_t alignment);
void gadr_align_up(gadr* a, int32_t alignment);
void gadr_min(gadr* dst, const gadr* a, const gadr* b);
void gadr_max(gadr* dst, const gadr* a, const gadr* b);
const gadr* gadr_min_ptr(const gadr* a, const gadr* b);
const gadr* gadr_max_ptr(const gadr* a, const gadr* b);

// --- ranges: -1 before [start, end), 0 inside, 1 after ---
int32_t gadr_range_position(const gadr* v, const gadr* start, const gadr* end);
int32_t gadr_range_position_u32(const gadr* v, uint32_t start, uint32_t end);
int32_t gadr_range_position_len(const gadr* v, const gadr* start, int32_t length);
int32_t gadr_range_position_len64(const gadr* v, const gadr* start, uint64_t length);
int32_t gadr_range_position_u32_len(const gadr* v, uint32_t start, uint32_t length);
