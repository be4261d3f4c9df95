// The GFile container on real files: header, position, the primitive
// encodings and their failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "base/files/genfile64.h"
#include "base/memory/indgen.h"
#include "support/message_log.h"
#include "symtab/gf_support.h"

namespace {

using sttest::Bytes;

// Drives the container through real files in both directions: a writer lambda runs against a fresh
// container and its exact bytes are compared, then hand-built or just-written bytes are opened and
// read back. The helpers inherited from the fixture take the varint flag first, then the address
// mode when writing or its encoding byte when reading. Tables of cases feed the varint, address,
// padding and array tests, so a new format rule is mostly a new row. Failures are observed through
// return values, the error flags in the record and the captured message log.
class GFileTest : public sttest::GFileFixture {};

// --- header ---

TEST_F(GFileTest, HeaderBytesAndFieldsReadBack) {
  // The arguments land in the header in order: varint 1 in bytes 12 to 15, address mode 2 as
  // encoding 0x04 in byte 16, and the raw-array flag as 0x02 in byte 18. Bytes 0 to 3 are the
  // magic, followed by version 1 and kind 3, both big-endian.
  Bytes all = written(1, 2, true, [](GFile*) {});
  EXPECT_EQ(all,
            (Bytes{0x7F, 0x51, 0x58, 0x52, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0x04, 0, 0x02, 0}));
  GFile* gf = open_bytes(all);
  ASSERT_NE(gf, nullptr);
  EXPECT_EQ(gf->version, 1u);
  EXPECT_EQ(gf->kind, 3u);
  EXPECT_NE(gf->varint, 0u);
  EXPECT_EQ(gf->adrMode, 2);
  EXPECT_TRUE(gf->rawArrays);
  EXPECT_TRUE(gf->rawArraysHostOrder);
  EXPECT_FALSE(gf->writeMode);
  EXPECT_TRUE(gf->allocated);
  // The position counts from the start of the container, so after opening it equals the 20-byte
  // header and not 0.
  EXPECT_EQ(gf_tell(gf, nullptr), 20);
  EXPECT_FALSE(gf_has_error(gf));
  EXPECT_EQ(gf_close(gf), 1);

  struct Mode {
    int32_t mode;
    uint8_t encoding;
  };
  // The stored encoding byte is not the mode number: modes 0, 1, 2 and 3 are written as 2, 66, 4
  // and 8, and reading has to map them back.
  for (Mode m : {Mode{0, 2}, Mode{1, 66}, Mode{2, 4}, Mode{3, 8}}) {
    Bytes h = written(
        0, m.mode, false, [](GFile*) {}, 1);
    EXPECT_EQ(h[16], m.encoding);
    // Byte 11 is the low byte of the big-endian kind, passed here as 1 in the last argument. Byte
    // 18 stays 0 because raw arrays are off.
    EXPECT_EQ(h[11], 1);
    EXPECT_EQ(h[18], 0);
    GFile* r = open_bytes(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->adrMode, m.mode);
    gf_close(r);
  }
}

TEST_F(GFileTest, RefusedHeaders) {
  struct Case {
    const char* name;
    // Offset and replacement for one header byte. The rest of the header stays valid, so a refusal
    // can only come from that byte.
    size_t at;
    uint8_t value;
    bool message;
  };
  const Case cases[] = {
      {"version_2", 7, 2, false}, {"reserved_1", 19, 1, false},  {"magic_0", 0, 0x7E, false},
      {"magic_3", 3, 'r', false}, {"descriptor_1", 17, 1, true},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case so that the damage from one row does not carry into the next.
    Bytes h = header(1, 4, 2, {1, 2, 3});
    h[c.at] = c.value;
    testsupport::MessageLog log;
    EXPECT_EQ(open_bytes(h), nullptr) << c.name;
    EXPECT_EQ(log.texts(), c.message ? "GFile desciptors not supported|" : "") << c.name;
  }
  testsupport::MessageLog log;
  // An empty file, a header cut to 12 of its 20 bytes and a path with no file are refused without
  // a message, which the log size confirms at the end.
  EXPECT_EQ(open_bytes({}), nullptr);
  Bytes h = header(1, 4, 2);
  EXPECT_EQ(open_bytes(Bytes(h.begin(), h.begin() + 12)), nullptr);
  EXPECT_EQ(gf_open_read(nullptr, nullptr, file("missing").c_str()), nullptr);
  EXPECT_EQ(log.size(), 0u);

  // A caller's record is left zero-filled apart from its stream.
  sttest::write_file(file("bad"), Bytes{1, 2, 3});
  GFile record;
  // Filling the record with 0x5A first makes the later null and zero checks meaningful: a field
  // the reader never touched would still hold 0x5A bytes.
  std::memset(&record, 0x5A, sizeof record);
  EXPECT_EQ(gf_open_read(&record, nullptr, file("bad").c_str()), nullptr);
  EXPECT_EQ(record.file, nullptr);
  EXPECT_EQ(record.path, nullptr);
  EXPECT_FALSE(record.ownsFile);
  EXPECT_EQ(record.version, 0u);
}

TEST_F(GFileTest, UnknownEncodingReadsAsMode2) {
  testsupport::MessageLog log;
  // 5 is none of the known encodings 2, 66, 4 and 8. Opening still succeeds, so callers get a
  // usable container and the only sign of trouble is the message.
  GFile* gf = open_bytes(header(1, 5, 0));
  ASSERT_NE(gf, nullptr);
  EXPECT_EQ(gf->adrMode, 2);
  EXPECT_EQ(log.texts(), "[gadr_mode_from_encoding]: unknown mode!|");
  gf_close(gf);
}

TEST_F(GFileTest, ContainerInsideAFile) {
  std::string p = file("outer");
  std::FILE* f = gen_vp_fopen64(p.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // The container starts at file offset 1000. Container position 20 is therefore file offset 1020,
  // and every position checked below has to leave these bytes out.
  Bytes junk(1000, 0x33);
  std::fwrite(junk.data(), 1, junk.size(), f);
  GFile out;
  ASSERT_EQ(gf_open_write(&out, f, p.c_str(), 2, 1, 2, 0, false), &out);
  EXPECT_EQ(gf_tell(&out, nullptr), 20);
  gf_write_string(&out, "inner");
  gf_close(&out);  // the stream is the caller's: still open

  // Besides returning to the container's first byte, this repositioning is required by C before a
  // stream opened for update may switch from writing to reading.
  ASSERT_EQ(gen_fseek64(f, 1000, SEEK_SET), 0);
  GFile in;
  ASSERT_EQ(gf_open_read(&in, f, nullptr), &in);
  EXPECT_FALSE(in.allocated);
  EXPECT_EQ(in.kind, 2u);
  // Starts at -1 so the check shows that the position is stored through the pointer as well as
  // returned.
  int64_t at = -1;
  EXPECT_EQ(gf_tell(&in, &at), 20);
  EXPECT_EQ(at, 20);
  char* s = gf_read_string(&in);
  EXPECT_STREQ(s, "inner");
  gen_free_hook(s);
  // Seeking to 0 goes to the container's own start, file offset 1000, where the next byte is 0x7F,
  // the first of the magic.
  EXPECT_EQ(gf_seek(&in, 0), 0);
  EXPECT_EQ(gen_ftell64(f), 1000);
  EXPECT_EQ(gf_read_u8(&in), 0x7F);
  gf_close(&in);
  std::fclose(f);
}

TEST_F(GFileTest, ContainerOnAStreamThatCannotSeek) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The 25 bytes fit in the pipe's buffer, so the write finishes although nobody is reading yet.
  Bytes bytes = header(1, 4, 0, {0x04, 'a', 'b', 'c', 0});
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Closing the write end lets the reader see end of file after the last byte. Left open, a read
  // past the data would block.
  close(fds[1]);
  std::FILE* f = fdopen(fds[0], "rb");
  ASSERT_NE(f, nullptr);
  GFile gf;
  // Opening must manage without seeking or learning the file size, and the length check on strings
  // must not reject this one for that reason.
  ASSERT_EQ(gf_open_read(&gf, f, nullptr), &gf);
  char* s = gf_read_string(&gf);
  EXPECT_STREQ(s, "abc");
  gen_free_hook(s);
  gf_close(&gf);
  // Closes the pipe's read end too, since fdopen handed that descriptor to the stream.
  std::fclose(f);
}

// --- integers ---

TEST_F(GFileTest, FixedWidthBigEndianAndPastTheEnd) {
  Bytes p = payload(0, 2, false, [](GFile* gf) {
    gf_write_u8(gf, 0x12);
    gf_write_u16(gf, 0x3456);
    gf_write_u32(gf, 0x789ABCDE);
    gf_write_u64(gf, 0x0102030405060708ull);
  });
  EXPECT_EQ(p, (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8}));
  GFile* gf = open_bytes(header(0, 4, 0, p));
  ASSERT_NE(gf, nullptr);
  EXPECT_EQ(gf_read_u8(gf), 0x12);
  EXPECT_EQ(gf_read_u16(gf), 0x3456);
  EXPECT_EQ(gf_read_u32(gf), 0x789ABCDEu);
  EXPECT_EQ(gf_read_u64(gf), 0x0102030405060708ull);
  // Past the end: every missing byte reads as 0xFF, varints as 0.
  EXPECT_EQ(gf_read_u32(gf), 0xFFFFFFFFu);
  // The flag is consulted on each read, so setting it in the open record switches the following
  // calls to the variable-length decoder.
  gf->varint = 1;
  EXPECT_EQ(gf_read_uleb32(gf), 0u);
  // An index is stored as its value plus one. The 0 a varint yields at end of file therefore comes
  // back as -1, the same as a stored "no index".
  EXPECT_EQ(gf_read_index(gf), -1);
  // Running off the end in these primitives raises no error flag; callers see only the fill
  // values. Strings and arrays behave differently and do set it.
  EXPECT_FALSE(gf_has_error(gf));
  gf_close(gf);
}

