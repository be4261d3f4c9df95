// Symbol bundles through a client whose command runner is /bin/sh -c: real
// ar archives, hand-written ones and a scripted archiver whose listing holds
// names that would reach outside the bundle directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "support/message_log.h"
#include "symtab/dnm_support.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

// Each test builds an archive in a temporary directory, asks the table to extract or load it, and
// checks the returned file list, the indices of the recognised members and what is left on disk.
// The fixture makes that directory the working directory, so libst_temps appears inside it. Shell
// commands issued by the code under test pass through the client's callback, which records them
// before running them. The recorded count lets a test tell a listing alone from a listing followed
// by extraction.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct ShellClient {
  STClient table{};
  std::vector<std::string> commands;
  // Turns the client's data word back into the object, since the captureless callback has no other
  // way to reach the command list. The word is the object's address, so the object must stay in
  // place while a table uses it.
  static ShellClient* self(uint64_t d) {
    return reinterpret_cast<ShellClient*>(static_cast<uintptr_t>(d));
  }
  uint64_t data() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }
  ShellClient() {
    STClient_InitDefault(&table);
    table.system = [](uint64_t d, const char* command, const char* output) {
      self(d)->commands.push_back(command);
      auto r = testsupport::run_child("/bin/sh", {"sh", "-c", command});
      // A failed write of the captured output is returned as 1, so the caller sees it as a failed
      // command. A null output means nothing is to be saved.
      if (output != nullptr && !testsupport::write_file(output, r.out)) return 1;
      return r.exit_status;
    };
  }
};

// Runs the bundle code with the bundle directory at <dir>/libst_temps.
class Bundle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory is saved before the change because TearDown has to go back to it.
    ASSERT_NE(::getcwd(saved_, sizeof(saved_)), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    gen_forget_cwd();  // the base library caches the working directory
    table = ST_Create(&client.table, client.data(), nullptr, nullptr);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the client whose address the
    // table was given still exists here.
    ST_Release(table);
    EXPECT_EQ(::chdir(saved_), 0);
    gen_forget_cwd();
  }
  std::string make_ar(const std::string& name, const std::vector<std::string>& members) {
    std::string src = dir.file("src");
    ::mkdir(src.c_str(), 0755);
    // The "r" operation adds to an archive that already exists, so a test must use a fresh name or
    // unlink the old file. Members are passed by full path, but ar stores just their base names.
    std::vector<std::string> args{"ar", "rc", dir.file(name)};
    for (const std::string& m : members) {
      EXPECT_TRUE(testsupport::write_file(src + "/" + m, "content of " + m));
      args.push_back(src + "/" + m);
    }
    auto r = testsupport::run_child("/usr/bin/ar", args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return dir.file(name);
  }

  testsupport::TempDir dir;
  FlagSetting tempDir{STFLAG_libstTempDir, 1};
  ShellClient client;
  STSymbolTable* table = nullptr;
  char saved_[4096];
};

TEST_F(Bundle, MembersAreClassifiedAndRemoved) {
  std::string archive = make_ar("b.a", {"notes.txt", "prog.dnm", "prog", "prog.dla"});
  char** list = nullptr;
  // The starting value 9 is not a possible answer here, so a result that was never written would
  // show.
  int32_t exe = 9, dnm = 9, extra = 9;
  ASSERT_EQ(ST_LoadSymbolBundle(table, "/usr/bin/ar", archive.c_str(), &list, &exe, &dnm, &extra),
            0);
  // Indices follow the archive order: notes.txt is 0, prog.dnm 1, prog 2 and prog.dla 3. The list
  // ends with a null after these four, and extra is -1 because there is no .qfl.
  EXPECT_EQ(exe, 2);
  EXPECT_EQ(dnm, 1);
  EXPECT_EQ(extra, -1);
  ASSERT_NE(list, nullptr);
  std::string bundle = dir.file("libst_temps");
  EXPECT_STREQ(list[2], (bundle + "/prog").c_str());
  EXPECT_EQ(list[4], nullptr);
  EXPECT_TRUE(exists(bundle + "/prog.dla"));
  struct stat st;
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  // The bundle directory is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The list is passed by address so that it can be set to null once the files and their directory
  // are gone.
  ST_RemoveExtractedFiles(table, &list);
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(exists(bundle));
}

TEST_F(Bundle, ExtraFileIsReported) {
  std::string archive = make_ar("q.a", {"p.dnm", "p.dla", "p.qfl", "p"});
  char** list = nullptr;
  int32_t exe = 0, dnm = 0, extra = 0;
  ASSERT_EQ(ST_LoadSymbolBundle(table, "/usr/bin/ar", archive.c_str(), &list, &exe, &dnm, &extra),
            0);
  EXPECT_EQ(exe, 3);
  EXPECT_EQ(dnm, 0);
  // Here extra is the position of p.qfl, the third member.
  EXPECT_EQ(extra, 2);
  ST_RemoveExtractedFiles(table, &list);
}

