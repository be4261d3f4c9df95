// The input-file walker over plain files and over real and synthesised
// archives of every form: member names, sizes and offsets against ar's own
// listing, handler slots and results, and damaged archives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages/genout.h"
#include "elf/objfile.h"
#include "kavro_double.h"
#include "objfile_test_util.h"
#include "support/forked_cases.h"

using namespace objfile_test;

namespace {

// Checks a callback-driven walker over object files and archives by recording what it hands to its
// handlers. A test binds recording handlers into a slot table, runs the walker on a fixture or on
// bytes built in memory, then compares the copied Call entries in g_calls and the returned number.
// The handlers share g_calls and the counter g_next_result, so a result also tells which call
// produced it; the Walk fixture resets both before a test. Walks that end their process, or that
// might crash, run in a child probe judged by exit status and output.
struct Call {
  std::string slot;
  std::string display;
  std::string archive;
  std::string member;
  uint32_t kind = 0;  // 0: no identification
  int in_archive = -1;
  int64_t offset = -1;
  bool has_header = false;
  // Stays -1 when the walker passes no member header, as for plain files and AIX members.
  int64_t size = -1;
  bool slash = false;
  bool special = false;
};

std::vector<Call> g_calls;
// Counts handler calls, and the new count is what the handler returns. Clearing g_calls in the
// middle of a test does not reset it, so results keep rising from one walk to the next.
int g_next_result = 0;

// Copies the strings out of info, so an entry stays valid after the handler has returned. Null
// pointers become "(null)", which keeps them distinct from empty strings; info itself must not be
// null.
Call make_call(const char* slot, ObjFileInfo* info) {
  Call c;
  c.slot = slot;
  c.display = info->display_name != nullptr ? info->display_name : "(null)";
  c.archive = info->archive_path != nullptr ? info->archive_path : "(null)";
  c.member = info->member_name != nullptr ? info->member_name : "(null)";
  c.kind = info->identification != nullptr ? info->identification->kind : 0;
  c.in_archive = info->in_archive;
  c.offset = info->member_offset;
  if (info->member_header != nullptr) {
    c.has_header = true;
    c.size = info->member_header->size;
    c.slash = info->member_header->slash;
    c.special = info->member_header->special;
  }
  return c;
}

// The handler signature has no user argument, so the slot name is a template parameter: one
// function is generated per name, and its address tells the slots apart.
template <const char* Slot>
int record(std::FILE*, std::FILE*, ObjFileInfo* info) {
  g_calls.push_back(make_call(Slot, info));
  return ++g_next_result;
}
// Twin of record for the table-of-contents, start and end slots, whose signature takes one stream
// instead of two. Both use the same counter, so archive events use up result numbers too.
template <const char* Slot>
int record_archive(std::FILE*, ObjFileInfo* info) {
  g_calls.push_back(make_call(Slot, info));
  return ++g_next_result;
}

// Named arrays with static storage, because a string literal cannot be a template argument.
// Comparisons with Call::slot go by content, since that side is a std::string.
constexpr char kElf[] = "elf", kCoff[] = "coff", kImport[] = "import", kOther[] = "other",
               kToc[] = "toc", kStart[] = "start", kEnd[] = "end";

class Walk : public testing::Test {
 protected:
  void SetUp() override {
    // Registered while its slots are still empty. Tests fill cb_ afterwards and rely on the walker
    // seeing those later writes through the pointer.
    ObjFile_SetCallbacks(&cb_);
    g_calls.clear();
    g_next_result = 0;
  }
  // cb_ dies with the fixture object, so the walker must not keep its address beyond the test.
  void TearDown() override { ObjFile_SetCallbacks(nullptr); }
  void bind_all() {
    cb_.elf = record<kElf>;
    cb_.coff = record<kCoff>;
    cb_.import = record<kImport>;
    cb_.other = record<kOther>;
    cb_.table_of_contents = record_archive<kToc>;
    cb_.archive_start = record_archive<kStart>;
    cb_.archive_end = record_archive<kEnd>;
  }
  // Member calls only (no archive events, no table of contents).
  static std::vector<Call> members() {
    std::vector<Call> out;
    for (const Call& c : g_calls)
      if (c.slot != kStart && c.slot != kEnd && c.slot != kToc) out.push_back(c);
    return out;
  }

