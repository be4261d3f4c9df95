// Register snapshots. From log version 3 on the kernel compresses a
// snapshot: it names a layout in target memory (one 16-byte descriptor per
// register group, ending with a count of 0) and carries only the values of
// the groups its mask does not mark absent. These routines read layouts
// (once per address), expand a compressed snapshot into plain register
// groups and look registers up in register records.
#pragma once
#include <cstdint>

// One register group of a layout, in host order.
struct RegSnapshotGroup {
  uint32_t first;        // first register index
  uint32_t count;        // registers in the group
  uint32_t width;        // bytes per register value
  uint32_t presenceBit;  // 0: always present; n: bit n - 1 of the mask marks it absent
};

constexpr int32_t REGSNAP_MAX_GROUPS = 32;
constexpr int32_t REGSNAP_DESCRIPTOR_BYTES = 16;
constexpr int32_t REGSNAP_EXPANDED_BYTES = 8008;

struct RegSnapshotLayout {
  uint64_t address;
  RegSnapshotGroup groups[REGSNAP_MAX_GROUPS];
  int32_t count;
  RegSnapshotLayout* next;
};

// Reads size bytes of target memory; an owned block (gen_free_hook) or null
// when the memory cannot be read.
using RegSnapshotReader = uint8_t* (*)(uint64_t address, int32_t size);

// A descriptor read through the target-memory channel (the kernel's
// address space), awaited at once.
uint8_t* readSnapshotGroup(uint64_t address, int32_t size);

class RegSnapshot {
 public:
  // The layout at address, from the cache or read descriptor by descriptor
  // and kept for the rest of the process. Fatal when a descriptor cannot be
  // read or the layout has more groups than an entry holds; null when it
  // cannot be read because the run's debugger has gone (the run then ends).
  static const RegSnapshotLayout* readLayout(uint64_t address, RegSnapshotReader reader);
  // Expands the compressed snapshot body of bodyBytes bytes (TID, layout
  // address, mask, values; values of the DTrace word size) into one reused
  // buffer: the TID, then per group {first index, width in bits, count} and
  // its values, in target byte order. *words receives the length in 32-bit
  // words. Fatal when the body lacks the values its layout needs or the
  // expansion does not fit the buffer; null when the layout cannot be read
  // because the run's debugger has gone.
  static const uint8_t* expand(const uint8_t* body, int32_t bodyBytes, int32_t* words,
                               RegSnapshotReader reader);
  // A register's value from a register record (56-byte head, then groups,
  // host-order words, length in bytes at byte 4). False when the record
  // holds no such register.
  static bool getRegister(const uint8_t* record, uint32_t index, uint64_t* value);
};

// A register from a plain group {first, width in bits, count} and its
// values, all in target byte order. Fatal for a width other than 32 or 64;
// 0 for an index outside the group.
uint64_t regSnapRegisterValue(uint32_t index, const uint8_t* group, const uint8_t* values);

// Forgets every cached layout (tests; a new target).
void regSnapshotForgetLayouts();
