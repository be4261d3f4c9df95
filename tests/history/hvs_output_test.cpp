// The history output in child processes: the entry buffer and its packet
// mark, progress and the free-space guard, the hvs arguments, history off,
// and what reaches "output.hvs".
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/hvs_file_reader.h"
#include "history/hvs_probe_run.h"

namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;

std::vector<std::string> init(const TempDir& dir,
                              const std::string& lib = VANTREL_HVS_STANDIN_DIR) {
  return {"init", dir.path(), lib, "-"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the converter's set-up hands over when the output opens (two cores):
// five signal declarations one by one, then the buffered statuses and
// groups, the cores and the time base, which the probe writes out before
// its commands.
const std::vector<size_t> kSetupCalls = {1, 1, 1, 1, 1, 34};
constexpr size_t kSetupEntries = 39;

std::vector<size_t> withSetup(std::vector<size_t> counts) {
  counts.insert(counts.begin(), kSetupCalls.begin(), kSetupCalls.end());
  return counts;
}

// The entries after the converter's set-up.
std::vector<std::vector<uint8_t>> afterSetup(const HvsFile& f) {
  std::vector<std::vector<uint8_t>> e = f.entries();
  e.erase(e.begin(), e.begin() + static_cast<long>(std::min(kSetupEntries, e.size())));
  return e;
}

std::vector<size_t> dataCounts(const HvsFile& f) {
  std::vector<size_t> n;
  for (const HvsFileCall& c : f.calls)
    if (c.kind == 'D') n.push_back(c.entries.size());
  return n;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HvsOutputBuffer, OnePacketMayFillTheBufferButNotMore) {
  TempDir dir;
  auto r = runHvsProbe(
      init(dir) + std::vector<std::string>{"mark", "0", "fill", "3276", "fill", "1"}, true);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "initialized=1\nbuffered=3276\n");
  EXPECT_THAT(r.err,
              HasSubstr("fatal: KAVRO record generated more than 3276 HVS_WriteEntry records!"));
  // The fatal path closes the history: the full buffer is written.
  HvsFile f = readHvsFile(dir.file("output.hvs"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(dataCounts(f), withSetup({3276}));
}

TEST(HvsOutputBuffer, FullBufferKeepsTheCurrentPacket) {
  TempDir dir;
  auto r = runHvsProbe(init(dir) + std::vector<std::string>{"fill", "3276", "mark", "1000", "fill",
                                                            "1", "first", "close"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "initialized=1\nbuffered=3276\nbuffered=2277\nfirst=1000\nclosed\n");
  HvsFile f = readHvsFile(dir.file("output.hvs"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(dataCounts(f), withSetup({1000, 2277}));
  std::vector<std::vector<uint8_t>> e = afterSetup(f);
  ASSERT_EQ(e.size(), 3277u);
  for (size_t i : {size_t{0}, size_t{999}, size_t{1000}, size_t{3275}})
    EXPECT_EQ(hvsLe(e[i], 0, 2), i);
  // Without a mark everything goes.
  TempDir dir2;
  r = runHvsProbe(init(dir2) + std::vector<std::string>{"fill", "3277", "close"});
  EXPECT_EQ(r.out, "initialized=1\nbuffered=1\nclosed\n");
  EXPECT_EQ(dataCounts(readHvsFile(dir2.file("output.hvs"))), withSetup({3276, 1}));
}

TEST(HvsOutputProgress, ProgressEntryThenFlush) {
  TempDir dir;
  auto r =
      runHvsProbe(init(dir) + std::vector<std::string>{"fill", "2", "progress", "25.5", "close"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  HvsFile f = readHvsFile(dir.file("output.hvs"));
  ASSERT_TRUE(f.ok);
  std::string kinds;
  for (const HvsFileCall& c : f.calls) kinds += c.kind;
  // Options, open, the set-up, the progress write and its flush, then the
  // close's flush.
  EXPECT_EQ(kinds, "SSP" + std::string(kSetupCalls.size(), 'D') + "DFFC");
  ASSERT_EQ(dataCounts(f), withSetup({3}));
  const std::vector<uint8_t>& p = f.calls[3 + kSetupCalls.size()].entries[2];
  EXPECT_EQ(hvsLe(p, 0, 8), 0u);
  EXPECT_EQ(p[8], 1);
  EXPECT_EQ(hvsLe(p, 12, 4), 14u);
  EXPECT_EQ(hvsLe(p, 16, 4), 0x41CC0000u);  // 25.5f
}

TEST(HvsOutputProgress, FreeSpaceCheckedOnCallsOneElevenTwentyOne) {
  const std::string low = "786431999";
  const std::string enough = "786432000";
  struct Case {
    std::vector<std::string> commands;
    int status;
    std::string last_marker;
  } cases[] = {
      {{"free", low, "progress", "1"}, 255, ""},
      {{"free",     enough,     "progress", "1",        "free",     low,        "progress",
        "2",        "progress", "3",        "progress", "4",        "progress", "5",
        "progress", "6",        "progress", "7",        "progress", "8",        "progress",
        "9",        "progress", "10",       "say",      "after10",  "progress", "11"},
       255,
       "after10"},
      {{"free",     enough, "progress", "1",  "progress", "2",       "progress", "3",
        "progress", "4",    "progress", "5",  "progress", "6",       "progress", "7",
        "progress", "8",    "progress", "9",  "progress", "10",      "progress", "11",
        "free",     low,    "progress", "12", "progress", "13",      "progress", "14",
        "progress", "15",   "progress", "16", "progress", "17",      "progress", "18",
        "progress", "19",   "progress", "20", "say",      "after20", "progress", "21"},
       255,
       "after20"},
      {{"free", enough, "progress", "1", "progress", "2", "close"}, 0, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto r = runHvsProbe(init(dir) + c.commands, c.status != 0);
    EXPECT_EQ(r.exit_status, c.status) << c.commands.size();
    if (c.status == 0) continue;
    EXPECT_THAT(r.err, HasSubstr("fatal: History log processing aborted because there is less "
                                 "than 750MB remaining in \"" +
                                 dir.path() +
                                 "\"\nYou can control where temporary files are stored with "
                                 "the TMP environment variable.\n"));
    if (!c.last_marker.empty()) {
      std::string tail = c.last_marker + "\n";
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    }
  }
}

TEST(HvsOutputInit, OptionsReachTheLibraryBeforeTheFile) {
  TempDir dir;
  auto r = runHvsProbe(init(dir) + std::vector<std::string>{"close"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  HvsFile f = readHvsFile(dir.file("output.hvs"));
  ASSERT_TRUE(f.ok);
  ASSERT_GE(f.calls.size(), 3u);
  EXPECT_EQ(f.calls[0].kind, 'S');
  EXPECT_EQ(f.calls[0].a, "-ZUseCoreStacks");
  EXPECT_FALSE(f.calls[0].has_b);
  EXPECT_EQ(f.calls[1].a, "Name");  // split at the first "="
  EXPECT_TRUE(f.calls[1].has_b);
  EXPECT_EQ(f.calls[1].b, "Value=More");
  EXPECT_EQ(f.calls[2].kind, 'P');
  EXPECT_EQ(f.calls[2].a, dir.path() + "/output.hvs");
}

TEST(HvsOutputInit, LoadFailureIsFatal) {
  TempDir dir;
  auto r = runHvsProbe(init(dir, hvsVariant("v12")), true);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_THAT(r.err, HasSubstr("fatal: Failed to initialize hvs_write"));
}

// A history the library cannot write ends the run through the fatal
// path, after the library's own report.
TEST(HvsOutputFile, AHistoryTheLibraryCannotWriteIsFatal) {
  TempDir dir;
  // A full disk: a file-size limit of 4 bytes.
  auto r = runHvsProbe(init(dir) + std::vector<std::string>{"close"}, true, 4);
  EXPECT_EQ(r.exit_status, 255) << r.err;
  EXPECT_EQ(r.out, "initialized=1\n");  // never "closed"
  const std::string said = "error: hvs_write: cannot write \"" + dir.file("output.hvs") +
                           "\": " + std::strerror(EFBIG) + "\n";
  const std::string fatal = "fatal: The history in \"" + dir.path() + "\" could not be written.\n";
  ASSERT_THAT(r.err, HasSubstr(said));
  EXPECT_THAT(r.err.substr(r.err.find(said)), HasSubstr(fatal));
}

TEST(HvsOutputPackets, HistoryOffTurnsTheLoopEveryThousand) {
  auto r = runHvsProbe({"off", "packets", "2999"});
  EXPECT_EQ(r.out, "turns=2\n");
  r = runHvsProbe({"off", "packets", "999"});
  EXPECT_EQ(r.out, "turns=0\n");
}

// A set-up that switched the history off (a flat log, or a description
// taken from the request) still starts the output; the run's time base,
// progress and end must then leave the writer alone, which is not loaded.
TEST(HvsOutputPackets, HistoryOffWritesNoTimeBaseProgressOrFile) {
  TempDir dir;
  auto r = runHvsProbe(std::vector<std::string>{"off"} + init(dir) +
                       std::vector<std::string>{"timebase", "5", "progress", "50", "close"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "initialized=1\ntime base set\nprogress done\nclosed\n");
  EXPECT_NE(access(dir.file("output.hvs").c_str(), F_OK), 0);
}

TEST(HvsOutputStrings, EscapingByProgramOrLibrary) {
  struct Case {
    std::string lib;
    std::string stored;
  } cases[] = {
      {VANTREL_HVS_STANDIN_DIR, "a\\tb\\x01"},
      {hvsVariant("nocap"), "a\\tb\\x01"},
      {hvsVariant("escapes"), "a\tb\x01"},  // the library escapes itself
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto r = runHvsProbe(init(dir, c.lib) + std::vector<std::string>{"str", "a\tb\x01", "close"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    HvsFile f = readHvsFile(dir.file("output.hvs"));
    ASSERT_TRUE(f.ok) << c.lib;
    // The newest string (the set-up's come first).
    ASSERT_FALSE(f.strings.empty()) << c.lib;
    EXPECT_EQ(f.strings.rbegin()->second, c.stored) << c.lib;
  }
}

TEST(HvsOutputFile, ScriptedSequenceGolden) {
  TempDir dir;
  auto r = runHvsProbe(init(dir) + std::vector<std::string>{"script", "close"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string text = readText(dir.file("output.hvs.txt"));
  std::string golden =
      readText(std::string(VANTREL_SOURCE_DIR) + "/tests/history/golden/script.hvs.txt");
  // The output directory differs per run.
  size_t at = golden.find("$DIR");
  ASSERT_NE(at, std::string::npos);
  golden.replace(at, 4, dir.path());
  EXPECT_EQ(text, golden);

  // The reader sees the same entries in "output.hvs".
  HvsFile f = readHvsFile(dir.file("output.hvs"));
  ASSERT_TRUE(f.ok);
  std::vector<std::vector<uint8_t>> e = afterSetup(f);
  std::vector<uint32_t> types;
  for (const auto& x : e) types.push_back(static_cast<uint32_t>(hvsLe(x, 12, 4)));
  EXPECT_EQ(types, (std::vector<uint32_t>{2, 8, 10, 4, 17, 24, 18, 27, 27, 14, 13}));
  EXPECT_EQ(f.strings.at(hvsLe(e[0], 24, 8)), "Core 0");
  EXPECT_EQ(f.strings.at(hvsLe(e[2], 24, 8)), "Ready");
  EXPECT_EQ(f.strings.at(hvsLe(e[6], 56, 8)), "tab\\there");
  // The Log Enabled value comes at the first timed entry, once.
  EXPECT_EQ(hvsLe(e[4], 0, 8), 1000u);
  EXPECT_EQ(hvsLe(e[4], 16, 8), 0xFFFFFFFFu);
  // Lock state: the packed handle, then the owner reference 1 * 32 + 2.
  uint64_t owned = 0;
  for (const auto& s : f.strings)
    if (s.second == "Owned by") owned = s.first;
  EXPECT_EQ(e[7][33], owned & 0xFF);
  EXPECT_EQ(hvsLe(e[7], 34, 6), owned >> 8);
  EXPECT_EQ(hvsLe(e[7], 41, 4), 34u);
  EXPECT_EQ(e[8][33], 1);
  EXPECT_EQ(hvsLe(e[8], 41, 4), 0xFFFFFFFFu);
  // The time base bypasses the buffer: property 6 and its value, scaled by
  // the sub-tick shift of 1 MHz (15).
  EXPECT_EQ(hvsLe(e[10], 48, 4), 6u);
  EXPECT_EQ(hvsLe(e[10], 56, 8), 0x91A0000u);
}

TEST(HvsOutputFile, SignalDeclarationsBothForms) {
  TempDir dir;
  auto r = runHvsProbe(init(dir) + std::vector<std::string>{"signals", "close"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  HvsFile f = readHvsFile(dir.file("output.hvs"));
  ASSERT_TRUE(f.ok);
  // Each declaration is handed over alone.
  ASSERT_EQ(dataCounts(f), withSetup({1, 1}));
  std::vector<std::vector<uint8_t>> e = afterSetup(f);
  ASSERT_FALSE(f.strings.empty());
  uint64_t sig = f.strings.rbegin()->first;
  ASSERT_EQ(f.strings.rbegin()->second, "Sig");
  std::vector<uint8_t> form0(80, 0), form1(80, 0);
  auto put = [](std::vector<uint8_t>& b, int off, uint64_t v, int w) {
    for (int i = 0; i < w; ++i)
      b[static_cast<size_t>(off + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (auto* b : {&form0, &form1}) {
    put(*b, 8, 1, 1);
    put(*b, 12, 15, 4);
    put(*b, 16, 0x11110000, 8);
    put(*b, 24, sig, 8);
  }
  put(form0, 32, 3, 4);
  put(form0, 40, 4, 4);
  put(form0, 60, 0x1234, 2);
  put(form0, 62, 0x56, 1);
  put(form1, 32, 5, 4);
  put(form1, 40, 6, 4);
  put(form1, 56, 0xBC, 1);
  put(form1, 57, 1, 1);
  put(form1, 58, 0x789A, 2);
  EXPECT_EQ(e[0], form0);
  EXPECT_EQ(e[1], form1);
}

}  // namespace
