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

bool over32(uint64_t v) { return v > UINT32_MAX; }

Elf32_Shdr narrow_sectheader(const Elf64_Shdr& w) {
  if (over32(w.sh_flags) || over32(w.sh_addr) || over32(w.sh_offset) || over32(w.sh_size) ||
      over32(w.sh_addralign) || over32(w.sh_entsize))
    genelf_overflow();
  Elf32_Shdr n;
  n.sh_name = w.sh_name;
  n.sh_type = w.sh_type;
  n.sh_flags = static_cast<uint32_t>(w.sh_flags);
  n.sh_addr = static_cast<uint32_t>(w.sh_addr);
  n.sh_offset = static_cast<uint32_t>(w.sh_offset);
  n.sh_size = static_cast<uint32_t>(w.sh_size);
  n.sh_link = w.sh_link;
  n.sh_info = w.sh_info;
  n.sh_addralign = static_cast<uint32_t>(w.sh_addralign);
  n.sh_entsize = static_cast<uint32_t>(w.sh_entsize);
  return n;
}

Elf32_Sym narrow_symbol(const Elf64_Sym& w) {
  // Values and sizes are cut without a check, as 32-bit tools expect.
  Elf32_Sym n;
  n.st_name = w.st_name;
  n.st_value = static_cast<uint32_t>(w.st_value);
  n.st_size = static_cast<uint32_t>(w.st_size);
  n.st_info = w.st_info;
  n.st_other = w.st_other;
  n.st_shndx = w.st_shndx;
  return n;
}

void write_sym32(std::FILE* stream, const Elf32_Sym& s) {
  elf_writeword(stream, s.st_name);
  elf_writeword(stream, s.st_value);
  elf_writeword(stream, s.st_size);
  std::putc(s.st_info, stream);
  std::putc(s.st_other, stream);
  elf_writehalf(stream, s.st_shndx);
}

Elf32_Rel narrow_rel(const Elf64_Rel& w) {
  if (over32(w.r_offset)) genelf_overflow();
  return Elf32_Rel{static_cast<uint32_t>(w.r_offset), genelf_narrow_rinfo(w.r_info)};
}

Elf32_Rela narrow_rela(const Elf64_Rela& w) {
  if (over32(w.r_offset)) genelf_overflow();
  uint32_t info = genelf_narrow_rinfo(w.r_info);
  if (w.r_addend < INT32_MIN || w.r_addend > INT32_MAX) genelf_overflow();
  return Elf32_Rela{static_cast<uint32_t>(w.r_offset), info, static_cast<int32_t>(w.r_addend)};
}

}  // namespace

// --- section headers ---

int elf_writesectheader(std::FILE* stream, const Elf32_Shdr* sh, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writeword(stream, sh[i].sh_name);
    elf_writeword(stream, sh[i].sh_type);
    elf_writeword(stream, sh[i].sh_flags);
    elf_writeword(stream, sh[i].sh_addr);
    elf_writeword(stream, sh[i].sh_offset);
    elf_writeword(stream, sh[i].sh_size);
    elf_writeword(stream, sh[i].sh_link);
    elf_writeword(stream, sh[i].sh_info);
    elf_writeword(stream, sh[i].sh_addralign);
    elf_writeword(stream, sh[i].sh_entsize);
  }
  return 1;
}

int elf64_writesectheader(std::FILE* stream, const Elf64_Shdr* sh, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writeword(stream, sh[i].sh_name);
    elf_writeword(stream, sh[i].sh_type);
    elf_writexword(stream, sh[i].sh_flags);
    elf_writexword(stream, sh[i].sh_addr);
    elf_writexword(stream, sh[i].sh_offset);
    elf_writexword(stream, sh[i].sh_size);
    elf_writeword(stream, sh[i].sh_link);
    elf_writeword(stream, sh[i].sh_info);
    elf_writexword(stream, sh[i].sh_addralign);
    elf_writexword(stream, sh[i].sh_entsize);
  }
  return 1;
}

int genelf_writesectheader(std::FILE* stream, const Elf64_Shdr* sh, uint64_t count, int elfbits) {
  if (elfbits == 64) return elf64_writesectheader(stream, sh, count);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return 1;
  }
  for (uint64_t i = 0; i < count; ++i) {
    Elf32_Shdr n = narrow_sectheader(sh[i]);
    elf_writesectheader(stream, &n, 1);
  }
  return 1;
}

// --- program headers ---

void elf_writeprogheader(std::FILE* stream, const Elf32_Phdr* ph, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writeword(stream, ph[i].p_type);
    elf_writeword(stream, ph[i].p_offset);
    elf_writeword(stream, ph[i].p_vaddr);
    elf_writeword(stream, ph[i].p_paddr);
    elf_writeword(stream, ph[i].p_filesz);
    elf_writeword(stream, ph[i].p_memsz);
    elf_writeword(stream, ph[i].p_flags);
    elf_writeword(stream, ph[i].p_align);
  }
}

