// Replay of a generated recording through the real program ("vantrel
// -replay"), against a sequential read-and-sum of the same
// "demux_inputs.mem" in the same run.
//
// Set-up (once, not timed): a scenario of one core whose kernel chunks hold
// many small records (KCALL / KCALL_RET pairs with a 32-bit body, task log
// points between them so that TASK_LOG_USAGE records appear, TIME_GLOBAL
// wherever the generator needs one) goes through tools/gen_demux_scenario.py
// and is recorded by scenario_recorder with the history writer's
// "StandinDigest" option, so that the replay's history output is a digest.
//
// BM_Replay runs "vantrel -replay" (kernel-record log on, as the program
// always has it); BM_ReplayNoKernelLog runs the same set-up and demux in a
// forked child through the transcript channel with the log closed, so the
// difference is the log's cost. Each child's peak resident memory comes from
// wait4 (for the forked child it includes the bench process's own pages at
// the fork, a few MiB).
//
// VANTREL_REPLAY_BENCH_RECORDS sets the kernel call/return records generated
// (default 200000, about 2.3 MiB of replies: the generator is Python, about
// 30000 records/s, and ./build.sh bench runs every bench).
// Each record takes about 12 bytes of replies; the generator holds about
// 0.75 GB of memory per million records, so a recording of a gigabyte (some
// 90 million records) is beyond it. The replay always keeps its kernel-record log (the
// program's replay opens it unconditionally), so its cost is inside the
// numbers; its size is reported.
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
#include "demux/vantrel.h"
#include "demux/vantrel_kernel_log.h"
#include "demux/vantrel_transcript.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

struct Recording {
  bool ok = false;
  std::string error;
  std::string work;
  std::string dir;
  std::string mem;
  uint64_t mem_bytes = 0;
  uint64_t records = 0;  // records put into the kernel and task chunks by the scenario

  Recording() = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // The work directory goes unless VANTREL_REPLAY_BENCH_KEEP is set.
  ~Recording();
};

uint64_t recordCount() {
  const char* v = std::getenv("VANTREL_REPLAY_BENCH_RECORDS");
  if (v != nullptr && *v != '\0') {
    uint64_t n = std::strtoull(v, nullptr, 10);
    if (n > 0) return n;
  }
  return 200000;
}

// Runs argv with stdout/stderr to logPath; returns the exit status (-1 when
// it did not exit normally) and the child's resource use.
int runChild(const std::vector<std::string>& argv, const std::string& logPath,
             struct rusage* usage) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0) return -1;
  if (usage != nullptr) *usage = ru;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string writeScenario(const std::string& path, uint64_t pairs, uint64_t* records) {
  std::ofstream f(path);
  f << "{\"elfClass\": 32, \"cpuMajor\": 52, \"numCores\": 1, \"chunkSize\": 65536,\n"
       " \"programs\": [{\"file\": \"app.elf\", \"textAddress\": \"0x1000\", \"textSize\": "
       "\"0x100\",\n  \"functions\": [{\"name\": \"main\", \"address\": \"0x1000\", \"size\": "
       "64}],\n  \"logPoints\": [{\"address\": \"0x1010\", \"text\": \"count #\"}]}],\n"
       " \"addressSpaces\": [{\"name\": \"app\", \"aid\": 48, \"uniquifier\": 3, \"number\": 5,\n"
       "  \"executable\": \"@app.elf\", \"tasks\": [{\"tid\": 65543, \"name\": \"main task\", "
       "\"number\": 6}]}],\n"
       " \"cores\": [{\"startTime\": 1000, \"records\": [\n"
       "  {\"k\": \"TASK_DISPATCH_TO\", \"tid\": 65543, \"pc\": \"0x1000\"}";
  uint64_t n = 1;
  for (uint64_t i = 0; i < pairs; ++i) {
    f << ",\n  {\"k\": \"KCALL\", \"u32\": " << (i & 0xff) << ", \"dt\": 3}"
      << ",\n  {\"k\": \"KCALL_RET\", \"u32\": " << (i & 0xff) << ", \"dt\": 3}";
    n += 2;
    // One task log point every 64 pairs: a TASK_LOG_USAGE follows it.
    if ((i & 63) == 63) {
      f << ",\n  {\"task\": \"logPoint\", \"address\": \"0x1010\", \"u32\": " << i << "}";
      ++n;
    }
  }
  f << ",\n  {\"k\": \"TASK_DISPATCH_FROM\", \"tid\": 65543, \"pc\": \"0x1020\"},\n"
       "  {\"k\": \"ENTITY\", \"entity\": 1, \"id\": 0, \"domain\": 0, \"name\": \"\"},\n"
       "  {\"k\": \"ENTITY\", \"id\": 65543, \"domain\": 5, \"entity\": 6, \"name\": \"main "
       "task\", \"path\": \"@app.elf\"},\n"
       "  {\"k\": \"ENTITY\", \"id\": 48, \"domain\": 0, \"entity\": 5, \"name\": \"app\", "
       "\"path\": \"@app.elf\"}]}]}\n";
  n += 4;
  *records = n;
  return f.good() ? "" : "cannot write " + path;
}

