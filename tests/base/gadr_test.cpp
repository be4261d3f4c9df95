// Target addresses: every operation in every address mode from one table,
// plus the mode functions and the text reader.
#include "base/tables/gadr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "support/message_log.h"

namespace {

using testsupport::MessageLog;

// All 32 bits set. As both words it forms the invalid address, and as a low word alone it is the
// value where adding 1 must either carry into the high word or wrap to 0, depending on the mode.
constexpr uint32_t kOnes = 0xFFFFFFFFu;

// Takes the high word first although the aggregate is initialized low word first, so the arguments
// are swapped here. A row written G(1, 0x20) then reads in the same order as its rendered text,
// 00000001_00000020.
gadr G(uint32_t high, uint32_t low) { return gadr{low, high}; }

// Reads both words directly instead of calling gadr_format, so the result does not depend on the
// current mode and also shows bits that the mode ignores. For low word 0x12345678 gadr_format
// gives 0x5678 in mode 0, while this still prints all sixteen digits.
std::string Hex(gadr a) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  // Counts down so that the top four bits come first: the shift runs from 28 to 0, and the mask
  // keeps one digit at a time, with leading zeros included.
  for (int i = 7; i >= 0; --i) s += digits[(a.high >> (4 * i)) & 0xF];
  s += '_';
  for (int i = 7; i >= 0; --i) s += digits[(a.low >> (4 * i)) & 0xF];
  return s;
}

std::string B(bool b) { return b ? "true" : "false"; }

// Runs one operation on (a, b, n) in the current mode and renders its result:
// addresses as "hhhhhhhh_llllllll", integers in decimal, booleans as words,
// the operand a pointer function chose as "a" or "b".
using Op = std::function<std::string(gadr a, gadr b, uint64_t n)>;