  // The braces zero the slots, so a slot that a test does not bind is null and counts as empty.
  ObjFileCallbacks cb_{};
};

TEST_F(Walk, PlainFiles) {
  cb_.elf = record<kElf>;
  std::string elf = kElfFixtures + "x86_64.o";
  // 1 is the return value of the first recorded call, so the walk hands the handler's result back
  // to its caller.
  EXPECT_EQ(ObjFile_WalkRead(elf.c_str()), 1);
  ASSERT_EQ(g_calls.size(), 1u);
  const Call& c = g_calls[0];
  EXPECT_EQ(c.slot, kElf);
  EXPECT_EQ(c.display, elf);
  EXPECT_EQ(c.member, elf);
  EXPECT_EQ(c.archive, "(null)");
  EXPECT_EQ(c.in_archive, 0);
  EXPECT_FALSE(c.has_header);
  EXPECT_EQ(c.kind, 3u);

  // Empty slots: a COFF file, a file of unknown kind, a profile file.
  TempFile unknown("hello world", "notes.txt");
  TempFile profile("hello world", "run.gpro");
  for (const std::string& p : {kObjFixtures + "coff_x64.obj", unknown.path(), profile.path()})
    EXPECT_EQ(ObjFile_WalkRead(p.c_str()), -1) << p;
  // Still one entry: the three files gave -1 without a handler being run, and so the counter did
  // not move either.
  EXPECT_EQ(g_calls.size(), 1u);
  // The default slot takes every kind without a slot of its own, a profile
  // file among them when its own slot is empty.
  cb_.other = record<kOther>;
  EXPECT_EQ(ObjFile_WalkRead(unknown.c_str()), 2);
  EXPECT_EQ(ObjFile_WalkRead(profile.c_str()), 3);
  // The default slot does not stand in for the COFF slot: with cb_.coff empty the file still gives
  // -1, even though cb_.other is now bound.
  EXPECT_EQ(ObjFile_WalkRead((kObjFixtures + "coff_x64.obj").c_str()), -1);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[1].kind, 18u);
  EXPECT_EQ(g_calls[2].kind, 13u);
  // The update walk reaches the same ELF handler. The result is 4 because the COFF file just
  // before used up no number.
  EXPECT_EQ(ObjFile_WalkUpdate(elf.c_str()), 4);
}

// `ar tv` lines: mode uid/gid size month day time year name.
struct ArEntry {
  std::string name;
  int64_t size;
};
// Splits a saved listing into eight blank-separated columns and keeps the third and the last. A
// line such as "rw-r--r-- 0/0 120 Jan 1 00:00 1970 a.o" gives {"a.o", 120}. A name containing a
// blank would be cut at it, and an empty line would add an entry with an empty name and size 0.
std::vector<ArEntry> ar_listing(const std::string& path) {
  std::vector<ArEntry> out;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string mode, ids, month, day, time, year, name;
    int64_t size = 0;
    f >> mode >> ids >> size >> month >> day >> time >> year >> name;
    out.push_back({name, size});
  }
  return out;
}

