// The back ends' shared store: register lists, the block-start cache, the
// range searches with and without back-end data, and store-record sizing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "support/child.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

using testsupport::run_child;

namespace {

// Exercises the shared tables and the size arithmetic with small fake address spaces in place of
// real ones. The fixture points the process-wide hooks at the fakes, so a table entry is filed
// under the fake's number and an image is reached through the fake's pointer. The fixture empties
// no table between tests, so the tests use different keys to stay independent. Two cases run a
// probe program as a child: range data loaded there cannot reach this process, and a failed
// assertion ends the child alone.
const std::string kProbe = VANTREL_PROBE_DIR "/backend_probe";

struct FakeSpace {
  DemuxELFInfo* image;
  uint64_t key;
};

// The result never points at a real DemuxAddressSpace. It may go only to code that treats it as
// opaque and hands it to the two hooks, which cast it back; reading a member through it would read
// the wrong object.
DemuxAddressSpace* asSpace(FakeSpace* s) { return reinterpret_cast<DemuxAddressSpace*>(s); }

// Keys the tables by the fake address space's own key and reaches its
// image; restores the process-wide hooks afterwards.
class BackendStore : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHook_ = dt_address_space_key_hook;
    savedAccess_ = dtrace_as_access;
    // Saved here although SetUp leaves it alone, because the record-length test changes it and
    // TearDown then undoes that even after a failed check.
    savedW_ = demux_dtrace_word_size;
    dt_address_space_key_hook = [](DemuxAddressSpace* as) {
      return reinterpret_cast<FakeSpace*>(as)->key;
    };
    // Only this accessor is replaced; the whole struct was saved, so one assignment in TearDown
    // restores it.
    dtrace_as_access.image = [](DemuxAddressSpace* as) {
      return reinterpret_cast<FakeSpace*>(as)->image;
    };
  }
  void TearDown() override {
    dt_address_space_key_hook = savedHook_;
    dtrace_as_access = savedAccess_;
    demux_dtrace_word_size = savedW_;
  }

 private:
  uint64_t (*savedHook_)(DemuxAddressSpace*) = nullptr;
  DTraceAddressSpaceAccess savedAccess_{};
  int32_t savedW_ = 4;
};

// Copies up to the -1 that ends a list. A null list and an empty one both give an empty vector, so
// a test that must tell them apart looks at the raw pointer.
std::vector<int32_t> listOf(const int32_t* list) {
  std::vector<int32_t> out;
  if (list == nullptr) return out;
  while (*list != -1) out.push_back(*list++);
  return out;
}

TEST_F(BackendStore, RegisterListsAreKeyedAndTheNewestIsFound) {
  FakeSpace a{nullptr, 0x71000001};
  FakeSpace b{nullptr, 0x71000002};
  const uint32_t records[] = {
      0x1, 0x00400010, 3, 4, 0xFFFFFFFF,  // {high, low, registers..., -1}
      0x1, 0x00400010, 7, 0xFFFFFFFF,     // a later list for the same address
      0x0, 0x00400020, 0xFFFFFFFF,        // an empty list
  };
  // The length is in bytes: three records of 5, 4 and 3 words make 48. The first two words join to
  // the address, so 0x1 and 0x00400010 give 0x100400010.
  ASSERT_TRUE(dt_ProcessBackendData(asSpace(&a), 1, records, sizeof records));
  EXPECT_EQ(listOf(dt_FindBackendRegList(asSpace(&a), 0x100400010)), std::vector<int32_t>{7});
  // An address recorded with no registers answers a list holding just the terminator, while an
  // unknown address answers null.
  const int32_t* empty = dt_FindBackendRegList(asSpace(&a), 0x00400020);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(*empty, -1);
  EXPECT_EQ(dt_FindBackendRegList(asSpace(&b), 0x100400010), nullptr);
  // Only the low half matches here, so this fails if the high word is dropped from the key.
  EXPECT_EQ(dt_FindBackendRegList(asSpace(&a), 0x00400010), nullptr);

  const int32_t regs[] = {12, 13};
  dt_AddBackendRegList(asSpace(&b), 0x100400010, 2, regs);
  EXPECT_EQ(listOf(dt_FindBackendRegList(asSpace(&b), 0x100400010)),
            (std::vector<int32_t>{12, 13}));
  EXPECT_EQ(listOf(dt_FindBackendRegList(asSpace(&a), 0x100400010)), std::vector<int32_t>{7});

  // Addresses that share a bucket stay apart.
  const uint64_t far = 0x00500000 + 3079 * 8;
  // The two addresses differ by a multiple of 3079, so they leave the same remainder by it, also
  // after a shift right of up to three bits.
  dt_AddBackendRegList(asSpace(&b), 0x00500000, 1, regs);
  dt_AddBackendRegList(asSpace(&b), far, 1, regs + 1);
  EXPECT_EQ(listOf(dt_FindBackendRegList(asSpace(&b), 0x00500000)), std::vector<int32_t>{12});
  EXPECT_EQ(listOf(dt_FindBackendRegList(asSpace(&b), far)), std::vector<int32_t>{13});
}

