// Loading a program's log points from ELF files written by the fixture tool
// (tools/gen_elf_fixtures.py --kavro), and the function names of log points.
#include "history/kavro_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "history/kavro_format.h"
#include "history/kavro_text.h"
#include "kavro_run.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"

using kavrotest::DecoderRun;
using kavrotest::PacketBuilder;
using kavrotest::Target;

namespace {

// The trailing slash lets the tests append a bare file name.
const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/history/fixtures/";

// Runs in the fixture directory, where the shared-library entries point.
class InFixtureDir {
 public:
  // The working directory belongs to the whole process, so it is changed for the life of this
  // object and put back by the destructor. EXPECT is used because a gtest ASSERT returns from its
  // function, which a constructor does not allow.
  InFixtureDir() {
    char buf[4096];
    saved_ = getcwd(buf, sizeof buf) != nullptr ? buf : ".";
    EXPECT_EQ(chdir(kFixtures.c_str()), 0);
  }
  ~InFixtureDir() { EXPECT_EQ(chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

// Looks up an address the way a record would name it: the low two bits of a descriptor hold the
// size class, so 0x1010 is searched as 0x1011, a record with a 4-byte value.
const KavroLogPoint* find(DecoderRun& run, uint64_t address) {
  return Kavro_FindLogPoint(&run.decoder(), address | 1);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
uint32_t count_of(const std::string& text, const std::string& what) {
  uint32_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Four fixtures describe the same program in both ELF classes and both byte orders, so one set of
// expected points serves them all, and a field read with the wrong width or order shows up as a
// difference.
TEST(KavroProgram, LoadsEveryClassAndByteOrder) {
  struct Case {
    const char* file;
    uint8_t address_size;
    bool big_endian;
  };
  for (const Case& c : {Case{"kavro_32le.elf", 4, false}, Case{"kavro_32be.elf", 4, true},
                        Case{"kavro_64le.elf", 8, false}, Case{"kavro_64be.elf", 8, true}}) {
    SCOPED_TRACE(c.file);
    DecoderRun run;
    KavroDecoder& d = run.decoder();
    d.timestamps64 = 1;  // a version symbol turns 64-bit timestamps off
    ASSERT_EQ(Kavro_LoadProgram(&d, (kFixtures + c.file).c_str()), KAVRO_LOAD_OK);
    EXPECT_EQ(d.address_size, c.address_size);
    EXPECT_EQ(d.big_endian, c.big_endian);
    EXPECT_EQ(d.swap, c.big_endian);
    EXPECT_EQ(d.kavro_version, 8);
    EXPECT_EQ(d.patch_version, 1);
    EXPECT_EQ(d.timestamps64, 0);
    ASSERT_EQ(d.program->log_point_count, 6u);
    ASSERT_EQ(d.program->symbol_count, 5u);  // the FUNC symbols

    struct Point {
      uint64_t address;
      const char* name;
      uint16_t type;
      uint32_t flags;
    };
    // In flags, 0x80 marks a user log point and bits 4 to 6 hold its level, so 0x90 on _lp_call is
    // a user point of level 1.
    for (const Point& p :
         {Point{0x1000, "", KAVRO_ENTER, 0}, Point{0x1010, "count", 4096, 0x80},
          Point{0x1020, "state", 4097, 0}, Point{0x1050, "_lp_call", 8192, 0x90},
          Point{0x10A4, "wrapped", 4096, 0x80}, Point{0x10E4, "local", 4096, 0x80}}) {
      SCOPED_TRACE(p.address);
      const KavroLogPoint* lp = find(run, p.address);
      ASSERT_NE(lp, nullptr);
      EXPECT_EQ(lp->address, p.address);
      EXPECT_STREQ(lp->name, p.name);
      EXPECT_EQ(lp->type, p.type);
      EXPECT_EQ(lp->flags, p.flags);
    }
    EXPECT_STREQ(find(run, 0x1020)->format, "idle");
    // The name table is reached without a decoder, so names are not tied to one run; a later case
    // may also find an entry that an earlier case made.
    EXPECT_STREQ(Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_ERROR), 42, nullptr)->text,
                 "E_FIXTURE");

    // No packet has been decoded at this point, so the lines checked below come from setting up
    // and loading alone.
    const std::string dump = run.dump();
    EXPECT_NE(dump.find("\"KAVRO_VERSION\":8"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"PATCH_VERSION\":1"), std::string::npos) << dump;
    // count, _lp_call, wrapped and local; state is a meta log point.
    EXPECT_EQ(count_of(dump, "DEFINE_USER"), 4u) << dump;
    // Four user and one meta definition make five of the six log points; the KAVRO_ENTER point at
    // 0x1000 has no name and gets neither line.
    EXPECT_EQ(count_of(dump, "DEFINE_META"), 1u) << dump;
    EXPECT_EQ(run.parsed().find("INVALID"), std::string::npos);
  }
}

TEST(KavroProgram, VersionSymbolsDecideWhatIsRead) {
  struct Case {
    const char* file;
    uint8_t kavro_version;
    uint8_t timestamps64;
    uint32_t log_points;
  };
  // Loading succeeds in all three cases, even when no log points are taken. The first file leaves
  // version 0 and the timestamp setting as it was, version 7 turns 64-bit timestamps off but
  // yields no points, and the last yields six.
  for (const Case& c : {Case{"kavro_nopatch.elf", 0, 1, 0}, Case{"kavro_v7.elf", 7, 0, 0},
                        Case{"kavro_tovrask.elf", 9, 1, 6}}) {
    SCOPED_TRACE(c.file);
    DecoderRun run;
    // Starting from 1 tells the cases apart: a 0 afterwards can only have been written by the
    // load.
    run.decoder().timestamps64 = 1;
    ASSERT_EQ(Kavro_LoadProgram(&run.decoder(), (kFixtures + c.file).c_str()), KAVRO_LOAD_OK);
    EXPECT_EQ(run.decoder().kavro_version, c.kavro_version);
    EXPECT_EQ(run.decoder().timestamps64, c.timestamps64);
    EXPECT_EQ(run.decoder().program->log_point_count, c.log_points);
  }
}

TEST(KavroProgram, LoadedOnceAndEmptyPathIsNoLoad) {
  DecoderRun run;
  KavroDecoder& d = run.decoder();
  // An empty path succeeds without recording a file, so it does not use up the program's one load
  // and the real path below is still read.
  EXPECT_EQ(Kavro_LoadProgram(&d, ""), KAVRO_LOAD_OK);
  EXPECT_EQ(d.program->elf_files, nullptr);
  const std::string path = kFixtures + "kavro_64le.elf";
  ASSERT_EQ(Kavro_LoadProgram(&d, path.c_str()), KAVRO_LOAD_OK);
  // The second file differs in class and byte order, so reading it would change address_size from
  // 8 to 4.
  ASSERT_EQ(Kavro_LoadProgram(&d, (kFixtures + "kavro_32be.elf").c_str()), KAVRO_LOAD_OK);
  EXPECT_EQ(d.program->log_point_count, 6u);
  EXPECT_EQ(d.address_size, 8);  // the second file was not read
  EXPECT_EQ(count_of(run.dump(), "KAVRO_VERSION"), 1u);

  // Another decoder of the same program shares the table.
  KavroDecoder other{};
  // Decoders are joined by key: giving the key of d's program attaches this one to the table
  // already loaded.
  Kavro_InitDecoder(&other, d.program->key, 8);
  EXPECT_EQ(Kavro_LoadProgram(&other, path.c_str()), KAVRO_LOAD_OK);
  EXPECT_EQ(other.address_size, 8);
  EXPECT_NE(Kavro_FindLogPoint(&other, 0x1011), nullptr);
  Kavro_DestroyDecoder(&other);
}

// A program's table and target belong to the address space it was loaded
// for: a decoder that joins it later knows the target even when every
// earlier decoder is gone, and once the address space has ended its key
// (an entity number that a later address space reuses) names a new program.
TEST(KavroProgram, ProgramOfAnEndedAddressSpaceIsNotJoinedAgain) {
  DecoderRun run;  // the sinks, with the dump in a file
  // A key no other test uses, so that the first decoder starts with an empty program.
  const uint64_t key = kavrotest::freshProgramKey();
  KavroDecoder first{}, second{}, later{};
  Kavro_InitDecoder(&first, key, 5);
  ASSERT_EQ(Kavro_LoadProgram(&first, (kFixtures + "kavro_64be.elf").c_str()), KAVRO_LOAD_OK);
  // Kept to compare identity later. The program outlives its first decoder because its key has not
  // been ended, which is what lets the second one join it.
  KavroProgram* loaded = first.program;
  Kavro_DestroyDecoder(&first);
  Kavro_InitDecoder(&second, key, 6);
  ASSERT_EQ(second.program, loaded);
  // The second decoder loads nothing itself, so these values must come from the program it joined.
  EXPECT_EQ(second.address_size, 8);
  EXPECT_TRUE(second.big_endian);
  EXPECT_TRUE(second.swap);
  EXPECT_EQ(second.kavro_version, 8);
  EXPECT_EQ(second.patch_version, 1);

  // The second decoder still holds the program, so ending the key only detaches it: the next
  // decoder with this key gets a new one.
  Kavro_EndProgram(key);
  Kavro_InitDecoder(&later, key, 5);
  // Comparing addresses is meaningful here because the second decoder keeps the old program alive,
  // so its memory cannot have been reused for the new one.
  EXPECT_NE(later.program, loaded);
  EXPECT_EQ(later.program->elf_files, nullptr);
  // This file is 32-bit little-endian where the ended program was 64-bit big-endian, so any
  // setting carried over would show.
  ASSERT_EQ(Kavro_LoadProgram(&later, (kFixtures + "kavro_32le.elf").c_str()), KAVRO_LOAD_OK);
  EXPECT_EQ(later.address_size, 4);
  EXPECT_FALSE(later.big_endian);
  // The ended program still serves the decoder it has, and goes with it.
  const KavroLogPoint* lp = Kavro_FindLogPoint(&second, 0x1011);
  ASSERT_NE(lp, nullptr);
  EXPECT_STREQ(lp->name, "count");
  // This was the last decoder of the ended program, so lp and loaded must not be followed after
  // this call.
  Kavro_DestroyDecoder(&second);
  EXPECT_EQ(second.program, nullptr);
  Kavro_DestroyDecoder(&later);
  Kavro_EndProgram(key);  // no decoder left: released at once
}

TEST(KavroProgram, SharedLibrariesAreLoadedWithTheProgram) {
  // Must come before the load, since both the main file and the library it lists are given as
  // relative names.
  InFixtureDir here;
  DecoderRun run;
  ASSERT_EQ(Kavro_LoadProgram(&run.decoder(), "kavro_main.elf"), KAVRO_LOAD_OK);
  KavroProgram* p = run.decoder().program;
  ASSERT_NE(p->elf_files, nullptr);
  ASSERT_NE(p->elf_files->next, nullptr);
  EXPECT_STREQ(p->elf_files->name, "kavro_main.elf");
  EXPECT_STREQ(p->elf_files->next->name, "kavro_lib.elf");
  EXPECT_EQ(p->elf_files->next->next, nullptr);  // "end" has no prefix: the list ends
  // One table serves both files: the count includes the library's points, and the lookups below
  // find a log point and a function at library addresses.
  EXPECT_EQ(p->log_point_count, 7u);
  const KavroLogPoint* lp = find(run, 0x5010);
  ASSERT_NE(lp, nullptr);
  EXPECT_STREQ(lp->name, "lib_value");
  EXPECT_STREQ(Kavro_FunctionName(&run.decoder(), 0x5020, nullptr), "lib_fn");
  // Patch sections are released once parsed.
  EXPECT_EQ(p->elf_files->patch, nullptr);
  EXPECT_EQ(p->elf_files->next->patch, nullptr);
}

TEST(KavroProgram, LoadFailuresAreReported) {
  testsupport::TempDir dir;
  const std::string text = dir.file("notes.txt");
  testsupport::write_file(text, "not an object file\n");
  struct Case {
    std::string path;
    int32_t result;
    std::string message;
  };
  InFixtureDir here;
  // A missing file, a directory and a text file all give result 6 with the same message. A missing
  // library gives 7, and the message then names the library rather than the main file.
  for (const Case& c :
       {Case{dir.file("missing.elf"), 6,
             "KAVRO: error 0x22002: Unable to load file: " + dir.file("missing.elf")},
        Case{dir.path(), 6, "KAVRO: error 0x22002: Unable to load file: " + dir.path()},
        Case{text, 6, "KAVRO: error 0x22002: Unable to load file: " + text},
        Case{"kavro_badlib.elf", 7,
             "KAVRO: error 0x22003: Cannot read ELF file: kavro_missing.elf"}}) {
    SCOPED_TRACE(c.path);
    testsupport::MessageLog log;
    DecoderRun run;
    EXPECT_EQ(Kavro_LoadProgram(&run.decoder(), c.path.c_str()), c.result);
    // The leading 6 is the level of the logged message, not the load result: it stays 6 in the
    // library case, whose result is 7. Comparing the whole log also proves that nothing else was
    // reported.
    EXPECT_EQ(log.joined(), "6:" + c.message);
  }
}

TEST(KavroProgram, ArchiveMembersAreRefusedOnce) {
  testsupport::MessageLog log;
  // Both loads return OK and leave the program empty, but the log holds a single message, so the
  // report is not repeated for a second decoder.
  for (int i = 0; i < 2; ++i) {
    DecoderRun run;
    EXPECT_EQ(Kavro_LoadProgram(&run.decoder(), (kFixtures + "kavro_lib.a").c_str()),
              KAVRO_LOAD_OK);
    EXPECT_EQ(run.decoder().program->elf_files, nullptr);
    EXPECT_EQ(run.decoder().program->log_point_count, 0u);
  }
  EXPECT_EQ(log.joined(), "6:KAVRO: error 0x22000: Library files are not supported");
}

TEST(KavroProgram, FunctionNames) {
  DecoderRun run;
  ASSERT_EQ(Kavro_LoadProgram(&run.decoder(), (kFixtures + "kavro_32be.elf").c_str()),
            KAVRO_LOAD_OK);
  struct Case {
    uint64_t address;
    const char* name;
    uint64_t symbol;  // 0: none
  };
  // A symbol covers its start up to the byte before its end: 0x103F is still main and 0x1040 is
  // already compute. Addresses below the first symbol or past the last one are Unknown. The
  // wrapper keeps its full name here; Kavro_LogPointFunction is what strips the prefix.
  for (const Case& c :
       {Case{0x0FFF, "Unknown", 0}, Case{0x1000, "main", 0x1000}, Case{0x103F, "main", 0x1000},
        Case{0x1040, "compute(int)", 0x1040}, Case{0x10A0, "automatic_wrapper_for_helper", 0x1080},
        Case{0x10C0, "helper", 0x10C0},
        Case{0x10E4, "lfn", 0x10E0},  // leading "." and the local-name fields
        Case{0x1100, "Unknown", 0}}) {
    SCOPED_TRACE(c.address);
    KavroSymbol* symbol = nullptr;
    EXPECT_STREQ(Kavro_FunctionName(&run.decoder(), c.address, &symbol), c.name);
    if (c.symbol == 0) {
      EXPECT_EQ(symbol, nullptr);
    } else {
      ASSERT_NE(symbol, nullptr);
      EXPECT_EQ(symbol->address, c.symbol);
    }
  }
}

TEST(KavroProgram, LogPointFunctionsAreResolvedOnce) {
  DecoderRun run;
  KavroDecoder& d = run.decoder();
  ASSERT_EQ(Kavro_LoadProgram(&d, (kFixtures + "kavro_64le.elf").c_str()), KAVRO_LOAD_OK);
  struct Case {
    uint64_t address;
    const char* name;
    uint64_t function_address;
  };
  for (const Case& c : {Case{0x1050, "compute(int)", 0x1040},
                        // the wrapper's prefix goes, and the wrapped function's symbol is used
                        Case{0x10A4, "helper", 0x10C0}, Case{0x10E4, "lfn", 0x10E0}}) {
    SCOPED_TRACE(c.address);
    // Decoding a record would select the log point; here it is set by hand, because
    // Kavro_LogPointFunction caches its result in the current one.
    d.log_point = find(run, c.address);
    ASSERT_NE(d.log_point, nullptr);
    const char* name = Kavro_LogPointFunction(&d, c.address);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(d.log_point->function_address, c.function_address);
    // This compares pointers, not text, so a second resolution into a new buffer would fail.
    EXPECT_EQ(Kavro_LogPointFunction(&d, c.address), name);  // the cached copy
  }
  // An address other than the current log point's is named, not cached.
  EXPECT_STREQ(Kavro_LogPointFunction(&d, 0x1010), "main");
  EXPECT_EQ(find(run, 0x1010)->function_name, nullptr);
  // Each symbol is declared to the converter once.
  uint32_t declared = 0;
  // The three are compute, helper and lfn, resolved through their log points. main was merely
  // named for another address, and the wrapper gave way to the function it wraps, so neither is
  // declared.
  for (uint32_t i = 0; i < d.program->symbol_count; ++i) declared += d.program->symbols[i].declared;
  EXPECT_EQ(declared, 3u);
}

TEST(KavroProgram, ExecRecordLoadsTheProgramItNames) {
  const std::string path = kFixtures + "kavro_32le.elf";
  {
    DecoderRun run;
    // Packets are read from their end: the value comes in the next packet.
    PacketBuilder exec;
    // The terminating NUL is part of this payload; the failing case below sends its path without
    // one, and both forms are accepted.
    exec.payload(520 | 3, 10, path + std::string(1, '\0'));
    EXPECT_EQ(run.decode(exec), 0u);
    PacketBuilder value;
    // In the same packet this later record would be read before the EXEC record, when no log point
    // is known yet.
    value.value(0x1010 | 1, 20, 77);
    EXPECT_EQ(run.decode(value), 0u);
    EXPECT_EQ(run.decoder().program->log_point_count, 6u);
    const std::string parsed = run.parsed();
    EXPECT_NE(parsed.find("\"EXEC\""), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("\"USER\":{\"count\":77}"), std::string::npos) << parsed;
  }
  {
    testsupport::MessageLog log;
    DecoderRun run;
    PacketBuilder b;
    b.payload(520 | 3, 10, "/nonexistent/prog.elf");
    run.decode(b);
    // The loader reports the first message, as it does when called directly; the second is added
    // by the handling of the EXEC record.
    EXPECT_EQ(log.joined(),
              "6:KAVRO: error 0x22002: Unable to load file: /nonexistent/prog.elf|"
              "6:KAVRO: error 0x22001: Cannot read ELF file: /nonexistent/prog.elf");
  }
}

TEST(KavroProgram, CallRecordsAreLabelledWithTheirFunction) {
  DecoderRun run;
  ASSERT_EQ(Kavro_LoadProgram(&run.decoder(), (kFixtures + "kavro_32le.elf").c_str()),
            KAVRO_LOAD_OK);
  PacketBuilder b;
  // Size class 0 carries no value, so the label has to come from the program: 0x1050 is the
  // _lp_call point inside compute(int).
  b.record(0x1050, 30);
  b.record(0x1050, 40);
  EXPECT_EQ(run.decode(b), 0u);
  const std::string dump = run.dump();
  // The event carries the function's start, 0x1040.
  EXPECT_EQ(count_of(dump, "\"ENTER\":4160,\"LABEL\":\"compute(int)()\""), 2u) << dump;
  EXPECT_EQ(find(run, 0x1050)->function_address, 0x1040u);
}

TEST(KavroProgram, LevelLetterOfAnArgument) {
  KavroLogPoint lp{};
  KavroArg arg{};
  arg.log_point = &lp;
  const char* letters = "NVDWExyz";
  for (uint32_t level = 0; level < 8; ++level) {
    // Bits 0x80 and 2 are set around the level to show that they are masked out: level 3 gives
    // 0xB2 and the letter W.
    lp.flags = 0x80 | (level << 4) | 2;
    EXPECT_EQ(Kavro_ArgLevelLetter(&arg), letters[level]);
  }
  arg.log_point = nullptr;
  // Without a log point the letter falls back to that of level 0.
  EXPECT_EQ(Kavro_ArgLevelLetter(&arg), 'N');
}

// Every byte of a fixture's headers and tables changed in turn: the load
// ends in a result, never outside the file's bytes (the sanitizers watch).
TEST(KavroProgram, DamagedFilesStayInside) {
  testsupport::TempDir dir;
  // Two files are enough to cover both ELF classes and both byte orders.
  for (const char* name : {"kavro_32be.elf", "kavro_64le.elf"}) {
    const std::string original = testsupport::read_file(kFixtures + name);
    // An empty original would make original.size() - 1 below wrap around.
    ASSERT_FALSE(original.empty());
    const std::string path = dir.file("damaged.elf");
    testsupport::MessageLog log;
    for (size_t at = 0; at < original.size(); at += 3) {
      // In the top byte of a field, 0xFF gives a huge or negative number and 0x7F a large positive
      // one, while 0x01 gives small changes; together they push offsets, sizes and counts out of
      // range in different ways.
      for (uint8_t v : {uint8_t{0xFF}, uint8_t{0x7F}, uint8_t{0x01}}) {
        std::string bytes = original;
        bytes[at] = static_cast<char>(v);
        testsupport::write_file(path, bytes);
        // A new run for each file is essential: a program is loaded once, so a reused run would
        // return OK without reading the changed bytes.
        DecoderRun run({}, KAVRO_SINK_HISTORY);
        int32_t r = Kavro_LoadProgram(&run.decoder(), path.c_str());
        // Either result is right, since the changed byte may lie where the loader does not look.
        EXPECT_TRUE(r == KAVRO_LOAD_OK || r == KAVRO_LOAD_MAIN_UNREADABLE) << at;
      }
    }
    // The cuts leave nothing, just the 16 identification bytes, and 60 bytes, which hold a whole
    // 32-bit ELF header (52) but not a 64-bit one (64); then half the file, and all but its last
    // byte.
    for (size_t cut :
         {size_t{0}, size_t{16}, size_t{60}, original.size() / 2, original.size() - 1}) {
      testsupport::write_file(path, original.substr(0, cut));
      DecoderRun run({}, KAVRO_SINK_HISTORY);
      int32_t r = Kavro_LoadProgram(&run.decoder(), path.c_str());
      EXPECT_TRUE(r == KAVRO_LOAD_OK || r == KAVRO_LOAD_MAIN_UNREADABLE) << cut;
    }
  }
}

}  // namespace
