// Runs one store path as the program would, for its fatal exits:
//   stores_probe pc-mismatch          a rebuilt store whose node has another PC
//   stores_probe odd-piece            a segmented piece of the wrong size
//   stores_probe gap-piece            a segmented piece not just below the last
//   stores_probe sized-8-on-32        an 8-byte sized store with 4-byte words
//   stores_probe global-aperture      a store into another core's log region
//   stores_probe short-fixup          a fix-up with fewer data bytes than its store
//   stores_probe vol-780-twice | vol-784-length | vol-784-twice |
//                vol-788-length | vol-788-size-beyond-length
//   stores_probe mutate SEED DIR      random and damaged records, streams in DIR
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../store_world.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "dtrace/vantrel_dtrace.h"

using storetest::StoreWorld;

namespace {

// Appends the low n bytes of v, lowest byte first: put(out, 0x1234, 2) adds 0x34, then 0x12. n may
// be at most 8, as a larger one would shift by 64 bits or more.
void put(std::vector<uint8_t>& out, uint64_t v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An empty payload is passed as a null pointer with length 0, since data() of an empty vector need
// not be null.
void volatileRecord(StoreWorld& w, uint32_t id, const std::vector<uint8_t>& payload) {
  handleVolatileLoadRecord(w.core(), id, payload.empty() ? nullptr : payload.data(),
                           static_cast<int32_t>(payload.size()));
}

// Address and size each take one DTrace word, so the payload is 8 bytes with 4-byte words and 16
// with 8-byte words.
void largeLoadStart(StoreWorld& w, uint64_t address, uint64_t size) {
  const int32_t n = demux_dtrace_word_size == 8 ? 8 : 4;
  std::vector<uint8_t> p;
  put(p, address, n);
  put(p, size, n);
  volatileRecord(w, 784, p);
}

// Scripts random widths for four PCs, then runs 400 random steps that share state and the store
// queue, so one step can meet what another left. Without a directory no streams are opened.
int mutate(uint32_t seed, const char* dir) {
  std::mt19937 rng(seed);
  StoreWorld w(rng() % 2 == 0 ? 4 : 8);
  if (dir != nullptr) openDTraceOutput(dir, 1);
  if (rng() % 3 == 0) w.providePreimageLoaded();
  // Indexed with rng() % 16, so the list must keep 16 entries. The widths listed twice are drawn
  // twice as often.
  const int32_t widths[] = {0, 1, 2, 4, 8, 0, 1, 2, 4, 8, 12, 16, 24, 64, 7, 300};
  const uint64_t pcs[] = {0x1000, 0x1004, 0x1008, 0x100C};
  for (uint64_t pc : pcs) {
    w.script.notYetStored[pc] = widths[rng() % 16];
    if (rng() % 4 == 0) w.script.atomic.insert(pc);
    if (rng() % 3 == 0) w.script.fragmented[pc] = {widths[rng() % 16], static_cast<int32_t>(rng() % 12)};
    if (rng() % 3 == 0) w.script.preimage[pc] = widths[rng() % 16];
  }
  for (int32_t i = 0; i < 3; ++i) w.script.segmentedWidths.insert(widths[rng() % 16]);
  for (int32_t step = 0; step < 400; ++step) {
    if (rng() % 2 == 0) w.useLookahead();
    else w.usePrimary();
    DemuxCoreState* core = w.core();
    core->apertureStart = 0x80000;
    // The range is either empty or 0x100 bytes long.
    core->apertureEnd = 0x80000 + (rng() % 2) * 0x100;
    // Gives -8 to 55, so negative indexes occur too.
    core->taskIndex = static_cast<int32_t>(rng() % 64) - 8;
    TaskDTraceState* state = w.state();
    if (rng() % 4 == 0) state->eatCount = 0;
    uint64_t pc = pcs[rng() % 4];
    std::vector<uint8_t> bytes(rng() % 96);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    switch (rng() % 6) {
      case 0: {
        std::vector<uint8_t> r;
        put(r, pc, 8);
        put(r, StoreWorld::kTid, 8);
        put(r, 0x2000 + (rng() % 64), 8);
        r.insert(r.end(), bytes.begin(), bytes.end());
        // Cuts a third of the records to a random length from 0 to full. Those that lose part of
        // the 24-byte header of PC, thread and address are not applied.
        if (rng() % 3 == 0) r.resize(rng() % (r.size() + 1));
        if (r.size() >= 24) applyStoreFixup(core, r.data(), static_cast<int32_t>(r.size()));
        break;
      }
      case 1:
        // A 257 left from an earlier step is cleared, since a second 780 record on top of a
        // pending one is the fatal vol-780-twice case.
        if (state->accessKind == 257) state->accessKind = 0;
        volatileRecord(w, 780, bytes);
        if (rng() % 2 == 0 && state->accessKind == 257) {
          // Picks a kind from 353 to 357 before the payload is emitted.
          state->accessKind = static_cast<uint16_t>(353 + rng() % 5);
          emitVolatilePayload(state);
        }
        break;
      case 2: {
        // Mostly well-formed, so that the run goes on past it.
        state->largeLoadAddress = 0;
        // Address and size are both cleared, since a second 784 record while a load is open is the
        // fatal vol-784-twice case.
        state->largeLoadSize = 0;
        uint64_t address = 0x1000 + rng() % 8;
        uint64_t size = rng() % 8 == 0 ? rng() : rng() % 40;
        largeLoadStart(w, address, size);
        // The payload covers the size plus the address's offset in its word, rounded up to 4:
        // address 0x1003 and size 6 give 9, so 12 bytes. The % 200 leaves sizes below 40 alone and
        // keeps huge ones to at most 196 bytes. One time in eight the random length stays.
        if (rng() % 8 != 0) bytes.resize(((size + address % 4 + 3) & ~uint64_t{3}) % 200);
        volatileRecord(w, 788, bytes);
        break;
      }
      case 3:
        enqueueStoresForPC(core, pc);
        for (int32_t k = static_cast<int32_t>(rng() % 4); k > 0; --k)
          enqueueStore(state, rng() % 2 == 0 ? rng() : rng() % 256, 0x2000 + rng() % 64, core);
        break;
      case 4:
        // Preimages are pulled only on the primary side; a lookahead step does nothing here.
        if (!w.lookahead()) {
          for (int32_t k = static_cast<int32_t>(rng() % 10); k > 0; --k)
            storeQueuePush(StoreWorld::kUniqueTid, rng() % 2 == 0 ? 0x2000 + rng() % 64 : rng(),
                           rng(), rng() % 2 == 0 ? pc : rng());
          // Clears the stop flag after a failed pull, so that the later steps do not run with it
          // set.
          if (!pullPreimage(core, pc)) vantrel_primary_instance->stop = false;
        }
        break;
      default:
        emitMemoryAccessRecord(state, rng(), 336 + rng() % 8);
        break;
    }
  }
  closeDTraceOutput();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  new Vantrel();
  // Handled before the fixed cases because mutate builds its own world, with a word size taken
  // from the seed.
  if (std::strcmp(cmd, "mutate") == 0 && argc > 2)
    return mutate(static_cast<uint32_t>(std::atoi(argv[2])), argc > 3 ? argv[3] : nullptr);

  StoreWorld w(4);
  const uint64_t pc = 0x2000;
  if (std::strcmp(cmd, "pc-mismatch") == 0) {
    w.script.notYetStored[pc] = 4;
    // The queued node carries PC 0x1000, while the preimage is pulled for 0x2000.
    storeQueuePush(StoreWorld::kUniqueTid, 0x3000, 1, 0x1000);
    pullPreimage(w.core(), pc);
  } else if (std::strcmp(cmd, "odd-piece") == 0 || std::strcmp(cmd, "gap-piece") == 0) {
    w.script.notYetStored[pc] = 7;
    w.script.segmentedWidths.insert(7);
    if (std::strcmp(cmd, "odd-piece") == 0) {
      storeQueuePush(StoreWorld::kUniqueTid, 0xFFFF0001, 0x5006, pc);  // 2 bytes, 1 expected
    } else {
      // The top byte at 0x5006 comes first. A two-byte piece just below it would start at 0x5004;
      // at 0x5003 it covers 0x5003 and 0x5004 and leaves 0x5005 unfilled.
      storeQueuePush(StoreWorld::kUniqueTid, 7, 0x5006, pc);
      storeQueuePush(StoreWorld::kUniqueTid, 0xFFFF0605, 0x5003, 0);  // leaves a gap
    }
    pullPreimage(w.core(), pc);
  } else if (std::strcmp(cmd, "sized-8-on-32") == 0) {
    enqueueSizedStore(w.state(), w.core(), 0x5000, 1, 8);
  } else if (std::strcmp(cmd, "global-aperture") == 0) {
    auto* md = new ULMetaData("kernel");
    md->singleAperture = false;
    md->apertureLow = 0x80000;
    md->apertureHigh = 0x90000;
    demux_log_metadata = md;
    w.core()->apertureStart = 0x80000;
    w.core()->apertureEnd = 0x88000;
    // The address 0x88010 lies in the log's whole range, 0x80000 to 0x90000, but past the end of
    // this core's part at 0x88000.
    enqueueStore(w.state(), 0x88010, 1, w.core());
  } else if (std::strcmp(cmd, "short-fixup") == 0) {
    w.script.notYetStored[pc] = 4;
    w.useLookahead();
    std::vector<uint8_t> r;
    put(r, pc, 8);
    put(r, StoreWorld::kTid, 8);
    put(r, 0x5000, 8);
    // Two data bytes after the 24-byte header, where the scripted store is 4 bytes wide.
    put(r, 0x1234, 2);
    applyStoreFixup(w.core(), r.data(), static_cast<int32_t>(r.size()));
  } else if (std::strcmp(cmd, "vol-780-twice") == 0) {
    volatileRecord(w, 780, {1, 2, 3, 4});
    volatileRecord(w, 780, {1, 2, 3, 4});
  } else if (std::strcmp(cmd, "vol-784-length") == 0) {
    volatileRecord(w, 784, {1, 2, 3});
  } else if (std::strcmp(cmd, "vol-784-twice") == 0) {
    largeLoadStart(w, 0x1000, 4);
    largeLoadStart(w, 0x1000, 4);
  } else if (std::strcmp(cmd, "vol-788-length") == 0) {
    largeLoadStart(w, 0x1000, 8);
    // The load at an aligned address needs 8 bytes, and only 4 are given.
    volatileRecord(w, 788, {1, 2, 3, 4});
  } else if (std::strcmp(cmd, "vol-788-size-beyond-length") == 0) {
    // The size wraps the length check: (size + 3) rounded down is 0.
    largeLoadStart(w, 0x1000, 0xFFFFFFFF);
    // In 32 bits 0xFFFFFFFF + 3 is 2, which rounds down to 0 and so equals the length of the empty
    // payload.
    volatileRecord(w, 788, {});
  } else {
    return 2;
  }
  return 0;
}
