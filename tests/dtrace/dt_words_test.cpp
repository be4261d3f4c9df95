// The word decoder: records collected over kernel records, the queued
// record forms, markers, split timestamps, block entries and volatile
// payloads, checked in the written "demuxed_dtrace"; fatal texts and
// mutated streams run in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dt_words_fixture.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/dtrace_words.h"
#include "support/files.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"
#include "demux/run/demux_timestamps.h"

namespace {

using dtwords::WordRig;
using dtwords::writtenValues;
using testsupport::DTraceWords;
using testsupport::run_child;
using testsupport::ScriptedArch;
using testsupport::TempDir;

// The probe is a separate executable: the last two tests start it with a command name, so a fatal
// exit ends the child and not this test process.
const std::string kProbe = VANTREL_PROBE_DIR "/words_probe";
// Turns a closed output directory into text, which readBack() returns. The tests look in it for
// lines such as "D 353 97 98 353", with the values in decimal.
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";

// w is the size of a value in bytes, used for both the address size and the DTrace word size; big
// is the target's byte order.
struct Geometry {
  int32_t w;
  bool big;
};
// The expected values are the same for both byte orders of a width, because writtenValues() takes
// no byte order: an 8-byte value is read back high word first in either case.
const Geometry kGeometries[] = {{4, false}, {4, true}, {8, false}, {8, true}};

// A rig with open trace streams; values() closes them and reads them back.
class Decode {
 public:
  // The rig is declared first, so it is built before the streams open and goes last. The tests
  // rely on that order, as the rig's globals must hold the geometry while anything decodes.
  explicit Decode(Geometry g, int32_t cpuMajor = 1) : rig(g.w, g.big, cpuMajor), w_(g.w) {
    EXPECT_TRUE(openDTraceOutput(dir_.path().c_str(), 1));
  }
  // After values() or readBack() this is a second close, so closeDTraceOutput() has to accept
  // being called again. It runs before the members go, while the directory still exists.
  ~Decode() { closeDTraceOutput(); }
  // The stream is copied into the member before it is attached, since tests pass temporaries that
  // die at the end of the statement while the core goes on reading. valuesBeforeKernel is the
  // number of values in the first stretch.
  void attach(const DTraceWords& s, int32_t valuesBeforeKernel = -1) {
    stream_ = s;
    stream_.attach(rig.core, valuesBeforeKernel);
  }
  // The kernel record is passed: the rest of the chunk is the next stretch.
  void nextStretch() { rig.core.kfdist = rig.core.taskIndex + 1; }
  // Closes the streams before reading the file, so it belongs at the end of a test: check decoder
  // state first or separately, and decode nothing more that should show up in the output.
  std::vector<uint64_t> values() {
    closeDTraceOutput();
    return writtenValues(dir_.file("demuxed_dtrace"), w_);
  }
  // Like values(), this ends the output. It gives the reader's text, which also covers records
  // outside "demuxed_dtrace", such as the value records of huge pre-images.
  std::string readBack() {
    closeDTraceOutput();
    auto r = run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir_.path(), "--word-size",
                                        std::to_string(w_)});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
  }

  WordRig rig;

 private:
  int32_t w_;
  TempDir dir_;
  // The geometry here is a placeholder; attach() replaces the whole object with a stream of the
  // test's own width and byte order.
  DTraceWords stream_{4, false};
};

// A store as it stands in the file: two words, then 511 twice. Plain stores have the address first
// and the value second; most pieces of an odd store have them the other way round, hence the
// neutral parameter names.
std::vector<uint64_t> storeRecord(uint64_t w1, uint64_t w2) { return {w1, w2, 511, 511}; }

std::vector<uint64_t> concat(std::initializer_list<std::vector<uint64_t>> parts) {
  std::vector<uint64_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DTraceWords, StorePairSplitByKernelRecordIsExecutedWhenItsDataArrives) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(testing::Message() << "W=" << g.w << " big=" << g.big);
    ScriptedArch arch;
    // Without this hook a complete pair has nothing to wait for and goes out at once.
    // StorePairWaitsWhileItsInstructionHasNotRun leaves the hook in place and sees the full pair
    // stay queued.
    arch.ops().PreimageLoaded = nullptr;
    Decode d(g);
    // The 8-byte address needs more than 32 bits, so a lost or swapped upper half would show in
    // the written record.
    const uint64_t address = g.w == 8 ? 0x123456789Aull : 0x12345678ull;
    d.attach(DTraceWords(g.w, g.big).store(address, 0xCAFE), 1);
    ASSERT_TRUE(d.rig.decodeStretch());
    // Only the address arrived: the record waits in the queue.
    EXPECT_EQ(d.rig.state().dtqCount, 1u);
    EXPECT_TRUE(insideRecord(&d.rig.state()));
    EXPECT_TRUE(queueHoldsStore(&d.rig.state()));
    EXPECT_EQ(queueRemaining(&d.rig.state()), 1);
    d.nextStretch();
    ASSERT_TRUE(d.rig.decodeStretch());
    // A length of -1 is the idle state of the queue: no record is being collected.
    EXPECT_EQ(d.rig.state().dtqLength, -1);
    EXPECT_TRUE(d.rig.state().blockHasData);
    EXPECT_EQ(d.values(), storeRecord(address, 0xCAFE));
  }
}

