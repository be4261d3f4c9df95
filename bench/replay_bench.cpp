// Replay of a generated recording through the real program ("vantrel
// -replay"), against a sequential read-and-sum of the same
// "demux_inputs.mem" in the same run.
//
// Set-up (once, not timed): a scenario of one core whose kernel chunks hold
// many small records (KCALL / KCALL_RET pairs with a 32-bit body, task log
// points between them so that TASK_LOG_USAGE records appear, TIME_GLOBAL
// wherever the log needs one). tools/gen_demux_scenario.py writes its static
// files (ELFs, symbol files, info.list) for a scenario of that shape with no
// pairs; tools/gen_replay_recording writes the memory image of the full
// size, as the Python generator would; scenario_recorder records it with the
// history writer's "StandinDigest" option, so that the replay's history
// output is a digest.
//
// BM_Replay runs "vantrel -replay" (kernel-record log on, as the program
// always has it); BM_ReplayNoKernelLog runs the same set-up and demux in a
// forked child through the transcript channel with the log closed, so the
// difference is the log's cost. Each child's peak resident memory comes from
// wait4 (for the forked child it includes the bench process's own pages at
// the fork, a few MiB).
//
// BM_ReplayPeakGrowth replays (log closed) the recording and one of 4 times
// its pairs, 3 times each, and reports both least peaks and their difference
// against the size of the longer log's extra chunk descriptors (as held
// decoded and as read); a difference beyond it (and the heap's growth step of
// 128 KiB) is an error.
//
// BM_ReplayCores/N and BM_ReplayNoKernelLogCores/N do the same on a
// recording of N cores (2 and 4; "--cores N" of the generator: the same
// pairs shared out, each core with its own task, the cores taking turns
// record for record), where every record is a core switch.
//
// Size: VANTREL_REPLAY_BENCH_MIB sets the ".mem" size in MiB (default 256,
// some 22 million records; 1024 for the gigabyte recording), turned into the
// nearest count of pairs (about 24.4 bytes of replies per pair with its
// share of log points); VANTREL_REPLAY_BENCH_RECORDS sets the record count
// instead (two per pair). The longer recording of the growth check has 4
// times the pairs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/files/genfile.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "bench_process.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

using benchprocess::fileSize;
using benchprocess::runChild;

struct Recording {
  bool ok = false;
  std::string error;
  std::string work;
  std::string dir;
  std::string mem;
  uint64_t mem_bytes = 0;
  uint64_t records = 0;  // records in the kernel and task chunks
  uint64_t chunks = 0;   // chunks of the log (descriptors)
  double gen_s = 0;      // the image generator's time (0: reused)
  double record_s = 0;   // the recorder's time
  int64_t record_peak_kib = 0;

