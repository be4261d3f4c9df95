// Process-wide state of the STP transports, shared by the units of the
// transport (one thread).
#pragma once
#include <cstdint>

#include "stp/stp_transport.h"

namespace stp_internal {

struct Globals {
  int32_t nextId = 0;
  SplayMap<int32_t, STPTransport*>* ids = nullptr;  // live transports by id
  int32_t cacheId = -1;                             // last lookup by id
  STPTransport* cacheTransport = nullptr;
  UTValueList<STPTransport*>* transports = nullptr;  // in creation order
  int32_t sendInProgress = 0;
  int32_t depth = 0;  // message exchanges open in the call stack
  int32_t restricted = 0;
  STPTransactionContext* stack = nullptr;  // top first
  STPTransactionContext* freeList = nullptr;
  STPTransactionContext defaultContext = {};
  uint16_t counter = 0;  // the last new transaction number
  int32_t maxPacket = STPTransport::kDefaultMaxPacket;
};

extern Globals g;

// n bytes from the allocation hooks, left uncleared: for buffers whose
// bytes are all written before they are read.
uint8_t* allocUncleared(int64_t n);

// Frees the context stack and its free list (the last transport is gone).
void freeTransactionStack();

}  // namespace stp_internal