// A value that continues a record split by a kernel record is collected
// for it even where it looks like the first word of a store pair, and a
// pair right after the record starts afresh, wherever the split falls.
TEST(DTraceWords, SplitRecordKeepsItsValuesAndAFollowingPairStartsAfresh) {
  for (int32_t w : {4, 8}) {
    // The 322 record has six values and the pair two, eight together, so 1 to 7 covers each place
    // where a kernel record can fall between two values, including the border between the two
    // records at 6.
    for (int32_t before : {1, 2, 3, 4, 5, 6, 7}) {
      SCOPED_TRACE(testing::Message() << "W=" << w << " values before the kernel record "
                                      << before);
      ScriptedArch arch;
      arch.ops().PreimageLoaded = nullptr;
      Decode d({w, false});
      const uint64_t a = 0x7000;
      // Chained last, the record is read first.
      d.attach(DTraceWords(w, false).store(0x9000, 7).read({322, 0x11, 0x22, 0x33, a, 0x44}),
               before);
      ASSERT_TRUE(d.rig.decodeStretch());
      d.nextStretch();
      ASSERT_TRUE(d.rig.decodeStretch());
      EXPECT_EQ(d.rig.state().dtqLength, -1);
      const uint64_t W = static_cast<uint64_t>(w);
      // The address is the fifth value, followed by the last data word. With W = 4 the words 0x11,
      // 0x22, 0x33 and 0x44 go to 0x700C, 0x7008, 0x7004 and 0x7000. The pair comes last because
      // it is read last.
      EXPECT_EQ(d.values(), concat({storeRecord(a + 3 * W, 0x11), storeRecord(a + 2 * W, 0x22),
                                    storeRecord(a + W, 0x33), storeRecord(a, 0x44),
                                    storeRecord(0x9000, 7)}));
    }
  }
}

TEST(DTraceWords, StorePairWaitsWhileItsInstructionHasNotRun) {
  ScriptedArch arch;
  // The script has an entry for 0x500 and none for 0x504, which is what makes the two flushes
  // below differ.
  arch.preimageLoaded[0x500] = 4;
  Decode d({4, false});
  d.attach(DTraceWords(4, false).store(0x9000, 7));
  ASSERT_TRUE(d.rig.decodeStretch());
  TaskDTraceState* s = &d.rig.state();
  // Complete, but the stretch ended with it and no PC is known.
  EXPECT_EQ(s->dtqCount, 2u);
  // At 0x500 the instruction is still to run, so the pair must stay; at 0x504 it is past and the
  // same call empties the queue.
  flushDTraceQueue(s, 0x500, false);
  EXPECT_EQ(s->dtqCount, 2u);
  flushDTraceQueue(s, 0x504, false);
  EXPECT_EQ(s->dtqCount, 0u);
  EXPECT_EQ(d.values(), storeRecord(0x9000, 7));
}

TEST(DTraceWords, StoreOfSeveralWordsStoresFromTheHighestWordDown) {
  for (int32_t w : {4, 8}) {
    SCOPED_TRACE(w);
    ScriptedArch arch;
    Decode d({w, false});
    const uint64_t a = 0x7000;
    // No 0xA4 appears because that place holds the address. The four data words go from a + 3 * W
    // down to a, the same layout as in the split test but read in one stretch.
    d.attach(DTraceWords(w, false).read({322, 0xA1, 0xA2, 0xA3, a, 0xA5}));
    ASSERT_TRUE(d.rig.decodeStretch());
    const uint64_t W = static_cast<uint64_t>(w);
    EXPECT_EQ(d.values(), concat({storeRecord(a + 3 * W, 0xA1), storeRecord(a + 2 * W, 0xA2),
                                  storeRecord(a + W, 0xA3), storeRecord(a, 0xA5)}));
  }
}

TEST(DTraceWords, OddStoreOfSevenOneByteUnitsGoesOutAsPiecesFromTheEndDown) {
  for (int32_t w : {4, 8}) {
    SCOPED_TRACE(w);
    ScriptedArch arch;
    Decode d({w, false});
    const uint64_t a = 0x8000;
    // The top four bits hold 1, for one-byte units, and the low bits the count 7. For w = 4 this
    // is 0x10000007. The ten values are 334, the size word, seven units and the address.
    const uint64_t sizeWord = (uint64_t{1} << (8 * w - 4)) | 7;
    // Announced as 5 values, then 10 once the size word is read.
    d.attach(DTraceWords(w, false).read(
        {334, sizeWord, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, a}));
    ASSERT_TRUE(d.rig.decodeStretch());
    EXPECT_EQ(d.rig.state().dtqLength, -1);
    // Seven bytes are split as 4 + 2 + 1 at a, a + 4 and a + 6. The units come highest first, so
    // 0x11 belongs to a + 6, 0x22 and 0x33 to the half word, and 0x44 to 0x77 to the word at a.
    const uint64_t half = w == 8 ? 0xFFFFFFFE22330000ull : 0xFFFF2233ull;
    const std::vector<uint64_t> word =
        w == 8 ? storeRecord(0xFFFFFFFFBBAA9988ull, a) : storeRecord(a, 0x44556677);
    // With w = 8 the four-byte piece is written complemented and ahead of its address: the
    // complement of 0xFFFFFFFFBBAA9988 is 0x44556677. With w = 4 it is an ordinary address and
    // value pair.
    EXPECT_EQ(d.values(), concat({storeRecord(0x11, a + 6), storeRecord(half, a + 4), word}));
  }
}