TEST_F(Walk, RealArchivesAgreeWithAr) {
  struct Case {
    const char* file;
    int tocs;
    // Needs one kind per line of the archive's listing, in the same order; it is indexed below
    // without a check of its own length.
    std::vector<uint32_t> kinds;
  };
  const Case cases[] = {
      {"gnu.a", 1, {3, 18, 3, 18}},
      {"llvm.a", 1, {3, 18, 3, 18}},
      {"lib.lib", 1, {2, 2, 2, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    g_calls.clear();
    bind_all();
    std::string path = kObjFixtures + c.file;
    std::string bytes = read_file(path);
    int result = ObjFile_WalkRead(path.c_str());
    // front() and back() are undefined on an empty vector, so the test stops here if the start and
    // end events are missing.
    ASSERT_GE(g_calls.size(), 2u);
    EXPECT_EQ(g_calls.front().slot, kStart);
    EXPECT_EQ(g_calls.front().display, path);
    EXPECT_EQ(g_calls.front().member, "(null)");
    EXPECT_EQ(g_calls.front().kind, 8u);
    EXPECT_EQ(g_calls.back().slot, kEnd);
    // The end event carries no identification, which make_call records as 0, whereas the start
    // event reports the archive's own kind.
    EXPECT_EQ(g_calls.back().kind, 0u);
    int tocs = 0;
    for (const Call& call : g_calls)
      if (call.slot == kToc) {
        ++tocs;
        EXPECT_EQ(call.display, path + "(table of contents)");
        EXPECT_TRUE(call.special);
      }
    // The end handler runs last and takes the highest number, so the last member has the one
    // before it. For gnu.a that is one start, one table, four members and one end, seven calls,
    // and the walk returns 6. The counter runs on, so llvm.a returns 13.
    EXPECT_EQ(tocs, c.tocs);
    // The walk's result is that of the last member's handler.
    EXPECT_EQ(result, g_next_result - 1);

    std::vector<ArEntry> listing = ar_listing(path + ".artv");
    std::vector<Call> got = members();
    // Must stop the test on a mismatch, because the loop indexes both vectors with the same i.
    ASSERT_EQ(got.size(), listing.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(listing[i].name);
      EXPECT_EQ(got[i].member, listing[i].name);
      EXPECT_EQ(got[i].display, path + "(" + listing[i].name + ")");
      EXPECT_EQ(got[i].archive, path);
      EXPECT_EQ(got[i].in_archive, 1);
      EXPECT_EQ(got[i].size, listing[i].size);
      EXPECT_EQ(got[i].kind, c.kinds[i]);
      // The expected contents of member i are stored beside the archive as "<archive>.<i>.bin".
      // Comparing them with the bytes at the reported offset proves the offset as well as the
      // size.
      std::string expect = read_file(path + "." + std::to_string(i) + ".bin");
      // Guards the substr below, which throws when the offset lies past the end and silently
      // shortens the piece when the size does.
      ASSERT_LE(got[i].offset + got[i].size, static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(bytes.substr(static_cast<size_t>(got[i].offset), static_cast<size_t>(got[i].size)),
                expect);
    }
  }
}

TEST_F(Walk, DecoderHandlerRefusesArchiveMembersOnce) {
  // The double keeps what it has seen in a shared object, so counts left by another test would
  // spoil the checks below.
  kavro_double::reset();
  cb_.elf = kavro_double::Kavro_ReadElfMetadata;
  testsupport::CaptureFd err(2);
  // Two ELF members; the unknown members after them reach the empty default
  // slot, which gives 0 inside an archive.
  EXPECT_EQ(ObjFile_WalkRead((kObjFixtures + "gnu.a").c_str()), 0);
  std::string text = err.take();
  // Both ELF members reach the handler and are refused, but the message is printed for the first
  // alone; the search from first + 1 finds no second "KAVRO".
  EXPECT_EQ(kavro_double::seen.refusals, 2);
  size_t first = text.find("KAVRO: error 0x22000: Library files are not supported");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("KAVRO", first + 1), std::string::npos);

  // The same handler accepts a plain file after those refusals, so refusing a member leaves
  // nothing behind that blocks later input.
  std::string ppc = kElfFixtures + "ppc32be.o";
  EXPECT_EQ(ObjFile_WalkRead(ppc.c_str()), 0);
  EXPECT_EQ(kavro_double::seen.display_name, ppc);
  EXPECT_EQ(kavro_double::seen.suffix, "ppc");
  EXPECT_TRUE(kavro_double::seen.big_endian);
  EXPECT_EQ(kavro_double::seen.machine, 20u);
}

// --- synthesised archive forms ---

std::string elf_member() { return read_file(kElfFixtures + "x86_64.o"); }

TEST_F(Walk, Arch64Archive) {
  std::string m1 = elf_member();
  std::string m2 = "odd";
  std::string a = "!<arch64>\n" + ar64_header("first.o/", static_cast<int64_t>(m1.size())) +
                  ar_data(m1) + ar64_header("odd.txt/", 3) + ar_data(m2);
  TempFile f(a, "lib64.a");
  bind_all();
  // Start returns 1, first.o 2, odd.txt 3 and the end event 4. The walk passes on the last
  // member's 3, not the end handler's 4.
  EXPECT_EQ(ObjFile_WalkRead(f.c_str()), 3);
  std::vector<Call> got = members();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].member, "first.o");
  EXPECT_TRUE(got[0].slash);
  EXPECT_EQ(got[0].kind, 3u);
  // The magic "!<arch64>\n" takes 10 bytes and the header 78, so the offset points at the data and
  // not at the header.
  EXPECT_EQ(got[0].offset, 10 + 78);
  EXPECT_EQ(got[1].member, "odd.txt");
  // The size is that of the data. ar_data wrote four bytes for "odd", and the padding newline is
  // not counted.
  EXPECT_EQ(got[1].size, 3);
  EXPECT_EQ(g_calls.front().kind, 17u);
  EXPECT_EQ(a.substr(static_cast<size_t>(got[1].offset), 3), "odd");
}

