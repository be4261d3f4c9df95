/*
 * Turns the text that readelf and nm print into plain structs. In parse, a heading line sets which
 * table is being read, and each following line goes to the row reader for that table, which splits
 * it at white space and converts the columns. The Class line of the ELF header sets the address
 * width that the section rows rely on, so the header has to come before the section table. The
 * relocation, dynamic and nm readers work apart from parse and skip lines that do not have the
 * shape of an entry. No reader keeps state between calls.
 */
#include "readelf_text.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace readelf_text {
namespace {

// Quotes the whole input line, so a failed test shows the text that could not be read. Being
// noreturn, it can stand as the last statement of a function that returns a value.
[[noreturn]] void fail(const std::string& what, const std::string& line) {
  throw std::runtime_error("readelf text: " + what + ": '" + line + "'");
}

std::vector<std::string> split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// The whole token has to be a number: stoull alone would take "12g" as 0x12, but here used is 2
// and the size 3, so it throws.
uint64_t hex(const std::string& s) {
  size_t used = 0;
  uint64_t v = std::stoull(s, &used, 16);
  if (used != s.size()) throw std::runtime_error("not hex: " + s);
  return v;
}

// Leading number of a value such as "52 (bytes into file)" or "0x2, abiv2".
uint64_t leading(const std::string& s) { return std::stoull(s, nullptr, 0); }

// A "0x" prefix is refused because 'x' is no hex digit. A word made only of the letters a to f
// passes, so callers also look at the token's width, its position or its neighbours.
bool is_hex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

uint32_t section_type(const std::string& name, const std::string& line) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"NULL", 0},
      {"PROGBITS", 1},
      {"SYMTAB", 2},
      {"STRTAB", 3},
      {"RELA", 4},
      {"HASH", 5},
      {"DYNAMIC", 6},
      {"NOTE", 7},
      {"NOBITS", 8},
      {"REL", 9},
      {"DYNSYM", 11},
      {"INIT_ARRAY", 14},
      {"FINI_ARRAY", 15},
      {"GROUP", 17},
      {"SYMTAB SECTION INDICES", 18},
      {"GNU_HASH", 0x6ffffff6},
      {"ARM_EXIDX", 0x70000001},
      {"ARM_ATTRIBUTES", 0x70000003},
  };
  auto it = kTypes.find(name);
  if (it != kTypes.end()) return it->second;
  // Types without a name of their own are printed as an offset from the base of their range:
  // "LOOS+0x5" gives 0x60000005. The "0x" matters, since leading() picks the base from the prefix.
  if (name.rfind("LOOS+", 0) == 0)
    return 0x60000000u + static_cast<uint32_t>(leading(name.substr(5)));
  if (name.rfind("LOPROC+", 0) == 0)
    return 0x70000000u + static_cast<uint32_t>(leading(name.substr(7)));
  fail("unknown section type " + name, line);
}

// Each letter is one bit and the bits are ORed, so "WA" gives 0x3 and an empty string 0. A letter
// missing from the map throws rather than being dropped, which would make a comparison pass or
// fail for the wrong reason.
uint64_t section_flags(const std::string& letters, const std::string& line) {
  static const std::map<char, uint64_t> kBits = {
      {'W', 0x1},  {'A', 0x2},   {'X', 0x4},   {'M', 0x10},  {'S', 0x20},  {'I', 0x40},
      {'L', 0x80}, {'O', 0x100}, {'G', 0x200}, {'T', 0x400}, {'C', 0x800}, {'E', 0x80000000ull},
  };
  uint64_t f = 0;
  for (char c : letters) {
    auto it = kBits.find(c);
    if (it == kBits.end()) fail(std::string("unknown section flag ") + c, line);
    f |= it->second;
  }
  return f;
}

uint32_t segment_type(const std::string& name, const std::string& line) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"NULL", 0},
      {"LOAD", 1},
      {"DYNAMIC", 2},
      {"INTERP", 3},
      {"NOTE", 4},
      {"PHDR", 6},
      {"TLS", 7},
      {"GNU_EH_FRAME", 0x6474e550},
      {"GNU_STACK", 0x6474e551},
      {"GNU_RELRO", 0x6474e552},
      {"EXIDX", 0x70000001},
  };
  auto it = kTypes.find(name);
  if (it == kTypes.end()) fail("unknown segment type " + name, line);
  return it->second;
}

