// Reading text from streams and whole files: lines into a caller-held
// growing buffer, words, whole files and first lines, splitting text into
// words, appending formatted text to a file, copying a file to a stream,
// and telling archive files by their first bytes.
#pragma once
#include <cstdint>
#include <cstdio>

// The growing buffer is a (block, capacity) pair held by the caller, both
// null/0 at first; the readers enlarge it through the allocation hooks and
// the caller frees the block once at the end. A returned line points into
// the block and is valid until the next call.

// The next line without its end (LF, CR LF or a lone CR); null at end of file
// when nothing was read.
char* gen_read_line(FILE* stream, char** buffer, int32_t* capacity);
char* gen_read_line_trimmed(FILE* stream, char** buffer, int32_t* capacity, bool skip_empty,
                            bool strip_comments);
char* gen_read_word(FILE* stream, char** buffer, int32_t* capacity);
// One line with its line feed as a new string; "" at end of file.
char* gen_read_line_alloc(FILE* stream);

// Archive kinds.
enum : int32_t {
  GEN_ARCHIVE_UNKNOWN_MAGIC = 0,
  GEN_ARCHIVE_NONE = 1,
  GEN_ARCHIVE_COMMON = 2,  // "!<arch>\n"
  GEN_ARCHIVE_AIAFF = 3,   // "<aiaff>\n"
  GEN_ARCHIVE_ELFA = 4,    // "!<elfa>\n"
  GEN_ARCHIVE_ARCH64 = 5,  // "!<arch64>\n"
  GEN_ARCHIVE_CRLF = 6,    // one of them with CR before LF: unusable
};
int32_t gen_archive_kind(FILE* stream, const char* name);
int gen_is_elf_file(FILE* stream);

int32_t gen_count_lines(const char* path);
int64_t gen_read_file_bytes(const char* path, void* buffer, uint64_t count);
int gen_read_whole_file(const char* path, char** data, int64_t* size);
char* gen_read_text_file(const char* path);  // ends the process on failure
char* gen_read_text_file_text_mode(const char* path);
char* gen_read_first_line(const char* path);
char* gen_read_first_line_in(const char* dir, const char* a, const char* b, const char* fallback);
char** gen_split_words(const char* text, int32_t* count);
char** gen_read_file_words(const char* path, int32_t* count);
void gen_free_string_array(char** array, int32_t n);
int gen_append_to_file_printf(const char* path, const char* format, ...);
int gen_copy_file_to_stream(const char* path, FILE* stream);
int gen_copy_text_file_to_stream(const char* path, FILE* stream);
