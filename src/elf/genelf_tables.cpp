// Section headers, program headers, symbols, SYMTAB_SHNDX, section names and
// the lookup of a section by name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "elf/elf_stdio.h"
#include "elf/genelf.h"
#include "elf/genelf_internal.h"

using namespace genelf_detail;

// --- section indexes ---

uint32_t genelf_widen_shndx(uint32_t shndx16) {
  // Ordinary section indexes lie below the reserved range and need no change.
  if (shndx16 < SHN_LORESERVE) return shndx16;
  // Reserved 16-bit values move to the top of the 32-bit range by wrapping: 0xfff1 - 0x10000 gives
  // 0xfffffff1. This leaves 0xff00 to 0xffff free for real sections in files with that many.
  if (shndx16 <= 0xffff) return shndx16 - 0x10000u;
  ERROR_EXIT(1, "Invalid section");
}

uint32_t genelf_narrow_shndx(uint32_t shndx32) {
  // Real indexes come back unchanged even when they exceed 16 bits, so 0x12345 stays 0x12345 and
  // the caller has to deal with its size.
  if (shndx32 < 0xffff0000u) return shndx32;
  // This undoes the widening by wrapping the other way: 0xfffffff1 + 0x10000 gives 0xfff1.
  return shndx32 + 0x10000u;
}

namespace {

// Common frame of the one-class table readers: seek, entry size, room in
// the file, destination. Returns the array to fill, or null.
template <typename T>
T* begin_table(std::FILE* stream, T* dest, uint64_t count, int64_t offset, uint64_t* entsize,
               uint64_t form_size, bool* allocated) {
  *allocated = false;
  if (!seek_to_table(stream, offset, nullptr)) return nullptr;
  // The default is written back through the pointer because read_entries later computes entsize -
  // form_size, which would wrap around if entsize were still 0.
  if (*entsize == 0) *entsize = form_size;
  // Entries smaller than the form cannot hold all the fields. Larger ones are accepted and their
  // extra bytes skipped.
  if (*entsize < form_size) return nullptr;
  // The room needed is measured with the entry size on file, while the block below is sized with
  // the struct in memory.
  if (!table_fits(stream, count, *entsize)) return nullptr;
  if (dest != nullptr) return dest;
  T* block = static_cast<T*>(malloc_array(count, sizeof(T)));
  *allocated = block != nullptr;
  return block;
}

// A table of one class: each entry's fields in file order, the bytes
// beyond the form skipped; check sees every entry read.
template <typename T, typename Fields, typename Check>
T* read_entries(std::FILE* stream, T* dest, uint64_t count, int64_t offset, uint64_t entsize,
                uint64_t form_size, Fields fields, Check check) {
  bool allocated;
  T* table = begin_table(stream, dest, count, offset, &entsize, form_size, &allocated);
  if (table == nullptr) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    fields(field_reader(stream), table[i]);
    // An entry size of 48 with a form of 40 skips 8 bytes here, so that the next entry starts at
    // the right place. begin_table has made sure that the difference is not negative.
    skip_bytes(stream, entsize - form_size);
    check(table[i]);
  }
  return table;
}

// This is passed by the readers that have no rule to apply to single entries.
constexpr auto no_check = [](const auto&) {};

// C supplies the header type and its size on file, so one body serves both classes.
template <typename C>
typename C::Shdr* read_sectheaders(std::FILE* stream, typename C::Shdr* dest, uint32_t count,
                                   int64_t offset, uint64_t entsize) {
  return read_entries(stream, dest, count, offset, entsize, C::shdr_size, shdr_fields, no_check);
}

template <typename C>
typename C::Phdr* read_progheaders(std::FILE* stream, typename C::Phdr* dest, uint32_t count,
                                   int64_t offset, uint64_t entsize) {
  // The seek is done here, ahead of the entry size test, so that a bad offset fails before any
  // message about the size.
  if (!seek_to_table(stream, offset, nullptr)) return nullptr;
  if (entsize == 0) entsize = C::phdr_size;
  // begin_table would refuse this size too, but silently. Testing it here lets the message name
  // the reader, and the zero default must be filled in first or it would be reported as too small.
  if (entsize < C::phdr_size) {
    genelf_error("%s_readprogheader(): phentsize", C::prefix);
    return nullptr;
  }
  // The stream already stands at the table, so -1 tells read_entries to go on from there.
  return read_entries(stream, dest, count, -1, entsize, C::phdr_size, phdr_fields, no_check);
}

