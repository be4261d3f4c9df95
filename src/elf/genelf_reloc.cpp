// Readers of relocation, dynamic and line-fix tables in both classes, and
// the master line-fix record.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/memory/indgen.h"
#include "elf/genelf.h"
#include "elf/genelf_internal.h"

using namespace genelf_detail;

// ELF32 packs the symbol index into the upper 24 bits of r_info and the type into the low 8, while
// ELF64 gives each of them 32 bits. So 0x503 (symbol 5, type 3) becomes 0x0000000500000003. The
// cast comes before the left shift because a 32-bit value cannot be shifted by 32.
uint64_t genelf_widen_rinfo(uint32_t info32) {
  return (static_cast<uint64_t>(info32 >> 8) << 32) | (info32 & 0xff);
}

uint32_t genelf_narrow_rinfo(uint64_t info64) {
  uint64_t symbol = info64 >> 32;
  uint64_t type = info64 & 0xffffffffu;
  // The ELF32 form has room for a 24-bit symbol index and an 8-bit type, so symbol 0x1000000 or
  // type 0x100 is reported as an overflow.
  if (symbol > 0xffffff || type > 0xff) genelf_overflow();
  return static_cast<uint32_t>((symbol << 8) | (type & 0xff));
}

namespace {

// Seeks, checks that count entries of size bytes lie in the file and gives
// the array to fill (dest, or a new block flagged in *allocated).
template <typename T>
T* open_table(std::FILE* stream, T* dest, uint64_t count, int64_t offset, uint64_t size,
              bool* allocated) {
  *allocated = false;
  // The seek comes first because table_fits is given no offset and so depends on where the stream
  // stands.
  if (!seek_to_table(stream, offset, nullptr)) return nullptr;
  if (!table_fits(stream, count, size)) return nullptr;
  // A caller's array is handed back after the same checks as a new block, and *allocated stays
  // false because the caller keeps ownership.
  if (dest != nullptr) return dest;
  // With no destination, an empty table gives null just as a failure does, so callers cannot tell
  // the two apart by the pointer.
  if (count == 0) return nullptr;
  // The block is sized by the struct in memory, whereas the check above used the entry size on
  // file.
  T* block = static_cast<T*>(malloc_array(count, sizeof(T)));
  *allocated = block != nullptr;
  return block;
}

// A table of one class: each entry's fields in file order.
template <typename T, typename Fields>
T* read_table(std::FILE* stream, T* dest, uint64_t count, int64_t offset, uint64_t size,
              Fields fields) {
  bool allocated;
  T* table = open_table(stream, dest, count, offset, size, &allocated);
  if (table == nullptr) return nullptr;
  // The stream position carries the reading from one entry to the next, so fields must consume
  // exactly one entry per call.
  for (uint64_t i = 0; i < count; ++i) fields(field_reader(stream), table[i]);
  return table;
}

// An offset of the ELF32 readers: -1 or a value that fits 32 bits.
bool fits_offset32(int64_t offset) {
  // The value -1 passes because it means "read from the current position". Anything else must
  // survive the later cast to int32_t: 0x7fffffff is accepted, while 0x80000000 would turn
  // negative and is refused.
  if (offset == -1 || (offset >= 0 && offset <= INT32_MAX)) return true;
  genelf_overflow();
  return false;
}

// The class-generic frame: the 64-bit readers fill the destination
// directly; the 32-bit ones fill a temporary that is widened.
// file32 and file64 are the entry sizes on file.
template <typename Wide, typename Narrow, typename Read64, typename Read32, typename Widen>
Wide* read_generic(std::FILE* stream, Wide* dest, uint64_t count, int64_t offset, int elfbits,
                   uint64_t file32, uint64_t file64, Read64 read64, Read32 read32, Widen widen) {
  if (elfbits != 32 && elfbits != 64) {
    genelf_unexpected_elfbits();
    return nullptr;
  }
  // An empty table returns the destination as given, null included, without a seek or a read.
  if (count == 0) return dest;
  Wide* out = dest;
  if (out == nullptr) {
    // A count the file cannot hold is refused before allocating for it.
    if (!seek_to_table(stream, offset, nullptr) ||
        !table_fits(stream, count, elfbits == 64 ? file64 : file32))
      return nullptr;
    // From here on out may be a block made by this function, and dest == nullptr is the test for
    // that on the failure paths below, so a caller's array is not freed.
    out = static_cast<Wide*>(malloc_array(count, sizeof(Wide)));
    if (out == nullptr) return nullptr;
  }
  if (elfbits == 64) {
    // The reader receives out, which is not null here, so it fills that array in place and makes
    // no block of its own. It repeats the seek with the same offset.
    if (read64(out) == nullptr) {
      if (dest == nullptr) gen_free_hook(out);
      return nullptr;
    }
    return out;
  }
  // The ELF32 entries have another layout, so they go into a temporary block that read32 allocates
  // and this function must free.
  Narrow* tmp = read32();
  // Since count is not zero here, null means that the read failed and not that the table was
  // empty.
  if (tmp == nullptr) {
    if (dest == nullptr) gen_free_hook(out);
    return nullptr;
  }
  for (uint64_t i = 0; i < count; ++i) widen(&out[i], tmp[i]);
  gen_free_hook(tmp);
  return out;
}

}  // namespace

