// Outcome of a blocking STP call: a code and a fixed text that is never
// freed. Copies share the text pointer.
#pragma once
#include <cstdint>

enum : int32_t {
  STP_STATUS_OK = 0,
  STP_STATUS_BROKEN = 1,       // connection broke or was refused; socket call failed
  STP_STATUS_WRONG_STATE = 3,  // not allowed now, or the message is invalid
  STP_STATUS_PEER_CLOSED = 5,  // peer closed, or the transport is down
  STP_STATUS_TIMED_OUT = 7,
  STP_STATUS_NOT_SUPPORTED = 8,  // the peer does not know the message
};

struct STPStatus {
  const char* message = "";  // "" when there is no error, never null
  int32_t code = STP_STATUS_OK;

  STPStatus() = default;
  STPStatus(const char* message_, int32_t code_) : message(message_), code(code_) {}
};
