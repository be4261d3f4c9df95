// Table directories, blocks, PACK blocks and table arrays on real files, and
// damaged containers under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "base/memory/indgen.h"
#include "symtab/gf_support.h"
#include "support/message_log.h"
#include "support/child.h"
#include "symtab/container/st_lzss.h"

namespace {

using sttest::Bytes;

// Writes containers with the gf_ functions, compares their bytes, reads them back and then repeats
// the reading on damaged input. A written container holds a table directory first and the blocks
// after it, so the directory is rewritten once the block offsets are known, and reading finds
// blocks through those offsets. Hand-made bodies go through header and open_bytes, which put them
// behind a 20-byte header. The tests share the global allocation hooks, which AllocWatch replaces
// while it lives, and the debug flags. Fatal errors end the process, so they run in the separate
// program named here.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/st_probe";
// Follows the data of a non-empty block. Hand-made blocks append it too, so that a refusal comes
// from the damage under test and not from a missing end.
const Bytes kTrailer = {0x5B, 0x45, 0x4E, 0x44, 0x54, 0x42, 0x4C, 0x5D};

// The first argument is taken by value and extended, so constants such as kTrailer stay unchanged
// when calls are nested.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Records the largest single request made through the allocation hooks.
class AllocWatch {
 public:
  // Saves the current hooks for the destructor and starts from zero, so a watch measures requests
  // made during its own lifetime. The replacements forward to the default functions, not to the
  // saved hooks.
  AllocWatch() : alloc_(gen_alloc_hook), realloc_(gen_realloc_hook) {
    largest() = 0;
    gen_alloc_hook = [](uint64_t count, uint64_t size) {
      // A request is measured as count times size: 1000 records of 16 bytes count as 16000, not as
      // 1000.
      largest() = std::max(largest(), count * size);
      return gen_default_alloc(count, size);
    };
    gen_realloc_hook = [](void* p, int64_t size) {
      // A negative size counts as 0. Cast directly, -1 would become the largest 64-bit value and
      // spoil the maximum.
      largest() = std::max(largest(), static_cast<uint64_t>(size < 0 ? 0 : size));
      return gen_default_realloc(p, size);
    };
  }
  ~AllocWatch() {
    gen_alloc_hook = alloc_;
    gen_realloc_hook = realloc_;
  }
  // The hooks are plain function pointers, so the lambdas cannot capture the object. The maximum
  // is therefore static and shared by all watches.
  static uint64_t& largest() {
    static uint64_t n = 0;
    return n;
  }