// Maps the operation names used in the rows to adapters with one common signature, which lets a
// single loop drive functions of very different shapes. An adapter leaves unnamed the operands it
// doesn't use. The map is built on the first call and shared afterwards, so references and
// iterators into it stay valid.
const std::map<std::string, Op>& Ops() {
  static const std::map<std::string, Op> ops = {
      {"is_zero", [](gadr a, gadr, uint64_t) { return B(gadr_is_zero(&a)); }},
      {"is_nonzero", [](gadr a, gadr, uint64_t) { return B(gadr_is_nonzero(&a)); }},
      {"is_invalid", [](gadr a, gadr, uint64_t) { return B(gadr_is_invalid(&a)); }},
      {"is_valid", [](gadr a, gadr, uint64_t) { return B(gadr_is_valid(&a)); }},
      {"is_zero_or_invalid", [](gadr a, gadr, uint64_t) { return B(gadr_is_zero_or_invalid(&a)); }},
      {"is_set", [](gadr a, gadr, uint64_t) { return B(gadr_is_set(&a)); }},
      {"format", [](gadr a, gadr, uint64_t) { return std::string(gadr_format(&a)); }},
      {"format_short", [](gadr a, gadr, uint64_t) { return std::string(gadr_format_short(&a)); }},
      {"check_format",
       [](gadr a, gadr, uint64_t n) {
         // Must be a statement of its own, because the call may change the address and the
         // operands of + have no fixed evaluation order. In mode 2, high 1 and low 5 gives false
         // and also clears the high word. Here n is a flag: with 1 the mismatch is logged, with 0
         // the same result comes back silently.
         bool fits = gadr_check_format(&a, n != 0);
         return B(fits) + " " + Hex(a);
       }},
      {"sign_extend",
       [](gadr a, gadr, uint64_t) {
         gadr_sign_extend(&a);
         return Hex(a);
       }},
      {"compare", [](gadr a, gadr b, uint64_t) { return std::to_string(gadr_compare(&a, &b)); }},
      {"less", [](gadr a, gadr b, uint64_t) { return B(gadr_less(&a, &b)); }},
      {"less_equal", [](gadr a, gadr b, uint64_t) { return B(gadr_less_equal(&a, &b)); }},
      {"equal", [](gadr a, gadr b, uint64_t) { return B(gadr_equal(&a, &b)); }},
      {"not_equal", [](gadr a, gadr b, uint64_t) { return B(gadr_not_equal(&a, &b)); }},
      {"compare_u64",
       [](gadr a, gadr, uint64_t n) { return std::to_string(gadr_compare_u64(&a, n)); }},
      {"compare_u32",
       [](gadr a, gadr, uint64_t n) {
         // Keeps only the low 32 bits of n, the width this function compares with. The address
         // keeps its high word, so in mode 3 an address of 1_00000000 compares greater than 5.
         return std::to_string(gadr_compare_u32(&a, static_cast<uint32_t>(n)));
       }},
      {"less_u32",
       [](gadr a, gadr, uint64_t n) { return B(gadr_less_u32(&a, static_cast<uint32_t>(n))); }},
      {"less_equal_u32",
       [](gadr a, gadr, uint64_t n) {
         return B(gadr_less_equal_u32(&a, static_cast<uint32_t>(n)));
       }},
      {"le_wrapping", [](gadr a, gadr b, uint64_t) { return B(gadr_le_wrapping(&a, &b)); }},
      {"sum",
       [](gadr a, gadr b, uint64_t) {
         // Fills both words of the destination with a recognizable value before the call. If the
         // function left one of them unwritten, 00005555 would appear in the result instead of the
         // expected digits. The other adapters with a separate destination do the same.
         gadr d = G(0x5555, 0x5555);
         gadr_sum(&d, &a, &b);
         return Hex(d);
       }},
      {"add",
       [](gadr a, gadr b, uint64_t) {
         // The left operand is also the destination, and the expected results differ from those of
         // sum. For 7_0001ffff plus 0_00020002 in mode 1, sum adds the segments and clears the
         // high word, giving 0_00030001, while add keeps the segment and high word of a, giving
         // 7_00010001.
         gadr_add(&a, &b);
         return Hex(a);
       }},
      {"add_if_valid",
       [](gadr a, gadr b, uint64_t) {
         // Whether the address counts as valid depends on the mode. Low word 0x1FFFF stays
         // unchanged in mode 0, because its low 16 bits are all ones, while in mode 2 a low word
         // of 5 becomes 6.
         gadr_add_if_valid(&a, &b);
         return Hex(a);
       }},
      {"add_offset",
       [](gadr a, gadr, uint64_t n) {
         gadr d = G(0x5555, 0x5555);
         // The cast turns the 64-bit table value back into a signed offset. The row value
         // kMinus(-6) is 0xFFFFFFFFFFFFFFFA, and its low 32 bits are -6 again.
         gadr_add_offset(&d, &a, static_cast<int32_t>(n));
         return Hex(d);
       }},
      {"add_offset_inplace",
       [](gadr a, gadr, uint64_t n) {
         // Outside mode 3 the in-place form preserves bits that the form with a destination drops.
         // In mode 0, 7_00010005 minus 6 becomes 7_0001ffff here, with only the low 16 bits
         // changed, but 0_0000ffff through gadr_add_offset.
         gadr_add_offset_inplace(&a, static_cast<int32_t>(n));
         return Hex(a);
       }},
      {"add_offset_if_valid",
       [](gadr a, gadr, uint64_t n) {
         gadr_add_offset_if_valid(&a, static_cast<int32_t>(n));
         return Hex(a);
       }},
      {"add_u64",
       [](gadr a, gadr, uint64_t n) {
         gadr d = G(0x5555, 0x5555);
         gadr_add_u64(&d, &a, n);
         return Hex(d);
       }},
      {"add_u64_inplace",
       [](gadr a, gadr, uint64_t n) {
         gadr_add_u64_inplace(&a, n);
         return Hex(a);
       }},
      {"sub",
       [](gadr a, gadr b, uint64_t) {
         gadr d = G(0x5555, 0x5555);
         gadr_sub(&d, &a, &b);
         return Hex(d);
       }},
      {"sub_inplace",
       [](gadr a, gadr b, uint64_t) {
         // Unlike the in-place offset functions, this one is expected to give the same words as
         // the form with a destination. In mode 0, 7_00050003 minus 0_00020005 is 0_0000fffe, so
         // neither segment nor high word survives.
         gadr_sub_inplace(&a, &b);
         return Hex(a);
       }},
      {"sub_offset",
       [](gadr a, gadr, uint64_t n) {
         gadr d = G(0x5555, 0x5555);
         gadr_sub_offset(&d, &a, static_cast<int32_t>(n));
         return Hex(d);
       }},
      {"sub_offset_inplace",
       [](gadr a, gadr, uint64_t n) {
         gadr_sub_offset_inplace(&a, static_cast<int32_t>(n));
         return Hex(a);
       }},
      {"sub_u64",
       [](gadr a, gadr, uint64_t n) {
         gadr d = G(0x5555, 0x5555);
         gadr_sub_u64(&d, &a, n);
         return Hex(d);
       }},
      {"sub_u64_inplace",
       [](gadr a, gadr, uint64_t n) {
         gadr_sub_u64_inplace(&a, n);
         return Hex(a);
       }},
      {"difference",
       [](gadr a, gadr b, uint64_t) { return std::to_string(gadr_difference(&a, &b)); }},
      {"difference64",
       [](gadr a, gadr b, uint64_t) { return std::to_string(gadr_difference64(&a, &b)); }},
      {"scale_up",
       [](gadr a, gadr, uint64_t n) {
         // The rows expect factors that are not powers of two to act as the next lower power: 5
         // scaled by 3 gives 0xa, which is 5 times 2, while factor 8 gives 0x28. An invalid
         // address is left alone in modes 0 and 2, but in mode 3 it is scaled like any other
         // value.
         gadr_scale_up(&a, static_cast<uint32_t>(n));
         return Hex(a);
       }},
      {"scale_down",
       [](gadr a, gadr, uint64_t n) {
         gadr_scale_down(&a, static_cast<uint32_t>(n));
         return Hex(a);
       }},
      {"align_down",
       [](gadr a, gadr, uint64_t n) {
         // The alignment need not be a power of two here. In mode 3 a low word of 0x17 aligned to
         // 6 becomes 0x12, that is 23 down to 18. An alignment of 0 leaves the address as it was.
         gadr_align_down(&a, static_cast<uint32_t>(n));
         return Hex(a);
       }},
      {"align_up",
       [](gadr a, gadr, uint64_t n) {
         // Expects a power of two and logs a message otherwise, yet still produces a value. For 5
         // aligned to 6, adding 6 - 1 gives 10, and clearing the bits of 5 leaves 10, the 0xa in
         // the table. In mode 0 the rounding wraps within the low 16 bits, so 0x1FFF9 aligned to 8
         // becomes 0x10000.
         gadr_align_up(&a, static_cast<int32_t>(n));
         return Hex(a);
       }},
      {"min",
       [](gadr a, gadr b, uint64_t) {
         gadr d = G(0x5555, 0x5555);
         gadr_min(&d, &a, &b);
         return Hex(d);
       }},
      {"max",
       [](gadr a, gadr b, uint64_t) {
         gadr d = G(0x5555, 0x5555);
         gadr_max(&d, &a, &b);
         return Hex(d);
       }},
      {"min_ptr", [](gadr a, gadr b,
                     uint64_t) { return std::string(gadr_min_ptr(&a, &b) == &a ? "a" : "b"); }},
      {"max_ptr", [](gadr a, gadr b,
                     uint64_t) { return std::string(gadr_max_ptr(&a, &b) == &a ? "a" : "b"); }},
      // Ranges: v = a, start = b, and n the end or the length.
      {"range",
       [](gadr a, gadr b, uint64_t n) {
         gadr e;
         // Spreads n over both words, so a row can give a range end beyond 32 bits. The value
         // 0x200000000 becomes high 2, low 0.
         gadr_from_u64(&e, n);
         return std::to_string(gadr_range_position(&a, &b, &e));
       }},
      {"range_u32",
       [](gadr a, gadr b, uint64_t n) {
         // Only the low word of the start is passed on, since the bounds are 32 bits wide. The
         // tested address keeps both words, which is why 1_00000015 lies above the range 0x10 to
         // 0x20 in mode 3.
         return std::to_string(gadr_range_position_u32(&a, b.low, static_cast<uint32_t>(n)));
       }},
      {"range_len",
       [](gadr a, gadr b, uint64_t n) {
         // The length is signed, so a row can describe an end below the start, as the one with
         // kMinus(-0x20) does.
         return std::to_string(gadr_range_position_len(&a, &b, static_cast<int32_t>(n)));
       }},
      {"range_len64",
       [](gadr a, gadr b, uint64_t n) {
         // Passes all 64 bits of the length, but the narrower modes use only their own width. In
         // mode 2 a length of 0x100000010 counts as 0x10, so the range from 0x10 ends at 0x20 and
         // contains 0x15.
         return std::to_string(gadr_range_position_len64(&a, &b, n));
       }},
      {"range_u32_len",
       [](gadr a, gadr b, uint64_t n) {
         // Start plus length is expected to wrap at 32 bits even in mode 3. Start 0x10 with length
         // 0xFFFFFFF0 ends at 0 rather than at 1_00000000, so that row expects the invalid range
         // message.
         return std::to_string(gadr_range_position_u32_len(&a, b.low, static_cast<uint32_t>(n)));
       }},
  };
  return ops;
}