// An ELF-archive header: the name field grows by 4-byte pieces up to "/".
std::string elfa_header(const std::string& name, int64_t size) {
  std::string n = name;
  // Names below 16 bytes fill the fixed field, already a multiple of 4, so the loop adds nothing.
  // The 26 bytes of "a_long_elfa_member_name.o/" grow to 28 instead.
  if (n.size() < 16) n = field(n, 16);
  while (n.size() % 4 != 0) n += ' ';
  // substr(16) drops the blank name field of a common header and keeps the other 44 bytes. The
  // 28-byte name above thus gives a header of 72 bytes.
  return n + ar_header("", size).substr(16);
}

TEST_F(Walk, ElfArchiveWithExtendedNames) {
  std::string m = elf_member();
  std::string longname = "a_long_elfa_member_name.o/";
  std::string a = "!<elfa>\n" + elfa_header("/", 4) + std::string(4, '\0') +
                  elfa_header(longname, static_cast<int64_t>(m.size())) + ar_data(m) +
                  elfa_header("short.o/", 5) + ar_data("12345");
  TempFile f(a, "e.a");
  bind_all();
  ObjFile_WalkRead(f.c_str());
  // Start, the "/" symbol table, two members and the end.
  ASSERT_EQ(g_calls.size(), 5u);
  EXPECT_EQ(g_calls[1].slot, kToc);
  std::vector<Call> got = members();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].member, "a_long_elfa_member_name.o");
  EXPECT_TRUE(got[0].slash);
  EXPECT_EQ(got[0].kind, 3u);
  // The walker has to allow for the longer header: 8 bytes of magic, 60 + 4 for the symbol table
  // and 72 for this header put the data at 144. With a fixed 60-byte header it would land inside
  // the header.
  EXPECT_EQ(a.substr(static_cast<size_t>(got[0].offset), 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(got[1].member, "short.o");
  EXPECT_EQ(a.substr(static_cast<size_t>(got[1].offset), 5), "12345");
}

TEST_F(Walk, LongNameTablesOfOtherToolChains) {
  // "<filenames>": names of 15 characters were cut and are completed from
  // the table's lines in order; a ".obj" name of 15 is whole.
  std::string table = "\nfirst_long_name_one.o/\nsecond_long_name.c/\n";
  // "first_long_name" and "second_long_nam" are exactly 15 characters, the length at which a name
  // counts as cut. The ".obj" name between them must not use up a table line, or the third member
  // would find no line left.
  std::string a = "!<arch>\n" + ar_header("<filenames>", static_cast<int64_t>(table.size())) +
                  ar_data(table) + ar_header("first_long_name", 2) + "ab" +
                  ar_header("abcdefghijk.obj", 2) + "cd" + ar_header("second_long_nam", 2) + "ef";
  TempFile f(a, "f.a");
  bind_all();
  ObjFile_WalkRead(f.c_str());
  std::vector<Call> got = members();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].member, "first_long_name_one.o");
  EXPECT_EQ(got[1].member, "abcdefghijk.obj");
  EXPECT_EQ(got[2].member, "second_long_name.c");

  // "ARFILENAMES/": references may start with a space; names end with NUL.
  std::string t2 = std::string("xx\0long_member_name.o\0", 22);
  std::string b = "!<arch>\n" + ar_header("ARFILENAMES/", static_cast<int64_t>(t2.size())) +
                  ar_data(t2) + ar_header(" 3", 2) + "gh" + ar_header("/99", 2) + "ij";
  TempFile g(b, "g.a");
  // Drops the first archive's calls; the handlers bound above stay in place for the second walk.
  g_calls.clear();
  ObjFile_WalkRead(g.c_str());
  got = members();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].member, "long_member_name.o");
  // This table ends its names with NUL, so no closing "/" was seen and the flag stays clear,
  // unlike in the GNU form.
  EXPECT_FALSE(got[0].slash);
  // A reference past the table is an ordinary name.
  EXPECT_EQ(got[1].member, "/99");
  EXPECT_EQ(b.substr(static_cast<size_t>(got[1].offset), 2), "ij");
}

