// The format engine: conversions, flags and fields, the front ends, and
// differential runs against the C runtime's snprintf where the two agree.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "support/child.h"

namespace {

// Formats through gen_asprintf, which has no length limit.
std::string F(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* s = gen_asprintf(format, ap);
  va_end(ap);
  std::string r = s != nullptr ? s : "<null>";
  gen_free_hook(s);
  return r;
}

std::string C(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// --- integer, character and text conversions ---

TEST(FormatEngine, IntegerFields) {
  EXPECT_EQ(F("%#x", 0), "0");
  EXPECT_EQ(F("%#o", 8), "010");
  EXPECT_EQ(F("%#o", 0), "0");
  EXPECT_EQ(F("%#.0o", 0), "0");
  EXPECT_EQ(F("[%.0d]", 0), "[]");
  EXPECT_EQ(F("[%.0x]", 0), "[]");
  EXPECT_EQ(F("%05d", -42), "-0042");
  EXPECT_EQ(F("%-5d|", 7), "7    |");
  EXPECT_EQ(F("%+ d", 5), "+5");
  EXPECT_EQ(F("% d", 5), " 5");
  EXPECT_EQ(F("%*d|", -4, 1), "1   |");
  EXPECT_EQ(F("%*.*d", 6, 3, 5), "   005");
  EXPECT_EQ(F("%.*d", -1, 5), "5");       // a negative precision is absent
  EXPECT_EQ(F("%08.3d", 5), "     005");  // a precision cancels the zero flag
  EXPECT_EQ(F("%#010x", 255), "0x000000ff");
  EXPECT_EQ(F("%#X", 255), "0XFF");
  EXPECT_EQ(F("%5 d", 3), "    3");  // a blank before the conversion is skipped
  EXPECT_EQ(F("%D %i", 4, 5), "4 5");
  EXPECT_EQ(F("%u", -1), "4294967295");
  EXPECT_EQ(F("%+u", 1), "1");
  EXPECT_EQ(F("%hd %hhd %hu %hhx", 65537, 257, -1, 0x1ff), "1 1 65535 ff");
  EXPECT_EQ(F("%d", INT32_MIN), "-2147483648");
}

// Bare conversions (no flags, width or precision) next to each other and to
// plain text, at the values' extremes, against the runtime, whole and cut
// at every bounded size.
TEST(FormatEngine, BareConversionsAtExtremesAndCut) {
  struct Case {
    const char* ours;
    const char* theirs;
    int64_t value;
  };
  const Case cases[] = {
      {"<%d>%d", "<%d>%d", 0},
      {"<%d>%d", "<%d>%d", INT32_MIN},
      {"<%i>%i", "<%i>%i", INT32_MAX},
      {"<%u>%u", "<%u>%u", -1},
      {"<%x>%x", "<%x>%x", 0},
      {"<%x>%x", "<%x>%x", 0xabcdef12},
      {"<%I64d>%I64d", "<%lld>%lld", INT64_MIN},
      {"<%I64u>%I64u", "<%llu>%llu", -1},
      {"<%I64x>%I64x", "<%llx>%llx", 0x123456789abcdefLL},
      {"<%lld>%lli", "<%lld>%lli", 0},
  };
  for (const Case& c : cases) {
    bool narrow = std::strstr(c.ours, "I64") == nullptr && std::strstr(c.ours, "ll") == nullptr;
    std::string theirs = narrow ? C(c.theirs, static_cast<int32_t>(c.value),
                                    ~static_cast<int32_t>(c.value))
                                : C(c.theirs, c.value, ~c.value);
    for (size_t size = 0; size <= theirs.size() + 1; ++size) {
      char buf[64];
      std::memset(buf, 'Z', sizeof buf);
      int32_t n = narrow ? gen_snprintf(buf, size, c.ours, static_cast<int32_t>(c.value),
                                        ~static_cast<int32_t>(c.value))
                         : gen_snprintf(buf, size, c.ours, c.value, ~c.value);
      EXPECT_EQ(n, static_cast<int32_t>(theirs.size())) << c.ours;
      if (size > 0) {
        EXPECT_EQ(std::string(buf), theirs.substr(0, size - 1)) << c.ours << size;
      }
      EXPECT_EQ(buf[size], 'Z') << c.ours << size;
    }
  }
  EXPECT_EQ(F("%s|%s|", "", static_cast<const char*>(nullptr)), "|(null)|");
}

TEST(FormatEngine, IntegerArgumentWidths) {
  // "l" alone stays 32-bit; the 64-bit forms each take a 64-bit argument.
  EXPECT_EQ(F("%ld|%d", -5, 6), "-5|6");
  EXPECT_EQ(F("%lx", 0xdeadbeefu), "deadbeef");
  const int64_t big = -1234567890123456789LL;
  EXPECT_EQ(F("%lld %Id %I64d %jd %zd %td %Ld", big, big, big, big, big, big, big),
            "-1234567890123456789 -1234567890123456789 -1234567890123456789 "
            "-1234567890123456789 -1234567890123456789 -1234567890123456789 "
            "-1234567890123456789");
  EXPECT_EQ(F("%I64x %I64u", UINT64_MAX, UINT64_MAX), "ffffffffffffffff 18446744073709551615");
  EXPECT_EQ(F("%I64d", INT64_MIN), "-9223372036854775808");
}

TEST(FormatEngine, Pointers) {
  EXPECT_EQ(F("%p", reinterpret_cast<void*>(0x1a2b)), "1a2b");
  EXPECT_EQ(F("%#p", reinterpret_cast<void*>(0x1a2b)), "0x1a2b");
  EXPECT_EQ(F("%P", reinterpret_cast<void*>(0x1a2b)), "1A2B");
  EXPECT_EQ(F("%p", nullptr), "0");
  EXPECT_EQ(F("%6p|", reinterpret_cast<void*>(0xff)), "    ff|");
  EXPECT_EQ(F("%p", reinterpret_cast<void*>(UINTPTR_MAX)), "ffffffffffffffff");
}

TEST(FormatEngine, TextsAndCharacters) {
  EXPECT_EQ(F("%.3s", "abcdef"), "abc");
  EXPECT_EQ(F("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(F("%5.2s", static_cast<const char*>(nullptr)), "   (n");
  EXPECT_EQ(F("%-4s|%4s", "a", "b"), "a   |   b");
  EXPECT_EQ(F("%05s", "ab"), "   ab");  // texts pad with blanks only
  EXPECT_EQ(F("%05c", 'x'), "0000x");   // single characters keep the zero flag
  EXPECT_EQ(F("%-3c|", 'x'), "x  |");
  EXPECT_EQ(F("%5%"), "    %");
  EXPECT_EQ(F("%05%"), "0000%");
  EXPECT_EQ(F("%y"), "y");
  EXPECT_EQ(F("%3Y"), "  Y");
  EXPECT_EQ(F("%S", "up"), "up");
}

TEST(FormatEngine, WideCharactersAndTexts) {
  EXPECT_EQ(F("%ls|%.2ls|%4ls", u"abc", u"abc", u"ab"), "abc|ab|  ab");
  EXPECT_EQ(F("%lc%lc", u'o', u'k'), "ok");
  EXPECT_EQ(F("%ls", static_cast<const char16_t*>(nullptr)), "(null)");
}

TEST(FormatEngine, UnfinishedSpecificationEndsTheText) {
  EXPECT_EQ(F("ab%"), "ab");
  EXPECT_EQ(F("ab%5"), "ab");
  EXPECT_EQ(F("ab%-5"), "ab");
  EXPECT_EQ(F("ab%ll"), "ab");
  EXPECT_EQ(F("x%%y"), "x%y");
}

TEST(FormatEngine, NullFormatPrintsNullMarker) {
  char buf[16];
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, nullptr), 6);
  EXPECT_STREQ(buf, "(null)");
}

TEST(FormatEngine, PercentNStoresTheCountSoFar) {
  int32_t n32 = -1;
  int16_t n16 = -1;
  signed char n8 = -1;
  int64_t n64 = -1;
  EXPECT_EQ(F("abc%n%hn%hhn!%I64n", &n32, &n16, &n8, &n64), "abc!");
  EXPECT_EQ(n32, 3);
  EXPECT_EQ(n16, 3);
  EXPECT_EQ(n8, 3);
  EXPECT_EQ(n64, 4);
}

// --- floating-point conversions ---

struct FloatCase {
  const char* format;
  double value;
  const char* expect;
};

TEST(FormatEngine, FloatingConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FloatCase cases[] = {
      {"%f", 1e20, "100000000000000000000.000000"},
      {"%.2f", 0.000123, "0.00"},
      {"%.2f", 0.005, "0.01"},
      {"%e", 12345.678, "1.234568e+04"},
      {"%e", 0.0, "0.000000e+00"},
      {"%e", 1e-100, "1.000000e-100"},
      {"%E", 1.5e300, "1.500000E+300"},
      {"%g", 100000, "100000"},
      {"%g", 1000000, "1e+06"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-05"},
      {"%g", 0.0, "0"},
      {"%#g", 0.0, "0.00000"},
      {"%#g", 1.0, "1.00000"},
      {"%G", 1.5e-10, "1.5E-10"},
      {"%g", 999999.5, "1e+06"},  // rounding moves it to exponent style
      {"%.0g", 25.0, "3e+01"},
      {"%.20f", 0.1, "0.10000000000000000000"},
      {"%.0f", 0.5, "1"},
      {"%.0f", 2.5, "3"},
      {"%+.1f", 2.25, "+2.3"},
      {"%.1f", 0.15, "0.1"},  // stored below the tie: 0.1499999...
      {"%.2f", 0.125, "0.13"},
      {"%.3e", 1e23, "1.000e+23"},
      {"%.20e", 1.0 / 3, "3.33333333333333310000e-01"},  // past 17 digits: zeros
      {"%.25g", 0.1, "0.1"},
      {"%f", 123456789012345678901234567890.0, "123456789012345670000000000000.000000"},
      // Exact digits of the double, then the 17-digit and half-up rules.
      {"%f", 12345678901.0, "12345678901.000000"},
      {"%f", 9007199254740992.0, "9007199254740992.000000"},
      {"%.1f", 0.95, "0.9"},
      {"%.16e", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"%.2f", 2.675, "2.67"},
      {"%#.0f", 3.0, "3."},
      {"%.0e", 9.5, "1e+01"},
      {"%010.2f", -3.14159, "-000003.14"},
      {"%-8.1f|", 2.0, "2.0     |"},
      {"% .3f", 1.0, " 1.000"},
      {"%f", -0.0, "-0.000000"},
      {"%e", 4.9406564584124654e-324, "4.940656e-324"},
      {"%g", 1.7976931348623157e308, "1.79769e+308"},
      {"%a", 1.0, "0x1p+0"},
      {"%a", 0.5, "0x1p-1"},
      {"%.0a", 1.5, "0x2p+0"},
      {"%.0a", 1.25, "0x1p+0"},
      {"%.0a", 2.5, "0x1p+1"},
      {"%.15a", 1.0, "0x1.000000000000000p+0"},
      {"%A", 255.0, "0X1.FEP+7"},
      {"%#a", 1.0, "0x1.p+0"},
      {"%a", 0.0, "0x0p+0"},
      {"%a", -2.0, "-0x1p+1"},
      {"%010a", 1.0, "0x00001p+0"},
      {"%+a", 4.9406564584124654e-324, "+0x0.0000000000001p-1022"},
      {"%.1a", 1.96875, "0x2.0p+0"},
      {"%05f", -inf, " -inf"},
      {"%F", nan, "NAN"},
      {"%f", -nan, "nan"},
      {"%+e", inf, "+inf"},
      {"%-5E|", inf, "INF  |"},
      {"%#.3f", nan, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(F(c.format, c.value), c.expect) << c.format;
}

// Floating-point precision is capped at 2^28 places (a departure recorded
// in the porting notes); below the cap it is taken as given.
TEST(FormatEngine, FloatingPrecisionCappedAt2To28) {
  const int32_t cap = 1 << 28;
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%.*f", cap - 1, 1.0), 2 + cap - 1);
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%.*f", cap, 1.0), 2 + cap);
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%.*f", cap + 5, 1.0), 2 + cap);
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%.*e", INT32_MAX, 1.0), 2 + cap + 4);
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%.*a", cap + 1, 1.0), 4 + cap + 3);  // 0x1. digits p+0
}

// --- front ends ---

TEST(FormatFrontEnds, BoundedBufferTruncatesAndReportsTheFullLength) {
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(gen_snprintf(buf, 3, "%d", 100), 3);
  EXPECT_STREQ(buf, "10");
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(gen_snprintf(buf, 0, "%d", 100), 3);
  EXPECT_EQ(buf[0], 'Z');
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%s", "four"), 4);
  EXPECT_EQ(gen_snprintf(buf, 1, "%s", "four"), 4);
  EXPECT_STREQ(buf, "");
}

TEST(FormatFrontEnds, UnboundedSprintf) {
  std::string big(10000, '\0');
  EXPECT_EQ(gen_sprintf(big.data(), "%s-%5000d", "x", 1), 5002);
  EXPECT_EQ(std::strlen(big.c_str()), 5002u);
  EXPECT_EQ(big.substr(0, 3), "x- ");
  EXPECT_EQ(big[5001], '1');
}

TEST(FormatFrontEnds, AsprintfBeyondItsStackBuffer) {
  // Crosses the 1024-byte stack buffer, then grows the heap part twice.
  for (size_t len : {1023u, 1024u, 1025u, 3000u, 70000u}) {
    std::string text(len, 'q');
    text[len - 1] = 'E';
    char* s = gen_asprintf_varargs("<%s|%s>", text.c_str(), text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "<" + text + "|" + text + ">") << len;
    gen_free_hook(s);
  }
  char* empty = gen_asprintf_varargs("");
  EXPECT_STREQ(empty, "");
  gen_free_hook(empty);
}

TEST(FormatFrontEnds, AsprintfOfNullFormatReportsAndGivesNull) {
  gen_set_program_name("prog");
  testsupport::CaptureFd cap(2);
  char* s = gen_asprintf_varargs(nullptr);
  std::string err = cap.take();
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, "prog: error: [gen_asprintf]: Format was NULL (illegal).\n");
}

TEST(FormatFrontEnds, MallocVariantIsReleasedWithFree) {
  char* s = gen_asprintf_malloc("%s=%I64d", "v", int64_t{-7});
  EXPECT_STREQ(s, "v=-7");
  std::free(s);
}

TEST(FormatFrontEnds, StreamsCountAcceptedCharacters) {
  testsupport::TempDir dir;
  std::string path = dir.file("out.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string long_text(5000, 'w');
  EXPECT_EQ(gen_fprintf(f, "a%dz|%s", 42, long_text.c_str()), 5005);
  std::fclose(f);
  f = std::fopen(path.c_str(), "r");
  char buf[6000] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "a42z|" + long_text);

  EXPECT_EQ(gen_fprintf(nullptr, "x"), -1);
  f = std::fopen(path.c_str(), "r");
  EXPECT_EQ(gen_fprintf(f, nullptr), -1);
  EXPECT_EQ(gen_fprintf(f, "abc"), 0);  // a read-only stream accepts nothing
  std::fclose(f);
}

void collect(int32_t c, void* user) {
  static_cast<std::string*>(user)->push_back(static_cast<char>(c));
}

int32_t format_with(void* user, gen_put_fn put, int32_t* err, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_format_engine(user, put, format, &ap, err);
  va_end(ap);
  return n;
}

TEST(FormatFrontEnds, EngineWithOutputFunctionAndCounting) {
  std::string got;
  EXPECT_EQ(format_with(&got, collect, nullptr, "%s:%03d:%c", "k", 7, '\xe9'), 7);
  EXPECT_EQ(got, "k:007:\xe9");
  EXPECT_EQ(format_with(nullptr, nullptr, nullptr, "%s:%03d", "k", 7), 5);
}

int32_t error_result(int32_t code) { return -100 - code; }

int32_t strict(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vsnprintf_ex(buf, size, format, &ap, error_result);
  va_end(ap);
  return n;
}

TEST(FormatFrontEnds, StrictModeRefusesPercentNAndNullTexts) {
  char buf[32];
  int32_t count = 0;
  EXPECT_EQ(strict(buf, sizeof buf, "ab%n", &count), -101);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(strict(buf, sizeof buf, "%s", static_cast<const char*>(nullptr)), -102);
  EXPECT_EQ(strict(buf, sizeof buf, "%s|%d", "ok", 3), 4);
  EXPECT_STREQ(buf, "ok|3");
  int32_t code = 0;
  EXPECT_EQ(format_with(nullptr, nullptr, &code, "%n", &count), -1);
  EXPECT_EQ(code, GEN_FORMAT_ERR_PERCENT_N);
}

TEST(FormatFrontEnds, UnencodableWideCharacterStopsTheEngine) {
  // The program runs in the C locale, which has no encoding for U+00E9.
  char mb[8];
  std::mbstate_t st{};
  if (std::wcrtomb(mb, L'\u00e9', &st) != static_cast<size_t>(-1))
    GTEST_SKIP() << "this locale encodes U+00E9";
  int32_t code = 0;
  EXPECT_EQ(format_with(nullptr, nullptr, &code, "%lc", u'\u00e9'), -1);
  EXPECT_EQ(code, GEN_FORMAT_ERR_WIDE_CHAR);
  EXPECT_EQ(format_with(nullptr, nullptr, nullptr, "x%ls", u"a\u00e9"), -1);
}

// Texts past INT32_MAX characters: every front end that returns a count
// gives -1 rather than a wrapped count, while the output itself stays whole
// (the bounded buffer holds its first 15 characters, the stream receives
// every byte). Exactly INT32_MAX characters still count.
TEST(FormatFrontEnds, CountPastInt32MaxIsMinusOne) {
  const std::string probe = std::string(VANTREL_PROBE_DIR) + "/format_probe";
  const struct {
    const char* format;
    const char* expect;
  } cases[] = {
      {"%2147483647d%2147483647d%7d",
       "snprintf-count -1\nsnprintf-buffer -1 \"               \"\nengine-count -1\n"
       "snprintf-ex -1\nfprintf -1 bytes 4294967301\n"},
      {"%2147483646d%d",
       "snprintf-count 2147483647\nsnprintf-buffer 2147483647 \"               \"\n"
       "engine-count 2147483647\nsnprintf-ex 2147483647\nfprintf 2147483647 bytes 2147483647\n"},
      {"%2147483647d%c",
       "snprintf-count -1\nsnprintf-buffer -1 \"               \"\nengine-count -1\n"
       "snprintf-ex -1\nfprintf -1 bytes 2147483648\n"},
  };
  for (const auto& c : cases) {
    testsupport::ChildResult r = testsupport::run_child(probe, {probe, c.format});
    EXPECT_EQ(r.exit_status, 0) << c.format << r.err;
    EXPECT_EQ(r.out, c.expect) << c.format;
  }
}

TEST(FormatFrontEnds, Str64UsesTheRuntimeFormatter) {
  char buf[32];
  EXPECT_STREQ(gen_str64(buf, -255, 'x'), "ffffffffffffff01");
  EXPECT_STREQ(gen_str64(buf, INT64_MIN, 'd'), "-9223372036854775808");
}

// --- differential runs against the C runtime ---

// Integer, character and text conversions over random specifications. Our
// "I64" is the runtime's "ll"; the forms where the two differ on purpose
// (%p, "l", a null %s, the zero flag on %c) are pinned by the tables above.
TEST(FormatDifferential, IntegersCharactersAndTexts) {
  std::mt19937_64 rng(0x5eed1104);
  const char* convs = "diuoxXcs";
  const char* lengths[] = {"", "hh", "h", "ll", "j", "z", "I64"};
  const char* texts[] = {"", "a", "hello", "a longer text with blanks"};
  for (int i = 0; i < 20000; ++i) {
    char conv = convs[rng() % 8];
    std::string spec = "%";
    for (char flag : {'-', '+', ' ', '0', '#'})
      if (rng() % 4 == 0) spec += flag;
    bool star_width = rng() % 8 == 0;
    int width = static_cast<int>(rng() % 25) - (star_width ? 12 : 0);
    if (star_width)
      spec += '*';
    else if (rng() % 2)
      spec += std::to_string(width);
    int precision = -1;
    if (rng() % 2) {
      precision = static_cast<int>(rng() % 22);
      spec += "." + std::to_string(precision);
    }
    if (conv == 'c' || conv == 's') {
      if (conv == 'c') {
        // glibc ignores the zero flag on %c; ours keeps it.
        std::erase(spec, '0');
        spec += 'c';
        int ch = 32 + static_cast<int>(rng() % 95);
        std::string ours = star_width ? F(spec.c_str(), width, ch) : F(spec.c_str(), ch);
        std::string theirs = star_width ? C(spec.c_str(), width, ch) : C(spec.c_str(), ch);
        ASSERT_EQ(ours, theirs) << spec;
      } else {
        spec += 's';
        const char* t = texts[rng() % 4];
        std::string ours = star_width ? F(spec.c_str(), width, t) : F(spec.c_str(), t);
        std::string theirs = star_width ? C(spec.c_str(), width, t) : C(spec.c_str(), t);
        ASSERT_EQ(ours, theirs) << spec;
      }
      continue;
    }
    const char* len = lengths[rng() % 7];
    std::string ours_spec = spec + len + conv;
    std::string glibc_spec = spec + (std::strcmp(len, "I64") == 0 ? "ll" : len) + conv;
    uint64_t v = rng();
    switch (rng() % 4) {
      case 0:
        v &= 0xff;
        break;
      case 1:
        v = static_cast<uint64_t>(static_cast<int64_t>(v % 2001) - 1000);
        break;
      case 2:
        v = rng() % 2 ? 0 : UINT64_MAX;
        break;
      default:
        break;
    }
    bool wide = std::strcmp(len, "ll") == 0 || std::strcmp(len, "j") == 0 ||
                std::strcmp(len, "z") == 0 || std::strcmp(len, "I64") == 0;
    std::string ours, theirs;
    if (wide) {
      ours = star_width ? F(ours_spec.c_str(), width, v) : F(ours_spec.c_str(), v);
      theirs = star_width ? C(glibc_spec.c_str(), width, v) : C(glibc_spec.c_str(), v);
    } else {
      uint32_t v32 = static_cast<uint32_t>(v);
      ours = star_width ? F(ours_spec.c_str(), width, v32) : F(ours_spec.c_str(), v32);
      theirs = star_width ? C(glibc_spec.c_str(), width, v32) : C(glibc_spec.c_str(), v32);
    }
    ASSERT_EQ(ours, theirs) << ours_spec << " of " << v;
  }
}

double random_double(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: {  // any finite bit pattern, subnormals included
      double d;
      do d = std::bit_cast<double>(rng());
      while (!std::isfinite(d));
      return d;
    }
    case 1:  // subnormals
      return std::bit_cast<double>(rng() & 0x800FFFFFFFFFFFFFull);
    case 2:  // short decimal fractions
      return static_cast<double>(static_cast<int64_t>(rng() % 200001) - 100000) / 1000;
    default: {
      std::uniform_real_distribution<double> m(1.0, 10.0);
      int e = static_cast<int>(rng() % 41) - 20;
      return (rng() % 2 ? -1 : 1) * m(rng) * std::pow(10.0, e);
    }
  }
}

std::string random_flags(std::mt19937_64& rng) {
  std::string spec = "%";
  for (char flag : {'-', '+', ' ', '0', '#'})
    if (rng() % 4 == 0) spec += flag;
  if (rng() % 2) spec += std::to_string(rng() % 30);
  return spec;
}

TEST(FormatDifferential, HexadecimalFloats) {
  std::mt19937_64 rng(0xa1108);
  for (int i = 0; i < 20000; ++i) {
    double d = random_double(rng);
    std::string spec = random_flags(rng);
    if (rng() % 2) spec += "." + std::to_string(rng() % 18);
    spec += rng() % 2 ? 'a' : 'A';
    ASSERT_EQ(F(spec.c_str(), d), C(spec.c_str(), d)) << spec << " of " << C("%a", d);
  }
}

// The exact decimal digits of |v| from the runtime (glibc prints every digit
// it is asked for, and no double has more than 767 significant ones), and
// the number of digits before the decimal point.
struct ExactDecimal {
  std::string digits;
  int pos;
};

ExactDecimal exact_decimal(double v) {
  std::string s = C("%.800e", std::fabs(v));
  size_t e = s.find('e');
  return {s.substr(0, 1) + s.substr(2, e - 2), std::atoi(s.c_str() + e + 1) + 1};
}

// True when the value lies exactly halfway between two texts that keep
// `kept` significant digits.
bool exact_tie(const ExactDecimal& x, int kept) {
  if (kept < 0 || kept >= static_cast<int>(x.digits.size()) || x.digits[kept] != '5') return false;
  return x.digits.find_first_not_of('0', kept + 1) == std::string::npos;
}

// The runtime's text, with its round-half-even replaced by half up on exact
// ties: there glibc's printf, which follows the rounding mode, rounds away
// from zero when told to round toward the infinity on the value's side.
std::string runtime_half_up(const char* format, double v, const ExactDecimal& x, int kept) {
  if (!exact_tie(x, kept)) return C(format, v);
  std::fesetround(std::signbit(v) ? FE_DOWNWARD : FE_UPWARD);
  std::string r = C(format, v);
  std::fesetround(FE_TONEAREST);
  return r;
}

// Significant digits a conversion keeps: precision + 1 for e, precision for
// g (at least 1), the digits before the point plus precision for f.
int kept_digits(char conv, int precision, const ExactDecimal& x) {
  switch (conv | 0x20) {
    case 'e':
      return precision + 1;
    case 'g':
      return precision > 0 ? precision : 1;
    default:
      return x.pos + precision;
  }
}

// Only the digits up to the one that decides the rounding are generated:
// leading zeros, carries through nines, a cut that leaves nothing to print,
// and both exponent and fixed forms must still come out whole. Expected
// texts: the exact values rounded half up.
TEST(FormatDigits, DigitsUpToTheRoundingDigit) {
  const struct {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"%.9f", 0.169487860, "0.169487860"},
      {"%.9f", 0.0000108, "0.000010800"},
      {"%.9f", 0.0999999999996, "0.100000000"},
      {"%.9f", 5.500000000000001e-10, "0.000000001"},
      {"%.3f", 1e-12, "0.000"},
      {"%.1f", 9.96, "10.0"},
      {"%.0f", 0.5, "1"},
      {"%.6f", 7.0000005, "7.000000"},
      {"%.2e", 0.0000108, "1.08e-05"},
      {"%.3e", 9.9996, "1.000e+01"},
      {"%.4g", 0.00012345678, "0.0001235"},
  };
  for (const auto& c : cases) EXPECT_EQ(F(c.format, c.value), c.text) << c.format;
}

// Hard cases: every line's expected text is made from the double's exact
// value by Python's decimal module (tools/gen_float_digit_cases.py).
TEST(FormatDigits, HardCasesFromExactValues) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/base/data/float_digit_cases.tsv");
  ASSERT_TRUE(in.good());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    size_t t1 = line.find('\t');
    size_t t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << line;
    std::string format = line.substr(0, t1);
    double v = std::strtod(line.substr(t1 + 1, t2 - t1 - 1).c_str(), nullptr);
    EXPECT_EQ(F(format.c_str(), v), line.substr(t2 + 1)) << format << " of " << C("%.17e", v);
    ++lines;
  }
  EXPECT_EQ(lines, 550);
}

// Doubles of every kind, plus dyadic fractions and whole numbers that sit
// exactly on decimal ties and around 2^53.
double sweep_double(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0:
      return static_cast<double>(rng() % (uint64_t{1} << 40)) / (uint64_t{1} << (rng() % 12));
    case 1:
      return static_cast<double>(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1);
    default:
      return random_double(rng);
  }
}

