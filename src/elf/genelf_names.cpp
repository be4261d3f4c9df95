// Archives holding ELF members, symbol names for a name index, whole-table
// readers with their ELF32 narrowings, and section contents by name.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/memory/indgen.h"
#include "elf/elf_stdio.h"
#include "elf/genelf.h"
#include "elf/genelf_internal.h"

using namespace genelf_detail;

namespace {

// Looks inside archives and ELF images: it tests whether an archive's first ordinary member is
// ELF, collects symbol names with their class flags, and fetches whole tables or the bytes of one
// section. Tables does the shared work of the symbol readers, loading section headers and names,
// finding sections and copying contents, and it releases its tables on leaving scope. Offsets
// stored in an image count from its start, so start is added before seeking. Results go out as
// blocks the caller must free. The elf_ table readers call their genelf_ counterparts and narrow
// the entries to 32 bits.
bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The decimal size of a member header; a field without a number ends the
// process, as the archive is then beyond reading.
int64_t genelf_atoi(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The cast matters because isdigit is undefined for negative char values.
  if (!std::isdigit(static_cast<unsigned char>(*p))) ERROR_EXIT(1, "Invalid argument %s", text);
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // Below this limit v * 10 + 9 still fits in 64 bits. The 10-character field this reads cannot
    // get that far.
    if (v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (*p - '0');
  }
  return negative ? -v : v;
}

// The same for the 20-character field of 78-byte headers: 0 without digits.
int64_t parse_size64(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // A 20-character field can reach the limit: twenty nines stop after eighteen, leaving
    // 999999999999999999, and the digits after that are ignored.
    if (v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (*p - '0');
  }
  return negative ? -v : v;
}

bool archive_scan(std::FILE* f, const char* path) {
  char magic[10];
  if (std::fread(magic, 1, 8, f) != 8) return false;
  size_t header_size;
  size_t size_at, size_len;
  if (std::memcmp(magic, "!<arch>\n", 8) == 0) {
    header_size = 60;
    size_at = 48;
    size_len = 10;
  } else {
    // The second magic is two bytes longer, so these are read only once the 8-byte one has failed
    // to match; otherwise the first member header would be read from the wrong place.
    if (std::fread(magic + 8, 1, 2, f) != 2 || std::memcmp(magic, "!<arch64>\n", 10) != 0)
      return false;
    header_size = 78;
    size_at = 56;
    size_len = 20;
  }
  char header[78];
  for (;;) {
    // Reaching the end here means that the archive held nothing but special members, and the
    // answer is false.
    if (std::fread(header, 1, header_size, f) != header_size) return false;
    // Each member header ends in these two bytes, so a scan that has lost its alignment stops
    // here.
    if (static_cast<uint8_t>(header[header_size - 2]) != 0x60 || header[header_size - 1] != '\n')
      return false;
    // A slash without a digit after it, as in "/" or "//", marks the archive's own symbol and name
    // tables, which are skipped. "/123" is an ordinary member whose long name lies at offset 123
    // of the name table. The stream stands just past the header, so genelf_is_elf sees the
    // member's first bytes.
    if (header[0] != '/' || std::isdigit(static_cast<unsigned char>(header[1])))
      return genelf_is_elf(f, path);
    // The header field has no terminator, so it is copied; 21 bytes hold the longer 20-character
    // field and its NUL.
    char field[21];
    std::memcpy(field, header + size_at, size_len);
    field[size_len] = '\0';
    int64_t size = header_size == 60 ? genelf_atoi(field) : parse_size64(field);
    // A size that is negative or runs past the end of the file would send
    // the scan backwards or nowhere: the archive holds no member to test.
    int64_t left = elfio_remaining(f);
    if (size < 0 || (left >= 0 && size > left)) return false;
    // Members start on even offsets, so a 13-byte member is followed by one padding byte and the
    // seek covers 14.
    if (size & 1) ++size;
    if (gen_fseek64(f, size, SEEK_CUR) != 0) return false;
  }
}

// The class's symbol form size, 0 for another class.
uint64_t symbol_form(int elfbits) { return elfbits == 32 ? 16 : elfbits == 64 ? 24 : 0; }

// Section headers and names of the image at start, with its header; false
// (and nothing held) when any of them cannot be read.
struct Tables {
  // The header with extended numbering already resolved, so its count and name table index can
  // exceed 16 bits.
  Elf_Xheader x{};
  Elf64_Shdr* sh = nullptr;
  char* names = nullptr;
  uint32_t count = 0;
  // Size of the section name table, the bound that name_of holds each sh_name to.
  uint64_t names_size = 0;
  // Ownership lies with the object, including after a read that failed halfway. A copy would free
  // the same blocks twice, so pass it by reference.
  ~Tables() {
    gen_free_hook(sh);
    gen_free_hook(names);
  }
  bool read(std::FILE* stream, int64_t start, int elfbits) {
    gen_safe_fseek64(nullptr, stream, start, SEEK_SET);
    count = genelf_read_section_table(stream, &sh, &names);
    if (count == 0) return false;
    // Reading the section table has moved the stream, and genelf_readXheader expects to stand at
    // the header.
    gen_safe_fseek64(nullptr, stream, start, SEEK_SET);
    if (genelf_readXheader(stream, start, &x, elfbits) == nullptr) return false;
    names_size = sh[x.e_shstrndx].sh_size;
    return true;
  }
  const char* name_of(uint32_t i) const {
    // Gives nullptr for an index outside the table or a name offset outside the names, so callers
    // test the result before comparing.
    return i < count && sh[i].sh_name < names_size ? names + sh[i].sh_name : nullptr;
  }
  // First section of that name, count when none.
  uint32_t find(const char* wanted) const {
    for (uint32_t i = 0; i < count; ++i) {
      const char* n = name_of(i);
      if (n != nullptr && std::strcmp(n, wanted) == 0) return i;
    }
    // The result for a missing name is count and not 0, because 0 is a valid index.
    return count;
  }
  // The whole contents of section i, NUL-terminated one byte past its size.
  char* contents(std::FILE* stream, int64_t start, uint32_t i) const {
    if (i >= count) return nullptr;
    const Elf64_Shdr& s = sh[i];
    // The seek must come before table_fits, which measures from the current position. A size of
    // SIZE_MAX is refused because adding the terminator's byte would wrap to 0.
    if (!seek_to_table(stream, abs_offset(start, s.sh_offset), nullptr) ||
        !table_fits(stream, s.sh_size, 1) || s.sh_size >= SIZE_MAX)
      return nullptr;
    // The extra byte also means that an empty section yields a real block holding an empty string,
    // so nullptr stands for failure alone.
    char* bytes = static_cast<char*>(genelf_malloc(static_cast<size_t>(s.sh_size) + 1));
    if (bytes == nullptr) return nullptr;
    if (s.sh_size > 0 && genelf_fread(stream, bytes, static_cast<size_t>(s.sh_size)) == nullptr) {
      gen_free_hook(bytes);
      return nullptr;
    }
    bytes[s.sh_size] = '\0';
    return bytes;
  }
};

}  // namespace