// One call and its full expected outcome. The fields are filled by position, so a new field has to
// go at the end or every row changes meaning.
struct Row {
  // Runs from 0 to 3, in the order 16bit, 16bit-16seg, 32bit and 64bit that the mode name test
  // checks.
  int32_t mode;
  const char* op;
  gadr a;
  gadr b;
  // Its meaning depends on the operation: an integer to compare with, an offset, a scale factor,
  // an alignment, a reporting flag, or the end or length of a range. Where the operation has no
  // such operand it is ignored.
  uint64_t n;
  const char* expected;
  // A row that leaves this out expects silence, because the empty default is compared with the log
  // just like a given text.
  const char* messages = "";
};

// Converts without negating, so the minus sign must be in the argument. It lets a signed value
// pass through the unsigned n field without a narrowing error in the braces of a row.
constexpr uint64_t kMinus(int64_t v) { return static_cast<uint64_t>(v); }
// Serves as the zero address and also as filler for b in operations that take one address.
const gadr Z = G(0, 0);
// Both words are all ones, which is what mode 3 requires of an invalid address. The narrower modes
// look at less: the low word in mode 2, and its low 16 bits in modes 0 and 1.
const gadr INV = G(kOnes, kOnes);
// Expected when the end lies below the start and the pair is not accepted as wrapping. In mode 2 a
// range from 0xFFFFFF00 to 0x100 wraps silently, while 0x100 to 0x50 logs this. A position is
// still returned in that case, 1 for 0x200 and -1 for 0x10.
const char* const kRangeWarning = "4:gadr: invalid range";
// Expected from min and max_ptr in mode 0. The message does not stop the operation: the minimum of
// 5 and 3 is still 3.
const char* const k16Unimplemented = "3:gadr: unimplemented 16bit case";