  Recording() = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

// The pairs of the recording: VANTREL_REPLAY_BENCH_RECORDS / 2, else the
// nearest count for VANTREL_REPLAY_BENCH_MIB MiB of replies (default 256).
uint64_t pairCount() {
  const char* v = std::getenv("VANTREL_REPLAY_BENCH_RECORDS");
  if (v != nullptr && *v != '\0') {
    uint64_t n = std::strtoull(v, nullptr, 10);
    if (n > 1) return n / 2;
  }
  uint64_t mib = 256;
  const char* m = std::getenv("VANTREL_REPLAY_BENCH_MIB");
  if (m != nullptr && *m != '\0') {
    uint64_t n = std::strtoull(m, nullptr, 10);
    if (n > 0) mib = n;
  }
  // Per 64 pairs: 128 records of 12 bytes, a log point and its
  // TASK_LOG_USAGE.
  return mib * 1024 * 1024 * 64 / (130 * 12);
}

// The tool's "records R chunks C" line.
bool readCounts(const std::string& path, uint64_t* records, uint64_t* chunks) {
  std::ifstream f(path);
  std::string a, b;
  return static_cast<bool>(f >> a >> *records >> b >> *chunks) && a == "records" && b == "chunks";
}

// Makes the recording of `pairs` pairs on `cores` cores in `work` (created
// when missing).
void makeRecording(Recording& r, const std::string& work, uint64_t pairs, uint32_t cores) {
  const std::string coresArg = std::to_string(cores);
  r.work = work;
  mkdir(r.work.c_str(), 0755);
  std::string scenario_json = r.work + "/scenario.json";
  std::string scenario = r.work + "/scenario";
  r.dir = r.work + "/recording";
  mkdir(r.dir.c_str(), 0755);
  struct rusage ru;
  // The static files come from the Python generator, for no pairs; the
  // image of the full size from the fast generator.
  if (runChild({VANTREL_REPLAY_GEN, "scenario", "0", scenario_json, "--cores", coresArg},
               r.work + "/gen.log", &ru) != 0 ||
      runChild({"/usr/bin/env", "python3", VANTREL_SCENARIO_GEN, scenario_json, scenario, "--stgen",
                VANTREL_STGEN},
               r.work + "/gen.log", &ru) != 0) {
    r.error = "the generator failed: see " + r.work + "/gen.log";
    return;
  }
  auto t0 = std::chrono::steady_clock::now();
  if (runChild({VANTREL_REPLAY_GEN, "image", std::to_string(pairs), scenario, "--cores",
                coresArg},
               r.work + "/counts.txt", &ru) != 0 ||
      !readCounts(r.work + "/counts.txt", &r.records, &r.chunks)) {
    r.error = "the image generator failed: see " + r.work + "/counts.txt";
    return;
  }
  r.gen_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string ide = VANTREL_PROGRAM;
  ide = ide.substr(0, ide.rfind('/'));
  t0 = std::chrono::steady_clock::now();
  if (runChild({VANTREL_RECORDER, scenario + "/memory.img", scenario, r.dir, "-ide", ide,
                "StandinDigest"},
               r.work + "/record.log", &ru) != 0) {
    r.error = "the recorder failed: see " + r.work + "/record.log";
    return;
  }
  r.record_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.record_peak_kib = ru.ru_maxrss;
  // The recording holds all that is replayed: the image goes.
  unlink((scenario + "/memory.img").c_str());
  r.mem = r.dir + "/demux_inputs.mem";
  r.mem_bytes = fileSize(r.mem);
  r.ok = r.mem_bytes > 0;
  if (!r.ok) r.error = "no demux_inputs.mem";
}

// A kept recording of an earlier run: WORK/recording and WORK/counts.txt.
void reuseRecording(Recording& r, const std::string& work) {
  r.dir = work + "/recording";
  r.mem = r.dir + "/demux_inputs.mem";
  r.mem_bytes = fileSize(r.mem);
  if (!readCounts(work + "/counts.txt", &r.records, &r.chunks)) r.records = r.chunks = 0;
  r.ok = r.mem_bytes > 0;
  if (!r.ok) r.error = "no demux_inputs.mem in " + r.dir;
  r.work = work + "/again";
  mkdir(r.work.c_str(), 0755);
}

// The work directory: made at the first use, gone at exit unless
// VANTREL_REPLAY_BENCH_KEEP is set. VANTREL_REPLAY_BENCH_DIR names a kept
// one of an earlier run: its recordings are replayed again (those missing
// are made in it), so a profile of the replay is not drowned by the
// generators.
struct WorkDir {
  std::string path;
  bool reused = false;
  bool made = false;
  ~WorkDir() {
    if (!made || std::getenv("VANTREL_REPLAY_BENCH_KEEP") != nullptr) return;
    runChild({"/bin/rm", "-rf", path}, "/dev/null", nullptr);
  }
};

// The recordings: the one-core recording (in the work directory itself), the
// one of 4 times its pairs ("long"), those of 2 and 4 cores ("cores2",
// "cores4").
enum class Kind { kOneCore, kLonger, kTwoCores, kFourCores };

const Recording& recording(Kind kind = Kind::kOneCore) {
  static WorkDir root;
  static Recording rs[4];
  static bool done[4] = {false, false, false, false};
  const auto i = static_cast<size_t>(kind);
  Recording& r = rs[i];
  if (done[i]) return r;
  done[i] = true;
  if (root.path.empty()) {
    const char* reuse = std::getenv("VANTREL_REPLAY_BENCH_DIR");
    if (reuse != nullptr && *reuse != '\0') {
      root.path = reuse;
      root.reused = true;
    } else {
      char tmpl[] = "/tmp/vantrel_replay_bench_XXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
        r.error = "mkdtemp failed";
        return r;
      }
      root.path = tmpl;
      root.made = true;
    }
  }
  static const char* const kSub[4] = {"", "/long", "/cores2", "/cores4"};
  static const uint32_t kCores[4] = {1, 1, 2, 4};
  const std::string work = root.path + kSub[i];
  if (root.reused && fileSize(work + "/recording/demux_inputs.mem") > 0) {
    reuseRecording(r, work);
  } else {
    makeRecording(r, work, kind == Kind::kLonger ? 4 * pairCount() : pairCount(), kCores[i]);
  }
  return r;
}

