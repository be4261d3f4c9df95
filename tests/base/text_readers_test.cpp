// Text-file readers: lines, words, whole files and archive magics.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/gentextfile.h"
#include "base/memory/indgen.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;

// A helper program run as a child process, for the call that ends its process on failure and would
// take the test runner down with it.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/file_probe";

using testsupport::write_file;

using testsupport::read_file;

// A stream over the given bytes.
FILE* stream_of(const std::string& bytes) {
  // A temporary file open for both writing and reading. The C library needs a repositioning call
  // between the two, so the rewind both returns to byte 0 and makes the switch to reading legal.
  // The caller closes the stream.
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Reads until gen_read_line returns null. An empty line comes back as "" and so stays in the
// result. The buffer and its capacity are handed from call to call, which is why a line is copied
// into the vector before the next read can overwrite or move it.
std::vector<std::string> all_lines(const std::string& bytes) {
  FILE* f = stream_of(bytes);
  char* buf = nullptr;
  int32_t cap = 0;
  std::vector<std::string> out;
  while (char* line = gen_read_line(f, &buf, &cap)) out.emplace_back(line);
  gen_free_hook(buf);
  std::fclose(f);
  return out;
}

using Lines = std::vector<std::string>;

TEST(ReadLine, LineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  };
  // CR LF counts as one line end, while a CR or LF alone is one too. So "\n\r\n\r" splits into LF,
  // CR LF and CR and gives three empty lines. Text after the last line end is still a line, but a
  // line end at the very end adds no empty one.
  const Case cases[] = {
      {"lf", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"lone cr", "a\rb\rc", {"a", "b", "c"}},
      {"mixed", "a\r\nb\rc", {"a", "b", "c"}},
      {"no final newline", "a\nlast", {"a", "last"}},
      {"one newline", "\n", {""}},
      {"empty lines", "\n\r\n\r", {"", "", ""}},
      {"cr before eof", "x\r", {"x"}},
      {"empty stream", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_lines(c.bytes), c.lines) << c.name;
}

TEST(ReadLine, BufferGrowth) {
  // An empty line with a fresh buffer comes back in a new 248-byte block.
  FILE* f = stream_of("\n");
  // A null buffer with capacity 0 is the starting state: the reader allocates the block and
  // updates both variables, and the caller frees it at the end.
  char* buf = nullptr;
  int32_t cap = 0;
  ASSERT_NE(gen_read_line(f, &buf, &cap), nullptr);
  EXPECT_EQ(cap, 248);
  // At the end the buffer is left as it is.
  char* before = buf;
  // Null here means the end of the stream, not a lost buffer. The block still belongs to the
  // caller, and the second stream below goes on using it.
  EXPECT_EQ(gen_read_line(f, &buf, &cap), nullptr);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(cap, 248);
  std::fclose(f);

  std::string longer(5000, 'x');
  // A different last letter makes a byte lost or shifted at the end of a grown buffer visible.
  longer[4999] = 'y';
  f = stream_of(longer + "\nz");
  char* line = gen_read_line(f, &buf, &cap);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line), longer);
  // The 5000 letters need a terminator as well, so the capacity must be at least 5001.
  EXPECT_GT(cap, 5000);
  EXPECT_STREQ(gen_read_line(f, &buf, &cap), "z");
  gen_free_hook(buf);
  std::fclose(f);

  // The first growth of an empty buffer is to 248 bytes, then 2 x + 8.
  f = stream_of(std::string(300, 'a'));
  buf = nullptr;
  cap = 0;
  ASSERT_NE(gen_read_line(f, &buf, &cap), nullptr);
  // The 300 letters do not fit in 248 bytes. One more step gives 2 x 248 + 8 = 504, which holds
  // them and the terminator, so growth stops there.
  EXPECT_EQ(cap, 2 * 248 + 8);
  gen_free_hook(buf);
  std::fclose(f);
  EXPECT_EQ(gen_read_line(nullptr, &buf, &cap), nullptr);
}