 private:
  gen_alloc_fn alloc_;
  gen_realloc_fn realloc_;
};

class GfTable : public sttest::GFileFixture {};

// --- directory ---

TEST_F(GfTable, DirectoryBytes) {
  STTable entries[2] = {};
  entries[0] = {0x40, 3, 0, 1, 0, 0};
  entries[1] = {0x80, 5, 0, 0, 0, 0};
  int64_t at = -1;
  Bytes p =
      payload(1, 2, false, [&](GFile* g) { gf_write_table_directory(g, entries, 2, &at, false); });
  // The directory begins directly after the 20-byte header. The position is needed later, when the
  // offsets are filled in.
  EXPECT_EQ(at, 20);
  // The offsets of all entries come first, four big-endian bytes each, followed by the remaining
  // fields entry by entry. Here these take one byte each, such as 03 00 01 00.
  EXPECT_EQ(p,
            (Bytes{0, 0, 0, 0x40, 0, 0, 0, 0x80, 0x03, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}));
  // Without varints and with the wide form, the offset takes eight bytes, the count and the next
  // field four each, and the two attributes one byte each: 18 in total.
  EXPECT_EQ(
      payload(0, 2, false, [&](GFile* g) { gf_write_table_directory(g, entries, 1, &at, true); }),
      (Bytes{0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0}));

  // The padding makes the container 20 + 16 + 128 = 164 bytes long, so the offsets 0x40 and 0x80
  // both lie inside it.
  GFile* gf = open_bytes(header(1, 4, 0, cat(p, Bytes(0x80, 0))));
  ASSERT_NE(gf, nullptr);
  STTable back[2] = {};
  EXPECT_EQ(gf_read_table_directory(gf, back, 2, 2, false), 0);
  EXPECT_EQ(back[0].offset, 0x40u);
  EXPECT_EQ(back[1].max, 5);
  EXPECT_EQ(back[0].attr1, 1);
  gf_close(gf);
}

TEST_F(GfTable, NewerFilesWithMoreTables) {
  STTable entries[40] = {};
  for (int i = 0; i < 40; ++i) entries[i] = {static_cast<uint64_t>(0x100 + i), i, 0, 0, 0, 0};
  int64_t at = 0;
  Bytes p = payload(1, 2, false, [&](GFile* g) {
    gf_write_table_directory(g, entries, 40, &at, false);
    // This marker is what shows whether the reader consumed all 40 stored entries, although there
    // is room for 36.
    gf_write_u32(g, 0xC0FFEE);
  });
  GFile* gf = open_bytes(header(1, 4, 0, cat(p, Bytes(0x200, 0))));
  ASSERT_NE(gf, nullptr);
  STTable back[36] = {};
  // The four surplus entries must be parsed and dropped. Stopping after 36 would leave the stream
  // inside the directory, and writing 40 would run past the array.
  EXPECT_EQ(gf_read_table_directory(gf, back, 36, 40, false), 0);
  EXPECT_EQ(back[35].offset, 0x100u + 35);
  EXPECT_EQ(back[35].max, 35);
  EXPECT_EQ(gf_read_u32(gf), 0xC0FFEEu);  // just past the 40th entry
  gf_close(gf);
}

TEST_F(GfTable, OffsetTooLargeForU32) {
  testsupport::MessageLog log;
  // The value is reported but still returned unchanged. 0x7FFFFFFF is the largest offset that
  // passes without a message.
  EXPECT_EQ(gf_offset_to_u32(0x80000000ull), 0x80000000u);
  EXPECT_EQ(gf_offset_to_u32(0x7FFFFFFFull), 0x7FFFFFFFu);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.messages()[0].level, 3u);
  EXPECT_EQ(log.messages()[0].format, "<libst>: offset is too large: 0x%I64x\n");
  {
    // Through the program's own format engine: %I64x is 64 bits wide.
    testsupport::CaptureFd cap(2);
    gen_message_fn logging = gen_message_hook;
    // Puts back the hook that the log displaced, so the message is really formatted and printed.
    // The log is reinstalled afterwards.
    gen_message_hook = log.saved();
    // Needs 33 bits, so a 32-bit conversion would print 0x23456789 and the search below would
    // fail.
    gf_offset_to_u32(0x123456789ull);
    gen_message_hook = logging;
    std::string err = cap.take();
    EXPECT_NE(err.find("error: <libst>: offset is too large: 0x123456789\n"), std::string::npos)
        << err;
  }
  STTable e = {0x80000000ull, 1, 0, 0, 0, 0};
  Bytes p = payload(1, 2, false, [&](GFile* g) {
    int64_t at;
    gf_write_table_directory(g, &e, 1, &at, false);
  });
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), (Bytes{0x80, 0, 0, 0}));
}

TEST_F(GfTable, HostileDirectoriesAreRefused) {
  testsupport::MessageLog log;
  // 1000 stored entries in a 16-byte payload: refused before allocating for
  // them (the error report's text is all that is allocated).
  GFile* gf = open_bytes(header(1, 4, 0, Bytes(16, 0)));
  ASSERT_NE(gf, nullptr);
  STTable back[2] = {};
  {
    AllocWatch watch;
    EXPECT_EQ(gf_read_table_directory(gf, back, 2, 1000, false), 1);
    // A negative entry count is refused as well. This is the second refusal on the same container,
    // and it adds no further message.
    EXPECT_EQ(gf_read_table_directory(gf, back, 2, -1, false), 1);
    EXPECT_LE(AllocWatch::largest(), 64u);
  }
  gf_close(gf);
  // One entry whose record count no container of this size could hold; a
  // later allocation for its records gets nothing to allocate.
  gf = open_bytes(header(1, 4, 0, {0, 0, 0, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0, 0, 0}));
  ASSERT_NE(gf, nullptr);
  EXPECT_EQ(gf_read_table_directory(gf, back, 2, 1, false), 1);
  // The count is zeroed on refusal, so that code which carries on regardless finds an empty table.
  EXPECT_EQ(back[0].max, 0);
  gf_close(gf);
  EXPECT_EQ(log.size(), 2u);  // once per container
}

