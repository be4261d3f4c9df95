// Every block of genelf and of the ELF reader comes from the base library's
// allocation hooks and goes back through them: counted in this process, and,
// with a hook that fails each request in turn, seen from outside in child
// processes, where each failure must end on an exhaustion path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/elf_reader.h"
#include "elf/genelf.h"
#include "elf_test_util.h"
#include "support/child.h"
#include "support/forked_cases.h"
#include "support/test_slice.h"

namespace {

const std::string kAllocProbe = std::string(VANTREL_PROBE_DIR) + "/elf_alloc_probe";

// Counts the blocks handed out and taken back by the hooks (a resize of a
// live block is neither).
class CountingHooks {
 public:
  CountingHooks() : alloc_(gen_alloc_hook), free_(gen_free_hook) {
    allocs = frees = 0;
    gen_alloc_hook = [](uint64_t count, uint64_t size) {
      void* p = gen_default_alloc(count, size);
      if (p != nullptr) ++allocs;
      return p;
    };
    gen_free_hook = [](void* p) {
      if (p != nullptr) ++frees;
      gen_default_free(p);
    };
  }
  ~CountingHooks() { stop(); }
  void stop() {
    gen_alloc_hook = alloc_;
    gen_free_hook = free_;
  }
  static inline uint64_t allocs = 0;
  static inline uint64_t frees = 0;

