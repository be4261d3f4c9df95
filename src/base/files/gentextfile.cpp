// Text-file readers.
#include "base/files/gentextfile.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genfile_private.h"
#include "base/files/genpath.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"

namespace gp = genfile_private;

namespace {

// Reads files by line, by word or as a whole, recognises archives and ELF files by their first
// bytes, and copies files to open streams. The line and word readers share one scheme: the caller
// owns a block and its capacity, starts with a null block, passes both to each call and frees the
// block at the end, while the readers enlarge it as needed. A returned line or word lies in that
// block and lasts until the next call. The whole-file functions build on gen_read_file_bytes and
// return new blocks instead.
constexpr int32_t kFirstLineBlock = 248;
constexpr int32_t kWordGrowth = 250;
constexpr size_t kCopyBlock = 8192;
// Capacities are kept in int32_t, so no block may grow beyond its largest value.
constexpr int64_t kMaxCapacity = 0x7FFFFFFF;

// Resizes the caller's block to capacity bytes.
void grow_to(char** buffer, int32_t* capacity, int64_t capacity_wanted) {
  // Checked in 64 bits, before the value is narrowed to int32_t below.
  if (capacity_wanted > kMaxCapacity) OUT_OF_MEM(static_cast<uint64_t>(capacity_wanted));
  *buffer = static_cast<char*>(gen_realloc_hook(*buffer, capacity_wanted));
  *capacity = static_cast<int32_t>(capacity_wanted);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// A line ends at "\n", "\r\n", a lone "\r" or the end of the file, and the ending is not stored.
char* gen_read_line(FILE* stream, char** buffer, int32_t* capacity) {
  if (stream == nullptr || buffer == nullptr || capacity == nullptr) return nullptr;
  if (*buffer == nullptr) *capacity = 0;
  int64_t len = 0;
  // Tells an empty line from the end of the file: "\n" gives one empty line and then null.
  bool any = false;
  for (;;) {
    int c = std::getc(stream);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      int d = std::getc(stream);
      // After a lone "\r" the character read ahead belongs to the next line and is pushed back.
      if (d != '\n' && d != EOF && std::ungetc(d, stream) == EOF) return nullptr;
      break;
    }
    // Keeps one byte free for the terminator. Starting from nothing, the capacity goes 248, 504,
    // 1016.
    if (*capacity - len <= 1)
      grow_to(buffer, capacity, *capacity == 0 ? kFirstLineBlock : 2 * int64_t{*capacity} + 8);
    (*buffer)[len++] = static_cast<char>(c);
  }
  if (!any) return nullptr;
  // An empty first line never reached the growth step above, yet needs a block for its terminator.
  if (len == 0 && *buffer == nullptr) grow_to(buffer, capacity, *capacity + kFirstLineBlock);
  // Matters when the caller passes a block with capacity 0 and the line is empty.
  if (*capacity < len + 1) grow_to(buffer, capacity, len + 1);
  (*buffer)[len] = '\0';
  return *buffer;
}

char* gen_read_line_trimmed(FILE* stream, char** buffer, int32_t* capacity, bool skip_empty,
                            bool strip_comments) {
  for (;;) {
    // The result may point past the start of the block when leading blanks are skipped, so the
    // caller must free *buffer and not the returned pointer.
    char* line = gen_read_line(stream, buffer, capacity);
    if (line == nullptr) return nullptr;
    while (blank(*line)) ++line;
    // The comment is cut before trailing blanks are trimmed, so "  a b  # x" becomes "a b". A line
    // holding nothing but a comment ends up empty and is passed over under skip_empty. A '#'
    // inside quotes also starts a comment.
    if (strip_comments) {
      char* hash = std::strchr(line, '#');
      if (hash != nullptr) *hash = '\0';
    }
    size_t n = std::strlen(line);
    while (n > 0 && blank(line[n - 1])) line[--n] = '\0';
    if (skip_empty && n == 0) continue;
    return line;
  }
}

char* gen_read_word(FILE* stream, char** buffer, int32_t* capacity) {
  if (stream == nullptr || buffer == nullptr || capacity == nullptr) return nullptr;
  if (*buffer == nullptr) *capacity = 0;
  int c;
  // Newlines count as white space, so words are found across lines; null means that none was left.
  do c = std::getc(stream);
  while (c != EOF && gen_isspace(c));
  int64_t len = 0;
  while (c != EOF && !gen_isspace(c)) {
    // Room for this character and the terminator.
    if (len + 2 > *capacity) grow_to(buffer, capacity, int64_t{*capacity} + kWordGrowth);
    (*buffer)[len++] = static_cast<char>(c);
    c = std::getc(stream);
  }
  if (len == 0) return nullptr;
  (*buffer)[len] = '\0';
  return *buffer;
}

// Unlike gen_read_line, this keeps the newline, returns a new block each time and gives an empty
// string, not null, at the end of the file.
char* gen_read_line_alloc(FILE* stream) {
  if (stream == nullptr) return nullptr;
  int64_t size = 1;
  char* block = static_cast<char*>(gen_alloc_hook(1, 1));
  int64_t start = 0;
  for (;;) {
    int64_t next = size == 1 ? 2048 : size * 2;
    if (next > kMaxCapacity) OUT_OF_MEM(static_cast<uint64_t>(next));
    block = static_cast<char*>(gen_realloc_hook(block, next));
    size = next;
    // The next-to-last byte serves as a marker: fgets changes it to a non-zero character when the
    // text reaches that far.
    block[size - 2] = '\0';
    if (std::fgets(block + start, static_cast<int>(size - start), stream) == nullptr) {
      block[start] = '\0';
      return block;
    }
    // A zero marker means the line ended earlier, a newline that it ended exactly there. Otherwise
    // the line goes on: with 2048 bytes, 2047 characters were read, so the next piece starts at
    // 2047, over the terminator, in a block of 4096.
    if (block[size - 2] == '\0' || block[size - 2] == '\n') return block;
    start = size - 1;
  }
}

// ---------------------------------------------------------------- magic numbers

int32_t gen_archive_kind(FILE* stream, const char* name) {
  if (stream == nullptr) return GEN_ARCHIVE_NONE;
  static const char* const kMagics[] = {"!<arch>\n", "<aiaff>\n", "!<elfa>\n", "!<arch64>\n"};
  static const char* const kCrlf[] = {"!<arch>\r\n", "!<elfa>\r\n", "<aiaff>\r\n", "!<arch64>\r\n"};
  int64_t pos = gen_ftell64(stream);
  char bytes[12] = {};
  // Eleven bytes hold the longest signature, "!<arch64>\r\n"; the twelfth is for the terminator.
  size_t n = std::fread(bytes, 1, 11, stream);
  bytes[n] = '\0';
  auto begins = [&](const char* magic, size_t len) {
    return n >= len && std::memcmp(bytes, magic, len) == 0;
  };
  int32_t kind = GEN_ARCHIVE_NONE;
  bool looks = false;
  // Four matching characters make the file look like an archive. From then on the answer is at
  // least GEN_ARCHIVE_UNKNOWN_MAGIC, until a full signature matches.
  for (const char* m : kMagics) looks = looks || begins(m, 4);
  if (looks) {
    kind = GEN_ARCHIVE_UNKNOWN_MAGIC;
    for (int32_t i = 0; i < 4 && kind == GEN_ARCHIVE_UNKNOWN_MAGIC; ++i)
      if (begins(kMagics[i], std::strlen(kMagics[i]))) kind = GEN_ARCHIVE_COMMON + i;
    if (kind == GEN_ARCHIVE_UNKNOWN_MAGIC) {
      for (const char* m : kCrlf) {
        if (!begins(m, std::strlen(m))) continue;
        kind = GEN_ARCHIVE_CRLF;
        gen_error(
            "archive file '%s' has had carriage-returns (\\r)\n\tinserted before new-lines "
            "(\\n) and is unusable.\n\tNOTE: This can be caused by some Windows archive "
            "managers, which\n\tcan corrupt binary files unless automatic CR/LF conversion "
            "is\n\texplicitly disabled.\n",
            name != nullptr ? name : "<unknown>");
        break;
      }
    }
  }
  // Puts the stream back where the caller had it. Where the position can't be told, the bytes read
  // stay consumed.
  if (pos >= 0) gen_fseek64(stream, pos, SEEK_SET);
  return kind;
}

int gen_is_elf_file(FILE* stream) {
  if (stream == nullptr) return 0;
  int64_t pos = gen_ftell64(stream);
  unsigned char b[4] = {};
  size_t n = std::fread(b, 1, 4, stream);
  if (pos >= 0) gen_fseek64(stream, pos, SEEK_SET);
  return n == 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F' ? 1 : 0;
}

// ---------------------------------------------------------------- whole files

int32_t gen_count_lines(const char* path) {
  FILE* f = V_fopen(path, "rt");
  if (f == nullptr) return 0;
  int32_t lines = 0;
  // last starts as a newline so that an empty file counts 0 lines, while "a\nb" counts 2 because
  // its unfinished last line is added after the loop. A file that can't be opened also gives 0.
  int c, last = '\n';
  while ((c = std::getc(f)) != EOF) {
    if (c == '\n') ++lines;
    last = c;
  }
  if (last != '\n') ++lines;
  gen_fclose(f);
  return lines;
}

int64_t gen_read_file_bytes(const char* path, void* buffer, uint64_t count) {
  int fd = V_open(path, GEN_O_RDONLY, 0);
  if (fd < 0) return -1;
  char* out = static_cast<char*>(buffer);
  uint64_t done = 0;
  // One read may deliver less than asked, so reading goes on until count bytes are in or the file
  // ends; the result may therefore be below count.
  while (done < count) {
    // Cleared so that an EINTR left from earlier isn't taken for an interrupted read.
    errno = 0;
    int64_t n = gen_read(fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Closing may change errno, and the caller should see the reason for the failed read.
      int saved = errno;
      plat::close_fd(fd);
      errno = saved;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  plat::close_fd(fd);
  return static_cast<int64_t>(done);
}

int gen_read_whole_file(const char* path, char** data, int64_t* size) {
  // The outputs are cleared first, so after a failure the caller finds null and 0.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (data == nullptr) return -1;
  int64_t n = gen_file_size(path);
  if (n < 0) return -1;
  // The extra byte holds a terminator, which lets text be used as a string; *size does not count
  // it.
  char* block = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, 1));
  int64_t got = gen_read_file_bytes(path, block, static_cast<uint64_t>(n));
  if (got < 0) {
    gen_free_hook(block);
    return -1;
  }
  block[got] = '\0';
  *data = block;
  // Reports the bytes really read, which can be fewer than n if the file shrank in between.
  if (size != nullptr) *size = got;
  return 0;
}

char* gen_read_text_file(const char* path) {
  char* data = nullptr;
  int64_t size = 0;
  // An empty file is treated like one that can't be read.
  if (gen_read_whole_file(path, &data, &size) != 0 || size == 0) {
    gen_free_hook(data);
    ERROR_EXIT(1, "Cannot open file '%s'\n", path != nullptr ? path : "(null)");
  }
  return data;
}

char* gen_read_text_file_text_mode(const char* path) { return gen_read_text_file(path); }

char* gen_read_first_line(const char* path) {
  FILE* f = V_fopen(path, "rt");
  if (f == nullptr) return nullptr;
  char* buf = nullptr;
  int32_t cap = 0;
  char* line = gen_read_line(f, &buf, &cap);
  // The line is copied so that the reading block can be freed here.
  char* copy = gen_strdup(line);
  gen_free_hook(buf);
  gen_fclose(f);
  return copy;
}

// With both a and b, the file is b inside a, itself resolved against dir; with one of them, it is
// that name in dir; with neither, dir itself names the file.
char* gen_read_first_line_in(const char* dir, const char* a, const char* b, const char* fallback) {
  char* path;
  if (a != nullptr && b != nullptr) {
    char* ab = gen_path_resolve(dir, a);
    path = gen_path_join(ab, b);
    gen_free_hook(ab);
  } else if (a != nullptr || b != nullptr) {
    path = gen_path_join(dir, a != nullptr ? a : b);
  } else {
    path = gen_strdup(dir);
  }
  char* line = path != nullptr ? gen_read_first_line(path) : nullptr;
  gen_free_hook(path);
  // The fallback is copied too, so the caller frees the result the same way in both cases.
  return line != nullptr ? line : gen_strdup(fallback);
}

char** gen_split_words(const char* text, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (text == nullptr || *text == '\0') return nullptr;
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  int32_t n = 0;
  // A word starts at a non-space that is first or follows a space, so " a bc " counts 2. The
  // second pass must split by the same test, or it would not fit the array.
  for (const char* p = text; *p != '\0'; ++p)
    if (!space(*p) && (p == text || space(p[-1]))) ++n;
  // Text of white space alone still gets an array, with count 0, while empty text gives null.
  char** words = static_cast<char**>(gen_alloc_hook(static_cast<uint64_t>(n) + 2, sizeof(char*)));
  int32_t i = 0;
  const char* p = text;
  while (*p != '\0') {
    while (*p != '\0' && space(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !space(*p)) ++p;
    if (p > start) words[i++] = gen_strndup(start, p - start);
  }
  if (count != nullptr) *count = n;
  return words;
}

char** gen_read_file_words(const char* path, int32_t* count) {
  if (count != nullptr) *count = 0;
  int64_t n = gen_file_size(path);
  if (n < 0) return nullptr;
  char* block = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(n) + 3, 1));
  int64_t got = gen_read_file_bytes(path, block, static_cast<uint64_t>(n));
  char** words = nullptr;
  if (got >= 0) {
    block[got] = '\0';
    words = gen_split_words(block, count);
  }
  // The words are copies, so the file's text can go.
  gen_free_hook(block);
  return words;
}