TEST_F(Walk, GnuReferenceBeyondTheTable) {
  std::string table = "a_very_long_member.o/\n";
  // The table is 22 bytes long, so "/0" lies inside it and "/4000" far outside. The one-byte
  // member is followed by its padding newline, which the walker must skip to find the next header.
  std::string a = "!<arch>\n" + ar_header("//", static_cast<int64_t>(table.size())) +
                  ar_data(table) + ar_header("/0", 1) + "x\n" + ar_header("/4000", 2) + "yz";
  TempFile f(a, "r.a");
  bind_all();
  ObjFile_WalkRead(f.c_str());
  std::vector<Call> got = members();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].member, "a_very_long_member.o");
  EXPECT_TRUE(got[0].slash);
  EXPECT_EQ(got[0].size, 1);
  // An unresolved reference keeps its leading "/" as part of the name, and the walk goes on to
  // deliver the member's data.
  EXPECT_EQ(got[1].member, "/4000");
  EXPECT_EQ(a.substr(static_cast<size_t>(got[1].offset), 2), "yz");
}

TEST_F(Walk, SymbolTableNamesAndLongElfArchiveNames) {
  // Every symbol-table spelling goes to the table-of-contents slot; the
  // GNU 64-bit table is not one of them and arrives as a member.
  std::string a = "!<arch>\n";
  for (const char* n : {"/", "__________ELEL", "__.SYMDEF", "________64ELEL", "/SYM64/"})
    a += ar_header(n, 2) + "xx";
  TempFile f(a, "s.a");
  bind_all();
  ObjFile_WalkRead(f.c_str());
  int tocs = 0;
  for (const Call& c : g_calls) tocs += c.slot == kToc;
  // Five headers, four of them symbol tables. The fifth arrives as a member under "/SYM64", with
  // the closing "/" taken off.
  EXPECT_EQ(tocs, 4);
  ASSERT_EQ(members().size(), 1u);
  EXPECT_EQ(members()[0].member, "/SYM64");

  // An ELF-archive name without its "/" stops growing at 512 bytes.
  std::string name(600, 'n');
  // Exactly 512 name bytes are written, with the remaining 44 header bytes straight after them. A
  // reader that went on looking for "/" would swallow the date and size fields; stopping at the
  // limit puts the data at 8 + 512 + 44 = 564.
  std::string e = "!<elfa>\n" + name.substr(0, 512) + ar_header("", 2).substr(16) + "ok";
  TempFile g(e, "e.a");
  g_calls.clear();
  ObjFile_WalkRead(g.c_str());
  ASSERT_EQ(members().size(), 1u);
  EXPECT_EQ(members()[0].member, name.substr(0, 512));
  EXPECT_EQ(e.substr(static_cast<size_t>(members()[0].offset), 2), "ok");
}

