// Runs rtrace records through the decoder for the paths that end the
// process:
//   rtrace_probe temporaries   a compressed state with 5 kernel temporaries
//   rtrace_probe undispatched  a nonlocal PC change of a task not running
//   rtrace_probe bounding      a value record while a bounding snapshot is
//                              awaited, with the check switched on
//   rtrace_probe fuzz SEED     mutated rtrace records and compressed
//                              register states (exit 0, or a fatal text)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../support/mutate.h"
#include "../../support/rtrace_records.h"
#include "../store_world.h"
#include "demux/program/vantrel.h"
#include "demux/run/demux_kernel_records.h"
#include "dtrace/dt_decode.h"
#include "dtrace/vantrel_dtrace.h"
#include "../../support/probe_cases.h"

using storetest::StoreWorld;
using testsupport::RegGroup;
using testsupport::RTraceRecord;

namespace {

// The first four entries cover the registers that the fuzz records carry: 1, 2, and 64 with 65,
// since a group that starts at 64 with two values also fills 65. The table is at namespace scope
// because known() stores only a pointer to it.
const DTArchRegPair kTable[5] = {{64, 80}, {65, 81}, {1, 0}, {2, 0}, {0, 0}};

// Enters the world's address space and task into the maps of both the lookahead and the primary
// instance. The instance is read again after each switch, so each one gets its own objects. Ends
// on the primary; forget() must undo these entries before the world is destroyed.
void known(StoreWorld& w) {
  w.ops().regTable = kTable;
  for (bool look : {false, true}) {
    look ? w.useLookahead() : w.usePrimary();
    Vantrel* v = vantrel_current_instance;
    w.addressSpace()->initDone = true;
    w.addressSpace()->usable = true;
    v->addressSpaces.insertUnique({w.addressSpace()->aid, w.addressSpace()});
    v->tasksByTid.insertUnique({StoreWorld::kTid, w.task()});
    v->tasksByUniqueTid.insertUnique({StoreWorld::kUniqueTid, w.task()});
  }
  w.usePrimary();
}

// Keeps the full length, zero bytes included, because the string is built from a range and not
// from a C text.
std::string asText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Each round mutates one seed record or register state and decodes it. Returns 3 if the streams
// cannot be opened and 0 after all rounds; a fatal text ends the process before that.
int fuzz(StoreWorld& w, uint32_t seed, const char* dir) {
  std::mt19937 rng(seed);
  std::vector<std::string> records;
  std::vector<std::string> states;
  // Seeds come in both byte orders, while the target's order is drawn anew each round, so a record
  // may also be read in the order it was not written in.
  for (bool big : {false, true}) {
    records.push_back(asText(RTraceRecord(50).pc(0x2000).owner(StoreWorld::kUniqueTid).flags(4)
                                 .group({1, 32, {0x8000}}).group({64, 32, {0x2000, 0x3000}})
                                 .bytes(big)));
    records.push_back(asText(RTraceRecord(49).pc(0x2000).owner(StoreWorld::kUniqueTid).flags(5)
                                 .group({64, 64, {0x2000, 0x3000}}).bytes(big)));
    records.push_back(asText(RTraceRecord(53).pc(0x2000).owner(0x999).group({64, 32, {1}})
                                 .bytes(big)));
    records.push_back(asText(RTraceRecord(8).pc(0x2000).owner(7).address(0x9000)
                                 .sizeAndCore(5, 0).body({1, 2, 3, 4, 5, 0, 0, 0}).bytes(big)));
    records.push_back(asText(RTraceRecord(80).pc(1).second(2).owner(3).address(4).bytes(big)));
    records.push_back(asText(testsupport::rtraceOfLength(122, 24)));
    states.push_back(asText(testsupport::regStateBody(
                                StoreWorld::kTid,
                                {{1, 32, {0x8000}}, {64, 32, {0x2000, 0x3000}}, {2, 64, {5}}}, 4,
                                big)
                                .bytes));
  }
  // Pieces are C texts: no zero bytes inside.
  const std::vector<const char*> pieces = {"\x31\x01\x01\x01", "\x01\x01\x01\x32",
                                           "\xff\xff\xff\xff", "\x40\x10",
                                           "\x12\x34", "\x35\x01\x38\x01"};
  for (int round = 0; round < 400; ++round) {
    // Opens the streams in the first round, and again whenever an earlier round left them closed.
    if (!dtraceOutputOpen() && !openDTraceOutput(dir, 1)) return 3;
    demux_target_big_endian = static_cast<int32_t>(rng() % 2);
    w.cursor()->notExecuting = rng() % 2 != 0;
    const bool state = rng() % 3 == 0;
    std::string s = testsupport::mutated_text(rng, round, state ? states : records, pieces, 6);
    // Word-aligned, as the kernel-record copy is, with no slack after it.
    std::vector<uint32_t> words((s.size() + 3) / 4 + 1);
    // The words start as zero, so bytes past the text read as zero: 5 bytes of text get (5 + 3) /
    // 4 + 1 = 3 words, whose last 7 bytes stay zero.
    std::memcpy(words.data(), s.data(), s.size());
    auto* bytes = reinterpret_cast<uint8_t*>(words.data());
    if (state) {
      const uint32_t ids[] = {KREC_REG_TO, KREC_REG_FROM, KREC_REG_SNAPSHOT};
      // The length is passed in whole words, so 1 to 3 odd bytes at the end are not counted: 27
      // bytes count as 6 words.
      decompressRegState(w.core(), bytes, static_cast<int32_t>(s.size() / 4), ids[rng() % 3]);
    } else if (rtraceRecordFits(bytes, static_cast<uint32_t>(s.size()))) {
      // A mutated record that does not fit its length is skipped, and the round decodes nothing.
      handleRTrace(w.core(), bytes, 0);
    }
  }
  return 0;
}

// Removes by key what known() entered. The keys are read from the world, so it has to be alive
// still.
void forget(StoreWorld& w) {
  for (bool look : {false, true}) {
    look ? w.useLookahead() : w.usePrimary();
    Vantrel* v = vantrel_current_instance;
    v->addressSpaces.eraseKey(w.addressSpace()->aid);
    v->tasksByTid.eraseKey(StoreWorld::kTid);
    v->tasksByUniqueTid.eraseKey(StoreWorld::kUniqueTid);
  }
  w.usePrimary();
}

int run(StoreWorld& w, int argc, char** argv) {
  const std::string cmd = argv[1];
  if (cmd == "temporaries") {
    // The block number matches the group 900 below, whose five values are the temporaries under
    // test.
    w.ops().tempRegsBlock = 900;
    testsupport::RegStateBody body = testsupport::regStateBody(
        StoreWorld::kTid, {{900, 32, {1, 2, 3, 4, 5}}, {64, 32, {0x2000}}}, 4, false);
    decompressRegState(w.core(), body.bytes.data(), body.words(), KREC_REG_TO);
    return 0;
  }
  if (cmd == "undispatched") {
    std::vector<uint8_t> change(24, 0);
    change[0] = 0x99;
    handleNonlocalPCChange(w.core(), change.data());
    return 0;
  }
  if (cmd == "bounding") {
    // The check needs both the switch and the core's awaiting flag, so both are set before the
    // record is handled.
    xswitch_values[XSW_VantrelChecksForBoundingSnaps] = 1;
    w.cursor()->awaitingBoundingSnap = true;
    std::vector<uint8_t> r = testsupport::rtraceOfLength(54, 64);
    handleRTrace(w.core(), r.data(), 0);
    return 0;
  }
  // Needs a seed and a directory; with fewer arguments the result is 2, as for an unknown command.
  if (cmd == "fuzz" && argc > 3) return fuzz(w, static_cast<uint32_t>(std::atoi(argv[2])), argv[3]);
  return 2;
}

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  demux_address_bytes = 4;
  demux_address_words = 1;
  demux_flat_log = true;
  Vantrel* primary = new Vantrel();
  int result;
  {
    // The inner scope destroys the world before the primary instance is deleted. Inside it the
    // streams are closed first, then the map entries go while their objects still exist.
    StoreWorld w(4);
    known(w);
    result = run(w, argc, argv);
    closeDTraceOutput();
    forget(w);
  }
  delete primary;
  return result;
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
