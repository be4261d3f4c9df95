// The trace streams, read back by tools/read_trace_streams.py the way their
// consumer reads them (backwards from the end), and their raw words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

using testsupport::read_file_bytes;
using testsupport::run_child;
using testsupport::TempDir;

namespace {

const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";
const std::string kProbe = VANTREL_PROBE_DIR "/dtrace_probe";

// Builds each word from its bytes, lowest first, so the result does not depend on the host's byte
// order. Up to three trailing bytes that do not fill a word are dropped. A caller that cares about
// the exact length has to check the file size.
std::vector<uint32_t> words_of(const std::string& path) {
  std::vector<uint8_t> b = read_file_bytes(path);
  std::vector<uint32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 |
           static_cast<uint32_t>(b[4 * i + 3]) << 24;
  return w;
}

// A failing reader marks the test as failed, with its error text, but its output is still
// returned, so the comparison in the caller also reports what was printed.
std::string read_back(const std::string& dir, std::vector<std::string> extra = {}) {
  // The first argument is the program's own name, by the usual convention, and the script follows
  // it.
  std::vector<std::string> args = {VANTREL_PYTHON, kReader, dir};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = run_child(VANTREL_PYTHON, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// A record of the given 32-bit words in natural order, little-endian.
std::vector<uint8_t> record(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> r(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) r[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  return r;
}

// Each test gets its own directory and primary instance, with the process-wide settings put at
// known values before it opens the streams. The header is written from those settings, so a test
// that needs others must change them between SetUp and open().
class TraceStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    primary_ = new Vantrel();
    demux_address_bytes = 4;
    demux_target_big_endian = 0;
    demux_dtrace_word_size = 4;
    xswitch_values[XSW_DTraceFatBBs] = 0;
  }
  void TearDown() override {
    // Many tests have already closed the streams to read the files, so this second close must do
    // nothing. For the rest it has to come before the instance is deleted.
    closeDTraceOutput();
    // A test's hooks can point at objects local to that test, so they must not stay for the next
    // one.
    dtrace_core_access = {nullptr, nullptr};
    delete primary_;
    demux_dtrace_word_size = 4;
  }
  std::string path(const char* name) const { return dir_.file(name); }
  bool open(int32_t cores = 1) { return openDTraceOutput(dir_.path().c_str(), cores); }
  // Emits for core 0 and returns the stream offset at the record's end. The record is passed as
  // writable because the emitter may store into it, as the masked value test shows.
  uint64_t emit(std::vector<uint8_t>& r, uint64_t pc = 0, uint64_t task = 0) {
    return emitRTraceRecord(0, pc, task, r.data());
  }

  TempDir dir_;
  Vantrel* primary_ = nullptr;
};

TEST_F(TraceStreams, EmptyDecodeHoldsHeaderInitialTimestampsAndEnd) {
  // The printed text is the same for both value widths. Only the raw size of the dtrace file
  // differs, which is checked further down.
  for (int32_t w : {4, 8}) {
    SCOPED_TRACE(w);
    demux_dtrace_word_size = w;
    // A marker left by an earlier run must go when new streams open.
    ASSERT_TRUE(testsupport::write_file(path("demuxer.done"), ""));
    ASSERT_TRUE(open(2));
    EXPECT_FALSE(std::filesystem::exists(path("demuxer.done")));
    recordInitialTimestamp(0, 100);
    // Needs more than 32 bits, so the two halves show in the record as 00000007 and then 00000005,
    // the lower word first.
    recordInitialTimestamp(1, 0x500000007ull);
    emitInitialTimestamps(0);
    finishDTraceOutput();

    // The reader goes backwards, so the end marker 259 is printed before the reference that was
    // written earlier. That reference, 368, carries offset 40, which is where the type 14 record
    // ends: ten words, two of them for each core's time.
    EXPECT_EQ(read_back(dir_.path(), {"--word-size", std::to_string(w)}),
              "header 4 0 2 0\n"
              "D 259\n"
              "D 368 40 0 0 0 0 14 368\n"
              "R 40 14 40 0000000e 00000028 00000000 00000000 00000002 00000000 "
              "00000064 00000000 00000007 00000005\n"
              "done yes\n");
    // The header alone is 16 bytes; then the 8-word reference and the end.
    std::vector<uint32_t> d = words_of(path("demuxed_dtrace"));
    // With 4-byte values this is 4 + 9 = 13 words, and with 8-byte values 4 + 18 = 22. The header
    // stays at four words in both.
    ASSERT_EQ(d.size(), 4u + (8u + 1u) * static_cast<uint32_t>(w / 4));
    // This holds for 8-byte values too, because the lower half is written after the upper half.
    EXPECT_EQ(d.back(), 259u);
    EXPECT_EQ(std::filesystem::file_size(path("demuxed_rtrace")), 40u);
  }
}

TEST_F(TraceStreams, HeaderCarriesGeometryOrderCoresAndFatBlocks) {
  struct Case {
    int32_t addressBytes;
    int32_t bigEndian;
    int32_t cores;
    uint8_t fat;
  } cases[] = {{4, 0, 1, 0}, {8, 1, 4, 1}};
  for (const Case& c : cases) {
    demux_address_bytes = c.addressBytes;
    demux_target_big_endian = c.bigEndian;
    // Must be set before the open, which is when the header is written.
    xswitch_values[XSW_DTraceFatBBs] = c.fat;
    ASSERT_TRUE(open(c.cores));
    closeDTraceOutput();
    std::vector<uint32_t> d = words_of(path("demuxed_dtrace"));
    EXPECT_EQ(d, (std::vector<uint32_t>{static_cast<uint32_t>(c.addressBytes),
                                        static_cast<uint32_t>(c.bigEndian),
                                        static_cast<uint32_t>(c.cores), c.fat}));
  }
  xswitch_values[XSW_DTraceFatBBs] = 0;
}

TEST_F(TraceStreams, ValuesAreUpperWordFirstAndRecordsLastValueFirst) {
  demux_dtrace_word_size = 8;
  ASSERT_TRUE(open());
  writeDTraceWord((1ull << 32) + 2);
  const uint64_t rec[3] = {0x10, 0x20, 0x30};
  writeDTraceRecord(rec, 3);
  closeDTraceOutput();
  std::vector<uint32_t> d = words_of(path("demuxed_dtrace"));
  // Skips the four header words. The single value gives 1, 2. The record then comes out from its
  // last value, 0x30, to its first, each with a zero upper word in front.
  EXPECT_EQ(std::vector<uint32_t>(d.begin() + 4, d.end()),
            (std::vector<uint32_t>{1, 2, 0, 0x30, 0, 0x20, 0, 0x10}));

  // With 4-byte values a wider value keeps its lower word; the reader pairs
  // the words back.
  demux_dtrace_word_size = 4;
  ASSERT_TRUE(open());
  // The upper part, 7, is lost at this width and only 0x5000 reaches the file.
  writeDTraceWord((7ull << 32) + 0x5000);
  const uint64_t access[3] = {336, 0x4000, 336};
  writeDTraceRecord(access, 3);
  const uint32_t raw[3] = {0xa, 0xb, 0xc};
  // The length is given in bytes, so 12 covers the three words. They too are written last first.
  writeDTraceWords(raw, 12, false);
  closeDTraceOutput();
  d = words_of(path("demuxed_dtrace"));
  EXPECT_EQ(std::vector<uint32_t>(d.begin() + 4, d.end()),
            (std::vector<uint32_t>{0x5000, 336, 0x4000, 336, 0xc, 0xb, 0xa}));

  demux_dtrace_word_size = 8;
  ASSERT_TRUE(open());
  writeDTraceWord((1ull << 32) + 2);
  writeDTraceRecord(access, 3);
  closeDTraceOutput();
  // Reading from the end undoes both reversals: the record appears in its natural order with
  // 0x4000 as 16384, and the words 1 and 2 join again as 4294967298.
  EXPECT_EQ(read_back(dir_.path(), {"--word-size", "8"}),
            "header 4 0 1 0\nD 336 16384 336\nD 4294967298\ndone yes\n");
}

// A patch is addressed by the record's end offset and a byte position in the record's natural
// order. The writer has to turn that into a place in the reversed stream, and then find that place
// in the buffer or in the file, depending on what has been flushed.
TEST_F(TraceStreams, PatchRewritesReversedWordsInBufferOrFile) {
  for (bool flushFirst : {false, true}) {
    SCOPED_TRACE(flushFirst ? "in the file" : "in the buffer");
    ASSERT_TRUE(open());
    std::vector<uint8_t> before = record({5, 16, 0xaa, 0xbb});
    writeRTraceRecordWords(before.data(), 16);
    std::vector<uint8_t> r = record({7, 32, 1, 2, 3, 4, 5, 6});
    uint64_t x = writeRTraceRecordWords(r.data(), 32);
    // The first record takes 16 bytes and this one 32, so it ends at 48.
    ASSERT_EQ(x, 48u);
    if (flushFirst) flushDTraceOutput();
    EXPECT_EQ(rtraceStreamFlushed(), flushFirst ? 48u : 0u);
    const uint8_t patch[8] = {0x11, 0, 0, 0, 0x22, 0, 0, 0};
    // Byte 24 of the record is its word 6, so the two patch words replace the values 5 and 6.
    rewriteRTraceBytes(x, 24, patch, 8);
    // Written after the patch to show that patching leaves the append position at the end, in the
    // file as well as in the buffer.
    std::vector<uint8_t> after = record({5, 16, 0xcc, 0xdd});
    writeRTraceRecordWords(after.data(), 16);
    closeDTraceOutput();

    std::vector<uint32_t> w = words_of(path("demuxed_rtrace"));
    ASSERT_EQ(w.size(), 16u);
    // Stream bytes [X - 32, X - 24) are words 4 and 5: the patch's words,
    // last first; nothing else moved.
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 4, w.begin() + 12),
              (std::vector<uint32_t>{0x22, 0x11, 4, 3, 2, 1, 32, 7}));
    // The first number on each line is the record's end offset: 64, 48 and 16, newest first. Type
    // and length come last in the stream, so they are the first words the reader meets going
    // backwards.
    EXPECT_EQ(read_back(dir_.path()),
              "header 4 0 1 0\n"
              "R 64 5 16 00000005 00000010 000000cc 000000dd\n"
              "R 48 7 32 00000007 00000020 00000001 00000002 00000003 00000004 00000011 00000022\n"
              "R 16 5 16 00000005 00000010 000000aa 000000bb\n"
              "done yes\n");
  }
}

