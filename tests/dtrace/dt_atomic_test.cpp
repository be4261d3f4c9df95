// Atomic operations: the images the core ordering chains across cores, the
// record's parse as values arrive, the pending operation's resolution and
// the kernel's delayed pre-images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/memory/indgen.h"
#include "demux/vantrel_params.h"
#include "dtrace/dt_decode.h"

namespace {

// The DTrace word size for one test.
struct WordSize {
  explicit WordSize(int32_t w) : saved(demux_dtrace_word_size) { demux_dtrace_word_size = w; }
  ~WordSize() { demux_dtrace_word_size = saved; }
  int32_t saved;
};

DTraceAtomicImage image(uint64_t address, int32_t size, uint64_t v0, uint64_t v1 = 0) {
  DTraceAtomicImage i;
  i.address = address;
  i.size = size;
  i.values[0] = v0;
  i.values[1] = v1;
  return i;
}

std::string formatted(const DTraceAtomicImage& i) {
  char* text = formatImageValue(i);
  std::string s = text;
  gen_free_hook(text);
  return s;
}

TEST(AtomicImages, ComparableAndEqualByAddressSizeAndValues) {
  WordSize w(4);
  struct Case {
    const char* what;
    DTraceAtomicImage a, b;
    bool comparable, equal;
  };
  const Case cases[] = {
      {"same word, same value", image(0x1000, 4, 7), image(0x1000, 4, 7), true, true},
      {"same word, other value", image(0x1000, 4, 7), image(0x1000, 4, 8), true, false},
      {"other address", image(0x1000, 4, 7), image(0x1004, 4, 7), false, false},
      {"same address, other size", image(0x1000, 4, 7), image(0x1000, 2, 7), false, false},
      {"two words: second differs", image(0x1000, 8, 1, 2), image(0x1000, 8, 1, 3), true, false},
      {"one word over the first of two", image(0x1000, 8, 5, 6), image(0x1000, 4, 5), true, true},
      {"one word over the second of two", image(0x1000, 8, 5, 6), image(0x1004, 4, 6), true,
       true},
      {"one word over the second, differs", image(0x1000, 8, 5, 6), image(0x1004, 4, 5), true,
       false},
      {"the other way round", image(0x1004, 4, 6), image(0x1000, 8, 5, 6), true, true},
      {"one word past both", image(0x1000, 8, 5, 6), image(0x1008, 4, 6), false, false},
  };
  for (const Case& c : cases) {
    bool equal = !c.equal;
    EXPECT_EQ(compareAtomicImages(c.a, c.b, &equal), c.comparable) << c.what;
    EXPECT_EQ(equal, c.equal) << c.what;
    EXPECT_EQ(compareAtomicImages(c.a, c.b, nullptr), c.comparable) << c.what;
  }
}

TEST(AtomicImages, TwoValueImagesWithEightByteWords) {
  WordSize w(8);
  bool equal = false;
  EXPECT_TRUE(compareAtomicImages(image(0x2000, 16, 1, 2), image(0x2008, 8, 2), &equal));
  EXPECT_TRUE(equal);
  // With 8-byte words an 8-byte image is one value.
  EXPECT_FALSE(compareAtomicImages(image(0x2000, 8, 1), image(0x2004, 4, 1), &equal));
  EXPECT_FALSE(equal);
}

TEST(AtomicImages, ValueTextPutsTheSecondValueFirst) {
  {
    WordSize w(4);
    EXPECT_EQ(formatted(image(0, 4, 0)), "0x0");
    EXPECT_EQ(formatted(image(0, 4, 0xAB)), "0xab");
    EXPECT_EQ(formatted(image(0, 8, 0x1F, 0x2)), "0x20000001f");
  }
  {
    WordSize w(8);
    EXPECT_EQ(formatted(image(0, 16, 0x1F, 0x2)), "0x2000000000000001f");
    EXPECT_EQ(formatted(image(0, 16, 0xFFFFFFFFFFFFFFFFull, 0)), "0xffffffffffffffff");
  }
}

}  // namespace
