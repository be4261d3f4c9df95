// Host-log records written in-process, each test on a fresh thread (so with
// a fresh buffer), dumped to a real file and read back by the independent
// reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/hostlog/kavro_log.h"
#include "base/hostlog/qxrlog.h"
#include "support/child.h"
#include "support/hostlog_reader.h"

namespace {

using hostlog_reader::Record;
namespace fs = std::filesystem;

// Stands in for the process id in the dump's file name, which shows that the name follows the
// argument. Some tests spell out "4711_" themselves and must change along with it.
constexpr uint32_t kFakePid = 4711;

// Runs body on a new thread and dumps that thread's buffer before it ends.
hostlog_reader::File on_fresh_thread(const std::function<void()>& body) {
  // The directory has to exist until the dump is read back. The return value is built before
  // locals are destroyed, so it does.
  testsupport::TempDir dir;
  uint32_t tid = 0;
  std::thread t([&] {
    // The file is named after the kernel's thread id, which only the thread itself can get from
    // gettid. The join below makes the value visible to the reading side.
    tid = static_cast<uint32_t>(gettid());
    body();
    // The buffer belongs to this thread, so the dump is made here, after body and before the
    // thread ends. If there is no context, no file is written.
    KavroContext ctx = KAVRO_PeekThreadContext();
    if (ctx != nullptr) KAVRO_WriteRNEFile(dir.path().c_str(), ctx, kFakePid);
  });
  t.join();
  return hostlog_reader::read_file(
      dir.file(std::to_string(kFakePid) + "_" + std::to_string(tid) + ".rne"));
}

// The records written by the test; a high-word record may slip in anywhere
// when the counter's high word happens to change.
std::vector<Record> written(const hostlog_reader::File& f) {
  std::vector<Record> out;
  for (const Record& r : f.records())
    if (r.type != 3) out.push_back(r);
  return out;
}

// Copies the bits instead of converting the number, as the record does: 1.5f becomes 0x3FC00000,
// with the upper half of the result zero. memcpy avoids a pointer cast that the aliasing rules
// forbid.
uint64_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// One row holds both the call and the record it must leave, so a new writer needs only a new row.
struct ValueCase {
  const char* label;
  std::function<void()> write;
  uint32_t type;
  const char* name;  // null: the record has no name
  uint64_t value;
};

TEST(HostLogRecords, EveryWriterStoresItsTypeNameAndValue) {
  // Each Ex form has the type one above its plain form. For a direction record, a second argument
  // of 1 gives type 20 and 0 gives type 21. The engine call in the last row writes the same type
  // 14 as QXRLog_ReportValue64B.
  const std::vector<ValueCase> cases = {
      {"value32", [] { QXRLog_ReportValue32("v32", 0xDEADBEEF); }, 6, "v32", 0xDEADBEEF},
      {"value32ex", [] { QXRLog_ReportValue32Ex("v32x", 7); }, 7, "v32x", 7},
      {"value32b", [] { QXRLog_ReportValue32B("b", 8); }, 8, "b", 8},
      {"value32bex", [] { QXRLog_ReportValue32BEx("bx", 9); }, 9, "bx", 9},
      {"float", [] { QXRLog_ReportFloat("f", 1.5f); }, 10, "f", bits_of(1.5f)},
      {"floatex", [] { QXRLog_ReportFloatEx("fx", -2.0f); }, 11, "fx", bits_of(-2.0f)},
      {"value64", [] { QXRLog_ReportValue64("v64", 0x0123456789ABCDEFull); }, 12, "v64",
       0x0123456789ABCDEFull},
      {"value64ex", [] { QXRLog_ReportValue64Ex("v64x", 1ull << 40); }, 13, "v64x", 1ull << 40},
      {"value64b", [] { QXRLog_ReportValue64B("w", ~0ull); }, 14, "w", ~0ull},
      {"value64bex", [] { QXRLog_ReportValue64BEx("wx", 3); }, 15, "wx", 3},
      {"double", [] { QXRLog_ReportDouble("d", 2.5); }, 16, "d", bits_of(2.5)},
      {"doubleex", [] { QXRLog_ReportDoubleEx("dx", 1e300); }, 17, "dx", bits_of(1e300)},
      {"direction in", [] { QXRLog_Direction(77, 1); }, 20, nullptr, 77},
      {"direction out", [] { QXRLog_Direction(78, 0); }, 21, nullptr, 78},
      {"function exit id", [] { KAVRO_LogFunctionExitId(0x55); }, 2, nullptr, 0x55},
      {"engine layer", [] { KAVRO_LogValue64B("engine", 5); }, 14, "engine", 5},
  };
  // All rows write into one buffer, one record each, so record i belongs to row i. The size check
  // below must come first, or the loop could index past the end.
  auto file = on_fresh_thread([&] {
    for (const auto& c : cases) c.write();
  });
  auto recs = written(file);
  ASSERT_EQ(recs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(recs[i].type, cases[i].type);
    EXPECT_EQ(recs[i].value, cases[i].value);
    if (cases[i].name != nullptr) {
      EXPECT_EQ(recs[i].name, cases[i].name);
      // Length plus terminating zero, rounded up to a multiple of four: "v32" takes (3 + 4) / 4 *
      // 4 = 4 bytes, "v32x" 8 and "engine" 8.
      EXPECT_EQ(recs[i].name_bytes, (std::strlen(cases[i].name) + 4) / 4 * 4);
    }
  }
}

TEST(HostLogRecords, FunctionEntryRecordsTheCallersAddress) {
  auto file = on_fresh_thread([] { KAVRO_LogFunctionEnter(); });
  auto recs = written(file);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, 1u);
  // The address differs from build to build and run to run, so only its presence can be checked.
  EXPECT_NE(recs[0].value, 0u);
  EXPECT_EQ(file.byte(73), 1) << "function-trace flag";
}

