// The transcript: what a live set-up records, how the recorded replies answer
// reads, and the replay's own steps through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/program/vantrel.h"
#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "util/json/json.h"

namespace {

using testsupport::read_file;
using testsupport::run_child;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kProbe = VANTREL_PROBE_DIR "/transcript_probe";

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One record of "demux_inputs.mem".
std::string record(const std::string& bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + bytes;
}

// A kernel, one task, two cores: enough to show every part of the JSON form.
void small_state(DemuxTargetState* st, bool flat) {
  st->allocate(1, 1, 0);
  st->num_cpus = 2;
  st->big_endian = true;
  st->cpu_major_type = 24;
  st->cpu_minor_type = 3;
  st->flat_log = flat;
  st->IDE_install_dir = gen_strdup("/opt/ide");
  st->tasks[0].tid = 0x101;
  st->tasks[0].aid = 2;
  st->tasks[0].name = gen_strdup("idle");
  st->address_spaces[0].aid = 2;
  st->address_spaces[0].uniquifier = 7;
  st->address_spaces[0].kernel = true;
  st->address_spaces[0].executable = gen_strdup("/img/kernel.elf");
  st->address_spaces[0].name = gen_strdup("kernel");
}

const char* const kHvsArgs[] = {"coreStacks=1", "quiet"};

TEST(TranscriptRecording, InputsAreOneCompactObjectWithArgumentsLast) {
  TempDir dir;
  DemuxTargetState st;
  small_state(&st, false);
  recordTranscriptInputs(dir.path().c_str(), nullptr, &st, 2, kHvsArgs, "{ \"Version\" : 2 }");
  closeTranscriptRecording();
  EXPECT_EQ(read_file(dir.file("demux_inputs.json")),
            "{ \"Num CPUs\" : 2, \"BigEndian\" : true, \"CPU Major\" : 24, \"CPU Minor\" : 3, "
            "\"FlatLog\" : false, \"Fake Checksum mismatch AS name\" : \"(null)\", "
            "\"IDE install dir\" : \"/opt/ide\", \"Tasks\" : [ { \"TID\" : 257, \"AID\" : 2, "
            "\"Name\" : \"idle\", \"Callstack\" : \"(null)\" } ], \"Address Spaces\" : [ { "
            "\"AID\" : 2, \"Uniquifier\" : 7, \"Kernel\" : true, \"SupportsDTrace\" : false, "
            "\"ExecName\" : \"/img/kernel.elf\", \"Name\" : \"kernel\" } ], \"hvs_args\" : [ "
            "\"coreStacks=1\", \"quiet\" ], \"act_like_version\" : \"{ \\\"Version\\\" : 2 }\" }");
  // Without an act-like version the member is left out; no arguments give an
  // empty array.
  recordTranscriptInputs(dir.path().c_str(), nullptr, &st, 0, nullptr, nullptr);
  closeTranscriptRecording();
  std::string text = read_file(dir.file("demux_inputs.json"));
  EXPECT_EQ(text.find("act_like_version"), std::string::npos);
  // No read budget: none recorded, as transcripts written before one was.
  EXPECT_EQ(text.find("log_bytes_to_read"), std::string::npos);
  EXPECT_NE(text.find("\"hvs_args\" : [  ] }"), std::string::npos) << text;
}

TEST(TranscriptRecording, WhatIsRecordedReadsBackTheSame) {
  TempDir dir;
  DemuxTargetState st;
  small_state(&st, false);
  recordTranscriptInputs(dir.path().c_str(), nullptr, &st, 2, kHvsArgs, "{}", 4096);
  closeTranscriptRecording();

  DemuxTargetState back;
  HvsArgList args;
  char* act_like = nullptr;
  int64_t budget = 0;
  readTranscriptInputs(dir.file("demux_inputs.json").c_str(), &back, &args, &act_like, &budget);
  EXPECT_EQ(budget, 4096);
  EXPECT_EQ(back.num_cpus, 2);
  EXPECT_TRUE(back.big_endian);
  EXPECT_EQ(back.cpu_major_type, 24);
  EXPECT_EQ(back.cpu_minor_type, 3);
  ASSERT_EQ(back.num_tasks, 1);
  EXPECT_EQ(back.tasks[0].tid, 0x101u);
  ASSERT_EQ(back.num_address_spaces, 1);
  EXPECT_STREQ(back.address_spaces[0].executable, "/img/kernel.elf");
  EXPECT_EQ(back.address_spaces[0].uniquifier, 7u);
  EXPECT_STREQ(back.IDE_install_dir, "/opt/ide");
  ASSERT_EQ(args.count, 2);
  EXPECT_STREQ(args.items[0], "coreStacks=1");
  EXPECT_STREQ(args.items[1], "quiet");
  EXPECT_STREQ(act_like, "{}");
  gen_free_hook(act_like);
}

TEST(TranscriptRecording, RepliesAreLengthThenBytesInArrivalOrder) {
  TempDir dir;
  DemuxTargetState st;
  small_state(&st, false);
  appendTranscriptReply(4, reinterpret_cast<const uint8_t*>("lost"));  // not recording yet
  recordTranscriptInputs(dir.path().c_str(), nullptr, &st, 0, nullptr, nullptr);
  EXPECT_TRUE(transcriptRecording());
  const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12, 0xAA};
  appendTranscriptReply(4, bytes);
  appendTranscriptReply(0, nullptr);  // a failed read
  // Flushed per reply: the file holds both before it is closed.
  EXPECT_EQ(read_file(dir.file("demux_inputs.mem")), record("\x78\x56\x34\x12") + record(""));
  // A second set-up starts both files again.
  recordTranscriptInputs(dir.path().c_str(), nullptr, &st, 0, nullptr, nullptr);
  appendTranscriptReply(1, bytes + 4);
  closeTranscriptRecording();
  EXPECT_FALSE(transcriptRecording());
  appendTranscriptReply(4, bytes);  // after the end: nothing
  EXPECT_EQ(read_file(dir.file("demux_inputs.mem")), record("\xAA"));
}

