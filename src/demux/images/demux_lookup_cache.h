// The front of an image's per-address lookups: basic blocks, descriptor
// kinds and text membership. The trace decoders ask the same three
// questions for every block they follow; a direct-mapped table of fixed
// size answers a repeated one with a compare instead of a hash, a chain
// walk or a range-list walk. The tables only mirror answers the lookups
// behind them would give at that moment, so callers see no difference.
#pragma once
#include <cstdint>

struct BasicBlockInfo;
struct DTraceInstBlock;

constexpr uint32_t DEMUX_LOOKUP_CACHE_ENTRIES = 4096;  // per table; a power of two

struct DemuxLookupCache {
  struct Block {
    uint64_t address;
    BasicBlockInfo* block;  // null: empty entry
  };
  struct Descriptor {
    uint64_t address;
    DTraceInstBlock* block;
    uint32_t kind;
    bool valid;
  };
  struct Text {
    uint64_t address;
    uint8_t state;  // 0 empty, 1 outside every range, 2 inside one
  };

  static uint32_t slot(uint64_t address) {
    // Fixed-width code keeps the low two bits at zero; byte-aligned code
    // uses them.
    return static_cast<uint32_t>(address ^ (address >> 2) ^ (address >> 14)) &
           (DEMUX_LOOKUP_CACHE_ENTRIES - 1);
  }

  // The descriptor answer for address stops being the one behind the table
  // would give (its slot there was taken by another address).
  void forgetDescriptor(uint64_t address) {
    Descriptor& d = descriptors[slot(address)];
    if (d.address == address) d.valid = false;
  }
  // The text ranges changed.
  void forgetText() {
    for (Text& t : text) t.state = 0;
  }

  Block blocks[DEMUX_LOOKUP_CACHE_ENTRIES] = {};
  Descriptor descriptors[DEMUX_LOOKUP_CACHE_ENTRIES] = {};
  Text text[DEMUX_LOOKUP_CACHE_ENTRIES] = {};
};
