// The ELF reader's symbols and addresses: lookups by number, name and
// position, symbolic addresses, the section and segment address tables,
// secondary symbol files and the hex dump.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "elf/elf_reader.h"
#include "elf/elf_stdio.h"
#include "elf/genelf_internal.h"
#include "util/containers/ut_timemap.h"

using genelf_detail::elf_reader_internal_error;

namespace {

// Finds symbols by number, name or position, and converts between section positions, addresses and
// symbolic addresses, using the tables held by the reader. Symbolic addresses pass through
// resolve, which sends absolute ones to the section address table and the others to their symbol's
// section. The section and segment tables hold pointers into the reader's own headers, sorted for
// searching, and are built on first use unless the caller built them before. The caller owns and
// fills the symbol indexes. What st_value means depends on the file: an offset in its section when
// relocatable, an address otherwise.
const char kAssertSegments[] =
    "../src/tarnwick/elf_reader:%d: Assertion failure (pheader_offset_table.empty())";
const char kAssertSections[] =
    "../src/tarnwick/elf_reader:%d: Assertion failure (section_address_table.empty())";
constexpr int32_t kLineSegments = 406;
constexpr int32_t kLineSections = 481;

// The binding is the high four bits of st_info: 0x12 gives 1, global, while 0x02 gives 0, local,
// and is refused.
bool is_global_or_weak(const Elf_Xsym* s) {
  int bind = s->st_info >> 4;
  return bind == 1 || bind == 2;
}

// The entry of a table ordered by the u64 at key_offset that holds wanted:
// found by halving, then scanned forward from the first entry of its start.
template <typename T, typename Contains>
int32_t search_table(const elf_ptr_vector<T>& table, uint32_t key_offset, const T& probe,
                     uint64_t wanted, Contains contains) {
  int32_t i = ptrarray_bsearch(reinterpret_cast<void* const*>(table.items), table.count, &probe,
                               key_offset);
  if (i < 0) return -1;
  // The key is read by byte offset, so one search serves segments by p_offset and sections by
  // sh_addr.
  auto start_of = [&](int32_t k) {
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(table.items[k]) + key_offset, sizeof v);
    return v;
  };
  while (i > 0 && start_of(i - 1) == start_of(i)) --i;
  // Several entries may share a start, and the first of them need not contain wanted. The scan
  // goes on until an entry starts past wanted, so contains can subtract the start without
  // wrapping.
  for (; i < table.count && start_of(i) <= wanted; ++i)
    if (contains(*table.items[i])) return i;
  return -1;
}

}  // namespace

bool elf_reader_section_less::operator()(const Elf_Xsym* a, const Elf_Xsym* b) const {
  // Both fields compare as unsigned, so a probe made from section -1 sorts behind the real
  // sections.
  if (a->st_shndx != b->st_shndx) return a->st_shndx < b->st_shndx;
  return a->st_value < b->st_value;
}

Elf_Xsym* elf_symbol_name_index_find(elf_symbol_name_index* index, const char* name,
                                     int32_t* out_count) {
  // Cleared before the early return, so a null index or name also reports 0.
  if (out_count != nullptr) *out_count = 0;
  if (index == nullptr || name == nullptr) return nullptr;
  elf_symbol_name_index::Position p = index->lowerBound(name);
  Elf_Xsym* first = nullptr;
  int32_t n = 0;
  // Equal names lie next to each other in the index, so the walk ends at the first different one;
  // the count costs a step per duplicate.
  for (; p != index->end() && std::strcmp(elf_symbol_name_index::key(p), name) == 0;
       p = elf_symbol_name_index::next(p)) {
    if (first == nullptr) first = elf_symbol_name_index::entry(p).value;
    ++n;
  }
  if (out_count != nullptr) *out_count = n;
  return first;
}