// has_text tells a null text from an empty one; both read back as "". The byte counts include the
// terminating zero and the padding.
struct TextCase {
  const char* label;
  std::string name;
  const char* text;
  std::string want_name;
  bool has_text;
  std::string want_text;
  uint32_t name_bytes, text_bytes;
};

TEST(HostLogRecords, TextsAreCutAndPaddedToWholeWords) {
  // Both strings are far over the limits. The table keeps a bare pointer into long_text, so that
  // string must outlive it.
  static const std::string long_name(300, 'n');
  static const std::string long_text(20000, 't');
  // A name keeps at most 255 characters and a text 16383, which with the zero fill 256 and 16384
  // bytes. "abcd" needs 8 bytes because its zero no longer fits the first word. An empty text
  // still takes one word, a null text none.
  const std::vector<TextCase> cases = {
      {"null text", "n", nullptr, "n", false, "", 4, 0},
      {"empty text", "n", "", "n", true, "", 4, 4},
      {"word boundary", "abc", "abcd", "abc", true, "abcd", 4, 8},
      {"padded", "name", "hello", "name", true, "hello", 8, 8},
      {"longest name", long_name.substr(0, 255), "x", long_name.substr(0, 255), true, "x", 256, 4},
      {"name cut", long_name, "x", long_name.substr(0, 255), true, "x", 256, 4},
      {"text cut", "t", long_text.c_str(), "t", true, long_text.substr(0, 16383), 4, 16384},
  };
  auto file = on_fresh_thread([&] {
    for (const auto& c : cases) QXRLog_String(c.name.c_str(), c.text);
  });
  auto recs = written(file);
  ASSERT_EQ(recs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(recs[i].type, 4u);
    EXPECT_EQ(recs[i].name, cases[i].want_name);
    EXPECT_EQ(recs[i].has_text, cases[i].has_text);
    EXPECT_EQ(recs[i].text, cases[i].want_text);
    EXPECT_EQ(recs[i].name_bytes, cases[i].name_bytes);
    EXPECT_EQ(recs[i].text_bytes, cases[i].text_bytes);
  }
}

