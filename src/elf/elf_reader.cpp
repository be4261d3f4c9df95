// The ELF reader object: opening, sections, positions and handles.
#include "elf/elf_reader.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "elf/elf_stdio.h"
#include "elf/genelf.h"
#include "elf/genelf_internal.h"

// Internal errors end the process: "Internal error: " and the text at the
// disaster level, then the exit hook with 1.
[[noreturn]] void genelf_detail::elf_reader_internal_error(const char* format, ...) {
  std::fflush(stdout);
  char* full = gen_strcat2("Internal error: ", format);
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_DISASTER, full, ap);
  va_end(ap);
  gen_free_hook(full);
  gen_call_exit_hook(1);
}

namespace {

using genelf_detail::elf_reader_internal_error;

const char kAssertHandle[] =
    "../src/tarnwick/elf_reader:%d: Assertion failure (number >= 0 && number < max_handles)";
const char kAssertName[] =
    "../src/tarnwick/elf_reader:%d: Assertion failure (filename != NULL || only_one_handle)";
const char kAssertSeek[] =
    "../src/tarnwick/elf_reader:%d: Assertion failure (seek_to_position(curr_position))";

int32_t pcrel_type_of(uint16_t machine) {
  switch (machine) {
    case 40:  // ARM: R_ARM_REL32
      return 3;
    case 4:   // 68000
    case 52:  // ColdFire: R_68K_PC32
      return 4;
    case 183:  // AArch64: R_AARCH64_PREL32
      return 261;
    default:
      return 0;
  }
}

// A copy of a text in a block of the allocation hooks.
char* copy_text(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(elf_reader_alloc(1, n));
  std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

// Running out of memory is raised here, so callers such as copy_text use the block without a
// check.
void* elf_reader_alloc(uint64_t count, uint64_t size) {
  void* p = gen_alloc_hook(count, size);
  if (p == nullptr && count != 0) OUT_OF_MEM(count * size);
  return p;
}

void* elf_reader_realloc_array(void* p, uint64_t count, uint64_t size) {
  void* q = gen_realloc_array(p, count, size);
  if (q == nullptr && count != 0 && size != 0) OUT_OF_MEM(count * size);
  return q;
}

const char* elf_reader_error_text(int32_t code, int64_t, int64_t, int64_t) {
  switch (code) {
    case 0:
      return "No error in ELF reader";
    case 1:
      return "Cannot open file";
    case 2:
      return "Not a valid ELF file";
    default:
      return "Invalid error code";
  }
}

// Orders by the low 32 bits of the value, then by size: 0x100000010 and 0x10 tie on value, so the
// smaller symbol comes first. Equal pairs compare false both ways, as a sort needs.
bool elf_reader_symbol_less::operator()(const Elf_Xsym* a, const Elf_Xsym* b) const {
  uint32_t va = static_cast<uint32_t>(a->st_value);
  uint32_t vb = static_cast<uint32_t>(b->st_value);
  if (va != vb) return va < vb;
  return a->st_size < b->st_size;
}

elf_reader::elf_reader()
    : error_text_fn(elf_reader_error_text),
      section_address_table{},
      section_address_table_ready(false),
      pheader_offset_table{},
      pheader_offset_table_ready(false),
      has_secondary_symbols(false),
      filename(nullptr),
      stream(nullptr),
      xheader(nullptr),
      pheaders(nullptr),
      sheaders(nullptr),
      section_names(nullptr),
      symtab(nullptr),
      big_endian(true),
      elf_class(0),
      relocatable(0),
      owns_file(false),
      pcrel_reloc_type(0),
      only_one_handle(false),
      use_load_addresses(false),
      addend_in_contents(false),
      code_unit_size(1),
      data_unit_size(1),
      code_sections_only(false),
      error_code(0),
      curr_position{-1, 0},
      handles{},
      saved_positions{},
      current_handle(-1) {
  elf_ptr_vector_create(&section_address_table, 0);
  elf_ptr_vector_create(&pheader_offset_table, 0);
  symtab = static_cast<elf_reader_symtab*>(elf_reader_alloc(1, sizeof(elf_reader_symtab)));
  symtab->owner = this;
}

elf_reader::~elf_reader() {
  // With only_one_handle the slots above 0 hold the same stream as slot 0, so closing them would
  // close one FILE more than once.
  if (!only_one_handle) {
    for (int32_t i = 1; i < max_handles; ++i)
      if (handles[i] != nullptr) std::fclose(handles[i]);
  }
  // Slot 0 is closed only if open_file was told to take the file over; otherwise that is left to
  // the caller.
  if (owns_file && handles[0] != nullptr) std::fclose(handles[0]);
  gen_free_hook(xheader);
  gen_free_hook(filename);
  gen_free_hook(pheaders);
  gen_free_hook(sheaders);
  gen_free_hook(section_names);
  if (symtab != nullptr) {
    gen_free_hook(symtab->strings);
    gen_free_hook(symtab->dynamic_strings);
    gen_free_hook(symtab->symbols);
    gen_free_hook(symtab->dynamic_symbols);
    gen_free_hook(symtab);
  }
  elf_ptr_vector_free(&section_address_table);
  elf_ptr_vector_free(&pheader_offset_table);
}

// Ends the object but not what it refers to: with the pointers cleared, the destructor closes no
// file and frees just the two pointer vectors. The object must come from new.
void elf_reader::discard() {
  filename = nullptr;
  stream = nullptr;
  xheader = nullptr;
  pheaders = nullptr;
  sheaders = nullptr;
  section_names = nullptr;
  symtab = nullptr;
  for (std::FILE*& h : handles) h = nullptr;
  delete this;
}

// genelf_endian is shared by the whole process, so methods that read or seek set it again in case
// another reader changed it. Its 1 for big is not the EI_DATA code, where 2 is big.
void elf_reader::use_byte_order() const { genelf_endian = big_endian ? 1 : 2; }

// Gives 0 until both header and section table are present, so loops and bounds checks built on it
// do not touch a null sheaders.
uint32_t elf_reader::section_count() const {
  return sheaders != nullptr && xheader != nullptr ? xheader->e_shnum : 0;
}

elf_reader* elf_reader::open(const char* path, int32_t* error) {
  std::FILE* f = elfio_open_read(path);
  if (f == nullptr) {
    if (error != nullptr)
      *error = 1;
    else
      gen_error("%s: %s", path != nullptr ? path : "", elf_reader_error_text(1));
    return nullptr;
  }
  return open_file(f, error, path, true);
}

elf_reader* elf_reader::open_file(std::FILE* file, int32_t* error, const char* path,
                                  bool take_over) {
  elf_reader* r = new elf_reader();
  // The ELF image starts at the stream's current position, which need not be 0, as when it sits
  // inside a larger file. A failed tell counts as 0.
  int64_t start = gen_ftell64(file);
  if (start < 0) start = 0;
  r->filename = path != nullptr ? copy_text(path) : nullptr;
  r->stream = file;
  r->handles[0] = file;
  r->owns_file = take_over;
  r->current_handle = 0;

  // With an error slot installed, an error absorbed while reading the file
  // refuses it as not valid ELF: the tables it would need may be missing.
  int* slot = genelf_get_error_slot();
  int slot_before = slot != nullptr ? *slot : 0;
  if (slot != nullptr) *slot = 0;
  bool valid = genelf_is_elf(file, path);
  if (valid) {
    r->elf_class = genelf_elfbits(file, start, path);
    r->xheader = genelf_readXheader(file, start, nullptr, r->elf_class);
    valid = r->xheader != nullptr && (slot == nullptr || *slot == 0);
  }
  if (valid) {
    const Elf_Xheader& x = *r->xheader;
    r->big_endian = x.e_ident[EI_DATA] == 2;
    r->relocatable = x.e_type == 1 || x.e_type == 7 ? 1 : 0;
    r->pcrel_reloc_type = pcrel_type_of(x.e_machine);
    if (x.e_machine == 118) {
      r->code_unit_size = 2;
      r->code_sections_only = true;
    }
    r->pheaders =
        genelf_readprogheader(file, nullptr, x.e_phnum, genelf_detail::abs_offset(start, x.e_phoff),
                              x.e_phentsize, r->elf_class);
    // genelf_read_section_table gets no start argument, so the stream must stand at the image's
    // start.
    gen_safe_fseek64(path, file, start, SEEK_SET);
    uint32_t n = genelf_read_section_table(file, &r->sheaders, &r->section_names);
    // Dropping both pointers makes section_count give 0, whatever e_shnum says, so the steps below
    // do not index a missing table.
    if (n == 0) {
      gen_free_hook(r->sheaders);
      gen_free_hook(r->section_names);
      r->sheaders = nullptr;
      r->section_names = nullptr;
    }
    uint32_t count = r->section_count();
    uint64_t names_size = count > 0 ? r->sheaders[x.e_shstrndx].sh_size : 0;
    for (uint32_t i = 0; i < count; ++i) {
      Elf64_Shdr& sh = r->sheaders[i];
      // From here on sh_offset counts from the start of the file, not of the image. An image at
      // 0x200 with a section at 0x40 gives 0x240; the seek functions and read_symbol_table depend
      // on this.
      sh.sh_offset = static_cast<uint64_t>(genelf_detail::abs_offset(start, sh.sh_offset));
      if (sh.sh_name >= names_size)
        genelf_error("section name lies outside its string table", nullptr);
    }
    r->read_symbol_table(SHT_SYMTAB, &r->symtab->symbol_count, &r->symtab->symbols,
                         &r->symtab->strings_size, &r->symtab->strings);
    r->read_symbol_table(SHT_DYNSYM, &r->symtab->dynamic_symbol_count, &r->symtab->dynamic_symbols,
                         &r->symtab->dynamic_strings_size, &r->symtab->dynamic_strings);
    valid = slot == nullptr || *slot == 0;
  }
  // An error from before the call is put back; if there was none, one found here stays in the
  // slot.
  if (slot != nullptr && slot_before != 0) *slot = slot_before;
  if (!valid) {
    if (error != nullptr)
      *error = 2;
    else
      gen_error("%s: %s", path != nullptr ? path : "", elf_reader_error_text(2));
    // The destructor also closes the file if take_over was set, so the caller must not use it
    // after a null result in that case.
    delete r;
    return nullptr;
  }
  r->seek_to_file_offset(static_cast<uint64_t>(start));
  return r;
}

// Loads the first section of the given type and the string table its sh_link names. False means no
// such section, or strings that lie beyond the file's end.
bool elf_reader::read_symbol_table(uint32_t type, int32_t* count, Elf_Xsym** symbols,
                                   uint64_t* strings_size, char** strings) {
  uint32_t n = section_count();
  uint32_t index = 0;
  while (index < n && sheaders[index].sh_type != type) ++index;
  if (index == n) return false;
  elf_position saved = curr_position;
  // The start passed below is 0 because open_file has already made the section offsets absolute.
  uint64_t got = 0;
  *symbols =
      genelf_readXsymtab(filename, stream, 0, nullptr, xheader, sheaders, index, elf_class, &got);
  // Symbol numbers are 32-bit; a table claiming more is not read.
  *count = *symbols != nullptr && got <= INT32_MAX ? static_cast<int32_t>(got) : 0;
  uint32_t link = sheaders[index].sh_link;
  if (link >= n) {
    gen_error("Invalid link to symbol table string table");
    gen_call_exit_hook(1);
  }
  const Elf64_Shdr& strsh = sheaders[link];
  int64_t size = elfio_file_size(stream);
  // Comparing against the remaining size avoids a wrapping sum: offset 100 and size 2^64 - 50 in a
  // 200-byte file add up to 50, yet exceed the 100 bytes left. A negative file size skips the
  // test.
  if (size >= 0 && (strsh.sh_offset > static_cast<uint64_t>(size) ||
                    strsh.sh_size > static_cast<uint64_t>(size) - strsh.sh_offset)) {
    genelf_error("read failed, unexpected EOF", nullptr);
    return false;
  }
  *strings = static_cast<char*>(elf_reader_alloc(1, strsh.sh_size + 1));
  *strings_size = strsh.sh_size;
  // The block has one byte more than the table and starts zero-filled, so the last string is
  // terminated even if the file omits its terminator or the read falls short.
  if (seek_to_position(static_cast<int32_t>(link), 0)) read_bytes(strsh.sh_size, *strings);
  seek_to_position(saved);
  return true;
}

// The first match wins when names repeat; *out_index is left alone when nothing is found. The
// result points into sheaders and lives as long as that table.
Elf64_Shdr* elf_reader::find_section(const char* name, int32_t* out_index) {
  use_byte_order();
  uint32_t n = section_count();
  if (name == nullptr || n == 0) return nullptr;
  uint64_t names_size = sheaders[xheader->e_shstrndx].sh_size;
  for (uint32_t i = 0; i < n; ++i) {
    if (sheaders[i].sh_name >= names_size) continue;
    if (std::strcmp(section_names + sheaders[i].sh_name, name) == 0) {
      if (out_index != nullptr) *out_index = static_cast<int32_t>(i);
      return &sheaders[i];
    }
  }
  return nullptr;
}

// Section -1 treats offset as an absolute file position; other negative numbers are refused. An
// offset equal to the section's size is allowed and means its end. A false result leaves both
// stream and curr_position as they were.
bool elf_reader::seek_to_position(int32_t section, uint64_t offset) {
  use_byte_order();
  if (static_cast<int64_t>(offset) < 0) return false;
  uint64_t file_offset;
  if (section >= 0) {
    if (static_cast<uint32_t>(section) >= section_count()) return false;
    const Elf64_Shdr& sh = sheaders[section];
    if (offset > sh.sh_size) return false;
    file_offset = static_cast<uint64_t>(
        genelf_detail::abs_offset(static_cast<int64_t>(offset), sh.sh_offset));
  } else if (section == -1) {
    file_offset = offset;
  } else {
    return false;
  }
  // A position past the end of the file holds nothing to read; refusing it
  // keeps offsets taken from a damaged file away from the fatal seek.
  int64_t size = elfio_file_size(stream);
  if (size >= 0 && file_offset > static_cast<uint64_t>(size)) return false;
  gen_safe_fseek64(filename, stream, static_cast<int64_t>(file_offset), SEEK_SET);
  curr_position = {section, offset};
  return true;
}

// Moves first, then works out which section the position lies in. False can thus mean that the
// seek was done but no section holds the offset; curr_position is then {-1, file_offset}.
bool elf_reader::seek_to_file_offset(uint64_t file_offset) {
  use_byte_order();
  if (static_cast<int64_t>(file_offset) < 0) return false;
  gen_safe_fseek64(filename, stream, static_cast<int64_t>(file_offset), SEEK_SET);
  uint32_t n = section_count();
  // The current section is tried first, so if ranges overlap the position stays in the section
  // being read.
  if (curr_position.section >= 0 && static_cast<uint32_t>(curr_position.section) < n) {
    const Elf64_Shdr& sh = sheaders[curr_position.section];
    if (file_offset >= sh.sh_offset && file_offset - sh.sh_offset < sh.sh_size) {
      curr_position.offset = file_offset - sh.sh_offset;
      return true;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const Elf64_Shdr& sh = sheaders[i];
    // A NOBITS section takes no bytes in the file, so its nominal range may cover another
    // section's data.
    if ((sh.sh_type & 0xf) == SHT_NOBITS) continue;
    // The subtraction keeps huge sizes from wrapping. A section at 0x200 of size 0x40 holds 0x23f
    // as offset 0x3f, while 0x240 is outside.
    if (file_offset >= sh.sh_offset && file_offset - sh.sh_offset < sh.sh_size) {
      curr_position = {static_cast<int32_t>(i), file_offset - sh.sh_offset};
      return true;
    }
  }
  curr_position = {-1, file_offset};
  return false;
}

// Gives several read positions over one file. Normally a slot has its own FILE, which keeps its
// own place; with only_one_handle the slots share one stream, so the saved position must be sought
// again.
void elf_reader::switch_to_handle(int32_t number) {
  if (!(number >= 0 && number < max_handles)) elf_reader_internal_error(kAssertHandle, 631);
  if (!(filename != nullptr || only_one_handle)) elf_reader_internal_error(kAssertName, 632);
  use_byte_order();
  saved_positions[current_handle] = curr_position;
  if (handles[number] != nullptr) {
    curr_position = saved_positions[number];
    if (only_one_handle) {
      if (!seek_to_position(curr_position)) elf_reader_internal_error(kAssertSeek, 638);
    } else {
      stream = handles[number];
    }
  } else {
    // A slot used for the first time starts at file offset 0, not at the image's start.
    curr_position = {-1, 0};
    if (only_one_handle) {
      if (!seek_to_position(curr_position)) elf_reader_internal_error(kAssertSeek, 645);
      handles[number] = stream;
    } else {
      std::FILE* f = elfio_open_read(filename);
      if (f == nullptr)
        elf_reader_internal_error("elf_reader::switch_to_handle: cannot open `%s': %s", filename,
                                  std::strerror(errno));
      handles[number] = f;
      stream = f;
    }
  }
  current_handle = number;
}

uint64_t elf_reader::read_bytes(uint64_t count, void* dest) {
  use_byte_order();
  if (count == 0) return 0;
  int64_t got = gen_safe_fread64(nullptr, dest, 1, count, stream);
  if (got <= 0) return 0;
  // Counts what arrived, not what was asked for, so the position stays in step after a short read.
  curr_position.offset += static_cast<uint64_t>(got);
  return static_cast<uint64_t>(got);
}

// Bytes 01 02 03 give 0x010203 in a big-endian file and 0x030201 in a little-endian one. A byte
// past the end reads as 0xff, since EOF is -1 before masking.
uint32_t elf_reader::read_u24() {
  use_byte_order();
  uint32_t b[3];
  for (uint32_t& x : b) x = static_cast<uint32_t>(std::getc(stream)) & 0xff;
  curr_position.offset += 3;
  if (big_endian) return (b[0] << 16) | (b[1] << 8) | b[2];
  return (b[2] << 16) | (b[1] << 8) | b[0];
}

// Alignment follows curr_position.offset, which counts from the section's start when one is
// current: at offset 5 with n = 4, three bytes are skipped to reach 8.
void elf_reader::align_to(uint64_t n) {
  use_byte_order();
  if (n == 0) return;
  while (curr_position.offset % n != 0) {
    std::getc(stream);
    ++curr_position.offset;
  }
}

// Stores at most size - 1 characters plus a terminator. With size 4, "abcdef" stores "abc",
// returns 3 and skips "def" and its terminator. A size of 0 skips the string without touching
// buffer.
uint64_t elf_reader::read_string(char* buffer, uint64_t size) {
  use_byte_order();
  uint64_t len = 0;
  bool ended = false;
  while (size > 0 && len + 1 < size) {
    int c = std::getc(stream);
    if (c == EOF) {
      ended = true;
      break;
    }
    ++curr_position.offset;
    if (c == 0) {
      ended = true;
      break;
    }
    buffer[len++] = static_cast<char>(c);
  }
  if (size > 0) buffer[len] = '\0';
  // Also taken when the text fit exactly, as its terminator has yet to be read.
  if (!ended) {
    // Drop the rest of a longer string, but never beyond its section.
    uint64_t limit = UINT64_MAX;
    if (curr_position.section >= 0 &&
        static_cast<uint32_t>(curr_position.section) < section_count())
      limit = sheaders[curr_position.section].sh_size;
    while (curr_position.offset < limit) {
      int c = std::getc(stream);
      if (c == EOF) break;
      ++curr_position.offset;
      if (c == 0) break;
    }
  }
  return len;
}

bool elf_reader::is_executable() const {
  return xheader != nullptr && (xheader->e_type == 2 || xheader->e_type == 8);
}

const char* elf_reader::type_name() const {
  if (is_executable()) return "executable";
  if (is_relocatable()) return "relocatable";
  if (xheader != nullptr && xheader->e_type == 3) return "shared library";
  return "<<unknown elf type>>";
}

int32_t elf_reader::unit_size(uint64_t flags) const {
  // In ELF section flags, 4 marks instructions and 2 memory allocated at run time. For machine 118
  // allocated sections count as code too, giving the size 2 set in open_file.
  bool code = (flags & 4) != 0 || (xheader != nullptr && xheader->e_machine == 118 && (flags & 2));
  return code ? code_unit_size : data_unit_size;
}

// Clears error_code after printing, so a pending code is reported once; a, b and c go to the text
// function.
void elf_reader::report_error(int64_t a, int64_t b, int64_t c) {
  const char* text = error_text_fn(error_code, a, b, c);
  if (filename != nullptr)
    gen_error("%s: %s", filename, text);
  else
    gen_error("%s", text);
  error_code = 0;
}