TEST(ReadLine, Trimmed) {
  // The fourth argument skips lines that are empty after trimming, the last one cuts a line at
  // '#'. With both set, the tab line and "# x" vanish and "last" is the second result. With both
  // off, the note stays and the tab line comes back as "". With the cut alone, "# x" becomes an
  // empty line that is still returned.
  FILE* f = stream_of("  key = v  # note\n\t\n# x\n  last\t");
  char* buf = nullptr;
  int32_t cap = 0;
  EXPECT_STREQ(gen_read_line_trimmed(f, &buf, &cap, true, true), "key = v");
  EXPECT_STREQ(gen_read_line_trimmed(f, &buf, &cap, true, true), "last");
  EXPECT_EQ(gen_read_line_trimmed(f, &buf, &cap, true, true), nullptr);
  std::rewind(f);
  EXPECT_STREQ(gen_read_line_trimmed(f, &buf, &cap, false, false), "key = v  # note");
  EXPECT_STREQ(gen_read_line_trimmed(f, &buf, &cap, false, false), "");
  EXPECT_STREQ(gen_read_line_trimmed(f, &buf, &cap, false, true), "");
  gen_free_hook(buf);
  std::fclose(f);
}

TEST(ReadWord, SkipsWhiteSpaceAndGrows) {
  std::string longword(600, 'w');
  FILE* f = stream_of("  one\ttwo\n\n" + longword + "  ");
  char* buf = nullptr;
  int32_t cap = 0;
  EXPECT_STREQ(gen_read_word(f, &buf, &cap), "one");
  EXPECT_STREQ(gen_read_word(f, &buf, &cap), "two");
  EXPECT_EQ(std::string(gen_read_word(f, &buf, &cap)), longword);
  // The capacity is a multiple of 250 here, unlike the line reader's 248-byte start. 600 letters
  // and a terminator need at least 750.
  EXPECT_EQ(cap % 250, 0);
  // The two blanks left over are not a word, so the result is null rather than "".
  EXPECT_EQ(gen_read_word(f, &buf, &cap), nullptr);
  gen_free_hook(buf);
  std::fclose(f);
}

TEST(ReadLineAlloc, KeepsTheLineFeedAtAnyLength) {
  // The lengths straddle a power of two: with line feed and terminator, 2046, 2047 and 2048
  // letters take 2048, 2049 and 2050 bytes. 9000 is far beyond it.
  for (size_t n : {size_t{0}, size_t{10}, size_t{2046}, size_t{2047}, size_t{2048}, size_t{9000}}) {
    std::string line(n, 'k');
    FILE* f = stream_of(line + "\nnext");
    char* got = gen_read_line_alloc(f);
    EXPECT_EQ(std::string(got), line + "\n") << n;
    gen_free_hook(got);
    got = gen_read_line_alloc(f);
    EXPECT_STREQ(got, "next");
    gen_free_hook(got);
    got = gen_read_line_alloc(f);
    // At the end of the stream the result is an allocated "", which must be freed too. An empty
    // line gives "\n" instead, so a caller can tell the two apart. Null comes back for a null
    // stream.
    EXPECT_STREQ(got, "");
    gen_free_hook(got);
    std::fclose(f);
  }
  EXPECT_EQ(gen_read_line_alloc(nullptr), nullptr);
}

// ---------------------------------------------------------------- archives

TEST(ArchiveKind, ArMadeArchive) {
  TempDir d;
  write_file(d.file("m.o"), "member");
  std::string cmd = "cd " + d.path() + " && ar rc lib.a m.o 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no ar";
  FILE* f = std::fopen(d.file("lib.a").c_str(), "rb");
  std::fseek(f, 3, SEEK_SET);  // the position is kept, whatever it is
  // Matching starts at the current position. From offset 3 the bytes begin with "rch>", which is
  // no magic.
  EXPECT_EQ(gen_archive_kind(f, "lib.a"), GEN_ARCHIVE_NONE);
  std::rewind(f);
  EXPECT_EQ(gen_archive_kind(f, "lib.a"), GEN_ARCHIVE_COMMON);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

TEST(ArchiveKind, Magics) {
  struct Case {
    std::string bytes;
    int32_t kind;
  };
  // The kinds are written as numbers, so a renumbered constant fails here. Four bytes that begin
  // like an archive but match no known magic give 0, as "!<ar" does. Fewer than four bytes, or
  // another file type, give 1.
  const Case cases[] = {
      {"!<arch>\nrest", 2},
      {"<aiaff>\n", 3},
      {"!<elfa>\nxx", 4},
      {"!<arch64>\n", 5},
      {"!<arch>\r\n", 6},
      {"<aiaff>\r\n", 6},
      {"!<arch64>\r\n", 6},
      {"!<ar", 0},
      {"!<arXYZ", 0},
      {"", 1},
      {"\x7f"
       "ELF",
       1},
      {"!<a", 1},
  };
  for (const auto& c : cases) {
    FILE* f = stream_of(c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_archive_kind(f, "x.a"), c.kind) << c.bytes;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::ftell(f), 0);
    // Compared both ways: the message must appear for kind 6 and must be absent for the other
    // kinds.
    EXPECT_EQ(err.find("has had carriage-returns") != std::string::npos, c.kind == 6) << c.bytes;
    std::fclose(f);
  }
  EXPECT_EQ(gen_archive_kind(nullptr, nullptr), GEN_ARCHIVE_NONE);
}

