// Runs one ELF reading case named on the command line, so the tests can see
// the fatal paths (exit status, standard error) from outside, and runs the
// readers over damaged copies of a fixture, each in its own process.
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "elf/elf_reader.h"
#include "elf/genelf.h"

namespace {

std::FILE* open_or_quit(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    std::exit(100);
  }
  return f;
}

// The relocation, dynamic, name and whole-table readers over a file.
void read_tables(std::FILE* f, const char* path, int* slot) {
  std::rewind(f);
  if (slot != nullptr) *slot = 0;
  int bits = genelf_elfbits(f, 0, path);
  Elf_Xheader x{};
  Elf64_Shdr* sh = nullptr;
  char* names = nullptr;
  uint32_t n = 0;
  if (genelf_is_elf(f, path) && genelf_readXheader(f, 0, &x, bits) != nullptr) {
    std::rewind(f);
    n = genelf_read_section_table(f, &sh, &names);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const Elf64_Shdr& s = sh[i];
    int64_t at = static_cast<int64_t>(s.sh_offset);
    if (s.sh_type == 9) gen_free_hook(genelf_readrel(f, nullptr, s.sh_size / 8, at, bits));
    if (s.sh_type == 4) gen_free_hook(genelf_readrela(f, nullptr, s.sh_size / 12, at, bits));
    if (s.sh_type == 6) gen_free_hook(genelf_readdyn(f, nullptr, s.sh_size / 8, at, bits));
  }
  bool extended = false;
  for (uint32_t i = 0; i < n; ++i) extended = extended || sh[i].sh_type == SHT_SYMTAB_SHNDX;
  gen_free_hook(sh);
  gen_free_hook(names);
  std::rewind(f);
  uint64_t* offsets = nullptr;
  char* symbol_names = nullptr;
  uint64_t size = 0;
  uint8_t* flags = nullptr;
  elf_read_symbol_names(f, &offsets, &symbol_names, &size, 15, &flags);
  gen_free_hook(offsets);
  gen_free_hook(symbol_names);
  gen_free_hook(flags);
  // The ELF64 symbol layout cannot hold an extended section index: the
  // whole-table reader ends the process on one, so it reads damaged copies
  // of files without extended numbering only, where that end is rare and
  // allowed.
  if (slot != nullptr && !extended) {
    std::rewind(f);
    Elf64_Sym* syms = nullptr;
    char* strings = nullptr;
    genelf_read_symbol_and_string_table(f, &syms, &strings);
    gen_free_hook(syms);
    gen_free_hook(strings);
  }
  std::rewind(f);
  Elf32_Shdr* sh32 = nullptr;
  elf_read_section_table(f, &sh32, &names);
  gen_free_hook(sh32);
  gen_free_hook(names);
  void* contents = nullptr;
  genelf_read_section_contents(f, ".text", 0, &size, &contents);
  gen_free_hook(contents);
  genelf_is_elf_archive(f, path);
}

// The reader's symbol, address and relocation services.
void read_reader_services(elf_reader* r) {
  elf_symbol_name_index names;
  elf_symbol_address_index addresses;
  r->index_symbols(&names, &addresses, nullptr);
  r->index_dynamic_symbols(&names, &addresses);
  elf_symbol_name_index_find(&names, "main");
  for (int32_t i = 0; i < r->symtab->symbol_count && i < 64; ++i) {
    const Elf_Xsym* s = r->symbol(i);
    elf_position p;
    r->symbolic_address(&p, s, false);
    elf_position at;
    if (r->resolve(&at, p, -1)) r->nearest_symbol(&addresses, at);
    r->symbol_at_address(&addresses, {-1, s->st_value});
    r->symbol_load_address(s, 0);
  }
  r->find_segment(0);
  uint32_t n = r->section_count();
  for (uint32_t i = 0; i < n; ++i) {
    elf_reader_relocs relocs(r);
    if (!relocs.load(static_cast<int32_t>(i))) continue;
    for (int k = 0; k < 4 && r->seek_to_position(static_cast<int32_t>(i), 4u * k); ++k) {
      elf_position p;
      if (r->sheaders[i].sh_size >= 4u * k + 8) relocs.read_address(&p);
    }
  }
}