// n must be the count that came with the array.
void gen_free_string_array(char** array, int32_t n) {
  if (array == nullptr) return;
  for (int32_t i = 0; i < n; ++i) gen_free_hook(array[i]);
  gen_free_hook(array);
}

int gen_append_to_file_printf(const char* path, const char* format, ...) {
  FILE* f = V_fopen(path, "at");
  if (f == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  gen_vfprintf(f, format, ap);
  va_end(ap);
  gen_fclose(f);
  return 0;
}

namespace {
int copy_to_stream(const char* path, const char* mode, FILE* stream) {
  if (stream == nullptr) return -1;
  FILE* f = V_fopen(path, mode);
  if (f == nullptr) return -1;
  char buf[kCopyBlock];
  int rc = 0;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (std::fwrite(buf, 1, n, stream) != n) {
      rc = -1;
      break;
    }
  }
  // fread returns 0 both at the end and on an error; ferror tells them apart. On failure the
  // stream keeps what was already written.
  if (rc == 0 && std::ferror(f)) rc = -1;
  gen_fclose(f);
  std::fflush(stream);
  return rc;
}
}  // namespace

int gen_copy_file_to_stream(const char* path, FILE* stream) {
  return copy_to_stream(path, "rb", stream);
}

int gen_copy_text_file_to_stream(const char* path, FILE* stream) {
  return copy_to_stream(path, "rt", stream);
}
