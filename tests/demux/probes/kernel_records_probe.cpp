// Decodes the kernel records of one small chunk, for the tests of the
// fatal texts of kernel records and of damaged records.
//   kernel_records_probe SCENARIO   (the names are in run() below)
//   kernel_records_probe mutated N  a chunk of assorted records (byte order
//                                   and address size by N) with one to four
//                                   bytes changed (seeded by N), decoded by
//                                   the look-ahead pass, then the primary
//   kernel_records_probe mutated N intact  the same, unchanged
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "../kernel_record_fixture.h"
#include "demux/run/demux_kernel_records.h"
#include "../../support/scripted_arch.h"
#include "../../support/probe_cases.h"

namespace {

using demuxtest::BodyBytes;
using demuxtest::KernelChunkWriter;
using demuxtest::KernelHarness;

void decodeAll(KernelHarness& h) {
  while (h.cs.kernelIndex >= demuxLowestWordIndex() && handleKernelRecord(&h.cs, 0)) {
  }
}

BodyBytes entity(int version, uint32_t flags, uint64_t id, uint64_t domain, uint64_t number) {
  BodyBytes b(false);
  b.u8(0, static_cast<uint8_t>(version)).u32(16, flags).u64(24, id).u64(32, domain).u64(40, number);
  b.text(48, "name").text(53, "path");
  return b;
}

int run(const std::string& scenario) {
  KernelHarness h(false, false, false);
  KernelChunkWriter k(false, false);
  testsupport::ScriptedArch arch;
  static const DTArchRegPair table[5] = {{5, 0}, {14, 0}, {1, 0}, {2, 0}, {0, 0}};
  arch.ops().regTable = table;
  std::vector<uint8_t> task;
  bool withTask = false;
  if (scenario == "entity-v1" || scenario == "entity-v4") {
    k.record(804, entity(scenario == "entity-v1" ? 1 : 4, 0, 5, 0, 9), 3);
  } else if (scenario == "time-gap") {
    k.plain(672, 3);
  } else if (scenario == "usage-no-task") {
    k.record(676, BodyBytes(false).u32(0, 8), 3);
  } else if (scenario == "usage-beyond") {
    k.record(676, BodyBytes(false).u32(0, 64), 3);
    task = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    withTask = true;
  } else if (scenario == "unknown-domain") {
    k.record(804, entity(2, 0, 0x70, 31, 40), 3);
  } else if (scenario == "entity-number-changed") {
    k.record(804, entity(2, 0, 0x99, 0, 30), 3);
  } else if (scenario == "short-body") {
    k.raw(812, {1, 2, 3, 4}, 3);
  } else if (scenario == "crosses") {
    k.w.stored(0xc0000000).word(10).word(0x203);
  } else if (scenario == "not-a-log-point") {
    k.plain(0x4000, 3);
  } else if (scenario == "snapshot-without-pc" || scenario == "snapshot-odd-width") {
    // The task's own snapshot: one group, without the PC (register 5) or
    // holding it in 16-bit values.
    BodyBytes b(false);
    if (scenario == "snapshot-without-pc")
      b.u32(0, 0x66).u32(4, 6).u32(8, 32).u32(12, 1).u32(16, 0x1234);
    else
      b.u32(0, 0x66).u32(4, 4).u32(8, 16).u32(12, 2).u32(16, 0x12345678);
    k.record(832, b, 3);
    withTask = true;
  } else {
    std::printf("unknown scenario\n");
    return 2;
  }
  h.io.echo = true;
  h.start(k, task);
  if (scenario == "entity-number-changed") h.task(0x55, 0x99);
  if (withTask) {
    h.cs.current_task = h.task(0x66, 9, true);
    h.cs.current_task->needsResync = false;
    h.cs.afterLogUsage = true;
  }
  decodeAll(h);
  std::printf("decoded\n");
  return 0;
}

// Assorted records of both passes' interest, oldest first, in the byte
// order and address size given.
BodyBytes taskBody(bool big, bool wide, uint64_t tid, uint64_t pc) {
  BodyBytes b(big);
  if (wide)
    b.u64(0, pc).u64(8, tid);
  else
    b.u64(0, tid << 32 | pc);
  return b;
}

KernelChunkWriter assorted(bool big, bool wide) {
  KernelChunkWriter k(big, wide);
  BodyBytes task(big), space(big);
  task.u8(0, 2).u64(24, 0x71).u64(32, 30).u64(40, 41).text(48, "t").text(50, "/p");
  space.u8(0, 2).u32(16, 2).u64(24, 0x98).u64(32, 0).u64(40, 30).text(48, "s").text(50, "");
  k.record(804, task, 1);
  k.record(804, space, 2);
  k.record(808, taskBody(big, wide, 0x66, 0x1000), 3);
  k.record(856, BodyBytes(big).u64(0, 0x66).u64(8, 0x1000).u64(16, 0x1004), 4);
  k.record(888, BodyBytes(big).u64(0, 0x66), 5);
  BodyBytes snap(big);
  const size_t at = wide ? 8 : 4;
  if (wide)
    snap.u64(0, 0x66);
  else
    snap.u32(0, 0x66);
  snap.u32(at, 5).u32(at + 4, 32).u32(at + 8, 1).u32(at + 12, 0x1008);
  k.record(832, snap, 6);
  k.record(676, BodyBytes(big).u32(0, 0), 7);
  k.plain(696, 8);
  k.record(824, BodyBytes(big).u64(0, 0x100000010ull), 9);
  k.record(812, taskBody(big, wide, 0x66, 0x1010), 10);
  k.record(660, BodyBytes(big).u8(1, 3).u64(8, 41), 11);
  k.record(796, BodyBytes(big).u32(0, 7).u32(4, 16).u32(8, 1).u32(12, 2), 12);
  return k;
}

int mutated(uint32_t n, bool intact) {
  testsupport::ScriptedArch arch;
  static const DTArchRegPair table[5] = {{5, 0}, {14, 0}, {1, 0}, {2, 0}, {0, 0}};
  arch.ops().regTable = table;
  std::mt19937 rng(n);
  const bool big = n % 2 == 1;
  const bool wide = n / 2 % 2 == 1;
  KernelChunkWriter k = assorted(big, wide);
  std::vector<uint8_t>& bytes = k.w.bytes;
  for (int m = intact ? 0 : 1 + static_cast<int>(rng() % 4); m > 0; --m)
    bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
  for (bool primary : {false, true}) {
    KernelHarness h(big, wide, primary);
    h.io.echo = true;
    h.start(k);
    h.task(0x66, 9, true);
    if (primary)
      for (int i = 0; i < 32; ++i) h.queue->push_front(100 - i, ~uint64_t{0}, false);
    decodeAll(h);
    if (intact && h.cs.kernelIndex >= demuxLowestWordIndex()) {
      std::printf("stopped at word %d\n", h.cs.kernelIndex);
      return 1;
    }
  }
  std::printf("decoded\n");
  return 0;
}

}  // namespace

static int probe_main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "mutated")
    return mutated(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), argc == 4);
  if (argc != 2) return 2;
  return run(argv[1]);
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