const char* elf_position_text(elf_position position) {
  // The next call overwrites the text: two results used in one print call would show the same
  // position. Section 3 with offset 0x40 reads "SecOff:3:0x40".
  static char text[64];
  if (position.section == -1)
    gen_snprintf(text, sizeof text, "NoSec:0x%I64x", position.offset);
  else
    gen_snprintf(text, sizeof text, "SecOff:%d:0x%I64x", position.section, position.offset);
  return text;
}

const char* elf_position_short_text(elf_position position) {
  static char text[64];
  if (position.section == -1)
    gen_snprintf(text, sizeof text, "0x%I64x", position.offset);
  else
    gen_snprintf(text, sizeof text, "%d:0x%I64x", position.section, position.offset);
  return text;
}

// --- symbols ---

Elf_Xsym* elf_reader::symbol(int32_t number) const {
  if (symtab == nullptr || number < 0 || number >= symtab->symbol_count) return nullptr;
  return &symtab->symbols[number];
}

int32_t elf_reader::symbol_number(const Elf_Xsym* sym) const {
  if (symtab == nullptr || sym == nullptr || symtab->symbols == nullptr) return -1;
  // A symbol outside the .symtab block, such as a dynamic one, has no number here.
  if (sym < symtab->symbols || sym >= symtab->symbols + symtab->symbol_count) return -1;
  return static_cast<int32_t>(sym - symtab->symbols);
}

const char* elf_reader::symbol_name(const Elf_Xsym* sym) const {
  // The bound keeps st_name inside the strings, and the NUL kept past their end stops a last name
  // that lacks its own.
  if (sym == nullptr || symtab == nullptr || symtab->strings == nullptr ||
      sym->st_name >= symtab->strings_size)
    return nullptr;
  return symtab->strings + sym->st_name;
}

const char* elf_reader::dynamic_symbol_name(const Elf_Xsym* sym) const {
  if (sym == nullptr || symtab == nullptr || symtab->dynamic_strings == nullptr ||
      sym->st_name >= symtab->dynamic_strings_size)
    return nullptr;
  return symtab->dynamic_strings + sym->st_name;
}

void elf_reader::add_to_indexes(Elf_Xsym* sym, const char* name, elf_symbol_name_index* names,
                                elf_symbol_address_index* addresses) {
  // A symbol without a usable name still enters the address index. Either index may be null when
  // the caller wants just the other.
  if (names != nullptr && name != nullptr) names->insertEqual({name, sym});
  if (addresses != nullptr) addresses->insertEqual({sym});
}

void elf_reader::index_global_symbols(elf_symbol_name_index* names,
                                      elf_symbol_address_index* addresses) {
  for (int32_t i = 0; symtab != nullptr && i < symtab->symbol_count; ++i) {
    Elf_Xsym* s = &symtab->symbols[i];
    // Binding is the sole test, so undefined symbols are indexed too.
    if (is_global_or_weak(s)) add_to_indexes(s, symbol_name(s), names, addresses);
  }
}

void elf_reader::index_symbols(elf_symbol_name_index* names, elf_symbol_address_index* addresses,
                               elf_symbol_filter filter) {
  for (int32_t i = 0; symtab != nullptr && i < symtab->symbol_count; ++i) {
    Elf_Xsym* s = &symtab->symbols[i];
    const char* name = symbol_name(s);
    // The filter must accept a null name, which is what symbol_name gives when st_name lies past
    // the strings.
    if (filter == nullptr || !filter(s, name)) add_to_indexes(s, name, names, addresses);
  }
}

void elf_reader::index_dynamic_symbols(elf_symbol_name_index* names,
                                       elf_symbol_address_index* addresses) {
  for (int32_t i = 0; symtab != nullptr && i < symtab->dynamic_symbol_count; ++i) {
    Elf_Xsym* s = &symtab->dynamic_symbols[i];
    const char* name = dynamic_symbol_name(s);
    // Unlike the .symtab loops, this one drops symbols with an empty or unreadable name from the
    // address index as well.
    if (name != nullptr && *name != '\0' && is_global_or_weak(s))
      add_to_indexes(s, name, names, addresses);
  }
}

// --- lookups ---

