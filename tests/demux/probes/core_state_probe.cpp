// Walks one core of a small damaged log as the demux run would, for the
// tests of the chunk walk's fatal texts and exit statuses.
//   core_state_probe SCENARIO   (the names are in the table below)
//   core_state_probe damaged N  a chain of three chunks with the Nth
//                               deterministic damage (a byte flipped, a
//                               BytesUsed or an older link changed)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "../chunk_fixture.h"
#include "../timed_records.h"
#include "demux/program/vantrel.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_kernel_records.h"
#include "demux/run/vantrel_run_types.h"
#include "../../support/probe_cases.h"

namespace {

using demuxtest::ChunkIO;
using demuxtest::ChunkLog;
using demuxtest::ChunkSpec;
using demuxtest::WordWriter;

// Prints through the default channel, so fatal texts reach standard output.
class ProbeIO : public ChunkIO {
 public:
  void printMessage(bool isError, const char* text) override {
    VantrelIO::printMessage(isError, text);
  }
};

std::vector<uint8_t> records(int32_t n) {
  WordWriter w(false);
  for (int32_t i = 0; i < n; ++i) w.record(0x201, {0x5555}, 10 + i, false);
  return w.bytes;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
  WordWriter w(false);
  for (uint32_t v : list) w.word(v);
  return w.bytes;
}

// Starts core 0, prefetches as the driver does, then runs the step.
void walk(ProbeIO* io, ChunkLog* log, const std::vector<ChunkSpec>& chunks, int32_t task,
          const std::function<void(DemuxCoreState*)>& step) {
  log->build(io, chunks, {chunks.empty() ? -1 : 0}, {task});
  DemuxCoreState cs;
  cs.init(0);
  demuxtest::TimedRecords timed(&cs);
  cs.prefetchOlderChunk(cs.kernelChunk);
  step(&cs);
}

void decodeAll(DemuxCoreState* cs) { cs->decode(0); }

// A current task reading the task chunk with kfdist words before the next
// kernel record.
std::function<void(DemuxCoreState*)> taskTurn(int32_t kfdist) {
  return [kfdist](DemuxCoreState* cs) {
    static DemuxAddressSpace as(1, 0, "as1", false, false, false, false, false, nullptr,
                                ~uint64_t{0}, 0, nullptr, nullptr, false, false);
    static DemuxTask task(1, 0, "t1", &as, 0, nullptr, 0);
    if (!cs->nextChunk(false)) std::printf("no task chunk\n");
    cs->current_task = &task;
    cs->kfdist = kfdist;
    cs->decode(0);
    cs->current_task = nullptr;
  };
}

// Three kernel chunks with records of every size code, damaged by number.
int runDamaged(uint32_t n) {
  ProbeIO io;
  ChunkLog log(n % 2 == 1, false);
  const bool big = n % 2 == 1;
  std::vector<ChunkSpec> chunks;
  for (int32_t c = 0; c < 3; ++c) {
    WordWriter w(big);
    w.record(0x200, {}, 1, false).record(0x202, {7, 8}, 2, false);
    w.word(1).word(2).stored(0x08000000).word(3).word(0x203);  // code 3: 3 body words
    chunks.push_back({.kernel = true, .bytes = w.bytes, .beginTime = 100u - c, .older = c < 2 ? c + 1 : -1});
  }
  uint32_t x = n * 2654435761u;
  const uint32_t what = (x >> 4) % 4;
  ChunkSpec& victim = chunks[(x >> 8) % 3];
  if (what <= 1) {
    victim.bytes[(x >> 12) % victim.bytes.size()] ^= static_cast<uint8_t>(1u << ((x >> 20) % 8));
  } else if (what == 2) {
    victim.bytesUsed = static_cast<int64_t>((x >> 12) % 64);
    victim.bytes.resize(static_cast<size_t>(victim.bytesUsed), 0);
  } else {
    victim.older = static_cast<int32_t>((x >> 12) % 3);
  }
  walk(&io, &log, chunks, -1, decodeAll);
  std::printf("walk ended\n");
  return 0;
}

int run(const std::string& scenario) {
  ProbeIO io;
  const bool wide = scenario == "leftover-word" || scenario == "wide-chunk-one-word";
  ChunkLog log(false, wide);
  using Chunks = std::vector<ChunkSpec>;
  const ChunkSpec k1{.kernel = true, .bytes = records(1)};
  if (scenario == "not-frozen") {
    walk(&io, &log, {}, -1, decodeAll);
  } else if (scenario == "newest-not-kernel") {
    walk(&io, &log, Chunks{{.kernel = false, .bytes = records(1)}}, -1, decodeAll);
  } else if (scenario == "initial-unreadable") {
    walk(&io, &log, Chunks{{.kernel = true, .bytes = records(1), .unreadable = true}}, -1, decodeAll);
  } else if (scenario == "older-unreadable" || scenario == "disconnected") {
    io.disconnected = scenario == "disconnected";
    walk(&io, &log,
         Chunks{{.kernel = true, .bytes = records(1), .older = 1},
                {.kernel = true, .bytes = records(1), .unreadable = true}},
         -1, decodeAll);
  } else if (scenario == "kernel-chain-task-chunk") {
    walk(&io, &log,
         Chunks{{.kernel = true, .bytes = records(1), .older = 1},
                {.kernel = false, .bytes = records(1)}},
         -1, decodeAll);
  } else if (scenario == "task-chain-kernel-chunk") {
    walk(&io, &log, Chunks{k1, {.kernel = true, .bytes = records(1)}}, 1,
         [](DemuxCoreState* cs) { cs->nextChunk(false); });
  } else if (scenario == "bytes-used-odd") {
    walk(&io, &log, Chunks{{.kernel = true, .bytes = records(1), .bytesUsed = 10}}, -1, decodeAll);
  } else if (scenario == "bytes-used-too-big") {
    walk(&io, &log,
         Chunks{{.kernel = true, .bytes = records(1), .older = 1},
                {.kernel = true, .bytes = records(1), .bytesUsed = 0x2000}},
         -1, decodeAll);
  } else if (scenario == "empty-loop") {
    walk(&io, &log,
         Chunks{{.kernel = true, .bytes = records(1), .older = 1},
                {.kernel = true, .bytes = {}, .older = 2},
                {.kernel = true, .bytes = {}, .older = 1}},
         -1, decodeAll);
  } else if (scenario == "chain-loop") {
    walk(&io, &log,
         Chunks{{.kernel = true, .bytes = records(1), .older = 1},
                {.kernel = true, .bytes = records(1), .older = 0}},
         -1, decodeAll);
  } else if (scenario == "peek-loop") {
    // A look ahead for an older time correlation, over older links that
    // lead back into themselves and hold none.
    walk(&io, &log,
         Chunks{{.kernel = true, .bytes = records(1), .older = 1},
                {.kernel = true, .bytes = records(1), .older = 2},
                {.kernel = true, .bytes = records(1), .older = 1}},
         -1, [](DemuxCoreState* cs) {
           uint8_t body[24];
           cs->kernelIndex = -1;
           peekOlderTimeCorrelation(cs, body);
         });
  } else if (scenario == "kernel-record-crosses") {
    // A 1025-word body in a chunk of three words.
    WordWriter w(false);
    w.stored(0xc0000000).word(10).word(0x203);
    walk(&io, &log, Chunks{{.kernel = true, .bytes = w.bytes}}, -1, decodeAll);
  } else if (scenario == "went-past") {
    walk(&io, &log, Chunks{k1}, -1, [](DemuxCoreState* cs) {
      cs->kfdist = -1;
      cs->decode(0);
    });
  } else if (scenario == "illegal-kfdist") {
    walk(&io, &log, Chunks{k1, {.kernel = false, .bytes = words({1, 2})}}, 1,
         [](DemuxCoreState* cs) {
           cs->nextChunk(false);
           cs->kfdist = 5;
           cs->decode(0);
         });
  } else if (scenario == "wide-chunk-one-word") {
    // An older chunk of a 64-bit log holding a single word.
    WordWriter w(false);
    w.record(0x201, {0x5555}, 10, true);
    walk(&io, &log,
         Chunks{{.kernel = true, .bytes = w.bytes, .older = 1},
                {.kernel = true, .bytes = words({0x201})}},
         -1, decodeAll);
  } else if (scenario == "correlation-split") {
    walk(&io, &log, Chunks{k1, {.kernel = false, .bytes = words({10, 0x33C})}}, 1, taskTurn(1));
  } else if (scenario == "correlation-crosses") {
    walk(&io, &log, Chunks{k1, {.kernel = false, .bytes = words({10, 0x33F})}}, 1, taskTurn(2));
  } else if (scenario == "correlation-short") {
    walk(&io, &log, Chunks{k1, {.kernel = false, .bytes = words({0x33C})}}, 1, taskTurn(1));
  } else if (scenario == "aperture-primary") {
    walk(&io, &log, Chunks{k1, {.kernel = false, .bytes = words({1, 2, 3})}}, 1,
         [](DemuxCoreState* cs) {
           cs->nextChunk(false);
           cs->kfdist = 3;
           cs->apertureHit = true;
           cs->apertureHitIndex = 1;
           cs->advanceTaskWords(1);
         });
  } else if (scenario == "leftover-word") {
    // 64-bit: a single task word before the kernel record.
    WordWriter k(false);
    k.record(0x201, {0x5555}, 10, true);
    walk(&io, &log, Chunks{{.kernel = true, .bytes = k.bytes}, {.kernel = false, .bytes = words({1, 2, 3})}},
         1, taskTurn(1));
  } else {
    std::printf("unknown scenario\n");
    return 2;
  }
  std::printf("walk ended\n");
  return 0;
}

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc == 3 && std::strcmp(argv[1], "damaged") == 0)
    return runDamaged(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  if (argc != 2) return 2;
  return run(argv[1]);
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