TEST_F(TraceStreams, PatchAcrossTheFlushPointReachesFileAndBuffer) {
  // A record longer than the buffer is flushed part-way, so its words lie
  // partly in the file and partly still in the buffer.
  ASSERT_TRUE(open());
  // One full buffer goes to the file while the record is being written, and the remaining 64
  // bytes, or 16 words, stay in memory.
  const uint32_t length = DTRACE_BUFFER_BYTES + 64;
  std::vector<uint32_t> words(length / 4);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i);
  // The first two words are the record's type and length. The others keep their own index as their
  // value, which makes a misplaced word easy to see.
  words[0] = 80;
  words[1] = length;
  std::vector<uint8_t> r = record(words);
  uint64_t x = writeRTraceRecordWords(r.data(), length);
  ASSERT_EQ(x, length);
  ASSERT_EQ(rtraceStreamFlushed(), DTRACE_BUFFER_BYTES);
  // Record words 15 and 16 lie at stream words 32768 (buffer) and 32767
  // (file).
  const uint8_t patch[8] = {0xA1, 0, 0, 0, 0xB2, 0, 0, 0};
  // Byte 60 is record word 15. Record word k lies at stream word length / 4 - 1 - k, so word 15 is
  // the first one still in the buffer and word 16 the last one in the file. The patch must be
  // split between them.
  rewriteRTraceBytes(x, 60, patch, 8);
  closeDTraceOutput();
  std::vector<uint32_t> w = words_of(path("demuxed_rtrace"));
  ASSERT_EQ(w.size(), length / 4);
  EXPECT_EQ(w[32768], 0xA1u);
  EXPECT_EQ(w[32767], 0xB2u);
  // Record words 14 and 17 are the neighbours on either side and must keep their values.
  EXPECT_EQ(w[32769], 14u);
  EXPECT_EQ(w[32766], 17u);
}