// --- blocks ---

struct Built {
  Bytes file;
  STTable dir[4];
};

// The embedded terminators belong to the data, so its size has to come from sizeof (51 bytes) and
// not from strlen, which would stop at 5. The repeated words give the packer something to match.
const char kText[] = "alpha\0beta\0gamma\0alpha beta gamma alpha beta gamma";

// A container with a PACK table, a raw byte table, an index table and an
// empty one, their directory fixed up after the blocks were written.
class GfTableBlocks : public sttest::GFileFixture {
 protected:
  Built make(uint32_t varint, bool raw) {
    Built b{};
    uint32_t index[3] = {7, 8, 9};
    b.file = written(varint, 2, raw, [&](GFile* g) {
      // The counts must be final before the directory is written. As varints their length depends
      // on their value, so a later change could make the rewritten directory longer than the space
      // it has.
      b.dir[0].max = sizeof kText;
      b.dir[1].max = 5;
      b.dir[2].max = 3;
      b.dir[3].max = 0;
      gf_write_u32(g, 4);
      int64_t at = 0;
      // The offsets are still zero at this point. This call reserves the space and records in at
      // where it begins.
      gf_write_table_directory(g, b.dir, 4, &at, false);
      // Stands between the directory and the blocks. load checks it, which exposes a directory
      // that was read with the wrong length.
      gf_write_string(g, "module.o");
      EXPECT_EQ(
          gf_table_pack_io_bytes(g, &b.dir[0], sizeof kText, const_cast<char*>(kText), true, true),
          0);
      EXPECT_EQ(gf_table_raw_io(g, &b.dir[1], 5, const_cast<char*>("abcde"), true, true), 0);
      EXPECT_EQ(gf_index_table_io(g, &b.dir[2], 3, index, true, true), 0);
      EXPECT_EQ(gf_table_raw_io(g, &b.dir[3], 0, nullptr, true, true), 0);
      // The block writers have stored their offsets in b.dir by now, so this second pass replaces
      // the zeros at the remembered position.
      gf_fix_table_directory(g, b.dir, 4, at, false);
    });
    return b;
  }
};

struct Loaded {
  // 0 means that everything was read. 1 is a refused directory, 4 a wrong name, 2 a failed array
  // allocation and 3 at least one failed block.
  int32_t status = 0;
  STTable dir[4] = {};
  int32_t count[4] = {};
  void* array[4] = {};
  // Runs on early returns too. Arrays that were not reached are still null with a count of 0, as
  // initialised above.
  ~Loaded() {
    for (int i = 0; i < 4; ++i) STTable_Free(&dir[i], &count[i], &array[i]);
  }
};

// Reads the container as a format reader would: directory, arrays, blocks
// (in reverse order: blocks are found through the directory).
void load(GFile* gf, Loaded* out) {
  const int32_t sizes[4] = {1, 1, 4, 1};
  // The number comes from the file, so a damaged value may turn negative in the cast: 0xFFFFFFFF
  // becomes -1, which the directory reader refuses.
  int32_t stored = static_cast<int32_t>(gf_read_u32(gf));
  if (gf_read_table_directory(gf, out->dir, 4, stored, false) != 0) {
    out->status = 1;
    return;
  }
  char* name = gf_read_string(gf);
  bool named = name != nullptr && std::strcmp(name, "module.o") == 0;
  // The string belongs to the caller and is released before the check on named, so that both paths
  // free it.
  gen_free_hook(name);
  if (!named) {
    out->status = 4;
    return;
  }
  for (int i = 0; i < 4; ++i)
    if (STTable_Alloc(&out->dir[i], &out->count[i], &out->array[i], sizes[i]) != 0) {
      out->status = 2;
      return;
    }
  int32_t r = gf_table_raw_io(gf, &out->dir[3], out->count[3], out->array[3], true, false);
  // The results are combined with |=, so the remaining blocks are still attempted after a failure
  // and damaged input reaches every reader.
  r |= gf_index_table_io(gf, &out->dir[2], out->count[2], static_cast<uint32_t*>(out->array[2]),
                         true, false);
  r |= gf_table_raw_io(gf, &out->dir[1], out->count[1], out->array[1], true, false);
  r |= gf_table_pack_io_bytes(gf, &out->dir[0], out->count[0], out->array[0], true, false);
  out->status = r != 0 ? 3 : 0;
}

