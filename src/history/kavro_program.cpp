// A program's log-event metadata: its ELF files and shared libraries read
// through the object-file walker, the function symbols that name the code
// around a log point, and the version symbols that set the record layout.
// Every offset and size taken from a file is checked before use: the files
// are the user's build.
#include "history/kavro_program.h"

#include <cstring>

#include "base/files/genfile64.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "base/tables/gen_sort.h"
#include "elf/demangle.h"
#include "elf/dsmangle.h"
#include "elf/elf_stdio.h"
#include "elf/genelf.h"
#include "elf/objfile.h"
#include "elf/simplify_demangled.h"
#include "history/kavro_decoder.h"
#include "history/kavro_format.h"
#include "history/kavro_hvs_sink.h"
#include "history/kavro_logpoints.h"
#include "history/kavro_text.h"

namespace {

// The decoder the walker's ELF handler loads for; one load at a time.
KavroDecoder* g_loading = nullptr;
// Set when the first archive member is turned away, so that later ones are skipped silently until
// Kavro_ResetLoading clears it.
bool g_archive_refused = false;

// Process-wide buffers of Kavro_FunctionName; they only grow.
char* g_split_name = nullptr;
// Both sizes start at 0, below kMinNameBuffer, so the first name that needs a buffer also
// allocates it.
char* g_demangled = nullptr;
uint64_t g_demangled_size = 0;
char* g_simplified = nullptr;
uint32_t g_simplified_size = 0;

constexpr uint32_t kMinNameBuffer = 4096;
// The listed library's path follows the prefix directly. The two prefixes differ at the character
// after "lib" ('_' against 'u'), so no entry can match both and the order of the tests does not
// matter.
constexpr char kLibPrefix[] = "..qxr..intsharedlib_";
constexpr char kLibUnPrefix[] = "..qxr..intsharedlibun_";
// Length of both "automatic wrapper for " and "automatic_wrapper_for_"; it must change if either
// spelling does.
constexpr size_t kWrapperPrefixLength = 22;

const ObjFileCallbacks kCallbacks = {
    nullptr, nullptr, Kavro_ReadElfMetadata, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr};

// Assembles an n-byte number in the file's byte order, whatever the host's; n may be at most 8.
// The bytes 12 34 (hex) give 0x1234 when big_endian is set and 0x3412 otherwise.
uint64_t load(const uint8_t* p, uint32_t n, bool big_endian) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t b = p[i];
    v = big_endian ? (v << 8) | b : v | (b << (8 * i));
  }
  return v;
}

// The size bytes at start + offset, with a NUL after them; null when they
// lie outside the file or cannot be read.
uint8_t* read_block(std::FILE* stream, int64_t start, uint64_t offset, uint64_t size,
                    int64_t file_size) {
  if (file_size < 0 || start < 0 || start > file_size) return nullptr;
  uint64_t room = static_cast<uint64_t>(file_size - start);
  // Testing offset first keeps room - offset from wrapping. With room 100 and offset 90, size 10
  // passes and 11 is refused. The UINT32_MAX limit lets callers keep sizes in 32 bits.
  if (offset > room || size > room - offset || size >= UINT32_MAX) return nullptr;
  auto* block = static_cast<uint8_t*>(gen_alloc_hook(1, size + 1));
  if (gen_fseek64(stream, start + static_cast<int64_t>(offset), SEEK_SET) != 0 ||
      std::fread(block, 1, size, stream) != size) {
    gen_free_hook(block);
    return nullptr;
  }
  // String tables and the library list are read as C strings; this NUL stops a last string that
  // has no terminator of its own.
  block[size] = 0;
  return block;
}

// The contents of a section: null with size 0 for one without file bytes.
bool read_section(std::FILE* stream, int64_t start, const Elf64_Shdr& sh, int64_t file_size,
                  uint8_t** out, uint32_t* out_size) {
  *out = nullptr;
  *out_size = 0;
  // A SHT_NOBITS section states a size but occupies no file bytes, so this counts as success with
  // nothing read.
  if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0) return true;
  *out = read_block(stream, start, sh.sh_offset, sh.sh_size, file_size);
  if (*out == nullptr) return false;
  *out_size = static_cast<uint32_t>(sh.sh_size);
  return true;
}

// Releases a file with its section copies. Symbols hold pointers into strtab, so none taken from
// this file may be used by name afterwards.
void free_file(KavroElfFile* f) {
  gen_free_hook(f->name);
  gen_free_hook(f->shared_libs);
  gen_free_hook(f->aerie);
  gen_free_hook(f->patch);
  gen_free_hook(f->strtab);
  gen_free_hook(f);
}

