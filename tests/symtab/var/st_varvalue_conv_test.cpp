// Conversions of descriptor values and the floating-point tests. Expected
// bytes and readings come from tools/gen_value_vectors.py (Python's struct
// and math modules), not from the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

using Sizes = std::vector<uint8_t>;
// address, pointer, char, short, int, long, long long, float, double, long double
const Sizes kPlain = {8, 8, 1, 2, 4, 4, 8, 4, 8, 16};

// Runs the conversion tests against a fresh symbol table whose architecture record gives the byte
// sizes of the basic types. Descriptors made by var() are bound to that table, so a later
// architecture() call changes how they are sized. The table-driven tests load raw bytes into a
// descriptor or buffer, call one conversion and compare the bytes or codes that result, often with
// a message log open to catch warnings. The bit-pattern rows for floats serve both the real
// conversions and the NaN tests. Descriptors must not outlive the test, because TearDown releases
// the table they point to.
class Conversions : public ::testing::Test {
 protected:
  void SetUp() override {
    ST_InitDebugFlagNames();
    table_ = ST_Create(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(table_, nullptr);
    // This has to follow ST_Create, since the sizes are stored through table_.
    architecture(kPlain);
  }
  void TearDown() override { ST_Release(table_); }

  // Both size tables receive the same ten entries, so a type has one size whether it is read in
  // memory or as a value. The vector must hold at least ten bytes, because the copies have a fixed
  // length.
  void architecture(const Sizes& sizes) {
    STArchitectureInfo info;
    ST_ArchitectureInfoInit64(&info);
    std::memcpy(info.basicSizes, sizes.data(), 10);
    std::memcpy(info.secondBasicSizes, sizes.data(), 10);
    testsupport::MessageLog quiet;
    // ASSERT_EQ returns from this helper only; a test that calls it would carry on after a
    // failure, with the failure recorded.
    ASSERT_EQ(ST_SetArchitectureInfo(table_, &info), 0);
  }

  // Qualifiers are appended in list order and the first is the outermost: pointer followed by
  // byte-reversed describes a pointer to a reversed value, not a reversed pointer.
  STVar var(int32_t bt, const std::vector<int32_t>& tqs = {}) {
    STVar v;
    ST_InitVar(&v, table_);
    ST_SetBtOfVar(&v, bt);
    for (int32_t tq : tqs) ST_AppendTypeQualifierOfVar(&v, tq);
    return v;
  }

  STSymbolTable* table_ = nullptr;
};

// Turns raw bytes into a vector so that EXPECT_EQ compares contents and prints them on failure.
// Two pointers cannot form a list of bytes, so the braces select the iterator-range constructor.
std::vector<uint8_t> bytes_of(const uint8_t* p, size_t n) { return {p, p + n}; }

// --- bit fields ---

struct BitsRow {
  int32_t bt;
  uint8_t extra[4];
  int32_t size;
  uint8_t bytes[32];
  // Position and width of the field in bits; fromTop counts the offset from the most significant
  // end of a value of size bytes.
  int32_t offset, count, fromTop;
  uint64_t field;
  uint64_t newBits;
  // The full 32 bytes expected after newBits is written, so damage to neighbouring bits or bytes
  // shows up too.
  uint8_t after[32];
};
// The included rows are positional initialisers, so their columns must stay in the member order of
// BitsRow.
const BitsRow kBitsRows[] = {
#include "symtab/data/values/value_bits_vectors.inc"
};

TEST_F(Conversions, BitFieldsOverEveryRepresentation) {
  for (const BitsRow& r : kBitsRows) {
    const std::string at = "bt " + std::to_string(r.bt) + " size " + std::to_string(r.size) +
                           " offset " + std::to_string(r.offset) + " count " +
                           std::to_string(r.count) + (r.fromTop ? " top" : "");
    STVar v = var(r.bt);
    // The type's extra bytes go in along with the value, since some basic types take their size or
    // signedness from them.
    std::memcpy(v.typeExtra, r.extra, 4);
    std::memcpy(v.value, r.bytes, 32);
    testsupport::MessageLog log;
    // Starts at a value that is not a default, so a read that stores nothing does not pass for a
    // field of 0.
    uint64_t got = 99;
    // The read comes before the write on the same descriptor, because the write replaces the field
    // that r.field describes.
    ASSERT_EQ(ST_BitsValueFromVar(&got, &v, r.offset, r.count, r.size, r.fromTop), 0) << at;
    EXPECT_EQ(got, r.field) << at;
    EXPECT_EQ(ST_SetVarBitsFromIntValue(r.newBits, &v, r.offset, r.count, r.size, r.fromTop), 0)
        << at;
    EXPECT_EQ(bytes_of(v.value, 32), bytes_of(r.after, 32)) << at;
    EXPECT_EQ(log.size(), 0u) << at << log.joined();
  }
}

TEST(BitFields, PlainValues) {
  // The arguments are value, bit offset, bit count, byte size and fromTop. For the two-byte
  // 0x1234, four bits at offset 0 are the lowest digit 4 from the bottom and the highest digit 1
  // from the top.
  EXPECT_EQ(ST_ExtractBits(0x1234, 0, 4, 2, 0), 0x4u);
  EXPECT_EQ(ST_ExtractBits(0x1234, 0, 4, 2, 1), 0x1u);
  // A 64-bit field is the full-width edge: a mask built by shifting a 64-bit one by 64 would be
  // undefined.
  EXPECT_EQ(ST_ExtractBits(0x8000000000000001ull, 0, 64, 8, 1), 0x8000000000000001ull);
  // Bits 4 to 7 hold the 3 of 0x1234; replacing them with 0xF gives 0x12F4.
  EXPECT_EQ(ST_InsertBits(0x1234, 0xF, 4, 4, 2, 0), 0x12F4u);
  EXPECT_EQ(ST_InsertBits(0x1234, 0xAB, 0, 8, 2, 1), 0xAB34u);
  EXPECT_EQ(ST_InsertBits(0x1234, 0x5555, 0, 64, 2, 0), 0x5555u);
  // A field that does not fit is read as 0 and leaves the value alone.
  EXPECT_EQ(ST_ExtractBits(~0ull, 70, 4, 8, 0), 0u);
  // From the top of a one-byte value, offset 6 plus 4 bits reaches bit 10 and runs past the 8
  // available.
  EXPECT_EQ(ST_ExtractBits(~0ull, 6, 4, 1, 1), 0u);
  EXPECT_EQ(ST_InsertBits(0x12, 0xF, 70, 4, 8, 0), 0x12u);
}

TEST_F(Conversions, BitFieldsRefuseValuesWithoutIntegerRepresentation) {
  testsupport::MessageLog log;
  uint64_t got = 5;
  STVar d = var(11);
  EXPECT_EQ(ST_BitsValueFromVar(&got, &d, 0, 4, 8, 0), 1);
  // A refusal also overwrites the output with 0, so the earlier 5 must not survive.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ST_SetVarBitsFromIntValue(1, &d, 0, 4, 8, 0), 1);
  STVar agg = var(12);
  EXPECT_EQ(ST_BitsValueFromVar(&got, &agg, 0, 4, 8, 0), 1);
}

// --- in-place conversions ---

struct IntConvRow {
  int32_t oldBt, newBt;
  uint8_t bytes[32];
  int32_t newSize;
  uint8_t after[32];
};
const IntConvRow kIntConvRows[] = {
#include "symtab/data/values/value_int_conversions.inc"
};

TEST_F(Conversions, IntegerConversionsInPlace) {
  for (const IntConvRow& r : kIntConvRows) {
    const std::string at = std::to_string(r.oldBt) + " -> " + std::to_string(r.newBt);
    STVar v = var(r.oldBt);
    // Marks the value as set, to check that a change of basic type keeps the mark.
    v.typeInfo |= ST_TI_VALUE_SET;
    std::memcpy(v.value, r.bytes, 32);
    testsupport::MessageLog log;
    ASSERT_EQ(ST_ConvertIntVarToBt(&v, r.newBt), 0) << at;
    EXPECT_EQ(ST_BtFromVar(&v), r.newBt) << at;
    EXPECT_NE(v.typeInfo & ST_TI_VALUE_SET, 0u) << at;
    // All 32 bytes are compared, which covers what the conversion leaves behind the new, possibly
    // narrower value.
    EXPECT_EQ(bytes_of(v.value, 32), bytes_of(r.after, 32)) << at;
  }
}

TEST_F(Conversions, IntegerConversionRefusals) {
  testsupport::MessageLog log;
  STVar same = var(6);
  same.value[0] = 7;
  // Converting to the type it already has succeeds and leaves the bytes as they were.
  EXPECT_EQ(ST_ConvertIntVarToBt(&same, 6), 0);
  EXPECT_EQ(same.value[0], 7);
  STVar real = var(10);
  EXPECT_EQ(ST_ConvertIntVarToBt(&real, 6), 1);
  STVar i = var(6);
  EXPECT_EQ(ST_ConvertIntVarToBt(&i, 11), 1);
  // A refused conversion must leave the old basic type in place, or the bytes would be read as the
  // wrong kind.
  EXPECT_EQ(ST_BtFromVar(&i), 6);
  STVar wide = var(51);  // 16 bytes: too wide to carry over
  EXPECT_EQ(ST_ConvertIntVarToBt(&wide, 6), 1);
}

struct FloatRow {
  uint32_t bits;
  int32_t isNaN, notInfinite;
  // Bit pattern of the same number as a double, compared as bits so that signed zeros are told
  // apart.
  uint64_t asDouble;
};
const FloatRow kFloatRows[] = {
#include "symtab/data/values/value_float_tests.inc"
};

struct DoubleRow {
  uint64_t bits;
  int32_t isNaN, isFinite, infinitySign;
};
const DoubleRow kDoubleRows[] = {
#include "symtab/data/values/value_double_tests.inc"
};

TEST_F(Conversions, RealConversionsInPlace) {
  // Float to Double, and back; the doubles are exact widenings.
  for (const FloatRow& r : kFloatRows) {
    // NaN rows are skipped because a NaN's exact bits need not survive widening and narrowing; a
    // signalling NaN, for one, may come back quiet.
    if (r.isNaN) continue;
    STVar v = var(10);
    std::memcpy(v.value, &r.bits, 4);
    ASSERT_EQ(ST_ConvertRealVarToBt(&v, 11), 0);
    uint64_t bits;
    std::memcpy(&bits, v.value, 8);
    EXPECT_EQ(bits, r.asDouble) << std::hex << r.bits;
    // Converts back on the same descriptor, which works only if the first call changed both the
    // type and the bytes.
    ASSERT_EQ(ST_ConvertRealVarToBt(&v, 10), 0);
    uint32_t back;
    std::memcpy(&back, v.value, 4);
    EXPECT_EQ(back, r.bits);
  }
  // 1.5 as a Float becomes 1.5 as a Double.
  STVar v = var(10);
  // 1.5 is 0x3FC00000 as a float and 0x3FF8000000000000 as a double, both stored low byte first.
  const uint8_t onePointFive[] = {0x00, 0x00, 0xC0, 0x3F};
  std::memcpy(v.value, onePointFive, 4);
  ASSERT_EQ(ST_ConvertRealVarToBt(&v, 11), 0);
  const uint8_t want[] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(bytes_of(v.value, 8), bytes_of(want, 8));

  testsupport::MessageLog log;
  STVar i = var(6);
  // Three refusals follow: a source that is not real, a target that is not real, and a real too
  // wide to convert.
  EXPECT_EQ(ST_ConvertRealVarToBt(&i, 11), 1);
  STVar d = var(11);
  EXPECT_EQ(ST_ConvertRealVarToBt(&d, 6), 1);
  STVar ld = var(30);  // 16 bytes on this architecture
  EXPECT_EQ(ST_ConvertRealVarToBt(&ld, 11), 1);
}

// --- architecture equivalents ---

TEST_F(Conversions, ArchitectureEquivalentTypes) {
  STArchitectureInfo wideLong, narrowLong, tiny;
  ST_ArchitectureInfoInit64(&wideLong);
  ST_ArchitectureInfoInit64(&narrowLong);
  ST_ArchitectureInfoInit64(&tiny);
  const uint8_t wide[10] = {8, 8, 1, 2, 4, 8, 8, 4, 8, 16};
  const uint8_t narrow[10] = {4, 4, 1, 2, 4, 4, 8, 4, 8, 8};
  // 2-byte char and int, 4-byte long long and double.
  const uint8_t small[10] = {2, 2, 2, 2, 2, 4, 4, 4, 4, 4};
  // Rows with inMemory 0 compare the second size tables. tiny gets different first and second
  // tables, so a row can show which one was consulted.
  std::memcpy(wideLong.secondBasicSizes, wide, 10);
  std::memcpy(narrowLong.secondBasicSizes, narrow, 10);
  std::memcpy(tiny.secondBasicSizes, small, 10);
  std::memcpy(tiny.basicSizes, wide, 10);
  struct Case {
    const STArchitectureInfo* dest;
    const STArchitectureInfo* src;
    int32_t bt, inMemory, want;
    bool warns;
  };
  // The result is a type of the destination that has the source's size and signedness. In the
  // first row a long has 8 bytes at the source but 4 at the destination, where long long has 8, so
  // 8 becomes 16. If nothing is wide enough, the widest type of that kind is expected together
  // with a warning.
  const Case cases[] = {
      {&narrowLong, &wideLong, 8, 0, 16, false},  // Long -> LongLong
      {&narrowLong, &wideLong, 9, 0, 17, false},
      {&wideLong, &narrowLong, 8, 0, 6, false},  // a 4-byte long is an int
      {&wideLong, &narrowLong, 2, 0, 31, false},
      {&wideLong, &narrowLong, 70, 0, 3, false},
      {&wideLong, &narrowLong, 5, 0, 5, false},
      {&tiny, &wideLong, 6, 0, 8, false},  // a 4-byte int fits nothing smaller than long
      {&tiny, &narrowLong, 6, 0, 8, false},
      {&tiny, &wideLong, 16, 0, 16, true},  // 8 bytes into 4
      {&tiny, &wideLong, 11, 0, 30, true},
      {&tiny, &wideLong, 10, 0, 10, false},
      {&narrowLong, &wideLong, 30, 0, 30, true},
      {&wideLong, &narrowLong, 30, 0, 11, false},
      {&tiny, &wideLong, 16, 1, 8, false},   // the in-memory table has an 8-byte long
      {&tiny, &tiny, 11, 0, 11, false},      // the same record
      {&tiny, &wideLong, 12, 0, 12, false},  // not a scalar
  };
  for (const Case& c : cases) {
    // A new log per row keeps a warning from one case out of the next.
    testsupport::MessageLog log;
    EXPECT_EQ(ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(table_, c.dest, c.src,
                                                                             c.bt, c.inMemory),
              c.want)
        << c.bt;
    EXPECT_EQ(
        log.has(4,
                "<libst>: [ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType]: value "
                "may be truncated"),
        c.warns)
        << c.bt << log.joined();
  }
}

TEST_F(Conversions, HostAndTargetEquivalents) {
  // A target with 2-byte int and 4-byte long.
  architecture({4, 4, 1, 2, 2, 4, 8, 4, 8, 8});
  testsupport::MessageLog log;
  STVar l = var(8);
  EXPECT_EQ(ST_HostEquivalentBtFromVar(&l, 0, 0), 6);  // 4 bytes is a host int
  STVar i = var(7);
  // The target's unsigned int has 2 bytes, which is an unsigned short on the host.
  EXPECT_EQ(ST_HostEquivalentBtFromVar(&i, 0, 0), 5);
  // A host int (4 bytes) is a target long.
  STVar hi = var(6);
  EXPECT_EQ(ST_TargetEquivalentBtFromVar(&hi, 0, 0), 8);
}

// --- byte-reversed values ---

TEST_F(Conversions, ByteReversedValues) {
  struct Case {
    int32_t bt;
    std::vector<int32_t> tqs;
    std::vector<uint8_t> after;
  };
  const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8};
  // Only the bytes of the value itself are reversed: a 4-byte int turns 1 2 3 4 into 4 3 2 1 and
  // leaves 5 to 8. In the pointer row all eight bytes turn round, because the outer qualifier
  // applies to the 8-byte pointer.
  const Case cases[] = {
      {6, {ST_TQ_BYTE_REVERSED}, {4, 3, 2, 1, 5, 6, 7, 8}},
      {4, {ST_TQ_BYTE_REVERSED}, {2, 1, 3, 4, 5, 6, 7, 8}},
      {16, {ST_TQ_BYTE_REVERSED}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {6, {}, in},                                                          // not reversed
      {11, {ST_TQ_BYTE_REVERSED}, in},                                      // not integral
      {2, {ST_TQ_BYTE_REVERSED}, in},                                       // one byte
      {6, {ST_TQ_BYTE_REVERSED, ST_TQ_POINTER}, {8, 7, 6, 5, 4, 3, 2, 1}},  // the pointer
      {6, {ST_TQ_POINTER, ST_TQ_BYTE_REVERSED}, in},  // only the target is reversed
  };
  for (const Case& c : cases) {
    STVar v = var(c.bt, c.tqs);
    // The swap works on a buffer passed by the caller, so the descriptor supplies only the type.
    std::vector<uint8_t> buf = in;
    EXPECT_EQ(ST_SwapByteReversedValueFromVar(&v, buf.data()), 0);
    EXPECT_EQ(buf, c.after) << c.bt << " " << c.tqs.size();
  }
}

// --- hexadecimal words ---

TEST(HexWords, Parsing) {
  struct Case {
    const char* text;
    int32_t count;
    int32_t result;
    std::vector<uint32_t> words;
  };
  // A result of 0 or more is the number of words up to the highest nonzero one, lowest word first:
  // ten digits give 0x3456789A and 0x12, hence 2. Leading zero words are not counted but are still
  // stored as 0. -1 stands for a character that is not a hex digit, -2 for a number too large for
  // count words.
  const Case cases[] = {
      {"0x123456789A", 2, 2, {0x3456789Au, 0x12u}},
      {"123456789A", 1, -2, {}},
      {"0X00000000ffffffff00000001", 3, 2, {0x00000001u, 0xFFFFFFFFu, 0}},
      {"0x0000", 2, 0, {0, 0}},
      {"", 2, 0, {0, 0}},
      {nullptr, 2, 0, {0, 0}},
      {"abcdefgh", 2, -1, {}},
      {"1 2", 2, -1, {}},
      {"DEADBEEF", 1, 1, {0xDEADBEEFu}},
      {"1DEADBEEF", 1, -2, {}},
  };
  for (const Case& c : cases) {
    // The pattern reveals words that were left unwritten; on success all count words must be set,
    // including the zero ones.
    std::vector<uint32_t> words(static_cast<size_t>(c.count), 0x55555555u);
    EXPECT_EQ(ST_IntWordsFromHexString(c.text, words.data(), c.count), c.result)
        << (c.text ? c.text : "(null)");
    // After an error the contents of the words are left unspecified here.
    if (c.result >= 0) {
      EXPECT_EQ(words, c.words) << (c.text ? c.text : "(null)");
    }
  }
}

// --- floating-point tests ---

TEST(FloatingTests, FloatPatterns) {
  for (const FloatRow& r : kFloatRows) {
    float f;
    std::memcpy(&f, &r.bits, 4);
    EXPECT_EQ(ST_IsNaNFloat(f), r.isNaN) << std::hex << r.bits;
    EXPECT_EQ(ST_IsNotInfiniteFloat(f), r.notInfinite) << std::hex << r.bits;
  }
}

TEST(FloatingTests, DoublePatterns) {
  for (const DoubleRow& r : kDoubleRows) {
    double d;
    std::memcpy(&d, &r.bits, 8);
    EXPECT_EQ(ST_IsNaNDouble(d), r.isNaN) << std::hex << r.bits;
    EXPECT_EQ(ST_IsNaNLongDouble(d), r.isNaN) << std::hex << r.bits;
    EXPECT_EQ(ST_IsFiniteDouble(d), r.isFinite) << std::hex << r.bits;
    EXPECT_EQ(ST_InfinitySign(d), r.infinitySign) << std::hex << r.bits;
  }
  const double nan = ST_NaNDouble();
  uint64_t bits;
  // Compared as bits because a NaN is unequal to itself. This is the pattern that the float NaN
  // 0x7FFFFFFF has when widened to a double.
  std::memcpy(&bits, &nan, 8);
  EXPECT_EQ(bits, 0x7FFFFFFFE0000000ull);
}

TEST_F(Conversions, NaNOfVariables) {
  const uint32_t fnan = 0x7FC00000u, fone = 0x3F800000u;
  const uint64_t dnan = 0x7FF8000000000000ull, done = 0x3FF0000000000000ull;
  // Places a at the start of the buffer and b directly behind it, so for complex types na must be
  // the size of one half.
  auto with = [&](int32_t bt, const void* a, size_t na, const void* b, size_t nb) {
    STVar v = var(bt);
    std::memcpy(v.value, a, na);
    if (b != nullptr) std::memcpy(v.value + na, b, nb);
    return ST_IsNaNValueFromVar(&v, 0);
  };
  EXPECT_EQ(with(10, &fnan, 4, nullptr, 0), 1);
  EXPECT_EQ(with(10, &fone, 4, nullptr, 0), 0);
  EXPECT_EQ(with(11, &dnan, 8, nullptr, 0), 1);
  EXPECT_EQ(with(11, &done, 8, nullptr, 0), 0);
  EXPECT_EQ(with(20, &fone, 4, &fnan, 4), 1);  // the imaginary half
  EXPECT_EQ(with(20, &fone, 4, &fone, 4), 0);
  EXPECT_EQ(with(24, &done, 8, &dnan, 8), 1);
  EXPECT_EQ(with(24, &done, 8, &done, 8), 0);
  EXPECT_EQ(with(30, &dnan, 8, nullptr, 0), 1);
  // The same bytes as the float NaN above, but as an integer they are an ordinary number.
  EXPECT_EQ(with(6, &fnan, 4, nullptr, 0), 0);  // not a real
  // A 12-byte long double is not tested.
  architecture({8, 8, 1, 2, 4, 4, 8, 4, 8, 12});
  EXPECT_EQ(with(30, &dnan, 8, nullptr, 0), 0);
}

TEST_F(Conversions, BasicTypePredicates) {
  const std::pair<int32_t, int32_t> intOrAdr[] = {{1, 1}, {6, 1},  {7, 1},  {8, 1},
                                                  {9, 1}, {29, 1}, {49, 1}, {58, 1},
                                                  {2, 0}, {16, 0}, {11, 0}, {48, 0}};
  for (const auto& c : intOrAdr) {
    STVar v = var(c.first);
    EXPECT_EQ(ST_IsIntOrAdrBtFromVar(&v, 0), c.second) << c.first;
    // Of these types only basic type 1 is an address; the others with a 1 qualify as integers.
    EXPECT_EQ(ST_IsAdrBtFromVar(&v, 0), c.first == 1 ? 1 : 0) << c.first;
  }
  // A pointer reads as an address unless its basic type is asked for.
  STVar p = var(11, {ST_TQ_POINTER});
  EXPECT_EQ(ST_IsAdrBtFromVar(&p, 0), 1);
  EXPECT_EQ(ST_IsAdrBtFromVar(&p, 1), 0);
  EXPECT_EQ(ST_IsIntOrAdrBtFromVar(&p, 1), 0);
}

}  // namespace
