// gen_replay_recording: the replay benchmark's scenario at any size.
//
//   gen_replay_recording scenario PAIRS OUT.json [OPTIONS]
//     writes the scenario (tools/gen_demux_scenario.py's input) of PAIRS
//     kernel call/return pairs
//   gen_replay_recording image PAIRS DIR [OUT.img] [OPTIONS]
//     writes the "memory.img" gen_demux_scenario.py writes for that scenario
//     (into DIR/memory.img, or OUT.img), byte for byte, at some 100 times its
//     speed and in constant memory but for the task chunks (1/128 of the
//     log). DIR is the generated scenario's directory: the ENTITY records
//     name DIR/app.elf. Writing DIR/memory.img removes DIR/log.json, which
//     would describe the other size. Prints "records R chunks C": the
//     records in the chunks and the chunks (descriptors) of the log; for the
//     instrumented pattern also "instructions I blocks B stores S": the
//     instructions of the traced blocks, the blocks entered, the stores.
//   OPTIONS: --chunk-size N (65536), --time-global-interval N (0x80000000),
//     --dtrace (the instrumented pattern below: PAIRS counts its stretches),
//     --passes N (loop passes per stretch of the instrumented pattern, 1024),
//     --cores N (1 to 64, the plain pattern: 1), --offset, --bursts N (how
//     the cores' records interleave, below)
//
// The pattern, one core: a task dispatched, then PAIRS times a KCALL and a
// KCALL_RET with a 32-bit body (the pair's index & 0xff) 3 ticks apart, a
// task log point after every 64th pair (so a TASK_LOG_USAGE precedes the
// next kernel record), the task dispatched away, three ENTITY records, a
// final TIME_GLOBAL, and one more wherever a record would lie the interval
// or more below the next newer one. The static files (ELFs, .dnm, .osa,
// info.list, layout.json) do not depend on PAIRS: the Python generator
// writes them for a small scenario of the same shape.
//
// Several cores (--cores N): every core runs the pattern with its own task
// (TID 65543 + c, task number 6 + c, "task c" but core 0's "main task", all
// in the one address space), the PAIRS shared out (the first cores one more
// where they do not divide); core 0's tail carries the three ENTITY records,
// every other core's the ENTITY record of its task; each core ends with its
// own final TIME_GLOBAL. The cores' events (each record, each log point)
// lie at the one-core pattern's times, so the cores take turns record for
// record; with --offset core c lies c ticks later; with --bursts N the cores
// take turns in bursts of N events, core c's burst b in the ticks from
// 1000 + 10 N (cores b + c) on, its events as far apart as in the pattern.
//
// The instrumented pattern (--dtrace), one core of a big-endian 32-bit
// PowerPC target: the task of a Rewindor address space runs the loop of
// tools/ppc_loop.inc. Its register state (REG_TO: PC and link register at
// the loop) and its dispatch, then PAIRS stretches of task words (--passes
// passes of the loop's DTrace words each) each followed by a KCALL (so a
// TASK_LOG_USAGE precedes it), the task dispatched away, the ENTITY
// records (the address space's marked instrumented) and the final
// TIME_GLOBAL. Plain register states (log version 2); the interval must
// exceed the whole log, so no other TIME_GLOBAL is added.
//
// Exit status 0 on success, 1 when a file cannot be written, 2 on a usage
// error.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

#include "ppc_loop.inc"

// The scenario's fixed values (gen_demux_scenario.py's defaults where the
// scenario gives none). The descriptor array lies above 1 GiB of chunks from
// chunkBase, so a large log does not run into it.
constexpr uint32_t kStartTime = 1000;
constexpr uint32_t kTid = 65543;
constexpr uint32_t kLogPointAddress = 0x1010;
constexpr uint64_t kChunkBase = 0x100000;
constexpr uint64_t kGlobalsAddress = 0x10000;
constexpr uint64_t kPerCpuAddress = 0x11000;
constexpr uint64_t kDescriptorArrayAddress = 0xC0000000;
constexpr uint32_t kDescriptorSize = 88;
constexpr uint32_t kMagic = 0x9DFD2915;

constexpr uint32_t kTaskLogUsage = 676;
constexpr uint32_t kKcall = 712;
constexpr uint32_t kKcallRet = 716;
constexpr uint32_t kEntity = 804;
constexpr uint32_t kDispatchTo = 808;
constexpr uint32_t kDispatchFrom = 812;
constexpr uint32_t kTimeGlobal = 824;
constexpr uint32_t kRegTo = 832;

// The PowerPC register-state slots of the PC and the link register.
constexpr uint32_t kPcSlot = 96;
constexpr uint32_t kLrSlot = 98;

