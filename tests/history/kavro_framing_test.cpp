// Framing of KAVRO packets: the record layout read from the packet end, both
// length-word forms, timestamps, and what an odd or short packet gives.
#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "kavro_run.h"

using kavrotest::DecoderRun;
using kavrotest::PacketBuilder;
using kavrotest::Target;

namespace {

constexpr uint64_t kExec = 520 | 3;  // EXEC: text payload
constexpr uint64_t kCpuSelect = 720 | 1;

TEST(KavroFraming, EveryTargetFormReadsTheSameRecords) {
  struct Case {
    Target target;
  } cases[] = {{{false, 4, false}}, {{true, 4, false}}, {{false, 8, false}},
               {{true, 8, true}},   {{false, 4, true}}, {{true, 8, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "be=" << c.target.big_endian << " as=" << int(c.target.address_size)
                 << " ts64=" << c.target.timestamps64);
    PacketBuilder b(c.target);
    b.value(kCpuSelect, 300, 3).value(724 | 2, 200, 0x123456789ull).payload(kExec, 100, "/bin/x");
    DecoderRun run(c.target);
    EXPECT_EQ(run.decode(b), 0u);
    // Newest first.
    EXPECT_EQ(run.parsed(),
              "{\"TS\":100,\"EXEC\":\"/bin/x\"}\n"
              "{\"ERROR_TS\":100,\"TS\":200,\"CPU_DESELECT\":4886718345}\n"
              "{\"ERROR_TS\":200,\"TS\":300,\"CPU_SELECT\":3}\n");
  }
}

TEST(KavroFraming, LengthWordForms) {
  // {payload length, long form, k}: short lengths end inside the length
  // word; the long form's B2 = 0 with last byte 0xC0 means 4096.
  struct Case {
    uint32_t length;
    bool long_form;
    uint32_t k;
  } cases[] = {{0, false, 0},   {1, false, 0},   {3, false, 0},   {4, false, 0},  {7, false, 0},
               {191, false, 0}, {5, true, 0},    {5, true, 1},    {6, true, 3},   {192, true, 2},
               {1000, true, 1}, {4095, true, 0}, {4096, true, 0}, {4096, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " long=" << c.long_form << " k=" << c.k);
    std::string text(c.length, 'a');
    if (c.length > 0) text.back() = 'z';
    PacketBuilder b;
    b.value(kCpuSelect, 0, 1).payload(kExec, 0, text, c.long_form, c.k).value(kCpuSelect, 0, 2);
    DecoderRun run;
    EXPECT_EQ(run.decode(b), 0u);
    EXPECT_EQ(run.dump(), "{\"CPU_SELECT\":2}\n{\"EXEC\":\"" + text + "\"}\n{\"CPU_SELECT\":1}\n");
  }
}

TEST(KavroFraming, LongFormEndingC0WithZeroB2Is4096Bytes) {
  // Built by hand: 4096 payload bytes, then the word {0, 0, B2 = 0, 0xC0}.
  PacketBuilder b;
  std::vector<uint8_t> bytes(4096 + 4, 'q');
  bytes[4096] = 0;
  bytes[4097] = 0;
  bytes[4098] = 0x00;
  bytes[4099] = 0xC0;
  b.raw(bytes);
  b.put(0, 4);
  b.put(kExec, 4);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.dump(), "{\"EXEC\":\"" + std::string(4096, 'q') + "\"}\n");
}

TEST(KavroFraming, EmptyAndOddLengthPackets) {
  {
    DecoderRun run;
    EXPECT_EQ(run.decode(std::vector<uint8_t>{}), 0u);
    EXPECT_EQ(run.dump(), "");
  }
  for (uint32_t extra = 1; extra <= 3; ++extra) {
    SCOPED_TRACE(extra);
    PacketBuilder b;
    b.value(kCpuSelect, 0, 9);
    std::vector<uint8_t> packet = b.bytes();
    packet.insert(packet.end(), extra, 0xFF);  // ignored: the length is cut to 4n
    DecoderRun run;
    EXPECT_EQ(run.decode(packet), 0u);
    EXPECT_EQ(run.dump(), "{\"CPU_SELECT\":9}\n");
  }
}

TEST(KavroFraming, TimeWordsOf516And517) {
  PacketBuilder b;
  b.record(516, 0x2).value(kCpuSelect, 0x10, 1);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  // Read backwards: the select comes first, before 516 has been seen.
  EXPECT_EQ(run.decoder().upper_time, 2u);
  PacketBuilder only516;
  only516.record(516, 0x5);
  EXPECT_EQ(run.decode(only516), 0u);
  EXPECT_EQ(run.decoder().upper_time, 5u);
  PacketBuilder c;
  c.value(kCpuSelect, 0x20, 2);
  run.decode(c);
  PacketBuilder t517;  // the whole time in the 8 bytes below the descriptor
  t517.put(0x900000001ull, 8);
  t517.put(517, 4);
  run.decode(t517.bytes());
  EXPECT_EQ(run.decoder().time, 0x900000001ull);
  EXPECT_EQ(run.decoder().upper_time, 9u);
  EXPECT_EQ(
      run.parsed(),
      "{\"TS\":16,\"CPU_SELECT\":1}\n{\"ERROR_TS\":16,\"TS\":21474836512,\"CPU_SELECT\":2}\n");
}

TEST(KavroFraming, TruncatedFirstRecordLeavesItsBytes) {
  // A class-2 record missing its value, then a whole record.
  PacketBuilder b;
  b.put(0x1234, 4);
  b.put(724 | 2, 4);
  b.value(kCpuSelect, 0, 4);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 8u);
  EXPECT_EQ(run.parsed(), "{\"CPU_SELECT\":4}\n");
  // A payload whose length word reaches before the packet start.
  PacketBuilder p;
  p.put(0, 4);
  std::vector<uint8_t> word = {0, 0, 0, 40};
  p.raw(word);
  p.put(0, 4);
  p.put(kExec, 4);
  DecoderRun run2;
  EXPECT_EQ(run2.decode(p), 16u);
  EXPECT_EQ(run2.dump(), "");
}