TEST_F(GfTableBlocks, WriteThenReadInAnyOrder) {
  for (uint32_t varint : {0u, 1u}) {
    for (bool raw : {false, true}) {
      Built b = make(varint, raw);
      EXPECT_EQ(b.dir[3].offset, 0u);  // empty: no block
      EXPECT_NE(b.dir[1].offset, 0u);
      // Each block ends with its trailer.
      size_t end1 = b.dir[1].offset + 5;  // the container starts the file
      EXPECT_EQ(Bytes(b.file.begin() + end1, b.file.begin() + end1 + 8), kTrailer);

      GFile* gf = open_bytes(b.file);
      ASSERT_NE(gf, nullptr);
      Loaded l;
      load(gf, &l);
      EXPECT_EQ(l.status, 0) << varint << raw;
      EXPECT_EQ(std::memcmp(l.array[0], kText, sizeof kText), 0);
      EXPECT_EQ(std::memcmp(l.array[1], "abcde", 5), 0);
      EXPECT_EQ(static_cast<uint32_t*>(l.array[2])[2], 9u);
      // The empty table is marked as loaded too, although it has no block and no array.
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(l.dir[i].state & ST_TABLE_LOADED) << i;
      EXPECT_EQ(l.array[3], nullptr);

      // A loaded table is not read again and the stream stays put.
      int64_t before = gf_tell(gf, nullptr);
      // The loaded flag is tested before any seeking, so the call succeeds without moving the
      // stream.
      EXPECT_EQ(gf_table_raw_io(gf, &l.dir[1], 5, l.array[1], true, false), 0);
      EXPECT_EQ(gf_tell(gf, nullptr), before);
      gf_close(gf);
    }
  }
}

TEST_F(GfTableBlocks, PackBlockBytes) {
  for (uint32_t varint : {1u, 0u}) {
    STTable e = {};
    e.max = 5;
    Bytes p = payload(varint, 2, false, [&](GFile* g) {
      EXPECT_EQ(gf_table_pack_io(g, &e, 5, const_cast<char*>("abcde"), true, true), 0);
    });
    // The length 6 covers one flag byte and five literals. It takes one byte as a varint and four
    // big-endian bytes otherwise.
    Bytes length = varint ? Bytes{0x06} : Bytes{0, 0, 0, 6};
    Bytes expected = cat(
        cat(cat({0x50, 0x41, 0x43, 0x4B}, length), {0x1F, 0x61, 0x62, 0x63, 0x64, 0x65}), kTrailer);
    EXPECT_EQ(p, expected) << varint;
    EXPECT_EQ(e.offset, 20u);
  }
}