// How the cores' records interleave: at the same times (the cores take
// turns record for record), core c c ticks later, or in bursts of N events.
enum class Interleave { kOneForOne, kOffset, kBursts };

struct Options {
  uint64_t pairs = 0;
  uint32_t cores = 1;
  Interleave mode = Interleave::kOneForOne;
  uint64_t burst = 1;
  uint32_t chunkSize = 65536;
  uint64_t interval = 0x80000000;
  bool dtrace = false;
  uint64_t passes = 1024;
};

// Ticks from a stretch's task words to its KCALL: some 9 instructions a
// tick, so that every block of the stretch lies at a later time.
uint64_t stretchTicks(const Options& o) { return 4 * o.passes; }

// The target's byte order: everything in the image but the region heads.
bool g_big = false;

int shiftOf(int i, int n) { return 8 * (g_big ? n - 1 - i : i); }
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> shiftOf(i, 4)));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> shiftOf(i, 8)));
}
void set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> shiftOf(i, 4));
}
void set64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> shiftOf(i, 8));
}
// The image file's own fields: little-endian always.
void setLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A size-code-3 body: the payload and its length word (the length in the
// last byte), whole words.
bool lengthWordBody(const std::vector<uint8_t>& payload, std::vector<uint8_t>* body) {
  const size_t n = payload.size();
  if (n > 4096) return false;
  body->assign(payload.begin(), payload.end());
  if (n < 0xC0) {
    body->resize(n / 4 * 4);
    body->insert(body->end(), payload.begin() + static_cast<int64_t>(n / 4 * 4), payload.end());
    body->resize(n / 4 * 4 + 3, 0);
    body->push_back(static_cast<uint8_t>(n));
    return true;
  }
  const size_t words = (n + 5) >> 2;
  body->resize(4 * words, 0);
  (*body)[4 * words - 2] = static_cast<uint8_t>((n >> 6) & 0x3F);
  (*body)[4 * words - 1] = static_cast<uint8_t>(0xC0 | (n & 0x3F));
  return true;
}

// A version-2 ENTITY payload.
std::vector<uint8_t> entityPayload(uint64_t id, uint64_t domain, uint64_t entity,
                                   const std::string& name, const std::string& path,
                                   uint32_t flags = 0) {
  std::vector<uint8_t> b(48, 0);
  b[0] = 2;
  set32(&b[16], flags);
  set64(&b[24], id);
  set64(&b[32], domain);
  set64(&b[40], entity);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), path.begin(), path.end());
  b.push_back(0);
  return b;
}