Elf_Xsym elf_reader::search_record(elf_position position) const {
  Elf_Xsym probe{};
  probe.st_shndx = static_cast<uint32_t>(position.section);
  // The probe must use the same kind of value as the symbols it is compared with. In a linked
  // file, offset 0x20 of a section at 0x401000 becomes 0x401020; in a relocatable one it stays
  // 0x20.
  probe.st_value = is_relocatable() ? position.offset : section_address(position);
  return probe;
}

Elf_Xsym* elf_reader::symbol_at(elf_symbol_address_index* index, elf_position position) {
  if (index == nullptr) return nullptr;
  Elf_Xsym probe = search_record(position);
  elf_symbol_address_index::Position p = index->lowerBound(&probe);
  if (p == index->end()) return nullptr;
  const Elf_Xsym* s = elf_symbol_address_index::key(p);
  // The lower bound may be a later symbol or one of a later section, so both fields are checked
  // for an exact match.
  if (s->st_shndx != probe.st_shndx || s->st_value != probe.st_value) return nullptr;
  return const_cast<Elf_Xsym*>(s);
}

Elf_Xsym* elf_reader::symbol_before(elf_symbol_address_index* index, elf_position position) {
  if (index == nullptr) return nullptr;
  Elf_Xsym probe = search_record(position);
  elf_symbol_address_index::Position p = index->floorNode(&probe);
  if (p == index->end()) return nullptr;
  const Elf_Xsym* s = elf_symbol_address_index::key(p);
  // A symbol of a lower section is not before a position of this one.
  if (s->st_shndx != probe.st_shndx) return nullptr;
  return const_cast<Elf_Xsym*>(s);
}

Elf_Xsym* elf_reader::nearest_symbol(elf_symbol_address_index* index, elf_position position) {
  if (index == nullptr) return nullptr;
  Elf_Xsym probe = search_record(position);
  const Elf_Xsym* before = nullptr;
  const Elf_Xsym* after = nullptr;
  elf_symbol_address_index::Position p = index->floorNode(&probe);
  if (p != index->end() && elf_symbol_address_index::key(p)->st_shndx == probe.st_shndx)
    before = elf_symbol_address_index::key(p);
  p = index->lowerBound(&probe);
  if (p != index->end() && elf_symbol_address_index::key(p)->st_shndx == probe.st_shndx)
    after = elf_symbol_address_index::key(p);
  // With a neighbour on one side alone, that one is the answer; with none in the section, the
  // result is null.
  const Elf_Xsym* best = before != nullptr ? before : after;
  // Neither distance can wrap, as the probe lies between the two. Symbols at 0x10 and 0x20 with a
  // probe at 0x14 give 4 against 12 and keep the first; at 0x18 both are 8 and the second is
  // taken.
  if (before != nullptr && after != nullptr &&
      probe.st_value - before->st_value >= after->st_value - probe.st_value)
    best = after;  // ties go to the following symbol
  return const_cast<Elf_Xsym*>(best);
}

Elf_Xsym* elf_reader::symbol_at_address(elf_symbol_address_index* index, elf_position symbolic) {
  elf_position p;
  // Section -1 puts no limit on where the address may lie; an address that does not resolve finds
  // no symbol.
  return resolve(&p, symbolic, -1) ? symbol_at(index, p) : nullptr;
}

Elf_Xsym* elf_reader::symbol_before_address(elf_symbol_address_index* index,
                                            elf_position symbolic) {
  elf_position p;
  return resolve(&p, symbolic, -1) ? symbol_before(index, p) : nullptr;
}

Elf_Xsym* elf_reader::nearest_symbol_to_address(elf_symbol_address_index* index,
                                                elf_position symbolic) {
  elf_position p;
  return resolve(&p, symbolic, -1) ? nearest_symbol(index, p) : nullptr;
}

// --- addresses ---

uint64_t elf_reader::section_address(elf_position position) const {
  // The sign is tested before the cast, and 0 stands for "no address", which load_address relies
  // on.
  if (position.section < 0 || static_cast<uint32_t>(position.section) >= section_count()) return 0;
  return sheaders[position.section].sh_addr + position.offset;
}

