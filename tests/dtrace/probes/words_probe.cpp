// Decodes one DTrace word stream as the chunk walk would, for the fatal
// exits of inconsistent streams:
//   words_probe bad-word | no-prologue | short-payload | huge-fragmented |
//               huge-bad-size | eat-illegal | eat-partial | bounding-snap |
//               seq-count | seq-uncounted | odd-bigendian |
//               odd-too-long | odd-size-mismatch | odd-short
//   words_probe mutate SEED    a random stream with mutated words, split
//                              at random kernel records
// Exits 0 when the stream decodes to its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/dtrace_words.h"
#include "../../support/scripted_arch.h"
#include "../dt_words_fixture.h"
#include "demux/run/demux_timestamps.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "../../support/probe_cases.h"

namespace {

using testsupport::DTraceWords;

// Hands the stream to the decoder stretch by stretch; at each kernel
// record the stream resumes. A false result skips a value: the probe has
// no other core to turn to.
int decodeAll(dtwords::WordRig& rig, const DTraceWords& s, const std::vector<int32_t>& stretches) {
  s.attach(rig.core, 0);
  size_t next = 0;
  const int32_t perValue = demux_address_words;
  while (rig.core.taskIndex + 1 >= perValue) {
    if (rig.core.kfdist < perValue) {
      if (rig.core.kfdist < 0) demuxFatalError("Went past kernel interruption.");
      // Part of a value before the kernel record: the walk skips it.
      if (rig.core.kfdist > 0) rig.core.advanceTaskWords(rig.core.kfdist);
      int32_t n = next < stretches.size() ? stretches[next++] : 1 << 20;
      const int32_t left = (rig.core.taskIndex + 1) / perValue;
      if (n > left) n = left;
      if (n <= 0) n = 1;
      rig.core.kfdist = n * perValue;
      resumeDTraceStream(&rig.core);
      continue;
    }
    const int32_t before = rig.core.taskIndex;
    if (!handleDTrace(&rig.core, rig.core.taskWord(0), 0, false)) {
      rig.core.advanceTaskAddresses(1);
    } else if (rig.core.taskIndex == before) {
      std::fprintf(stderr, "no progress at index %d\n", before);
      return 4;
    }
  }
  return 0;
}

int fatalCase(const std::string& cmd) {
  testsupport::ScriptedArch arch;
  const bool big = cmd == "odd-bigendian";
  dtwords::WordRig rig(4, big);
  DTraceWords s(4, big);
  const uint64_t oneByteUnits = uint64_t{1} << 28;
  if (cmd == "bad-word") {
    s.read({300});
  } else if (cmd == "no-prologue") {
    s.read({273});
  } else if (cmd == "short-payload") {
    arch.ops().volatileInline = 1;
    s.read({355, 1, 2});
  } else if (cmd == "huge-fragmented") {
    s.read({335, 1, 0x1000, 0x2000, 4});
  } else if (cmd == "huge-bad-size") {
    s.read({335, 1, 0x1000, 0x2000, 0xFFFFFFF0u, 1, 2});
  } else if (cmd == "eat-illegal" || cmd == "eat-partial") {
    rig.state().eatCount = cmd == "eat-illegal" ? 11 : 3;
    rig.state().partialStorePending = cmd == "eat-partial";
    s.read({1, 2, 3, 4});
    s.attach(rig.core);
    resumeDTraceStream(&rig.core);
    return 0;
  } else if (cmd == "seq-count" || cmd == "seq-uncounted") {
    // A barrier abutting the kernel record before the next queued PC; the
    // block at 0x5000 ends at 0x5020.
    testsupport::ScriptedArch blocks({0x501C});
    demux_sub_tick_shift = 0;
    TimestampQueue q(&rig.core);
    rig.core.timestamps = &q;
    q.push_front(1000, 0x4F00, false);
    q.push_front(900, 0x5010, false);
    q.begin[0].count = 10;
    q.begin[1].count = cmd == "seq-count" ? 5 : -1;
    s.read({417, 0x1234, 0x5000});
    s.attach(rig.core);
    rig.decodeStretch();
    rig.core.timestamps = nullptr;
    return 0;
  } else if (cmd == "bounding-snap") {
    // The check is on and no bounding register snapshot was seen.
    xswitch_values[XSW_VantrelChecksForBoundingSnaps] = 1;
    s.read({274});
    s.attach(rig.core);
    resumeDTraceStream(&rig.core);
    return 0;
  } else if (cmd == "odd-bigendian") {
    s.read({334, oneByteUnits | 7, 1, 2, 3, 4, 5, 6, 7, 0x8000});
  } else if (cmd == "odd-too-long") {
    s.read({334, oneByteUnits | 40, 1, 2, 3});
  } else if (cmd == "odd-size-mismatch") {
    s.read({334, oneByteUnits | 7, 0x1FF, 2, 3, 4, 5, 6, 7, 0x8000});
  } else if (cmd == "odd-short") {
    s.read({334, oneByteUnits | 7});
    s.attach(rig.core);
    if (!rig.decodeStretch()) return 3;
    flushDTraceQueue(&rig.state(), 0, true);
    return 0;
  } else {
    return 2;
  }
  s.attach(rig.core);
  rig.decodeStretch();
  return 0;
}

uint32_t g_seed = 1;
uint32_t rnd() {
  g_seed = g_seed * 1103515245u + 12345u;
  return (g_seed >> 8) & 0xFFFFFF;
}
uint64_t rndValue(int32_t w) {
  uint64_t v = (static_cast<uint64_t>(rnd()) << 40) ^ (static_cast<uint64_t>(rnd()) << 16) ^ rnd();
  return w == 8 ? v : v & 0xFFFFFFFFu;
}

int mutate(uint32_t seed) {
  g_seed = seed;
  const int32_t w = (rnd() & 1) != 0 ? 8 : 4;
  const bool big = (rnd() & 1) != 0;
  testsupport::ScriptedArch arch({0x1100, 0x2200});
  arch.ops().volatileInline = static_cast<uint8_t>(rnd() & 1);
  arch.ops().eatLimit = rnd() % 16;
  arch.prologueStarts[0xDEADBEEF] = 0x1000;
  dtwords::WordRig rig(w, big);
  const uint64_t unitShift = static_cast<uint64_t>(8 * w - 4);
  DTraceWords s(w, big);
  static const uint64_t kWords[] = {272, 274, 275, 273, 358, 352, 367, 380, 336, 341,
                                    320, 326, 322, 353, 357, 417, 335, 334, 278, 300};
  const int32_t records = 20 + static_cast<int32_t>(rnd() % 40);
  for (int32_t r = 0; r < records; ++r) {
    const uint64_t op = kWords[rnd() % (sizeof kWords / sizeof kWords[0])];
    std::vector<uint64_t> rec;
    switch (rnd() % 4) {
      case 0:  // a store pair
        rec = {0x10000 + (rnd() & 0xFFF0), rndValue(w)};
        break;
      case 1:  // an opcode and random values
        rec.push_back(op);
        for (uint32_t i = rnd() % 6; i > 0; --i) rec.push_back(rndValue(w));
        break;
      case 2: {  // a store of odd size
        const uint64_t unit = rnd() % 9;
        const uint64_t bytes = rnd() % 24;
        rec = {334, (unit << unitShift) | bytes};
        for (uint32_t i = rnd() % 30; i > 0; --i) rec.push_back(rnd() & 0xFF);
        rec.push_back(0x9000);
        break;
      }
      default:  // a whole record with plausible values
        rec = {op, rnd() & 0xFF, 0x1100, 0x3000, rnd() % 40, rnd() & 0xFF, rnd() & 0xFF};
        break;
    }
    for (auto it = rec.rbegin(); it != rec.rend(); ++it) s.value(*it);
  }
  // Mutations: random values overwritten, bytes flipped.
  for (uint32_t i = rnd() % 8; i > 0 && !s.bytes.empty(); --i)
    s.bytes[rnd() % s.bytes.size()] ^= static_cast<uint8_t>(1u << (rnd() % 8));
  std::vector<int32_t> stretches;
  for (int32_t i = 0; i < 40; ++i) stretches.push_back(1 + static_cast<int32_t>(rnd() % 12));
  return decodeAll(rig, s, stretches);
}

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  if (cmd == "mutate") return argc > 2 ? mutate(static_cast<uint32_t>(std::atoi(argv[2]))) : 2;
  return fatalCase(cmd);
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
