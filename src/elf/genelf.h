// genelf: free functions that read ELF32 and ELF64 files of either byte
// order through a caller-owned C stream. Every table comes back in a plain
// array in the ELF64 layout; the caller positions the stream and frees what it
// receives with gen_free_hook.
//
// Errors leave through genelf_error, which ends the process unless the caller
// installed an error slot (genelf_set_error_slot) around its calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- structures of the ELF standard, as held in memory ---

enum : int {
  EI_CLASS = 4,
  EI_DATA = 5,
  EI_NIDENT = 16,
  ELFCLASS32 = 1,
  ELFCLASS64 = 2,
  ELFDATA2MSB = 2,
};

enum : uint32_t {
  SHN_UNDEF = 0,
  SHN_LORESERVE = 0xff00,
  SHN_ABS = 0xfff1,
  SHN_COMMON = 0xfff2,
  SHN_XINDEX = 0xffff,
  SHT_NULL = 0,
  SHT_PROGBITS = 1,
  SHT_SYMTAB = 2,
  SHT_STRTAB = 3,
  SHT_RELA = 4,
  SHT_NOTE = 7,
  SHT_NOBITS = 8,
  SHT_REL = 9,
  SHT_DYNSYM = 11,
  SHT_GROUP = 17,
  SHT_SYMTAB_SHNDX = 18,
};

// Where the two classes keep the same fields in the same order, one template
// serves both: Addr is the width of addresses, offsets and sizes (32 or 64
// bits), SAddr its signed form.

// Index is the width of the section count and the section-name table index:
// 16 bits in both classes' headers, 32 in Elf_Xheader.
template <typename Addr, typename Index>
struct Elf_Ehdr_of {
  uint8_t e_ident[EI_NIDENT];
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_version;
  Addr e_entry;
  Addr e_phoff;
  Addr e_shoff;
  uint32_t e_flags;
  uint16_t e_ehsize;
  uint16_t e_phentsize;
  uint16_t e_phnum;
  uint16_t e_shentsize;
  Index e_shnum;
  Index e_shstrndx;
};

using Elf32_Ehdr = Elf_Ehdr_of<uint32_t, uint16_t>;
using Elf64_Ehdr = Elf_Ehdr_of<uint64_t, uint16_t>;
// The header with the section count and the section-name table index widened
// to 32 bits, so that files with 0xff00 or more sections can be described.
using Elf_Xheader = Elf_Ehdr_of<uint64_t, uint32_t>;

template <typename Addr>
struct Elf_Shdr_of {
  uint32_t sh_name;
  uint32_t sh_type;
  Addr sh_flags;
  Addr sh_addr;
  Addr sh_offset;
  Addr sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  Addr sh_addralign;
  Addr sh_entsize;
};

using Elf32_Shdr = Elf_Shdr_of<uint32_t>;
using Elf64_Shdr = Elf_Shdr_of<uint64_t>;

struct Elf32_Phdr {
  uint32_t p_type;
  uint32_t p_offset;
  uint32_t p_vaddr;
  uint32_t p_paddr;
  uint32_t p_filesz;
  uint32_t p_memsz;
  uint32_t p_flags;
  uint32_t p_align;
};

