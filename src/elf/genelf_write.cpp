// Writers of section headers, program headers, symbols, relocations and
// whole sections, in genelf_endian order; ELF64-layout entries are narrowed
// for ELF32 files with "ELF file overflow" where a value does not fit.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/memory/indgen.h"
#include "elf/genelf.h"
#include "elf/genelf_internal.h"

using namespace genelf_detail;

namespace {

// The largest 32-bit value still fits: 0xffffffff answers false and 0x100000000 answers true.
bool over32(uint64_t v) { return v > UINT32_MAX; }

Elf32_Shdr narrow_sectheader(const Elf64_Shdr& w) {
  // Section headers go through narrow_field, not the unchecked cut_field that narrow_symbol uses.
  // A cut offset or size here would misplace a whole section.
  return convert_entry<Elf32_Shdr>(w, shdr_fields, narrow_field);
}

Elf32_Sym narrow_symbol(const Elf64_Sym& w) {
  // Values and sizes are cut without a check, as 32-bit tools expect.
  return convert_entry<Elf32_Sym>(w, sym_fields, cut_field);
}

// The info word cannot be narrowed by a cast. ELF64 keeps the symbol index in the upper 32 bits
// and ELF32 from bit 8 up, so symbol 5 with type 2 is 0x500000002 in one and 0x502 in the other.
Elf32_Rel narrow_rel(const Elf64_Rel& w) {
  if (over32(w.r_offset)) genelf_overflow();
  return Elf32_Rel{static_cast<uint32_t>(w.r_offset), genelf_narrow_rinfo(w.r_info)};
}

Elf32_Rela narrow_rela(const Elf64_Rela& w) {
  if (over32(w.r_offset)) genelf_overflow();
  uint32_t info = genelf_narrow_rinfo(w.r_info);
  // The addend is signed, so both ends are checked: -4 passes, while 0x80000000 is one too large.
  if (w.r_addend < INT32_MIN || w.r_addend > INT32_MAX) genelf_overflow();
  return Elf32_Rela{static_cast<uint32_t>(w.r_offset), info, static_cast<int32_t>(w.r_addend)};
}

// Writes count entries of one class with their field list.
template <typename T, typename Fields>
int write_entries(std::FILE* stream, const T* entries, uint64_t count, Fields fields) {
  // Entries go out field by field, so padding inside the C++ struct never reaches the file and the
  // order of the field list decides the layout. The same list serves both classes, since the
  // callers pass it with either entry type.
  for (uint64_t i = 0; i < count; ++i) fields(field_writer(stream), entries[i]);
  return 1;
}

// The class-generic frame: class 64 writes the entries as they are, class
// 32 narrows each first; another class is reported and answers other.
template <typename Narrow, typename Wide, typename Fields, typename NarrowEntry>
int write_generic(std::FILE* stream, const Wide* entries, uint64_t count, int elfbits, int other,
                  Fields fields, NarrowEntry narrow) {
  if (elfbits == 64) return write_entries(stream, entries, count, fields);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return other;
  }
  // Entries are narrowed one at a time on the stack, so no buffer is needed. An overflow found at
  // entry i therefore comes after entries 0 to i-1 have already gone to the stream.
  for (uint64_t i = 0; i < count; ++i) {
    Narrow n = narrow(entries[i]);
    fields(field_writer(stream), n);
  }
  return 1;
}

}  // namespace

// --- section headers ---

int elf_writesectheader(std::FILE* stream, const Elf32_Shdr* sh, uint64_t count) {
  return write_entries(stream, sh, count, shdr_fields);
}

int elf64_writesectheader(std::FILE* stream, const Elf64_Shdr* sh, uint64_t count) {
  return write_entries(stream, sh, count, shdr_fields);
}

int genelf_writesectheader(std::FILE* stream, const Elf64_Shdr* sh, uint64_t count, int elfbits) {
  // Answers 1 even for another class.
  return write_generic<Elf32_Shdr>(stream, sh, count, elfbits, 1, shdr_fields, narrow_sectheader);
}