// A symbol marked SHN_XINDEX keeps its real section index in a separate table that is not passed
// in here, so the read ends with an error exit. genelf_readXsymtab is the reader that looks such
// indexes up.
template <typename C>
typename C::Sym* read_symbols(std::FILE* stream, typename C::Sym* dest, uint64_t count,
                              int64_t offset, uint64_t entsize) {
  return read_entries(
      stream, dest, count, offset, entsize, C::sym_size, sym_fields, [](const typename C::Sym& s) {
        // These readers cannot resolve an extended index.
        if (s.st_shndx == SHN_XINDEX)
          ERROR_EXIT(1, "%s_readsymbol: symbol requires SYMTAB_SHNDX section", C::prefix);
      });
}

// The frame of the class-generic readers: another class than 32 or 64 is
// refused (reported unless quiet); class 64 reads straight into the
// destination; class 32 first passes its own check (fits32), then reads the
// ELF32 entries into a temporary that is widened into the destination (or a
// new block).
template <typename Wide, typename Read64, typename Fits32, typename Read32, typename Fields>
Wide* read_widened(Wide* dest, uint64_t count, int elfbits, bool quiet, Read64 read64,
                   Fits32 fits32, Read32 read32, Fields fields) {
  if (elfbits != 32 && elfbits != 64) {
    if (!quiet) genelf_unexpected_elfbits();
    return nullptr;
  }
  // Without a destination an empty table gives null, and the stream is not touched.
  if (dest == nullptr && count == 0) return nullptr;
  // For class 64 the callback uses the caller's dest itself, so when that is null the ELF64 reader
  // allocates the result.
  if (elfbits == 64) return read64();
  // This runs before the test for an empty table, so arguments that do not fit are refused even
  // when count is 0.
  if (!fits32()) return nullptr;
  if (count == 0) return dest;
  auto* tmp = read32();
  if (tmp == nullptr) return nullptr;
  Wide* out = dest;
  // The destination is allocated after the ELF32 entries have been read, so a failed read leaves
  // nothing to free.
  if (out == nullptr) out = static_cast<Wide*>(malloc_array(count, sizeof *out));
  if (out != nullptr) {
    for (uint64_t i = 0; i < count; ++i) out[i] = convert_entry<Wide>(tmp[i], fields, widen_field);
  }
  // The temporary is freed whether or not the allocation above succeeded; in the latter case out
  // is null and is returned as the failure.
  gen_free_hook(tmp);
  return out;
}

// For readers whose ELF32 counterpart takes the same argument widths, so that no value can be cut.
constexpr auto always_fits = [] { return true; };

}  // namespace

// --- section headers ---

Elf32_Shdr* elf_readsectheader(std::FILE* stream, Elf32_Shdr* dest, uint32_t count, int64_t offset,
                               uint64_t entsize) {
  return read_sectheaders<Elf32Class>(stream, dest, count, offset, entsize);
}

Elf64_Shdr* elf64_readsectheader(std::FILE* stream, Elf64_Shdr* dest, uint32_t count,
                                 int64_t offset, uint64_t entsize) {
  return read_sectheaders<Elf64Class>(stream, dest, count, offset, entsize);
}

Elf64_Shdr* genelf_readsectheader(std::FILE* stream, Elf64_Shdr* dest, uint32_t count,
                                  int64_t offset, uint64_t entsize, int elfbits) {
  // The ELF32 callback passes a null destination on purpose: the entries must land in a temporary
  // block that read_widened converts and frees.
  return read_widened(
      dest, count, elfbits, false,
      [&] { return elf64_readsectheader(stream, dest, count, offset, entsize); }, always_fits,
      [&] { return elf_readsectheader(stream, nullptr, count, offset, entsize); }, shdr_fields);
}

// --- program headers ---

Elf32_Phdr* elf_readprogheader(std::FILE* stream, Elf32_Phdr* dest, uint32_t count, int32_t offset,
                               uint64_t entsize) {
  return read_progheaders<Elf32Class>(stream, dest, count, offset, entsize);
}