struct Elf64_Phdr {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct Elf32_Sym {
  uint32_t st_name;
  uint32_t st_value;
  uint32_t st_size;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;
};

struct Elf64_Sym {
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;
  uint64_t st_value;
  uint64_t st_size;
};

// A symbol with a 32-bit section index: an ordinary index (which may exceed
// 0xffff) or a reserved one moved to the top of the range (SHN_ABS becomes
// 0xfffffff1). SHN_XINDEX never remains.
struct Elf_Xsym {
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint32_t st_shndx;
  uint64_t st_value;
  uint64_t st_size;
};

// --- byte order, errors, allocation, primitives ---

// 0 not set, 1 big-endian, 2 little-endian; set by every header read.
extern int genelf_endian;

int* genelf_set_error_slot(int* slot);
int* genelf_get_error_slot();
void genelf_error(const char* format, const char* arg);
void genelf_unexpected_elfbits();
void genelf_overflow();

void* genelf_malloc(size_t count);
void* genelf_calloc(size_t count);
void* genelf_fread(std::FILE* stream, void* dest, size_t count);
int genelf_getc(std::FILE* stream);
int genelf_fwrite(std::FILE* stream, const void* bytes, size_t count);

uint16_t elf_readhalf(std::FILE* stream);
uint32_t elf_readword(std::FILE* stream);
uint64_t elf_readxword(std::FILE* stream);
uint32_t* elf_readwords(std::FILE* stream, uint32_t* dest, uint64_t count);
void elf_writehalf(std::FILE* stream, uint16_t value);
void elf_writeword(std::FILE* stream, uint32_t value);
void elf_writexword(std::FILE* stream, uint64_t value);

// --- identification and headers ---

bool genelf_is_elf(std::FILE* stream, const char* path);
int genelf_elfbits(std::FILE* stream, int64_t start, const char* path);
bool genelf_is_bigendian(std::FILE* stream, const char* path);
Elf32_Ehdr* elf_readheader(std::FILE* stream, Elf32_Ehdr* dest);
Elf64_Ehdr* elf64_readheader(std::FILE* stream, Elf64_Ehdr* dest);
Elf64_Ehdr* genelf_readheader(std::FILE* stream, Elf64_Ehdr* dest, int elfbits);
Elf_Xheader* genelf_readXheader(std::FILE* stream, int64_t start, Elf_Xheader* dest, int elfbits);

// Writers of headers (no reader of this system writes ELF files).
void genelf_widen_header(Elf64_Ehdr* out, const Elf32_Ehdr* in);
Elf32_Ehdr* genelf_narrow_header(Elf32_Ehdr* out, const Elf64_Ehdr* in);
int elf_writeheader(std::FILE* stream, const Elf32_Ehdr* header);
int elf64_writeheader(std::FILE* stream, const Elf64_Ehdr* header);
int genelf_writeheader(std::FILE* stream, const Elf64_Ehdr* header, int elfbits);
int genelf_writeXheader(std::FILE* stream, const Elf_Xheader* header, Elf64_Shdr* sheader0,
                        int elfbits);

// --- section headers, program headers, symbols, section lookup ---

uint32_t genelf_widen_shndx(uint32_t shndx16);
uint32_t genelf_narrow_shndx(uint32_t shndx32);

Elf32_Shdr* elf_readsectheader(std::FILE* stream, Elf32_Shdr* dest, uint32_t count, int64_t offset,
                               uint64_t entsize);
Elf64_Shdr* elf64_readsectheader(std::FILE* stream, Elf64_Shdr* dest, uint32_t count,
                                 int64_t offset, uint64_t entsize);
Elf64_Shdr* genelf_readsectheader(std::FILE* stream, Elf64_Shdr* dest, uint32_t count,
                                  int64_t offset, uint64_t entsize, int elfbits);

Elf32_Phdr* elf_readprogheader(std::FILE* stream, Elf32_Phdr* dest, uint32_t count, int32_t offset,
                               uint64_t entsize);
Elf64_Phdr* elf64_readprogheader(std::FILE* stream, Elf64_Phdr* dest, uint32_t count,
                                 int64_t offset, uint64_t entsize);
Elf64_Phdr* genelf_readprogheader(std::FILE* stream, Elf64_Phdr* dest, uint32_t count,
                                  int64_t offset, uint64_t entsize, int elfbits);

Elf32_Sym* elf_readsymbol(std::FILE* stream, Elf32_Sym* dest, uint64_t count, int64_t offset,
                          uint64_t entsize);
Elf64_Sym* elf64_readsymbol(std::FILE* stream, Elf64_Sym* dest, uint64_t count, int64_t offset,
                            uint64_t entsize);
Elf64_Sym* genelf_readsymbol(std::FILE* stream, Elf64_Sym* dest, uint64_t count, int64_t offset,
                             uint64_t entsize, int elfbits);

Elf_Xsym* genelf_readXsymtab(const char* path, std::FILE* stream, int64_t start, Elf_Xsym* dest,
                             const Elf_Xheader* header, const Elf64_Shdr* sheaders,
                             uint32_t symtab_index, int elfbits, uint64_t* out_count);
uint32_t* genelf_read_symtab_shndx(const char* path, std::FILE* stream, int64_t start,
                                   const Elf_Xheader* header, const Elf64_Shdr* sheaders,
                                   uint32_t symtab_index);

char* genelf_section_name_at(std::FILE* stream, uint32_t strtab_index, const Elf64_Shdr* sheaders,
                             uint32_t section_index, int64_t start);
Elf64_Shdr* genelf_find_section_at(std::FILE* stream, const char* name, int32_t start);
Elf64_Shdr* genelf_find_section(std::FILE* stream, const char* name);
uint32_t genelf_read_section_table(std::FILE* stream, Elf64_Shdr** out_sheaders, char** out_names);

// --- relocation, dynamic and line-fix tables ---

template <typename Addr>
struct Elf_Rel_of {
  Addr r_offset;
  Addr r_info;  // symbol << 8 | type (ELF32), symbol << 32 | type (ELF64)
};

template <typename Addr, typename SAddr>
struct Elf_Rela_of {
  Addr r_offset;
  Addr r_info;
  SAddr r_addend;
};

template <typename Addr, typename SAddr>
struct Elf_Dyn_of {
  SAddr d_tag;
  Addr d_val;
};

// A line-fix record: a kind, three values and a last word. ELF32 files hold
// five words; ELF64 files the 64-bit form (32 bytes on file).
template <typename Addr>
struct Elf_Linefix_of {
  uint32_t lf_kind;
  Addr lf_values[3];
  uint32_t lf_last;
};

using Elf32_Rel = Elf_Rel_of<uint32_t>;
using Elf64_Rel = Elf_Rel_of<uint64_t>;
using Elf32_Rela = Elf_Rela_of<uint32_t, int32_t>;
using Elf64_Rela = Elf_Rela_of<uint64_t, int64_t>;
using Elf32_Dyn = Elf_Dyn_of<uint32_t, int32_t>;
using Elf64_Dyn = Elf_Dyn_of<uint64_t, int64_t>;
using Elf32_Linefix = Elf_Linefix_of<uint32_t>;
using Elf64_Linefix = Elf_Linefix_of<uint64_t>;

uint64_t genelf_widen_rinfo(uint32_t info32);
// Reports "ELF file overflow" when the symbol exceeds 24 bits or the type 8.
uint32_t genelf_narrow_rinfo(uint64_t info64);

// Readers of count entries at offset (-1: the current position). The ELF32
// forms of REL, RELA and dynamic entries seek with a 32-bit offset.
Elf32_Rel* elf_readrel(std::FILE* stream, Elf32_Rel* dest, uint64_t count, int32_t offset);
Elf64_Rel* elf64_readrel(std::FILE* stream, Elf64_Rel* dest, uint64_t count, int64_t offset);
Elf64_Rel* genelf_readrel(std::FILE* stream, Elf64_Rel* dest, uint64_t count, int64_t offset,
                          int elfbits);
Elf32_Rela* elf_readrela(std::FILE* stream, Elf32_Rela* dest, uint64_t count, int32_t offset);
Elf64_Rela* elf64_readrela(std::FILE* stream, Elf64_Rela* dest, uint64_t count, int64_t offset);
Elf64_Rela* genelf_readrela(std::FILE* stream, Elf64_Rela* dest, uint64_t count, int64_t offset,
                            int elfbits);
Elf32_Dyn* elf_readdyn(std::FILE* stream, Elf32_Dyn* dest, uint32_t count, int32_t offset);
Elf64_Dyn* elf64_readdyn(std::FILE* stream, Elf64_Dyn* dest, uint64_t count, int64_t offset);
Elf64_Dyn* genelf_readdyn(std::FILE* stream, Elf64_Dyn* dest, uint64_t count, int64_t offset,
                          int elfbits);
Elf32_Linefix* elf_read_linefix(std::FILE* stream, Elf32_Linefix* dest, uint64_t count,
                                int64_t offset);
Elf64_Linefix* elf64_read_linefix(std::FILE* stream, Elf64_Linefix* dest, uint64_t count,
                                  int64_t offset);
Elf64_Linefix* genelf_read_linefix(std::FILE* stream, Elf64_Linefix* dest, uint64_t count,
                                   int64_t offset, int elfbits);
// The body of a master line-fix record (kind 6 or 7) in one static buffer,
// NUL-terminated; "" when the kind read at offset is another one.
const char* genelf_read_master_linefix(std::FILE* stream, int64_t offset, int elfbits);

// --- archives, symbol names, whole tables ---

// True when the first ordinary member of the ar archive (stream, or path
// when stream is null) is an ELF file.
bool genelf_is_elf_archive(std::FILE* stream, const char* path);

// Flag bits of elf_read_symbol_names.
enum : uint32_t {
  ELF_NAME_TAGGED = 1,     // "__TID_", "__T_", "__LSG_", "__SDG_" names
  ELF_NAME_LINKONCE = 2,   // in a ".qxr.linkonce." section
  ELF_NAME_CALL_EDGE = 4,  // "__caller." / "__callee." names
  ELF_NAME_LXTDA = 8,      // "..lxtda" names
};

bool genelf_is_tagged_name(const char* name);
bool genelf_is_linkonce_section(const char* name);
bool genelf_is_call_edge_name(const char* name);
bool genelf_is_lxtda_name(const char* name);

// One symbol at the current position as Elf_Xsym; SHN_XINDEX is replaced by
// shndx[number] (shndx: the SYMTAB_SHNDX words, shndx_count of them).
Elf_Xsym* genelf_readXsymbol(std::FILE* stream, Elf_Xsym* dest, const uint32_t* shndx,
                             uint64_t shndx_count, uint64_t number, int elfbits);

// Names of the object and function symbols defined in the ELF image at the
// stream's position, laid out one after another (each NUL-terminated) with
// their 64-bit offsets, and a flag byte per name; returns their number.
uint64_t elf_read_symbol_names(std::FILE* stream, uint64_t** out_offsets, char** out_names,
                               uint64_t* out_names_size, uint32_t flags, uint8_t** out_flags);

// .symtab (else .dynsym) and its strings, from the image at the stream's
// position; the number of symbols, 0 when either is missing.
uint64_t genelf_read_symbol_and_string_table(std::FILE* stream, Elf64_Sym** out_symbols,
                                             char** out_strings);
uint64_t elf_read_symbol_and_string_table(std::FILE* stream, Elf32_Sym** out_symbols,
                                          char** out_strings);
uint32_t elf_read_section_table(std::FILE* stream, Elf32_Shdr** out_sheaders, char** out_names);

// 0 read; -1 no header or a short read; -2 no section of that name; -3 no
// memory. The buffer comes from the C heap (std::free).
int genelf_read_section_contents(std::FILE* stream, const char* name, int64_t start,
                                 uint64_t* out_size, void** out_buffer);
Elf64_Shdr* genelf_find_section_in_file(const char* path, const char* name);
char* genelf_section_name(std::FILE* stream, uint32_t strtab_index, const Elf64_Shdr* sheaders,
                          uint32_t section_index);

// --- writers ---

int elf_writesectheader(std::FILE* stream, const Elf32_Shdr* sh, uint64_t count);
int elf64_writesectheader(std::FILE* stream, const Elf64_Shdr* sh, uint64_t count);
int genelf_writesectheader(std::FILE* stream, const Elf64_Shdr* sh, uint64_t count, int elfbits);
void elf_writeprogheader(std::FILE* stream, const Elf32_Phdr* ph, uint64_t count);
void elf64_writeprogheader(std::FILE* stream, const Elf64_Phdr* ph, uint64_t count);
void genelf_writeprogheader(std::FILE* stream, const Elf64_Phdr* ph, uint64_t count, int elfbits);
int elf_writesymbol(std::FILE* stream, const Elf32_Sym* sym, uint32_t count);
int elf_writesymbols(std::FILE* stream, const Elf32_Sym* sym, uint64_t count);
int elf64_writesymbol(std::FILE* stream, const Elf64_Sym* sym, uint64_t count);
int genelf_writesymbol(std::FILE* stream, const Elf64_Sym* sym, uint64_t count, int elfbits);
int elf_writerel(std::FILE* stream, const Elf32_Rel* rel, uint64_t count);
int elf64_writerel(std::FILE* stream, const Elf64_Rel* rel, uint64_t count);
int genelf_writerel(std::FILE* stream, const Elf64_Rel* rel, uint64_t count, int elfbits);
int elf_writerela(std::FILE* stream, const Elf32_Rela* rela, uint64_t count);
int elf64_writerela(std::FILE* stream, const Elf64_Rela* rela, uint64_t count);
int genelf_writerela(std::FILE* stream, const Elf64_Rela* rela, uint64_t count, int elfbits);
int elf_writewords(std::FILE* stream, const uint32_t* words, uint64_t count);

// Elf_Xsym back to the ELF64 symbol layout; indexes that need SYMTAB_SHNDX
// become SHN_XINDEX with the index in shndx[number] (0 for every other
// symbol). Null when such an index meets a null shndx.
Elf64_Sym* genelf_narrow_Xsymbols(Elf64_Sym* dest, const Elf_Xsym* symbols, uint64_t count,
                                  uint32_t* shndx);

// Pads to the header's alignment, sets sh_offset to the running offset,
// writes the contents by section type and advances the offset; 1 or 0.
int elf_write_section(std::FILE* stream, Elf32_Shdr* header, const void* contents,
                      uint64_t* running_offset);
int elf64_write_section(std::FILE* stream, Elf64_Shdr* header, const void* contents,
                        uint64_t* running_offset);
int genelf_write_section(std::FILE* stream, Elf64_Shdr* header, const void* contents,
                         uint64_t* running_offset, int elfbits);