// --- AIX big archives ---

std::string aix_member(const std::string& name, const std::string& data, int64_t next,
                       int64_t prev) {
  // Seven fields of 12 bytes and the name length in 4 make 88 bytes. The name follows, with a NUL
  // if its length is odd, then the terminator and the data without padding. aix_archive computes
  // its offsets from this same layout, so the two must change together.
  std::string h = field(std::to_string(data.size()), 12) + field(std::to_string(next), 12) +
                  field(std::to_string(prev), 12) + field("0", 12) + field("0", 12) +
                  field("0", 12) + field("644", 12) + field(std::to_string(name.size()), 4);
  h += name;
  if (name.size() & 1) h += '\0';
  return h + "`\n" + data;
}

// Members at the offsets given; "next" of the last one is `last_next`.
std::string aix_archive(const std::vector<std::pair<std::string, std::string>>& members,
                        int64_t member_table, int64_t last_next, bool cycle = false) {
  std::vector<int64_t> offsets;
  // The file header is 8 bytes of magic and five 12-byte fields, 68 in all, so the first member
  // starts there.
  int64_t at = 68;
  for (const auto& m : members) {
    offsets.push_back(at);
    // Fixed header, name, NUL for an odd name, terminator, data. "ab" with "data" takes 88 + 2 + 0
    // + 2 + 4 = 96 bytes.
    at += 88 + static_cast<int64_t>(m.first.size() + (m.first.size() & 1) + 2 + m.second.size());
  }
  std::string body;
  for (size_t i = 0; i < members.size(); ++i) {
    // For the last member, cycle takes precedence over last_next and points the chain back at the
    // first member.
    int64_t next = i + 1 < members.size() ? offsets[i + 1] : (cycle ? offsets[0] : last_next);
    int64_t prev = i > 0 ? offsets[i - 1] : 0;
    body += aix_member(members[i].first, members[i].second, next, prev);
  }
  // Needs at least one member, since front() and back() are undefined on an empty vector; the
  // "empty" case below therefore spells out its header by hand.
  std::string head = "<aiaff>\n" + field(std::to_string(member_table), 12) + field("0", 12) +
                     field(std::to_string(offsets.front()), 12) +
                     field(std::to_string(offsets.back()), 12) + field("0", 12);
  return head + body;
}

TEST_F(Walk, AixArchives) {
  std::string m = elf_member();
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
  };
  // Names of odd and even length, so that the NUL after the name is both present and absent.
  std::vector<std::pair<std::string, std::string>> three = {
      {"shr.o", m}, {"ab", "data"}, {"third.o", "more"}};
  const Case cases[] = {
      {"chain of three", aix_archive(three, 0, 0), {"shr.o", "ab", "third.o"}},
      // The member table's offset ends the chain after the member pointing
      // at it.
      {"next is the member table", aix_archive(three, 999999, 999999), {"shr.o", "ab", "third.o"}},
      {"a chain that turns back ends", aix_archive(three, 0, 0, true), {"shr.o", "ab", "third.o"}},
      {"empty",
       "<aiaff>\n" + field("0", 12) + field("0", 12) + field("0", 12) + field("0", 12) +
           field("0", 12),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(c.bytes, "aix.a");
    g_calls.clear();
    bind_all();
    int result = ObjFile_WalkRead(f.c_str());
    std::vector<Call> got = members();
    ASSERT_EQ(got.size(), c.names.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].member, c.names[i]);
      EXPECT_EQ(got[i].display, f.path() + "(" + c.names[i] + ")");
      // AIX members arrive without a common member header, so their size cannot be read from the
      // recorded call.
      EXPECT_FALSE(got[i].has_header);
    }
    if (!got.empty()) {
      EXPECT_EQ(got[0].kind, 3u);
      // For "shr.o" the data starts at 68 + 88 + 6 + 2 = 164, counting the NUL that evens out the
      // name.
      EXPECT_EQ(c.bytes.substr(static_cast<size_t>(got[0].offset), 4),
                "\x7f"
                "ELF");
      EXPECT_EQ(c.bytes.substr(static_cast<size_t>(got[1].offset), 4), "data");
      EXPECT_EQ(result, g_next_result - 1);
    } else {
      // No member handler ran, so the result is 0 rather than the number returned by the start or
      // end handler.
      EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(g_calls.front().kind, 12u);
  }
}