Elf64_Phdr* elf64_readprogheader(std::FILE* stream, Elf64_Phdr* dest, uint32_t count,
                                 int64_t offset, uint64_t entsize) {
  return read_progheaders<Elf64Class>(stream, dest, count, offset, entsize);
}

Elf64_Phdr* genelf_readprogheader(std::FILE* stream, Elf64_Phdr* dest, uint32_t count,
                                  int64_t offset, uint64_t entsize, int elfbits) {
  return read_widened(
      dest, count, elfbits, false,
      [&] { return elf64_readprogheader(stream, dest, count, offset, entsize); },
      [&] {
        // The 32-bit reader seeks with a 32-bit offset.
        if (offset == -1 || (offset >= 0 && offset <= INT32_MAX)) return true;
        // An offset such as 0x80000000 would turn negative in the cast below, so it is refused
        // before the reader is called.
        genelf_overflow();
        return false;
      },
      [&] {
        return elf_readprogheader(stream, nullptr, count, static_cast<int32_t>(offset), entsize);
      },
      phdr_fields);
}

// --- symbols ---

Elf32_Sym* elf_readsymbol(std::FILE* stream, Elf32_Sym* dest, uint64_t count, int64_t offset,
                          uint64_t entsize) {
  return read_symbols<Elf32Class>(stream, dest, count, offset, entsize);
}

Elf64_Sym* elf64_readsymbol(std::FILE* stream, Elf64_Sym* dest, uint64_t count, int64_t offset,
                            uint64_t entsize) {
  return read_symbols<Elf64Class>(stream, dest, count, offset, entsize);
}

Elf64_Sym* genelf_readsymbol(std::FILE* stream, Elf64_Sym* dest, uint64_t count, int64_t offset,
                             uint64_t entsize, int elfbits) {
  // Another class is refused without a message.
  return read_widened(
      dest, count, elfbits, true,
      [&] { return elf64_readsymbol(stream, dest, count, offset, entsize); },
      [&] {
        // An ELF32 section header stores its entry size in 32 bits, so a larger value cannot
        // belong to this class and counts as an overflow.
        if (entsize <= UINT32_MAX) return true;
        genelf_overflow();
        return false;
      },
      [&] { return elf_readsymbol(stream, nullptr, count, offset, entsize); }, sym_fields);
}

namespace {

// The SYMTAB_SHNDX words of a symbol table and their number.
uint32_t* read_shndx_words(const char* path, std::FILE* stream, int64_t start,
                           const Elf_Xheader* header, const Elf64_Shdr* sheaders,
                           uint32_t symtab_index, uint64_t* out_words) {
  *out_words = 0;
  if (header == nullptr || sheaders == nullptr) return nullptr;
  for (uint32_t i = 0; i < header->e_shnum; ++i) {
    const Elf64_Shdr& sh = sheaders[i];
    // A SYMTAB_SHNDX section names the symbol table it belongs to in sh_link. The first match
    // settles the search, even if its words then cannot be read.
    if (sh.sh_type != SHT_SYMTAB_SHNDX || sh.sh_link != symtab_index) continue;
    // The position is kept because genelf_readXsymtab calls this in the middle of its symbol loop
    // and goes on reading from the same stream afterwards.
    int64_t here = gen_ftell64(stream);
    uint32_t* words = nullptr;
    // Each index takes 4 bytes and a partial word at the end is dropped: a size of 10 gives 2
    // words, and the mask below gives the matching 8 bytes.
    uint64_t n = sh.sh_size / 4;
    if (seek_to_table(stream, abs_offset(start, sh.sh_offset), path) && table_fits(stream, n, 4) &&
        n > 0) {
      words = static_cast<uint32_t*>(genelf_malloc(static_cast<size_t>(sh.sh_size & ~3ull)));
      if (words != nullptr) {
        elf_readwords(stream, words, n);
        *out_words = n;
      }
    }
    // The position is restored on success and on failure alike, since the symbol loop depends on
    // it.
    gen_safe_fseek64(path, stream, here, SEEK_SET);
    return words;
  }
  return nullptr;
}

}  // namespace

