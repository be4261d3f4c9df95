// Values read through a section's relocations: each relocated value becomes
// a symbolic address (symbol number and addend) or an absolute address.
#include <cstdint>
#include <cstdio>

#include "base/messages/genout.h"
#include "elf/elf_reader.h"
#include "elf/elf_stdio.h"

// Turns raw values read from one section into symbolic or absolute addresses by way of that
// section's relocation table. load comes first: it fills the map, keyed by the entries' offsets,
// that resolve and type_at search. The read members take the reader's current offset as the key,
// so the reader must stand in the section that was loaded. They read the value, advance the
// counted offset and hand both to resolve; read_position then has the reader turn the result into
// a section position.
bool elf_reader_relocs::load(int32_t section_index) {
  section = section_index;
  relocations.clear();
  has_addends = false;
  uint32_t n = reader->section_count();
  uint32_t rel = 0;
  while (rel < n && !(reader->sheaders[rel].sh_info == static_cast<uint32_t>(section_index) &&
                      (reader->sheaders[rel].sh_type == 4 || reader->sheaders[rel].sh_type == 9)))
    ++rel;
  if (rel == n || section_index < 0) return false;
  const Elf64_Shdr& sh = reader->sheaders[rel];
  bool rela = sh.sh_type == 4;
  bool wide = reader->elf_class == 64;
  uint64_t entsize = rela ? (wide ? 24 : 12) : (wide ? 16 : 8);
  // A table that runs past the end of the file is not read.
  int64_t file_size = elfio_file_size(reader->stream);
  // The offset is compared first so that the subtraction in the size test cannot wrap.
  if (file_size >= 0 && (sh.sh_offset > static_cast<uint64_t>(file_size) ||
                         sh.sh_size > static_cast<uint64_t>(file_size) - sh.sh_offset))
    return false;
  elf_position saved = reader->curr_position;
  if (!reader->seek_to_position(static_cast<int32_t>(rel), 0)) return false;
  uint64_t count = sh.sh_size / entsize;
  std::FILE* f = reader->stream;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t offset;
    elf_reloc_value v{0, 0};
    if (wide) {
      offset = elf_readxword(f);
      v.r_info = elf_readxword(f);
      if (rela) v.r_addend = static_cast<int64_t>(elf_readxword(f));
    } else {
      offset = elf_readword(f);
      // resolve expects the symbol in the high 32 bits and the type in the low ones, also for
      // 32-bit files.
      v.r_info = genelf_widen_rinfo(elf_readword(f));
      if (rela) v.r_addend = static_cast<int32_t>(elf_readword(f));
    }
    reader->curr_position.offset += entsize;
    relocations.insertUnique({offset, v});  // the first entry for an offset wins
  }
  has_addends = rela && !reader->addend_in_contents;
  reader->seek_to_position(saved);
  return true;
}

bool elf_reader_relocs::resolve(elf_position* out, uint64_t offset, uint64_t value) {
  auto* node = relocations.find(offset);
  if (node == nullptr) {
    *out = {-1, value};
    return false;
  }
  const elf_reloc_value& r = node->entry.value;
  int32_t type = static_cast<int32_t>(r.r_info & 0xffffffffu);
  int32_t number = static_cast<int32_t>(r.r_info >> 32);
  // Symbol value plus addend minus place, with the value read left unused: st_value 0x1000, addend
  // -4 and offset 0x20 give absolute 0xfdc.
  if (reader->pcrel_reloc_type != 0 && type == reader->pcrel_reloc_type) {
    const Elf_Xsym* sym = reader->symbol(number);
    if (sym == nullptr) {
      gen_error("Relocation at 0x%I64x has invalid symbol number %d\n", offset, number);
      gen_call_exit_hook(1);
    }
    *out = {-1, sym->st_value + static_cast<uint64_t>(r.r_addend) - offset};
    return true;
  }
  // With has_addends the addend replaces the value read. Otherwise they are summed, so a REL entry
  // (addend 0) over a stored 8 gives (number, 8).
  uint64_t addend = static_cast<uint64_t>(r.r_addend);
  *out = {number, has_addends ? addend : value + addend};
  return true;
}

int32_t elf_reader_relocs::type_at(uint64_t offset) {
  auto* node = relocations.find(offset);
  return node == nullptr ? 0 : static_cast<int32_t>(node->entry.value.r_info & 0xff);
}

bool elf_reader_relocs::read_address32(elf_position* out) {
  reader->use_byte_order();
  uint64_t at = reader->curr_position.offset;
  uint32_t v = elf_readword(reader->stream);
  reader->curr_position.offset += 4;
  return resolve(out, at, v);
}

bool elf_reader_relocs::read_address(elf_position* out) {
  if (reader->elf_class != 64) return read_address32(out);
  reader->use_byte_order();
  uint64_t at = reader->curr_position.offset;
  uint64_t v = elf_readxword(reader->stream);
  reader->curr_position.offset += 8;
  return resolve(out, at, v);
}

bool elf_reader_relocs::read_position(elf_position* out, const char* section_name) {
  elf_position symbolic;
  // The result can be ignored: without a relocation, symbolic is (-1, value), which is then
  // resolved as an absolute address.
  read_address32(&symbolic);
  if (section_name != nullptr) return reader->resolve_in_section(out, symbolic, section_name);
  return reader->resolve(out, symbolic, -1);
}