TEST_F(Walk, AixMemberReaderRefusesShortNames) {
  // One character is too short for the reader, while the two of "ab" in the test above are
  // accepted.
  std::vector<std::pair<std::string, std::string>> one = {{"x", "data"}};
  TempFile f(aix_archive(one, 0, 0), "aix.a");
  std::FILE* s = std::fopen(f.c_str(), "rb");
  AixArFileHeader h;
  ASSERT_TRUE(AixAr_ReadFileHeader(s, &h));
  AixArMemberHeader m;
  // Filled with a visible byte first, so that the check for a zero below can succeed only if the
  // reader itself cleared the header.
  std::memset(&m, 'x', sizeof m);
  EXPECT_EQ(AixAr_FirstMember(s, &h, &m), nullptr);
  EXPECT_EQ(m.size[0], '\0');  // zeroed
  std::fclose(s);
}

// --- damaged archives end the walk without looping ---

TEST_F(Walk, NegativeOrOversizedMemberEndsTheWalk) {
  std::string good = ar_header("a.o/", 2) + "ab";
  // The size -60 cancels the 60-byte header exactly: a walker that added it to the data offset
  // would return to the same header and loop for ever. The second case claims far more data than
  // the file holds.
  const std::string cases[] = {
      "!<arch>\n" + good + ar_header("neg.o/", -60) + "cd" + good,
      "!<arch>\n" + good + ar_header("big.o/", 1000000) + "cd",
  };
  for (const std::string& a : cases) {
    TempFile f(a, "d.a");
    g_calls.clear();
    bind_all();
    testsupport::CaptureFd err(2);
    // The damage outweighs the first member's result, yet that member was delivered and the end
    // event still follows, so handlers see a closed archive.
    EXPECT_EQ(ObjFile_WalkRead(f.c_str()), -1);
    std::string text = err.take();
    EXPECT_NE(text.find("is damaged"), std::string::npos) << text;
    EXPECT_EQ(members().size(), 1u);
    EXPECT_EQ(g_calls.back().slot, kEnd);
  }
}

// --- fatal paths and damaged archives, each in its own process ---