// Many rows repeat the same operands in several modes to show where a carry or borrow stops.
// Taking 6 from 7_00010005 with add_offset gives 0_0000ffff in mode 0, 0_0001ffff in mode 1 where
// the segment stays 1, 0_0000ffff in mode 2 where the borrow runs through the whole low word, and
// 7_0000ffff in mode 3 where the high word is kept.
const Row kRows[] = {
    // predicates
    {0, "is_zero", Z, Z, 0, "true"},
    {0, "is_zero", G(0, 0x10000), Z, 0, "false"},
    {1, "is_zero", G(0, 0x10000), Z, 0, "true"},  // segment ignored
    {1, "is_nonzero", G(1, 0), Z, 0, "true"},
    {2, "is_zero", G(0, 0x10000), Z, 0, "false"},
    {3, "is_zero", G(1, 0), Z, 0, "false"},
    {0, "is_invalid", G(0, 0xFFFF), Z, 0, "true"},
    {1, "is_invalid", G(0, 0x1234FFFF), Z, 0, "true"},
    {2, "is_invalid", G(0, 0xFFFF), Z, 0, "false"},
    {2, "is_invalid", G(0, kOnes), Z, 0, "true"},
    {3, "is_invalid", G(0, kOnes), Z, 0, "false"},
    {3, "is_invalid", INV, Z, 0, "true"},
    {3, "is_valid", G(0, kOnes), Z, 0, "true"},
    {0, "is_zero_or_invalid", G(0, 0x10000), Z, 0, "false"},
    {1, "is_zero_or_invalid", G(0, 0x1FFFF), Z, 0, "true"},
    {2, "is_zero_or_invalid", G(0, kOnes), Z, 0, "true"},
    {3, "is_zero_or_invalid", G(0, kOnes), Z, 0, "false"},
    {3, "is_zero_or_invalid", INV, Z, 0, "true"},
    {0, "is_set", G(0, 0x10000), Z, 0, "false"},
    {1, "is_set", G(0, 0x1FFFF), Z, 0, "false"},
    {2, "is_set", G(0, 0x10000), Z, 0, "true"},
    {3, "is_set", G(0, kOnes), Z, 0, "true"},
    {3, "is_set", Z, Z, 0, "false"},
    // text
    {0, "format", G(0, 0x12345678), Z, 0, "0x5678"},
    {1, "format", G(0, 0x10), Z, 0, "0x0010"},
    {1, "format", G(0, 0x120034), Z, 0, "0x00120034"},
    {2, "format", G(0, 0x1234), Z, 0, "0x00001234"},
    {3, "format", G(1, 0x20), Z, 0, "0x00000001_00000020"},
    {0, "format_short", G(0, 0x10005), Z, 0, "0x5"},
    {1, "format_short", G(0, 0x120034), Z, 0, "0x120034"},
    {1, "format_short", G(0, 0x34), Z, 0, "0x34"},
    {2, "format_short", G(0, 0x1234), Z, 0, "0x1234"},
    {3, "format_short", G(1, 0x20), Z, 0, "0x1_00000020"},
    {3, "format_short", G(0, 0x20), Z, 0, "0x20"},
    // format checks and sign extension
    {0, "check_format", G(0, 0x10005), Z, 1, "false 00000000_00010005",
     "4:gadr: invalid 16bit address format"},
    {0, "check_format", G(0, kOnes), Z, 1, "true 00000000_ffffffff"},
    {0, "check_format", INV, Z, 1, "true ffffffff_ffffffff"},
    {1, "check_format", G(1, 5), Z, 1, "false 00000000_00000005",
     "4:gadr: invalid 16bit_16seg address format"},
    {1, "check_format", G(0, 0x10005), Z, 1, "true 00000000_00010005"},
    {2, "check_format", G(1, 5), Z, 1, "false 00000000_00000005",
     "4:gadr: invalid 32bit address format"},
    {2, "check_format", G(1, 5), Z, 0, "false 00000000_00000005"},
    {3, "check_format", G(1, 5), Z, 1, "true 00000001_00000005"},
    {3, "sign_extend", G(0, 0x80000000), Z, 0, "ffffffff_80000000"},
    {3, "sign_extend", G(1, 0x80000000), Z, 0, "00000001_80000000"},
    {2, "sign_extend", G(0, 0x80000000), Z, 0, "00000000_80000000"},
    // comparisons
    {0, "compare", G(0, 0x10005), G(0, 0x20004), 0, "1"},
    {1, "compare", G(0, 0x10005), G(0, 0x20004), 0, "-1"},
    {2, "compare", G(1, 0), G(0, kOnes), 0, "-1"},
    {3, "compare", G(1, 0), G(0, kOnes), 0, "1"},
    {3, "compare", G(1, 7), G(1, 7), 0, "0"},
    {0, "equal", G(0, 0x10005), G(0, 0x20005), 0, "true"},
    {1, "equal", G(0, 0x10005), G(0, 0x20005), 0, "false"},
    {2, "not_equal", G(1, 5), G(2, 5), 0, "false"},
    {3, "not_equal", G(1, 5), G(2, 5), 0, "true"},
    {2, "less", G(0, 4), G(0, 5), 0, "true"},
    {3, "less", G(1, 4), G(0, 5), 0, "false"},
    {2, "less_equal", G(0, 5), G(0, 5), 0, "true"},
    {0, "compare_u64", G(0, 0x10005), Z, 5, "0"},
    {2, "compare_u64", G(1, 5), Z, 5, "0"},
    {3, "compare_u64", G(1, 0), Z, 0x100000000, "0"},
    {3, "compare_u64", G(0, 5), Z, 0x100000000, "-1"},
    {3, "compare_u32", G(1, 0), Z, 5, "1"},
    {3, "compare_u32", G(0, 4), Z, 5, "-1"},
    {2, "compare_u32", G(0, 6), Z, 5, "1"},
    {0, "compare_u32", G(0, 0x10005), Z, 5, "0"},
    {3, "less_u32", G(1, 0), Z, 5, "false"},
    {3, "less_u32", G(0, 4), Z, 5, "true"},
    {2, "less_u32", G(0, 5), Z, 5, "false"},
    {3, "less_equal_u32", G(1, 0), Z, 5, "false"},
    {3, "less_equal_u32", G(0, 5), Z, 5, "true"},
    {0, "le_wrapping", G(0, 0xFFF0), G(0, 0x10), 0, "true"},
    {0, "le_wrapping", G(0, 0x10), G(0, 0x8), 0, "false"},
    {1, "le_wrapping", G(0, 0x10), G(0, 0x20), 0, "true"},
    {2, "le_wrapping", G(0, kOnes - 15), G(0, 0x10), 0, "true"},
    {2, "le_wrapping", G(0, 0x10), G(0, 0x8), 0, "false"},
    {3, "le_wrapping", G(kOnes, 0), G(0, 5), 0, "true"},
    {3, "le_wrapping", G(5, 0), G(4, 0), 0, "false"},
    {3, "le_wrapping", G(4, 9), G(5, 0), 0, "true"},
    {3, "le_wrapping", G(4, 9), G(4, 9), 0, "true"},
    {3, "le_wrapping", G(4, 9), G(4, 8), 0, "false"},
    // sums: offsets carry into neither segment nor high word
    {0, "sum", G(7, 0x1FFFF), G(0, 0x20002), 0, "00000000_00000001"},
    {1, "sum", G(7, 0x1FFFF), G(0, 0x20002), 0, "00000000_00030001"},
    {2, "sum", G(7, 0x1FFFF), G(0, 0x20002), 0, "00000000_00040001"},
    {3, "sum", G(7, 0x1FFFF), G(0, 0x20002), 0, "00000007_00040001"},
    {3, "sum", G(0, kOnes), G(0, 1), 0, "00000001_00000000"},
    {0, "add", G(7, 0x1FFFF), G(0, 0x20002), 0, "00000007_00010001"},
    {1, "add", G(7, 0x1FFFF), G(0, 0x20002), 0, "00000007_00010001"},
    {2, "add", G(9, kOnes), G(0, 1), 0, "00000009_00000000"},
    {3, "add", G(9, kOnes), G(0, 1), 0, "0000000a_00000000"},
    {2, "add_if_valid", G(0, kOnes), G(0, 1), 0, "00000000_ffffffff"},
    {0, "add_if_valid", G(0, 0x1FFFF), G(0, 1), 0, "00000000_0001ffff"},
    {2, "add_if_valid", G(0, 5), G(0, 1), 0, "00000000_00000006"},
    {0, "add_offset", G(7, 0x10005), Z, kMinus(-6), "00000000_0000ffff"},
    {1, "add_offset", G(7, 0x10005), Z, kMinus(-6), "00000000_0001ffff"},
    {2, "add_offset", G(7, 0x10005), Z, kMinus(-6), "00000000_0000ffff"},
    {2, "add_offset", G(9, kOnes), Z, 1, "00000000_00000000"},
    {3, "add_offset", G(7, 0x10005), Z, kMinus(-6), "00000007_0000ffff"},
    {3, "add_offset", G(1, 0), Z, kMinus(-1), "00000000_ffffffff"},
    {0, "add_offset_inplace", G(7, 0x10005), Z, kMinus(-6), "00000007_0001ffff"},
    {1, "add_offset_inplace", G(7, 0x10005), Z, kMinus(-6), "00000007_0001ffff"},
    {2, "add_offset_inplace", G(7, 0x10005), Z, kMinus(-6), "00000007_0000ffff"},
    {3, "add_offset_inplace", G(1, 0), Z, kMinus(-1), "00000000_ffffffff"},
    {3, "add_offset_if_valid", INV, Z, 1, "ffffffff_ffffffff"},
    {3, "add_offset_if_valid", G(0, kOnes), Z, 1, "00000001_00000000"},
    {0, "add_u64", G(3, 0x20005), Z, 0x10001, "00000000_00000006"},
    {1, "add_u64", G(3, 0x20005), Z, 0x10001, "00000000_00020006"},
    {2, "add_u64", G(3, 5), Z, 0x100000001, "00000000_00000006"},
    {3, "add_u64", G(0, kOnes), Z, 1, "00000001_00000000"},
    {0, "add_u64_inplace", G(3, 0x20005), Z, 0x10001, "00000003_00020006"},
    {2, "add_u64_inplace", G(3, 5), Z, 0x100000001, "00000003_00000006"},
    {3, "add_u64_inplace", G(3, 0x20005), Z, 0x100000001, "00000004_00020006"},
    // differences
    {0, "sub", G(7, 0x50003), G(0, 0x20005), 0, "00000000_0000fffe"},
    {1, "sub", G(7, 0x50003), G(0, 0x20005), 0, "00000000_0003fffe"},
    {2, "sub", G(7, 0x50003), G(0, 0x20005), 0, "00000000_0002fffe"},
    {3, "sub", G(7, 0x50003), G(0, 0x20005), 0, "00000007_0002fffe"},
    {3, "sub", G(1, 3), G(0, 5), 0, "00000000_fffffffe"},
    {0, "sub_inplace", G(7, 0x50003), G(0, 0x20005), 0, "00000000_0000fffe"},
    {1, "sub_inplace", G(7, 0x50003), G(0, 0x20005), 0, "00000000_0003fffe"},
    {2, "sub_inplace", G(7, 0x50003), G(0, 0x20005), 0, "00000000_0002fffe"},
    {3, "sub_inplace", G(1, 0), G(0, 1), 0, "00000000_ffffffff"},
    {0, "sub_offset", G(7, 0x10005), Z, 6, "00000000_0000ffff"},
    {1, "sub_offset", G(7, 0x10005), Z, 6, "00000000_0001ffff"},
    {2, "sub_offset", G(7, 0x10005), Z, 6, "00000000_0000ffff"},
    {3, "sub_offset", G(0, kOnes), Z, kMinus(-1), "00000001_00000000"},
    {0, "sub_offset_inplace", G(7, 0x10005), Z, 6, "00000007_0001ffff"},
    {2, "sub_offset_inplace", G(7, 0x10005), Z, 6, "00000007_0000ffff"},
    {3, "sub_offset_inplace", G(1, 0), Z, 1, "00000000_ffffffff"},
    {0, "sub_u64", G(3, 0x20005), Z, 6, "00000000_0000ffff"},
    {1, "sub_u64", G(3, 0x20005), Z, 6, "00000000_0002ffff"},
    {2, "sub_u64", G(3, 5), Z, 6, "00000000_ffffffff"},
    {3, "sub_u64", G(1, 0), Z, 1, "00000000_ffffffff"},
    {0, "sub_u64_inplace", G(3, 0x20005), Z, 6, "00000003_0002ffff"},
    {2, "sub_u64_inplace", G(3, 5), Z, 6, "00000003_ffffffff"},
    {3, "sub_u64_inplace", G(1, 0), Z, 1, "00000000_ffffffff"},
    {0, "difference", G(0, 0x10003), G(0, 5), 0, "-2"},
    {1, "difference", G(0, 0x10003), G(0, 5), 0, "-2"},
    {2, "difference", G(0, 0x10003), G(0, 5), 0, "65534"},
    {2, "difference", G(0, 3), G(0, 5), 0, "-2"},
    {3, "difference", G(1, 3), G(0, 5), 0, "-2"},  // only the low word counts
    {0, "difference64", G(0, 0x10003), G(0, 5), 0, "-2"},
    {2, "difference64", G(0, 3), G(0, 5), 0, "4294967294"},
    {3, "difference64", G(1, 3), G(0, 5), 0, "4294967294"},
    {3, "difference64", G(0, 3), G(0, 5), 0, "-2"},
    // scaling and alignment
    {0, "scale_up", G(0, 0x10003), Z, 4, "00000000_0001000c"},
    {0, "scale_up", G(0, 0xFFFF), Z, 4, "00000000_0000ffff"},
    {1, "scale_down", G(0, 0x1000C), Z, 4, "00000000_00010003"},
    {2, "scale_up", G(5, 3), Z, 4, "00000000_0000000c"},
    {2, "scale_up", G(5, kOnes), Z, 4, "00000000_ffffffff"},
    {2, "scale_down", G(5, 13), Z, 4, "00000000_00000003"},
    {2, "scale_down", G(5, 3), Z, 1, "00000005_00000003"},
    {3, "scale_up", G(0, 5), Z, 3, "00000000_0000000a"},
    {3, "scale_up", G(0, 5), Z, 8, "00000000_00000028"},
    {3, "scale_up", G(0, 0x80000000), Z, 2, "00000001_00000000"},
    {3, "scale_down", G(1, 0), Z, 3, "00000000_80000000"},
    {3, "scale_up", INV, Z, 2, "ffffffff_fffffffe"},  // not protected
    {0, "align_down", G(0, 0x1000F), Z, 8, "00000000_00010008"},
    {1, "align_down", G(0, 0x1000F), Z, 6, "00000000_0001000c"},
    {2, "align_down", G(5, 0x17), Z, 0x10, "00000005_00000010"},
    {2, "align_down", G(5, 0x17), Z, 0, "00000005_00000017"},
    {2, "align_down", G(0, kOnes), Z, 0x10, "00000000_ffffffff"},
    {3, "align_down", G(1, 0x17), Z, 6, "00000001_00000012"},
    {0, "align_up", G(0, 0x1FFF9), Z, 8, "00000000_00010000"},
    {2, "align_up", G(5, 0x11), Z, 16, "00000005_00000020"},
    {2, "align_up", G(0, 5), Z, 6, "00000000_0000000a",
     "4:gadr_align_up: expected alignment to be power of 2"},
    {2, "align_up", G(0, 5), Z, 0, "00000000_00000005"},
    {3, "align_up", G(0, 0xFFFFFFFE), Z, 4, "00000001_00000000"},
    {3, "align_up", INV, Z, 4, "ffffffff_ffffffff"},
    // min and max
    {0, "min", G(0, 5), G(0, 3), 0, "00000000_00000003", k16Unimplemented},
    {1, "min", G(9, 0x20001), G(0, 0x10002), 0, "00000000_00010002"},
    {2, "max", G(9, 0x20001), G(0, 0x10002), 0, "00000000_00020001"},
    {3, "min", G(1, 0), G(0, 9), 0, "00000000_00000009"},
    {3, "max", G(1, 0), G(0, 9), 0, "00000001_00000000"},
    {0, "max_ptr", G(0, 5), G(0, 3), 0, "a", k16Unimplemented},
    {2, "min_ptr", G(1, 5), G(0, 5), 0, "b"},
    {2, "max_ptr", G(1, 5), G(0, 5), 0, "b"},
    {2, "min_ptr", G(1, 4), G(0, 5), 0, "a"},
    {3, "min_ptr", G(1, 5), G(1, 5), 0, "b"},
    {3, "max_ptr", G(1, 5), G(1, 5), 0, "a"},
    {3, "max_ptr", G(0, 5), G(1, 5), 0, "b"},
    // ranges: ordinary, empty, wrapping and invalid
    {2, "range", G(0, 0x10), G(0, 0x10), 0x20, "0"},
    {2, "range", G(0, 0x1F), G(0, 0x10), 0x20, "0"},
    {2, "range", G(0, 0x20), G(0, 0x10), 0x20, "1"},
    {2, "range", G(0, 0xF), G(0, 0x10), 0x20, "-1"},
    {2, "range", G(0, 0x10), G(0, 0x10), 0x10, "1"},
    {2, "range", G(0, kOnes - 15), G(0, kOnes - 255), 0x100, "0"},
    {2, "range", G(0, 0x10), G(0, kOnes - 255), 0x100, "0"},
    {2, "range", G(0, 0x200), G(0, kOnes - 255), 0x100, "-1"},
    {2, "range", G(0, 0x200), G(0, 0x100), 0x50, "1", kRangeWarning},
    {2, "range", G(0, 0x10), G(0, 0x100), 0x50, "-1", kRangeWarning},
    {0, "range", G(0, 0xFFF0), G(0, 0x1FF00), 0x100, "0"},
    {0, "range", G(0, 0x50010), G(0, 0x10), 0x20, "0"},
    {0, "range", G(0, 0x200), G(0, 0x100), 0x50, "1", kRangeWarning},
    {1, "range", G(0, 0x50010), G(0, 0x10), 0x20, "1"},
    {3, "range", G(0, 0x10), G(kOnes, 0xFFFFFF00), 0x100, "0"},
    {3, "range", G(kOnes, 0xFFFFFFF0), G(kOnes, 0xFFFFFF00), 0x100, "0"},
    {3, "range", G(0, 0x200), G(kOnes, 0xFFFFFF00), 0x100, "-1"},
    {3, "range", G(0, 0x10), G(1, 0), 5, "-1", kRangeWarning},
    {3, "range", G(1, 5), G(1, 0), 0x200000000, "0"},
    {3, "range", G(0, 5), G(1, 0), 0x200000000, "-1"},
    {3, "range", G(2, 0), G(1, 0), 0x200000000, "1"},
    {3, "range_u32", G(1, 0x15), G(0, 0x10), 0x20, "1"},
    {3, "range_u32", G(0, 0x15), G(0, 0x10), 0x20, "0"},
    {0, "range_u32", G(0, 0x15), G(0, 0x70010), 0x70020, "0"},
    {1, "range_u32", G(0, 0x10015), G(0, 0x10), 0x20, "1"},
    {2, "range_len", G(0, 0x15), G(0, 0x10), 0x10, "0"},
    {0, "range_len", G(0, 5), G(0, 0xFFF0), 0x20, "0"},
    {1, "range_len", G(0, 0x10005), G(0, 0xFFF0), 0x20, "0"},
    {3, "range_len", G(0, 5), G(0, 0x10), kMinus(-0x20), "-1"},
    {3, "range_len", G(1, 5), G(1, 0), 0x10, "0"},
    {2, "range_len64", G(0, 0x15), G(0, 0x10), 0x100000010, "0"},
    {3, "range_len64", G(1, 0), G(0, kOnes), 2, "0"},
    {3, "range_len64", G(1, 1), G(0, kOnes), 2, "1"},
    {0, "range_len64", G(0, 0x15), G(0, 0x10), 0x10010, "0"},
    {3, "range_u32_len", G(0, 0x15), G(0, 0x10), 0x10, "0"},
    {3, "range_u32_len", G(1, 5), G(0, 0x10), 0xFFFFFFF0, "1", kRangeWarning},
    {2, "range_u32_len", G(0, 5), G(0, kOnes - 15), 0x20, "0"},
};

