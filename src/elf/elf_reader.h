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
};