// --- program headers ---

void elf_writeprogheader(std::FILE* stream, const Elf32_Phdr* ph, uint64_t count) {
  write_entries(stream, ph, count, phdr_fields);
}

void elf64_writeprogheader(std::FILE* stream, const Elf64_Phdr* ph, uint64_t count) {
  write_entries(stream, ph, count, phdr_fields);
}

void genelf_writeprogheader(std::FILE* stream, const Elf64_Phdr* ph, uint64_t count, int elfbits) {
  // The answer of write_generic is dropped because this function returns nothing, so the 0 passed
  // for another class has no effect.
  write_generic<Elf32_Phdr>(stream, ph, count, elfbits, 0, phdr_fields, [](const Elf64_Phdr& w) {
    return convert_entry<Elf32_Phdr>(w, phdr_fields, narrow_field);
  });
}

// --- symbols ---

int elf_writesymbol(std::FILE* stream, const Elf32_Sym* sym, uint32_t count) {
  return write_entries(stream, sym, count, sym_fields);
}

int elf_writesymbols(std::FILE* stream, const Elf32_Sym* sym, uint64_t count) {
  return write_entries(stream, sym, count, sym_fields);
}

int elf64_writesymbol(std::FILE* stream, const Elf64_Sym* sym, uint64_t count) {
  return write_entries(stream, sym, count, sym_fields);
}

int genelf_writesymbol(std::FILE* stream, const Elf64_Sym* sym, uint64_t count, int elfbits) {
  // The count limit belongs to ELF32 alone; a class 64 table keeps its full 64-bit count.
  if (elfbits == 32) {
    // The ELF32 writer takes a 32-bit count.
    if (over32(count)) genelf_overflow();
    count = static_cast<uint32_t>(count);
  }
  return write_generic<Elf32_Sym>(stream, sym, count, elfbits, 0, sym_fields, narrow_symbol);
}

// --- relocations ---

int elf_writerel(std::FILE* stream, const Elf32_Rel* rel, uint64_t count) {
  return write_entries(stream, rel, count, rel_fields);
}

int elf64_writerel(std::FILE* stream, const Elf64_Rel* rel, uint64_t count) {
  return write_entries(stream, rel, count, rel_fields);
}

int genelf_writerel(std::FILE* stream, const Elf64_Rel* rel, uint64_t count, int elfbits) {
  return write_generic<Elf32_Rel>(stream, rel, count, elfbits, 0, rel_fields, narrow_rel);
}

int elf_writerela(std::FILE* stream, const Elf32_Rela* rela, uint64_t count) {
  return write_entries(stream, rela, count, rela_fields);
}

int elf64_writerela(std::FILE* stream, const Elf64_Rela* rela, uint64_t count) {
  return write_entries(stream, rela, count, rela_fields);
}

int genelf_writerela(std::FILE* stream, const Elf64_Rela* rela, uint64_t count, int elfbits) {
  return write_generic<Elf32_Rela>(stream, rela, count, elfbits, 0, rela_fields, narrow_rela);
}

// Words pass through elf_writeword one by one instead of a block write, so that they follow the
// byte order of the output file.
int elf_writewords(std::FILE* stream, const uint32_t* words, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) elf_writeword(stream, words[i]);
  return 1;
}

// --- symbols back to the 16-bit section index ---

