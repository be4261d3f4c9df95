// Decodes a small task chunk as the task turn would, for the tests of the
// task records' fatal texts and of damaged task chunks.
//   task_records_probe SCENARIO   (the names are in run below)
//   task_records_probe damaged N  a chunk of task records of every size
//                                 code with the Nth deterministic damage,
//                                 read by the look-ahead, then the primary
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../chunk_fixture.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "../../support/probe_cases.h"

namespace {

using demuxtest::WordWriter;

// Prints through the default channel, so fatal texts reach standard output.
class ProbeIO : public demuxtest::ChunkIO {
 public:
  void printMessage(bool isError, const char* text) override {
    VantrelIO::printMessage(isError, text);
  }
};

struct Space : DemuxAddressSpace {
  explicit Space(bool instrumented)
      : DemuxAddressSpace(1, 3, "as1", false, instrumented, false, false, false, nullptr,
                          ~uint64_t{0}, 0, nullptr, nullptr, false, false) {}
};

// The core at the chunk's newest word, kfdist words before the kernel
// record (all of them when negative), with times queued for it.
void attach(DemuxCoreState* cs, const std::vector<uint8_t>& bytes, DemuxTask* task,
            TimestampQueue* queue, int32_t kfdist) {
  cs->taskWords = bytes.data();
  cs->taskIndex = static_cast<int32_t>(bytes.size() / 4) - 1;
  cs->kfdist = kfdist >= 0 ? kfdist : cs->taskIndex + 1;
  cs->current_task = task;
  cs->timestamps = queue;
}

int runDamaged(uint32_t n) {
  const bool big = n % 2 == 1;
  const bool wide = n % 4 >= 2;
  demux_target_big_endian = big ? 1 : 0;
  demux_address_words = wide ? 2 : 1;
  WordWriter w(big);
  w.record(0x200, {}, 1, wide).record(0x205, {7}, 2, wide).record(0x20a, {7, 8}, 3, wide);
  w.word(1).word(2).stored(0x08000000).word(4);
  w.address(0x20f, wide);  // code 3: 3 body words
  w.record(780 | 1, {5}, 5, wide).record(0x201, {0x5555}, 6, wide);
  uint32_t x = (n + 1) * 2654435761u;
  w.bytes[(x >> 8) % w.bytes.size()] ^= static_cast<uint8_t>(1u << ((x >> 20) % 8));
  if ((x >> 4) % 3 == 0) w.bytes[(x >> 12) % w.bytes.size()] = 0xff;

  Space as(false);
  DemuxTask task(1, 0, "t1", &as, 0, nullptr, 0);
  TimestampQueue queue(nullptr);
  vantrel_current_instance = vantrel_lookahead_instance;
  {
    DemuxCoreState ahead;
    attach(&ahead, w.bytes, &task, &queue, -1);
    ahead.decode(0);
    ahead.current_task = nullptr;
  }
  vantrel_current_instance = vantrel_primary_instance;
  DemuxCoreState primary;
  attach(&primary, w.bytes, &task, &queue, -1);
  primary.decode(0);
  primary.current_task = nullptr;
  std::printf("decoded\n");
  return 0;
}

int run(const std::string& scenario) {
  demux_target_big_endian = 0;
  demux_address_words = 1;
  TimestampQueue queue(nullptr);
  for (uint64_t t : {40, 30, 20, 10}) queue.push_front(t, 0, false);
  Space plain(false);
  Space instrumented(true);
  DemuxTask task(1, 0, "t1", &plain, 0, nullptr, 0);
  DemuxTask traced(2, 0, "t2", &instrumented, 0, nullptr, 0);
  DemuxCoreState cs;
  WordWriter w(false);
  if (scenario == "split-header") {
    w.record(0x200, {}, 1, false);
    attach(&cs, w.bytes, &task, &queue, 1);
    handleTaskRecord(&cs, 0x200, 0, 0);
  } else if (scenario == "crosses-header") {
    w.word(0x200);
    attach(&cs, w.bytes, &task, &queue, 2);
    handleTaskRecord(&cs, 0x200, 0, 0);
  } else if (scenario == "split-body") {
    w.record(0x202, {1, 2}, 1, false);
    attach(&cs, w.bytes, &task, &queue, 3);
    handleTaskRecord(&cs, 0x202, 0, 0);
  } else if (scenario == "crosses-body") {
    w.word(2).word(1).word(0x202);
    attach(&cs, w.bytes, &task, &queue, 9);
    handleTaskRecord(&cs, 0x202, 0, 0);
  } else if (scenario == "crosses-length-word") {
    w.word(1).word(0x203);
    attach(&cs, w.bytes, &task, &queue, 9);
    handleTaskRecord(&cs, 0x203, 0, 0);
  } else if (scenario == "length-word-split") {
    w.stored(0).word(1).word(0x203);
    attach(&cs, w.bytes, &task, &queue, 2);
    handleTaskRecord(&cs, 0x203, 0, 0);
  } else if (scenario == "pre-kavro-uninstrumented") {
    // The code before the record is the queue's next PC: 0, in no block.
    w.record(0x200, {}, 1, false);
    attach(&cs, w.bytes, &traced, &queue, -1);
    handleTaskRecord(&cs, 0x200, 0, 0);
  } else if (scenario == "huge-preimage") {
    w.word(335).record(0x200, {}, 1, false);
    attach(&cs, w.bytes, &traced, &queue, -1);
    handleTaskRecord(&cs, 0x200, 0, 0);
  } else {
    std::printf("unknown scenario\n");
    return 2;
  }
  cs.current_task = nullptr;
  std::printf("decoded\n");
  return 0;
}

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  ProbeIO io;
  demux_sub_tick_shift = 0;
  if (argc == 3 && std::strcmp(argv[1], "damaged") == 0)
    return runDamaged(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  if (argc != 2) return 2;
  return run(argv[1]);
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