// os.path.abspath: the path made absolute and normalised, without resolving
// links.
std::string absolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
    full = std::string(cwd.data()) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= full.size()) {
    size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// One chunk of a chain: where its bytes went and what its descriptor says.
struct ChunkInfo {
  uint64_t beginTime = 0;
  uint32_t bytesUsed = 0;
};

// A core's place in the interleaving (see the head of the file): its event
// k's time from the one-core pattern's time `base` of it.
class CoreClock {
 public:
  CoreClock(const Options& o, uint32_t core) : o_(o), core_(core) {}
  uint64_t at(uint64_t base) {
    const uint64_t k = k_++;
    switch (o_.mode) {
      case Interleave::kOneForOne:
        return base;
      case Interleave::kOffset:
        return base + core_;
      case Interleave::kBursts:
        break;
    }
    // Burst b of core c lies in its own span of 10 N ticks (a burst of the
    // pattern spans less), the cores' bursts b in turn.
    const uint64_t n = o_.burst;
    if (k % n == 0) burstBase_ = base;
    return kStartTime + 10 * n * (o_.cores * (k / n) + core_) + (base - burstBase_);
  }

 private:
  const Options& o_;
  uint32_t core_;
  uint64_t k_ = 0;
  uint64_t burstBase_ = 0;
};

// An event of the plain pattern on one core.
enum class Ev : uint8_t { kDispatch, kCall, kReturn, kLogPoint, kDispatchFrom, kEntity };
struct Event {
  Ev kind;
  uint64_t i;  // the pair's index; the ENTITY record's
  uint64_t t;
};

// The pairs of core c: the pattern's pairs shared out, the first cores one
// more where they do not divide.
uint64_t corePairs(const Options& o, uint32_t c) {
  return o.pairs / o.cores + (c < o.pairs % o.cores ? 1 : 0);
}

// The ENTITY records core c's tail carries: core 0 the kernel's, its task's
// and the address space's; every other core its task's.
uint32_t coreEntities(uint32_t c) { return c == 0 ? 3 : 1; }

// Core c's events in time order; the final TIME_GLOBAL lies at the last one's
// time.
std::vector<Event> coreEvents(const Options& o, uint32_t c) {
  std::vector<Event> ev;
  const uint64_t pairs = corePairs(o, c);
  ev.reserve(2 * pairs + pairs / 64 + 8);
  CoreClock clock(o, c);
  uint64_t t = kStartTime;
  ev.push_back({Ev::kDispatch, 0, clock.at(t)});
  for (uint64_t i = 0; i < pairs; ++i) {
    t += 3;
    ev.push_back({Ev::kCall, i, clock.at(t)});
    t += 3;
    ev.push_back({Ev::kReturn, i, clock.at(t)});
    if ((i & 63) == 63) {
      t += 10;
      ev.push_back({Ev::kLogPoint, i, clock.at(t)});
    }
  }
  t += 10;
  ev.push_back({Ev::kDispatchFrom, 0, clock.at(t)});
  for (uint32_t j = 0; j < coreEntities(c); ++j) {
    t += 10;
    ev.push_back({Ev::kEntity, j, clock.at(t)});
  }
  return ev;
}

uint32_t coreTid(uint32_t c) { return kTid + c; }
std::string coreTaskName(uint32_t c) {
  return c == 0 ? std::string("main task") : "task " + std::to_string(c);
}

// One chain of chunks, oldest first.
struct Chain {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<ChunkInfo> info;
};

class ImageWriter {
 public:
  ImageWriter(const Options& o, std::FILE* f) : o_(o), f_(f) {}

  // The events in order, as gen_demux_scenario.py lays them out: per core
  // its kernel chain and its task chain.
  bool run(const std::string& programPath) {
    if (o_.dtrace) {
      startCore();
      return runInstrumented(programPath) && finish();
    }
    std::vector<uint8_t> body;
    for (uint32_t c = 0; c < o_.cores; ++c) {
      startCore();
      const std::vector<Event> ev = coreEvents(o_, c);
      const std::vector<bool> globalAfter = findTimeGlobals(ev);
      for (size_t k = 0; k < ev.size(); ++k) {
        const Event& e = ev[k];
        switch (e.kind) {
          case Ev::kDispatch:
            kernelRecord(kDispatchTo, 2, dispatchBody(coreTid(c), 0x1000), e.t);
            break;
          case Ev::kCall:
          case Ev::kReturn:
            body.clear();
            put32(body, static_cast<uint32_t>(e.i & 0xff));
            kernelRecord(e.kind == Ev::kCall ? kKcall : kKcallRet, 1, body, e.t);
            break;
          case Ev::kLogPoint:
            taskLogPoint(static_cast<uint32_t>(e.i), e.t);
            break;
          case Ev::kDispatchFrom:
            kernelRecord(kDispatchFrom, 2, dispatchBody(coreTid(c), 0x1020), e.t);
            break;
          case Ev::kEntity:
            if (!entityRecord(programPath, c, static_cast<uint32_t>(e.i), 0, e.t)) return false;
            break;
        }
        if (globalAfter[k]) kernelRecord(kTimeGlobal, 2, u64Body(e.t), e.t);
      }
      kernelRecord(kTimeGlobal, 2, u64Body(ev.back().t), ev.back().t);
    }
    return finish();
  }

 private:
  // The instrumented pattern's events (see the head of the file).
  bool runInstrumented(const std::string& programPath) {
    uint64_t t = kStartTime;
    kernelRecord(kRegTo, 3, registerState(), t);
    t += 10;
    kernelRecord(kDispatchTo, 2, dispatchBody(kTid, kLoopBase), t);
    std::vector<uint8_t> stretch;
    for (uint64_t i = 0; i < o_.passes; ++i)
      for (uint32_t w : kLoopWords) put32(stretch, w);
    std::vector<uint8_t> body;
    for (uint64_t s = 0; s < o_.pairs; ++s) {
      t += 10;
      if (pending_.empty()) pendingTime_ = t;
      pending_.insert(pending_.end(), stretch.begin(), stretch.end());
      body.clear();
      put32(body, static_cast<uint32_t>(s & 0xff));
      t += stretchTicks(o_);
      kernelRecord(kKcall, 1, body, t);
    }
    t += 10;
    kernelRecord(kDispatchFrom, 2, dispatchBody(kTid, kLoopBase), t);
    for (uint32_t j = 0; j < 3; ++j) {
      t += 10;
      if (!entityRecord(programPath, 0, j, 2, t)) return false;
    }
    kernelRecord(kTimeGlobal, 2, u64Body(t), t);
    return true;
  }

  // ENTITY record j of core c's tail (see coreEntities); the address
  // space's carries `spaceFlags`.
  bool entityRecord(const std::string& programPath, uint32_t c, uint32_t j, uint32_t spaceFlags,
                    uint64_t t) {
    std::vector<uint8_t> payload;
    if (c == 0 && j == 0)
      payload = entityPayload(0, 0, 1, "", "");
    else if (c == 0 && j == 2)
      payload = entityPayload(48, 0, 5, "app", programPath, spaceFlags);
    else
      payload = entityPayload(coreTid(c), 5, 6 + c, coreTaskName(c), programPath);
    std::vector<uint8_t> body;
    if (!lengthWordBody(payload, &body)) return false;
    kernelRecord(kEntity, 3, body, t);
    return true;
  }

  // The task's plain register state: its TID, then the PC and the link
  // register as groups of one 32-bit value.
  static std::vector<uint8_t> registerState() {
    std::vector<uint8_t> payload, body;
    put32(payload, kTid);
    for (uint32_t slot : {kPcSlot, kLrSlot}) {
      put32(payload, slot);
      put32(payload, 32);
      put32(payload, 1);
      put32(payload, kLoopBase);
    }
    lengthWordBody(payload, &body);
    return body;
  }

  uint32_t kLogVersion() const { return o_.dtrace ? 2 : 4; }

  // Walks the events newest first (the final TIME_GLOBAL, at the last
  // event's time, first): a TIME_GLOBAL follows each record that lies the
  // interval or more below the next newer time record.
  std::vector<bool> findTimeGlobals(const std::vector<Event>& ev) const {
    std::vector<bool> after(ev.size(), false);
    uint64_t newer = ev.back().t;
    for (size_t k = ev.size(); k-- > 0;) {
      if (newer - ev[k].t >= o_.interval) {
        after[k] = true;
        newer = ev[k].t;
      }
    }
    return after;
  }

  static std::vector<uint8_t> u64Body(uint64_t v) {
    std::vector<uint8_t> b;
    put64(b, v);
    return b;
  }
  static std::vector<uint8_t> dispatchBody(uint32_t tid, uint32_t pc) {
    return u64Body(static_cast<uint64_t>(tid) << 32 | pc);
  }

  void record(std::vector<uint8_t>& out, uint32_t word, const std::vector<uint8_t>& body,
              uint64_t t) {
    ++records_;
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<uint32_t>(t));
    put32(out, word);
  }

  void taskLogPoint(uint32_t value, uint64_t t) {
    std::vector<uint8_t> body;
    put32(body, value);
    if (pending_.empty()) pendingTime_ = t;
    record(pending_, kLogPointAddress | 1, body, t);
  }

  void startCore() {
    kernel_.emplace_back();
    task_.emplace_back();
  }

  // Adds records of `size` bytes to the core's kernel chain: a new chunk
  // when they do not fit the current one.
  std::vector<uint8_t>& kernelSpace(size_t size, uint64_t t) {
    Chain& k = kernel_.back();
    if (k.chunks.empty() || k.chunks.back().size() + size > o_.chunkSize) {
      k.chunks.emplace_back();
      k.chunks.back().reserve(o_.chunkSize);
      k.info.push_back({t, 0});
    }
    return k.chunks.back();
  }

  void kernelRecord(uint32_t id, uint32_t code, const std::vector<uint8_t>& body, uint64_t t) {
    if (!pending_.empty()) {
      Chain& task = task_.back();
      if (task.chunks.empty() || task.chunks.back().size() + pending_.size() > o_.chunkSize) {
        task.chunks.emplace_back();
        task.info.push_back({pendingTime_, 0});
      }
      task.chunks.back().insert(task.chunks.back().end(), pending_.begin(), pending_.end());
      std::vector<uint8_t> usage;
      put32(usage, static_cast<uint32_t>(pending_.size()));
      pending_.clear();
      record(kernelSpace(12, t), kTaskLogUsage | 1, usage, t);
    }
    record(kernelSpace(body.size() + 8, t), id | code, body, t);
  }

  void region(uint64_t address, const uint8_t* data, size_t n) {
    if (n == 0) return;
    uint8_t head[20];
    setLe(head, ~uint64_t{0}, 8);
    setLe(head + 8, address, 8);
    setLe(head + 16, n, 4);
    std::fwrite(head, 1, sizeof head, f_);
    std::fwrite(data, 1, n, f_);
  }

  uint64_t descriptorAddress(uint64_t i) const {
    return kDescriptorArrayAddress + i * kDescriptorSize;
  }

  bool finish() {
    // The descriptors in layout order: per core its kernel chain, then its
    // task chain; the chunks in the same order from kChunkBase.
    struct Desc {
      ChunkInfo info;
      bool kernel;
      uint64_t first, last;  // the chain's descriptors
    };
    std::vector<Desc> all;
    std::vector<uint64_t> newestKernel, newestTask;  // index + 1, 0 for none
    for (size_t c = 0; c < kernel_.size(); ++c) {
      for (Chain* chain : {&kernel_[c], &task_[c]}) {
        const bool kernel = chain == &kernel_[c];
        const uint64_t first = all.size();
        const uint64_t n = chain->chunks.size();
        for (uint64_t j = 0; j < n; ++j) {
          chain->info[j].bytesUsed = static_cast<uint32_t>(chain->chunks[j].size());
          region(kChunkBase + all.size() * o_.chunkSize, chain->chunks[j].data(),
                 chain->chunks[j].size());
          std::vector<uint8_t>().swap(chain->chunks[j]);
          all.push_back({chain->info[j], kernel, first, first + n - 1});
        }
        (kernel ? newestKernel : newestTask).push_back(n == 0 ? 0 : first + n);
      }
    }
    const uint64_t n = all.size();
    // The oldest chunk of any core bounds what is decodable: the first of
    // the least BeginTime.
    uint64_t oldest = 0;
    for (uint64_t i = 1; i < n; ++i)
      if (all[i].info.beginTime < all[oldest].info.beginTime) oldest = i;

    // _UL1: sixteen 32-bit members in layout order.
    const uint32_t ul1[16] = {kMagic,
                              1,
                              0,
                              0,
                              0,
                              kLogVersion(),
                              static_cast<uint32_t>(kDescriptorArrayAddress),
                              static_cast<uint32_t>(n),
                              o_.chunkSize,
                              0,
                              static_cast<uint32_t>(kPerCpuAddress),
                              static_cast<uint32_t>(n),
                              static_cast<uint32_t>(descriptorAddress(oldest)),
                              0x14000,
                              0,
                              0x100};
    uint8_t buf[64];
    for (int i = 0; i < 16; ++i) set32(buf + 4 * i, ul1[i]);
    region(kGlobalsAddress, buf, 64);
    // _UL3 per core: the newest kernel and task descriptors and the aperture.
    std::vector<uint8_t> per(16 * newestKernel.size());
    for (size_t c = 0; c < newestKernel.size(); ++c) {
      uint8_t* p = &per[16 * c];
      set32(p, newestKernel[c] == 0 ? 0
                                    : static_cast<uint32_t>(descriptorAddress(newestKernel[c] - 1)));
      set32(p + 4,
            newestTask[c] == 0 ? 0 : static_cast<uint32_t>(descriptorAddress(newestTask[c] - 1)));
      set32(p + 8, 0x100000);
      set32(p + 12, 0x1FFFFF);
    }
    region(kPerCpuAddress, per.data(), per.size());
    // _UL2 per chunk: each chain linked oldest to newest.
    std::vector<uint8_t> descs(n * kDescriptorSize, 0);
    for (uint64_t i = 0; i < n; ++i) {
      const Desc& a = all[i];
      uint8_t* d = &descs[i * kDescriptorSize];
      set32(d, static_cast<uint32_t>(kChunkBase + i * o_.chunkSize));
      set32(d + 4, i > a.first ? static_cast<uint32_t>(descriptorAddress(i - 1)) : 0);
      set32(d + 8, i < a.last ? static_cast<uint32_t>(descriptorAddress(i + 1)) : 0);
      set32(d + 12, a.info.bytesUsed);
      set64(d + 16, a.info.beginTime);
      d[27] = a.kernel ? 1 : 0;
    }
    region(kDescriptorArrayAddress, descs.data(), descs.size());
    chunks_ = n;
    return std::fflush(f_) == 0 && !std::ferror(f_);
  }

 public:
  uint64_t records() const { return records_; }
  uint64_t chunks() const { return chunks_; }

 private:
  const Options& o_;
  std::FILE* f_;
  std::vector<Chain> kernel_;  // per core
  std::vector<Chain> task_;
  std::vector<uint8_t> pending_;  // task records since the last kernel record
  uint64_t pendingTime_ = 0;
  uint64_t records_ = 0;
  uint64_t chunks_ = 0;
};