bool genelf_is_elf_archive(std::FILE* stream, const char* path) {
  if (stream != nullptr) {
    // The scan expects the archive magic at the current position, and that position is restored
    // whatever the result.
    int64_t here = gen_ftell64(stream);
    bool result = archive_scan(stream, path);
    gen_safe_fseek64(path, stream, here, SEEK_SET);
    return result;
  }
  std::FILE* f = gen_fopen_or_die(path, "library", "rb");
  bool result = archive_scan(f, path);
  std::fclose(f);
  return result;
}

// --- name classes ---

bool genelf_is_tagged_name(const char* name) {
  static const char* const kTags[] = {"__TID_", "__T_", "__LSG_", "__SDG_"};
  for (int skip = 0; skip < 2; ++skip) {
    // The second pass drops one leading underscore or dot, so "___T_x" and ".__T_x" match as
    // "__T_x" does. An empty name stops here, before name + 1 would point past its terminator.
    if (skip == 1 && name[0] != '_' && name[0] != '.') break;
    for (const char* tag : kTags)
      if (starts_with(name + skip, tag)) return true;
  }
  return false;
}

bool genelf_is_linkonce_section(const char* name) { return starts_with(name, ".qxr.linkonce."); }

bool genelf_is_call_edge_name(const char* name) {
  if (!starts_with(name, "__")) return false;
  const char* rest = name + 2;
  // One more underscore is allowed, so both "__caller.x" and "___caller.x" count.
  if (*rest == '_') ++rest;
  return starts_with(rest, "caller.") || starts_with(rest, "callee.");
}

bool genelf_is_lxtda_name(const char* name) { return starts_with(name, "..lxtda"); }

// --- symbols ---

