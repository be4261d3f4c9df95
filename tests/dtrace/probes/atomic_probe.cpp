// Runs an atomic record through the parser as the decoder would, for the
// paths that end the process:
//   atomic_probe type TYPE      the type word TYPE with 4-byte DTrace words
//   atomic_probe split-post     the post-image values split by a kernel record
//   atomic_probe split-pre      the pre-image values split likewise
//   atomic_probe fuzz SEED      random stretches of words parsed as atomic
//                               records (exit 0, or a fatal text)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "../../support/probe_cases.h"

namespace {

std::vector<uint8_t> g_bytes;

// The stretch of words (memory order, oldest first) the core decodes
// backwards from its last word.
void stretch(DemuxCoreState& core, const std::vector<uint32_t>& words) {
  g_bytes.assign(words.size() * 4 + 4, 0);  // never empty
  if (!words.empty()) std::memcpy(g_bytes.data(), words.data(), words.size() * 4);
  core.taskWords = g_bytes.data();
  core.taskIndex = static_cast<int32_t>(words.size()) - 1;  // the spare word lies above
  core.kfdist = static_cast<int32_t>(words.size());
}

void start(DemuxCoreState& core, TaskDTraceState& state, uint32_t type) {
  core.advanceTaskAddresses(1);
  setAtomicType(&state, type);
  state.atomic.parseState = 6;
  parseAtomicRecord(&core, &state);
}

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  demux_address_words = 1;
  demux_address_bytes = 4;
  demux_dtrace_word_size = 4;
  demux_target_big_endian = 0;
  DemuxCoreState core;
  TaskDTraceState state(nullptr);
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "type") == 0 && argc > 2) {
    const auto type = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    stretch(core, {0, 0, 0, 0, 0, 0, 0, 0, 0x2000, 0x1030, type});
    start(core, state, type);
    return 0;
  }
  if (std::strcmp(cmd, "split-post") == 0) {
    // 364: two post-image values, one before the kernel record.
    stretch(core, {0x11, 1, 0x2000, 0x1030, 364});
    start(core, state, 364);
    return 0;
  }
  if (std::strcmp(cmd, "split-pre") == 0) {
    stretch(core, {0x10, 0x21, 0x20, 1, 0x2000, 0x1030, 364});
    start(core, state, 364);
    return 0;
  }
  if (std::strcmp(cmd, "fuzz") == 0 && argc > 2) {
    std::mt19937 rng(static_cast<uint32_t>(std::atoi(argv[2])));
    const uint32_t types[] = {361, 362, 363, 364, 365, 366, 369, 370, 371, 372, 376, 377, 378, 379};
    for (int round = 0; round < 200; ++round) {
      std::vector<uint32_t> words(rng() % 3 == 0 ? rng() % 12 : 8 + rng() % 40);
      for (uint32_t& w : words) w = rng() % 4 == 0 ? rng() : rng() % 0x3000;
      stretch(core, words);
      if (state.atomic.parseState > 0) {
        parseAtomicRecord(&core, &state);  // a resume inside the record
      } else if (core.kfdist > 0) {
        start(core, state, rng() % 400 == 0 ? static_cast<uint32_t>(rng() % 4096)
                                            : types[rng() % (sizeof types / sizeof types[0])]);
      }
      if (core.kfdist < 0 || core.taskIndex < -1) return 4;  // consumed past the stretch
    }
    return 0;
  }
  return 2;
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
