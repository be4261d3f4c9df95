// Register snapshots: layouts read from target memory once per address,
// compressed snapshots expanded into plain groups in target byte order, and
// register look-ups in register records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_regsnap.h"
#include "scenario_recorder/image_io.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/files.h"
#include "support/scripted_arch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The run parameters a test sets, put back afterwards; no layout is cached
// from one test to the next.
struct Target {
  Target(bool bigEndian, int32_t w)
      : be(demux_big_endian_byte0), word(demux_dtrace_word_size), aid(demux_kernel_aid),
        uniquifier(demux_kernel_uniquifier) {
    demux_big_endian_byte0 = bigEndian ? 1 : 0;
    demux_dtrace_word_size = w;
    demux_kernel_aid = 2;
    demux_kernel_uniquifier = 7;
    regSnapshotForgetLayouts();
  }
  ~Target() {
    demux_big_endian_byte0 = be;
    demux_dtrace_word_size = word;
    demux_kernel_aid = aid;
    demux_kernel_uniquifier = uniquifier;
    regSnapshotForgetLayouts();
  }
  uint8_t be;
  int32_t word;
  uint64_t aid;
  uint32_t uniquifier;
};

void put(Bytes& b, uint64_t v, int32_t n, bool bigEndian) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
    b.push_back(static_cast<uint8_t>(v >> shift));
  }
}

struct Descriptor {
  uint32_t first, count, width, presenceBit;
};

Bytes layoutBytes(const std::vector<Descriptor>& groups, bool bigEndian) {
  Bytes b;
  for (const Descriptor& d : groups) {
    put(b, d.first, 4, bigEndian);
    put(b, d.count, 4, bigEndian);
    put(b, d.width, 4, bigEndian);
    put(b, d.presenceBit, 4, bigEndian);
  }
  Bytes end(16, 0);
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

// Target memory served to the function reader: one layout per address.
std::map<uint64_t, Bytes>& memory() {
  static std::map<uint64_t, Bytes> m;
  return m;
}
int reads = 0;
uint8_t* memoryReader(uint64_t address, int32_t size) {
  ++reads;
  for (const auto& [at, bytes] : memory()) {
    if (address >= at && address - at + static_cast<uint64_t>(size) <= bytes.size()) {
      auto* p = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(size)));
      std::memcpy(p, bytes.data() + (address - at), static_cast<size_t>(size));
      return p;
    }
  }
  return nullptr;
}

Bytes expanded(const Bytes& body) {
  int32_t words = -1;
  const uint8_t* p = RegSnapshot::expand(body.data(), static_cast<int32_t>(body.size()), &words,
                                         memoryReader);
  return Bytes(p, p + 4 * words);
}

// A memory image file (see image_io.h) holding regions readable in every
// address space.
std::string writeImage(const testsupport::TempDir& dir,
                       const std::vector<std::pair<uint64_t, Bytes>>& regions) {
  Bytes f = {'V', 'T', 'I', 'M', 'A', 'G', 'E', '1'};
  for (const auto& [address, bytes] : regions) {
    put(f, ~uint64_t{0}, 8, false);
    put(f, address, 8, false);
    put(f, bytes.size(), 4, false);
    f.insert(f.end(), bytes.begin(), bytes.end());
  }
  const std::string path = dir.file("memory.img");
  std::FILE* out = std::fopen(path.c_str(), "wbe");
  std::fwrite(f.data(), 1, f.size(), out);
  std::fclose(out);
  return path;
}

TEST(RegSnapshot, LayoutIsReadThroughTheMemoryChannelOnce) {
  Target t(false, 4);
  testsupport::TempDir dir;
  const Bytes layout = layoutBytes({{0, 2, 4, 0}, {40, 1, 8, 0}}, false);
  demuxtest::VantrelImageIO io(writeImage(dir, {{0x4000, layout}}));
  ASSERT_EQ(io.error(), "");
  Bytes body;
  put(body, 0x55, 4, false);
  put(body, 0x4000, 4, false);
  put(body, 0, 4, false);
  for (uint32_t v : {0x11u, 0x22u, 0x33u, 0x44u}) put(body, v, 4, false);
  for (int pass = 0; pass < 2; ++pass) {
    int32_t words = 0;
    const uint8_t* p = RegSnapshot::expand(body.data(), static_cast<int32_t>(body.size()), &words,
                                           readSnapshotGroup);
    Bytes want;
    put(want, 0x55, 4, false);
    for (uint32_t v : {0u, 32u, 2u, 0x11u, 0x22u, 40u, 64u, 1u, 0x33u, 0x44u}) put(want, v, 4, false);
    EXPECT_EQ(Bytes(p, p + 4 * words), want) << "pass " << pass;
  }
  // Three descriptors (the last ends the layout), read in the kernel's
  // address space, and none again for the second snapshot.
  const std::vector<demuxtest::ImageRequest> want = {
      {2, 7, 0x4000, 16}, {2, 7, 0x4010, 16}, {2, 7, 0x4020, 16}};
  EXPECT_EQ(io.requests, want);
}