TEST(TranscriptRecording, InfoListIsCopiedOnlyFromAnotherDirectoryForAUnifiedLog) {
  struct Case {
    const char* label;
    bool flat;
    bool give_other;
    bool same_dir;
    bool copied;
  } cases[] = {
      {"unified log, other directory", false, true, false, true},
      {"flat log", true, true, false, false},
      {"no other directory", false, false, false, false},
      {"the same directory", false, true, true, false},
  };
  for (const Case& c : cases) {
    TempDir transcript, other;
    const std::string& other_dir = c.same_dir ? transcript.path() : other.path();
    ASSERT_TRUE(write_file(other_dir + "/info.list", std::string("Task: 1\n")));
    DemuxTargetState st;
    small_state(&st, c.flat);
    recordTranscriptInputs(transcript.path().c_str(), c.give_other ? other_dir.c_str() : nullptr,
                           &st, 0, nullptr, nullptr);
    closeTranscriptRecording();
    EXPECT_EQ(exists(transcript.file("info.list")), c.copied || c.same_dir) << c.label;
    if (c.copied || c.same_dir) {
      EXPECT_EQ(read_file(transcript.file("info.list")), "Task: 1\n") << c.label;
    }
    EXPECT_TRUE(exists(transcript.file("demux_inputs.json"))) << c.label;
    EXPECT_TRUE(exists(transcript.file("demux_inputs.mem"))) << c.label;
  }
}

TEST(TranscriptRecording, FailuresEndTheProcess) {
  TempDir dir, other;
  // No info.list to copy.
  auto r = run_child(kProbe, {kProbe, "record", dir.path(), other.path()});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.err, "transcript_probe: fatal: Failed to copy " + other.file("info.list") + " to " +
                       dir.file("info.list") + "\n");
  // A transcript directory that does not exist.
  r = run_child(kProbe, {kProbe, "record", dir.file("missing"), "-"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.err, "transcript_probe: fatal: Failed to create demux_inputs.json file\n");
}

// The transcript's files have fixed names: a link planted under one is
// refused, not written through, and so is a FIFO (whose open would wait
// for a reader); the set-up ends as when the file cannot be created. A description file that
// is already the debugger's own (a hard link) is left whole.
TEST(TranscriptRecording, ItsFilesRefuseALinkOrAFifoAndAHardLinkedInfoListStaysWhole) {
  enum Plant { kLink, kFifo, kHardLink };
  struct Case {
    const char* name;
    Plant plant;
    const char* error;  // null: the recording is made
  } cases[] = {
      {"demux_inputs.json", kLink, "Failed to create demux_inputs.json file"},
      {"demux_inputs.json", kFifo, "Failed to create demux_inputs.json file"},
      {"demux_inputs.mem", kLink, "Failed to create demux_inputs.mem"},
      {"demux_inputs.mem", kFifo, "Failed to create demux_inputs.mem"},
      {"info.list", kHardLink, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir, other;
    const std::string label = std::string(c.name) + (c.plant == kLink   ? ", link"
                                                     : c.plant == kFifo ? ", FIFO"
                                                                        : ", hard link");
    const std::string planted = dir.file(c.name);
    const std::string victim = other.file("victim");
    ASSERT_TRUE(write_file(victim, std::string("precious")));
    ASSERT_TRUE(write_file(other.file("info.list"), std::string("Task: 1\n")));
    if (c.plant == kLink) {
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    }
    if (c.plant == kFifo) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
    }
    if (c.plant == kHardLink) {
      ASSERT_EQ(link(other.file("info.list").c_str(), planted.c_str()), 0);
    }
    // Bounded: an open that waits for the FIFO's reader fails the case.
    auto r = run_child("/usr/bin/timeout",
                       {"timeout", "20", kProbe, "record", dir.path(), other.path()});
    EXPECT_EQ(r.exit_status, c.error != nullptr ? 255 : 0) << label << r.err;
    EXPECT_EQ(r.err, c.error != nullptr ? "transcript_probe: fatal: " + std::string(c.error) + "\n"
                                        : "")
        << label;
    EXPECT_EQ(read_file(victim), "precious") << label;
    EXPECT_EQ(read_file(other.file("info.list")), "Task: 1\n") << label;
    if (c.error == nullptr) {
      EXPECT_EQ(read_file(dir.file("info.list")), "Task: 1\n") << label;
      EXPECT_TRUE(exists(dir.file("demux_inputs.mem"))) << label;
    }
  }
}