uint32_t* genelf_read_symtab_shndx(const char* path, std::FILE* stream, int64_t start,
                                   const Elf_Xheader* header, const Elf64_Shdr* sheaders,
                                   uint32_t symtab_index) {
  uint64_t n;
  // The number of words is dropped here, so a caller has to bound its indexes by the section's
  // size.
  return read_shndx_words(path, stream, start, header, sheaders, symtab_index, &n);
}

Elf_Xsym* genelf_readXsymtab(const char* path, std::FILE* stream, int64_t start, Elf_Xsym* dest,
                             const Elf_Xheader* header, const Elf64_Shdr* sheaders,
                             uint32_t symtab_index, int elfbits, uint64_t* out_count) {
  // The index is checked before sheaders is subscripted with it. The refusals up to the entry size
  // test set the count to 0.
  if (header == nullptr || sheaders == nullptr || symtab_index >= header->e_shnum) {
    if (out_count != nullptr) *out_count = 0;
    return nullptr;
  }
  const Elf64_Shdr& sh = sheaders[symtab_index];
  // For an invalid class this value is meaningless, but the next test returns before it is used.
  uint64_t form = elfbits == 32 ? Elf32Class::sym_size : Elf64Class::sym_size;
  if (elfbits != 32 && elfbits != 64) {
    if (out_count != nullptr) *out_count = 0;
    genelf_unexpected_elfbits();
    return nullptr;
  }
  uint64_t entsize = sh.sh_entsize == 0 ? form : sh.sh_entsize;
  if (entsize < form) {
    // Entries smaller than a symbol cannot hold one.
    if (out_count != nullptr) *out_count = 0;
    return nullptr;
  }
  // The division drops a partial entry at the end: 50 bytes with 16-byte entries give 3 symbols.
  uint64_t count = sh.sh_size / entsize;
  // The count is stored before anything is read, so it can be nonzero although a later failure
  // returns null. Callers must test the pointer and not the count.
  if (out_count != nullptr) *out_count = count;
  if (!seek_to_table(stream, abs_offset(start, sh.sh_offset), path) ||
      !table_fits(stream, count, entsize))
    return nullptr;
  if (count == 0 && dest == nullptr) return nullptr;
  Elf_Xsym* sym = dest;
  if (sym == nullptr) {
    sym = static_cast<Elf_Xsym*>(malloc_array(count, sizeof *sym));
    if (sym == nullptr) return nullptr;
  }
  uint32_t* shndx = nullptr;
  uint64_t shndx_words = 0;
  // The index table is looked up at the first symbol that needs it and at most once, so tables
  // without extended indexes do not pay for the search.
  bool shndx_read = false;
  for (uint64_t i = 0; i < count; ++i) {
    Elf_Xsym& x = sym[i];
    // The symbol in its class's form, then its 16-bit index zero-extended.
    auto read_one = [&](auto entry) {
      sym_fields(field_reader(stream), entry);
      x = convert_entry<Elf_Xsym>(entry, sym_fields, widen_field);
    };
    if (elfbits == 32)
      read_one(Elf32_Sym{});
    else
      read_one(Elf64_Sym{});
    // The 16-bit value is saved first because st_shndx may be replaced below by a 32-bit index.
    uint16_t shndx16 = static_cast<uint16_t>(x.st_shndx);
    // After this the stream stands at the next symbol, which is the position read_shndx_words
    // saves and restores.
    skip_bytes(stream, entsize - form);
    if (shndx16 == SHN_XINDEX) {
      if (!shndx_read) {
        shndx = read_shndx_words(path, stream, start, header, sheaders, symtab_index, &shndx_words);
        shndx_read = true;
      }
      // No mapping at all ends in an error exit, whereas a mapping that is too short is reported
      // and returns null.
      if (shndx == nullptr) ERROR_EXIT(1, "symbol requires SYMTAB_SHNDX mapping");
      // Word i belongs to symbol i, so the mapping must reach at least as far as the symbol that
      // asks for it.
      if (i >= shndx_words) {
        genelf_error("SYMTAB_SHNDX section is shorter than its symbol table", nullptr);
        gen_free_hook(shndx);
        // A caller's array is left alone, with the symbols read so far still in it.
        if (dest == nullptr) gen_free_hook(sym);
        return nullptr;
      }
      // The word is already a full 32-bit index and must not be widened: 0xff05 from this table is
      // a real section, not a reserved value.
      x.st_shndx = shndx[i];
    } else if (shndx16 >= SHN_LORESERVE) {
      // A reserved value such as 0xfff2 becomes 0xfffffff2, which keeps it apart from the real
      // indexes stored above.
      x.st_shndx = genelf_widen_shndx(shndx16);
    }
  }
  gen_free_hook(shndx);
  return sym;
}