// --- REL ---

Elf32_Rel* elf_readrel(std::FILE* stream, Elf32_Rel* dest, uint64_t count, int32_t offset) {
  // The int32_t offset is sign-extended on its way to read_table, so -1 keeps its special meaning.
  return read_table(stream, dest, count, offset, Elf32Class::rel_size, rel_fields);
}

Elf64_Rel* elf64_readrel(std::FILE* stream, Elf64_Rel* dest, uint64_t count, int64_t offset) {
  return read_table(stream, dest, count, offset, Elf64Class::rel_size, rel_fields);
}

Elf64_Rel* genelf_readrel(std::FILE* stream, Elf64_Rel* dest, uint64_t count, int64_t offset,
                          int elfbits) {
  // This check must precede read_generic, whose 32-bit callback casts the offset to int32_t. A
  // class other than 32 or 64 passes through and is reported there.
  if (elfbits == 32 && !fits_offset32(offset)) return nullptr;
  return read_generic<Elf64_Rel, Elf32_Rel>(
      stream, dest, count, offset, elfbits, Elf32Class::rel_size, Elf64Class::rel_size,
      [&](Elf64_Rel* out) { return elf64_readrel(stream, out, count, offset); },
      [&] { return elf_readrel(stream, nullptr, count, static_cast<int32_t>(offset)); },
      [](Elf64_Rel* w, const Elf32_Rel& n) {
        w->r_offset = n.r_offset;
        // Plain zero extension would be wrong: 0x503 would then read as symbol 0 with type 0x503.
        w->r_info = genelf_widen_rinfo(n.r_info);
      });
}

// --- RELA ---

Elf32_Rela* elf_readrela(std::FILE* stream, Elf32_Rela* dest, uint64_t count, int32_t offset) {
  return read_table(stream, dest, count, offset, Elf32Class::rela_size, rela_fields);
}

Elf64_Rela* elf64_readrela(std::FILE* stream, Elf64_Rela* dest, uint64_t count, int64_t offset) {
  return read_table(stream, dest, count, offset, Elf64Class::rela_size, rela_fields);
}

Elf64_Rela* genelf_readrela(std::FILE* stream, Elf64_Rela* dest, uint64_t count, int64_t offset,
                            int elfbits) {
  if (elfbits == 32 && !fits_offset32(offset)) return nullptr;
  return read_generic<Elf64_Rela, Elf32_Rela>(
      stream, dest, count, offset, elfbits, Elf32Class::rela_size, Elf64Class::rela_size,
      [&](Elf64_Rela* out) { return elf64_readrela(stream, out, count, offset); },
      [&] { return elf_readrela(stream, nullptr, count, static_cast<int32_t>(offset)); },
      [](Elf64_Rela* w, const Elf32_Rela& n) {
        w->r_offset = n.r_offset;
        w->r_info = genelf_widen_rinfo(n.r_info);
        // Addends are signed in both ELF classes, so the assignment sign-extends and -4 stays -4.
        w->r_addend = n.r_addend;
      });
}

// --- dynamic entries ---

Elf32_Dyn* elf_readdyn(std::FILE* stream, Elf32_Dyn* dest, uint32_t count, int32_t offset) {
  return read_table(stream, dest, count, offset, Elf32Class::dyn_size, dyn_fields);
}