// Looks up the adapter of each row, switches to the row's mode, runs the call and checks both the
// rendered result and the log. The mode is shared state that outlives the test, so it is saved
// first and put back after the last row.
TEST(TargetAddress, EveryOperationInEveryMode) {
  int32_t saved = gadr_get_mode();
  for (const Row& r : kRows) {
    auto op = Ops().find(r.op);
    // Stops the test at a misspelled operation name, since the end iterator must not be
    // dereferenced below.
    ASSERT_NE(op, Ops().end()) << r.op;
    gadr_set_mode(r.mode);
    // Created anew for each row, before the call it observes, so that messages from one row can't
    // count towards the next.
    MessageLog log;
    std::string got = op->second(r.a, r.b, r.n);
    EXPECT_EQ(got, r.expected) << "mode " << r.mode << " " << r.op << " a=" << Hex(r.a)
                               << " b=" << Hex(r.b) << " n=" << r.n;
    // Compares the whole log, so an unexpected message fails the row just as a missing one does.
    EXPECT_EQ(log.joined(), r.messages) << "mode " << r.mode << " " << r.op;
  }
  gadr_set_mode(saved);
}

// Checks the initial mode, and therefore needs every test that ran earlier in the same process to
// have restored it. New tests that change the mode must do so too.
TEST(TargetAddress, ModeStartsAt32BitAndRoundTrips) {
  EXPECT_EQ(gadr_get_mode(), GADR_MODE_32BIT);
  EXPECT_TRUE(gadr_mode_is_32bit());
  gadr a;
  gadr_from_u32(&a, 0x1234);
  EXPECT_STREQ(gadr_format(&a), "0x00001234");

  // gadr_set_mode returns the mode it replaces, which other tests use to save and switch in one
  // call.
  EXPECT_EQ(gadr_set_mode(GADR_MODE_64BIT), GADR_MODE_32BIT);
  EXPECT_TRUE(gadr_mode_is_64bit());
  EXPECT_FALSE(gadr_mode_is_16bit() || gadr_mode_is_16bit_16seg() || gadr_mode_is_32bit());
  // Confirms the returned mode and at the same time leaves 32-bit mode in force for whatever runs
  // next.
  EXPECT_EQ(gadr_set_mode(GADR_MODE_32BIT), GADR_MODE_64BIT);
}

