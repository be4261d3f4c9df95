// Reads an ELF file through an elf_reader and the genelf readers while the
// allocation hooks fail one request, the one numbered on the command line
// (null, as an exhausted heap gives), so the tests can see from outside that
// each failure ends on an exhaustion path and never in a crash.
//   elf_alloc_probe N slot|noslot FILE
// Prints "done N" when fewer than N requests were made, "refused CODE SLOT"
// when the reader refused the file under an error slot.
//   elf_alloc_probe each slot|noslot FILE
// Does the same for N = 1, 2, ... each in a child forked after the start-up,
// up to the first child that made fewer than N requests, and reports each
// child's end (support/forked_cases.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "elf/elf_reader.h"
#include "elf/genelf.h"
#include "../../support/forked_cases.h"

namespace {

uint64_t g_fail_at = 0;
uint64_t g_requests = 0;

bool fail_now() { return ++g_requests == g_fail_at; }

void* failing_alloc(uint64_t count, uint64_t size) {
  if (count != 0 && fail_now()) return nullptr;
  return gen_default_alloc(count, size);
}

// A failed resize leaves the block in place, as realloc does.
void* failing_realloc(void* p, int64_t size) {
  if (size > 0 && fail_now()) return nullptr;
  return gen_default_realloc(p, size);
}

void read_sections(elf_reader* r) {
  char buf[64];
  for (uint32_t i = 0; i < r->section_count(); ++i) {
    if (!r->seek_to_position(static_cast<int32_t>(i), 0)) continue;
    uint64_t size = r->sheaders[i].sh_size;
    if ((r->sheaders[i].sh_type & 0xf) == SHT_NOBITS) continue;
    r->read_bytes(size < sizeof buf ? size : sizeof buf, buf);
    r->seek_to_position(static_cast<int32_t>(i), 0);
    if (size >= 3) r->read_u24();
    r->align_to(4);
    r->read_string(buf, sizeof buf);
    r->find_section(r->section_names + r->sheaders[i].sh_name, nullptr);
  }
  r->seek_to_file_offset(0);
}

// The free genelf readers over the reader's own stream; every block they
// return goes back through the free hook.
void read_with_genelf(elf_reader* r) {
  std::FILE* f = r->stream;
  int bits = r->elf_class;
  Elf_Xheader* x = genelf_readXheader(f, 0, nullptr, bits);
  if (x == nullptr) return;
  Elf64_Shdr* sh = genelf_readsectheader(f, nullptr, x->e_shnum, static_cast<int64_t>(x->e_shoff),
                                         x->e_shentsize, bits);
  gen_free_hook(genelf_readprogheader(f, nullptr, x->e_phnum, static_cast<int64_t>(x->e_phoff),
                                      x->e_phentsize, bits));
  if (sh != nullptr) {
    for (uint32_t i = 0; i < x->e_shnum; ++i) {
      gen_free_hook(genelf_section_name_at(f, x->e_shstrndx, sh, i, 0));
      if (sh[i].sh_type == SHT_SYMTAB) {
        uint64_t n = 0;
        gen_free_hook(genelf_readXsymtab(r->filename, f, 0, nullptr, x, sh, i, bits, &n));
      }
    }
  }
  gen_free_hook(genelf_find_section(f, ".text"));
  std::rewind(f);
  Elf64_Shdr* table = nullptr;
  char* names = nullptr;
  genelf_read_section_table(f, &table, &names);
  gen_free_hook(table);
  gen_free_hook(names);
  gen_free_hook(sh);
  gen_free_hook(x);
}

// One read with request `fail_at` failing; the process's exit status.
int run_once(uint64_t fail_at, bool slot, const char* path) {
  g_fail_at = fail_at;
  g_requests = 0;
  static int err;  // the slot outlives the read
  err = 0;
  if (slot) genelf_set_error_slot(&err);

  gen_alloc_hook = failing_alloc;
  gen_realloc_hook = failing_realloc;
  int32_t code = 0;
  elf_reader* r = elf_reader::open(path, &code);
  if (r == nullptr) {
    gen_alloc_hook = gen_default_alloc;
    gen_realloc_hook = gen_default_realloc;
    std::printf("refused %d %d\n", code, err);
    return 0;
  }
  read_sections(r);
  r->switch_to_handle(1);
  read_sections(r);
  r->switch_to_handle(0);
  read_with_genelf(r);
  delete r;
  gen_alloc_hook = gen_default_alloc;
  gen_realloc_hook = gen_default_realloc;
  std::printf("done %llu %d\n", static_cast<unsigned long long>(g_requests), err);
  return 0;
}

int run_each(bool slot, const char* path) {
  for (uint64_t n = 1; n < 1000; ++n) {
    testsupport::ChildResult e;
    if (!testsupport::run_forked([&] { return run_once(n, slot, path); }, &e)) return 101;
    testsupport::report_case(n, e);
    unsigned long long requests = 0;
    int err = 0;
    if (e.exit_status == 0 && e.err.empty() &&
        std::sscanf(e.out.c_str(), "done %llu %d", &requests, &err) == 2 && requests < n)
      break;
  }
  return std::fflush(stdout) == 0 ? 0 : 102;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  gen_init(argv[0], 0, 0);
  gen_set_program_name("prog");
  bool slot = std::strcmp(argv[2], "slot") == 0;
  if (std::strcmp(argv[1], "each") == 0) return run_each(slot, argv[3]);
  return run_once(std::strtoull(argv[1], nullptr, 10), slot, argv[3]);
}