void elf64_writeprogheader(std::FILE* stream, const Elf64_Phdr* ph, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writeword(stream, ph[i].p_type);
    elf_writeword(stream, ph[i].p_flags);
    elf_writexword(stream, ph[i].p_offset);
    elf_writexword(stream, ph[i].p_vaddr);
    elf_writexword(stream, ph[i].p_paddr);
    elf_writexword(stream, ph[i].p_filesz);
    elf_writexword(stream, ph[i].p_memsz);
    elf_writexword(stream, ph[i].p_align);
  }
}

void genelf_writeprogheader(std::FILE* stream, const Elf64_Phdr* ph, uint64_t count, int elfbits) {
  if (elfbits == 64) {
    elf64_writeprogheader(stream, ph, count);
    return;
  }
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const Elf64_Phdr& w = ph[i];
    if (over32(w.p_offset) || over32(w.p_vaddr) || over32(w.p_paddr) || over32(w.p_filesz) ||
        over32(w.p_memsz) || over32(w.p_align))
      genelf_overflow();
    Elf32_Phdr n{w.p_type,
                 static_cast<uint32_t>(w.p_offset),
                 static_cast<uint32_t>(w.p_vaddr),
                 static_cast<uint32_t>(w.p_paddr),
                 static_cast<uint32_t>(w.p_filesz),
                 static_cast<uint32_t>(w.p_memsz),
                 w.p_flags,
                 static_cast<uint32_t>(w.p_align)};
    elf_writeprogheader(stream, &n, 1);
  }
}

// --- symbols ---

int elf_writesymbol(std::FILE* stream, const Elf32_Sym* sym, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) write_sym32(stream, sym[i]);
  return 1;
}

int elf_writesymbols(std::FILE* stream, const Elf32_Sym* sym, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) write_sym32(stream, sym[i]);
  return 1;
}

int elf64_writesymbol(std::FILE* stream, const Elf64_Sym* sym, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writeword(stream, sym[i].st_name);
    std::putc(sym[i].st_info, stream);
    std::putc(sym[i].st_other, stream);
    elf_writehalf(stream, sym[i].st_shndx);
    elf_writexword(stream, sym[i].st_value);
    elf_writexword(stream, sym[i].st_size);
  }
  return 1;
}

int genelf_writesymbol(std::FILE* stream, const Elf64_Sym* sym, uint64_t count, int elfbits) {
  if (elfbits == 64) return elf64_writesymbol(stream, sym, count);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return 0;
  }
  if (over32(count)) genelf_overflow();
  for (uint64_t i = 0; i < static_cast<uint32_t>(count); ++i)
    write_sym32(stream, narrow_symbol(sym[i]));
  return 1;
}

// --- relocations ---

int elf_writerel(std::FILE* stream, const Elf32_Rel* rel, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writeword(stream, rel[i].r_offset);
    elf_writeword(stream, rel[i].r_info);
  }
  return 1;
}

int elf64_writerel(std::FILE* stream, const Elf64_Rel* rel, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writexword(stream, rel[i].r_offset);
    elf_writexword(stream, rel[i].r_info);
  }
  return 1;
}

int genelf_writerel(std::FILE* stream, const Elf64_Rel* rel, uint64_t count, int elfbits) {
  if (elfbits == 64) return elf64_writerel(stream, rel, count);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    Elf32_Rel n = narrow_rel(rel[i]);
    elf_writerel(stream, &n, 1);
  }
  return 1;
}

int elf_writerela(std::FILE* stream, const Elf32_Rela* rela, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writeword(stream, rela[i].r_offset);
    elf_writeword(stream, rela[i].r_info);
    elf_writeword(stream, static_cast<uint32_t>(rela[i].r_addend));
  }
  return 1;
}

int elf64_writerela(std::FILE* stream, const Elf64_Rela* rela, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_writexword(stream, rela[i].r_offset);
    elf_writexword(stream, rela[i].r_info);
    elf_writexword(stream, static_cast<uint64_t>(rela[i].r_addend));
  }
  return 1;
}

int genelf_writerela(std::FILE* stream, const Elf64_Rela* rela, uint64_t count, int elfbits) {
  if (elfbits == 64) return elf64_writerela(stream, rela, count);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    Elf32_Rela n = narrow_rela(rela[i]);
    elf_writerela(stream, &n, 1);
  }
  return 1;
}

int elf_writewords(std::FILE* stream, const uint32_t* words, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) elf_writeword(stream, words[i]);
  return 1;
}

// --- symbols back to the 16-bit section index ---

