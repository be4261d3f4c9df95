// Built-in records, log-point value records and the entity declaration, as
// the JSON-lines dump shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/message_log.h"
#include "history/kavro_text.h"
#include "kavro_run.h"

using kavrotest::DecoderRun;
using kavrotest::PacketBuilder;
using kavrotest::Target;

namespace {

// Each row becomes a packet of one record, built and decoded in both byte orders, and its dump is
// compared whole, so an extra line or member fails as well as a missing one.
TEST(KavroRecords, BuiltInRecordTable) {
  // {descriptor, value, dump}; codes the history sink alone receives write
  // nothing to the dump.
  struct Row {
    uint64_t descriptor;
    uint64_t value;
    const char* dump;
  } rows[] = {
      {720 | 1, 3, "{\"CPU_SELECT\":3}\n"},
      {724 | 1, 4, "{\"CPU_DESELECT\":4}\n"},
      {728 | 2, 0x100000000ull, "{\"CPU_DISPATCH\":4294967296}\n"},
      {732 | 1, 6, "{\"CPU_UNDISPATCH\":6}\n"},
      {688 | 1, 7, "{\"LOCK_LEND_BEGIN\":7}\n"},
      {692 | 1, 8, "{\"LOCK_LEND_END\":8}\n"},
      {736 | 1, 9, "{\"LOCK_WAIT_BEGIN\":9}\n"},
      {740 | 1, 10, "{\"LOCK_WAIT_ABORT\":10}\n"},
      {744 | 1, 11, "{\"LOCK_WAIT_END\":11}\n"},
      {708 | 1, 12, "{\"INTERRUPT_KERNEL\":12}\n"},
      {748 | 1, 13, "{\"INTERRUPT_USER\":13}\n"},
      {752 | 1, 14, "{\"INTERRUPT_END\":14}\n"},
      {756 | 1, 15, "{\"TASK_ENQUEUE\":15}\n"},
      {760 | 1, 16, "{\"TASK_DEQUEUE\":16}\n"},
      {764, 0, "{\"CPU_PREEMPTION\":null}\n"},
      {840 | 2, 0xFFFFFFFFFFull, "{\"SETJMP_ID\":1099511627775}\n"},
      {880 | 1, 17, "{\"RESET_FEE_DEPTH\":17}\n"},
      {548 | 1, 0, "{\"LOG_PAUSED\":false}\n"},
      {548 | 1, 2, "{\"LOG_PAUSED\":true}\n"},
      {696 | 1, 1, ""},
      {700 | 1, 1, ""},
      {648 | 1, 0x40, ""},
      {652 | 1, 0x40, ""},
      {664, 0, ""},
      {668, 0, ""},
      {660, 0, ""},
  };
  for (const Row& r : rows) {
    for (bool be : {false, true}) {
      SCOPED_TRACE(testing::Message() << r.descriptor << (be ? " big-endian" : ""));
      PacketBuilder b({be, 4, false});
      // The low two bits of the descriptor are the size class: 764 has class 0 and no value, so it
      // dumps null, while 728 | 2 carries 8 bytes and can hold 4294967296.
      if ((r.descriptor & 3) == 0) {
        // With timestamp 0 the dump has no TS member, which keeps the expected lines down to the
        // record itself.
        b.record(r.descriptor, 0);
      } else {
        b.value(r.descriptor, 0, r.value);
      }
      DecoderRun run({be, 4, false});
      EXPECT_EQ(run.decode(b), 0u);
      EXPECT_EQ(run.dump(), r.dump);
    }
  }
}

TEST(KavroRecords, StructPayloadRecords) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    PacketBuilder b({be, 8, true});
    // 844: LONGJMP_ID is the upper 8 bytes, LONGJMP_DIFF the lower.
    b.payload(844 | 3, 0, b.fields({{0x11, 8}, {0x22, 8}}));
    // 552 version 1, status 5, one value: CAUSE.
    b.payload(552 | 3, 0, b.fields({{1, 1}, {5, 1}, {1, 2}, {0, 4}, {0xABC, 8}, {99, 8}}));
    // 552 version 2 is not decoded.
    b.payload(552 | 3, 0, b.fields({{2, 1}, {5, 1}, {1, 2}, {0, 4}, {0xABC, 8}, {99, 8}}));
    DecoderRun run({be, 8, true});
    // Nothing may be left over, so the version that is not decoded must still be stepped over by
    // its length.
    EXPECT_EQ(run.decode(b), 0u);
    // Lines come newest record first: version 2 gives none, then version 1 shows ID 2748 (0xABC)
    // and CAUSE 99, then the oldest record shows 0x22 as 34 and 0x11 as 17.
    EXPECT_EQ(run.dump(),
              "{\"ID\":2748,\"STATUS\":\"not decoded\",\"CAUSE\":99}\n"
              "{\"LONGJMP_ID\":34,\"LONGJMP_DIFF\":17}\n");
  }
}