TEST(RegSnapshot, ExpandsPresentAndAbsentGroupsInTargetByteOrder) {
  struct Case {
    bool bigEndian;
    int32_t w;
  };
  for (const Case c : {Case{false, 4}, Case{true, 4}, Case{false, 8}, Case{true, 8}}) {
    SCOPED_TRACE(std::string(c.bigEndian ? "big" : "little") + "-endian, w=" +
                 std::to_string(c.w));
    Target t(c.bigEndian, c.w);
    reads = 0;
    // Always present; absent when mask bit 1 is set (it is); present unless
    // mask bit 0 is set (it is not); a presence bit beyond the mask.
    memory()[0x8000] = layoutBytes(
        {{0, 2, 4, 0}, {10, 3, 4, 2}, {20, 1, 8, 1}, {30, 1, 4, 70}}, c.bigEndian);
    Bytes body;
    put(body, 0x123, c.w, c.bigEndian);
    put(body, 0x8000, c.w, c.bigEndian);
    put(body, 0x2, c.w, c.bigEndian);
    const Bytes values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    body.insert(body.end(), values.begin(), values.end());
    Bytes want;
    put(want, 0x123, c.w, c.bigEndian);
    auto header = [&](uint32_t first, uint32_t bits, uint32_t count) {
      put(want, first, 4, c.bigEndian);
      put(want, bits, 4, c.bigEndian);
      put(want, count, 4, c.bigEndian);
    };
    header(0, 32, 2);
    want.insert(want.end(), values.begin(), values.begin() + 8);
    header(10, 32, 3);
    want.insert(want.end(), 12, 0);
    header(20, 64, 1);
    want.insert(want.end(), values.begin() + 8, values.begin() + 16);
    header(30, 32, 1);
    want.insert(want.end(), values.begin() + 16, values.end());
    EXPECT_EQ(expanded(body), want);
    EXPECT_EQ(reads, 5);
  }
}

TEST(RegSnapshot, EdgeLayoutsExpandToTheTidAndZeros) {
  Target t(true, 8);
  // A first descriptor of count 0: the TID alone.
  memory()[0x9000] = layoutBytes({}, true);
  Bytes body;
  put(body, 0xAABBCCDD11223344ull, 8, true);
  put(body, 0x9000, 8, true);
  put(body, 0, 8, true);
  Bytes tid(body.begin(), body.begin() + 8);
  EXPECT_EQ(expanded(body), tid);
  // Every group absent: zeros, and no value is needed.
  memory()[0xA000] = layoutBytes({{0, 2, 4, 1}, {8, 1, 8, 64}}, true);
  Bytes absent;
  put(absent, 5, 8, true);
  put(absent, 0xA000, 8, true);
  put(absent, 0x8000000000000001ull, 8, true);
  Bytes want;
  put(want, 5, 8, true);
  for (uint32_t v : {0u, 32u, 2u, 0u, 0u, 8u, 64u, 1u, 0u, 0u}) put(want, v, 4, true);
  EXPECT_EQ(expanded(absent), want);
}

// A register record: 56-byte head (length at byte 4), then groups, host
// order words.
Bytes recordOf(const std::vector<uint32_t>& groupWords) {
  std::vector<uint32_t> w(14, 0);
  w[0] = 53;
  w.insert(w.end(), groupWords.begin(), groupWords.end());
  w[1] = static_cast<uint32_t>(4 * w.size());
  Bytes b(4 * w.size());
  std::memcpy(b.data(), w.data(), b.size());
  return b;
}

TEST(RegSnapshot, GetRegisterWalksTheGroups) {
  // Registers 0-2 (32-bit), 10-11 (64-bit), then a 16-bit group that ends
  // the walk before register 20.
  const Bytes record = recordOf({0, 32, 3, 0xA0, 0xA1, 0xA2, 10, 64, 2, 0x1, 0x2, 0x3, 0x4, 15,
                                 16, 2, 0, 20, 32, 1, 0xC0});
  struct Case {
    bool bigEndian;
    uint32_t index;
    bool found;
    uint64_t value;
  };
  const Case cases[] = {
      {false, 2, true, 0xA2},
      {false, 10, true, 0x0000000200000001ull},
      {true, 11, true, 0x0000000300000004ull},
      {false, 3, false, 0},
      {false, 20, false, 0},
  };
  for (const Case& c : cases) {
    Target t(c.bigEndian, 4);
    uint64_t v = 0;
    EXPECT_EQ(RegSnapshot::getRegister(record.data(), c.index, &v), c.found) << c.index;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.index;
    }
  }
  // A group whose values run past the record's length is not read.
  Bytes cut = recordOf({0, 32, 100, 0xA0});
  uint64_t v = 0;
  EXPECT_TRUE(RegSnapshot::getRegister(cut.data(), 0, &v));
  EXPECT_FALSE(RegSnapshot::getRegister(cut.data(), 1, &v));
  EXPECT_FALSE(RegSnapshot::getRegister(cut.data(), 50, &v));
}