Elf_Xsym* genelf_readXsymbol(std::FILE* stream, Elf_Xsym* dest, const uint32_t* shndx,
                             uint64_t shndx_count, uint64_t number, int elfbits) {
  if (elfbits != 32 && elfbits != 64) {
    genelf_unexpected_elfbits();
    return nullptr;
  }
  Elf_Xsym* x = dest;
  if (x == nullptr) {
    x = static_cast<Elf_Xsym*>(genelf_malloc(sizeof *x));
    if (x == nullptr) return nullptr;
  }
  uint16_t shndx16;
  x->st_name = elf_readword(stream);
  // The classes place value and size differently, so each branch follows its own file order. They
  // consume 16 and 24 bytes, the same figures as symbol_form, on which the caller bases its skip
  // to the next entry.
  if (elfbits == 32) {
    x->st_value = elf_readword(stream);
    x->st_size = elf_readword(stream);
    x->st_info = static_cast<uint8_t>(genelf_getc(stream));
    x->st_other = static_cast<uint8_t>(genelf_getc(stream));
    shndx16 = elf_readhalf(stream);
  } else {
    x->st_info = static_cast<uint8_t>(genelf_getc(stream));
    x->st_other = static_cast<uint8_t>(genelf_getc(stream));
    shndx16 = elf_readhalf(stream);
    x->st_value = elf_readxword(stream);
    x->st_size = elf_readxword(stream);
  }
  if (shndx16 == SHN_XINDEX) {
    // The mapping runs parallel to the symbol table, so number must be this symbol's position
    // there. A missing entry ends the process even when an error slot is installed.
    if (shndx == nullptr || number >= shndx_count)
      ERROR_EXIT(1, "symbol requires SYMTAB_SHNDX mapping");
    x->st_shndx = shndx[number];
  } else {
    x->st_shndx = shndx16 >= SHN_LORESERVE ? genelf_widen_shndx(shndx16) : shndx16;
  }
  return x;
}