TEST(ArchiveKind, CarriageReturnMessage) {
  FILE* f = stream_of("!<elfa>\r\n");
  testing::internal::CaptureStderr();
  // A null name is allowed and shows as '<unknown>' in the message.
  EXPECT_EQ(gen_archive_kind(f, nullptr), GEN_ARCHIVE_CRLF);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error: archive file '<unknown>' has had carriage-returns (\\r)\n\tinserted "
                     "before new-lines (\\n) and is unusable.\n\tNOTE: This can be caused by "
                     "some Windows archive managers, which\n\tcan corrupt binary files unless "
                     "automatic CR/LF conversion is\n\texplicitly disabled.\n"),
            std::string::npos)
      << err;
  std::fclose(f);
}

TEST(ElfFile, FirstFourBytes) {
  FILE* self = std::fopen("/proc/self/exe", "rb");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(gen_is_elf_file(self), 1);
  EXPECT_EQ(std::ftell(self), 0);
  std::fclose(self);
  // The literal is split because 'E' is a hexadecimal digit and would otherwise be read as part of
  // the \x escape. Three of the four magic bytes are not enough.
  FILE* f = stream_of(
      "\x7f"
      "EL");
  EXPECT_EQ(gen_is_elf_file(f), 0);
  std::fclose(f);
  EXPECT_EQ(gen_is_elf_file(nullptr), 0);
}

// ---------------------------------------------------------------- whole files

TEST(WholeFiles, CountLines) {
  TempDir d;
  struct Case {
    std::string bytes;
    int32_t lines;
  };
  const Case cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n\n", 2}};
  for (const auto& c : cases) {
    write_file(d.file("f"), c.bytes);
    EXPECT_EQ(gen_count_lines(d.file("f").c_str()), c.lines) << c.bytes;
  }
  // A missing file counts 0 lines, just like an empty one, so the result cannot tell them apart.
  EXPECT_EQ(gen_count_lines(d.file("none").c_str()), 0);
}

TEST(WholeFiles, ReadWholeFileAndBytes) {
  TempDir d;
  std::string data = "line1\nline2\0binary";
  data += std::string(10000, 'z');
  write_file(d.file("f"), data);
  char* got = nullptr;
  int64_t size = -5;
  ASSERT_EQ(gen_read_whole_file(d.file("f").c_str(), &got, &size), 0);
  EXPECT_EQ(size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(std::string(got, static_cast<size_t>(size)), data);
  // The block has one byte more than the reported size, for a terminator that the size does not
  // count.
  EXPECT_EQ(got[size], '\0');
  gen_free_hook(got);
  // The earlier block is freed first, because a failing call sets the pointer to null and the size
  // to 0.
  EXPECT_EQ(gen_read_whole_file(d.file("none").c_str(), &got, &size), -1);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(size, 0);

  char buf[4];
  EXPECT_EQ(gen_read_file_bytes(d.file("f").c_str(), buf, 4), 4);
  // All four bytes hold file data and no terminator follows, so the length has to be given.
  EXPECT_EQ(std::string(buf, 4), "line");
  EXPECT_LT(gen_read_file_bytes(d.file("none").c_str(), buf, 4), 0);
}

TEST(WholeFiles, TextFileOrTheProcessEnds) {
  TempDir d;
  write_file(d.file("t"), "text\n");
  char* t = gen_read_text_file(d.file("t").c_str());
  EXPECT_STREQ(t, "text\n");
  gen_free_hook(t);
  write_file(d.file("empty"), "");
  for (const char* name : {"empty", "none"}) {
    // The list starts with the program's own name, as argv[0]. An empty file is treated like a
    // missing one, with the same message and status.
    auto r = testsupport::run_child(kProbe, {kProbe, "read-text", d.file(name)});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "file_probe: fatal: Cannot open file '" + d.file(name) + "'\n");
  }
}

