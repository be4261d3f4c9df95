/*
 * Serializes an in-memory description of an ELF image into bytes, for 32- or 64-bit classes and
 * either byte order. The helpers produce symbol, string and word tables that can serve as section
 * data; build then lays out header, section data, program headers and section headers, in that
 * order. Explicit values in the image can override computed header fields, so the result may
 * deliberately disagree with its real layout.
 */
#include "elf_builder.h"

#include <stdexcept>

#include "support/files.h"

namespace elf_builder {

Bytes symbols(const Image& image, const std::vector<Symbol>& syms) {
  Out o;
  o.big = image.big;
  for (const Symbol& s : syms) {
    if (image.bits == 64) {
      // The 64-bit entry puts info, other and shndx before value and size; the 32-bit one puts
      // them last.
      o.u32(s.name);
      o.u8(s.info);
      o.u8(s.other);
      o.u16(s.shndx);
      o.u64(s.value);
      o.u64(s.size);
    } else {
      o.u32(s.name);
      o.u32(s.value);
      o.u32(s.size);
      o.u8(s.info);
      o.u8(s.other);
      o.u16(s.shndx);
    }
  }
  return o.bytes;
}

Bytes strings(const std::vector<std::string>& names, std::vector<uint32_t>* offsets) {
  // Byte 0 is the empty name, so real offsets start at 1: {"a", "bc"} gives offsets 1 and 3 in 6
  // bytes. Offsets are appended to the caller's vector, which is not cleared first.
  Bytes b{0};
  for (const auto& n : names) {
    if (offsets != nullptr) offsets->push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
  }
  return b;
}

Bytes words(const Image& image, const std::vector<uint32_t>& values) {
  Out o;
  o.big = image.big;
  for (uint32_t v : values) o.u32(v);
  return o.bytes;
}

Bytes build(const Image& image) {
  const bool is64 = image.bits == 64;
  Out o;
  o.big = image.big;
  std::vector<Section> secs;
  // Index 0 is the reserved null section, so the caller's sections start at index 1.
  secs.push_back(Section{});
  secs[0].type = 0;
  secs[0].align = 0;
  for (const auto& s : image.sections) secs.push_back(s);
  Section shstr;
  shstr.name = ".shstrtab";
  shstr.type = 3;
  secs.push_back(shstr);
  std::vector<std::string> names;
  for (size_t i = 1; i < secs.size(); ++i) names.push_back(secs[i].name);
  std::vector<uint32_t> name_off;
  // The name table holds its own name too, so it must be added to secs before the names are
  // collected.
  secs.back().data = strings(names, &name_off);
  for (size_t i = 1; i < secs.size(); ++i)
    if (secs[i].name_offset == UINT32_MAX) secs[i].name_offset = name_off[i - 1];
  secs[0].name_offset = 0;

  const uint64_t ehsize = is64 ? 64 : 52;
  const uint64_t shent = is64 ? 64 : 40;
  const uint64_t phent = is64 ? 56 : 32;
  const uint64_t shentsize = image.shentsize ? image.shentsize : shent;
  const uint64_t phentsize = image.phentsize ? image.phentsize : phent;

  // Data after the header, then program headers, then section headers.
  Bytes body;
  std::vector<uint64_t> offsets(secs.size(), 0);
  // pos is a file offset while body starts after the header, so the two differ by ehsize. With
  // 32-bit headers the first section moves from 52 to 56.
  uint64_t pos = ehsize;
  for (size_t i = 1; i < secs.size(); ++i) {
    while (pos % 8) {
      body.push_back(0);
      ++pos;
    }
    offsets[i] = pos;
    body.insert(body.end(), secs[i].data.begin(), secs[i].data.end());
    pos += secs[i].data.size();
  }
  while (pos % 8) {
    body.push_back(0);
    ++pos;
  }
  uint64_t phoff = image.segments.empty() ? 0 : pos;
  pos += image.segments.size() * phentsize;
  uint64_t shoff = pos;
  uint64_t count = secs.size();
  uint64_t strndx = secs.size() - 1;

  // Header.
  const uint8_t ident[16] = {0x7f,
                             'E',
                             'L',
                             'F',
                             static_cast<uint8_t>(is64 ? 2 : 1),
                             static_cast<uint8_t>(image.data_byte ? image.data_byte
                                                  : image.big     ? 2
                                                                  : 1),
                             1};
  for (uint8_t b : ident) o.u8(b);
  o.u16(image.type);
  o.u16(image.machine);
  o.u32(1);
  o.put(image.entry, is64 ? 8 : 4);
  o.put(phoff, is64 ? 8 : 4);
  o.put(shoff, is64 ? 8 : 4);
  o.u32(image.flags);
  o.u16(ehsize);
  o.u16(phentsize);
  o.u16(image.segments.size());
  o.u16(shentsize);
  // Extended numbering stores 0 and 0xffff here and moves the real count and string table index to
  // section 0's size and link. With one caller section those are 3 and 2.
  o.u16(image.extended ? 0 : count);
  o.u16(image.extended ? 0xffff : strndx);
  o.bytes.insert(o.bytes.end(), body.begin(), body.end());

  for (const Segment& g : image.segments) {
    size_t start = o.bytes.size();
    if (is64) {
      o.u32(g.type);
      o.u32(g.flags);
      o.u64(g.offset);
      o.u64(g.vaddr);
      o.u64(g.paddr);
      o.u64(g.filesz);
      o.u64(g.memsz);
      o.u64(g.align);
    } else {
      o.u32(g.type);
      o.u32(g.offset);
      o.u32(g.vaddr);
      o.u32(g.paddr);
      o.u32(g.filesz);
      o.u32(g.memsz);
      o.u32(g.flags);
      o.u32(g.align);
    }
    o.pad_to(start + phentsize);
  }
  for (size_t i = 0; i < secs.size(); ++i) {
    const Section& s = secs[i];
    size_t start = o.bytes.size();
    // An explicit size or offset changes only the header; the data stays where the layout put it.
    uint64_t size = s.size != UINT64_MAX ? s.size : s.data.size();
    uint64_t off = s.offset != UINT64_MAX ? s.offset : offsets[i];
    uint32_t link = s.link;
    if (i == 0 && image.extended) {
      size = count;
      link = static_cast<uint32_t>(strndx);
    }
    int w = is64 ? 8 : 4;
    o.u32(s.name_offset);
    o.u32(s.type);
    o.put(s.flags, w);
    o.put(s.addr, w);
    o.put(off, w);
    o.put(size, w);
    o.u32(link);
    o.u32(s.info);
    o.put(s.align, w);
    o.put(s.entsize, w);
    o.pad_to(start + shentsize);
  }
  return o.bytes;
}

void write_file(const std::string& path, const Bytes& bytes) {
  if (!testsupport::write_file(path, bytes)) throw std::runtime_error("cannot write " + path);
}

}  // namespace elf_builder