TEST(HostLogRecords, PrintfFormsFormatThroughTheEngine) {
  const std::string long_arg(200, 'a');
  const std::string huge_arg(20000, 'h');
  int errno_after = 0;
  auto file = on_fresh_thread([&] {
    // EDOM is set before the first call and read after the last, so a change of errno by any of
    // the six would show.
    errno = EDOM;
    // The percent signs come in through an argument and must be copied as they are; a second pass
    // of formatting would alter them.
    QXRLog_Printf("p", "%s", "100% %d sure");
    QXRLog_Printf("p", "n=%d %I64x", 42, uint64_t{0xABCDEF012345});
    // The result has 403 characters, two arguments of 200 and three of punctuation, and must
    // arrive uncut.
    QXRLog_Printf("p", "[%s|%s]", long_arg.c_str(), long_arg.c_str());
    // 20004 characters are cut to the 16383 that a text record can hold, so "tail" is lost
    // entirely.
    QXRLog_Printf("p", "%s%s", huge_arg.c_str(), "tail");
    // A null format becomes the text "(null)", unlike QXRLog_String, where a null text leaves the
    // record without one.
    QXRLog_Printf("p", nullptr);
    QXRLog_PrintfEx("px", "%d", -1);
    errno_after = errno;
  });
  auto recs = written(file);
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs[0].text, "100% %d sure");
  EXPECT_EQ(recs[2].text, "[" + long_arg + "|" + long_arg + "]");
  EXPECT_EQ(recs[3].text, huge_arg.substr(0, 16383));
  EXPECT_EQ(recs[4].text, "(null)");
  EXPECT_EQ(recs[5].type, 5u);
  EXPECT_EQ(recs[5].name, "px");
  EXPECT_EQ(recs[5].text, "-1");
  EXPECT_EQ(errno_after, EDOM);
  // Formatting follows the program's own engine, whatever it prints for
  // the 64-bit conversion; the plain part must be there.
  EXPECT_EQ(recs[1].text.rfind("n=42 ", 0), 0u) << recs[1].text;
}

TEST(HostLogRecords, ScopesNestAndUnwind) {
  // The depth lives in this object, not in the thread's buffer, and can thus be checked after the
  // thread has ended.
  QXRLogScope scope = {"Stack", 0};
  auto file = on_fresh_thread([&] {
    QXRLog_ScopeEnter(&scope, "first");
    QXRLog_ScopeEnterf(&scope, "msg_%s", "Init");
    QXRLog_ScopeExitText(&scope, "done");
    QXRLog_ScopeExit(&scope);
    QXRLog_ScopeExit(&scope);  // depth 0: nothing
    QXRLog_ScopeExitf(&scope, "%s", "nothing either");
    // A null scope is accepted and writes nothing, so the list below ends with the second exit.
    QXRLog_ScopeEnter(nullptr, "no scope");
    QXRLog_ScopeExit(nullptr);
  });
  EXPECT_EQ(scope.depth, 0);
  auto recs = written(file);
  ASSERT_EQ(recs.size(), 4u);
  struct Want {
    uint32_t type;
    int32_t depth;
    bool has_text;
    const char* text;
  };
  // Entering raises the depth before it is recorded, and leaving records it before lowering it: 1,
  // 2, then 2, 1. An exit therefore carries the same depth as its entry. Only the exit with a text
  // stores one.
  const Want want[] = {
      {18, 1, true, "first"}, {18, 2, true, "msg_Init"}, {19, 2, true, "done"}, {19, 1, false, ""}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i].name, "Stack");
    EXPECT_EQ(recs[i].type, want[i].type);
    EXPECT_EQ(recs[i].depth, want[i].depth);
    EXPECT_EQ(recs[i].has_text, want[i].has_text);
    EXPECT_EQ(recs[i].text, want[i].text);
  }
}

TEST(HostLogRecords, NewScopeCopiesItsName) {
  // An array, not a literal, so that it can be changed after the call. If the scope had kept the
  // pointer, its name would now read "Xynamic".
  char name[] = "dynamic";
  QXRLogScope* scope = KAVRO_NewScope(name);
  ASSERT_NE(scope, nullptr);
  name[0] = 'X';
  EXPECT_STREQ(scope->name, "dynamic");
  EXPECT_EQ(scope->depth, 0);
  // Scopes from KAVRO_NewScope go back through KAVRO_FreeScope. For a null name nothing is
  // created, so nothing needs freeing.
  KAVRO_FreeScope(scope);
  EXPECT_EQ(KAVRO_NewScope(nullptr), nullptr);
}