Elf64_Sym* genelf_narrow_Xsymbols(Elf64_Sym* dest, const Elf_Xsym* symbols, uint64_t count,
                                  uint32_t* shndx) {
  // With a null dest the result is a new array that the caller owns; otherwise dest itself is
  // filled and returned.
  Elf64_Sym* out = dest;
  if (out == nullptr) {
    // Null is also the answer for an empty table without a dest, so a caller must look at count
    // before taking null as a failure.
    if (count == 0) return nullptr;
    out = static_cast<Elf64_Sym*>(malloc_array(count, sizeof *out));
    if (out == nullptr) return nullptr;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const Elf_Xsym& x = symbols[i];
    out[i].st_name = x.st_name;
    out[i].st_info = x.st_info;
    out[i].st_other = x.st_other;
    out[i].st_value = x.st_value;
    out[i].st_size = x.st_size;
    // The parallel table gets a value for every symbol reached, and 0 marks those that do not use
    // the escape index.
    if (shndx != nullptr) shndx[i] = 0;
    // Section numbers below 0xff00 fit the 16-bit field as they are. A real section number 0xff00
    // would read as a reserved index there, so it takes the escape path below, while reserved
    // indexes arrive at 0xffff0000 and above and are handled apart.
    if (x.st_shndx < SHN_LORESERVE) {
      out[i].st_shndx = static_cast<uint16_t>(x.st_shndx);
    } else if (x.st_shndx >= 0xffff0000u) {
      out[i].st_shndx = static_cast<uint16_t>(genelf_narrow_shndx(x.st_shndx));
    } else {
      // Without a parallel table there is nowhere to keep the full number. Only an array allocated
      // here is freed; a caller's dest stays allocated, with the entries before this one already
      // filled.
      if (shndx == nullptr) {
        genelf_error("symbol requires SYMTAB_SHNDX section", nullptr);
        if (dest == nullptr) gen_free_hook(out);
        return nullptr;
      }
      // The escape index sends a reader to the word at the same position in the SHT_SYMTAB_SHNDX
      // section, so both arrays must keep the same order.
      out[i].st_shndx = SHN_XINDEX;
      shndx[i] = x.st_shndx;
    }
  }
  return out;
}

// --- whole sections ---

namespace {

// Steps 1 to 3 of a section write: padding, offset, empty sections.
// Returns false when nothing more is to be written.
template <typename Shdr>
bool place_section(std::FILE* stream, Shdr* h, uint64_t* running, bool* done) {
  *done = false;
  uint64_t a = h->sh_addralign;
  // Alignments 0 and 1 both mean no padding. Larger ones must be powers of two, because the
  // padding is computed with a mask.
  if (a > 1) {
    // At running offset 13 with alignment 8 this gives (8 - 5) & 7 = 3, reaching 16. The outer
    // mask turns the 8 of an already aligned offset into 0.
    uint64_t pad = (a - (*running & (a - 1))) & (a - 1);
    for (uint64_t i = 0; i < pad; ++i) std::putc(0, stream);
    *running += pad;
  }
  // The field's own size selects the check, so it applies to Elf32_Shdr and never to Elf64_Shdr.
  if (sizeof(h->sh_offset) == 4 && over32(*running)) genelf_overflow();
  h->sh_offset = static_cast<decltype(h->sh_offset)>(*running);
  // A NOBITS section gets an offset but occupies no file bytes, so the next section may start at
  // the same place.
  if (h->sh_type != SHT_NOBITS) *running += h->sh_size;
  // An empty section reports offset 0, yet its alignment padding has been written and stays
  // counted in the running offset.
  if (h->sh_size == 0) {
    h->sh_offset = 0;
    *done = true;
  }
  return true;
}

// Entries in a section: sh_size / sh_entsize, the form's size when the
// header gives none.
uint64_t entries(uint64_t size, uint64_t entsize, uint64_t form) {
  // A partial entry at the end is dropped: 50 bytes with entsize 0 and form 16 give 3 entries.
  return size / (entsize != 0 ? entsize : form);
}

// The write of one class: placement, then the contents by section type;
// symbols, RELA and REL entries come in the class's own layout.
template <typename C>
int write_section(std::FILE* stream, typename C::Shdr* h, const void* contents, uint64_t* running) {
  bool done;
  // By the time this returns, the running offset already includes the contents still to be
  // written, so whatever follows must write exactly sh_size bytes. Only done tells whether
  // contents remain.
  place_section(stream, h, running, &done);
  if (done) return 1;
  // A type not listed answers 0 after its header has been placed and the running offset moved on.
  switch (h->sh_type) {
    case SHT_NULL:
    case SHT_NOBITS:
      return 1;
    case SHT_PROGBITS:
    case SHT_STRTAB:
    case SHT_NOTE:
    case SHT_GROUP:
      // These contents are copied byte for byte, with no change of byte order.
      return genelf_fwrite(stream, contents, h->sh_size);
    case SHT_SYMTAB:
      return write_entries(stream, static_cast<const typename C::Sym*>(contents),
                           entries(h->sh_size, h->sh_entsize, C::sym_size), sym_fields);
    case SHT_RELA:
      return write_entries(stream, static_cast<const typename C::Rela*>(contents),
                           entries(h->sh_size, h->sh_entsize, C::rela_size), rela_fields);
    case SHT_REL:
      return write_entries(stream, static_cast<const typename C::Rel*>(contents),
                           entries(h->sh_size, h->sh_entsize, C::rel_size), rel_fields);
    case SHT_SYMTAB_SHNDX:
      return elf_writewords(stream, static_cast<const uint32_t*>(contents), h->sh_size / 4);
    default:
      return 0;
  }
}

}  // namespace