TEST(TargetAddress, ModeNamesAndEncodings) {
  MessageLog log;
  const char* names[] = {"16bit", "16bit-16seg", "32bit", "64bit"};
  const int32_t encodings[] = {2, 0x42, 4, 8};
  // The mode number is the index into both arrays, so their order is part of what is checked.
  for (int32_t m = 0; m < 4; ++m) {
    EXPECT_STREQ(adr_name_from_mode(m), names[m]);
    EXPECT_EQ(gadr_encoding_from_mode(m), encodings[m]);
    EXPECT_EQ(gadr_mode_from_encoding(encodings[m]), m);
    // Sets a bit above the low byte, such as 0x42 becoming 0x142, and expects the same mode as
    // before.
    EXPECT_EQ(gadr_mode_from_encoding(encodings[m] | 0x100), m);  // low byte only
  }
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(2, 0), 0);
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(2, 2), 1);
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(4, 0), 2);
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(8, 0), 3);
  // Has to come before the bad arguments below, as it proves that none of the valid conversions
  // logged anything.
  EXPECT_EQ(log.joined(), "");

  // From here on the arguments are out of range. Besides logging, the numeric conversions fall
  // back to the 32-bit answers: encoding 4 for mode -1, mode 2 for encoding 3, and mode 2 for the
  // pair 4 and 2.
  EXPECT_STREQ(adr_name_from_mode(4), "unknown");
  EXPECT_EQ(gadr_encoding_from_mode(-1), 4);
  EXPECT_EQ(gadr_mode_from_encoding(3), 2);
  EXPECT_EQ(gadr_get_mode_for_adr_byte_size(4, 2), 2);
  // The log joins its entries with a vertical bar in call order, so moving one of the four calls
  // above means moving its message here.
  EXPECT_EQ(log.joined(),
            "3:[adr_name_from_mode]: unknown mode!"
            "|3:[gadr_encoding_from_mode]: unknown mode!"
            "|3:[gadr_mode_from_encoding]: unknown mode!"
            "|3:[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
}