uint64_t elf_read_symbol_names(std::FILE* stream, uint64_t** out_offsets, char** out_names,
                               uint64_t* out_names_size, uint32_t flags, uint8_t** out_flags) {
  // The names and their size are wanted together or not at all. Leaving both null asks only for
  // the count, but out_offsets is required even then.
  if (stream == nullptr || out_offsets == nullptr ||
      (out_names == nullptr) != (out_names_size == nullptr))
    ERROR_EXIT(1, "invalid invocation of elf_read_symbol_names()");
  *out_offsets = nullptr;
  // The outputs are cleared before anything can fail, so the early returns leave no stale
  // pointers.
  if (out_names != nullptr) *out_names = nullptr;
  if (out_names_size != nullptr) *out_names_size = 0;
  if (out_flags != nullptr) *out_flags = nullptr;

  // The image is taken to begin at the stream's current position, which allows for an archive
  // member.
  int64_t start = gen_ftell64(stream);
  int elfbits = genelf_elfbits(stream, start, nullptr);
  if (elfbits != 32 && elfbits != 64) return 0;
  Tables t;
  if (!t.read(stream, start, elfbits)) return 0;
  uint32_t symtab = t.find(".symtab");
  // The symbol table's sh_link names its string table, so a link outside the section table leaves
  // nothing to look names up in.
  if (symtab == t.count || t.sh[symtab].sh_link >= t.count) return 0;
  const Elf64_Shdr& sh = t.sh[symtab];
  char* strings = t.contents(stream, start, sh.sh_link);
  if (strings == nullptr) return 0;
  uint64_t strings_size = t.sh[sh.sh_link].sh_size;
  // Besides refusing truncated entries, this rules out a zero divisor when the count is computed
  // below.
  if (sh.sh_entsize < symbol_form(elfbits)) {
    gen_free_hook(strings);
    return 0;
  }
  uint64_t shndx_count = 0;
  // The size of the index table is needed to bound lookups in genelf_readXsymbol. Its sh_link must
  // point at this symbol table, since a file may hold others; each entry takes 4 bytes.
  for (uint32_t i = 0; i < t.count; ++i)
    if (t.sh[i].sh_type == SHT_SYMTAB_SHNDX && t.sh[i].sh_link == symtab)
      shndx_count = t.sh[i].sh_size / 4;
  uint32_t* shndx = genelf_read_symtab_shndx(nullptr, stream, start, &t.x, t.sh, symtab);
  if (shndx == nullptr) shndx_count = 0;
  uint64_t count = sh.sh_size / sh.sh_entsize;
  uint64_t counted = 0;
  uint64_t total = 0;
  uint32_t* name_at = nullptr;
  uint8_t* flag_bytes = nullptr;
  // If the table is empty or does not fit, both arrays stay null, the loop below does not run and
  // the count remains 0.
  if (seek_to_table(stream, abs_offset(start, sh.sh_offset), nullptr) &&
      table_fits(stream, count, sh.sh_entsize) && count > 0) {
    // Sized for all symbols, as the number that pass the filters is not known until the loop ends.
    name_at = static_cast<uint32_t*>(malloc_array(count, sizeof *name_at));
    flag_bytes = static_cast<uint8_t*>(malloc_array(count, 1));
  }
  static const char* const kSkipped[] = {"bof", "eof", "bdt", "edt", "qx.f", "lin"};
  for (uint64_t i = 0; name_at != nullptr && flag_bytes != nullptr && i < count; ++i) {
    Elf_Xsym s;
    genelf_readXsymbol(stream, &s, shndx, shndx_count, i, elfbits);
    // Entries may be longer than the standard form: with 32-byte ELF64 entries, 8 bytes are
    // dropped to reach the next one.
    skip_bytes(stream, sh.sh_entsize - symbol_form(elfbits));
    uint8_t type = s.st_info & 0xf;
    // Only data objects (type 1) and functions (type 2) that are defined in some section are kept.
    // The offset test keeps name inside the string block, whose added terminator bounds the strlen
    // below.
    if ((type != 1 && type != 2) || s.st_shndx == 0 || s.st_name >= strings_size) continue;
    const char* name = strings + s.st_name;
    bool skipped = false;
    // These are prefix matches after the two dots, so "..bof" and anything longer that starts so
    // is dropped. "..lxtda" matches none of them and still reaches its flag test.
    if (starts_with(name, ".."))
      for (const char* k : kSkipped) skipped = skipped || starts_with(name + 2, k);
    if (skipped) continue;
    uint8_t f = 0;
    // A class is tested only if the caller asked for it, so a clear bit can also mean that it was
    // not requested.
    if ((flags & ELF_NAME_TAGGED) && genelf_is_tagged_name(name)) f |= ELF_NAME_TAGGED;
    if (flags & ELF_NAME_LINKONCE) {
      const char* section = s.st_shndx < 0xffff0000u ? t.name_of(s.st_shndx) : nullptr;
      if (section != nullptr && genelf_is_linkonce_section(section)) f |= ELF_NAME_LINKONCE;
    }
    if ((flags & ELF_NAME_CALL_EDGE) && genelf_is_call_edge_name(name)) f |= ELF_NAME_CALL_EDGE;
    if ((flags & ELF_NAME_LXTDA) && genelf_is_lxtda_name(name)) f |= ELF_NAME_LXTDA;
    name_at[counted] = s.st_name;
    flag_bytes[counted] = f;
    total += std::strlen(name) + 1;
    ++counted;
  }
  gen_free_hook(shndx);
  // The exact sizes are known only now, so the compact output is built in a second pass over the
  // recorded offsets.
  if (counted > 0 && out_names != nullptr) {
    uint64_t* offsets = static_cast<uint64_t*>(malloc_array(counted, sizeof *offsets));
    char* names = static_cast<char*>(genelf_malloc(static_cast<size_t>(total)));
    uint8_t* fl = nullptr;
    if (out_flags != nullptr) {
      fl = static_cast<uint8_t*>(genelf_malloc(static_cast<size_t>(counted)));
      if (fl != nullptr) std::memcpy(fl, flag_bytes, static_cast<size_t>(counted));
    }
    if (offsets != nullptr && names != nullptr) {
      // For the names "ab" and "c" total is 5 and the offsets are 0 and 3. The lengths are those
      // summed above, so the copies fill the block exactly.
      uint64_t at = 0;
      for (uint64_t i = 0; i < counted; ++i) {
        size_t n = std::strlen(strings + name_at[i]) + 1;
        std::memcpy(names + at, strings + name_at[i], n);
        offsets[i] = at;
        at += n;
      }
      *out_offsets = offsets;
      *out_names = names;
      *out_names_size = total;
      if (out_flags != nullptr) *out_flags = fl;
    } else {
      // Offsets and names go out together or not at all, so a partial set is released here.
      gen_free_hook(offsets);
      gen_free_hook(names);
      gen_free_hook(fl);
    }
  }
  gen_free_hook(name_at);
  gen_free_hook(flag_bytes);
  gen_free_hook(strings);
  // The count is returned even when no names were requested or their blocks could not be
  // allocated, so callers also test the pointers.
  return counted;
}

