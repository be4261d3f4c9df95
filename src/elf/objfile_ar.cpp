// Members of ar archives in their common, 64-bit and ELF forms (with the
// long-name tables of the tool chains that write them) and of AIX big
// archives.
#include <cstdlib>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "elf/elf_stdio.h"
#include "elf/objfile.h"

namespace {

// Bound on the name field of the ELF form. The header buffer is 64 bytes longer, so the 44 bytes
// of fields after the longest name still fit.
constexpr int32_t kMaxElfaName = 512;

// The reader's shared state between calls. The two form flags are set by Ar_SetArchiveKind and
// survive Ar_ResetReader; everything else is dropped there. Callers receive a pointer to header
// itself, so the next read overwrites what they hold.
struct ArState {
  bool elfa = false;
  bool form64 = false;
  ArMemberHeader header{};
  char* name = nullptr;   // storage behind header.name
  char* table = nullptr;  // long-name table, NUL after its bytes
  int64_t table_size = 0;
  bool arfilenames = false;      // "ARFILENAMES/" table
  bool filenames = false;        // "<filenames>" table
  bool table_nul_names = false;  // names in the table end with NUL
  int32_t filenames_line = -1;
};
ArState g_ar;

int64_t g_aix_current = -1;  // offset of the AIX member read last

[[noreturn]] void read_failure(const char* path) {
  gen_error("error reading archive file '%s'", path);
  gen_call_exit_hook(1);
}

// A signed decimal field: leading spaces, optional sign, digits.
int64_t decimal(const char* p, int32_t width) {
  // Reading stops at the first byte that is no digit, so trailing spaces end the number and a
  // blank field gives 0.
  int32_t i = 0;
  while (i < width && p[i] == ' ') ++i;
  bool negative = false;
  if (i < width && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  uint64_t v = 0;
  for (; i < width && p[i] >= '0' && p[i] <= '9'; ++i)
    v = v * 10 + static_cast<uint64_t>(p[i] - '0');
  // Wrapping in unsigned arithmetic: a field of many digits never overflows.
  return static_cast<int64_t>(negative ? 0 - v : v);
}

int32_t decimal32(const char* p, int32_t width) {
  // Keeps the low 32 bits, so 4294967295 becomes -1. This is how a ten-digit size can turn out
  // negative.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(decimal(p, width))));
}

int32_t octal(const char* p, int32_t width) {
  int32_t i = 0;
  while (i < width && p[i] == ' ') ++i;
  uint32_t v = 0;
  // Eight octal digits make at most 24 bits, so the value cannot overflow. "100644  " gives 33188.
  for (int32_t n = 0; i < width && n < 8 && p[i] >= '0' && p[i] <= '7'; ++i, ++n)
    v = v * 8 + static_cast<uint32_t>(p[i] - '0');
  return static_cast<int32_t>(v);
}

void set_name(const char* text, size_t len) {
  // The old name is freed before the copy, so text must not point into it. Callers pass the raw
  // header or the name table, and any earlier pointer to the name ends here.
  gen_free_hook(g_ar.name);
  g_ar.name = static_cast<char*>(gen_alloc_hook(1, len + 1));
  if (g_ar.name == nullptr) OUT_OF_MEM(len + 1);
  std::memcpy(g_ar.name, text, len);
  g_ar.name[len] = '\0';
  g_ar.header.name = g_ar.name;
}

size_t trimmed_length(const char* text, size_t len) {
  while (len > 0 && text[len - 1] == ' ') --len;
  return len;
}

bool starts(const char* text, size_t len, const char* prefix) {
  size_t n = std::strlen(prefix);
  return len >= n && std::memcmp(text, prefix, n) == 0;
}

void read_name_table(std::FILE* stream, const char* path, const char* raw, int64_t size) {
  // The flags come from the member's own name; a "// " table sets neither of them.
  g_ar.arfilenames = starts(raw, 16, "ARFILENAMES/");
  g_ar.filenames = starts(raw, 16, "<filenames>");
  // The old table is dropped before any check can fail, so the state never points at freed memory.
  gen_free_hook(g_ar.table);
  g_ar.table = nullptr;
  g_ar.table_size = 0;
  // A size the file cannot hold is a read failure, found before allocating.
  int64_t left = elfio_remaining(stream);
  // A negative remainder is taken as an unknown file length; the read below then finds a short
  // file.
  if (size < 0 || (left >= 0 && size > left)) read_failure(path);
  char* t = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(size) + 1));
  if (t == nullptr) OUT_OF_MEM(static_cast<uint64_t>(size) + 1);
  if (size > 0 &&
      std::fread(t, 1, static_cast<size_t>(size), stream) != static_cast<size_t>(size)) {
    gen_free_hook(t);
    read_failure(path);
  }
  t[size] = '\0';
  g_ar.table = t;
  g_ar.table_size = size;
  g_ar.table_nul_names = false;
  if (g_ar.filenames) {
    // The slash before a newline becomes NUL while the newline stays, so lines can still be
    // counted and each name ends before its slash.
    for (int64_t i = 0; i + 1 < size; ++i)
      if (t[i] == '/' && t[i + 1] == '\n') t[i] = '\0';
    g_ar.filenames_line = 0;
  } else {
    // The end of the first name settles the style. "long.o/" followed by a newline or NUL keeps
    // slash endings, while "long.o" followed directly by NUL switches to NUL endings.
    for (int64_t i = 1; i < size; ++i) {
      char prev = t[i - 1];
      char c = t[i];
      if ((c == '\0' || c == '\n') && prev == '/') break;
      if (c == '\0' && prev != '\0' && prev != '\n') {
        g_ar.table_nul_names = true;
        break;
      }
    }
  }
  // Members start at even offsets, so an odd-sized table has one padding byte to skip before the
  // next header.
  if ((size & 1) != 0) std::fgetc(stream);
}

