// Direct formatting: the few conversions that texts written once per record
// use, put straight into a buffer with the very bytes the format engine
// gives them, without reading a format. Each writes at p and returns the end
// (no NUL); the caller provides the room stated.
#pragma once
#include <cstdint>

// "%I64u" / "%u": at most 20 characters.
char* gen_put_u64(char* p, uint64_t value);
// "%I64d" / "%d": at most 20 characters.
char* gen_put_i64(char* p, int64_t value);
// "%I64x" / "%x": at most 16 characters.
char* gen_put_hex64(char* p, uint64_t value);
// "%08x" on a 32-bit value: exactly 8 characters.
char* gen_put_hex08(char* p, uint32_t value);
// "%2d": at most 11 characters.
char* gen_put_i32_w2(char* p, int32_t value);

// "%.9f": at most kGenFixed9Max characters. Done with integer arithmetic on
// the double's exact value, rounded half up as the engine rounds (the C
// library rounds exact ties to even). Returns null, with nothing written,
// where the engine's own rules apply instead: not finite, a magnitude of
// 1e8 or more (the engine keeps only 17 significant digits), or a decimal
// point other than ".".
constexpr int32_t kGenFixed9Max = 20;
char* gen_put_fixed9(char* p, double value);