uint64_t elf_reader::load_address(elf_position position) {
  uint64_t address = section_address(position);
  // A nonzero address also proves that the section index was in range, so the header can be read
  // without another check.
  if (use_load_addresses && address != 0) {
    Elf64_Phdr* seg = find_segment(sheaders[position.section].sh_offset);
    // Moves the address from where the segment runs to where it is loaded. With p_vaddr 0x20000000
    // and p_paddr 0x08000000, 0x20000010 becomes 0x08000010; the unsigned difference wraps and the
    // sum comes out right.
    if (seg != nullptr) address += seg->p_paddr - seg->p_vaddr;
  }
  return address;
}

uint64_t elf_reader::symbol_address(const Elf_Xsym* sym, int64_t addend) const {
  if (sym == nullptr) return 0;
  // Added as unsigned, so a negative addend wraps to the right result: -4 on 0x1000 gives 0xffc.
  uint64_t a = static_cast<uint64_t>(addend) + sym->st_value;
  // A relocatable file's value is an offset and needs its section's address. Symbols whose index
  // is past the headers keep their value as it is.
  if (is_relocatable() && sym->st_shndx < section_count()) a += sheaders[sym->st_shndx].sh_addr;
  return a;
}

uint64_t elf_reader::symbol_load_address(const Elf_Xsym* sym, int64_t addend) {
  if (!use_load_addresses) return symbol_address(sym, addend);
  if (sym == nullptr) return 0;
  uint64_t a = static_cast<uint64_t>(addend) + sym->st_value;
  if (is_relocatable() && sym->st_shndx < section_count()) {
    const Elf64_Shdr& sh = sheaders[sym->st_shndx];
    a += sh.sh_addr;
    Elf64_Phdr* seg = find_segment(sh.sh_offset);
    if (seg != nullptr) a += seg->p_paddr - seg->p_vaddr;
  }
  return a;
}

void elf_reader::build_pheader_offset_table() {
  if (pheader_offset_table.count != 0) elf_reader_internal_error(kAssertSegments, kLineSegments);
  // Set even if nothing is found, so that a file without loadable segments is not scanned again at
  // each lookup.
  pheader_offset_table_ready = true;
  uint32_t n = pheaders != nullptr && xheader != nullptr ? xheader->e_phnum : 0;
  for (uint32_t i = 0; i < n; ++i) {
    Elf64_Phdr* ph = &pheaders[i];
    // Type 1 is a loadable segment. One without file contents covers no file offset and would only
    // get in the way of the search.
    if (ph->p_type == 1 && ph->p_filesz != 0 && ph->p_memsz != 0)
      elf_ptr_vector_append(&pheader_offset_table, ph);
  }
  if (pheader_offset_table.count > 1)
    ptrarray_sort(reinterpret_cast<void**>(pheader_offset_table.items),
                  reinterpret_cast<void**>(pheader_offset_table.items + pheader_offset_table.count),
                  offsetof(Elf64_Phdr, p_offset));
}

Elf64_Phdr* elf_reader::find_segment(uint64_t file_offset) {
  if (!pheader_offset_table_ready) build_pheader_offset_table();
  // Just the key is filled in, since the search compares nothing else of the probe.
  Elf64_Phdr probe{};
  probe.p_offset = file_offset;
  // The length is p_memsz: a segment at offset 0x1000 with p_memsz 0x300 holds 0x12ff but not
  // 0x1300.
  int32_t i =
      search_table(pheader_offset_table, offsetof(Elf64_Phdr, p_offset), probe, file_offset,
                   [&](const Elf64_Phdr& ph) { return file_offset - ph.p_offset < ph.p_memsz; });
  return i < 0 ? nullptr : pheader_offset_table.items[i];
}

