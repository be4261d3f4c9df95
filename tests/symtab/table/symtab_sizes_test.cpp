// Section-offset descriptors and the target's architecture sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

// These tests check how missing section offsets are filled in, how sets of named offsets are
// compared, subtracted and copied, and how architecture sizes follow the address mode. That mode
// is shared state outside the objects under test: 2 gives 32-bit addresses and 3 gives 64-bit
// ones. The fixture therefore starts each test in mode 2 and puts the earlier mode back, while
// some tests switch it midway and depend on the order of those switches.
gadr A(uint64_t v) {
  gadr a{};
  gadr_from_u64(&a, v);
  return a;
}
// Marks an offset as not given, which differs from an offset of zero.
gadr invalid() {
  gadr a{};
  gadr_set_invalid(&a);
  return a;
}

class Sizes : public ::testing::Test {
 protected:
  // Setting the mode returns the previous one, which TearDown needs.
  void SetUp() override { saved_ = gadr_set_mode(2); }
  void TearDown() override { gadr_set_mode(saved_); }
  int32_t saved_ = 0;
};

TEST_F(Sizes, CompletingDefaults) {
  struct Case {
    gadr text, dit, data, bss;
    int32_t zeroIsUnset;
    uint64_t want[4];
    // Records which offsets were given, with bit 0 for text and bit 3 for bss. The third row gives
    // all but bss, so the flags are 0x07 and bss takes the data offset 0x2000, not the text offset
    // 0x1000.
    uint8_t flags;
  };
  const Case cases[] = {
      {A(0x1000), invalid(), invalid(), invalid(), 0, {0x1000, 0x1000, 0x1000, 0x1000}, 0x01},
      {A(0), invalid(), invalid(), invalid(), 1, {0, 0, 0, 0}, 0x0E},
      {A(0x1000), A(0x50), A(0x2000), invalid(), 0, {0x1000, 0x50, 0x2000, 0x2000}, 0x07},
      // Zero counts as set unless asked otherwise.
      {A(0x1000), A(0), A(0), A(0), 0, {0x1000, 0, 0, 0}, 0x0F},
      {A(0x1000), A(0), A(0), A(0), 1, {0x1000, 0x1000, 0x1000, 0x1000}, 0x01},
  };
  for (const Case& c : cases) {
    STSectionOffsets d{};
    ASSERT_EQ(ST_SectionOffsetsInit(&d, &c.text, &c.dit, &c.data, &c.bss, 0x23, c.zeroIsUnset), 0);
    EXPECT_EQ(gadr_to_u64(&d.textOffset), c.want[0]);
    EXPECT_EQ(gadr_to_u64(&d.ditOffset), c.want[1]);
    EXPECT_EQ(gadr_to_u64(&d.dataOffset), c.want[2]);
    EXPECT_EQ(gadr_to_u64(&d.bssOffset), c.want[3]);
    EXPECT_EQ(d.flags, c.flags);
    EXPECT_EQ(d.kind, 3);
    EXPECT_EQ(d.mode, 0x23);
  }
  STSectionOffsets d{};
  // In the integer form -1 means not given, so bss ends up with the text offset 0x400.
  ASSERT_EQ(ST_SectionOffsetsInitFromInts(&d, 0x400, -1, -1, -1, 0, 0), 0);
  EXPECT_EQ(gadr_to_u64(&d.bssOffset), 0x400u);
}

// The entry keeps the literal's pointer without copying it, so sets built this way must not be
// passed to ST_SectionOffsetsFree.
void add_entry(std::vector<STSectionOffsetEntry>& entries, const char* name, uint64_t v) {
  entries.push_back({const_cast<char*>(name), A(v)});
}