TEST(KavroRecords, KernelCallTexts) {
  PacketBuilder b;
  // The second byte chooses what is named, 1 for a call and 2 for an error; the number follows at
  // offset 8 and the name fills the rest from offset 16.
  std::string name_call = b.fields({{1, 1}, {1, 1}, {0, 6}, {412, 8}}) + "sem_take";
  std::string name_error = b.fields({{1, 1}, {2, 1}, {0, 6}, {0x7771, 8}}) + "ERR_TIMEOUT";
  // Written oldest first; read newest first, so the names come last here.
  b.value(904 | 2, 0, (5ull << 10) | 412)
      .value(900 | 2, 0, (3ull << 32) | (5ull << 10) | 412)
      .value(716 | 2, 0, (413ull << 32) | 7)
      .value(716 | 2, 0, (412ull << 32) | 0x7771)
      .value(896 | 2, 0, (5ull << 10) | 412)
      .value(712 | 1, 0, 412)
      .value(656 | 1, 0, 412)
      .payload(868 | 3, 0, name_error)
      .payload(868 | 3, 0, name_call);
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  // Records 896, 900 and 904 pack the call number in the low 10 bits with the number after # above
  // it: (5 << 10) | 412 reads as sem_take(#5). Record 716 keeps the call in the upper 32 bits and
  // the result in the lower. Numbers without a name are printed as they are, as in Call 413 = 7.
  EXPECT_EQ(run.dump(),
            "{\"KERNEL_RETURN\":\"sem_take()\"}\n"
            "{\"KERNEL_CALL\":\"sem_take()\"}\n"
            "{\"KERNEL_CALL\":\"sem_take(#5)\"}\n"
            "{\"KERNEL_RETURN\":\"sem_take() = ERR_TIMEOUT\"}\n"
            "{\"KERNEL_RETURN\":\"Call 413 = 7\"}\n"
            "{\"KERNEL_RETURN\":\"sem_take(#5) = Error 3\"}\n"
            "{\"KERNEL_RETURN\":\"sem_take(#5)\"}\n");
}

TEST(KavroRecords, EnterAndLeaveCarryTheirAddressAndJoinTheRecordBefore) {
  PacketBuilder b({false, 8, false});
  // The low bits set the width here too: 534 and 538 carry 8 bytes, 533 and 537 carry 4. The
  // address 0x123456789 does not fit in 32 bits, so a shortened read would show.
  b.value(538 | 0, 0, 0).value(537, 0, 0x5000).value(534, 0, 0x123456789ull).value(720 | 1, 50, 1);
  DecoderRun run({false, 8, false});
  EXPECT_EQ(run.decode(b), 0u);
  // The PC is the carried address, and is not a header member.
  EXPECT_EQ(run.parsed(),
            "{\"TS\":50,\"CPU_SELECT\":1,\"ENTER\":4886718345,\"LEAVE\":20480,\"LEAVE\":0}\n");
  // In reading order the decoder meets one ENTER and then two LEAVE records, and ends at depth 2.
  EXPECT_EQ(run.decoder().fee_depth, 2);
}

TEST(KavroRecords, LogPointValueRecords) {
  PacketBuilder b;
  b.value(0x10000 | 1, 0, 0xFFFFFFFEu)          // INTEGER user: sign-extended
      .value(0x10010 | 2, 0, 0x100000000ull)    // UINT64 meta
      .record(0x10020, 0)                       // constant log point: its FORMAT
      .value(0x10030 | 1, 0, 3)                 // BOOLEAN meta
      .payload(0x10040 | 3, 0, "say \"hi\"\n")  // STRING user
      .payload(0x10000 | 3, 0, "bad");          // INTEGER of class 3
  testsupport::MessageLog log;
  DecoderRun run;
  run.addLogPoint(0x10000, 4, KAVRO_TYPE_INTEGER, "i", KAVRO_FLAG_USER);
  run.addLogPoint(0x10010, 4, KAVRO_TYPE_UINT64, "u", 0);
  run.addLogPoint(0x10020, 4, KAVRO_TYPE_UINT64, "k", KAVRO_FLAG_USER, "42");
  run.addLogPoint(0x10030, 4, KAVRO_TYPE_BOOLEAN, "flag", 0);
  run.addLogPoint(0x10040, 4, KAVRO_TYPE_STRING, "s", KAVRO_FLAG_USER);
  EXPECT_EQ(run.decode(b), 0u);
  // The message shows the full descriptor, 0x10000 | 3, size class included. The refused record
  // adds no dump line, and decoding goes on with the older ones.
  EXPECT_EQ(log.joined(), "6:\n\nKAVRO: ILLEGAL VARIABLE SIZE FOR TYPE 0x00010003\n");
  // The string's escapes are the decoder's; the dump keeps them as text.
  EXPECT_EQ(run.parsed(),
            "{\"PC\":65600,\"USER\":{\"s\":\"say \\\\\\\"hi\\\\\\\"\\\\n\"}}\n"
            "{\"flag\":true}\n"
            "{\"PC\":65568,\"USER\":{\"k\":42}}\n"
            "{\"u\":4294967296}\n"
            "{\"PC\":65536,\"USER\":{\"i\":18446744073709551614}}\n");
}

