// Host-log files left by real child processes: the exit dump, the live
// mapped buffers after SIGKILL, the dumps on fatal signals, unhandled
// exceptions and assertions, and the buffer size from the environment.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/hostlog_reader.h"

namespace {

namespace fs = std::filesystem;
using hostlog_reader::Record;

// VANTREL_PROBE_DIR has to be a compile-time definition that a std::string can be built from. The
// tests run this one binary, and the argument after its own path picks the scenario.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/hostlog_probe";
// The tests of a normal exit compare the child's whole stderr with this line, so one extra message
// from the log code makes them fail.
const std::string kInfoLine = "hostlog_probe: info: probe says 7\n";
// With handle_segv and handle_sigbus at 0, AddressSanitizer leaves these signals to the program's
// own handlers, which the abort tests need. The leak check is off because it could change the exit
// status and stderr. Without the sanitizer the variable has no effect.
const std::string kAsan = "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0";

// The ids stay text because they go straight into file names. What rest holds depends on the
// scenario: the dump path for "exit", the buffer size for "setsize", the worker's thread id for
// "thread".
struct Ids {
  std::string pid, tid, rest;
};

// Takes two whitespace-separated words, skips further whitespace and reads the remainder of that
// line. "12 12\n65536\n" gives pid "12", tid "12" and rest "65536"; with nothing after the ids,
// rest stays empty.
Ids ids_of(const std::string& out) {
  std::istringstream in(out);
  Ids ids;
  in >> ids.pid >> ids.tid;
  std::getline(in >> std::ws, ids.rest);
  return ids;
}

// Directory iteration has no defined order, hence the sort. Callers compare the complete list, so
// an unexpected extra file fails a test just as a missing one does.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Type 3 records carry the time counter's high word and can turn up between any two others. Tests
// that index records or look at the last one would otherwise fail now and then.
std::vector<Record> without_high_words(const std::vector<Record>& all) {
  std::vector<Record> out;
  for (const Record& r : all)
    if (r.type != 3) out.push_back(r);
  return out;
}

// Both name and text must match exactly; position, type and number of matches play no part.
bool has_text(const std::vector<Record>& recs, const std::string& name, const std::string& text) {
  for (const Record& r : recs)
    if (r.name == name && r.text == text) return true;
  return false;
}

// Builds the part of the fallback directory's name that is the same for each child on this host
// and user. Callers add the child's pid and a four-digit number, as in "123_0000".
std::string abort_base() {
  char host[256] = "";
  gethostname(host, sizeof host);
  return std::string("QXR_RNE_") + host + "_" + getpwuid(geteuid())->pw_name + "_";
}

TEST(HostLogFiles, NormalExitWritesTheDumpIntoTheAbsoluteDumpPath) {
  testsupport::TempDir tmp;
  // A relative path, taken against the child's current directory.
  fs::path old = fs::current_path();
  // The child inherits the current directory, so it is changed around the run. It is put back
  // before the first ASSERT, because a failed check leaves the test at once and later tests would
  // then run in this directory.
  fs::current_path(tmp.path());
  auto r = testsupport::run_child(kProbe, {kProbe, "exit"}, {kAsan, "QXR_RNE_DUMP_PATH=./dumps/"});
  fs::current_path(old);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, kInfoLine);
  Ids ids = ids_of(r.out);
  std::string dir = tmp.file("dumps");
  EXPECT_EQ(ids.rest, dir) << "the environment holds the absolute path";
  // The exit dump and the live mapped file lie side by side. For equal ids ".rne" sorts before
  // "_map.rne", since '.' comes before '_' in ASCII.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{ids.pid + "_" + ids.tid + ".rne",
                                                     ids.pid + "_" + ids.tid + "_map.rne"}));
  auto f = hostlog_reader::read_file(dir + "/" + ids.pid + "_" + ids.tid + ".rne");
  EXPECT_EQ(f.byte(72), 1) << "dumping flag";
  EXPECT_EQ(std::to_string(f.thread_id()), ids.tid);
  // Positions in the header mean something only relative to the data start. Before any wrap, their
  // difference is exactly the number of data bytes dumped.
  EXPECT_EQ(f.write_pos() - f.data_start(), f.data.size());
  auto recs = without_high_words(f.records());
  ASSERT_GE(recs.size(), 4u);
  // The set-up marker: a value named by the bytes 1 to 15, first after the
  // switch records settled earlier in start-up.
  std::string marker;
  for (char c = 1; c <= 15; ++c) marker += c;
  // Steps over the leading switch records. The bound m + 1 < size keeps m a valid index even if
  // nothing but GSWITCH records were there.
  size_t m = 0;
  while (m + 1 < recs.size() && recs[m].name == "GSWITCH") ++m;
  EXPECT_EQ(recs[m].type, 6u);
  EXPECT_EQ(recs[m].name, marker);
  // Fifteen characters and the terminating zero make 16 bytes, already a multiple of four, so no
  // padding is added.
  EXPECT_EQ(recs[m].name_bytes, 16u);
  EXPECT_EQ(recs[m].value, 1u);
  EXPECT_TRUE(has_text(recs, "probe", "exit"));
  // Every message of the message output is copied in, under its level.
  EXPECT_TRUE(has_text(recs, "info", "hostlog_probe: info: probe says 7"));
  // This record is written just before the dump is made, so it has to be the last one in the file.
  EXPECT_EQ(recs.back().name, "rnedump");
  EXPECT_EQ(recs.back().text, "RNEDump_DumpIfEnabled: about to call KAVRO_DumpAllRNEFiles");
  // Type 18 is a scope entry, and depth 1 means that "outer" was the first level entered on
  // "Stack". Its place among the other records is left open.
  bool scope = false;
  for (const Record& rec : recs)
    scope =
        scope || (rec.type == 18 && rec.name == "Stack" && rec.depth == 1 && rec.text == "outer");
  EXPECT_TRUE(scope);
  // Teardown lines come after the dump and are not in it.
  EXPECT_FALSE(has_text(recs, "indgeninit", "gen_destruct: returning"));
}