TEST(DTraceWords, SeparatedVolatileAndControlWordsWaitForTheirInstruction) {
  ScriptedArch arch;
  arch.separatedVolatiles[0x600] = 358;
  Decode d({4, false});
  // The 358 record carries two addresses and is written as two separate 352 records; 367 carries
  // one.
  d.attach(DTraceWords(4, false).read({358, 0x9100, 0x9200, 274, 367, 0x9300, 274}));
  TaskDTraceState* s = &d.rig.state();
  // A single call collects 358 and both of its addresses, hence the count of 3.
  ASSERT_TRUE(handleDTrace(&d.rig.core, d.rig.core.taskWord(0), 0, false));
  EXPECT_EQ(s->dtqCount, 3u);  // no PC yet
  flushDTraceQueue(s, 0x600, false);
  EXPECT_EQ(s->dtqCount, 3u);  // the instruction still separates it
  // The next word executes it in any case, before itself.
  ASSERT_TRUE(d.rig.decodeStretch());
  // The last 274 is missing from the output because that marker was already written for this
  // block.
  EXPECT_EQ(d.values(), (std::vector<uint64_t>{352, 0x9100, 352, 352, 0x9200, 352, 274, 367,
                                              0x9300, 367}));
}

TEST(DTraceWords, MarkersOncePerBlockAndIgnoredWords) {
  ScriptedArch arch;
  // Maps the block's PC to the start of its prologue. The 273 word at the end moves blockPC from
  // 0x4000 to 0x3F00 through this entry.
  arch.prologueStarts[0x4000] = 0x3F00;
  Decode d({4, false});
  TaskDTraceState* s = &d.rig.state();
  s->blockPC = 0x4000;
  s->procedureEntry = true;
  // The second 274 and 275 are dropped as repeats. 272, and 278 with the 1 and 2 after it, are
  // consumed without leaving anything in the file.
  d.attach(DTraceWords(4, false).read({274, 275, 274, 275, 272, 278, 1, 2, 273}));
  ASSERT_TRUE(d.rig.decodeStretch());
  EXPECT_EQ(d.rig.core.kfdist, 0);
  EXPECT_EQ(s->blockPC, 0x3F00u);
  EXPECT_TRUE(s->blockFrom273 && s->blockOpen && s->blockIsPrologue);
  EXPECT_FALSE(s->procedureEntry);
  // The prologue block opened by 273 is still open here, so its PC 0x3F00 is not among the written
  // values.
  EXPECT_EQ(d.values(), (std::vector<uint64_t>{274, 275}));
}

TEST(DTraceWords, BarrierSplitByKernelRecordEatsItsRestOnResume) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(testing::Message() << "W=" << g.w << " big=" << g.big);
    ScriptedArch arch;
    Decode d(g);
    TaskDTraceState* s = &d.rig.state();
    // A barrier is three values. Two lie before the kernel record, so one, 0x5000, is left to eat
    // after it.
    d.attach(DTraceWords(g.w, g.big).read({417, 0x1234, 0x5000, 274}), 2);
    ASSERT_TRUE(d.rig.decodeStretch());
    EXPECT_EQ(s->eatCount, 1);
    EXPECT_TRUE(s->splitTimestamp);
    d.nextStretch();
    // Must follow nextStretch(), which gives the core values to consume again. Decoding 0x5000
    // without this step would treat the rest of the barrier as a word of its own.
    resumeDTraceStream(&d.rig.core);
    EXPECT_EQ(s->eatCount, 0);
    EXPECT_FALSE(s->splitTimestamp);
    EXPECT_TRUE(dtraceCoreCursor(&d.rig.core)->dtraceResumed);
    // The record after the barrier decodes as itself.
    ASSERT_TRUE(d.rig.decodeStretch());
    EXPECT_EQ(d.values(), (std::vector<uint64_t>{274}));
  }
}