TEST_F(Bundle, IncompleteBundlesAreRefusedAndCleanedUp) {
  // In turn: two .dnm files, no .dla, and no executable.
  const std::vector<std::vector<std::string>> cases = {
      {"a.dnm", "b.dnm", "x.dla", "exe"},
      {"a.dnm", "exe"},
      {"a.dnm", "a.dla"},
  };
  for (const auto& members : cases) {
    std::string archive = make_ar("bad" + std::to_string(members.size()) + ".a", members);
    testsupport::MessageLog log;
    // A non-null start value proves that failure overwrites the pointer. The indices start at 0,
    // which would pass for a valid position, for the same reason.
    char** list = reinterpret_cast<char**>(1);
    int32_t exe = 0, dnm = 0, extra = 0;
    EXPECT_EQ(ST_LoadSymbolBundle(table, "/usr/bin/ar", archive.c_str(), &list, &exe, &dnm, &extra),
              1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(exe, -1);
    EXPECT_EQ(dnm, -1);
    EXPECT_EQ(extra, -1);
    EXPECT_EQ(log.texts(), "<libst>: Expected \"" + archive +
                               "\" to contain a .dnm, .dla, an exec, an optional .qfl, and "
                               "optional .txt files|");
    EXPECT_FALSE(exists(dir.file("libst_temps")));
    ::unlink(archive.c_str());
  }
}

TEST_F(Bundle, NamesReachingOutsideAreRefused) {
  ASSERT_TRUE(testsupport::write_file(dir.file("x"), "keep me"));
  ASSERT_TRUE(testsupport::write_file(dir.file("b"), "keep me too"));
  // A hand-written ar archive whose member names climb out or hold a
  // directory: ar lists them as ".." and "a".
  auto member = [](const std::string& name, const std::string& data) {
    // An ar header is 60 bytes of blank-padded text: 16 for the name, then 12, 6, 6, 8 and 10 for
    // the fields below, and two closing bytes.
    std::string h = name;
    h.resize(16, ' ');
    auto field = [&](const std::string& v, size_t w) {
      std::string f = v;
      f.resize(w, ' ');
      h += f;
    };
    field("0", 12);
    field("0", 6);
    field("0", 6);
    field("644", 8);
    field(std::to_string(data.size()), 10);
    h += "`\n" + data;
    // Members start on even offsets, so the one-byte "d" gets a newline after it while "evil"
    // needs none. The size field does not count this byte.
    if (data.size() % 2 != 0) h += "\n";
    return h;
  };
  std::string handmade = dir.file("hand.a");
  // The last three members would form a complete bundle by themselves, so the refusal comes from
  // the first name.
  ASSERT_TRUE(testsupport::write_file(handmade, "!<arch>\n" + member("../x/", "evil") +
                                                    member("p.dnm/", "d") + member("p.dla/", "l") +
                                                    member("p/", "e")));
  int32_t count = 0;
  char** list = nullptr;
  client.commands.clear();
  EXPECT_EQ(ST_ExtractSymbolBundle(table, "/usr/bin/ar", handmade.c_str(), &count, &list), 1);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(client.commands.size(), 1u);  // listed, nothing extracted

  // A scripted archiver lists exactly what it is given.
  const char* listings[] = {"../x", "a/b", "/tmp/abs", ".", ""};
  for (const char* name : listings) {
    SCOPED_TRACE(name);
    std::string tool = dir.file("fakear");
    // Called with "t", the script prints the tested name where the executable would be listed. Any
    // other call writes to its third argument, so an extraction would leave a trace.
    ASSERT_TRUE(testsupport::write_file(
        tool, std::string("#!/bin/sh\nif [ \"$1\" = t ]; then printf '%s\\n' p.dnm '") + name +
                  "' p.dla; else echo extracted > \"$3\"; fi\n"));
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    client.commands.clear();
    int32_t exe = 0, dnm = 0, extra = 0;
    testsupport::MessageLog log;
    EXPECT_EQ(ST_LoadSymbolBundle(table, tool.c_str(), handmade.c_str(), &list, &exe, &dnm, &extra),
              1);
    EXPECT_EQ(list, nullptr);
    // One command means that the listing was read and refused before any extraction. The list is
    // cleared in each round to keep this count exact.
    EXPECT_EQ(client.commands.size(), 1u);
    EXPECT_NE(log.texts().find("Expected \""), std::string::npos);
  }
  EXPECT_TRUE(exists(dir.file("x")));
  EXPECT_TRUE(exists(dir.file("b")));
  EXPECT_FALSE(exists(dir.file("libst_temps")));
}

TEST_F(Bundle, CommandArgumentsStayOneWord) {
  std::string archive = make_ar("it's here.a", {"p.dnm", "p.dla", "p"});
  char** list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(ST_ExtractSymbolBundle(table, "/usr/bin/ar", archive.c_str(), &count, &list), 0);
  EXPECT_EQ(count, 3);
  // Each argument is in single quotes, and a quote inside is written by closing, adding an escaped
  // quote and reopening: it's becomes 'it'\''s'. The blank in the name then cannot split the word.
  EXPECT_EQ(client.commands[0], "'/usr/bin/ar' t '" + dir.path() + "/it'\\''s here.a'");
  ST_RemoveExtractedFiles(table, &list);
}

TEST_F(Bundle, MissingToolCannotRun) {
  testsupport::MessageLog log;
  int32_t count = 0;
  char** list = nullptr;
  EXPECT_EQ(ST_ExtractSymbolBundle(table, dir.file("no-such-ar").c_str(), "x.a", &count, &list), 1);
  EXPECT_EQ(count, -1);
  EXPECT_NE(log.texts().find("Cannot exec \"" + dir.file("no-such-ar") + "\""), std::string::npos)
      << log.texts();
  // The missing tool is noticed before the callback is used, so it does not matter that x.a was
  // never created.
  EXPECT_TRUE(client.commands.empty());
}

}  // namespace
}  // namespace sttest