// The name a long-name reference points at; false when the offset is outside
// the table.
bool table_name(int64_t offset) {
  if (g_ar.table == nullptr || offset < 0 || offset >= g_ar.table_size) return false;
  const char* t = g_ar.table;
  int64_t end = offset;
  // In a table with NUL endings a slash is part of the name, so "dir/a.obj" stays whole.
  if (g_ar.table_nul_names) {
    while (end < g_ar.table_size && t[end] != '\0') ++end;
  } else {
    while (end < g_ar.table_size - 1 && t[end] != '\0' && t[end] != '/' && t[end] != '\n') ++end;
    g_ar.header.slash = end < g_ar.table_size && t[end] == '/';
    // The scan stops at the table's last byte without judging it. In an unterminated table "ab" it
    // stops at index 1, and this step takes in the "b".
    if (end == g_ar.table_size - 1 && t[end] != '\0' && t[end] != '/' && t[end] != '\n') ++end;
  }
  set_name(t + offset, static_cast<size_t>(end - offset));
  return true;
}

// Line n (from 1) of a "<filenames>" table, a leading newline skipped.
const char* filenames_line(int32_t n, size_t* len) {
  if (g_ar.table == nullptr || n < 1) return nullptr;
  const char* p = g_ar.table;
  const char* end = g_ar.table + g_ar.table_size;
  if (p < end && *p == '\n') ++p;
  for (int32_t line = 1; p < end; ++line) {
    const char* q = p;
    while (q < end && *q != '\n') ++q;
    // The length is the shorter of the line and the text before a NUL, so a slash replaced by NUL
    // is left out. The result points into the table and lives only as long as it does.
    if (line == n) {
      *len =
          std::strlen(p) < static_cast<size_t>(q - p) ? std::strlen(p) : static_cast<size_t>(q - p);
      return p;
    }
    p = q + 1;
  }
  return nullptr;
}

}  // namespace

void Ar_SetArchiveKind(uint32_t kind) {
  g_ar.elfa = kind == OBJ_KIND_ELF_AR;
  g_ar.form64 = kind == OBJ_KIND_AR64;
}

void Ar_ResetReader() {
  gen_free_hook(g_ar.table);
  gen_free_hook(g_ar.name);
  g_ar.table = nullptr;
  g_ar.name = nullptr;
  g_ar.table_size = 0;
  g_ar.arfilenames = g_ar.filenames = g_ar.table_nul_names = false;
  g_ar.filenames_line = -1;
  // header.name pointed at the string just freed, so the header must be cleared along with it.
  g_ar.header = ArMemberHeader{};
}