uint16_t machine(const std::string& name, const std::string& line) {
  static const std::map<std::string, uint16_t> kMachines = {
      {"Intel 80386", 3},
      {"PowerPC", 20},
      {"PowerPC64", 21},
      {"ARM", 40},
      {"Advanced Micro Devices X86-64", 62},
      {"AArch64", 183},
  };
  auto it = kMachines.find(name);
  if (it == kMachines.end()) fail("unknown machine", line);
  return it->second;
}

template <typename T>
uint8_t lookup(const std::map<std::string, uint8_t>& m, const std::string& key,
               const std::string& line) {
  auto it = m.find(key);
  if (it == m.end()) fail("unknown symbol field " + key, line);
  return it->second;
}

// Stores one "key: value" pair. A key that is not listed is ignored, so other lines of the header
// do no harm.
void header_line(Header& h, const std::string& key, const std::string& value,
                 const std::string& line) {
  if (key == "Magic") {
    auto bytes = split(value);
    if (bytes.size() != 16) fail("magic", line);
    for (int i = 0; i < 16; ++i) h.ident[i] = static_cast<uint8_t>(hex(bytes[i]));
  } else if (key == "Type") {
    std::string t = split(value).at(0);
    // A type other than these four does not throw but becomes 0xffff.
    h.type = t == "REL" ? 1 : t == "EXEC" ? 2 : t == "DYN" ? 3 : t == "CORE" ? 4 : 0xffff;
  } else if (key == "Machine") {
    h.machine = machine(value, line);
  } else if (key == "Version" && value.rfind("0x", 0) == 0) {
    // readelf prints two Version lines, one for the ident byte and one for the header field. Only
    // the second has the "0x" form, and that is the one kept here.
    h.version = static_cast<uint32_t>(leading(value));
  } else if (key == "Entry point address") {
    h.entry = leading(value);
  } else if (key == "Start of program headers") {
    h.phoff = leading(value);
  } else if (key == "Start of section headers") {
    h.shoff = leading(value);
  } else if (key == "Flags") {
    h.flags = static_cast<uint32_t>(leading(value));
  } else if (key == "Size of this header") {
    h.ehsize = static_cast<uint16_t>(leading(value));
  } else if (key == "Size of program headers") {
    h.phentsize = static_cast<uint16_t>(leading(value));
  } else if (key == "Number of program headers") {
    h.phnum = static_cast<uint16_t>(leading(value));
  } else if (key == "Size of section headers") {
    h.shentsize = static_cast<uint16_t>(leading(value));
  } else if (key == "Number of section headers" || key == "Section header string table index") {
    // "N", or "N (true)" under extended numbering.
    auto parts = split(value);
    uint32_t raw = static_cast<uint32_t>(leading(parts.at(0)));
    // For "0 (70000)" the parts are "0" and "(70000)"; substr drops the parenthesis and the number
    // ends at the closing one, giving raw 0 and real 70000. Without a second part both are the
    // same.
    uint32_t real = parts.size() > 1 ? static_cast<uint32_t>(leading(parts[1].substr(1))) : raw;
    // Only two keys reach this point, and their first letters, 'N' and 'S', tell them apart.
    if (key[0] == 'N') {
      h.shnum_raw = raw;
      h.shnum = real;
    } else {
      h.shstrndx_raw = raw;
      h.shstrndx = real;
    }
  }
}

Section section_line(const std::string& line, size_t addr_width) {
  Section s;
  size_t open = line.find('['), close = line.find(']');
  // The index may be padded, as in "[ 1]", so it is cut out by its brackets before the rest is
  // split at blanks; stoul skips the padding.
  s.index = static_cast<uint32_t>(std::stoul(line.substr(open + 1, close - open - 1)));
  // The name column is absent for an empty name; the address column is the
  // first token of the address width that follows the type.
  auto t = split(line.substr(close + 1));
  size_t i = 0;
  size_t addr = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].size() == addr_width && is_hex(t[k]) && k + 1 < t.size() && is_hex(t[k + 1])) {
      addr = k;
      break;
    }
  }
  // The type always comes before the address, so 0 can stand for "not found".
  if (addr == 0) fail("section columns", line);
  // Types are one word except "SYMTAB SECTION INDICES"; everything before
  // the type is the name.
  size_t type_words = addr >= 3 && t[addr - 1] == "INDICES" ? 3 : 1;
  // In ".text PROGBITS ADDR ..." addr is 2 and the type takes one word, so a name is left over. In
  // "NULL ADDR ..." addr is 1 and the name stays empty.
  if (addr > type_words) s.name = t[i];
  std::string type;
  for (size_t k = addr - type_words; k < addr; ++k) type += (type.empty() ? "" : " ") + t[k];
  s.type = section_type(type, line);
  s.addr = hex(t[addr]);
  s.offset = hex(t[addr + 1]);
  s.size = hex(t[addr + 2]);
  s.entsize = hex(t[addr + 3]);
  // Four fixed columns start at the address: address, offset, size and entry size. After them come
  // link, info and alignment, with the flags in front only if there are any; so four words mean
  // flags and three mean none.
  size_t rest = t.size() - (addr + 4);
  if (rest == 4) {
    s.flags = section_flags(t[addr + 4], line);
  } else if (rest != 3) {
    fail("section tail", line);
  }
  // Counted from the end, so that a missing flags column does not shift them.
  s.link = static_cast<uint32_t>(std::stoul(t[t.size() - 3]));
  s.info = static_cast<uint32_t>(std::stoul(t[t.size() - 2]));
  s.align = std::stoull(t[t.size() - 1]);
  return s;
}