TEST_F(BackendStore, MalformedRegisterDataAndOtherTypesAreRefused) {
  FakeSpace a{nullptr, 0x72000001};
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t bytes;  // the length given; may cut the words short
    uint32_t type;
    bool ok;
  } cases[] = {
      {"no terminator", {0, 0x9000, 1, 2}, 16, 1, false},
      {"terminator beyond the length", {0, 0x9000, 1, 0xFFFFFFFF}, 12, 1, false},
      {"address only", {0, 0x9000}, 8, 1, false},
      {"a lone word after a record", {0, 0x9100, 0xFFFFFFFF, 0}, 16, 1, false},
      {"nothing", {0}, 0, 1, true},
      {"type 2", {0, 0x9000, 0xFFFFFFFF}, 12, 2, false},
      {"type 5", {0, 0x9000, 0xFFFFFFFF}, 12, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The byte count decides where the data ends, not the vector: in the second case the
    // terminator is the fourth word, but 12 bytes cover three. A length of 0 is accepted as no
    // records.
    EXPECT_EQ(dt_ProcessBackendData(asSpace(&a), c.type, c.words.data(), c.bytes), c.ok);
  }
  // The complete record before a broken one was kept.
  EXPECT_NE(dt_FindBackendRegList(asSpace(&a), 0x9100), nullptr);
  // The refused cases all used 0x9000, so finding nothing shows that a record is stored only once
  // its terminator is seen, and that types 2 and 5 add no list.
  EXPECT_EQ(dt_FindBackendRegList(asSpace(&a), 0x9000), nullptr);
}

TEST_F(BackendStore, TheBlockStartCacheKeepsTheFirstStart) {
  FakeSpace a{nullptr, 0x73000001};
  FakeSpace b{nullptr, 0x73000002};
  // Zero means that no start is cached.
  EXPECT_EQ(dt_LookupBlockStart(asSpace(&a), 0x8010), 0u);
  dt_CacheBlockStart(asSpace(&a), 0x8010, 0x8000);
  dt_CacheBlockStart(asSpace(&a), 0x8010, 0x7F00);
  EXPECT_EQ(dt_LookupBlockStart(asSpace(&a), 0x8010), 0x8000u);
  EXPECT_EQ(dt_LookupBlockStart(asSpace(&b), 0x8010), 0u);
  // The start refused for a is accepted for b at the same address, so the first-start rule holds
  // per address space.
  dt_CacheBlockStart(asSpace(&b), 0x8010, 0x7F00);
  EXPECT_EQ(dt_LookupBlockStart(asSpace(&b), 0x8010), 0x7F00u);
  EXPECT_EQ(dt_LookupBlockStart(asSpace(&a), 0x8010), 0x8000u);
}

// An address space whose identity comes back (a fuzz input after another)
// finds none of the starts cached before the release.
TEST_F(BackendStore, ReleasedBlockStartsAreForgotten) {
  FakeSpace a{nullptr, 0x73000003};
  dt_CacheBlockStart(asSpace(&a), 0x8010, 0x8000);
  dt_CacheBlockStart(asSpace(&a), 0x8020, 0);
  dt_ReleaseBlockStarts();
  EXPECT_EQ(dt_LookupBlockStart(asSpace(&a), 0x8010), 0u);
  // A second start for a cached address would be ignored, so reading back 0x7F00 proves the old
  // entry is gone.
  dt_CacheBlockStart(asSpace(&a), 0x8010, 0x7F00);
  EXPECT_EQ(dt_LookupBlockStart(asSpace(&a), 0x8010), 0x7F00u);
}

