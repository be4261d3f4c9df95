// elf_reader: an ELF file opened once for reading. Header, section headers,
// section names, program headers and symbol tables are read at opening and
// kept; reads inside sections then go straight through the current stream,
// the reader counting the bytes in its position (section index and offset).
//
// Users read `stream`, `sheaders` and `curr_position` directly and may read
// values with the genelf primitives, adding what they consume to the offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/memory/indgen.h"
#include "elf/genelf.h"
#include "util/containers/ut_splay.h"

// A section position (section index, offset in it; section -1 makes the
// offset a file offset), also used as a symbolic address (symbol number or
// -1, offset).
struct elf_position {
  int32_t section;
  uint64_t offset;
};

// Blocks of the reader come from the base library's allocation hooks and
// are never null: a hook that cannot satisfy the request ends the process
// as exhausted memory does (OUT_OF_MEM).
void* elf_reader_alloc(uint64_t count, uint64_t size);
void* elf_reader_realloc_array(void* p, uint64_t count, uint64_t size);

// A growable array of pointers that does not own what it points to.
template <typename T>
struct elf_ptr_vector {
  T** items;
  int32_t count;
  int32_t capacity;
};

template <typename T>
void elf_ptr_vector_create(elf_ptr_vector<T>* v, int32_t capacity) {
  v->count = 0;
  v->capacity = capacity > 0 ? capacity : 0;
  v->items = v->capacity > 0 ? static_cast<T**>(elf_reader_realloc_array(
                                   nullptr, static_cast<uint64_t>(v->capacity), sizeof(T*)))
                             : nullptr;
}

template <typename T>
void elf_ptr_vector_append(elf_ptr_vector<T>* v, T* item) {
  if (v->count == v->capacity) {
    v->capacity = v->capacity == 0 ? 16 : v->capacity * 2;
    v->items = static_cast<T**>(
        elf_reader_realloc_array(v->items, static_cast<uint64_t>(v->capacity), sizeof(T*)));
  }
  v->items[v->count++] = item;
}

template <typename T>
void elf_ptr_vector_free(elf_ptr_vector<T>* v) {
  gen_free_hook(v->items);
  v->items = nullptr;
  v->count = 0;
  v->capacity = 0;
}

class elf_reader;

// The symbol tables of a reader: .symtab and .dynsym with their strings.
// Every block, the record included, comes from the allocation hooks and goes
// back through the free hook; both strings are NUL-terminated one byte past
// their size.
struct elf_reader_symtab {
  elf_reader* owner;
  int32_t symbol_count;
  Elf_Xsym* symbols;
  uint64_t strings_size;
  char* strings;
  int32_t dynamic_symbol_count;
  Elf_Xsym* dynamic_symbols;
  uint64_t dynamic_strings_size;
  char* dynamic_strings;
};

using elf_error_text_fn = const char* (*)(int32_t code, int64_t a, int64_t b, int64_t c);

// 0 "No error in ELF reader", 1 "Cannot open file", 2 "Not a valid ELF
// file", anything else "Invalid error code".
const char* elf_reader_error_text(int32_t code, int64_t a = 0, int64_t b = 0, int64_t c = 0);

// Orders symbol pointers by their value's low 32 bits, then by size.
struct elf_reader_symbol_less {
  bool operator()(const Elf_Xsym* a, const Elf_Xsym* b) const;
};

// Orders symbol pointers by section index, then by value: the address
// index, in which symbols are looked up by section position.
struct elf_reader_section_less {
  bool operator()(const Elf_Xsym* a, const Elf_Xsym* b) const;
};

// Symbols by name (a name may be recorded more than once) and by section
// position. Neither owns the symbols it points to.
using elf_symbol_name_index = SplayMap<const char*, Elf_Xsym*, SplayLessStr>;
using elf_symbol_address_index = SplayMap<const Elf_Xsym*, void, elf_reader_section_less>;

// Answers true for a symbol that index_symbols leaves out.
using elf_symbol_filter = bool (*)(const Elf_Xsym* symbol, const char* name);
// Answers true for an allocated section that may enter the address table.
using elf_section_filter = bool (*)(const Elf64_Shdr* header, const char* name);