// Everything a reader of a damaged file may go through.
void read_everything(const char* path, bool slot) {
  int err = 0;
  if (slot) genelf_set_error_slot(&err);
  std::FILE* f = open_or_quit(path);
  int bits = genelf_elfbits(f, 0, path);
  Elf_Xheader x{};
  if (genelf_is_elf(f, path) && genelf_readXheader(f, 0, &x, bits) != nullptr) {
    Elf64_Phdr* ph = genelf_readprogheader(f, nullptr, x.e_phnum, static_cast<int64_t>(x.e_phoff),
                                           x.e_phentsize, bits);
    gen_free_hook(ph);
    Elf64_Shdr* sh = nullptr;
    char* names = nullptr;
    std::rewind(f);
    uint32_t n = genelf_read_section_table(f, &sh, &names);
    for (uint32_t i = 0; i < n; ++i) {
      if (sh[i].sh_type == SHT_SYMTAB || sh[i].sh_type == SHT_DYNSYM) {
        uint64_t count = 0;
        gen_free_hook(genelf_readXsymtab(path, f, 0, nullptr, &x, sh, i, bits, &count));
      }
      char* name = genelf_section_name_at(f, x.e_shstrndx, sh, i, 0);
      gen_free_hook(name);
    }
    gen_free_hook(sh);
    gen_free_hook(names);
    gen_free_hook(genelf_find_section(f, ".text"));
    gen_free_hook(genelf_find_section(f, ".qxpepatch"));
  }
  read_tables(f, path, slot ? &err : nullptr);
  std::fclose(f);

  int32_t code = 0;
  elf_reader* r = elf_reader::open(path, &code);
  if (r != nullptr) {
    std::vector<char> buf;
    for (uint32_t i = 0; i < r->section_count(); ++i) {
      uint64_t size = r->sheaders[i].sh_size;
      if (size > (1u << 20) || !r->seek_to_position(static_cast<int32_t>(i), 0)) continue;
      buf.resize(size + 1);
      r->read_bytes(size, buf.data());
    }
    r->find_section(".text", nullptr);
    read_reader_services(r);
    for (int32_t h = 1; h < elf_reader::max_handles; ++h) {
      r->switch_to_handle(h);
      r->seek_to_file_offset(0);
      char s[32];
      r->read_string(s, sizeof s);
    }
    delete r;
  }
  if (slot) genelf_set_error_slot(nullptr);
}

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Messages with which a damaged file may end the process: the readers'
// fatal errors that no error slot absorbs.
const char* const kAllowedFatal[] = {
    "symbol requires SYMTAB_SHNDX",
    "Invalid section",
    "Invalid link to symbol table string table",
    "has invalid symbol number",
};