void* Ar_ReadExact(void* buffer, uint32_t item_size, uint32_t count, std::FILE* stream,
                   const char* path) {
  size_t got = std::fread(buffer, item_size, count, stream);
  if (got == count) return buffer;
  // Null needs a clean end of file with nothing read; two of three items, or a stream error, ends
  // the process instead.
  if (got == 0 && std::feof(stream) && !std::ferror(stream)) return nullptr;
  read_failure(path);
}

ArMemberHeader* Ar_ReadMemberHeader(std::FILE* stream, const char* path) {
  // Long-name tables are absorbed inside this loop and never returned. The stream must stand at a
  // header on entry, so after a returned member the caller moves past its data first.
  for (;;) {
    char raw[kMaxElfaName + 64];
    size_t name_len = 16;
    const char* rest;  // the fields after the name
    g_ar.header.slash = false;
    if (g_ar.elfa) {
      if (Ar_ReadExact(raw, 1, 16, stream, path) == nullptr) return nullptr;
      // The name field grows by four bytes until its trimmed text ends with a slash.
      // "verylongfilename.o/" has 19 characters, so 16 bytes are read and then four more. End of
      // file is normal before the first 16 bytes but a failure from here on.
      while (true) {
        size_t t = trimmed_length(raw, name_len);
        if ((t > 0 && raw[t - 1] == '/') || name_len >= kMaxElfaName) break;
        if (Ar_ReadExact(raw + name_len, 1, 4, stream, path) == nullptr) read_failure(path);
        name_len += 4;
      }
      if (Ar_ReadExact(raw + name_len, 1, 44, stream, path) == nullptr) read_failure(path);
      rest = raw + name_len;
    } else {
      uint32_t size = g_ar.form64 ? 78 : 60;
      if (Ar_ReadExact(raw, 1, size, stream, path) == nullptr) return nullptr;
      rest = raw + 16;
    }
    // The two closing bytes follow the last field: offset 58 in the common form, 76 in the 64-bit
    // form, and shifted by the name's length in the ELF form.
    const char* terminator = g_ar.form64 ? raw + 76 : rest + 42;
    if (static_cast<uint8_t>(terminator[0]) != 0x60 || terminator[1] != 0x0A) {
      ERROR_EXIT(1, "Unexpected chars in archive file header '%s' at 0x%I64x '\\%03o' '\\%03o'",
                 path, gen_ftell64(stream), static_cast<uint8_t>(terminator[0]),
                 static_cast<uint8_t>(terminator[1]));
    }
    ArMemberHeader& h = g_ar.header;
    if (g_ar.form64) {
      h.date = decimal(raw + 16, 20);
      h.uid = decimal32(raw + 36, 6);
      h.gid = decimal32(raw + 42, 6);
      h.mode = octal(raw + 48, 8);
      h.size = decimal(raw + 56, 20);
    } else {
      h.date = decimal32(rest, 12);
      h.uid = decimal32(rest + 12, 6);
      h.gid = decimal32(rest + 18, 6);
      h.mode = octal(rest + 24, 8);
      h.size = decimal32(rest + 32, 10);
    }
    h.special = false;

    // The space in "// " keeps a name that merely begins with two slashes from being taken for a
    // table.
    if (starts(raw, 16, "// ") || starts(raw, 16, "ARFILENAMES/") ||
        starts(raw, 16, "<filenames>")) {
      read_name_table(stream, path, raw, h.size);
      continue;
    }

    size_t len = trimmed_length(raw, name_len);
    // Symbol tables keep their stored name, slash included, and skip the long-name lookup. In the
    // ELF form a blank name or a lone slash marks one too.
    if (starts(raw, 16, "/ ") || starts(raw, 16, "__________EL") || starts(raw, 16, "__.SYMDEF") ||
        starts(raw, 16, "________64EL") ||
        (g_ar.elfa && (len == 0 || (len == 1 && raw[0] == '/')))) {
      h.special = true;
      set_name(raw, len);
      return &h;
    }

    bool named = false;
    // "/123" names the entry at offset 123 of the table; an "ARFILENAMES/" table also allows a
    // leading space. If the offset is outside the table, the text is used as an ordinary name.
    if (len >= 2 && (raw[0] == '/' || (g_ar.arfilenames && raw[0] == ' ')) && raw[1] >= '0' &&
        raw[1] <= '9')
      named = table_name(decimal(raw + 1, static_cast<int32_t>(len - 1)));
    if (!named) {
      if (len > 0 && raw[len - 1] == '/') {
        --len;
        h.slash = true;
      }
      set_name(raw, len);
      // Fifteen characters fill the field, so the name may be cut unless it ends in ".obj". Such
      // names take the table's lines in turn, which works only when members are read in archive
      // order. The first 15 characters must agree before the longer line replaces the name.
      if (!g_ar.elfa && g_ar.filenames && len == 15 && !gen_strequal(g_ar.name + len - 4, ".obj")) {
        ++g_ar.filenames_line;
        size_t line_len = 0;
        const char* line = filenames_line(g_ar.filenames_line, &line_len);
        if (line != nullptr && line_len >= 15 && std::memcmp(line, raw, 15) == 0)
          set_name(line, line_len);
      }
    }
    // A negative size is only warned about and still returned, so callers must test it before
    // using it as a length.
    if (h.size < 0) gen_warning("%s has negative size (%I64d)", h.name, h.size);
    return &h;
  }
}

