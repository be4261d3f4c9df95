// Runs one instruction-block path as the program would, for its fatal
// exits:
//   instblocks_probe type-1 | type-2 | type-3   entries that never occur
//   instblocks_probe implicit-mid-block         an 'I' after the first entry
//   instblocks_probe unistore-32                a unistore with 4-byte words
//   instblocks_probe unistore-size              a unistore of 3 bytes
//   instblocks_probe apply-size                 a queued store item of 9 bytes
//   instblocks_probe missing-block-end          a branch list without block ends
//   instblocks_probe impl-store-on-entry        a log entry where an implicit
//                                               store's data was due
//   instblocks_probe expected-unistore          a 'B' not followed by a unistore
//   instblocks_probe mutate SEED                random descriptions, walked
// Exits 0 when the path ends normally.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../instblock_world.h"
#include "../../support/probe_cases.h"

using instblocktest::BlockWorld;
using instblocktest::Desc;

namespace {

constexpr uint64_t kPatch = 0x1010;

void script(BlockWorld& w) {
  w.script.starts = {0x1000, 0x3000};
  w.script.ends = {0x1020, 0x3010};
}

int mutate(uint32_t seed) {
  std::mt19937 rng(seed);
  BlockWorld w(rng() % 2 == 0 ? 4 : 8);
  script(w);
  if (rng() % 2 == 0) w.ops().patchBlocks = 1;
  if (rng() % 2 == 0) w.provideDescriptorTargets();
  demux_target_big_endian = static_cast<int32_t>(rng() % 2);
  const uint8_t alphabet[] = {1, 4, 5, 8, 'A', 'B', 'C', 'D', 'H', 'I', 128, 129, 0};
  for (int32_t round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes(rng() % 40);
    for (uint8_t& b : bytes)
      b = rng() % 2 == 0 ? alphabet[rng() % sizeof alphabet] : static_cast<uint8_t>(rng() % 16);
    // Entry bytes that are fatal stay only in the last round of even seeds,
    // so that most runs walk every round.
    const bool fatalAllowed = round == 299 && seed % 2 == 0;
    for (uint8_t& b : bytes)
      if (!fatalAllowed && (b == 1 || b == 2 || b == 3 || b == 'I')) b = 'C';
    DTraceInstBlock* block = w.build(bytes, kPatch);
    // Walk it as a task would.
    w.state()->reset();
    w.image()->blockEnds = {0x1021, 0x3011};
    w.enter(block);
    while (w.state()->deferredCursor != nullptr) {
      const int32_t type = w.state()->deferredCursor->type;
      if (implicitUnistorePending(w.state()) && demux_dtrace_word_size == 8) {
        const uint32_t size = static_cast<uint32_t>(w.state()->deferredCursor->value32 >> 32);
        const bool fine = type == 'D' || size == 1 || size == 2 || size == 4 || size == 8;
        if (fine) {
          handleImplicitUnistore(w.core(), rng());
          continue;
        }
      }
      if (type == 'D' || type == 'H') {
        advanceDeferredCursor(w.state());
        continue;
      }
      const DTraceInstItem* before = w.state()->deferredCursor;
      // An explicit stop on an implicit store is the fatal "log entry
      // instead of its data": only where the list holds none.
      bool storeAhead = false;
      for (const DTraceInstItem* i = before; i < w.state()->deferredEnd; ++i)
        storeAhead = storeAhead || i->type == 'D';
      PopDeferredDTraceUntil(w.core(), rng() % 3 == 0 ? 1 : 0x1000 + rng() % 0x40,
                             !storeAhead && rng() % 2 == 0, rng() % 2 == 0);
      if (w.state()->deferredCursor == before) advanceDeferredCursor(w.state());
    }
    storeQueueClear();
  }
  return 0;
}

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  if (cmd == "mutate" && argc > 2) return mutate(static_cast<uint32_t>(std::atoi(argv[2])));

  BlockWorld w(cmd == "unistore-32" ? 4 : 8);
  script(w);
  if (cmd.rfind("type-", 0) == 0) {
    w.build(Desc().byte('C').byte(static_cast<uint8_t>(cmd[5] - '0')).bytes, kPatch);
  } else if (cmd == "implicit-mid-block") {
    w.build(Desc().byte('C').byte('I').word(0x1000).bytes, kPatch);
  } else if (cmd == "unistore-32" || cmd == "unistore-size") {
    const uint8_t size = cmd == "unistore-32" ? 4 : 3;
    w.enter(w.build(Desc().byte('H').word(0x1014).word(8).byte(size).half(1).bytes, kPatch));
    handleImplicitUnistore(w.core(), 5);
  } else if (cmd == "apply-size") {
    w.enter(w.build(Desc().byte(8).word(0x1014).word(8).byte(9).byte(0).bytes, kPatch));
    uint64_t a = 1, b = 2;
    applyUnistoreItem(w.state(), &a, &b);
  } else if (cmd == "missing-block-end") {
    w.ops().patchBlocks = 1;
    w.image()->implicitBlockStarts = {0x1000};
    w.enter(w.build(Desc().byte(128).word(0x3008).byte(129).word(0x100C).word(0).bytes, kPatch));
    PopDeferredDTraceUntil(w.core(), 0x1008, true, false);
  } else if (cmd == "impl-store-on-entry") {
    w.enter(w.build(Desc().byte('D').word(0x1014).word(8).byte(1).byte(0).bytes, kPatch));
    PopDeferredDTraceUntil(w.core(), 0x1014, true, false);
  } else if (cmd == "expected-unistore") {
    w.enter(w.build(Desc().byte('B').byte('C').bytes, kPatch));
    handleImplicitUnistore(w.core(), 5);
  } else {
    return 2;
  }
  return 0;
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