void elf_reader::build_section_address_table(elf_section_filter filter) {
  // Building twice over a filled table would enter the sections again, so it counts as an internal
  // error.
  if (section_address_table.count != 0) elf_reader_internal_error(kAssertSections, kLineSections);
  section_address_table_ready = true;
  // Sections of a relocatable file have no final addresses to search by. The table stays empty,
  // and section_at_address answers -1.
  if (is_relocatable()) return;
  uint32_t n = section_count();
  uint64_t names_size = n > 0 ? sheaders[xheader->e_shstrndx].sh_size : 0;
  auto name_of = [&](const Elf64_Shdr* sh) {
    return sh->sh_name < names_size ? section_names + sh->sh_name : "";
  };
  // Entry 0 of the section headers is the reserved null entry.
  for (uint32_t i = 1; i < n; ++i) {
    Elf64_Shdr* sh = &sheaders[i];
    // Flag 2 marks sections that occupy memory at run time; flag 4, tested below, marks executable
    // ones.
    if (sh->sh_size == 0 || (sh->sh_flags & 2) == 0) continue;
    if (filter != nullptr && !filter(sh, name_of(sh))) continue;
    if (code_sections_only && (sh->sh_flags & 4) == 0) continue;
    elf_ptr_vector_append(&section_address_table, sh);
  }
  auto sort = [&] {
    ptrarray_sort(
        reinterpret_cast<void**>(section_address_table.items),
        reinterpret_cast<void**>(section_address_table.items + section_address_table.count),
        offsetof(Elf64_Shdr, sh_addr));
  };
  if (section_address_table.count < 2) return;
  sort();
  int32_t dropped = 0;
  Elf64_Shdr* kept = section_address_table.items[0];
  for (int32_t j = 1; j < section_address_table.count; ++j) {
    Elf64_Shdr* sh = section_address_table.items[j];
    // Sizes are in bytes and addresses in units, so unit_size must not be 0. A section at 0x1000
    // of 0x200 bytes with 2-byte units spans 0x100 addresses: a next one at 0x1080 overlaps, one
    // at 0x1100 does not.
    if (sh->sh_addr - kept->sh_addr < kept->sh_size / unit_size(kept->sh_flags)) {
      gen_warning("Section `%s' will be ignored because it overlaps `%s'", name_of(sh),
                  name_of(kept));
      // This changes the header in sheaders itself, so other users of the section see the new
      // address and size too. The all-ones address makes the second sort move it to the end, where
      // the count cuts it off.
      sh->sh_addr = UINT64_MAX;
      sh->sh_size = 0;
      ++dropped;
    } else {
      // A dropped section does not become the one compared with, so later sections are measured
      // against the last one kept.
      kept = sh;
    }
  }
  if (dropped > 0) {
    sort();
    section_address_table.count -= dropped;
  }
}

int32_t elf_reader::section_at_address(uint64_t address) {
  // The table is built once, so a caller who wants a filter must build it before the first lookup
  // by address.
  if (!section_address_table_ready) build_section_address_table(nullptr);
  Elf64_Shdr probe{};
  probe.sh_addr = address;
  int32_t i = search_table(section_address_table, offsetof(Elf64_Shdr, sh_addr), probe, address,
                           [&](const Elf64_Shdr& sh) {
                             return address - sh.sh_addr < sh.sh_size / unit_size(sh.sh_flags);
                           });
  // Table items point into sheaders, which makes the pointer difference the section index.
  return i < 0 ? -1 : static_cast<int32_t>(section_address_table.items[i] - sheaders);
}

bool elf_reader::position_of_address(elf_position* out, uint64_t address, int32_t section) {
  *out = {-1, address};
  bool explicit_section = section != -1;
  if (!explicit_section) section = section_at_address(address);
  if (section < 0 || static_cast<uint32_t>(section) >= section_count()) return false;
  const Elf64_Shdr& sh = sheaders[section];
  // A section named by the caller may start above the address, and the subtraction below would
  // wrap.
  if (address < sh.sh_addr) return false;
  // Address units become bytes: 0x10 units into a section of 2-byte units is offset 0x20.
  uint64_t offset = (address - sh.sh_addr) * static_cast<uint64_t>(unit_size(sh.sh_flags));
  // The end of a section is accepted just when the caller named it. For a section at 0x1000 of
  // 0x100 bytes, 0x1100 gives offset 0x100 if asked for explicitly; otherwise that address belongs
  // to whatever follows.
  if (!(offset < sh.sh_size || (explicit_section && offset == sh.sh_size))) return false;
  *out = {section, offset};
  return true;
}