uint64_t genelf_read_symbol_and_string_table(std::FILE* stream, Elf64_Sym** out_symbols,
                                             char** out_strings) {
  *out_symbols = nullptr;
  *out_strings = nullptr;
  int64_t start = gen_ftell64(stream);
  int elfbits = genelf_elfbits(stream, start, nullptr);
  if (elfbits != 32 && elfbits != 64) return 0;
  Tables t;
  if (!t.read(stream, start, elfbits)) return 0;
  uint32_t i = t.find(".symtab");
  // A stripped file may lack .symtab but keep .dynsym, so that serves as the second choice.
  if (i == t.count) i = t.find(".dynsym");
  if (i == t.count) return 0;
  const Elf64_Shdr& sh = t.sh[i];
  uint64_t form = symbol_form(elfbits);
  // An entry size of 0 passes and is replaced by the standard size below, which also keeps the
  // division valid. Any other value below the standard size cannot hold a symbol.
  if (sh.sh_entsize != 0 && sh.sh_entsize < form) return 0;
  uint64_t entsize = sh.sh_entsize == 0 ? form : sh.sh_entsize;
  uint64_t count = sh.sh_size / entsize;
  Elf64_Sym* symbols =
      genelf_readsymbol(stream, nullptr, count, abs_offset(start, sh.sh_offset), entsize, elfbits);
  char* strings = sh.sh_link < t.count ? t.contents(stream, start, sh.sh_link) : nullptr;
  // The caller gets both tables or neither, so whichever one was obtained is released.
  if (symbols == nullptr || strings == nullptr) {
    gen_free_hook(symbols);
    gen_free_hook(strings);
    return 0;
  }
  *out_symbols = symbols;
  *out_strings = strings;
  return count;
}

uint64_t elf_read_symbol_and_string_table(std::FILE* stream, Elf32_Sym** out_symbols,
                                          char** out_strings) {
  Elf64_Sym* wide = nullptr;
  uint64_t count = genelf_read_symbol_and_string_table(stream, &wide, out_strings);
  *out_symbols = nullptr;
  if (count == 0) return 0;
  if (wide == nullptr || *out_strings == nullptr) ERROR_EXIT(1, "elf_read_symbol_and_string_table");
  Elf32_Sym* narrow = static_cast<Elf32_Sym*>(malloc_array(count, sizeof *narrow));
  // The strings were already handed to the caller's pointer, so they are freed and the pointer
  // cleared to keep the result all or nothing.
  if (narrow == nullptr) {
    gen_free_hook(wide);
    gen_free_hook(*out_strings);
    *out_strings = nullptr;
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const Elf64_Sym& w = wide[i];
    // The test has to come before the casts, which would silently drop the upper half. With an
    // error slot installed the call goes on, and the low 32 bits are stored.
    if (w.st_value > UINT32_MAX || w.st_size > UINT32_MAX) genelf_overflow();
    narrow[i].st_name = w.st_name;
    narrow[i].st_value = static_cast<uint32_t>(w.st_value);
    narrow[i].st_size = static_cast<uint32_t>(w.st_size);
    narrow[i].st_info = w.st_info;
    narrow[i].st_other = w.st_other;
    narrow[i].st_shndx = w.st_shndx;
  }
  gen_free_hook(wide);
  *out_symbols = narrow;
  return count;
}

uint32_t elf_read_section_table(std::FILE* stream, Elf32_Shdr** out_sheaders, char** out_names) {
  Elf64_Shdr* wide = nullptr;
  uint32_t n = genelf_read_section_table(stream, &wide, out_names);
  *out_sheaders = nullptr;
  if (n == 0) return 0;
  Elf32_Shdr* sh = static_cast<Elf32_Shdr*>(malloc_array(n, sizeof *sh));
  // As with the symbols, a failure here also takes back the names, so a return of 0 leaves the
  // caller nothing to free.
  if (sh == nullptr) {
    gen_free_hook(wide);
    gen_free_hook(*out_names);
    *out_names = nullptr;
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const Elf64_Shdr& w = wide[i];
    // These six fields are 64 bits wide in the source form and can lose bits; the other four are
    // 32 bits in both and are copied directly.
    if (w.sh_flags > UINT32_MAX || w.sh_addr > UINT32_MAX || w.sh_offset > UINT32_MAX ||
        w.sh_size > UINT32_MAX || w.sh_addralign > UINT32_MAX || w.sh_entsize > UINT32_MAX)
      genelf_overflow();
    sh[i].sh_name = w.sh_name;
    sh[i].sh_type = w.sh_type;
    sh[i].sh_flags = static_cast<uint32_t>(w.sh_flags);
    sh[i].sh_addr = static_cast<uint32_t>(w.sh_addr);
    sh[i].sh_offset = static_cast<uint32_t>(w.sh_offset);
    sh[i].sh_size = static_cast<uint32_t>(w.sh_size);
    sh[i].sh_link = w.sh_link;
    sh[i].sh_info = w.sh_info;
    sh[i].sh_addralign = static_cast<uint32_t>(w.sh_addralign);
    sh[i].sh_entsize = static_cast<uint32_t>(w.sh_entsize);
  }
  gen_free_hook(wide);
  *out_sheaders = sh;
  return n;
}