TEST_F(Sizes, NamedOffsetsEqualityAndDifference) {
  std::vector<STSectionOffsetEntry> ea, eb;
  add_entry(ea, ".text", 0x100);
  add_entry(ea, ".data", 0x200);
  add_entry(eb, ".DATA", 0x200);
  add_entry(eb, ".Text", 0x100);
  STSectionOffsets a{}, b{};
  a.count = 2;
  a.entries = ea.data();
  b.count = 2;
  b.entries = eb.data();
  // Names compare ignoring ASCII case; entry order does not matter.
  EXPECT_EQ(ST_SectionOffsetsEqual(&a, &b), 1);
  gadr v{};
  EXPECT_EQ(ST_SectionOffsetFromName(&a, ".TEXT", &v, nullptr), 0);
  EXPECT_EQ(gadr_to_u64(&v), 0x100u);
  // An unknown name returns 1 and still writes the output, here the zero bss default.
  EXPECT_EQ(ST_SectionOffsetFromName(&a, ".bss", &v, nullptr), 1);
  EXPECT_EQ(gadr_to_u64(&v), 0u);
  // The vector and b share storage, so this changes the .Text entry of b directly.
  eb[1].offset = A(0x101);
  EXPECT_EQ(ST_SectionOffsetsEqual(&a, &b), 0);
  eb[1].offset = A(0x100);
  // The named entries match again, so this shows that the default offsets count towards equality
  // too.
  b.bssOffset = A(4);
  EXPECT_EQ(ST_SectionOffsetsEqual(&a, &b), 0);
  // All defaults of a are zero at this point; its named entries alone make the answer 0.
  EXPECT_EQ(ST_SectionOffsetsAreZero(&a), 0);

  // a has ".extra" alone: the difference takes b's default for it (no .dnm:
  // not found, so zero) and the defaults subtract pairwise.
  add_entry(ea, ".extra", 0x900);
  a.count = 3;
  // Adding an entry may have moved the vector's storage, so the pointer is taken again.
  a.entries = ea.data();
  a.textOffset = A(0x50);
  STSectionOffsets out{};
  ASSERT_EQ(ST_SectionOffsetsDifference(&out, &a, &b, nullptr), 0);
  ASSERT_EQ(out.count, 3);
  EXPECT_STREQ(out.entries[2].name, ".extra");
  EXPECT_EQ(gadr_to_u64(&out.entries[2].offset), 0x900u);
  EXPECT_EQ(gadr_to_u64(&out.entries[0].offset), 0u);
  EXPECT_EQ(gadr_to_u64(&out.textOffset), 0x50u);
  EXPECT_EQ(gadr_to_u64(&out.bssOffset), 0xFFFFFFFCu);  // 0 - 4 in 32-bit mode
  STSectionOffsets copy{};
  ASSERT_EQ(ST_SectionOffsetsCopy(&copy, &out), 0);
  EXPECT_EQ(ST_SectionOffsetsEqual(&copy, &out), 1);
  // A copy owns its names, which is why both sets can be freed below.
  EXPECT_NE(copy.entries[0].name, out.entries[0].name);
  ST_SectionOffsetsFree(&copy);
  ST_SectionOffsetsFree(&out);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.entries, nullptr);
}

