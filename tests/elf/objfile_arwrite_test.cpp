// The archive writers, read back by the member reader and by GNU ar's
// listing format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "elf/objfile.h"
#include "objfile_test_util.h"

using namespace objfile_test;

namespace {

// Runs fn on a fresh file and gives back what it wrote.
template <typename Fn>
std::string written(Fn fn) {
  testsupport::TempDir dir;
  std::string path = dir.file("w.a");
  std::FILE* s = std::fopen(path.c_str(), "wb");
  fn(s, path.c_str());
  std::fclose(s);
  return read_file(path);
}

TEST(ArWrite, CommonHeaderFieldsAndNames) {
  ArMemberHeader m{};
  m.date = 1700000000;
  m.uid = 1000;
  m.gid = 100;
  m.mode = 0100644;
  m.size = 1234;
  std::string h =
      written([&](std::FILE* s, const char* p) { Ar_WriteMemberHeader(s, p, &m, "x.o"); });
  // The header is 60 bytes: name 16, date 12, uid 6, gid 6, mode 8, size 10 and a two-byte end
  // mark. The name is closed by "/" and the mode is printed in octal.
  EXPECT_EQ(h, "x.o/            1700000000  1000  100   100644  1234      `\n");

  // Fifteen characters still fit beside their "/"; longer names are cut to
  // fifteen with a message.
  testsupport::CaptureFd err(2);
  h = written([&](std::FILE* s, const char* p) {
    Ar_WriteMemberHeader(s, p, &m, "fifteen_chars.x");
    Ar_WriteMemberHeader(s, p, &m, "sixteen_chars.xy");
    Ar_WriteMemberHeader(s, p, &m, "/123");
  });
  std::string text = err.take();
  ASSERT_EQ(h.size(), 180u);
  EXPECT_EQ(h.substr(0, 16), "fifteen_chars.x/");
  EXPECT_EQ(h.substr(60, 16), "sixteen_chars.x/");
  // A name that starts with "/" is already a name table reference, so no closing slash is added.
  EXPECT_EQ(h.substr(120, 16), "/123            ");
  EXPECT_NE(text.find("Name 'sixteen_chars.xy' in archive '"), std::string::npos) << text;
  EXPECT_NE(text.find("exceeds 16 character limit. Truncated."), std::string::npos);

  // Negative fields become 0 with a warning.
  m.uid = -5;
  testsupport::CaptureFd err2(2);
  h = written([&](std::FILE* s, const char* p) { Ar_WriteMemberHeader(s, p, &m, "x.o"); });
  // Offset 28 is the uid field, after 16 bytes of name and 12 of date.
  EXPECT_EQ(h.substr(28, 6), "0     ");
  EXPECT_NE(err2.take().find("field uid is negative (-5) changed to 0."), std::string::npos);
}

TEST(ArWrite, WrittenArchiveReadsBack) {
  ArMemberHeader m{};
  m.mode = 0644;
  std::string table_text;
  table_text.resize(64);
  // An append returns the position after its entry, where the next one starts. 24 characters plus
  // "/" and a newline take 26 bytes, so the second entry is at 26, and 26 + 22 = 48 is the table
  // size.
  char* end = Ar_AppendNameTableEntry(&table_text[0], "first_long_member_name.o");
  end = Ar_AppendNameTableEntry(end, "second_long_member.o");
  int64_t table_size = end - &table_text[0];
  table_text.resize(static_cast<size_t>(table_size));
  EXPECT_EQ(table_text, "first_long_member_name.o/\nsecond_long_member.o/\n");
  EXPECT_EQ(Ar_NameTableEntrySize("short.o"), 0);
  EXPECT_EQ(Ar_NameTableEntrySize("second_long_member.o"), 22);
  EXPECT_EQ(Ar_FindNameTableEntry("second_long_member.o", table_text.c_str()), 26);
  EXPECT_EQ(Ar_FindNameTableEntry("first_long_member_name.o", table_text.c_str()), 0);
  // A lookup has to match a whole entry; the start of a name is not enough.
  EXPECT_EQ(Ar_FindNameTableEntry("second", table_text.c_str()), -1);
  char ref[24];
  EXPECT_STREQ(Ar_FormatNameReference(ref, 26), "/26");

  for (bool form64 : {false, true}) {
    SCOPED_TRACE(form64 ? "64-bit form" : "common form");
    std::string a = written([&](std::FILE* s, const char* p) {
      std::fputs(form64 ? "!<arch64>\n" : "!<arch>\n", s);
      Ar_WriteNameTable(s, p, table_text.data(), table_size, form64);
      m.size = 3;
      if (form64)
        Ar_WriteMemberHeader64(s, p, &m, "/26");
      else
        Ar_WriteMemberHeader(s, p, &m, "/26");
      // The newline pads the three data bytes to an even length. The size field stays 3, so the
      // read-back below has to skip one byte by hand.
      std::fputs("abc\n", s);
      m.size = 2;
      if (form64)
        Ar_WriteMemberHeader64(s, p, &m, "b.o");
      else
        Ar_WriteMemberHeader(s, p, &m, "b.o");
      std::fputs("de", s);
    });
    TempFile f(a, "rb.a");
    std::FILE* s = std::fopen(f.c_str(), "rb");
    Ar_ResetReader();
    Ar_SetArchiveKind(form64 ? OBJ_KIND_AR64 : OBJ_KIND_AR);
    std::fseek(s, form64 ? 10 : 8, SEEK_SET);
    // The seek has passed the magic, 8 or 10 bytes long. This first call then steps over the name
    // table and returns the member behind it, with "/26" already turned into the long name.
    ArMemberHeader* h = Ar_ReadMemberHeader(s, f.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, "second_long_member.o");
    EXPECT_EQ(h->size, 3);
    EXPECT_EQ(h->mode, 0644);
    char data[3];
    ASSERT_EQ(std::fread(data, 1, 3, s), 3u);
    EXPECT_EQ(std::string(data, 3), "abc");
    std::fseek(s, 1, SEEK_CUR);
    h = Ar_ReadMemberHeader(s, f.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name, "b.o");
    EXPECT_TRUE(h->slash);
    // Past the last two data bytes the file ends, which the reader reports as null.
    std::fseek(s, 2, SEEK_CUR);
    EXPECT_EQ(Ar_ReadMemberHeader(s, f.c_str()), nullptr);
    std::fclose(s);
    // The reader's state and the archive kind outlast the calls, so they are put back for the next
    // form and for other tests.
    Ar_ResetReader();
    Ar_SetArchiveKind(0);
  }
}

}  // namespace