// A seeded sweep against the runtime: %.17g, %.15g, %e and %f agree except
// on exact ties (half up here, half even there) and beyond 17 significant
// digits, where %f prints the first 17 exact digits and zeros.
TEST(FormatDigits, SweepAgreesWithTheRuntime) {
  std::mt19937_64 rng(0x25d161);
  const struct {
    const char* format;
    char conv;
    int precision;
  } formats[] = {{"%.17g", 'g', 17}, {"%.15g", 'g', 15}, {"%e", 'e', 6}, {"%f", 'f', 6}};
  int ties = 0, beyond = 0;
  for (int i = 0; i < 100000; ++i) {
    double v = sweep_double(rng);
    ExactDecimal x = exact_decimal(v);
    for (const auto& f : formats) {
      int kept = kept_digits(f.conv, f.precision, x);
      std::string expect;
      if (kept > 17 && v != 0) {
        std::string d = x.digits.substr(0, 17);
        d.resize(static_cast<size_t>(x.pos + 6), '0');
        expect = (std::signbit(v) ? "-" : "") + d.substr(0, x.pos) + "." + d.substr(x.pos);
        ++beyond;
      } else {
        ties += exact_tie(x, kept);
        expect = runtime_half_up(f.format, v, x, kept);
      }
      ASSERT_EQ(F(f.format, v), expect) << f.format << " of " << C("%a", v);
    }
  }
  // The sweep reaches both departures often enough to mean something.
  EXPECT_GT(ties, 1000);
  EXPECT_GT(beyond, 1000);
}