// The first symbol recorded under name, in index order, or null; *out_count
// (when given) receives the number of symbols of that name.
Elf_Xsym* elf_symbol_name_index_find(elf_symbol_name_index* index, const char* name,
                                     int32_t* out_count = nullptr);

// "SecOff:<section>:0x<offset>" or "NoSec:0x<offset>", and the short form
// "<section>:0x<offset>" or "0x<offset>"; each in a static buffer of its own.
const char* elf_position_text(elf_position position);
const char* elf_position_short_text(elf_position position);
inline elf_position operator+(elf_position p, int64_t n) {
  return {p.section, p.offset + static_cast<uint64_t>(n)};
}
inline elf_position operator+(int64_t n, elf_position p) { return p + n; }

class elf_reader {
 public:
  static constexpr int32_t max_handles = 4;

  // The object itself comes from the allocation hooks too.
  static void* operator new(size_t size) { return elf_reader_alloc(1, size); }
  static void operator delete(void* p) { gen_free_hook(p); }

  // Opens path; null on failure with 1 (cannot open) or 2 (not ELF) stored
  // in *error, or printed when error is null.
  static elf_reader* open(const char* path, int32_t* error);
  // Reads the ELF image at the stream's position; with take_over the reader
  // closes the stream when deleted (also when opening fails).
  static elf_reader* open_file(std::FILE* file, int32_t* error, const char* path, bool take_over);
  ~elf_reader();

  Elf64_Shdr* find_section(const char* name, int32_t* out_index);
  bool seek_to_position(int32_t section, uint64_t offset);
  bool seek_to_position(elf_position position) {
    return seek_to_position(position.section, position.offset);
  }
  bool seek_to_file_offset(uint64_t file_offset);
  void switch_to_handle(int32_t number);
  uint64_t read_bytes(uint64_t count, void* dest);
  uint32_t read_u24();
  void align_to(uint64_t n);
  uint64_t read_string(char* buffer, uint64_t size);
  bool is_relocatable() const { return relocatable != 0; }
  bool is_executable() const;
  const char* type_name() const;
  int32_t unit_size(uint64_t flags) const;
  void report_error(int64_t a, int64_t b, int64_t c);
  // Deletes the reader but leaves the file, tables and strings it holds to
  // whoever took them over.
  void discard();

  // --- symbols ---
  Elf_Xsym* symbol(int32_t number) const;
  int32_t symbol_number(const Elf_Xsym* sym) const;
  const char* symbol_name(const Elf_Xsym* sym) const;
  const char* dynamic_symbol_name(const Elf_Xsym* sym) const;
  void index_global_symbols(elf_symbol_name_index* names, elf_symbol_address_index* addresses);
  void index_symbols(elf_symbol_name_index* names, elf_symbol_address_index* addresses,
                     elf_symbol_filter filter);
  void index_dynamic_symbols(elf_symbol_name_index* names, elf_symbol_address_index* addresses);

  // Lookups by section position, and by symbolic address after resolve().
  Elf_Xsym* symbol_at(elf_symbol_address_index* index, elf_position position);
  Elf_Xsym* symbol_before(elf_symbol_address_index* index, elf_position position);
  Elf_Xsym* nearest_symbol(elf_symbol_address_index* index, elf_position position);
  Elf_Xsym* symbol_at_address(elf_symbol_address_index* index, elf_position symbolic);
  Elf_Xsym* symbol_before_address(elf_symbol_address_index* index, elf_position symbolic);
  Elf_Xsym* nearest_symbol_to_address(elf_symbol_address_index* index, elf_position symbolic);