// A type 9 record grows by one word on its way into the stream, from 72 to 76 bytes. The stored
// length word changes with it, to 0x4c, and the returned offset counts the longer form.
TEST_F(TraceStreams, MaskedValueRecordGainsMaskAndCoreNumber) {
  ASSERT_TRUE(open());
  std::vector<uint32_t> words(18, 0);
  words[0] = 9;
  words[1] = 72;  // 56-byte head and 13 value bytes, rounded to words
  words[2] = 0x1234;
  words[12] = 13;
  words[14] = 0x04030201;
  std::vector<uint8_t> r = record(words);
  uint64_t offset = emitRTraceRecord(3, 0, 9, r.data());
  EXPECT_EQ(offset, 76u);
  EXPECT_EQ(rtraceStreamTotal(), 76u);
  // The caller's length stays; the core number lands at byte 52.
  EXPECT_EQ(r[4], 72);
  // Byte 52 is the start of word 13, just before the value bytes. The core number is written into
  // the caller's own buffer, so it appears there as well as in the stream.
  EXPECT_EQ(r[52], 3);
  closeDTraceOutput();
  std::string out = read_back(dir_.path());
  // The reference carries offset 76, the one the emitter returned, so the reader can find the
  // record's end.
  EXPECT_NE(out.find("D 368 76 0 0 0 9 9 368\n"), std::string::npos) << out;
  EXPECT_NE(out.find("R 76 9 76 00000009 0000004c 00001234 00000000 00000000 00000000 00000000 "
                     "00000000 00000000 00000000 00000000 00000000 0000000d 00000003 04030201 "
                     "00000000 00000000 00000000 00000000\n"),
            std::string::npos)
      << out;
}

