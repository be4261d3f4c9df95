// Any bytes as a packet: the decoder stays inside the packet (the sanitizers
// catch a read outside it) and always reports how much it left.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "support/message_log.h"
#include "kavro_run.h"

using kavrotest::DecoderRun;
using kavrotest::PacketBuilder;
using kavrotest::Target;

namespace {

// The records cover size classes 0 to 3 and mix built-in codes with the addresses from
// addLogPoints. The 300-byte payload takes the long length form, because the short form keeps the
// length in one byte and stops below 192; with k = 1 its two length bytes are 0x44 and 0xEC.
PacketBuilder seedPacket(Target t) {
  PacketBuilder b(t);
  b.record(516, 1).value(720 | 1, 5, 2).payload(520 | 3, 6, "/bin/app");
  b.payload(804 | 3, 7, std::string(48, '\2') + "n\0p\0");
  b.payload(0x10040 | 3, 8, std::string(300, 'z'), true, 1);
  b.payload(0x10080 | 3, 9, "blob").value(0x10000 | 1, 10, 3).record(0x10020, 11);
  b.value(533, 12, 0x44).value(0x100C0 | 2, 13, 7).payload(852 | 3, 14, std::string(32, '\1'));
  b.payload(868 | 3, 15, std::string(16, '\1') + "name").payload(876 | 3, 16, "t");
  b.value(712 | 1, 17, 3).value(548 | 1, 18, 0);
  b.payload(528 | 3, 19, "B").payload(544 | 3, 20, "A").value(0x10140 | 1, 21, 4);
  b.payload(528 | 3, 22, "data").payload(0x10180 | 3, 23, std::string(12, '\3'));
  b.value(0x101C0 | 1, 24, 8).value(0x10200 | 1, 25, 9);
  return b;
}

// Nothing in the seed refers to 0x10100, so the PRINT point is reached only when a changed or
// random descriptor happens to fall in its range.
void addLogPoints(DecoderRun& run) {
  run.addLogPoint(0x10000, 4, KAVRO_TYPE_INTEGER, "i", KAVRO_FLAG_USER);
  run.addLogPoint(0x10020, 4, KAVRO_TYPE_UINT64, "k", 0, "12");
  run.addLogPoint(0x10040, 4, KAVRO_TYPE_STRING, "s", KAVRO_FLAG_USER);
  run.addLogPoint(0x10080, 4, KAVRO_TYPE_BLOB, "b", 0);
  run.addLogPoint(0x100C0, 4, KAVRO_TYPE_FLOAT64, "f", 0);
  run.addLogPoint(0x10100, 8, KAVRO_TYPE_PRINT, "p", 0, "hello");
  run.addLogPoint(0x10140, 4, KAVRO_TYPE_STRUCT, "st", 0, "n<$$>#,[&]");
  run.addLogPoint(0x10180, 4, KAVRO_TYPE_STRUCT, "s2", KAVRO_FLAG_USER, "a#,b&,x$,c=1|ONE");
  run.addLogPoint(0x101C0, 4, KAVRO_TYPE_CALL, "c", 0, "#,<(cpu)#>$,[]");
  run.addLogPoint(0x10200, 4, KAVRO_TYPE_RETURN, "r", 0, ")#");
}

int32_t noUid(uint8_t*) { return 1; }

TEST(KavroMutation, MutatedAndRandomPacketsStayInside) {
  testsupport::MessageLog quiet;
  KavroEntityUIDCallback saved = Kavro_GetEntityUIDCallback();
  Kavro_SetEntityUIDCallback(noUid);  // the report of a missing one stays unspent
  // A fixed seed repeats the same packets on every run, so a failing round can be reproduced.
  std::mt19937 rng(53);
  const Target targets[] = {{false, 4, false}, {true, 4, false}, {false, 8, true}, {true, 8, true}};
  for (const Target& t : targets) {
    const std::vector<uint8_t> seed = seedPacket(t).bytes();
    DecoderRun run(t);
    addLogPoints(run);
    // The unchanged seed must decode to its end; otherwise the mutations below would exercise only
    // the records before the stop.
    ASSERT_EQ(run.decode(seed), 0u);
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> packet;
      if (round % 3 == 0) {
        packet.resize(rng() % 200);
        for (uint8_t& c : packet) c = static_cast<uint8_t>(rng());
      } else {
        packet = seed;
        int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) packet[rng() % packet.size()] = static_cast<uint8_t>(rng());
        // Packets are read from their end, so cutting the front leaves the newest records whole
        // and may split an older one. The cut is at most size - 1, so one byte or more remains.
        if (round % 5 == 0) packet.erase(packet.begin(), packet.begin() + rng() % packet.size());
      }
      uint32_t left = run.decode(packet);
      // A remainder that wrapped below zero would be a huge unsigned number and fail here.
      ASSERT_LE(left, packet.size());
    }
    EXPECT_EQ(run.parsed().rfind("INVALID", 0), std::string::npos);
  }
  Kavro_SetEntityUIDCallback(saved);
}

}  // namespace
