// Writing ar member headers and long-name tables. Nothing in this program
// writes archives; these are kept with the reader they mirror.
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "elf/objfile.h"

namespace {

// Copies text into a field of width bytes, cut or padded with spaces.
void put_field(char* dest, int32_t width, const char* text) {
  // The field gets no terminating NUL: a shorter text is filled out with spaces and a longer one
  // loses its tail, so "644" in a width of 8 becomes "644" and five spaces.
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(width)) n = static_cast<size_t>(width);
  std::memcpy(dest, text, n);
  std::memset(dest + n, ' ', static_cast<size_t>(width) - n);
}

// Name field: a "/" ends every name that does not start with one, so 15
// characters fit (16 for names that start with "/").
void put_name(char* dest, const char* name, const char* path) {
  // With 15 characters, as in "abcdefghijklmno", the closing "/" lands in dest[15], the last byte
  // of the field. Names such as "/", "//" or "/123" get no closing slash, so they may fill all 16.
  size_t room = name[0] == '/' ? 16 : 15;
  size_t len = std::strlen(name);
  if (len > room) {
    gen_error("Name '%s' in archive '%s' exceeds 16 character limit. Truncated.", name, path);
    len = room;
  }
  // The blanks go down before the name, so whatever the name and its slash leave free is already
  // padded.
  std::memset(dest, ' ', 16);
  std::memcpy(dest, name, len);
  if (name[0] != '/') dest[len] = '/';
}

// The two bytes 0x60 0x0A (a backquote and a newline) close every ar member header.
void put_terminator(char* dest) {
  dest[0] = 0x60;
  dest[1] = 0x0A;
}

}  // namespace

// Formats one 32-bit header field through a scratch buffer, because the field in the header has no
// room for a NUL. The format must take one int, and a negative value is reported and written as 0.
void Ar_FormatField(char* dest, int32_t width, const char* format, int32_t value, const char* field,
                    const char* path) {
  if (value < 0) {
    gen_warning("%s: field %s is negative (%d) changed to 0.", path, field, value);
    value = 0;
  }
  char text[32];
  gen_snprintf(text, sizeof text, format, value);
  put_field(dest, width, text);
}

// The 64-bit counterpart of Ar_FormatField with a fixed decimal format. Twenty columns hold any
// non-negative int64_t, which has at most 19 digits.
void Ar_FormatField64(char* dest, int32_t width, int64_t value, const char* field,
                      const char* path) {
  if (value < 0) {
    gen_warning("%s: field %s is negative (%I64d) changed to 0.", path, field, value);
    value = 0;
  }
  char text[32];
  gen_snprintf(text, sizeof text, "%-20I64d", value);
  put_field(dest, width, text);
}

// Builds the whole 60-byte header in memory and writes it in one call: name 16, date 12, uid 6,
// gid 6, mode 8 in octal, size 10, terminator 2.
void Ar_WriteMemberHeader(std::FILE* stream, const char* path, const ArMemberHeader* member,
                          const char* name) {
  char h[60];
  put_name(h, name, path);
  // The long-name table "//" has no date, owner or mode. Those four fields, 12 + 6 + 6 + 8 = 32
  // bytes, stay blank and only the size follows at offset 48.
  if (std::strcmp(name, "//") == 0) {
    std::memset(h + 16, ' ', 32);
  } else {
    Ar_FormatField(h + 16, 12, "%-12d", static_cast<int32_t>(member->date), "date", path);
    Ar_FormatField(h + 28, 6, "%-6d", member->uid, "uid", path);
    Ar_FormatField(h + 34, 6, "%-6d", member->gid, "gid", path);
    Ar_FormatField(h + 40, 8, "%-8o", member->mode, "mode", path);
  }
  // Tested before the cast to int32_t below, which could not hold a larger size.
  if (member->size >= INT64_C(0x80000000))
    ERROR_EXIT(1, "Size of archive member (%I64d bytes) Exceeds implementation limit of 2 GB.",
               member->size);
  Ar_FormatField(h + 48, 10, "%-10d", static_cast<int32_t>(member->size), "size", path);
  put_terminator(h + 58);
  gen_safe_fwrite(path, h, 1, sizeof h, stream);
}