// Grows the array 10, 20, 40 and so on. Growth can move the symbols, so pointers to them are taken
// only once loading is done, in index_symbols. The name is not copied: it must live as long as the
// file's strtab.
void append_symbol(KavroProgram* p, uint64_t address, uint32_t size, const char* name) {
  if (p->symbol_count == p->symbol_capacity) {
    p->symbol_capacity = p->symbol_capacity == 0 ? 10 : 2 * p->symbol_capacity;
    p->symbols = static_cast<KavroSymbol*>(
        gen_realloc_array(p->symbols, p->symbol_capacity, sizeof(KavroSymbol)));
  }
  KavroSymbol* s = &p->symbols[p->symbol_count++];
  // Leaves next null and declared false until index_symbols and Kavro_LogPointFunction set them.
  std::memset(s, 0, sizeof *s);
  s->address = address;
  s->size = size;
  s->name = name;
}

// One form for 32-bit and 64-bit symbol entries, so the scan in read_elf_file need not know the
// class.
struct SymbolFields {
  uint32_t name;
  uint8_t info;
  uint32_t shndx;
  uint64_t value;
  uint64_t size;
};

// The two ELF classes order their fields differently: info is byte 4 of a 64-bit entry but byte 12
// of a 32-bit one. The caller must supply at least 24 or 16 readable bytes respectively.
SymbolFields decode_symbol(const uint8_t* e, bool is64, bool big) {
  SymbolFields s{};
  s.name = static_cast<uint32_t>(load(e, 4, big));
  if (is64) {
    s.info = e[4];
    s.shndx = static_cast<uint32_t>(load(e + 6, 2, big));
    s.value = load(e + 8, 8, big);
    s.size = load(e + 16, 8, big);
  } else {
    s.value = load(e + 4, 4, big);
    s.size = load(e + 8, 4, big);
    s.info = e[12];
    s.shndx = static_cast<uint32_t>(load(e + 14, 2, big));
  }
  return s;
}

// The byte a one-byte version symbol stands for, read from its section;
// 0 when the symbol lies outside the file's bytes.
uint8_t symbol_byte(std::FILE* stream, int64_t start, const Elf64_Shdr* sh, uint32_t shnum,
                    const SymbolFields& s, int64_t file_size) {
  // Reserved indexes, such as those of absolute and common symbols, name no section header and
  // must not index sh.
  if (s.shndx == SHN_UNDEF || s.shndx >= shnum || s.shndx >= SHN_LORESERVE) return 0;
  const Elf64_Shdr& sec = sh[s.shndx];
  if (sec.sh_type == SHT_NOBITS || s.value < sec.sh_addr || s.value - sec.sh_addr >= sec.sh_size)
    return 0;
  // Turns the symbol's address into a file offset. With sh_addr 0x1000 and value 0x1003, the byte
  // is 3 past sh_offset.
  uint8_t* b = read_block(stream, start, sec.sh_offset + (s.value - sec.sh_addr), 1, file_size);
  if (b == nullptr) return 0;
  uint8_t v = b[0];
  gen_free_hook(b);
  return v;
}

// A missing name table or an offset outside it gives "", which matches none of the section names
// looked for.
const char* section_name(const uint8_t* names, uint32_t names_size, uint32_t offset) {
  return names != nullptr && offset < names_size ? reinterpret_cast<const char*>(names) + offset
                                                 : "";
}