TEST(RegSnapshot, ThirtyTwoBitRegisterTakesItsHighHalfWithEightByteWords) {
  testsupport::ScriptedArch arch;
  arch.ops().GetRegIndex = [](uint32_t reg, int32_t half, int32_t kind, uint32_t* out) {
    if (reg != 1 || half != 1 || kind != 2) return false;
    *out = 40;  // the high half of register 1 lives in register 40
    return true;
  };
  const Bytes record = recordOf({0, 32, 2, 0x11111111, 0x22222222, 40, 32, 1, 0x99});
  uint64_t v = 0;
  {
    Target t(false, 8);
    ASSERT_TRUE(RegSnapshot::getRegister(record.data(), 1, &v));
    EXPECT_EQ(v, 0x0000009922222222ull);
    ASSERT_TRUE(RegSnapshot::getRegister(record.data(), 0, &v));
    EXPECT_EQ(v, 0x11111111u);  // no high half for register 0
  }
  {
    Target t(false, 4);
    ASSERT_TRUE(RegSnapshot::getRegister(record.data(), 1, &v));
    EXPECT_EQ(v, 0x22222222u);
  }
}

TEST(RegSnapshot, RegisterOfAPlainGroupInTargetByteOrder) {
  for (bool be : {false, true}) {
    Target t(be, 4);
    Bytes g32, v32, g64, v64;
    put(g32, 4, 4, be), put(g32, 32, 4, be), put(g32, 2, 4, be);
    put(v32, 0x10203040, 4, be), put(v32, 0x50607080, 4, be);
    put(g64, 4, 4, be), put(g64, 64, 4, be), put(g64, 2, 4, be);
    put(v64, 0x1122334455667788ull, 8, be), put(v64, 0x99AABBCCDDEEFF00ull, 8, be);
    EXPECT_EQ(regSnapRegisterValue(5, g32.data(), v32.data()), 0x50607080u) << be;
    EXPECT_EQ(regSnapRegisterValue(5, g64.data(), v64.data()), 0x99AABBCCDDEEFF00ull) << be;
    EXPECT_EQ(regSnapRegisterValue(4, g64.data(), v64.data()), 0x1122334455667788ull) << be;
  }
}

TEST(RegSnapshotProbe, BadLayoutsAndSnapshotsAreFatal) {
  struct Case {
    const char* mode;
    const char* text;
  };
  const Case cases[] = {
      {"groups33", "Register snapshot layout at 0x1000 has more than 32 groups"},
      {"unreadable", "Failed to read SnapshotGroup at 0x1010"},
      {"toolarge", "Register snapshot with layout at 0x1000 expands beyond 8008 bytes"},
      {"short", "Register snapshot with layout at 0x1000 lacks the values of its groups"},
      {"width16", "PC or LR in regsnap is not 32 or 64 bits."},
  };
  for (const Case& c : cases) {
    testsupport::ChildResult r =
        testsupport::run_child(VANTREL_PROBE_DIR "/regsnap_probe", {"regsnap_probe", c.mode});
    EXPECT_EQ(r.exit_status, 255) << c.mode << ": " << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.mode << ": " << r.err;
  }
}

// Random layouts and snapshots, each in a child under the sanitizers: they
// expand or end in one of the fatal texts, never read outside their bytes.
TEST(RegSnapshotProbe, MutatedLayoutsAndSnapshots) {
  const char* texts[] = {"has more than 32 groups", "Failed to read SnapshotGroup",
                         "expands beyond 8008 bytes", "lacks the values of its groups",
                         "is shorter than its head"};
  // Each seed in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> cases;
  for (int seed = 1; seed <= 24; ++seed) cases.push_back({"regsnap_probe", "fuzz", std::to_string(seed)});
  const std::vector<testsupport::ChildResult> results =
      testsupport::run_child_cases(VANTREL_PROBE_DIR "/regsnap_probe", cases);
  for (int seed = 1; seed <= 24; ++seed) {
    const testsupport::ChildResult& r = results[seed - 1];
    if (r.exit_status == 0) continue;
    EXPECT_EQ(r.exit_status, 255) << seed << ": " << r.err;
    bool known = false;
    for (const char* t : texts) known = known || r.err.find(t) != std::string::npos;
    EXPECT_TRUE(known) << seed << ": " << r.err;
  }
}

}  // namespace