TEST(WholeFiles, FirstLine) {
  TempDir d;
  write_file(d.file("f"), "first\r\nsecond\n");
  ::mkdir(d.file("a").c_str(), 0755);
  write_file(d.file("a/b"), "deep\n");
  write_file(d.file("empty"), "");
  char* s = gen_read_first_line(d.file("f").c_str());
  EXPECT_STREQ(s, "first");
  gen_free_hook(s);
  EXPECT_EQ(gen_read_first_line(d.file("empty").c_str()), nullptr);
  EXPECT_EQ(gen_read_first_line(d.file("none").c_str()), nullptr);

  // Directory, subdirectory and file name are joined. Either name may be null and is then left
  // out; with both null the first argument is itself the file.
  s = gen_read_first_line_in(d.path().c_str(), "a", "b", "dflt");
  EXPECT_STREQ(s, "deep");
  gen_free_hook(s);
  s = gen_read_first_line_in(d.path().c_str(), nullptr, "f", nullptr);
  EXPECT_STREQ(s, "first");
  gen_free_hook(s);
  s = gen_read_first_line_in(d.file("f").c_str(), nullptr, nullptr, nullptr);
  EXPECT_STREQ(s, "first");
  gen_free_hook(s);
  // The default also comes back as a block the caller frees. Without a default, a missing file
  // gives null.
  s = gen_read_first_line_in(d.path().c_str(), "a", "none", "dflt");
  EXPECT_STREQ(s, "dflt");
  gen_free_hook(s);
  EXPECT_EQ(gen_read_first_line_in(d.path().c_str(), "none", nullptr, nullptr), nullptr);
}

TEST(Words, SplitAndReadFileWords) {
  int32_t n = -1;
  char** w = gen_split_words("  a  bc ", &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(w[0], "a");
  EXPECT_STREQ(w[1], "bc");
  EXPECT_EQ(w[2], nullptr);
  gen_free_string_array(w, n);
  // Empty text gives no array at all, while blank text below gives an array holding just its
  // closing null, which still has to be freed.
  EXPECT_EQ(gen_split_words("", &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(gen_split_words(nullptr, nullptr), nullptr);
  w = gen_split_words(" \t\n", &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(w[0], nullptr);
  gen_free_string_array(w, n);

  TempDir d;
  write_file(d.file("w"), "x\ny\tz\n");
  w = gen_read_file_words(d.file("w").c_str(), &n);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(w[2], "z");
  gen_free_string_array(w, n);
  EXPECT_EQ(gen_read_file_words(d.file("none").c_str(), &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(Output, AppendAndCopyToStream) {
  TempDir d;
  EXPECT_EQ(gen_append_to_file_printf(d.file("log").c_str(), "%s=%d\n", "a", 1), 0);
  EXPECT_EQ(gen_append_to_file_printf(d.file("log").c_str(), "%s=%d\n", "b", 2), 0);
  EXPECT_EQ(read_file(d.file("log")), "a=1\nb=2\n");
  EXPECT_EQ(gen_append_to_file_printf(d.file("no/log").c_str(), "x"), -1);

  std::string data(20000, 'c');
  write_file(d.file("src"), data);
  FILE* out = std::fopen(d.file("dst").c_str(), "wb");
  EXPECT_EQ(gen_copy_file_to_stream(d.file("src").c_str(), out), 0);
  EXPECT_EQ(gen_copy_text_file_to_stream(d.file("log").c_str(), out), 0);
  EXPECT_EQ(gen_copy_file_to_stream(d.file("none").c_str(), out), -1);
  // A directory opens but cannot be read: a read error, not an empty copy.
  EXPECT_EQ(gen_copy_file_to_stream(d.path().c_str(), out), -1);
  std::fclose(out);
  // Read after the close, since bytes may wait in the stream's buffer until then. The two failed
  // copies must have added nothing.
  EXPECT_EQ(read_file(d.file("dst")), data + "a=1\nb=2\n");
  // Linux's /dev/full refuses writes with a disk-full error, so the copy has to report failed
  // writes as well as failed reads.
  FILE* full = std::fopen("/dev/full", "wb");
  if (full != nullptr) {
    EXPECT_EQ(gen_copy_file_to_stream(d.file("src").c_str(), full), -1);
    std::fclose(full);
  }
}

}  // namespace
