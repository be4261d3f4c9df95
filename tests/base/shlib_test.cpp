// Loading real shared libraries: the loader's error texts, lookups, and the
// switch arguments handed to a library's registration callback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/startup/gen_switch.h"
#include "base/startup/genshlib.h"
#include "support/message_log.h"

namespace {

const std::string kLibDir = VANTREL_TESTLIB_DIR;
const std::string kLib = kLibDir + "/gswitch_testlib.so";

TEST(SharedLibrary, MissingLibraryGivesTheLoaderText) {
  const char* path = "/nonexistent/libnothere.so";
  EXPECT_EQ(qxr_open_shared_library(path, 0), nullptr);
  // Appended in place: g++ 12 warns (array-bounds) on the inlined moves of string + literal.
  std::string expected = path;
  expected += ": cannot open shared object file: No such file or directory";
  EXPECT_EQ(std::string(qxr_shared_library_error()), expected);
  // The fetch cleared the code.
  EXPECT_STREQ(qxr_shared_library_error(), "Unknown dynamic library error: 0");
}

TEST(SharedLibrary, LookupsRecordTheirOwnOutcome) {
  void* h = qxr_open_shared_library(kLib.c_str(), 0);
  ASSERT_NE(h, nullptr) << qxr_shared_library_error();
  EXPECT_EQ(qxr_open_shared_library("/nonexistent/x.so", 0), nullptr);
  EXPECT_NE(qxr_get_shared_library_func_ptr(h, "gswitch_testlib_calls"), nullptr);
  EXPECT_STREQ(qxr_shared_library_error(), "Unknown dynamic library error: 0");

  EXPECT_EQ(qxr_get_shared_library_func_ptr(h, "no_such_symbol"), nullptr);
  EXPECT_NE(std::string(qxr_shared_library_error()).find("undefined symbol: no_such_symbol"),
            std::string::npos);
  {
    testsupport::MessageLog log;
    EXPECT_EQ(qxr_resolve_shared_library_func(h, "no_such_symbol"), nullptr);
    EXPECT_EQ(log.joined(), "3:Could not resolve \"no_such_symbol\"");
  }
  EXPECT_TRUE(qxr_close_shared_library(h));
  // Missing arguments fail like the loader does, with a text of their own.
  EXPECT_FALSE(qxr_close_shared_library(nullptr));
  EXPECT_STREQ(qxr_shared_library_error(), "no library handle given");
  EXPECT_EQ(qxr_open_shared_library(nullptr, 0), nullptr);
  EXPECT_STREQ(qxr_shared_library_error(), "no library path given");
  EXPECT_EQ(qxr_get_shared_library_func_ptr(nullptr, nullptr), nullptr);
  EXPECT_STREQ(qxr_shared_library_error(), "no library handle or symbol name given");
}

TEST(SharedLibrary, LoadedLibraryReceivesTheSwitchArguments) {
  GSwitch_AddPendingArg("ShlibTestSwitch", 0);
  std::string expected = kLib + "|" + std::to_string(1 + GSwitch_PendingArgCount()) + "|" +
                         std::filesystem::canonical("/proc/self/exe").string();
  for (GSwitchPendingArg* a = GSwitch_PendingArgs(); a != nullptr; a = a->next)
    expected += std::string("|") + a->arg;
  expected += "|null";
  EXPECT_NE(expected.find("|-QXRArgZShlibTestSwitch|"), std::string::npos);

  void* h = qxr_open_shared_library(kLib.c_str(), 0);
  ASSERT_NE(h, nullptr) << qxr_shared_library_error();
  auto calls =
      reinterpret_cast<int (*)()>(qxr_get_shared_library_func_ptr(h, "gswitch_testlib_calls"));
  auto received = reinterpret_cast<const char* (*)()>(
      qxr_get_shared_library_func_ptr(h, "gswitch_testlib_received"));
  ASSERT_NE(calls, nullptr);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(std::string(received()), expected);
  // The library may stay loaded from an earlier test of this process (its
  // count survives a close), so every open is counted from here: each one
  // calls the callback exactly once.
  const int before = calls();
  EXPECT_GE(before, 1);
  void* again = qxr_open_shared_library(kLib.c_str(), 0);
  ASSERT_NE(again, nullptr) << qxr_shared_library_error();
  EXPECT_EQ(calls(), before + 1);
  EXPECT_EQ(std::string(received()), expected);
  EXPECT_TRUE(qxr_close_shared_library(again));
  EXPECT_TRUE(qxr_close_shared_library(h));
}

TEST(SharedLibrary, LibraryWithoutTheCallbackIsLeftAlone) {
  void* h = qxr_open_shared_library((kLibDir + "/hostlog_testlib_nocb.so").c_str(), 0);
  ASSERT_NE(h, nullptr) << qxr_shared_library_error();
  EXPECT_TRUE(qxr_close_shared_library(h));
  testsupport::MessageLog log;
  GSwitch_RegisterSharedLibrary("none", nullptr);
  EXPECT_EQ(log.joined(), "3:GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
}

}  // namespace