Elf64_Dyn* elf64_readdyn(std::FILE* stream, Elf64_Dyn* dest, uint64_t count, int64_t offset) {
  return read_table(stream, dest, count, offset, Elf64Class::dyn_size, dyn_fields);
}

Elf64_Dyn* genelf_readdyn(std::FILE* stream, Elf64_Dyn* dest, uint64_t count, int64_t offset,
                          int elfbits) {
  // Another class is refused here without a message, before read_generic could report it.
  if (elfbits != 32 && elfbits != 64) return nullptr;
  if (elfbits == 32) {
    if (!fits_offset32(offset)) return nullptr;
    // The ELF32 reader takes a 32-bit count. Without this check 0x100000001 would be cut to 1, and
    // the widening loop would run past the one entry read.
    if (count > UINT32_MAX) {
      genelf_overflow();
      return nullptr;
    }
  }
  return read_generic<Elf64_Dyn, Elf32_Dyn>(
      stream, dest, count, offset, elfbits, Elf32Class::dyn_size, Elf64Class::dyn_size,
      [&](Elf64_Dyn* out) { return elf64_readdyn(stream, out, count, offset); },
      [&] {
        return elf_readdyn(stream, nullptr, static_cast<uint32_t>(count),
                           static_cast<int32_t>(offset));
      },
      [](Elf64_Dyn* w, const Elf32_Dyn& n) {
        // Tags sign-extend, values zero-extend, whatever the tag's kind.
        *w = convert_entry<Elf64_Dyn>(n, dyn_fields, widen_field);
      });
}

// --- line-fix records ---

Elf32_Linefix* elf_read_linefix(std::FILE* stream, Elf32_Linefix* dest, uint64_t count,
                                int64_t offset) {
  return read_table(stream, dest, count, offset, Elf32Class::linefix_size, linefix_fields);
}

Elf64_Linefix* elf64_read_linefix(std::FILE* stream, Elf64_Linefix* dest, uint64_t count,
                                  int64_t offset) {
  return read_table(stream, dest, count, offset, Elf64Class::linefix_size, linefix_fields);
}

Elf64_Linefix* genelf_read_linefix(std::FILE* stream, Elf64_Linefix* dest, uint64_t count,
                                   int64_t offset, int elfbits) {
  // No offset check is needed here, as the ELF32 line-fix reader takes a 64-bit offset too.
  return read_generic<Elf64_Linefix, Elf32_Linefix>(
      stream, dest, count, offset, elfbits, Elf32Class::linefix_size, Elf64Class::linefix_size,
      [&](Elf64_Linefix* out) { return elf64_read_linefix(stream, out, count, offset); },
      [&] { return elf_read_linefix(stream, nullptr, count, offset); },
      [](Elf64_Linefix* w, const Elf32_Linefix& n) {
        *w = convert_entry<Elf64_Linefix>(n, linefix_fields, widen_field);
      });
}

const char* genelf_read_master_linefix(std::FILE* stream, int64_t offset, int elfbits) {
  // One buffer for the library: each call overwrites what the last returned.
  // The body follows the record's kind word.
  constexpr uint64_t body32 = Elf32Class::linefix_size - sizeof(uint32_t);
  constexpr uint64_t body64 = Elf64Class::linefix_size - sizeof(uint32_t);
  // The extra byte holds the terminating zero after a full ELF64 body.
  static char body[body64 + 1];
  if (elfbits != 32 && elfbits != 64) {
    genelf_unexpected_elfbits();
    return "";
  }
  // With offset -1 the kind word is neither read nor checked, so the stream must already stand at
  // the body just behind it.
  if (offset != -1) {
    if (!seek_to_table(stream, offset, nullptr)) return "";
    uint32_t kind = elf_readword(stream);
    if (kind != 6 && kind != 7) ERROR_EXIT(1, "genelf_read_master_linefix: unexpected type");
  }
  size_t n = elfbits == 32 ? body32 : body64;
  // Clearing the whole buffer keeps the tail of an earlier, longer record from showing up behind
  // this one.
  std::memset(body, 0, sizeof body);
  if (genelf_fread(stream, body, n) == nullptr) {
    // A failed read may have stored part of the body, so the string is made empty again.
    body[0] = '\0';
    return body;
  }
  body[n] = '\0';
  return body;
}