TEST(TranscriptReadHvsArgs, OnlyAnArrayOfStringsIsAccepted) {
  struct Case {
    const char* json;
    bool ok;
    std::vector<std::string> args;
  } cases[] = {
      {"{}", true, {}},
      {"{ \"hvs_args\" : [] }", true, {}},
      {"{ \"hvs_args\" : [\"a=1\", \"\", \"b\"] }", true, {"a=1", "", "b"}},
      {"{ \"hvs_args\" : [\"a\", 1] }", false, {}},
      {"{ \"hvs_args\" : \"a\" }", false, {}},
      {"{ \"hvs_args\" : null }", false, {}},
      {"{ \"hvs_args\" : [[\"a\"]] }", false, {}},
  };
  for (const Case& c : cases) {
    UTString error;
    JsonValue* json = json_parse_text(c.json, &error);
    ASSERT_NE(json, nullptr) << c.json;
    HvsArgList list;
    EXPECT_EQ(readHvsArgs(json, &list), c.ok) << c.json;
    if (c.ok) {
      std::vector<std::string> got;
      for (int32_t i = 0; i < list.count; ++i) got.push_back(list.items[i]);
      EXPECT_EQ(got, c.args) << c.json;
    }
    json_free(json);
  }
}

// Reads through the recorded replies in this process.
TEST(TranscriptReplies, EachReadTakesTheNextRecordAndAnEmptyOneIsAFailedRead) {
  TempDir dir;
  ASSERT_TRUE(write_file(
      dir.file("demux_inputs.mem"),
      record("\x12\x34\x56\x78") + record("") + record("\x12\x34") + record("abc") + record("de")));
  VantrelTranscript transcript;
  ASSERT_TRUE(transcript.openReplies(dir.file("demux_inputs.mem").c_str()));
  // A little-endian target, whatever an earlier set-up left.
  int32_t saved_big_endian = demux_target_big_endian;
  demux_target_big_endian = 0;
  bool ok = true;
  EXPECT_EQ(transcript.readTargetValue(2, 0, 0x100, 4, &ok), 0x78563412u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(transcript.readTargetValue(2, 0, 0x104, 4, &ok), ~uint64_t{0});
  EXPECT_FALSE(ok);
  EXPECT_EQ(transcript.readTargetValue(2, 0, 0x108, 2, &ok), 0x3412u);
  EXPECT_TRUE(ok);
  // Taking the later of two queued reads answers both, in order.
  int32_t first = transcript.queueMemoryRequest(2, 0, {0x200, 3});
  int32_t second = transcript.queueMemoryRequest(2, 0, {0x300, 2});
  uint8_t* b = transcript.takeMemoryReply(second);
  uint8_t* a = transcript.takeMemoryReply(first);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 3), "abc");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 2), "de");
  gen_free_hook(a);
  gen_free_hook(b);
  EXPECT_FALSE(transcript.openReplies(dir.file("missing").c_str()));
  demux_target_big_endian = saved_big_endian;
}

// A chunk's block given back is read into again by the next reply of its
// size only; a failed read leaves it kept.
TEST(TranscriptReplies, AGivenBackBlockTakesTheNextReplyOfItsSize) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.file("demux_inputs.mem"), record("abcd") + record("12") +
                                                            record("wxyz") + record("") +
                                                            record("efgh")));
  VantrelTranscript transcript;
  ASSERT_TRUE(transcript.openReplies(dir.file("demux_inputs.mem").c_str()));
  auto take = [&](int32_t size) {
    return transcript.takeMemoryReply(transcript.queueMemoryRequest(2, 0, {0x100, size}));
  };
  auto text = [](const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); };
  uint8_t* first = take(4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(text(first, 4), "abcd");
  transcript.recycleReplyBlock(first, 4);
  uint8_t* other = take(2);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(text(other, 2), "12");
  gen_free_hook(other);
  uint8_t* again = take(4);
  EXPECT_EQ(again, first);
  EXPECT_EQ(text(again, 4), "wxyz");
  transcript.recycleReplyBlock(again, 4);
  EXPECT_EQ(take(4), nullptr);
  uint8_t* last = take(4);
  EXPECT_EQ(last, first);
  EXPECT_EQ(text(last, 4), "efgh");
  gen_free_hook(last);
  // Kept blocks are freed with the channel (the leak check sees any left).
  uint8_t* kept = static_cast<uint8_t*>(gen_alloc_hook(8, 1));
  transcript.recycleReplyBlock(kept, 8);
}

TEST(TranscriptReplies, DamagedRecordsEndTheReplay) {
  TempDir dir;
  const std::string end = "transcript_probe: fatal: Unexpected end of vantrel transcript.\n";
  struct Case {
    const char* label;
    std::string mem;
    std::vector<std::string> sizes;
    std::string out;
  } cases[] = {
      {"whole", record("\x01\x02\x03\x04") + record(""), {"4", "4"}, "01020304\nnone\n"},
      {"no records", "", {"4"}, end},
      {"after the last record", record("\x01\x02\x03\x04"), {"4", "4"}, "01020304\n" + end},
      {"a cut length", std::string("\x04\x00", 2), {"4"}, end},
      {"a cut body", record("\x01\x02\x03\x04").substr(0, 6), {"4"}, end},
      // A length far beyond the file never sizes an allocation.
      {"a huge length", std::string("\xff\xff\xff\x7f", 4) + "abcd", {"4"}, end},
      {"a length past 2 GiB", std::string("\xff\xff\xff\xff", 4), {"4"}, end},
      {"a record of the wrong size",
       record("\x01\x02\x03"),
       {"4"},
       "transcript_probe: fatal: Unexpected memory response size (got 0x3, expected 0x4)\n"},
  };
  for (const Case& c : cases) {
    std::string path = dir.file("demux_inputs.mem");
    ASSERT_TRUE(write_file(path, c.mem));
    std::vector<std::string> argv{kProbe, "replies", path};
    argv.insert(argv.end(), c.sizes.begin(), c.sizes.end());
    auto r = run_child(kProbe, argv);
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.exit_status, c.out == end || c.out.find("fatal") != std::string::npos ? 255 : 0)
        << c.label << r.err;
    EXPECT_EQ(r.err, "") << c.label;
  }
}