// Reads one ELF file for d; 0, or -1 when the file is damaged.
int read_elf_file(KavroDecoder* d, std::FILE* stream, ObjFileInfo* info, const int* error) {
  KavroProgram* p = d->program;
  // The ELF image may begin anywhere in the stream; its offsets are all taken relative to this
  // position.
  const int64_t start = gen_ftell64(stream);
  const int64_t file_size = elfio_file_size(stream);
  const int bits = genelf_elfbits(stream, start, nullptr);
  if (bits != 32 && bits != 64) return -1;
  Elf_Xheader x{};
  if (genelf_readXheader(stream, start, &x, bits) == nullptr || *error != 0) return -1;
  const bool big = x.e_ident[EI_DATA] == 2;

  Elf64_Shdr* sh = nullptr;
  if (x.e_shnum != 0) {
    sh = genelf_readsectheader(stream, nullptr, x.e_shnum, start + static_cast<int64_t>(x.e_shoff),
                               x.e_shentsize, bits);
    if (sh == nullptr || *error != 0) {
      gen_free_hook(sh);
      return -1;
    }
  }
  uint8_t* names = nullptr;
  uint32_t names_size = 0;
  // An index beyond the headers is not an error: names stays null, no section is recognised, and
  // the file is recorded without contents.
  if (x.e_shstrndx < x.e_shnum &&
      !read_section(stream, start, sh[x.e_shstrndx], file_size, &names, &names_size)) {
    gen_free_hook(sh);
    return -1;
  }

  const Elf64_Shdr* aerie = nullptr;
  const Elf64_Shdr* patch = nullptr;
  const Elf64_Shdr* strtab = nullptr;
  const Elf64_Shdr* symtab = nullptr;
  const Elf64_Shdr* libs = nullptr;
  // If a name occurs twice, the later section wins. The pointers refer to sh, which therefore has
  // to outlive the reads below, while names can go right after the loop.
  for (uint32_t i = 0; i < x.e_shnum; ++i) {
    const char* n = section_name(names, names_size, sh[i].sh_name);
    if (std::strcmp(n, ".aerie") == 0) aerie = &sh[i];
    if (std::strcmp(n, ".qxpepatch") == 0) patch = &sh[i];
    if (std::strcmp(n, ".strtab") == 0) strtab = &sh[i];
    if (std::strcmp(n, ".symtab") == 0) symtab = &sh[i];
    if (std::strcmp(n, ".qxrintsharedlibs") == 0) libs = &sh[i];
  }
  gen_free_hook(names);

  // Only the name is set here; the list walk and free_file rely on the remaining fields starting
  // out as zero.
  auto* f = static_cast<KavroElfFile*>(gen_alloc_hook(1, sizeof(KavroElfFile)));
  f->name = gen_strdup(info->display_name);
  bool ok = libs == nullptr ||
            read_section(stream, start, *libs, file_size, &f->shared_libs, &f->shared_libs_size);

  bool have_version = false, have_tovrask = false;
  SymbolFields version{}, tovrask{};
  const uint32_t entry_size = bits == 64 ? 24 : 16;
  const uint32_t symbols_before = p->symbol_count;
  // Without patch sites or a symbol table the file contributes only its library list. An entry
  // size of 0 is excluded because the scan would never advance.
  if (ok && patch != nullptr && strtab != nullptr && symtab != nullptr && symtab->sh_entsize != 0) {
    uint8_t* strings = nullptr;
    uint8_t* table = nullptr;
    uint32_t table_size = 0;
    ok = read_section(stream, start, *strtab, file_size, &strings, &f->strtab_size) &&
         read_section(stream, start, *symtab, file_size, &table, &table_size);
    f->strtab = reinterpret_cast<char*>(strings);
    // Entries larger than the standard size are stepped over whole; smaller ones are not decoded,
    // as decode_symbol would read past them.
    if (ok && symtab->sh_entsize >= entry_size) {
      // pos never exceeds table_size, so the subtraction cannot wrap. A table of 50 bytes with
      // 24-byte entries yields two symbols and ignores the last 2 bytes.
      for (uint64_t pos = 0; table_size - pos >= symtab->sh_entsize; pos += symtab->sh_entsize) {
        SymbolFields s = decode_symbol(table + pos, bits == 64, big);
        const char* name =
            f->strtab != nullptr && s.name < f->strtab_size ? f->strtab + s.name : "";
        const uint32_t type = s.info & 0xF;
        const uint32_t binding = s.info >> 4;
        // Global data objects of exactly one byte; a later match replaces an earlier one.
        if (binding == 1 && type == 1 && s.size == 1) {
          if (std::strcmp(name, "__qxr_kavro_version") == 0) {
            version = s;
            have_version = true;
          } else if (std::strcmp(name, "__qxr_tovrask_version") == 0 ||
                     std::strcmp(name, "__qxr_ilog_version") == 0) {
            tovrask = s;
            have_tovrask = true;
          }
        }
        // Type 2 is a function. One of size 0 contains no address and would never be found by
        // Kavro_FunctionName; sizes beyond 32 bits are capped.
        if (type == 2 && s.size != 0)
          append_symbol(p, s.value,
                        static_cast<uint32_t>(s.size > UINT32_MAX ? UINT32_MAX : s.size), name);
      }
    }
    gen_free_hook(table);
    if (ok && aerie != nullptr)
      ok = read_section(stream, start, *aerie, file_size, &f->aerie, &f->aerie_size);
    if (ok) {
      ok = read_section(stream, start, *patch, file_size, &f->patch, &f->patch_size);
      f->patch_address = patch->sh_addr;
    }
  }
  if (ok && have_version) {
    d->kavro_version = symbol_byte(stream, start, sh, x.e_shnum, version, file_size);
    d->timestamps64 = 0;
  }
  // Runs after the block above, so this symbol decides when a file has both. A nonzero byte
  // selects version 9 and 64-bit timestamps; zero resets both.
  if (ok && have_tovrask) {
    uint8_t t = symbol_byte(stream, start, sh, x.e_shnum, tovrask, file_size);
    d->timestamps64 = t;
    d->kavro_version = t != 0 ? 9 : 0;
  }
  gen_free_hook(sh);
  // The file joins the program's list only below, so a failure here needs just the symbol count
  // put back and f released.
  if (!ok || *error != 0) {
    p->symbol_count = symbols_before;  // their names pointed into this file
    free_file(f);
    return -1;
  }
  if (p->elf_files == nullptr) {
    // The program's main file sets the target's word size and byte order.
    d->address_size = static_cast<uint8_t>(bits / 8);
    d->big_endian = big;
    d->swap = big;
  }
  // Appending at the tail keeps the main file at the head, where Kavro_LoadProgram looks for the
  // library list.
  KavroElfFile** link = &p->elf_files;
  while (*link != nullptr) link = &(*link)->next;
  *link = f;
  return 0;
}