// Random flags, widths and precisions: the runtime's text, half up on exact
// ties.
TEST(FormatDifferential, DecimalFloats) {
  std::mt19937_64 rng(0xdec1108);
  for (int i = 0; i < 30000; ++i) {
    double d = random_double(rng);
    char conv = "eEfFgG"[rng() % 6];
    int precision = static_cast<int>(rng() % 13);
    bool absent = rng() % 4 == 0;
    ExactDecimal x = exact_decimal(d);
    if ((conv | 0x20) == 'f' && x.pos + (absent ? 6 : precision) > 17) continue;
    std::string spec = random_flags(rng);
    if (!absent) spec += "." + std::to_string(precision);
    spec += conv;
    int kept = kept_digits(conv, absent ? 6 : precision, x);
    ASSERT_EQ(F(spec.c_str(), d), runtime_half_up(spec.c_str(), d, x, kept))
        << spec << " of " << C("%a", d);
  }
}

}  // namespace

namespace {

// Switches to a UTF-8 locale for one test and back to "C" after it.
class Utf8Locale : public testing::Test {
 protected:
  void SetUp() override {
    if (gen_setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  }
  void TearDown() override { gen_setlocale(LC_ALL, "C"); }
};

TEST_F(Utf8Locale, WideTextsStopBeforeACharacterPastThePrecision) {
  EXPECT_EQ(gen_mb_cur_max(), static_cast<int32_t>(MB_CUR_MAX));
  EXPECT_EQ(F("%ls|%.2ls|%.3ls", u"a\u00e9", u"a\u00e9", u"a\u00e9"), "a\u00e9|a|a\u00e9");
  EXPECT_EQ(F("%ls", u"\U0001F600"), "\U0001F600");  // a surrogate pair is one character
  EXPECT_EQ(F("%3lc|", u'\u00e9'), " \u00e9|");
}

TEST_F(Utf8Locale, CharacterLengthsAndBoundaries) {
  const char* text = "a\u00e9b";  // bytes: a, C3 A9, b
  EXPECT_EQ(gen_mbchar_length(nullptr), -1);
  EXPECT_EQ(gen_mbchar_length(""), 0);
  EXPECT_EQ(gen_mbchar_length(text), 1);
  EXPECT_EQ(gen_mbchar_length(text + 1), 2);
  EXPECT_EQ(gen_mbchar_length("\xC3"), 1);  // invalid: one byte

  struct Case {
    int32_t limit, mode, position, count, length;
  } cases[] = {
      {3, 0, 1, 1, 2},  // room for the NUL: the two-byte character does not fit
      {4, 0, 3, 2, 1}, {2, 1, 1, 1, 2},
      {3, 1, 3, 2, 1}, {1, 2, 3, 2, 1},  // through the character holding byte 1
      {0, 2, 1, 1, 2},
  };
  for (const auto& c : cases) {
    int32_t pos = -9, count = -9, length = -9;
    const char* at = gen_mb_boundary(text, c.limit, c.mode, 0, &pos, &count, &length);
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " mode " << c.mode);
    EXPECT_EQ(at, text + c.position);
    EXPECT_EQ(pos, c.position);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(length, c.length);
  }
  EXPECT_EQ(gen_mb_prefix_pos(text, 2), 1);
  EXPECT_EQ(gen_mb_at_count(text, 1), 2);
  EXPECT_EQ(gen_mb_fit_pos(nullptr, 2), -(1 << 28));

  char* reversed = gen_mbs_reverse(text);
  EXPECT_STREQ(reversed, "b\u00e9a");
  gen_free_hook(reversed);
  EXPECT_EQ(gen_mbs_reverse(""), nullptr);
}

}  // namespace