bool writeScenario(const Options& o, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "we");
  if (f == nullptr) return false;
  std::fprintf(f,
               "{\"elfClass\": 32, \"cpuMajor\": 52, \"numCores\": 1, \"chunkSize\": %u,\n"
               " \"timeGlobalInterval\": %llu, \"descriptorArrayAddress\": %llu,\n"
               " \"programs\": [{\"file\": \"app.elf\", \"textAddress\": \"0x1000\", "
               "\"textSize\": \"0x100\",\n"
               "  \"functions\": [{\"name\": \"main\", \"address\": \"0x1000\", \"size\": 64}],\n"
               "  \"logPoints\": [{\"address\": \"0x1010\", \"text\": \"count #\"}]}],\n"
               " \"addressSpaces\": [{\"name\": \"app\", \"aid\": 48, \"uniquifier\": 3, "
               "\"number\": 5,\n"
               "  \"executable\": \"@app.elf\", \"tasks\": [{\"tid\": 65543, \"name\": \"main "
               "task\", \"number\": 6}]}],\n"
               " \"cores\": [{\"startTime\": %u, \"records\": [\n"
               "  {\"k\": \"TASK_DISPATCH_TO\", \"tid\": 65543, \"pc\": \"0x1000\"}",
               o.chunkSize, static_cast<unsigned long long>(o.interval),
               static_cast<unsigned long long>(kDescriptorArrayAddress), kStartTime);
  for (uint64_t i = 0; i < o.pairs; ++i) {
    std::fprintf(f,
                 ",\n  {\"k\": \"KCALL\", \"u32\": %u, \"dt\": 3},\n"
                 "  {\"k\": \"KCALL_RET\", \"u32\": %u, \"dt\": 3}",
                 static_cast<unsigned>(i & 0xff), static_cast<unsigned>(i & 0xff));
    if ((i & 63) == 63)
      std::fprintf(f, ",\n  {\"task\": \"logPoint\", \"address\": \"0x1010\", \"u32\": %llu}",
                   static_cast<unsigned long long>(i));
  }
  std::fputs(
      ",\n  {\"k\": \"TASK_DISPATCH_FROM\", \"tid\": 65543, \"pc\": \"0x1020\"},\n"
      "  {\"k\": \"ENTITY\", \"entity\": 1, \"id\": 0, \"domain\": 0, \"name\": \"\"},\n"
      "  {\"k\": \"ENTITY\", \"id\": 65543, \"domain\": 5, \"entity\": 6, \"name\": \"main "
      "task\", \"path\": \"@app.elf\"},\n"
      "  {\"k\": \"ENTITY\", \"id\": 48, \"domain\": 0, \"entity\": 5, \"name\": \"app\", "
      "\"path\": \"@app.elf\"}]}]}\n",
      f);
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

