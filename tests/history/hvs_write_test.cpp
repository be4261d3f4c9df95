// Loading the history-writer library, its options and capabilities, and
// string escaping. Each load runs in a child process: a loaded library stays
// loaded for the life of the process.
#include "history/hvs_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "history/hvs_probe_run.h"

namespace {

using ::testing::HasSubstr;

TEST(HvsWriteLoad, VersionsAndFailures) {
  struct Case {
    std::string dir;
    std::string out;  // what the probe prints
    std::string err;  // a part of the message, or empty for none
  } cases[] = {
      {hvsVariant("v8"), "load=0 version=0\n",
       "error: Found incompatible hvs_write.so with version: 8"},
      {hvsVariant("v9"), "load=1 version=9\n", ""},
      {hvsVariant("v10"), "load=1 version=10\n", ""},
      {VANTREL_HVS_STANDIN_DIR, "load=1 version=11\n", ""},
      {hvsVariant("v12"), "load=0 version=0\n",
       "error: Found incompatible hvs_write.so with version: 12"},
      {hvsVariant("initfails"), "load=0 version=0\n", "error: hvs_write.so initialization failed"},
      {hvsVariant("noversion"), "load=0 version=0\n", "error: Error loading hvs_write.so: "},
      // No library in the directory: the loader's text names the full path.
      {hvsVariant("missing"), "load=0 version=0\n",
       "Error loading hvs_write.so: " + hvsVariant("missing") + "/64_hvs_write.so"},
      // Relative and empty directories never reach the loader's search path.
      {"tools/hvs_variants/v9", "load=0 version=0\n",
       "Error loading hvs_write.so: the installation directory \"tools/hvs_variants/v9\" is not "
       "an absolute path"},
      {"", "load=0 version=0\n",
       "Error loading hvs_write.so: the installation directory \"\" is not an absolute path"},
  };
  for (const Case& c : cases) {
    auto r = runHvsProbe({"load", c.dir});
    EXPECT_EQ(r.exit_status, 0) << c.dir << r.err;
    EXPECT_EQ(r.out, c.out) << c.dir;
    if (c.err.empty())
      EXPECT_EQ(r.err, "") << c.dir;
    else
      EXPECT_THAT(r.err, HasSubstr(c.err)) << c.dir;
  }
  // The missing entry point is named with the library's path.
  auto r = runHvsProbe({"load", hvsVariant("noversion")});
  EXPECT_THAT(r.err, HasSubstr("HVSWrite_GetVersion"));
  EXPECT_THAT(r.err, HasSubstr(hvsVariant("noversion") + "/64_hvs_write.so"));
}

// The stand-in writing to a full disk (a file-size limit of 4 bytes), or
// finding a link planted under the file's name: the file it cannot write
// is named at error level with the system's reason, once, and it writes
// nothing more (no text form beside it, nothing through the link).
TEST(HvsWriteStandin, AFileItCannotWriteIsReportedOnceAndNothingMoreWritten) {
  struct Case {
    const char* label;
    bool link;
    uint64_t file_limit;
    int error;
  } cases[] = {
      {"full disk", false, 4, EFBIG},
      {"planted link", true, 0, ELOOP},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.file("output.hvs");
    const std::string victim = dir.file("victim");
    if (c.link) {
      ASSERT_TRUE(testsupport::write_file(victim, std::string("precious")));
      ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    }
    auto r = runHvsProbe({"load", VANTREL_HVS_STANDIN_DIR, "openfile", path, "closefile"}, false,
                         c.file_limit);
    EXPECT_EQ(r.exit_status, 0) << c.label << r.err;
    EXPECT_EQ(r.out, "load=1 version=11\nopened\nclosed\n") << c.label;
    const std::string said =
        "error: hvs_write: cannot write \"" + path + "\": " + std::strerror(c.error);
    EXPECT_THAT(r.err, HasSubstr(said)) << c.label;
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << c.label << r.err;
    struct stat st;
    EXPECT_NE(::lstat((path + ".txt").c_str(), &st), 0) << c.label;
    if (c.link) {
      EXPECT_EQ(testsupport::read_file(victim), "precious");
    }
  }
}

TEST(HvsWriteLoad, MissingRequiredEntryPointEndsWithOne) {
  auto r = runHvsProbe({"load", hvsVariant("noflush"), "flushdata"}, true);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "load=1 version=11\n");  // never "flushed"
  EXPECT_THAT(r.err, HasSubstr("hvs_write.so: "));
  EXPECT_THAT(r.err, HasSubstr("HVSWrite_FlushData"));
}