Recording::~Recording() {
  if (work.empty() || std::getenv("VANTREL_REPLAY_BENCH_KEEP") != nullptr) return;
  runChild({"/bin/rm", "-rf", work}, "/dev/null", nullptr);
}

void makeRecording(Recording& r) {
  char tmpl[] = "/tmp/vantrel_replay_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    r.error = "mkdtemp failed";
    return;
  }
  r.work = tmpl;
  std::string scenario_json = r.work + "/scenario.json";
  std::string scenario = r.work + "/scenario";
  r.dir = r.work + "/recording";
  mkdir(r.dir.c_str(), 0755);
  uint64_t pairs = recordCount() / 2;
  r.error = writeScenario(scenario_json, pairs, &r.records);
  if (!r.error.empty()) return;
  std::ofstream(r.work + "/records.txt") << r.records << "\n";
  struct rusage ru;
  if (runChild({"/usr/bin/env", "python3", VANTREL_SCENARIO_GEN, scenario_json, scenario,
                "--stgen", VANTREL_STGEN},
               r.work + "/gen.log", &ru) != 0) {
    r.error = "the generator failed: see " + r.work + "/gen.log";
    return;
  }
  std::string ide = VANTREL_PROGRAM;
  ide = ide.substr(0, ide.rfind('/'));
  if (runChild({VANTREL_RECORDER, scenario + "/memory.img", scenario, r.dir, "-ide", ide,
                "StandinDigest"},
               r.work + "/record.log", &ru) != 0) {
    r.error = "the recorder failed: see " + r.work + "/record.log";
    return;
  }
  r.mem = r.dir + "/demux_inputs.mem";
  r.mem_bytes = fileSize(r.mem);
  r.ok = r.mem_bytes > 0;
  if (!r.ok) r.error = "no demux_inputs.mem";
}

const Recording& recording() {
  static Recording r;
  static bool made = false;
  if (!made) {
    made = true;
    // VANTREL_REPLAY_BENCH_DIR names a kept work directory of an earlier
    // run (VANTREL_REPLAY_BENCH_KEEP): its recording is replayed again, so a
    // profile of the replay is not drowned by the generator.
    const char* reuse = std::getenv("VANTREL_REPLAY_BENCH_DIR");
    if (reuse != nullptr && *reuse != '\0') {
      r.dir = std::string(reuse) + "/recording";
      r.mem = r.dir + "/demux_inputs.mem";
      r.mem_bytes = fileSize(r.mem);
      std::ifstream counted(std::string(reuse) + "/records.txt");
      if (!(counted >> r.records)) r.records = recordCount();
      r.ok = r.mem_bytes > 0;
      if (!r.ok) r.error = "no demux_inputs.mem in " + r.dir;
      r.work = std::string(reuse) + "/again";
      mkdir(r.work.c_str(), 0755);
    } else {
      makeRecording(r);
    }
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

void runReplay(benchmark::State& state, bool kernelLog) {
  const Recording& r = recording();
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
}

void BM_Replay(benchmark::State& state) { runReplay(state, true); }
void BM_ReplayNoKernelLog(benchmark::State& state) { runReplay(state, false); }

}  // namespace

BENCHMARK(BM_Replay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayNoKernelLog)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
