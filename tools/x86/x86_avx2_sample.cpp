// Sample program for the x86 decoder's oracle: built with -O2 -mavx2 so that
// its code holds integer AVX2, BMI and ordinary compiler output.
#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// Runs small vector, bit-manipulation and floating-point kernels whose results main chains
// together and prints, so each result is used. The noinline attributes keep each kernel a separate
// function. Here, only whole 32-byte blocks are written; a tail shorter than that leaves dst
// untouched.
__attribute__((noinline)) void add_bytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) {
  for (int i = 0; i + 32 <= n; i += 32) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    __m256i s = _mm256_adds_epu8(x, y);
    // Index 3 repeats byte 3 of each 128-bit lane across that lane; the permute then swaps the
    // lanes.
    s = _mm256_shuffle_epi8(s, _mm256_set1_epi8(3));
    s = _mm256_permute4x64_epi64(s, 0x4E);
    s = _mm256_slli_epi16(s, 3);
    // Takes x's byte wherever the top bit of y's byte is set.
    s = _mm256_blendv_epi8(s, x, y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), s);
  }
}

__attribute__((noinline)) int count_eq(const int32_t* a, int32_t v, int n) {
  int count = 0;
  __m256i key = _mm256_set1_epi32(v);
  for (int i = 0; i + 8 <= n; i += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i m = _mm256_cmpeq_epi32(x, key);
    // Each equal element sets four mask bits, so it adds 4, not 1.
    count += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(m)));
    __m128i lo = _mm256_extracti128_si256(m, 1);
    // Element 6 is -1 on a match, so eight matches give 32 - 1 = 31.
    count += _mm_extract_epi32(lo, 2);
  }
  return count;
}

__attribute__((noinline)) uint64_t bits(uint64_t x, uint64_t y) {
  // Zero inputs are defined for tzcnt and lzcnt, which return 64.
  return _pdep_u64(x, y) ^ _pext_u64(y, x) ^ _bzhi_u64(x, 7) ^ _blsr_u64(x) ^ _tzcnt_u64(y) ^
         _lzcnt_u64(x) ^ (x << (y & 31)) ^ _andn_u64(x, y);
}

__attribute__((noinline)) double mix(double a, float b, long c) {
  return a * b + static_cast<double>(c) / (a + 1.0);
}

int main(int argc, char** argv) {
  uint8_t a[64], b[64], d[64];
  std::memset(a, argc, sizeof a);
  std::memcpy(b, argv[0], 16);
  add_bytes(d, a, b, 64);
  int32_t v[16];
  for (int i = 0; i < 16; i++) v[i] = d[i] * i;
  std::printf("%d %llu %f\n", count_eq(v, argc, 16),
              static_cast<unsigned long long>(bits(argc, v[3])), mix(argc, 1.5f, v[2]));
  return 0;
}