// The scenario of several cores: every record with its time ("t"), as
// coreEvents lays them out; each core's task in the one address space.
bool writeCoresScenario(const Options& o, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "we");
  if (f == nullptr) return false;
  std::fprintf(f,
               "{\"elfClass\": 32, \"cpuMajor\": 52, \"numCores\": %u, \"chunkSize\": %u,\n"
               " \"timeGlobalInterval\": %" PRIu64 ", \"descriptorArrayAddress\": %" PRIu64
               ",\n"
               " \"programs\": [{\"file\": \"app.elf\", \"textAddress\": \"0x1000\", "
               "\"textSize\": \"0x100\",\n"
               "  \"functions\": [{\"name\": \"main\", \"address\": \"0x1000\", \"size\": 64}],\n"
               "  \"logPoints\": [{\"address\": \"0x1010\", \"text\": \"count #\"}]}],\n"
               " \"addressSpaces\": [{\"name\": \"app\", \"aid\": 48, \"uniquifier\": 3, "
               "\"number\": 5,\n"
               "  \"executable\": \"@app.elf\", \"tasks\": [",
               o.cores, o.chunkSize, o.interval, kDescriptorArrayAddress);
  for (uint32_t c = 0; c < o.cores; ++c)
    std::fprintf(f, "%s{\"tid\": %u, \"name\": \"%s\", \"number\": %u}", c == 0 ? "" : ", ",
                 coreTid(c), coreTaskName(c).c_str(), 6 + c);
  std::fputs("]}],\n \"cores\": [", f);
  for (uint32_t c = 0; c < o.cores; ++c) {
    std::fprintf(f, "%s{\"records\": [", c == 0 ? "" : ",\n  ");
    const std::vector<Event> ev = coreEvents(o, c);
    for (size_t k = 0; k < ev.size(); ++k) {
      const Event& e = ev[k];
      std::fputs(k == 0 ? "\n  " : ",\n  ", f);
      switch (e.kind) {
        case Ev::kDispatch:
        case Ev::kDispatchFrom:
          std::fprintf(f, "{\"k\": \"TASK_DISPATCH_%s\", \"tid\": %u, \"pc\": \"0x%s\"",
                       e.kind == Ev::kDispatch ? "TO" : "FROM", coreTid(c),
                       e.kind == Ev::kDispatch ? "1000" : "1020");
          break;
        case Ev::kCall:
        case Ev::kReturn:
          std::fprintf(f, "{\"k\": \"%s\", \"u32\": %u", e.kind == Ev::kCall ? "KCALL" : "KCALL_RET",
                       static_cast<unsigned>(e.i & 0xff));
          break;
        case Ev::kLogPoint:
          std::fprintf(f, "{\"task\": \"logPoint\", \"address\": \"0x1010\", \"u32\": %" PRIu64,
                       e.i);
          break;
        case Ev::kEntity:
          if (c == 0 && e.i == 0)
            std::fputs("{\"k\": \"ENTITY\", \"entity\": 1, \"id\": 0, \"domain\": 0, \"name\": \"\"",
                       f);
          else if (c == 0 && e.i == 2)
            std::fputs("{\"k\": \"ENTITY\", \"id\": 48, \"domain\": 0, \"entity\": 5, \"name\": "
                       "\"app\", \"path\": \"@app.elf\"",
                       f);
          else
            std::fprintf(f,
                         "{\"k\": \"ENTITY\", \"id\": %u, \"domain\": 5, \"entity\": %u, "
                         "\"name\": \"%s\", \"path\": \"@app.elf\"",
                         coreTid(c), 6 + c, coreTaskName(c).c_str());
          break;
      }
      std::fprintf(f, ", \"t\": %" PRIu64 "}", e.t);
    }
    std::fputs("]}", f);
  }
  std::fputs("]}\n", f);
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