TEST(HostLogFiles, NoMapLogsKeepsTheExitDumpOnly) {
  testsupport::TempDir tmp;
  // The variable takes away only the mapped file. Records are still collected in a buffer, as the
  // exit dump shows.
  auto r =
      testsupport::run_child(kProbe, {kProbe, "exit"},
                             {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path(), "QXR_KAVRO_NO_MAP_LOGS=1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Ids ids = ids_of(r.out);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{ids.pid + "_" + ids.tid + ".rne"});
}

TEST(HostLogFiles, MappedBufferSurvivesSigkill) {
  testsupport::TempDir tmp;
  auto r =
      testsupport::run_child(kProbe, {kProbe, "kill"}, {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path()});
  // SIGKILL cannot be caught, so no exit or signal code ran in the child. Whatever the file holds
  // got there through the mapping alone.
  EXPECT_EQ(r.signal, SIGKILL);
  Ids ids = ids_of(r.out);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{ids.pid + "_" + ids.tid + "_map.rne"});
  auto f = hostlog_reader::read_file(tmp.file(ids.pid + "_" + ids.tid + "_map.rne"));
  // 10485760 is the default size, 10 * 1024 * 1024. Unlike a dump, which stops after the records,
  // the mapped file holds the whole data area, used or not.
  EXPECT_EQ(f.data.size(), 10485760u) << "the whole buffer is mapped";
  EXPECT_EQ(f.byte(72), 0) << "never dumped";
  // Offset 88 holds the time of the dump and stays 0 until one is made.
  EXPECT_EQ(f.u64(88), 0u);
  EXPECT_EQ(std::to_string(f.thread_id()), ids.tid);
  auto recs = without_high_words(f.records());
  ASSERT_FALSE(recs.empty());
  // The last record before the signal must be complete and the last one found, although the data
  // area goes on behind it.
  EXPECT_EQ(recs.back().name, "probe");
  EXPECT_EQ(recs.back().text, "before kill");
}

// reason is looked for in stderr and trace among the "rnedump" records; trace must not be null,
// since it is turned into a std::string. A non-null signal_record switches on the search for the
// signal's own record.
struct AbortCase {
  const char* scenario;
  const char* reason;
  const char* trace;  // the reason's own record, if any
  const char* signal_record;
};

class HostLogAbort : public testing::TestWithParam<AbortCase> {};

TEST_P(HostLogAbort, DumpsAndSaysWhere) {
  const AbortCase& c = GetParam();
  testsupport::TempDir tmp;
  auto r = testsupport::run_child(kProbe, {kProbe, c.scenario},
                                  {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path()});
  // Even after a segmentation fault the child ends by exiting with status 1, not by the signal:
  // the handler makes its dump and then leaves the process itself.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  // A search, not a comparison, because a scenario may print lines of its own first; a failed
  // assertion, for one, is reported before this message.
  EXPECT_NE(r.err.find(std::string("Program \"hostlog_probe\" has ") + c.reason +
                       ". RNE logs of this event are in " + tmp.path() + "\n"),
            std::string::npos)
      << r.err;
  Ids ids = ids_of(r.out);
  auto f = hostlog_reader::read_file(tmp.file(ids.pid + "_" + ids.tid + ".rne"));
  auto recs = without_high_words(f.records());
  EXPECT_TRUE(
      has_text(recs, "rnedump", "RNEDump_DoOnAbortDump: about to call KAVRO_DumpAllRNEFiles"));
  EXPECT_TRUE(has_text(recs, "rnedump", c.trace));
  // Only the two segv scenarios expect this record: a type 14 entry whose 64-bit value is the
  // signal number. "terminate" has none, although its message speaks of a signal.
  if (c.signal_record != nullptr) {
    bool found = false;
    for (const Record& rec : recs)
      found = found || (rec.type == 14 && rec.name == "rnedump_abort_signal" &&
                        rec.value == static_cast<uint64_t>(SIGSEGV));
    EXPECT_TRUE(found);
  }
}

// The scenario doubles as the test's name suffix, so it must be unique and made of letters, digits
// and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    HostLogFiles, HostLogAbort,
    testing::Values(AbortCase{"segv", "aborted", "aborted", "rnedump_abort_signal"},
                    AbortCase{"segv_twice", "aborted", "aborted", "rnedump_abort_signal"},
                    AbortCase{"terminate", "caught an unhandled signal",
                              "caught an unhandled signal", nullptr},
                    AbortCase{"assert", "encountered an assertion failure",
                              "encountered an assertion failure", nullptr}),
    [](const testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.scenario); });