TEST(HostLogRecords, HighWordChangeWritesTheOldHighWordFirst) {
  uint32_t stale = 0;
  auto file = on_fresh_thread([&] {
    // Nothing has been written on this thread yet, so this call must supply the context itself.
    auto* ctx = static_cast<uint8_t*>(QXRLog_GetThreadContext());
    ASSERT_NE(ctx, nullptr);
    // Pretend the records so far were stamped in another high-word period.
    uint32_t high;
    // Offsets count from the start of the file, while the context pointer stands 16 bytes further
    // on, hence the - 16 here and in the tests below.
    std::memcpy(&high, ctx + 48 - 16, 4);
    // The distance of 1000 keeps the value from being reached by the real counter while the test
    // runs.
    stale = high + 1000;
    std::memcpy(ctx + 48 - 16, &stale, 4);
    // The writer sees that the stored high word no longer fits. It first writes a type 3 record
    // with the old value, which closes the records before it, and then its own.
    QXRLog_ReportValue32("after", 1);
  });
  // Read without the filter used elsewhere, because the type 3 record is the subject here.
  auto recs = file.records();
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[recs.size() - 2].type, 3u);
  EXPECT_EQ(recs[recs.size() - 2].value, stale);
  EXPECT_EQ(recs.back().name, "after");
  // The header must have moved on to the current high word, or the next record would write another
  // type 3 entry.
  EXPECT_NE(file.time_high(), stale);
}

TEST(HostLogRecords, RecordWrittenWhileBusyIsDropped) {
  auto file = on_fresh_thread([&] {
    auto* ctx = static_cast<uint8_t*>(QXRLog_GetThreadContext());
    ASSERT_NE(ctx, nullptr);
    // While the busy flag at offset 24 is set, a record is discarded, not queued, so code that
    // interrupts a writer cannot disturb a half-written record. It must be cleared again, or
    // "kept" would be lost as well.
    ctx[24 - 16] = 1;  // as if interrupted inside a record
    QXRLog_String("dropped", "x");
    ctx[24 - 16] = 0;
    QXRLog_String("kept", "y");
  });
  auto recs = written(file);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "kept");
}

TEST(HostLogRecords, DumpHeaderDescribesTheBuffer) {
  uint32_t tid = 0;
  // 9 is neither of the flag's values, so a thread that never got as far as setting it is noticed.
  uint8_t dumping_after = 9;
  testsupport::TempDir dir;
  // Runs a thread of its own, not on_fresh_thread, because the context must be looked at after the
  // dump while the thread still lives.
  std::thread t([&] {
    tid = static_cast<uint32_t>(gettid());
    QXRLog_String("one", "record");
    auto* ctx = static_cast<uint8_t*>(KAVRO_PeekThreadContext());
    EXPECT_EQ(KAVRO_WriteRNEFile(dir.path().c_str(), ctx, kFakePid), 0);
    // The flag is 1 in the file, as the header is written during the dump, but must be 0 again in
    // memory afterwards.
    dumping_after = ctx[72 - 16];
  });
  t.join();
  auto f = hostlog_reader::read_file(dir.file("4711_" + std::to_string(tid) + ".rne"));
  EXPECT_EQ(dumping_after, 0);
  EXPECT_EQ(f.byte(0), 0x12);
  EXPECT_EQ(f.byte(1), 2);
  EXPECT_EQ(f.byte(2), 'D');
  for (size_t i = 3; i < 16; ++i) EXPECT_EQ(f.byte(i), 0) << i;
  EXPECT_EQ(f.byte(24), 0) << "busy";
  EXPECT_EQ(f.byte(64), 1) << "ready";
  EXPECT_EQ(f.byte(72), 1) << "dumping";
  EXPECT_EQ(f.thread_id(), tid);
  EXPECT_EQ(f.wrap_mark(), 0u);
  EXPECT_EQ(f.write_pos() - f.data_start(), f.data.size());
  // The limit follows from the current size setting, so this holds whatever size the environment
  // has chosen.
  EXPECT_EQ(f.wrap_limit(), f.data_start() + KAVRO_GetLogSize() - 16664);
  EXPECT_EQ(f.exe_path(), fs::read_symlink("/proc/self/exe").string());
  uint64_t now_ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  // Both times are nanoseconds since the epoch; offset 80 holds the start, offset 88 the dump.
  uint64_t start_ns = f.u64(80), dump_ns = f.u64(88);
  EXPECT_LE(start_ns, dump_ns);
  EXPECT_LE(dump_ns, now_ns);
  // One minute leaves room for slow machines. The difference is unsigned: a dump time in the
  // future would wrap to a huge number and fail here too.
  EXPECT_LT(now_ns - dump_ns, 60ull * 1000000000ull);
  EXPECT_LE(f.u64(96), f.u64(104)) << "start and dump counters";
  auto recs = written(f);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, "record");
}