// The instrumented pattern's scenario: the loop's code in the program's
// text, the task paused (as a Rewindor address space's tasks must be).
bool writeInstrumentedScenario(const Options& o, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "we");
  if (f == nullptr) return false;
  std::string code;
  for (uint32_t w : kLoopCode)
    for (int shift = 28; shift >= 0; shift -= 4) code += "0123456789abcdef"[(w >> shift) & 15];
  std::string words;
  for (uint64_t i = 0; i < o.passes; ++i)
    for (uint32_t w : kLoopWords) words += (words.empty() ? "" : ", ") + std::to_string(w);
  std::fprintf(
      f,
      "{\"elfClass\": 32, \"bigEndian\": true, \"cpuMajor\": 16, \"numCores\": 1,\n"
      " \"logVersion\": 2, \"chunkSize\": %u, \"timeGlobalInterval\": %" PRIu64
      ",\n"
      " \"descriptorArrayAddress\": %" PRIu64
      ",\n"
      " \"programs\": [{\"file\": \"app.elf\", \"textAddress\": \"0x%x\", "
      "\"textSize\": \"0x100\",\n"
      "  \"code\": [{\"address\": \"0x%x\", \"hex\": \"%s\"}],\n"
      "  \"functions\": [{\"name\": \"main\", \"address\": \"0x%x\", \"size\": %u}]}],\n"
      " \"addressSpaces\": [{\"name\": \"app\", \"aid\": 48, \"uniquifier\": 3, "
      "\"number\": 5,\n"
      "  \"executable\": \"@app.elf\", \"rewindor\": true, \"tasks\": [{\"tid\": 65543, "
      "\"name\": \"main task\", \"number\": 6, \"paused\": 1}]}],\n"
      " \"cores\": [{\"startTime\": %u, \"records\": [\n"
      "  {\"k\": \"REG_TO\", \"tid\": 65543, \"groups\": [{\"first\": %u, \"values\": [%u]}, "
      "{\"first\": %u, \"values\": [%u]}]},\n"
      "  {\"k\": \"TASK_DISPATCH_TO\", \"tid\": 65543, \"pc\": %u}",
      o.chunkSize, o.interval, kDescriptorArrayAddress, kLoopBase, kLoopBase, code.c_str(),
      kLoopBase, static_cast<unsigned>(4 * std::size(kLoopCode)), kStartTime, kPcSlot, kLoopBase,
      kLrSlot, kLoopBase, kLoopBase);
  for (uint64_t i = 0; i < o.pairs; ++i)
    std::fprintf(f,
                 ",\n  {\"task\": \"words\", \"words\": [%s]},\n"
                 "  {\"k\": \"KCALL\", \"u32\": %u, \"dt\": %" PRIu64 "}",
                 words.c_str(), static_cast<unsigned>(i & 0xff), stretchTicks(o));
  std::fprintf(
      f,
      ",\n  {\"k\": \"TASK_DISPATCH_FROM\", \"tid\": 65543, \"pc\": %u},\n"
      "  {\"k\": \"ENTITY\", \"entity\": 1, \"id\": 0, \"domain\": 0, \"name\": \"\"},\n"
      "  {\"k\": \"ENTITY\", \"id\": 65543, \"domain\": 5, \"entity\": 6, \"name\": \"main "
      "task\", \"path\": \"@app.elf\"},\n"
      "  {\"k\": \"ENTITY\", \"id\": 48, \"domain\": 0, \"entity\": 5, \"name\": \"app\", "
      "\"path\": \"@app.elf\", \"flags\": 2}]}]}\n",
      kLoopBase);
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