TEST(KavroRecords, UserObjectClosesOnceBeforePlainMembers) {
  PacketBuilder b;
  // Written in reverse of the expected line: the user value is read first and opens the USER
  // object, which the ENTER record has to close before adding its own member. The LEAVE record
  // then finds it closed already.
  b.value(537, 0, 0x30).value(533, 0, 0x20).value(0x10000 | 1, 0, 5);
  DecoderRun run;
  run.addLogPoint(0x10000, 4, KAVRO_TYPE_UINT64, "x", KAVRO_FLAG_USER);
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.dump(), "{\"PC\":65536,\"USER\":{\"x\":5},\"ENTER\":32,\"LEAVE\":48}\n");
}

TEST(KavroRecords, SiteOfLengthZeroIsNeverFound) {
  PacketBuilder b;
  b.value(0x10000 | 1, 0, 5).value(720 | 1, 0, 1);
  DecoderRun run;
  // Length 0 makes the address range empty, so even its exact start does not match. The record is
  // skipped without a line, yet decoding still uses up the whole packet.
  run.addLogPoint(0x10000, 0, KAVRO_TYPE_UINT64, "x", 0);
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.dump(), "{\"CPU_SELECT\":1}\n");
}

// Builds the fixed 48 bytes of an entity record and appends the tail, which holds name and path or
// a UID depending on the version. The constants reappear in the dumps: priority 90, CPU 2, 0x44 as
// 68 and ID 0x55 as 85.
std::string entityPayload(const PacketBuilder& b, uint8_t version, uint64_t parent, uint32_t flags,
                          const std::string& tail) {
  return b.fields({{version, 1},
                   {0, 1},
                   {90, 1},
                   {2, 1},
                   {0, 4},
                   {0, 8},
                   {flags, 4},
                   {0, 4},
                   {0x44, 8},
                   {parent, 8},
                   {0x55, 8}}) +
         tail;
}

TEST(KavroRecords, EntityDeclarations) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be);
    PacketBuilder b({be, 4, false});
    b.payload(804 | 3, 0,
              entityPayload(b, 2, 1, 0, std::string("kernel\0", 7) + std::string(1, '\0')));
    // The explicit length of 12 keeps the embedded NULs; without it the string would end after
    // "t1" and the path would be lost.
    b.payload(804 | 3, 0, entityPayload(b, 2, 0x44, 0x4D, std::string("t1\0/bin/app\0", 12)));
    b.payload(804 | 3, 0, entityPayload(b, 4, 0x44, 0, std::string("x\0\0", 3)));
    DecoderRun run({be, 4, false});
    EXPECT_EQ(run.decode(b), 0u);
    // Version 4 is read first and gives no line. With parent 1 the value 68 is shown as ASID, and
    // as TID under the other parent, where CPU and PRIORITY are added. The kernel's empty path
    // leaves EXEC out.
    EXPECT_EQ(run.dump(),
              "{\"ID\":85,\"PARENT\":68,\"TID\":68,\"PROTECTED\":true,\"FROZEN\":true,"
              "\"CPU\":2,\"PRIORITY\":90,\"NAME\":\"t1\",\"EXEC\":\"/bin/app\",\"NEW\":true}\n"
              "{\"ID\":85,\"PARENT\":1,\"ASID\":68,\"NAME\":\"kernel\",\"NEW\":false}\n");
  }
}

int32_t g_uid_calls = 0;
uint64_t g_uid_seen = 0;
// Reads the UID least significant byte first although the test's packets are big-endian, so it
// sees 0xFEED only if the decoder has already swapped the UID. A nonzero return means that the
// lookup failed.
int32_t fakeUIDLookup(uint8_t* record) {
  ++g_uid_calls;
  g_uid_seen = 0;
  for (int i = 7; i >= 0; --i)
    g_uid_seen = (g_uid_seen << 8) | record[KAVRO_ENTITY_HEADER_SIZE + i];
  if (g_uid_seen != 0xFEED) return 1;
  // The answer takes the UID's place after the header as two NUL-terminated strings, name then
  // path; 11 bytes count both terminators.
  std::memcpy(record + KAVRO_ENTITY_HEADER_SIZE, "found\0/x/y\0", 11);
  return 0;
}