// Reads the file in 1 MiB blocks and sums its little-endian u32 words.
double sequentialReadSum(const std::string& path, uint64_t* sum) {
  auto t0 = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf(1 << 20);
  uint64_t s = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    size_t i = 0;
    for (; i + 4 <= static_cast<size_t>(n); i += 4)
      s += static_cast<uint32_t>(buf[i]) | static_cast<uint32_t>(buf[i + 1]) << 8 |
           static_cast<uint32_t>(buf[i + 2]) << 16 | static_cast<uint32_t>(buf[i + 3]) << 24;
    for (; i < static_cast<size_t>(n); ++i) s += buf[i];
  }
  if (fd >= 0) close(fd);
  *sum = s;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The replay's steps without the kernel-record log, in this (forked)
// process; exits with 0 when the demux ran to its end.
[[noreturn]] void replayNoLogChild(const std::string& replayDir, const std::string& destDir) {
  vantrelStartup(VANTREL_PROGRAM);
  // Not replay mode: the libraries load from the description's installation
  // directory, set below to the program's build directory.
  xswitch_values[XSW_VantrelKernelRecordLog] = 0;
  kernelRecordLogClose();
  VantrelTranscript* transcript = new VantrelTranscript();
  DemuxTargetState state;
  HvsArgList args;
  char* act_like = nullptr;
  readTranscriptInputs((replayDir + "/demux_inputs.json").c_str(), &state, &args, &act_like);
  std::string ide = VANTREL_PROGRAM;
  ide = ide.substr(0, ide.rfind('/'));
  gen_free_hook(state.IDE_install_dir);
  state.IDE_install_dir = gen_strdup(ide.c_str());
  std::string info_from = replayDir + "/info.list";
  std::string info_to = destDir + "/info.list";
  gen_copy_file(info_from.c_str(), info_to.c_str());
  if (!transcript->openReplies((replayDir + "/demux_inputs.mem").c_str())) _exit(3);
  bool ul_support = false;
  bool ul_error = false;
  char* ul_error_text = nullptr;
  uint64_t bytes_used_addr = 0;
  uint64_t buf_addr = 0;
  char* version = nullptr;
  Vantrel* primary =
      vantrel_primary_instance != nullptr ? vantrel_primary_instance : transcript->vantrel();
  if (!primary->init(&state, destDir.c_str(), destDir.c_str(), -1, args.count, args.items,
                     &ul_support, &ul_error, &ul_error_text, &bytes_used_addr, &buf_addr, nullptr,
                     act_like, &version))
    _exit(4);
  primary->demux();
  Vantrel::finish();
  _exit(0);
}

