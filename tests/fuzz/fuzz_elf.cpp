// ELF files: the genelf readers called directly (under an error slot, as the
// demux core calls them; their tables come from the C heap), then the ELF
// reader, which reads every section through its own positions.
#include <cstdlib>

#include "base/memory/indgen.h"
#include "elf/elf_reader.h"
#include "elf/genelf.h"
#include "harness.h"

namespace {

// Each stage feeds the next: the header gives the class and table positions, the section table
// gives the entries that the loop indexes. `slot` is tested between stages so that no reader works
// from a table whose reading recorded an error.
void genelf_reads(const fuzz::MemFile& file) {
  std::FILE* f = file.open();
  if (f == nullptr) return;
  std::fseek(f, 0, SEEK_END);
  auto file_size = static_cast<uint64_t>(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  int slot = 0;
  genelf_set_error_slot(&slot);
  if (genelf_is_elf(f, file.path())) {
    int bits = genelf_elfbits(f, 0, file.path());
    Elf_Xheader* x = genelf_readXheader(f, 0, nullptr, bits);
    if (x != nullptr && slot == 0) {
      Elf64_Phdr* ph = genelf_readprogheader(
          f, nullptr, x->e_phnum, static_cast<int64_t>(x->e_phoff), x->e_phentsize, bits);
      std::free(ph);
      std::fseek(f, 0, SEEK_SET);
      Elf64_Shdr* sh = nullptr;
      char* names = nullptr;
      // After an earlier error n is 0 and `sh` and `names` stay null, so the loop is skipped and
      // the frees below do nothing.
      uint32_t n = slot == 0 ? genelf_read_section_table(f, &sh, &names) : 0;
      for (uint32_t i = 0; i < n && slot == 0; ++i) {
        if (sh[i].sh_type == SHT_SYMTAB || sh[i].sh_type == SHT_DYNSYM) {
          uint64_t count = 0;
          Elf_Xsym* syms = genelf_readXsymtab(file.path(), f, 0, nullptr, x, sh, i, bits, &count);
          std::free(syms);
          uint32_t* shndx = genelf_read_symtab_shndx(file.path(), f, 0, x, sh, i);
          std::free(shndx);
        }
        // Relocation and dynamic tables, their count held to what the file holds.
        uint64_t at_most = file_size / 8;
        // An entry size of zero gives a count of 0 instead of a division by zero, and the table is
        // then skipped.
        uint64_t count = sh[i].sh_entsize != 0 ? sh[i].sh_size / sh[i].sh_entsize : 0;
        // Eight bytes is the smallest entry of these tables (32-bit REL and dynamic), so an
        // 800-byte file is asked for at most 100 entries, whatever sh_size claims.
        if (count > at_most) count = at_most;
        // Keeping 31 bits means the signed offset can't be negative: 0x180000010 becomes 0x10.
        auto offset = static_cast<int64_t>(sh[i].sh_offset & INT32_MAX);
        if (count != 0 && sh[i].sh_type == 9)  // REL
          gen_free_hook(genelf_readrel(f, nullptr, count, offset, bits));
        if (count != 0 && sh[i].sh_type == 4)  // RELA
          gen_free_hook(genelf_readrela(f, nullptr, count, offset, bits));
        if (count != 0 && sh[i].sh_type == 6)  // dynamic
          gen_free_hook(genelf_readdyn(f, nullptr, count, offset, bits));
        // The header's name-table index comes from the input, so it is used only when it falls
        // inside the n entries read.
        if (x->e_shstrndx < n) std::free(genelf_section_name_at(f, x->e_shstrndx, sh, i, 0));
      }
      std::free(sh);
      std::free(names);
      std::free(genelf_find_section(f, ".text"));
      if (slot == 0) {
        std::fseek(f, 0, SEEK_SET);
        uint64_t* offsets = nullptr;
        char* symbol_names = nullptr;
        uint64_t names_size = 0;
        uint8_t* flags = nullptr;
        elf_read_symbol_names(f, &offsets, &symbol_names, &names_size, 0xF, &flags);
        gen_free_hook(offsets);
        gen_free_hook(symbol_names);
        gen_free_hook(flags);
      }
    }
    std::free(x);
  }
  // Reached for input that is not ELF too, so the archive test sees every file that opened.
  std::fseek(f, 0, SEEK_SET);
  genelf_is_elf_archive(f, file.path());
  // The slot is a local of this function and must be uninstalled before the return.
  genelf_set_error_slot(nullptr);
  std::fclose(f);
}

void reader_reads(const fuzz::MemFile& file) {
  int slot = 0;
  genelf_set_error_slot(&slot);
  int32_t error = 0;
  elf_reader* r = elf_reader::open(file.path(), &error);
  if (r != nullptr) {
    uint8_t bytes[64];
    char text[64];
    for (uint32_t i = 0; i < r->section_count(); ++i) {
      if (!r->seek_to_position(static_cast<int32_t>(i), 0)) continue;
      r->read_bytes(sizeof bytes, bytes);
      r->read_u24();
      r->align_to(4);
      r->read_string(text, sizeof text);
    }
    r->find_section(".symtab", nullptr);
    for (uint32_t i = 0; i < r->section_count(); ++i) {
      // Built anew for each section and destroyed at the end of the round, so none outlives the
      // reader it points to.
      elf_reader_relocs relocs(r);
      relocs.load(static_cast<int32_t>(i));
    }
    r->switch_to_handle(1);
    r->seek_to_file_offset(0);
    r->switch_to_handle(0);
    r->is_executable();
    r->type_name();
    delete r;
  }
  genelf_set_error_slot(nullptr);
}

// Cleanup for a fatal exit, which skips the uninstalling at the end of either function and would
// leave the slot naming a dead frame.
void reset() { genelf_set_error_slot(nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  fuzz::MemFile file(data, size);
  // Two guarded calls, so a fatal exit in the first still lets the second read the same input.
  fuzz::guarded([&] { genelf_reads(file); }, reset);
  fuzz::guarded([&] { reader_reads(file); }, reset);
  return 0;
}