TEST_F(Sizes, ArchitectureDefaultsInBothModes) {
  // The first two sizes follow the address mode, and the other eight are the same in both tables.
  const uint8_t basic32[10] = {4, 4, 1, 2, 4, 4, 8, 4, 8, 16};
  const uint8_t basic64[10] = {8, 8, 1, 2, 4, 4, 8, 4, 8, 16};
  const uint8_t bits[6] = {8, 8, 32, 32, 32, 32};
  const uint8_t ratios[4] = {4, 4, 4, 1};
  for (int32_t mode : {2, 3}) {
    SCOPED_TRACE(mode);
    gadr_set_mode(mode);
    STArchitectureInfo info;
    // The filler makes a field that initialisation leaves untouched show up in the checks.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(ST_ArchitectureInfoInitDefault(&info), 0);
    EXPECT_EQ(info.idA, -1);
    EXPECT_EQ(info.idB, -1);
    EXPECT_EQ(info.addSize, mode == 2 ? 4 : 8);
    EXPECT_EQ(std::memcmp(info.basicSizes, mode == 2 ? basic32 : basic64, 10), 0);
    EXPECT_EQ(std::memcmp(info.secondBasicSizes, info.basicSizes, 10), 0);
    EXPECT_EQ(std::memcmp(info.bits, bits, 6), 0);
    EXPECT_EQ(std::memcmp(info.ratios, ratios, 4), 0);
    EXPECT_EQ(info.byteG, 0);
    EXPECT_EQ(info.byteH, 1);
    EXPECT_EQ(info.byteI, 1);
    EXPECT_EQ(info.narrowPointers, 0);
  }
  gadr_set_mode(2);
  STArchitectureInfo wide{};
  // The explicit 64-bit form gives 8-byte addresses even though the mode is 2.
  ASSERT_EQ(ST_ArchitectureInfoInit64(&wide), 0);
  EXPECT_EQ(wide.addSize, 8);
  EXPECT_EQ(wide.basicSizes[0], 8);
  EXPECT_EQ(wide.basicSizes[1], 8);
  EXPECT_EQ(ST_ArchitectureInfoInitDefault(nullptr), -1);
  // The shared default cannot be reinitialised. The cast is there just to pass its address.
  EXPECT_EQ(
      ST_ArchitectureInfoInitDefault(const_cast<STArchitectureInfo*>(ST_DefaultArchitectureInfo())),
      -1);
}

TEST_F(Sizes, NarrowPointersAndWarnings) {
  gadr_set_mode(3);
  STArchitectureInfo info{};
  ST_ArchitectureInfoInit64(&info);
  // Pointers of 4 bytes with an address size of 8 are what makes them narrow.
  info.basicSizes[0] = info.basicSizes[1] = 4;
  info.secondBasicSizes[0] = info.secondBasicSizes[1] = 4;
  STSymbolTable* t = ST_Create(nullptr, 0, nullptr, nullptr);
  {
    testsupport::MessageLog log;
    ASSERT_EQ(ST_SetArchitectureInfo(t, &info), 0);
    EXPECT_EQ(log.size(), 0u);
  }
  // The derived value is written to the caller's structure as well as to the table's.
  EXPECT_EQ(info.narrowPointers, 1);
  EXPECT_EQ(ST_GetArchitectureInfo(t)->narrowPointers, 1);
  EXPECT_EQ(ST_HasNarrowPointers(ST_GetArchitectureInfo(t), 2), 1);
  EXPECT_EQ(ST_HasNarrowPointers(ST_GetArchitectureInfo(t), 5), 0);
  gadr_set_mode(2);
  // The table still has narrowPointers set, but the answer also depends on the current mode and is
  // 0 in mode 2.
  EXPECT_EQ(ST_HasNarrowPointers(ST_GetArchitectureInfo(t), 2), 0);
  EXPECT_EQ(ST_HasNarrowPointers(nullptr, 2), 0);

  STArchitectureInfo bad{};
  ST_ArchitectureInfoInit64(&bad);
  // Address size 4 against 8-byte pointers causes the first message, and unit size 2 against a
  // character size of 1 the second.
  bad.addSize = 4;
  bad.addrUnitSize = 2;
  bad.basicSizes[2] = 1;
  bad.sizeC = 0;  // a zero divisor gives a zero ratio
  testsupport::MessageLog log;
  // Mismatches are reported in the log, and the call still succeeds.
  ASSERT_EQ(ST_SetArchitectureInfo(t, &bad), 0);
  EXPECT_EQ(log.texts(),
            "<libst>: [ST_ComputeDerivedArchitectureInfo]: addSize/ptrSize mismatch|"
            "<libst>: [ST_ComputeDerivedArchitectureInfo]: addrUnitSize/charSize mismatch|");
  EXPECT_EQ(t->architecture.addSize, 4);  // stored all the same
  EXPECT_EQ(t->architecture.ratios[3], 0);
  EXPECT_EQ(t->architecture.ratios[0], 0);
  EXPECT_EQ(ST_SetArchitectureInfo(nullptr, &bad), -1);
  ST_Release(t);
}

}  // namespace
}  // namespace sttest