bool elf_reader::position_of_symbol(elf_position* out, const Elf_Xsym* sym, int64_t addend) const {
  *out = {-1, static_cast<uint64_t>(addend)};
  if (sym == nullptr || sym->st_shndx >= section_count()) return false;
  const Elf64_Shdr& sh = sheaders[sym->st_shndx];
  // Values from the file may be anything: wrap, then judge the sign.
  uint64_t wrapped = static_cast<uint64_t>(addend) + sym->st_value;
  if (!is_relocatable()) wrapped -= sh.sh_addr;
  int64_t offset = static_cast<int64_t>(wrapped);
  // The end offset is allowed, so end-of-section symbols resolve. In a linked file with sh_addr
  // 0x1000 and sh_size 0x40, a value of 0x1040 passes, while 0x1041 is too far and 0xff0 gives
  // -0x10; both fail.
  if (offset < 0 || static_cast<uint64_t>(offset) > sh.sh_size) return false;
  *out = {static_cast<int32_t>(sym->st_shndx), static_cast<uint64_t>(offset)};
  return true;
}

bool elf_reader::seek_to_symbol(const Elf_Xsym* sym, int64_t addend) {
  elf_position p;
  // The stream is left where it is when the symbol has no position.
  return position_of_symbol(&p, sym, addend) && seek_to_position(p);
}

// For the symbolic form sym must come from .symtab: other pointers have number -1, which would
// read as absolute address 0.
void elf_reader::symbolic_address(elf_position* out, const Elf_Xsym* sym, bool absolute) const {
  if (absolute)
    *out = {-1, symbol_address(sym, 0)};
  else
    *out = {symbol_number(sym), 0};
}

bool elf_reader::resolve(elf_position* out, elf_position symbolic, int32_t section) {
  if (symbolic.section == -1) return position_of_address(out, symbolic.offset, section);
  const Elf_Xsym* sym = symbol(symbolic.section);
  *out = {-1, symbolic.offset};
  if (sym == nullptr) return false;
  // A given section is a condition, not a hint: (12, 8) with symbol 12 in section 3 resolves for
  // section 3 or -1, and fails for 5.
  if (section != -1 && sym->st_shndx != static_cast<uint32_t>(section)) return false;
  return position_of_symbol(out, sym, static_cast<int64_t>(symbolic.offset));
}

bool elf_reader::resolve_in_section(elf_position* out, elf_position symbolic,
                                    const char* section_name) {
  int32_t index = -1;
  // An unknown name has to fail here, because passing index -1 on would mean "any section" to
  // resolve.
  if (find_section(section_name, &index) == nullptr) {
    *out = {-1, symbolic.offset};
    return false;
  }
  return resolve(out, symbolic, index);
}

bool elf_reader::section_of(int32_t* out, elf_position symbolic) {
  *out = -1;
  if (symbolic.section == -1) {
    *out = section_at_address(symbolic.offset);
    return *out != -1;
  }
  const Elf_Xsym* sym = symbol(symbolic.section);
  // Only the symbol's section index matters; its value and the offset are not checked against the
  // section's size.
  if (sym == nullptr || sym->st_shndx >= section_count()) return false;
  *out = static_cast<int32_t>(sym->st_shndx);
  return true;
}

bool elf_reader::offset_in_section(uint64_t* out, elf_position symbolic, int32_t section) {
  // Resolved into a local, so *out keeps its old value on failure.
  elf_position p;
  if (!resolve(&p, symbolic, section)) return false;
  *out = p.offset;
  return true;
}

