// Helpers shared by the genelf sources; not part of genelf's interface.
#pragma once
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "elf/genelf.h"

namespace genelf_detail {

// start + a relative offset read from a file. A sum beyond the 64-bit range
// gives INT64_MAX, a position past the end of any file, which the table
// checks then refuse.
int64_t abs_offset(int64_t start, uint64_t rel);

// Seeks to a table's offset (-1: stay). An offset that is negative or past
// the end of the file is reported as an unexpected end of file and false is
// returned; a failing seek ends the process as the safe seek does.
bool seek_to_table(std::FILE* stream, int64_t offset, const char* path);

// True when count entries of entsize bytes lie between the position and the
// end of the file; otherwise reports an unexpected end of file.
bool table_fits(std::FILE* stream, uint64_t count, uint64_t entsize);

// Allocates count elements of size bytes (genelf_malloc); an overflowing
// product is reported as exhaustion.
void* malloc_array(uint64_t count, uint64_t size);

// Reads and drops n bytes.
void skip_bytes(std::FILE* stream, uint64_t n);

// Reports an internal error of the ELF reader ("Internal error: " and the
// text at the disaster level) and ends the process with 1.
[[noreturn]] void elf_reader_internal_error(const char* format, ...);

// --- the two ELF classes ---

// One field in genelf_endian order, by its width: bytes with getc and putc,
// 16, 32 and 64 bits with the primitives; signed fields as their bits.
template <typename T>
void read_field(std::FILE* stream, T& v) {
  if constexpr (sizeof(T) == 1)
    v = static_cast<T>(genelf_getc(stream));
  else if constexpr (sizeof(T) == 2)
    v = static_cast<T>(elf_readhalf(stream));
  else if constexpr (sizeof(T) == 4)
    v = static_cast<T>(elf_readword(stream));
  else
    v = static_cast<T>(elf_readxword(stream));
}

template <typename T>
void write_field(std::FILE* stream, T v) {
  if constexpr (sizeof(T) == 1)
    std::putc(v, stream);
  else if constexpr (sizeof(T) == 2)
    elf_writehalf(stream, static_cast<uint16_t>(v));
  else if constexpr (sizeof(T) == 4)
    elf_writeword(stream, static_cast<uint32_t>(v));
  else
    elf_writexword(stream, static_cast<uint64_t>(v));
}

// Field lists: f is called once per field, in the order of the file of the
// first structure's class, with that field of every structure given (one to
// read or write, two to convert). The header's list leaves out e_ident.
inline constexpr auto ehdr_fields = [](auto&& f, auto&... h) {
  f(h.e_type...);
  f(h.e_machine...);
  f(h.e_version...);
  f(h.e_entry...);
  f(h.e_phoff...);
  f(h.e_shoff...);
  f(h.e_flags...);
  f(h.e_ehsize...);
  f(h.e_phentsize...);
  f(h.e_phnum...);
  f(h.e_shentsize...);
  f(h.e_shnum...);
  f(h.e_shstrndx...);
};

inline constexpr auto shdr_fields = [](auto&& f, auto&... h) {
  f(h.sh_name...);
  f(h.sh_type...);
  f(h.sh_flags...);
  f(h.sh_addr...);
  f(h.sh_offset...);
  f(h.sh_size...);
  f(h.sh_link...);
  f(h.sh_info...);
  f(h.sh_addralign...);
  f(h.sh_entsize...);
};

// ELF32 keeps p_flags after p_memsz, ELF64 second.
inline constexpr auto phdr_fields = [](auto&& f, auto& p, auto&... h) {
  constexpr bool narrow = sizeof(p.p_offset) == 4;
  f(p.p_type, h.p_type...);
  if constexpr (!narrow) f(p.p_flags, h.p_flags...);
  f(p.p_offset, h.p_offset...);
  f(p.p_vaddr, h.p_vaddr...);
  f(p.p_paddr, h.p_paddr...);
  f(p.p_filesz, h.p_filesz...);
  f(p.p_memsz, h.p_memsz...);
  if constexpr (narrow) f(p.p_flags, h.p_flags...);
  f(p.p_align, h.p_align...);
};

// ELF32 keeps value and size before info, other and index, ELF64 after.
inline constexpr auto sym_fields = [](auto&& f, auto& s, auto&... h) {
  constexpr bool narrow = sizeof(s.st_value) == 4;
  f(s.st_name, h.st_name...);
  if constexpr (narrow) {
    f(s.st_value, h.st_value...);
    f(s.st_size, h.st_size...);
  }
  f(s.st_info, h.st_info...);
  f(s.st_other, h.st_other...);
  f(s.st_shndx, h.st_shndx...);
  if constexpr (!narrow) {
    f(s.st_value, h.st_value...);
    f(s.st_size, h.st_size...);
  }
};

inline constexpr auto rel_fields = [](auto&& f, auto&... h) {
  f(h.r_offset...);
  f(h.r_info...);
};

inline constexpr auto rela_fields = [](auto&& f, auto&... h) {
  f(h.r_offset...);
  f(h.r_info...);
  f(h.r_addend...);
};

inline constexpr auto dyn_fields = [](auto&& f, auto&... h) {
  f(h.d_tag...);
  f(h.d_val...);
};

inline constexpr auto linefix_fields = [](auto&& f, auto&... h) {
  f(h.lf_kind...);
  for (int k = 0; k < 3; ++k) f(h.lf_values[k]...);
  f(h.lf_last...);
};

// The size of a form on file: the sum of its fields.
template <typename T, typename Fields>
constexpr uint64_t file_size(Fields fields) {
  T entry{};
  uint64_t n = 0;
  fields([&n](const auto& v) { n += sizeof v; }, entry);
  return n;
}

// What differs between ELF32 and ELF64 for the code that serves both, by
// the width of addresses: the forms, their sizes on file and the prefix the
// messages give the class's own readers.
template <typename Addr>
struct ElfClass {
  static constexpr bool wide = sizeof(Addr) == 8;
  using Ehdr = Elf_Ehdr_of<Addr, uint16_t>;
  using Shdr = Elf_Shdr_of<Addr>;
  using Phdr = std::conditional_t<wide, Elf64_Phdr, Elf32_Phdr>;
  using Sym = std::conditional_t<wide, Elf64_Sym, Elf32_Sym>;
  using Rel = Elf_Rel_of<Addr>;
  using Rela = Elf_Rela_of<Addr, std::make_signed_t<Addr>>;
  using Dyn = Elf_Dyn_of<Addr, std::make_signed_t<Addr>>;
  using Linefix = Elf_Linefix_of<Addr>;
  static constexpr uint64_t shdr_size = file_size<Shdr>(shdr_fields);
  static constexpr uint64_t phdr_size = file_size<Phdr>(phdr_fields);
  static constexpr uint64_t sym_size = file_size<Sym>(sym_fields);
  static constexpr uint64_t rel_size = file_size<Rel>(rel_fields);
  static constexpr uint64_t rela_size = file_size<Rela>(rela_fields);
  static constexpr uint64_t dyn_size = file_size<Dyn>(dyn_fields);
  static constexpr uint64_t linefix_size = file_size<Linefix>(linefix_fields);
  static constexpr const char* prefix = wide ? "elf64" : "elf";
};

using Elf32Class = ElfClass<uint32_t>;
using Elf64Class = ElfClass<uint64_t>;

// The sizes the ELF standard gives the forms.
static_assert(Elf32Class::shdr_size == 40 && Elf64Class::shdr_size == 64);
static_assert(Elf32Class::phdr_size == 32 && Elf64Class::phdr_size == 56);
static_assert(Elf32Class::sym_size == 16 && Elf64Class::sym_size == 24);
static_assert(Elf32Class::rel_size == 8 && Elf64Class::rel_size == 16);
static_assert(Elf32Class::rela_size == 12 && Elf64Class::rela_size == 24);
static_assert(Elf32Class::dyn_size == 8 && Elf64Class::dyn_size == 16);
static_assert(Elf32Class::linefix_size == 20 && Elf64Class::linefix_size == 32);

// Converters for the two-structure field lists (out, in). Widening copies:
// unsigned values zero-extend, signed ones sign-extend.
inline constexpr auto widen_field = [](auto& out, const auto& in) {
  out = static_cast<std::remove_reference_t<decltype(out)>>(in);
};

// Narrowing reports "ELF file overflow" for a value the narrower field cannot
// hold, then keeps what fits; cutting keeps what fits without a report.
inline constexpr auto narrow_field = [](auto& out, const auto& in) {
  using Out = std::remove_reference_t<decltype(out)>;
  if (!std::in_range<Out>(in)) genelf_overflow();
  out = static_cast<Out>(in);
};

inline constexpr auto cut_field = widen_field;

// The callbacks of a field list that read or write each field.
inline auto field_reader(std::FILE* stream) {
  return [stream](auto& v) { read_field(stream, v); };
}

inline auto field_writer(std::FILE* stream) {
  return [stream](const auto& v) { write_field(stream, v); };
}

// One entry converted into another form, field by field.
template <typename Out, typename In, typename Fields, typename Convert>
Out convert_entry(const In& in, Fields fields, Convert convert) {
  Out out{};
  fields(convert, out, in);
  return out;
}

}  // namespace genelf_detail
