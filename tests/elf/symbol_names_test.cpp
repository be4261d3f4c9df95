// End to end: symbol names of an object file read with the ELF readers and
// shown the way the log decoder shows them: split when encoded (separator
// '.'), demangled, simplified.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/demangle.h"
#include "elf/dsmangle.h"
#include "elf/genelf.h"
#include "elf/simplify_demangled.h"
#include "elf_test_util.h"

namespace {

// The shown form of one symbol name.
std::string shown(const std::string& symbol) {
  std::string name = symbol;
  char* split = nullptr;
  // Only the name part is asked for; the null arguments leave out the other pieces. So
  // "f__tm__2_i__FZ1Z.g__Fv.lib/a.2Ecpp." ends up as "f<int>(int)", just like the row without a
  // suffix. The piece is copied into name before its buffer is released.
  if (dsmangle_split(symbol.c_str(), &split, nullptr, nullptr, nullptr, '.')) {
    name = split;
    gen_free_hook(split);
  }
  std::vector<char> text(64);
  int error = 0, overflow = 0;
  uint64_t needed = 0;
  // Starts with 64 bytes and, on overflow, grows the buffer to the size demangle reported and runs
  // it again. The error tested afterwards is that of the last pass, whose text fitted.
  for (;;) {
    demangle(name.c_str(), text.data(), text.size(), &error, &overflow, &needed);
    if (!overflow) break;
    text.resize(needed);
  }
  if (error) return name;
  std::vector<char> simple(4096);
  int simple_overflow = 0;
  uint32_t simple_needed = 0;
  simplify_demangled_name(text.data(), simple.data(), static_cast<uint32_t>(simple.size()),
                          &simple_overflow, &simple_needed);
  // A simplified form that does not fit in 4096 bytes is dropped in favour of the full demangled
  // text, so a cut-off name is not returned.
  return simple_overflow ? std::string(text.data()) : std::string(simple.data());
}

// Names of the symbol table, read with the genelf readers.
std::vector<std::string> symbol_names(const std::string& path) {
  std::vector<std::string> names;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return names;
  int bits = genelf_elfbits(f, 0, path.c_str());
  Elf_Xheader x{};
  Elf64_Shdr* sh = nullptr;
  // If the ELF header cannot be read, sh stays null, the loop is skipped and the result is empty.
  if (genelf_readXheader(f, 0, &x, bits) != nullptr)
    sh = genelf_readsectheader(f, nullptr, x.e_shnum, static_cast<int64_t>(x.e_shoff),
                               x.e_shentsize, bits);
  for (uint32_t i = 0; sh != nullptr && i < x.e_shnum; ++i) {
    // sh_link of a symbol table is the index of its string table, so it is checked against e_shnum
    // before it indexes sh.
    if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= x.e_shnum) continue;
    uint64_t count = 0;
    Elf_Xsym* syms = genelf_readXsymtab(path.c_str(), f, 0, nullptr, &x, sh, i, bits, &count);
    const Elf64_Shdr& str = sh[sh[i].sh_link];
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (str.sh_offset + str.sh_size <= file.size()) {
      // st_name is a byte offset into this copy; symbols whose offset is not below sh_size are
      // left out.
      const std::string strings = file.substr(str.sh_offset, str.sh_size) + '\0';
      for (uint64_t k = 0; k < count; ++k)
        if (syms[k].st_name < str.sh_size) names.emplace_back(strings.c_str() + syms[k].st_name);
    }
    std::free(syms);
  }
  std::free(sh);
  std::fclose(f);
  return names;
}

TEST(SymbolNames, ShownAsTheLogDecoderShowsThem) {
  const std::map<std::string, std::string> want = {
      {"counter.main.src/app/main.2Ec.", "counter"},
      {"x__L1__f__Fv.f__Fv.C:\\work\\util.2Ecpp.", "f()::x (instance 1)"},
      {"f__1AFi", "A::f(int)"},
      {"f__tm__2_i__FZ1Z", "f<int>(int)"},
      {"f__10A__tm__2_iFv", "A<int>::f()"},
      {"f__tm__2_i__FZ1Z.g__Fv.lib/a.2Ecpp.", "f<int>(int)"},
      {"__vtbl__1A", "virtual_function_table_for_A"},
      {"__CPR9__f__1AFiJ3J", "A::f(int, A)"},
      {"symnames.c", "symnames.c"},
  };
  std::vector<std::string> names = symbol_names(elf_test::kFixtures + "symnames_ppc32be.o");
  std::map<std::string, std::string> got;
  // Unnamed symbols are skipped, and repeated names collapse into one map entry.
  for (const std::string& n : names)
    if (!n.empty()) got[n] = shown(n);
  // Whole maps are compared, so an unexpected extra symbol fails the test, as does an unreadable
  // fixture, which leaves got empty.
  EXPECT_EQ(got, want);
}

}  // namespace