TEST_F(TraceStreams, WritersDoNothingInLookaheadOrWhenClosed) {
  ASSERT_TRUE(open());
  const uint64_t rec[2] = {0x9000, 0x9004};
  const uint32_t raw[1] = {0x8000};
  std::vector<uint8_t> r = record({7, 32, 1, 2, 3, 4, 5, 6});
  const uint8_t patch[4] = {1, 2, 3, 4};
  // Used twice, once in the look-ahead instance and once after the close. The record writers
  // answer 0, which is never the end offset of a written record.
  auto writeAll = [&] {
    writeDTraceWord(0x5000);
    writeDTraceRecord(rec, 2);
    writeDTraceWords(raw, 4, true);
    EXPECT_EQ(writeRTraceRecordWords(r.data(), 32), 0u);
    EXPECT_EQ(emitRTraceRecord(0, 0, 0, r.data()), 0u);
  };
  // Written by the primary instance, so the rewrite below has a real record to aim at and would
  // visibly change it if it were let through.
  uint64_t x = writeRTraceRecordWords(r.data(), 32);
  vantrel_current_instance = vantrel_lookahead_instance;
  writeAll();
  rewriteRTraceBytes(x, 8, patch, 4);
  vantrel_current_instance = vantrel_primary_instance;
  EXPECT_EQ(rtraceStreamTotal(), 32u);
  closeDTraceOutput();
  std::vector<uint8_t> d = read_file_bytes(path("demuxed_dtrace"));
  std::vector<uint8_t> rt = read_file_bytes(path("demuxed_rtrace"));
  // Just the header: writing rtrace words directly puts no reference into the dtrace stream.
  EXPECT_EQ(d.size(), 16u);
  // The original words, last first, show that the look-ahead rewrite changed nothing.
  EXPECT_EQ(words_of(path("demuxed_rtrace")), (std::vector<uint32_t>{6, 5, 4, 3, 2, 1, 32, 7}));

  // After the close, a decode that goes on writes nothing, and a second
  // close leaves the files alone.
  writeAll();
  // Finishing normally adds the end marker, so after a close it must leave out even that.
  finishDTraceOutput();
  flushDTraceOutput();
  EXPECT_EQ(read_file_bytes(path("demuxed_dtrace")), d);
  EXPECT_EQ(read_file_bytes(path("demuxed_rtrace")), rt);
}