TEST(KavroFraming, FillerRecordsAreSkipped) {
  PacketBuilder b;
  b.value(kCpuSelect, 0, 1).payload(515, 0, "filler bytes").value(kCpuSelect, 0, 2);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.parsed(), "{\"CPU_SELECT\":2}\n{\"CPU_SELECT\":1}\n");
}

TEST(KavroFraming, BothSinksOffStillWalks) {
  PacketBuilder b;
  b.record(516, 3).value(kCpuSelect, 0, 1).payload(kExec, 0, "x");
  DecoderRun run({}, 0);
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.decoder().upper_time, 3u);
  EXPECT_EQ(run.dump(), "");
}

TEST(KavroFraming, CursorLeftOffTheMarkIsReportedAndCorrected) {
  // 548 reads a 4-byte value whatever its class: with class 0 it reads into
  // the record below.
  testsupport::MessageLog log;
  PacketBuilder b;
  b.value(kCpuSelect, 0, 6).record(548, 0);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(log.joined(),
            "6:\nKAVRO: WARNING: POS != END\n|6:KAVRO:   DESC    =0x224\n|6:KAVRO:   FORMAT  "
            "=NULL_FORMAT\n");
  EXPECT_EQ(run.parsed(), "{\"LOG_PAUSED\":true}\n{\"CPU_SELECT\":6}\n");
}

TEST(KavroFraming, UnknownDescriptorsAndCodesAreSkipped) {
  PacketBuilder b;
  b.value(kCpuSelect, 0, 1).value(0x8000 | 1, 0, 77).value(612 | 1, 0, 5).value(kCpuSelect, 0, 2);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.parsed(), "{\"CPU_SELECT\":2}\n{\"CPU_SELECT\":1}\n");
}

}  // namespace