 private:
  gen_alloc_fn alloc_;
  gen_free_fn free_;
};

// Open, every kind of read the reader offers on every section, the other
// handles, the free genelf readers on the same stream, delete. Nothing in here
// may allocate for the test itself.
void open_read_delete(const char* path, bool* opened) {
  elf_reader* r = elf_reader::open(path, nullptr);
  *opened = r != nullptr;
  if (r == nullptr) return;
  char buf[64];
  for (int32_t h : {0, 1, 2, 3, 0}) {
    r->switch_to_handle(h);
    for (uint32_t i = 0; i < r->section_count(); ++i) {
      r->find_section(r->section_names + r->sheaders[i].sh_name, nullptr);
      if (!r->seek_to_position(static_cast<int32_t>(i), 0)) continue;
      uint64_t size = r->sheaders[i].sh_size;
      r->read_bytes(size < sizeof buf ? size : sizeof buf, buf);
      r->seek_to_position(static_cast<int32_t>(i), 0);
      if (size >= 3) r->read_u24();
      r->align_to(4);
      r->read_string(buf, sizeof buf);
      r->seek_to_file_offset(r->sheaders[i].sh_offset);
    }
  }
  std::FILE* f = r->stream;
  int bits = r->elf_class;
  std::rewind(f);  // the header reader starts where the stream stands
  Elf_Xheader* x = genelf_readXheader(f, 0, nullptr, bits);
  Elf64_Shdr* sh = genelf_readsectheader(f, nullptr, x->e_shnum, static_cast<int64_t>(x->e_shoff),
                                         x->e_shentsize, bits);
  gen_free_hook(genelf_readprogheader(f, nullptr, x->e_phnum, static_cast<int64_t>(x->e_phoff),
                                      x->e_phentsize, bits));
  for (uint32_t i = 0; i < x->e_shnum; ++i) {
    gen_free_hook(genelf_section_name_at(f, x->e_shstrndx, sh, i, 0));
    if (sh[i].sh_type == SHT_SYMTAB || sh[i].sh_type == SHT_DYNSYM) {
      uint64_t n = 0;
      gen_free_hook(genelf_readXsymtab(path, f, 0, nullptr, x, sh, i, bits, &n));
    }
  }
  gen_free_hook(genelf_find_section(f, ".text"));
  std::rewind(f);
  Elf64_Shdr* table = nullptr;
  char* names = nullptr;
  genelf_read_section_table(f, &table, &names);
  gen_free_hook(table);
  gen_free_hook(names);
  gen_free_hook(genelf_fread(f, nullptr, 16));
  gen_free_hook(elf_readwords(f, nullptr, 4));
  gen_free_hook(sh);
  gen_free_hook(x);
  delete r;
}

TEST(ElfMemory, OpenReadsAndDeleteBalanceUnderCountingHooks) {
  // Once before counting: the base library fills its process-wide caches
  // (the file layer's among them) on first use and keeps them.
  bool warm = false;
  open_read_delete((elf_test::kFixtures + "i386.o").c_str(), &warm);
  ASSERT_TRUE(warm);
  for (const char* name : {"ppc32be.exe", "x86_64.so", "aarch64be.o", "x86_64-xnum.o"}) {
    SCOPED_TRACE(name);
    const std::string path = elf_test::kFixtures + name;
    bool opened = false;
    CountingHooks hooks;
    open_read_delete(path.c_str(), &opened);
    hooks.stop();
    ASSERT_TRUE(opened);
    EXPECT_GT(CountingHooks::allocs, 10u);  // the reader's tables and genelf's arrays at least
    EXPECT_EQ(CountingHooks::allocs, CountingHooks::frees);
  }
}

// What one child ended with, as the test classifies it.
enum class End { kDone, kRefused, kGenelfExhausted, kBaseExhausted, kOther };

End classify(const testsupport::ChildResult& c, uint64_t fail_at, std::string* why) {
  *why = "status " + std::to_string(c.exit_status) + " signal " + std::to_string(c.signal) +
         " out [" + c.out + "] err [" + c.err + "]";
  if (c.exit_status == 0 && c.err.empty()) {
    unsigned long long requests = 0;
    int err = 0;
    int code = 0;
    if (std::sscanf(c.out.c_str(), "done %llu %d", &requests, &err) == 2)
      return requests < fail_at ? End::kDone : err == -1 ? End::kRefused : End::kOther;
    if (std::sscanf(c.out.c_str(), "refused %d %d", &code, &err) == 2 && code == 2 && err == -1)
      return End::kRefused;
  }
  // genelf's exhaustion message, fatal without a slot, or the base
  // library's exhaustion exit.
  if (c.exit_status == 1 && c.err.rfind("prog: fatal: out of memory allocating ", 0) == 0)
    return End::kGenelfExhausted;
  if (c.exit_status == 3 && c.err.rfind("prog: fatal: Out of memory (0x", 0) == 0)
    return End::kBaseExhausted;
  return End::kOther;
}

// The children of "elf_alloc_probe each", in request order, as the probe
// reported them; a failed test when the probe itself did not end cleanly or
// its report does not parse.
std::vector<testsupport::ChildResult> each_request(const std::string& probe,
                                                   const std::vector<std::string>& args) {
  testsupport::ChildResult p = testsupport::run_child(probe, args);
  EXPECT_EQ(p.exit_status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  std::vector<testsupport::ChildResult> ends;
  size_t bad_at = 0;
  if (!testsupport::read_cases(p.out, &ends, &bad_at))
    ADD_FAILURE() << "bad report at byte " << bad_at << ": " << p.out.substr(bad_at, 200);
  return ends;
}

// Each request of a whole read fails once, in its own child: without a slot
// a genelf request ends the process with genelf's message (status 1) and a
// request of the reader's own with the base library's (status 3); under a
// slot genelf's failures are absorbed (the reader refuses the file as not
// valid, later readers return null) and only the reader's own end the process.
TEST(ElfMemory, EachFailedRequestEndsOnAnExhaustionPath) {
  // One small file (some fifty requests): a child per request adds up under
  // the sanitizers.
  for (const char* name : {"ppc32be.exe"}) {
    for (bool slot : {false, true}) {
      // Each way in its own ctest entry (support/test_slice.h).
      if (!testsupport::in_test_slice(slot ? 1 : 0)) continue;
      SCOPED_TRACE(std::string(name) + (slot ? " under a slot" : " without a slot"));
      const std::string path = elf_test::kFixtures + name;
      // The probe forks a child per request after its start-up and reports
      // each one's exit and bytes.
      const std::vector<testsupport::ChildResult> ends =
          each_request(kAllocProbe, {kAllocProbe, "each", slot ? "slot" : "noslot", path});
      int seen[5] = {};
      uint64_t n = 1;
      for (; n < 1000; ++n) {
        ASSERT_LE(n, ends.size()) << "the probe stopped before request " << n;
        const testsupport::ChildResult& c = ends[n - 1];
        std::string why;
        End end = classify(c, n, &why);
        ASSERT_NE(end, End::kOther) << "request " << n << ": " << why;
        ++seen[static_cast<int>(end)];
        if (end == End::kDone) break;
      }
      ASSERT_LT(n, 1000u);
      EXPECT_GT(n, 10u);
      EXPECT_GT(seen[static_cast<int>(End::kBaseExhausted)], 0);
      if (slot) {
        EXPECT_GT(seen[static_cast<int>(End::kRefused)], 0);
        EXPECT_EQ(seen[static_cast<int>(End::kGenelfExhausted)], 0);
      } else {
        EXPECT_GT(seen[static_cast<int>(End::kGenelfExhausted)], 0);
        EXPECT_EQ(seen[static_cast<int>(End::kRefused)], 0);
      }
    }
  }
}

}  // namespace