TEST(HostLogFiles, AssertionWithoutDumpPathMakesAPrivateDirectoryUnderTmp) {
  testsupport::TempDir tmp;
  // Only TMP is set, so the dump has to pick a directory itself. Pointing TMP at an empty
  // directory makes the number in the name predictable: _0000.
  auto r = testsupport::run_child(kProbe, {kProbe, "assert"}, {kAsan, "TMP=" + tmp.path()});
  EXPECT_EQ(r.exit_status, 1);
  Ids ids = ids_of(r.out);
  std::string dir = tmp.file(abort_base() + ids.pid + "_0000");
  EXPECT_EQ(r.err,
            "Assertion (n > 0) failed in 'foo.c' on line 12 in hostlog_probe\n"
            "Program \"hostlog_probe\" has encountered an assertion failure. "
            "RNE logs of this event are in " +
                dir + "\n");
  struct stat st;
  // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check.
  // The mask 0777 strips the file type and leaves the permissions, which must admit the owner
  // alone.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Without a dump path there is no mapped file, so the dump is alone in the directory.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{ids.pid + "_" + ids.tid + ".rne"});
}

TEST(HostLogFiles, AbortDumpPassesOverDirectoriesItCannotTrust) {
  for (const char* how : {"open", "link"}) {
    SCOPED_TRACE(how);
    testsupport::TempDir tmp;
    // The probe occupies the _0000 name in the way given by how before it asserts. The dump must
    // then move on to _0001 and name that directory in its message.
    auto r =
        testsupport::run_child(kProbe, {kProbe, "assert-squat", how}, {kAsan, "TMP=" + tmp.path()});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    Ids ids = ids_of(r.out);
    std::string taken = tmp.file(abort_base() + ids.pid + "_0000");
    std::string used = tmp.file(abort_base() + ids.pid + "_0001");
    EXPECT_NE(r.err.find("RNE logs of this event are in " + used + "\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(used + "/" + ids.pid + "_" + ids.tid + ".rne"));
    // fs::exists follows links, so in the "link" case this also shows that nothing was written
    // into the directory behind the link.
    EXPECT_FALSE(fs::exists(taken + "/" + ids.pid + "_" + ids.tid + ".rne"));
  }
}

TEST(HostLogFiles, NormalExitWithoutDumpPathWritesNothing) {
  testsupport::TempDir tmp;
  // TMP serves dumps on an abort only. It points at an empty directory here so that a normal exit
  // that used it by mistake would be noticed.
  auto r = testsupport::run_child(kProbe, {kProbe, "exit"}, {kAsan, "TMP=" + tmp.path()});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, kInfoLine);
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(HostLogFiles, TooLongDumpPathLeavesThreadsWithoutBuffers) {
  testsupport::TempDir tmp;
  // Each component has 200 characters, which a file name may have; only the whole path is too
  // long, past Linux's limit of 4096. From a 20-character base the loop ends at 20 + 21 * 201 =
  // 4241 characters.
  std::string dir = tmp.path() + "/" + std::string(200, 'd');
  while (dir.size() < 4100) dir += "/" + std::string(200, 'd');
  auto r = testsupport::run_child(kProbe, {kProbe, "exit"}, {kAsan, "QXR_RNE_DUMP_PATH=" + dir});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, kInfoLine);
  // No file, and no leading part of the long path either, may have been created.
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(HostLogFiles, SizeChangeOfAMappedBufferResizesItsFile) {
  testsupport::TempDir tmp;
  auto r = testsupport::run_child(kProbe, {kProbe, "setsize"},
                                  {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Ids ids = ids_of(r.out);
  EXPECT_EQ(ids.rest, "65536");
  std::string map_name = tmp.file(ids.pid + "_" + ids.tid + "_map.rne");
  // The file is the 5816-byte header followed by the data area, so 65536 bytes of data make 71352
  // in all.
  EXPECT_EQ(fs::file_size(map_name), 65536u + 5816u);
  for (const std::string& name : {map_name, tmp.file(ids.pid + "_" + ids.tid + ".rne")}) {
    SCOPED_TRACE(name);
    auto f = hostlog_reader::read_file(name);
    // The last 16664 bytes are held back so that a record begun just before the limit still fits.
    // Here the limit lies 65536 - 16664 = 48872 bytes after the data start.
    EXPECT_EQ(f.wrap_limit(), f.data_start() + 65536 - 16664);
    EXPECT_EQ(f.byte(64), 1) << "ready";
    auto recs = without_high_words(f.records());
    ASSERT_FALSE(recs.empty());
    // Changing the size empties the buffer. The first record in both files is therefore the one
    // written afterwards, and start-up records are gone too.
    EXPECT_EQ(recs[0].name, "new");
    EXPECT_FALSE(has_text(recs, "old", "discarded"));
  }
}

TEST(HostLogFiles, SmallBufferWrapsAndKeepsTheOlderRecordsBehindItsEnd) {
  testsupport::TempDir tmp;
  auto r =
      testsupport::run_child(kProbe, {kProbe, "wrap"},
                             {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path(), "QXR_KAVRO_LOG_SIZE=64K"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Ids ids = ids_of(r.out);
  auto map = hostlog_reader::read_file(tmp.file(ids.pid + "_" + ids.tid + "_map.rne"));
  EXPECT_EQ(map.data.size(), 65536u);
  auto f = hostlog_reader::read_file(tmp.file(ids.pid + "_" + ids.tid + ".rne"));
  EXPECT_EQ(f.wrap_limit(), f.data_start() + 65536 - 16664);
  // A wrap mark of 0 means that the buffer has not wrapped yet. Once set, it gives the end of the
  // record that crossed the limit, hence a value above the limit.
  ASSERT_NE(f.wrap_mark(), 0u);
  EXPECT_GT(f.wrap_mark(), f.wrap_limit());
  EXPECT_EQ(f.wrap_mark() - f.data_start(), f.data.size()) << "dumped up to the wrap mark";
  EXPECT_LT(f.write_pos(), f.wrap_mark());

  // Newest part: from the data start to the write position.
  std::vector<uint64_t> seq;
  for (const Record& rec : without_high_words(f.records()))
    if (rec.name == "seq") seq.push_back(rec.value);
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq.back(), 19999u);
  // Within the current lap the numbers must run on without a gap up to 19999, the last one
  // written.
  for (size_t i = 1; i < seq.size(); ++i) ASSERT_EQ(seq[i], seq[i - 1] + 1);

  // Older part: walking back from the wrap mark until the records would
  // reach into what the newest ones overwrote.
  std::vector<uint64_t> older;
  size_t end = static_cast<size_t>(f.wrap_mark() - f.data_start());
  // The newest records have overwritten the start of the older ones, and the cut may fall inside a
  // record. Stopping 300 bytes short, and again at a record that starts before the write position,
  // keeps the walk off such remains.
  while (end > f.write_offset() + 300) {
    Record rec = f.record_ending_at(end);
    if (rec.offset < f.write_offset()) break;
    // High-word records are left out of the list but still stepped over, since records lie back to
    // back. Inserting at the front turns the backward walk into ascending order.
    if (rec.type != 3) older.insert(older.begin(), rec.value);
    end = rec.offset;
  }
  ASSERT_FALSE(older.empty());
  // If the last record before the mark was number 18000, say, the first one at the data start must
  // be 18001: nothing is lost or doubled at the wrap.
  EXPECT_EQ(older.back() + 1, seq.front()) << "the ring continues at its start";
}

// A record that crossed the wrap limit further than the one that set the
// wrap mark: the dump holds the data area up to the write position, with
// the header as it stands, so the newest record is whole and the ring goes
// on behind it.
TEST(HostLogFiles, DumpReachesTheWritePositionPastTheWrapMark) {
  // asked receives the dump that the probe requests itself. The exit dump in tmp has the same file
  // name and would also hold later records, so the two need separate directories.
  testsupport::TempDir tmp, asked;
  auto r =
      testsupport::run_child(kProbe, {kProbe, "past-wrap-mark", asked.path()},
                             {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path(), "QXR_KAVRO_LOG_SIZE=64K"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Ids ids = ids_of(r.out);
  auto f = hostlog_reader::read_file(asked.file(ids.pid + "_" + ids.tid + ".rne"));
  ASSERT_NE(f.wrap_mark(), 0u);
  EXPECT_GT(f.write_pos(), f.wrap_mark());
  // In the wrap test the mark lay further out and set the length; here the write position does. A
  // dump thus reaches to the farther of the two, or the newest record would be cut off.
  EXPECT_EQ(f.write_offset(), f.data.size()) << "dumped up to the write position";

  std::vector<Record> recs = without_high_words(f.records());
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs.back().name, "last");
  EXPECT_EQ(recs.back().text, std::string(4000, 'x'));
  std::vector<uint64_t> seq;
  // The bound leaves out the last record, checked above. The others must all be "seq", because the
  // new lap has overwritten the set-up records at the start of the buffer.
  for (size_t i = 0; i + 1 < recs.size(); ++i) {
    EXPECT_EQ(recs[i].name, "seq") << i;
    seq.push_back(recs[i].value);
  }
  ASSERT_FALSE(seq.empty());
  for (size_t i = 1; i < seq.size(); ++i) ASSERT_EQ(seq[i], seq[i - 1] + 1);
}

TEST(HostLogFiles, EndingThreadDumpsItselfAndRemovesItsMappedFile) {
  testsupport::TempDir tmp;
  auto r = testsupport::run_child(kProbe, {kProbe, "thread"},
                                  {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Ids ids = ids_of(r.out);
  // The main thread keeps its mapped file next to its dump, while the worker leaves only a dump:
  // once that is written at thread end, its mapped file is removed.
  std::string worker = ids.rest;
  // names_in sorts; so does the expectation, since the ids' digit counts
  // decide the order ("9999_10000" sorts before "9999_9999").
  std::vector<std::string> expected{ids.pid + "_" + ids.tid + ".rne",
                                    ids.pid + "_" + ids.tid + "_map.rne",
                                    ids.pid + "_" + worker + ".rne"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(tmp.path()), expected);
  auto f = hostlog_reader::read_file(tmp.file(ids.pid + "_" + worker + ".rne"));
  EXPECT_TRUE(has_text(without_high_words(f.records()), "worker", "in thread"));
}

TEST(HostLogFiles, PlantedLinksAreNeverWrittenThrough) {
  testsupport::TempDir tmp;
  // The stream that fills this file is a temporary, closed at the end of its statement, so the
  // eight bytes are in place before the child starts.
  const std::string victim = tmp.file("victim");
  { std::ofstream(victim) << "precious"; }
  auto r = testsupport::run_child(kProbe, {kProbe, "planted-links"},
                                  {kAsan, "QXR_RNE_DUMP_PATH=" + tmp.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
  EXPECT_EQ(fs::file_size(victim), 8u);
  // The three planted links are still links (none was replaced or removed).
  int links = 0;
  // symlink_status looks at the entry itself; status would follow the link and report the regular
  // file behind it. The victim is no link and does not count.
  for (const auto& e : fs::directory_iterator(tmp.path()))
    links += fs::is_symlink(e.symlink_status()) ? 1 : 0;
  EXPECT_EQ(links, 3);
}

// size is text because it is compared with what the probe prints.
struct SizeCase {
  std::vector<std::string> env;
  const char* size;
};

TEST(HostLogFiles, BufferSizeFromTheEnvironment) {
  // A size given by QXR_KAVRO_LOG_SIZE may end in K, M or G in either case. If it is refused,
  // QXR_KAVRO_LOG_BYTES is tried, and then the default of 10485760 holds. 4G is 4294967296, one
  // more than 32 bits can hold; 16K is 16384, less than the minimum of 16664.
  const SizeCase cases[] = {
      {{}, "10485760"},
      {{"QXR_KAVRO_LOG_SIZE=64K"}, "65536"},
      {{"QXR_KAVRO_LOG_SIZE=2m"}, "2097152"},
      {{"QXR_KAVRO_LOG_SIZE=1G"}, "1073741824"},
      {{"QXR_KAVRO_LOG_SIZE=4G"}, "10485760"},   // beyond 32 bits
      {{"QXR_KAVRO_LOG_SIZE=16K"}, "10485760"},  // too small
      {{"QXR_KAVRO_LOG_SIZE=16K", "QXR_KAVRO_LOG_BYTES=70000"}, "70000"},
      {{"QXR_KAVRO_LOG_SIZE=5X", "QXR_KAVRO_LOG_BYTES=70000"}, "70000"},
      {{"QXR_KAVRO_LOG_SIZE=-64K"}, "10485760"},
      {{"QXR_KAVRO_LOG_BYTES=64K"}, "10485760"},  // no suffixes here
      {{"QXR_KAVRO_LOG_BYTES=16664"}, "16664"},
      // Smaller areas could not hold the largest record after a wrap.
      {{"QXR_KAVRO_LOG_BYTES=16660"}, "10485760"},
  };
  for (const SizeCase& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back(kAsan);
    auto r = testsupport::run_child(kProbe, {kProbe, "size"}, env);
    // The label is the case's first variable; the first case has none, so the index is guarded.
    EXPECT_EQ(r.out, std::string(c.size) + "\n") << (c.env.empty() ? "" : c.env[0]);
  }
}

}  // namespace