TEST(DTraceWords, ResumeFinishesAPartialStoreAndWaitingAccesses) {
  ScriptedArch arch;
  struct Case {
    const char* name;
    uint16_t kind;
    // Passed to attach() as the position of the kernel record. With 1, nothing follows 0xB000 in
    // the stretch, so the access cannot go out yet; with 2, the 274 behind it lets it go at once.
    int32_t valuesLeft;  // values of the stretch
    uint16_t kindAfter;
    std::vector<uint64_t> written;
  } cases[] = {
      // The address alone: it waits for its instruction as a converted kind.
      {"control word, address last", 352, 1, 256, {}},
      {"control word with more", 352, 2, 0, {352, 0xB000, 352}},
      {"converted kind", 511, 1, 0, {367, 0xC000, 367}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decode d({4, false});
    TaskDTraceState* s = &d.rig.state();
    s->accessKind = c.kind;
    // An address already held from before the resume. The converted kind writes this one, while
    // both control word cases take 0xB000 from the stream instead. It is stored as 64 bits even
    // with 4-byte values.
    const uint64_t waiting = 0xC000;
    std::memcpy(s->accessData, &waiting, sizeof waiting);
    d.attach(DTraceWords(4, false).read({0xB000, 274}), c.valuesLeft);
    resumeDTraceStream(&d.rig.core);
    EXPECT_EQ(s->accessKind, c.kindAfter);
    EXPECT_EQ(d.values(), c.written);
  }
  // An interrupted store's two values are eaten and the store completed.
  Decode d({4, false});
  TaskDTraceState* s = &d.rig.state();
  // State as left by a store cut off before its two values. On resume they are consumed by count,
  // the first, 0x9000, is kept in partialStoreWord, and the cursor stops at 274.
  s->eatCount = 2;
  s->partialStorePending = true;
  d.attach(DTraceWords(4, false).read({0x9000, 5, 274}));
  resumeDTraceStream(&d.rig.core);
  EXPECT_FALSE(s->partialStorePending);
  EXPECT_EQ(s->eatCount, 0);
  EXPECT_EQ(s->partialStoreWord, 0x9000u);
  EXPECT_EQ(d.rig.core.taskWord(0), 274u);
}

TEST(DTraceWords, ResumeWarnsOfAnUninitialisedStreamAndAHeldAtomicPreimage) {
  ScriptedArch arch;
  Decode d({4, false});
  d.rig.task->needsResync = true;
  int held = 0;
  // What the pointer refers to does not matter here; being non-null marks a pre-image as held.
  d.rig.core.delayedPreimage = &held;
  d.attach(DTraceWords(4, false).read({274}));
  {
    testsupport::MessageLog log;
    resumeDTraceStream(&d.rig.core);
    const std::string texts = log.texts();
    EXPECT_NE(texts.find("Received dtrace data prior to stream initialization\n"),
              std::string::npos)
        << texts;
    EXPECT_NE(texts.find("Delayed atomic preimage record was not emitted before the next DTrace "
                         "record."),
              std::string::npos)
        << texts;
  }
  // The pointer refers to a local that dies before the rig does, so it is cleared here, ahead of
  // further decoding.
  d.rig.core.delayedPreimage = nullptr;
  EXPECT_FALSE(d.rig.task->needsResync);
  // Decoding goes on.
  EXPECT_TRUE(d.rig.decodeStretch());
  EXPECT_EQ(d.values(), (std::vector<uint64_t>{274}));
}

TEST(DTraceWords, ResumeTakesAnAtomicTimestampFromTheEatenValues) {
  ScriptedArch arch;
  Decode d({8, true});
  TaskDTraceState* s = &d.rig.state();
  // Two values are still owed from a split record. The second of them, 0x22, becomes the atomic
  // timestamp; 0x11 is passed over.
  s->eatCount = 2;
  s->splitTimestamp = true;
  s->atomic.timestampPending = true;
  d.attach(DTraceWords(8, true).read({0x11, 0x22, 274}));
  resumeDTraceStream(&d.rig.core);
  EXPECT_FALSE(s->atomic.timestampPending);
  EXPECT_EQ(s->atomic.timestamp, 0x22u);
  EXPECT_EQ(s->eatCount, 0);
  EXPECT_FALSE(s->splitTimestamp);
  EXPECT_EQ(d.rig.core.taskWord(0), 274u);
}

TEST(DTraceWords, ConvertedAccessIsWrittenOnceItsInstructionIsReached) {
  ScriptedArch arch;
  arch.separatedVolatiles[0x700] = 358;
  Decode d({4, false});
  TaskDTraceState* s = &d.rig.state();
  // A converted kind holds its address in accessData and is written under another number: 258
  // comes out as 336. It stays pending at 0x700, where the script still separates the access, and
  // is written at 0x704.
  s->accessKind = 258;
  const uint64_t address = 0xD000;
  std::memcpy(s->accessData, &address, sizeof address);
  flushPendingVolatileLoad(&d.rig.core, 0x700);
  EXPECT_EQ(s->accessKind, 258);
  flushPendingVolatileLoad(&d.rig.core, 0x704);
  EXPECT_EQ(s->accessKind, 0);
  EXPECT_EQ(d.values(), (std::vector<uint64_t>{336, 0xD000, 336}));
}

TEST(DTraceWords, InlineVolatilePayloadHoldsUpToThirtyTwoWideValues) {
  struct Case {
    int32_t w;
    uint64_t kind;
  } cases[] = {{4, 353}, {8, 355}, {8, 357}, {4, 357}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "W=" << c.w << " kind=" << c.kind);
    ScriptedArch arch;
    arch.ops().volatileInline = 1;
    Decode d({c.w, false});
    // The kind gives the number of values as a power of two: 353 is 2, 355 is 8 and 357 is 32. The
    // largest case fills 32 * 8 = 256 bytes of accessData.
    const int32_t n = 1 << (c.kind - 352);
    std::vector<uint64_t> payload;
    for (int32_t i = 0; i < n; ++i)
      payload.push_back((c.w == 8 ? 0x0102030405060700ull : 0x01020300ull) + i);
    DTraceWords s(c.w, false);
    s.value(272);  // the value after the payload lets it go out at once
    // DTraceWords is filled in reverse of reading order, so the payload is added back to front and
    // the kind last. The decoder then meets the kind, payload[0] onwards, and finally 272.
    for (auto it = payload.rbegin(); it != payload.rend(); ++it) s.value(*it);
    s.value(c.kind);
    d.attach(s);
    ASSERT_TRUE(d.rig.decodeStretch());
    EXPECT_EQ(d.rig.state().accessBytes, n * c.w);
    uint64_t lastValue = 0;
    // The payload bytes stay in accessData after the record is written. For w = 4 the copy fills
    // the low half of lastValue on a little-endian host, and its zero start supplies the rest.
    std::memcpy(&lastValue, d.rig.state().accessData + (n - 1) * c.w, c.w);
    EXPECT_EQ(lastValue, payload.back());
    std::string expected = "D " + std::to_string(c.kind);
    for (uint64_t v : payload) expected += " " + std::to_string(v);
    expected += " " + std::to_string(c.kind) + "\n";
    EXPECT_NE(d.readBack().find(expected), std::string::npos) << expected;
  }
}