// Sets no mode, because these functions handle both words in full. Even where the mode is 32-bit,
// the high half of a 64-bit value has to survive the trip through gadr_from_u64 and gadr_to_u64.
TEST(TargetAddress, ConstructionIsModeIndependent) {
  gadr a = G(1, 2);
  gadr_clear(&a);
  EXPECT_EQ(Hex(a), "00000000_00000000");
  gadr_set_invalid(&a);
  EXPECT_EQ(Hex(a), "ffffffff_ffffffff");
  gadr_from_u64(&a, 0x123456789abcdef0);
  EXPECT_EQ(Hex(a), "12345678_9abcdef0");
  EXPECT_EQ(gadr_to_u64(&a), 0x123456789abcdef0u);
  gadr b;
  gadr_copy(&b, &a);
  EXPECT_EQ(Hex(b), "12345678_9abcdef0");
  // The address still holds a nonzero high word at this point, so the expected zeros show that
  // gadr_from_u32 clears it.
  gadr_from_u32(&a, 7);
  EXPECT_EQ(Hex(a), "00000000_00000007");
}

TEST(TargetAddress, FormattedTextsLiveInTheScratchRing) {
  int32_t saved = gadr_set_mode(GADR_MODE_32BIT);
  gadr a = G(0, 1);
  gadr b = G(0, 2);
  const char* ta = gadr_format(&a);
  const char* tb = gadr_format(&b);
  EXPECT_NE(ta, tb);
  // Read only after the second address has been formatted, because a single shared buffer would
  // now hold the text of b.
  EXPECT_STREQ(ta, "0x00000001");
  EXPECT_STREQ(tb, "0x00000002");
  gadr_set_mode(saved);
}