int elf_write_section(std::FILE* stream, Elf32_Shdr* h, const void* contents, uint64_t* running) {
  return write_section<Elf32Class>(stream, h, contents, running);
}

int elf64_write_section(std::FILE* stream, Elf64_Shdr* h, const void* contents, uint64_t* running) {
  return write_section<Elf64Class>(stream, h, contents, running);
}

int genelf_write_section(std::FILE* stream, Elf64_Shdr* header, const void* contents,
                         uint64_t* running_offset, int elfbits) {
  // The wide header is both input and output: the file offset, and for symbol tables the new entry
  // and section sizes, are stored back into it.
  if (header == nullptr) return 0;
  if (elfbits == 64) return elf64_write_section(stream, header, contents, running_offset);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return 0;
  }
  Elf32_Shdr h = narrow_sectheader(*header);
  const void* data = contents;
  Elf32_Sym* narrowed = nullptr;
  // Only symbol tables are converted here. REL and RELA contents go on unchanged, so for class 32
  // they must already have the ELF32 layout.
  if (header->sh_type == SHT_SYMTAB && contents != nullptr) {
    // ELF64-layout symbols become 16-byte ELF32 entries in both headers.
    uint64_t n = entries(header->sh_size, header->sh_entsize, Elf64Class::sym_size);
    // With no whole entry nothing is allocated and data becomes null. The size set below is then
    // 0, so the writer finishes before it looks at the contents.
    if (n > 0) {
      narrowed = static_cast<Elf32_Sym*>(malloc_array(n, sizeof *narrowed));
      // This exit comes before either header is changed and before anything is written.
      if (narrowed == nullptr) return 0;
      const Elf64_Sym* wide = static_cast<const Elf64_Sym*>(contents);
      for (uint64_t i = 0; i < n; ++i) narrowed[i] = narrow_symbol(wide[i]);
    }
    data = narrowed;
    header->sh_entsize = Elf32Class::sym_size;
    // Three symbols shrink from 72 bytes to 48. The copy h was narrowed before this change, so its
    // sizes must be set as well, or the writer would place and count the section by the old ones.
    header->sh_size = Elf32Class::sym_size * n;
    h.sh_entsize = Elf32Class::sym_size;
    if (over32(header->sh_size)) genelf_overflow();
    h.sh_size = static_cast<uint32_t>(header->sh_size);
  }
  int ok = elf_write_section(stream, &h, data, running_offset);
  // The placement step stored the offset in the local copy, so it has to be carried back for the
  // caller.
  header->sh_offset = h.sh_offset;
  gen_free_hook(narrowed);
  return ok;
}