// The floor is the last element not above the address, or 0 if there is none; the next search
// answers the element after it, or 0 at the end. For 0x180 that gives 0x100 and 0x200.
TEST(BackendSearch, BinarySearchOverTheGivenOrder) {
  uint64_t sorted[] = {0x100, 0x200, 0x300, 0x400};
  DTBackendAddrs entry{sorted, 4};
  struct Case {
    uint64_t address;
    uint64_t floor;
    uint64_t next;
  } cases[] = {
      {0x100, 0x100, 0x200}, {0x180, 0x100, 0x200}, {0x300, 0x300, 0x400},
      {0x3FF, 0x300, 0x400}, {0x400, 0x400, 0},     {0x900, 0x400, 0},
      // Below the first element the next search answers the second one.
      {0x80, 0, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(dt_SearchBackendAddrs(&entry, c.address, false), c.floor);
    EXPECT_EQ(dt_SearchBackendAddrs(&entry, c.address, true), c.next);
  }
  DTBackendAddrs one{sorted + 2, 1};
  EXPECT_EQ(dt_SearchBackendAddrs(&one, 0x300, false), 0x300u);
  EXPECT_EQ(dt_SearchBackendAddrs(&one, 0x2FF, false), 0u);
  // With a single element there is no second one to answer, so the result is 0 although 0x300 lies
  // above 0x200.
  EXPECT_EQ(dt_SearchBackendAddrs(&one, 0x200, true), 0u);
  DTBackendAddrs none{nullptr, 0};
  EXPECT_EQ(dt_SearchBackendAddrs(&none, 0x300, false), 0u);
  EXPECT_EQ(dt_SearchBackendAddrs(&none, 0x300, true), 0u);
}

TEST_F(BackendStore, WithoutBackEndDataTheImageSetsAnswer) {
  uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
  // The switch is off just while the image object is built and is restored before the first check,
  // so a failing check cannot leave it changed.
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  auto info = std::make_unique<DemuxELFInfo>("/nowhere/backendprog", false);
  xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
  info->implicitBlockStarts = {0x1000, 0x2000, 0x3000};
  // The single end closes the range that starts at 0x2000; the one at 0x3000 has no end and stays
  // open for higher addresses.
  info->blockEnds = {0x2800};
  FakeSpace a{info.get(), 0x74000001};
  FakeSpace bare{nullptr, 0x74000002};
  DemuxAddressSpace* as = asSpace(&a);
  // The range start is the start floor unless an end lies between it and the address. At 0x2900
  // the end 0x2800 is above the start 0x2000, so the answer is 0; at 0x3000 the start is newer
  // than that end, so it stands.
  struct Case {
    uint64_t address;
    uint64_t startFloor, endFloor, rangeStart, nextStart;
  } cases[] = {
      {0x0800, 0, 0, 0, 0x1000},
      {0x1000, 0x1000, 0, 0x1000, 0x2000},
      {0x2400, 0x2000, 0, 0x2000, 0x3000},
      {0x2900, 0x2000, 0x2800, 0, 0x3000},  // the range ended at 0x2800
      {0x3000, 0x3000, 0x2800, 0x3000, 0},
      {0x3400, 0x3000, 0x2800, 0x3000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(dt_BackendFloorAddr(as, c.address, false), c.startFloor);
    EXPECT_EQ(dt_BackendFloorAddr(as, c.address, true), c.endFloor);
    EXPECT_EQ(dt_BackendRangeStart(as, c.address), c.rangeStart);
    EXPECT_EQ(dt_BackendNextStart(as, c.address), c.nextStart);
  }
  // No image, no answer.
  EXPECT_EQ(dt_BackendRangeStart(asSpace(&bare), 0x2400), 0u);
  EXPECT_EQ(dt_BackendNextStart(asSpace(&bare), 0x2400), 0u);
  // The 5 is a marker: the call must return 0 and leave the output as it was.
  uint64_t start = 5;
  EXPECT_EQ(dt_BackendBasicBlockPrologue(0x1000, &start), 0);
  EXPECT_EQ(start, 5u);
}

TEST(BackendStoreProbe, RangeDataReplacesTheImageSets) {
  auto r = run_child(kProbe, {kProbe, "ranges"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "2000\n0\n2000\n0\n3000\n2000\n0\n0\n0\n");
}

// The expected counts are the whole words plus one piece for each power of two in the remainder.
// For 15 bytes in 8-byte words that is one word, then 4, 2 and 1: four pieces.
TEST(StoreSizing, PiecesOfAStore) {
  struct Case {
    uint64_t n, w, pieces;
  } cases[] = {
      {7, 4, 3},  {8, 4, 2},  {4, 4, 1},  {3, 4, 2},          {1, 4, 1}, {0, 4, 0},
      {15, 8, 4}, {13, 8, 3}, {16, 8, 2}, {6, 2, 3},          {7, 1, 7},
      {5, 3, 2},  // remainder 2 is one piece
      {uint64_t{1} << 40, 8, uint64_t{1} << 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << "/" << c.w);
    EXPECT_EQ(dt_CountStorePieces(c.n, c.w), c.pieces);
  }
}

// The unit sits above bit 28 with 4-byte words and above bit 60 with 8-byte words; a unit of 0
// stands for the word size. The length is three words plus the piece count, so unit 2 with 6 bytes
// gives 3 + 3 = 6.
TEST_F(BackendStore, StoreRecordLengthsFollowTheUnitInTheSizeWord) {
  struct Case {
    int32_t w;
    uint64_t sizeWord;
    uint64_t length, bytes, unit;
  } cases[] = {
      {4, (uint64_t{2} << 28) | 6, 6, 6, 2},  // 3 pieces of 2 bytes
      {4, 7, 6, 7, 4},                        // no unit: the word size
      {4, 8, 5, 8, 4},
      {4, (uint64_t{1} << 28) | 3, 6, 3, 1},
      {4, 0x0FFFFFFF, 0x03FFFFFF + 2 + 3, 0x0FFFFFFF, 4},
      {8, 15, 7, 15, 8},
      {8, (uint64_t{4} << 60) | 12, 6, 12, 4},
      // Above bit 28 with W = 8 is still a byte count.
      {8, uint64_t{1} << 32, (uint64_t{1} << 29) + 3, uint64_t{1} << 32, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "W=" << c.w << " size word " << std::hex << c.sizeWord);
    // Set before the call, since the same size word splits differently under each word size.
    demux_dtrace_word_size = c.w;
    uint64_t bytes = 0, unit = 0;
    EXPECT_EQ(dt_StoreRecordLength(c.sizeWord, &bytes, &unit), c.length);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(unit, c.unit);
    // Both outputs are optional, and leaving them out must not change the length.
    EXPECT_EQ(dt_StoreRecordLength(c.sizeWord, nullptr, nullptr), c.length);
  }
  demux_dtrace_word_size = 4;
  // This takes a size word without a unit and leaves out the three fixed words: 7 bytes give 3
  // here and a record length of 6 above.
  EXPECT_EQ(dt_StorePieceCount(7), 3u);
  EXPECT_EQ(dt_StorePieceCount(0x0FFFFFFF), 0x03FFFFFFu + 2);
  demux_dtrace_word_size = 8;
  EXPECT_EQ(dt_StorePieceCount(15), 4u);
  EXPECT_EQ(dt_StorePieceCount(uint64_t{1} << 32), uint64_t{1} << 29);
}

TEST(BackendStoreProbe, APieceCountOfASizeWordWithAUnitIsAnAssertion) {
  auto r = run_child(kProbe, {kProbe, "piece-unit"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  // The match stops before the line number, so edits to the asserting source do not break the
  // test.
  EXPECT_NE(r.err.find("Assertion ((sizeWord >> shift) == 0) failed in 'dt_ind_backend' on line "),
            std::string::npos)
      << r.err;
}

}  // namespace