// --- AIX big archives ---

namespace {

int64_t aix_number(const char* field, int32_t width) { return decimal(field, width); }

}  // namespace

bool AixAr_ReadFileHeader(std::FILE* stream, AixArFileHeader* header) {
  if (std::fread(header, 1, sizeof *header, stream) == sizeof *header) return true;
  // A zeroed header has no digits in its fields, so AixAr_FirstMember reads its last member as 0
  // and returns null.
  std::memset(header, 0, sizeof *header);
  return false;
}

char* AixAr_ReadMember(std::FILE* stream, int64_t offset, AixArMemberHeader* member) {
  static_assert(sizeof(AixArMemberHeader) == 88);
  char first[90];
  if (offset >= 0 && gen_fseek64(stream, offset, SEEK_SET) == 0 &&
      std::fread(first, 1, 90, stream) == 90) {
    std::memcpy(member, first, 88);
    int64_t len = aix_number(member->name_length, 4);
    int64_t left = elfio_remaining(stream);
    // The length must cover the two name bytes already read with the header, and the rest must fit
    // in the file before memory is allocated for it.
    if (len >= 2 && (left < 0 || len - 2 <= left)) {
      char* name = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(len) + 1));
      if (name == nullptr) OUT_OF_MEM(static_cast<uint64_t>(len) + 1);
      std::memcpy(name, first + 88, 2);
      if (std::fread(name + 2, 1, static_cast<size_t>(len - 2), stream) ==
          static_cast<size_t>(len - 2)) {
        name[len] = '\0';
        // An odd name has a padding byte, and two closing bytes follow: a 5-byte name skips 3 and
        // a 6-byte name skips 2, which leaves the stream at the data.
        gen_fseek64(stream, (len & 1) != 0 ? 3 : 2, SEEK_CUR);
        g_aix_current = offset;
        return name;
      }
      gen_free_hook(name);
    }
  }
  std::memset(member, 0, sizeof *member);
  return nullptr;
}

char* AixAr_FirstMember(std::FILE* stream, const AixArFileHeader* file, AixArMemberHeader* member) {
  // Starting from -1 forgets the previous archive, whose last offset would otherwise stop this
  // walk early.
  g_aix_current = -1;
  if (aix_number(file->last_member, 12) == 0) return nullptr;
  return AixAr_ReadMember(stream, aix_number(file->first_member, 12), member);
}

char* AixAr_NextMember(std::FILE* stream, const AixArFileHeader* file, AixArMemberHeader* member) {
  // The link is taken out first because reading the next member overwrites the same header. A
  // zeroed header gives 0 and ends the chain.
  int64_t next = aix_number(member->next_member, 12);
  if (next == 0 || std::memcmp(member->next_member, file->member_table, 12) == 0) return nullptr;
  // Members only go forward: a chain that turns back would cycle.
  if (next <= g_aix_current) return nullptr;
  return AixAr_ReadMember(stream, next, member);
}

int64_t AixAr_MemberDate(const AixArMemberHeader* member) { return aix_number(member->date, 12); }