bool elf_reader::symbol_offset(uint64_t* out, elf_position symbolic, int32_t section) const {
  const Elf_Xsym* sym = symbol(symbolic.section);
  if (sym == nullptr) return false;
  if (section != -1 && sym->st_shndx != static_cast<uint32_t>(section)) return false;
  // Unlike offset_in_section, the result is not held against the section's size, and an absolute
  // address fails since -1 is no symbol number.
  uint64_t v = sym->st_value + symbolic.offset;
  if (!is_relocatable()) {
    if (sym->st_shndx >= section_count()) return false;
    v -= sheaders[sym->st_shndx].sh_addr;
  }
  *out = v;
  return true;
}

bool elf_reader::address_difference(int64_t* out, elf_position a, elf_position b) const {
  // Within one section the difference needs no section address: 0x30 + 4 against 0x10 gives 0x24.
  // Symbols of different sections have no fixed distance here and fail.
  if (a.section != -1 && b.section != -1) {
    const Elf_Xsym* sa = symbol(a.section);
    const Elf_Xsym* sb = symbol(b.section);
    if (sa == nullptr || sb == nullptr || sa->st_shndx != sb->st_shndx) return false;
    *out = static_cast<int64_t>((sa->st_value + a.offset) - (sb->st_value + b.offset));
    return true;
  }
  // Reached when at least one side is absolute, so the other is brought to an address as well; an
  // unknown symbol number counts as 0.
  auto value = [&](elf_position p) {
    if (p.section == -1) return p.offset;
    return symbol_address(symbol(p.section), static_cast<int64_t>(p.offset));
  };
  *out = static_cast<int64_t>(value(a) - value(b));
  return true;
}

// --- secondary files ---

void elf_reader::use_secondary(elf_reader* secondary) {
  if (symtab->symbol_count != 0 || symtab->symbols != nullptr)
    elf_reader_internal_error("Tried to replace a non-empty symbol table");
  const elf_reader_symtab* from = secondary->symtab;
  // The old strings go first and their size is cleared, so returning early below leaves a
  // consistent empty table.
  gen_free_hook(symtab->strings);
  symtab->strings = nullptr;
  symtab->strings_size = 0;
  if (from == nullptr || from->symbol_count == 0) return;
  int32_t n = from->symbol_count;
  symtab->symbols =
      static_cast<Elf_Xsym*>(elf_reader_alloc(static_cast<uint64_t>(n), sizeof(Elf_Xsym)));
  // Symbols and strings are copied into blocks of this reader, and the secondary keeps its own.
  std::memcpy(symtab->symbols, from->symbols, static_cast<size_t>(n) * sizeof(Elf_Xsym));
  symtab->symbol_count = n;
  symtab->strings = static_cast<char*>(elf_reader_alloc(1, from->strings_size + 1));
  if (from->strings != nullptr) std::memcpy(symtab->strings, from->strings, from->strings_size);
  symtab->strings[from->strings_size] = '\0';
  symtab->strings_size = from->strings_size;
  has_secondary_symbols = true;

  // Each secondary section index to the first primary section of its name.
  uint32_t count = secondary->section_count();
  uint32_t* map = static_cast<uint32_t*>(elf_reader_alloc(count > 0 ? count : 1, sizeof(uint32_t)));
  uint64_t names_size = count > 0 ? secondary->sheaders[secondary->xheader->e_shstrndx].sh_size : 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Index 0, the undefined section, is the answer for sections without a readable name or a
    // namesake here.
    map[i] = 0;
    uint32_t name = secondary->sheaders[i].sh_name;
    if (name >= names_size) continue;
    int32_t found = -1;
    if (find_section(secondary->section_names + name, &found) != nullptr)
      map[i] = static_cast<uint32_t>(found);
  }
  for (int32_t i = 0; i < n; ++i) {
    Elf_Xsym& s = symtab->symbols[i];
    // If .text is section 5 there and 1 here, an index of 5 becomes 1. Indexes past the
    // secondary's headers, reserved ones included, become 0.
    s.st_shndx = s.st_shndx < count ? map[s.st_shndx] : 0;
  }
  gen_free_hook(map);
}