TEST_F(TraceStreams, StreamsAreCloseOnExecAndOpenFailsCleanly) {
  // A null directory and one that does not exist both return false and do not end the process.
  EXPECT_FALSE(openDTraceOutput(nullptr, 1));
  EXPECT_FALSE(openDTraceOutput(dir_.file("missing").c_str(), 1));
  ASSERT_TRUE(open());
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
    // Descriptors that cannot be resolved, or that point outside the test directory, belong to
    // something else and are passed over.
    if (ec || target.parent_path() != dir_.path()) continue;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    ++found;
  }
  // Without this count the loop would pass even if it had matched no descriptor at all.
  EXPECT_EQ(found, 2);
}

TEST_F(TraceStreams, LargeOutputFlushesAsBuffersFill) {
  ASSERT_TRUE(open());
  // More than two buffers of each stream.
  const uint32_t records = 3 * DTRACE_BUFFER_BYTES / 32 + 5;
  std::vector<uint8_t> r = record({80, 32, 0, 0, 0, 0, 0, 0});
  for (uint32_t i = 0; i < records; ++i) {
    // The index goes into the low 16 bits of record word 2, so each record can be told from its
    // neighbours.
    r[8] = static_cast<uint8_t>(i);
    r[9] = static_cast<uint8_t>(i >> 8);
    writeRTraceRecordWords(r.data(), 32);
    writeDTraceWord(0x10000 + i);
  }
  // Checked before the close, so the flush seen here was caused by a full buffer.
  EXPECT_GT(rtraceStreamFlushed(), 0u);
  closeDTraceOutput();
  std::vector<uint32_t> w = words_of(path("demuxed_rtrace"));
  ASSERT_EQ(w.size(), records * 8);
  std::vector<uint32_t> d = words_of(path("demuxed_dtrace"));
  ASSERT_EQ(d.size(), 4 + records);
  for (uint32_t i = 0; i < records; ++i) {
    // Record word 2 of eight lands at position 7 - 2 = 5 within its reversed record.
    EXPECT_EQ(w[8 * i + 5], i & 0xFFFF) << i;
    EXPECT_EQ(d[4 + i], 0x10000 + i) << i;
  }
}

// Records that do not fit in what is left of the buffer (every 12-byte or
// 24-byte record size leaves a remainder at the buffer's end), and one
// longer than the whole buffer, keep their words and order.
TEST_F(TraceStreams, RecordsAcrossTheBufferEndKeepTheirWords) {
  for (int32_t w : {4, 8}) {
    SCOPED_TRACE(w);
    demux_dtrace_word_size = w;
    ASSERT_TRUE(open());
    std::vector<uint32_t> want;
    // Builds the expected words apart from the writer: the upper half first with 8-byte values,
    // the lower half alone with 4-byte ones.
    auto put = [&](uint64_t v) {
      if (w == 8) want.push_back(static_cast<uint32_t>(v >> 32));
      want.push_back(static_cast<uint32_t>(v));
    };
    // Sends a record to the stream and appends the same values to the expectation in reverse, so
    // the two grow in step.
    auto write = [&](const std::vector<uint64_t>& values) {
      writeDTraceRecord(values.data(), static_cast<int32_t>(values.size()));
      for (auto v = values.rbegin(); v != values.rend(); ++v) put(*v);
    };
    const uint32_t records = 3 * DTRACE_BUFFER_BYTES / 12 + 7;
    for (uint32_t i = 0; i < records; ++i) {
      // The oversized record goes in halfway, so ordinary records both precede and follow it. Even
      // with 4-byte values it is 12 bytes longer than the buffer.
      if (i == records / 2) {
        std::vector<uint64_t> long_record(DTRACE_BUFFER_BYTES / 4 + 3);
        for (size_t k = 0; k < long_record.size(); ++k)
          long_record[k] = (static_cast<uint64_t>(k) << 32) | (0x70000000u + k);
        write(long_record);
      }
      // The first value has the index in its upper half, so with 8-byte values a lost or swapped
      // upper word shows up. With 4-byte values that half is dropped.
      write({(static_cast<uint64_t>(i) << 32) | (3 * i + 1), 3 * i + 2, 3 * i + 3});
    }
    closeDTraceOutput();
    std::vector<uint32_t> d = words_of(path("demuxed_dtrace"));
    ASSERT_EQ(d.size(), 4 + want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), d.begin() + 4));
  }
}

