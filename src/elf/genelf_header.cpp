// ELF identification and headers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/memory/indgen.h"
#include "elf/elf_stdio.h"
#include "elf/genelf.h"
#include "elf/genelf_internal.h"

namespace genelf_detail {

// Reads, writes and converts the ELF file headers of both classes, and supplies the offset, size
// and allocation checks used for values that come from a file. Reading the identification bytes
// sets genelf_endian, so the fields read after them are decoded in the file's own byte order. The
// field work goes through ehdr_fields with a reader, writer or converter as callback, which lets
// one template serve both classes. The Elf_Xheader functions move counts and indices too large for
// 16 bits through section header 0. Header readers and writers work at the stream's current
// position, while the identification queries put a caller's stream back.
int64_t abs_offset(int64_t start, uint64_t rel) {
  if (start < 0) start = 0;
  if (rel > static_cast<uint64_t>(INT64_MAX - start)) return INT64_MAX;
  return start + static_cast<int64_t>(rel);
}

bool seek_to_table(std::FILE* stream, int64_t offset, const char* path) {
  if (offset == -1) return true;
  // A size of -1 means the size is unknown, and then only negative offsets are refused. An offset
  // equal to the size passes, since an empty table may sit at the very end: in a 100-byte file 100
  // passes and 101 fails.
  int64_t size = elfio_file_size(stream);
  if (offset < 0 || (size >= 0 && offset > size)) {
    genelf_error("read failed, unexpected EOF", nullptr);
    return false;
  }
  gen_safe_fseek64(path, stream, offset, SEEK_SET);
  return true;
}

bool table_fits(std::FILE* stream, uint64_t count, uint64_t entsize) {
  int64_t left = elfio_remaining(stream);
  if (left < 0 || count == 0) return true;
  // Dividing avoids the overflow that count * entsize could have. With 100 bytes left and 40-byte
  // entries the quotient is 2, so a count of 3 is refused.
  if (entsize != 0 && count > static_cast<uint64_t>(left) / entsize) {
    genelf_error("read failed, unexpected EOF", nullptr);
    return false;
  }
  return true;
}

void* malloc_array(uint64_t count, uint64_t size) {
  // The product is tested before it is formed; a wrapped one would give a block far smaller than
  // the count the caller goes on to fill.
  if (size != 0 && count > SIZE_MAX / size) {
    genelf_error("out of memory allocating %s bytes", "(more than the address space)");
    return nullptr;
  }
  // A zero count gives nullptr without a report, so a null result alone does not prove exhaustion.
  return genelf_malloc(static_cast<size_t>(count * size));
}

void skip_bytes(std::FILE* stream, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) genelf_getc(stream);
}

namespace {

// Reads the identification bytes; on a good magic sets the byte order.
bool read_ident(std::FILE* stream, uint8_t* ident) {
  if (genelf_fread(stream, ident, EI_NIDENT) == nullptr) return false;
  if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') {
    genelf_error("bad elf magic number", nullptr);
    return false;
  }
  // Any data byte other than ELFDATA2MSB selects order 2, little-endian. The setting is
  // process-wide and stays after the header is done, so later table reads depend on it.
  genelf_endian = ident[EI_DATA] == ELFDATA2MSB ? 1 : 2;
  return true;
}

}  // namespace

}  // namespace genelf_detail

using namespace genelf_detail;

namespace {

// The header body of one class, without the section-count test; false for
// a bad magic.
template <typename C>
bool read_header_body(std::FILE* stream, typename C::Ehdr* h) {
  // This has to come first: it sets the order that field_reader needs and leaves the stream at
  // e_type.
  if (!read_ident(stream, h->e_ident)) return false;
  ehdr_fields(field_reader(stream), *h);
  return true;
}

// The header in another form: the identification bytes, then field by field.
template <typename Out, typename In, typename Convert>
void copy_header(Out* out, const In& in, Convert convert) {
  // The bytes are copied unchanged, so a widened ELF32 header still carries ELFCLASS32 in its
  // identification.
  std::memcpy(out->e_ident, in.e_ident, EI_NIDENT);
  ehdr_fields(convert, *out, in);
}

}  // namespace

// --- identification ---