TEST_F(GFileTest, ShortByteReadFillsTheRestWithFF) {
  GFile* gf = open_bytes(header(0, 4, 0, Bytes{1, 2, 3}));
  ASSERT_NE(gf, nullptr);
  uint8_t buf[8];
  // Zeroed first so that the 0xFF bytes in the tail can only come from the reader.
  std::memset(buf, 0, sizeof buf);
  // The result is a failure flag and not a byte count: 1 means that fewer bytes than requested
  // were available.
  EXPECT_EQ(gf_read_bytes(gf, buf, sizeof buf), 1);
  EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  gf_close(gf);
}

struct Varint {
  const char* name;
  std::function<void(GFile*)> write;
  // Expected payload with varints on. The fixed-width test ignores it and checks only the round
  // trip.
  Bytes on;
  std::function<bool(GFile*)> reads_back;
};

// Unsigned values go out seven bits at a time, low group first, with the top bit set on all but
// the last byte: 300 is 2 * 128 + 44, giving AC 02. In signed values bit 6 of the last byte is the
// sign, so 63 fits in 3F while 64 needs a second byte, C0 00. Indexes and refs add one first, so
// 127 is stored as 128, or 80 01.
const Varint kVarints[] = {
    {"index_-1",
     [](GFile* g) { gf_write_index(g, -1); },
     {0x00},
     [](GFile* g) { return gf_read_index(g) == -1; }},
    {"index_0",
     [](GFile* g) { gf_write_index(g, 0); },
     {0x01},
     [](GFile* g) { return gf_read_index(g) == 0; }},
    {"index_127",
     [](GFile* g) { gf_write_ref(g, 127); },
     {0x80, 0x01},
     [](GFile* g) { return gf_read_ref(g) == 127; }},
    {"uleb_300",
     [](GFile* g) { gf_write_uleb32(g, 300); },
     {0xAC, 0x02},
     [](GFile* g) { return gf_read_uleb32(g) == 300; }},
    {"uleb_max",
     [](GFile* g) { gf_write_uleb32(g, 0xFFFFFFFF); },
     {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
     [](GFile* g) { return gf_read_uleb32(g) == 0xFFFFFFFF; }},
    {"sleb_-1",
     [](GFile* g) { gf_write_sleb32(g, -1); },
     {0x7F},
     [](GFile* g) { return gf_read_sleb32(g) == -1; }},
    {"sleb_63",
     [](GFile* g) { gf_write_sleb32(g, 63); },
     {0x3F},
     [](GFile* g) { return gf_read_sleb32(g) == 63; }},
    {"sleb_64",
     [](GFile* g) { gf_write_sleb32(g, 64); },
     {0xC0, 0x00},
     [](GFile* g) { return gf_read_sleb32(g) == 64; }},
    {"sleb_-64",
     [](GFile* g) { gf_write_sleb32(g, -64); },
     {0x40},
     [](GFile* g) { return gf_read_sleb32(g) == -64; }},
    {"sleb_-65",
     [](GFile* g) { gf_write_sleb32(g, -65); },
     {0xBF, 0x7F},
     [](GFile* g) { return gf_read_sleb32(g) == -65; }},
    {"sleb_min",
     [](GFile* g) { gf_write_sleb32(g, INT32_MIN); },
     {0x80, 0x80, 0x80, 0x80, 0x78},
     [](GFile* g) { return gf_read_sleb32(g) == INT32_MIN; }},
    {"uleb64",
     [](GFile* g) { gf_write_uleb64(g, 1ull << 63); },
     {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
     [](GFile* g) { return gf_read_uleb64(g) == 1ull << 63; }},
    {"sleb64",
     [](GFile* g) { gf_write_sleb64(g, -0x123456789LL); },
     {0xF7, 0xB0, 0xEA, 0xE5, 0x6D},
     [](GFile* g) { return gf_read_sleb64(g) == -0x123456789LL; }},
    {"pair",
     [](GFile* g) { gf_write_index_pair(g, 5, 9); },
     {0x06, 0x04},
     [](GFile* g) {
       // The second value is stored as a signed difference from the first: 5 becomes 06 after
       // adding one, and 9 - 5 gives 04.
       int32_t a, b;
       gf_read_index_pair(g, &a, &b);
       return a == 5 && b == 9;
     }},
    {"ref_pair_down",
     [](GFile* g) { gf_write_ref_pair(g, 9, -1); },
     {0x0A, 0x76},
     [](GFile* g) {
       // A falling pair gives a negative difference: -1 - 9 is -10, which is 0x76 in seven bits.
       int32_t a, b;
       gf_read_ref_pair(g, &a, &b);
       return a == 9 && b == -1;
     }},
    {"triple",
     [](GFile* g) { gf_write_index_triple(g, 2, 4, 3); },
     {0x03, 0x02, 0x7F},
     [](GFile* g) {
       // Each later value is relative to the one just before it, not to the first: 4 - 2 is 02 and
       // 3 - 4 is -1, stored as 7F.
       int32_t a, b, c;
       gf_read_index_triple(g, &a, &b, &c);
       return a == 2 && b == 4 && c == 3;
     }},
    {"ref_triple_wraps",
     [](GFile* g) { gf_write_ref_triple(g, INT32_MAX, INT32_MIN, 0); },
     {0x80, 0x80, 0x80, 0x80, 0x08, 0x01, 0x80, 0x80, 0x80, 0x80, 0x78},
     [](GFile* g) {
       // All arithmetic wraps at 32 bits. INT32_MAX plus one is stored as 0x80000000, INT32_MIN
       // minus INT32_MAX wraps to 1, and 0 minus INT32_MIN wraps back to INT32_MIN. The reader
       // must wrap the same way to recover the values.
       int32_t a, b, c;
       gf_read_ref_triple(g, &a, &b, &c);
       return a == INT32_MAX && b == INT32_MIN && c == 0;
     }},
};

TEST_F(GFileTest, VarintsOn) {
  for (const Varint& v : kVarints) {
    Bytes p = payload(1, 2, false, v.write);
    EXPECT_EQ(p, v.on) << v.name;
    GFile* gf = open_bytes(header(1, 4, 0, p));
    ASSERT_NE(gf, nullptr);
    EXPECT_TRUE(v.reads_back(gf)) << v.name;
    // The reader must stop exactly at the end of the encoding; one byte too few or too many would
    // shift everything read after it.
    EXPECT_EQ(gf_tell(gf, nullptr), 20 + static_cast<int64_t>(p.size())) << v.name;
    gf_close(gf);
  }
}

TEST_F(GFileTest, VarintsOffAreFixedWidth) {
  for (const Varint& v : kVarints) {
    Bytes p = payload(0, 2, false, v.write);
    GFile* gf = open_bytes(header(0, 4, 0, p));
    ASSERT_NE(gf, nullptr);
    EXPECT_TRUE(v.reads_back(gf)) << v.name;
    gf_close(gf);
  }
  // With varints off the transformations go away as well: -1 is stored as itself without the added
  // one, and a pair holds both values in full and no difference.
  EXPECT_EQ(payload(0, 2, false, [](GFile* g) { gf_write_index(g, -1); }),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(payload(0, 2, false, [](GFile* g) { gf_write_index_pair(g, 5, 9); }),
            (Bytes{0, 0, 0, 5, 0, 0, 0, 9}));
  EXPECT_EQ(payload(0, 2, false, [](GFile* g) { gf_write_sleb32(g, -2); }),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(payload(0, 2, false, [](GFile* g) { gf_write_uleb64(g, 1); }),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(GFileTest, OverlongVarintsDoNotOverflow) {
  // Twelve continuation bytes and a last one: only the first 32 bits count.
  Bytes p(12, 0xFF);
  // This byte has its top bit clear and ends the number. The first four bytes supply 28 bits and
  // the fifth the remaining 4; later groups would need shifts of 35 and more, which a 32-bit value
  // cannot take, so they are consumed and dropped.
  p.push_back(0x01);
  GFile* gf = open_bytes(header(1, 4, 0, p));
  ASSERT_NE(gf, nullptr);
  EXPECT_EQ(gf_read_uleb32(gf), 0xFFFFFFFFu);
  gf_close(gf);
}

// --- strings ---

TEST_F(GFileTest, Strings) {
  // The stored length counts the terminating zero, so "abc" has length 4. That leaves length 0
  // free to mean a null pointer, while an empty string has length 1 and a lone zero byte.
  EXPECT_EQ(payload(1, 2, false, [](GFile* g) { gf_write_string(g, "abc"); }),
            (Bytes{0x04, 'a', 'b', 'c', 0}));
  EXPECT_EQ(payload(0, 2, false, [](GFile* g) { gf_write_string(g, "abc"); }),
            (Bytes{0, 0, 0, 4, 'a', 'b', 'c', 0}));
  EXPECT_EQ(payload(1, 2, false, [](GFile* g) { gf_write_string(g, nullptr); }), (Bytes{0x00}));
  EXPECT_EQ(payload(1, 2, false, [](GFile* g) { gf_write_string(g, ""); }), (Bytes{0x01, 0}));

  GFile* gf = open_bytes(header(1, 4, 0, {0x04, 'a', 'b', 'c', 0, 0x00, 0x01, 0}));
  ASSERT_NE(gf, nullptr);
  char* s = gf_read_string(gf);
  EXPECT_STREQ(s, "abc");
  // A string that was read belongs to the caller, who releases it through the hook.
  gen_free_hook(s);
  EXPECT_EQ(gf_read_string(gf), nullptr);
  s = gf_read_string(gf);
  EXPECT_STREQ(s, "");
  gen_free_hook(s);
  gf_close(gf);
}

TEST_F(GFileTest, StringLongerThanTheFileIsRefused) {
  // A length of 0xFFFFFFFF with three bytes behind it: no allocation.
  testsupport::MessageLog log;
  std::string p = file("hostile");
  // The five bytes FF FF FF FF 0F decode to the length 0xFFFFFFFF. The reader has to compare it
  // with what is left in the file before it allocates.
  sttest::write_file(p, header(1, 4, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a', 'b', 0}));
  // Opened by an explicit path because the expected message quotes that path.
  GFile* gf = gf_open_read(nullptr, nullptr, p.c_str());
  ASSERT_NE(gf, nullptr);
  EXPECT_EQ(gf_read_string(gf), nullptr);
  EXPECT_TRUE(gf_has_error(gf));
  EXPECT_EQ(gf_read_string(gf), nullptr);  // reported once per container
  EXPECT_EQ(log.texts(), "Error while processing \"" + p + "\"|");
  gf_close(gf);
}

// --- padding ---

TEST_F(GFileTest, Padding) {
  struct Case {
    int written;  // after the 20-byte header
    Bytes pad;
  };
  // Padding counts down and ends at AB, so its first byte depends on how many are needed. One byte
  // written puts the position at 21, and reaching 24 takes AD AC AB; three written puts it at 23,
  // and AB alone is enough.
  const Case cases[] = {{1, {0xAD, 0xAC, 0xAB}}, {3, {0xAB}}, {4, {}}};
  for (const Case& c : cases) {
    Bytes p = payload(1, 2, false, [&](GFile* g) {
      for (int i = 0; i < c.written; ++i) gf_write_u8(g, 0);
      EXPECT_EQ(gf_align_padding(g, 4), static_cast<int32_t>(c.pad.size()));
      gf_write_align(g, 4);
      // Already aligned by now, and alignments of 1 and 0 must add nothing either.
      gf_write_align(g, 1);
      gf_write_align(g, 0);
    });
    EXPECT_EQ(Bytes(p.begin() + c.written, p.end()), c.pad);
    GFile* gf = open_bytes(header(1, 4, 0, p));
    ASSERT_NE(gf, nullptr);
    for (int i = 0; i < c.written; ++i) gf_read_u8(gf);
    gf_check_align(gf, 4);
    EXPECT_FALSE(gf_has_error(gf));
    EXPECT_EQ(gf_tell(gf, nullptr) % 4, 0);
    gf_close(gf);
  }
  // Padding to 8 at container offset 25: seven bytes down to AB.
  Bytes p = payload(1, 2, false, [](GFile* g) {
    // The offset includes the 20-byte header: 20 + 5 is 25, and seven bytes reach 32. Counted from
    // the payload alone it would be 5 and take only three.
    gf_write_u32(g, 0);
    gf_write_u8(g, 0);
    gf_write_align(g, 8);
  });
  EXPECT_EQ(p, (Bytes{0, 0, 0, 0, 0, 0xB1, 0xB0, 0xAF, 0xAE, 0xAD, 0xAC, 0xAB}));

  testsupport::MessageLog log;
  // After the first byte the padding should be AD AC AB. Only AD is right here, which sets the
  // padding error and logs a single message.
  GFile* gf = open_bytes(header(1, 4, 0, {0, 0xAD, 0x00, 0x00}));
  ASSERT_NE(gf, nullptr);
  gf_read_u8(gf);
  gf_check_align(gf, 4);
  EXPECT_TRUE(gf->paddingError);
  EXPECT_TRUE(gf_has_error(gf));
  EXPECT_EQ(log.size(), 1u);
  gf_close(gf);
}

// --- addresses ---

struct AdrCase {
  const char* name;
  int32_t mode;
  uint32_t varint;
  gadr value;
  Bytes bytes;
  gadr back;  // read into an address holding 0xAAAAAAAA in both words
};

// Mode 0 stores the low 16 bits and replaces only those on reading, so the 0xAAAA above them
// survives. Mode 1 stores the upper half as an integer, then the 16-bit offset. Mode 2 stores the
// low word and mode 3 the high word before the low one. An all-ones offset or low word in modes 0
// to 2 sets both words to all ones, which in mode 1 also loses the upper half.
const AdrCase kAdrs[] = {
    {"m0", 0, 1, {0x1234, 0}, {0x12, 0x34}, {0xAAAA1234, 0xAAAAAAAA}},
    {"m0_invalid", 0, 1, {0xFFFF, 0}, {0xFF, 0xFF}, {0xFFFFFFFF, 0xFFFFFFFF}},
    {"m1", 1, 1, {0x00120034, 0}, {0x12, 0x00, 0x34}, {0x00120034, 0xAAAAAAAA}},
    {"m1_fixed", 1, 0, {0x00120034, 0}, {0, 0, 0, 0x12, 0x00, 0x34}, {0x00120034, 0xAAAAAAAA}},
    {"m1_invalid", 1, 1, {0x0012FFFF, 0}, {0x12, 0xFF, 0xFF}, {0xFFFFFFFF, 0xFFFFFFFF}},
    {"m2", 2, 1, {0x80001000, 0}, {0x80, 0, 0x10, 0}, {0x80001000, 0xAAAAAAAA}},
    {"m2_invalid", 2, 1, {0xFFFFFFFF, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFFFFFFFF, 0xFFFFFFFF}},
    {"m3",
     3,
     1,
     {0x55667788, 0x11223344},
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
     {0x55667788, 0x11223344}},
};

TEST_F(GFileTest, AddressesByMode) {
  // Indexed by address mode, giving the byte the header needs for it.
  const uint8_t encodings[] = {2, 66, 4, 8};
  for (const AdrCase& c : kAdrs) {
    Bytes p = payload(c.varint, c.mode, false, [&](GFile* g) { gf_write_adr(g, &c.value); });
    EXPECT_EQ(p, c.bytes) << c.name;
    GFile* gf = open_bytes(header(c.varint, encodings[c.mode], 0, p));
    ASSERT_NE(gf, nullptr);
    // The pattern shows which parts of the address the reader leaves alone.
    gadr back = {0xAAAAAAAA, 0xAAAAAAAA};
    gf_read_adr(gf, &back);
    EXPECT_EQ(back.low, c.back.low) << c.name;
    EXPECT_EQ(back.high, c.back.high) << c.name;
    gf_close(gf);
  }
}

struct PairCase {
  const char* name;
  int32_t mode;
  uint32_t varint;
  gadr first, second;
  Bytes bytes;
};

// With varints on, the second address is a signed difference: in mode 0, 0x0008 - 0x0010 is -8,
// stored as 78. Mode 1 writes both upper halves first, then the first offset and the offset
// difference. Mode 3 takes differences of the high and low words separately without a carry: 2 - 1
// is 01, and 0x10 - 0xFFFFFFF0 wraps to 0x20.
const PairCase kPairs[] = {
    {"m0_on", 0, 1, {0x0010, 0}, {0x0008, 0}, {0x00, 0x10, 0x78}},
    {"m0_off", 0, 0, {0x0010, 0}, {0x0020, 0}, {0x00, 0x10, 0x00, 0x20}},
    {"m1_on", 1, 1, {0x00020010, 0}, {0x00030020, 0}, {0x02, 0x03, 0x00, 0x10, 0x10}},
    {"m2_on", 2, 1, {0x1000, 0}, {0x0FF0, 0}, {0, 0, 0x10, 0, 0x70}},
    {"m2_off", 2, 0, {0x1000, 0}, {0x2000, 0}, {0, 0, 0x10, 0, 0, 0, 0x20, 0}},
    {"m3_on",
     3,
     1,
     {0xFFFFFFF0, 0x00000001},
     {0x00000010, 0x00000002},
     {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 0x01, 0x20}},
    {"m3_off",
     3,
     0,
     {0xFFFFFFF0, 0x00000001},
     {0x00000010, 0x00000002},
     {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 2, 0, 0, 0, 0x10}},
};

TEST_F(GFileTest, AddressPairsByMode) {
  const uint8_t encodings[] = {2, 66, 4, 8};
  for (const PairCase& c : kPairs) {
    Bytes p = payload(c.varint, c.mode, false,
                      [&](GFile* g) { gf_write_adr_pair(g, &c.first, &c.second); });
    EXPECT_EQ(p, c.bytes) << c.name;
    GFile* gf = open_bytes(header(c.varint, encodings[c.mode], 0, p));
    ASSERT_NE(gf, nullptr);
    // Both start at zero because the rows for modes 0 to 2 expect a zero high word, whether or not
    // the reader writes it.
    gadr a = {0, 0}, b = {0, 0};
    gf_read_adr_pair(gf, &a, &b);
    EXPECT_EQ(a.low, c.first.low) << c.name;
    EXPECT_EQ(a.high, c.first.high) << c.name;
    EXPECT_EQ(b.low, c.second.low) << c.name;
    EXPECT_EQ(b.high, c.second.high) << c.name;
    gf_close(gf);
  }
}

TEST_F(GFileTest, AddressPairInvalidHalves) {
  // Mode 0: an end offset of FFFF is the invalid address; mode 2: an all-ones
  // low word gets an all-ones high word.
  GFile* gf = open_bytes(header(1, 2, 0, {0x00, 0x10, 0x6F}));
  ASSERT_NE(gf, nullptr);
  gadr a = {0, 0}, b = {0, 0};
  gf_read_adr_pair(gf, &a, &b);
  EXPECT_EQ(a.low, 0x10u);
  // 0x6F is -17 as a signed varint, and 0x10 - 17 is -1, which is FFFF in 16 bits. The check for
  // an invalid address therefore has to follow the addition.
  EXPECT_EQ(b.low, 0xFFFFFFFFu);
  EXPECT_EQ(b.high, 0xFFFFFFFFu);
  gf_close(gf);
  gf = open_bytes(header(1, 4, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  ASSERT_NE(gf, nullptr);
  a = b = {0, 0};
  gf_read_adr_pair(gf, &a, &b);
  EXPECT_EQ(a.high, 0xFFFFFFFFu);
  // Adding 1 to the all-ones first address wraps to 0. Only the first half is invalid, and its
  // high word must not spread to the second.
  EXPECT_EQ(b.low, 0u);
  EXPECT_EQ(b.high, 0u);
  gf_close(gf);
}

TEST_F(GFileTest, AddressPairDeltaWrapsModulo32Bits) {
  // A crafted 16-bit pair: first FFFE, delta 7FFFFFFF. The sum wraps as the
  // stored format's 32-bit arithmetic does and keeps its low 16 bits.
  const Bytes file = {0x7F, 0x51, 0x58, 0x52, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                      0x02, 0,    0,    0,    0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x07};
  GFile* gf = open_bytes(file);
  ASSERT_NE(gf, nullptr);
  gadr a = {0, 0}, b = {0, 0};
  gf_read_adr_pair(gf, &a, &b);
  EXPECT_EQ(a.low, 0xFFFEu);
  // 0xFFFE + 0x7FFFFFFF is 0x8000FFFD, of which the low 16 bits are FFFD.
  EXPECT_EQ(b.low, 0xFFFDu);
  EXPECT_FALSE(gf_has_error(gf));
  gf_close(gf);
}

// --- arrays of 32-bit values ---

TEST_F(GFileTest, U32ArraysByRawByte) {
  const uint32_t values[2] = {0x01020304, 0xA0B0C0D0};
  // Raw: padded to 4, then little-endian.
  Bytes p = payload(1, 2, true, [&](GFile* g) {
    gf_write_u8(g, 9);
    gf_write_u32_array(g, values, 2);
  });
  EXPECT_EQ(p, (Bytes{9, 0xAD, 0xAC, 0xAB, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0}));
  EXPECT_EQ(payload(1, 2, false, [&](GFile* g) { gf_write_u32_array(g, values, 2); }),
            (Bytes{1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));

  struct Case {
    uint8_t raw;
    Bytes body;
  };
  // Bytes 2 and 1 both mean padded arrays and differ only in byte order, little-endian for 2 and
  // big-endian for 1. With 0 the values follow directly, big-endian and unaligned.
  const Case cases[] = {
      {2, {9, 0xAD, 0xAC, 0xAB, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0}},
      {1, {9, 0xAD, 0xAC, 0xAB, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}},
      {0, {9, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}},
  };
  for (const Case& c : cases) {
    GFile* gf = open_bytes(header(1, 4, c.raw, c.body));
    ASSERT_NE(gf, nullptr);
    gf_read_u8(gf);
    uint32_t back[2] = {0, 0};
    EXPECT_EQ(gf_read_u32_array(gf, back, 2), 0);
    EXPECT_EQ(back[0], values[0]) << int(c.raw);
    EXPECT_EQ(back[1], values[1]) << int(c.raw);
    EXPECT_FALSE(gf_has_error(gf));
    gf_close(gf);
  }
}

TEST_F(GFileTest, U32ArrayLongerThanTheFileIsRefused) {
  testsupport::MessageLog log;
  // Two values need eight bytes and only seven are there. Unlike a single 32-bit read past the
  // end, this fails with result 1, an error flag and one message.
  GFile* gf = open_bytes(header(1, 4, 0, {1, 2, 3, 4, 5, 6, 7}));
  ASSERT_NE(gf, nullptr);
  uint32_t back[2] = {0, 0};
  EXPECT_EQ(gf_read_u32_array(gf, back, 2), 1);
  EXPECT_TRUE(gf_has_error(gf));
  EXPECT_EQ(log.size(), 1u);
  gf_close(gf);
}

// --- bookkeeping ---

TEST_F(GFileTest, MemoryMappingIsNeverEstablished) {
  GFile* gf = open_bytes(header(1, 4, 2, {0, 0, 0, 0}));
  ASSERT_NE(gf, nullptr);
  void* base = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(gf_setup_memory_map(gf, true, &base, &size), gf_no_map_address());
  EXPECT_EQ(base, gf_no_map_address());
  EXPECT_EQ(size, ~0ull);
  EXPECT_FALSE(gf->mapped);
  EXPECT_FALSE(gf_can_map_hd_storage(gf, 4));
  testsupport::MessageLog log;
  gf_close_memory_map(gf, gf_no_map_address(), 0);
  EXPECT_EQ(log.size(), 0u);
  // Starts out non-null so that the later check proves the failed call cleared it.
  void* out = &size;
  EXPECT_EQ(gf_map_bytes(gf, &out, 4), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(gf->mapError);
  EXPECT_EQ(log.size(), 1u);  // the processing error message
  // Unequal values set their own flag, but the message was already spent on the mapping error
  // above.
  gf_expect_equal(gf, 1, 2);
  EXPECT_TRUE(gf->checkError);
  EXPECT_EQ(log.size(), 1u);  // still once
  EXPECT_FALSE(gf_check_eof(gf));
  gf_close(gf);

  {
    // A registered mapping is reported when closed; its size is printed as
    // a 32-bit value.
    testsupport::CaptureFd cap(2);
    gen_message_fn logging = gen_message_hook;
    // Puts back the hook saved by the log, so that the message reaches descriptor 2, where it is
    // being captured. The log's own hook has to return afterwards because the checks below use it
    // again.
    gen_message_hook = log.saved();
    // 0x100000010 keeps only its low 32 bits, 0x10, and so prints as 16.
    gf_close_memory_map(nullptr, &size, 0x100000010ull);
    gen_message_hook = logging;
    std::string err = cap.take();
    EXPECT_NE(err.find("error: [gf_close_memory_map]: close memory map handle size 16\n"),
              std::string::npos)
        << err;
  }
  GFile unowned;
  // An all-zero record has no stream and does not own one, which gives the first message. Setting
  // the stream alone leads to the second, since ownership is still off.
  std::memset(&unowned, 0, sizeof unowned);
  gf_check_eof(&unowned);
  unowned.file = stdin;
  gf_check_eof(&unowned);
  // Skips everything up to the first separator, which is the processing error logged earlier.
  EXPECT_EQ(log.texts().substr(log.texts().find('|') + 1),
            "[gf_check_eof]: fp==NULL|[gf_check_eof]: fp==unowned|");
}

}  // namespace
