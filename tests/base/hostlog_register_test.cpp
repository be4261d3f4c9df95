// Registration of loaded shared libraries: a real library, loaded with the
// dynamic loader, receives the 72-byte record and writes into the calling
// thread's buffer through it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/hostlog/kavro_log.h"
#include "base/hostlog/qxrlog.h"
#include "support/child.h"
#include "support/hostlog_reader.h"

namespace {

using hostlog_reader::le32;
using hostlog_reader::le64;

// Owns one loaded test library for the length of a scope. A failed load is only recorded as a test
// failure and leaves handle null, so a test must assert on handle before it uses calls() or
// record(), which look up exports through it.
struct Library {
  explicit Library(const std::string& variant) {
    // Appended in place: g++ 12 warns (array-bounds) on the inlined moves of string + literal.
    std::string path = VANTREL_TESTLIB_DIR "/hostlog_testlib_";
    path += variant;
    path += ".so";
    // RTLD_LOCAL keeps the library's exports out of the program's global scope, which is where a
    // handle from dlopen(nullptr) also searches.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  int calls() const {
    auto fn = reinterpret_cast<int (*)()>(dlsym(handle, "hostlog_testlib_calls"));
    return fn();
  }
  const uint8_t* record() const {
    auto fn = reinterpret_cast<const uint8_t* (*)()>(dlsym(handle, "hostlog_testlib_record"));
    return fn();
  }
  void* handle = nullptr;
};

TEST(HostLogRegistration, VersionFourLibraryGetsTheRecordAndWritesIntoOurBuffer) {
  Library lib("4");
  ASSERT_NE(lib.handle, nullptr);
  testsupport::TempDir dir;
  uint32_t tid = 0;
  // A new thread starts with no earlier log entries, so the file holds just what this lambda
  // causes. The join must come before tid is read.
  std::thread t([&] {
    tid = static_cast<uint32_t>(gettid());
    QXRLog_String("before", "library");
    QXRLog_RegisterSharedLibrary(lib.handle);
    QXRLog_String("after", "library");
    KAVRO_WriteRNEFile(dir.path().c_str(), KAVRO_PeekThreadContext(), 1);
  });
  t.join();
  ASSERT_EQ(lib.calls(), 1);

  const uint8_t* rec = lib.record();
  EXPECT_EQ(rec[0], 4);
  // Byte 0 carries the version, and the zero bytes after it bring the first pointer to offset 8.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(rec[i], 0) << i;
  EXPECT_EQ(le64(rec + 8), reinterpret_cast<uint64_t>(&KAVRO_CreateThreadLog));
  EXPECT_EQ(le64(rec + 16), reinterpret_cast<uint64_t>(&KAVRO_GetTlsInfo));
  EXPECT_EQ(le64(rec + 24), reinterpret_cast<uint64_t>(KAVRO_FunctionTraceFlag()));
  EXPECT_EQ(rec[48], 1);
  EXPECT_EQ(le64(rec + 56), 0u);
  EXPECT_EQ(le64(rec + 64), 0u);
  // The allocation pair handed over works together.
  auto alloc = reinterpret_cast<void* (*)(size_t, size_t)>(le64(rec + 40));
  auto release = reinterpret_cast<void (*)(void*)>(le64(rec + 32));
  // The allocator takes a count and a size like calloc: 4 times 8 gives the 32 zeroed bytes
  // checked below.
  auto* block = static_cast<uint8_t*>(alloc(4, 8));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], 0);
  release(block);

  auto f = hostlog_reader::read_file(dir.file("1_" + std::to_string(tid) + ".rne"));
  std::vector<hostlog_reader::Record> recs;
  // Records of type 3 are dropped so that the remaining three have fixed positions.
  for (const auto& r : f.records())
    if (r.type != 3) recs.push_back(r);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].name, "before");
  // The library's own record lies between "before" and "after", which shows that it went into the
  // same buffer during the registration call.
  EXPECT_EQ(recs[1].type, 20u);
  EXPECT_EQ(recs[1].value, 0xC0FFEEu);
  EXPECT_EQ(recs[2].name, "after");
}

TEST(HostLogRegistration, OtherVersionsAndMissingExportsAreLeftAlone) {
  // These versions lie on either side of the accepted 4, and the callback count must stay at zero
  // for both.
  for (const char* variant : {"1", "5"}) {
    Library lib(variant);
    ASSERT_NE(lib.handle, nullptr);
    QXRLog_RegisterSharedLibrary(lib.handle);
    EXPECT_EQ(lib.calls(), 0) << variant;
  }
  Library nocb("nocb");
  ASSERT_NE(nocb.handle, nullptr);
  QXRLog_RegisterSharedLibrary(nocb.handle);
  EXPECT_EQ(nocb.calls(), 0);
  // The program itself has no version export; null is no module at all.
  void* self = dlopen(nullptr, RTLD_NOW);
  QXRLog_RegisterSharedLibrary(self);
  dlclose(self);
  QXRLog_RegisterSharedLibrary(nullptr);
}

}  // namespace
