// The JSON-lines dump: its output, record framing and the texts it writes.
#include "history/kavro_json.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "demux/program/vantrel.h"
#include "kavro_run.h"

using kavrotest::DecoderRun;
using kavrotest::PacketBuilder;

namespace {

TEST(KavroJson, HeaderMembersAndLineBreaks) {
  PacketBuilder b;
  // Oldest first: a rising time read backwards gives ERROR_TS.
  b.value(720 | 1, 0, 1).value(720 | 1, 900, 2).value(720 | 1, 500, 3);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  // Time 0 and PC 0: no header; the first record has no leading newline.
  EXPECT_EQ(run.dump(),
            "{\"TS\":500,\"CPU_SELECT\":3}\n"
            "{\"ERROR_TS\":500,\"TS\":900,\"CPU_SELECT\":2}\n"
            "{\"CPU_SELECT\":1}\n");
}

TEST(KavroJson, TextsAreValidJsonStrings) {
  // Control bytes, quotes and backslashes in a payload, a name with a quote.
  PacketBuilder b;
  // A payload is escaped twice, first into readable text and then for JSON: its quote gains one
  // backslash, and both of those characters are escaped again, which makes three backslashes and
  // the quote. The log point's name below is escaped only once.
  b.payload(520 | 3, 0, std::string("a\"b\\c\x01\x7f\xff\t", 9));
  b.payload(0x10000 | 3, 0, "v");
  DecoderRun run;
  run.addLogPoint(0x10000, 4, KAVRO_TYPE_STRING, "we\"ird\\", KAVRO_FLAG_USER);
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.dump(),
            "{\"PC\":65536,\"USER\":{\"we\\\"ird\\\\\":\"v\"}}\n"
            "{\"EXEC\":\"a\\\\\\\"b\\\\\\\\c\\\\u0001\\\\u007f\\\\u00ff\\\\t\"}\n");
  EXPECT_EQ(run.parsed(),
            "{\"PC\":65536,\"USER\":{\"we\\\"ird\\\\\":\"v\"}}\n"
            "{\"EXEC\":\"a\\\\\\\"b\\\\\\\\c\\\\u0001\\\\u007f\\\\u00ff\\\\t\"}\n");
}

TEST(KavroJson, FlushesPastTheLimitAndFinishesWithANewline) {
  DecoderRun run;
  PacketBuilder b;
  std::string text(150, 'x');
  for (int i = 0; i < 200; ++i) b.payload(520 | 3, 0, text);  // about 30 KiB of dump
  EXPECT_EQ(run.decode(b), 0u);
  // Taken before run.dump(), so it shows only what decoding itself has flushed.
  struct stat st {};
  ASSERT_EQ(stat(run.path().c_str(), &st), 0);
  EXPECT_GE(st.st_size, static_cast<off_t>(KAVRO_JSON_FLUSH_LIMIT));
  // One line is 9 + 150 + 2 = 161 characters, 32200 for all 200 without line breaks; a smaller
  // file shows that the tail is still buffered.
  EXPECT_LT(st.st_size, static_cast<off_t>(200 * 161));
  std::string all = run.dump();
  std::string line = "{\"EXEC\":\"" + text + "\"}";
  std::string expected;
  // A line break goes before each record but the first, so the last line gets its newline only on
  // finishing.
  for (int i = 0; i < 200; ++i) expected += (i ? "\n" : "") + line;
  EXPECT_EQ(all, expected + "\n");
}

TEST(KavroJson, OutputFileModeAndCloseOnExec) {
  testsupport::TempDir dir;
  std::string path = dir.file("k.jsonl");
  // The mode of a new file depends on the process umask, so it is fixed for the open and put back
  // at once. Under 077, for example, 0644 could not come out.
  mode_t old = umask(022);
  Kavro_SetJsonOutput(path.c_str());
  umask(old);
  EXPECT_EQ(Kavro_SinkFlags() & KAVRO_SINK_JSON, KAVRO_SINK_JSON);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The one descriptor open on the file is close-on-exec.
  int found = 0;
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink() writes no end byte, so one byte of target is held back for it.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (path != target) continue;
    ++found;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  // Without this count the check in the loop would pass unnoticed when no descriptor matched.
  EXPECT_EQ(found, 1);
  Kavro_SetJsonOutput(nullptr);
  EXPECT_EQ(Kavro_SinkFlags() & KAVRO_SINK_JSON, 0u);
  Kavro_AssignSinkFlags(KAVRO_SINK_HISTORY);
}

TEST(KavroJson, StdoutIsDescriptorOne) {
  uint32_t saved = Kavro_SinkFlags();
  testsupport::CaptureFd capture(1);
  Kavro_SetJsonOutput("stdout");
  KavroDecoder d{};
  Kavro_InitDecoder(&d, kavrotest::freshProgramKey(), 1);
  PacketBuilder b;
  b.value(756 | 1, 0, 4);
  EXPECT_EQ(Kavro_DecodeBuffer(&d, b.bytes().data(), b.size()), 0u);
  // Finishing comes before the output is closed, because one short record may still be buffered
  // and its closing newline is not yet written.
  Kavro_FinishDecoder(&d);
  Kavro_SetJsonOutput(nullptr);
  EXPECT_EQ(capture.take(), "{\"TASK_ENQUEUE\":4}\n");
  Kavro_DestroyDecoder(&d);
  Kavro_AssignSinkFlags(saved);
}

TEST(KavroJson, SinkFlagsWord) {
  uint32_t saved = Kavro_SinkFlags();
  Kavro_AssignSinkFlags(2);
  // Set and clear both return the word as it was before: setting 1 turns 2 into 3 but returns 2,
  // and clearing 2 leaves 1 but returns 3.
  EXPECT_EQ(Kavro_SetSinkFlags(1), 2u);
  EXPECT_EQ(Kavro_SinkFlags(), 3u);
  EXPECT_EQ(Kavro_ClearSinkFlags(2), 3u);
  EXPECT_EQ(Kavro_SinkFlags(), 1u);
  Kavro_AssignSinkFlags(saved);
}

TEST(KavroJson, ClosingTheOutputsFinishesEveryDecoder) {
  // What the decoders still buffer reaches the file when the engine closes
  // its outputs.
  DecoderRun run;
  KavroDecoder other{};
  // Both decoders share one program and one output, each with its own buffered record. The records
  // are alike, so the result does not depend on which decoder is finished first.
  Kavro_InitDecoder(&other, run.decoder().program->key, 2);
  PacketBuilder b;
  b.value(756 | 1, 0, 4);
  run.decode(b);
  EXPECT_EQ(Kavro_DecodeBuffer(&other, b.bytes().data(), b.size()), 0u);
  Vantrel::finish();
  std::string all = run.dump();
  EXPECT_EQ(all, "{\"TASK_ENQUEUE\":4}\n{\"TASK_ENQUEUE\":4}\n");
  Kavro_DestroyDecoder(&other);
}

}  // namespace