TEST(DTraceWords, VolatilePayloadAtTheEndOfAStretchWaitsForItsInstruction) {
  ScriptedArch arch;
  arch.ops().volatileInline = 1;
  arch.separatedVolatiles[0x800] = 358;
  Decode d({4, false});
  // No value follows the payload, so it stays pending under its kind until a flush with a PC past
  // the instruction. 0x61 and 0x62 appear as 97 and 98 in the reader's text.
  d.attach(DTraceWords(4, false).read({353, 0x61, 0x62}));
  ASSERT_TRUE(d.rig.decodeStretch());
  EXPECT_EQ(d.rig.state().accessKind, 353);
  flushPendingVolatileLoad(&d.rig.core, 0x800);
  EXPECT_EQ(d.rig.state().accessKind, 353);
  flushPendingVolatileLoad(&d.rig.core, 0x804);
  EXPECT_EQ(d.rig.state().accessKind, 0);
  EXPECT_NE(d.readBack().find("D 353 97 98 353\n"), std::string::npos);
}

TEST(DTraceWords, WaitingPayloadWithoutInlineVolatilesWaitsForItsControlWord) {
  ScriptedArch arch;
  arch.ops().volatileInline = 0;
  // With inline volatiles off, the control word at the PC decides. At 0x900 it equals the waiting
  // kind and holds the payload; 0x904 has none, so the payload is released in spite of its
  // separatedVolatiles entry.
  arch.controlWords[0x900] = 354;
  arch.separatedVolatiles[0x904] = 358;  // asked only with inline volatiles
  Decode d({4, false});
  TaskDTraceState* s = &d.rig.state();
  s->accessKind = 354;
  flushPendingVolatileLoad(&d.rig.core, 0x900);
  EXPECT_EQ(s->accessKind, 354);
  flushPendingVolatileLoad(&d.rig.core, 0x904);
  EXPECT_EQ(s->accessKind, 0);
}

