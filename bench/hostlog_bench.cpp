// Cost of one host-log record on the calling thread's buffer (target: a
// short text record under 50 ns).
#include <benchmark/benchmark.h>

#include "base/hostlog/qxrlog.h"

namespace {

void BM_ShortTextRecord(benchmark::State& state) {
  QXRLog_GetThreadContext();  // the buffer exists before timing starts
  for (auto _ : state) QXRLog_String("bench", "short text");
}
BENCHMARK(BM_ShortTextRecord);

void BM_Value32Record(benchmark::State& state) {
  QXRLog_GetThreadContext();
  uint32_t n = 0;
  for (auto _ : state) QXRLog_ReportValue32("count", ++n);
}
BENCHMARK(BM_Value32Record);

void BM_ScopeEnterExit(benchmark::State& state) {
  QXRLog_GetThreadContext();
  for (auto _ : state) {
    QXRLog_ScopeEnter(&QXRLog_Stack, "msg_Demux");
    QXRLog_ScopeExit(&QXRLog_Stack);
  }
}
BENCHMARK(BM_ScopeEnterExit);

void BM_PrintfRecord(benchmark::State& state) {
  QXRLog_GetThreadContext();
  int32_t n = 0;
  for (auto _ : state) QXRLog_Printf("bench", "request %d of %s", ++n, "VantrelService");
}
BENCHMARK(BM_PrintfRecord);

}  // namespace