// --- dump ---

void elf_reader::dump() {
  use_byte_order();
  // The rows below move the stream, so its place is kept for the seek at the end.
  int64_t saved = gen_ftell64(stream);
  gen_fprintf(stdout, "Elf reader at %p reading \"%s\":\n", static_cast<void*>(this),
              filename != nullptr ? filename : "unknown filename");
  bool in_section =
      curr_position.section >= 0 && static_cast<uint32_t>(curr_position.section) < section_count();
  uint64_t section_start = 0;
  uint64_t section_end = UINT64_MAX;
  // Without a valid section the offset is already a file offset, and the limits stay wide open.
  uint64_t here = curr_position.offset;
  if (in_section) {
    const Elf64_Shdr& sh = sheaders[curr_position.section];
    section_start = sh.sh_offset;
    section_end = sh.sh_offset + sh.sh_size;
    here = sh.sh_offset + curr_position.offset;
  }
  gen_fprintf(stdout, "  File offset:     0x%I64x\n", here);
  if (in_section) {
    uint64_t names_size = sheaders[xheader->e_shstrndx].sh_size;
    uint32_t name = sheaders[curr_position.section].sh_name;
    gen_fprintf(stdout, "  Section offset:  Section %d (%s), offset 0x%I64x\n",
                curr_position.section, name < names_size ? section_names + name : "",
                curr_position.offset);
  }
  // Starts one row before the row of the position and ends 64 bytes after it: 0x1234 gives 0x1220
  // up to 0x1274. Clamping to the section start may leave the rows unaligned.
  uint64_t line = here & ~static_cast<uint64_t>(15);
  uint64_t from = line >= 16 ? line - 16 : 0;
  if (from < section_start) from = section_start;
  uint64_t to = here + 64;
  if (to > section_end) to = section_end;
  int64_t file_size = elfio_file_size(stream);
  if (file_size >= 0 && to > static_cast<uint64_t>(file_size))
    to = static_cast<uint64_t>(file_size);
  uint8_t bytes[16];
  for (uint64_t at = from; at < to; at += 16) {
    size_t n = static_cast<size_t>(to - at < 16 ? to - at : 16);
    gen_safe_fseek64(filename, stream, static_cast<int64_t>(at), SEEK_SET);
    // A short read shortens the row, and an empty one ends the dump.
    n = std::fread(bytes, 1, n, stream);
    if (n == 0) break;
    gen_fprintf(stdout, "%08I64x: %06I64x: ", at, at - section_start);
    for (size_t i = 0; i < 16; ++i) {
      if (i < n)
        gen_fprintf(stdout, "%02x", bytes[i]);
      else
        std::fputs("  ", stdout);
      if (i % 2 == 1) std::fputc(' ', stdout);
    }
    std::fputc(' ', stdout);
    for (size_t i = 0; i < n; ++i) std::fputc(std::isprint(bytes[i]) ? bytes[i] : '.', stdout);
    std::fputc('\n', stdout);
    if (here >= at && here < at + n) {
      // Carets under the position's byte in both columns.
      int32_t b = static_cast<int32_t>(here - at);
      // The two offsets with their separators take 18 columns, and a blank follows every second
      // byte; 40 is the width of the hex part. For b = 5 the carets land in columns 30 and 64.
      // This holds while the offsets fit in 8 and 6 digits.
      int32_t hex_column = 18 + 2 * b + b / 2;
      int32_t char_column = 18 + 40 + 1 + b;
      gen_fprintf(stdout, "%*s^%*s^\n", hex_column, "", char_column - hex_column - 1, "");
    }
  }
  std::fputs("\n\n", stdout);
  std::fflush(stdout);
  // If the place could not be told at entry, the stream goes to the start of the file.
  seek_to_file_offset(static_cast<uint64_t>(saved < 0 ? 0 : saved));
}