// The replay's own steps, through the program with -replay: each failure
// to read the recording ends with its text on standard output and status
// 255, before anything in the destination is touched.
TEST(TranscriptReplay, BadInputsEndWithTheirText) {
  const std::string good_state =
      "\"Num CPUs\" : 1, \"BigEndian\" : false, \"CPU Major\" : 52, \"CPU Minor\" : 0, "
      "\"FlatLog\" : false, \"Tasks\" : [], \"Address Spaces\" : [ { \"AID\" : 2, "
      "\"Uniquifier\" : 0, \"Kernel\" : true, \"SupportsDTrace\" : false, \"ExecName\" : "
      "\"/k.elf\" } ]";
  struct Case {
    const char* label;
    std::string json;  // empty: no file
    bool info_list;    // the recording's description file
    std::string message;
  } cases[] = {
      {"no inputs", "", false, "Failed to open @/demux_inputs.json"},
      {"not JSON", "{ \"Num CPUs\" : ", false, "Failed to parse demux_inputs.json"},
      {"not an object", "[ 1 ]", false,
       "Failed to initialize DemuxTargetState from demux_inputs.json"},
      {"no description", "{ \"hvs_args\" : [] }", false,
       "Failed to initialize DemuxTargetState from demux_inputs.json"},
      {"bad arguments", "{ " + good_state + ", \"hvs_args\" : [ 1 ] }", false,
       "Failed to retrieve hvs arguments from demux_inputs.json"},
      {"no replies", "{ " + good_state + ", \"hvs_args\" : [ \"a\" ] }", true,
       "Failed to open @/demux_inputs.mem"},
      // A unified log's set-up reads the description file it was recorded
      // with.
      {"no description file", "{ " + good_state + ", \"hvs_args\" : [ \"a\" ] }", false,
       "Failed to open: @/info.list"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string label = c.label;
    if (!c.json.empty()) {
      ASSERT_TRUE(write_file(dir.file("demux_inputs.json"), c.json));
    }
    if (c.info_list) {
      ASSERT_TRUE(write_file(dir.file("info.list"), std::string("Task: 1\n")));
    }
    std::string message = c.message;
    size_t at = message.find('@');
    if (at != std::string::npos) message.replace(at, 1, dir.path());
    // An earlier run's marker stays, and no kernel-record log is begun:
    // nothing of this run is written.
    ASSERT_TRUE(write_file(dir.file("demuxer.done"), std::string()));
    auto r = run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", dir.path()});
    EXPECT_EQ(r.exit_status, 255) << label;
    EXPECT_EQ(r.out, "vantrel: fatal: " + message + "\n") << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_FALSE(exists(dir.file("vantrel_kernel_records.log"))) << label;
    EXPECT_TRUE(exists(dir.file("demuxer.done"))) << label;
  }
}

TEST(TranscriptReplay, DescriptionFilesAreCopiedToAnotherDestination) {
  TempDir replay, dest;
  ASSERT_TRUE(write_file(replay.file("info.list"), std::string("Task: 1\n")));
  ASSERT_TRUE(write_file(replay.file("callstacks.list"), std::string("Calls\n")));
  // No ready marker was recorded: it is skipped without a word. A flat log
  // without address spaces: the set-up right after the copies refuses it.
  ASSERT_TRUE(write_file(replay.file("demux_inputs.json"),
                         std::string("{ \"Num CPUs\" : 1, \"BigEndian\" : false, \"CPU Major\" : "
                                     "52, \"CPU Minor\" : 0, \"FlatLog\" : true, \"Tasks\" : [], "
                                     "\"Address Spaces\" : [] }")));
  ASSERT_TRUE(write_file(replay.file("demux_inputs.mem"), std::string()));
  auto r = run_child(VANTREL_BINARY,
                     {VANTREL_BINARY, "-replay", replay.path(), "-dest_dir", dest.path()});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "vantrel: fatal: No kernel ELF file.\n");
  EXPECT_EQ(read_file(dest.file("info.list")), "Task: 1\n");
  EXPECT_EQ(read_file(dest.file("callstacks.list")), "Calls\n");
  EXPECT_FALSE(exists(dest.file("callstacks.list.ready")));
  EXPECT_TRUE(exists(dest.file("vantrel_kernel_records.log")));
  EXPECT_FALSE(exists(replay.file("vantrel_kernel_records.log")));
}