// A dump replaces whatever an earlier dump of the same name left, to the
// byte; a name that is not a plain file of ours (others may write it, or a
// pipe) is refused and left alone.
TEST(HostLogRecords, DumpReplacesAnOlderFileAndRefusesOneNotOurs) {
  testsupport::TempDir dir;
  struct Result {
    // 9 is neither success (0) nor refusal (-1). If an ASSERT ends the thread early, the status
    // checks below fail instead of passing by chance.
    int32_t status = 9;
    off_t size = -1;
    uint8_t first = 0;
    size_t expected_size = 0;
  };
  enum class Target { older_longer, writable_by_others, fifo };
  // The name contains the thread's id, so the file or pipe that is in the way can only be made
  // from inside the thread, before the dump.
  auto dump_over = [&dir](Target target) {
    Result res;
    std::thread t([&] {
      QXRLog_String("one", "record");
      auto* ctx = static_cast<uint8_t*>(KAVRO_PeekThreadContext());
      std::string name = dir.file("4711_" + std::to_string(gettid()) + ".rne");
      int reader = -1;
      if (target == Target::fifo) {
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        // A reader, so that a dump into the pipe would not block.
        reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
      } else {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // One mebibyte is far more than the header and a single record, so bytes left behind by an
        // incomplete replacement would show in the size.
        std::vector<char> old(1 << 20, '\xee');
        ASSERT_EQ(std::fwrite(old.data(), 1, old.size(), f), old.size());
        std::fclose(f);
        // The mode is set explicitly because the umask would take bits away from what fopen
        // creates.
        ASSERT_EQ(chmod(name.c_str(), target == Target::older_longer ? 0600 : 0666), 0);
      }
      res.status = KAVRO_WriteRNEFile(dir.path().c_str(), ctx, kFakePid);
      // Header plus the records so far: the dump's own length.
      uint64_t write_pos, data_start;
      // Offsets 16 and 32 hold the write position and the data start. The buffer has not wrapped,
      // so their difference plus the 5816-byte header is the full length of a dump.
      std::memcpy(&write_pos, ctx + 16 - 16, 8);
      std::memcpy(&data_start, ctx + 32 - 16, 8);
      res.expected_size = 5816 + static_cast<size_t>(write_pos - data_start);
      struct stat st;
      if (target != Target::fifo && stat(name.c_str(), &st) == 0) {
        res.size = st.st_size;
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (f != nullptr) {
          // The first byte tells whose content is there: 0x12 starts a dump, 0xee is the old
          // filling.
          res.first = static_cast<uint8_t>(std::fgetc(f));
          std::fclose(f);
        }
      }
      if (reader >= 0) {
        char byte;
        // With no writer, read gives 0; if one were still open but silent, it would give -1
        // because of O_NONBLOCK. A positive count would mean that dump data had arrived.
        EXPECT_LE(read(reader, &byte, 1), 0) << "nothing went into the pipe";
        close(reader);
      }
    });
    t.join();
    return res;
  };

  Result older = dump_over(Target::older_longer);
  EXPECT_EQ(older.status, 0);
  EXPECT_EQ(static_cast<size_t>(older.size), older.expected_size);
  EXPECT_EQ(older.first, 0x12);

  Result open_to_all = dump_over(Target::writable_by_others);
  EXPECT_EQ(open_to_all.status, -1);
  // A refused file keeps its length and its first byte, so it was not even truncated before the
  // refusal.
  EXPECT_EQ(open_to_all.size, 1 << 20);
  EXPECT_EQ(open_to_all.first, 0xee);

  EXPECT_EQ(dump_over(Target::fifo).status, -1);
}