TEST_F(GfTableBlocks, DamagedBlocks) {
  // The length 5 covers the flag byte and four literals, so the block is well formed by itself and
  // is wrong just for a table of another size.
  Bytes pack = {0x50, 0x41, 0x43, 0x4B, 0x05, 0x0F, 0x61, 0x62, 0x63, 0x64};  // 4 bytes
  struct Case {
    const char* name;
    Bytes body;
    int32_t size;
  };
  // A signed varint byte 0x7F is -1, and 0x0B announces 11 packed bytes, too many for a table of
  // 5. bad_magic changes the last marker byte from 0x4B to 0x4C, and its size of 0 does not skip
  // that check.
  const Case cases[] = {
      {"short_decode", cat(pack, kTrailer), 5},
      {"bad_magic", cat({0x50, 0x41, 0x43, 0x4C, 0x01, 0x00}, kTrailer), 0},
      {"negative_length", cat({0x50, 0x41, 0x43, 0x4B, 0x7F}, kTrailer), 5},
      {"length_past_scratch",
       cat({0x50, 0x41, 0x43, 0x4B, 0x0B, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kTrailer), 5},
      {"bad_trailer",
       cat(cat({0x50, 0x41, 0x43, 0x4B, 0x06, 0x1F, 0x61, 0x62, 0x63, 0x64, 0x65},
               {0x5B, 0x45, 0x4E, 0x44}),
           {0x54, 0x42, 0x4C, 0x5E}),
       5},
      // A table size far beyond what the bytes left could decode to.
      {"huge_size", cat(pack, kTrailer), 0x7FFFFFF0},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    GFile* gf = open_bytes(header(1, 4, 0, c.body));
    ASSERT_NE(gf, nullptr);
    AllocWatch watch;
    STTable e = {};
    e.max = c.size;
    e.offset = 20;
    // Holds eight bytes, so huge_size must be refused before anything is decoded, or the output
    // would overrun the buffer.
    char out[8] = {};
    EXPECT_EQ(gf_table_pack_io(gf, &e, c.size, out, true, false), 1) << c.name;
    EXPECT_FALSE(e.state & ST_TABLE_LOADED) << c.name;
    // Shows that sizes taken from the file are checked before they are used for an allocation.
    EXPECT_LE(AllocWatch::largest(), 64u) << c.name;
    EXPECT_EQ(log.size(), 0u) << c.name;  // the format reader reports it
    gf_close(gf);
  }
  // A raw table whose trailer's second word is wrong.
  GFile* gf = open_bytes(header(1, 4, 0, cat({'a', 'b', 0x5B, 0x45, 0x4E, 0x44}, {0, 0, 0, 0})));
  ASSERT_NE(gf, nullptr);
  STTable e = {20, 2, 0, 0, 0, 0};
  char out[3] = {};
  EXPECT_EQ(gf_table_raw_io(gf, &e, 2, out, true, false), 1);
  // The two data bytes are present, but a bad trailer must keep the table from counting as loaded.
  EXPECT_FALSE(e.state & ST_TABLE_LOADED);
  // A raw table longer than the file.
  e = {20, 2000, 0, 0, 0, 0};
  std::vector<char> big(2000);
  EXPECT_EQ(gf_table_raw_io(gf, &e, 2000, big.data(), true, false), 1);
  uint32_t idx[600];
  // 600 indexes need 2400 bytes, while the container has 30.
  EXPECT_EQ(gf_index_table_io(gf, &e, 600, idx, true, false), 1);
  gf_close(gf);
}

TEST_F(GfTableBlocks, EmptyAndExcludedTablesAreNotSought) {
  // A stream positioned past the header: neither table moves it.
  GFile* gf = open_bytes(header(1, 4, 0, {1, 2, 3, 4}));
  ASSERT_NE(gf, nullptr);
  // Moves the position from 20 to 21. A seek to either table would leave it elsewhere.
  gf_read_u8(gf);
  STTable empty = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(gf_table_raw_io(gf, &empty, 0, nullptr, true, false), 0);
  // The offset 12345 lies far beyond the 24-byte container, so success here means that the block
  // was not looked for.
  STTable excluded = {12345, 9, 0, 0, 0, ST_TABLE_EXCLUDED};
  EXPECT_EQ(gf_table_pack_io(gf, &excluded, 9, nullptr, true, false), 0);
  EXPECT_EQ(gf_tell(gf, nullptr), 21);
  EXPECT_TRUE(empty.state & ST_TABLE_LOADED);
  gf_close(gf);
}

// --- table arrays ---

TEST(StTableArrays, AllocForReading) {
  STTable e = {0, 10, 0, 0, 0, 0};
  int32_t count = 0;
  void* array = nullptr;
  EXPECT_EQ(STTable_Alloc(&e, &count, &array, 16), 0);
  // The count is the number of records asked for. The extra zeroed record at the end is not
  // included.
  EXPECT_EQ(count, 10);
  ASSERT_NE(array, nullptr);
  // Eleven zeroed records of 16 bytes: 176 bytes.
  const char* bytes = static_cast<const char*>(array);
  EXPECT_TRUE(std::all_of(bytes, bytes + 176, [](char c) { return c == 0; }));
  void* same = array;
  // An array that is already there is kept, so calling again neither leaks it nor clears its
  // contents.
  EXPECT_EQ(STTable_Alloc(&e, &count, &array, 16), 0);  // already present
  EXPECT_EQ(array, same);
  EXPECT_EQ(STTable_Free(&e, &count, &array), 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);

  // A missing place for the array and a negative max are errors, whereas an empty or excluded
  // table succeeds with a null array.
  EXPECT_EQ(STTable_Alloc(&e, &count, nullptr, 16), -1);
  e.max = -1;
  EXPECT_EQ(STTable_Alloc(&e, &count, &array, 16), -1);
  e.max = 0;
  EXPECT_EQ(STTable_Alloc(&e, &count, &array, 16), 0);
  EXPECT_EQ(array, nullptr);
  e = {0, 10, 0, 0, 0, ST_TABLE_EXCLUDED};
  EXPECT_EQ(STTable_Alloc(&e, &count, &array, 16), 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  e = {0, 4, 0, 0, 0, ST_TABLE_MAPPED};
  EXPECT_EQ(STTable_Alloc(&e, &count, &array, 4), 0);
  // A mapped table gets a shared placeholder address instead of storage, but its count is still
  // set. Freeing must therefore look at the state before releasing anything.
  EXPECT_EQ(array, gf_no_map_address());
  EXPECT_EQ(count, 4);
  STTable_Free(&e, &count, &array);  // a mapped array is not freed
  EXPECT_EQ(array, nullptr);
}

TEST(StTableArrays, AllocForBuild) {
  ST_InitDebugFlagNames();
  for (int trash : {0, 1}) {
    // Old records have to survive resizing under both settings of the flag, so the whole sequence
    // runs twice.
    ST_SetDebugFlagFNumber(STFLAG_trashOldTableAfterGrowing, trash);
    STTable e = {0, 2, 0, 0, 0, 0};
    int32_t count = 0;
    void* array = nullptr;
    STTable_AllocForBuild(&e, &count, &array, 8);
    ASSERT_NE(array, nullptr);
    static_cast<int64_t*>(array)[1] = 77;
    // count is the old size and e.max the wanted one, so the array grows from 2 to 5 records.
    // Record 1 must be carried over, and record 4 is new and zero.
    count = 2;
    e.max = 5;
    STTable_AllocForBuild(&e, &count, &array, 8);
    EXPECT_EQ(static_cast<int64_t*>(array)[1], 77);
    EXPECT_EQ(static_cast<int64_t*>(array)[4], 0);
    testsupport::MessageLog log;
    // Now the old size of 5 exceeds the wanted 3. This is reported, but the array is still resized
    // and its leading records are kept.
    count = 5;
    e.max = 3;
    STTable_AllocForBuild(&e, &count, &array, 8);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.messages()[0].format, "<libst>: table is shrinking from %I64d to %I64d\n");
    EXPECT_EQ(static_cast<int64_t*>(array)[1], 77);
    count = 3;
    STTable_Free(&e, &count, &array);
  }
  ST_SetDebugFlagFNumber(STFLAG_trashOldTableAfterGrowing, 0);
}

TEST(StTableArrays, GrowMax) {
  ST_InitDebugFlagNames();
  // Doubles and adds the request: 2 * 100 + 1 = 201. Under the stress flag the same call gives
  // just 111, which makes growth more frequent.
  EXPECT_EQ(STTable_GrowMax("f", "t", 8, 100, 1), 201);
  ST_SetDebugFlagFNumber(STFLAG_stressTableDoubling, 1);
  EXPECT_EQ(STTable_GrowMax("f", "t", 8, 100, 1), 111);
  ST_SetDebugFlagFNumber(STFLAG_stressTableDoubling, 0);
  // Past the limit: a step of 0x20000000, else the limit.
  EXPECT_EQ(STTable_GrowMax("f", "t", 1, 0x40000000, 1), 0x60000000);
  EXPECT_EQ(STTable_GrowMax("f", "t", 1, 0x70000000, 1), 0x7FFFFFF0);
  // The limit is in bytes, so it is divided by the record size: 2147483632 / 104 = 20648881
  // records. The start is 100 below that and 10 more are needed, so the cap still satisfies the
  // request.
  EXPECT_EQ(STTable_GrowMax("f", "t", 104, 0x7FFFFFF0 / 104 - 100, 10), 0x7FFFFFF0 / 104);
  // Forced overflow acts once.
  ST_SetDebugFlagFNumber(STFLAG_ForceTableOverflow, 1);
  // A small table is pushed straight to its cap of 2147483632 / 8 = 268435454 records. The option
  // then clears itself, and the next call doubles as usual.
  EXPECT_EQ(STTable_GrowMax("f", "t", 8, 100, 1), 0x7FFFFFF0 / 8);
  EXPECT_EQ(STConfig_GetOption(STFLAG_ForceTableOverflow), 0);
  EXPECT_EQ(STTable_GrowMax("f", "t", 8, 100, 1), 201);
}

TEST(StTableArrays, FatalPaths) {
  struct Case {
    const char* scenario;
    const char* err;
  };
  const Case cases[] = {
      {"grow-limit",
       "st_probe: fatal: <libst>: [STDnm_TableDouble]: \"Labels\" table entry limit exceeded\n"},
      {"alloc-for-build-null",
       "st_probe: fatal: <libst>: STTable_AllocForBuild: NULL table given.\n"},
      {"alloc-for-build-negative",
       "st_probe: fatal: <libst>: STTable_AllocForBuild: table max is negative.\n"},
  };
  for (const Case& c : cases) {
    // The path appears twice: once as the program to run and once as its first argument. The whole
    // error output is compared, so an additional message would also fail the test.
    testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, c.scenario});
    EXPECT_EQ(r.exit_status, 1) << c.scenario;
    EXPECT_EQ(r.err, c.err) << c.scenario;
  }
}