bool genelf_is_elf(std::FILE* stream, const char* path) {
  // Plain int keeps EOF distinct from a byte value, so a file shorter than four bytes simply fails
  // the comparison.
  int c[4];
  if (stream != nullptr) {
    int64_t here = gen_ftell64(stream);
    for (int& b : c) b = std::getc(stream);
    gen_safe_fseek64(path, stream, here, SEEK_SET);
  } else {
    std::FILE* f = gen_fopen_or_die(path, "object file", "rb");
    for (int& b : c) b = std::getc(f);
    std::fclose(f);
  }
  return c[0] == 0x7f && c[1] == 'E' && c[2] == 'L' && c[3] == 'F';
}

namespace {

// The identification bytes at start (stream) or at the file's beginning.
bool read_ident_at(std::FILE* stream, int64_t start, const char* path, uint8_t* ident) {
  // The outcome is held until the position is restored or the file closed, so a short read leaves
  // no trace on the stream. Without a stream, start is ignored.
  void* got;
  if (stream != nullptr) {
    int64_t here = gen_ftell64(stream);
    gen_safe_fseek64(path, stream, start, SEEK_SET);
    got = genelf_fread(stream, ident, EI_NIDENT);
    gen_safe_fseek64(path, stream, here, SEEK_SET);
  } else {
    std::FILE* f = gen_fopen_or_die(path, "object file", "rb");
    got = genelf_fread(f, ident, EI_NIDENT);
    std::fclose(f);
  }
  return got != nullptr;
}

}  // namespace

// The magic is not tested, so the answer has meaning only for a file already known to be ELF.
int genelf_elfbits(std::FILE* stream, int64_t start, const char* path) {
  uint8_t ident[EI_NIDENT];
  if (!read_ident_at(stream, start, path, ident)) return -1;
  if (ident[EI_CLASS] == ELFCLASS32) return 32;
  if (ident[EI_CLASS] == ELFCLASS64) return 64;
  return -1;
}

bool genelf_is_bigendian(std::FILE* stream, const char* path) {
  uint8_t ident[EI_NIDENT];
  if (!read_ident_at(stream, 0, path, ident)) return false;
  return ident[EI_DATA] == ELFDATA2MSB;
}

// --- headers ---

namespace {

template <typename C>
typename C::Ehdr* read_header(std::FILE* stream, typename C::Ehdr* dest) {
  typename C::Ehdr* h = dest;
  if (h == nullptr) {
    h = static_cast<typename C::Ehdr*>(genelf_calloc(sizeof *h));
    if (h == nullptr) return nullptr;
  }
  read_header_body<C>(stream, h);
  // A table offset with a count of 0 marks extended numbering, which the 16-bit field of this form
  // cannot express.
  if (h->e_shnum == 0 && h->e_shoff != 0)
    genelf_error("%s_readheader: Too many ELF sections", C::prefix);
  return h;
}

// The header of one class into Elf_Xheader; left as it was on a bad magic.
template <typename C>
void read_xheader_body(std::FILE* stream, Elf_Xheader* x) {
  typename C::Ehdr h{};
  if (read_header_body<C>(stream, &h)) copy_header(x, h, widen_field);
}

}  // namespace

Elf32_Ehdr* elf_readheader(std::FILE* stream, Elf32_Ehdr* dest) {
  return read_header<Elf32Class>(stream, dest);
}

Elf64_Ehdr* elf64_readheader(std::FILE* stream, Elf64_Ehdr* dest) {
  return read_header<Elf64Class>(stream, dest);
}

void genelf_widen_header(Elf64_Ehdr* out, const Elf32_Ehdr* in) {
  copy_header(out, *in, widen_field);
}

Elf64_Ehdr* genelf_readheader(std::FILE* stream, Elf64_Ehdr* dest, int elfbits) {
  if (elfbits == 64) return elf64_readheader(stream, dest);
  if (elfbits != 32) return nullptr;
  Elf32_Ehdr h32{};
  elf_readheader(stream, &h32);
  Elf64_Ehdr* h = dest;
  if (h == nullptr) {
    h = static_cast<Elf64_Ehdr*>(genelf_calloc(sizeof *h));
    if (h == nullptr) return nullptr;
  }
  genelf_widen_header(h, &h32);
  return h;
}