Elf64_Sym* genelf_narrow_Xsymbols(Elf64_Sym* dest, const Elf_Xsym* symbols, uint64_t count,
                                  uint32_t* shndx) {
  Elf64_Sym* out = dest;
  if (out == nullptr) {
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
    if (shndx != nullptr) shndx[i] = 0;
    if (x.st_shndx < SHN_LORESERVE) {
      out[i].st_shndx = static_cast<uint16_t>(x.st_shndx);
    } else if (x.st_shndx >= 0xffff0000u) {
      out[i].st_shndx = static_cast<uint16_t>(genelf_narrow_shndx(x.st_shndx));
    } else {
      if (shndx == nullptr) {
        genelf_error("symbol requires SYMTAB_SHNDX section", nullptr);
        if (dest == nullptr) gen_free_hook(out);
        return nullptr;
      }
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
  if (a > 1) {
    uint64_t pad = (a - (*running & (a - 1))) & (a - 1);
    for (uint64_t i = 0; i < pad; ++i) std::putc(0, stream);
    *running += pad;
  }
  if (sizeof(h->sh_offset) == 4 && over32(*running)) genelf_overflow();
  h->sh_offset = static_cast<decltype(h->sh_offset)>(*running);
  if (h->sh_type != SHT_NOBITS) *running += h->sh_size;
  if (h->sh_size == 0) {
    h->sh_offset = 0;
    *done = true;
  }
  return true;
}

// Entries in a section: sh_size / sh_entsize, the form's size when the
// header gives none.
uint64_t entries(uint64_t size, uint64_t entsize, uint64_t form) {
  return size / (entsize != 0 ? entsize : form);
}

}  // namespace

int elf_write_section(std::FILE* stream, Elf32_Shdr* h, const void* contents, uint64_t* running) {
  bool done;
  place_section(stream, h, running, &done);
  if (done) return 1;
  switch (h->sh_type) {
    case 0:
    case 8:
      return 1;
    case 1:
    case 3:
    case 7:
    case 17:
      return genelf_fwrite(stream, contents, h->sh_size);
    case 2:
      return elf_writesymbols(stream, static_cast<const Elf32_Sym*>(contents),
                              entries(h->sh_size, h->sh_entsize, 16));
    case 4:
      return elf_writerela(stream, static_cast<const Elf32_Rela*>(contents),
                           entries(h->sh_size, h->sh_entsize, 12));
    case 9:
      return elf_writerel(stream, static_cast<const Elf32_Rel*>(contents),
                          entries(h->sh_size, h->sh_entsize, 8));
    case 18:
      return elf_writewords(stream, static_cast<const uint32_t*>(contents), h->sh_size / 4);
    default:
      return 0;
  }
}

int elf64_write_section(std::FILE* stream, Elf64_Shdr* h, const void* contents, uint64_t* running) {
  bool done;
  place_section(stream, h, running, &done);
  if (done) return 1;
  switch (h->sh_type) {
    case 0:
    case 8:
      return 1;
    case 1:
    case 3:
    case 7:
    case 17:
      return genelf_fwrite(stream, contents, h->sh_size);
    case 2:
      return elf64_writesymbol(stream, static_cast<const Elf64_Sym*>(contents),
                               entries(h->sh_size, h->sh_entsize, 24));
    case 4:
      return elf64_writerela(stream, static_cast<const Elf64_Rela*>(contents),
                             entries(h->sh_size, h->sh_entsize, 24));
    case 9:
      return elf64_writerel(stream, static_cast<const Elf64_Rel*>(contents),
                            entries(h->sh_size, h->sh_entsize, 16));
    case 18:
      return elf_writewords(stream, static_cast<const uint32_t*>(contents), h->sh_size / 4);
    default:
      return 0;
  }
}

int genelf_write_section(std::FILE* stream, Elf64_Shdr* header, const void* contents,
                         uint64_t* running_offset, int elfbits) {
  if (header == nullptr) return 0;
  if (elfbits == 64) return elf64_write_section(stream, header, contents, running_offset);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return 0;
  }
  Elf32_Shdr h = narrow_sectheader(*header);
  const void* data = contents;
  Elf32_Sym* narrowed = nullptr;
  if (header->sh_type == SHT_SYMTAB && contents != nullptr) {
    // ELF64-layout symbols become 16-byte ELF32 entries in both headers.
    uint64_t n = entries(header->sh_size, header->sh_entsize, 24);
    if (n > 0) {
      narrowed = static_cast<Elf32_Sym*>(malloc_array(n, sizeof *narrowed));
      if (narrowed == nullptr) return 0;
      const Elf64_Sym* wide = static_cast<const Elf64_Sym*>(contents);
      for (uint64_t i = 0; i < n; ++i) narrowed[i] = narrow_symbol(wide[i]);
    }
    data = narrowed;
    header->sh_entsize = 16;
    header->sh_size = 16 * n;
    h.sh_entsize = 16;
    if (over32(header->sh_size)) genelf_overflow();
    h.sh_size = static_cast<uint32_t>(header->sh_size);
  }
  int ok = elf_write_section(stream, &h, data, running_offset);
  header->sh_offset = h.sh_offset;
  gen_free_hook(narrowed);
  return ok;
}