TEST(StMemStack, InitAndFree) {
  ST_MemStack s;
  ST_MemStackInit(&s, 8, 0);
  // A chunk count of 0 selects the default size. Otherwise the size is a plain product, as in 12 *
  // 10 = 120 below.
  EXPECT_EQ(s.chunkSize, 4080);
  EXPECT_EQ(s.chunks, nullptr);
  ST_MemStackInit(&s, 12, 10);
  EXPECT_EQ(s.chunkSize, 120);
  // Two chunks chained newest first.
  void* first = gen_alloc_hook(1, 128);
  void* second = gen_alloc_hook(1, 128);
  // The first bytes of a chunk hold the pointer to the next older one. Storing it by hand builds
  // the chain that ST_MemStackFree follows from s.chunks.
  std::memcpy(second, &first, sizeof first);
  s.chunks = second;
  ST_MemStackFree(&s);
  EXPECT_EQ(s.chunks, nullptr);
  EXPECT_EQ(s.chunkSize, 0);
}

// --- damaged containers ---

TEST_F(GfTableBlocks, TruncatedAndFlippedContainers) {
  Built b = make(1, true);
  const Bytes& good = b.file;
  testsupport::MessageLog log;  // keeps the expected messages off the test output
  // Every truncation is refused: at least the last trailer is gone.
  for (size_t n = 0; n < good.size(); ++n) {
    log.clear();
    AllocWatch watch;
    GFile* gf = open_bytes(Bytes(good.begin(), good.begin() + n));
    // A null stream means that the cut was already refused on opening, which is as good as a
    // failed load.
    if (gf != nullptr) {
      Loaded l;
      load(gf, &l);
      EXPECT_NE(l.status, 0) << "cut at " << n;
      gf_close(gf);
    }
    // The bound follows the undamaged size, so counts read from a cut file cannot lead to a
    // request out of proportion to it.
    EXPECT_LE(AllocWatch::largest(), 2 * good.size() + 64) << "cut at " << n;
  }
  // Every single-byte change, and random multi-byte damage: refused or read,
  // never past a buffer, never a large allocation.
  std::mt19937 rng(99);
  for (size_t i = 0; i < good.size() * 3; ++i) {
    Bytes bad = good;
    // The first pass inverts a whole byte, the second flips one random bit, and the third
    // overwrites bytes at random. With 100 bytes, i = 130 falls in the second pass and changes
    // byte 30.
    if (i < good.size() * 2) {
      bad[i % good.size()] ^= static_cast<uint8_t>(i < good.size() ? 0xFF : 0x01 << (rng() % 8));
    } else {
      // Positions may repeat and a new value may equal the old one, so fewer than four bytes may
      // really change.
      for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    }
    log.clear();
    AllocWatch watch;
    GFile* gf = open_bytes(bad);
    if (gf == nullptr) continue;
    Loaded l;
    // The status is not checked, because some damage still leaves a readable container. What
    // counts is that memory use stays bounded.
    load(gf, &l);
    gf_close(gf);
    EXPECT_LE(AllocWatch::largest(), 2 * good.size() + 64) << "damage " << i;
    // What a table may allocate for its records is bounded by what the file
    // could decode to.
    for (const STTable& e : l.dir)
      EXPECT_LE(static_cast<uint64_t>(std::max(e.max, 0)), (good.size() / 17 + 1) * 144);
  }
}

}  // namespace