// Same order of fields as the 60-byte header, but date and size are 20 wide, which gives 78 bytes
// and puts the size at offset 56.
void Ar_WriteMemberHeader64(std::FILE* stream, const char* path, const ArMemberHeader* member,
                            const char* name) {
  char h[78];
  put_name(h, name, path);
  if (std::strcmp(name, "//") == 0) {
    std::memset(h + 16, ' ', 40);
  } else {
    Ar_FormatField64(h + 16, 20, member->date, "date", path);
    Ar_FormatField(h + 36, 6, "%-6d", member->uid, "uid", path);
    Ar_FormatField(h + 42, 6, "%-6d", member->gid, "gid", path);
    Ar_FormatField(h + 48, 8, "%-8o", member->mode, "mode", path);
  }
  Ar_FormatField64(h + 56, 20, member->size, "size", path);
  put_terminator(h + 76);
  gen_safe_fwrite(path, h, 1, sizeof h, stream);
}

// Writes the table as a member named "//" whose recorded size is already rounded up to a multiple
// of 4. The padding therefore counts as member data: a table of 5 bytes gets size 8 and three zero
// bytes after it. An empty table writes nothing, not even a header.
void Ar_WriteNameTable(std::FILE* stream, const char* path, const char* table, int64_t size,
                       bool form64) {
  if (size <= 0) return;
  int64_t padded = (size + 3) & ~int64_t{3};
  ArMemberHeader h{};
  h.size = padded;
  if (form64) {
    Ar_WriteMemberHeader64(stream, path, &h, "//");
  } else {
    if (size >= INT64_C(0x80000000))
      ERROR_EXIT(1, "Size of string table (%I64d bytes) exceeds 2 GB implementation limit.", size);
    Ar_WriteMemberHeader(stream, path, &h, "//");
  }
  gen_safe_fwrite64(path, table, 1, static_cast<uint64_t>(size), stream);
  static const char kZeros[4] = {};
  if (padded > size)
    gen_safe_fwrite64(path, kZeros, 1, static_cast<uint64_t>(padded - size), stream);
}

// Gives the bytes a name takes in the long-name table, its length plus 2 for "/" and newline, or 0
// when it is shorter than 15 characters. A 20-character name needs 22.
int32_t Ar_NameTableEntrySize(const char* name) {
  size_t len = std::strlen(name);
  return len < 15 ? 0 : static_cast<int32_t>(len + 2);
}

// Writes exactly the len + 2 bytes that Ar_NameTableEntrySize counts for a long name, without a
// NUL, and returns where the next entry goes.
char* Ar_AppendNameTableEntry(char* buffer, const char* name) {
  size_t len = std::strlen(name);
  std::memcpy(buffer, name, len);
  buffer[len] = '/';
  buffer[len + 1] = '\n';
  return buffer + len + 2;
}

// Gives the byte offset of the entry, the number Ar_FormatNameReference writes after "/", or -1.
// The table must end in a NUL. In "abc/\ndefg/\n" the name "defg" is found at 5.
int64_t Ar_FindNameTableEntry(const char* name, const char* table) {
  size_t len = std::strlen(name);
  for (const char* p = table; *p != '\0';) {
    const char* end = p;
    while (*end != '\0' && *end != '/' && *end != '\n') ++end;
    // The lengths must agree too, so "abc" does not match an entry "abcd".
    if (static_cast<size_t>(end - p) == len && std::memcmp(p, name, len) == 0) return p - table;
    while (*end != '\0' && *end != '\n') ++end;
    p = *end == '\n' ? end + 1 : end;
  }
  return -1;
}

// The buffer must hold 24 bytes; a slash, 20 characters of number and the NUL need at most 22.
// Offset 5 gives "/5".
char* Ar_FormatNameReference(char* buffer, int64_t offset) {
  gen_snprintf(buffer, 24, "/%I64d", offset);
  return buffer;
}