TEST(HvsWriteLoad, CoreStacksOptionGoesWhereTheSlotLives) {
  // 63 library options: slot 39 is the library's, which parses the name.
  auto r = runHvsProbe({"load", hvsVariant("opt63"), "get", "39", "opt", "-XUseCoreStacks", "get",
                        "39", "opt", "-Zusecorestacks", "get", "39"});
  EXPECT_EQ(r.out,
            "load=1 version=11\nslot39=0 library=1\nopt=1\nslot39=1 library=1\nopt=1\n"
            "slot39=0 library=1\n");
  // 39 library options: slot 39 is the program's, set without the library.
  r = runHvsProbe({"load", hvsVariant("opt39"), "get", "39", "opt", "-XUSECORESTACKS", "get", "39",
                   "get", "40", "get", "63", "get", "88", "opt", "-XNoSuchOption"});
  EXPECT_EQ(r.out,
            "load=1 version=11\nslot39=0 library=0\nopt=1\nslot39=1 library=0\n"
            "slot40=1 library=0\nslot63=0 library=0\nslot88=1 library=0\nopt=0\n");
}

TEST(HvsWriteLoad, PeerOptionArrayIsNeverReadPastItsEnd) {
  // A count above the table is cut to 89 slots; slot 88 is then the
  // library's (its default 1 from its own array).
  auto r = runHvsProbe({"load", hvsVariant("opt120"), "get", "88", "get", "89"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "load=1 version=11\nslot88=1 library=1\nslot89=0 library=0\n");
  EXPECT_THAT(r.err, HasSubstr("reports 120 options; only the first 89 are known"));
  // A count without an array: every slot is the program's.
  r = runHvsProbe({"load", hvsVariant("nulloptions"), "get", "3", "get", "5"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "load=1 version=11\nslot3=1 library=0\nslot5=0 library=0\n");
  EXPECT_THAT(r.err, HasSubstr("without an option array"));
}

TEST(HvsWriteLoad, CapabilitiesFromLibraryOrDefaults) {
  const std::string defaults =
      "max_entry_type=29\nmax_property_type=13\nmax_hvg_format=10\nmax_hvg_type=12\n"
      "file_version=53\nmax_string_len=65536\nmax_variable_type=8\nmax_linked_event_type=6\n"
      "max_core_type=4\nmax_call_type=10\nmax_file_metadata_flag=0\nsupports_bulk_fee=0\n";
  auto r = runHvsProbe({"load", hvsVariant("nocap"), "caps"});
  EXPECT_EQ(r.out, "load=1 version=11\n" + defaults);
  EXPECT_EQ(r.err, "");
  r = runHvsProbe({"load", VANTREL_HVS_STANDIN_DIR, "caps"});
  EXPECT_EQ(r.out,
            "load=1 version=11\nmax_entry_type=30\nmax_property_type=19\nmax_hvg_format=10\n"
            "max_hvg_type=12\nfile_version=53\nmax_string_len=4096\nmax_variable_type=8\n"
            "max_linked_event_type=6\nmax_core_type=4\nmax_call_type=10\n"
            "max_file_metadata_flag=0\nsupports_bulk_fee=0\n");
  // A text that is not a number takes the default, with a word.
  r = runHvsProbe({"load", hvsVariant("badcap"), "caps"});
  EXPECT_THAT(r.out, HasSubstr("max_entry_type=29\nmax_property_type=19\n"));
  EXPECT_THAT(r.err, HasSubstr("max_entry_type is \"twenty-nine\", not a number; using 29"));
}

TEST(HvsWriteLoad, CapabilitiesAreCached) {
  // The library's answer changes after the first query; the program keeps
  // the first. A fresh process sees the changed answer.
  auto r = runHvsProbe({"load", VANTREL_HVS_STANDIN_DIR, "cap", "0", "optv", "StandinMaxEntryType",
                        "41", "cap", "0"});
  EXPECT_EQ(r.out, "load=1 version=11\nmax_entry_type=30\nopt=1\nmax_entry_type=30\n");
  r = runHvsProbe(
      {"load", VANTREL_HVS_STANDIN_DIR, "optv", "StandinMaxEntryType", "41", "cap", "0"});
  EXPECT_EQ(r.out, "load=1 version=11\nopt=1\nmax_entry_type=41\n");
}

// Escaping as the program does it when the library does not.
TEST(HvsEscape, Table) {
  struct Case {
    std::string in;
    int64_t size;
    std::string out;
  } cases[] = {
      {"plain \"quoted\" back\\slash", 64, "plain \"quoted\" back\\slash"},
      {"a\ab\bt\tn\nv\vf\fr\r", 64, "a\\ab\\bt\\tn\\nv\\vf\\fr\\r"},
      {std::string("x\x01y\x1f\x7f\xff\x80", 7), 64, "x\\x01y\\x1f\\x7f\\xff\x80"},
      // The cut: pieces stop before the last byte of the buffer.
      {"abcdef\n", 9, "abcdef\\n"},
      {"abcdef\n", 8, "abcdef"},
      {"ab\x01zz", 7, "ab\\x01"},
      {"ab\x01zz", 6, "ab"},
      // An unescaped start that does not fit leaves the text unchanged.
      {"abcdefgh\t", 8, "abcdefgh\t"},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(static_cast<size_t>(c.size), '#');
    const char* r = hvsEscapeString(c.in.c_str(), buf.data(), c.size);
    EXPECT_EQ(std::string(r), c.out) << c.in;
  }
}

}  // namespace