Elf_Xheader* genelf_readXheader(std::FILE* stream, int64_t start, Elf_Xheader* dest, int elfbits) {
  if (elfbits != 32 && elfbits != 64) {
    genelf_unexpected_elfbits();
    return nullptr;
  }
  Elf_Xheader* x = dest;
  if (x == nullptr) {
    x = static_cast<Elf_Xheader*>(genelf_calloc(sizeof *x));
    if (x == nullptr) return nullptr;
  }
  if (elfbits == 32)
    read_xheader_body<Elf32Class>(stream, x);
  else
    read_xheader_body<Elf64Class>(stream, x);
  // A file with 70000 sections stores 0 here and 70000 in sh_size of section header 0. With no
  // table offset either, there are no sections and the 0 stands.
  if (x->e_shnum == 0 && x->e_shoff != 0) {
    // Extended numbering: section header 0 holds the real count and index.
    Elf64_Shdr* sh0 = genelf_readsectheader(stream, nullptr, 1, abs_offset(start, x->e_shoff),
                                            x->e_shentsize, elfbits);
    if (sh0 == nullptr) {
      genelf_error("genelf_readXheader: Unable to read section header", nullptr);
      // Only a block allocated by this call is freed; a caller's dest stays the caller's.
      if (dest == nullptr) gen_free_hook(x);
      return nullptr;
    }
    if (sh0->sh_size > UINT32_MAX) genelf_overflow();
    x->e_shnum = static_cast<uint32_t>(sh0->sh_size);
    if (x->e_shstrndx == SHN_XINDEX) x->e_shstrndx = sh0->sh_link;
    gen_free_hook(sh0);
  }
  return x;
}

// --- header writers ---

Elf32_Ehdr* genelf_narrow_header(Elf32_Ehdr* out, const Elf64_Ehdr* in) {
  // A 64-bit entry address of 0x100000000 is reported as an overflow; if an error slot lets the
  // call go on, its low 32 bits, 0, are kept.
  copy_header(out, *in, narrow_field);
  return out;
}

namespace {

template <typename C>
int write_header(std::FILE* stream, const typename C::Ehdr* h) {
  gen_safe_fwrite64(nullptr, h->e_ident, 1, EI_NIDENT, stream);
  ehdr_fields(field_writer(stream), *h);
  return 1;
}

}  // namespace

int elf_writeheader(std::FILE* stream, const Elf32_Ehdr* h) {
  return write_header<Elf32Class>(stream, h);
}

int elf64_writeheader(std::FILE* stream, const Elf64_Ehdr* h) {
  return write_header<Elf64Class>(stream, h);
}

int genelf_writeheader(std::FILE* stream, const Elf64_Ehdr* header, int elfbits) {
  if (elfbits == 64) return elf64_writeheader(stream, header);
  if (elfbits != 32) {
    genelf_unexpected_elfbits();
    return 0;
  }
  Elf32_Ehdr h32{};
  genelf_narrow_header(&h32, header);
  return elf_writeheader(stream, &h32);
}

int genelf_writeXheader(std::FILE* stream, const Elf_Xheader* x, Elf64_Shdr* sheader0,
                        int elfbits) {
  if (elfbits != 32 && elfbits != 64) {
    genelf_unexpected_elfbits();
    return 0;
  }
  // The count and the index are cut to 16 bits; section header 0 holds
  // them where they do not fit.
  Elf64_Ehdr h{};
  // A count of 70000 is cut to 4464 here, which is why the branch below must replace it with 0.
  copy_header(&h, *x, cut_field);
  if (x->e_shnum >= SHN_LORESERVE) {
    if (sheader0 == nullptr) {
      genelf_error("genelf_writeXheader: Unable to write ELF header", nullptr);
      return 0;
    }
    // Only the structure in memory changes, so the caller has to write section header 0 after this
    // call for a reader to find the real count.
    sheader0->sh_size = x->e_shnum;
    h.e_shnum = 0;
    // Nesting this test is enough for a valid header: the index is below the count, so it reaches
    // the reserved range only if the count does.
    if (x->e_shstrndx >= SHN_LORESERVE) {
      sheader0->sh_link = x->e_shstrndx;
      h.e_shstrndx = SHN_XINDEX;
    }
  }
  return genelf_writeheader(stream, &h, elfbits);
}