// Reads each damaged copy of a fixture in a child process; prints one line
// per copy that crashed or ended with an unexpected message. Exit status:
// 0 when every copy behaved.
int fuzz(const char* fixture, const char* workdir) {
  const std::string original = slurp(fixture);
  std::vector<std::string> copies;
  for (size_t len = 0; len < original.size(); len += len < 80 ? 1 : 37)
    copies.push_back(original.substr(0, len));
  uint32_t seed = 12345;
  for (char c : std::string(fixture)) seed = seed * 31 + static_cast<unsigned char>(c);
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Every header byte, then positions spread over the rest of the file.
  for (size_t pos = 0; pos < original.size(); pos += pos < 64 ? 1 : 1 + next() % 23) {
    for (int v : {0x00, 0xff, 0x80}) {
      std::string m = original;
      m[pos] = static_cast<char>(v == 0x80 ? m[pos] ^ 0x80 : v);
      if (m != original) copies.push_back(m);
    }
  }
  const std::string path = std::string(workdir) + "/damaged.elf";
  const std::string errpath = std::string(workdir) + "/damaged.err";
  const std::string progress = std::string(workdir) + "/progress";
  int bad = 0;
  int fatal = 0;
  // A worker process reads the copies one after another and notes which one
  // it is on; when a copy ends it, the next worker starts after that copy.
  size_t first = 0;
  while (first < copies.size()) {
    int pfd = ::open(progress.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      for (size_t i = first; i < copies.size(); ++i) {
        uint64_t at = i;
        if (::pwrite(pfd, &at, sizeof at, 0) != sizeof at) _exit(102);
        {
          std::ofstream out(path, std::ios::binary | std::ios::trunc);
          out << copies[i];
        }
        if (std::freopen(errpath.c_str(), "w", stderr) == nullptr) _exit(101);
        // A copy that makes a reader hang ends the worker and is reported.
        alarm(20);
        read_everything(path.c_str(), true);
        alarm(0);
        std::fflush(nullptr);
      }
      _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    uint64_t at = 0;
    if (::pread(pfd, &at, sizeof at, 0) != sizeof at) at = first;
    ::close(pfd);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    std::string err = slurp(errpath.c_str());
    bool ok = false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
      for (const char* allowed : kAllowedFatal) ok = ok || err.find(allowed) != std::string::npos;
    }
    if (ok) ++fatal;
    if (!ok) {
      ++bad;
      std::printf("copy %zu (size %zu): status 0x%x: %s\n", static_cast<size_t>(at),
                  copies[at].size(), status, err.c_str());
      std::string keep = std::string(workdir) + "/bad" + std::to_string(at) + ".elf";
      std::ofstream(keep, std::ios::binary) << copies[at];
    }
    first = static_cast<size_t>(at) + 1;
  }
  std::printf("%zu copies, %d ended by a fatal error, %d bad\n", copies.size(), fatal, bad);
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  gen_init(argv[0], 0, 0);
  gen_set_program_name("prog");
  const std::string what = argv[1];
  const char* file = argc > 2 ? argv[2] : nullptr;

  if (what == "error") genelf_error("bad elf magic number", nullptr);
  if (what == "error-arg") genelf_error("out of memory allocating %s bytes", "12");
  if (what == "error-errno") {
    errno = ENOENT;
    genelf_error("read failed", nullptr);
  }
  if (what == "widen-invalid") genelf_widen_shndx(0x10000);
  if (what == "readheader" || what == "readheader32") {
    std::FILE* f = open_or_quit(file);
    Elf64_Ehdr h{};
    genelf_readheader(f, &h, what == "readheader" ? 64 : 32);
  }
  if (what == "readsymbol-xindex" || what == "readsymbol-xindex32") {
    // Symbol 1 of the table at the given offset carries SHN_XINDEX.
    std::FILE* f = open_or_quit(file);
    int bits = what == "readsymbol-xindex" ? 64 : 32;
    Elf_Xheader x{};
    genelf_readXheader(f, 0, &x, bits);
    int slot = 0;
    genelf_set_error_slot(&slot);  // does not help: this reader cannot map it
    // A copy of the header, its block released first: the read ends the
    // process, and an optimised build keeps no pointer to a live block.
    Elf64_Shdr* found = genelf_find_section(f, ".symtab");
    Elf64_Shdr sym = *found;
    gen_free_hook(found);
    genelf_readsymbol(f, nullptr, sym.sh_size / sym.sh_entsize, static_cast<int64_t>(sym.sh_offset),
                      sym.sh_entsize, bits);
  }
  if (what == "xsymtab") {
    std::FILE* f = open_or_quit(file);
    int bits = genelf_elfbits(f, 0, file);
    Elf64_Shdr* sh = nullptr;
    char* names = nullptr;
    uint32_t n = genelf_read_section_table(f, &sh, &names);
    std::rewind(f);
    Elf_Xheader x{};
    genelf_readXheader(f, 0, &x, bits);
    for (uint32_t i = 0; i < n; ++i)
      if (sh[i].sh_type == SHT_SYMTAB) {
        uint64_t count;
        genelf_readXsymtab(file, f, 0, nullptr, &x, sh, i, bits, &count);
      }
  }
  if (what == "open") {
    int32_t code = 0;
    elf_reader* r = elf_reader::open(file, &code);
    std::printf("code %d\n", code);
    delete r;
  }
  if (what == "handle") {
    int32_t code = 0;
    elf_reader* r = elf_reader::open(file, &code);
    r->switch_to_handle(argc > 3 ? std::atoi(argv[3]) : 4);
  }
  if (what == "handle-noname") {
    std::FILE* f = open_or_quit(file);
    elf_reader* r = elf_reader::open_file(f, nullptr, nullptr, true);
    r->switch_to_handle(1);
  }
  if (what == "handle-reopen") {
    // The file is gone by the time a second handle is wanted.
    int32_t code = 0;
    elf_reader* r = elf_reader::open(file, &code);
    std::remove(file);
    r->switch_to_handle(2);
  }
  if (what == "phdr32-small") {
    std::FILE* f = open_or_quit(file);
    Elf_Xheader x{};
    genelf_readXheader(f, 0, &x, 32);
    genelf_readprogheader(f, nullptr, 1, static_cast<int64_t>(x.e_phoff), 20, 32);
  }
  if (what == "phdr32-far") {
    // Class 32 seeks with a 32-bit offset: one past that range is refused.
    std::FILE* f = open_or_quit(file);
    genelf_readprogheader(f, nullptr, 1, static_cast<int64_t>(INT32_MAX) + 1, 32, 32);
  }
  if (what == "section-table") {
    std::FILE* f = open_or_quit(file);
    Elf64_Shdr* sh;
    char* names;
    genelf_read_section_table(f, &sh, &names);
  }
  if (what == "is-elf-path") std::printf("%d\n", genelf_is_elf(nullptr, file) ? 1 : 0);
  if (what == "elfbits-path") std::printf("%d\n", genelf_elfbits(nullptr, 0, file));
  if (what == "master-linefix") {
    std::FILE* f = open_or_quit(file);
    genelf_endian = 2;
    std::printf("[%s]\n", genelf_read_master_linefix(f, 0, 64));
  }
  if (what == "symbol-names-invalid") {
    std::FILE* f = open_or_quit(file);
    uint64_t* offsets = nullptr;
    char* names = nullptr;
    elf_read_symbol_names(f, &offsets, &names, nullptr, 0, nullptr);
  }
  if (what == "symbol-names") {
    std::FILE* f = open_or_quit(file);
    uint64_t* offsets = nullptr;
    std::printf("%d\n",
                static_cast<int>(elf_read_symbol_names(f, &offsets, nullptr, nullptr, 0, nullptr)));
  }
  if (what == "archive") std::printf("%d\n", genelf_is_elf_archive(nullptr, file) ? 1 : 0);
  if (what == "segments-twice" || what == "sections-twice") {
    int32_t code = 0;
    elf_reader* r = elf_reader::open(file, &code);
    for (int i = 0; i < 2; ++i) {
      if (what == "segments-twice")
        r->build_pheader_offset_table();
      else
        r->build_section_address_table(nullptr);
    }
    std::puts("built twice");
  }
  if (what == "secondary") {
    // The reader takes its own symbols over a second time.
    int32_t code = 0;
    elf_reader* r = elf_reader::open(file, &code);
    elf_reader* s = elf_reader::open(file, &code);
    r->use_secondary(s);
  }
  if (what == "reloc-resolve") {
    // Reads the word at offset 0 of section 1 through its relocations.
    int32_t code = 0;
    elf_reader* r = elf_reader::open(file, &code);
    elf_reader_relocs* relocs = new elf_reader_relocs(r);
    relocs->load(1);
    r->seek_to_position(1, 0);
    elf_position p;
    relocs->read_address32(&p);
    std::printf("%s\n", elf_position_text(p));
    delete relocs;
    delete r;
  }
  if (what == "fuzz") return fuzz(file, argv[3]);
  if (what == "read") {
    read_everything(file, false);
    std::puts("read");
  }
  return 0;
}
