// Helpers of the event-loop tests: clocks the test drives, and the host-log
// records a piece of code writes (run on a fresh thread, so into a fresh
// buffer, dumped to a real file and read back by the independent reader).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/hostlog/kavro_log.h"
#include "support/child.h"
#include "support/hostlog_reader.h"
#include "util/loop/ut_time.h"

namespace looptest {

inline int32_t g_tick = 0;
inline uint64_t g_wall_ms = 0;
inline int32_t fake_tick() { return g_tick; }
inline uint64_t fake_wall() { return g_wall_ms * 10000; }

// Drives the loop's millisecond tick for the life of a test.
class FakeTick {
 public:
  explicit FakeTick(int32_t start) {
    g_tick = start;
    ut_set_tick_source(fake_tick);
  }
  ~FakeTick() { ut_set_tick_source(nullptr); }
  FakeTick(const FakeTick&) = delete;
  FakeTick& operator=(const FakeTick&) = delete;
  void advance(int32_t ms) { g_tick = ut_tick_add(g_tick, ms); }
};

// Drives the wall clock (in milliseconds) for the life of a test.
class FakeWall {
 public:
  explicit FakeWall(uint64_t start_ms) {
    g_wall_ms = start_ms;
    ut_set_time_source(fake_wall);
  }
  ~FakeWall() { ut_set_time_source(nullptr); }
  FakeWall(const FakeWall&) = delete;
  FakeWall& operator=(const FakeWall&) = delete;
  void advance(uint64_t ms) { g_wall_ms += ms; }
};

// The records body writes into the host log, oldest first (the counter's
// high-word records left out).
inline std::vector<hostlog_reader::Record> hostlog_of(const std::function<void()>& body) {
  testsupport::TempDir dir;
  uint32_t tid = 0;
  std::thread t([&] {
    tid = static_cast<uint32_t>(gettid());
    body();
    KavroContext ctx = KAVRO_PeekThreadContext();
    if (ctx != nullptr) KAVRO_WriteRNEFile(dir.path().c_str(), ctx, 4711);
  });
  t.join();
  std::vector<hostlog_reader::Record> out;
  std::string path = dir.file("4711_" + std::to_string(tid) + ".rne");
  if (access(path.c_str(), F_OK) != 0) return out;
  for (const hostlog_reader::Record& r : hostlog_reader::read_file(path).records())
    if (r.type != KAVRO_TIME_HIGH) out.push_back(r);
  return out;
}

// The texts of the string records with that name.
inline std::vector<std::string> strings_named(const std::vector<hostlog_reader::Record>& records,
                                              const std::string& name) {
  std::vector<std::string> out;
  for (const hostlog_reader::Record& r : records)
    if (r.type == KAVRO_STRING && r.name == name) out.push_back(r.text);
  return out;
}

}  // namespace looptest