TEST(HostLogRecords, WritersKeepErrno) {
  int after = 0;
  on_fresh_thread([&] {
    // Callers may log between a failed call and their look at errno. The first record on a fresh
    // thread also sets up its buffer, so that work is covered as well.
    errno = ENOSPC;
    QXRLog_String("a", "b");
    QXRLog_ReportValue64("c", 1);
    // QXRLog_Stack is shared with other code in the process; the matching exit puts its depth
    // back.
    QXRLog_ScopeEnter(&QXRLog_Stack, "s");
    QXRLog_ScopeExit(&QXRLog_Stack);
    after = errno;
  });
  EXPECT_EQ(after, ENOSPC);
}

TEST(HostLogRecords, SetLogSizeEmptiesTheBufferAndSizesLaterOnes) {
  uint32_t before = KAVRO_GetLogSize();
  auto file = on_fresh_thread([] {
    QXRLog_String("old", "gone");
    // 16000 is below the minimum of 16664, so the call changes nothing.
    QXRLog_SetLogSize(16000);  // too small: ignored
    QXRLog_String("old", "gone too");
    QXRLog_SetLogSize(65536);
    QXRLog_String("new", "kept");
  });
  // The size was set on another thread but reads back here: it holds for the whole process, and
  // buffers made later use it.
  EXPECT_EQ(KAVRO_GetLogSize(), 65536u);
  auto recs = written(file);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "new");
  EXPECT_EQ(file.wrap_mark(), 0u);
  EXPECT_EQ(file.wrap_limit(), file.data_start() + 65536 - 16664);
  // The old size is put back for the tests that follow. Setting it empties the calling thread's
  // buffer, so a short-lived thread does it.
  std::thread restore([&] { KAVRO_SetLogSize(before); });
  restore.join();
  EXPECT_EQ(KAVRO_GetLogSize(), before);
}

TEST(HostLogRecords, EndingThreadsDumpIntoTheDumpDirectory) {
  testsupport::TempDir dir;
  // Set for the whole process, so it must come before the threads start and be cleared after the
  // joins, or threads of later tests would dump into this directory.
  QXRLog_SetDumpDirectory(dir.path().c_str());
  constexpr int kThreads = 4;
  constexpr uint32_t kRecords = 2000;
  std::atomic<int> ready{0};
  // Sized in advance, so each thread writes its own element and nothing is moved while they run.
  std::vector<uint32_t> tids(kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      tids[n] = static_cast<uint32_t>(gettid());
      // Each thread reports in and waits for the others, so that all four write at the same time
      // and any mixing of their buffers can show.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // The values tell the threads apart: record 3 of thread 2 is 3 * 4 + 2 = 14. A record from
      // another thread, or a lost one, breaks the sequence checked below. n is captured by value
      // because the loop goes on changing it.
      for (uint32_t i = 0; i < kRecords; ++i) QXRLog_ReportValue32("seq", i * kThreads + n);
    });
  }
  for (auto& t : threads) t.join();
  QXRLog_SetDumpDirectory(nullptr);
  for (int n = 0; n < kThreads; ++n) {
    SCOPED_TRACE(n);
    // The dump made at thread end uses the real process id. It is complete by now, since the
    // thread has been joined.
    auto f = hostlog_reader::read_file(
        dir.file(std::to_string(getpid()) + "_" + std::to_string(tids[n]) + ".rne"));
    EXPECT_EQ(f.thread_id(), tids[n]);
    auto recs = written(f);
    ASSERT_EQ(recs.size(), kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) ASSERT_EQ(recs[i].value, i * kThreads + n);
  }
}

}  // namespace