bool number(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

int usage() {
  std::fputs(
      "usage: gen_replay_recording scenario PAIRS OUT.json [OPTIONS]\n"
      "       gen_replay_recording image PAIRS DIR [OUT.img] [OPTIONS]\n"
      "OPTIONS: --chunk-size N, --time-global-interval N, --dtrace, --passes N,\n"
      "         --cores N, --offset, --bursts N\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    uint64_t v = 0;
    if (a == "--dtrace") {
      o.dtrace = true;
    } else if (a == "--offset") {
      if (o.mode != Interleave::kOneForOne) return usage();
      o.mode = Interleave::kOffset;
    } else if (a == "--cores" || a == "--bursts") {
      if (i + 1 >= argc || !number(argv[++i], &v) || v == 0) return usage();
      if (a == "--cores") {
        if (v > 64) return usage();
        o.cores = static_cast<uint32_t>(v);
      } else {
        if (o.mode != Interleave::kOneForOne || v > 0x10000) return usage();
        o.mode = Interleave::kBursts;
        o.burst = v;
      }
    } else if (a == "--passes") {
      if (i + 1 >= argc || !number(argv[++i], &v) || v == 0) return usage();
      o.passes = v;
    } else if (a == "--chunk-size" || a == "--time-global-interval") {
      if (i + 1 >= argc || !number(argv[++i], &v)) return usage();
      if (a == "--chunk-size") {
        // Whole words, room for the largest record, addresses within 32 bits.
        if (v < 4096 || v > 0x1000000 || v % 4 != 0) return usage();
        o.chunkSize = static_cast<uint32_t>(v);
      } else {
        if (v == 0) return usage();
        o.interval = v;
      }
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 3 || !number(args[1].c_str(), &o.pairs)) return usage();
  if (o.dtrace && o.cores > 1) return usage();
  if (o.dtrace) {
    // A stretch stays in one task chunk; no TIME_GLOBAL but the final one.
    if (o.passes > o.chunkSize / sizeof kLoopWords || o.interval <= 100 ||
        o.pairs > (o.interval - 100) / (10 + stretchTicks(o))) {
      std::fputs("gen_replay_recording: the stretches do not fit the chunks or the interval\n",
                 stderr);
      return 2;
    }
    g_big = true;
  }
  if (args[0] == "scenario" && args.size() == 3) {
    const bool written = o.dtrace      ? writeInstrumentedScenario(o, args[2])
                         : o.cores > 1 ? writeCoresScenario(o, args[2])
                                       : writeScenario(o, args[2]);
    if (!written) {
      std::fprintf(stderr, "gen_replay_recording: cannot write %s\n", args[2].c_str());
      return 1;
    }
    return 0;
  }
  if (args[0] != "image" || args.size() > 4) return usage();
  const std::string dir = args[2];
  const std::string out = args.size() == 4 ? args[3] : dir + "/memory.img";
  // Descriptors above the chunks: the chunks must end below them.
  const uint64_t records = 2 * o.pairs + o.pairs / 64 * 2 + 16 * o.cores;
  // Instrumented: the task chunks hold whole stretches.
  const uint64_t perChunk = o.chunkSize / (o.passes * sizeof kLoopWords);
  const uint64_t chunks = o.dtrace ? records / (o.chunkSize / 16) + o.pairs / perChunk + 1
                                   : records / (o.chunkSize / 16);
  if (chunks + 2 >= (kDescriptorArrayAddress - kChunkBase) / o.chunkSize) {
    std::fputs("gen_replay_recording: too many pairs for the 32-bit address space\n", stderr);
    return 2;
  }
  // The ENTITY records name the program: they must fit the smallest chunk.
  const std::string program = absolutePath(dir + "/app.elf");
  if (program.size() > 1024) {
    std::fputs("gen_replay_recording: the directory's path is too long\n", stderr);
    return 2;
  }
  std::FILE* f = std::fopen(out.c_str(), "we");
  if (f == nullptr) {
    std::fprintf(stderr, "gen_replay_recording: cannot write %s\n", out.c_str());
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  std::fwrite("VTIMAGE1", 1, 8, f);
  ImageWriter w(o, f);
  bool ok = w.run(program);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "gen_replay_recording: cannot write %s\n", out.c_str());
    return 1;
  }
  if (args.size() == 3) std::remove((dir + "/log.json").c_str());
  std::printf("records %llu chunks %llu", static_cast<unsigned long long>(w.records()),
              static_cast<unsigned long long>(w.chunks()));
  if (o.dtrace) {
    const uint64_t passes = o.pairs * o.passes;
    std::printf(" instructions %" PRIu64 " blocks %" PRIu64 " stores %" PRIu64,
                passes * kLoopInstructions, passes * kLoopBlocks, passes * kLoopStores);
  }
  std::printf("\n");
  return 0;
}