// Walks one file for d; false when it cannot be opened or read.
bool walk(KavroDecoder* d, const char* path) {
  // The walker ends the process on a file it cannot open; here an
  // unreadable file is a load failure the caller reports.
  std::FILE* probe = elfio_open_read(path);
  if (probe == nullptr) return false;
  gen_fclose(probe);
  ObjFile_SetCallbacks(&kCallbacks);
  // The walker's handler gets no decoder argument and finds it through g_loading, which is put
  // back once the walk ends.
  KavroDecoder* previous = g_loading;
  g_loading = d;
  int result = ObjFile_WalkRead(path);
  g_loading = previous;
  return result >= 0;
}

// Compares rather than subtracts, since a 64-bit address difference does not fit the int result.
int compare_symbols(void*, const void* a, const void* b) {
  uint64_t x = static_cast<const KavroSymbol*>(a)->address;
  uint64_t y = static_cast<const KavroSymbol*>(b)->address;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Sorts by address for the binary search in Kavro_FunctionName, then chains the symbols by raw
// name. The chains point into the array, so it must not be sorted or grown afterwards. Among equal
// names, the highest address comes first.
void index_symbols(KavroProgram* p) {
  if (p->symbol_count > 1)
    gen_qsort_indexed(nullptr, p->symbols, p->symbol_count, sizeof(KavroSymbol), compare_symbols,
                      nullptr);
  std::memset(p->symbol_hash, 0, sizeof p->symbol_hash);
  for (uint32_t i = 0; i < p->symbol_count; ++i) {
    KavroSymbol* s = &p->symbols[i];
    KavroSymbol** bucket = &p->symbol_hash[Kavro_NameHash(s->name) % 1021];
    s->next = *bucket;
    *bucket = s;
  }
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int Kavro_ReadElfMetadata(std::FILE* stream, std::FILE*, ObjFileInfo* info) {
  KavroDecoder* d = g_loading;
  if (d == nullptr || d->program == nullptr) return -1;
  // A member of an archive is skipped with result 0, so it does not make the walk fail.
  if (info->in_archive != 0) {
    if (!g_archive_refused) {
      g_archive_refused = true;
      gen_message("KAVRO: error 0x22000: Library files are not supported");
    }
    return 0;
  }
  // A file met again under the same display name, such as a library listed twice, adds its symbols
  // and log points only once.
  for (KavroElfFile* f = d->program->elf_files; f != nullptr; f = f->next)
    if (std::strcmp(f->name, info->display_name) == 0) return 0;
  int error = 0;
  // The slot points at a local variable during the read, so the former one has to be restored
  // before returning.
  int* before = genelf_get_error_slot();
  genelf_set_error_slot(&error);
  int result = read_elf_file(d, stream, info, &error);
  genelf_set_error_slot(before);
  return result;
}

void Kavro_FreeProgram(KavroProgram* p) {
  while (KavroElfFile* f = p->elf_files) {
    p->elf_files = f->next;
    free_file(f);
  }
  gen_free_hook(p->symbols);
  Kavro_NameTableFree(p->function_names);
  Kavro_FreeLogPoints(p);
  for (KavroStyle* head : p->styles) {
    while (head != nullptr) {
      KavroStyle* next = head->next;
      gen_free_hook(head->name);
      gen_free_hook(head);
      head = next;
    }
  }
  gen_free_hook(p);
}

void Kavro_ResetLoading() { g_archive_refused = false; }

int32_t Kavro_LoadProgram(KavroDecoder* d, const char* path) {
  KavroProgram* p = d->program;
  // A non-empty file list marks the program as loaded.
  if (path == nullptr || *path == '\0' || p == nullptr || p->elf_files != nullptr)
    return KAVRO_LOAD_OK;
  if (!walk(d, path)) {
    gen_message("KAVRO: error 0x22002: Unable to load file: %s", path);
    return KAVRO_LOAD_MAIN_UNREADABLE;
  }
  Kavro_EndRecord(d);

  if (KavroElfFile* main = p->elf_files; main != nullptr && main->shared_libs != nullptr) {
    // The section's copy ends with a NUL, so every entry is terminated.
    uint32_t pos = 0;
    // Each entry is a prefix, a path and a NUL. "..qxr..intsharedlib_/a.so" has 20 + 5 characters,
    // so pos advances by 26.
    while (pos < main->shared_libs_size) {
      const char* entry = reinterpret_cast<const char*>(main->shared_libs) + pos;
      const char* lib = starts_with(entry, kLibUnPrefix) ? entry + sizeof kLibUnPrefix - 1
                        : starts_with(entry, kLibPrefix) ? entry + sizeof kLibPrefix - 1
                                                         : nullptr;
      // An entry with neither prefix, including an empty one, ends the list without an error.
      if (lib == nullptr) break;
      if (!walk(d, lib)) {
        gen_message("KAVRO: error 0x22003: Cannot read ELF file: %s", lib);
        return KAVRO_LOAD_LIBRARY_UNREADABLE;
      }
      pos += static_cast<uint32_t>(std::strlen(entry)) + 1;
    }
  }

  // Waits until the main file and its libraries have added their symbols, because the index covers
  // them together.
  index_symbols(p);
  for (KavroElfFile* f = p->elf_files; f != nullptr; f = f->next) {
    Kavro_ParseLogPoints(d, f->aerie, f->aerie_size, f->patch, f->patch_size, f->patch_address);
    gen_free_hook(f->patch);
    // Cleared so that free_file does not release the section a second time.
    f->patch = nullptr;
  }
  // Copied after the libraries are read, so a version symbol found in one of them counts too.
  p->target_known = true;
  p->address_size = d->address_size;
  p->kavro_version = d->kavro_version;
  p->patch_version = d->patch_version;
  p->big_endian = d->big_endian;
  p->swap = d->swap;
  p->timestamps64 = d->timestamps64;

  d->descriptor = 0;
  d->raw_descriptor = 0;
  d->file_position = 0;
  d->tag = "";
  Kavro_EmitValue(d, "KAVRO_VERSION", d->kavro_version);
  Kavro_EmitValue(d, "PATCH_VERSION", d->patch_version);
  Kavro_EndRecord(d);
  Kavro_DeclareLogPoints(d);
  return KAVRO_LOAD_OK;
}

// Binary search over sorted symbols, then demangling. With functions at 0x100 (size 0x20) and
// 0x140, address 0x130 lies before the second and past the end of the first, so the result is
// "Unknown".
const char* Kavro_FunctionName(KavroDecoder* d, uint64_t address, KavroSymbol** symbol) {
  if (symbol != nullptr) *symbol = nullptr;
  KavroProgram* p = d->program;
  KavroSymbol* found = nullptr;
  uint32_t lo = 0;
  uint32_t hi = p != nullptr ? p->symbol_count : 0;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    KavroSymbol* s = &p->symbols[mid];
    if (address < s->address) {
      hi = mid;
    } else if (address - s->address >= s->size) {
      lo = mid + 1;
    } else {
      found = s;
      break;
    }
  }
  if (found == nullptr) return "Unknown";
  if (symbol != nullptr) *symbol = found;

  const char* name = found->name;
  if (*name == '.') ++name;
  // An earlier result may point into this buffer when the name was not mangled, which is one
  // reason results last only until the next call.
  gen_free_hook(g_split_name);
  g_split_name = nullptr;
  char* field = nullptr;
  if (dsmangle_split(name, &field, nullptr, nullptr, nullptr, '.') == 1 && field != nullptr) {
    g_split_name = field;
    name = field;
  }

  int error = 0;
  int overflow = 0;
  for (;;) {
    if (g_demangled_size < kMinNameBuffer) {
      g_demangled_size = kMinNameBuffer;
      g_demangled = static_cast<char*>(gen_realloc_array(g_demangled, g_demangled_size, 1));
    }
    uint64_t needed = 0;
    error = overflow = 0;
    demangle(name, g_demangled, g_demangled_size, &error, &overflow, &needed);
    // Retries only when the reported need exceeds the buffer: a need of 5000 grows 4096 to 5000
    // and runs again. Otherwise the loop ends, even with overflow set, so it cannot spin on the
    // same size.
    if (overflow == 0 || needed <= g_demangled_size) break;
    g_demangled_size = needed;
    g_demangled = static_cast<char*>(gen_realloc_array(g_demangled, g_demangled_size, 1));
  }
  if (error != 0) return name;  // not mangled

  for (;;) {
    if (g_simplified_size < kMinNameBuffer) {
      g_simplified_size = kMinNameBuffer;
      g_simplified = static_cast<char*>(gen_realloc_array(g_simplified, g_simplified_size, 1));
    }
    uint32_t needed = 0;
    overflow = 0;
    simplify_demangled_name(g_demangled, g_simplified, g_simplified_size, &overflow, &needed);
    if (overflow == 0 || needed <= g_simplified_size) break;
    g_simplified_size = needed;
    g_simplified = static_cast<char*>(gen_realloc_array(g_simplified, g_simplified_size, 1));
  }
  return g_simplified;
}

const char* Kavro_LogPointFunction(KavroDecoder* d, uint64_t address) {
  const KavroLogPoint* current = d->log_point;
  // Any other address is resolved afresh, with nothing stored or declared.
  if (current == nullptr || address != current->address)
    return Kavro_FunctionName(d, address, nullptr);
  if (current->function_name != nullptr) return current->function_name;
  // Only a log point of the program's table reaches here: the empty one
  // has its name from the start.
  auto* lp = const_cast<KavroLogPoint*>(current);
  KavroProgram* p = d->program;

  KavroSymbol* symbol = nullptr;
  const char* name = Kavro_FunctionName(d, address, &symbol);
  // "automatic wrapper for foo" becomes "foo". Dropping the wrapper's own symbol forces the lookup
  // by name below, so that the address and declaration are those of foo.
  if (starts_with(name, "automatic wrapper for ") || starts_with(name, "automatic_wrapper_for_")) {
    name += kWrapperPrefixLength;
    symbol = nullptr;
  }
  if (symbol == nullptr) {
    for (KavroSymbol* s = p->symbol_hash[Kavro_NameHash(name) % 1021]; s != nullptr; s = s->next) {
      if (std::strcmp(s->name, name) == 0) {
        symbol = s;
        break;
      }
    }
  }
  if (p->function_names == nullptr)
    p->function_names = static_cast<KavroNameTable*>(gen_alloc_hook(1, sizeof(KavroNameTable)));
  // name may lie in a buffer that the next lookup overwrites, so the log point keeps the table's
  // text instead.
  lp->function_name = Kavro_NameTableFind(p->function_names, Kavro_NameHash(name), name)->text;

  if (symbol != nullptr) {
    lp->function_address = symbol->address;
    // The flag belongs to the symbol, so several log points in one function declare it once. It
    // stays unset while the history sink is off.
    if (!symbol->declared && (Kavro_SinkFlags() & KAVRO_SINK_HISTORY) != 0) {
      symbol->declared = true;
      HVSParser_DeclareFunction(d, p->key, symbol->address, symbol->size, lp->function_name);
    }
  } else {
    // With no symbol to give a start address, the log point's own address stands in.
    lp->function_address = lp->address;
  }
  return lp->function_name;
}

char Kavro_ArgLevelLetter(const KavroArg* arg) {
  const KavroLogPoint* lp = arg != nullptr ? arg->log_point : nullptr;
  // Bits 4 to 6 of the flags index the eight letters, so the index stays in range: flags 0x35
  // gives 3, 'W'. A missing argument or log point gives 'N'.
  return "NVDWExyz"[lp != nullptr ? (lp->flags >> 4) & 7 : 0];
}