  // --- addresses ---
  uint64_t section_address(elf_position position) const;
  uint64_t load_address(elf_position position);
  uint64_t symbol_address(const Elf_Xsym* sym, int64_t addend) const;
  uint64_t symbol_load_address(const Elf_Xsym* sym, int64_t addend);
  Elf64_Phdr* find_segment(uint64_t file_offset);
  int32_t section_at_address(uint64_t address);
  bool position_of_address(elf_position* out, uint64_t address, int32_t section);
  bool position_of_symbol(elf_position* out, const Elf_Xsym* sym, int64_t addend) const;
  bool seek_to_symbol(const Elf_Xsym* sym, int64_t addend);
  void symbolic_address(elf_position* out, const Elf_Xsym* sym, bool absolute) const;
  bool resolve(elf_position* out, elf_position symbolic, int32_t section);
  bool resolve_in_section(elf_position* out, elf_position symbolic, const char* section_name);
  bool section_of(int32_t* out, elf_position symbolic);
  bool offset_in_section(uint64_t* out, elf_position symbolic, int32_t section);
  bool symbol_offset(uint64_t* out, elf_position symbolic, int32_t section) const;
  bool address_difference(int64_t* out, elf_position a, elf_position b) const;
  // Allocated sections ordered by address; a section overlapping an
  // earlier one is dropped with a warning (address all ones, size 0).
  void build_section_address_table(elf_section_filter filter);
  // Loadable segments with contents, ordered by file offset.
  void build_pheader_offset_table();

  // Takes the secondary file's .symtab over, section indexes mapped by name.
  void use_secondary(elf_reader* secondary);
  // Hex dump of the bytes around the current position, to standard output.
  void dump();

  // Number of section headers held (0 when the table could not be read).
  uint32_t section_count() const;

  // Makes this file's byte order the one of the genelf primitives. Every
  // member that reads the file or moves in it calls it first, so a caller
  // that reads raw values right after such a call gets this file's order
  // even when a reader of the other order was opened in between.
  void use_byte_order() const;

  elf_error_text_fn error_text_fn;
  elf_ptr_vector<Elf64_Shdr> section_address_table;
  bool section_address_table_ready;
  elf_ptr_vector<Elf64_Phdr> pheader_offset_table;
  bool pheader_offset_table_ready;
  bool has_secondary_symbols;
  char* filename;
  std::FILE* stream;
  Elf_Xheader* xheader;
  Elf64_Phdr* pheaders;
  Elf64_Shdr* sheaders;
  char* section_names;
  elf_reader_symtab* symtab;
  bool big_endian;
  int32_t elf_class;
  int32_t relocatable;  // e_type is 1 or 7 (is_relocatable())
  bool owns_file;
  int32_t pcrel_reloc_type;
  bool only_one_handle;
  bool use_load_addresses;
  bool addend_in_contents;
  int32_t code_unit_size;
  int32_t data_unit_size;
  bool code_sections_only;
  int32_t error_code;
  elf_position curr_position;
  std::FILE* handles[max_handles];
  elf_position saved_positions[max_handles];
  int32_t current_handle;

 private:
  elf_reader();
  bool read_symbol_table(uint32_t type, int32_t* count, Elf_Xsym** symbols, uint64_t* strings_size,
                         char** strings);
  void add_to_indexes(Elf_Xsym* sym, const char* name, elf_symbol_name_index* names,
                      elf_symbol_address_index* addresses);
  Elf_Xsym search_record(elf_position position) const;
};

// The relocations that apply to one section of a reader, by offset.
struct elf_reloc_value {
  uint64_t r_info;  // symbol << 32 | type
  int64_t r_addend;
};

class elf_reader_relocs {
 public:
  static void* operator new(size_t size) { return elf_reader_alloc(1, size); }
  static void operator delete(void* p) { gen_free_hook(p); }

  explicit elf_reader_relocs(elf_reader* owner) : reader(owner), has_addends(false), section(-1) {}

  // True when a REL or RELA section applies to the section.
  bool load(int32_t section_index);
  // Symbolic address of value read at offset in the section; false (and
  // (-1, value)) when no relocation applies there.
  bool resolve(elf_position* out, uint64_t offset, uint64_t value);
  // Low byte of the relocation type at offset, 0 when none.
  int32_t type_at(uint64_t offset);
  bool read_address32(elf_position* out);
  bool read_address(elf_position* out);
  bool read_position(elf_position* out, const char* section_name);

  elf_reader* reader;
  SplayMap<uint64_t, elf_reloc_value> relocations;
  bool has_addends;
  int32_t section;
};