// A destination whose description files are hard links to the recording's
// (a snapshot made with "cp -al") already holds them: the copy leaves them,
// and so the recording, whole.
TEST(TranscriptReplay, DescriptionFilesHardLinkedIntoTheDestinationStayWhole) {
  TempDir replay, dest;
  const std::map<std::string, std::string> files = {{"info.list", "Task: 1\n"},
                                                    {"callstacks.list", "Calls\n"},
                                                    {"callstacks.list.ready", "ready\n"}};
  for (const auto& [name, text] : files) {
    ASSERT_TRUE(write_file(replay.file(name), text));
    ASSERT_EQ(link(replay.file(name).c_str(), dest.file(name).c_str()), 0);
  }
  ASSERT_TRUE(write_file(replay.file("demux_inputs.json"),
                         std::string("{ \"Num CPUs\" : 1, \"BigEndian\" : false, \"CPU Major\" : "
                                     "52, \"CPU Minor\" : 0, \"FlatLog\" : true, \"Tasks\" : [], "
                                     "\"Address Spaces\" : [] }")));
  ASSERT_TRUE(write_file(replay.file("demux_inputs.mem"), std::string()));
  auto r = run_child(VANTREL_BINARY,
                     {VANTREL_BINARY, "-replay", replay.path(), "-dest_dir", dest.path()});
  // The set-up right after the copies refuses the flat log without
  // address spaces.
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "vantrel: fatal: No kernel ELF file.\n");
  for (const auto& [name, text] : files) {
    EXPECT_EQ(read_file(replay.file(name)), text) << name;
    EXPECT_EQ(read_file(dest.file(name)), text) << name;
  }
}

// A replay into an earlier run's destination whose set-up then fails: the
// earlier run's markers are gone all the same, so nothing watching for them
// takes the failed replay's outputs for complete ones.
TEST(TranscriptReplay, AReplayWhoseSetUpFailsLeavesNoStaleMarker) {
  TempDir replay, dest;
  ASSERT_TRUE(write_file(replay.file("info.list"), std::string("Task: 1\n")));
  ASSERT_TRUE(write_file(replay.file("demux_inputs.json"),
                         std::string("{ \"Num CPUs\" : 1, \"BigEndian\" : false, \"CPU Major\" : "
                                     "52, \"CPU Minor\" : 0, \"FlatLog\" : true, \"Tasks\" : [], "
                                     "\"Address Spaces\" : [] }")));
  ASSERT_TRUE(write_file(replay.file("demux_inputs.mem"), std::string()));
  for (const char* marker : {"demuxer.done", "profiler.done"})
    ASSERT_TRUE(write_file(dest.file(marker), std::string()));
  auto r = run_child(VANTREL_BINARY,
                     {VANTREL_BINARY, "-replay", replay.path(), "-dest_dir", dest.path()});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "vantrel: fatal: No kernel ELF file.\n");
  EXPECT_FALSE(exists(dest.file("demuxer.done")));
  EXPECT_FALSE(exists(dest.file("profiler.done")));
}

}  // namespace

namespace {}  // namespace

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";

// The debugger's description in line form: one core, the kernel only.
std::string kernel_info_list(const std::string& kernel) {
  return "TS freq: TIMESTAMP_FREQUENCY=0x3B9ACA00\nNum Cores: 1\nCPU Major: 52\nCPU Minor: 0\n"
         "Endian: LITTLE\nKernel: yes\nAddress space: kernel\nASID: 2\nNumber: 2\nUniquifier: 1\n"
         "Executable: " +
         kernel + "\n";
}

TEST(TranscriptRecorder, AFlatLogRecordingHasNoInfoListAndReplaysFromItsInputs) {
  const std::string kernel = VANTREL_SOURCE_DIR "/tests/elf/fixtures/x86_64.exe";
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat log" : "unified log");
    TempDir other, out;
    ASSERT_TRUE(write_file(other.file("info.list"), kernel_info_list(kernel)));
    ASSERT_TRUE(write_file(other.file("memory.img"), std::string("VTIMAGE1")));
    std::vector<std::string> argv{kRecorder, other.file("memory.img"), other.path(), out.path(),
                                  "coreStacks=1"};
    if (flat) argv.push_back("-flat");
    auto r = run_child(kRecorder, argv);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(out.file("demux_inputs.json")));
    EXPECT_TRUE(exists(out.file("demux_inputs.mem")));
    EXPECT_EQ(exists(out.file("info.list")), !flat);
    std::string inputs = read_file(out.file("demux_inputs.json"));
    EXPECT_NE(inputs.find(std::string("\"FlatLog\" : ") + (flat ? "true" : "false")),
              std::string::npos)
        << inputs;
    EXPECT_NE(inputs.find("\"hvs_args\" : [ \"coreStacks=1\" ]"), std::string::npos) << inputs;
    if (!flat) {
      EXPECT_EQ(read_file(out.file("info.list")), read_file(other.file("info.list")));
    }

    // The replay takes the flat log's description from the inputs alone
    // (another destination, with no description file of its own).
    TempDir dest;
    auto replay = run_child(kProbe, {kProbe, "replay", out.path(), dest.path()});
    EXPECT_EQ(exists(dest.file("info.list")), !flat);
    // What the recording's set-up answered, the replay's answers too.
    bool recorded_ready = r.exit_status == 0;
    EXPECT_EQ(replay.exit_status, recorded_ready ? 0 : 255) << replay.out << replay.err;
  }
}

}  // namespace