int runNoLogReplay(const std::string& replayDir, const std::string& destDir,
                   const std::string& logPath, struct rusage* usage) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    replayNoLogChild(replayDir, destDir);
  }
  int status = 0;
  if (wait4(pid, &status, 0, usage) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void runReplay(benchmark::State& state, bool kernelLog, Kind kind = Kind::kOneCore) {
  const Recording& r = recording(kind);
  if (!r.ok) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  double replay_s = 0;
  double read_s = 0;
  int64_t peak_kib = 0;
  uint64_t log_bytes = 0;
  int run = 0;
  for (auto _ : state) {
    uint64_t sum = 0;
    read_s += sequentialReadSum(r.mem, &sum);
    benchmark::DoNotOptimize(sum);
    std::string dest =
        r.work + (kernelLog ? "/replay_log" : "/replay_nolog") + std::to_string(run++);
    mkdir(dest.c_str(), 0755);
    struct rusage ru {};
    auto t0 = std::chrono::steady_clock::now();
    int rc = kernelLog ? runChild({VANTREL_PROGRAM, "-replay", r.dir, "-dest_dir", dest},
                                  r.work + "/replay.log", &ru)
                       : runNoLogReplay(r.dir, dest, r.work + "/replay_nolog.log", &ru);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    if (rc != 0) {
      state.SkipWithError(("the replay failed: see " + r.work + "/replay.log").c_str());
      return;
    }
    replay_s += s;
    if (ru.ru_maxrss > peak_kib) peak_kib = ru.ru_maxrss;
    log_bytes = fileSize(dest + "/vantrel_kernel_records.log");
    // The kernel-record log is some 9 times the ".mem": each replay's output
    // goes at once unless kept.
    if (std::getenv("VANTREL_REPLAY_BENCH_KEEP") == nullptr)
      runChild({"/bin/rm", "-rf", dest}, "/dev/null", nullptr);
  }
  double iters = static_cast<double>(state.iterations());
  double replay = replay_s / iters;
  double read = read_s / iters;
  double mib = static_cast<double>(r.mem_bytes) / (1024.0 * 1024.0);
  state.counters["mem_MiB"] = mib;
  state.counters["records"] = static_cast<double>(r.records);
  state.counters["records_per_s"] = static_cast<double>(r.records) / replay;
  state.counters["replay_MB_per_s"] = static_cast<double>(r.mem_bytes) / 1e6 / replay;
  state.counters["seqread_MB_per_s"] = static_cast<double>(r.mem_bytes) / 1e6 / read;
  state.counters["replay_vs_seqread_x"] = replay / read;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["kernel_log_MiB"] = static_cast<double>(log_bytes) / (1024.0 * 1024.0);
  if (r.gen_s > 0) {
    // The set-up's own speed: the image generator and the recorder.
    state.counters["gen_records_per_s"] = static_cast<double>(r.records) / r.gen_s;
    state.counters["record_s"] = r.record_s;
    state.counters["record_peak_rss_MiB"] = static_cast<double>(r.record_peak_kib) / 1024.0;
  }
}

// Peak resident memory (KiB) of one replay with the log closed; -1 when it
// failed.
int64_t replayPeakKib(const Recording& r, const std::string& name) {
  std::string dest = r.work + "/" + name;
  mkdir(dest.c_str(), 0755);
  struct rusage ru {};
  if (runNoLogReplay(r.dir, dest, r.work + "/" + name + ".log", &ru) != 0) return -1;
  if (std::getenv("VANTREL_REPLAY_BENCH_KEEP") == nullptr)
    runChild({"/bin/rm", "-rf", dest}, "/dev/null", nullptr);
  return ru.ru_maxrss;
}

// The longer recording's peak may exceed the shorter one's by no more than
// its extra chunk descriptors: each held decoded (a ChunkDescriptor) and, while
// the array is read whole, as the 88 bytes it takes in the log.
void BM_ReplayPeakGrowth(benchmark::State& state) {
  const Recording& shorter = recording(Kind::kOneCore);
  if (!shorter.ok) {
    state.SkipWithError(shorter.error.c_str());
    return;
  }
  const Recording& longer = recording(Kind::kLonger);
  if (!longer.ok) {
    state.SkipWithError(longer.error.c_str());
    return;
  }
  // The least peak of the runs of each: a run's peak varies by some tens of
  // KiB (allocator arenas, pages touched at start-up).
  int64_t peak_short = -1;
  int64_t peak_long = -1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const int64_t s = replayPeakKib(shorter, "peak_short");
    const int64_t l = replayPeakKib(longer, "peak_long");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (s < 0 || l < 0) {
      state.SkipWithError("a replay failed: see peak_short.log / peak_long.log");
      return;
    }
    if (peak_short < 0 || s < peak_short) peak_short = s;
    if (peak_long < 0 || l < peak_long) peak_long = l;
  }
  const double kib = 1024.0;
  const double growth = static_cast<double>(peak_long - peak_short) * kib;
  const double extra =
      static_cast<double>(longer.chunks > shorter.chunks ? longer.chunks - shorter.chunks : 0);
  const double allowed = extra * static_cast<double>(sizeof(ChunkDescriptor) + 88);
  state.counters["mem_MiB_short"] = static_cast<double>(shorter.mem_bytes) / (kib * kib);
  state.counters["mem_MiB_long"] = static_cast<double>(longer.mem_bytes) / (kib * kib);
  state.counters["peak_rss_MiB_short"] = static_cast<double>(peak_short) / kib;
  state.counters["peak_rss_MiB_long"] = static_cast<double>(peak_long) / kib;
  state.counters["growth_KiB"] = growth / kib;
  state.counters["extra_descriptors_KiB"] = allowed / kib;
  state.counters["growth_per_descriptor_B"] = extra > 0 ? growth / extra : 0;
  // The C library's heap grows in steps of 128 KiB: one step is within the
  // measurement's grain, whatever the recording's size.
  if (growth > allowed + 128.0 * kib) {
    const std::string text =
        "peak grew by " + std::to_string(peak_long - peak_short) + " KiB, more than the " +
        std::to_string(static_cast<int64_t>(allowed / kib)) + " KiB of " +
        std::to_string(longer.chunks - shorter.chunks) + " extra descriptors (+128 KiB)";
    state.SkipWithError(text.c_str());
  }
}

void BM_Replay(benchmark::State& state) { runReplay(state, true); }
void BM_ReplayNoKernelLog(benchmark::State& state) { runReplay(state, false); }

Kind coresKind(const benchmark::State& state) {
  return state.range(0) == 2 ? Kind::kTwoCores : Kind::kFourCores;
}
void BM_ReplayCores(benchmark::State& state) { runReplay(state, true, coresKind(state)); }
void BM_ReplayNoKernelLogCores(benchmark::State& state) {
  runReplay(state, false, coresKind(state));
}

}  // namespace

// One run: the kernel-record log is written a line at a time, flushed, at
// some 7 MB/s (minutes at the default size).
BENCHMARK(BM_Replay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayNoKernelLog)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayCores)->Arg(2)->Arg(4)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_ReplayNoKernelLogCores)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayPeakGrowth)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
