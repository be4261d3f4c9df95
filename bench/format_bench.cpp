// The format engine against the C runtime's snprintf on integer, text and
// floating formats. Targets: integers and texts within 1.5x of the runtime,
// ordinary floating values at most 1x. Values far from 1 (BM_FloatExtreme*)
// take the digit generator's multi-word path and are about 5x the runtime
// today; they are measured so that a faster path shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "base/format/mt_vsprintf.h"

namespace {

const int32_t kInts[8] = {0, 7, -42, 1000, 65535, -2147483647, 123456789, 99};
const uint64_t kWide[4] = {0x1234, 0xdeadbeefcafef00dull, 42, 0xffffffffffffffffull};
const double kDoubles[8] = {0.0,           1.5, -3.14159265358979, 12345.678, 1e-7,
                            6.02214076e23, 0.1, 987654.321};
const char* const kTexts[4] = {"a", "service", "demuxed_dtrace", "VantrelService.connection"};

void BM_IntegerOurs(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gen_snprintf(buf, sizeof buf, "%d:%5u %08X %I64x", kInts[i & 7],
                                          kInts[(i + 1) & 7], kInts[(i + 2) & 7], kWide[i & 3]));
    ++i;
  }
}
BENCHMARK(BM_IntegerOurs);

void BM_IntegerRuntime(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%d:%5u %08X %llx", kInts[i & 7],
                                           kInts[(i + 1) & 7], kInts[(i + 2) & 7],
                                           static_cast<unsigned long long>(kWide[i & 3])));
    ++i;
  }
}
BENCHMARK(BM_IntegerRuntime);

void BM_TextOurs(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gen_snprintf(buf, sizeof buf, "[%s]: %-12s=%.5s", kTexts[i & 3],
                                          kTexts[(i + 1) & 3], kTexts[(i + 2) & 3]));
    ++i;
  }
}
BENCHMARK(BM_TextOurs);

void BM_TextRuntime(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "[%s]: %-12s=%.5s", kTexts[i & 3],
                                           kTexts[(i + 1) & 3], kTexts[(i + 2) & 3]));
    ++i;
  }
}
BENCHMARK(BM_TextRuntime);

void BM_FloatOurs(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gen_snprintf(buf, sizeof buf, "%f %.3e %g", kDoubles[i & 7],
                                          kDoubles[(i + 3) & 7], kDoubles[(i + 5) & 7]));
    ++i;
  }
}
BENCHMARK(BM_FloatOurs);

void BM_FloatRuntime(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%f %.3e %g", kDoubles[i & 7],
                                           kDoubles[(i + 3) & 7], kDoubles[(i + 5) & 7]));
    ++i;
  }
}
BENCHMARK(BM_FloatRuntime);

}  // namespace

// Values far from 1, where the digits come from multi-word arithmetic.
const double kExtremes[4] = {1.7976931348623157e308, 4.9406564584124654e-324, 1e-100, 6.5e200};

void BM_FloatExtremeOurs(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gen_snprintf(buf, sizeof buf, "%.17g %e", kExtremes[i & 3], kExtremes[(i + 1) & 3]));
    ++i;
  }
}
BENCHMARK(BM_FloatExtremeOurs);

void BM_FloatExtremeRuntime(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::snprintf(buf, sizeof buf, "%.17g %e", kExtremes[i & 3], kExtremes[(i + 1) & 3]));
    ++i;
  }
}
BENCHMARK(BM_FloatExtremeRuntime);