// Returns 0 on success, -1 when the file cannot be read as needed, -2 when the section is not
// found and -3 when memory runs out. An empty section is a success with size 0 and a null buffer.
int genelf_read_section_contents(std::FILE* stream, const char* name, int64_t start,
                                 uint64_t* out_size, void** out_buffer) {
  *out_size = 0;
  *out_buffer = nullptr;
  int elfbits = genelf_elfbits(stream, start, "ELF file");
  if (elfbits != 32 && elfbits != 64) return -1;
  // genelf_elfbits puts the stream back where the caller had it, which need not be start.
  gen_safe_fseek64("ELF file", stream, start, SEEK_SET);
  Elf_Xheader x{};
  if (genelf_readXheader(stream, start, &x, elfbits) == nullptr) return -1;
  if (x.e_shnum == 0 || x.e_shstrndx >= x.e_shnum) return -2;
  Elf64_Shdr* sh = genelf_readsectheader(stream, nullptr, x.e_shnum, abs_offset(start, x.e_shoff),
                                         x.e_shentsize, elfbits);
  if (sh == nullptr) return -1;
  uint32_t found = 0;
  // Section 0 is the reserved null section, so the search begins at 1 and found == 0 can mean that
  // nothing matched yet. The first match ends the loop.
  for (uint32_t i = 1; i < x.e_shnum && found == 0; ++i) {
    char* n = genelf_section_name_at(stream, x.e_shstrndx, sh, i, start);
    if (n != nullptr && std::strcmp(n, name) == 0) found = i;
    gen_free_hook(n);
  }
  if (found == 0) {
    gen_free_hook(sh);
    return -2;
  }
  // The entry is copied out because the array that holds it is freed next.
  Elf64_Shdr s = sh[found];
  gen_free_hook(sh);
  // A section that ends past the end of the file cannot be read whole; it
  // is refused before its size is allocated.
  int64_t size = elfio_file_size(stream);
  int64_t at = abs_offset(start, s.sh_offset);
  // Testing at first keeps size - at from going negative before the cast. In a 1000-byte file a
  // section at 900 has 100 bytes available, so a size of 200 is refused.
  if (size >= 0 && (at > size || s.sh_size > static_cast<uint64_t>(size - at))) return -1;
  if (s.sh_size == 0) return 0;
  // The hook is called directly, not through genelf_malloc, so that exhaustion returns -3 instead
  // of going to genelf_error.
  void* buffer = s.sh_size <= PTRDIFF_MAX ? gen_alloc_hook(1, s.sh_size) : nullptr;
  if (buffer == nullptr) return -3;
  gen_safe_fseek64("ELF file", stream, at, SEEK_SET);
  if (std::fread(buffer, 1, static_cast<size_t>(s.sh_size), stream) != s.sh_size) {
    gen_free_hook(buffer);
    return -1;
  }
  *out_size = s.sh_size;
  *out_buffer = buffer;
  return 0;
}

// A null result can mean either that the file could not be opened or that the search gave nothing.
Elf64_Shdr* genelf_find_section_in_file(const char* path, const char* name) {
  std::FILE* f = elfio_open_read(path);
  if (f == nullptr) return nullptr;
  Elf64_Shdr* found = genelf_find_section(f, name);
  std::fclose(f);
  return found;
}

char* genelf_section_name(std::FILE* stream, uint32_t strtab_index, const Elf64_Shdr* sheaders,
                          uint32_t section_index) {
  // A start of 0 suits an image at the beginning of its file; an archive member needs
  // genelf_section_name_at with its own start.
  return genelf_section_name_at(stream, strtab_index, sheaders, section_index, 0);
}
