// The PowerPC back end's core features, as SetCpuType recorded them.
#pragma once
#include <cstdint>

struct PpcCoreFeatures {
  bool signalProcessing;  // 64-bit SPE register forms: primary opcode 4 stores, record 358
  bool vectorStore;       // vector element stores of primary opcode 31
  bool third;             // recorded and never read
};

PpcCoreFeatures ppcCurrentCoreFeatures();