TEST_F(TraceStreams, ReaderSplitsEveryRecordShape) {
  // Needed only during the open, which copies it into the header. The reader is a separate process
  // and learns from the header that a block has four values, not from the switch.
  xswitch_values[XSW_DTraceFatBBs] = 1;
  ASSERT_TRUE(open());
  xswitch_values[XSW_DTraceFatBBs] = 0;
  const std::vector<std::vector<uint64_t>> records = {
      {0x8000, 55, 3, 0x8000},  // a block with its time and distance
      {274},
      {353, 7, 8, 353},
      {511, 511, 0x20, 0x21},
      {420, 1, 2, 0, 420},
      {496, 0x9000, 496},
      {416, 2, 0x8000, 99, 416},
      {453},
      {367, 5, 367},
  };
  for (const auto& r : records) writeDTraceRecord(r.data(), static_cast<int32_t>(r.size()));
  closeDTraceOutput();
  // Read backwards, the newest record comes first.
  std::string want = "header 4 0 1 1\n";
  // Walks the records from newest to oldest but prints each one's values in the order given, as
  // the reader does.
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    want += "D";
    for (uint64_t v : *r) want += " " + std::to_string(v);
    want += "\n";
  }
  EXPECT_EQ(read_back(dir_.path()), want + "done yes\n");
}

// Each stream is written by hand with one defect, and the reader must exit with status 1 and
// exactly the expected message.
TEST(TraceStreamReader, DamagedStreamsGiveAClearError) {
  // Words as the files would hold them (little-endian).
  struct Case {
    const char* what;
    std::vector<uint32_t> dtrace;
    // The last word is a record's type and the one before it the length. So {0, 0, 400, 14} claims
    // 400 bytes where only 16 exist, and {0, 14} claims 0, with which a backward reader would
    // never move on.
    std::vector<uint32_t> rtrace;
    std::string err;
  } cases[] = {
      {"no header", {4, 0}, {}, "error: dtrace: no 16-byte header\n"},
      {"unknown word", {4, 0, 1, 0, 77}, {}, "error: dtrace: unknown word 77\n"},
      {"cut record", {4, 0, 1, 0, 368, 0, 368}, {}, "error: dtrace: record cut short at word 4\n"},
      {"bad rtrace length",
       {4, 0, 1, 0},
       {0, 0, 400, 14},
       "error: rtrace: bad length 400 of type 14 at offset 16\n"},
      {"zero rtrace length",
       {4, 0, 1, 0},
       {0, 14},
       "error: rtrace: bad length 0 of type 14 at offset 8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(testsupport::write_file(dir.file("demuxed_dtrace"), record(c.dtrace)));
    ASSERT_TRUE(testsupport::write_file(dir.file("demuxed_rtrace"), record(c.rtrace)));
    auto r = run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir.path()});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // A length that is not a multiple of 4.
  TempDir dir;
  // Eighteen bytes are enough to hold the 16-byte header, so the rule about multiples of 4 is what
  // rejects this file.
  ASSERT_TRUE(testsupport::write_file(dir.file("demuxed_dtrace"), std::string(18, '\0')));
  auto r = run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir.path()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "error: dtrace: length 18 is not a multiple of 4\n");
}

// The core cursor and the task's state follow the register records.
struct CoreFixture {
  DTraceCoreCursor cursor{};
  TaskDTraceState state{nullptr};
  bool crossed = true;
  uint64_t taskNumber = 12;
};
// The hooks are lambdas without captures, so they reach the test's local fixture through this
// pointer.
CoreFixture* g_core = nullptr;