namespace {

// One core, 32-bit little-endian kernel, two chunks; the generic back end.
// Both chunks are empty: the demux walks the chain and decodes nothing.
const char* const kOneCoreScenario =
    "{\"elfClass\":32,\"cpuMajor\":52,\"cores\":[{\"newestKernel\":1,\"newestTask\":0,"
    "\"apertureStart\":\"0x100000\",\"apertureEnd\":\"0x1fffff\"}],\"oldestDecodable\":0,"
    "\"descriptors\":[{\"kernelFirst\":1048576,\"beginTime\":1000,\"older\":null,\"newer\":1,"
    "\"bytesUsed\":0,\"hasKernelEvents\":true},{\"kernelFirst\":1052672,\"beginTime\":1010,\"older\":0,\"newer\":null,"
    "\"bytesUsed\":0,\"hasKernelEvents\":true}]}";

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// What a run leaves in its output directory, file by file ("-" for none).
std::string outputs_of(const std::string& dir) {
  std::string out;
  for (const char* name : {"demuxer.done", "vantrel_kernel_records.log", "output.hvs",
                           "demuxed_dtrace", "demuxed_rtrace"}) {
    std::string path = dir + "/" + name;
    out += std::string(name) + ": " + (exists(path) ? "[" + read_file(path) + "]" : "-") + "\n";
  }
  // The history names its own path: the directory is left out.
  for (size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at))
    out.replace(at, dir.size(), "DIR");
  return out;
}

TEST(TranscriptAcceptance, ARecordingReplaysWithTheSameRequestsAndResults) {
  demuxtest::Scenario s;
  ASSERT_TRUE(s.make(kOneCoreScenario));
  const std::string install = dir_of(VANTREL_BINARY);
  TempDir rec;
  auto recorded = run_child(
      kRecorder, {kRecorder, s.image(), s.out(), rec.path(), "-ide", install, "coreStacks=1"});
  ASSERT_EQ(recorded.exit_status, 0) << recorded.out << recorded.err;
  ASSERT_EQ(lines_starting(recorded.out, "init ").size(), 1u);
  EXPECT_EQ(lines_starting(recorded.out, "init ")[0].substr(0, 11), "init ready ");
  std::vector<std::string> reads = lines_starting(recorded.out, "read ");
  EXPECT_FALSE(reads.empty());
  // The recording names the installation of the machine that made it; the
  // replay loads its libraries from its own directory instead.
  std::string inputs = read_file(rec.file("demux_inputs.json"));
  const std::string recorded_install = "\"IDE install dir\" : \"" + install + "\"";
  size_t at = inputs.find(recorded_install);
  ASSERT_NE(at, std::string::npos) << inputs;
  inputs.replace(at, recorded_install.size(), "\"IDE install dir\" : \"/nowhere/ide\"");
  ASSERT_TRUE(write_file(rec.file("demux_inputs.json"), inputs));

  // The same reads, in the same order, replayed elsewhere. The probe loads
  // the history writer from its own directory, as the program does.
  TempDir install_copy, elsewhere;
  const std::string probe = install_copy.file("transcript_probe");
  ASSERT_EQ(run_child("/bin/cp", {"cp", kProbe, probe}).exit_status, 0);
  for (const char* library : {"64_hvs_write.so", "64_dnmsearch.so"})
    ASSERT_EQ(symlink((install + "/" + library).c_str(), install_copy.file(library).c_str()), 0);
  auto listed = run_child(probe, {probe, "replay", rec.path(), elsewhere.path()});
  EXPECT_EQ(listed.exit_status, 0) << listed.out << listed.err;
  EXPECT_EQ(lines_starting(listed.out, "read "), reads);
  EXPECT_TRUE(exists(elsewhere.file("demuxer.done")));

  // The program's replay in place and into another directory: the same
  // outputs, and "demuxer.done" although nothing was decoded.
  TempDir other;
  auto in_place = run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path()});
  auto moved =
      run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", other.path()});
  EXPECT_EQ(in_place.exit_status, 0) << in_place.out << in_place.err;
  EXPECT_EQ(moved.exit_status, 0) << moved.out << moved.err;
  EXPECT_EQ(in_place.out, moved.out);
  EXPECT_EQ(outputs_of(rec.path()), outputs_of(other.path()));
  EXPECT_TRUE(exists(other.file("demuxer.done")));
  EXPECT_EQ(read_file(other.file("info.list")), read_file(rec.file("info.list")));

  // A ".mem" cut short by one byte ends the replay.
  TempDir cut;
  for (const char* name : {"demux_inputs.json", "info.list"})
    ASSERT_TRUE(write_file(cut.file(name), read_file(rec.file(name))));
  std::string mem = read_file(rec.file("demux_inputs.mem"));
  ASSERT_FALSE(mem.empty());
  ASSERT_TRUE(write_file(cut.file("demux_inputs.mem"), mem.substr(0, mem.size() - 1)));
  auto r = run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", cut.path()});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "vantrel: fatal: Unexpected end of vantrel transcript.\n");
  EXPECT_FALSE(exists(cut.file("demuxer.done")));
}

// Every file of a directory with its contents.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    out[entry.path().filename().string()] = read_file(entry.path().string());
  return out;
}

