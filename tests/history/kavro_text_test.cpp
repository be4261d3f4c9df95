// Value formatting: byte arrays and strings, built-in conversions, type
// names and constants.
#include "history/kavro_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "history/kavro_decoder.h"

namespace {

// The formatter writes into a shared text buffer, so the result is copied into a string before
// another call can overwrite it.
std::string bytesText(const std::vector<uint8_t>& b, uint32_t mode, const char* element = nullptr) {
  Kavro_FormatBytes(b.data(), static_cast<uint32_t>(b.size()), mode, element);
  return Kavro_TextBuffer();
}

TEST(KavroText, ArrayModes) {
  const std::vector<uint8_t> twelve = {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0, 0, 0};
  // With 0x40 the first byte of an element is the lowest, so 1, 0, 0, 0 reads as 1. Without it the
  // first byte is the highest, and the same bytes read as 0x01000000, or 16777216.
  EXPECT_EQ(bytesText(twelve, 644 | 0x40, "%u"), "[1,2,255]");
  EXPECT_EQ(bytesText(twelve, 644, "%u"), "[16777216,33554432,4278190080]");
  const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  // The same pair of byte orders over eight bytes: 0x0807060504030201 with 0x40,
  // 0x0102030405060708 without.
  EXPECT_EQ(bytesText(eight, 648 | 0x40, "%u"), "[578437695752307201]");
  EXPECT_EQ(bytesText(eight, 648, "%u"), "[72623859790382856]");
  // The element format lists names by index from 0. Byte 0x01 picks B, while 0xAB is past the end
  // of the list and falls back to its number, 171.
  EXPECT_EQ(bytesText({0xAB, 0x01}, 641, "{A,B}"), "[171,B]");
  // An incomplete last element is not shown.
  EXPECT_EQ(bytesText({1, 0, 0, 0, 9}, 644 | 0x40, "%u"), "[1]");
  EXPECT_EQ(bytesText({}, 129), "[]");
  EXPECT_EQ(bytesText({7}, 0x100 | 0x10), "\\u0007...");
}

TEST(KavroText, StringModeEscapesAndCutsAtTheBufferEnd) {
  std::string s = "50%% \"q\"\\\n";
  std::vector<uint8_t> b(s.begin(), s.end());
  // Both modes escape the quotes, the backslash and the newline for JSON. They differ in the
  // percent signs: mode 16 keeps the pair, mode 48 folds it into one.
  EXPECT_EQ(bytesText(b, 16), "50%% \\\"q\\\"\\\\\\n");
  EXPECT_EQ(bytesText(b, 48), "50% \\\"q\\\"\\\\\\n");
  std::vector<uint8_t> big(30000, 'x');
  char* end = Kavro_FormatBytes(big.data(), 30000, 16, nullptr);
  std::string text = Kavro_TextBuffer();
  // The returned pointer must stand on the terminator. The text has to end within the last 16
  // bytes of the buffer and close with dots, which shows the cut came at the buffer's end and not
  // at some smaller limit.
  EXPECT_EQ(static_cast<size_t>(end - Kavro_TextBuffer()), text.size());
  EXPECT_LT(text.size(), static_cast<size_t>(KAVRO_TEXT_BUFFER_SIZE));
  EXPECT_GT(text.size(), static_cast<size_t>(KAVRO_TEXT_BUFFER_SIZE - 16));
  EXPECT_EQ(text.substr(text.size() - 4), "x...");
}

TEST(KavroText, FormatValueConversions) {
  KavroDecoder d{};
  // The object name set further down uses the same key, 0x5300, which is how this decoder finds
  // it.
  Kavro_InitDecoder(&d, 0x5300, 1);
  // In each row, rest is the part of the format the call must leave unread. Without force a format
  // that names no known conversion gives an empty text, as "#," does for 1; with force it prints
  // the number. The 32-bit rows keep only the low half: 0x180000000 becomes 0x80000000, shown
  // signed as -2147483648. A minus before a listed name, as in "{-A,B}", keeps the name but sets
  // the hidden flag.
  struct Case {
    const char* format;
    uint64_t value;
    bool force;
    const char* text;
    const char* rest;
    uint32_t flags;
  } cases[] = {
      {"#OB,x", 7, false, "@7", ",x", 0},
      {"#ERR", 5, false, "Error 5", "", 0},
      {"#FD)", 12, false, "12", ")", 0},
      {"#AF", 2, false, "AF_INET", "", 0},
      {"#SOCK", 2, false, "SOCK_DGRAM", "", 0},
      {"#O_", 0x202, false, "O_RDWR|O_CREAT", "", 0},
      {"#{A,B},", 1, false, "B", ",", 0},
      {"#{-A,B}", 0, false, "A", "", KAVRO_FLAG_HIDDEN},
      {"#zz,", 1, false, "", ",", 0},
      {"#,", 1, false, "", ",", 0},
      {"#,", 7, true, "7", ",", 0},
      {"?", 3, true, "true", "", 0},
      {"-", 0xFFFFFFFF, true, "-1", "", 0},
      // "&" and "+" are %lu and %ld: 32 bits.
      {"&", (1ull << 32) + 5, true, "5", "", 0},
      {"&", 1ull << 32, true, "0", "", 0},
      {"+", 0x1FFFFFFFFull, true, "-1", "", 0},
      {"+,", 0x180000000ull, true, "-2147483648", ",", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    char out[64];
    // Cleared for each row, so the flags checked below come from this format alone.
    d.value_flags = 0;
    const char* rest = Kavro_FormatValue(&d, out, sizeof out, c.value, c.format, c.force);
    EXPECT_STREQ(out, c.text);
    EXPECT_STREQ(rest, c.rest);
    EXPECT_EQ(d.value_flags, c.flags);
  }
  char out[64];
  d.value_flags = 0;
  Kavro_FormatValue(&d, out, sizeof out, 2, "#ENO", false);
  EXPECT_EQ(d.value_flags, KAVRO_FLAG_ERRNO);
  EXPECT_NE(out[0], '\0');
  // A named object: the name, and the number when room remains.
  Kavro_SetObjectName(0x5300, 9, "mutex_a");
  Kavro_FormatValue(&d, out, sizeof out, 9, "#OB", false);
  EXPECT_STREQ(out, "mutex_a@9");
  // "mutex_a@9" and its terminator need ten bytes, yet with 24 the number is left out: the room
  // asked for is more than this short number takes.
  Kavro_FormatValue(&d, out, 24, 9, "#OB", false);
  EXPECT_STREQ(out, "mutex_a");
  Kavro_DestroyDecoder(&d);
}

TEST(KavroText, TypeNamesAndConstants) {
  // For type 4100 the format settles the name. A bracketed part followed by &, $, * or ? makes an
  // array of that element kind, while "_<#>" with nothing after it, or "_<$>$", is still a STRUCT.
  struct Name {
    int32_t type;
    const char* format;
    const char* name;
  } names[] = {{532, "", "ENTER"},
               {536, "", "LEAVE"},
               {4096, "", "UINT64"},
               {4097, "", "STRING"},
               {4098, "", "BOOLEAN"},
               {4100, "a#", "STRUCT"},
               {4100, "_<#>&", "ARRAY_UINT64"},
               {4100, "_<&>$", "ARRAY_STRING"},
               {4100, "_<#>*", "ARRAY_POINTER"},
               {4100, "_<#>?", "ARRAY_BOOLEAN"},
               {4100, "_<#>", "STRUCT"},
               {4100, "_<$>$", "STRUCT"},
               {4101, "", "PRINT"},
               {4102, "", "BLOB"},
               {4103, "", "PATCH_FEE"},
               {4104, "", "INTEGER"},
               {4105, "", "POINTER"},
               {4106, "", "FLOAT64"},
               {8192, "", "CALL"},
               {8193, "", "RETURN"},
               {4099, "", "UNKNOWN_TYPE"}};
  for (const Name& n : names) EXPECT_STREQ(Kavro_TypeName(n.type, n.format), n.name) << n.type;

  // A numeric type gives a constant only when the whole format is a number, so "4x" and the empty
  // format give null. Booleans accept just 0 and 1 here, and a nonempty string stands for itself.
  struct Constant {
    uint16_t type;
    const char* format;
    const char* text;  // null: none
  } constants[] = {{4096, "42", "42"},    {4104, "-3", "-3"},   {4105, "0x10", "0x10"},
                   {4096, "4x", nullptr}, {4096, "", nullptr},  {4097, "hi", "hi"},
                   {4097, "", nullptr},   {4101, "p", "p"},     {4098, "1", "true"},
                   {4098, "0", "false"},  {4098, "2", nullptr}, {4100, "a#", nullptr}};
  for (const Constant& c : constants) {
    KavroLogPoint lp{};
    lp.type = c.type;
    lp.format = c.format;
    const char* got = Kavro_ConstantText(&lp);
    if (c.text == nullptr) {
      EXPECT_EQ(got, nullptr) << c.type << " " << c.format;
    } else {
      EXPECT_STREQ(got, c.text) << c.type << " " << c.format;
    }
  }
}

TEST(KavroText, KernelCallTexts) {
  // Keys of their own: the name tables are process-wide.
  const uint64_t named = 0x7A0001, object_type = 0x12, object_id = 77, error = 0x7A0002;
  Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_KCALL), named, "k_wait");
  // The object's key mixes its type into the bits from 24 up: 77 with type 0x12 becomes
  // 0x1200004D. That is why the row with the same id but type 0 shows "#77" without "sem".
  Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_OBJECT), object_id ^ (object_type << 24),
                      "sem");
  Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_ERROR), error, "E_TIMEOUT");
  const std::string long_name(250, 'n');
  const uint64_t long_call = 0x7A0003;
  Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_KCALL), long_call, long_name.c_str());
  const std::string near_name(190, 'm');  // the result's text crosses the end
  const uint64_t near_call = 0x7A0004;
  Kavro_NameTableFind(Kavro_NameTable(KAVRO_NAMES_KCALL), near_call, near_name.c_str());
  const uint64_t all = ~uint64_t{0};

  // An id of 0 leaves the parentheses empty. For a named call, kind 0 looks the result up among
  // the error names and writes "Error" and the number when there is none, while kind 2 prints the
  // bare number. In the last row 190 letters and "() = " take 195 of the 199 characters, so only
  // 1234 of the result fits.
  struct Case {
    uint64_t call;
    uint32_t object_type;
    uint64_t id;
    bool with_result;
    uint64_t result;
    uint8_t kind;
    std::string text;
  } cases[] = {
      {0, 0, 0, false, 0, 0, "Call 0"},
      {0, 0, 0, true, 0, 0, "Call 0 = 0"},
      {all, 0, 5, true, all, 0, "Call 18446744073709551615 = 18446744073709551615"},
      {413, 0, 0, true, 7, 1, "Call 413 = 7"},  // an unnamed call's result is a number
      {named, 0, 0, false, 0, 0, "k_wait()"},
      {named, object_type, object_id, false, 0, 0, "k_wait(#77/sem)"},
      {named, 0, object_id, false, 0, 0, "k_wait(#77)"},
      {named, object_type, 78, true, 9, 2, "k_wait(#78) = 9"},
      {named, 0, all, true, error, 0, "k_wait(#18446744073709551615) = E_TIMEOUT"},
      {named, 0, 0, true, 0x7A0005, 0, "k_wait() = Error 7995397"},
      {long_call, 0, 0, true, 1, 2, long_name.substr(0, 199)},
      {near_call, 0, 0, true, 123456789, 2, near_name + "() = 1234"},
  };
  for (const Case& c : cases) {
    char text[KAVRO_CALL_TEXT_SIZE];
    // Filled with a visible letter so that a missing terminator would show up as extra text in the
    // comparison.
    std::memset(text, 'X', sizeof text);
    Kavro_KernelCallText(text, c.call, c.object_type, c.id, c.with_result, c.result, c.kind);
    EXPECT_EQ(text, c.text) << c.call << " " << c.result;
  }
}

}  // namespace