TEST_F(TraceStreams, RegisterRecordsMoveTheCoreCursor) {
  CoreFixture core;
  g_core = &core;
  dtrace_core_access.cursor = [](int32_t) { return &g_core->cursor; };
  dtrace_core_access.task = [](int32_t) {
    return DTraceCoreTask{&g_core->state, g_core->taskNumber, &g_core->crossed};
  };
  ASSERT_TRUE(open());
  // In these 56-byte register records word 2 is the PC and word 6 the task number, here 0x4000 and
  // 12.
  std::vector<uint8_t> from = record({49, 56, 0x4000, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0});
  emit(from, 0, 12);
  EXPECT_EQ(core.cursor.currentPC, 0x4000u);
  EXPECT_EQ(core.cursor.currentTaskNumber, 12u);
  EXPECT_EQ(core.cursor.lastRegTaskNumber, 12u);
  // The type 49 record remembers its PC in the task's state as well as in the cursor, and the type
  // 50 record below clears it again.
  EXPECT_EQ(core.state.pcAtRegFrom, 0x4000u);
  EXPECT_FALSE(core.crossed);
  EXPECT_FALSE(core.cursor.notExecuting);

  std::vector<uint8_t> to = record({50, 56, 0x4100, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0});
  emit(to, 0x4100, 12);
  EXPECT_EQ(core.cursor.currentPC, 0x4100u);
  EXPECT_EQ(core.state.pcAtRegFrom, 0u);
  // After the type 50 record the core counts as not executing, though the cursor still holds that
  // record's PC.
  EXPECT_TRUE(core.cursor.notExecuting);

  // A snapshot of another task leaves the cursor where it was.
  std::vector<uint8_t> snap = record({53, 56, 0x4200, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0});
  // The task number passed to the emitter, 13, differs from the core's task, 12, so the snapshot
  // is not applied.
  emit(snap, 0, 13);
  EXPECT_EQ(core.cursor.currentPC, 0x4100u);
  emit(snap, 0, 12);
  EXPECT_EQ(core.cursor.currentPC, 0x4200u);
  // With 12 passed, the same record is accepted and its own task number, 13, goes into the cursor.
  // The check uses the argument and the update uses the record.
  EXPECT_EQ(core.cursor.currentTaskNumber, 13u);
  g_core = nullptr;
}

// Each case ends the process that runs it, so the misuse takes place in a probe program and the
// test examines its exit status, error text and files.
TEST(TraceStreamFatal, MisuseAndWriteFailuresAreFatal) {
  TempDir dir;
  struct Case {
    std::string cmd;
    std::string err;
    bool closed;  // the exit path closed the streams
  } cases[] = {
      {"patch-odd", "dtrace_probe: fatal: PANIC @ vantrel_dtrace(", true},
      {"patch-file-big", "dtrace_probe: fatal: PANIC @ vantrel_dtrace(", true},
      {"ts-none", "Tried to record initial ts, but no space allocated!", false},
      {"emit-ts-none", "Tried to emit initial ts data, but no space allocated!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    // The directory is shared by all cases, so a marker left by one would be taken for the next
    // one's.
    std::filesystem::remove(dir.file("demuxer.done"));
    auto r = run_child(kProbe, {kProbe, c.cmd, dir.path()});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::exists(dir.file("demuxer.done")), c.closed);
  }

  // The streams on a full disk (a file-size limit of 8 bytes, below the
  // dtrace header): the flush names the file and the error.
  auto r = testsupport::run_child_file_limit(kProbe, {kProbe, "flush", dir.path()}, 8);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("fatal: Error writing to " + dir.file("demuxed_dtrace") + ": " +
                       std::strerror(EFBIG)),
            std::string::npos)
      << r.err;

  // A link planted under a stream's name: refused, its target untouched.
  for (const char* name : {"demuxed_dtrace", "demuxed_rtrace"}) {
    SCOPED_TRACE(name);
    // A fresh directory for each name, so just one of the two streams meets a link.
    TempDir planted;
    ASSERT_TRUE(testsupport::write_file(planted.file("victim"), std::string("precious")));
    std::filesystem::create_symlink(planted.file("victim"), planted.file(name));
    r = run_child(kProbe, {kProbe, "flush", planted.path()});
    EXPECT_EQ(r.exit_status, 3);  // the probe's status for a failed open
    // The target must keep its contents, so the open has to refuse the link before it truncates or
    // writes anything.
    EXPECT_EQ(testsupport::read_file(planted.file("victim")), "precious");
  }
}

}  // namespace