Segment segment_line(const std::string& line) {
  auto t = split(line);
  // Six columns, at least one word of flags and the alignment make eight.
  if (t.size() < 8) fail("segment columns", line);
  Segment g;
  g.type = segment_type(t[0], line);
  g.offset = leading(t[1]);
  g.vaddr = leading(t[2]);
  g.paddr = leading(t[3]);
  g.filesz = leading(t[4]);
  g.memsz = leading(t[5]);
  // The flags are padded by position and may split into several words: "R E" is two, "RWE" one.
  // Everything between the sixth column and the last is therefore scanned, and "R E" gives 4 | 1 =
  // 5.
  for (size_t k = 6; k + 1 < t.size(); ++k)
    for (char c : t[k]) g.flags |= c == 'R' ? 4 : c == 'W' ? 2 : c == 'E' ? 1 : 0;
  g.align = leading(t.back());
  return g;
}

Symbol symbol_line(const std::string& line) {
  static const std::map<std::string, uint8_t> kTypes = {
      {"NOTYPE", 0}, {"OBJECT", 1}, {"FUNC", 2}, {"SECTION", 3},
      {"FILE", 4},   {"COMMON", 5}, {"TLS", 6}};
  static const std::map<std::string, uint8_t> kBinds = {{"LOCAL", 0}, {"GLOBAL", 1}, {"WEAK", 2}};
  static const std::map<std::string, uint8_t> kVis = {
      {"DEFAULT", 0}, {"INTERNAL", 1}, {"HIDDEN", 2}, {"PROTECTED", 3}};
  auto t = split(line);
  if (t.size() < 7) fail("symbol columns", line);
  Symbol s;
  s.value = hex(t[1]);
  // Base 0 takes the size in decimal as well as with a "0x" prefix.
  s.size = std::stoull(t[2], nullptr, 0);
  s.type = lookup<uint8_t>(kTypes, t[3], line);
  s.bind = lookup<uint8_t>(kBinds, t[4], line);
  s.vis = lookup<uint8_t>(kVis, t[5], line);
  size_t k = 6;
  // A bracketed note may stand between the visibility and the section index, and may itself
  // contain blanks. Skip up to the word that ends in ']', then one more to reach the index.
  if (t[k][0] == '[') {
    while (k < t.size() && t[k].back() != ']') ++k;
    ++k;
  }
  const std::string& ndx = t.at(k);
  s.shndx = ndx == "UND"   ? 0
            : ndx == "ABS" ? 0xfffffff1u
            : ndx == "COM" ? 0xfffffff2u
                           : static_cast<uint32_t>(std::stoul(ndx));
  // The name may be absent, in which case it stays empty.
  if (k + 1 < t.size()) s.name = t[k + 1];
  return s;
}

}  // namespace