struct ScanCase {
  const char* text;
  uint32_t low;
  uint32_t high;
  // Counted from the start of the text, so blanks, prefix and underscore are included. For the
  // first case that is 1 + 2 + 8 + 1 + 8 = 20.
  size_t consumed;
};

TEST(TargetAddress, ScanHexReadsWhatFormatWrites) {
  // Digits fill the low word from the right and overflow into the high word: 123456789abc splits
  // into 0x1234 and 0x56789abc. Reading stops at the first character that doesn't fit or after 16
  // digits. A lone 0x is consumed although it yields zero, and an underscore is consumed even with
  // no digits after it.
  const ScanCase cases[] = {
      {" 0x00000001_00000020", 0x20, 1, 20},
      {"1234", 0x1234, 0, 4},
      {"123456789abc", 0x56789abc, 0x1234, 12},
      {"00000001g", 1, 0, 8},
      {"\t\n0XfFfFfFfF", kOnes, 0, 12},
      {"0x1234 rest", 0x1234, 0, 6},
      {"abcdef0123456789ff", 0x23456789, 0xabcdef01, 16},  // at most 16 digits
      {"00000002_", 2, 0, 9},
      {"", 0, 0, 0},
      {"zz", 0, 0, 0},
      {"0x", 0, 0, 2},
  };
  for (const ScanCase& c : cases) {
    // Starts from a nonzero value, so the cases that expect 0 prove that the scanner writes both
    // words even when it finds no digits.
    uint32_t low = 99;
    uint32_t high = 99;
    const char* end = gadr_scan_hex(c.text, &low, &high);
    EXPECT_EQ(low, c.low) << c.text;
    EXPECT_EQ(high, c.high) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
  }
}

// The scale divides the scanned value. In mode 1 the text 10020 is read as hex and halved as one
// 32-bit number, giving 0x8010, so the segment bit moves into the offset. A scale of 0 leaves the
// value as read, and in mode 3 a scale other than 1 is reported and not applied.
TEST(TargetAddress, ScanScalesInTheModesWidth) {
  struct Case {
    int32_t mode;
    const char* text;
    uint32_t scale;
    const char* expected;
    const char* messages;
  } cases[] = {
      {0, "0x12345", 1, "00000000_00002345", ""},
      {1, "10020", 2, "00000000_00008010", ""},
      {2, "0x100", 4, "00000000_00000040", ""},
      {2, "0x100", 0, "00000000_00000100", ""},
      {3, "0x00000001_00000020", 2, "00000001_00000020", "3:[gadr_scan]: illegal scale factor"},
      {3, "0x00000001_00000020", 1, "00000001_00000020", ""},
  };
  int32_t saved = gadr_get_mode();
  for (const Case& c : cases) {
    gadr_set_mode(c.mode);
    MessageLog log;
    gadr a = G(0x5555, 0x5555);
    gadr_scan(c.text, c.scale, &a);
    EXPECT_EQ(Hex(a), c.expected) << c.text;
    EXPECT_EQ(log.joined(), c.messages) << c.text;
  }
  // The loop ends in the mode of its last case, so the cursor checks choose their own.
  gadr_set_mode(GADR_MODE_32BIT);
  const char* cursor = "  0x40 next";
  gadr a;
  EXPECT_TRUE(gadr_scan_cursor(&cursor, 1, &a));
  // The cursor has moved past the leading blanks and the number but not past the blank that
  // follows, so a caller can go on scanning from there.
  EXPECT_STREQ(cursor, " next");
  EXPECT_EQ(a.low, 0x40u);
  const char* none = "next";
  EXPECT_FALSE(gadr_scan_cursor(&none, 1, &a));
  // On failure the cursor stays where it was, and the caller may try to read the same text in
  // another way.
  EXPECT_STREQ(none, "next");
  const char* blanks = "  ";
  // Blanks alone count as success because the cursor moved over them. A true result therefore says
  // that some text was consumed, not that a digit was read.
  EXPECT_TRUE(gadr_scan_cursor(&blanks, 1, &a));
  gadr_set_mode(saved);
}

}  // namespace