TEST(KavroRecords, EntityByUid) {
  KavroEntityUIDCallback saved = Kavro_GetEntityUIDCallback();
  PacketBuilder b({true, 4, false});
  std::string uid_a = b.fields({{0xFEED, 8}});
  std::string uid_b = b.fields({{0xBAD, 8}});
  // uid_b is written first and therefore read last, so the failing lookup gives the second line of
  // the dump.
  b.payload(804 | 3, 0, entityPayload(b, 3, 1, 0, uid_b));
  b.payload(804 | 3, 0, entityPayload(b, 3, 1, 0, uid_a));
  {
    testsupport::MessageLog log;
    Kavro_SetEntityUIDCallback(nullptr);
    DecoderRun run({true, 4, false});
    EXPECT_EQ(run.decode(b), 0u);
    // The missing callback is reported once, but the failed lookup once per record. This is the
    // report that the mutation test avoids using up by installing a callback.
    EXPECT_EQ(log.joined(),
              "3:KAVRO: No EntityUIDCallback set.|3:KAVRO: UID lookup failed.|"
              "3:KAVRO: UID lookup failed.");
    // A failed lookup does not drop the entity: its line is still written, with an empty name.
    EXPECT_EQ(run.dump(),
              "{\"ID\":85,\"PARENT\":1,\"ASID\":68,\"NAME\":\"\",\"NEW\":false}\n"
              "{\"ID\":85,\"PARENT\":1,\"ASID\":68,\"NAME\":\"\",\"NEW\":false}\n");
  }
  {
    testsupport::MessageLog log;
    Kavro_SetEntityUIDCallback(fakeUIDLookup);
    DecoderRun run({true, 4, false});
    EXPECT_EQ(run.decode(b), 0u);
    EXPECT_EQ(g_uid_calls, 2);
    EXPECT_EQ(log.joined(), "3:KAVRO: UID lookup failed.");
    EXPECT_EQ(
        run.dump(),
        "{\"ID\":85,\"PARENT\":1,\"ASID\":68,\"NAME\":\"found\",\"EXEC\":\"/x/y\",\"NEW\":false}\n"
        "{\"ID\":85,\"PARENT\":1,\"ASID\":68,\"NAME\":\"\",\"NEW\":false}\n");
  }
  // The callback is shared by all decoders, so the earlier one is put back for the tests that
  // follow.
  Kavro_SetEntityUIDCallback(saved);
}

TEST(KavroRecords, ConsoleTextJoinsPendingPieces) {
  PacketBuilder b;
  // Read newest first: 876 pieces arrive before the 872 that takes them.
  b.payload(872 | 3, 0, "\r\nboot: ").payload(876 | 3, 0, "done\n");
  DecoderRun run;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_STREQ(Kavro_PendingConsoleText(), "");
  PacketBuilder c;
  // "a" is the newer record and is read first, so the pieces join in reading order as "ab". They
  // stay pending after the packet ends, because no 872 record has taken them.
  c.payload(876 | 3, 0, "b").payload(876 | 3, 0, "a");
  run.decode(c);
  EXPECT_STREQ(Kavro_PendingConsoleText(), "ab");
  PacketBuilder e;
  // An 872 record takes the pending pieces even when its own text is empty, which also leaves no
  // text behind for a later test.
  e.payload(872 | 3, 0, "");
  run.decode(e);
  EXPECT_STREQ(Kavro_PendingConsoleText(), "");
  EXPECT_EQ(run.dump(), "");
}

TEST(KavroRecords, CallbackAndInterruptNamesEnteredOnce) {
  KavroNameTable* callbacks = Kavro_NameTable(KAVRO_NAMES_CALLBACK);
  // The table is shared with other tests, so the check below counts from its present size instead
  // of expecting a fixed total.
  uint32_t before = callbacks->count;
  EXPECT_STREQ(Kavro_CallbackName(0xAB0), "CB 0xab0");
  EXPECT_STREQ(Kavro_CallbackName(0xAB0), "CB 0xab0");
  EXPECT_STREQ(Kavro_CallbackName(0x5), "CB 0x05");
  // Three lookups add two entries: the repeated 0xAB0 finds the one made before. Made-up names use
  // at least two hex digits, so 5 becomes 0x05.
  EXPECT_EQ(callbacks->count, before + 2);
  EXPECT_STREQ(Kavro_InterruptName(31), "INT 31");
  // Record 848 with object type 0 names a callback.
  PacketBuilder b;
  // The callback's address stands at offset 16 and its name starts after 32 bytes.
  b.payload(848 | 3, 0, b.fields({{1, 1}, {0, 7}, {0, 8}, {0xCAFE, 8}, {0, 8}}) + "tick_cb");
  DecoderRun run;
  run.decode(b);
  // The name from the record is returned in place of a made-up "CB 0xcafe".
  EXPECT_STREQ(Kavro_CallbackName(0xCAFE), "tick_cb");
}

}  // namespace