Dump parse(const std::string& text) {
  Dump d;
  std::istringstream in(text);
  std::string line;
  enum { kNone, kHeader, kSections, kSegments, kSymbols } where = kNone;
  size_t addr_width = 8;
  while (std::getline(in, line)) {
    if (line.rfind("ELF Header:", 0) == 0) {
      where = kHeader;
      continue;
    }
    if (line.rfind("Section Headers:", 0) == 0) {
      where = kSections;
      continue;
    }
    if (line.rfind("Program Headers:", 0) == 0) {
      where = kSegments;
      continue;
    }
    if (line.rfind("Symbol table '", 0) == 0) {
      size_t a = line.find('\''), b = line.find('\'', a + 1);
      // The table is added before its rows are read, so symtabs.back() below is the table they
      // belong to.
      d.symtabs.push_back({line.substr(a + 1, b - a - 1), {}});
      where = kSymbols;
      continue;
    }
    if (line.empty() || line.rfind("Key to Flags", 0) == 0 || line.rfind(" Section to", 0) == 0) {
      // A blank line ends a table, so that prose after it is not read as rows. The header mode
      // lasts until the next heading.
      if (where != kHeader) where = kNone;
      continue;
    }
    switch (where) {
      case kHeader: {
        size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        std::string key = line.substr(0, colon);
        key = key.substr(key.find_first_not_of(' '));
        std::string value = line.substr(colon + 1);
        size_t v = value.find_first_not_of(' ');
        value = v == std::string::npos ? "" : value.substr(v);
        if (key == "Class") addr_width = value == "ELF64" ? 16 : 8;
        header_line(d.header, key, value, line);
        break;
      }
      case kSections:
        // The column titles contain a '[' too, so they have to be ruled out before the test for a
        // row.
        if (line.find("[Nr]") != std::string::npos) break;
        if (line.find('[') != std::string::npos)
          d.sections.push_back(section_line(line, addr_width));
        break;
      case kSegments:
        if (line.rfind("  Type", 0) == 0 || line.find("[Requesting") != std::string::npos) break;
        d.segments.push_back(segment_line(line));
        break;
      case kSymbols:
        if (line.find("Num:") != std::string::npos) break;
        d.symtabs.back().symbols.push_back(symbol_line(line));
        break;
      case kNone:
        break;
    }
  }
  return d;
}

std::vector<RelocSection> parse_relocs(const std::string& text) {
  std::vector<RelocSection> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Relocation section '", 0) == 0) {
      // 20 is the length of the heading's prefix including its opening quote, so the search finds
      // the closing one.
      size_t end = line.find('\'', 20);
      if (end == std::string::npos) fail("relocation section", line);
      RelocSection rs;
      rs.name = line.substr(20, end - 20);
      out.push_back(rs);
      continue;
    }
    if (out.empty()) continue;
    if (line.find("Offset") != std::string::npos) {
      // The column titles come before the entries and name an addend column only for RELA, which
      // decides how the entries below are read.
      out.back().rela = line.find("Addend") != std::string::npos;
      continue;
    }
    auto t = split(line);
    if (t.size() < 3 || !is_hex(t[0]) || !is_hex(t[1])) continue;
    Reloc r;
    r.offset = hex(t[0]);
    r.info = hex(t[1]);
    if (out.back().rela) {
      // "name + c", "name - 8", or a bare addend when there is no symbol.
      const std::string& last = t.back();
      int64_t v = static_cast<int64_t>(hex(last));
      // The sign is a word of its own: "main - 4" ends in "-", "4" and gives -4.
      if (t.size() >= 2 && t[t.size() - 2] == "-") v = -v;
      r.addend = v;
    }
    out.back().entries.push_back(r);
  }
  return out;
}

std::vector<DynEntry> parse_dynamic(const std::string& text) {
  std::vector<DynEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto t = split(line);
    if (t.size() < 3 || t[0].rfind("0x", 0) != 0 || t[1].front() != '(') continue;
    DynEntry d;
    d.tag = static_cast<int64_t>(hex(t[0].substr(2)));
    // At most ten characters means "0x" and eight digits, a 32-bit tag. It is sign-extended, so
    // "0xfffffffe" becomes -2.
    if (t[0].size() <= 10) d.tag = static_cast<int32_t>(d.tag);
    const std::string& v = t[2];
    if (v.rfind("0x", 0) == 0) {
      d.has_value = true;
      d.value = hex(v.substr(2));
    } else if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) {
      d.has_value = true;
      d.value = std::stoull(v);
    }
    // An entry whose value is text, such as a library name, is kept with has_value false.
    out.push_back(d);
  }
  return out;
}

std::vector<NmSymbol> parse_nm(const std::string& text) {
  std::vector<NmSymbol> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto t = split(line);
    // A row is exactly address, one-letter kind and name. Other lines, such as a symbol without an
    // address, are dropped.
    if (t.size() != 3 || !is_hex(t[0]) || t[1].size() != 1) continue;
    out.push_back({hex(t[0]), t[1][0], t[2]});
  }
  return out;
}

}  // namespace readelf_text