// Replays into the directory of an earlier run. An earlier coverage run's
// marker goes (a replay writes no profiles, and the marker would say they
// are complete); its profiles stay. Then recordings that cannot be
// replayed (a file missing, or there but unusable), named with the
// destination of that finished run: the replay ends naming the recording's
// file, and the finished run's outputs (its kernel-record log, its marker,
// the description file it was set up from) stay as they were.
TEST(TranscriptAcceptance, ReplaysIntoAnEarlierRunsDestination) {
  demuxtest::Scenario s;
  ASSERT_TRUE(s.make(kOneCoreScenario));
  TempDir rec, out;
  auto recorded = run_child(
      kRecorder, {kRecorder, s.image(), s.out(), rec.path(), "-ide", dir_of(VANTREL_BINARY)});
  ASSERT_EQ(recorded.exit_status, 0) << recorded.out << recorded.err;
  ASSERT_TRUE(write_file(out.file("profiler.done"), std::string()));
  ASSERT_TRUE(write_file(out.file("app.elf_9_dtrace.pro"), std::string("old profile")));
  auto finished =
      run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", out.path()});
  ASSERT_EQ(finished.exit_status, 0) << finished.out;
  ASSERT_TRUE(exists(out.file("demuxer.done")));
  EXPECT_FALSE(exists(out.file("profiler.done")));
  EXPECT_EQ(read_file(out.file("app.elf_9_dtrace.pro")), "old profile");
  // The destination's description is another recording's, and so are its
  // call stacks.
  ASSERT_TRUE(write_file(out.file("info.list"),
                         read_file(rec.file("info.list")) + "TS freq: TIMESTAMP_FREQUENCY=0x10\n"));
  ASSERT_TRUE(
      write_file(out.file("callstacks.list"), std::string("\"0x7\" {\n  Calls = \"0x10\"\n}\n")));
  ASSERT_TRUE(write_file(out.file("callstacks.list.ready"), std::string()));
  const std::map<std::string, std::string> before = files_of(out.path());
  ASSERT_EQ(before.count("vantrel_kernel_records.log"), 1u);

  // What is left of the recording's description file when it is cut, and
  // bytes of no format.
  const std::string cut = read_file(rec.file("info.list")).substr(0, 10);
  std::string noise;
  for (uint32_t x = 12345, i = 0; i < 64; ++i)
    noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  enum Damage { kMissing, kText, kLinkToNull, kDirectory };
  struct Case {
    const char* label;
    const char* file;  // the recording's damaged file (null: no recording at all)
    Damage damage;
    std::string text;     // its bytes, for kText
    std::string message;  // the last line; "@" is the recording's directory
    bool in_place_too;    // an in-place replay ends the same way
  } cases[] = {
      {"no recording", nullptr, kMissing, "",
       "Failed to open @/demux_inputs.json: " + std::string(std::strerror(ENOENT)), false},
      {"no description file", "info.list", kMissing, "", "Failed to open: @/info.list", true},
      {"no replies", "demux_inputs.mem", kMissing, "", "Failed to open @/demux_inputs.mem", true},
      // There, but not a description the set-up can read.
      {"an empty description", "info.list", kText, "", "Invalid file format: @/info.list", true},
      {"a description of NUL bytes", "info.list", kText, std::string(64, '\0'),
       "Invalid file format: @/info.list", true},
      {"a cut description", "info.list", kText, cut, "Failed to read: @/info.list", true},
      {"a description of noise", "info.list", kText, noise, "Failed to read: @/info.list", true},
      // Not regular files: each would pass an open.
      {"a description linked to /dev/null", "info.list", kLinkToNull, "",
       "Failed to open: @/info.list: No such device or address", true},
      {"a description that is a directory", "info.list", kDirectory, "",
       "Failed to open: @/info.list: Is a directory", true},
      {"replies that are a directory", "demux_inputs.mem", kDirectory, "",
       "Failed to open @/demux_inputs.mem: Is a directory", true},
      // Only copied when the outputs go elsewhere; in place the list is
      // read after the demux, which warns.
      {"a call-stack list that is a directory", "callstacks.list", kDirectory, "",
       "Failed to open @/callstacks.list: Is a directory", false},
  };
  for (const Case& c : cases) {
    TempDir copy;
    std::string dir = copy.path();
    if (c.file == nullptr) {
      dir = copy.file("nosuch");
    } else {
      for (const char* name : {"demux_inputs.json", "demux_inputs.mem", "info.list"}) {
        if (name != std::string(c.file)) {
          ASSERT_TRUE(write_file(copy.file(name), read_file(rec.file(name))));
        }
      }
      const std::string damaged = copy.file(c.file);
      bool made = true;
      if (c.damage == kText) made = write_file(damaged, c.text);
      if (c.damage == kLinkToNull) made = symlink("/dev/null", damaged.c_str()) == 0;
      if (c.damage == kDirectory) made = mkdir(damaged.c_str(), 0700) == 0;
      ASSERT_TRUE(made) << c.label;
    }
    std::string want = "vantrel: fatal: " + c.message + "\n";
    want.replace(want.find('@'), 1, dir);
    auto last_line = [](const std::string& text) {
      size_t at = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
      return at == std::string::npos ? text : text.substr(at + 1);
    };
    auto r = run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", dir, "-dest_dir", out.path()});
    EXPECT_EQ(r.exit_status, 255) << c.label;
    EXPECT_EQ(last_line(r.out), want) << c.label << ": " << r.out;
    EXPECT_TRUE(files_of(out.path()) == before) << c.label;
    if (!c.in_place_too) continue;
    // In place, the same failure, and nothing of the run is written.
    auto in_place = run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", dir});
    EXPECT_EQ(in_place.exit_status, 255) << c.label;
    EXPECT_EQ(in_place.out, r.out) << c.label;
    EXPECT_FALSE(exists(copy.file("vantrel_kernel_records.log"))) << c.label;
  }
}