// --- section names and lookup ---

char* genelf_section_name_at(std::FILE* stream, uint32_t strtab_index, const Elf64_Shdr* sheaders,
                             uint32_t section_index, int64_t start) {
  // Neither index is checked here, so callers must keep both below the number of headers, as
  // genelf_find_section_at does.
  const Elf64_Shdr& strtab = sheaders[strtab_index];
  uint64_t name_off = sheaders[section_index].sh_name;
  // An offset equal to the size is refused as well, so at least one byte is left to read below.
  if (name_off >= strtab.sh_size) {
    genelf_error("section name lies outside its string table", nullptr);
    return nullptr;
  }
  int64_t here = gen_ftell64(stream);
  if (!seek_to_table(stream, abs_offset(abs_offset(start, strtab.sh_offset), name_off), nullptr))
    return nullptr;
  // The name may run to the end of its table and no further.
  uint64_t room = strtab.sh_size - name_off;
  // The name's length is not known in advance, so the buffer starts at 512 bytes and doubles when
  // it is full.
  size_t cap = 512;
  char* buf = static_cast<char*>(genelf_malloc(cap));
  if (buf == nullptr) return nullptr;
  size_t len = 0;
  bool ok = false;
  for (uint64_t i = 0; i < room; ++i) {
    int c = genelf_getc(stream);
    if (c == EOF) break;
    // The buffer grows while one byte is still free: with a capacity of 512 this happens at length
    // 511, so the store below stays inside.
    if (len + 1 >= cap) {
      // The hook takes a signed 64-bit size, so a capacity whose double would not fit counts as a
      // failed allocation.
      char* bigger = cap <= INT64_MAX / 2
                         ? static_cast<char*>(gen_realloc_hook(buf, static_cast<int64_t>(cap * 2)))
                         : nullptr;
      if (bigger == nullptr) {
        // buf still points to the old block when growing fails, so it has to be freed here.
        gen_free_hook(buf);
        char text[24];
        gen_snprintf(text, sizeof text, "%zd", cap * 2);
        genelf_error("out of memory allocating %s bytes", text);
        gen_safe_fseek64(nullptr, stream, here, SEEK_SET);
        return nullptr;
      }
      buf = bigger;
      cap *= 2;
    }
    buf[len] = static_cast<char>(c);
    // Only a zero byte found inside the table makes the name valid. Reaching the end of the file
    // or of the table leaves ok false.
    if (c == 0) {
      ok = true;
      break;
    }
    ++len;
  }
  gen_safe_fseek64(nullptr, stream, here, SEEK_SET);
  char* name = nullptr;
  if (ok) {
    // The result is an exact copy without the spare room of buf. For "abc" len is 3 and 4 bytes
    // are copied, the zero included. The caller owns the copy and frees it.
    name = static_cast<char*>(genelf_malloc(len + 1));
    if (name != nullptr) std::memcpy(name, buf, len + 1);
  } else {
    genelf_error("section name runs past the end of its string table", nullptr);
  }
  gen_free_hook(buf);
  return name;
}