TEST(WalkProcess, FatalErrors) {
  std::string bad_terminator = "!<arch>\n" + ar_header("a.o/", 2, "XY") + "ab";
  TempFile a(bad_terminator, "bad.a");
  // These errors end the process with status 1, which would take the test program with it, so the
  // walk runs in the probe.
  auto r = testsupport::run_child(kProbe, {kProbe, "walk", a.path()});
  EXPECT_EQ(r.exit_status, 1);
  // 0x44 is 68, the position just past the magic (8) and the header (60). The two characters are
  // printed in octal: X is 130 and Y is 131.
  EXPECT_NE(r.err.find("Unexpected chars in archive file header '" + a.path() +
                       "' at 0x44 '\\130' '\\131'"),
            std::string::npos)
      << r.err;

  r = testsupport::run_child(kProbe, {kProbe, "walk", a.path() + ".missing"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("unable to open input file '" + a.path() + ".missing'"), std::string::npos)
      << r.err;

  // 12 bytes in place of the 68 that the AIX file header needs.
  TempFile aix("<aiaff>\n0000", "short.a");
  r = testsupport::run_child(kProbe, {kProbe, "walk", aix.path()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("failed reading the header of AIX format library '" + aix.path() + "'"),
            std::string::npos)
      << r.err;

  // A long-name table larger than the file is a read error.
  TempFile t("!<arch>\n" + ar_header("//", 5000) + "abc", "t.a");
  r = testsupport::run_child(kProbe, {kProbe, "walk", t.path()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("error reading archive file '" + t.path() + "'"), std::string::npos)
      << r.err;

  // A header cut short is a read error; an archive ending between members
  // is not.
  TempFile cut("!<arch>\n" + ar_header("a.o/", 2) + "ab" + ar_header("b.o/", 2).substr(0, 30),
               "cut.a");
  r = testsupport::run_child(kProbe, {kProbe, "walk", cut.path()});
  EXPECT_EQ(r.exit_status, 1);
  TempFile whole("!<arch>\n" + ar_header("a.o/", 2) + "ab", "whole.a");
  r = testsupport::run_child(kProbe, {kProbe, "walk", whole.path()});
  // The file ends exactly after the member's two bytes, at 70, where the next header would begin,
  // and this counts as a normal end.
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("member " + whole.path() + "(a.o) kind 18 offset 68\ndone 7"),
            std::string::npos)
      << r.out;
}

TEST(WalkProcess, TruncatedAndFlippedArchivesFinish) {
  testsupport::TempDir dir;
  std::vector<std::string> sources = {kObjFixtures + "gnu.a", kObjFixtures + "lib.lib"};
  int runs = 0;
  std::vector<std::string> paths;
  for (const std::string& src : sources) {
    std::string bytes = read_file(src);
    std::vector<std::string> variants;
    // The first header spans bytes 8 to 67. Cuts at 9 and 30 fall inside it, 68 leaves the header
    // without data, and 69 leaves one byte after it. Cuts not below the file's size are skipped.
    for (size_t cut : {9u, 30u, 68u, 69u, 200u})
      if (cut < bytes.size()) variants.push_back(bytes.substr(0, cut));
    variants.push_back(bytes.substr(0, bytes.size() - 1));
    // Flips in the headers' size, name and terminator fields.
    for (size_t pos : {8u + 48u, 8u + 58u, 8u + 0u, 130u, 180u}) {
      if (pos >= bytes.size()) continue;
      // In a size field "-" can make the number negative and "9" can make it too large, the two
      // kinds of damage that could send a walk backwards or past the end.
      for (char v : {'-', '9'}) {
        std::string b = bytes;
        b[pos] = v;
        variants.push_back(b);
      }
    }
    for (const std::string& v : variants) {
      // runs goes on counting across both sources, so their variants do not overwrite each other
      // in the shared directory.
      std::string p = dir.file("v" + std::to_string(runs++) + ".a");
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the probe opens it.
      std::ofstream(p, std::ios::binary) << v;
      paths.push_back(p);
    }
  }
  // Each walk in its own child, forked by one probe after its start-up.
  std::vector<std::string> args{kProbe, "fuzz-each"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto probe = testsupport::run_child(kProbe, args);
  EXPECT_EQ(probe.exit_status, 0) << probe.err;
  std::vector<testsupport::ChildResult> ends;
  size_t bad_at = 0;
  EXPECT_TRUE(testsupport::read_cases(probe.out, &ends, &bad_at))
      << "bad report at byte " << bad_at << ": " << probe.out.substr(bad_at, 200);
  // Reports are matched to files by position, so a missing one must stop the test before the loop.
  ASSERT_EQ(ends.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    const testsupport::ChildResult& r = ends[i];
    EXPECT_EQ(r.signal, 0) << p << "\n" << r.err;
    // Both ends are allowed, a finished walk or a reported fatal error, as the outcome depends on
    // what was damaged. A signal is not, and status 0 must come with the probe's "done " line.
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1) << p << "\n" << r.err;
    if (r.exit_status == 0) {
      EXPECT_NE(r.out.find("done "), std::string::npos);
    }
  }
  // A source gives up to 5 cuts, 1 shortened copy and 10 flips, 32 files for the two. The bound
  // fails the test if small fixtures make the size checks drop too many variants.
  EXPECT_GT(runs, 25);
}

}  // namespace