// A task of the kernel's log whose description asks for its call stack
// after the run: an address space with a program, and the task's entity
// records, newest last.
const char* const kDelayedStackScenario =
    "{\"elfClass\":32,\"cpuMajor\":52,\"programs\":[{\"file\":\"app.elf\",\"functions\":"
    "[{\"name\":\"main\",\"address\":4096,\"size\":64}]}],\"addressSpaces\":[{\"name\":\"app\","
    "\"aid\":48,\"number\":5,\"executable\":\"@app.elf\",\"tasks\":[{\"tid\":7,\"name\":\"main\","
    "\"number\":6}]}],\"cores\":[{\"records\":[{\"k\":\"TASK_DISPATCH_TO\",\"tid\":7,\"pc\":4096},"
    "{\"k\":\"TASK_DISPATCH_FROM\",\"tid\":7,\"pc\":4100},{\"k\":\"ENTITY\",\"id\":7,\"domain\":5,"
    "\"entity\":6,\"name\":\"main\",\"path\":\"@app.elf\"},{\"k\":\"ENTITY\",\"id\":48,"
    "\"domain\":0,\"entity\":5,\"name\":\"app\",\"path\":\"@app.elf\"}]}]}";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A recording without the call-stack list or its marker, replayed into the
// destination of a run that had both: that run's stack is not attached,
// and the replay writes what it writes in place (the warning included).
TEST(TranscriptAcceptance, CallStacksTheRecordingLacksAreNotTakenFromTheDestination) {
  demuxtest::Scenario s;
  ASSERT_TRUE(s.make(kDelayedStackScenario));
  std::string info = read_file(s.infoList());
  const std::string task_line = "Task: 7 main\n";
  ASSERT_NE(info.find(task_line), std::string::npos) << info;
  info.insert(info.find(task_line) + task_line.size(), "Delayed Call Stack\n");
  ASSERT_TRUE(write_file(s.infoList(), info));
  ASSERT_TRUE(write_file(s.out() + "/callstacks.list",
                         std::string("\"0x7\" {\n  Calls = \"0x1010 0x1020\"\n}\n")));
  ASSERT_TRUE(write_file(s.out() + "/callstacks.list.ready", std::string()));
  TempDir rec, finished;
  auto recorded = run_child(
      kRecorder, {kRecorder, s.image(), s.out(), rec.path(), "-ide", dir_of(VANTREL_BINARY)});
  ASSERT_EQ(recorded.exit_status, 0) << recorded.out << recorded.err;
  auto with_stack = run_child(
      VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", finished.path()});
  ASSERT_EQ(with_stack.exit_status, 0) << with_stack.out;
  ASSERT_TRUE(exists(finished.file("callstacks.list.ready")));
  const std::map<std::string, std::string> earlier = files_of(finished.path());

  struct Case {
    const char* label;
    std::vector<const char*> kept;  // of the recording's call-stack files
  } cases[] = {
      {"no list", {"callstacks.list.ready"}},
      {"no marker", {"callstacks.list"}},
      {"neither", {}},
  };
  for (const Case& c : cases) {
    TempDir copy, dest;
    for (const char* name : {"demux_inputs.json", "demux_inputs.mem", "info.list"})
      ASSERT_TRUE(write_file(copy.file(name), read_file(rec.file(name))));
    for (const char* name : c.kept)
      ASSERT_TRUE(write_file(copy.file(name), read_file(rec.file(name))));
    for (const auto& [name, bytes] : earlier) ASSERT_TRUE(write_file(dest.file(name), bytes));

    auto in_place = run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", copy.path()});
    auto moved = run_child(VANTREL_BINARY,
                           {VANTREL_BINARY, "-replay", copy.path(), "-dest_dir", dest.path()});
    EXPECT_EQ(in_place.exit_status, 0) << c.label << in_place.out;
    EXPECT_EQ(moved.exit_status, 0) << c.label << moved.out;
    EXPECT_NE(in_place.out.find("delayed call stacks are not attached"), std::string::npos)
        << c.label << in_place.out;
    EXPECT_EQ(replaced(moved.out, dest.path(), "DIR"), replaced(in_place.out, copy.path(), "DIR"))
        << c.label;
    EXPECT_EQ(outputs_of(dest.path()), outputs_of(copy.path())) << c.label;
    // Without the stack the history is shorter than the finished run's.
    EXPECT_LT(read_file(dest.file("output.hvs")).size(), earlier.at("output.hvs").size())
        << c.label;
    // The destination's call-stack files are the recording's.
    for (const char* name : {"callstacks.list", "callstacks.list.ready"})
      EXPECT_EQ(exists(dest.file(name)), exists(copy.file(name))) << c.label << " " << name;
  }
}

TEST(TranscriptAcceptance, ARefusedSetUpEndsTheReplayWithItsReason) {
  demuxtest::Scenario s;
  ASSERT_TRUE(s.make(kOneCoreScenario));
  TempDir rec;
  // An act-like version from newer tools: the live set-up refuses it, and
  // so does its replay, which then has nothing sound to demux.
  auto recorded =
      run_child(kRecorder, {kRecorder, s.image(), s.out(), rec.path(), "-ide",
                            dir_of(VANTREL_BINARY), "-act_like", "{ \"Version\" : 3 }"});
  EXPECT_EQ(recorded.exit_status, 1) << recorded.out << recorded.err;
  const std::string reason =
      "The loaded Debug Snapshot was generated with newer tools.\nTo use History and Rewindor you "
      "will need to load it with newer tools.\n";
  ASSERT_TRUE(write_file(rec.file("demuxer.done"), std::string()));  // an earlier run's
  auto r = run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path()});
  EXPECT_EQ(r.exit_status, 255) << r.err;
  EXPECT_EQ(r.out, "vantrel: fatal: " + reason + "\n");
  EXPECT_FALSE(exists(rec.file("demuxer.done")));
}

}  // namespace