Elf64_Shdr* genelf_find_section_at(std::FILE* stream, const char* name, int32_t start) {
  if (stream == nullptr || name == nullptr) return nullptr;
  gen_safe_fseek(nullptr, stream, start, SEEK_SET);
  int elfbits = genelf_elfbits(stream, start, nullptr);
  Elf_Xheader x{};
  if (genelf_readXheader(stream, start, &x, elfbits) == nullptr) return nullptr;
  // A file without a section header table has nothing to find, so this returns null without a
  // message.
  if (x.e_shoff == 0 || x.e_shnum == 0) return nullptr;
  // genelf_section_name_at uses this index unchecked, so it must be tested before the loop.
  if (x.e_shstrndx >= x.e_shnum) {
    genelf_error("section name string table index out of range", nullptr);
    return nullptr;
  }
  // Offsets in the header count from the start of the ELF image, so start is added to find the
  // table when the image lies inside a larger file.
  Elf64_Shdr* sh = genelf_readsectheader(stream, nullptr, x.e_shnum, abs_offset(start, x.e_shoff),
                                         x.e_shentsize, elfbits);
  if (sh == nullptr) return nullptr;
  Elf64_Shdr* found = nullptr;
  // The loop ends at the first match, so of several sections with the same name the one with the
  // lowest index is returned.
  for (uint32_t i = 0; i < x.e_shnum && found == nullptr; ++i) {
    // A name that cannot be read gives null, and the search goes on with the next section.
    char* n = genelf_section_name_at(stream, x.e_shstrndx, sh, i, start);
    if (n != nullptr && std::strcmp(n, name) == 0) {
      // The match is copied to a block of its own, so the whole header table can be freed and the
      // caller has one header to release.
      found = static_cast<Elf64_Shdr*>(genelf_malloc(sizeof *found));
      if (found != nullptr) *found = sh[i];
    }
    gen_free_hook(n);
  }
  gen_free_hook(sh);
  return found;
}

Elf64_Shdr* genelf_find_section(std::FILE* stream, const char* name) {
  return genelf_find_section_at(stream, name, 0);
}

// Returns the section count and hands over the headers together with all their names as one block,
// in which each sh_name is an offset. A return of 0 means failure.
uint32_t genelf_read_section_table(std::FILE* stream, Elf64_Shdr** out_sheaders, char** out_names) {
  if (stream == nullptr || out_sheaders == nullptr || out_names == nullptr) return 0;
  *out_sheaders = nullptr;
  *out_names = nullptr;
  // The ELF image is taken to begin at the current position, so the caller must place the stream
  // there first.
  int64_t start = gen_ftell64(stream);
  int elfbits = genelf_elfbits(stream, start, nullptr);
  if (elfbits != 32 && elfbits != 64) return 0;
  Elf_Xheader x{};
  if (genelf_readXheader(stream, start, &x, elfbits) == nullptr) return 0;
  Elf64_Shdr* sh = genelf_readsectheader(stream, nullptr, x.e_shnum, abs_offset(start, x.e_shoff),
                                         x.e_shentsize, elfbits);
  // A section count of 0 ends here too, because genelf_readsectheader returns null for an empty
  // table without a destination.
  if (sh == nullptr) return 0;
  if (x.e_shstrndx >= x.e_shnum) {
    genelf_error("section name string table index out of range", nullptr);
    gen_free_hook(sh);
    return 0;
  }
  // This refers into sh, so the headers must not be freed before the names have been read.
  const Elf64_Shdr& strtab = sh[x.e_shstrndx];
  if (strtab.sh_size == 0) {
    genelf_error("ELF section string table is empty", nullptr);
    gen_free_hook(sh);
    return 0;
  }
  char* names = nullptr;
  if (seek_to_table(stream, abs_offset(start, strtab.sh_offset), nullptr) &&
      table_fits(stream, strtab.sh_size, 1)) {
    // One byte more than the table, so that its last name is terminated
    // whatever the file holds.
    names = static_cast<char*>(genelf_malloc(static_cast<size_t>(strtab.sh_size) + 1));
    if (names != nullptr) {
      // A partial string table is not handed out: when the read fails the block is dropped, and
      // the null pointer leads to the common failure path below.
      if (genelf_fread(stream, names, static_cast<size_t>(strtab.sh_size)) == nullptr) {
        gen_free_hook(names);
        names = nullptr;
      } else {
        names[strtab.sh_size] = '\0';
      }
    }
  }
  if (names == nullptr) {
    gen_free_hook(sh);
    return 0;
  }
  *out_sheaders = sh;
  *out_names = names;
  // Both outputs are set once everything has succeeded, so the caller gets either two blocks to
  // free or two null pointers.
  return x.e_shnum;
}