TEST(DTraceWords, InsideRecordWhileCollectingParsingOrWaitingForData) {
  // Inside means that more stream values belong to what has begun. Waiting for an instruction does
  // not count, so 256 is outside while 352, which lacks its address, is inside. For the queue,
  // count 1 of length 2 is inside and 2 of 2 is not.
  struct Case {
    const char* name;
    int32_t parseState;
    uint16_t kind;
    uint32_t count;
    int32_t length;
    bool inside;
  } cases[] = {
      {"idle", 0, 0, 0, -1, false},
      {"atomic parse", 3, 0, 0, -1, true},
      {"control word waiting for its address", 0, 352, 0, -1, true},
      {"converted kind waits for its instruction only", 0, 256, 0, -1, false},
      {"load payload waiting for its kind", 0, 257, 0, -1, false},
      {"volatile payload", 0, 355, 0, -1, false},
      {"partial record", 0, 0, 1, 2, true},
      {"complete record", 0, 0, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WordRig rig(4, false);
    TaskDTraceState* s = &rig.state();
    s->atomic.parseState = c.parseState;
    s->accessKind = c.kind;
    s->dtqCount = c.count;
    s->dtqLength = c.length;
    EXPECT_EQ(insideRecord(s), c.inside);
    s->atomic.parseState = 0;
  }
}

TEST(DTraceWords, KindWordCompletesAWaitingLoadPayload) {
  ScriptedArch arch;
  arch.ops().volatileInline = 0;
  Decode d({4, false});
  TaskDTraceState* s = &d.rig.state();
  // The payload is already in accessData and lacks a kind. The 353 read from the stream says that
  // two values count, 0x71 and 0x72, written as 113 and 114.
  s->accessKind = 257;
  const uint32_t data[2] = {0x71, 0x72};
  std::memcpy(s->accessData, data, sizeof data);
  d.attach(DTraceWords(4, false).read({353, 274}));
  ASSERT_TRUE(d.rig.decodeStretch());
  EXPECT_EQ(s->accessKind, 0);
  EXPECT_NE(d.readBack().find("D 353 113 114 353\n"), std::string::npos);
  // Without a waiting payload the kind word is only consumed.
  Decode e({4, false});
  // The second rig can overlap the first because readBack() has closed the first streams, and
  // because e goes before d, so the saved globals are put back in the right order.
  e.attach(DTraceWords(4, false).read({354, 274}));
  ASSERT_TRUE(e.rig.decodeStretch());
  EXPECT_EQ(e.values(), (std::vector<uint64_t>{274}));
}

TEST(DTraceWords, RepeatedBlockEntryWritesOneRepeatMarker) {
  // The marker is 448 plus the low four bits of A, which gives the range 448 to 463. For 0x123E
  // that is 448 + 14 = 462, for 0x123D it is 461.
  struct Case {
    const char* name;
    int32_t cpuMajor;
    uint64_t word;
    bool storeBetween;
    int32_t marker;  // 0: none
  } cases[] = {
      // PC 0x1236, A = PC + 8 = 0x123E.
      {"bit 0 cleared", 1, 0x1237, false, 448 + 0xE},
      // x86-64: the word is PC + 1; PC 0x1235, A = 0x123D.
      {"x86-64 word minus one", 4, 0x1236, false, 448 + 0xD},
      {"data in between", 1, 0x1237, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedArch arch;
    Decode d({4, false}, c.cpuMajor);
    DTraceWords s(4, false);
    s.value(c.word);
    if (c.storeBetween) s.store(0x9000, 1);
    s.value(c.word);
    d.attach(s);
    DemuxCoreState& core = d.rig.core;
    ASSERT_TRUE(handleBlockEntryRecord(&core, core.taskWord(0), 0, false));
    if (c.storeBetween) {
      // One call takes both values of the store, so the cursor is back on an entry word for the
      // second block entry.
      ASSERT_TRUE(handleDTrace(&core, core.taskWord(0), 0, false));
    }
    ASSERT_TRUE(handleBlockEntryRecord(&core, core.taskWord(0), 0, false));
    EXPECT_EQ(core.kfdist, 0);
    EXPECT_EQ(d.rig.state().blockPC, c.cpuMajor == 4 ? c.word - 1 : c.word & ~uint64_t{1});
    std::vector<uint64_t> markers;
    for (uint64_t v : d.values())
      if (v >= 448 && v <= 463) markers.push_back(v);
    if (c.marker == 0)
      EXPECT_TRUE(markers.empty());
    else
      EXPECT_EQ(markers, (std::vector<uint64_t>{static_cast<uint64_t>(c.marker)}));
  }
}

// A core's timestamp queue for one test, without sub-ticks.
class QueueScope {
 public:
  // Installs a new queue without saving an earlier pointer, so a core can have one scope at a
  // time. Declare it after the rig that owns the core, so that it goes first.
  explicit QueueScope(DemuxCoreState& core) : core_(core), shift_(demux_sub_tick_shift) {
    demux_sub_tick_shift = 0;
    core.timestamps = new TimestampQueue(&core);
  }
  ~QueueScope() {
    delete core_.timestamps;
    core_.timestamps = nullptr;
    demux_sub_tick_shift = shift_;
  }
  TimestampQueue& queue() { return *core_.timestamps; }
  // Queues a time with its PC and instruction count, as the look-ahead did.
  void push(uint64_t time, uint64_t pc, int32_t count) {
    // push_front() takes no instruction count, so it is set on the entry just written. That entry
    // lies one before writePos, or at limit - 1 when writePos has wrapped to begin.
    queue().push_front(time, pc, false);
    TimestampEntry* e = queue().writePos == queue().begin ? queue().limit - 1 : queue().writePos - 1;
    e->count = count;
  }

 private:
  DemuxCoreState& core_;
  int32_t shift_;
};

TEST(DTraceWords, BarrierTakesItsQueuedTimeAndHoldsItBelowTheStopTime) {
  ScriptedArch arch;
  Decode d({4, false});
  QueueScope q(d.rig.core);
  q.push(1000, 0x5000, 3);
  d.attach(DTraceWords(4, false).read({417, 0x1234, 0x5000, 274}));
  // 1000 is below the bound of 2000, so the first call returns false and consumes nothing: all
  // four values remain. With the bound at 500 the retry succeeds using the held time.
  DemuxCoreState& core = d.rig.core;
  // Older than the merge step's bound: the time is kept for the retry.
  EXPECT_FALSE(handleDTrace(&core, core.taskWord(0), 2000, false));
  EXPECT_TRUE(core.timeHeld);
  EXPECT_EQ(core.kfdist, 4);
  // The retry takes no second time (the queue holds none).
  EXPECT_TRUE(handleDTrace(&core, core.taskWord(0), 500, false));
  EXPECT_FALSE(core.timeHeld);
  EXPECT_EQ(core.nextTime, 1000u);
  EXPECT_EQ(core.instCount, 3);
  EXPECT_EQ(core.lastMarkerPc, 0x5000u);
  EXPECT_EQ(core.taskWord(0), 274u);
}

TEST(DTraceWords, BarrierAbuttingAKernelRecordBeforeTheNextPCIsASequencingTimestamp) {
  // The block at the barrier's PC ends at 0x5020: 4 instructions from the
  // next entry's PC.
  ScriptedArch arch({0x501C});
  Decode d({4, false});
  QueueScope q(d.rig.core);
  q.push(1000, 0x4F00, 10);
  // 0x5010 is 0x10 bytes from the barrier's PC, that is 4 instructions of 4 bytes, and lies inside
  // the block that starts there. No value follows the barrier, so it abuts the kernel record.
  q.push(900, 0x5010, 4);
  DemuxCoreState& core = d.rig.core;
  d.attach(DTraceWords(4, false).read({417, 0x1234, 0x5000}));
  ASSERT_TRUE(handleDTrace(&core, core.taskWord(0), 0, false));
  EXPECT_EQ(core.kfdist, 0);
  // The next entry's count loses the 4 instructions from the barrier to it.
  uint64_t time = 0, pc = 0;
  int32_t count = 0;
  ASSERT_TRUE(q.queue().peek(&time, &count, &pc));
  EXPECT_EQ(time, 900u);
  EXPECT_EQ(count, 6);
}

TEST(DTraceWords, LookAheadQueuesBarrierAndHugePreimageTimes) {
  ScriptedArch arch;
  Decode d({4, false});
  // The pair of instances; the look-ahead one is current.
  std::unique_ptr<Vantrel> primary(new Vantrel());
  // The rig has to exist before the instances, as its constructor clears the instance pointers.
  // Making the look-ahead instance current is what turns the decoding below into queueing of
  // times.
  vantrel_current_instance = vantrel_lookahead_instance;
  QueueScope q(d.rig.core);
  DemuxCoreState& core = d.rig.core;
  d.attach(DTraceWords(4, false)
               .read({417, 0x700, 0x5000})
               .read({335, 0x900, 0x6000, 0x9000, 6, 1, 2, 0x800}));
  // The stream is read newest first: the huge pre-image, then the barrier.
  ASSERT_TRUE(d.rig.decodeStretch());
  EXPECT_EQ(core.kfdist, 0);
  uint64_t time = 0, pc = 0;
  std::vector<std::pair<uint64_t, uint64_t>> queued;
  while (q.queue().hasReady() && q.queue().pop(&time, nullptr, &pc)) queued.push_back({time, pc});
  // A huge pre-image gives two times, its second value 0x900 and its last 0x800, both with its PC.
  // The barrier's 0x700 follows, so the times leave the queue newest first, in the order they were
  // read.
  EXPECT_EQ(queued, (std::vector<std::pair<uint64_t, uint64_t>>{
                        {0x900, 0x6000}, {0x800, 0x6000}, {0x700, 0x5000}}));
  EXPECT_EQ(core.nextTime, 0x700u);
}

TEST(DTraceWords, LookAheadGivesBarrierTimesTheHighWordOfTheCurrentTime) {
  // The stream holds 32 bits of time. Low half 0x50 is not above 0x100, so high word 3 stays;
  // 0x200 is above it, so the high word becomes 2. With a current high word of 0 there is no
  // earlier epoch and it stays 0.
  struct Case {
    uint64_t current;
    uint32_t low;
    uint64_t time;
  } cases[] = {
      {0x300000100ull, 0x50, 0x300000050ull},
      // Above the current low half: the previous epoch.
      {0x300000100ull, 0x200, 0x200000200ull},
      {0x100, 0x200, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    ScriptedArch arch;
    Decode d({4, false});
    std::unique_ptr<Vantrel> primary(new Vantrel());
    vantrel_current_instance = vantrel_lookahead_instance;
    vantrel_current_instance->currentTime = c.current;
    QueueScope q(d.rig.core);
    d.attach(DTraceWords(4, false).read({417, c.low, 0x5000}));
    ASSERT_TRUE(d.rig.decodeStretch());
    EXPECT_EQ(d.rig.core.nextTime, c.time);
  }
}

TEST(DTraceWords, HugePreimageWritesValueRecordsOnceBelowTheLimit) {
  ScriptedArch arch;
  Decode d({4, false});
  // A recognisable id that must turn up in the value record, where it is the seventh word.
  d.rig.as->uniqueId = 0x77;
  QueueScope q(d.rig.core);
  // Two records take two times each, so the four entries are used up and nextTime ends at 70. The
  // second record takes its times even though it writes no value records.
  for (uint64_t t : {100, 90, 80, 70}) q.push(t, 0x6000, 0);
  // The second record lies at a PC above the first one's: no records.
  d.attach(DTraceWords(4, false)
               .read({335, 0x800, 0x6100, 0xA000, 4, 0x0A0B0C0D, 0x900})
               .read({335, 0x800, 0x6000, 0x9000, 6, 0x11223344, 0x55667788, 0x900}));
  ASSERT_TRUE(d.rig.decodeStretch());
  EXPECT_EQ(d.rig.core.kfdist, 0);
  EXPECT_EQ(d.rig.state().preimageLimitPC, 0x6000u);
  EXPECT_EQ(d.rig.core.nextTime, 70u);
  const std::string out = d.readBack();
  // The header's 0x40 is the record's size: the 16 words listed are 64 bytes. The 6-byte size
  // takes two payload words. The companion record has one word more, 0x44 or 68 bytes.
  EXPECT_NE(out.find(" 8 64 00000008 00000040 00006000 00000000 00000000 00000000 00000077 "
                     "00000000 00009000 00000000 00000000 00000004 00000006 00000000 11223344 "
                     "55667788\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" 9 68 00000009 00000044 00006000 "), std::string::npos) << out;
  EXPECT_EQ(out.find("0a0b0c0d"), std::string::npos) << out;
}

TEST(DTraceWords, ReplayedWordsConsumeNothing) {
  ScriptedArch arch;
  Decode d({4, false}, 4);
  // One value is attached just to show that it stays: the replayed words come in as arguments, and
  // kfdist is still 1 at the end.
  DemuxCoreState& core = d.rig.core;
  d.attach(DTraceWords(4, false).read({272}));
  // A replayed x86-64 entry carries its PC; repeated, A = NextPC(PC).
  ASSERT_TRUE(handleBlockEntryRecord(&core, 0x2000, 0, true));
  // The replayed word is the PC itself, with no one subtracted. The repeat marker comes from
  // 0x2004, whose low four bits are 4, giving 452.
  ASSERT_TRUE(handleBlockEntryRecord(&core, 0x2000, 0, true));
  EXPECT_EQ(d.rig.state().blockPC, 0x2000u);
  ASSERT_TRUE(handleDTrace(&core, 274, 0, true));
  // A second 274 in the same block writes nothing, so the expected output holds it once.
  ASSERT_TRUE(handleDTrace(&core, 274, 0, true));
  EXPECT_EQ(core.kfdist, 1);
  // Each new entry and the word close the open block, which is written.
  EXPECT_EQ(d.values(), (std::vector<uint64_t>{0x2000, 448 + 4, 0x2000, 274}));
}

// Fatal texts of inconsistent streams, each in its own process.
TEST(DTraceWords, InconsistentStreamsEndInTheirFatalTexts) {
  // The exit status is checked with the text, as the two ways of stopping differ: most texts end
  // with 255, while the failed assertion and the unexpected inst_count end with 1.
  struct Case {
    const char* command;
    const char* text;
    int status;
  } cases[] = {
      {"bad-word", "Bad trace data from target; aborting decompression", 255},
      {"no-prologue", "PANIC @ vantrel_dtrace(", 255},
      {"short-payload", "PANIC @ vantrel_dtrace(", 255},
      {"huge-fragmented", "Unexpected fragmented huge preimage record", 255},
      {"huge-bad-size", "Bad payload size in huge preimage record", 255},
      {"eat-illegal", "Illegal DTrace eat value", 255},
      {"eat-partial", "Illegal DTrace eat value", 255},
      {"bounding-snap", "PANIC @ vantrel_dtrace(", 255},
      {"seq-uncounted", "handleDTrace/dt_IsTimestampSeq", 255},
      {"seq-count",
       "Unexpected inst_count in handling sequencing timestamp abutting kernel record", 1},
      {"odd-bigendian", "dt_IsOddMem bigendian", 255},
      {"odd-too-long", "Assertion failed", 1},
      {"odd-size-mismatch", "dt_IsOddMem data size mismatch", 255},
      {"odd-short", "dt_IsOddMem queue too short", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = run_child(kProbe, {kProbe, c.command});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    // Makes sure the child stopped at the decoder's own check and not on a memory error that
    // happened to come with the expected text.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

// Random and mutated word streams either decode or end in a fatal text;
// never a crash, a read outside the chunk or a sanitizer report.
TEST(DTraceWords, MutatedStreamsNeverCrash) {
  // Each stream in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> cases;
  // The seed is passed to the probe as text and names the stream, so a failing case can be run
  // again alone with the same arguments.
  for (int seed = 1; seed <= 40; ++seed) cases.push_back({kProbe, "mutate", std::to_string(seed)});
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, cases);
  for (int seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // Seeds start at 1 and results at 0; the lookup relies on the results coming back in the order
    // of the cases.
    const testsupport::ChildResult& r = results[seed - 1];
    // 0 is a stream that decoded to its end; 255 and 1 are the statuses of the fatal texts in the
    // test above.
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255 || r.exit_status == 1)
        << r.exit_status << " " << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // The undefined behaviour sanitizer reports with this phrase and may let the process go on, so
    // neither the exit status nor the word "Sanitizer" would be sure to reveal it.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
}

}  // namespace
