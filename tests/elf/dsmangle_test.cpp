// Encoded local symbol names: split, unescape, build and the fatal path of
// a buffer too small, seen from a child process.
#include "elf/dsmangle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "support/child.h"

namespace {

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/dsmangle_probe";

// Takes ownership of a string from the allocation hooks.
std::string take(char* s) {
  std::string r = s == nullptr ? "<null>" : s;
  gen_free_hook(s);
  return r;
}

struct SplitCase {
  const char* encoded;
  char separator;
  int result;
  // Expected fields; "<null>" for a null output, "<kept>" for one the call
  // must not touch.
  const char* name;
  const char* scope;
  const char* file;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, Fields) {
  const SplitCase& c = GetParam();
  static char sentinel[] = "kept";
  char* name = sentinel;
  char* scope = sentinel;
  char* file = sentinel;
  char* extra = sentinel;
  EXPECT_EQ(dsmangle_split(c.encoded, &name, &scope, &file, &extra, c.separator), c.result);
  auto field = [&](char* s) { return s == sentinel ? std::string("<kept>") : take(s); };
  EXPECT_EQ(field(name), c.name);
  EXPECT_EQ(field(scope), c.scope);
  EXPECT_EQ(field(file), c.file);
  EXPECT_EQ(field(extra),
            std::string(c.result || std::strcmp(c.name, "<kept>") != 0 ? "<null>" : "<kept>"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    testing::Values(SplitCase{"counter.main.main.2Ec.", '.', 1, "counter", "main", "main.c"},
                    SplitCase{"counter.main.src/app/util.2Ec.", '.', 1, "counter", "main",
                              "util.c"},
                    SplitCase{"x..C:\\work\\lib\\util.2ecpp.", '.', 1, "x", "<null>", "util.cpp"},
                    SplitCase{"v.f.C:foo.2Ec.", '.', 1, "v", "f", "foo.c"},
                    SplitCase{"v.f.host:dir/path.2Eo.", '.', 1, "v", "f", "path.o"},
                    // No trailing separator: the file runs to the end.
                    SplitCase{"v.f.file", '.', 1, "v", "f", "file"},
                    // The extra field is never read.
                    SplitCase{"v.f.file..extra", '.', 1, "v", "f", "file"},
                    // A separator without two hex digits ends the file field.
                    SplitCase{"v.f.a.2Eb.zz.2Ec", '.', 1, "v", "f", "a.b"},
                    SplitCase{"v.f.a.2", '.', 1, "v", "f", "a"},
                    SplitCase{"v.f.caf.C3.a9.", '.', 1, "v", "f", "caf\xC3\xA9"},
                    // Escapes exist only in the file field.
                    SplitCase{"x.2E.y.2E.", '.', 1, "x", "2E", "y."},
                    // An escaped '/' is a directory separator once decoded.
                    SplitCase{"v.f.a.2Fb.", '.', 1, "v", "f", "b"},
                    // A file ending in a directory separator decodes to text but has no
                    // last component.
                    SplitCase{"v.f.dir/.", '.', 1, "v", "f", ""},
                    // A weak name keeps its prefix, with a separator other than '.'.
                    SplitCase{"..weak.v$f$file$", '$', 1, "..weak.v", "f", "file"},
                    SplitCase{"v$f$a$2Eb$", '$', 1, "v", "f", "a.b"},
                    // Not encoded names: the outputs are not touched.
                    SplitCase{"..weak.v.f.file.", '.', 0, "<kept>", "<kept>", "<kept>"},
                    SplitCase{".v.f.file", '.', 0, "<kept>", "<kept>", "<kept>"},
                    SplitCase{"plain", '.', 0, "<kept>", "<kept>", "<kept>"},
                    SplitCase{"one.sep", '.', 0, "<kept>", "<kept>", "<kept>"},
                    SplitCase{"", '.', 0, "<kept>", "<kept>", "<kept>"},
                    SplitCase{"v.f.file", '\0', 0, "<kept>", "<kept>", "<kept>"},
                    // An empty file field, or one that decodes to empty text, fails with
                    // every output null.
                    SplitCase{"v.f.", '.', 0, "<null>", "<null>", "<null>"},
                    SplitCase{"v.f..x", '.', 0, "<null>", "<null>", "<null>"},
                    SplitCase{"v.f..00x.", '.', 0, "<null>", "<null>", "<null>"}));

TEST(Split, NullTextAndOnlySomeOutputs) {
  EXPECT_EQ(dsmangle_split(nullptr, nullptr, nullptr, nullptr, nullptr, '.'), 0);
  char* scope = nullptr;
  EXPECT_EQ(dsmangle_split("v.f.dir/a.2Ec", nullptr, &scope, nullptr, nullptr, '.'), 1);
  EXPECT_EQ(take(scope), "f");
  char* file = nullptr;
  EXPECT_EQ(dsmangle_split("v.f.dir/a.2Ec", nullptr, nullptr, &file, nullptr, '.'), 1);
  EXPECT_EQ(take(file), "a.c");
  // The failure is found without any output asked for.
  EXPECT_EQ(dsmangle_split("v.f.", nullptr, nullptr, nullptr, nullptr, '.'), 0);
}

TEST(Unescape, StopsAndStopPosition) {
  const char* stop = nullptr;
  char* s = dsmangle_unescape("a.2Eb.x", nullptr, '.', &stop);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "a.b");
  EXPECT_EQ(stop - s, 5);  // at the separator that ended decoding
  EXPECT_EQ(*stop, '.');
  gen_free_hook(s);

  // Only start..stop is read: the escape cut short is no escape.
  const char* text = "a.2Eb";
  s = dsmangle_unescape(text, text + 3, '.', &stop);
  EXPECT_STREQ(s, "a");
  EXPECT_EQ(stop - s, 1);
  gen_free_hook(s);

  s = dsmangle_unescape("x.41.62.7a", nullptr, '.', &stop);
  EXPECT_STREQ(s, "xAbz");
  EXPECT_EQ(*stop, '\0');
  gen_free_hook(s);

  EXPECT_EQ(dsmangle_unescape(nullptr, nullptr, '.', &stop), nullptr);
  EXPECT_EQ(dsmangle_unescape(text + 2, text, '.', nullptr), nullptr);
}

TEST(HasTwoSeparators, Counts) {
  struct {
    const char* text;
    char separator;
    int result;
  } cases[] = {{"a.b.c", '.', 1}, {"..", '.', 1},    {"a.b", '.', 0},  {"", '.', 0},
               {"a$b$", '$', 1},  {"a.b.c", '$', 0}, {"abc", '\0', 0}, {nullptr, '.', 0}};
  for (const auto& c : cases)
    EXPECT_EQ(dsmangle_has_two_separators(c.text, c.separator), c.result)
        << (c.text ? c.text : "null");
}

// Records the sizes asked of the allocation hook (in a fixed array: the
// global new goes through the hook too).
struct AllocSpy {
  static inline uint64_t sizes[16];
  static inline int count;
  static void* hook(uint64_t n, uint64_t size) {
    if (count < 16) sizes[count] = n * size;
    ++count;
    return gen_default_alloc(n, size);
  }
  gen_alloc_fn saved = gen_alloc_hook;
  AllocSpy() {
    count = 0;
    gen_alloc_hook = hook;
  }
  ~AllocSpy() { gen_alloc_hook = saved; }
};

TEST(Build, TextAndExactAllocation) {
  struct {
    const char* name;
    const char* scope;
    const char* file;
    const char* extra;
    char separator;
    int weak;
    const char* want;
  } cases[] = {
      {"counter", "main", "src/main.2Ec", nullptr, '.', 0, "counter.main.src/main.2Ec."},
      {"v", nullptr, "f.c", nullptr, '.', 0, "v..f.c."},
      {"v", "", "f", "note", '.', 0, "v..f..note"},
      {"v", "g", "f", "", '$', 1, "..weak.v$g$f$$"},
      {"v", "g", "f", nullptr, '$', 1, "..weak.v$g$f$"},
  };
  for (const auto& c : cases) {
    std::string got;
    uint64_t asked = 0;
    {
      AllocSpy spy;
      char* s = dsmangle_build_alloc(c.name, c.scope, c.file, c.extra, c.separator, c.weak);
      ASSERT_EQ(AllocSpy::count, 1);
      asked = AllocSpy::sizes[0];
      got = take(s);
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(asked, std::strlen(c.want) + 1) << c.want;

    // A caller's buffer of exactly that size is enough; bytes after it stay.
    std::vector<char> buffer(asked + 1, 'x');
    EXPECT_EQ(dsmangle_build(buffer.data(), static_cast<int32_t>(asked), c.name, c.scope, c.file,
                             c.extra, c.separator, c.weak),
              buffer.data());
    EXPECT_STREQ(buffer.data(), c.want);
    EXPECT_EQ(buffer[asked], 'x');
  }
}

TEST(Build, BufferTooSmallFailsTheAssertion) {
  testsupport::TempDir dumps;
  auto r = testsupport::run_child(kProbe, {kProbe, "build-small"},
                                  {"QXR_RNE_DUMP_PATH=" + dumps.path()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(
      r.err,
      "Assertion (0) failed in '../src/shared/dsmangle' on line 63 in prog\n"
      "Program \"prog\" has encountered an assertion failure. RNE logs of this event are in " +
          dumps.path() + "\n");
  EXPECT_EQ(r.out, "");
  auto ok = testsupport::run_child(kProbe, {kProbe, "build-exact"});
  EXPECT_EQ(ok.exit_status, 0);
  EXPECT_EQ(ok.out, "v.f.a.c.\n");
}

// The file field escaped the way a caller of the builder must: every
// separator, and any byte the test wants to see survive, as SEP + two hex
// digits (upper or lower case at random).
std::string escape(const std::string& file, char separator, std::mt19937& rng) {
  static const char kHexUpper[] = "0123456789ABCDEF";
  static const char kHexLower[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : file) {
    if (c == static_cast<unsigned char>(separator) || rng() % 5 == 0) {
      const char* hex = rng() % 2 ? kHexUpper : kHexLower;
      out += separator;
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string last_component(const std::string& path) {
  size_t at = path.find_last_of("/\\:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

TEST(Build, SplitGivesTheFieldsBack) {
  std::mt19937 rng(20261214);
  const char separators[] = {'.', '$', '#', '@', '~'};
  const std::string alphabet = "abcXYZ019_.$#@~ /\\:-";
  auto random_text = [&](size_t min, size_t max, char separator) {
    std::string s;
    size_t n = min + rng() % (max - min + 1);
    while (s.size() < n) {
      char c = alphabet[rng() % alphabet.size()];
      if (c != separator) s += c;
    }
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    char separator = separators[rng() % 5];
    // A weak name begins with '.', so only other separators can split it.
    int weak = separator != '.' && rng() % 4 == 0;
    std::string name = random_text(1, 12, separator);
    if (name[0] == separator) continue;
    std::string scope = random_text(0, 8, separator);
    std::string file = random_text(1, 20, separator);
    std::string escaped = escape(file, separator, rng);
    char* built = dsmangle_build_alloc(name.c_str(), scope.c_str(), escaped.c_str(), nullptr,
                                       separator, weak);
    char *n = nullptr, *s = nullptr, *f = nullptr, *e = nullptr;
    ASSERT_EQ(dsmangle_split(built, &n, &s, &f, &e, separator), 1) << built;
    EXPECT_EQ(take(n), (weak ? "..weak." : "") + name) << built;
    EXPECT_EQ(take(s), scope.empty() ? "<null>" : scope) << built;
    EXPECT_EQ(take(f), last_component(file)) << built;
    EXPECT_EQ(e, nullptr);
    gen_free_hook(built);
  }
}

// Random and mutated names, each in a heap block of exactly its length, so
// a read past the terminator is caught by the sanitizers.
TEST(Split, FuzzedNames) {
  std::mt19937 rng(7);
  const std::vector<std::string> seeds = {"counter.main.src/main.2Ec.", "..weak.v$f$a$2Eb$",
                                          "v.f.a.2", "x..C:\\a\\b.2ecpp..extra", "v.f..00x."};
  const char separators[] = {'.', '$', '\0', '2'};
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    if (i % 2 == 0) {
      s = seeds[rng() % seeds.size()];
      for (int m = 1 + rng() % 4; m > 0 && !s.empty(); --m) {
        size_t at = rng() % s.size();
        switch (rng() % 3) {
          case 0:
            s[at] = static_cast<char>(1 + rng() % 255);
            break;
          case 1:
            s.erase(at, 1);
            break;
          default:
            s.insert(at, 1, ".$2E/:"[rng() % 6]);
            break;
        }
      }
    } else {
      for (int n = rng() % 16; n > 0; --n) s += ".$2EeF0/:\\ax"[rng() % 12];
    }
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.c_str(), s.size() + 1);
    char separator = separators[rng() % 4];
    char *n = nullptr, *sc = nullptr, *f = nullptr, *e = nullptr;
    int r = dsmangle_split(copy, &n, &sc, &f, &e, separator);
    if (r == 1) {
      EXPECT_NE(n, nullptr);
      EXPECT_NE(f, nullptr);
    } else {
      EXPECT_EQ(n, nullptr);
      EXPECT_EQ(f, nullptr);
    }
    gen_free_hook(n);
    gen_free_hook(sc);
    gen_free_hook(f);
    const char* stop = nullptr;
    char* u = dsmangle_unescape(copy, nullptr, separator, &stop);
    EXPECT_LE(std::strlen(u), s.size());
    gen_free_hook(u);
    delete[] copy;
  }
}

}  // namespace
