// DTrace decoding through the real program: "vantrel -replay" of a
// generated recording of an instrumented task.
//
// Set-up (once, not timed): tools/gen_replay_recording's instrumented
// pattern (--dtrace): one core of a big-endian PowerPC target whose task, in
// a Rewindor address space, runs the four-block loop of tools/ppc_loop.inc
// (two stores a pass), its DTrace words in stretches of 1024 passes between
// kernel calls. tools/gen_demux_scenario.py writes the static files (ELFs,
// symbol files, info.list) for the pattern with no stretches; the fast
// generator writes the memory image of the full size; scenario_recorder
// records it.
//
// BM_DTraceReplay runs "vantrel -replay" on the recording and reports the
// instructions of the traced blocks (35 a pass, counted by the generator)
// per second of replay, on one core, the target being 200 million (and per
// second of the replay's own processor time); also blocks and stores per
// second and the bytes of "demuxed_dtrace" written.
//
// Size: VANTREL_DTRACE_BENCH_STRETCHES sets the stretches (default 4096:
// some 147 million instructions, a 128 MiB log, a 384 MiB trace stream).
// The work directory goes at exit unless VANTREL_DTRACE_BENCH_KEEP is set;
// each replay's output goes at once unless that is set.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_process.h"

namespace {

using benchprocess::fileSize;
using benchprocess::runChild;

struct Recording {
  bool ok = false;
  std::string error;
  std::string work;
  std::string dir;
  uint64_t memBytes = 0;
  uint64_t stretches = 0;
  uint64_t instructions = 0;  // of the traced blocks
  uint64_t blocks = 0;        // block entries
  uint64_t stores = 0;
  double recordSeconds = 0;
  ~Recording() {
    if (!work.empty() && std::getenv("VANTREL_DTRACE_BENCH_KEEP") == nullptr)
      runChild({"/bin/rm", "-rf", work}, "/dev/null", nullptr);
  }
};

uint64_t stretchCount() {
  const char* v = std::getenv("VANTREL_DTRACE_BENCH_STRETCHES");
  if (v != nullptr && *v != '\0') {
    const uint64_t n = std::strtoull(v, nullptr, 10);
    if (n > 0) return n;
  }
  return 4096;
}

// The generator's "records R chunks C instructions I blocks B stores S".
bool readCounts(const std::string& path, Recording* r) {
  std::ifstream f(path);
  std::string w[5];
  uint64_t records = 0, chunks = 0;
  return static_cast<bool>(f >> w[0] >> records >> w[1] >> chunks >> w[2] >> r->instructions >>
                           w[3] >> r->blocks >> w[4] >> r->stores) &&
         w[2] == "instructions" && w[3] == "blocks" && w[4] == "stores";
}

void makeRecording(Recording& r) {
  char tmpl[] = "/tmp/vantrel_dtrace_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    r.error = "mkdtemp failed";
    return;
  }
  r.work = tmpl;
  r.stretches = stretchCount();
  const std::string json = r.work + "/scenario.json";
  const std::string scenario = r.work + "/scenario";
  r.dir = r.work + "/recording";
  mkdir(r.dir.c_str(), 0755);
  const std::string log = r.work + "/gen.log";
  if (runChild({VANTREL_REPLAY_GEN, "scenario", "0", json, "--dtrace"}, log, nullptr) != 0 ||
      runChild({"/usr/bin/env", "python3", VANTREL_SCENARIO_GEN, json, scenario, "--stgen",
                VANTREL_STGEN},
               log, nullptr) != 0) {
    r.error = "the scenario generator failed: see " + log;
    return;
  }
  const std::string counts = r.work + "/counts.txt";
  if (runChild({VANTREL_REPLAY_GEN, "image", std::to_string(r.stretches), scenario, "--dtrace"},
               counts, nullptr) != 0 ||
      !readCounts(counts, &r)) {
    r.error = "the image generator failed: see " + counts;
    return;
  }
  std::string ide = VANTREL_PROGRAM;
  ide = ide.substr(0, ide.rfind('/'));
  const auto t0 = std::chrono::steady_clock::now();
  if (runChild({VANTREL_RECORDER, scenario + "/memory.img", scenario, r.dir, "-ide", ide},
               r.work + "/record.log", nullptr) != 0) {
    r.error = "the recorder failed: see " + r.work + "/record.log";
    return;
  }
  r.recordSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The recording holds all that is replayed.
  unlink((scenario + "/memory.img").c_str());
  r.memBytes = fileSize(r.dir + "/demux_inputs.mem");
  r.ok = r.memBytes > 0;
  if (!r.ok) r.error = "no demux_inputs.mem";
}

const Recording& recording() {
  static Recording r;
  static bool made = false;
  if (!made) {
    made = true;
    makeRecording(r);
  }
  return r;
}

void BM_DTraceReplay(benchmark::State& state) {
  const Recording& r = recording();
  if (!r.ok) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  const bool keep = std::getenv("VANTREL_DTRACE_BENCH_KEEP") != nullptr;
  double seconds = 0;
  double cpuSeconds = 0;  // the replay's own (user and system)
  uint64_t traceBytes = 0;
  int64_t peakKib = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string dest = r.work + "/replay" + std::to_string(run++);
    mkdir(dest.c_str(), 0755);
    struct rusage ru {};
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = runChild({VANTREL_PROGRAM, "-replay", r.dir, "-dest_dir", dest},
                            r.work + "/replay.log", &ru);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    traceBytes = fileSize(dest + "/demuxed_dtrace");
    const bool done = access((dest + "/demuxer.done").c_str(), F_OK) == 0;
    if (!keep) runChild({"/bin/rm", "-rf", dest}, "/dev/null", nullptr);
    if (rc != 0 || !done) {
      state.SkipWithError(("the replay failed: see " + r.work + "/replay.log").c_str());
      return;
    }
    seconds += s;
    cpuSeconds += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (ru.ru_maxrss > peakKib) peakKib = ru.ru_maxrss;
  }
  const double replay = seconds / static_cast<double>(state.iterations());
  state.counters["stretches"] = static_cast<double>(r.stretches);
  state.counters["instructions"] = static_cast<double>(r.instructions);
  state.counters["instructions_per_s"] = static_cast<double>(r.instructions) / replay;
  // On a loaded machine the wall time includes waits for a core.
  state.counters["instructions_per_cpu_s"] =
      static_cast<double>(r.instructions) * static_cast<double>(state.iterations()) / cpuSeconds;
  state.counters["blocks_per_s"] = static_cast<double>(r.blocks) / replay;
  state.counters["stores_per_s"] = static_cast<double>(r.stores) / replay;
  state.counters["mem_MiB"] = static_cast<double>(r.memBytes) / (1024.0 * 1024.0);
  state.counters["dtrace_MiB"] = static_cast<double>(traceBytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKib) / 1024.0;
  state.counters["record_s"] = r.recordSeconds;
}

}  // namespace

BENCHMARK(BM_DTraceReplay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
